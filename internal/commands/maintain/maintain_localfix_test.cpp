// `issues submit-local-fix` against a real git checkout made in the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "lib/base/time.h"
#include "lib/sys/exec.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"
#include "tests/fake/data.h"

namespace commands::maintain {
namespace {

using nlohmann::json;
using testing::BackendPath;
using testing::StrellPath;
namespace data = fake::data;

const std::string kProject = data::kProjectFastjson;
// Built at start-up from kProject, so it has to stay below it: globals in one source file are
// initialised in the order they are written.
const std::string kChangesets = StrellPath("/api/code/projects/" + kProject + "/changesets");
// The fake's freshly created changeset, whose files are the project's base.
const std::string kChangeset = data::kChangesetFastjsonDocs;
// Uploads are POSTed here. It names one fixed changeset, so a test sees its upload only if the
// create request was answered with kChangeset, which BaseOn arranges.
const std::string kVersions = kChangesets + "/" + kChangeset + "/versions";
const std::string kIssue = data::kIssueLexerID;

using testing::Has;

class LocalFixTest : public testing::CommandTest {
 protected:
  // Runs git at the top of the checkout and returns its stdout. A failure is recorded with EXPECT,
  // since ASSERT needs a void function; the caller then gets an empty string and carries on.
  // `args` must hold at least the subcommand, because the failure message reads args[0].
  std::string Git(const std::vector<std::string>& args) {
    // Identity and signing are set for each call, so commits work whatever the git settings of the
    // machine are. They are options of git itself and must stand before the subcommand.
    std::vector<std::string> full = {
        "-c", "user.name=Ada", "-c", "user.email=ada@example.com", "-c", "commit.gpgsign=false"};
    full.insert(full.end(), args.begin(), args.end());
    lib::sys::Command c("git", full);
    c.dir = WorkDir();
    auto out = lib::sys::Run(lib::base::Context::Background(), c);
    EXPECT_TRUE(out.ok()) << "git " << args[0] << ": " << (out ? "" : out.error().Text());
    return out ? out->out : "";
  }
  // Replaces the file if it exists. The parent is all that stands before the last slash, so
  // "README.md" gives the work folder itself and "src/parser.c" gives its src folder. The
  // temporary stream closes at the end of its statement, so the content is on disk before the next
  // git call.
  void Write(const std::string& rel, const std::string& content) {
    std::string path = WorkDir() + "/" + rel;
    ASSERT_TRUE(lib::sys::MkdirAll(path.substr(0, path.rfind('/')), 0755).ok());
    std::ofstream(path, std::ios::binary) << content;
  }
  // Stores `target` as given, so a relative one is resolved from the folder of the link. symlink()
  // fails if `rel` exists, hence a test that changes a link unlinks it first.
  void Symlink(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), (WorkDir() + "/" + rel).c_str()), 0);
  }
  // Cutting at 40 characters keeps the hexadecimal SHA-1 name and drops the newline git prints
  // after it.
  std::string Head() { return Git({"rev-parse", "HEAD"}).substr(0, 40); }

  // A checkout of files the project's base also holds, a link and an
  // ignore rule, in one commit.
  void Commit() {
    Git({"init", "-q"});
    Write("README.md", "# fastjson\n");
    Write("Makefile", "all:\n");
    Write("src/parser.c", "int parse(void);\n");
    Write("src/number.c", "int number(void);\n");
    Write("tests/test_parser.c", "int main(void) { return 0; }\n");
    // Anything written below build/ is left out of git's untracked files from here on, which the
    // first test relies on.
    Write(".gitignore", "build/\n");
    Symlink("README.md", "link");
    Git({"add", "-A"});
    Git({"commit", "-q", "-m", "base"});
  }
  // The next changeset created is based on `sha`.
  void BaseOn(const std::string& sha) {
    // Only baseVersionSha differs from call to call. The command compares it with the HEAD of the
    // checkout, so passing Head() gives a matching base and an older commit gives a checkout that
    // has moved on.
    json cs = {{"id", kChangeset},
               {"name", "Local fix"},
               {"projectId", kProject},
               {"type", "standalone"},
               {"status", "unpublished"},
               {"baseVersionSha", sha},
               {"createdAt", "2024-06-25T15:10:00Z"},
               {"updatedAt", "2024-06-25T15:10:00Z"}};
    // One queued answer serves one request: call this before each Run that is expected to create a
    // changeset.
    Fake().Enqueue("POST", kChangesets, fake::Answer::JSON(200, cs.dump()));
  }
  // Gives null unless exactly one upload was made, so a comparison with the wanted body fails in
  // the normal way when there was none or more than one. A test that uploads twice has to read the
  // log itself.
  json VersionBody() {
    auto reqs = RequestsTo("POST", kVersions);
    if (reqs.size() != 1) return nullptr;
    return json::parse(reqs[0].body);
  }
  // All three keys are present in every operation; a deletion carries an empty content string.
  static json Op(const std::string& path, const std::string& op, const std::string& content) {
    return {{"path", path}, {"operation", op}, {"content", content}};
  }

  // Retries after a refusal on the server wait on this clock.
  lib::base::FakeClock clock_;
  // Must be declared after clock_: members are built in order and destroyed in reverse, so the
  // clock exists for as long as it is installed.
  lib::base::ScopedClock scoped_{clock_};
};

