// Tests of instants: RFC 3339 forms, layouts, the zero time and the clock.

#include "lib/base/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace lib::base {
namespace {

using namespace std::chrono_literals;

// Sets TZ for one test and restores it.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // Copies the old value into a string, because the pointer from getenv may no longer hold after
    // setenv.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ; localtime_r isn't required to do so itself.
    tzset();
  }
  ~ScopedTZ() {
    // An unset variable is told apart from one set to empty, and is removed again rather than left
    // empty.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// One input with each form expected from it. offset is in seconds east of UTC, and unixSec is the
// instant after that offset has been taken off.
struct RoundTrip {
  const char* in;
  const char* nano;     // FormatRFC3339Nano of the parsed time
  const char* seconds;  // FormatRFC3339
  const char* utc;      // UTC().FormatRFC3339Nano()
  int offset;
  int64_t unixSec;
  int nsec;
};

// The rows mix inputs that fit the twenty-character direct reading with ones that need the general
// parser, such as those with a fraction or a numeric zone. The year limits 0000 and 9999 and a
// fraction before 1970 are among them.
TEST(TimeTest, RFC3339RoundTrips) {
  const RoundTrip cases[] = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z",
       "2024-01-02T03:04:05Z", 0, 1704164645, 0},
      {"2024-01-02T03:04:05.123456789+05:30", "2024-01-02T03:04:05.123456789+05:30",
       "2024-01-02T03:04:05+05:30", "2024-01-01T21:34:05.123456789Z", 19800, 1704144845, 123456789},
      {"2024-01-02T03:04:05.120-07:00", "2024-01-02T03:04:05.12-07:00", "2024-01-02T03:04:05-07:00",
       "2024-01-02T10:04:05.12Z", -25200, 1704189845, 120000000},
      // Digits past nanoseconds are dropped, not rounded.
      {"2024-01-02T03:04:05.9999999999Z", "2024-01-02T03:04:05.999999999Z", "2024-01-02T03:04:05Z",
       "2024-01-02T03:04:05.999999999Z", 0, 1704164645, 999999999},
      // Lower-case separators and a comma before the fraction are read too.
      {"2024-01-02t03:04:05,5z", "2024-01-02T03:04:05.5Z", "2024-01-02T03:04:05Z",
       "2024-01-02T03:04:05.5Z", 0, 1704164645, 500000000},
      {"2024-01-02t03:04:05z", "2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z",
       "2024-01-02T03:04:05Z", 0, 1704164645, 0},
      {"2023-12-31T23:59:59Z", "2023-12-31T23:59:59Z", "2023-12-31T23:59:59Z",
       "2023-12-31T23:59:59Z", 0, 1704067199, 0},
      {"2024-01-01T00:30:00+01:00", "2024-01-01T00:30:00+01:00", "2024-01-01T00:30:00+01:00",
       "2023-12-31T23:30:00Z", 3600, 1704065400, 0},
      {"2024-02-29T12:00:00.000Z", "2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z",
       "2024-02-29T12:00:00Z", 0, 1709208000, 0},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z",
       "1969-12-31T23:59:59.5Z", 0, -1, 500000000},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z",
       "0000-01-01T00:00:00Z", 0, -62167219200, 0},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59.999999999Z", 0, 253402300799, 999999999},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
       "0001-01-01T00:00:00Z", 0, -62135596800, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    EXPECT_EQ(t->Offset(), c.offset);
    EXPECT_EQ(t->Unix(), c.unixSec);
    // For 1969-12-31T23:59:59.5Z this is 500000000 with unixSec -1: the nanoseconds count forward
    // from the second, also before 1970.
    EXPECT_EQ(t->Nanosecond(), c.nsec);
    EXPECT_EQ(t->FormatRFC3339Nano().value(), c.nano);
    EXPECT_EQ(t->FormatRFC3339().value(), c.seconds);
    EXPECT_EQ(t->UTC().FormatRFC3339Nano().value(), c.utc);
    // Changing the offset must not move the instant, so Equal holds where == might not.
    EXPECT_TRUE(t->Equal(t->UTC()));
    // The written text reads back as the same instant and offset.
    auto again = ParseRFC3339(t->FormatRFC3339Nano().value());
    ASSERT_TRUE(again.ok());
    // == compares the offset as well, so this fails if the zone is lost in writing or reading.
    EXPECT_EQ(*again, *t);
  }
}

