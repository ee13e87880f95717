// Tests of the output modes, the global and paging flag checks and the
// terminal tests.

#include "internal/cliio/output.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/cliio/testing_test.h"
#include "lib/base/redact.h"
#include "lib/cli/command.h"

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

}  // namespace
}  // namespace cliio
