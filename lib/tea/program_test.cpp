// Tests of the full-screen runtime on a pseudo-terminal: messages, quitting,
// keys, frames.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/eventually_test.h"
#include "lib/tea/tea.h"

namespace lib::tea {
namespace {

using namespace std::chrono_literals;
using lib::base::testing::Eventually;

// Runs the full-screen runtime on a pseudo-terminal and checks what the model received, what was
// drawn and how the terminal was left. Run reads and draws on the slave side, while the test types
// on the master side, where a reader thread collects the drawing. A recording model logs its
// messages under a lock, so that another thread can wait for an entry before it types or sends a
// signal. Run blocks the test's thread, so such a helper is started before it and joined after it.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // Modes belong to the terminal and not to a descriptor, so this sees what a run, even one in a
  // child process, has set.
  termios Mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

// Collects what the program draws on the terminal.
class Screen {
 public:
  explicit Screen(int fd) : fd_(fd), thread_([this] { loop(); }) {}
  // The poll timeout of 10 ms bounds the wait for the reader. A Screen is declared after its Pty,
  // so it goes first and the master is still open while the thread reads.
  ~Screen() {
    stop_ = true;
    thread_.join();
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  // The text once it ends with the restore of the screen.
  std::string Final() {
    // The outcome of the wait is not checked: if the ending, 8 bytes long, never comes, the caller
    // gets the text so far.
    std::string t;
    Eventually([&] {
      t = Text();
      return t.size() >= 8 && t.compare(t.size() - 8, 8, "\x1b[?1049l") == 0;
    });
    return t;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(buf, static_cast<size_t>(n));
      }
    }
  }
  int fd_;
  std::mutex mu_;
  std::string text_;
  std::atomic<bool> stop_{false};
  // Declared last: members are initialised in this order, and the thread uses the others as soon
  // as it starts.
  std::thread thread_;
};

// Records its messages; quits on "q"; its first command is given.
class Recorder : public Model {
 public:
  explicit Recorder(Cmd init = {}) : init_(std::move(init)) {}
  // Each key but "q" is announced with a sent message.
  Recorder& Announce() {
    announce_ = true;
    return *this;
  }
  Cmd Init() override { return init_; }
  Cmd Update(const Msg& m) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (const std::string* k = AsKey(m)) {
      log_.push_back("key " + *k);
      if (*k == "q") return Cmd::Quit();
      if (announce_) return Cmd::Send(Msg(std::string("sent " + *k)));
    } else if (const auto* w = std::any_cast<WindowSizeMsg>(&m)) {
      log_.push_back("size " + std::to_string(w->Width) + "x" + std::to_string(w->Height));
      // Set after the entry is logged, so whoever waits for this flag finds the first size already
      // recorded.
      started_ = true;
    } else if (const auto* s = std::any_cast<std::string>(&m)) {
      log_.push_back(*s);
      if (*s == "done") return Cmd::Quit();
    }
    return {};
  }
  std::string View() override { return "line one\nline two"; }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  std::atomic<bool> started_{false};

 private:
  Cmd init_;
  bool announce_ = false;
  std::mutex mu_;
  std::vector<std::string> log_;
};

// ASSERT_TRUE returns only from the function it stands in: a wait that runs out fails the test,
// but the caller goes on.
void WaitFor(const std::atomic<bool>& flag) {
  ASSERT_TRUE(Eventually([&] { return flag.load(); }));
}

void WaitForEntry(Recorder& m, const std::string& entry) {
  ASSERT_TRUE(Eventually([&] {
    std::vector<std::string> log = m.Log();
    return std::find(log.begin(), log.end(), entry) != log.end();
  })) << "no "
      << entry;
}

Options OptionsFor(const Pty& p) {
  Options o;
  o.input = p.slave;
  o.output = p.slave;
  return o;
}

