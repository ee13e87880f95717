// Go-style formatting: Sprintf and Errorf with Go's verbs and meanings.

#include "lib/base/fmt.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "lib/base/duration.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"

namespace lib::base {

using Kind = FmtArg::Kind;

// Turns C++ values into FmtArg records holding a kind, the value and a Go type name, then prints
// them under a Go format string. DoPrintf walks the format, copies plain text and parses flags,
// width, precision and argument numbers; PrintArg picks a Print method by kind, which picks a Fmt
// method by verb. Flags, width and precision are shared Printer state, so a helper that changes a
// flag must restore it. Mistakes in the format become %!... text in the output instead of a
// failure. ErrorfArgs runs the same walk and then makes the arguments of %w the causes.
FmtArg ToFmtArg(std::nullptr_t) {
  return FmtArg{};
}

FmtArg ToFmtArg(bool v) {
  FmtArg a;
  a.kind = Kind::Bool;
  a.b = v;
  a.typeName = "bool";
  return a;
}

// A char counts as a byte, so %v of 'A' prints 65 and %c prints A. The cast through unsigned char
// keeps a byte such as 0xff at 255 instead of sign-extending it.
FmtArg ToFmtArg(char v) {
  FmtArg a;
  a.kind = Kind::Uint;
  a.u = static_cast<unsigned char>(v);
  a.typeName = "uint8";
  return a;
}

FmtArg ToFmtArg(const char* v) {
  // Tested first because a string_view cannot be built from a null pointer; a null prints as nil.
  if (v == nullptr) return FmtArg{};
  return ToFmtArg(std::string_view(v));
}

FmtArg ToFmtArg(std::string_view v) {
  FmtArg a;
  a.kind = Kind::String;
  a.s = v;
  a.typeName = "string";
  return a;
}

FmtArg ToFmtArg(const std::string& v) {
  return ToFmtArg(std::string_view(v));
}

FmtArg ToFmtArg(const Error& v) {
  FmtArg a;
  if (!v) {
    a.typeName = "error";  // element type of a list; a nil value prints as <nil>
    return a;
  }
  a.kind = Kind::Error;
  a.err = v;
  // The number of direct causes decides which Go type %T and the bad-verb forms show.
  size_t n = v.Causes().size();
  a.typeName = n == 0 ? "*errors.errorString" : n == 1 ? "*fmt.wrapError" : "*fmt.wrapErrors";
  return a;
}

FmtArg ToFmtArg(std::chrono::nanoseconds v) {
  FmtArg a;
  a.kind = Kind::Duration;
  a.i = v.count();
  a.typeName = "time.Duration";
  return a;
}

FmtArg ToFmtArg(const std::vector<uint8_t>& v) {
  FmtArg a;
  a.kind = Kind::Bytes;
  // Bytes are kept in the text field, so %s, %x and %q can use the same helpers as strings.
  a.s.assign(v.begin(), v.end());
  a.typeName = "[]uint8";
  return a;
}

namespace {

// Index 16 holds the x or X of the 0x prefix, so one table gives digits and prefix in matching
// case.
constexpr char kLower[] = "0123456789abcdefx";
constexpr char kUpper[] = "0123456789ABCDEFX";
constexpr int kTooLarge = 1000000;  // widths and precisions beyond this are refused

// The verbs under which an error, a duration or a custom value is replaced by its text.
bool IsStringVerb(char32_t v) {
  return v == 'v' || v == 's' || v == 'x' || v == 'X' || v == 'q';
}

// Map keys sort by kind, then by value (numbers numerically, texts by bytes).
int CompareKeys(const FmtArg& x, const FmtArg& y) {
  if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
  auto cmp = [](auto a, auto b) { return a < b ? -1 : b < a ? 1 : 0; };
  switch (x.kind) {
    case Kind::Bool:
      return cmp(x.b, y.b);
    case Kind::Int:
    case Kind::Duration:
      return cmp(x.i, y.i);
    case Kind::Uint:
      return cmp(x.u, y.u);
    case Kind::Float:
      // NaN sorts before the numbers, and two NaNs count as equal. A plain < is false both ways
      // for NaN, which would break the ordering the sort relies on.
      if (std::isnan(x.f) || std::isnan(y.f)) return cmp(!std::isnan(x.f), !std::isnan(y.f));
      return cmp(x.f, y.f);
    case Kind::Error:
      return x.err.Text().compare(y.err.Text());
    default:
      return x.s.compare(y.s);
  }
}

// Holds the state of one formatting call: the output so far, the arguments given to %w, and the
// flags, width and precision of the directive being printed.
class Printer {
 public:
  explicit Printer(bool wrapErrs) : wrapErrs_(wrapErrs) {}