// Covers each kind of change in one upload, started from a folder below the top of the checkout.
// The paths in the body must still count from the top, not from src.
TEST_F(LocalFixTest, SendsTheWorkingTreeFromASubFolder) {
  Commit();
  Write("src/parser.c", "int parse(const char *s);\n");                  // modified
  // Blanks and tabs in names show that git's path lists are split and unquoted correctly. By
  // default git prints a name with a tab in quotes and with an escape, which would not match a
  // file on disk.
  Git({"mv", "src/number.c", "src/num ber.c"});                          // renamed, a blank
  ASSERT_EQ(::unlink((WorkDir() + "/tests/test_parser.c").c_str()), 0);  // deleted
  // The \t is a real tab, so the name on disk is "tab", a tab and "here.c".
  Write("src/tab\there.c", "int tab;\n");                                // added, a tab
  Git({"add", "src/tab\there.c"});
  Write("tests/new test.c", "int t;\n");  // untracked
  // Written as two literals because a hex escape takes all the hex digits that follow: in one
  // literal the E would become part of \x7f. The file must not appear in the upload, even though
  // --include-untracked is given.
  Write("build/out.o",
        "\x7f"
        "ELF");  // ignored
  // Nothing was committed since Commit(), only staged or left in the tree, so HEAD is still the
  // first commit and matches the base.
  BaseOn(Head());
  ASSERT_EQ(::chdir((WorkDir() + "/src").c_str()), 0);

  auto r = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson",
                "--include-untracked", "-m", "Guard the lexer"});
  ASSERT_EQ(r.code, 0) << r;
  // The order is part of the check. The rename becomes a delete of the old path followed by a
  // create of the new one, and the untracked file comes after all the tracked changes, although
  // tests/new test.c would sort before tests/test_parser.c.
  json want = {
      {"message", "Guard the lexer"},
      {"fileOperations",
       {Op("src/number.c", "delete", ""), Op("src/num ber.c", "create", "int number(void);\n"),
        Op("src/parser.c", "update", "int parse(const char *s);\n"),
        Op("src/tab\there.c", "create", "int tab;\n"), Op("tests/test_parser.c", "delete", ""),
        Op("tests/new test.c", "create", "int t;\n")}}};
  EXPECT_EQ(VersionBody(), want);
  auto patch = RequestsTo("PATCH", BackendPath("/api/v1/issues/" + kIssue));
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(json::parse(patch[0].body), json({{"changesetId", kChangeset}}));
  // The count is of operations, not of files touched: the rename counts twice, next to one
  // modified, one added, one deleted and one untracked file.
  EXPECT_TRUE(Has(r.out, "ISS-1 now carries changeset " + kChangeset + " (6 file(s))")) << r;
  // The fix reports back as the local agent, and the board takes the issue to done.
  auto moves = RequestsTo("POST", BackendPath("/api/v1/issues/" + kIssue + "/transitions"));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(json::parse(moves[0].body), json({{"toLane", "done"}, {"source", "local_agent"}}));
  EXPECT_TRUE(Has(r.out, "ISS-1 moved to done\n")) << r;
  EXPECT_TRUE(Has(r.err, "Uploading 6 file(s)...")) << r;
}

