// Dropping terminal control characters from service text.

#include "internal/cliio/safetext.h"

#include "lib/base/text.h"

namespace cliio {

namespace {

bool IsControl(char32_t r) {
  return r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0x9f);
}

std::string Clean(std::string_view text, bool oneLine) {
  // The common case holds nothing to drop: copy it as it is.
  bool plain = true;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    lib::base::RuneAt r = lib::base::DecodeRune(text.substr(i));
    size_t n = static_cast<size_t>(r.size);
    if (r.rune == '\n' || r.rune == '\t') {
      out += oneLine ? ' ' : static_cast<char>(r.rune);
    } else if (r.rune == 0xFFFD && n == 1) {
      out += "\uFFFD";
    } else if (!IsControl(r.rune)) {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string SafeText(std::string_view text) {
  return Clean(text, false);
}

std::string SafeLine(std::string_view text) {
  return Clean(text, true);
}

}  // namespace cliio
