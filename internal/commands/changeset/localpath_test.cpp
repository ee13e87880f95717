// Tests of the rule of names a changeset's files may have.

#include <gtest/gtest.h>

#include "lib/base/redact.h"

#include <string>
#include <vector>

#include "internal/commands/changeset/shared.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::changeset {
namespace {

TEST(NameRule, EachRuleWithItsReason) {
  const std::string longPart(256, 'x');
  struct {
    std::string name;
    std::string why;  // empty: the name passes
  } rows[] = {
      // Good names go out and come back as they are.
      {"src/main.c", ""},
      {"a b/c\td.txt", ""},
      {"quote\"s and 'single'.md", ""},
      {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", ""},
      {".gitignore", ""},
      {".github/workflows/ci.yml", ""},
      {"git~1.txt", ""},
      {".git.d/x", ""},
      {"a.git", ""},
      {"x/" + std::string(255, 'y'), ""},
      // Not UTF-8: the service would keep U+FFFD in its place.
      {"\xff.c", "the path is not valid UTF-8, which the service would store with U+FFFD"},
      {"caf\xe9.txt", "not valid UTF-8"},
      // Control characters, but the tab.
      {"ctl\x01.c", "the path holds the control character U+0001"},
      {"a\rb", "U+000D"},
      {"a\nb", "U+000A"},
      {"a\x1b[2J", "U+001B"},
      {"bel\x07", "U+0007"},
      {"del\x7f", "U+007F"},
      {"csi\xc2\x9b", "U+009B"},
      {std::string("nul\0x", 5), "U+0000"},
      // A backslash is a folder separator to the download and to NTFS.
      {"a\\b.c", "the path holds a backslash, which a download writes as a folder separator"},
      // Plain relative paths only.
      {"", "the path is empty"},
      {"/etc/passwd", "the path is absolute"},
      {"a//b", "the path has an empty element"},
      {"a/", "the path has an empty element"},
      {"../x", "the path climbs above the root"},
      {"a/../../x", "the path climbs above the root"},
      {"./a", "the path has a . element"},
      {"a/" + longPart + "/b", "is longer than 255 bytes"},
      // The reserved folders, as git's own rules with protectNTFS and
      // protectHFS read them.
      {".git/config", "the path goes into a .git folder"},
      {"sub/.GiT/hooks/x", "the path goes into a .GiT folder"},
      {".corvane/changeset.json", "the path goes into a .corvane folder"},
      {".git./config", "the path element \".git.\" is the .git folder on NTFS or HFS+"},
      {".git /config", "the path element \".git \" is the .git folder"},
      {".git . ./x", "is the .git folder"},
      {"GIT~1/config", "the path element \"GIT~1\" is the .git folder"},
      {".git::$INDEX_ALLOCATION/x", "is the .git folder"},
      {".g\xe2\x80\x8cit/config", "the path element \".g\\u200cit\" is the .git folder"},
      {"\xef\xbb\xbf.git/x", "is the .git folder"},
      {".corvane./x", "is the .corvane folder"},
      {"CORVAN~1/x", "is the .corvane folder"},
      {".corvane:stream", "is the .corvane folder"},
      {".c\xe2\x80\x8dorvane/x", "is the .corvane folder"},
  };
  for (const auto& row : rows) {
    std::string why = unsafePathReason(row.name);
    if (row.why.empty()) {
      EXPECT_EQ(why, "") << row.name;
    } else {
      EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
    }
  }
}

// Every code point HFS+ leaves out of a name, wherever it stands in .git or
// .corvane, and every short name NTFS gives them; the code points beside
// each range and the short names past ~4 are names of their own.
TEST(NameRule, EveryIgnorableCodePointAndEveryShortName) {
  const std::pair<char32_t, char32_t> ignorable[] = {
      {0x200c, 0x200f}, {0x202a, 0x202e}, {0x206a, 0x206f}, {0xfeff, 0xfeff}};
  auto rune = [](char32_t r) {
    std::string s;
    lib::base::AppendRune(s, r);
    return s;
  };
  for (const auto& [first, last] : ignorable) {
    for (char32_t r = first; r <= last; ++r) {
      const std::string c = rune(r);
      const std::pair<std::string, std::string> names[] = {
          {c + ".git", ".git"},         {".g" + c + "it", ".git"},
          {".git" + c, ".git"},         {".corva" + c + "ne", ".corvane"},
          {c + ".CORVANE", ".corvane"},
      };
      for (const auto& [name, folder] : names) {
        const std::string why = unsafePathReason("sub/" + name + "/x");
        EXPECT_NE(why.find("is the " + folder + " folder on NTFS or HFS+"), std::string::npos)
            << lib::base::Sprintf("%U in %q: %s", static_cast<int64_t>(r), name, why);
      }
    }
    for (char32_t r : {first - 1, last + 1}) {
      EXPECT_EQ(unsafePathReason(".g" + rune(r) + "it/x"), "")
          << lib::base::Sprintf("%U", static_cast<int64_t>(r));
    }
  }
  for (const char* stem : {"GIT~", "git~", "CORVAN~", "Corvan~"}) {
    const std::string folder = stem[0] == 'C' ? ".corvane" : ".git";
    for (char n = '1'; n <= '4'; ++n) {
      const std::string name = stem + std::string(1, n);
      const std::string why = unsafePathReason(name + "/x");
      EXPECT_NE(why.find("the path element \"" + name + "\" is the " + folder + " folder"),
                std::string::npos)
          << name << ": " << why;
      EXPECT_NE(unsafePathReason("a/" + name + "./x").find("is the " + folder + " folder"),
                std::string::npos)
          << name;
    }
    for (const char* other : {"0", "5", "9", "10", "1x"}) {
      EXPECT_EQ(unsafePathReason(stem + std::string(other) + "/x"), "") << stem << other;
    }
  }
}

TEST(NameRule, NamesOfOneVersionThatADiskKeepsAsOne) {
  struct {
    std::vector<std::string> kept, added;
    std::string first, second;  // empty: no clash
    bool fileAndFolder = false;
  } rows[] = {
      {{"README.md"}, {"README.MD"}, "README.md", "README.MD"},
      {{"src/parser.c"}, {"SRC/lexer.c"}, "src", "SRC"},
      {{}, {"\xc3\xbc.txt", "u\xcc\x88.txt"}, "\xc3\xbc.txt", "u\xcc\x88.txt"},
      {{},
       {"Stra\xc3\x9f"
        "e",
        "STRASSE"},
       "",
       ""},  // simple folding keeps sharp s
      {{"a"}, {"a/b"}, "a", "a", true},
      {{"a/b"}, {"a"}, "a", "a", true},
      // What the version holds already is not judged among itself.
      {{"README.md", "readme.md"}, {"other.c"}, "", ""},
      {{"x.c"}, {"y.c", "x.c"}, "", ""},
  };
  for (const auto& row : rows) {
    auto clash = findNameClash(row.kept, row.added);
    if (row.first.empty()) {
      EXPECT_FALSE(clash) << clash->first << " " << clash->second;
      continue;
    }
    ASSERT_TRUE(clash) << row.first;
    EXPECT_EQ(clash->first, row.first);
    EXPECT_EQ(clash->second, row.second);
    EXPECT_EQ(clash->fileAndFolder, row.fileAndFolder);
  }
}

TEST(NameRule, OperationsAgainstTheVersionTheyMake) {
  using Op = corvane::FileOperation;
  const pathSet existing = {"README.md", "src/a.c", "ctl\x01.c", "a\\b.c"};
  struct {
    const char* name;
    std::vector<Op> ops;
    std::string want;  // empty: allowed
  } rows[] = {
      {"case twin of a stored file", {{"readme.MD", "x", "create"}}, "differ only in letter case"},
      {"a folder twin", {{"SRC/b.c", "x", "create"}}, "\"src\" and \"SRC\""},
      {"a rename to another case", {{"README.md", "", "delete"}, {"Readme.md", "x", "create"}}, ""},
      {"an update of a stored file", {{"README.md", "x", "update"}}, ""},
      // Deleting a name made elsewhere is the way out.
      {"deleting a control name", {{"ctl\x01.c", "", "delete"}}, ""},
      {"deleting a backslash name", {{"a\\b.c", "", "delete"}}, ""},
      {"deleting outside", {{"../x", "", "delete"}}, "the path climbs above the root"},
      {"deleting what JSON cannot carry", {{"\xff", "", "delete"}}, "not valid UTF-8"},
      {"creating a control name",
       {{"new\x02.c", "x", "create"}},
       "refusing to save \"new\\x02.c\""},
      {"a path twice", {{"n.c", "x", "create"}, {"n.c", "", "delete"}}, "named more than once"},
  };
  for (const auto& row : rows) {
    auto got = checkOperations(row.ops, &existing);
    if (row.want.empty()) {
      EXPECT_TRUE(got.ok()) << row.name << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got.ok()) << row.name;
      EXPECT_NE(got.error().Text().find(row.want), std::string::npos)
          << row.name << ": " << got.error().Text();
    }
  }
}

TEST(NameRule, ANameIsShownAsItIsOrInQuotedForm) {
  struct {
    std::string name, shown;
  } rows[] = {
      {"src/main.c", "src/main.c"},
      {"a b.c", "a b.c"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"a\tb.c", "\"a\\tb.c\""},
      {"ctl\x01.c", "\"ctl\\x01.c\""},
      {"\xff.c", "\"\\xff.c\""},
      // The output stream shows bidirectional controls on a terminal.
      {"rtl\xe2\x80\xae.c", "rtl\xe2\x80\xae.c"},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"mid\"quote", "mid\"quote"},
  };
  for (const auto& row : rows) EXPECT_EQ(shownName(row.name), row.shown) << row.name;
  // A key echoed in a name is masked before the quoting escapes what is
  // around it (or inside it: a key may hold a quote or a backslash).
  lib::base::SetRedacted("k\"ey\\0123456789");
  EXPECT_EQ(shownName("a\tk\"ey\\0123456789.c"), "\"a\\t****.c\"");
  lib::base::SetRedacted("");
}

}  // namespace
}  // namespace commands::changeset
