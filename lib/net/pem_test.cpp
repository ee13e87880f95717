// Tests of the PEM block reader.

#include "lib/net/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lib::net {
namespace {

// Runs DecodePEM over small texts and compares the blocks it finds. The helper All calls it again
// on the rest that each result hands back, so a case covers where reading resumes as well as the
// block itself. The last test looks at that rest directly.
struct Read {
  std::string type;
  bool hasHeaders;
  std::string bytes;
};

// The loop must stop on a missing block, not on an empty rest: a call that finds nothing hands
// back its whole input, so waiting for an empty rest could go on for ever.
std::vector<Read> All(std::string_view text) {
  std::vector<Read> out;
  for (PemNext next = DecodePEM(text); next.block; next = DecodePEM(next.rest)) {
    out.push_back({next.block->type, next.block->hasHeaders, next.block->bytes});
  }
  return out;
}

// "aGk=" is "hi", "eW8=" is "yo".
TEST(PemTest, ReadsEveryWholeBlockAndSkipsTheRest) {
  // A NUL written inside a literal would end the string built from it, so it is joined in as a
  // string of one character.
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string text;
    std::vector<Read> want;
  };
  // In the case with an END of another type, block A fails at "-----END C-----"; the search
  // resumes after the BEGIN A line and finds B. In the case with blanks, DecodePEM drops the space
  // and the tab of "a G\tk=" itself but leaves the CR, like the line break in "aG\nk=", to the
  // base64 decoder.
  const Case cases[] = {
      {"one block", "-----BEGIN A-----\naGk=\n-----END A-----\n", {{"A", false, "hi"}}},
      {"text around and between blocks",
       "intro\n-----BEGIN A-----\naGk=\n-----END A-----\nmiddle\n-----BEGIN B-----\neW8=\n"
       "-----END B-----\noutro",
       {{"A", false, "hi"}, {"B", false, "yo"}}},
      {"headers before the data",
       "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\n\naGk=\n-----END A-----\n",
       {{"A", true, "hi"}}},
      {"CR LF, blanks at line ends, blanks inside the data",
       "-----BEGIN A----- \t\r\na G\tk=\r\n-----END A-----  \r\n",
       {{"A", false, "hi"}}},
      {"data over several lines",
       "-----BEGIN A-----\naG\nk=\n-----END A-----",
       {{"A", false, "hi"}}},
      {"an empty block", "-----BEGIN A-----\n-----END A-----\n", {{"A", false, ""}}},
      {"a name is read whole, NUL and all",
       "-----BEGIN A" + nul + "B-----\naGk=\n-----END A" + nul + "B-----\n",
       {{"A" + nul + "B", false, "hi"}}},
      {"bad base64 hides no block after it",
       "-----BEGIN A-----\na*k=\n-----END A-----\n-----BEGIN B-----\neW8=\n-----END B-----\n",
       {{"B", false, "yo"}}},
      {"an END of another type",
       "-----BEGIN A-----\naGk=\n-----END C-----\n-----BEGIN B-----\neW8=\n-----END B-----\n",
       {{"B", false, "yo"}}},
      {"a name cut short at its END",
       "-----BEGIN AB-----\naGk=\n-----END A-----\n-----BEGIN B-----\neW8=\n-----END B-----\n",
       {{"B", false, "yo"}}},
      {"text after the END's dashes",
       "-----BEGIN A-----\naGk=\n-----END A-----x\n-----BEGIN B-----\neW8=\n-----END B-----\n",
       {{"B", false, "yo"}}},
      {"a BEGIN line without its dashes",
       "-----BEGIN A\naGk=\n-----END A-----\n-----BEGIN B-----\neW8=\n-----END B-----\n",
       {{"B", false, "yo"}}},
      {"a byte-order mark before the first line",
       "\xEF\xBB\xBF-----BEGIN A-----\naGk=\n-----END A-----\n",
       {{"A", false, "hi"}}},
      {"a byte-order mark before text and a block",
       "\xEF\xBB\xBFintro\n-----BEGIN A-----\naGk=\n-----END A-----\n",
       {{"A", false, "hi"}}},
      {"a byte-order mark inside a line is text",
       "x\xEF\xBB\xBF-----BEGIN A-----\naGk=\n-----END A-----\n",
       {}},
      {"a BEGIN inside a line", "x-----BEGIN A-----\naGk=\n-----END A-----\n", {}},
      {"no END", "-----BEGIN A-----\naGk=\n", {}},
      {"headers up to the end of the text", "-----BEGIN A-----\nk: v\n", {}},
      {"no block", "just text\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<Read> got = All(c.text);
    // The sizes must agree before the loop below, which indexes both lists by the same number.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.want[i].type) << c.name;
      EXPECT_EQ(got[i].hasHeaders, c.want[i].hasHeaders) << c.name;
      EXPECT_EQ(got[i].bytes, c.want[i].bytes) << c.name;
    }
  }
}

TEST(PemTest, TheRestStartsAfterTheEndLine) {
  PemNext next = DecodePEM("x\n-----BEGIN A-----\naGk=\n-----END A-----  \nafter\n");
  ASSERT_TRUE(next.block);
  // The two blanks after the END line's dashes and its line break are consumed with that line.
  EXPECT_EQ(next.rest, "after\n");

  const std::string_view none = "-----BEGIN A-----\naGk=\n";
  PemNext nothing = DecodePEM(none);
  EXPECT_FALSE(nothing.block);
  // Without a block the rest is the input from its very start, BEGIN line included.
  EXPECT_EQ(nothing.rest, none);
}

}  // namespace
}  // namespace lib::net
