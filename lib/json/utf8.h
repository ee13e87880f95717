#pragma once

// Private UTF-8 helpers of lib/json, with Go's rules: a byte that does not
// start a well-formed sequence (overlong forms, surrogates and values past
// U+10FFFF included) decodes as U+FFFD with width 1.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace lib::json::detail {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t size;  // bytes taken; 1 for an invalid byte
};

// Decodes the rune starting at s[i] (i < s.size()).
inline Rune DecodeRune(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t n = s.size() - i;
  const unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (n >= 2 && cont(p[1])) return {char32_t(c0 & 0x1F) << 6 | (p[1] & 0x3F), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (n >= 3 && p[1] >= lo && p[1] <= hi && cont(p[2])) {
      return {char32_t(c0 & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (n >= 4 && p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) {
      return {char32_t(c0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                  (p[3] & 0x3F),
              4};
    }
  }
  return {kRuneError, 1};
}

// Appends the UTF-8 form of r (a valid scalar value).
inline void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

// Appends s to out, copying runs of ordinary bytes as they are; at each byte
// c with special[c], handle(out, i) appends what stands for the bytes there
// and returns the index after them.
// `from` is where the first special byte may be (none lies before it).
template <class Handle>
void AppendTranslated(std::string& out, std::string_view s, const std::array<bool, 256>& special,
                      Handle&& handle, std::size_t from = 0) {
  const std::size_t n = s.size();
  std::size_t run = 0;
  std::size_t i = from;
  while (i < n) {
    if (!special[static_cast<unsigned char>(s[i])]) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    i = handle(out, i);
    run = i;
  }
  out.append(s.data() + run, n - run);
}

// The case-folded form used to match member keys: upper case of the lower
// case, rune by rune (so the Kelvin sign matches k, and the long s matches s).
char32_t FoldRune(char32_t r);

}  // namespace lib::json::detail
