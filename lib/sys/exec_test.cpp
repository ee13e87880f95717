// Tests of running programs: failures, arguments, folder, environment,
// streams.

#include "lib/sys/exec.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "lib/sys/fs.h"
#include "lib/sys/pty_test.h"

namespace lib::sys {
namespace {

using lib::base::As;
using lib::base::Context;
using lib::base::Is;
using namespace std::chrono_literals;

// Never ends by itself, so a run on it lasts until the child exits. The tests that need an ending
// derive their own context from it.
const Context kBg = Context::Background();

// Inside a test body Run would name testing::Test::Run.
lib::base::Result<RunOutput> Exec(const Context& ctx, const Command& cmd) {
  // Declared at namespace scope, where the name still finds lib::sys::Run. The test bodies below
  // go through here.
  return Run(ctx, cmd);
}

// The rows reach both endings Run tells apart: a non-zero exit status and a death by signal. For
// the signal row exitCode keeps its default of -1, and only the text names the signal.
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
    // Captured output travels in the payload, because a failed Result carries no RunOutput.
    const ExitError* x = As<ExitError>(r.error());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->exitCode, c.exitCode);
    EXPECT_EQ(x->out, c.out);
    EXPECT_EQ(x->err, c.err);
  }
}

// The cases fail at different depths: the PATH search, the check of a name with a slash, and
// execve in the forked child. None of these programs ran, so the wording is that of a lookup or a
// fork rather than an exit status.
TEST(ExecTest, ProgramsThatCannotStart) {
  std::string dir = MkdirTemp("", "corvane-noexec-*").value();
  std::string plain = dir + "/plain";
  // With no execute bit at all, the access check refuses the file even when the tests run as root.
  ASSERT_TRUE(WriteFileAtomic(plain, "#!/bin/sh\n", 0644).ok());
  std::string garbage = dir + "/garbage";  // executable, but no program the kernel knows
  // The 0755 mode gets this file past LookPath, so the refusal comes from execve itself. The child
  // sends that errno back over the report pipe, which is why the text starts with "fork/exec"
  // instead of "exec:".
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
  // The sentinel must stay reachable as a cause, so callers need not compare the text.
  EXPECT_TRUE(Is(Exec(kBg, Command("corvane-no-such-program")).error(), ErrExecNotFound));
  // The program exists, so the lookup passes and the folder is what fails. Run stats the folder
  // before it forks.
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
  // printf repeats its format until the operands run out, so each argument ends in its own '|'. "a
  // b" arriving as one piece shows that nothing split it.
  EXPECT_EQ(r->out, "a b|$HOME|;|'q'|");
  EXPECT_EQ(r->err, "");
}

TEST(ExecTest, FolderEnvironmentAndStreams) {
  std::string dir = MkdirTemp("", "corvane-exec-*").value();
  // Gives the parent a value of its own, so the child printing "child" proves that the entry in
  // cmd.env replaced it.
  setenv("CORVANE_EXEC_TEST", "parent", 1);
  Command cmd("/bin/sh", {"-c", "pwd; echo \"$CORVANE_EXEC_TEST $EXTRA\"; cat; echo gone >&2"});
  cmd.dir = dir;
  // The key ends at the first '=', so EXTRA gets the value "x=y".
  cmd.env = {"CORVANE_EXEC_TEST=child", "EXTRA=x=y"};
  cmd.stderrMode = Output::Discard;
  auto r = Exec(kBg, cmd);
  unsetenv("CORVANE_EXEC_TEST");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The temporary folder may be reached through a symlink, while pwd in the child prints the
  // resolved path. The expected text is resolved to match.
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  // cat reads /dev/null: it ends at once.
  EXPECT_EQ(r->out, std::string(real) + "\nchild x=y\n");
  // Discard sends "gone" to /dev/null and opens no pipe, so nothing is collected.
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(RemoveAll(dir).ok());
}

