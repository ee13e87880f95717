// Number and quoting conversions with Go's strconv meanings and error texts.

#include "lib/base/strconv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/base/text.h"

namespace lib::base {

// Turns text into bools, integers and floats and back, and writes strings and runes as quoted
// literals. The integer parsers funnel into ParseUintAs, with ParseIntAs adding the sign and the
// signed limits; failures pass through NumErr, which quotes the input with AppendQuote. Float
// output takes one of three paths: binary forms by bit work, shortest forms through Decimal, and
// fixed precision through std::to_chars. The two sentinels are the only shared state and are
// constant, and callers tell failures apart by testing for them with Is.
const Error ErrSyntax = Error::New("invalid syntax");
const Error ErrRange = Error::New("value out of range");

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Folds ASCII letters only, independent of locale: 'X' (88) becomes 'x' (120), and other bytes,
// including those of multi-byte runes, pass through unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The error is handed over twice, inside the NumError payload and as a cause, so that As<NumError>
// yields the details and Is still matches ErrSyntax or ErrRange.
Error NumErr(std::string_view fn, std::string_view num, const Error& err) {
  std::string text = "strconv.";
  text += fn;
  text += ": parsing ";
  AppendQuote(text, num);
  text += ": ";
  text += err.Text();
  return Error::WithPayload(std::move(text), NumError{std::string(fn), std::string(num), err},
                            {err});
}

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1" is allowed while "_10" is not.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    if (IsASCIIDigit(s[i]) || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit, so "1_.5" fails here; one at the very end is
    // caught by the final return.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Parses the digits in s, while errors quote orig: ParseIntAs strips the sign from s but the
// message must still show it. With base 0 the prefix picks the base, and underscores are skipped
// first and checked afterwards.
Result<uint64_t> ParseUintAs(std::string_view s, int base, int bitSize, std::string_view fn,
                             std::string_view orig) {
  if (s.empty()) return NumErr(fn, orig, ErrSyntax);
  bool base0 = base == 0;
  std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix needs a digit after it. "0x" has size 2, so it is read as octal "x" and fails as
      // a syntax error; a plain "0" becomes base 8 with nothing left, which gives 0.
      char p = s.size() >= 3 ? Lower(s[1]) : 0;
      base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
      s = s.substr(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
    }
  } else if (base < 2 || base > 36) {
    return NumErr(fn, orig, Error::New("invalid base " + Itoa(base)));
  }
  if (bitSize == 0) {
    bitSize = 64;
  } else if (bitSize < 0 || bitSize > 64) {
    return NumErr(fn, orig, Error::New("invalid bit size " + Itoa(bitSize)));
  }
  const uint64_t maxU = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base exceeds 64 bits. For base 10 it is 1844674407370955162, and
  // ten times that is just above the maximum.
  const uint64_t cutoff = maxU / static_cast<uint64_t>(base) + 1;
  // Shifting a 64-bit value by 64 is undefined, so the full width is a case of its own.
  const uint64_t maxVal = bitSize == 64 ? maxU : (uint64_t{1} << bitSize) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (IsASCIIDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return NumErr(fn, orig, ErrSyntax);
    }
    if (d >= static_cast<unsigned>(base)) return NumErr(fn, orig, ErrSyntax);
    // This must come before the multiplication, which would otherwise wrap unnoticed. The scan
    // stops at the first digit out of range, so bad characters after it are not reported.
    if (n >= cutoff) return NumErr(fn, orig, ErrRange);
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + d;
    // The addition can wrap as well: for "18446744073709551616", n is 18446744073709551610 and
    // adding 6 gives 0, which is less than n.
    if (n1 < n || n1 > maxVal) return NumErr(fn, orig, ErrRange);
    n = n1;
  }
  // Checked against s0, which still has the prefix, because an underscore directly after it is
  // legal.
  if (underscores && !UnderscoreOK(s0)) return NumErr(fn, orig, ErrSyntax);
  return n;
}

