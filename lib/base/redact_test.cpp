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
      {"a short key at a line's end inside a word", "Execution: benchmark\n", "rk",
       "Execution: benchmark\n"},
      {"a short key at a line's start inside a word", "rkive\nrk\n", "rk", "rkive\n****\n"},
      {"a short key at the text's ends", "rk", "rk", "****"},
      {"a suffix at the end", "completed", "ed", "completed"},
      {"a digit key in an ID", "id 0301000000001\n1", "1", "id 0301000000001\n****"},
      {"side by side", "rkrk rk", "rk", "rkrk ****"},
      {"a long key inside words at the ends", "xsk-12345678", "sk-12345678", "x****"},
  };
  for (const Case& c : cases) EXPECT_EQ(Redact(c.text, c.secret), c.want) << c.name;
}

// However the text is cut, the pieces masked as they come give what the
// whole text gives, and only what may still become the key waits.
TEST(RedactingStreamTest, EveryCutGivesTheWholeText) {
  struct Case {
    std::string text, secret;
  } cases[] = {
      {"  Execution:           benchmark\n", "rk"},
      {"Status: completed\nrk\n", "ed"},
      {"ID 03010000000011\n1 1\n", "1"},
      {"rk rkrk krk rk", "rk"},
      {"Bearer sk-live-0123456789 sk-live-01sk-live-0123456789x", "sk-live-0123456789"},
      {"aaaaaaaaaaaaaaaaaaaa", "aaaaaaaaa"},
      {"a aa aaa aa a", "aa"},
  };
  for (const Case& c : cases) {
    const std::string want = Redact(c.text, c.secret);
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, c.text.size() + 1}) {
        RedactingStream s;
        std::string out;
        auto sink = [&out](std::string_view v) { out.append(v); };
        s.Write(std::string_view(c.text).substr(0, cut), c.secret, sink);
        for (size_t at = cut; at < c.text.size(); at += piece) {
          s.Write(std::string_view(c.text).substr(at, piece), c.secret, sink);
        }
        s.Finish(c.secret, sink);
        EXPECT_EQ(out, want) << c.text << " cut at " << cut << " in pieces of " << piece;
      }
    }
  }
}

TEST(RedactingStreamTest, HoldsOnlyWhatMayStillBecomeTheKey) {
  struct Case {
    std::string text, secret;
    size_t held;
  } cases[] = {
      {"done\n", "sk-live-0123456789", 0},
      {"key sk-live-01", "sk-live-0123456789", 10},
      {"benchma", "rk", 0},   // "ma": no key starts after a letter
      {"bench r", "rk", 1},   // "r" may begin it
      {"bench rk", "rk", 2},  // the next byte decides
      {"bench rk\n", "rk", 0},
  };
  for (const Case& c : cases) {
    RedactingStream s;
    std::string out;
    s.Write(c.text, c.secret, [&out](std::string_view v) { out.append(v); });
    EXPECT_EQ(s.Held(), c.held) << c.text;
    EXPECT_EQ(out, Redact(c.text.substr(0, c.text.size() - c.held), c.secret)) << c.text;
  }
}

TEST(RedactTest, TheProcessWideSecret) {
  SetRedacted("process-key-1");
  EXPECT_EQ(Redact("echo: process-key-1"), "echo: ****");
  SetRedacted("");
  EXPECT_EQ(Redact("echo: process-key-1"), "echo: process-key-1");
}

}  // namespace
}  // namespace lib::base
