// Instants with their UTC offset, their text forms and the replaceable
// clock.

#include "lib/base/time.h"

#include <time.h>

#include <atomic>
#include <limits>
#include <optional>

namespace lib::base {

namespace {

// Keeps an instant as whole seconds plus a nanosecond part in [0, 1e9), with the UTC offset
// carried alongside only for display. Civil fields are derived on demand by one day-count
// conversion, and building a time from a date runs the same calendar in reverse. Formatting scans
// a layout for its next element, copies the text before it and writes the field; RFC 3339 has its
// own direct writer and reader. The current time comes through one process-wide atomic clock
// pointer, where null stands for the system clock.
constexpr int64_t kNanos = 1000000000;

// C++ division truncates toward zero, so a negative inexact quotient is lowered by one.
// FloorDiv(-1500, 1000) starts at -1 and becomes -2. Instants before 1970 rely on this to land in
// the right second and day.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result lies in [0, b), even when a is negative: FloorMod(-1500, 1000) is
// -1500 + 2000 = 500.
int64_t FloorMod(int64_t a, int64_t b) {
  return a - FloorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so that January and February belong to the year before and a leap day
  // falls at the very end of the counted year.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day within the March-based year. (153 * mp + 2) / 5 gives the days before month mp, with March
  // as 0: 31 for April, 61 for May, 306 for January.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 shifts the origin to 1970. For 1970-01-01 the
  // shifted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

// The broken-down form of one instant at one offset. month and day count from 1, weekday from 0
// for Sunday, and yearDay from 1; the name tables and the formatters index by these.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second, nsec;
  int weekday, yearDay;
};

// Shifts the instant by the offset first, then splits it into days and seconds of the day. With
// floor division, second -1 at offset 0 becomes day -1 and 86399 seconds, which is 23:59:59 on
// 1969-12-31.
Civil CivilOf(int64_t unixSec, int nsec, int offset) {
  int64_t local = unixSec + offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  Civil c{};
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nsec = nsec;
  c.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of doe before dividing by 365. The last term matters only on the final
  // day of an era: doe 146096 gives 145999 / 365 = 399, where leaving it out would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of DaysFromCivil. A doy of 306 gives mp 10, which is January, and
  // the day below comes to 306 - 306 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the preceding March-based year, so the civil year is
  // one higher for them.
  c.year = yoe + era * 400 + (c.month <= 2);
  c.yearDay = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

bool IsLeap(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// month must already be in 1..12, because it indexes the table unchecked; the parsers test the
// month before they call this.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// x in decimal, zero-padded to `width` digits, '-' first when negative.
void AppendInt(std::string& b, int64_t x, int width) {
  // Works on the unsigned magnitude, since the lowest int64_t has no positive counterpart.
  // Negating as 0 - u wraps to the right value without signed overflow.
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    u = 0 - u;
  }
  char buf[24];
  int n = 0;
  // Runs at least once, so zero is written as "0" even at width 0. Digits come out lowest first
  // and are appended in reverse.
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // The width counts digits only, not the sign: -5 at width 4 is written "-0005".
  for (int i = n; i < width; ++i) b += '0';
  while (n > 0) b += buf[--n];
}

// The layout elements Format understands.
enum class Std {
  None,
  LongMonth,
  Month,
  NumMonth,
  ZeroMonth,
  LongWeekDay,
  WeekDay,
  Day,
  UnderDay,
  ZeroDay,
  UnderYearDay,
  ZeroYearDay,
  Hour,
  Hour12,
  ZeroHour12,
  Minute,
  ZeroMinute,
  Second,
  ZeroSecond,
  LongYear,
  Year,
  PM,
  pm,
  TZ,
  ISO8601TZ,  // Z0700
  ISO8601SecondsTZ,
  ISO8601ShortTZ,
  ISO8601ColonTZ,
  ISO8601ColonSecondsTZ,
  NumTZ,  // -0700
  NumSecondsTz,
  NumShortTZ,
  NumColonTZ,
  NumColonSecondsTZ,
  FracSecond0,  // .000: fixed digits
  FracSecond9,  // .999: trailing zeros dropped
};

// One match of NextChunk. Format copies the layout up to start as it stands, and resumes scanning
// at start + len.
struct Chunk {
  size_t start = 0;  // where the element begins in the layout
  size_t len = 0;
  Std std = Std::None;
  int digits = 0;  // fractions
  char sep = '.';  // fractions
};

bool IsDigitAt(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Guards the short names: "Jan" or "Mon" followed by a lower-case letter is part of an ordinary
// word, so "Month" stays literal text.
bool StartsLower(std::string_view s) {
  return !s.empty() && s[0] >= 'a' && s[0] <= 'z';
}

// The first layout element at or after `from` (Go's nextStdChunk).
Chunk NextChunk(std::string_view layout, size_t from) {
  for (size_t i = from; i < layout.size(); ++i) {
    std::string_view rest = layout.substr(i);
    auto hit = [&](size_t len, Std std) { return Chunk{i, len, std}; };
    switch (layout[i]) {
      case 'J':
        if (rest.starts_with("January")) return hit(7, Std::LongMonth);
        if (rest.starts_with("Jan") && !StartsLower(rest.substr(3))) return hit(3, Std::Month);
        break;
      case 'M':
        if (rest.starts_with("Monday")) return hit(6, Std::LongWeekDay);
        if (rest.starts_with("Mon") && !StartsLower(rest.substr(3))) return hit(3, Std::WeekDay);
        if (rest.starts_with("MST")) return hit(3, Std::TZ);
        break;
      case '0':
        // Has to be matched at its first zero. Otherwise that zero would pass as literal text and
        // the remaining "02" would be taken for the day of the month.
        if (rest.starts_with("002")) return hit(3, Std::ZeroYearDay);
        if (rest.size() >= 2 && rest[1] >= '1' && rest[1] <= '6') {
          // Indexed by the digit after the zero, "01" to "06", so the order of the entries is the
          // meaning of the layout.
          static constexpr Std kZero[] = {Std::ZeroMonth,  Std::ZeroDay,    Std::ZeroHour12,
                                          Std::ZeroMinute, Std::ZeroSecond, Std::Year};
          return hit(2, kZero[rest[1] - '1']);
        }
        break;
      case '1':
        // The two-digit hour is tried before the bare month, or "15" would be read as a month
        // followed by a literal 5.
        if (rest.starts_with("15")) return hit(2, Std::Hour);
        return hit(1, Std::NumMonth);
      case '2':
        if (rest.starts_with("2006")) return hit(4, Std::LongYear);
        return hit(1, Std::Day);
      case '_':
        if (rest.starts_with("_2")) {
          // The element starts one past the underscore, which leaves the underscore to be copied
          // as literal text before the year.
          if (rest.starts_with("_2006")) return Chunk{i + 1, 4, Std::LongYear};
          return hit(2, Std::UnderDay);
        }
        if (rest.starts_with("__2")) return hit(3, Std::UnderYearDay);
        break;
      case '3':
        return hit(1, Std::Hour12);
      case '4':
        return hit(1, Std::Minute);
      case '5':
        return hit(1, Std::Second);
      case 'P':
        if (rest.starts_with("PM")) return hit(2, Std::PM);
        break;
      case 'p':
        if (rest.starts_with("pm")) return hit(2, Std::pm);
        break;
      case '-':
        // Longer forms come before their own prefixes. If "-0700" were tried before "-070000", the
        // last two zeros would be left over as text.
        if (rest.starts_with("-070000")) return hit(7, Std::NumSecondsTz);
        if (rest.starts_with("-07:00:00")) return hit(9, Std::NumColonSecondsTZ);
        if (rest.starts_with("-0700")) return hit(5, Std::NumTZ);
        if (rest.starts_with("-07:00")) return hit(6, Std::NumColonTZ);
        if (rest.starts_with("-07")) return hit(3, Std::NumShortTZ);
        break;
      case 'Z':
        if (rest.starts_with("Z070000")) return hit(7, Std::ISO8601SecondsTZ);
        if (rest.starts_with("Z07:00:00")) return hit(9, Std::ISO8601ColonSecondsTZ);
        if (rest.starts_with("Z0700")) return hit(5, Std::ISO8601TZ);
        if (rest.starts_with("Z07:00")) return hit(6, Std::ISO8601ColonTZ);
        if (rest.starts_with("Z07")) return hit(3, Std::ISO8601ShortTZ);
        break;
      case '.':
      case ',':
        if (rest.size() >= 2 && (rest[1] == '0' || rest[1] == '9')) {
          char ch = rest[1];
          size_t j = 1;
          while (j < rest.size() && rest[j] == ch) ++j;
          // A run of zeros or nines counts as a fraction only when no other digit follows. In
          // "15.04" the point is therefore a plain separator and "04" is still found as the
          // minute.
          if (!IsDigitAt(rest, j)) {
            Chunk c = hit(j, ch == '0' ? Std::FracSecond0 : Std::FracSecond9);
            // The separator is part of len but not of digits: ".000" has len 4 and digits 3.
            c.digits = static_cast<int>(j - 1);
            c.sep = rest[0];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // No element is left: start at the end of the layout makes Format copy the whole remaining tail.
  return Chunk{layout.size(), 0, Std::None};
}

// Writes the offset in the shape std asks for: 19800 is 330 minutes and gives "+05:30" with a
// colon form, "+0530" without. The Z forms write a single "Z" at offset zero, while the numeric
// forms write "+0000" or its like.
void AppendZone(std::string& b, Std std, int offset) {
  bool iso = std == Std::ISO8601TZ || std == Std::ISO8601SecondsTZ || std == Std::ISO8601ShortTZ ||
             std == Std::ISO8601ColonTZ || std == Std::ISO8601ColonSecondsTZ;
  if (iso && offset == 0) {
    b += 'Z';
    return;
  }
  int zone = offset / 60;  // minutes
  int abs = offset;
  if (zone < 0) {
    b += '-';
    zone = -zone;
    abs = -abs;
  } else {
    b += '+';
  }
  AppendInt(b, zone / 60, 2);
  bool colon = std == Std::ISO8601ColonTZ || std == Std::NumColonTZ ||
               std == Std::ISO8601ColonSecondsTZ || std == Std::NumColonSecondsTZ;
  if (colon) b += ':';
  // The two short forms stop after the hours.
  if (std != Std::NumShortTZ && std != Std::ISO8601ShortTZ) AppendInt(b, zone % 60, 2);
  bool seconds = std == Std::ISO8601SecondsTZ || std == Std::NumSecondsTz ||
                 std == Std::NumColonSecondsTZ || std == Std::ISO8601ColonSecondsTZ;
  if (seconds) {
    if (colon) b += ':';
    AppendInt(b, abs % 60, 2);
  }
}

// Writes all nine digits and then cuts, so the fraction is truncated and not rounded. 5000000 ns
// at three digits goes from "005000000" to "005".
void AppendFraction(std::string& b, const Chunk& c, int nsec) {
  bool trim = c.std == Std::FracSecond9;
  // Nothing is written for a zero fraction in the trimmed form, not even the separator.
  if (trim && nsec == 0) return;
  size_t mark = b.size();
  b += c.sep;
  AppendInt(b, nsec, 9);
  if (c.digits < 9) b.resize(b.size() - 9 + c.digits);
  if (trim) {
    while (b.size() > mark && b.back() == '0') b.pop_back();
    // Reached when the kept digits were all zero though nsec was not, as 5000000 ns with two
    // digits.
    if (b.size() == mark + 1) b.pop_back();  // only the separator is left
  }
}

}  // namespace

// ---- Time

Time Time::FromUnix(int64_t sec, int64_t nsec, int offsetSeconds) {
  Time t;
  // Carries whole seconds out of nsec with floor division, which keeps nsec_ in [0, 1e9) for
  // negative input too: FromUnix(0, -1) becomes second -1 and 999999999 ns. Equality and ordering
  // depend on that range.
  t.sec_ = sec + FloorDiv(nsec, kNanos);
  t.nsec_ = static_cast<int32_t>(FloorMod(nsec, kNanos));
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::FromUnixMilli(int64_t ms) {
  // -1500 ms becomes second -2 plus 500 ms, not -1 and a negative remainder.
  return FromUnix(FloorDiv(ms, 1000), FloorMod(ms, 1000) * 1000000);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  // Hands over the whole count as nanoseconds and leaves the split into seconds to FromUnix; the
  // result has offset zero.
  return FromUnix(0, ns);
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second, int64_t nsec,
                int offsetSeconds) {
  // Works with a zero-based month so that floor division carries into the year: month 13 gives m0
  // 12, then year + 1 and m0 0. Month 0 becomes December of the year before.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  year += FloorDiv(m0, 12);
  m0 = FloorMod(m0, 12);
  int64_t secs = static_cast<int64_t>(second) + FloorDiv(nsec, kNanos);
  nsec = FloorMod(nsec, kNanos);
  // Counts from the first of the month and adds the day as plain days, so a day outside the month
  // rolls over by itself: day 0 is the last day of the month before.
  int64_t days = DaysFromCivil(year, static_cast<int>(m0) + 1, 1) + (static_cast<int64_t>(day) - 1);
  int64_t local =
      days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + secs;
  // The fields are local time, and the offset lies east of UTC, so subtracting it gives the
  // instant. The offset is then kept with the result.
  return FromUnix(local - offsetSeconds, nsec, offsetSeconds);
}

bool Time::IsZero() const {
  return sec_ == kZeroUnix && nsec_ == 0;
}

// This and the field accessors below redo the full civil conversion on each call. Code that needs
// several fields at once does better with one CivilOf, as Format does.
int64_t Time::Year() const {
  return CivilOf(sec_, nsec_, offset_).year;
}
int Time::Month() const {
  return CivilOf(sec_, nsec_, offset_).month;
}
int Time::Day() const {
  return CivilOf(sec_, nsec_, offset_).day;
}
int Time::Hour() const {
  return CivilOf(sec_, nsec_, offset_).hour;
}
int Time::Minute() const {
  return CivilOf(sec_, nsec_, offset_).minute;
}
int Time::Second() const {
  return CivilOf(sec_, nsec_, offset_).second;
}
int Time::Weekday() const {
  return CivilOf(sec_, nsec_, offset_).weekday;
}
int Time::YearDay() const {
  return CivilOf(sec_, nsec_, offset_).yearDay;
}

Time Time::In(int offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::Local() const {
  time_t secs = static_cast<time_t>(sec_);
  struct tm tm {};
  // A second count that the C library can't break down falls back to offset zero.
  if (localtime_r(&secs, &tm) == nullptr) return In(0);
  // tm_gmtoff is the offset in force at this instant, not today's, so a winter and a summer time
  // of the same zone can differ by an hour.
  return In(static_cast<int>(tm.tm_gmtoff));
}

Time Time::Add(Duration d) const {
  int64_t ns = d.count();
  Time t = *this;
  // Quotient and remainder both truncate toward zero, so the sum below stays within one second of
  // the valid range and a single carry or borrow is enough. Adding 1.5 s to 100.9 s gives second
  // 101 and 1400000000 ns, carried to 102 and 400000000.
  t.sec_ += ns / kNanos;
  int64_t n = static_cast<int64_t>(t.nsec_) + ns % kNanos;
  if (n >= kNanos) {
    ++t.sec_;
    n -= kNanos;
  } else if (n < 0) {
    --t.sec_;
    n += kNanos;
  }
  t.nsec_ = static_cast<int32_t>(n);
  return t;
}

Duration Time::Sub(const Time& u) const {
  // The product is formed in 128 bits, so it can be compared with the 64-bit limits before it is
  // narrowed. Distances beyond about 292 years don't fit in 64-bit nanoseconds and saturate below.
  __int128 d = static_cast<__int128>(sec_ - u.sec_) * kNanos + (nsec_ - u.nsec_);
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  if (d > kMax) return Duration(kMax);
  if (d < kMin) return Duration(kMin);
  return Duration(static_cast<int64_t>(d));
}

// Comparing seconds and then nanoseconds is enough because nsec_ never goes negative or reaches a
// full second. The offset plays no part.
bool Time::Before(const Time& u) const {
  return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_);
}

int Time::Compare(const Time& u) const {
  return Before(u) ? -1 : After(u) ? 1 : 0;
}

// Drops the offset and cuts to the system clock's own resolution, which may be coarser than
// nanoseconds.
std::chrono::system_clock::time_point Time::ToSystem() const {
  auto d = std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}

std::string Time::Format(std::string_view layout) const {
  // Converted once for the whole layout, so all elements describe the same local moment.
  Civil c = CivilOf(sec_, nsec_, offset_);
  std::string b;
  b.reserve(layout.size() + 10);
  size_t pos = 0;
  while (pos < layout.size()) {
    Chunk ch = NextChunk(layout, pos);
    // Literal text before the element; when no element is left this is the rest of the layout, and
    // the loop ends.
    b.append(layout.substr(pos, ch.start - pos));
    if (ch.std == Std::None) break;
    pos = ch.start + ch.len;
    // Hours 0 and 12 are both written as 12 on the twelve-hour clock; 14 becomes 2.
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    switch (ch.std) {
      case Std::None:
        break;
      case Std::Year:
        AppendInt(b, c.year % 100, 2);
        break;
      case Std::LongYear:
        AppendInt(b, c.year, 4);
        break;
      case Std::Month:
        b.append(kMonthNames[c.month - 1], 3);
        break;
      case Std::LongMonth:
        b += kMonthNames[c.month - 1];
        break;
      case Std::NumMonth:
        AppendInt(b, c.month, 0);
        break;
      case Std::ZeroMonth:
        AppendInt(b, c.month, 2);
        break;
      case Std::WeekDay:
        b.append(kDayNames[c.weekday], 3);
        break;
      case Std::LongWeekDay:
        b += kDayNames[c.weekday];
        break;
      case Std::Day:
        AppendInt(b, c.day, 0);
        break;
      case Std::UnderDay:
        if (c.day < 10) b += ' ';
        AppendInt(b, c.day, 0);
        break;
      case Std::ZeroDay:
        AppendInt(b, c.day, 2);
        break;
      case Std::UnderYearDay:
        // The two tests add up: day 7 gets two spaces, day 42 one, for a fixed width of three.
        if (c.yearDay < 100) b += ' ';
        if (c.yearDay < 10) b += ' ';
        AppendInt(b, c.yearDay, 0);
        break;
      case Std::ZeroYearDay:
        AppendInt(b, c.yearDay, 3);
        break;
      case Std::Hour:
        AppendInt(b, c.hour, 2);
        break;
      case Std::Hour12:
        AppendInt(b, hour12, 0);
        break;
      case Std::ZeroHour12:
        AppendInt(b, hour12, 2);
        break;
      case Std::Minute:
        AppendInt(b, c.minute, 0);
        break;
      case Std::ZeroMinute:
        AppendInt(b, c.minute, 2);
        break;
      case Std::Second:
        AppendInt(b, c.second, 0);
        break;
      case Std::ZeroSecond:
        AppendInt(b, c.second, 2);
        break;
      case Std::PM:
        b += c.hour >= 12 ? "PM" : "AM";
        break;
      case Std::pm:
        b += c.hour >= 12 ? "pm" : "am";
        break;
      case Std::TZ:
        // Offsets carry no zone names; Go writes the numeric form for those.
        if (offset_ == 0) {
          b += "UTC";
        } else {
          AppendZone(b, Std::NumTZ, offset_);
        }
        break;
      case Std::FracSecond0:
      case Std::FracSecond9:
        AppendFraction(b, ch, c.nsec);
        break;
      // What remains are the zone elements, whose exact shape AppendZone picks from the element
      // itself.
      default:
        AppendZone(b, ch.std, offset_);
        break;
    }
  }
  return b;
}

namespace {
// Format(kRFC3339) or Format(kRFC3339Nano), written straight from the civil
// fields: every record's times go through here, and reading the layout
// each time costs many times the writing. Years outside 0..9999 and offsets
// of a day or more fail, as Go's text marshalling does.
Result<std::string> RFC3339Text(const Time& t, bool nano) {
  const Civil c = CivilOf(t.Unix(), t.Nanosecond(), t.Offset());
  // Tested on the year at the kept offset, not the UTC year. The fixed buffer has room for exactly
  // four unsigned digits, so this must come before any writing.
  if (c.year < 0 || c.year > 9999) return Error::New("year outside of range [0,9999]");
  if (t.Offset() <= -24 * 3600 || t.Offset() >= 24 * 3600) {
    return Error::New("timezone hour outside of range [0,23]");
  }
  char buf[20];  // the zone "Z" in the last, when it is the whole zone
  // Two digits at a time; every field is below 100 but the year.
  auto put2 = [&buf](int at, int64_t v) {
    buf[at] = static_cast<char>('0' + v / 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  // A width of 4 is written as two pairs, 2024 as 20 and then 24; other widths go straight to one
  // pair.
  auto put = [&](int at, int64_t v, int width) {
    if (width == 4) {
      put2(at, v / 100);
      at += 2;
      v %= 100;
    }
    put2(at, v);
  };
  put(0, c.year, 4);
  buf[4] = '-';
  put(5, c.month, 2);
  buf[7] = '-';
  put(8, c.day, 2);
  buf[10] = 'T';
  put(11, c.hour, 2);
  buf[13] = ':';
  put(14, c.minute, 2);
  buf[16] = ':';
  put(17, c.second, 2);
  // The commonest short form fills the buffer exactly and needs only one copy.
  if (!nano && t.Offset() == 0) {
    buf[19] = 'Z';
    return std::string(buf, sizeof buf);
  }
  std::string b;
  b.reserve(36);
  // Leaves out the last byte, which is set only on the path above; the fraction and zone follow
  // instead.
  b.append(buf, sizeof buf - 1);
  if (nano) AppendFraction(b, Chunk{0, 0, Std::FracSecond9, 9, '.'}, c.nsec);
  AppendZone(b, Std::ISO8601ColonTZ, t.Offset());
  return b;
}
}  // namespace

Result<std::string> Time::FormatRFC3339() const {
  return RFC3339Text(*this, false);
}

Result<std::string> Time::FormatRFC3339Nano() const {
  return RFC3339Text(*this, true);
}

// ---- parsing

std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Goes through unsigned bytes, so that the shift and the table index below can't be negative.
  // Text in UTF-8 is escaped byte by byte: an e with an acute accent becomes \xc3\xa9.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

namespace {
// The form the services write, "2006-01-02T15:04:05Z", read at once; nullopt
// for anything else, which the general reading takes (and words the error).
std::optional<Time> ParseSecondsUTC(std::string_view v) {
  // The length is tested first, which keeps every fixed index here and in two() within the text.
  if (v.size() != 20 || (v[19] != 'Z' && v[19] != 'z') || v[4] != '-' || v[7] != '-' ||
      (v[10] != 'T' && v[10] != 't') || v[13] != ':' || v[16] != ':') {
    return std::nullopt;
  }
  auto two = [v](size_t at) {
    // A character below '0' wraps to a huge unsigned value, so the one comparison with 10 rejects
    // both sides of the digit range.
    const unsigned a = static_cast<unsigned char>(v[at]) - '0';
    const unsigned b = static_cast<unsigned char>(v[at + 1]) - '0';
    return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
  };
  const int century = two(0), yy = two(2), month = two(5), day = two(8);
  const int hour = two(11), minute = two(14), second = two(17);
  if (century < 0 || yy < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const int year = century * 100 + yy;
  // Runs only after the month has been checked, as DaysIn indexes by it.
  if (day > DaysIn(month, year)) return std::nullopt;
  return Time::Date(year, month, day, hour, minute, second);
}
}  // namespace

Result<Time> ParseRFC3339(std::string_view value) {
  if (std::optional<Time> t = ParseSecondsUTC(value)) return *t;
  std::string_view s = value;
  // Quotes s as it stands when the error is raised, so the message shows the text from the failing
  // element onward.
  auto cannot = [&](std::string_view elem) {
    return Error::New("parsing time " + TimeQuote(value) + " as \"" + std::string(kRFC3339) +
                      "\": cannot parse " + TimeQuote(s) + " as " + TimeQuote(elem));
  };
  auto outOfRange = [&](std::string_view what) {
    return Error::New("parsing time " + TimeQuote(value) + ": " + std::string(what) +
                      " out of range");
  };
  // A fixed number of digits; -1 when they are not there.
  auto digits = [&](size_t n) -> int {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!IsDigitAt(s, i)) return -1;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  };
  auto literal = [&](char a, char b) {
    if (s.empty() || (s[0] != a && s[0] != b)) return false;
    s.remove_prefix(1);
    return true;
  };

  int year = digits(4);
  if (year < 0) return cannot("2006");
  if (!literal('-', '-')) return cannot("-");
  int month = digits(2);
  if (month < 0) return cannot("01");
  if (month < 1 || month > 12) return outOfRange("month");
  if (!literal('-', '-')) return cannot("-");
  int day = digits(2);
  if (day < 0) return cannot("02");
  // Only the upper bound is tested here; day 0 and the length of the month wait until the whole
  // text has been read.
  if (day > 31) return outOfRange("day");
  if (!literal('T', 't')) return cannot("T");
  int hour = digits(2);
  if (hour < 0) return cannot("15");
  if (hour > 23) return outOfRange("hour");
  if (!literal(':', ':')) return cannot(":");
  int minute = digits(2);
  if (minute < 0) return cannot("04");
  if (minute > 59) return outOfRange("minute");
  if (!literal(':', ':')) return cannot(":");
  int second = digits(2);
  if (second < 0) return cannot("05");
  if (second > 59) return outOfRange("second");

  int64_t nsec = 0;
  // A separator without a digit after it isn't taken as a fraction. It stays in s and fails as a
  // bad zone, so ".Z" is what the error quotes.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigitAt(s, 1)) {
    size_t n = 1;
    int64_t scale = 100000000;
    for (; IsDigitAt(s, n); ++n) {
      // scale falls to 0 after nine digits: ".9999999999" adds up to 999999999, with the tenth
      // digit multiplied by zero.
      nsec += (s[n] - '0') * scale;  // digits past nanoseconds add nothing
      scale /= 10;
    }
    s.remove_prefix(n);
  }

  int offset = 0;
  if (!s.empty() && (s[0] == 'Z' || s[0] == 'z')) {
    s.remove_prefix(1);
  } else {
    if (s.size() < 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !IsDigitAt(s, 1) ||
        !IsDigitAt(s, 2) || !IsDigitAt(s, 4) || !IsDigitAt(s, 5)) {
      return cannot("Z07:00");
    }
    int hh = (s[1] - '0') * 10 + (s[2] - '0');
    int mm = (s[4] - '0') * 10 + (s[5] - '0');
    // Tested before the prefix is removed, so that the error still quotes the whole offset.
    if (hh > 23 || mm > 59) return cannot("Z07:00");
    // "+05:30" is (5 * 60 + 30) * 60 = 19800 seconds, and a minus sign negates the sum.
    offset = (hh * 60 + mm) * 60;
    if (s[0] == '-') offset = -offset;
    s.remove_prefix(6);
  }
  if (!s.empty()) {
    return Error::New("parsing time " + TimeQuote(value) + ": extra text: " + TimeQuote(s));
  }
  // Comes last, so trailing text is reported ahead of a day such as February 29 in 2023. month is
  // known to be in 1..12 here.
  if (day < 1 || day > DaysIn(month, year)) return outOfRange("day");
  return Time::Date(year, month, day, hour, minute, second, nsec, offset);
}

// ---- clocks

namespace {

class RealClock final : public Clock {
 public:
  Time Now() override { return Time::FromSystem(std::chrono::system_clock::now()).Local(); }
  Status Sleep(const Context& ctx, Duration d) override {
    // There is nothing to wait for, but a context that has already ended still yields its error.
    if (d <= Duration::zero()) return ctx.Err();
    return ctx.Sleep(d);
  }
};

// Null means the system clock, so GetClock works before anything has been set.
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& SystemClock() {
  // Built on the first call, so it is ready even for code that runs during static initialisation.
  static RealClock clock;
  return clock;
}

FakeClock::FakeClock() : FakeClock(Time::Date(2024, 1, 1, 0, 0, 0)) {}

FakeClock::FakeClock(Time start) : now_(start) {}

Time FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

Status FakeClock::Sleep(const Context& ctx, Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the context is looked at, so a refused sleep shows up in Sleeps() too; the
  // early return below then leaves the time unmoved.
  sleeps_.push_back(d);
  if (Error e = ctx.Err()) return e;
  if (d > Duration::zero()) now_ = now_.Add(d);
  return Ok();
}

// Unlike Sleep, this takes a negative duration as it is, which moves the time back, and it leaves
// no record in Sleeps().
void FakeClock::Advance(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = now_.Add(d);
}

void FakeClock::Set(Time t) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = t;
}

std::vector<Duration> FakeClock::Sleeps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

Clock& GetClock() {
  // The acquire pairs with the release in SetClockForTest: a thread that sees a new pointer also
  // sees the clock object as it was built before being set.
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? *c : SystemClock();
}

void SetClockForTest(Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
}

Time Now() {
  return GetClock().Now();
}

// The old pointer is read in the initialiser, before the body replaces it. Nested scopes thus
// unwind in reverse order, and a null previous_ brings back the system clock.
ScopedClock::ScopedClock(Clock& clock) : previous_(g_clock.load(std::memory_order_acquire)) {
  SetClockForTest(&clock);
}

ScopedClock::~ScopedClock() {
  SetClockForTest(previous_);
}

}  // namespace lib::base
