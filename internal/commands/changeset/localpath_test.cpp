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
      {"a/", "the path ends in /, which a download writes as a folder"},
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
      // Any name the service can hold, so that every stored name can go.
      {"deleting a name above the root", {{"../x", "", "delete"}}, ""},
      {"deleting an absolute name", {{"/abs.c", "", "delete"}}, ""},
      {"deleting an empty name", {{"", "", "delete"}}, ""},
      {"deleting a NUL name", {{std::string("a\0b.c", 6), "", "delete"}}, ""},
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

// A refusal's words name the rule the name breaks, not a neighbour's.
TEST(NameRuleWords, EachRefusalNamesItsOwnRule) {
  struct {
    std::string name, why, notWhy;
  } rows[] = {
      {"sub/../up.c", "the path has a .. element", "climbs"},
      {"a/b/../../c", "the path has a .. element", "climbs"},
      {"a/../../x", "the path climbs above the root", ""},
      {"../x", "the path climbs above the root", ""},
      {"dir/", "the path ends in /", "empty element"},
      {"a//b", "the path has an empty element", ""},
      {"./x.c", "the path has a . element", ""},
      {"/abs.c", "the path is absolute", ""},
  };
  for (const auto& row : rows) {
    std::string why = unsafePathReason(row.name);
    EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
    if (!row.notWhy.empty()) {
      EXPECT_EQ(why.find(row.notWhy), std::string::npos) << why;
    }
  }
}

// A long name is shown cut, with its length: a 300,000-byte name gives a
// short error, not one twice its size.
TEST(NameRuleWords, ALongNameIsShownCut) {
  const std::string name(300000, 'n');
  for (const std::string& text : {unsafePathReason(name), shownName(name), quotedName(name),
                                  checkOperations({{name, "x", "create"}}).error().Text()}) {
    EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
    EXPECT_NE(text.find("... (300000 bytes)"), std::string::npos) << text.substr(0, 400);
  }
  // Cut on a rune's edge: the shown part stays UTF-8.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xe6\x97\xa5";
  EXPECT_EQ(quotedName(wide), "\"" + wide.substr(0, 120) + "\"... (300 bytes)");
  EXPECT_EQ(shownName(std::string(kShownNameBytes, 'x')), std::string(kShownNameBytes, 'x'));
}

// Names a disk keeps as one are shown so that they differ, where their
// quoted forms look alike.
TEST(NameRuleWords, TwinsAreShownSoThatTheyDiffer) {
  auto c = findNameClash({}, {"\xc3\xbc.c", "u\xcc\x88.c"});
  ASSERT_TRUE(c);
  EXPECT_NE(clashReason(*c).find("\"\\u00fc.c\" and \"u\\u0308.c\""), std::string::npos)
      << clashReason(*c);
  auto cased = findNameClash({}, {"README.md", "README.MD"});
  ASSERT_TRUE(cased);
  EXPECT_NE(clashReason(*cased).find("\"README.md\" and \"README.MD\""), std::string::npos);
  // Every clash, each with the path that held the other name first.
  auto all = findNameClashes({"src/a.c"}, {"SRC/b.c", "Src/c.c", "x.c", "X.C"}, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, "SRC/b.c");
  EXPECT_EQ(all[0].firstPath, "src/a.c");
  EXPECT_EQ(all[1].path, "Src/c.c");
  EXPECT_EQ(all[2].path, "X.C");
  EXPECT_EQ(all[2].firstPath, "x.c");
  EXPECT_EQ(findNameClashes({}, {"x.c", "X.C", "x.C"}, 1).size(), 1u);
}

// The word a way out gives --delete reads back as the stored name.
TEST(NameRuleWords, ADeletionWordReadsBackAsTheName) {
  const std::string names[] = {"plain.c",
                               "sp ace.c",
                               "",
                               std::string("a\0b.c", 6),
                               "lf\n.c",
                               "tab\t.c",
                               "esc\x1b[2J.c",
                               "\"quoted\"",
                               "\"",
                               "csi\xc2\x9b.c",
                               "caf\xc3\xa9 \xe2\x80\xae.c",
                               "back\\slash.c"};
  for (const std::string& n : names) {
    std::string word = deletionWord(n);
    EXPECT_EQ(word.find('\0'), std::string::npos) << n;
    if (word != n) {
      EXPECT_EQ(unquoteShown(word), n) << word;
    }
  }
  EXPECT_EQ(deletionWord("plain.c"), "plain.c");
  // Twins that show alike are given with their code points, which read back.
  EXPECT_TRUE(looksAlike("\xc3\xbc.c", "u\xcc\x88.c"));
  EXPECT_FALSE(looksAlike("README.md", "README.MD"));
  EXPECT_EQ(deletionWord("u\xcc\x88.c", true), "\"u\\u0308.c\"");
  EXPECT_EQ(unquoteShown(deletionWord("u\xcc\x88.c", true)), "u\xcc\x88.c");
  EXPECT_EQ(deletionWord(std::string("a\0b", 3)), "\"a\\x00b\"");
  // Go's escapes, and only whole quoted forms.
  EXPECT_EQ(unquoteShown("\"\\u00fc\\U0001F600\\101\\x41\\a\\\"\""),
            "\xc3\xbc\xf0\x9f\x98\x80"
            "AA\a\"");
  for (const char* bad : {"x", "\"", "\"a", "a\"", "\"a\"b\"", "\"\\q\"", "\"\\400\"",
                          "\"\\ud800\"", "\"\\x4\"", "\"\n\""}) {
    EXPECT_EQ(unquoteShown(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace commands::changeset
