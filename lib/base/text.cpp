// UTF-8 text helpers with Go's meanings; display width over utf8proc.

#include "lib/base/text.h"

#include <utf8proc.h>

namespace lib::base {

namespace {

// Decodes, encodes, measures, trims, splits and replaces UTF-8 text held in byte strings.
// DecodeRune is the centre: loops that walk non-ASCII text hand it the rest of the string and step
// forward by the size it returns, which is at least 1 for non-empty input, so they end even on
// broken bytes. A size of 1 for a byte at or above 0x80 marks invalid input, while a real U+FFFD
// has size 3, and several functions rely on that difference. Nothing is kept between calls, and
// string results own their bytes.
constexpr unsigned char kCont = 0x80;  // lowest continuation byte

// Masking with 0xC0 keeps the top two bits, which are 10 exactly for 0x80 to 0xBF.
bool IsCont(unsigned char c) {
  return (c & 0xC0) == kCont;
}

// Bounds of the second byte for each lead byte (the rest are 80..BF).
bool SecondOk(unsigned char lead, unsigned char b) {
  // The narrow ranges refuse what the bit pattern alone would accept: E0 and F0 exclude overlong
  // forms, ED excludes the surrogates, and F4 stops at U+10FFFF.
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return IsCont(b);
  }
}

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  // Without this line U+0130 would reach utf8proc_tolower below and become a plain i, so EqualFold
  // would match it with "i".
  if (r == 0x130) return r;  // dotted capital I folds only to a two-rune text
  utf8proc_int32_t out[4];
  int last = 0;
  utf8proc_ssize_t n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), out, 4, UTF8PROC_CASEFOLD, &last);
  // ß and U+1E9E both fold to the two runes "ss", so n is 2 and both fall through to the lower
  // case ß. That makes them equal to each other but not to "ss".
  if (n == 1) return static_cast<char32_t>(out[0]);
  // Only a full (multi-rune) folding exists: the simple one is the lower case.
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  // Only a first guess, since a mapping can change the byte length: U+212A takes three bytes and
  // its lower case k takes one.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(f(c));
      i++;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    // ASCII was handled above, so size 1 can only mean an invalid byte here, and f is not called
    // for it.
    AppendRune(out, r.size == 1 ? RuneError : f(r.rune));
    i += r.size;
  }
  return out;
}

// Returns how many leading bytes to cut. An invalid byte is offered to pred as U+FFFD with size 1,
// so pred decides whether it goes.
size_t TrimLeftLen(std::string_view s, bool (*pred)(char32_t, std::string_view),
                   std::string_view arg) {
  size_t i = 0;
  while (i < s.size()) {
    RuneAt r = DecodeRune(s.substr(i));
    if (!pred(r.rune, arg)) break;
    i += r.size;
  }
  return i;
}

// Returns the length to keep, not the number of bytes cut, so callers can pass it straight to
// substr(0, ...).
size_t TrimRightLen(std::string_view s, bool (*pred)(char32_t, std::string_view),
                    std::string_view arg) {
  size_t end = s.size();
  while (end > 0) {
    RuneAt r = DecodeLastRune(s.substr(0, end));
    if (!pred(r.rune, arg)) break;
    end -= r.size;
  }
  return end;
}

bool SpacePred(char32_t r, std::string_view) {
  return IsSpace(r);
}
// A cutset holding U+FFFD or an invalid byte also matches invalid bytes in the text, because both
// decode to the same rune.
bool CutsetPred(char32_t r, std::string_view cutset) {
  return ContainsRune(cutset, r);
}

}  // namespace

RuneAt DecodeRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  unsigned char c0 = s[0];
  if (c0 < 0x80) return {c0, 1};
  // C0 and C1 could only start overlong forms and F5 upwards would pass MaxRune, so they get 0, as
  // do stray continuation bytes.
  int n = c0 >= 0xC2 && c0 <= 0xDF   ? 2
          : c0 >= 0xE0 && c0 <= 0xEF ? 3
          : c0 >= 0xF0 && c0 <= 0xF4 ? 4
                                     : 0;
  // The length test has to come before s[1] and the later bytes are read.
  if (n == 0 || s.size() < static_cast<size_t>(n)) return {RuneError, 1};
  if (!SecondOk(c0, s[1])) return {RuneError, 1};
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 2, 3 or 4. For
  // E2 82 AC, r goes 0x2, 0x82, 0x20AC.
  char32_t r = c0 & (0x7F >> n);
  r = (r << 6) | (static_cast<unsigned char>(s[1]) & 0x3F);
  for (int k = 2; k < n; k++) {
    unsigned char c = s[k];
    // Only the lead byte is given up, even if earlier bytes fitted, so the caller resumes at the
    // byte right after it.
    if (!IsCont(c)) return {RuneError, 1};
    r = (r << 6) | (c & 0x3F);
  }
  return {r, n};
}