// Parses the magnitude as unsigned, then applies the sign and the signed limits. A lone "-" leaves
// no digits and comes back from ParseUintAs as a syntax error.
Result<int64_t> ParseIntAs(std::string_view s, int base, int bitSize, std::string_view fn) {
  if (s.empty()) return NumErr(fn, s, ErrSyntax);
  std::string_view rest = s;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    rest = s.substr(1);
  }
  Result<uint64_t> un = ParseUintAs(rest, base, bitSize, fn, s);
  // Syntax, base and bit size errors leave here, so below this line bitSize is known to be 0 to 64
  // and the shift is defined. A range error goes on to the shared return, where un holds no value
  // to read.
  if (!un.ok() && !Is(un.error(), ErrRange)) return un.error();
  if (bitSize == 0) bitSize = 64;
  // The negative side reaches one further: for 8 bits the cutoff is 128, so 128 is refused, -128
  // accepted and -129 refused.
  const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
  if (!un.ok() || (!neg && *un >= cutoff) || (neg && *un > cutoff)) {
    return NumErr(fn, s, ErrRange);
  }
  // Negating in unsigned arithmetic keeps the lowest value defined: 0 - 2^63 is 2^63 again, which
  // converts to INT64_MIN.
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

// Counts matching leading characters. Only s is folded, so prefix must be given in lower case.
size_t CommonPrefixFold(std::string_view s, std::string_view prefix) {
  size_t n = std::min(s.size(), prefix.size());
  for (size_t i = 0; i < n; i++) {
    if (Lower(s[i]) != prefix[i]) return i;
  }
  return n;
}

// ---- float formatting

// Decimal digits of a value: 0.d[0]d[1]... * 10^dp, no leading or trailing
// zeros; empty for zero.
struct Decimal {
  std::string d;
  // Position of the decimal point relative to d: 123.456 is "123456" with dp 3, and 0.001234 is
  // "1234" with dp -2.
  int dp = 0;
};

// Lets std::to_chars find the fewest digits that read back to the same value, then takes its
// scientific text apart: "1.23456e+02" gives digits "123456" and dp 3. A 32-bit value must be
// formatted as float, or 0.1 would show the extra digits of its double value. The sign is dropped;
// callers write it.
Decimal ShortestDigits(double v, int bitSize) {
  char buf[64];
  std::to_chars_result r =
      bitSize == 32
          ? std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<float>(v)),
                          std::chars_format::scientific)
          : std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Decimal dec;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; p++) {
    if (*p != '.') dec.d += *p;
  }
  int exp = 0;
  // std::from_chars accepts a minus but no plus, so a plus is stepped over.
  if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
  while (!dec.d.empty() && dec.d.back() == '0') dec.d.pop_back();
  dec.dp = dec.d.empty() ? 0 : exp + 1;
  return dec;
}

// Writes d.ddde±dd with prec digits after the point, padding with zeros. It does not round: digits
// beyond prec are cut, so the caller passes at least the number it holds.
void FmtE(std::string& dst, bool neg, const Decimal& d, int prec, char fmt) {
  int nd = static_cast<int>(d.d.size());
  if (neg) dst += '-';
  dst += nd == 0 ? '0' : d.d[0];
  if (prec > 0) {
    dst += '.';
    int m = std::min(nd, prec + 1);
    if (m > 1) dst.append(d.d, 1, static_cast<size_t>(m - 1));
    for (int i = std::max(m, 1); i <= prec; i++) dst += '0';
  }
  dst += fmt;
  // The digits stand for 0.ddd, and moving the point behind the first one lowers the exponent by
  // one.
  int exp = nd == 0 ? 0 : d.dp - 1;
  dst += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) dst += '0';
  dst += std::to_string(exp);
}

void FmtF(std::string& dst, bool neg, const Decimal& d, int prec) {
  int nd = static_cast<int>(d.d.size());
  if (neg) dst += '-';
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    dst.append(d.d, 0, static_cast<size_t>(m));
    // Zeros fill up to the point when the digits run out: 1e21 is "1" with dp 22, so 21 zeros
    // follow.
    dst.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    dst += '0';
  }
  if (prec > 0) {
    dst += '.';
    for (int i = 1; i <= prec; i++) {
      // Index of the i-th decimal in d; outside the digits a zero is written. For 0.001234 dp is
      // -2, so j runs -2, -1, 0 and the first digit lands in third place.
      int j = d.dp + i - 1;
      dst += j >= 0 && j < nd ? d.d[static_cast<size_t>(j)] : '0';
    }
  }
}

