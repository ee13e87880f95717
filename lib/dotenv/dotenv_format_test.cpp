// Values written so that they read back as themselves, and the lines
// entries come from.
#include <gtest/gtest.h>

#include "lib/dotenv/dotenv.h"

namespace lib::dotenv {
namespace {

// Checks that FormatValue chooses the expected quoting and that Parse returns the original value
// from it, then that Parse reports the right lines for a NUL and for each entry.
TEST(FormatValueTest, EveryValueReadsBackAsItself) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"plain", "plain"},
      {"https://a.example/x?y=1", "https://a.example/x?y=1"},
      {"", ""},
      {"a=b", "a=b"},
      {"pass#word", "pass#word"},  // '#' without a space before it is kept
      {"\"starts with a quote", "'\"starts with a quote'"},
      {"'single", "\"'single\""},
      {"key #not a comment", "'key #not a comment'"},
      {"  padded  ", "'  padded  '"},
      {"it's \"both\" \\ here", "it's \"both\" \\ here"},  // reads back unquoted
      {"\"it's \\ here", "\"\\\"it's \\\\ here\""},
      {"tab\tinside ", "'tab\tinside '"},
      {"$HOME", "$HOME"},
  };
  for (const auto& c : cases) {
    std::string written = FormatValue(c.value);
    EXPECT_EQ(written, c.written) << c.value;
    // The second entry shows that the written value ends where it should: an unclosed quote would
    // run on into NEXT.
    auto back = Parse("K=" + written + "\nNEXT=1\n");
    ASSERT_TRUE(back.ok()) << c.value << ": " << back.error().Text();
    EXPECT_EQ(*back, (Entries{{"K", c.value}, {"NEXT", "1"}})) << c.value;
  }
}

TEST(ParseTest, NULIsAnErrorNamingItsLine) {
  auto r = Parse(std::string("A=1\nB=x\0y\n", 10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "line 2: NUL character");
}

TEST(ParseTest, SpansGiveEachEntrysLines) {
  std::vector<Span> spans;
  auto r = Parse("A=1\n\nB=\"one\ntwo\" C=3\r\n# x\nD='d'\n", &spans);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(r->size(), 4u);
  ASSERT_EQ(spans.size(), 4u);
  const std::pair<int, int> want[] = {{1, 1}, {3, 4}, {4, 4}, {6, 6}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(spans[i].first, want[i].first) << (*r)[i].key;
    EXPECT_EQ(spans[i].last, want[i].second) << (*r)[i].key;
  }
}

}  // namespace
}  // namespace lib::dotenv