  void DoPrintf(std::string_view format, const std::vector<FmtArg>& a);

  std::string buf;
  std::vector<size_t> wrapped;  // argument numbers given to %w (Errorf only)
  // Set by the first '[' in the format and kept for the rest of the call; it turns off the report
  // of extra arguments.
  bool reordered = false;

 private:
  struct Flags {
    // For %v and %w the '+' and '#' flags move to plusV and sharpV, so that the number and text
    // helpers do not take them as a sign or prefix request.
    bool widPresent = false, precPresent = false, minus = false, plus = false, sharp = false,
         space = false, zero = false, plusV = false, sharpV = false;
  };

  void WriteRune(char32_t r) { AppendRune(buf, r); }
  // Zeros are used on the left only; with minus the padding is spaces, since zeros after a number
  // would change its value. A count of zero or less writes nothing, so callers need not clamp it.
  void WritePadding(int n) {
    if (n > 0) buf.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
  }
  // Pads to the width, counted in runes.
  void Pad(std::string_view s) {
    if (!f_.widPresent || wid_ == 0) {
      buf += s;
      return;
    }
    // "%5s" of "µs" gets three spaces: the text has two runes, though three bytes.
    int width = wid_ - static_cast<int>(RuneCount(s));
    if (!f_.minus) WritePadding(width);
    buf += s;
    if (f_.minus) WritePadding(width);
  }
  // Precision counts runes too, so a character is not cut in half: "%.2s" of "µsx" keeps three
  // bytes, "µs". ASCII bytes skip the decoder.
  std::string_view Truncate(std::string_view s) const {
    if (!f_.precPresent) return s;
    size_t i = 0;
    for (int n = prec_; i < s.size() && n > 0; n--) {
      i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).size;
    }
    return s.substr(0, i);
  }

  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtQ(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtInteger(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
  void FmtFloat(double v, int size, char verb, int prec);
  void Fmt0x64(uint64_t v, bool leading0x) {
    bool sharp = f_.sharp;
    // The prefix is switched for this one number, and the caller's '#' is put back afterwards.
    f_.sharp = leading0x;
    FmtInteger(v, 16, false, 'v', kLower);
    f_.sharp = sharp;
  }

  void PrintArg(const FmtArg& a, char32_t verb, int depth);
  void PrintInt(const FmtArg& a, uint64_t u, bool isSigned, char32_t verb);
  void PrintFloat(const FmtArg& a, char32_t verb);
  void PrintString(std::string_view s, char32_t verb, std::string_view typeName);
  void PrintBytes(const FmtArg& a, char32_t verb, int depth);
  void PrintList(const FmtArg& a, char32_t verb, int depth);
  void PrintMap(const FmtArg& a, char32_t verb, int depth);
  void BadVerb(char32_t verb, const FmtArg& a);
  void BadVerbString(char32_t verb, std::string_view typeName, std::string_view s);

  size_t ArgNumber(size_t argNum, std::string_view format, size_t& i, size_t numArgs, bool& found);

  Flags f_;
  int wid_ = 0, prec_ = 0;
  bool wrapErrs_;
  // Makes PrintArg show the value behind an error or duration while a bad verb is being reported.
  bool erroring_ = false;  // inside a %!verb(...) form: no String or Error methods
  // Reset for each directive; false makes it print BADINDEX instead of an argument.
  bool goodArgNum_ = true;
};

void Printer::FmtQ(std::string_view s) {
  // Cut before quoting, so the precision counts the runes of the source and the closing quote is
  // kept.
  s = Truncate(s);
  // %#q uses back quotes where the text allows them, and falls through to double quotes otherwise.
  if (f_.sharp && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    Pad(q);
    return;
  }
  std::string q;
  AppendQuote(q, s, f_.plus);
  Pad(q);
}

void Printer::FmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f_.precPresent && prec_ < length) length = prec_;
  // The full width is worked out first because the digits go straight to the buffer. With "% #x"
  // two bytes need 2*2 = 4, doubled to 8, plus one space: the 9 characters of "0x61 0x62".
  // Precision here counts bytes, not runes.
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;  // each byte gets its own 0x
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // An empty text gets no 0x prefix, just the padding.
    if (f_.widPresent) WritePadding(wid_);
    return;
  }
  if (f_.widPresent && wid_ > width && !f_.minus) WritePadding(wid_ - width);
  // Written once in front; with the space flag the loop repeats it for the later bytes.
  if (f_.sharp) {
    buf += '0';
    buf += digits[16];
  }
  for (int i = 0; i < length; i++) {
    if (f_.space && i > 0) {
      buf += ' ';
      if (f_.sharp) {
        buf += '0';
        buf += digits[16];
      }
    }
    unsigned char c = s[static_cast<size_t>(i)];
    buf += digits[c >> 4];
    buf += digits[c & 0xF];
  }
  if (f_.widPresent && wid_ > width && f_.minus) WritePadding(wid_ - width);
}

