// The in-process command runner of the command tests.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <sstream>

#include "internal/cliio/output.h"
#include "internal/commands/exit.h"
#include "internal/commands/root.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/context.h"
#include "lib/sys/fs.h"
#include "lib/term/color.h"

// Gives each command test a fake deployment, a temporary home and working folder and a cleared
// environment, and runs command lines inside the test process with their output captured. The
// fixture changes process-wide state such as the current folder and the environment, so tests
// sharing a process must not run at the same time. RunIn swaps in its own streams, runs the root
// command, turns a failure into an exit code and puts the streams back before it returns the text.
// FileSizeLimit stands apart and works by scope.
extern char** environ;

namespace commands::testing {

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  return os << "exit " << r.code << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

namespace {

// Every variable but HOME and PATH goes: the tests see no setting of the
// machine they run on.
void ClearEnvironment() {
  // Names are gathered first and removed afterwards, because unsetenv alters the array this loop
  // walks. HOME is removed too, and SetUp then sets it to the temporary one.
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    if (name != "PATH") names.push_back(name);
  }
  for (const auto& n : names) ::unsetenv(n.c_str());
}

}  // namespace

void CommandTest::SetUp() {
  lib::term::SetColorProfile(lib::term::ColorProfile::None);
  fake::Options o = fake::HTTPS();
  fake_ = fake::MustStart(o);
  fake::InstallDefaultData(*fake_, kAPIKey);

  auto tmp = lib::sys::MkdirTemp("", "corvane-cmdtest-");
  ASSERT_TRUE(tmp.ok());
  home_ = *tmp + "/home";
  work_ = *tmp + "/work";
  ASSERT_TRUE(lib::sys::MkdirAll(home_, 0700).ok());
  ASSERT_TRUE(lib::sys::MkdirAll(work_, 0700).ok());
  char buf[4096];
  // Remembered before the move, so that TearDown can leave the temporary tree before deleting it.
  oldCwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(work_.c_str()), 0);

  // Must come before the SetEnv calls, which it would otherwise undo.
  ClearEnvironment();
  SetEnv("HOME", home_);
  SetEnv("CORVANE_BASE_URL", fake_->BaseURL());
  SetEnv("CORVANE_API_KEY", kAPIKey);
  SetEnv("CORVANE_SSL_CERT_FILE", fake::CAFile());
}

void CommandTest::TearDown() {
  if (fake_) fake_->Stop();
  if (!oldCwd_.empty()) (void)::chdir(oldCwd_.c_str());
  // home_ is the temporary folder plus "/home", so cutting at the last slash gives the folder that
  // holds work_ as well. An empty home_ means SetUp stopped before naming it.
  if (!home_.empty()) (void)lib::sys::RemoveAll(home_.substr(0, home_.rfind('/')));
}

void ClockedCommandTest::SetUp() {
  CommandTest::SetUp();
  clock_ = std::make_unique<lib::base::FakeClock>();
  scoped_ = std::make_unique<lib::base::ScopedClock>(*clock_);
}

void ClockedCommandTest::TearDown() {
  // The scoped clock was built on *clock_, so it goes first, while that clock still exists.
  scoped_.reset();
  CommandTest::TearDown();
}

void CommandTest::SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void CommandTest::UnsetEnv(const std::string& name) {
  ::unsetenv(name.c_str());
}

RunResult CommandTest::Run(const std::vector<std::string>& args, const Stdin& in) {
  return RunIn(lib::base::Context::Background(), args, in);
}

RunResult CommandTest::RunIn(const lib::base::Context& ctx, const std::vector<std::string>& args,
                             const Stdin& in) {
  std::ostringstream out, err;
  int fd = -1;
  int held = -1;  // the write end of a Held input, closed after the run
  if (in.kind == Stdin::Text || in.kind == Stdin::Held) {
    int p[2];
    if (::pipe(p) != 0) return RunResult{-1, "", "pipe failed"};
    // Small inputs only: the pipe holds them whole, so no writer thread.
    (void)!::write(p[1], in.text.data(), in.text.size());
    // With the write end open, a reader that has taken the text waits for more instead of seeing
    // the end of input.
    if (in.kind == Stdin::Held) {
      held = p[1];
    } else {
      ::close(p[1]);
    }
    fd = p[0];
  } else {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  // These flags are globals, so they are cleared before the run and again after it to keep one
  // run's output format out of the next.
  cliio::jsonOutput = false;
  cliio::csvOutput = false;
  cliio::Streams old = cliio::SetStreams({&out, &err, fd});
  lib::cli::Command& root = RootCmd();
  root.SetOut(&out);
  root.SetErr(&err);

  RunResult r;
  lib::base::Status s = ExecuteContext(ctx, args);
  // Called while the captured streams are still in place; its return value becomes the exit code.
  r.code = s.ok() ? 0 : reportFailure(s.error(), args);

  // out and err are locals of this call, so the root command must not keep pointers to them.
  root.SetOut(nullptr);
  root.SetErr(nullptr);
  cliio::SetStreams(old);
  cliio::jsonOutput = false;
  cliio::csvOutput = false;
  ::close(fd);
  if (held >= 0) ::close(held);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::vector<fake::LoggedRequest> CommandTest::RequestsTo(const std::string& method,
                                                         const std::string& path) const {
  std::vector<fake::LoggedRequest> out;
  for (auto& r : fake_->Requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::string StrellPath(const std::string& rest) {
  return std::string(fake::kStrellPath) + rest;
}
std::string BackendPath(const std::string& rest) {
  return std::string(fake::kCorvaneAPIPath) + rest;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  // Ignored before the limit drops, since the signal's default action ends the process.
  signal_ = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim {};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &lim), 0);
  saved_ = lim.rlim_cur;
  // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise the soft
  // one again without privileges.
  lim.rlim_cur = static_cast<rlim_t>(bytes);
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit lim {};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &lim), 0);
  lim.rlim_cur = static_cast<rlim_t>(saved_);
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  // Restored last, so that no write meets the low limit under the old handler.
  std::signal(SIGXFSZ, signal_);
}

}  // namespace commands::testing
