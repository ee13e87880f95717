// Tests of the masking of the program's secret.

#include "lib/base/redact.h"

#include <gtest/gtest.h>

namespace lib::base {
namespace {

TEST(RedactTest, Cases) {
  struct Case {
    std::string name, text, secret, want;
  } cases[] = {
      {"a long key anywhere", "Bearer sk-12345678, again sk-12345678x", "sk-12345678",
       "Bearer ****, again ****x"},
      {"a long key inside a word", "projectsk-12345678name", "sk-12345678", "project****name"},
      {"a short key leaves words alone", "failed to register key", "t", "failed to register key"},
      {"a short key as a whole value", "Authorization: Bearer t", "t",
       "Authorization: Bearer ****"},
      {"a short key quoted", R"({"name":"abc"})", "abc", R"({"name":"****"})"},
      {"a short key beside key characters", "abc-def abc", "abc", "abc-def ****"},
      {"the text is the key", "t", "t", "****"},
      {"no secret", "Bearer x", "", "Bearer x"},
      {"seven characters are short", "key1234 key12345", "key1234", "**** key12345"},
  };
  for (const Case& c : cases) EXPECT_EQ(Redact(c.text, c.secret), c.want) << c.name;
}

TEST(RedactTest, TheProcessWideSecret) {
  SetRedacted("process-key-1");
  EXPECT_EQ(Redact("echo: process-key-1"), "echo: ****");
  SetRedacted("");
  EXPECT_EQ(Redact("echo: process-key-1"), "echo: process-key-1");
}

}  // namespace
}  // namespace lib::base