// The binary forms: 'b' (mantissa p exponent) and 'x'/'X' (hex mantissa and exponent).
void FmtBinary(std::string& dst, double v, char fmt, int prec, int bitSize) {
  uint64_t mant;
  int exp, mantbits;
  bool neg;
  if (bitSize == 32) {
    float f = static_cast<float>(v);
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    neg = b >> 31;
    exp = static_cast<int>((b >> 23) & 0xFF);
    mantbits = 23;
    mant = b & ((1u << 23) - 1);
    // A zero exponent field marks zero and subnormals, which share the exponent of field 1 but
    // lack the implicit leading bit added below.
    exp = (exp == 0 ? 1 : exp) - 127;
    if (b & (0xFFu << 23)) mant |= uint64_t{1} << 23;
  } else {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    neg = b >> 63;
    int e = static_cast<int>((b >> 52) & 0x7FF);
    mantbits = 52;
    mant = b & ((uint64_t{1} << 52) - 1);
    if (e != 0) mant |= uint64_t{1} << 52;
    exp = (e == 0 ? 1 : e) - 1023;
  }
  if (neg) dst += '-';
  if (fmt == 'b') {
    dst += std::to_string(mant);
    dst += 'p';
    // The mantissa is printed as an integer, so the exponent drops by its width: 1 is
    // 4503599627370496p-52.
    int e = exp - mantbits;
    if (e >= 0) dst += '+';
    dst += std::to_string(e);
    return;
  }
  // Without this, zero would print the subnormal exponent instead of 0x0p+00.
  if (mant == 0) exp = 0;
  // Leading 1 (if any) at bit 60.
  mant <<= 60 - mantbits;
  // Subnormals start lower and are shifted up: 5e-324 takes 52 more shifts, and its exponent goes
  // from -1022 to -1074.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    exp--;
  }
  // From 15 hex digits on, all 60 fraction bits are shown and nothing needs rounding.
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec) * 4;
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even: extra is the dropped part scaled so that 2^59 is one half, and an odd
    // last bit tips an exact tie upward.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) mant++;
    mant <<= 60 - shift;
    // Rounding can carry into the next power of two: 0x1.f8 at one digit becomes 2.0, written as
    // 0x1.0p+01.
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      exp++;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  dst += '0';
  dst += fmt;
  dst += static_cast<char>('0' + ((mant >> 60) & 1));
  // Pushes the leading bit out and leaves the next hex digit in the top four bits, where both
  // loops read it.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    dst += '.';
    for (; mant != 0; mant <<= 4) dst += hex[(mant >> 60) & 15];
  } else if (prec > 0) {
    dst += '.';
    for (int i = 0; i < prec; i++, mant <<= 4) dst += hex[(mant >> 60) & 15];
  }
  dst += fmt == 'X' ? 'P' : 'p';
  dst += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) dst += '0';
  dst += std::to_string(exp);
}

}  // namespace

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return NumErr("ParseBool", s, ErrSyntax);
}

Result<int64_t> Atoi(std::string_view s) {
  return ParseIntAs(s, 10, 0, "Atoi");
}

Result<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
  return ParseIntAs(s, base, bitSize, "ParseInt");
}

Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
  return ParseUintAs(s, base, bitSize, "ParseUint", s);
}