void Printer::FmtInteger(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  // Negating as unsigned gives the right magnitude for the smallest int64 too, where a signed
  // negation would overflow.
  if (negative) u = 0 - u;
  int prec = 0;
  if (f_.precPresent) {
    prec = prec_;
    if (prec == 0 && u == 0) {  // %.0d of zero prints nothing but the padding
      bool zero = f_.zero;
      f_.zero = false;
      WritePadding(wid_);
      f_.zero = zero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.widPresent) {
    // Zero padding is turned into a precision, which puts the zeros after the sign: "%06d" of -42
    // has width 6, precision 5 and 2 digits, so 3 zeros, giving "-00042".
    prec = wid_;
    if (negative || f_.plus || f_.space) prec--;  // room for the sign
  }
  // 64 characters hold the longest case, a 64-bit number in base 2; sign, prefix and extra zeros
  // go into num instead.
  char tmp[64];
  int i = sizeof tmp;
  const uint64_t b = static_cast<uint64_t>(base);
  for (; u >= b; u /= b) tmp[--i] = digits[u % b];
  // The loop stops with one digit left, so zero still prints as "0".
  tmp[--i] = digits[u];
  int nd = static_cast<int>(sizeof tmp) - i;
  std::string num;
  if (negative) {
    num += '-';
  } else if (f_.plus) {
    num += '+';
  } else if (f_.space) {
    num += ' ';
  }
  if (verb == 'O') num += "0o";
  int zeros = std::max(prec - nd, 0);
  if (f_.sharp) {
    if (base == 2) num += "0b";
    // The octal prefix is a single 0, added unless the digits or the precision already begin with
    // one: "%#o" of 8 is "010".
    if (base == 8 && zeros == 0 && tmp[i] != '0') num += '0';
    if (base == 16) {
      num += '0';
      num += digits[16];
    }
  }
  num.append(static_cast<size_t>(zeros), '0');
  num.append(tmp + i, static_cast<size_t>(nd));
  bool zero = f_.zero;
  f_.zero = false;  // zero padding was done above, as precision
  Pad(num);
  f_.zero = zero;
}

void Printer::FmtC(uint64_t c) {
  std::string s;
  // Compared at full 64 bits before narrowing; a cast alone could turn a huge number into some
  // unrelated character.
  AppendRune(s, c > MaxRune ? RuneError : static_cast<char32_t>(c));
  Pad(s);
}

void Printer::FmtQc(uint64_t c) {
  char32_t r = c > MaxRune ? RuneError : static_cast<char32_t>(c);
  Pad(f_.plus ? QuoteRuneToASCII(r) : QuoteRune(r));
}

void Printer::FmtUnicode(uint64_t u) {
  std::string hex = FormatUint(u, 16);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return c >= 'a' ? static_cast<char>(c - 32) : c; });
  // At least four digits are shown, so 0x41 prints as "U+0041", and %#U adds the character:
  // "U+0041 'A'".
  int prec = f_.precPresent && prec_ > 4 ? prec_ : 4;
  std::string s = "U+";
  s.append(static_cast<size_t>(std::max(prec - static_cast<int>(hex.size()), 0)), '0');
  s += hex;
  if (f_.sharp && u <= MaxRune && IsPrint(static_cast<char32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<char32_t>(u));
    s += '\'';
  }
  bool zero = f_.zero;
  // Any padding in front of "U+" is spaces, whatever the 0 flag says.
  f_.zero = false;
  Pad(s);
  f_.zero = zero;
}

