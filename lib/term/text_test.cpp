// Tests of measuring, cutting and wrapping styled text, and the colour
// profile.

#include "lib/term/text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/term/color.h"

namespace lib::term {
namespace {

// Covers both escape families: CSI colours ended by `m`, and OSC links ended by ESC and a
// backslash, where the address inside the sequence must not count either. In the block case the
// widest line, "bcd", decides the width.
TEST(Width, CountsCellsNotBytesOrEscapes) {
  struct Case {
    std::string text;
    int width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x1b[1;94mabc\x1b[0m", 3},
      {"\x1b[38;5;236mx\x1b[48;5;235my\x1b[0m", 2},
      {"\x1b]8;;https://example.test\x1b\\link\x1b]8;;\x1b\\", 4},
      {"日本", 4},
      {"e\u0301", 1},
      {"a\nbcd\nef", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Width(c.text), c.width) << c.text;
  // A trailing line break opens an empty last line, so two breaks give three lines.
  EXPECT_EQ(Height("a\nb\n"), 3);
  EXPECT_EQ(Strip("\x1b[1mbold\x1b[0m plain"), "bold plain");
}

// The tail is paid for out of the width: at 8 cells "..." takes 3 and leaves 5 for "hello". The
// result may also fall short of the limit: at 5 cells two wide characters take 4, and a third
// would reach 6.
TEST(Truncate, CutsByCellsAndKeepsTrailingEscapes) {
  struct Case {
    std::string text;
    int width;
    std::string tail, want;
  } cases[] = {
      {"hello", 5, "", "hello"},
      {"hello world", 5, "", "hello"},
      {"hello world", 8, "...", "hello..."},
      {"\x1b[1mhello\x1b[0m", 3, "", "\x1b[1mhel\x1b[0m"},
      {"\x1b[1mhello\x1b[0m", 4, "…", "\x1b[1mhel…\x1b[0m"},
      {"日本語", 5, "", "日本"},
      {"ab\nabcdef", 3, "", "ab\nabc"},
      {"abc", 0, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Truncate(c.text, c.width, c.tail), c.want) << c.text;
}

// A grapheme cluster is measured as terminals draw it, by its first
// character, and a cut never lands inside one: an emoji joined with ZWJ, a
// flag, a letter with its combining mark are kept or dropped whole.
TEST(Truncate, KeepsGraphemeClustersWhole) {
  // Three emoji of 4 bytes and two joiners of 3 bytes; the byte cuts below depend on this sum.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes
  const std::string flag = "\U0001F1EF\U0001F1F5";
  const std::string thumb = "\U0001F44D\U0001F3FD";  // with a skin tone
  EXPECT_EQ(Width(family), 2);
  EXPECT_EQ(Width(flag + flag), 4);
  EXPECT_EQ(Width(thumb), 2);
  // The first character alone sets the width, so the variation selector after the heart adds
  // nothing.
  EXPECT_EQ(Width("\u2764\uFE0F"), 1);
  struct Case {
    std::string text;
    int width;
    std::string tail, want;
  } cases[] = {
      {"a" + family + "b", 2, "", "a"},
      {"a" + family + "b", 3, "", "a" + family},
      {"a" + family + "bcd", 4, ".", "a" + family + "."},
      {"a" + family + "b", 2, ".", "a."},
      {"\x1b[1ma" + family + "\x1b[0m", 2, "", "\x1b[1ma\x1b[0m"},
      {flag + flag, 3, "", flag},
      {"e\u0301e\u0301", 1, "", "e\u0301"},
      {"x" + thumb + "y", 2, "", "x"},
  };
  // With a tail of one cell, a width of 4 leaves 3, just enough for "a" and the family; a width of
  // 2 leaves 1, so the family goes whole.
  for (const Case& c : cases) {
    EXPECT_EQ(Truncate(c.text, c.width, c.tail), c.want) << c.text << " to " << c.width;
  }
  // Word wrap cuts a long word between clusters too.
  EXPECT_EQ(Wrap("abc" + family, 4), "abc\n" + family);
  // Cuts by bytes end between clusters.
  struct ByteCase {
    std::string text;
    size_t n;
    std::string want;
  } bytes[] = {
      {"ab" + family + "cd", 12, "ab"},
      {"ab" + family + "cd", 20, "ab" + family},
      {"ab" + family + "cd", 21, "ab" + family + "c"},
      {"abc", 2, "ab"},
      {"abc", 9, "abc"},
      {"e\u0301x", 2, ""},
      {"日本", 4, "日"},
  };
  // "ab" and the family end at byte 20, so a limit of 12 falls inside the cluster and backs up to
  // 2. A first cluster longer than the limit gives an empty string: the accented e takes 3 bytes.
  for (const ByteCase& c : bytes) EXPECT_EQ(CutToBytes(c.text, c.n), c.want) << c.text << c.n;
}

// Leading spaces stay when the first word still fits beside them: " ab" fills 3 cells exactly,
// while " abcde" would need 6 of 5 and loses its space.
TEST(Wrap, BreaksAtSpacesAndCutsLongWords) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"a b c", 3, "a b\nc"},
      {"hello world", 5, "hello\nworld"},
      {"hello world", 80, "hello world"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"x abcdef", 3, "x\nabc\ndef"},
      {"ab  cd", 3, "ab\ncd"},
      {"a\nb c", 2, "a\nb\nc"},
      {"\x1b[1mab\x1b[0m cd", 2, "\x1b[1mab\x1b[0m\ncd"},
      {"日本 語", 4, "日本\n語"},
      {"anything", 0, "anything"},
      // Spaces opening a line go when the word after them would not fit.
      {" abcde", 5, "abcde"},
      {"  abc de", 4, "abc\nde"},
      {" ab cd", 3, " ab\ncd"},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.want) << c.text;
}

// Order of precedence: a non-empty NO_COLOR beats CLICOLOR_FORCE, which in turn beats the lack of
// a terminal. A CLICOLOR_FORCE of "0" forces nothing.
TEST(ColorProfile, FollowsTerminalAndEnvironment) {
  struct Case {
    bool terminal;
    std::map<std::string, std::string> env;
    ColorProfile want;
  } cases[] = {
      {true, {{"TERM", "xterm-256color"}}, ColorProfile::ANSI256},
      {false, {{"TERM", "xterm-256color"}}, ColorProfile::None},
      {true, {{"TERM", "dumb"}}, ColorProfile::None},
      {true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, ColorProfile::None},
      {false, {{"CLICOLOR_FORCE", "1"}}, ColorProfile::ANSI256},
      {false, {{"CLICOLOR_FORCE", "0"}}, ColorProfile::None},
      {false, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, ColorProfile::None},
      {true, {{"TERM", "xterm"}, {"CLICOLOR", "0"}}, ColorProfile::None},
      {true, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, ColorProfile::ANSI256},
  };
  for (const Case& c : cases) {
    // Stands in for the process environment, so the outcome doesn't depend on where the tests run.
    // A missing variable reads as an empty string, the same as one set to nothing.
    auto env = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DetectColorProfile(c.terminal, env), c.want);
  }
}

// The profile is state shared by the whole process, and this test leaves it at None; a later test
// in the same run that needs colour must set it itself.
TEST(ColorProfile, SetReplacesTheDecision) {
  SetColorProfile(ColorProfile::ANSI256);
  EXPECT_TRUE(ColorEnabled());
  SetColorProfile(ColorProfile::None);
  EXPECT_FALSE(ColorEnabled());
  EXPECT_EQ(CurrentColorProfile(), ColorProfile::None);
}

}  // namespace
}  // namespace lib::term
