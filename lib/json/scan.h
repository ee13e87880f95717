#pragma once

// Private: one strict, non-recursive JSON scanner shared by the reader (which
// builds a DOM) and the writer (which re-emits raw fragments). It checks the
// grammar as Go's encoding/json does and hands tokens to a handler:
//
//   void BeginObject(); void EndObject(); void BeginArray(); void EndArray();
//   void Key(std::string_view body, bool plain);     // between the quotes
//   void String(std::string_view body, bool plain);  // plain: no escape, ASCII only
//   void Number(std::string_view text, bool integer);  // integer: no fraction, no exponent
//   void Bool(bool); void Null();
//
// A handler that also has `void At(std::size_t offset)` is told where each
// container starts (before Begin..., the offset of its bracket) and ends
// (before End..., the offset just past its closing bracket).
//
// Bytes of 0x80 and above inside strings are passed through unchecked; the
// handlers decide what an invalid sequence becomes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/base/error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lib::json::detail {

struct ScanStatus {
  enum Code { kOk, kUnexpectedEnd, kInvalidCharacter, kTooDeep };
  Code code = kOk;
  std::size_t offset = 0;    // byte index of the offending character
  const char* context = "";  // Go's wording of where it happened
  std::size_t maxDepth = 0;  // for kTooDeep
  bool ok() const { return code == kOk; }
};

// The error, with a SyntaxError payload (reader.h); its text never quotes the input.
base::Error ScanError(const ScanStatus& st);

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that end a run of plain string content: the quote, the backslash
// and the control characters.
inline constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '"' || c == '\\' || c < 0x20;
  return t;
}();

inline constexpr std::uint64_t kLowBits = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each of the eight bytes of x (read little-endian) that is
// one of kStringStop's. A borrow can mark bytes above a marked one, never
// below it, so the lowest mark is exact: where the run stops.
inline std::uint64_t StopMarks(std::uint64_t x) {
  auto zeroByte = [](std::uint64_t v) { return (v - kLowBits) & ~v & kHighBits; };
  const std::uint64_t control = (x - kLowBits * 0x20) & ~x & kHighBits;
  return zeroByte(x ^ (kLowBits * '"')) | zeroByte(x ^ (kLowBits * '\\')) | control;
}

// A string whose opening quote is at s[i]: where it ends (just past its
// closing quote), its body's bounds, whether it is plain, or where it fails.
struct StringScan {
  std::size_t next = 0;
  std::size_t bodyEnd = 0;
  bool plain = true;
  ScanStatus::Code code = ScanStatus::kOk;
  std::size_t at = 0;
  const char* context = "";
};

// Takes and returns plain values, so that the scanner keeps its position in
// a register rather than behind a reference.
[[gnu::always_inline]] inline StringScan ScanStringAt(const char* s, std::size_t n, std::size_t i) {
  StringScan r;
  ++i;
  unsigned char high = 0;
  bool escaped = false;
  std::uint64_t highWords = 0;
  while (true) {
    bool stopped = false;  // i is at the byte that ends the run
#if defined(__SSE2__)
    // Sixteen bytes at a time where the text has them (they may run past the
    // string: only the bytes before its end are looked at).
    while (i + 16 <= n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
      const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
      const __m128i low = _mm_set1_epi8(0x1f);
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, low), low);  // below 0x20
      const unsigned stops = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
      const unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(x));
      if (stops != 0) {
        const int skip = __builtin_ctz(stops);
        if (highs & ((1u << skip) - 1)) high |= 0x80;
        i += static_cast<std::size_t>(skip);
        stopped = true;
        break;
      }
      if (highs != 0) high |= 0x80;
      i += 16;
    }
#endif
    // Eight bytes at a time, straight to the byte that ends the run.
    while (!stopped && i + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, s + i, 8);
      if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
      const std::uint64_t marks = StopMarks(x);
      if (marks != 0) {
        const int skip = __builtin_ctzll(marks) / 8;
        // The bytes before the stop count toward the high bits.
        if (skip > 0) highWords |= x & (~std::uint64_t{0} >> (64 - 8 * skip));
        i += static_cast<std::size_t>(skip);
        stopped = true;
        break;
      }
      highWords |= x;
      i += 8;
    }
    while (!stopped && i < n && !kStringStop[static_cast<unsigned char>(s[i])]) {
      high |= static_cast<unsigned char>(s[i++]);
    }
    if (i >= n) {
      r.code = ScanStatus::kUnexpectedEnd;
      r.at = n;
      return r;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') break;
    if (c < 0x20) {
      r.code = ScanStatus::kInvalidCharacter;
      r.at = i;
      r.context = "in string literal";
      return r;
    }
    high |= c;
    if (c == '\\') {
      escaped = true;
      if (++i >= n) {
        r.code = ScanStatus::kUnexpectedEnd;
        r.at = n;
        return r;
      }
      const char e = s[i];
      if (e == 'u') {
        for (std::size_t k = 1; k <= 4; ++k) {
          if (i + k >= n) {
            r.code = ScanStatus::kUnexpectedEnd;
            r.at = n;
            return r;
          }
          if (!IsHex(s[i + k])) {
            r.code = ScanStatus::kInvalidCharacter;
            r.at = i + k;
            r.context = "in \\u hexadecimal character escape";
            return r;
          }
        }
        i += 4;
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        r.code = ScanStatus::kInvalidCharacter;
        r.at = i;
        r.context = "in string escape code";
        return r;
      }
    }
    ++i;
  }
  r.bodyEnd = i;
  r.plain = !escaped && !(high & 0x80) && !(highWords & kHighBits);
  r.next = i + 1;
  return r;
}

