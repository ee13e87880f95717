// The event loop: one thread polls the terminal, the resize signal and the
// inbox of worker results, runs Update for each message and draws the
// frame; commands' functions run on worker threads, and the messages a
// model sends itself go straight into the loop's queue.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/base/fmt.h"
#include "lib/tea/keys.h"
#include "lib/tea/tea.h"
#include "lib/term/color.h"
#include "lib/term/text.h"

namespace lib::tea {

using lib::base::Context;
using lib::base::Errorf;
using lib::base::Status;
using Clock = std::chrono::steady_clock;

namespace {

std::string Errno() {
  return std::strerror(errno);
}

// Writes all of `s`; false on a failure other than an interruption.
bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void DrainFd(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// ---- the inbox: worker results, and wake-ups, for the loop thread

class Inbox {
 public:
  ~Inbox() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  Status Open() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
      return Errorf("failed to make a pipe: %s", Errno());
    return lib::base::Ok();
  }
  int ReadFd() const { return fds_[0]; }
  void Post(Msg m) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      if (m.has_value()) q_.push_back(std::move(m));
    }
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &b, 1);
  }
  void Wake() { Post(Msg()); }
  std::deque<Msg> Take() {
    DrainFd(fds_[0]);
    std::lock_guard<std::mutex> lock(mu_);
    std::deque<Msg> out;
    out.swap(q_);
    return out;
  }
  // Results that arrive after this are dropped.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    q_.clear();
  }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mu_;
  std::deque<Msg> q_;
  bool closed_ = false;
};

// ---- signals, handed to the loop through a pipe each: the resize signal,
// and the hang-up and quit signals, after which the program ends as they
// say, but only once the terminal is given back

std::atomic<int> g_signalWrite[NSIG];

void OnSignal(int sig) {
  int saved = errno;
  int fd = sig > 0 && sig < NSIG ? g_signalWrite[sig].load() : -1;
  if (fd >= 0) {
    char b = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

class SignalPipe {
 public:
  explicit SignalPipe(std::vector<int> signals)
      : signals_(std::move(signals)), old_(signals_.size()), installed_(signals_.size()) {}
  ~SignalPipe() {
    Uninstall();
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  Status Install() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
      return Errorf("failed to make a pipe: %s", Errno());
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < signals_.size(); ++i) {
      if (::sigaction(signals_[i], nullptr, &old_[i]) != 0)
        return Errorf("failed to watch signals: %s", Errno());
      // A signal the program ignores (nohup) stays ignored.
      if (old_[i].sa_handler == SIG_IGN && !(old_[i].sa_flags & SA_SIGINFO)) continue;
      g_signalWrite[signals_[i]] = fds_[1];
      if (::sigaction(signals_[i], &sa, nullptr) != 0)
        return Errorf("failed to watch signals: %s", Errno());
      installed_[i] = true;
    }
    return lib::base::Ok();
  }
  // The handlers the program had before.
  void Uninstall() {
    for (size_t i = 0; i < signals_.size(); ++i) {
      if (installed_[i]) ::sigaction(signals_[i], &old_[i], nullptr);
      installed_[i] = false;
      g_signalWrite[signals_[i]] = -1;
    }
  }
  int ReadFd() const { return fds_[0]; }

 private:
  std::vector<int> signals_;
  std::vector<struct sigaction> old_;
  std::vector<bool> installed_;
  int fds_[2] = {-1, -1};
};

// ---- the terminal: raw mode and the screen, restored by Restore or the destructor

class Terminal {
 public:
  explicit Terminal(const Options& o) : o_(o) {}
  ~Terminal() { Restore(); }

  Status Open() {
    if (!::isatty(o_.input)) return lib::base::Error::New("the input is not a terminal");
    if (::tcgetattr(o_.input, &saved_) != 0) {
      return Errorf("failed to read the terminal's settings: %s", Errno());
    }
    struct termios raw = saved_;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(o_.input, TCSANOW, &raw) != 0) {
      return Errorf("failed to set the terminal's raw mode: %s", Errno());
    }
    open_ = true;
    std::string enter;
    if (o_.altScreen) enter += "\x1b[?1049h";
    enter += "\x1b[?25l\x1b[2J\x1b[H";
    if (!WriteAll(o_.output, enter)) return Errorf("failed to write to the terminal: %s", Errno());
    return lib::base::Ok();
  }

  void Restore() {
    if (!open_) return;
    open_ = false;
    std::string leave = "\x1b[0m\x1b[?25h";
    if (o_.altScreen) leave += "\x1b[?1049l";
    WriteAll(o_.output, leave);
    ::tcsetattr(o_.input, TCSANOW, &saved_);
  }

  // The window size; {0, 0} when neither descriptor knows it.
  WindowSizeMsg Size() const {
    struct winsize ws {};
    if (::ioctl(o_.output, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
      if (::ioctl(o_.input, TIOCGWINSZ, &ws) != 0) return {};
    }
    return WindowSizeMsg{ws.ws_col, ws.ws_row};
  }

 private:
  Options o_;
  struct termios saved_ {};
  bool open_ = false;
};

// ---- the end of the context, turned into a wake-up of the loop

class ContextWatch {
 public:
  ContextWatch(const Context& ctx, std::shared_ptr<Inbox> inbox) {
    auto [child, cancel] = lib::base::WithCancel(ctx);
    cancel_ = cancel;
    thread_ = std::thread([child = child, inbox] {
      while (!child.Done()) (void)child.Sleep(std::chrono::hours(1));
      inbox->Wake();
    });
  }
  ~ContextWatch() {
    cancel_();
    thread_.join();
  }

 private:
  lib::base::CancelFunc cancel_;
  std::thread thread_;
};

// ---- drawing: only the lines that changed since the last frame

class Renderer {
 public:
  // The bytes that turn the last frame into this one.
  std::string Frame(std::string_view view, WindowSizeMsg size) {
    std::string out;
    if (size.Width != size_.Width || size.Height != size_.Height) {
      size_ = size;
      last_.clear();
      out += "\x1b[2J";
    }
    std::vector<std::string> lines;
    for (std::string_view l : lib::term::Lines(view)) {
      if (size.Height > 0 && static_cast<int>(lines.size()) >= size.Height) break;
      if (size.Width > 0 && lib::term::Width(l) > size.Width) {
        lines.push_back(lib::term::Truncate(l, size.Width));
      } else {
        lines.emplace_back(l);
      }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < last_.size() && last_[i] == lines[i]) continue;
      out += "\x1b[" + std::to_string(i + 1) + ";1H";
      out += lines[i];
      out += "\x1b[0m";
      // At the full width the cursor waits on the last cell: an erase there
      // would wipe that cell.
      if (size.Width <= 0 || lib::term::Width(lines[i]) < size.Width) out += "\x1b[K";
    }
    for (size_t i = lines.size(); i < last_.size(); ++i) {
      out += "\x1b[" + std::to_string(i + 1) + ";1H\x1b[K";
    }
    last_ = std::move(lines);
    return out;
  }

 private:
  WindowSizeMsg size_{-1, -1};
  std::vector<std::string> last_;
};

