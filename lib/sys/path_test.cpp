// Tests of the path helpers: cleaning, making absolute, existence.

#include "lib/sys/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace lib::sys {
namespace {

// Runs CleanPath over a table of inputs and wanted texts, AbsPath against the real working folder
// of the process, and Exists on the root, an empty path and a missing one.
TEST(CleanPath, Table) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},           {".", "."},
      {"a/b/../c", "a/c"}, {"//a//b/", "/a/b"},
      {"/../x", "/x"},     {"../../x", "../../x"},
      {"a/../..", ".."},   {"./a/./b/.", "a/b"},
      {"/", "/"},          {"a/b/c/../../..", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(AbsPath, JoinsTheWorkingFolder) {
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  auto r = AbsPath("x/../y");
  ASSERT_TRUE(r.ok());
  // "x/.." cancels out without x having to exist, leaving y under the working folder.
  EXPECT_EQ(*r, CleanPath(std::string(buf) + "/y"));
  EXPECT_EQ(*AbsPath("/a/./b"), "/a/b");
}

TEST(Exists, FilesAndMissing) {
  EXPECT_TRUE(Exists("/"));
  EXPECT_FALSE(Exists(""));
  EXPECT_FALSE(Exists("/no/such/file/here"));
}

}  // namespace
}  // namespace lib::sys