void Printer::FmtFloat(double v, int size, char verb, int prec) {
  // A precision in the format overrides the default passed for the verb.
  if (f_.precPresent) prec = prec_;
  std::string num = "+";  // room for a sign
  AppendFloat(num, v, verb, prec, size);
  // AppendFloat may have written its own sign after the placeholder. Either way num now starts
  // with exactly one sign, which the steps below rely on when they read num[0] and num[1].
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  } else {
    num[0] = '+';
  }
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are not padded with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    bool zero = f_.zero;
    f_.zero = false;
    // NaN loses its placeholder sign unless one was asked for; an infinity keeps it and prints as
    // "+Inf".
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = zero;
    return;
  }
  // %#: always a decimal point; for %g also the trailing zeros.
  if (f_.sharp && verb != 'b') {
    // digits counts the significant digits still owed. "%#g" of 1.5 starts at 6, the digits 1 and
    // 5 leave 4, and four zeros make "1.50000". With %f and %e it starts at 0, so nothing but a
    // missing point is added.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool hasDot = false, sawNonzero = false;
    for (size_t i = 1; i < num.size(); i++) {
      char c = num[i];
      if (c == '.') {
        hasDot = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        // The exponent is cut off here and put back last, so the point and zeros land before it.
        // Shortening num also ends the loop.
        tail = num.substr(i);
        num.resize(i);
      } else {
        // Leading zeros, as in 0.05, are not significant and do not count.
        if (c != '0') sawNonzero = true;
        if (sawNonzero) digits--;
      }
    }
    if (!hasDot) {
      if (num.size() == 2 && num[1] == '0') digits--;  // a lone 0 counts once
      num += '.';
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // Zero padding goes after the sign.
    if (f_.zero && !f_.minus && f_.widPresent && wid_ > static_cast<int>(num.size())) {
      // "%+08.2f" of 3.14159 writes the sign, then three zeros, then the rest: "+0003.14".
      buf += num[0];
      WritePadding(wid_ - static_cast<int>(num.size()));
      buf.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // The plus was a placeholder nobody asked for, so it is dropped before padding.
  Pad(std::string_view(num).substr(1));
}

// Writes the verb, the type and the value, such as "%!s(int=5)". The value is printed with 'v',
// which the kinds accept, so the report does not call itself again.
void Printer::BadVerb(char32_t verb, const FmtArg& a) {
  erroring_ = true;
  buf += "%!";
  WriteRune(verb);
  buf += '(';
  if (a.kind == Kind::Nil) {
    buf += "<nil>";
  } else {
    buf += a.typeName;
    buf += '=';
    PrintArg(a, 'v', 0);
  }
  buf += ')';
  erroring_ = false;
}

// Takes the text and type name directly because the text may come from an error or a duration
// instead of a string argument: "%!d(string=hi)".
void Printer::BadVerbString(char32_t verb, std::string_view typeName, std::string_view s) {
  erroring_ = true;
  buf += "%!";
  WriteRune(verb);
  buf += '(';
  buf += typeName;
  buf += '=';
  PrintString(s, 'v', typeName);
  buf += ')';
  erroring_ = false;
}

void Printer::PrintString(std::string_view s, char32_t verb, std::string_view typeName) {
  switch (verb) {
    case 'v':
      if (f_.sharpV) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return;
    case 's':
      FmtS(s);
      return;
    case 'x':
      FmtSbx(s, kLower);
      return;
    case 'X':
      FmtSbx(s, kUpper);
      return;
    case 'q':
      FmtQ(s);
      return;
    default:
      BadVerbString(verb, typeName, s);
  }
}

// u holds the raw 64 bits of the value; isSigned tells FmtInteger whether the top bit is a sign.
void Printer::PrintInt(const FmtArg& a, uint64_t u, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharpV && !isSigned) {
        // %#v shows unsigned numbers in hex with a prefix, so 255 becomes 0xff, while signed ones
        // stay decimal.
        Fmt0x64(u, true);
      } else {
        FmtInteger(u, 10, isSigned, verb, kLower);
      }
      return;
    case 'd':
      FmtInteger(u, 10, isSigned, verb, kLower);
      return;
    case 'b':
      FmtInteger(u, 2, isSigned, verb, kLower);
      return;
    case 'o':
    case 'O':
      FmtInteger(u, 8, isSigned, verb, kLower);
      return;
    case 'x':
      FmtInteger(u, 16, isSigned, verb, kLower);
      return;
    case 'X':
      FmtInteger(u, 16, isSigned, verb, kUpper);
      return;
    case 'c':
      FmtC(u);
      return;
    case 'q':
      FmtQc(u);
      return;
    case 'U':
      FmtUnicode(u);
      return;
    default:
      BadVerb(verb, a);
  }
}