template <class Handler>
ScanStatus Scan(std::string_view text, Handler& h, std::size_t maxDepth) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::string stack;  // one of '{' or '[' per open container
  const ScanStatus end{ScanStatus::kUnexpectedEnd, n, "", 0};
  auto bad = [](std::size_t at, const char* ctx) {
    return ScanStatus{ScanStatus::kInvalidCharacter, at, ctx, 0};
  };
  auto failed = [](const StringScan& r) { return ScanStatus{r.code, r.at, r.context, 0}; };
  auto body = [s](std::size_t quote, const StringScan& r) {
    return std::string_view(s + quote + 1, r.bodyEnd - quote - 1);
  };
  auto at = [&h](std::size_t offset) {
    if constexpr (requires { h.At(offset); }) h.At(offset);
  };
#define CORVANE_SKIP_SPACE() \
  while (i < n && IsSpace(s[i])) ++i

  enum State { kValue, kAfterValue, kKey };
  State state = kValue;
  while (true) {
    switch (state) {
      case kValue: {
        CORVANE_SKIP_SPACE();
        if (i >= n) return end;
        const char c = s[i];
        if (c == '{' || c == '[') {
          if (stack.size() >= maxDepth) return ScanStatus{ScanStatus::kTooDeep, i, "", maxDepth};
          const bool object = c == '{';
          at(i);
          object ? h.BeginObject() : h.BeginArray();
          ++i;
          CORVANE_SKIP_SPACE();
          if (i < n && s[i] == (object ? '}' : ']')) {  // empty
            ++i;
            at(i);
            object ? h.EndObject() : h.EndArray();
            state = kAfterValue;
          } else {
            stack += c;
            state = object ? kKey : kValue;
          }
          continue;
        }
        if (c == '"') {
          const StringScan r = ScanStringAt(s, n, i);
          if (r.code != ScanStatus::kOk) return failed(r);
          h.String(body(i, r), r.plain);
          i = r.next;
        } else if (c == '-' || IsDigit(c)) {
          const std::size_t start = i;
          bool integer = true;
          if (c == '-' && ++i >= n) return end;
          if (s[i] == '0') {
            ++i;
          } else if (s[i] >= '1' && s[i] <= '9') {
            while (i < n && IsDigit(s[i])) ++i;
          } else {
            return bad(i, "in numeric literal");
          }
          if (i < n && s[i] == '.') {
            integer = false;
            if (++i >= n) return end;
            if (!IsDigit(s[i])) return bad(i, "after decimal point in numeric literal");
            while (i < n && IsDigit(s[i])) ++i;
          }
          if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            integer = false;
            if (++i < n && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= n) return end;
            if (!IsDigit(s[i])) return bad(i, "in exponent of numeric literal");
            while (i < n && IsDigit(s[i])) ++i;
          }
          h.Number(std::string_view(s + start, i - start), integer);
        } else if (c == 't' || c == 'f' || c == 'n') {
          const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          const char* ctx = c == 't'   ? "in literal true"
                            : c == 'f' ? "in literal false"
                                       : "in literal null";
          for (std::size_t k = 1; k < word.size(); ++k) {
            if (i + k >= n) return end;
            if (s[i + k] != word[k]) return bad(i + k, ctx);
          }
          i += word.size();
          if (c == 'n') {
            h.Null();
          } else {
            h.Bool(c == 't');
          }
        } else {
          return bad(i, "looking for beginning of value");
        }
        state = kAfterValue;
        continue;
      }
      case kAfterValue: {
        CORVANE_SKIP_SPACE();
        if (stack.empty()) {
          if (i < n) return bad(i, "after top-level value");
          return {};
        }
        if (i >= n) return end;
        const bool object = stack.back() == '{';
        if (s[i] == ',') {
          ++i;
          state = object ? kKey : kValue;
        } else if (s[i] == (object ? '}' : ']')) {
          ++i;
          stack.pop_back();
          at(i);
          object ? h.EndObject() : h.EndArray();
        } else {
          return bad(i, object ? "after object key:value pair" : "after array element");
        }
        continue;
      }
      case kKey: {
        CORVANE_SKIP_SPACE();
        if (i >= n) return end;
        if (s[i] != '"') return bad(i, "looking for beginning of object key string");
        const StringScan r = ScanStringAt(s, n, i);
        if (r.code != ScanStatus::kOk) return failed(r);
        h.Key(body(i, r), r.plain);
        i = r.next;
        CORVANE_SKIP_SPACE();
        if (i >= n) return end;
        if (s[i] != ':') return bad(i, "after object key");
        ++i;
        state = kValue;
        continue;
      }
    }
  }
#undef CORVANE_SKIP_SPACE
}

}  // namespace lib::json::detail
