// Tests of the terminal-safe text of service values.

#include "internal/cliio/safetext.h"

#include <gtest/gtest.h>

namespace cliio {
namespace {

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

}  // namespace
}  // namespace cliio
