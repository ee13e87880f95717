// Tests of the UTF-8 text helpers: trimming, case, runes, widths.

#include "lib/base/text.h"

#include <gtest/gtest.h>

namespace lib::base {
namespace {

// Checks the text helpers against fixed inputs, mostly through tables of rows that one loop runs
// and prints on failure. The tests share no state and can run in any order. Many rows hold broken
// UTF-8, pinning down that invalid bytes are kept, counted, replaced or compared as each helper
// requires.
TEST(TextTest, TrimSpace) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"", ""},
      {"  \t\n\v\f\r abc \r\n", "abc"},
      {"\u00a0\u0085x\u2003\u3000", "x"},  // NBSP, NEL, em space, ideographic space
      {"\u2028\u2029\u202f\u205f\u1680y\u200a", "y"},
      {"\u200bz\u200b", "\u200bz\u200b"},  // zero width space is not a space
      {" \xff ", "\xff"},                  // invalid bytes stay
      {"a b", "a b"},
      {" \u00a0 ", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(TrimSpace(r.in), r.want) << r.in;
}

TEST(TextTest, EqualFold) {
  struct Row {
    const char* a;
    const char* b;
    bool want;
  };
  const Row rows[] = {
      {"Go", "GO", true},     {"abc", "ABD", false},    {"ab", "abc", false},
      {"", "", true},         {"K", "\u212a", true},  // Kelvin sign
      {"s", "\u017f", true},                          // long s
      {"S", "\u017f", true},  {"ß", "\u1e9e", true},  // sharp s and its capital
      {"ß", "ss", false},                             // simple folding only
      {"σ", "ς", true},       {"Σ", "ς", true},         {"ǅ", "ǆ", true},  // title case
      {"i", "ı", false},  // dotless i folds to nothing
      {"i", "İ", false},      {"ÉCOLE", "école", true}, {"Straße", "STRASSE", false},
      {"\xff", "\xfe", true},  // both read as U+FFFD
      {"ǈ", "Ǉ", true},
  };
  // Each pair is tried in one order only, so a row's swapped form needs its own row.
  for (const Row& r : rows) EXPECT_EQ(EqualFold(r.a, r.b), r.want) << r.a << " vs " << r.b;
}

TEST(TextTest, CaseMapping) {
  // Mapping goes rune by rune without context, so the last Σ becomes σ and not the word-final ς. İ
  // lowers to a plain i here, though EqualFold keeps the two apart.
  EXPECT_EQ(ToLower("HeLLo ÀÉÎ ΣΑΣ İ"), "hello àéî σασ i");
  EXPECT_EQ(ToUpper("straße ǆ ı"), "STRAßE Ǆ I");  // ß has no simple upper case
  // The invalid byte grows to the three bytes of U+FFFD, so the result is longer than the input.
  EXPECT_EQ(ToLower("A\xffZ"), "a\uFFFDz");
  EXPECT_EQ(ToUpper("abc"), "ABC");
}

TEST(TextTest, RunesAndValidity) {
  EXPECT_EQ(RuneCount("héllo"), 5u);
  EXPECT_EQ(RuneCount("日本\xff"), 3u);
  EXPECT_EQ(RuneCount("\xe2\x82"), 2u);  // a truncated sequence counts per byte
  EXPECT_TRUE(ValidUTF8("日本 ☺ \U0001f600"));
  EXPECT_FALSE(ValidUTF8("a\xffz"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(ValidUTF8("\xc0\x80"));          // overlong
  EXPECT_FALSE(ValidUTF8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  // Each of the two invalid runs, FF FE and E2 82, shrinks to a single replacement.
  EXPECT_EQ(ToValidUTF8("a\xff\xfe"
                        "b\xe2\x82z"),
            "a\uFFFDb\uFFFDz");
  // A U+FFFD really present in the text is valid, so it stays and separates the two bad bytes into
  // two runs.
  EXPECT_EQ(ToValidUTF8("\xff"
                        "\uFFFD"
                        "\xff",
                        "?"),
            "?\uFFFD?");
  EXPECT_EQ(ToValidUTF8("ok", "?"), "ok");

  RuneAt r = DecodeRune("€x");
  EXPECT_EQ(r.rune, 0x20AC);
  EXPECT_EQ(r.size, 3);
  r = DecodeLastRune("x€");
  EXPECT_EQ(r.rune, 0x20AC);
  EXPECT_EQ(r.size, 3);
  // Two continuation bytes follow an ASCII letter, so there is no lead byte to join them and only
  // the last byte is reported.
  r = DecodeLastRune("x\x82\xac");
  EXPECT_EQ(r.rune, RuneError);
  EXPECT_EQ(r.size, 1);
  std::string s;
  // A surrogate cannot be encoded and is written as U+FFFD; the next call then appends after it,
  // which shows that earlier content is kept.
  AppendRune(s, 0xD800);
  AppendRune(s, 0x1F600);
  EXPECT_EQ(s, "\uFFFD\U0001F600");
}

// Expected values are columns, not bytes or runes: "日本語" has 9 bytes and 3 runes but takes 6
// columns.
TEST(TextTest, DisplayWidth) {
  struct Row {
    const char* in;
    int want;
  };
  const Row rows[] = {
      {"", 0},           {"abc", 3}, {"日本語", 6}, {"e\u0301", 1},  // combining acute accent
      {"\xff\xfe", 2},                                               // invalid bytes
      {"a\tb", 2},                                                   // controls take no column
      {"\U0001f600", 2},                                             // emoji
      {"ｱ", 1},                                                      // half-width katakana
      {"한국", 4},
  };
  for (const Row& r : rows) EXPECT_EQ(DisplayWidth(r.in), r.want) << r.in;
}

// Limits 3 to 6 on "日本語" walk the cut through a whole character: the result stays at one character
// until all 6 bytes of two fit.
TEST(TextTest, CutAtByteLimit) {
  struct Row {
    std::string in;
    size_t n;
    std::string want;
  };
  const Row rows[] = {
      {"hello", 10, "hello"},
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {"日本語", 3, "日"},
      {"日本語", 4, "日"},
      {"日本語", 5, "日"},
      {"日本語", 6, "日本"},
      {"a\U0001f600", 4, "a"},
      {"a\U0001f600", 5, "a\U0001f600"},
      {"ab\x80\x80\x80\x80", 4, "ab\x80\x80"},  // stray continuation bytes are single runes
      {"a\xe6\x97", 2, "a\xe6"},                // a truncated sequence may be cut
      {"é", 1, ""},
  };
  for (const Row& r : rows) {
    std::string got = CutAtByteLimit(r.in, r.n);
    EXPECT_EQ(got, r.want) << r.in << " at " << r.n;
    // Checks the limit on its own, so a wrong expected value in a row cannot hide a result that is
    // too long.
    EXPECT_LE(got.size(), r.n);
  }
}

TEST(TextTest, StringsHelpers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a,b,,c", ","), (V{"a", "b", "", "c"}));
  // Empty text still gives one empty part here, while Fields below gives none for text of spaces
  // only.
  EXPECT_EQ(Split("", ","), (V{""}));
  EXPECT_EQ(Split("abc", ""), (V{"a", "b", "c"}));
  // With an empty separator an invalid byte becomes a part of its own and keeps its value.
  EXPECT_EQ(Split("日\xff", ""), (V{"日", "\xff"}));
  // The limit counts parts, not cuts, so 2 allows one cut and the second comma stays in the last
  // part.
  EXPECT_EQ(SplitN("a,b,c", ",", 2), (V{"a", "b,c"}));
  EXPECT_EQ(SplitN("a,b,c", ",", 0), V{});
  EXPECT_EQ(Fields("  a \t b\u00a0c\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(Fields("   "), V{});
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_TRUE(HasPrefix("prefix", "pre"));
  EXPECT_FALSE(HasPrefix("pr", "pre"));
  EXPECT_TRUE(HasSuffix("file.txt", ".txt"));
  EXPECT_FALSE(HasSuffix("t", ".txt"));
  EXPECT_TRUE(Contains("haystack", "st"));
  EXPECT_TRUE(ContainsRune("日本", 0x672c));
  EXPECT_EQ(TrimPrefix("prefix", "pre"), "fix");
  EXPECT_EQ(TrimPrefix("prefix", "x"), "prefix");
  EXPECT_EQ(TrimSuffix("file.txt", ".txt"), "file");
  EXPECT_EQ(Trim("xxhixx", "x"), "hi");
  // The non-ASCII cutset takes the path that decodes runes instead of comparing bytes.
  EXPECT_EQ(Trim("¡¡hi!!", "!¡"), "hi");
  EXPECT_EQ(TrimLeft("/a/", "/"), "a/");
  EXPECT_EQ(TrimRight("/a/", "/"), "/a");
  // The inserted text contains the searched "k" but is not searched again, and the third match
  // stays because n is 2.
  EXPECT_EQ(Replace("oink oink oink", "k", "ky", 2), "oinky oinky oink");
  EXPECT_EQ(Replace("oink oink oink", "oink", "moo", -1), "moo moo moo");
  EXPECT_EQ(ReplaceAll("ab", "", "-"), "-a-b-");
  EXPECT_EQ(Count("cheese", "e"), 3u);
  // Four runes have five gaps around them, the same count that places three dashes in "ab" above.
  EXPECT_EQ(Count("five", ""), 5u);
  CutResult c = Cut("key=value=x", "=");
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.before, "key");
  // Only the first separator cuts, so the second one stays in the value.
  EXPECT_EQ(c.after, "value=x");
  EXPECT_FALSE(Cut("novalue", "=").found);
}

}  // namespace
}  // namespace lib::base
