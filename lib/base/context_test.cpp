// Tests of contexts: cancellation, deadlines, values, sleeps and signals.

#include "lib/base/context.h"

#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
}  // namespace lib::base