// Rules given to WithholdFromChildren hold for the whole process and have no way back, so they
// still apply to tests that run after this one. The names and the value here must not be ones
// another test needs to pass on.
TEST(ExecTest, WithheldVariablesDoNotReachTheChild) {
  setenv("WITHHELD_TEST_SETTING", "s", 1);
  // No prefix rule covers this name; only the value rule can catch it. The two variables further
  // down hide the same value inside longer text.
  setenv("SOME_OTHER_NAME", "the-secret-value", 1);
  setenv("KEPT_TEST_VARIABLE", "kept", 1);
  setenv("NOTE_TEST_VARIABLE", "token=the-secret-value", 1);
  setenv("TOKEN_TEST_VARIABLE", "Bearer the-secret-value\n", 1);
  // The empty value has to be dropped when the rules are added: a search for an empty string
  // matches at position 0, so keeping it would withhold every variable.
  WithholdFromChildren({{"WITHHELD_TEST_"}, {"the-secret-value", ""}});
  Command cmd("/usr/bin/env");
  // Shares the withheld prefix, yet must arrive: ChildEnvironment filters only the inherited
  // entries and adds these afterwards.
  cmd.env = {"WITHHELD_TEST_EXPLICIT=given"};
  auto out = lib::sys::Run(lib::base::Context::Background(), cmd);
  // Cleared before the first assertion, since a failing ASSERT returns at once and would leave the
  // variables set for later tests.
  unsetenv("WITHHELD_TEST_SETTING");
  unsetenv("SOME_OTHER_NAME");
  unsetenv("KEPT_TEST_VARIABLE");
  unsetenv("NOTE_TEST_VARIABLE");
  unsetenv("TOKEN_TEST_VARIABLE");
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out->out.find("WITHHELD_TEST_SETTING"), std::string::npos) << out->out;
  EXPECT_EQ(out->out.find("the-secret-value"), std::string::npos) << out->out;
  EXPECT_EQ(out->out.find("_TEST_VARIABLE=token"), std::string::npos) << out->out;
  EXPECT_EQ(out->out.find("Bearer"), std::string::npos) << out->out;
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
  // An ignored signal stays ignored across execve, and so does a blocked one. Without the reset in
  // ChildMain both settings would reach the program.
  sigaction(SIGTERM, &ign, &oldAct);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  // grep is executed directly, so /proc/self is grep's own entry and shows the state it was
  // started with.
  auto status = Exec(kBg, {"grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  // Were SIGTERM still ignored, the shell would live on, echo and exit with 0.
  auto term = Exec(kBg, {"/bin/sh", {"-c", "kill -TERM $$; echo survived"}});

  // Restored ahead of the assertions, so a failure cannot leave the test process with a changed
  // mask or disposition.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGTERM, &oldAct, nullptr);

  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(status->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ(term.error().Text(), "signal: terminated");
}

TEST(ExecTest, ContextEndKillsTheChild) {
  // 50 ms against a sleep of 30 s: the deadline comes first. Run shortens its poll to the time
  // left, so the kill follows soon after.
  auto [ctx, cancel] = lib::base::WithTimeout(kBg, 50ms);
  auto r = Exec(ctx, {"sleep", {"30"}});
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "signal: killed");
  // The text comes from the wait status; the reason for the kill is attached as a cause.
  EXPECT_TRUE(Is(r.error(), lib::base::ErrDeadlineExceeded));
  EXPECT_EQ(As<ExitError>(r.error())->signal, SIGKILL);

  // A context that has already ended is noticed before the fork. The error is then the context's
  // own, with no child and no signal involved.
  auto [done, cancelDone] = lib::base::WithCancel(kBg);
  cancelDone();
  EXPECT_TRUE(Is(Exec(done, Command("/bin/true")).error(), lib::base::ErrCanceled));
}

// Whether process `pid` has ended: gone, or a zombie no one has reaped yet.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or ')', so the state is
  // looked for after the last one. "42 (sleep) Z 1" matches ") Z "; "42 (sleep) S 1" does not. A
  // missing file gives empty text, which counts as ended.
  size_t paren = text.rfind(')');
  return paren == std::string::npos || text.compare(paren, 4, ") Z ") == 0;
}

