#pragma once

// What every fuzz target shares: a property check that stops the run with
// the input left for libFuzzer to save, and the input as text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  // The detail may hold any byte, NUL included.
  std::fprintf(stderr, "property broken: %s\n", what);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A token that stands for a secret in the input: an error text must never
// repeat it. (Checking for the whole input instead would flag inputs that
// the fuzzer built from the error texts themselves.)
inline constexpr std::string_view kSecret = "zq9SECRETzq9";

// The input with the secret after every line, so that whatever part of a
// line an error would quote carries it.
inline std::string WithSecrets(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 64);
  for (char c : input) {
    if (c == '\n') out += kSecret;
    out += c;
  }
  out += kSecret;
  return out;
}

// How often `what` stands in `text`, overlaps counted.
inline size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline void CheckNoSecret(std::string_view errorText) {
  Check(errorText.find(kSecret) == std::string_view::npos, "error text quotes the input",
        errorText);
}

}  // namespace fuzz
