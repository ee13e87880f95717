// Tests of the terminal-safe text of service values.

#include "internal/cliio/safetext.h"

#include <gtest/gtest.h>

#include "lib/base/fmt.h"
#include "lib/base/redact.h"

namespace cliio {
namespace {

// Only the control characters go, not the printable rest of their sequence, so ESC [2J leaves [2J.
// Literals are split after some \x escapes because a hex escape takes in every hex digit that
// follows it.
TEST(SafeText, DropsControlsKeepsLineBreaksAndTabs) {
  struct {
    std::string in, text, line;
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\x1b[2Jb", "a[2Jb", "a[2Jb"},
      {"title\x1b]0;pwned\x07!", "title]0;pwned!", "title]0;pwned!"},
      {"one\ntwo\tthree\r", "one\ntwo\tthree", "one two three"},
      {"C1 \xc2\x9b"
       "31m csi",
       "C1 31m csi", "C1 31m csi"},
      {"raw \x9b byte", "raw \uFFFD byte", "raw \uFFFD byte"},
      {"del\x7f nul", "del nul", "del nul"},
      {std::string("nul\0in", 6), "nulin", "nulin"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeText(c.in), c.text) << c.in;
    EXPECT_EQ(SafeLine(c.in), c.line) << c.in;
  }
}

// The key is masked in what is left once the controls are gone, so that a
// sequence put inside it cannot hide it, and a width measured or padded
// after this is that of the masked text.
TEST(SafeText, MasksTheKeyInWhatIsLeft) {
  const std::string key = "sk-live-0123456789";
  // The key is held outside the test and outlives it, hence the second SetRedacted call at the
  // end.
  lib::base::SetRedacted(key);
  struct {
    std::string in, text, line;
  } cases[] = {
      {"key " + key, "key ****", "key ****"},
      {"sk-live-\x7f"
       "0123456789 end",
       "**** end", "**** end"},
      {"a\tsk-live-0123\x07"
       "456789\nb",
       "a\t****\nb", "a **** b"},
      {"sk-live-01234", "sk-live-01234", "sk-live-01234"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeText(c.in), c.text) << c.in;
    EXPECT_EQ(SafeLine(c.in), c.line) << c.in;
  }
  // The mask has 4 cells, so %-8s adds 4 blanks. The 18-character key itself would already have
  // overrun the width and got no padding.
  EXPECT_EQ(lib::base::Sprintf("[%-8s]", SafeLine(key)), "[****    ]");
  lib::base::SetRedacted("");
}

// The last row holds both ends of each bidirectional range, then U+202F, the first code point past
// U+202E, which must come through unchanged.
TEST(ShowControls, ShowsWhatATerminalWouldObey) {
  struct {
    std::string in, want;
    bool found;
  } cases[] = {
      {"plain\ttext\n", "plain\ttext\n", false},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xc2\xa0", "caf\xc3\xa9 \xe2\x9c\x93 \xc2\xa0", false},
      {"\x1b]52;c;eA==\x07", "^[]52;c;eA==^G", true},  // a clipboard write
      {"a\r\nb\x7f", "a^M\nb^?", true},
      {std::string("nul\0", 4), "nul^@", true},
      {"csi \xc2\x9b"
       "2J nel \xc2\x85",
       "csi M-^[2J nel M-^E", true},           // C1 as UTF-8
      {"raw \x9b\xff", "raw M-^[M-^?", true},  // not UTF-8
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaf",
       "<U+202A><U+202E><U+2066><U+2069>\xe2\x80\xaf", true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a ShowControls that left it unset would
    // fail on every row.
    bool found = !c.found;
    EXPECT_EQ(ShowControls(c.in, found), c.want) << c.in;
    EXPECT_EQ(found, c.found) << c.in;
  }
}

// U+2029 and U+206A lie just outside the two ranges and stay. The last rows cover a sequence cut
// off at the end, and a stray 0xE2 right before a real control, which the search must still find.
TEST(ShowBidi, ShowsOnlyBidirectionalControls) {
  struct {
    std::string in, want;
  } cases[] = {
      {"plain \x1b[1m", "plain \x1b[1m"},
      {"x\xe2\x80\xae"
       "y",
       "x<U+202E>y"},
      {"\xe2\x80\xa9\xe2\x80\xab\xe2\x81\xa7\xe2\x81\xaa",
       "\xe2\x80\xa9<U+202B><U+2067>\xe2\x81\xaa"},
      {"cut \xe2\x80", "cut \xe2\x80"},
      {"\xe2\xe2\x80\xac", "\xe2<U+202C>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowBidi(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace cliio