// With --path only the named paths are sent. An untracked file needs no --include-untracked when
// it is named, and a named path that is gone from the tree but known to git becomes a deletion.
TEST_F(LocalFixTest, NamedPathsInJSONMode) {
  Commit();
  Write("tests/new.c", "int n;\n");
  // Neither this file nor the edit to src/parser.c is named, so the first must not cause a refusal
  // and the second must not reach the upload.
  Write(".corvane.env", "CORVANE_API_KEY=k\n");
  Write("src/parser.c", "changed, but not named\n");
  ASSERT_EQ(::unlink((WorkDir() + "/tests/test_parser.c").c_str()), 0);
  BaseOn(Head());
  // A board that does not offer done (a platform fix still running): the
  // changeset stays attached and a warning says why.
  json held = {{"id", kIssue},
               {"displayId", "ISS-1"},
               {"name", "Lexer"},
               {"severity", "high"},
               {"status", "open"},
               {"lane", "untriaged"},
               {"changesetId", kChangeset},
               {"allowedTransitions", {"triaged"}},
               {"affordances", json::object()}};
  // allowedTransitions holds only "triaged", so the command has no move to done to make. The
  // answer must be queued before Run, as the fake's own would not hold the issue back.
  Fake().Enqueue("PATCH", BackendPath("/api/v1/issues/" + kIssue),
                 fake::Answer::JSON(200, held.dump()));
  // Four --path values come down to two operations: the blanks around tests/test_parser.c are
  // trimmed, the second tests/new.c is a duplicate and the empty value is skipped.
  auto r = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson", "--path",
                "tests/new.c", "--path", " tests/test_parser.c ", "--path", "tests/new.c", "--path",
                "", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  // Without -m the message is built from the display id, although the issue was given by its UUID.
  json want = {
      {"message", "Fix ISS-1"},
      {"fileOperations",
       {Op("tests/new.c", "create", "int n;\n"), Op("tests/test_parser.c", "delete", "")}}};
  EXPECT_EQ(VersionBody(), want);
  // One document on stdout; the warning went to stderr.
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["changesetId"], kChangeset);
  EXPECT_TRUE(Has(r.err,
                  "ISS-1 carries the changeset but stayed in untriaged: the board does not "
                  "offer done for this issue"))
      << r;
  EXPECT_EQ(Fake().Count("POST", BackendPath("/api/v1/issues/" + kIssue + "/transitions")), 0u);
}

// In each row the command must stop with exit code 1 before it creates a changeset, so a refused
// fix leaves nothing behind on the server.
TEST_F(LocalFixTest, RefusalsComeBeforeAnyChangeset) {
  struct Row {
    const char* name;
    // Runs after Commit(), so it changes a checkout that is clean and has one commit.
    std::function<void()> change;
    // Added after the common arguments. The path "src/../../outside" shows why the whole path has
    // to be resolved: it starts in a real folder, the first .. returns to the top and the second
    // leaves the checkout.
    std::vector<std::string> flags;
    // A part of stderr, not the whole text.
    std::string err;
  } rows[] = {
      {"clean", [] {}, {}, "no changes in the working tree to send"},
      {"project file",
       [this] { Write("sub/.corvane.env", "CORVANE_API_KEY=k\n"); },
       {"--include-untracked"},
       "refusing to upload sub/.corvane.env: this looks like it holds credentials"},
      {"secrets",
       [this] {
         // Two files that look like credentials are named together in one message, so the user
         // need not run the command again to find the second.
         Write(".env.local", "A=1\n");
         Write("deploy/server.key", "k\n");
       },
       {"--include-untracked"},
       "refusing to upload .env.local, deploy/server.key: this looks like"},
      {"changed link",
       [this] {
         ASSERT_EQ(::unlink((WorkDir() + "/link").c_str()), 0);
         Symlink("/etc/passwd", "link");
       },
       {},
       "refusing to upload link: a symbolic link is not sent"},
      {"named link",
       [] {},
       {"--path", "link"},
       "refusing to upload link: a symbolic link is not sent"},
      {"climbs out",
       [] {},
       {"--path", "src/../../outside"},
       "--path \"src/../../outside\" is outside the checkout"},
      {"absolute", [] {}, {"--path", "/etc/passwd"}, "--path \"/etc/passwd\" is absolute"},
      {"missing",
       [] {},
       {"--path", "nothing.c"},
       "--path \"nothing.c\" is neither a file in the working tree nor a deletion"},
      // Opening a FIFO would wait for a writer for ever.
      {"named FIFO",
       [this] { ASSERT_EQ(::mkfifo((WorkDir() + "/src/pipe").c_str(), 0600), 0); },
       {"--path", "src/pipe"},
       "--path \"src/pipe\" is not a regular file"},
      {"named folder", [] {}, {"--path", "src"}, "--path \"src\" is not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fixture of its own, so files and logged requests do not carry over. gtest
    // calls SetUp before the test and TearDown after it, so this order keeps the calls in pairs.
    TearDown();
    SetUp();
    Commit();
    row.change();
    std::vector<std::string> args = {"maintain", "issues", "submit-local-fix",
                                     kIssue,     "-p",     "fastjson"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, row.err)) << r;
    EXPECT_EQ(Fake().Count("POST", kChangesets), 0u);
  }
}

