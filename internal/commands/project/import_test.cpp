// Tests of `project import`, `branch`, `pull` and `compare`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/project/project.h"
#include "internal/commands/project/project_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::project {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using namespace fixture;  // NOLINT

// The compare, update and reset-base-branch paths in the tests below are built on this record
// path.
const std::string kKvstore = kProjects + "/" + data::kProjectKvstore;
// Written out instead of taken from errAutoSyncRemoved, so that an accidental change of the
// wording fails a test.
const std::string kRetired =
    "auto-sync is no longer set from the CLI (the Web UI has no switch for it); to bring a "
    "project up to date with its remote, run 'corvane project pull <project>'";

// Adds nothing to CommandTest; it gives these tests a suite name of their own.
class ImportTest : public testing::CommandTest {};

// ---- the pure pieces

TEST(RepoName, FromTheAddress) {
  // The rows cover three kinds of address: ordinary URLs, scp-style ones where a colon may be the
  // last separator, and ones with no name in them. For "/.git" the ending is cut off first, then
  // the remaining slash is trimmed, which leaves nothing.
  struct Case {
    std::string url, name;
  } cases[] = {
      {"https://github.com/ada/repo.git", "repo"},
      {"https://github.com/ada/repo", "repo"},
      {"git@github.com:ada/repo.git", "repo"},
      {"git@github.com:repo.git", "repo"},
      {"https://github.com/ada/repo/", "repo"},
      {"https://github.com/ada/repo.git/", "repo"},
      {"https://github.com/ada/repo/.git", "repo"},
      {"repo", "repo"},
      {"/.git", ""},
      {"git@github.com:", ""},
      {"https://", ""},
      {"", ""},
  };
  // The address is streamed into the message because a failure would otherwise not tell which row
  // it came from.
  for (const auto& c : cases) EXPECT_EQ(extractRepoName(c.url), c.name) << c.url;
}

TEST(NormalizeGitURL, BitbucketGetsItsWorkspaceAsUser) {
  // The first three rows take the workspace from the path. The next three already have a user,
  // which must survive: "ada" is not replaced by "team". Plain http and other hosts must come back
  // untouched, even without a ".git" ending.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://bitbucket.org/team/repo", "https://team@bitbucket.org/team/repo.git"},
      {"https://bitbucket.org/team/repo.git", "https://team@bitbucket.org/team/repo.git"},
      {"https://bitbucket.org/team", "https://team@bitbucket.org/team.git"},
      {"https://ada@bitbucket.org/team/repo", "https://ada@bitbucket.org/team/repo.git"},
      {"https://ada@bitbucket.org/team/repo.git", "https://ada@bitbucket.org/team/repo.git"},
      {"ssh://git@bitbucket.org/team/repo", "ssh://git@bitbucket.org/team/repo.git"},
      {"http://bitbucket.org/team/repo", "http://bitbucket.org/team/repo"},
      {"https://github.com/ada/repo", "https://github.com/ada/repo"},
      {"https://gitlab.com/ada/repo.git", "https://gitlab.com/ada/repo.git"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeGitURL(c.in), c.out) << c.in;
}

// ---- import