void Printer::PrintFloat(const FmtArg& a, char32_t verb) {
  // The size matters for the digits chosen: the float32 nearest to 0.1 prints as 0.1 at 32 bits,
  // but as 0.10000000149011612 at 64.
  int size = a.typeName == "float32" ? 32 : 64;
  switch (verb) {
    case 'v':
      FmtFloat(a.f, size, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(a.f, size, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'e':
    case 'E':
      FmtFloat(a.f, size, static_cast<char>(verb), 6);
      return;
    case 'F':
      FmtFloat(a.f, size, 'f', 6);
      return;
    default:
      BadVerb(verb, a);
  }
}

void Printer::PrintBytes(const FmtArg& a, char32_t verb, int depth) {
  switch (verb) {
    case 'v':
    case 'd':
      if (f_.sharpV) {
        buf += "[]byte{";
        for (size_t i = 0; i < a.s.size(); i++) {
          if (i > 0) buf += ", ";
          Fmt0x64(static_cast<unsigned char>(a.s[i]), true);
        }
        buf += '}';
        return;
      }
      buf += '[';
      for (size_t i = 0; i < a.s.size(); i++) {
        if (i > 0) buf += ' ';
        // Width and flags apply to the single bytes, not to the list: "%3d" of the bytes 1 and 2
        // gives "[  1   2]".
        FmtInteger(static_cast<unsigned char>(a.s[i]), 10, false, verb, kLower);
      }
      buf += ']';
      return;
    case 's':
      FmtS(a.s);
      return;
    case 'x':
      FmtSbx(a.s, kLower);
      return;
    case 'X':
      FmtSbx(a.s, kUpper);
      return;
    case 'q':
      FmtQ(a.s);
      return;
    default: {
      // Any other verb applies to each byte, as to a list of uint8.
      FmtArg list;
      list.kind = Kind::List;
      for (char c : a.s) list.items.push_back(ToFmtArg(c));
      PrintList(list, verb, depth);
    }
  }
}

void Printer::PrintList(const FmtArg& a, char32_t verb, int depth) {
  if (f_.sharpV) {
    buf += a.typeName;
    buf += '{';
  } else {
    buf += '[';
  }
  for (size_t i = 0; i < a.items.size(); i++) {
    if (i > 0) buf += f_.sharpV ? ", " : " ";
    // The raised depth tells PrintArg this is an element, so a nil item prints as plain <nil>
    // under any verb but %w in Errorf.
    PrintArg(a.items[i], verb, depth + 1);
  }
  buf += f_.sharpV ? '}' : ']';
}

void Printer::PrintMap(const FmtArg& a, char32_t verb, int depth) {
  // items alternates keys and values, pair k being at 2k and 2k + 1. Sorting pair numbers leaves
  // the argument untouched and makes the output independent of the order the pairs came in; equal
  // keys keep theirs.
  std::vector<size_t> order(a.items.size() / 2);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return CompareKeys(a.items[2 * x], a.items[2 * y]) < 0;
  });
  if (f_.sharpV) {
    buf += a.typeName;
    buf += '{';
  } else {
    buf += "map[";
  }
  for (size_t k = 0; k < order.size(); k++) {
    if (k > 0) buf += f_.sharpV ? ", " : " ";
    PrintArg(a.items[2 * order[k]], verb, depth + 1);
    buf += ':';
    PrintArg(a.items[2 * order[k] + 1], verb, depth + 1);
  }
  buf += f_.sharpV ? '}' : ']';
}

