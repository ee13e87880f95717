// The debug dumps mask secrets by what a body is, not only by its label.
#include <gtest/gtest.h>

#include "clients/runtime/client.h"

namespace runtime {
namespace {

TEST(DebugDumpMasking, BodiesAreMaskedByWhatTheyAre) {
  struct Case {
    const char* name;
    std::string body, contentType, want;
  } cases[] = {
      {"JSON without a type, white space first", " \n {\"token\":\"t1\"}", "",
       R"({"token":"****"})"},
      {"JSON labelled text/plain", R"({"password":"p1","x":1})", "text/plain",
       R"({"password":"****","x":1})"},
      {"keys in another letter case", R"({"Token":"t","PASSWORD":"p","apiKey":"k"})",
       "application/json", R"({"PASSWORD":"****","Token":"****","apiKey":"k"})"},
      {"broken JSON labelled text", "{\"token\":\"t1\"", "text/plain",
       "[body that is not valid JSON, 13 bytes]"},
      {"form keys with percent escapes", "pass%77ord=p1&user=u&Password=p2",
       "application/x-www-form-urlencoded", "pass%77ord=****&user=u&Password=****"},
      {"text stays text", "token=abc in prose", "text/plain", "token=abc in prose"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskBodyForDump(c.body, c.contentType), c.want) << c.name;
  }
}

}  // namespace
}  // namespace runtime