TEST(Program, BatchTimerAndWorkersDeliverTheirMessages) {
  Pty p;
  Screen screen(p.master);
  Cmd init = Cmd::Batch({
      Cmd::Func([] { return Msg(std::string("worker")); }),
      Cmd(),
      Cmd::Func([] { return Msg(); }),  // no message
      Cmd::Tick(300ms,                  // well after the worker, even on a loaded machine
                [] { return Msg(std::string("done")); }),
  });
  Recorder m(init);
  // Ends when the timer's message reaches Update. The empty command and the worker without a value
  // must not hold it up; the log should read size 80x24, worker, done.
  ASSERT_TRUE(lib::tea::Run(base::Context::Background(), m, OptionsFor(p)).ok());
  std::vector<std::string> log = m.Log();
  EXPECT_EQ(log.front(), "size 80x24");
  EXPECT_NE(std::find(log.begin(), log.end(), "worker"), log.end());
  EXPECT_EQ(log.back(), "done");
}

// A worker still busy when the run ends sees its context end, and Run
// returns only once it has returned.
TEST(Program, QuitEndsAndAwaitsTheWorkers) {
  Pty p;
  Screen screen(p.master);
  auto state = std::make_shared<std::atomic<int>>(0);  // 1 running, 2 saw the end, 3 returned
  Cmd init = Cmd::Batch({
      Cmd::Func([state](const base::Context& ctx) {
        *state = 1;
        while (!ctx.Done()) (void)ctx.Sleep(1h);
        *state = 2;
        // Without this pause a Run that did not wait might return just as the state reaches 3, and
        // the check below would miss it.
        std::this_thread::sleep_for(20ms);  // a little clean-up after the end
        *state = 3;
        return Msg(std::string("late"));
      }),
      Cmd::Func([state] {
        while (*state == 0) std::this_thread::sleep_for(1ms);
        // Sent only once the other worker is running, so that the quit finds it still busy.
        return Msg(std::string("done"));
      }),
  });
  Recorder m(init);
  ASSERT_TRUE(lib::tea::Run(base::Context::Background(), m, OptionsFor(p)).ok());
  EXPECT_EQ(*state, 3);
  std::vector<std::string> log = m.Log();
  EXPECT_EQ(std::find(log.begin(), log.end(), "late"), log.end());  // it came after the end
}

TEST(Program, KeysAndResizesBecomeMessages) {
  Pty p;
  Screen screen(p.master);
  Recorder m;
  std::thread typist([&] {
    WaitFor(m.started_);
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 40;
    ioctl(p.master, TIOCSWINSZ, &ws);
    // Setting the size makes the kernel signal only the foreground processes of that terminal, and
    // openpty does not make it this process's own, so the test raises the signal itself.
    raise(SIGWINCH);
    WaitForEntry(m, "size 100x40");
    // Four bytes but two keys: j, then ESC [ A, the up arrow.
    ASSERT_EQ(write(p.master, "j\x1b[A", 4), 4);
    WaitForEntry(m, "key up");
    ASSERT_EQ(write(p.master, "q", 1), 1);
  });
  ASSERT_TRUE(lib::tea::Run(base::Context::Background(), m, OptionsFor(p)).ok());
  typist.join();
  EXPECT_EQ(m.Log(),
            (std::vector<std::string>{"size 80x24", "size 100x40", "key j", "key up", "key q"}));
  // The frame was drawn line by line (read once the terminal has it all).
  std::string text = screen.Final();
  EXPECT_NE(text.find("\x1b[1;1Hline one"), std::string::npos);
  EXPECT_NE(text.find("\x1b[2;1Hline two"), std::string::npos);
}

