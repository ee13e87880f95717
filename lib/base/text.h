#pragma once

// UTF-8 text helpers with Go's meanings (unicode/utf8, unicode and strings).
// Invalid UTF-8 is never an error: a byte that does not start a valid
// sequence counts as one rune, U+FFFD, as Go decodes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lib::base {

inline constexpr char32_t RuneError = 0xFFFD;
inline constexpr char32_t MaxRune = 0x10FFFF;

// One decoded rune and the bytes it took.
struct RuneAt {
  char32_t rune;
  int size;
};

// utf8.DecodeRuneInString: {RuneError, 1} for an invalid or truncated
// sequence, {RuneError, 0} for empty input.
RuneAt DecodeRune(std::string_view s);
// utf8.DecodeLastRuneInString.
RuneAt DecodeLastRune(std::string_view s);
// Appends the UTF-8 form of r; an invalid rune (surrogate, > MaxRune) as U+FFFD.
void AppendRune(std::string& out, char32_t r);
// Bytes needed for r; -1 when r is not a valid rune.
int RuneLen(char32_t r);
// Whether r is a Unicode scalar value (no surrogate, at most MaxRune).
bool ValidRune(char32_t r);

// Runes in s; every invalid byte counts as one.
size_t RuneCount(std::string_view s);
bool ValidUTF8(std::string_view s);
// strings.ToValidUTF8: every run of invalid bytes becomes one `replacement`.
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\uFFFD");

// unicode.IsSpace: \t \n \v \f \r, space, U+0085, U+00A0 and the White_Space set.
bool IsSpace(char32_t r);
// unicode.IsPrint: categories L, M, N, P, S and the ASCII space.
bool IsPrint(char32_t r);
// unicode.ToLower / unicode.ToUpper (simple mappings).
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);

// strings.TrimSpace with Unicode spaces.
std::string TrimSpace(std::string_view s);
// strings.EqualFold: equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);
// strings.ToLower / strings.ToUpper; invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Terminal columns: wide characters 2, combining marks and controls 0,
// an invalid byte 1.
int RuneWidth(char32_t r);
int DisplayWidth(std::string_view s);
// The longest prefix of at most n bytes that does not split a UTF-8 character.
std::string CutAtByteLimit(std::string_view s, size_t n);

// ---- small strings helpers, as Go's strings package

inline constexpr bool IsASCIIDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
inline bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
inline bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}
bool ContainsRune(std::string_view s, char32_t r);
// strings.Count; an empty sep counts RuneCount(s) + 1.
size_t Count(std::string_view s, std::string_view sep);
std::string TrimPrefix(std::string_view s, std::string_view prefix);
std::string TrimSuffix(std::string_view s, std::string_view suffix);
// strings.Trim/TrimLeft/TrimRight: remove the runes of `cutset` from the ends.
std::string Trim(std::string_view s, std::string_view cutset);
std::string TrimLeft(std::string_view s, std::string_view cutset);
std::string TrimRight(std::string_view s, std::string_view cutset);

// strings.Split: an empty sep splits after each UTF-8 sequence; Split("", ",") is {""}.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// strings.SplitN: n < 0 all parts, n == 0 none, n > 0 at most n (the last holds the rest).
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
// strings.Fields: the runs between Unicode spaces.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// strings.Replace: the first n (all when n < 0) non-overlapping `old` replaced.
std::string Replace(std::string_view s, std::string_view old, std::string_view replacement, int n);
inline std::string ReplaceAll(std::string_view s, std::string_view old,
                              std::string_view replacement) {
  return Replace(s, old, replacement, -1);
}

// strings.Cut: the text before and after the first `sep`.
struct CutResult {
  std::string before;
  std::string after;
  bool found = false;
};
CutResult Cut(std::string_view s, std::string_view sep);

}  // namespace lib::base
