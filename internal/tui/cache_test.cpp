// Tests of the dashboard's list cache: ages, expiry and invalidation.

#include "internal/tui/cache.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

using namespace std::chrono_literals;

TEST(Cache, AgesAndExpiry) {
  SteadyTime now{};
  Cache c(10min, [&] { return now; });
  c.Set("changesets:p", 1);
  std::optional<CacheEntry> e = c.Get("changesets:p");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Age(c.Now()), 0ns);
  EXPECT_EQ(std::any_cast<int>(e->Value), 1);
  now += 10min;  // exactly at ExpiresAt: live
  EXPECT_TRUE(c.Get("changesets:p"));
  now += 1ns;
  EXPECT_FALSE(c.Get("changesets:p"));
  EXPECT_EQ(c.Size(), 1u);   // expired, still held
  c.Set("changesets:p", 2);  // replaces value and times
  e = c.Get("changesets:p");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::any_cast<int>(e->Value), 2);
  EXPECT_EQ(e->CachedAt, now);
  EXPECT_EQ(e->ExpiresAt, now + 10min);
}

TEST(Cache, Invalidation) {
  Cache c(1min);
  for (const char* k : {"plans:p", "plans:pq", "tasks:p", "discovery:p"}) c.Set(k, 0);
  c.Invalidate("absent");
  EXPECT_EQ(c.Size(), 4u);
  c.Invalidate("plans:p");  // exact keys only
  EXPECT_FALSE(c.Get("plans:p"));
  EXPECT_TRUE(c.Get("plans:pq"));
  c.Set("plans:p", 0);
  c.InvalidatePrefix("plans:");
  EXPECT_EQ(c.Size(), 2u);
  EXPECT_TRUE(c.Get("tasks:p"));
  c.Clear();
  EXPECT_EQ(c.Size(), 0u);
  EXPECT_EQ(DiscoveryRunsKey("p") + ChangesetsKey("p") + PlansKey("p") + TasksKey("p"),
            "discovery:pchangesets:pplans:ptasks:p");
}

}  // namespace
}  // namespace tui
