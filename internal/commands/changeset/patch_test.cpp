// Tests of the unified-diff reader and the patcher.

#include "internal/commands/changeset/patch.h"

#include <gtest/gtest.h>

namespace commands::changeset {
namespace {

// One row of the patcher's table. A row goes through both steps, reading the diff and then
// applying it to base, so its diff has to parse into a single section. A diff that the reader
// itself refuses belongs in ParseErrorCase.
struct ApplyCase {
  // Becomes the last part of the test's name, as in
  // Patcher/ApplyTable.AppliesTheOnlySection/AddLine. gtest needs it to be non-empty, unique
  // within the table and without blanks or punctuation such as a hyphen.
  const char* name;
  std::string base;
  std::string diff;
  std::string want;  // the result, or the error text when wantErr
  // Set where applyPatch must fail. When it is left false, want is compared with the patched
  // content, so an error text in want without this flag fails the row.
  bool wantErr = false;
};

// Holds no state and only gives the table its parameter type. gtest builds a new fixture for each
// row, so one row cannot affect another.
class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTable, AppliesTheOnlySection) {
  const ApplyCase& c = GetParam();
  // The hunk lines in sections are views into c.diff, so that string has to stay alive until
  // applyPatch has finished. The row belongs to gtest's parameter, which lasts for the whole test
  // body.
  auto sections = parseUnifiedDiff(c.diff);
  ASSERT_TRUE(sections.ok()) << sections.error().Text();
  // Has to be an ASSERT: it leaves the test on a mismatch, so the index 0 below is never used on
  // an empty vector.
  ASSERT_EQ(sections->size(), 1u);
  auto got = applyPatch(c.base, (*sections)[0]);
  if (c.wantErr) {
    // The streamed content is evaluated only when the assertion fails, which is when got does hold
    // a value. The success branch below streams the error on the same principle.
    ASSERT_FALSE(got.ok()) << *got;
    // The whole text has to match, so a row also fixes the hunk's number, counted from 1, and the
    // header as it is printed back with both counts.
    EXPECT_EQ(got.error().Text(), c.want);
  } else {
    ASSERT_TRUE(got.ok()) << got.error().Text();
    // A byte comparison that includes the final line feed: "x\ny" and "x\ny\n" are different
    // results, which is what the rows about a missing final newline depend on.
    EXPECT_EQ(*got, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patcher, ApplyTable,
    ::testing::Values(
        ApplyCase{"AddLine", "a\nb\nc\n", "--- a/f\n+++ b/f\n@@ -1,3 +1,4 @@\n a\n b\n+x\n c\n",
                  "a\nb\nx\nc\n"},
        ApplyCase{"DeleteLine", "a\nb\nc\n", "--- a/f\n+++ b/f\n@@ -1,3 +1,2 @@\n a\n-b\n c\n",
                  "a\nc\n"},
        ApplyCase{
            "TwoHunksKeepTheLinesBetween", "1\n2\n3\n4\n5\n6\n7\n",
            "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -6,2 +6,2 @@\n 6\n-7\n+seven\n",
            "one\n2\n3\n4\n5\n6\nseven\n"},
        ApplyCase{"CreateFile", "", "--- /dev/null\n+++ b/n\n@@ -0,0 +1,3 @@\n+x\n+y\n+z\n",
                  "x\ny\nz\n"},
        ApplyCase{"CreateFileWithoutFinalNewline", "",
                  "--- /dev/null\n+++ b/n\n@@ -0,0 +1,2 @@\n+x\n+y\n\\ No newline at end of file\n",
                  "x\ny"},
        ApplyCase{"RemoveEveryLine", "a\nb\nc\n", "--- a/f\n+++ b/f\n@@ -1,3 +0,0 @@\n-a\n-b\n-c\n",
                  ""},
        ApplyCase{"AddFinalNewline", "a\nb",
                  "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n",
                  "a\nb\n"},
        ApplyCase{"CRLFAgainstCRLF", "a\r\nb\r\n",
                  "--- a/f\r\n+++ b/f\r\n@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+c\r\n", "a\r\nc\r\n"},
        ApplyCase{"CRLFAgainstLF", "a\nb\n",
                  "--- a/f\r\n+++ b/f\r\n@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+c\r\n",
                  "hunk 1 @@ -1,2 +1,2 @@: line 1 does not match: patch expects \"a\\r\", file has "
                  "\"a\"",
                  true},
        ApplyCase{"CountsDefaultToOne", "1\n2\n3\n4\n5\n6\n",
                  "--- a/f\n+++ b/f\n@@ -5 +5 @@\n-5\n+five\n", "1\n2\n3\n4\nfive\n6\n"},
        ApplyCase{"NewSideNumbersAreIgnored", "a\nb\n",
                  "--- a/f\n+++ b/f\n@@ -2,1 +9,1 @@\n-b\n+B\n", "a\nB\n"},
        ApplyCase{
            "TrailingSpaceMismatch", "a \nb\n", "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n",
            "hunk 1 @@ -1,2 +1,2 @@: line 1 does not match: patch expects \"a\", file has \"a "
            "\"",
            true},
        ApplyCase{"DescendingHunks", "1\n2\n3\n4\n",
                  "--- a/f\n+++ b/f\n@@ -3,1 +3,1 @@\n-3\n+c\n@@ -1,1 +1,1 @@\n-1\n+a\n",
                  "hunk 2 @@ -1,1 +1,1 @@ is out of range for a 4-line file", true},
        ApplyCase{"PastTheEnd", "1\n", "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n 1\n-2\n+3\n",
                  "hunk 1 @@ -1,2 +1,2 @@: expected line 2 \"2\" but the file ends at line 1",
                  true},
        ApplyCase{"StartBeyondTheFile", "1\n", "--- a/f\n+++ b/f\n@@ -4,1 +4,1 @@\n-4\n+5\n",
                  "hunk 1 @@ -4,1 +4,1 @@ is out of range for a 1-line file", true}),
    [](const ::testing::TestParamInfo<ApplyCase>& i) { return std::string(i.param.name); });

// One row for a diff that parseUnifiedDiff must refuse. There is no wantErr here because want is
// an error text in each row.
struct ParseErrorCase {
  const char* name;
  std::string diff;
  std::string want;
};

class ParseErrors : public ::testing::TestWithParam<ParseErrorCase> {};

// Covers the reading step alone. applyPatch is not called, so these errors arise from the diff
// text without any base content.
TEST_P(ParseErrors, Fail) {
  auto got = parseUnifiedDiff(GetParam().diff);
  ASSERT_FALSE(got.ok());
  // Equality rather than a substring search is what gives the quoting rows their force: their
  // paths carry a recognisable marker text, and a message that repeated any of it would no longer
  // equal want.
  EXPECT_EQ(got.error().Text(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Patcher, ParseErrors,
    ::testing::Values(
        ParseErrorCase{"Empty", "",
                       "no file patches found (expected unified diff with ---/+++ headers)"},
        ParseErrorCase{"NoHeaders", "just text\n",
                       "no file patches found (expected unified diff with ---/+++ headers)"},
        ParseErrorCase{"PlusFirst", "x\n+++ b/f\n", "line 2: '+++' without a preceding '---'"},
        ParseErrorCase{"HunkWithoutHeaders", "@@ -1 +1 @@\n",
                       "line 1: hunk header without file headers"},
        ParseErrorCase{"MalformedHunkHeader", "--- a/f\n+++ b/f\n@@ -x +1 @@\n",
                       "line 3: malformed hunk header \"@@ -x +1 @@\""},
        ParseErrorCase{"Truncated", "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n b\n",
                       "truncated hunk @@ -1,3 +1,3 @@: 1 old / 1 new lines missing"},
        ParseErrorCase{"CountBeyond32Bits", "--- a/f\n+++ b/f\n@@ -1,3000000000 +1 @@\n a\n",
                       "truncated hunk @@ -1,3000000000 +1,1 @@: 2999999999 old / 0 new lines "
                       "missing"},
        ParseErrorCase{"CountSaturates", "--- a/f\n+++ b/f\n@@ -1,99999999999999999999 +1 @@\n a\n",
                       "truncated hunk @@ -1,9223372036854775807 +1,1 @@: 9223372036854775806 old "
                       "/ 0 new lines missing"},
        ParseErrorCase{"HeaderInsideHunkIsALine",
                       "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n b\n--- a/g\n@@ -1 +1 @@\n",
                       "line 7: unexpected \"@@ -1 +1 @@\" inside hunk @@ -1,3 +1,3 @@"},
        ParseErrorCase{"NeitherPath", "--- /dev/null\n+++ /dev/null\n",
                       "patch section has neither an old nor a new path"},
        // A malformed quote names its line, never its text.
        ParseErrorCase{"QuoteNotClosed", "--- \"a/sk-SECRET.c\n+++ b/x\n",
                       "line 1: the quoted path has no closing quote"},
        ParseErrorCase{"EscapeGitDoesNotWrite", "--- a/x\n+++ \"b/sk-SECRET\\q\"\n",
                       "line 2: the quoted path holds an escape git does not write"},
        ParseErrorCase{"OctalAboveAByte", "--- \"a/\\400\"\n+++ b/x\n",
                       "line 1: the quoted path holds an escape git does not write"},
        ParseErrorCase{"OctalTooShort", "--- \"a/\\30\"\n+++ b/x\n",
                       "line 1: the quoted path holds an escape git does not write"},
        ParseErrorCase{"BackslashLast", "--- \"a/x\\",
                       "line 1: the quoted path has no closing quote"},
        ParseErrorCase{"TextAfterTheQuote", "--- \"a/x\"sk-SECRET\n+++ b/x\n",
                       "line 1: the quoted path has text after its closing quote"},
        ParseErrorCase{"GitLineSecondNotClosed", "diff --git \"a/x\" \"b/x\n",
                       "line 1: the quoted path has no closing quote"},
        ParseErrorCase{"GitLineNoBlank", "diff --git \"a/x\"\"b/x\"\n",
                       "line 1: the quoted path has text after its closing quote"},
        ParseErrorCase{"GitLineStrayQuote", "diff --git a/x\"y b/x\n",
                       "line 1: a path holds a quote outside a quoted path"},
        ParseErrorCase{"RenameNotClosed",
                       "diff --git a/x b/y\nsimilarity index 100%\nrename from \"x\n",
                       "line 3: the quoted path has no closing quote"},
        // Extended lines that contradict the ---/+++ names, as git refuses them.
        ParseErrorCase{"RenameToElsewhere",
                       "diff --git a/x b/y\nrename from x\nrename to z\n--- a/x\n+++ b/y\n"
                       "@@ -1 +1 @@\n-a\n+b\n",
                       "line 5: the file header names \"y\", but its rename to line names \"z\""},
        ParseErrorCase{"CopyFromElsewhere",
                       "diff --git a/x b/y\ncopy from w\ncopy to y\n--- a/x\n+++ b/y\n"
                       "@@ -1 +1 @@\n-a\n+b\n",
                       "line 5: the file header names \"x\", but its copy from line names \"w\""},
        ParseErrorCase{"NewFileWithOldSide",
                       "diff --git a/x b/x\nnew file mode 100644\n--- a/x\n+++ b/x\n"
                       "@@ -1 +1 @@\n-a\n+b\n",
                       "line 4: a new file's section has an old side, \"x\""},
        // Half a quoted name is no name.
        ParseErrorCase{"StrayClosingQuote", "--- a/x.c\n+++ b/x.c\"\n",
                       "line 2: the path has a closing quote without its opening quote"},
        ParseErrorCase{"StrayClosingQuoteBeforeATab", "--- a/x.c\"\t2024-01-01\n+++ b/x.c\n",
                       "line 1: the path has a closing quote without its opening quote"},
        // Modes a changeset cannot hold are refused with their line.
        ParseErrorCase{"NewSymlink",
                       "diff --git a/l b/l\nnew file mode 120000\nindex 0000000..1de5659\n"
                       "--- /dev/null\n+++ b/l\n@@ -0,0 +1 @@\n+target\n\\ No newline at end of "
                       "file\n",
                       "line 2: \"new file mode 120000\": a changeset holds regular files, not a "
                       "symbolic link (mode 120000)"},
        ParseErrorCase{"ChangedSymlink",
                       "diff --git a/l b/l\nindex 1de5659..2de5659 120000\n--- a/l\n+++ b/l\n"
                       "@@ -1 +1 @@\n-target\n+other\n",
                       "line 2: \"index 1de5659..2de5659 120000\": a changeset holds regular "
                       "files, not a symbolic link (mode 120000)"},
        ParseErrorCase{"FileBecomesSymlink",
                       "diff --git a/l b/l\nold mode 100644\nnew mode 120000\n",
                       "line 3: \"new mode 120000\": a changeset holds regular files, not a "
                       "symbolic link (mode 120000)"},
        ParseErrorCase{"NewSubmodule",
                       "diff --git a/sub b/sub\nnew file mode 160000\nindex 0000000..abcdef1\n"
                       "--- /dev/null\n+++ b/sub\n@@ -0,0 +1 @@\n+Subproject commit abcdef1\n",
                       "line 2: \"new file mode 160000\": a changeset holds regular files, not a "
                       "submodule (mode 160000)"},
        ParseErrorCase{"DeletedFileWithNewSide",
                       "diff --git a/x b/x\ndeleted file mode 100644\n--- a/x\n+++ b/x\n"
                       "@@ -1 +1 @@\n-a\n+b\n",
                       "line 4: a deleted file's section has a new side, \"x\""}),
    [](const ::testing::TestParamInfo<ParseErrorCase>& i) { return std::string(i.param.name); });

// Calls headerPath directly, with the text that follows "--- " or "+++ ". Only one prefix is
// removed: "a/b/c" gives "b/c", not "c", because the b is then a real folder. /dev/null succeeds
// with an empty path, so callers have to treat empty as "no file on this side" and not as a
// failure.
TEST(Patcher, HeaderPaths) {
  struct {
    std::string raw, want;
  } cases[] = {{"a/src/x.c\t2024-01-01 10:00:00", "src/x.c"},
               {"b/src/x.c", "src/x.c"},
               {"\"a/with space.c\"", "with space.c"},
               {"/dev/null", ""},
               {"  plain.txt  ", "plain.txt"},
               {"a/b/c", "b/c"},
               // Where a TAB ends a name (git's mark after a name with a
               // blank), every byte before it is the name; only a name
               // without one is trimmed, and then of ASCII white space alone.
               {"b/trail \t", "trail "},
               {"b/two  blanks  \t", "two  blanks  "},
               {"b/ lead.c\t", " lead.c"},
               {"b/x \t2024-01-01 10:00:00.000000000 +0000", "x "},
               {"b/nb\xc2\xa0", "nb\xc2\xa0"},
               {"b/ideo\xe3\x80\x80", "ideo\xe3\x80\x80"},
               {"b/\xc2\xa0lead", "\xc2\xa0lead"},
               {"b/plain.c  \r", "plain.c"},
               {"b/tab\t", "tab"}};
  for (const auto& c : cases) {
    auto got = headerPath(c.raw);
    // An ASSERT leaves the whole test and not just this round of the loop, so the cases after a
    // failing one do not run. The raw text is streamed to show which case it was.
    ASSERT_TRUE(got.ok()) << c.raw << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.raw;
  }
}

// A deleted link leaves nothing the changeset cannot hold: it applies.
TEST(Patcher, ADeletedLinkIsADeletion) {
  // The same mode 120000 is refused in the NewSymlink row, where it stands on a "new file mode"
  // line; here it stands on the "deleted file mode" line. The newline marker follows the removed
  // line and does not count towards the hunk's one old line.
  auto got = parseUnifiedDiff(
      "diff --git a/l b/l\ndeleted file mode 120000\nindex 1de5659..0000000\n--- a/l\n+++ "
      "/dev/null\n@@ -1 +0,0 @@\n-target\n\\ No newline at end of file\n");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].OldPath, "l");
  // An empty new path is how a section says that its file is to be deleted.
  EXPECT_EQ((*got)[0].NewPath, "");
}

// Git C-quotes a path that holds a control byte, a quote, a backslash or a
// byte above ASCII, in every line that names it; each reads as the path.
TEST(Patcher, ReadsGitQuotedPaths) {
  const std::string u = "\303\274n\303\257.c";  // ünï.c
  // Octal escapes stand for single bytes: in BlankAndTab \303 is 3*64 + 0*8 + 3 = 195 (0xC3) and
  // \274 is 188 (0xBC), together the two UTF-8 bytes of one letter. EveryEscape goes up to \377,
  // which is 255 and the largest value a byte can hold; \400 is refused in the ParseErrors table.
  // In PlainBinary the second name itself contains " and ", so the line can only be split
  // correctly by following the quotes.
  struct {
    const char* name;
    std::string diff;
    std::string oldPath, newPath, unsupported;
    // True in the Copy row only. Renames also name two different paths, so this flag is what tells
    // whether the old one stays.
    bool copy = false;
  } cases[] = {
      {"NonASCII",
       "diff --git \"a/" + u + "\" \"b/" + u + "\"\nindex 1..2 100644\n--- \"a/" + u +
           "\"\n+++ \"b/" + u + "\"\n@@ -1 +1 @@\n-a\n+b\n",
       "\xc3\xbcn\xc3\xaf.c", "\xc3\xbcn\xc3\xaf.c", ""},
      {"TabQuoteBackslash",
       "--- \"a/t\\tq\\\"b\\\\.c\"\n+++ \"b/t\\tq\\\"b\\\\.c\"\n@@ -1 +1 @@\n-a\n+b\n",
       "t\tq\"b\\.c", "t\tq\"b\\.c", ""},
      {"EveryEscape",
       "--- /dev/null\n+++ \"b/\\a\\b\\t\\n\\v\\f\\r\\001\\177\\377\"\n@@ -0,0 +1 @@\n+x\n", "",
       "\a\b\t\n\v\f\r\x01\x7f\xff", ""},
      // A name with a blank gets a TAB after it, quoted or not.
      {"BlankAndTab",
       "--- \"a/\\303\\274 x.c\"\t\n+++ \"b/\\303\\274 x.c\"\t2024-01-01 10:00:00\n@@ -1 +1 "
       "@@\n-a\n+b\n",
       "\xc3\xbc x.c", "\xc3\xbc x.c", ""},
      {"RenameFromPlainToQuoted",
       "diff --git a/plain.c \"b/" + u +
           "\"\nsimilarity index 100%\nrename from plain.c\nrename to \"" + u + "\"\n",
       "plain.c", "\xc3\xbcn\xc3\xaf.c", "a rename without hunks"},
      {"RenameFromQuotedToPlain",
       "diff --git \"a/" + u + "\" b/plain.c\nsimilarity index 100%\nrename from \"" + u +
           "\"\nrename to plain.c\n",
       "\xc3\xbcn\xc3\xaf.c", "plain.c", "a rename without hunks"},
      {"Copy",
       "diff --git \"a/x\\ty\" \"b/x\\tz\"\nsimilarity index 100%\ncopy from \"x\\ty\"\ncopy to "
       "\"x\\tz\"\n",
       "x\ty", "x\tz", "a copy without hunks", true},
      // The a/ of a file in folder a stays in the lines without prefixes.
      {"RenameKeepsItsFolders",
       "diff --git \"a/a/q\\\"x\" \"b/b/q\\\"x\"\nsimilarity index 100%\nrename from "
       "\"a/q\\\"x\"\nrename to "
       "\"b/q\\\"x\"\n",
       "a/q\"x", "b/q\"x", "a rename without hunks"},
      {"EmptyNewFile",
       "diff --git \"a/" + u + "\" \"b/" + u + "\"\nnew file mode 100644\nindex 0000000..e69de29\n",
       "", "\xc3\xbcn\xc3\xaf.c", ""},
      {"PlainBinary", "Binary files \"a/" + u + "\" and \"b/x and y\" differ\n",
       "\xc3\xbcn\xc3\xaf.c", "x and y", "a binary change"},
  };
  for (const auto& c : cases) {
    // Each section's hunk lines point into c.diff, which lives in the cases array and so outlasts
    // got.
    auto got = parseUnifiedDiff(c.diff);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ((*got)[0].OldPath, c.oldPath) << c.name;
    EXPECT_EQ((*got)[0].NewPath, c.newPath) << c.name;
    // Compared in ordinary rows too, where it must be empty: a section wrongly marked as
    // unsupported would fail here even with both paths right.
    EXPECT_EQ((*got)[0].Unsupported, c.unsupported) << c.name;
    EXPECT_EQ((*got)[0].Copy, c.copy) << c.name;
  }
}

// A line feed ends a line and does not start another, so "a\nb\n" has two lines and not three. In
// "a\n\n" the second line feed ends an empty line, which has to be kept. The flag is the only
// thing that separates "a" from "a\n", since both give the one line "a"; empty content has no
// lines and no final line feed.
TEST(Patcher, SplitLines) {
  EXPECT_EQ(splitLines(""), std::make_pair(std::vector<std::string>{}, false));
  EXPECT_EQ(splitLines("a\nb\n"), std::make_pair(std::vector<std::string>{"a", "b"}, true));
  EXPECT_EQ(splitLines("a\n\n"), std::make_pair(std::vector<std::string>{"a", ""}, true));
  EXPECT_EQ(splitLines("a"), std::make_pair(std::vector<std::string>{"a"}, false));
}

// Four sections in a row check where one stops and the next begins. The first hunk is complete
// after 2 old and 2 new lines (x and y against x and z), so the "diff --git" line after it opens a
// new section. The third has no hunk at all and ends at the next "diff --git" line. Text after the
// closing @@, here "int main()", does not stop a hunk header from being read.
TEST(Patcher, ReadsGitSections) {
  // Kept in a named variable because the hunk lines in got are views into it; a temporary string
  // would be gone after the call.
  std::string diff =
      "diff --git a/a.txt b/b.txt\n"
      "similarity index 80%\n"
      "rename from a.txt\n"
      "rename to b.txt\n"
      "index 1111111..2222222 100644\n"
      "--- a/a.txt\n"
      "+++ b/b.txt\n"
      "@@ -1,2 +1,2 @@ int main()\n"
      " x\n"
      "-y\n"
      "+z\n"
      "diff --git a/gone.txt b/gone.txt\n"
      "deleted file mode 100644\n"
      "--- a/gone.txt\n"
      "+++ /dev/null\n"
      "@@ -1 +0,0 @@\n"
      "-bye\n"
      "diff --git a/empty b/empty\n"
      "new file mode 100644\n"
      "index 0000000..e69de29\n"
      "diff --git a/copy src.c b/copy dst.c\n"
      "similarity index 90%\n"
      "copy from copy src.c\n"
      "copy to copy dst.c\n"
      "--- a/copy src.c\n"
      "+++ b/copy dst.c\n"
      "@@ -1 +1 @@\n"
      "-1\n"
      "+2\n";
  auto got = parseUnifiedDiff(diff);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // Guards the indexes 0 to 3 used below.
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].OldPath, "a.txt");
  EXPECT_EQ((*got)[0].NewPath, "b.txt");
  EXPECT_EQ((*got)[0].Hunks.size(), 1u);
  // The section has two different paths, yet it is a rename, so Copy must stay false. The last
  // section is the counterpart, where the "copy from" and "copy to" lines set it.
  EXPECT_FALSE((*got)[0].Copy);
  EXPECT_EQ((*got)[1].OldPath, "gone.txt");
  EXPECT_EQ((*got)[1].NewPath, "");
  EXPECT_EQ((*got)[2].OldPath, "");  // an empty new file has no ---/+++ lines
  EXPECT_EQ((*got)[2].NewPath, "empty");
  // Having no hunks does not by itself make a section unsupported: an empty new file has nothing
  // to add, while a rename without hunks is marked.
  EXPECT_TRUE((*got)[2].Unsupported.empty());
  // Unquoted names with blanks are read whole. The "copy from" line carries no a/ prefix, while
  // the "---" line does, and both have to lead to this same path.
  EXPECT_EQ((*got)[3].OldPath, "copy src.c");
  EXPECT_TRUE((*got)[3].Copy);
}

// These diffs parse without an error. The reason is recorded in the section together with its
// paths, so that checkSections can refuse it later.
TEST(Patcher, MarksWhatCannotBeApplied) {
  // GitBinaryPatch has neither ---/+++ lines nor a "Binary files" line, so its paths can come only
  // from the "diff --git" line. In PlainBinary the folders old/ and new/ are part of the names, as
  // only a/ and b/ count as prefixes.
  struct {
    const char* name;
    std::string diff;
    std::string oldPath, newPath, unsupported;
  } cases[] = {
      {"PureRename", "diff --git a/x b/y\nsimilarity index 100%\nrename from x\nrename to y\n", "x",
       "y", "a rename without hunks"},
      {"GitBinary",
       "diff --git a/img.png b/img.png\nindex 1..2 100644\nBinary files a/img.png and b/img.png "
       "differ\n",
       "img.png", "img.png", "a binary change"},
      {"GitBinaryPatch",
       "diff --git a/img.png b/img.png\nindex 1..2 100644\nGIT binary patch\nliteral 3\nKcmZ?\n\n",
       "img.png", "img.png", "a binary change"},
      {"PlainBinary", "Binary files old/logo.png and new/logo.png differ\n", "old/logo.png",
       "new/logo.png", "a binary change"},
  };
  for (const auto& c : cases) {
    auto got = parseUnifiedDiff(c.diff);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    // Also shows that the data lines after "GIT binary patch" do not open sections of their own.
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ((*got)[0].OldPath, c.oldPath) << c.name;
    EXPECT_EQ((*got)[0].NewPath, c.newPath) << c.name;
    EXPECT_EQ((*got)[0].Unsupported, c.unsupported) << c.name;
  }
}

// Once a hunk's counts are met, a line that is not part of a diff is skipped. The same kind of
// line before that point is an error, as HeaderInsideHunkIsALine shows.
TEST(Patcher, ExtraLinesAfterAHunkAreIgnored) {
  auto got = parseUnifiedDiff("--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\ntrailing words\n\n");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ((*got)[0].Hunks.size(), 1u);
  // The header "@@ -1 +1 @@" asks for one old and one new line, which -a and +b supply. The
  // trailing words and the blank line must not be added as context.
  EXPECT_EQ((*got)[0].Hunks[0].Lines.size(), 2u);
}

}  // namespace
}  // namespace commands::changeset