// Keys read at once are handled in order, each followed by what it sent,
// before the next key.
TEST(Program, SentMessagesFollowTheirKeyInOrder) {
  Pty p;
  Screen screen(p.master);
  Recorder m;
  m.Announce();
  std::thread typist([&] {
    WaitFor(m.started_);
    // One write hands over all five keys together. Four of them give two entries each and q gives
    // one: nine after the size.
    ASSERT_EQ(write(p.master, "jjkkq", 5), 5);
  });
  ASSERT_TRUE(lib::tea::Run(base::Context::Background(), m, OptionsFor(p)).ok());
  typist.join();
  EXPECT_EQ(m.Log(), (std::vector<std::string>{"size 80x24", "key j", "sent j", "key j", "sent j",
                                               "key k", "sent k", "key k", "sent k", "key q"}));
}

TEST(Program, LinesAreCutToTheWidthAndTheFrameToTheHeight) {
  Pty p;
  struct winsize ws {};
  ws.ws_col = 5;
  ws.ws_row = 1;
  ioctl(p.master, TIOCSWINSZ, &ws);
  Screen screen(p.master);
  Recorder m(Cmd::Tick(1ms, [] { return Msg(std::string("done")); }));
  ASSERT_TRUE(lib::tea::Run(base::Context::Background(), m, OptionsFor(p)).ok());
  std::string text = screen.Final();
  // Five cells hold the word and the blank after it, so the sixth, an o, must be missing; one row
  // leaves no place for the second line.
  EXPECT_NE(text.find("line "), std::string::npos);
  EXPECT_EQ(text.find("line o"), std::string::npos);
  EXPECT_EQ(text.find("two"), std::string::npos);
}

// Every way out gives the terminal back as it was.
TEST(Program, RestoresTheTerminalOnEveryWayOut) {
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; when it
  // is ignored, the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);
  enum Way { Quit, Cancel, Terminate, WriteFails };
  for (Way way : {Quit, Cancel, Terminate, WriteFails}) {
    SCOPED_TRACE(way);
    Pty p;
    termios before = p.Mode();
    Screen screen(p.master);
    Recorder m;
    Options o = OptionsFor(p);
    int broken[2] = {-1, -1};
    if (way == WriteFails) {
      ASSERT_EQ(pipe(broken), 0);
      close(broken[0]);
      o.output = broken[1];
    }
    base::Context ctx;
    base::CancelFunc cancel = [] {};
    if (way == Cancel) std::tie(ctx, cancel) = base::WithCancel(base::Context::Background());
    // Turns the SIGTERM sent below into the end of the context, which is why this case expects the
    // same error as Cancel.
    if (way == Terminate) ctx = base::NotifyContext(base::Context::Background()).ctx;
    std::thread actor([&] {
      if (way == WriteFails) return;
      WaitFor(m.started_);
      if (way == Quit) {
        ASSERT_EQ(write(p.master, "q", 1), 1);
      }
      if (way == Cancel) cancel();
      if (way == Terminate) kill(getpid(), SIGTERM);
    });
    base::Status st = lib::tea::Run(ctx, m, o);
    actor.join();
    if (way == Quit) {
      EXPECT_TRUE(st.ok()) << st.error().Text();
    }
    if (way == Cancel || way == Terminate) {
      EXPECT_TRUE(base::Is(st.error(), base::ErrCanceled));
    }
    if (way == WriteFails) {
      EXPECT_FALSE(st.ok());
      close(broken[1]);
    }
    termios after = p.Mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    if (way != WriteFails) {
      std::string text = screen.Final();
      // Searching backwards from position 0 is a prefix test: the output must open with the switch
      // to the alternate screen. The last 14 bytes are 6 that show the cursor and 8 that leave
      // that screen.
      EXPECT_EQ(text.rfind("\x1b[?1049h", 0), 0u);
      EXPECT_TRUE(text.size() >= 14 && text.substr(text.size() - 14) == "\x1b[?25h\x1b[?1049l")
          << testing::PrintToString(text);
    }
  }
}