// Each text is compared in full, including the part quoted as unread, which pins how far the
// parser had got. "2024-04-00" passes the first look at the day and is refused only by the final
// check, and "+24:00" is reported as an unreadable zone rather than as out of range.
TEST(TimeTest, RFC3339ReadingErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-01-02",
       R"(parsing time "2024-01-02" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"2024-01-02T03:04:05",
       R"(parsing time "2024-01-02T03:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-01-02T03:04:05+0100",
       R"(parsing time "2024-01-02T03:04:05+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
      {"2024-01-02T03:04:05.Z",
       R"(parsing time "2024-01-02T03:04:05.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"24-01-02T03:04:05Z",
       R"(parsing time "24-01-02T03:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "24-01-02T03:04:05Z" as "2006")"},
      {"2024/01/02T03:04:05Z",
       R"(parsing time "2024/01/02T03:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "/01/02T03:04:05Z" as "-")"},
      {"2024-13-02T03:04:05Z", R"(parsing time "2024-13-02T03:04:05Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-04-00T00:00:00Z", R"(parsing time "2024-04-00T00:00:00Z": day out of range)"},
      {"2024-01-02T24:00:00Z", R"(parsing time "2024-01-02T24:00:00Z": hour out of range)"},
      {"2024-01-02T03:60:00Z", R"(parsing time "2024-01-02T03:60:00Z": minute out of range)"},
      {"2024-01-02T03:04:60Z", R"(parsing time "2024-01-02T03:04:60Z": second out of range)"},
      {"2024-01-0xT03:04:05Z",
       R"(parsing time "2024-01-0xT03:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "0xT03:04:05Z" as "02")"},
      {"2024-01-02 03:04:05Z",
       R"(parsing time "2024-01-02 03:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 03:04:05Z" as "T")"},
      {"2024-01-02T03:04:05Zjunk",
       R"(parsing time "2024-01-02T03:04:05Zjunk": extra text: "junk")"},
      {"2024-01-02T03:04:05+24:00",
       R"(parsing time "2024-01-02T03:04:05+24:00" as "2006-01-02T15:04:05Z07:00": cannot parse "+24:00" as "Z07:00")"},
      {"\xff",
       R"(parsing time "\xff" as "2006-01-02T15:04:05Z07:00": cannot parse "\xff" as "2006")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto t = ParseRFC3339(in);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().Text(), want);
  }
}

TEST(TimeTest, ZeroTimeAndYearLimits) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  // Only the instant decides IsZero, so another offset makes no difference.
  EXPECT_TRUE(zero.In(3600).IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano().value(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Year(), 1);

  // Pairs a time that can't be written as RFC 3339 with the error expected from both writers.
  const std::pair<Time, const char*> bad[] = {
      {Time::Date(10000, 1, 1, 0, 0, 0), "year outside of range [0,9999]"},
      {Time::Date(-1, 12, 31, 23, 59, 59), "year outside of range [0,9999]"},
      // The offset moves the civil year outside even though the UTC year is inside.
      {Time::Date(9999, 12, 31, 23, 0, 0).In(3600), "year outside of range [0,9999]"},
      {Time::Date(2024, 1, 1, 0, 0, 0).In(24 * 3600), "timezone hour outside of range [0,23]"},
  };
  for (const auto& [t, want] : bad) {
    // Format has no limits on year or offset, so it can label even these rows.
    SCOPED_TRACE(t.Format(kRFC3339Nano));
    EXPECT_EQ(t.FormatRFC3339Nano().error().Text(), want);
    EXPECT_EQ(t.FormatRFC3339().error().Text(), want);
  }
}

TEST(TimeTest, Layouts) {
  // 5000000 ns is 5 ms, so the fraction has leading zeros to keep: ".000" and ".999" both give
  // ".005", and ",000000" gives ",005000". November 2 is day 304 + 2 = 306 of 2026.
  Time t = Time::Date(2026, 11, 2, 14, 3, 9, 5000000, 3600);
  const std::pair<std::string_view, const char*> cases[] = {
      {kLayoutStamp, "20261102-140309"},
      {kLayoutDateTime, "2026/11/02 14:03:09"},
      {kLayoutClock, "14:03:09"},
      {"Mon Jan _2 3:04PM", "Mon Nov  2 2:03PM"},
      {"Monday, January 2, 06", "Monday, November 2, 26"},
      {"2006-01-02 15:04:05.000 -0700 MST", "2026-11-02 14:03:09.005 +0100 +0100"},
      {"05.999|05,000000|Z07|-07:00:00|002", "09.005|09,005000|+01|+01:00:00|306"},
  };
  for (const auto& [layout, want] : cases) {
    EXPECT_EQ(t.Format(layout), want) << layout;
  }
  // At offset zero MST is written "UTC" and the Z form "Z"; at +01:00 above, MST falls back to the
  // numeric "+0100".
  EXPECT_EQ(t.UTC().Format("15:04:05 MST Z07:00"), "13:03:09 UTC Z");
  EXPECT_EQ(t.UTC().String(), "2026-11-02 13:03:09.005 +0000 UTC");
  // The trimmed fraction of a whole second disappears together with its point.
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00 +0000 UTC");
}

TEST(TimeTest, LocalUsesTheProcessZone) {
  // A POSIX rule string spells out the zone, so no zone database is needed. Its sign runs the
  // other way from Offset(): CET-1 is one hour east. Summer time lasts from the last Sunday of
  // March to the last Sunday of October.
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    Time t;
    int offset;
    const char* stamp;
    const char* dateTime;
  } cases[] = {
      {Time::Date(2024, 1, 15, 12, 0, 0), 3600, "20240115-130000", "2024/01/15 13:00:00"},
      {Time::Date(2024, 7, 1, 22, 30, 5), 7200, "20240702-003005", "2024/07/02 00:30:05"},
  };
  // The January row gets 3600 and the July row 7200, which shows that the offset is looked up for
  // the instant itself. 22:30:05 UTC in July also crosses into the next local day.
  for (const auto& c : cases) {
    Time local = c.t.Local();
    EXPECT_EQ(local.Offset(), c.offset);
    EXPECT_TRUE(local.Equal(c.t));
    EXPECT_EQ(local.Format(kLayoutStamp), c.stamp);
    EXPECT_EQ(local.Format(kLayoutDateTime), c.dateTime);
  }
}