// Tries the special names first, then scans the text by hand for syntax while building a plain
// copy in num, and lets std::from_chars do the exact rounding. The sign is kept apart and applied
// at the end, so "-0" gives negative zero.
Result<double> ParseFloat(std::string_view s, int bitSize) {
  const std::string_view fn = "ParseFloat";
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  // Inf, Infinity (signed or not) and NaN (unsigned), in any case.
  if (!s.empty()) {
    size_t n = 0;
    if (i == 1 || Lower(s[0]) == 'i') {
      n = CommonPrefixFold(s.substr(i), "infinity");
      // Between 4 and 7 matching letters count as "inf"; the length check below then refuses the
      // leftover, as in "infin". After a sign only infinity is tried, so "+nan" fails in the digit
      // scan.
      if (n > 3 && n < 8) n = 3;
      if (n != 3 && n != 8) n = 0;
    } else if (Lower(s[0]) == 'n' && CommonPrefixFold(s, "nan") == 3) {
      n = 3;
    }
    if (n > 0) {
      if (i + n != s.size()) return NumErr(fn, s, ErrSyntax);
      if (Lower(s[i]) == 'n') return std::numeric_limits<double>::quiet_NaN();
      return neg ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
    }
  }
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  std::string num;  // digits and point without underscores, then the exponent
  bool underscores = false, sawdot = false, sawdigits = false;
  // nd counts digits from the first nonzero one; dp is the point's position relative to it. They
  // do not form the value but estimate its size, as for "0.001", where dp ends at -2.
  int nd = 0, dp = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawdot) break;
      sawdot = true;
      dp = nd;
      num += c;
      continue;
    }
    if (!IsASCIIDigit(c) && !(hex && Lower(c) >= 'a' && Lower(c) <= 'f')) break;
    sawdigits = true;
    num += c;
    if (c == '0' && nd == 0) {
      dp--;
      continue;
    }
    nd++;
  }
  if (!sawdigits) return NumErr(fn, s, ErrSyntax);
  if (!sawdot) dp = nd;
  // One hex digit is four bits, so dp now counts in powers of two, like the p exponent.
  if (hex) dp *= 4;
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    i++;
    int esign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) esign = s[i++] == '-' ? -1 : 1;
    if (i >= s.size() || !IsASCIIDigit(s[i])) return NumErr(fn, s, ErrSyntax);
    int e = 0;
    for (; i < s.size() && (IsASCIIDigit(s[i]) || s[i] == '_'); i++) {
      if (s[i] == '_') {
        underscores = true;
      } else if (e < 10000) {
        // Adding digits stops once e reaches 10000, which keeps it at 99999 or less and free of
        // overflow.
        e = e * 10 + (s[i] - '0');
      }
    }
    dp += e * esign;
    num += hex ? 'p' : 'e';
    num += std::to_string(e * esign);
  } else if (hex) {
    return NumErr(fn, s, ErrSyntax);  // a hex mantissa needs its p exponent
  }
  if (i != s.size() || (underscores && !UnderscoreOK(s.substr(0, i)))) {
    return NumErr(fn, s, ErrSyntax);
  }
  double v = 0;
  // With no nonzero digit the result is 0 whatever the exponent, so nothing is converted.
  if (nd > 0) {
    const char* b = num.data();
    const char* e = b + num.size();
    std::chars_format cf = hex ? std::chars_format::hex : std::chars_format::general;
    std::errc ec;
    // Reading straight into a float rounds once; going through double could round twice.
    if (bitSize == 32) {
      float f = 0;
      ec = std::from_chars(b, e, f, cf).ec;
      v = f;
    } else {
      ec = std::from_chars(b, e, v, cf).ec;
    }
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports the same code for too large and too small, so dp decides: "1e-400" has
      // -399, "1e400" has 401.
      if (dp <= 0) {
        v = 0;  // underflow reads as zero, as Go does
      } else {
        return NumErr(fn, s, ErrRange);
      }
    }
  }
  return neg ? -v : v;
}

void AppendFloat(std::string& dst, double v, char fmt, int prec, int bitSize) {
  if (bitSize == 32) v = static_cast<float>(v);
  if (std::isnan(v)) {
    dst += "NaN";
    return;
  }
  if (std::isinf(v)) {
    dst += v < 0 ? "-Inf" : "+Inf";
    return;
  }
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    FmtBinary(dst, v, fmt, prec, bitSize);
    return;
  }
  if (fmt != 'e' && fmt != 'E' && fmt != 'f' && fmt != 'g' && fmt != 'G') {
    dst += '%';
    dst += fmt;
    return;
  }
  bool neg = std::signbit(v);
  if (prec < 0) {
    Decimal d = ShortestDigits(v, bitSize);
    int nd = static_cast<int>(d.d.size());
    bool eForm = fmt == 'e' || fmt == 'E';
    // The exponent form is used below 10^-4 and from 10^6 up: 0.0001 and 200000 stay plain,
    // 2000000 becomes 2e+06.
    if (fmt == 'g' || fmt == 'G') eForm = nd > 0 && (d.dp - 1 < -4 || d.dp - 1 >= 6);
    if (eForm) {
      FmtE(dst, neg, d, std::max(nd - 1, 0), fmt == 'e' || fmt == 'g' ? 'e' : 'E');
    } else {
      FmtF(dst, neg, d, std::max(nd - d.dp, 0));
    }
    return;
  }
  // A fixed precision rounds the exact binary value, as printf does.
  std::chars_format cf = fmt == 'f'                 ? std::chars_format::fixed
                         : fmt == 'e' || fmt == 'E' ? std::chars_format::scientific
                                                    : std::chars_format::general;
  if ((fmt == 'g' || fmt == 'G') && prec == 0) prec = 1;
  size_t start = dst.size();
  // The largest double has 309 digits before the point, so 330 leaves room for sign, point and
  // exponent beside prec decimals.
  dst.resize(start + 330 + static_cast<size_t>(prec));
  char* b = dst.data() + start;
  std::to_chars_result r = std::to_chars(b, dst.data() + dst.size(), v, cf, prec);
  dst.resize(static_cast<size_t>(r.ptr - dst.data()));
  // Starts at the appended part, since dst may already hold text with an 'e' in it.
  if (fmt == 'E' || fmt == 'G')
    std::replace(dst.begin() + static_cast<ptrdiff_t>(start), dst.end(), 'e', 'E');
}

