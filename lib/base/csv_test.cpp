// Tests of CSV writing: quoting and record order.

#include "lib/base/csv.h"

#include <gtest/gtest.h>

namespace lib::base {
namespace {

TEST(CSVTest, QuotesAsGoDoes) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a", "b", "c"}, "a,b,c\n"},
      {{"", "", ""}, ",,\n"},
      {{}, "\n"},
      {{"a,b"}, "\"a,b\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"\""}, "\"\"\"\"\n"},
      {{"two\nlines"}, "\"two\nlines\"\n"},
      {{"cr\rhere"}, "\"cr\rhere\"\n"},
      {{" lead"}, "\" lead\"\n"},
      {{"\tlead"}, "\"\tlead\"\n"},
      {{"\u00a0nbsp"}, "\"\u00a0nbsp\"\n"},
      {{"\u3000wide"}, "\"\u3000wide\"\n"},
      {{"trail "}, "trail \n"},
      {{"in side"}, "in side\n"},
      {{"\\."}, "\"\\.\"\n"},
      {{"\\.x"}, "\\.x\n"},
      {{"\xff bad"}, "\xff bad\n"},
      {{"é", "日本"}, "é,日本\n"},
      {{"x", "y,z", "1.5"}, "x,\"y,z\",1.5\n"},
  };
  for (const auto& [fields, want] : cases) {
    std::string out;
    AppendCSVRecord(out, fields);
    EXPECT_EQ(out, want);
  }
}

TEST(CSVTest, FormatsRecordsInOrder) {
  EXPECT_EQ(FormatCSV({{"name", "value"}, {"k", "v, w"}}), "name,value\nk,\"v, w\"\n");
  EXPECT_EQ(FormatCSV({}), "");
}

// With a secret, each field has it masked before it is quoted: the row
// stays CSV whatever the key holds, and a number with a short key in it
// stays the number.
TEST(CSVTest, TheSecretIsMaskedInsideEachField) {
  struct Case {
    std::string secret;
    std::vector<std::string> fields;
    std::string want;
  } cases[] = {
      {"1", {"1", "a 1 b", "12", "1.5", "-1"}, "1,a **** b,12,1.5,-1\n"},
      {"k3y-7ab", {"k3y-7ab", "x,k3y-7ab", "k3y-7abc"}, "****,\"x,****\",k3y-7abc\n"},
      {"k3y\"8,ab", {"say k3y\"8,ab", "k3y\"8,ab"}, "say ****,****\n"},
      {"12345678", {"912345678", "v912345678", "1234567"}, "****,v9****,1234567\n"},
      {"bars-key-123456",
       {" bars-key-123456", "\"bars-key-123456\""},
       "\" ****\",\"\"\"****\"\"\"\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCSVRecord(out, c.fields, c.secret);
    EXPECT_EQ(out, c.want) << c.secret;
  }
}

}  // namespace
}  // namespace lib::base
