// The end-to-end harness: the built binary run in a throwaway HOME.

#include "tests/e2e/harness_test.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/sys/fs.h"

#ifndef CORVANE_BIN
#error "CORVANE_BIN names the built program"
#endif

namespace e2e {

// Gives each test a fresh directory tree, runs the program under test in a child process, and
// hands back its exit code and captured streams as a Result. SetUp must come first, since runs
// take their environment and working directory from what it fills in; TearDown deletes the tree.
// Run only turns a text trigger into a predicate, and RunInterrupted does the work: it wires up
// descriptors, forks, then polls the streams while answering prompts and watching for the
// interrupt or the deadline.
bool Contains(const std::string& s, const std::string& sub) {
  return s.find(sub) != std::string::npos;
}

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "exit " << r.code << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err << "---";
}

void CLITest::SetUp() {
  auto root = lib::sys::MkdirTemp("", "corvane-e2e-*");
  ASSERT_TRUE(root.ok()) << root.error().Text();
  // Set before the next assertions, so that TearDown still removes the tree when one of them ends
  // SetUp early.
  root_ = *root;
  home_ = root_ + "/home";
  work_ = root_ + "/work";
  ASSERT_TRUE(lib::sys::MkdirAll(home_, 0755).ok());
  ASSERT_TRUE(lib::sys::MkdirAll(work_, 0755).ok());
  // The whole environment a run gets: nothing is inherited from the test runner, so its own
  // settings cannot change a result.
  env_ = {{"HOME", home_}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
}

void CLITest::TearDown() {
  if (!root_.empty()) {
    EXPECT_TRUE(lib::sys::RemoveAll(root_).ok());
  }
}

// Returns null, with a test failure recorded, when the server does not start, so callers must
// check before using it. The data goes in before the server is handed over.
std::unique_ptr<fake::Server> CLITest::StartFake(const std::string& apiKey, fake::Options o,
                                                 fake::DataOptions data) {
  auto s = fake::Server::Start(o);
  if (!s.ok()) {
    ADD_FAILURE() << s.error().Text();
    return nullptr;
  }
  fake::InstallDefaultData(**s, apiKey, data);
  return std::move(*s);
}

namespace {

void Append(int fd, std::string& buf, bool& open) {
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    // A read adds to what came before, so text split over two reads can still be matched whole.
    buf.append(chunk, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // Besides end of file this covers EIO, which Linux returns from a pty master once the other
    // side is closed.
    open = false;
  }
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Result CLITest::Run(const std::vector<std::string>& args, const Input& in,
                    const std::string& interruptAfter) {
  // An empty trigger would be found in any output, even none, and interrupt at once; it means no
  // interrupt instead.
  if (interruptAfter.empty()) return RunInterrupted(args, in, nullptr);
  return RunInterrupted(args, in, [&](const Result& so_far) {
    return so_far.out.find(interruptAfter) != std::string::npos;
  });
}

Result CLITest::RunInterrupted(const std::vector<std::string>& args, const Input& in,
                               const std::function<bool(const Result&)>& interruptWhen) {
  Result r;
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  int master = -1, slave = -1;
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }
  // With OpenPipe the write end stays open until the program has exited, so it never sees end of
  // file on standard input.
  if (in.kind == StdinKind::Text || in.kind == StdinKind::OpenPipe) {
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << strerror(errno);
      return r;
    }
  }
  // Standard output or error on a terminal: a pty of its own, raw, so that
  // what arrives is what the program wrote.
  auto rawPty = [](int& m, int& sl) {
    if (openpty(&m, &sl, nullptr, nullptr, nullptr) != 0) return false;
    struct termios t {};
    tcgetattr(sl, &t);
    // Without raw mode the terminal would turn each "\n" written into "\r\n", and comparisons with
    // the expected text would fail.
    cfmakeraw(&t);
    tcsetattr(sl, TCSANOW, &t);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(sl, F_SETFD, FD_CLOEXEC);
    return true;
  };
  int outMaster = -1, outSlave = -1, errMaster = -1, errSlave = -1;
  if ((in.out == StdoutKind::Terminal && !rawPty(outMaster, outSlave)) ||
      (in.errTerminal && !rawPty(errMaster, errSlave))) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return r;
  }
  if (in.out == StdoutKind::ClosedPipe) {
    // The only read end goes before the fork, so the program's first write to standard output
    // meets a broken pipe.
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  if (in.kind == StdinKind::Terminal) {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 100;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << strerror(errno);
      return r;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }

  std::vector<std::string> argv = {CORVANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = env_;
  if (!in.shell.empty()) {
    // A shell line replaces the arguments altogether. The binary's directory leads PATH, so the
    // line can call it by bare name: /b/prog puts "/b:" in front.
    argv = {"/bin/sh", "-c", in.shell};
    std::string bin = CORVANE_BIN;
    env["PATH"] = bin.substr(0, bin.rfind('/')) + (env.count("PATH") ? ":" + env["PATH"] : "");
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These arrays point into argv and envs, which must not change from here on. Building them
  // before the fork spares the child any allocation; execve needs the closing nulls.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (in.kind == StdinKind::Terminal) {
      // A new session drops the test runner's controlling terminal, so the program cannot reach it
      // through /dev/tty.
      setsid();
      dup2(slave, 0);
    } else if (in.kind == StdinKind::Null) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    } else {
      dup2(inPipe[0], 0);
    }
    if (in.out == StdoutKind::Terminal) {
      dup2(outSlave, 1);
    } else if (in.out == StdoutKind::File) {
      int f = open(in.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (f < 0) _exit(125);
      dup2(f, 1);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(in.errTerminal ? errSlave : errPipe[1], 2);
    // An ignored signal stays ignored across execve, so the disposition is set both ways and not
    // left to what the runner had.
    signal(SIGPIPE, in.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    // Zero is a real limit here; a negative value means none.
    if (in.fileSizeLimit >= 0) {
      struct rlimit lim {};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(in.fileSizeLimit);
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(124);
    }
    // Descriptors 0 to 2 are in place by now; the rest go, including any the runner opened without
    // close-on-exec.
    close_range(3, ~0U, 0);
    if (addressSpace_ > 0) {
      struct rlimit lim {
        addressSpace_, addressSpace_
      };
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(125);
    }
    if (chdir(work_.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: while one write end stays open, the reads
  // below never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (inPipe[0] >= 0) close(inPipe[0]);
  if (slave >= 0) close(slave);
  if (outSlave >= 0) close(outSlave);
  if (errSlave >= 0) close(errSlave);
  // What the program's output is read from, when it is read.
  const int outFd = outMaster >= 0 ? outMaster : in.out == StdoutKind::Pipe ? outPipe[0] : -1;
  const int errFd = errMaster >= 0 ? errMaster : errPipe[0];
  if (in.kind == StdinKind::Text) {
    WriteAll(inPipe[1], in.text);
    close(inPipe[1]);
    inPipe[1] = -1;
  }

  // Output sent to a file or a closed pipe counts as closed from the start, so r.out stays empty
  // and standard error alone keeps the loop going.
  bool outOpen = outFd >= 0, errOpen = true, ptyOpen = master >= 0;
  size_t step = 0, searchFrom = 0;
  // Takes what the input terminal echoes, which is kept out of the Result.
  std::string ptyEcho;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool interrupted = false;
  while (outOpen || errOpen) {
    if (!interrupted && interruptWhen && interruptWhen(r)) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (step < in.dialog.size()) {
      size_t at = r.err.find(in.dialog[step].waitFor, searchFrom);
      if (at != std::string::npos) {
        // The next search starts past this match, so a repeated prompt needs a new occurrence:
        // "Key: " found at 0 moves the search to 5.
        searchFrom = at + in.dialog[step].waitFor.size();
        WriteAll(master, in.dialog[step].send);
        ++step;
        // Text already read may hold the next prompt too, so look again before waiting in poll.
        continue;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "corvane did not finish within 60 seconds";
      break;
    }
    // poll skips negative descriptors and leaves their revents zero, so closed streams need no
    // special case below.
    pollfd fds[3] = {{outOpen ? outFd : -1, POLLIN, 0},
                     {errOpen ? errFd : -1, POLLIN, 0},
                     {ptyOpen ? master : -1, POLLIN, 0}};
    // A trigger that watches more than the streams is asked again soon.
    const int64_t tick = interruptWhen && !interrupted ? 20 : 1000;
    int n = poll(fds, 3, static_cast<int>(std::min<int64_t>(left.count(), tick)));
    // After EINTR the revents are still zero, so nothing is read and the loop goes round again.
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents) Append(outFd, r.out, outOpen);
    if (fds[1].revents) Append(errFd, r.err, errOpen);
    if (fds[2].revents) Append(master, ptyEcho, ptyOpen);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal is reported as a shell does: SIGINT gives 130, and the SIGKILL sent at the
  // deadline gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (outPipe[0] >= 0) close(outPipe[0]);
  close(errPipe[0]);
  if (inPipe[1] >= 0) close(inPipe[1]);
  if (master >= 0) close(master);
  if (outMaster >= 0) close(outMaster);
  if (errMaster >= 0) close(errMaster);
  return r;
}

void CLITest::WriteFile(const std::string& path, const std::string& content, int mode) {
  size_t slash = path.rfind('/');
  ASSERT_TRUE(lib::sys::MkdirAll(path.substr(0, slash), 0755).ok());
  ASSERT_TRUE(lib::sys::WriteFileAtomic(path, content, static_cast<mode_t>(mode)).ok());
}

std::string CLITest::ReadFile(const std::string& path) {
  auto c = lib::sys::ReadFile(path);
  // Any failure to read gives the marker, which keeps an absent file distinct from an empty one.
  return c.ok() ? *c : "<missing>";
}

void CLITest::RemoveAll(const std::string& path) {
  ASSERT_TRUE(lib::sys::RemoveAll(path).ok());
}

bool CLITest::Exists(const std::string& path) {
  return lib::sys::Lstat(path).ok();  // a dangling symlink counts
}

int CLITest::ModeOf(const std::string& path) {
  auto st = lib::sys::Stat(path);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
  // becomes 0600.
  return st.ok() ? static_cast<int>(st->mode & 07777) : -1;
}

std::vector<std::string> CLITest::List(const std::string& dir) {
  std::vector<std::string> out;
  auto entries = lib::sys::ReadDir(dir);
  // A directory that cannot be read looks the same as an empty one.
  if (!entries.ok()) return out;
  for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

}  // namespace e2e