// A checkout whose settings run a command from git (fsmonitor, hooks, a
// pager, an external diff): none of them runs, and nothing a child is given
// holds the key or the program's settings.
TEST_F(LocalFixTest, TheCheckoutRunsNothing) {
  Commit();
  // The script appends its environment to the marker, so the mere existence of the marker proves
  // that one of the configured commands ran.
  std::string marker = Home() + "/ran", script = Home() + "/run.sh";
  { std::ofstream(script) << "#!/bin/sh\nenv >> '" << marker << "'\n"; }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  ASSERT_TRUE(lib::sys::MkdirAll(Home() + "/hooks", 0755).ok());
  // Git runs post-index-change when it writes the index and reference-transaction when it updates
  // refs, so even a command that seems only to read, such as a status that refreshes the index,
  // can start a hook.
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout"}) {
    ASSERT_EQ(::symlink(script.c_str(), (Home() + "/hooks/" + hook).c_str()), 0);
  }
  // Set after Commit(), or the fixture's own add and commit would run the script and leave the
  // marker. From here on the test itself uses git only for config and rev-parse.
  for (auto [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"core.fsmonitor", script},
                                                        {"core.hooksPath", Home() + "/hooks"},
                                                        {"core.pager", script},
                                                        {"diff.external", script}}) {
    Git({"config", key, value});
  }
  Write("src/parser.c", "int parse(int);\n");
  BaseOn(Head());
  auto r = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  // If the marker is there, its content is printed and shows the environment the command was
  // started with.
  EXPECT_FALSE(lib::sys::Exists(marker)) << lib::sys::ReadFile(marker).value_or("");

  // A program the command runs sees neither the key nor a CORVANE_ setting.
  std::string bin = Home() + "/bin";
  ASSERT_TRUE(lib::sys::MkdirAll(bin, 0755).ok());
  { std::ofstream(bin + "/git") << "#!/bin/sh\nenv > '" << marker << "'\nexit 1\n"; }
  ASSERT_EQ(::chmod((bin + "/git").c_str(), 0755), 0);
  // The scripted git is found first; /usr/bin and /bin stay on the path for the `env` it calls. It
  // writes with > and not >>, so the marker now holds the environment of the last call.
  SetEnv("PATH", bin + ":/usr/bin:/bin");
  // The key inside a longer value is the key all the same.
  SetEnv("NOTE", std::string("token=") + testing::kAPIKey);
  // Here and in NOTE it is the value that must get the variable dropped, since neither name starts
  // with CORVANE_.
  SetEnv("GIT_TOKEN", std::string("Bearer ") + testing::kAPIKey);
  // The result is not checked: the scripted git exits with 1, and only what it wrote to the marker
  // matters.
  Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson"});
  auto env = lib::sys::ReadFile(marker);
  // Proves that the scripted git did run. Without it the checks below, which look for things that
  // are absent, would have nothing to look at.
  ASSERT_TRUE(env.ok());
  EXPECT_FALSE(Has(*env, testing::kAPIKey)) << *env;
  EXPECT_FALSE(Has(*env, "CORVANE_")) << *env;
  EXPECT_FALSE(Has(*env, "NOTE=")) << *env;
  EXPECT_FALSE(Has(*env, "GIT_TOKEN=")) << *env;
  // With this setting git takes path arguments literally, so a file name with * or a leading :( is
  // not read as a pattern.
  EXPECT_TRUE(Has(*env, "GIT_LITERAL_PATHSPECS=1")) << *env;
}

