// The debug dumps mask secrets by what a body is, not only by its label.
#include <gtest/gtest.h>

#include "clients/runtime/client.h"
#include "lib/base/redact.h"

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

// The configured key a service echoes is masked in the dump of a body
// before anything shows or cuts it, however the body spelled it, and a JSON
// body stays JSON.
TEST(DebugDumpMasking, TheKeyIsMaskedInEveryBody) {
  struct Case {
    const char* name;
    std::string key, body, contentType, want;
  } cases[] = {
      {"JSON text and an escaped form", "bars-key-123456",
       R"({"a":"Bearer bars-key-123456","b":"bars\u002dkey-123456","n":7})", "application/json",
       R"({"a":"Bearer ****","b":"****","n":7})"},
      {"a short key beside a number", "1", R"({"page":1,"name":"1"})", "application/json",
       R"({"name":"****","page":1})"},
      {"a long key in a number", "12345678", R"({"n":912345678})", "application/json",
       R"({"n":"****"})"},
      {"text", "k3y-7ab", "refused: k3y-7ab", "text/plain", "refused: ****"},
      {"a form", "k3y-8abc", "user=k3y-8abc&x=1", "application/x-www-form-urlencoded",
       "user=****&x=1"},
  };
  for (const auto& c : cases) {
    lib::base::SetRedacted(c.key);
    const std::string shown = MaskBodyForDump(c.body, c.contentType);
    lib::base::SetRedacted("");
    EXPECT_EQ(shown, c.want) << c.name;
  }
}

}  // namespace
}  // namespace runtime