TEST_F(ImportTest, ImportSendsTheRequestAndReports) {
  // The second row gives each optional flag, the others leave them out, and the last shows that
  // the name comes from the typed address while the sent URL is the normalized one.
  struct Case {
    std::vector<std::string> args;
    // Lists just the members that vary; the switches that are the same in each row are added in
    // the loop.
    json body;  // what is sent
    // Empty when --name is given, in which case the message about the inferred name must be
    // absent.
    std::string progress;
  } cases[] = {
      {{"--git-url", "https://git.example.com/ada/newrepo.git", "--key-id", data::kKeyGitHub},
       {{"name", "newrepo"},
        {"gitUrl", "https://git.example.com/ada/newrepo.git"},
        {"keyId", data::kKeyGitHub}},
       "Using repository name as project name: newrepo"},
      {{"--git-url", "git@git.example.com:ada/scp.git", "--key-id", "k", "--name", "mine",
        "--branch", "dev", "--description", "d"},
       {{"name", "mine"},
        {"gitUrl", "git@git.example.com:ada/scp.git"},
        {"gitBranch", "dev"},
        {"keyId", "k"},
        {"description", "d"}},
       ""},
      {{"--git-url", "https://git.example.com/ada/slash/", "--key-id", "k"},
       {{"name", "slash"}, {"gitUrl", "https://git.example.com/ada/slash/"}, {"keyId", "k"}},
       "Using repository name as project name: slash"},
      {{"--git-url", "https://bitbucket.org/team/bb", "--key-id", "k"},
       {{"name", "bb"}, {"gitUrl", "https://team@bitbucket.org/team/bb.git"}, {"keyId", "k"}},
       "Using repository name as project name: bb"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"project", "import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The request log keeps growing while the rows run, so each row compares against the count
    // from before its own run.
    size_t before = RequestsTo("POST", kProjects).size();
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    auto reqs = RequestsTo("POST", kProjects);
    ASSERT_EQ(reqs.size(), before + 1);
    json want = c.body;
    // runImport sets none of these five, yet they are expected in the body as an explicit false.
    for (const char* sw : {"isAutoSyncEnabled", "agentValidateCompilation", "agentValidateUnitTest",
                           "agentValidateBenchmark", "autoPublish"}) {
      want[sw] = false;
    }
    // Whole objects are compared, so an extra member fails too, such as an empty gitBranch sent
    // when --branch was not given. The order of members plays no part, as both sides are parsed
    // objects.
    EXPECT_EQ(json::parse(reqs.back().body), want);
    // Progress messages are looked for in err and the result in out, so that redirected output
    // holds the result alone.
    if (c.progress.empty()) {
      EXPECT_EQ(r.err.find("Using repository name"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.progress), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("Importing project..."), std::string::npos);
    // The fake answers "importing": the started line and the wait hint.
    EXPECT_NE(r.out.find("Project created, import started.\n\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The repository is still being cloned into Corvane. Wait for it with: "
                         "corvane project get "),
              std::string::npos);
    EXPECT_NE(r.out.find("\nView plans: corvane plan list --project "), std::string::npos);
  }
}

TEST_F(ImportTest, ImportFinishedAndInJSON) {
  // With "success" instead of "importing", printImported takes its other headline and leaves out
  // the wait hint.
  json done = {{"id", "p-1"},
               {"name", "x"},
               {"gitUrl", "u"},
               {"gitBranch", "main"},
               {"importedStatus", "success"},
               {"userId", data::kUserID}};
  Fake().Enqueue("POST", kProjects, fake::Answer::JSON(200, done.dump()));
  // "u/x" is about the shortest address that works: extractRepoName gives "x", so no --name is
  // needed.
  auto r = Run({"project", "import", "--git-url", "u/x", "--key-id", "k"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Project imported successfully!\n"), std::string::npos) << r.out;
  // The label with its colon is padded to 20 characters after two leading spaces, and one more
  // space precedes the value. "Import status:" has 14 characters, hence the 6 spaces here.
  EXPECT_NE(r.out.find("  Import status:" + std::string(6, ' ') + " success\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  User ID:"), std::string::npos);
  EXPECT_EQ(r.out.find("still being cloned"), std::string::npos);

  // Queued again because a queued answer serves a single request, and the first run used it up.
  Fake().Enqueue("POST", kProjects, fake::Answer::JSON(200, done.dump()));
  r = Run({"--output-format", "json", "project", "import", "--git-url", "u/x", "--key-id", "k"});
  ASSERT_EQ(r.code, 0) << r;
  // Compared as text, since parsing would lose the order and the indentation. dump() writes the
  // fake's answer with sorted keys, so the order expected here is the one the command itself
  // produces.
  EXPECT_EQ(r.out,
            "{\n  \"id\": \"p-1\",\n  \"name\": \"x\",\n  \"gitUrl\": \"u\",\n  \"gitBranch\": "
            "\"main\",\n  \"userId\": \"" +
                std::string(data::kUserID) + "\",\n  \"importedStatus\": \"success\"\n}\n");
}

TEST_F(ImportTest, ImportRefusals) {
  // The first row ends in the colon, so no name can be inferred. The last row has one argument too
  // many for a project name, and must still get the refusal of `sync` rather than a complaint
  // about the count.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"project", "import", "--git-url", "git@git.example.com:", "--key-id", "k"},
       "cannot tell the project name from the git URL; pass --name"},
      {{"project", "import", "--git-url", "u/x", "--key-id", "k", "--auto-sync"}, kRetired},
      {{"project", "import", "--key-id", "k"}, "required flag(s) \"git-url\" not set"},
      {{"project", "sync", "fastjson", "extra"}, kRetired},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Checked once after the loop: not one of the refused commands may have sent an import request.
  EXPECT_EQ(RequestsTo("POST", kProjects).size(), 0u);
}

TEST_F(ImportTest, RetiredSwitchNeedsNoLogin) {
  // With no key in the environment, a command that looked up the services first would fail for
  // that reason and not show the expected text.
  UnsetEnv("CORVANE_API_KEY");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"project", "import", "--git-url", "u/x", "--key-id", "k",
                                 "--auto-sync"},
        std::vector<std::string>{"project", "sync", "x"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_NE(r.err.find(kRetired), std::string::npos) << r.err;
  }
  auto help = Run({"project", "--help"});
  // The spaces around the name match an entry in the command column, so the word may still occur
  // in running text.
  EXPECT_EQ(help.out.find("  sync "), std::string::npos) << "sync is hidden";
}

TEST_F(ImportTest, ImportFailureIsWrapped) {
  // The answer carries a detail of its own, so the test can tell that the prefix is added to the
  // service's message and does not replace it.
  Fake().Enqueue("POST", kProjects, fake::Answer::JSON(400, R"({"detail":"bad repository"})"));
  auto r = Run({"project", "import", "--git-url", "u/x", "--key-id", "k"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("failed to import project: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bad repository"), std::string::npos) << r.err;
}

// ---- branch, pull, compare

TEST_F(ImportTest, BranchPullCompare) {
  // The rows share one fake and depend on their order: compare has to run while kvstore is still
  // one commit behind, before the pull in the second row.
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    // A nullptr in the table turns into a JSON null, which is_null() below detects.
    json body;  // null: no body checked
    // Empty means that the progress text is not checked in this row.
    std::string progress;
    std::vector<std::string> out;
  } cases[] = {
      {{"project", "compare", "kvstore"},
       "GET",
       kKvstore + "/compare",
       nullptr,
       std::string("Comparing project ") + data::kProjectKvstore + " with upstream...",
       {"\n  Commits behind:" + std::string(5, ' ') + " 1\n", "  Upstream head:"}},
      {{"project", "pull", "kvstore", "--force"},
       "POST",
       kKvstore + "/update",
       {{"branch", "main"}, {"force", true}},
       std::string("Pulling latest changes for project ") + data::kProjectKvstore + "...",
       {"Project pulled!\n\n", "  ID:" + std::string(17, ' ') + " " + data::kProjectKvstore}},
      {{"project", "branch", "kvstore", "--branch", "v0.2"},
       "POST",
       kKvstore + "/reset-base-branch",
       {{"branchName", "v0.2"}, {"resetCorvaneGitBase", true}},
       std::string("Switching project ") + data::kProjectKvstore + " to branch v0.2...",
       {"Project branch switched!\n\n", "  Project:" + std::string(12, ' ') + " kvstore\n",
        "  Branch:" + std::string(13, ' ') + " v0.2\n", "  Commit:"}},
      {{"project", "branch", "kvstore", "--branch", "v0.2", "--sha", "abc123"},
       "POST",
       kKvstore + "/reset-base-branch",
       {{"branchName", "v0.2"}, {"resetCorvaneGitBase", true}, {"baseSha", "abc123"}},
       "",
       {"  Commit:" + std::string(13, ' ') + " abc123\n"}},
  };
  for (const auto& c : cases) {
    // Counted per method and path, because the last two rows post to the same address.
    size_t before = RequestsTo(c.method, c.path).size();
    auto r = Run(c.args);
    ASSERT_EQ(r.code, 0) << r;
    auto reqs = RequestsTo(c.method, c.path);
    ASSERT_EQ(reqs.size(), before + 1) << c.path;
    if (!c.body.is_null()) {
      // An exact comparison: the third row must not send baseSha, as no --sha was given, while the
      // fourth must.
      EXPECT_EQ(json::parse(reqs.back().body), c.body);
    }
    if (!c.progress.empty()) {
      EXPECT_NE(r.err.find(c.progress), std::string::npos) << r.err;
    }
    for (const auto& line : c.out) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  // The same command as in the first row, now run on the state the rows above left behind; the
  // count of commits behind has given way to the up-to-date line.
  auto r = Run({"project", "compare", "kvstore"});
  EXPECT_NE(r.out.find("\nUp to date with upstream.\n  Upstream head:"), std::string::npos)
      << "pulled: up to date\n"
      << r.out;
}

TEST_F(ImportTest, BranchPullCompareInJSON) {
  auto r = Run({"--output-format", "json", "project", "compare", "kvstore"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  // Has to be read before the pull below, which changes the answer.
  EXPECT_EQ(doc["commitsBehind"], 1);
  EXPECT_TRUE(doc["headCommitSha"].is_string());

  r = Run({"--output-format", "json", "project", "pull", "kvstore"});
  ASSERT_EQ(r.code, 0) << r;
  doc = json::parse(r.out);
  EXPECT_EQ(doc["id"], data::kProjectKvstore);
  // The pulled project must stand at the head that compare reports. The inner run happens after
  // the pull, so both values describe the same state.
  EXPECT_EQ(
      doc["gitHash"],
      json::parse(
          Run({"--output-format", "json", "project", "compare", "kvstore"}).out)["headCommitSha"]);

  r = Run({"--output-format", "json", "project", "branch", "kvstore", "--branch", "v0.2"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["gitBranch"], "v0.2");
}

TEST_F(ImportTest, BranchPullCompareRefusals) {
  // A record without gitBranch, queued for the "pull kvstore" row. A queued answer is used once,
  // so the rows before that one must not read this path, or they would take it away.
  json noBranch = {{"id", data::kProjectKvstore}, {"name", "kvstore"}};
  Fake().Enqueue("GET", kKvstore, fake::Answer::JSON(200, noBranch.dump()));
  // An empty --branch and a missing one are refused with different messages. "store" matches only
  // part of "kvstore", which branch and pull do not accept, since they change the project.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"project", "branch", "kvstore", "--branch", ""}, "--branch is required"},
      {{"project", "branch", "kvstore"}, "required flag(s) \"branch\" not set"},
      {{"project", "branch", "store", "--branch", "main"},
       "\"store\" is part of the name of project \"kvstore\""},
      {{"project", "pull", "store"}, "\"store\" is part of the name of project \"kvstore\""},
      {{"project", "pull", "kvstore"},
       "project has no tracked branch to pull; set one with 'project branch'"},
      {{"project", "pull"}, "accepts 1 arg(s), received 0"},
      {{"project", "compare", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"project", "branch", "kvstore", "--branch", "nope"}, "failed to switch project branch: "},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.err << "\n" << r.err;
  }
  // The refused pulls must have stopped before sending anything.
  EXPECT_EQ(RequestsTo("POST", kKvstore + "/update").size(), 0u);
  EXPECT_EQ(RequestsTo("POST", kKvstore + "/reset-base-branch").size(), 1u);  // "nope"

  // compare accepts part of a name, with the resolver's note.
  auto r = Run({"project", "compare", "store"});
  ASSERT_EQ(r.code, 0) << r;
  // The note goes to err, which keeps it out of the result in out.
  EXPECT_NE(r.err.find("Using project \"kvstore\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace commands::project