RuneAt DecodeLastRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  size_t end = s.size();
  unsigned char last = s[end - 1];
  if (last < 0x80) return {last, 1};
  // A sequence has at most four bytes, so the search for its lead byte goes back no further than
  // three from the last one.
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && IsCont(s[start])) start--;
  RuneAt r = DecodeRune(s.substr(start));
  // The sequence found must end exactly at the end of s. For "x" followed by 82 AC, the walk stops
  // at x, whose size 1 does not reach 3, so the last byte alone is reported as invalid.
  if (start + r.size != end) return {RuneError, 1};
  return r;
}

bool ValidRune(char32_t r) {
  return r <= MaxRune && !(r >= 0xD800 && r <= 0xDFFF);
}

int RuneLen(char32_t r) {
  // This differs from AppendRune, which writes the three bytes of U+FFFD for such a rune.
  if (!ValidRune(r)) return -1;
  return r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
    return;
  }
  // The replacement must happen before the length is chosen; U+FFFD then takes the three-byte
  // branch.
  if (!ValidRune(r)) r = RuneError;
  if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  }
  // The lowest six bits end the two-, three- and four-byte forms alike, so this line serves all
  // three branches.
  out += static_cast<char>(0x80 | (r & 0x3F));
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
    } else {
      i += DecodeRune(s.substr(i)).size;
    }
  }
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    // A valid non-ASCII sequence has at least two bytes, so a real U+FFFD in the text passes.
    if (r.size == 1) return false;
    i += r.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool invalid = false;  // the previous byte was part of an invalid run
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      invalid = false;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    if (r.size == 1) {
      // Only the first byte of a run writes the replacement: a, FF, FE, b gives a, one
      // replacement, b. Any valid rune clears the flag and so ends the run.
      if (!invalid) out += replacement;
      invalid = true;
      i++;
      continue;
    }
    invalid = false;
    out.append(s.substr(i, r.size));
    i += r.size;
  }
  return out;
}

bool IsSpace(char32_t r) {
  if (r <= 0xFF) return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0;
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

bool IsPrint(char32_t r) {
  // Latin-1 is decided without the table; the no-break space A0 and the soft hyphen AD are not
  // printable.
  if (r <= 0xFF) return (r >= 0x20 && r <= 0x7E) || (r >= 0xA1 && r != 0xAD);
  if (r > MaxRune) return false;
  // The Z categories are refused as a whole, so spaces such as U+3000 are not printable although
  // the ASCII space is.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  // Surrogates and values above MaxRune come back unchanged and never reach the signed cast.
  if (!ValidRune(r)) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z' ? r - 32 : r;
  // utf8proc maps sharp s to its capital; the simple mapping keeps it.
  if (!ValidRune(r) || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

std::string TrimSpace(std::string_view s) {
  size_t start = TrimLeftLen(s, SpacePred, {});
  // The right trim runs on what the left trim left over, so text made only of spaces is already
  // empty by then and is not scanned twice.
  s = s.substr(start);
  return std::string(s.substr(0, TrimRightLen(s, SpacePred, {})));
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = a[i], cb = b[j];
    char32_t ra, rb;
    // The OR has its top bit clear only if both bytes are ASCII. Otherwise both sides are decoded
    // and advance by their own sizes, since equal runes may differ in length: K is one byte,
    // U+212A three.
    if ((ca | cb) < 0x80) {
      ra = ca, rb = cb;
      i++, j++;
    } else {
      RuneAt x = DecodeRune(a.substr(i)), y = DecodeRune(b.substr(j));
      ra = x.rune, rb = y.rune;
      i += x.size, j += y.size;
    }
    if (ra != rb && FoldRune(ra) != FoldRune(rb)) return false;
  }
  // If one text ran out first, the other has runes left and the two differ.
  return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view s) {
  return MapRunes(s, ToLowerRune);
}
std::string ToUpper(std::string_view s) {
  return MapRunes(s, ToUpperRune);
}

int RuneWidth(char32_t r) {
  if (r >= 0x20 && r < 0x7F) return 1;
  if (!ValidRune(r)) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
}

int DisplayWidth(std::string_view s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c >= 0x20 && c < 0x7F) {
      w++;
      i++;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    // Both tests are needed: ASCII controls also have size 1 but must go to RuneWidth, which gives
    // them no column.
    w += r.size == 1 && r.rune == RuneError ? 1 : RuneWidth(r.rune);
    i += r.size;
  }
  return w;
}

std::string CutAtByteLimit(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // s[n] exists because s is longer than n. If it is not a continuation byte, the cut already
  // falls between characters.
  if (IsCont(s[n])) {
    // Find where the character around the cut starts; a valid sequence that
    // reaches past n is dropped whole, stray continuation bytes are single runes.
    size_t lim = n >= 3 ? n - 3 : 0;
    for (size_t k = n; k > lim;) {
      k--;
      if (!IsCont(s[k])) {
        RuneAt r = DecodeRune(s.substr(k));
        // For "日本語" and n = 4, k stops at 3, where a three-byte character would end at 6, so the
        // first 3 bytes are returned.
        if (r.size > 1 && k + r.size > n) return std::string(s.substr(0, k));
        break;
      }
    }
  }
  return std::string(s.substr(0, n));
}

bool ContainsRune(std::string_view s, char32_t r) {
  // A byte search is enough, as bytes of multi-byte sequences are all 0x80 or above.
  if (r < 0x80) return s.find(static_cast<char>(r)) != std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    RuneAt x = DecodeRune(s.substr(i));
    // Searching for U+FFFD also finds any invalid byte.
    if (x.rune == r) return true;
    i += x.size;
  }
  return false;
}