struct Timer {
  Clock::time_point at;
  std::function<Msg()> fn;
};

// The worker threads of Func commands: Run waits for all of them to end
// before it returns, so none is left calling into what the program is
// tearing down.
class Workers {
 public:
  void Start(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

class Loop {
 public:
  // `work` is the context of the Func commands, run by `workers`.
  Loop(const Context& ctx, const Context& work, Workers& workers, Model& model, const Options& o,
       Terminal& term, std::shared_ptr<Inbox> inbox, int winchFd, int endFd)
      : ctx_(ctx),
        work_(work),
        workers_(workers),
        model_(model),
        o_(o),
        term_(term),
        inbox_(std::move(inbox)),
        winchFd_(winchFd),
        endFd_(endFd) {}

  // The hang-up or quit signal that ended the run; 0 for none.
  int Signal() const { return signal_; }

  Status Run() {
    size_ = term_.Size();
    execute(model_.Init());
    for (Msg& m : sent_) pending_.push_back(std::move(m));
    sent_.clear();
    pending_.push_back(size_);
    while (true) {
      if (ctx_.Done()) return ctx_.Err();
      bool drew = false;
      while (!pending_.empty()) {
        Msg m = std::move(pending_.front());
        pending_.pop_front();
        if (std::any_cast<QuitMsg>(&m)) return lib::base::Ok();
        execute(model_.Update(m));
        if (quit_) return lib::base::Ok();
        // What the update sent comes next, ahead of the keys still waiting.
        pending_.insert(pending_.begin(), std::make_move_iterator(sent_.begin()),
                        std::make_move_iterator(sent_.end()));
        sent_.clear();
        drew = true;
      }
      if (drew || first_) {
        first_ = false;
        std::string bytes = renderer_.Frame(model_.View(), size_);
        if (!bytes.empty() && !WriteAll(o_.output, bytes)) {
          return Errorf("failed to write to the terminal: %s", Errno());
        }
      }
      TRY(wait());
      if (signal_) return lib::base::Ok();
    }
  }

 private:
  void execute(const Cmd& cmd) {
    switch (cmd.kind()) {
      case Cmd::Kind::None:
        return;
      case Cmd::Kind::Quit:
        quit_ = true;
        return;
      case Cmd::Kind::Send:
        sent_.push_back(cmd.Call());
        return;
      case Cmd::Kind::Batch:
        for (const Cmd& c : cmd.Entries()) execute(c);
        return;
      case Cmd::Kind::Tick:
        timers_.push_back(Timer{Clock::now() + cmd.Delay(), [cmd] { return cmd.Call(); }});
        return;
      case Cmd::Kind::Func: {
        std::shared_ptr<Inbox> inbox = inbox_;
        Context work = work_;
        workers_.Start([cmd, inbox, work] { inbox->Post(cmd.Call(work)); });
        return;
      }
    }
  }

  // Waits for input, a resize, a result, a timer or the end of the context,
  // and queues what came.
  Status wait() {
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> until;
    for (const Timer& t : timers_) {
      if (!until || t.at < *until) until = t.at;
    }
    if (decoder_.Pending()) {
      Clock::time_point esc = lastInput_ + o_.escTimeout;
      if (!until || esc < *until) until = esc;
    }
    int timeout = -1;
    if (until) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
    }
    pollfd fds[4] = {{o_.input, POLLIN, 0},
                     {winchFd_, POLLIN, 0},
                     {inbox_->ReadFd(), POLLIN, 0},
                     {endFd_, POLLIN, 0}};
    int n = ::poll(fds, 4, timeout);
    if (n < 0 && errno != EINTR) return Errorf("failed to wait for input: %s", Errno());
    if (n > 0 && (fds[3].revents & POLLIN)) {
      char b = 0;
      if (::read(endFd_, &b, 1) == 1) signal_ = b;
      return lib::base::Ok();
    }
    now = Clock::now();
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t got = ::read(o_.input, buf, sizeof buf);
      if (got == 0) return lib::base::Error::New("the terminal closed");
      if (got < 0 && errno != EINTR && errno != EAGAIN) {
        return Errorf("failed to read the terminal: %s", Errno());
      }
      if (got > 0) {
        lastInput_ = now;
        for (std::string& k : decoder_.Feed(std::string_view(buf, static_cast<size_t>(got)))) {
          pending_.push_back(KeyMsg{std::move(k)});
        }
      }
    }
    if (decoder_.Pending() && now >= lastInput_ + o_.escTimeout) {
      for (std::string& k : decoder_.Flush()) pending_.push_back(KeyMsg{std::move(k)});
    }
    if (n > 0 && (fds[1].revents & POLLIN)) {
      DrainFd(winchFd_);
      WindowSizeMsg s = term_.Size();
      if (s.Width != size_.Width || s.Height != size_.Height) {
        size_ = s;
        pending_.push_back(s);
      }
    }
    if (n > 0 && (fds[2].revents & POLLIN)) {
      for (Msg& m : inbox_->Take()) pending_.push_back(std::move(m));
    }
    for (size_t i = 0; i < timers_.size();) {
      if (timers_[i].at <= now) {
        Msg m = timers_[i].fn();
        if (m.has_value()) pending_.push_back(std::move(m));
        timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    return lib::base::Ok();
  }

  const Context& ctx_;
  const Context& work_;
  Workers& workers_;
  Model& model_;
  Options o_;
  Terminal& term_;
  std::shared_ptr<Inbox> inbox_;
  int winchFd_;
  int endFd_;
  int signal_ = 0;
  WindowSizeMsg size_;
  std::deque<Msg> pending_;
  std::vector<Msg> sent_;  // by the update running now
  std::vector<Timer> timers_;
  KeyDecoder decoder_;
  Clock::time_point lastInput_;
  Renderer renderer_;
  bool quit_ = false;
  bool first_ = true;
};

}  // namespace

// While the program runs on a terminal, the full-screen colour profile
// holds: under NO_COLOR, bold and reverse video still mark what colour
// would (the selection above all).
class FullScreenColors {
 public:
  explicit FullScreenColors(int output) : before_(lib::term::CurrentColorProfile()) {
    if (!::isatty(output)) return;
    lib::term::ColorProfile p = lib::term::FullScreenColorProfile(before_, lib::term::ProcessEnv);
    if (p == before_) return;
    lib::term::SetColorProfile(p);
    changed_ = true;
  }
  ~FullScreenColors() {
    if (changed_) lib::term::SetColorProfile(before_);
  }

 private:
  lib::term::ColorProfile before_;
  bool changed_ = false;
};

Status Run(const Context& ctx, Model& model, const Options& o) {
  if (ctx.Done()) return ctx.Err();
  auto inbox = std::make_shared<Inbox>();
  TRY(inbox->Open());
  SignalPipe winch({SIGWINCH});
  TRY(winch.Install());
  SignalPipe ends({SIGHUP, SIGQUIT});
  TRY(ends.Install());
  Terminal term(o);
  TRY(term.Open());
  FullScreenColors colors(o.output);
  Status st;
  int sig = 0;
  Workers workers;
  auto [work, endWork] = lib::base::WithCancel(ctx);
  {
    ContextWatch watch(ctx, inbox);
    Loop loop(ctx, work, workers, model, o, term, inbox, winch.ReadFd(), ends.ReadFd());
    st = loop.Run();
    sig = loop.Signal();
  }
  if (sig) {
    // The screen first: the signal's own way out does not wait for workers.
    term.Restore();
    ends.Uninstall();
    ::raise(sig);
    st = Errorf("ended by signal %d", sig);  // a handler of the program's own let it live
  }
  endWork();
  workers.Wait();
  inbox->Close();
  term.Restore();
  return st;
}

}  // namespace lib::tea