// Whether process `pid` has ended: gone, or a zombie no one has reaped yet.
bool Ended(pid_t pid) {
  auto stat = lib::sys::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return true;
  // The line reads "pid (name) state ...", and the name may itself hold brackets, so the search is
  // for the last one. "4321 (sleep) Z 1" gives ") Z " and counts as ended; "4321 (sleep) S 1" does
  // not.
  size_t paren = stat->rfind(')');
  return paren == std::string::npos || stat->compare(paren, 4, ") Z ") == 0;
}

// An interrupt ends the git step that runs, and what it started (a
// credential helper), and no later step starts.
TEST_F(LocalFixTest, AnInterruptStopsGit) {
  Commit();
  std::string bin = Home() + "/bin", log = Home() + "/git.log", helper = Home() + "/helper.pid";
  ASSERT_TRUE(lib::sys::MkdirAll(bin, 0755).ok());
  {
    // The order in the script matters: the pid of the background sleep is written before the log,
    // so once the log exists the pid file is complete. The final sleep keeps this git running
    // while the interrupt arrives.
    std::ofstream(bin + "/git") << "#!/bin/sh\nsleep 300 &\necho $! > '" << helper
                                << "'\necho \"$@\" >> '" << log << "'\nsleep 5\n";
  }
  ASSERT_EQ(::chmod((bin + "/git").c_str(), 0755), 0);
  SetEnv("PATH", bin + ":/usr/bin:/bin");
  auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context::Background());
  // `cancel` is a structured binding, which a lambda could not capture directly before C++20, so
  // it is copied under the same name. The wait uses real time because the fixture's own clock is a
  // fake one.
  std::thread interrupt([&, cancel = cancel] {
    while (!lib::sys::Exists(log)) ::usleep(10000);
    cancel();
  });
  auto r = RunIn(ctx, {"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson"});
  // Joined before the first ASSERT, which may return early: destroying a thread that is still
  // joinable ends the whole test program.
  interrupt.join();
  EXPECT_EQ(r.code, 1) << r;
  auto ran = lib::sys::ReadFile(log);
  ASSERT_TRUE(ran.ok());
  // Each git call adds one line, so a single line means that no later step was started.
  EXPECT_EQ(std::count(ran->begin(), ran->end(), '\n'), 1) << *ran;
  EXPECT_EQ(Fake().Count("POST", kChangesets), 0u);
  const pid_t started = static_cast<pid_t>(std::stol(lib::sys::ReadFile(helper).value_or("0")));
  // A missing pid file reads as 0. The test must stop here in that case, because kill() with pid 0
  // would signal its whole process group.
  ASSERT_GT(started, 0);
  bool ended = false;
  // Waits up to 1000 times 10 ms, about ten seconds. The helper sleeps for 300, so if it ends
  // within that time it was stopped and did not finish by itself.
  for (int i = 0; i < 1000 && !(ended = Ended(started)); ++i) ::usleep(10000);
  EXPECT_TRUE(ended) << "what git started outlived the interrupt";
  if (!ended) ::kill(started, SIGKILL);
}