size_t Count(std::string_view s, std::string_view sep) {
  if (sep.empty()) return RuneCount(s) + 1;
  size_t n = 0;
  // Stepping past the whole match keeps matches from overlapping: "aa" occurs twice in "aaaa".
  for (size_t p = s.find(sep); p != std::string_view::npos; p = s.find(sep, p + sep.size())) n++;
  return n;
}

std::string TrimPrefix(std::string_view s, std::string_view prefix) {
  return std::string(HasPrefix(s, prefix) ? s.substr(prefix.size()) : s);
}

std::string TrimSuffix(std::string_view s, std::string_view suffix) {
  return std::string(HasSuffix(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s);
}

namespace {
bool AsciiOnly(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}
// An ASCII cutset works on bytes, so invalid bytes are never cut (as in Go).
size_t LeftCut(std::string_view s, std::string_view cutset) {
  // An empty cutset counts as ASCII and cuts nothing.
  if (AsciiOnly(cutset)) {
    size_t i = s.find_first_not_of(cutset);
    return i == std::string_view::npos ? s.size() : i;
  }
  return TrimLeftLen(s, CutsetPred, cutset);
}
size_t RightEnd(std::string_view s, std::string_view cutset) {
  if (AsciiOnly(cutset)) {
    size_t i = s.find_last_not_of(cutset);
    return i == std::string_view::npos ? 0 : i + 1;
  }
  return TrimRightLen(s, CutsetPred, cutset);
}
}  // namespace

std::string Trim(std::string_view s, std::string_view cutset) {
  s = s.substr(LeftCut(s, cutset));
  return std::string(s.substr(0, RightEnd(s, cutset)));
}

std::string TrimLeft(std::string_view s, std::string_view cutset) {
  return std::string(s.substr(LeftCut(s, cutset)));
}

std::string TrimRight(std::string_view s, std::string_view cutset) {
  return std::string(s.substr(0, RightEnd(s, cutset)));
}

std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // One part per UTF-8 sequence; the last part holds the rest.
    while (!s.empty() && (n < 0 || static_cast<int>(out.size()) < n - 1)) {
      size_t w = static_cast<size_t>(DecodeRune(s).size);
      out.emplace_back(s.substr(0, w));
      s = s.substr(w);
    }
    // With an empty sep, empty text gives no parts at all, unlike the branch below, which gives
    // one empty part.
    if (!s.empty()) out.emplace_back(s);
    return out;
  }
  // Stopping at n - 1 parts leaves room for the rest, so n = 1 returns the text whole.
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    size_t p = s.find(sep);
    if (p == std::string_view::npos) break;
    out.emplace_back(s.substr(0, p));
    s = s.substr(p + sep.size());
  }
  out.emplace_back(s);
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  return SplitN(s, sep, -1);
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  // npos means that no field is open; otherwise this is the byte where the current one began.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    RuneAt r = DecodeRune(s.substr(i));
    if (IsSpace(r.rune)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Replace(std::string_view s, std::string_view old, std::string_view replacement, int n) {
  if (old == replacement || n == 0) return std::string(s);
  size_t m = Count(s, old);
  if (m == 0) return std::string(s);
  // Capping n at the number of matches guarantees that the find below succeeds on each pass.
  if (n < 0 || m < static_cast<size_t>(n)) n = static_cast<int>(m);
  std::string out;
  out.reserve(s.size() + static_cast<size_t>(n) * replacement.size());
  size_t start = 0;
  for (int i = 0; i < n; i++) {
    size_t j = start;
    if (old.empty()) {
      // An empty old matches before the first rune and after each one. For "ab" and "-", m is 3
      // and the passes append "-", "a-" and "b-".
      if (i > 0) j += static_cast<size_t>(DecodeRune(s.substr(start)).size);
    } else {
      j = s.find(old, start);
    }
    out.append(s.substr(start, j - start));
    out += replacement;
    start = j + old.size();
  }
  out.append(s.substr(start));
  return out;
}

CutResult Cut(std::string_view s, std::string_view sep) {
  size_t p = s.find(sep);
  // The flag tells a missing sep from one at the very end, as after is empty in both cases.
  if (p == std::string_view::npos) return {std::string(s), "", false};
  return {std::string(s.substr(0, p)), std::string(s.substr(p + sep.size())), true};
}

}  // namespace lib::base