void Printer::PrintArg(const FmtArg& a, char32_t verb, int depth) {
  if (verb == 'w') {
    // Outside Errorf %w is %v; inside, only an error may be wrapped.
    if (wrapErrs_ && a.kind != Kind::Error) {
      BadVerb(verb, a);
      return;
    }
    verb = 'v';
  }
  // An Error holding no error arrives here as well. At the top level %v pads "<nil>" to the width,
  // while a verb such as %d gives "%!d(<nil>)".
  if (a.kind == Kind::Nil) {
    if (depth > 0) {
      buf += "<nil>";
    } else if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(verb, a);
    }
    return;
  }
  if (verb == 'T' && depth == 0) {
    FmtS(a.typeName);
    return;
  }
  // Error, String and Duration texts stand for the value with the text verbs.
  bool useText = !erroring_ && !f_.sharpV && IsStringVerb(verb);
  switch (a.kind) {
    case Kind::Bool:
      if (verb == 't' || verb == 'v') {
        Pad(a.b ? "true" : "false");
      } else {
        BadVerb(verb, a);
      }
      return;
    case Kind::Int:
      PrintInt(a, static_cast<uint64_t>(a.i), true, verb);
      return;
    case Kind::Uint:
      PrintInt(a, a.u, false, verb);
      return;
    case Kind::Float:
      PrintFloat(a, verb);
      return;
    case Kind::String:
      PrintString(a.s, verb, a.typeName);
      return;
    case Kind::Bytes:
      PrintBytes(a, verb, depth);
      return;
    case Kind::Error:
      if (useText) {
        PrintString(a.err.Text(), verb, "string");
      } else if (f_.sharpV) {
        buf += "&errors.errorString{s:";
        AppendQuote(buf, a.err.Text());
        buf += '}';
      } else {
        // Go prints the error's record: a pointer to a struct holding the text.
        buf += "&{";
        // A verb that does not suit text is reported inside the braces: %d of an error "oops"
        // gives "&{%!d(string=oops)}".
        PrintString(a.err.Text(), verb, "string");
        buf += '}';
      }
      return;
    case Kind::Duration:
      if (useText) {
        PrintString(FormatDuration(Duration(a.i)), verb, "string");
      } else {
        // With a number verb a duration is its nanosecond count: 1.5s prints as 1500000000 under
        // %d.
        PrintInt(a, static_cast<uint64_t>(a.i), true, verb);
      }
      return;
    case Kind::Custom:
      if (useText || erroring_) {
        PrintString(a.s, useText ? verb : 'v', "string");
      } else if (f_.sharpV) {
        FmtQ(a.s);
      } else {
        BadVerb(verb, a);
      }
      return;
    case Kind::List:
      PrintList(a, verb, depth);
      return;
    case Kind::Map:
      PrintMap(a, verb, depth);
      return;
    case Kind::Nil:
      return;
  }
}

