// Tests of multipart bodies and forms.

#include "lib/net/multipart.h"

#include <gtest/gtest.h>

namespace lib::net {
namespace {

// Compares whole bodies byte for byte under fixed boundaries, then checks the escaping of names,
// the shape of random boundaries and the form encoding. The fixed boundary is process-wide state,
// so the test that sets it also clears it for writers made later.
TEST(MultipartTest, WritesPartsAsRFC7578) {
  MultipartWriter mw("B0UND");
  mw.WriteField("title", "My plan");
  // The length 6 is given because the content holds a NUL; without it the string would end after
  // four bytes.
  mw.WriteFile("zip_file", "project.zip", std::string("PK\x03\x04\0z", 6));
  EXPECT_EQ(mw.FormDataContentType(), "multipart/form-data; boundary=B0UND");
  EXPECT_EQ(mw.Close(),
            "--B0UND\r\n"
            "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
            "My plan\r\n"
            "--B0UND\r\n"
            "Content-Disposition: form-data; name=\"zip_file\"; filename=\"project.zip\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
                std::string("PK\x03\x04\0z", 6) + "\r\n--B0UND--\r\n");
  // A body without parts still gets the line break before its closing boundary.
  EXPECT_EQ(MultipartWriter("x").Close(), "\r\n--x--\r\n");
  EXPECT_EQ(MultipartWriter("a b").FormDataContentType(), "multipart/form-data; boundary=\"a b\"");
}

TEST(MultipartTest, DispositionValuesCannotBreakTheHeader) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"say \"hi\".txt", "say \\\"hi\\\".txt"},
      {"back\\slash", "back\\\\slash"},
      {"evil\r\nContent-Type: text/html", "evil%0D%0AContent-Type: text/html"},
      {"line\nfeed", "line%0Afeed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeQuotes(c.in), c.out);
    MultipartWriter mw("b");
    mw.WriteFile("f", c.in, "x");
    std::string body = mw.Close();
    // The search names text/html because the part has a real Content-Type line of its own, with
    // another value.
    EXPECT_EQ(body.find("\r\nContent-Type: text/html"), std::string::npos) << c.in;
  }
}

TEST(MultipartTest, RandomBoundaryAndSeam) {
  MultipartWriter a, b;
  EXPECT_EQ(a.Boundary().size(), 60u);
  EXPECT_EQ(a.Boundary().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.Boundary(), b.Boundary());
  SetMultipartBoundaryForTest("fixed");
  EXPECT_EQ(MultipartWriter().Boundary(), "fixed");
  SetMultipartBoundaryForTest("");
  EXPECT_NE(MultipartWriter().Boundary(), "fixed");
}

TEST(FormTest, EncodesAsAQuery) {
  Values v;
  v.Add("name", "a b&c");
  v.Add("count", "2");
  // The keys come out sorted, "count" before "name", although they were added the other way round.
  EXPECT_EQ(EncodeForm(v), "count=2&name=a+b%26c");
}

}  // namespace
}  // namespace lib::net