// A hang-up or a quit signal gives the terminal back, then ends the
// program as the signal does.
TEST(Program, RestoresTheTerminalOnHangUpAndQuitSignals) {
  for (int sig : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Pty p;
    termios before = p.Mode();
    // The signal has to kill the process that gets it, so the run takes place in a child. The
    // Screen comes after the fork, so its reader thread exists in the parent only.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit none {};
      setrlimit(RLIMIT_CORE, &none);  // no core file from the quit signal
      Recorder m;
      // _exit skips the exit handlers and unflushed output inherited from the test process. Either
      // status fails the check below, since the child has to die of the signal.
      _exit(lib::tea::Run(base::Context::Background(), m, OptionsFor(p)).ok() ? 0 : 1);
    }
    Screen screen(p.master);
    Eventually([&] { return screen.Text().find("line two") != std::string::npos; });
    ASSERT_NE(screen.Text().find("line two"), std::string::npos);
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // The parent's own slave descriptor is still open after the child's death, so the mode can be
    // read and compared.
    termios after = p.Mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    std::string text = screen.Final();
    EXPECT_TRUE(text.size() >= 14 && text.substr(text.size() - 14) == "\x1b[?25h\x1b[?1049l")
        << testing::PrintToString(text);
  }
}

// A hang-up the program ignores (nohup) does not end the run.
TEST(Program, AnIgnoredHangUpStaysIgnored) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  // Must be in place before Run, so that it finds the signal ignored; the old action is put back
  // after the run.
  sigaction(SIGHUP, &ign, &old);
  Pty p;
  Screen screen(p.master);
  Recorder m;
  std::thread typist([&] {
    WaitFor(m.started_);
    kill(getpid(), SIGHUP);
    std::this_thread::sleep_for(50ms);  // a hang-up handled would end the run first
    ASSERT_EQ(write(p.master, "q", 1), 1);
  });
  base::Status st = lib::tea::Run(base::Context::Background(), m, OptionsFor(p));
  typist.join();
  sigaction(SIGHUP, &old, nullptr);
  EXPECT_TRUE(st.ok()) << st.error().Text();
  EXPECT_EQ(m.Log().back(), "key q");
}

TEST(Program, RefusesAnInputThatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Recorder m;
  Options o;
  o.input = fds[0];
  o.output = fds[1];
  base::Status st = lib::tea::Run(base::Context::Background(), m, o);
  EXPECT_EQ(st.error().Text(), "the input is not a terminal");
  close(fds[0]);
  close(fds[1]);
}

TEST(Cmd, BatchDropsEmptyEntries) {
  EXPECT_TRUE(Cmd::Batch({}).empty());
  EXPECT_TRUE(Cmd::Batch({Cmd(), Cmd()}).empty());
  Cmd one = Cmd::Batch({Cmd(), Cmd::Quit()});
  EXPECT_EQ(one.kind(), Cmd::Kind::Quit);
  Cmd two = Cmd::Batch(
      {Cmd::Func([] { return Msg(1); }), Cmd(), Cmd::Tick(250ms, [] { return Msg(2); })});
  ASSERT_EQ(two.kind(), Cmd::Kind::Batch);
  ASSERT_EQ(two.Entries().size(), 2u);
  // The timer was third in the list and is second here, because the empty command before it was
  // dropped.
  EXPECT_EQ(two.Entries()[1].Delay(), 250ms);
  std::vector<Msg> msgs = Drain(two);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(std::any_cast<int>(msgs[0]), 1);
  EXPECT_EQ(std::any_cast<int>(msgs[1]), 2);
  // Given a pointer, any_cast yields null for another type instead of throwing.
  EXPECT_TRUE(std::any_cast<QuitMsg>(&Drain(Cmd::Quit()).at(0)));
  EXPECT_TRUE(Cmd::Send(Msg()).empty());
  std::vector<Msg> sent = Drain(Cmd::Batch({Cmd::Send(Msg(3)), Cmd::Func([] { return Msg(4); })}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::any_cast<int>(sent[0]), 3);
}

}  // namespace
}  // namespace lib::tea