// Reads an optional "[n]" at i and moves i past it. Without a bracket the current argument number
// comes back unchanged. For "[3]" the bracket closes at 2, so i moves by 3 and the result is index
// 2.
size_t Printer::ArgNumber(size_t argNum, std::string_view format, size_t& i, size_t numArgs,
                          bool& found) {
  found = false;
  if (i >= format.size() || format[i] != '[') return argNum;
  reordered = true;
  // [n] with n a one-based argument number.
  std::string_view s = format.substr(i);
  // With no closing bracket just the '[' is skipped, and parsing goes on after it.
  size_t wid = 1;
  bool ok = false;
  int64_t index = 0;
  if (s.size() >= 3) {
    size_t close = s.find(']', 1);
    if (close != std::string_view::npos) {
      wid = close + 1;
      int64_t n = 0;
      size_t k = 1;
      // Stopping at the limit keeps n from overflowing; k then falls short of the bracket and the
      // number is refused.
      for (; k < close && s[k] >= '0' && s[k] <= '9' && n <= kTooLarge; k++)
        n = n * 10 + (s[k] - '0');
      ok = k == close && close > 1;
      index = n - 1;
    }
  }
  i += wid;
  if (ok && index >= 0 && static_cast<size_t>(index) < numArgs) {
    found = true;
    return static_cast<size_t>(index);
  }
  // Reached for malformed text, for [0] and for numbers past the last argument; the directive then
  // prints BADINDEX.
  goodArgNum_ = false;
  found = ok;
  return argNum;
}

// A decimal number at format[i..end); false (and i at end) when absent or too large.
int ParseNum(std::string_view s, size_t& i, size_t end, bool& isnum) {
  isnum = false;
  int num = 0;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; i++) {
    // Checked before the multiplication, so num stays far below the int limit. Moving i to the end
    // makes DoPrintf finish with NOVERB.
    if (num > kTooLarge) {
      i = end;
      isnum = false;
      return 0;
    }
    num = num * 10 + (s[i] - '0');
    isnum = true;
  }
  return num;
}

// The width or precision taken from an argument (for *).
int IntFromArg(const std::vector<FmtArg>& a, size_t& argNum, bool& isInt) {
  isInt = false;
  int64_t num = 0;
  if (argNum < a.size()) {
    const FmtArg& x = a[argNum];
    if (x.kind == Kind::Int || x.kind == Kind::Duration) {
      num = x.i;
      isInt = true;
    } else if (x.kind == Kind::Uint && x.u <= static_cast<uint64_t>(INT64_MAX)) {
      num = static_cast<int64_t>(x.u);
      isInt = true;
    }
    // The argument is used up even when it is no usable integer, so the verb after it still takes
    // the next one.
    argNum++;
    // The limit on both sides also makes the cast to int below lossless.
    if (num > kTooLarge || num < -kTooLarge) {
      num = 0;
      isInt = false;
    }
  }
  return static_cast<int>(num);
}

