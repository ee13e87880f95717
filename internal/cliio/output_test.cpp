// Tests of the output modes, the global and paging flag checks and the
// terminal tests.

#include "internal/cliio/output.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/cliio/style.h"
#include "internal/cliio/testing_test.h"
#include "lib/base/redact.h"
#include "lib/cli/command.h"
#include "lib/term/color.h"

namespace cliio {
namespace {

using lib::base::Context;
using lib::base::Status;
using lib::cli::Args;
using lib::cli::Command;

// root --debug; root list --page --per-page --name; the action runs `check`.
struct Tree {
  Command root{"corvane", "test"};
  Command list{"list", "List things"};
  bool debug = false;
  int page = 0;
  int perPage = 0;
  std::string name;
  std::function<Status(Command&)> check;

  Tree() {
    root.PersistentFlags().BoolVar(&debug, "debug", false, "Debug");
    list.Flags().IntVar(&page, "page", 0, "Page");
    list.Flags().IntVar(&perPage, "per-page", 0, "Per page");
    list.Flags().StringVar(&name, "name", "", "Name");
    list.run = [this](Command& c, const Args&) { return check(c); };
    root.AddCommand(&list);
  }
  Status Run(std::vector<std::string> argv) { return root.Execute(Context(), argv); }
};

TEST(ValidatePaging, RefusesGivenValuesBelowOne) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;  // empty: passes
  } cases[] = {
      {{"list"}, ""},
      {{"list", "--page", "2", "--per-page=50"}, ""},
      {{"list", "--page", "0"}, "--page must be 1 or more, got 0"},
      {{"list", "--per-page=-5"}, "--per-page must be 1 or more, got -5"},
      {{"list", "--page", "0", "--per-page", "-1"}, "--page must be 1 or more, got 0"},
  };
  for (const Case& c : cases) {
    Tree t;
    t.check = [](Command& cmd) { return ValidatePaging(cmd, "page", "per-page", "missing"); };
    Status st = t.Run(c.argv);
    EXPECT_EQ(st.ok() ? "" : st.error().Text(), c.want) << c.argv.back();
  }
  Tree t;
  t.check = [](Command& cmd) { return ValidatePaging(cmd, "name"); };
  Status st = t.Run({"list", "--name", "x"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "trying to get int value of flag of type string");
}

struct Settings {
  bool Debug = false;
};

TEST(ApplyGlobalFlags, DebugFlagTurnsDebuggingOnOnly) {
  struct Case {
    std::vector<std::string> argv;
    bool stored, want;
  } cases[] = {
      {{"list", "--debug"}, false, true},
      {{"list", "--debug=false"}, true, true},
      {{"list"}, true, true},
      {{"list"}, false, false},
  };
  for (const Case& c : cases) {
    Tree t;
    Settings s{c.stored};
    t.check = [&](Command& cmd) {
      ApplyGlobalFlags(cmd, s);
      return Status();
    };
    ASSERT_TRUE(t.Run(c.argv).ok());
    EXPECT_EQ(s.Debug, c.want) << c.argv.back();
  }
}

// Runs `f` with descriptor `fd` standing in for `target` (0 or 1).
template <class F>
bool WithFd(int target, int fd, F&& f) {
  int saved = dup(target);
  dup2(fd, target);
  bool r = f();
  dup2(saved, target);
  close(saved);
  return r;
}

TEST(TerminalTests, NullDeviceFilesAndPipesAreNotTerminals) {
  int null = open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  char path[] = "/tmp/cliio-out-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);

  EXPECT_FALSE(WithFd(1, null, [] { return StdoutIsTerminal(); }));
  EXPECT_FALSE(WithFd(1, file, [] { return StdoutIsTerminal(); }));
  EXPECT_FALSE(WithFd(1, fds[1], [] { return StdoutIsTerminal(); }));
  EXPECT_TRUE(WithFd(1, slave, [] { return StdoutIsTerminal(); }));

  Streams saved = SetStreams(Streams{&Stdout(), &Stderr(), null});
  EXPECT_FALSE(StdinIsTerminal());
  SetStreams(Streams{&Stdout(), &Stderr(), fds[0]});
  EXPECT_FALSE(StdinIsTerminal());
  SetStreams(Streams{&Stdout(), &Stderr(), slave});
  EXPECT_TRUE(StdinIsTerminal());
  SetStreams(saved);

  for (int fd : {null, file, fds[0], fds[1], master, slave}) close(fd);
}

// Whatever writes to the program's streams, and however the text is cut
// into writes, the configured key never reaches them.
TEST(OutputStreams, TheKeyIsMaskedInEverythingPrinted) {
  std::ostringstream out, err;
  Streams saved = SetStreams(Streams{&out, &err, 0});
  lib::base::SetRedacted("sk-live-0123456789");
  Stdout() << "name: sk-live-01";  // a key cut over two writes
  Stdout() << "23456789\n";
  Stdout().flush();
  Progressf("echoed: Bearer %s", "sk-live-0123456789");
  Stdout() << "no key here";
  SetStreams(saved);  // flushes what was held
  lib::base::SetRedacted("");
  EXPECT_EQ(out.str(), "name: ****\nno key here");
  EXPECT_EQ(err.str(), "echoed: Bearer ****\n");
}

// However a text is cut into writes, what comes out is the text masked
// whole: keys across writes, side by side, at its start and at its end.
TEST(OutputStreams, AKeyIsMaskedWhereverTheWritesCutIt) {
  const std::string key = "sk-live-0123456789";
  const std::string text =
      key + " a " + key + key + "\n" + std::string(100, 'x') + "sk-live-01" + "\n" + key;
  for (size_t piece : {1, 2, 5, 17, 18, 19, 64, 1000}) {
    SCOPED_TRACE(piece);
    std::ostringstream out, err;
    Streams saved = SetStreams(Streams{&out, &err, 0});
    lib::base::SetRedacted(key);
    for (size_t at = 0; at < text.size(); at += piece) Stdout() << text.substr(at, piece);
    SetStreams(saved);
    lib::base::SetRedacted("");
    EXPECT_EQ(out.str(), lib::base::Redact(text, key));
    EXPECT_EQ(out.str().find(key), std::string::npos);
  }
}

// A short key is masked where it stands alone and nowhere else, with the
// same rule on both of its sides wherever the writes and flushes fall:
// words ending at a line's end keep their letters.
TEST(OutputStreams, AShortKeyIsMaskedOnlyAsAWholeWord) {
  struct Case {
    std::string key;
    std::function<void()> print;
    std::string want;
  } cases[] = {
      {"rk", [] { PrintLabelValue("Execution", "benchmark"); },
       "  Execution:           benchmark\n"},
      {"ed", [] { PrintLabelValue("Status", "completed"); }, "  Status:              completed\n"},
      {"1", [] { PrintLabelValue("ID", "03010000000001"); },
       "  ID:                  03010000000001\n"},
      {"rk", [] { PrintLabelValue("Key", "rk"); }, "  Key:                 ****\n"},
      {"rk",
       [] {
         Stdout() << "bench";
         Stdout().flush();
         Stdout() << "ma";
         Stdout() << "rk";
         Stdout().flush();
         Stdout() << "\nr";
         Stdout().flush();
         Stdout() << "k\nrk";
       },
       "benchmark\n****\n****"},
      {"ed",
       [] {
         Stdout() << "ed";
         Stdout().flush();
         Stdout() << "it ed";
       },
       "edit ****"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    Streams saved = SetStreams(Streams{&out, &err, 0});
    lib::base::SetRedacted(c.key);
    c.print();
    SetStreams(saved);
    lib::base::SetRedacted("");
    EXPECT_EQ(out.str(), c.want) << c.key;
  }
}

// Descriptors 1 and 2 replaced by `out` and `err` for the test's span, with
// the program's checked streams on them, as the entry point sets them.
class RealStreams {
 public:
  RealStreams(int out, int err) {
    lib::term::SetColorProfile(lib::term::ColorProfile::None);
    std::cout.flush();
    std::cerr.flush();
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    coutBuf_ = std::cout.rdbuf();
    cerrBuf_ = std::cerr.rdbuf();
    dup2(out, 1);
    dup2(err, 2);
    UseCheckedStandardStreams();
    saved_ = SetStreams(Streams{&std::cout, &std::cerr, 0});
  }
  ~RealStreams() {
    SetStreams(saved_);
    std::cout.rdbuf(coutBuf_);
    std::cerr.rdbuf(cerrBuf_);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
  }

 private:
  int savedOut_, savedErr_;
  std::streambuf* coutBuf_;
  std::streambuf* cerrBuf_;
  Streams saved_{nullptr, nullptr, 0};
};

// Text mode writes standard output in blocks, not a write or two a line: a
// socket of packets keeps each write apart, so the reader counts them.
TEST(OutputStreams, TextModeMakesOneWriteFor64KiB) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  std::vector<size_t> writes;
  std::string got;
  std::thread reader([&] {
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = recv(sv[1], buf.data(), buf.size(), 0)) > 0;) {
      writes.push_back(static_cast<size_t>(n));
      got.append(buf.data(), static_cast<size_t>(n));
    }
  });
  std::string want;
  {
    RealStreams real(sv[0], sv[0]);
    lib::base::SetRedacted("sk-live-0123456789");
    PrintTitle("Projects");
    want += "Projects\n";
    for (int i = 0; i < 3000; ++i) {
      const std::string id = "p-" + std::to_string(i);
      PrintLabelValueMuted("    ID", id);
      Stdout() << "  name " << i << "\n";
      want += "      ID:" + std::string(14, ' ') + id + "\n  name " + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(FlushStdout().ok());
    lib::base::SetRedacted("");
  }
  shutdown(sv[0], SHUT_WR);
  reader.join();
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(got, want);
  EXPECT_LE(writes.size(), (want.size() + 65535) / 65536) << writes.size() << " writes";
}