// Three runs against bases that differ from or match HEAD: forced past the difference, stopped by
// it, and accepted with a shortened base.
TEST_F(LocalFixTest, AHeadThatMovedStopsTheUpload) {
  Commit();
  std::string base = Head();
  Write("Makefile", "all: fastjson\n");
  // HEAD is now one commit past `base`, while the fix to src/parser.c below stays uncommitted.
  Git({"commit", "-q", "-am", "unrelated"});
  std::string head = Head();
  Write("src/parser.c", "fixed\n");

  BaseOn(base);
  auto forced = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson", "--force",
                     "--keep-open"});
  ASSERT_EQ(forced.code, 0) << forced;
  EXPECT_TRUE(Has(forced.out, "Your checkout is at " + head.substr(0, 8) +
                                  " but the changeset is based on " + base.substr(0, 8) +
                                  "; sending anyway."))
      << forced;
  // The Makefile also differs from the changeset's base, but that change is committed. Only what
  // differs from HEAD is sent, so it is absent here.
  EXPECT_EQ(VersionBody()["fileOperations"],
            json::array({Op("src/parser.c", "update", "fixed\n")}));

  // A base of seven characters is shorter than the eight the messages show, so it is printed as it
  // is and must be compared as a prefix.
  BaseOn(base.substr(0, 7));
  auto r = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "your checkout is at " + head.substr(0, 8) +
                             " but the changeset is based on " + base.substr(0, 7) + ", so"))
      << r;
  // The fresh changeset is removed again; nothing more was uploaded.
  EXPECT_EQ(Fake().Count("DELETE", kChangesets + "/" + kChangeset), 1u);
  // This one upload is from the forced run; the refused run added none.
  EXPECT_EQ(RequestsTo("POST", kVersions).size(), 1u);

  // A checkout on the abbreviated base passes.
  Git({"reset", "-q", "--hard", base});
  // The hard reset threw away the uncommitted fix, so it has to be written again before there is
  // anything to send.
  Write("src/parser.c", "fixed\n");
  BaseOn(base.substr(0, 7));
  Fake().Enqueue("POST", kVersions, fake::Answer::JSON(200, R"({"sha":"abc"})"));
  r = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson", "--keep-open"});
  EXPECT_EQ(r.code, 0) << r;
}

