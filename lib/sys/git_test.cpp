// Tests of running git: what a checkout cannot make it run, the readers of
// its output, and finding the checkout a folder is in.

#include "lib/sys/git.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lib/base/eventually_test.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace lib::sys {
namespace {

using lib::base::As;
using lib::base::Context;

TEST(GitTest, GitRunsWithWhatARepositoryCanRunTurnedOff) {
  Command status = GitCommand({"-C", "/x", "status", "-z"});
  EXPECT_EQ(status.name, "git");
  EXPECT_EQ(status.args,
            (std::vector<std::string>{"--no-pager", "-c", "core.fsmonitor=false", "-c",
                                      "core.hooksPath=/dev/null", "-C", "/x", "status", "-z"}));
  EXPECT_EQ(status.stdinMode, Stdin::Null);
  EXPECT_EQ(status.env, std::vector<std::string>{"GIT_LITERAL_PATHSPECS=1"});
  Command diff = GitCommand({"diff", "HEAD", "--name-status", "-z"});
  EXPECT_EQ(diff.args,
            (std::vector<std::string>{"--no-pager", "-c", "core.fsmonitor=false", "-c",
                                      "core.hooksPath=/dev/null", "diff", "--no-ext-diff",
                                      "--no-textconv", "HEAD", "--name-status", "-z"}));
  // Outside a repository git's own reason comes with the exit status.
  char tmpl[] = "/tmp/rungit-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  auto out = RunGit(lib::base::Context::Background(), {"-C", tmpl, "rev-parse", "HEAD"});
  rmdir(tmpl);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text().rfind("exit status 128: fatal: not a git repository", 0), 0u)
      << out.error().Text();
  EXPECT_NE(lib::base::As<ExitError>(out.error()), nullptr);
}

TEST(GitTest, Readers) {
  EXPECT_EQ(SplitNUL(std::string("a\0b c\0\0d\n\0", 10)),
            (std::vector<std::string>{"a", "b c", "d\n"}));
  EXPECT_TRUE(SplitNUL("").empty());
  const struct {
    std::string out, want;
  } values[] = {
      {"/r/top\n", "/r/top"},
      {"src/\n", "src/"},
      {"", ""},
      // Only git's own line break goes: the name may end in a blank, a CR
      // or a line feed.
      {"/r/top \n", "/r/top "},
      {"/r/top\r\n", "/r/top\r"},
      {"/r/top\n\n", "/r/top\n"},
  };
  for (const auto& v : values) EXPECT_EQ(GitValue(v.out), v.want) << v.out;
}

class GitRepoTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MkdirTemp("", "corvane-git-*").value(); }
  void TearDown() override { EXPECT_TRUE(RemoveAll(dir_).ok()); }
  // A repository at dir_/name with one commit of a.txt and "*.txt".
  std::string Repo(const std::string& name) {
    std::string repo = dir_ + "/" + name;
    EXPECT_TRUE(MkdirAll(repo + "/sub", 0755).ok());
    std::ofstream(repo + "/a.txt") << "a\n";
    std::ofstream(repo + "/*.txt") << "star\n";
    Git git{&bg_, repo};
    for (std::vector<std::string> args :
         {std::vector<std::string>{"init", "-q"},
          {"add", "-A"},
          {"-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "commit.gpgsign=false",
           "commit", "-q", "-m", "start"}}) {
      auto out = git.Run(args);
      EXPECT_TRUE(out.ok()) << out.error().Text();
    }
    return repo;
  }
  Context bg_ = Context::Background();
  std::string dir_;
};

TEST_F(GitRepoTest, FindsTheCheckoutOfAFolder) {
  // Folder names that end in a blank or a CR are kept whole.
  for (const char* name : {"repo", "repo ", "repo\r"}) {
    std::string repo = Repo(name);
    char real[4096];
    ASSERT_NE(realpath(repo.c_str(), real), nullptr);
    auto top = FindGitCheckout(Git{&bg_, repo});
    ASSERT_TRUE(top.ok()) << top.error().Text();
    EXPECT_EQ(top->top, real);
    EXPECT_EQ(top->prefix, "");
    auto sub = FindGitCheckout(Git{&bg_, repo + "/sub"});
    ASSERT_TRUE(sub.ok()) << sub.error().Text();
    EXPECT_EQ(sub->top, real);
    EXPECT_EQ(sub->prefix, "sub/");
  }
}

TEST_F(GitRepoTest, PathsAreLiteralAndFailuresSayWhy) {
  std::string repo = Repo("repo");
  Git git{&bg_, repo};
  // "*.txt" after "--" names the file of that name, not every .txt file.
  auto listed = git.List({"ls-files", "-z", "--", "*.txt"});
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_EQ(*listed, std::vector<std::string>{"*.txt"});

  // Outside a repository git's reason comes with the status, and with
  // nameFailedCommand the command's arguments before it.
  const struct {
    bool named;
    std::string prefix;
  } failures[] = {
      {false, "exit status 128: fatal: not a git repository"},
      {true, "git rev-parse --show-toplevel failed: exit status 128: fatal: not a git repository"},
  };
  for (const auto& f : failures) {
    auto out = FindGitCheckout(Git{&bg_, dir_, f.named});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text().rfind(f.prefix, 0), 0u) << out.error().Text();
    EXPECT_NE(As<ExitError>(out.error()), nullptr);
  }
}

// A git that the run's end stops says so, not "signal: killed", and
// still matches the context's error.
TEST_F(GitRepoTest, AGitTheRunStopsSaysWhy) {
  const std::string started = dir_ + "/started";
  const std::vector<std::string> hang = {"-c", "alias.hang=!touch '" + started + "'; exec sleep 30",
                                         "hang"};
  {
    auto [ctx, cancel] = lib::base::WithCancel(bg_);
    std::thread stop([&, cancel = cancel] {
      lib::base::testing::Eventually([&] { return Exists(started); });
      cancel();
    });
    auto out = RunGit(ctx, hang, dir_);
    stop.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text(), "git was stopped because the command was cancelled");
    EXPECT_TRUE(lib::base::Is(out.error(), lib::base::ErrCanceled));
    auto named = Git{&ctx, dir_, true}.Run(hang);
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(named.error().Text(),
              "git -c alias.hang=!touch '" + started +
                  "'; exec sleep 30 hang failed: git was stopped because the command was "
                  "cancelled");
  }
  auto [ctx, cancel] = lib::base::WithTimeout(bg_, std::chrono::milliseconds(100));
  auto out = RunGit(ctx, hang, dir_);
  cancel();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "git was stopped because the command ran out of time");
  EXPECT_TRUE(lib::base::Is(out.error(), lib::base::ErrDeadlineExceeded));
}

}  // namespace
}  // namespace lib::sys
