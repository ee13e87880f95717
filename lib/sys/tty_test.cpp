// Tests of the terminal checks and of reading lines within a deadline.

#include "lib/sys/tty.h"
#include "lib/sys/pty_test.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

namespace lib::sys {
namespace {

using lib::base::Context;
using lib::base::Is;
using namespace std::chrono_literals;

// Runs the line reader against real pipes and a pseudo-terminal. A Pipe whose writer stays open
// gives a silent wait, and closing the writer gives the end of input. ThreadCount counts the
// entries of /proc/self/task, skipping "." and "..", so a test can compare the number before and
// after a read that timed out.
int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    CloseWriter();
    close(r);
  }
  void Write(std::string_view s) { EXPECT_EQ(write(w, s.data(), s.size()), ssize_t(s.size())); }
  void CloseWriter() {
    if (w >= 0) close(w);
    // Marks the writer as closed, so that the destructor, after a test that closed it early, does
    // not close a number that may by then belong to another descriptor.
    w = -1;
  }
};

TEST(TtyTest, IsTerminal) {
  int null = open("/dev/null", O_RDONLY);
  EXPECT_FALSE(IsTerminal(null));
  close(null);
  Pipe p;
  EXPECT_FALSE(IsTerminal(p.r));
  EXPECT_FALSE(IsTerminal(-1));
  auto [master, slave] = lib::sys::testing::OpenPty();
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(IsTerminal(slave));
  close(slave);
  close(master);
}

TEST(TtyTest, SilentPipeGivesTheDeadlineAndLeavesNoThread) {
  Pipe p;  // the writer stays open and never writes
  int before = ThreadCount();
  auto r = ReadLineWithin(Context::Background(), p.r, 30ms);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), lib::base::ErrDeadlineExceeded));
  EXPECT_EQ(ThreadCount(), before);
  // What is written later is still there for the next reader.
  p.Write("late\n");
  EXPECT_EQ(ReadLine(Context::Background(), p.r).value(), "late");
}

TEST(TtyTest, ReadsLinesWithoutTheirEndings) {
  Pipe p;
  // The lone '\n' is an empty line, which must come back as a value and not as the end of input.
  // "no break" is ended by closing the writer.
  p.Write("yes\r\n\nsecond\nno break");
  p.CloseWriter();
  const char* want[] = {"yes", "", "second", "no break"};
  for (const char* w : want) {
    auto r = ReadLineWithin(Context::Background(), p.r, 5s);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, w);
  }
  auto end = ReadLine(Context::Background(), p.r);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), ErrEOF));
  EXPECT_EQ(end.error().Text(), "EOF");
}

TEST(TtyTest, CancelEndsTheWait) {
  Pipe p;
  auto [ctx, cancel] = lib::base::WithCancel(Context::Background());
  // Before C++20 a lambda cannot capture a structured binding by name, hence the init-capture.
  std::thread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  // This context has no deadline, so poll waits full slices: a cancel at 20 ms is noticed when the
  // first slice ends, at about 50 ms.
  auto r = ReadLine(ctx, p.r);
  canceller.join();
  EXPECT_TRUE(Is(r.error(), lib::base::ErrCanceled));

  // Opening and closing yields a number that is no longer an open descriptor, which leads ReadLine
  // to its POLLNVAL branch.
  int bad = open("/dev/null", O_RDONLY);
  close(bad);
  EXPECT_EQ(ReadLine(Context::Background(), bad).error().Text(),
            "read fd " + std::to_string(bad) + ": bad file descriptor");
}

}  // namespace
}  // namespace lib::sys