// Handles one directive per turn in a fixed order: flags, argument number, width, precision,
// argument number again, verb. argNum is the next argument and carries over between directives.
void Printer::DoPrintf(std::string_view format, const std::vector<FmtArg>& a) {
  const size_t end = format.size();
  size_t argNum = 0;
  bool afterIndex = false;
  for (size_t i = 0; i < end;) {
    goodArgNum_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') i++;
    if (i > lasti) buf.append(format, lasti, i - lasti);
    if (i >= end) break;
    i++;  // the %
    f_ = Flags{};
    wid_ = prec_ = 0;
    for (; i < end; i++) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = true;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }
    argNum = ArgNumber(argNum, format, i, a.size(), afterIndex);
    if (i < end && format[i] == '*') {
      i++;
      wid_ = IntFromArg(a, argNum, f_.widPresent);
      if (!f_.widPresent) buf += "%!(BADWIDTH)";
      if (wid_ < 0) {  // a negative width pads on the right
        wid_ = -wid_;
        f_.minus = true;
        f_.zero = false;
      }
      afterIndex = false;
    } else {
      wid_ = ParseNum(format, i, end, f_.widPresent);
      // A number in brackets must stand directly before a '*' or the verb, so digits after it
      // spoil the directive.
      if (afterIndex && f_.widPresent) goodArgNum_ = false;  // "%[3]2d"
    }
    if (i + 1 < end && format[i] == '.') {
      i++;
      if (afterIndex) goodArgNum_ = false;  // "%[3].2d"
      argNum = ArgNumber(argNum, format, i, a.size(), afterIndex);
      if (i < end && format[i] == '*') {
        i++;
        prec_ = IntFromArg(a, argNum, f_.precPresent);
        // A negative precision taken from an argument counts as none and is reported as BADPREC,
        // unlike a negative width, which is accepted.
        if (prec_ < 0) {
          prec_ = 0;
          f_.precPresent = false;
        }
        if (!f_.precPresent) buf += "%!(BADPREC)";
        afterIndex = false;
      } else {
        prec_ = ParseNum(format, i, end, f_.precPresent);
        if (!f_.precPresent) {  // "%.d" means precision 0
          prec_ = 0;
          f_.precPresent = true;
        }
      }
    }
    // Skipped when a bracket was just read and not yet used by a '*'; a second one would otherwise
    // replace it.
    if (!afterIndex) argNum = ArgNumber(argNum, format, i, a.size(), afterIndex);
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }
    char32_t verb = static_cast<unsigned char>(format[i]);
    int size = 1;
    // Decoded as a whole character, so the text for a bad verb shows it intact and parsing resumes
    // after its last byte.
    if (verb >= 0x80) {
      RuneAt r = DecodeRune(format.substr(i));
      verb = r.rune;
      size = r.size;
    }
    i += static_cast<size_t>(size);
    if (verb == '%') {  // takes no argument and ignores width and flags
      buf += '%';
      continue;
    }
    // Neither case advances argNum. An index problem is named before a missing argument.
    if (!goodArgNum_ || argNum >= a.size()) {
      buf += "%!";
      WriteRune(verb);
      buf += goodArgNum_ ? "(MISSING)" : "(BADINDEX)";
      continue;
    }
    // Recorded before the kind is checked, so ErrorfArgs has to skip arguments that are not
    // errors.
    if (verb == 'w' && wrapErrs_) wrapped.push_back(argNum);
    if (verb == 'v' || verb == 'w') {
      f_.sharpV = f_.sharp;
      f_.sharp = false;
      f_.plusV = f_.plus;
      f_.plus = false;
    }
    PrintArg(a[argNum], verb, 0);
    // Counting goes on from a number chosen in brackets: after "%[2]d" a plain %d takes the third
    // argument.
    argNum++;
  }
  // Extra arguments are reported unless the format chose them by number.
  if (!reordered && argNum < a.size()) {
    // Cleared so that the last directive's width and flags do not shape this list. One left-over 5
    // gives "%!(EXTRA int=5)".
    f_ = Flags{};
    wid_ = prec_ = 0;
    buf += "%!(EXTRA ";
    for (size_t k = argNum; k < a.size(); k++) {
      if (k > argNum) buf += ", ";
      if (a[k].kind == Kind::Nil) {
        buf += "<nil>";
        continue;
      }
      buf += a[k].typeName;
      buf += '=';
      PrintArg(a[k], 'v', 0);
    }
    buf += ')';
  }
}

}  // namespace

std::string SprintfArgs(std::string_view format, const std::vector<FmtArg>& args) {
  Printer p(false);
  // An estimate to save reallocations; longer output still grows the buffer.
  p.buf.reserve(format.size() + 16 * args.size());
  p.DoPrintf(format, args);
  return std::move(p.buf);
}

Error ErrorfArgs(std::string_view format, const std::vector<FmtArg>& args) {
  Printer p(true);
  p.buf.reserve(format.size() + 16 * args.size());
  p.DoPrintf(format, args);
  if (p.wrapped.empty()) return Error::New(std::move(p.buf));
  // Numbered arguments can come in any order and repeat. Sorting puts the causes in argument order
  // and brings repeats together for the check below: "%[2]w %[1]w %[2]w" gives 0, 1, 1 and so two
  // causes. Without numbers the list is already rising.
  if (p.reordered) std::sort(p.wrapped.begin(), p.wrapped.end());
  std::vector<Error> causes;
  for (size_t k = 0; k < p.wrapped.size(); k++) {
    if (k > 0 && p.wrapped[k - 1] == p.wrapped[k]) continue;
    const FmtArg& a = args[p.wrapped[k]];
    if (a.kind == Kind::Error) causes.push_back(a.err);
  }
  return Error::Wrap(std::move(p.buf), std::move(causes));
}

}  // namespace lib::base
