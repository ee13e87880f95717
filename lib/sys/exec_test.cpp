// Tests of running programs: failures, arguments, folder, environment,
// streams.

#include "lib/sys/exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "lib/sys/fs.h"

namespace lib::sys {
namespace {

using lib::base::As;
using lib::base::Context;
using lib::base::Is;
using namespace std::chrono_literals;

const Context kBg = Context::Background();

// Inside a test body Run would name testing::Test::Run.
lib::base::Result<RunOutput> Exec(const Context& ctx, const Command& cmd) {
  return Run(ctx, cmd);
}

TEST(ExecTest, FailuresAreWordedAsGoWordsThem) {
  const struct {
    Command cmd;
    const char* text;
    int exitCode;
    const char* out;
    const char* err;
  } cases[] = {
      {{"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}}, "exit status 3", 3, "out\n", "err\n"},
      {{"/bin/sh", {"-c", "exit 128"}}, "exit status 128", 128, "", ""},
      {{"/bin/sh", {"-c", "kill -TERM $$"}}, "signal: terminated", -1, "", ""},
  };
  for (const auto& c : cases) {
    auto r = Exec(kBg, c.cmd);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Text(), c.text);
    const ExitError* x = As<ExitError>(r.error());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->exitCode, c.exitCode);
    EXPECT_EQ(x->out, c.out);
    EXPECT_EQ(x->err, c.err);
  }
}

TEST(ExecTest, ProgramsThatCannotStart) {
  std::string dir = MkdirTemp("", "corvane-noexec-*").value();
  std::string plain = dir + "/plain";
  ASSERT_TRUE(WriteFileAtomic(plain, "#!/bin/sh\n", 0644).ok());
  std::string garbage = dir + "/garbage";  // executable, but no program the kernel knows
  ASSERT_TRUE(WriteFileAtomic(garbage, "\x01\x02\x03\x04", 0755).ok());
  const std::pair<std::string, std::string> cases[] = {
      {"corvane-no-such-program",
       R"(exec: "corvane-no-such-program": executable file not found in $PATH)"},
      {"", R"(exec: "": executable file not found in $PATH)"},
      {"/nonexistent/prog",
       R"(exec: "/nonexistent/prog": stat /nonexistent/prog: no such file or directory)"},
      {plain, "exec: \"" + plain + "\": permission denied"},
      {garbage, "fork/exec " + garbage + ": exec format error"},
      {"/tmp", R"(exec: "/tmp": is a directory)"},
  };
  for (const auto& [name, want] : cases) {
    auto r = Exec(kBg, Command(name));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().Text(), want);
  }
  EXPECT_TRUE(Is(Exec(kBg, Command("corvane-no-such-program")).error(), ErrExecNotFound));
  Command inMissing("/bin/true");
  inMissing.dir = "/nonexistent/dir";
  auto badDir = Exec(kBg, inMissing);
  EXPECT_EQ(badDir.error().Text(), "chdir /nonexistent/dir: no such file or directory");
  EXPECT_TRUE(RemoveAll(dir).ok());
}

TEST(ExecTest, ArgumentsReachTheProgramVerbatim) {
  // No shell in between: quotes, $ and ; are plain text.
  auto r = Exec(kBg, {"printf", {"%s|", "a b", "$HOME", ";", "'q'"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out, "a b|$HOME|;|'q'|");
  EXPECT_EQ(r->err, "");
}

TEST(ExecTest, FolderEnvironmentAndStreams) {
  std::string dir = MkdirTemp("", "corvane-exec-*").value();
  setenv("CORVANE_EXEC_TEST", "parent", 1);
  Command cmd("/bin/sh", {"-c", "pwd; echo \"$CORVANE_EXEC_TEST $EXTRA\"; cat; echo gone >&2"});
  cmd.dir = dir;
  cmd.env = {"CORVANE_EXEC_TEST=child", "EXTRA=x=y"};
  cmd.stderrMode = Output::Discard;
  auto r = Exec(kBg, cmd);
  unsetenv("CORVANE_EXEC_TEST");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  // cat reads /dev/null: it ends at once.
  EXPECT_EQ(r->out, std::string(real) + "\nchild x=y\n");
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(RemoveAll(dir).ok());
}

TEST(ExecTest, WithheldVariablesDoNotReachTheChild) {
  setenv("WITHHELD_TEST_SETTING", "s", 1);
  setenv("SOME_OTHER_NAME", "the-secret-value", 1);
  setenv("KEPT_TEST_VARIABLE", "kept", 1);
  WithholdFromChildren({{"WITHHELD_TEST_"}, {"the-secret-value", ""}});
  Command cmd("/usr/bin/env");
  cmd.env = {"WITHHELD_TEST_EXPLICIT=given"};
  auto out = lib::sys::Run(lib::base::Context::Background(), cmd);
  unsetenv("WITHHELD_TEST_SETTING");
  unsetenv("SOME_OTHER_NAME");
  unsetenv("KEPT_TEST_VARIABLE");
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out->out.find("WITHHELD_TEST_SETTING"), std::string::npos) << out->out;
  EXPECT_EQ(out->out.find("the-secret-value"), std::string::npos) << out->out;
  EXPECT_NE(out->out.find("KEPT_TEST_VARIABLE=kept\n"), std::string::npos) << out->out;
  EXPECT_NE(out->out.find("WITHHELD_TEST_EXPLICIT=given\n"), std::string::npos) << out->out;
  // An empty value withholds nothing.
  EXPECT_NE(out->out.find("PATH="), std::string::npos) << out->out;
}

TEST(ExecTest, ChildStartsWithDefaultSignalState) {
  // The parent ignores SIGTERM and blocks SIGUSR1; the child must do neither.
  struct sigaction ign {
  }, oldAct{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ign, &oldAct);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  auto status = Exec(kBg, {"grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  auto term = Exec(kBg, {"/bin/sh", {"-c", "kill -TERM $$; echo survived"}});

  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGTERM, &oldAct, nullptr);

  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(status->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ(term.error().Text(), "signal: terminated");
}

TEST(ExecTest, ContextEndKillsTheChild) {
  auto [ctx, cancel] = lib::base::WithTimeout(kBg, 50ms);
  auto r = Exec(ctx, {"sleep", {"30"}});
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "signal: killed");
  EXPECT_TRUE(Is(r.error(), lib::base::ErrDeadlineExceeded));
  EXPECT_EQ(As<ExitError>(r.error())->signal, SIGKILL);

  auto [done, cancelDone] = lib::base::WithCancel(kBg);
  cancelDone();
  EXPECT_TRUE(Is(Exec(done, Command("/bin/true")).error(), lib::base::ErrCanceled));
}

TEST(ExecTest, RelativePathEntriesAreSkipped) {
  std::string dir = MkdirTemp("", "corvane-path-*").value();
  ASSERT_TRUE(MkdirAll(dir + "/bin", 0755).ok());
  ASSERT_TRUE(WriteFileAtomic(dir + "/bin/corvane-fake-tool", "#!/bin/sh\necho fake\n", 0755).ok());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";

  const struct {
    std::string path;
    bool found;
  } cases[] = {
      {"bin:/usr/bin:/bin", false},
      {"./bin", false},
      {":" + oldPath, false},
      {"/usr/bin:" + dir + "/bin", true},
  };
  for (const auto& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    auto r = Exec(kBg, Command("corvane-fake-tool"));
    EXPECT_EQ(r.ok(), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(r->out, "fake\n");
      EXPECT_EQ(LookPath("corvane-fake-tool").value(), dir + "/bin/corvane-fake-tool");
    } else {
      EXPECT_EQ(r.error().Text(),
                R"(exec: "corvane-fake-tool": executable file not found in $PATH)");
    }
  }
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(RemoveAll(dir).ok());
}

}  // namespace
}  // namespace lib::sys
