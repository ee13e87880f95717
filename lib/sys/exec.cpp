// Running programs from an argument vector, never through a shell.

#include "lib/sys/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "lib/base/fmt.h"
#include "lib/sys/fs.h"

extern char** environ;

namespace lib::sys {

using lib::base::Context;
using lib::base::Error;
using lib::base::Ok;
using lib::base::Result;
using lib::base::Status;

const Error ErrExecNotFound = Error::New("executable file not found in $PATH");

namespace {

Error ExecError(std::string_view name, const Error& cause) {
  return Error::Wrap("exec: " + lib::base::Quote(name) + ": " + cause.Text(), {cause});
}

// Succeeds when `path` is an executable file; fails with the reason otherwise.
Status CheckExecutable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return PathErr("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return Error::Wrap(ErrnoText(EISDIR), {});
  if (euidaccess(path.c_str(), X_OK) != 0) return ErrPermission;
  return Ok();
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::mutex g_withheldMu;
Withheld& withheld() {
  static auto* w = new Withheld();  // read until the program's last child
  return *w;
}

bool isWithheld(std::string_view entry) {
  size_t eq = entry.find('=');
  std::string_view name = entry.substr(0, eq);
  std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
  std::lock_guard<std::mutex> lock(g_withheldMu);
  for (const std::string& p : withheld().prefixes) {
    if (name.substr(0, p.size()) == p) return true;
  }
  // The key inside a longer value ("token=<key>", "Bearer <key>") is as
  // much the key.
  for (const std::string& v : withheld().values) {
    if (value.find(v) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void WithholdFromChildren(const Withheld& w) {
  std::lock_guard<std::mutex> lock(g_withheldMu);
  auto add = [](std::vector<std::string>& to, const std::string& item) {
    if (!item.empty() && std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
  };
  for (const std::string& p : w.prefixes) add(withheld().prefixes, p);
  for (const std::string& v : w.values) add(withheld().values, v);
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!isWithheld(*e)) env.emplace_back(*e);
  }
  for (const std::string& kv : extra) {
    std::string_view key = std::string_view(kv).substr(0, kv.find('='));
    auto same = [&](const std::string& e) {
      return e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=';
    };
    env.erase(std::remove_if(env.begin(), env.end(), same), env.end());
    env.push_back(kv);
  }
  return env;
}

namespace {

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  if (d == nullptr) return "signal " + std::to_string(sig);
  std::string s = d;
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// How the child's end is wired, fixed before the fork.
struct ChildPlan {
  int stdinNull = -1;         // /dev/null for reading, or -1 to inherit
  int out[3] = {-1, -1, -1};  // fd to put at 1 and 2 (index), -1 to inherit
  const char* dir = nullptr;
  const char* path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  int report = -1;    // close-on-exec pipe for a failure before exec
  int terminal = -1;  // the terminal whose foreground the child's group takes, or -1
};

struct ChildFailure {
  int stage;  // 0 exec, 1 chdir, 2 wiring
  int code;
};

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void ChildMain(const ChildPlan& plan) {
  auto fail = [&](int stage) {
    ChildFailure f{stage, errno};
    ssize_t ignored = write(plan.report, &f, sizeof f);
    (void)ignored;
    _exit(127);
  };
  // Handlers and ignored signals go back to the defaults; the parent's
  // handlers would otherwise run here until exec. glibc keeps its own two
  // internal signals, whose handlers end at exec all the same.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  auto place = [&](int fd, int target) {
    if (fd == target) {
      if (fcntl(fd, F_SETFD, 0) != 0) fail(2);
    } else if (dup2(fd, target) < 0) {
      fail(2);
    }
  };
  if (plan.stdinNull >= 0) place(plan.stdinNull, 0);
  if (plan.out[1] >= 0) place(plan.out[1], 1);
  if (plan.out[2] >= 0) place(plan.out[2], 2);
  if (plan.dir != nullptr && chdir(plan.dir) != 0) fail(1);
  // A group of its own, so that ending the run ends whatever the child
  // starts too. With every signal still blocked, taking the terminal's
  // foreground raises no SIGTTOU.
  setpgid(0, 0);
  if (plan.terminal >= 0) tcsetpgrp(plan.terminal, getpid());
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv, plan.envp);
  fail(0);
  _exit(127);
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// The terminal a child reading or writing it must be given: the first
// inherited stream that is a terminal whose foreground is this process's
// group. A run in the background gives nothing.
int terminalFor(const Command& cmd) {
  const int fds[] = {cmd.stdinMode == Stdin::Inherit ? 0 : -1,
                     cmd.stdoutMode == Output::Inherit ? 1 : -1,
                     cmd.stderrMode == Output::Inherit ? 2 : -1};
  for (int fd : fds) {
    if (fd >= 0 && isatty(fd) && tcgetpgrp(fd) == getpgrp()) return fd;
  }
  return -1;
}

// Hands the terminal's foreground to `pgrp` with SIGTTOU blocked, which a
// process outside the foreground would otherwise get.
void setForeground(int terminal, pid_t pgrp) {
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &saved);
  tcsetpgrp(terminal, pgrp);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Ends the child's whole group; the child alone when it has none yet.
void killGroup(pid_t pid) {
  if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (Status s = CheckExecutable(file); !s.ok()) return ExecError(name, s.error());
    return file;
  }
  const char* pathEnv = getenv("PATH");
  if (!file.empty() && pathEnv != nullptr) {
    std::string_view rest = pathEnv;
    for (;;) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // Only absolute entries: a relative one would run whatever sits in the working folder.
      if (!dir.empty() && dir[0] == '/') {
        std::string candidate = std::string(dir) + "/" + file;
        if (CheckExecutable(candidate).ok()) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return ExecError(name, ErrExecNotFound);
}

Result<RunOutput> Run(const Context& ctx, const Command& cmd) {
  std::string path = TRY(LookPath(cmd.name));
  if (!cmd.dir.empty()) {
    struct stat st {};
    if (stat(cmd.dir.c_str(), &st) != 0) return PathErr("chdir", cmd.dir, errno);
    if (!S_ISDIR(st.st_mode)) return PathErr("chdir", cmd.dir, ENOTDIR);
  }
  if (Error e = ctx.Err()) return e;

  Fd outRead, errRead, outWrite, errWrite, nullIn, nullOut;
  ChildPlan plan;
  auto openNull = [](int flags, Fd& fd) -> Error {
    fd.Reset(open("/dev/null", flags | O_CLOEXEC));
    if (fd.get() < 0) return PathErr("open", "/dev/null", errno);
    return Error();
  };
  if (cmd.stdinMode == Stdin::Null) {
    if (Error e = openNull(O_RDONLY, nullIn)) return e;
    plan.stdinNull = nullIn.get();
  }
  auto wire = [&](Output mode, int target, Fd& readEnd, Fd& writeEnd) -> Error {
    switch (mode) {
      case Output::Inherit:
        return Error();
      case Output::Discard:
        if (nullOut.get() < 0) {
          if (Error e = openNull(O_WRONLY, nullOut)) return e;
        }
        plan.out[target] = nullOut.get();
        return Error();
      case Output::Capture: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return PathErr("pipe", "", errno);
        readEnd.Reset(p[0]);
        writeEnd.Reset(p[1]);
        plan.out[target] = p[1];
        return Error();
      }
    }
    return Error();
  };
  if (Error e = wire(cmd.stdoutMode, 1, outRead, outWrite)) return e;
  if (Error e = wire(cmd.stderrMode, 2, errRead, errWrite)) return e;

  std::vector<std::string> argvS;
  argvS.push_back(cmd.name);
  argvS.insert(argvS.end(), cmd.args.begin(), cmd.args.end());
  std::vector<std::string> envS = ChildEnvironment(cmd.env);
  std::vector<char*> argv = CStrings(argvS);
  std::vector<char*> envp = CStrings(envS);
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  if (!cmd.dir.empty()) plan.dir = cmd.dir.c_str();

  int reportPipe[2];
  if (pipe2(reportPipe, O_CLOEXEC) != 0) return PathErr("pipe", "", errno);
  Fd reportRead(reportPipe[0]), reportWrite(reportPipe[1]);
  plan.report = reportWrite.get();
  plan.terminal = terminalFor(cmd);

  // Signals stay blocked across the fork, so none reaches the parent's
  // handlers in the child; the child unblocks them once they are reset.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = fork();
  if (pid == 0) ChildMain(plan);
  int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return PathErr("fork/exec", path, forkErr);
  // Made here too, so the group exists whichever side runs first.
  setpgid(pid, pid);
  reportWrite.Reset();
  outWrite.Reset();
  errWrite.Reset();
  nullIn.Reset();
  nullOut.Reset();

  ChildFailure failure{};
  ssize_t got;
  do {
    got = read(reportRead.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (plan.terminal >= 0) setForeground(plan.terminal, getpgrp());
    if (failure.stage == 1) return PathErr("chdir", cmd.dir, failure.code);
    return PathErr("fork/exec", path, failure.code);
  }

  Fd pidfd(PidfdOpen(pid));
  RunOutput result;
  bool exited = false, ctxEnded = false, killed = false;
  int status = 0;
  Error ctxErr;
  constexpr int kSliceMs = 50;
  const int waitFlags = WNOHANG | (plan.terminal >= 0 ? WUNTRACED : 0);
  for (;;) {
    if (!exited) {
      pid_t r = waitpid(pid, &status, waitFlags);
      if (r == pid && WIFSTOPPED(status)) {
        // Suspended at the terminal (Ctrl-Z): the shell gets the terminal
        // back by this program stopping too; once continued in the
        // foreground, the child gets it again and goes on.
        setForeground(plan.terminal, getpgrp());
        raise(SIGTSTP);
        if (tcgetpgrp(plan.terminal) == getpgrp()) setForeground(plan.terminal, pid);
        kill(-pid, SIGCONT);
        continue;
      }
      if (r == pid || (r < 0 && errno == ECHILD)) exited = true;
    }
    if (!ctxEnded && (ctxErr = ctx.Err())) {
      ctxEnded = true;
      if (!exited) {
        killGroup(pid);
        killed = true;
      }
    }
    if (killed && !exited) {
      // SIGKILL cannot be caught; the wait is short.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      exited = true;
    }
    bool pipesOpen = outRead.get() >= 0 || errRead.get() >= 0;
    // After the context ended, output still held open by a grandchild is not awaited.
    if (exited && (!pipesOpen || ctxEnded)) break;

    pollfd fds[3];
    nfds_t n = 0;
    if (outRead.get() >= 0) fds[n++] = {outRead.get(), POLLIN, 0};
    if (errRead.get() >= 0) fds[n++] = {errRead.get(), POLLIN, 0};
    bool watchPid = !exited && pidfd.get() >= 0;
    if (watchPid) fds[n++] = {pidfd.get(), POLLIN, 0};
    int timeout = kSliceMs;
    if (!exited && pidfd.get() < 0) timeout = 5;  // no pidfd: look at the child often
    if (auto dl = ctx.Deadline()) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, timeout));
    }
    int ready = poll(fds, n, timeout);
    if (ready <= 0) continue;  // time-out or EINTR: look at the child and the context again
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0 || fds[i].fd == pidfd.get()) continue;
      char buf[16 * 1024];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool isOut = fds[i].fd == outRead.get();
      if (got <= 0) {
        (isOut ? outRead : errRead).Reset();
        continue;
      }
      (isOut ? result.out : result.err).append(buf, static_cast<size_t>(got));
    }
  }

  if (plan.terminal >= 0) setForeground(plan.terminal, getpgrp());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return result;
  ExitError x;
  std::string text;
  if (WIFSIGNALED(status)) {
    x.signal = WTERMSIG(status);
    text = "signal: " + SignalText(x.signal);
    if (WCOREDUMP(status)) text += " (core dumped)";
  } else {
    x.exitCode = WEXITSTATUS(status);
    text = "exit status " + std::to_string(x.exitCode);
  }
  x.out = std::move(result.out);
  x.err = std::move(result.err);
  std::vector<Error> causes;
  if (killed) causes.push_back(ctxErr);
  return Error::WithPayload(std::move(text), std::move(x), std::move(causes));
}

}  // namespace lib::sys
