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
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/base/error.h"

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

// Whether any of the eight bytes in x is one of kStringStop's: each test
// is exact for "any byte", which is all the scanner asks.
inline bool StopsRun(std::uint64_t x) {
  auto zeroByte = [](std::uint64_t v) { return (v - kLowBits) & ~v & kHighBits; };
  const std::uint64_t control = (x - kLowBits * 0x20) & ~x & kHighBits;
  return (zeroByte(x ^ (kLowBits * '"')) | zeroByte(x ^ (kLowBits * '\\')) | control) != 0;
}

template <class Handler>
ScanStatus Scan(std::string_view s, Handler& h, std::size_t maxDepth) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::string stack;  // one of '{' or '[' per open container
  auto end = [&] { return ScanStatus{ScanStatus::kUnexpectedEnd, n, "", 0}; };
  auto bad = [&](std::size_t at, const char* ctx) {
    return ScanStatus{ScanStatus::kInvalidCharacter, at, ctx, 0};
  };
  auto skipSpace = [&] {
    while (i < n && IsSpace(s[i])) ++i;
  };
  auto at = [&](std::size_t offset) {
    if constexpr (requires { h.At(offset); }) h.At(offset);
  };

  // Scans a string whose opening quote is at s[i]; leaves i after the closing quote.
  std::string_view body;
  bool plain = true;
  auto scanString = [&]() -> ScanStatus {
    const std::size_t start = ++i;
    unsigned char high = 0;
    bool escaped = false;
    std::uint64_t highWords = 0;
    while (true) {
      // Eight bytes at a time while none of them ends the run.
      while (i + 8 <= n) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        if (StopsRun(x)) break;
        highWords |= x;
        i += 8;
      }
      while (i < n && !kStringStop[static_cast<unsigned char>(s[i])]) {
        high |= static_cast<unsigned char>(s[i++]);
      }
      if (i >= n) return end();
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') break;
      if (c < 0x20) return bad(i, "in string literal");
      high |= c;
      if (c == '\\') {
        escaped = true;
        if (++i >= n) return end();
        const char e = s[i];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i + k >= n) return end();
            if (!IsHex(s[i + k])) return bad(i + k, "in \\u hexadecimal character escape");
          }
          i += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                   e != 'r' && e != 't') {
          return bad(i, "in string escape code");
        }
      }
      ++i;
    }
    body = s.substr(start, i - start);
    plain = !escaped && !(high & 0x80) && !(highWords & kHighBits);
    ++i;
    return {};
  };

  enum State { kValue, kAfterValue, kKey };
  State state = kValue;
  while (true) {
    switch (state) {
      case kValue: {
        skipSpace();
        if (i >= n) return end();
        const char c = s[i];
        if (c == '{' || c == '[') {
          if (stack.size() >= maxDepth) return ScanStatus{ScanStatus::kTooDeep, i, "", maxDepth};
          const bool object = c == '{';
          at(i);
          object ? h.BeginObject() : h.BeginArray();
          ++i;
          skipSpace();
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
          if (ScanStatus st = scanString(); !st.ok()) return st;
          h.String(body, plain);
        } else if (c == '-' || IsDigit(c)) {
          const std::size_t start = i;
          bool integer = true;
          if (c == '-' && ++i >= n) return end();
          if (s[i] == '0') {
            ++i;
          } else if (s[i] >= '1' && s[i] <= '9') {
            while (i < n && IsDigit(s[i])) ++i;
          } else {
            return bad(i, "in numeric literal");
          }
          if (i < n && s[i] == '.') {
            integer = false;
            if (++i >= n) return end();
            if (!IsDigit(s[i])) return bad(i, "after decimal point in numeric literal");
            while (i < n && IsDigit(s[i])) ++i;
          }
          if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            integer = false;
            if (++i < n && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= n) return end();
            if (!IsDigit(s[i])) return bad(i, "in exponent of numeric literal");
            while (i < n && IsDigit(s[i])) ++i;
          }
          h.Number(s.substr(start, i - start), integer);
        } else if (c == 't' || c == 'f' || c == 'n') {
          const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          const char* ctx = c == 't'   ? "in literal true"
                            : c == 'f' ? "in literal false"
                                       : "in literal null";
          for (std::size_t k = 1; k < word.size(); ++k) {
            if (i + k >= n) return end();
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
        skipSpace();
        if (stack.empty()) {
          if (i < n) return bad(i, "after top-level value");
          return {};
        }
        if (i >= n) return end();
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
        skipSpace();
        if (i >= n) return end();
        if (s[i] != '"') return bad(i, "looking for beginning of object key string");
        if (ScanStatus st = scanString(); !st.ok()) return st;
        h.Key(body, plain);
        skipSpace();
        if (i >= n) return end();
        if (s[i] != ':') return bad(i, "after object key");
        ++i;
        state = kValue;
        continue;
      }
    }
  }
}

}  // namespace lib::json::detail