TEST(ExecTest, TheChildRunsInAGroupOfItsOwn) {
  // The shell prints its own pid and its process group (the fifth field).
  auto r = Exec(kBg, {"/bin/sh", {"-c", "read a b c d e rest < /proc/$$/stat; echo $$ $e"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  std::istringstream in(r->out);
  long pid = 0, group = 0;
  in >> pid >> group;
  // A failed extraction leaves zeros, and two zeros would pass the equality check below.
  EXPECT_GT(pid, 0) << r->out;
  EXPECT_EQ(group, pid) << r->out;
  EXPECT_NE(group, static_cast<long>(getpgrp())) << r->out;
}

// What the child starts (a credential helper, a wrapper's program) ends
// with it when the run is cancelled, instead of living on under init.
TEST(ExecTest, CancellingEndsWhatTheChildStarted) {
  std::string dir = MkdirTemp("", "corvane-group-*").value();
  const std::string pidFile = dir + "/pid";
  auto [ctx, cancel] = lib::base::WithCancel(kBg);
  // Exec blocks this thread, so the cancel has to come from another. The init-capture copies
  // `cancel` because C++17 does not let a lambda capture a structured binding by name.
  std::thread watcher([&, cancel = cancel] {
    // Cancel once the grandchild is running, as a SIGTERM would.
    for (int i = 0; i < 2000 && ReadFile(pidFile).value_or("").find('\n') == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // Also reached when the file never shows up, after 2000 tries of 10 ms (about 20 s), so Exec
    // still returns.
    cancel();
  });
  // A non-interactive shell leaves its background job in its own process group, so one kill of the
  // group reaches the sleep too. The wait keeps the shell alive until then.
  auto r = Exec(ctx, {"/bin/sh", {"-c", "sleep 300 & echo $! > " + pidFile + "; wait"}});
  watcher.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), lib::base::ErrCanceled)) << r.error().Text();
  const pid_t grandchild = static_cast<pid_t>(std::stol(ReadFile(pidFile).value_or("0")));
  // Guards the kill further down: a pid of 0 there would signal the test's own group.
  ASSERT_GT(grandchild, 0);
  bool ended = false;
  // The signal is sent before Exec returns, but the grandchild's end is not awaited by Run, so it
  // gets up to 10 s to show.
  for (int i = 0; i < 1000 && !(ended = Ended(grandchild)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended) << "the grandchild " << grandchild << " outlived the cancelled run";
  if (!ended) kill(grandchild, SIGKILL);
  EXPECT_TRUE(RemoveAll(dir).ok());
}

// A child on this program's terminal (an editor) gets its foreground: it
// reads there instead of stopping on SIGTTIN, and the terminal comes back.
TEST(ExecTest, AChildOnTheTerminalHasItsForeground) {
  testing::PtyPair pty = testing::OpenPty();
  if (pty.master < 0) GTEST_SKIP() << "no pseudo-terminal";
  // Taking a controlling terminal needs a new session, which the test process itself must not
  // enter. A fresh fork can call setsid because it leads no group yet.
  pid_t session = fork();
  if (session == 0) {
    // A session whose controlling terminal is the pty, as a login shell has.
    setsid();
    // Taking the terminal also makes this process's group its foreground group, the condition
    // terminalFor checks before Run hands the terminal on.
    if (ioctl(pty.slave, TIOCSCTTY, 0) != 0) _exit(2);
    dup2(pty.slave, 0);
    dup2(pty.slave, 1);
    dup2(pty.slave, 2);
    Command editor("/bin/sh", {"-c", "read line; echo \"got $line\""});
    editor.stdinMode = Stdin::Inherit;
    editor.stdoutMode = Output::Inherit;
    editor.stderrMode = Output::Inherit;
    auto done = Exec(kBg, editor);
    // Run must have put this group back in the foreground by the time it returns.
    bool back = tcgetpgrp(0) == getpgrp();
    // The status tells the failures apart: 2 no controlling terminal, 3 the run failed, 4 the
    // terminal did not come back. _exit keeps the forked copy from running the test program's exit
    // handlers.
    _exit(!done.ok() ? 3 : back ? 0 : 4);
  }
  ASSERT_GT(session, 0);
  // With this copy closed, reading the master fails once the session is gone, so the loop below
  // ends early instead of using up its 20 s.
  close(pty.slave);
  // The terminal holds the line until someone reads it, so it may be typed before the shell is up.
  ASSERT_EQ(write(pty.master, "typed\n", 6), 6);
  std::string seen;
  auto until = std::chrono::steady_clock::now() + 20s;
  // Waits for "got typed" rather than "typed", since the terminal may echo the input back by
  // itself.
  while (seen.find("got typed") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{pty.master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(pty.master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  // Without the expected output the session may still be stuck in its run, and the waitpid below
  // would hang.
  if (seen.find("got typed") == std::string::npos) kill(-session, SIGKILL);
  int status = 0;
  waitpid(session, &status, 0);
  close(pty.master);
  EXPECT_NE(seen.find("got typed"), std::string::npos) << seen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ExecTest, RelativePathEntriesAreSkipped) {
  std::string dir = MkdirTemp("", "corvane-path-*").value();
  ASSERT_TRUE(MkdirAll(dir + "/bin", 0755).ok());
  ASSERT_TRUE(WriteFileAtomic(dir + "/bin/corvane-fake-tool", "#!/bin/sh\necho fake\n", 0755).ok());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // From here "bin" and "./bin" would really lead to the fake tool, so not finding it shows that
  // the entries were skipped.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // A copy is needed, since the setenv calls in the loop may invalidate what getenv returned.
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
      // The result is the PATH entry joined with the name, not a resolved path.
      EXPECT_EQ(LookPath("corvane-fake-tool").value(), dir + "/bin/corvane-fake-tool");
    } else {
      EXPECT_EQ(r.error().Text(),
                R"(exec: "corvane-fake-tool": executable file not found in $PATH)");
    }
  }
  // PATH and the working folder belong to the whole process, so both go back before later tests.
  // Leaving the folder also comes before its removal.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(RemoveAll(dir).ok());
}

}  // namespace
}  // namespace lib::sys
