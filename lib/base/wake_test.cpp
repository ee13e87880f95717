// Tests of the wake-up descriptor of waits on descriptors.

#include "lib/base/wake.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <thread>

namespace lib::base {
namespace {

bool Readable(const WakeDescriptor& w) {
  pollfd p{w.fd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(WakeDescriptorTest, AWakeOnAnotherThreadEndsAPollUntilDrained) {
  WakeDescriptor w;
  ASSERT_GE(w.fd(), 0);
  EXPECT_FALSE(Readable(w));
  std::thread other([&w] {
    w.Wake();
    w.Wake();
  });
  pollfd p{w.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 60'000), 1);  // ends at the first wake, not at the limit
  other.join();
  // One drain takes every wake that came.
  w.Drain();
  EXPECT_FALSE(Readable(w));
  w.Wake();
  EXPECT_TRUE(Readable(w));
}

}  // namespace
}  // namespace lib::base
