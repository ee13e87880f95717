#pragma once

// Instants with their UTC offset, in the manner of Go's time.Time, and a
// clock that tests replace.
//
//   Time t = TRY(ParseRFC3339("2026-11-02T14:03:09.5+01:00"));
//   t.Offset()                      -> 3600
//   TRY(t.UTC().FormatRFC3339Nano()) -> "2026-11-02T13:03:09.5Z"
//   t.Local().Format(kLayoutStamp)  -> "20261102-140309" (in a zone of +01:00)
//
// The zero Time is Go's zero time, 0001-01-01T00:00:00Z.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::base {

// Layouts of Go's reference time (Mon Jan 2 15:04:05 MST 2006) for Format.
inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kLayoutStamp = "20060102-150405";         // file-name stamps
inline constexpr std::string_view kLayoutDateTime = "2006/01/02 15:04:05";  // listings
inline constexpr std::string_view kLayoutClock = "15:04:05";                // time of day

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  // The instant `sec` seconds and `nsec` nanoseconds after 1970-01-01T00:00:00Z
  // (nsec may lie outside [0, 1e9)), kept with `offsetSeconds` east of UTC.
  static Time FromUnix(int64_t sec, int64_t nsec = 0, int offsetSeconds = 0);
  static Time FromUnixMilli(int64_t ms);
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  // The civil time given in the zone `offsetSeconds` east of UTC; values out
  // of their range are normalised as Go's time.Date does (month 13 is January
  // of the next year, second 60 the next minute, ...).
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second,
                   int64_t nsec = 0, int offsetSeconds = 0);

  bool IsZero() const;  // the instant of the zero time, whatever the offset

  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const { return sec_ * 1000 + nsec_ / 1000000; }
  int64_t UnixNano() const { return sec_ * 1000000000 + nsec_; }
  int Nanosecond() const { return nsec_; }
  int Offset() const { return offset_; }  // seconds east of UTC

  // Civil fields in the kept offset.
  int64_t Year() const;
  int Month() const;  // 1..12
  int Day() const;    // 1..31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Weekday() const;  // 0 = Sunday
  int YearDay() const;  // 1..366

  // The same instant seen at another offset.
  Time UTC() const { return In(0); }
  Time In(int offsetSeconds) const;
  // The same instant in the process's zone (as the C library sees it).
  Time Local() const;

  Time Add(Duration d) const;
  // t - u, saturated to the range of Duration.
  Duration Sub(const Time& u) const;

  bool Before(const Time& u) const;
  bool After(const Time& u) const { return u.Before(*this); }
  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  // -1, 0 or +1 as the instant is before, equal to or after u's.
  int Compare(const Time& u) const;
  // Same instant and same offset (Go's ==); use Equal for the instant alone.
  friend bool operator==(const Time& a, const Time& b) = default;

  std::chrono::system_clock::time_point ToSystem() const;

  // Go's Time.Format with a layout of the reference time: 2006 06 01 1 Jan
  // January 02 2 _2 002 15 03 3 04 4 05 5 PM pm Mon Monday MST, the zones
  // Z07:00 -07:00 Z0700 -0700 Z07 -07 (with :00/00 for seconds) and
  // fractions .000 / .999 (or with a comma). MST writes "UTC" or -0700.
  std::string Format(std::string_view layout) const;

  // Go's Time.String: "2006-01-02 15:04:05.999999999 -0700 MST" (so %v in Sprintf).
  std::string String() const { return Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

  // RFC 3339 with whole seconds, or with the fraction to nanoseconds without
  // trailing zeros; "Z" for a zero offset. Years outside 0..9999 and offsets
  // of a day or more fail, as Go's text marshalling does.
  Result<std::string> FormatRFC3339() const;
  Result<std::string> FormatRFC3339Nano() const;

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroUnix;                           // seconds since 1970-01-01T00:00:00Z
  int32_t nsec_ = 0;                                  // [0, 1e9)
  int32_t offset_ = 0;                                // seconds east of UTC
};

// Reads an RFC 3339 time: YYYY-MM-DDThh:mm:ss, an optional fraction of any
// length ('.' or ','; digits past nanoseconds are dropped) and a zone, "Z"
// or ±hh:mm, which is required and kept. Errors are worded as Go's
// time.Parse words them, e.g.
//   parsing time "2024-13-01T00:00:00Z": month out of range
Result<Time> ParseRFC3339(std::string_view value);

// The time package's quoting in its error texts: "..." with '"' and '\'
// escaped and every byte outside printable ASCII as \xNN.
std::string TimeQuote(std::string_view s);

// The source of the current time and of sleeps. Code that waits or stamps
// times asks GetClock(); tests put a FakeClock in its place.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current time, at the process's local offset for the system clock.
  virtual Time Now() = 0;
  // Waits `d` or until `ctx` ends; fails with the context's error when it
  // ended first (also when it had ended already), succeeds otherwise.
  virtual Status Sleep(const Context& ctx, Duration d) = 0;
};

// The real clock.
Clock& SystemClock();

// A clock for tests: time stands still until a Sleep or Advance moves it.
// A Sleep returns at once, having moved the time by its duration.
class FakeClock final : public Clock {
 public:
  // Starts at 2024-01-01T00:00:00Z unless told otherwise.
  FakeClock();
  explicit FakeClock(Time start);

  Time Now() override;
  Status Sleep(const Context& ctx, Duration d) override;

  void Advance(Duration d);
  void Set(Time t);
  // Every duration passed to Sleep, in order (also the refused ones).
  std::vector<Duration> Sleeps() const;

 private:
  mutable std::mutex mu_;
  Time now_;
  std::vector<Duration> sleeps_;
};

// The process-wide clock: the system clock unless a test set another.
// SetClockForTest(nullptr) puts the system clock back. The clock given must
// outlive its use.
Clock& GetClock();
void SetClockForTest(Clock* clock);
// GetClock().Now().
Time Now();

// Sets a clock for the life of a scope (a test), then restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace lib::base
