// Tests of contexts: cancellation, deadlines, values, sleeps and signals.

#include "lib/base/context.h"
#include "lib/base/wake.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace lib::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_TRUE(bg.Sleep(1ms).ok());
}

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  EXPECT_FALSE(parent.Err());
  auto [other, cancelOther] = WithCancel(parent);
  cancelParent();
  EXPECT_TRUE(Is(other.Err(), ErrCanceled));
  EXPECT_EQ(other.Err().Text(), "context canceled");
  cancelOther();
}

TEST(ContextTest, DeadlineIsDistinctFromCancel) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5ms);
  Error e = ctx.Sleep(10s).error();  // wakes at the deadline, not after ten seconds
  EXPECT_TRUE(Is(e, ErrDeadlineExceeded));
  EXPECT_FALSE(Is(e, ErrCanceled));
  EXPECT_EQ(e.Text(), "context deadline exceeded");
  cancel();  // a later cancel keeps the first end
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, EarlierCancelWinsOverLaterDeadline) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithTimeout(parent, 20ms);
  cancelParent();
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  cancelChild();
}

TEST(ContextTest, ATimeOutPastTheClocksRangeIsTheLastInstant) {
  for (Duration d :
       {Duration::max(), Duration::max() - Duration(1), Duration(std::chrono::hours(2562047))}) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), d);
    ASSERT_TRUE(ctx.Deadline());
    EXPECT_GT(*ctx.Deadline(), std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
    EXPECT_FALSE(ctx.Err()) << d.count();
    cancel();
  }
}

TEST(ContextTest, ChildDeadlineNotLaterThanParent) {
  auto [p, cp] = WithTimeout(Context::Background(), 1h);
  auto [c, cc] = WithTimeout(p, 2h);
  ASSERT_TRUE(c.Deadline());
  EXPECT_EQ(*c.Deadline(), *p.Deadline());
  cc();
  cp();
}

TEST(ContextTest, SleepWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(ctx);
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(5ms);
    c();
  });
  Error e = child.Sleep(10s).error();
  t.join();
  EXPECT_TRUE(Is(e, ErrCanceled));
  cancelChild();
}

TEST(ContextTest, ValuesAreFoundThroughAncestors) {
  static const int keyA = 0, keyB = 0;
  Context a = WithValue(Context::Background(), &keyA, std::string("x"));
  auto [c, cancel] = WithCancel(a);
  Context b = WithValue(c, &keyB, 42);
  ASSERT_NE(b.Value(&keyA), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*b.Value(&keyA)), "x");
  EXPECT_EQ(std::any_cast<int>(*b.Value(&keyB)), 42);
  EXPECT_EQ(a.Value(&keyB), nullptr);
  cancel();
}

TEST(ContextTest, FirstSignalCancelsLaterOnesAreAbsorbed) {
  SignalWatch w = NotifyContext(Context::Background());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(Is(w.ctx.Sleep(5s).error(), ErrCanceled));
  // A second signal must not end the process.
  ASSERT_EQ(raise(SIGTERM), 0);
  std::this_thread::sleep_for(10ms);
  w.stop();
  SUCCEED() << "still running after the second signal";
}

// The watch delivers a signal that came before anything waited to the first
// look at the context, whether or not its thread runs yet.
TEST(ContextTest, ASignalBeforeAnyWaitEndsTheFirstLook) {
  SignalWatch w = NotifyContext(Context::Background());
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(Is(w.ctx.Err(), ErrCanceled));
  w.stop();
}

// A waiter learns of its context's cancel from whoever cancels, once, and
// of nothing else.
TEST(ContextTest, OnCancelWakesForItsOwnContextOnly) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [ctx, cancel] = WithCancel(parent);
  auto [sibling, cancelSibling] = WithCancel(parent);
  int woken = 0, stoppedWoken = 0, earlyWoken = 0;
  CancelFunc stop = OnCancel(ctx, [&] { ++woken; });
  CancelFunc stopped = OnCancel(ctx, [&] { ++stoppedWoken; });
  stopped();
  cancelSibling();
  EXPECT_EQ(woken, 0);
  cancelParent();  // an ancestor's cancel ends ctx too
  cancel();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(stoppedWoken, 0);
  CancelFunc late = OnCancel(ctx, [&] { ++earlyWoken; });
  EXPECT_EQ(earlyWoken, 1) << "an ended context calls at once";
  stop();
  late();
  // Background is never cancelled: nothing is kept for it.
  OnCancel(Context::Background(), [] { FAIL(); })();
}

// The descriptor turns readable at a signal; delivering cancels the watch's
// context and empties it. Alone in its process, so that no watcher thread
// empties it first.
void SignalDescriptorChild() {
  SignalWatch w = NotifyContext(Context::Background());
  pollfd p{SignalDescriptor(), POLLIN, 0};
  if (p.fd < 0 || poll(&p, 1, 0) != 0) std::_Exit(1);
  bool woken = false;
  CancelFunc stop = OnCancel(w.ctx, [&] { woken = true; });
  raise(SIGINT);
  if (poll(&p, 1, 10000) != 1 || woken) std::_Exit(2);
  DeliverSignals();
  if (!woken || !Is(w.ctx.Err(), ErrCanceled)) std::_Exit(3);
  if (poll(&p, 1, 0) != 0) std::_Exit(4);
  stop();
  std::_Exit(0);
}

TEST(ContextDeathTest, SignalDescriptorAnnouncesASignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalDescriptorChild(), ::testing::ExitedWithCode(0), "");
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A command that never waits runs on one thread; the first sleep starts the
// watcher, and Ctrl-C still ends that sleep.
TEST(ContextDeathTest, TheWatchThreadStartsAtTheFirstSleep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SignalWatch w = NotifyContext(Context::Background());
        if (ThreadCount() != 1 || w.ctx.Err()) std::_Exit(1);
        if (!w.ctx.Sleep(1ms).ok() || ThreadCount() != 2) std::_Exit(2);
        std::thread([] {
          std::this_thread::sleep_for(20ms);
          kill(getpid(), SIGINT);
        }).detach();
        if (!Is(w.ctx.Sleep(5s).error(), ErrCanceled)) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lib::base