// Lines of the two streams come out in the order they were written, and a
// line on a terminal shows as soon as it ends.
TEST(OutputStreams, StandardOutputGoesOutAheadOfEveryErrorLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    RealStreams real(fds[1], fds[1]);
    PrintTitle("out 1");
    Progressf("progress %d", 1);
    PrintMuted("out 2");
    PrintLabelValue("Out", "3");
    PrintError("error 1");
    Stdout() << "out 4\n";
    std::cerr << "error 2\n";
    Stdout() << "out 5";
    EXPECT_TRUE(FlushStdout().ok());
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got,
            "out 1\nprogress 1\nout 2\n  Out:                 3\nerror 1\nout 4\nerror 2\nout 5");
}

TEST(OutputStreams, OnATerminalEachLineShowsAsItEnds) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  // What the terminal shows within a bound that only a lost line reaches.
  auto shown = [&](const std::string& want) {
    std::string got;
    char buf[256];
    while (got.size() < want.size()) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  {
    int null = open("/dev/null", O_WRONLY);
    RealStreams real(slave, null);
    close(null);
    PrintTitle("line 1");
    EXPECT_EQ(shown("line 1\n"), "line 1\n");
    PrintLabelValue("Key", "value");
    EXPECT_EQ(shown("  Key:                 value\n"), "  Key:                 value\n");
    Stdout() << "Type 'yes' to confirm: ";
    Stdout().flush();  // a prompt, before the answer is read
    EXPECT_EQ(shown("Type 'yes' to confirm: "), "Type 'yes' to confirm: ");
  }
  close(master);
  close(slave);
}

}  // namespace
}  // namespace cliio
