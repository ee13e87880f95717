// Tests of the masking of the program's secret.

#include "lib/base/redact.h"

#include <gtest/gtest.h>

#include "lib/base/csv.h"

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

// The keys of the output tests: short ones (masked as a whole value) and
// long ones (masked anywhere).
const char* const kKeys[] = {"1", "k3y-7ab", "k3y-8abc", "bars-key-123456"};

// Wherever the key lies across the cut, it is masked whole: no part of it
// is left before the tail.
// The mask matches the key's bytes as they stand: a byte or character put
// inside the key leaves it unmasked, in a text, in a stream and in a CSV
// field (and so in the JSON writer, the files written from answers and the
// debug dumps, which mask by this rule). Only the terminal printers drop
// control bytes before they mask (cliio::SafeText).
TEST(RedactTest, AByteInsideTheKeyLeavesItUnmasked) {
  const std::string key = "sk-live-0123456789";
  for (const std::string& inside :
       {std::string(1, '\0'), std::string("\a"), std::string("\r"), std::string("\x1b"),
        std::string("\x7f"), std::string("\t"), std::string("\n"), std::string("\u00ad"),
        std::string("\u200b"), std::string("\u202e")}) {
    const std::string split = "said " + key.substr(0, 8) + inside + key.substr(8);
    SCOPED_TRACE(split);
    EXPECT_EQ(Redact(split, key), split);
    RedactingStream stream;
    std::string streamed;
    auto sink = [&](std::string_view piece) { streamed.append(piece); };
    stream.Write(split, key, sink);
    stream.Finish(key, sink);
    EXPECT_EQ(streamed, split);
    std::string csv;
    AppendCSVRecord(csv, {split}, key);
    EXPECT_NE(csv.find(key.substr(8)), std::string::npos) << csv;
    EXPECT_EQ(csv.find("****"), std::string::npos) << csv;
  }
}

// Capitals would hide a key of small letters from the mask, and may make
// one of capitals: masked before and after.
TEST(MaskAndUpperTest, TheKeyIsMaskedBeforeAndAfterTheCapitals) {
  struct {
    std::string key, text, want;
  } cases[] = {
      {"sk-live-q7vxz9", "level sk-live-q7vxz9!", "LEVEL ****!"},
      {"SK-LIVE-Q7VXZ9", "level sk-live-q7vxz9", "LEVEL ****"},
      {"better", "better", "****"},
      {"better", "betterment", "BETTERMENT"},
      {"", "noise", "NOISE"},
  };
  for (const auto& c : cases) {
    SetRedacted(c.key);
    EXPECT_EQ(MaskAndUpper(c.text), c.want) << c.key;
  }
  SetRedacted("");
}

TEST(MaskAndCutTest, AKeyAcrossTheCutIsMaskedWhole) {
  constexpr size_t kLimit = 40;
  for (std::string key : kKeys) {
    for (size_t before : {size_t{1}, size_t{2}, key.size() / 2, key.size() - 1, key.size()}) {
      if (before == 0 || before > key.size()) continue;
      // The key starts `before` bytes ahead of the cut, as a word of its
      // own (the last: it ends right at the cut, beside the tail).
      const std::string head(kLimit - before - 1, 'x');
      const std::string text = head + " " + key + " and a tail";
      SetRedacted(key);
      const std::string shown = MaskAndCut(text, kLimit, kLimit, "…");
      SetRedacted("");
      SCOPED_TRACE(key + " at " + std::to_string(before));
      EXPECT_EQ(shown.find(key.substr(0, before)), std::string::npos) << shown;
      const std::string masked = head + " **** and a tail";
      EXPECT_EQ(shown, masked.size() > kLimit ? masked.substr(0, kLimit) + "…" : masked);
    }
  }
  // Cut where the mask itself no longer fits: the tail follows what is left.
  SetRedacted("bars-key-123456");
  EXPECT_EQ(MaskAndCut(std::string(38, 'x') + "bars-key-123456 tail", 40, 39, "…"),
            std::string(38, 'x') + "*…");
  EXPECT_EQ(MaskAndCut("short bars-key-123456", 40, 39, "…"), "short ****");
  SetRedacted("");
}

TEST(RedactNumberTest, OnlyAKeyOfEightBytesOrMoreMasksANumber) {
  struct Case {
    std::string number, secret, want;
  } cases[] = {
      {"1", "1", "1"},
      {"1234567", "1234567", "1234567"},
      {"12345678", "12345678", "****"},
      {"9123456789", "12345678", "****"},
      {"-1.5e+12345678", "12345678", "****"},
      {"12345670", "12345678", "12345670"},
      {"1", "", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactNumber(c.number, c.secret), c.want) << c.number << " / " << c.secret;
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