std::string FormatFloat(double f, char fmt, int prec, int bitSize) {
  std::string out;
  AppendFloat(out, f, fmt, prec, bitSize);
  return out;
}

std::string FormatUint(uint64_t v, int base) {
  // Base 2 needs up to 64 digits, and one more for the sign in FormatInt. to_chars writes no
  // terminator, so the string is built from its end pointer.
  char buf[65];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, base).ptr);
}

std::string FormatInt(int64_t v, int base) {
  char buf[66];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, base).ptr);
}

std::string Itoa(int64_t v) {
  return FormatInt(v, 10);
}

namespace {

// Tries the forms in order: backslash before the quote or a backslash, the rune itself if
// printable, a short escape, then hex. The quote test must come first, as quotes are printable.
void AppendEscapedRune(std::string& buf, char32_t r, char quote, bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    buf += '\\';
    buf += static_cast<char>(r);
    return;
  }
  if (asciiOnly ? r < 0x80 && IsPrint(r) : IsPrint(r)) {
    AppendRune(buf, r);
    return;
  }
  switch (r) {
    case '\a':
      buf += "\\a";
      return;
    case '\b':
      buf += "\\b";
      return;
    case '\f':
      buf += "\\f";
      return;
    case '\n':
      buf += "\\n";
      return;
    case '\r':
      buf += "\\r";
      return;
    case '\t':
      buf += "\\t";
      return;
    case '\v':
      buf += "\\v";
      return;
    default:
      break;
  }
  int digits;
  if (r < ' ' || r == 0x7F) {
    buf += "\\x";
    digits = 2;
  } else {
    if (!ValidRune(r)) r = RuneError;
    buf += r < 0x10000 ? "\\u" : "\\U";
    digits = r < 0x10000 ? 4 : 8;
  }
  // Writes the hex digits from the top down: U+263A with 4 digits shifts by 12, 8, 4 and 0 to give
  // 263a.
  for (int s = (digits - 1) * 4; s >= 0; s -= 4) buf += kLowerHex[(r >> s) & 0xF];
}

std::string QuoteRuneWith(char32_t r, bool asciiOnly) {
  std::string out = "'";
  AppendEscapedRune(out, ValidRune(r) ? r : RuneError, '\'', asciiOnly);
  out += '\'';
  return out;
}

}  // namespace

void AppendQuote(std::string& dst, std::string_view s, bool asciiOnly) {
  dst.reserve(dst.size() + s.size() + 2);
  dst += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') {
        dst += static_cast<char>(c);
      } else {
        AppendEscapedRune(dst, c, '"', asciiOnly);
      }
      i++;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    // A byte of 0x80 or above is no rune by itself, so size 1 means invalid UTF-8. The original
    // byte is kept as \xNN, where a properly encoded U+FFFD takes the other branch.
    if (r.size == 1) {
      dst += "\\x";
      dst += kLowerHex[c >> 4];
      dst += kLowerHex[c & 0xF];
    } else {
      AppendEscapedRune(dst, r.rune, '"', asciiOnly);
    }
    i += static_cast<size_t>(r.size);
  }
  dst += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuote(out, s, false);
  return out;
}

std::string QuoteToASCII(std::string_view s) {
  std::string out;
  AppendQuote(out, s, true);
  return out;
}

std::string QuoteRune(char32_t r) {
  return QuoteRuneWith(r, false);
}
std::string QuoteRuneToASCII(char32_t r) {
  return QuoteRuneWith(r, true);
}

bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    RuneAt r = DecodeRune(s.substr(i));
    i += static_cast<size_t>(r.size);
    if (r.size > 1) {
      if (r.rune == 0xFEFF) return false;  // invisible byte order mark
      continue;
    }
    // A one-byte RuneError is an invalid byte; a real U+FFFD is three bytes long and was accepted
    // above.
    if (r.rune == RuneError) return false;
    if ((r.rune < ' ' && r.rune != '\t') || r.rune == '`' || r.rune == 0x7F) return false;
  }
  return true;
}

}  // namespace lib::base
