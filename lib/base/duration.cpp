// Go's time.Duration text forms: parsing and formatting.

#include "lib/base/duration.h"

#include <cstdint>

#include "lib/base/text.h"
#include "lib/base/time.h"  // TimeQuote, the time package's quoting

namespace lib::base {

namespace {

constexpr uint64_t kMaxMag = uint64_t{1} << 63;  // magnitude of the most negative duration

Error Invalid(std::string_view orig) {
  return Error::New("time: invalid duration " + TimeQuote(orig));
}

uint64_t UnitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return uint64_t{1000} * 1000 * 1000;
  if (u == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (u == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

// Writes the digits of v / 10^prec after a point, without trailing zeros
// (and without the point when the fraction is zero), right to left into
// buf ending at w; returns the new start and v / 10^prec.
int FmtFrac(char* buf, int w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int FmtInt(char* buf, int w, uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);
  uint64_t d = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsASCIIDigit(s[0])) return Invalid(orig);
    // The integer part; an overflow is an invalid duration.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsASCIIDigit(s[i]); i++) {
      if (v > kMaxMag / 10) return Invalid(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMaxMag) return Invalid(orig);
    }
    bool pre = i > 0;
    s = s.substr(i);
    // The fraction; digits past what fits only lose precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s = s.substr(1);
      bool overflow = false;
      for (i = 0; i < s.size() && IsASCIIDigit(s[i]); i++) {
        if (overflow) continue;
        if (f > (kMaxMag - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kMaxMag) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = i > 0;
      s = s.substr(i);
    }
    if (!pre && !post) return Invalid(orig);  // no digits, as in ".s"
    for (i = 0; i < s.size() && s[i] != '.' && !IsASCIIDigit(s[i]); i++) {
    }
    if (i == 0) return Error::New("time: missing unit in duration " + TimeQuote(orig));
    std::string_view u = s.substr(0, i);
    s = s.substr(i);
    uint64_t unit = UnitOf(u);
    if (unit == 0) {
      return Error::New("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    }
    if (v > kMaxMag / unit) return Invalid(orig);
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMag) return Invalid(orig);
    }
    // Checked before adding: two halves of the range must not wrap to zero.
    if (v > kMaxMag - d) return Invalid(orig);
    d += v;
  }
  if (neg) return Duration(static_cast<int64_t>(0 - d));
  if (d > kMaxMag - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(d));
}

std::string FormatDuration(Duration dur) {
  char buf[32];
  int w = sizeof buf;
  int64_t d = dur.count();
  uint64_t u = static_cast<uint64_t>(d);
  bool neg = d < 0;
  if (neg) u = 0 - u;
  if (u < 1000 * 1000 * 1000) {
    // Below a second: the largest unit that fits, as in 1.2ms.
    int prec;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000 * 1000) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5, the micro sign
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FmtFrac(buf, w, u, 9);
    w = FmtInt(buf, w, u % 60);  // seconds
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {  // hours are the largest unit: days differ in length
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

}  // namespace lib::base