// One changeset is offered to two issues. It is deleted only in the row where both refuse with a
// 4xx; if one took it, or one answer was a server error, it stays and the message says so.
TEST_F(LocalFixTest, IssuesThatRefuseTheChangeset) {
  const std::string keys = data::kIssueKeysID;
  auto patchOf = [](const std::string& id) { return BackendPath("/api/v1/issues/" + id); };
  auto refuse = [](int status) {
    return fake::Answer::JSON(status, R"({"detail":"a person has taken the issue back"})");
  };
  struct Row {
    const char* name;
    int first, second;  // PATCH statuses; 0: the fake's own answer
    int code;
    std::string err;
    // DELETE requests expected for the changeset, 0 or 1.
    size_t deletes;
  } rows[] = {
      {"one refuses", 0, 409, 1,
       "changeset " + kChangeset +
           " carries the fix, but ISS-2 did not take it; attach it from the board or run this "
           "again for them",
       0},
      // The exit code follows the last refusal.
      {"both refuse", 409, 404, 4,
       "ISS-1, ISS-2 did not take the fix, so changeset " + kChangeset + " was removed:", 1},
      {"one fails on the server", 409, 500, 1, "carries the fix, but ISS-1, ISS-2 did not take it",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    Commit();
    Write("src/parser.c", "fixed\n");
    BaseOn(Head());
    if (row.first) Fake().Enqueue("PATCH", patchOf(kIssue), refuse(row.first));
    // Five answers are queued because a server error can make the command repeat the PATCH. With
    // only one, a repeat would get the fake's own answer and the issue would take the changeset
    // after all.
    for (int i = 0; i < 5; ++i) Fake().Enqueue("PATCH", patchOf(keys), refuse(row.second));
    auto r = Run({"maintain", "issues", "submit-local-fix", "ISS-1", "ISS-2", "-p", "fastjson",
                  "--keep-open"});
    EXPECT_EQ(r.code, row.code) << r;
    EXPECT_TRUE(Has(r.err, row.err)) << r;
    EXPECT_TRUE(Has(r.out, "ISS-2 did not take the changeset: ")) << r;
    EXPECT_EQ(Fake().Count("DELETE", kChangesets + "/" + kChangeset), row.deletes);
    // A 0 in `first` queued nothing, so ISS-1 got the fake's own answer and took the changeset.
    // Its success line must appear even though the command as a whole fails.
    if (!row.first) {
      EXPECT_TRUE(Has(r.out, "ISS-1 now carries changeset " + kChangeset)) << r;
    }
  }
}

// The counterpart of the held board above: the PATCH answer offers done, so one transition
// follows, marked as coming from the local agent.
TEST_F(LocalFixTest, AnIssueTheBoardTakesToDone) {
  Commit();
  Write("src/parser.c", "fixed\n");
  BaseOn(Head());
  const std::string issue = BackendPath("/api/v1/issues/" + kIssue);
  json open = {{"id", kIssue},
               {"displayId", "ISS-1"},
               {"name", "Lexer"},
               {"severity", "high"},
               {"status", "open"},
               {"lane", "triaged"},
               {"changesetId", kChangeset},
               {"allowedTransitions", {"in_progress", "done"}},
               {"affordances", json::object()}};
  // A copy of the answer above with only the lane changed, which is what the transition sends
  // back.
  json done = open;
  done["lane"] = "done";
  Fake().Enqueue("PATCH", issue, fake::Answer::JSON(200, open.dump()));
  Fake().Enqueue("POST", issue + "/transitions", fake::Answer::JSON(200, done.dump()));
  auto r = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  auto moves = RequestsTo("POST", issue + "/transitions");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(json::parse(moves[0].body), json({{"toLane", "done"}, {"source", "local_agent"}}));
  EXPECT_TRUE(Has(r.out, "ISS-1 moved to done\n")) << r;
  EXPECT_TRUE(Has(r.out, "Review it on the board, then publish it or open a pull request.")) << r;
}

// A checkout made by `changeset download` and `git init` holds the
// workspace's own folder at its top: whether git lists it as untracked or
// as changed, it is left out of the fix, in one line that says so.
TEST_F(LocalFixTest, TheWorkspacesOwnFolderIsNoPartOfTheFix) {
  ASSERT_EQ(Run({"changeset", "download", kChangeset, "-p", "fastjson", "-o", "."}).code, 0);
  // As an older download left it: no ignore file in its folder.
  ASSERT_EQ(::unlink((WorkDir() + "/.corvane/.gitignore").c_str()), 0);
  Git({"init", "-q"});
  // The exclude pattern keeps .corvane out of the first commit, so in the first half git lists it
  // as untracked.
  Git({"add", "-A", "--", ".", ":(exclude).corvane"});
  Git({"commit", "-q", "-m", "download"});
  const std::string own =
      "Left out .corvane/changeset.json: .corvane holds this program's own files, which are never "
      "uploaded\n";
  // Counts matches so that the test can ask for exactly one line; a plain search would also pass
  // if the line were printed twice.
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  // Reads the newest upload, because this test makes two and VersionBody() would then give null.
  auto lastBody = [&] {
    auto reqs = RequestsTo("POST", kVersions);
    return reqs.empty() ? json() : json::parse(reqs.back().body);
  };

  Write("src/parser.c", "int parse(const char *s);\n");
  Write("tests/new.c", "int n;\n");
  BaseOn(Head());
  auto untracked = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson",
                        "--include-untracked", "-m", "Fix"});
  ASSERT_EQ(untracked.code, 0) << untracked;
  EXPECT_EQ(count(untracked.err, own), 1u) << untracked;
  EXPECT_EQ(lastBody()["fileOperations"],
            json::array({Op("src/parser.c", "update", "int parse(const char *s);\n"),
                         Op("tests/new.c", "create", "int n;\n")}));

  // Committed whole, then rewritten (as a save rewrites it).
  Git({"add", "-A"});
  // This commit takes in .corvane as well, so the rewrite below shows up as a change to a tracked
  // file and no --include-untracked is needed to reach it.
  Git({"commit", "-q", "-m", "all"});
  Write(".corvane/changeset.json", "{}\n");
  Write("src/parser.c", "int parse(const char *s, int n);\n");
  BaseOn(Head());
  auto tracked =
      Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson", "-m", "Fix"});
  ASSERT_EQ(tracked.code, 0) << tracked;
  EXPECT_EQ(count(tracked.err, own), 1u) << tracked;
  EXPECT_EQ(lastBody()["fileOperations"],
            json::array({Op("src/parser.c", "update", "int parse(const char *s, int n);\n")}));

  // Named, it is left out all the same; with nothing else, there is nothing to send.
  auto named = Run({"maintain", "issues", "submit-local-fix", kIssue, "-p", "fastjson", "--path",
                    ".corvane/changeset.json"});
  // Once the only named path is left out the list is empty, and that ends like a clean tree: exit
  // code 1, after the line that says what was left out.
  EXPECT_EQ(named.code, 1) << named;
  EXPECT_TRUE(Has(named.err, own)) << named;
  EXPECT_TRUE(Has(named.err, "no changes in the working tree to send")) << named;
}

}  // namespace
}  // namespace commands::maintain
