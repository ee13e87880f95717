// Tests of `changeset list`, `get`, `diff`, `versions`, `files`, `cat`,
// `create` and `apply`, and of the version references.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/commands/changeset/changeset.h"
#include "internal/commands/changeset/changeset_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "lib/sys/fs.h"
#include "lib/sys/git.h"
#include "tests/fake/data.h"

namespace commands::changeset {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using namespace fixture;  // NOLINT

// The project is already part of kChangesets, so only the changeset varies. GET on this path lists
// the versions and POST saves a new one; the tests tell the two apart by the method they pass to
// RequestsTo.
std::string VersionsPath(const std::string& cs) {
  return kChangesets + "/" + cs + "/versions";
}

// Tests drive whole commands through Run and judge them by exit code, the two output streams and
// the requests the fake service logged. Changes made by one Run stay visible to the next within a
// test, which is how an apply can be read back with cat.
class ChangesetTest : public testing::CommandTest {
 protected:
  // Binary mode keeps every byte as given, which the patch tests need for tabs, non-ASCII names
  // and line ends. The stream is a temporary, so it is flushed and closed at the end of the
  // statement, before a following Run or git call reads the file.
  void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // The bodies of the version writes so far.
  std::vector<json> Saves() {
    std::vector<json> out;
    // Bodies come out in the order of the request log, so back() is the latest write. json::parse
    // throws on a body that is not JSON, which fails the test instead of skipping the write.
    for (const auto& r : RequestsTo("POST", VersionsPath(kArena)))
      out.push_back(json::parse(r.body));
    return out;
  }
};

// ---- list, get, diff, versions

TEST_F(ChangesetTest, ListShowsAPageWithItsFooter) {
  // The project has four changesets, so pages of two give the "Page 1 of 2 (4 total)" expected in
  // the footer.
  auto r = Run({"changeset", "list", "-p", kProject, "--per-page", "2"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Changesets\n\n  Discovery: faster number parsing  ")) << r.out;
  EXPECT_TRUE(Has(r.out, "Page 1 of 2 (4 total)\n")) << r.out;
  // Progress goes to stderr, which leaves stdout to the result.
  EXPECT_TRUE(Has(r.err, "Fetching changesets..."));
  auto reqs = RequestsTo("GET", kChangesets);
  // Without --all a single page is read, even though a second one exists.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Param("perPage"), "2");
}

TEST_F(ChangesetTest, ListAllAggregatesWithoutAFooter) {
  // A page size of 1 makes --all fetch four times for the four changesets, so the joining of pages
  // is really exercised.
  auto r = Run(
      {"--output-format", "json", "changeset", "list", "-p", kProject, "--all", "--per-page", "1"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"].size(), 4u);
  // The joined result describes itself as one complete page, 1 of 1 with nothing after it, rather
  // than repeating the paging of the last answer.
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["hasNextPage"], false);
  // One read for each page: a fifth would mean that the loop asks again after the last page.
  EXPECT_EQ(RequestsTo("GET", kChangesets).size(), 4u);

  auto text = Run({"changeset", "list", "-p", kProject, "--all"});
  EXPECT_FALSE(Has(text.out, "Page ")) << text.out;
  // The exact comparison also rules out a heading or a footer around the message for an empty
  // list.
  auto none = Run({"changeset", "list", "-p", data::kProjectKvstore});
  EXPECT_EQ(none.out, "No changesets found.\n");
}

// The run type the service gives reaches every form of list and get.
TEST_F(ChangesetTest, TheTypeIsShownAndPassedOn) {
  auto list = Run({"changeset", "list", "-p", kProject});
  ASSERT_EQ(list.code, 0) << list;
  // Label and value are counted separately so that the padding between them may change. The
  // newline after the value pins it to the end of its line.
  EXPECT_EQ(Count(list.out, "Type:"), 4u) << list.out;
  EXPECT_EQ(Count(list.out, "standalone\n"), 4u) << list.out;
  auto listJSON = Run({"--output-format", "json", "changeset", "list", "-p", kProject});
  ASSERT_EQ(listJSON.code, 0) << listJSON;
  EXPECT_EQ(json::parse(listJSON.out)["docs"][0]["type"], "standalone") << listJSON.out;

  auto get = Run({"changeset", "get", kArena, "-p", kProject});
  ASSERT_EQ(get.code, 0) << get;
  EXPECT_TRUE(Has(get.out, "Type:")) << get.out;
  EXPECT_TRUE(Has(get.out, "standalone\n")) << get.out;
  auto getJSON = Run({"--output-format", "json", "changeset", "get", kArena, "-p", kProject});
  ASSERT_EQ(getJSON.code, 0) << getJSON;
  EXPECT_EQ(json::parse(getJSON.out)["type"], "standalone");
}

TEST_F(ChangesetTest, ArgumentRules) {
  // A surplus argument to a command that takes none is reported as an unknown command, not as a
  // wrong count.
  auto extra = Run({"changeset", "list", "-p", kProject, "x"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_TRUE(Has(extra.err, "unknown command \"x\" for \"corvane changeset list\"")) << extra;
  // cat needs the changeset and a path; options do not count, so just the changeset is received
  // here.
  auto cat = Run({"changeset", "cat", kArena, "-p", kProject});
  EXPECT_TRUE(Has(cat.err, "accepts 2 arg(s), received 1")) << cat;
  // Any non-zero code will do: the test fixes that csv is refused for this command, not how the
  // refusal is worded.
  auto csv = Run({"--output-format", "csv", "changeset", "list", "-p", kProject});
  EXPECT_NE(csv.code, 0);
}

TEST_F(ChangesetTest, GetShowsTheChangesetWithItsNextStep) {
  // The project is given as `fastjson` rather than kProject. The page link below must still hold
  // kProject, while the suggested command repeats the text that was given to -p.
  auto r = Run({"changeset", "get", data::kChangesetFastjsonSIMD, "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "SIMD whitespace skipping\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Branch:")) << r.out;
  EXPECT_TRUE(Has(r.out, "https://git.example.com/ada/fastjson/pulls/42 (open)")) << r.out;
  EXPECT_TRUE(Has(r.out, "/projects/" + kProject + "/branches/" + data::kChangesetFastjsonSIMD))
      << r.out;
  EXPECT_TRUE(Has(r.out, std::string("View the diff: corvane changeset diff ") +
                             data::kChangesetFastjsonSIMD + " --project fastjson\n"))
      << r.out;
  // Exit code 4 is the one for something the service does not know; VersionReferences expects it
  // for an unknown version too.
  auto missing = Run({"changeset", "get", "nope", "-p", kProject});
  EXPECT_EQ(missing.code, 4) << missing;
}

TEST_F(ChangesetTest, DiffStatEmptiesTheBodies) {
  auto j = Run({"--output-format", "json", "changeset", "diff", kArena, "-p", kProject, "--stat"});
  ASSERT_EQ(j.code, 0) << j;
  json doc = json::parse(j.out);
  // An empty list would let the loop below pass without checking anything, so it has to be ruled
  // out first.
  ASSERT_FALSE(doc["files"].empty());
  // With --stat the `diff` key stays in each file and holds an empty string, so a reader of the
  // JSON meets the same shape in both modes.
  for (const json& f : doc["files"]) EXPECT_EQ(f["diff"], "");

  // The summary is one line a file; only a body is followed by an empty line.
  auto stat = Run({"changeset", "diff", kArena, "-p", kProject, "--stat"});
  ASSERT_EQ(stat.code, 0) << stat;
  // The totals are the sums of the file lines: 27 + 8 + 5 = 40 added and 0 + 0 + 1 = 1 removed.
  EXPECT_EQ(stat.out,
            "3f2a9c1d..b28e4fad  3 files changed, +40 -1\n\n"
            "src/arena.c  added (+27 -0)\n"
            "src/arena.h  added (+8 -0)\n"
            "src/parser.c  modified (+5 -1)\n");

  auto t = Run({"changeset", "diff", kArena, "-p", kProject});
  ASSERT_EQ(t.code, 0) << t;
  // One for the summary and one for each of the three files. Count includes overlapping matches,
  // so a run of three newlines would count twice and a stray empty line is noticed. Empty lines
  // inside a hunk do not match, as they carry a leading blank, plus or minus.
  EXPECT_EQ(Count(t.out, "\n\n"), 4u) << t.out;  // after the summary line and each body
  EXPECT_TRUE(Has(t.out, "3f2a9c1d..b28e4fad  3 files changed")) << t.out;
  EXPECT_TRUE(Has(t.out, "src/arena.h  added (+")) << t.out;
  EXPECT_TRUE(Has(t.out, "@@ ")) << t.out;

  // Both references resolve to the same commit, which gives a sentence of its own in place of a
  // summary with zero files.
  auto same =
      Run({"changeset", "diff", kArena, "-p", kProject, "--base", "latest", "--head", "latest"});
  EXPECT_EQ(same.out, "No changes between b28e4fad and b28e4fad.\n") << same;
}

TEST_F(ChangesetTest, VersionsMarkTheStartingCommit) {
  auto r = Run({"changeset", "versions", kArena, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Changeset Versions\n")) << r.out;
  // The newline right after the SHA shows that the newest version carries no mark, in contrast to
  // the starting commit in the next check.
  EXPECT_TRUE(Has(r.out, "  b28e4fad\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "  3f2a9c1d  (starting commit)\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Allocate parse trees from the arena")) << r.out;
  // The queued answer stands in for the fake's own on the next matching request, so this 400 hits
  // the run below and not the one above.
  Fake().Enqueue("GET", VersionsPath(kArena), fake::Answer::JSON(400, R"({"detail":"bad"})"));
  auto failed = Run({"changeset", "versions", kArena, "-p", kProject});
  EXPECT_TRUE(Has(failed.err, "failed to fetch changeset versions: ")) << failed;
}

// ---- version references

TEST_F(ChangesetTest, VersionReferences) {
  const std::string full = data::kShaFastjsonArena1;
  // Each row runs `changeset files` with one reference. `versionReads` is how often the version
  // list may be fetched for it: once for a name, a prefix or no reference, and not at all for a
  // full SHA, which needs no lookup, or for `abc`, which is refused before any request. `A17D`
  // shows that a prefix matches whatever its case.
  struct {
    std::string ref;
    int code;
    std::string want;  // the version listed, or a part of the error
    size_t versionReads;
  } rows[] = {
      {"", 0, data::kShaFastjsonArena2, 1},
      {"latest", 0, data::kShaFastjsonArena2, 1},
      {"original", 0, data::kShaFastjsonBase, 1},
      {"A17D", 0, full, 1},
      {full, 0, full, 0},
      {"abc", 1, "unknown version", 0},
      {"ABCDEF0123", 4, "", 1},  // unknown prefix: used lower-cased, the service says 404
  };
  for (const auto& row : rows) {
    // The request log grows over the whole table, so a row is judged by the difference from this
    // count.
    size_t before = RequestsTo("GET", VersionsPath(kArena)).size();
    std::vector<std::string> args = {"--output-format", "json", "changeset", "files", kArena, "-p",
                                     kProject};
    // An empty reference leaves the flag out altogether; it tests the default, not an empty value
    // for --version.
    if (!row.ref.empty()) {
      args.push_back("--version");
      args.push_back(row.ref);
    }
    auto r = Run(args);
    EXPECT_EQ(r.code, row.code) << row.ref << "\n" << r;
    if (row.code == 0) {
      EXPECT_EQ(json::parse(r.out)["version"], row.want) << row.ref;
    } else if (!row.want.empty()) {
      EXPECT_TRUE(Has(r.err, row.want)) << r;
    }
    EXPECT_EQ(RequestsTo("GET", VersionsPath(kArena)).size() - before, row.versionReads) << row.ref;
  }
  // The path in the log proves that the unmatched `ABCDEF0123` was lower-cased before it was sent
  // on.
  auto lowered = RequestsTo("GET", kChangesets + "/abcdef0123/files");
  EXPECT_EQ(lowered.size(), 1u);
}

TEST_F(ChangesetTest, VersionReferenceFailures) {
  // Two versions that share the prefix `abcd`, neither marked as original. The same list therefore
  // serves two failures: an ambiguous prefix and a missing starting commit.
  json two = {{"versions",
               {{{"sha", "abcd1111"}, {"isOriginal", false}},
                {{"sha", "abcd2222"}, {"isOriginal", false}}}}};
  Fake().Enqueue("GET", VersionsPath(kArena), fake::Answer::JSON(200, two.dump()));
  auto ambiguous = Run({"changeset", "files", kArena, "-p", kProject, "--version", "abcd"});
  EXPECT_TRUE(Has(ambiguous.err,
                  "version abcd is ambiguous in changeset " + kArena + ": abcd1111, abcd2222"))
      << ambiguous;
  // The first run used up its queued answer, so the list has to be queued again for the second.
  Fake().Enqueue("GET", VersionsPath(kArena), fake::Answer::JSON(200, two.dump()));
  auto noStart = Run({"changeset", "files", kArena, "-p", kProject, "--version", "original"});
  EXPECT_TRUE(Has(noStart.err,
                  "changeset " + kArena + " has no starting commit; pass a version SHA explicitly"))
      << noStart;
  // An explicit `latest` on an empty list is an error, since there is nothing it could name. The
  // run after it leaves the flag out and succeeds with the same empty list, so the two cases must
  // stay distinct.
  Fake().Enqueue("GET", VersionsPath(kArena), fake::Answer::JSON(200, R"({"versions":[]})"));
  auto none = Run({"changeset", "files", kArena, "-p", kProject, "--version", "latest"});
  EXPECT_TRUE(Has(none.err, "has no versions; pass a version SHA explicitly")) << none;
  // Without --version an empty list falls back to the base.
  Fake().Enqueue("GET", VersionsPath(kArena), fake::Answer::JSON(200, R"({"versions":[]})"));
  auto base = Run({"--output-format", "json", "changeset", "files", kArena, "-p", kProject});
  ASSERT_EQ(base.code, 0) << base;
  EXPECT_EQ(json::parse(base.out)["version"], data::kShaFastjsonBase);
}

// ---- files, cat, create

TEST_F(ChangesetTest, FilesAndCat) {
  auto files = Run({"changeset", "files", kArena, "-p", kProject});
  ASSERT_EQ(files.code, 0) << files;
  // The order is by byte value: capitals come before lower-case letters, hence README.md before
  // bench.
  EXPECT_TRUE(Has(files.out, "Makefile\nREADME.md\nbench/bench_parse.c\n")) << files.out;
  // No version was given, so the listing is of the newest one, and the message says which.
  EXPECT_TRUE(Has(files.err, "Listing files at b28e4fad...")) << files.err;

  auto cat = Run({"changeset", "cat", kArena, "README.md", "-p", kProject});
  ASSERT_EQ(cat.code, 0) << cat;
  // The comparison is exact because cat must pass the file through with no heading or extra
  // newline.
  EXPECT_EQ(cat.out,
            "# fastjson\n\nA JSON parser tuned for throughput.\n\n    make && make test && "
            "make bench\n");
  // `show` is accepted as another name for `cat`. The version in the output must be the resolved
  // SHA, not the word `original` from the command line.
  auto j = Run({"--output-format", "json", "changeset", "show", kArena, "README.md", "-p", kProject,
                "--version", "original"});
  ASSERT_EQ(j.code, 0) << j;
  json doc = json::parse(j.out);
  EXPECT_EQ(doc["path"], "README.md");
  EXPECT_EQ(doc["version"], data::kShaFastjsonBase);
  EXPECT_EQ(doc.begin().key(), "changesetId");
}

TEST_F(ChangesetTest, CreateWarnsWhenBehindUpstream) {
  // create asks this route how far the project lags behind upstream. The rows vary that one
  // answer, and the creation has to succeed whatever it is.
  const std::string compare = StrellPath("/api/code/projects/" + kProject + "/compare");
  struct {
    fake::Answer answer;
    // `want` is text that stdout must hold, skipped when empty; `absent` is text it must not hold.
    // For one commit, `absent` is the plural "commits behind", so a message that ignores the
    // singular fails.
    std::string want, absent;
  } rows[] = {
      {fake::Answer::JSON(200, R"({"commitsBehind":1})"), "Project is 1 commit behind upstream.",
       "commits behind"},
      {fake::Answer::JSON(200, R"({"commitsBehind":3})"), "Project is 3 commits behind upstream.",
       "Could not check"},
      {fake::Answer::JSON(503, R"({"detail":"busy"})"), "", "Could not check"},
      {fake::Answer::JSON(500, R"({"detail":"boom"})"), "", "behind upstream."},
  };
  for (auto& row : rows) {
    // One answer is queued for each run, directly before it, so a row cannot see the answer of
    // another.
    Fake().Enqueue("GET", compare, row.answer);
    auto r = Run({"changeset", "create", "-p", kProject, "--name", "current code"});
    ASSERT_EQ(r.code, 0) << r;
    if (!row.want.empty()) {
      EXPECT_TRUE(Has(r.out, row.want)) << r.out;
    }
    EXPECT_FALSE(Has(r.out, row.absent)) << r.out;
    EXPECT_TRUE(Has(r.out, "current code\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Validate the starting commit: corvane changeset validate ")) << r.out;
  }
  // Every run of the loop posted a changeset; back() picks the last of them.
  auto body = json::parse(RequestsTo("POST", kChangesets).back().body);
  EXPECT_EQ(body["name"], "current code");
  // Nothing is queued for the comparison here, so the fake gives its own answer; the run succeeds
  // and its progress line goes to stderr.
  auto failed = Run({"changeset", "create", "-p", kProject, "--name", "x"});
  EXPECT_EQ(failed.code, 0) << failed;
  EXPECT_TRUE(Has(failed.err, "Creating changeset...")) << failed.err;
}

// ---- apply

TEST_F(ChangesetTest, ApplyPatchesRenamesCreatesAndDeletes) {
  // A deletion's lines are the file's own: they are compared as any hunk's.
  std::string arena = Run({"changeset", "cat", kArena, "src/arena.h", "-p", kProject}).out;
  ASSERT_FALSE(arena.empty());
  std::string removed;
  int lines = 0;
  // Turns each line of the file into a removal line and counts it for the hunk header.
  // DiffStatEmptiesTheBodies shows src/arena.h added with 8 lines, so the header becomes `@@ -1,8
  // +0,0 @@`. Every line must end in a newline for `at` to move past it.
  for (size_t at = 0; at < arena.size();) {
    size_t nl = arena.find('\n', at);
    removed += "-" + arena.substr(at, nl - at) + "\n";
    ++lines;
    at = nl + 1;
  }
  // Three sections in one patch: a rename with an edit, a new file and a deletion. The last two
  // have no `diff --git` line, so the line counts in the hunk headers show where a section ends.
  // In the first, two context lines plus one removed or added line make the 3 on either side;
  // without the counts, the following `--- /dev/null` could be read as a removed line.
  WriteFile("p.diff",
            "diff --git a/README.md b/docs/README.md\n"
            "rename from README.md\n"
            "rename to docs/README.md\n"
            "--- a/README.md\n"
            "+++ b/docs/README.md\n"
            "@@ -1,3 +1,3 @@\n"
            " # fastjson\n"
            " \n"
            "-A JSON parser tuned for throughput.\n"
            "+A JSON parser tuned for speed.\n"
            "--- /dev/null\n"
            "+++ b/NOTES\n"
            "@@ -0,0 +1 @@\n"
            "+note\n"
            "--- a/src/arena.h\n"
            "+++ /dev/null\n"
            "@@ -1," +
                std::to_string(lines) + " +0,0 @@\n" + removed);
  auto r = Run({"--output-format", "json", "changeset", "apply", kArena, "-p", kProject, "--patch",
                "p.diff", "-m", "Move the readme"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["saved"], true);
  // A rename has no entry of its own: the new path is listed as created and the old one as
  // deleted. Both lists are in byte order, and the array comparison depends on that.
  EXPECT_EQ(doc["changes"]["created"], json({"NOTES", "docs/README.md"}));
  EXPECT_EQ(doc["changes"]["deleted"], json({"README.md", "src/arena.h"}));
  auto saves = Saves();
  // All the changes travel in one write, so the patch lands as a single version.
  ASSERT_EQ(saves.size(), 1u);
  // The write names the head the patch was computed on, which lets the service turn it down if
  // another version has been saved since.
  EXPECT_EQ(saves[0]["expectedHeadSha"], data::kShaFastjsonArena2);
  EXPECT_EQ(saves[0]["message"], "Move the readme");
  // Reading the file back from its new path shows that the edit was saved along with the move, not
  // just reported.
  auto cat = Run({"changeset", "cat", kArena, "docs/README.md", "-p", kProject});
  EXPECT_TRUE(Has(cat.out, "A JSON parser tuned for speed.\n")) << cat;
}

// What git diff writes for the names it quotes (a byte above ASCII, a tab,
// a quote) applies: the files created, then edited and one renamed.
TEST_F(ChangesetTest, ApplyReadsGitDiffOfQuotedNames) {
  const std::string repo = WorkDir() + "/repo";
  ASSERT_TRUE(lib::sys::MkdirAll(repo, 0755).ok());
  // Runs git in the scratch repository with its settings given on the command line, so that the
  // result does not hang on the user's own configuration: a commit needs an identity and must not
  // ask for a signing key. The options belong to git itself and have to come before the
  // subcommand. A failing call marks the test as failed and returns an empty string.
  auto git = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"-C", repo,
                                    "-c", "user.name=T",
                                    "-c", "user.email=t@example.com",
                                    "-c", "commit.gpgsign=false",
                                    "-c", "core.quotePath=true"};
    all.insert(all.end(), args.begin(), args.end());
    auto out = lib::sys::RunGit(lib::base::Context::Background(), all);
    EXPECT_TRUE(out.ok()) << out.error().Text();
    return out.ok() ? *out : std::string();
  };
  const std::string uni = "\xc3\xbcn\xc3\xaf.c", tab = "tab\there.c", quote = "say \"hi\".c",
                    renamed = "said \"hi\".c";
  const std::string body = "one\ntwo\nthree\nfour\n";
  for (const std::string& name : {uni, tab, quote}) WriteFile(repo + "/" + name, body);
  git({"init", "-q"});
  git({"add", "-A"});
  std::string created = git({"diff", "--cached", "--no-color", "--no-ext-diff"});
  // These checks fix the form git writes, so the test cannot quietly run on unquoted names. The
  // bytes C3 BC appear as octal 303 274. The third name also ends in a TAB after its closing
  // quote, which git adds when a name holds a blank.
  ASSERT_TRUE(Has(created, "+++ \"b/\\303\\274n\\303\\257.c\"\n")) << created;
  ASSERT_TRUE(Has(created, "+++ \"b/tab\\there.c\"\n")) << created;
  ASSERT_TRUE(Has(created, "+++ \"b/say \\\"hi\\\".c\"\t\n")) << created;
  WriteFile("created.diff", created);
  auto r = Run({"--output-format", "json", "changeset", "apply", kArena, "-p", kProject, "--patch",
                "created.diff", "-m", "Quoted names"});
  ASSERT_EQ(r.code, 0) << r;
  // Byte order again: `say` comes before `tab`, and the name starting with the byte C3 comes last,
  // since strings compare their bytes as unsigned values.
  EXPECT_EQ(json::parse(r.out)["changes"]["created"], json({quote, tab, uni})) << r.out;

  git({"commit", "-q", "-m", "start"});
  // The commit above makes the repository's base equal to what the changeset now holds, so the
  // next diff contains just these edits and its old lines match the files applied before.
  WriteFile(repo + "/" + uni, "one\n2\nthree\nfour\n");
  WriteFile(repo + "/" + tab, "one\ntwo\n3\nfour\n");
  git({"mv", quote, renamed});
  WriteFile(repo + "/" + renamed, "one\ntwo\nthree\n4\n");
  git({"add", "-A"});
  // -M makes git look for renames. Three of the four lines survive in the renamed file, which is
  // above git's default threshold of 50% similarity, so the section carries rename lines together
  // with a hunk.
  std::string edited = git({"diff", "--cached", "-M", "--no-color", "--no-ext-diff"});
  ASSERT_TRUE(Has(edited, "rename from \"say \\\"hi\\\".c\"\n")) << edited;
  WriteFile("edited.diff", edited);
  r = Run({"--output-format", "json", "changeset", "apply", kArena, "-p", kProject, "--patch",
           "edited.diff", "-m", "Edit them"});
  ASSERT_EQ(r.code, 0) << r;
  json changes = json::parse(r.out)["changes"];
  EXPECT_EQ(changes["updated"], json({tab, uni})) << r.out;
  // The renamed file must not turn up under `updated`, although its content changed as well.
  EXPECT_EQ(changes["created"], json({renamed})) << r.out;
  EXPECT_EQ(changes["deleted"], json({quote})) << r.out;
  for (const auto& [name, want] :
       std::vector<std::pair<std::string, std::string>>{{uni, "one\n2\nthree\nfour\n"},
                                                        {tab, "one\ntwo\n3\nfour\n"},
                                                        {renamed, "one\ntwo\nthree\n4\n"}}) {
    // cat is given the plain names, so finding the files proves that the escapes were decoded
    // before the paths were saved.
    auto cat = Run({"changeset", "cat", kArena, name, "-p", kProject});
    EXPECT_EQ(cat.code, 0) << cat;
    EXPECT_EQ(cat.out, want) << name;
  }
}

// Real git diffs, with core.quotePath on and off: a name's blanks at its
// end (git marks the end with a TAB), U+00A0 and U+3000 are kept byte for
// byte; a link or a submodule is refused with its line, nothing sent.
TEST_F(ChangesetTest, ApplyKeepsEveryByteOfARealGitDiffsNames) {
  for (const bool quote : {true, false}) {
    SCOPED_TRACE(quote ? "core.quotePath on" : "core.quotePath off");
    // Both rounds apply to the same changeset. The tag keeps their file names apart, so the second
    // round creates new files rather than meeting those of the first.
    const std::string tag = quote ? "q" : "r";
    const std::string repo = WorkDir() + "/repo-" + tag;
    ASSERT_TRUE(lib::sys::MkdirAll(repo, 0755).ok());
    auto git = [&](std::vector<std::string> args) {
      std::vector<std::string> all = {
          "-C", repo,
          "-c", "user.name=T",
          "-c", "user.email=t@example.com",
          "-c", std::string("core.quotePath=") + (quote ? "true" : "false")};
      all.insert(all.end(), args.begin(), args.end());
      auto out = lib::sys::RunGit(lib::base::Context::Background(), all);
      EXPECT_TRUE(out.ok()) << out.error().Text();
      return out.ok() ? *out : std::string();
    };
    git({"init", "-q"});
    // Names that trimming would damage: one and two blanks at the end, a blank at the start, and
    // non-ASCII spaces at the end or on both sides. Cutting off any of them would change the path.
    const std::vector<std::string> names = {"trail-" + tag + " ",
                                            "two  blanks-" + tag + "  ",
                                            " lead-" + tag,
                                            "nb-" + tag + "\xc2\xa0",
                                            "ideo-" + tag + "\xe3\x80\x80",
                                            "\xc2\xa0" + tag + " mixed \xc2\xa0"};
    for (const std::string& n : names) WriteFile(repo + "/" + n, "line\n");
    git({"add", "-A"});
    std::string diff = git({"diff", "--cached", "--no-color", "--no-ext-diff"});
    // With quoting off, this name stands bare in the header: the blank belongs to it and the TAB
    // after it does not. The check makes sure that git wrote that form. With quoting on, only
    // names with bytes above ASCII gain quotes.
    if (!quote) {
      ASSERT_TRUE(Has(diff, "+++ b/trail-r \t\n")) << diff;
    }
    WriteFile("names-" + tag + ".diff", diff);
    auto r = Run({"--output-format", "json", "changeset", "apply", kArena, "-p", kProject,
                  "--patch", "names-" + tag + ".diff", "-m", "Blanks"});
    ASSERT_EQ(r.code, 0) << r;
    // The report lists the created files in byte order. The order of the operations in the request
    // is left open, so those paths are sorted before they are compared.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(json::parse(r.out)["changes"]["created"], json(sorted)) << r.out;
    std::vector<std::string> sent;
    // The copy keeps the body alive for the loop: Saves() returns a temporary vector, and a range
    // over part of it could refer to memory already released.
    const json saved = Saves().back();
    for (const json& op : saved["fileOperations"]) sent.push_back(op["path"]);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, sorted);

    // A link and a submodule: refused with git's line for them.
    git({"commit", "-q", "-m", "start"});
    // The target need not exist, because git stores a link as the text it points to.
    ASSERT_EQ(::symlink("target", (repo + "/link").c_str()), 0);
    git({"add", "link"});
    // Puts a submodule entry straight into the index. Mode 160000 marks a commit of another
    // repository, and git does not need that commit to exist, so no second repository has to be
    // set up.
    git({"update-index", "--add", "--cacheinfo",
         "160000,0123456789abcdef0123456789abcdef01234567,sub"});
    std::string special = git({"diff", "--cached", "--no-color", "--no-ext-diff"});
    for (const char* part : {"+++ b/link", "+++ b/sub"}) {
      WriteFile("special.diff", special.substr(0, special.find("diff --git", 1)));
      if (std::string(part) == "+++ b/sub") {
        WriteFile("special.diff", special.substr(special.find("diff --git a/sub")));
      }
      // Earlier applies of this test are in the log already, so a refusal is shown by an unchanged
      // count, not by an empty log.
      const size_t before = Saves().size();
      auto refused = Run({"changeset", "apply", kArena, "-p", kProject, "--patch", "special.diff",
                          "-m", "Special"});
      EXPECT_EQ(refused.code, 1) << part << "\n" << refused;
      EXPECT_TRUE(Has(refused.err, std::string(part) == "+++ b/link"
                                       ? "invalid patch: line 2: \"new file mode 120000\": a "
                                         "changeset holds regular files, not a symbolic link"
                                       : "invalid patch: line 2: \"new file mode 160000\": a "
                                         "changeset holds regular files, not a submodule"))
          << refused.err;
      EXPECT_EQ(Saves().size(), before);
    }
  }
}

TEST_F(ChangesetTest, ApplyFromStdinAgainstAnOldVersionIsStale) {
  std::string diff = "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# fastjson\n+# FastJSON\n";
  // The patch fits README.md at the starting commit, but the changeset's head is a later version.
  // Exit code 9 reports that conflict, which sets it apart from the 1 of a patch that does not
  // fit.
  auto r = Run({"changeset", "apply", kArena, "-p", kProject, "--patch", "-", "-m", "Title",
                "--version", "original"},
               testing::Stdin::Of(diff));
  EXPECT_EQ(r.code, 9) << r;
  EXPECT_TRUE(Has(r.err, "moved on from 3f2a9c1d to b28e4fad, so nothing was written")) << r.err;
  // The suggested commands repeat the call with long option names, so -p comes back as --project
  // and -m as --message. They differ from each other just in what follows --version.
  std::string given = "corvane changeset apply " + kArena + " --project " + kProject +
                      " --message Title --patch - --version ";
  // Pasted alone, a command reading a pipe would wait on the keyboard: the
  // hint says to pipe the diff in again.
  EXPECT_TRUE(Has(r.err, "Apply it to the newest version instead:\n  " + given +
                             "latest\nor save over the newer version with:\n  " + given +
                             "original --force\nEither reads the diff from standard input: pipe "
                             "the same diff into it again."))
      << r.err;
  // Standard input belongs to a single run, so the diff is handed over a second time.
  auto forced = Run({"changeset", "apply", kArena, "-p", kProject, "--patch", "-", "-m", "Title",
                     "--version", "original", "--force"},
                    testing::Stdin::Of(diff));
  ASSERT_EQ(forced.code, 0) << forced;
  EXPECT_TRUE(Has(forced.out, "Applied patch as version ")) << forced.out;
  EXPECT_TRUE(Has(forced.out, "  M README.md\n")) << forced.out;
  // --force leaves the expected head out of the request, so the service has nothing to compare and
  // accepts the write over the newer version.
  EXPECT_FALSE(Saves().back().contains("expectedHeadSha"));
}

TEST_F(ChangesetTest, ApplyRefusals) {
  // Each row is a patch that must be refused with exit code 1. All rows run against the newest
  // version of the same changeset, and as none of them writes, their order does not matter.
  struct {
    const char* name;
    std::string diff;
    // A part of the expected message. Hunk headers are reported with their counts filled in, so a
    // patch with `@@ -1 +1 @@` is named as `@@ -1,1 +1,1 @@`.
    std::string want;
  } rows[] = {
      {"Mismatch", "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# slowjson\n+# x\n",
       "README.md: hunk 1 @@ -1,1 +1,1 @@: line 1 does not match: patch expects \"# slowjson\", "
       "file has \"# fastjson\""},
      {"NotThere", "--- a/nope.c\n+++ b/nope.c\n@@ -1 +1 @@\n-a\n+b\n",
       "nope.c: not in the changeset at b28e4fad"},
      {"DeleteMissing", "--- a/nope.c\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n",
       "nope.c: cannot delete, not in the changeset"},
      {"Garbage", "hello\n",
       "invalid patch: no file patches found (expected unified diff with ---/+++ headers)"},
      {"TwoSections",
       "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# fastjson\n+# a\n"
       "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# fastjson\n+# b\n",
       "invalid patch: \"README.md\" is changed by more than one section"},
      {"PureRename",
       "diff --git a/Makefile b/GNUmakefile\nsimilarity index 100%\nrename from "
       "Makefile\nrename to GNUmakefile\n",
       "Makefile -> GNUmakefile: cannot apply a rename without hunks"},
      {"Binary",
       "diff --git a/logo.png b/logo.png\nBinary files a/logo.png and b/logo.png differ\n",
       "logo.png: cannot apply a binary change"},
      // Paths that are not the changeset's own are refused before anything is read.
      {"Climbing", "--- /dev/null\n+++ b/../../escape.txt\n@@ -0,0 +1 @@\n+x\n",
       "invalid patch: \"../../escape.txt\" cannot be a path of the changeset: the path climbs "
       "above the root"},
      {"Absolute", "--- /dev/null\n+++ /etc/cron.d/evil\n@@ -0,0 +1 @@\n+x\n",
       "invalid patch: \"/etc/cron.d/evil\" cannot be a path of the changeset: the path is "
       "absolute"},
      {"GitHook", "--- /dev/null\n+++ b/.git/hooks/pre-commit\n@@ -0,0 +1 @@\n+x\n",
       "invalid patch: \".git/hooks/pre-commit\" cannot be a path of the changeset: the path goes "
       "into a .git folder"},
      {"GitAnyCase", "--- /dev/null\n+++ b/src/.GiT/config\n@@ -0,0 +1 @@\n+x\n",
       "the path goes into a .GiT folder"},
      {"Manifest", "--- /dev/null\n+++ b/.Corvane/changeset.json\n@@ -0,0 +1 @@\n+x\n",
       "the path goes into a .Corvane folder"},
      {"NotPlain", "--- a/./src/../src/dot.c\n+++ b/./src/../src/dot.c\n@@ -1 +1 @@\n-a\n+b\n",
       "invalid patch: \"./src/../src/dot.c\" cannot be a path of the changeset: the path has a "
       ". element"},
      {"Backslash", "--- /dev/null\n+++ b/..\\evil.txt\n@@ -0,0 +1 @@\n+x\n",
       "the path holds a backslash, which a download writes as a folder separator"},
      {"RenameOutside",
       "diff --git a/README.md b/../outside/README.md\n--- a/README.md\n+++ "
       "b/../outside/README.md\n@@ -1 +1 @@\n-# fastjson\n+# x\n",
       "invalid patch: \"../outside/README.md\" cannot be a path of the changeset"},
      // Only an explicit /dev/null deletes.
      {"OldSideOnly", "--- a/README.md\n@@ -1 +0,0 @@\n-# fastjson\n",
       "invalid patch: line 1: '---' without '+++'"},
      {"OldSideAtTheEnd", "--- a/README.md\n", "invalid patch: line 1: '---' without '+++'"},
      {"EmptyNewSide", "--- a/README.md\n+++ \t2024-01-01\n",
       "invalid patch: line 2: the file header names no path"},
      // A deletion whose lines are not the file's is stale.
      {"StaleDelete", "--- a/Makefile\n+++ /dev/null\n@@ -1 +0,0 @@\n-all: old\n",
       "Makefile: hunk 1 @@ -1,1 +0,0 @@: line 1 does not match: patch expects \"all: old\""},
      {"PartialDelete", "--- a/README.md\n+++ /dev/null\n@@ -1 +0,0 @@\n-# fastjson\n",
       "README.md: the patch deletes the file but removes only part of it"},
  };
  for (const auto& row : rows) {
    WriteFile("bad.diff", row.diff);
    auto r = Run({"changeset", "apply", kArena, "-p", kProject, "--patch", "bad.diff", "-m", "x"});
    EXPECT_EQ(r.code, 1) << row.name << "\n" << r;
    // The row's name is printed on failure, since the patches all go through the same file name.
    EXPECT_TRUE(Has(r.err, row.want)) << row.name << "\n" << r.err;
  }
  // A 300,000-byte name gives a short error, the name cut with its length.
  WriteFile("long.diff",
            "--- /dev/null\n+++ b/" + std::string(300000, 'n') + "\n@@ -0,0 +1 @@\n+x\n");
  auto longName =
      Run({"changeset", "apply", kArena, "-p", kProject, "--patch", "long.diff", "-m", "x"});
  // Only the start of the error is printed on failure: should the cutting break, the whole name
  // would otherwise flood the test log.
  EXPECT_EQ(longName.code, 1) << longName.err.substr(0, 500);
  EXPECT_LT(longName.err.size(), 1000u) << longName.err.substr(0, 500);
  // The 300000 bytes are those of the path itself; the `b/` in front of it has been taken off
  // before the count.
  EXPECT_TRUE(Has(longName.err, "nnnn\"... (300000 bytes) cannot be a path of the changeset"))
      << longName.err.substr(0, 500);
  // Covers every refusal above, the long name included: not one of them may have reached the
  // service as a write.
  EXPECT_TRUE(Saves().empty());
  auto unreadable =
      Run({"changeset", "apply", kArena, "-p", kProject, "--patch", "missing.diff", "-m", "x"});
  EXPECT_TRUE(Has(unreadable.err, "failed to read patch: ")) << unreadable;
}

}  // namespace
}  // namespace commands::changeset