TEST(TimeTest, ArithmeticAndComparison) {
  // Starts at 100.9 s so that adding 1.5 s has to carry: 102.4 s.
  Time a = Time::FromUnix(100, 900000000);
  Time b = a.Add(1500ms);
  EXPECT_EQ(b.Unix(), 102);
  EXPECT_EQ(b.Nanosecond(), 400000000);
  EXPECT_EQ(b.Sub(a), 1500ms);
  EXPECT_EQ(a.Sub(b), -1500ms);
  // The way back borrows: 102 - 1 = 101 s with 400000000 - 500000000 ns, which becomes 100 s and
  // 900000000 ns.
  EXPECT_EQ(b.Add(-1500ms), a);
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(a.Compare(a.In(-3600)), 0);
  EXPECT_FALSE(a == a.In(-3600));  // same instant, other offset
  // Almost ten thousand years don't fit in a Duration, so the difference stops at its lowest
  // value.
  EXPECT_EQ(Time().Sub(Time::Date(9999, 1, 1, 0, 0, 0)), Duration::min());
  // Rounded down to -2 with 500 ms on top; the next line shows that the milliseconds still come
  // back as -1500.
  EXPECT_EQ(Time::FromUnixMilli(-1500).Unix(), -2);
  EXPECT_EQ(Time::FromUnixMilli(-1500).UnixMilli(), -1500);
  // 2500000 ns is 2.5 ms, and the half is cut off: 1000 + 2.
  EXPECT_EQ(Time::FromUnix(1, 2500000).UnixMilli(), 1002);
  // Date normalises like Go: month 13 and second 60 carry over.
  EXPECT_EQ(Time::Date(2023, 13, 31, 23, 59, 60).FormatRFC3339().value(), "2024-02-01T00:00:00Z");
  // A system time point has no offset, so what comes back is at offset zero and is compared with
  // the UTC form.
  EXPECT_EQ(Time::FromSystem(b.ToSystem()), b.UTC());
}

TEST(TimeTest, FakeClockSleepsAtOnce) {
  FakeClock clock(Time::Date(2024, 5, 1, 10, 0, 0));
  EXPECT_TRUE(clock.Sleep(Context::Background(), 90s).ok());
  clock.Advance(30s);
  // 90 s slept and 30 s advanced make the two minutes, with no real waiting.
  EXPECT_EQ(clock.Now().FormatRFC3339().value(), "2024-05-01T10:02:00Z");

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The context has ended, so the sleep is refused; the lines below check that the time stayed put
  // and that the hour was recorded all the same.
  EXPECT_TRUE(Is(clock.Sleep(ctx, 1h).error(), ErrCanceled));
  EXPECT_EQ(clock.Now().FormatRFC3339().value(), "2024-05-01T10:02:00Z");
  EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>{90s, 1h}));
}

TEST(TimeTest, ProcessClockIsReplaceable) {
  // Compares addresses, as the identity of the clock is what matters. It relies on no other test
  // having left a clock set.
  EXPECT_EQ(&GetClock(), &SystemClock());
  FakeClock fake;
  {
    ScopedClock scoped(fake);
    EXPECT_EQ(&GetClock(), &fake);
    EXPECT_EQ(Now().FormatRFC3339().value(), "2024-01-01T00:00:00Z");
    // Null selects the system clock even inside the scope. The fake is put back before the scope
    // ends, and the destructor then restores the pointer saved at its start.
    SetClockForTest(nullptr);
    EXPECT_EQ(&GetClock(), &SystemClock());
    SetClockForTest(&fake);
  }
  EXPECT_EQ(&GetClock(), &SystemClock());
}

TEST(TimeTest, SystemClockSleepWakesOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // An hour's sleep on an ended context returns at once with its error.
  EXPECT_TRUE(Is(SystemClock().Sleep(ctx, 1h).error(), ErrCanceled));
  // A zero wait on a live context succeeds without sleeping.
  EXPECT_TRUE(SystemClock().Sleep(Context::Background(), 0s).ok());
  Time now = SystemClock().Now();
  // A loose bound, enough to show that the clock reads a real date and not the zero time or 1970.
  EXPECT_GT(now.Year(), 2020);
}

}  // namespace
}  // namespace lib::base
