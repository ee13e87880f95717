// Dropping terminal control characters from service text.

#include "internal/cliio/safetext.h"

#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace cliio {

namespace {

// Takes a decoded code point, not a byte. A raw 0x9b that is not valid UTF-8 decodes to U+FFFD and
// so never counts as a C1 control here.
bool IsControl(char32_t r) {
  return r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0x9f);
}

std::string Clean(std::string_view text, bool oneLine) {
  // The common case holds nothing to drop: copy it as it is.
  bool plain = true;
  for (unsigned char c : text) {
    // Wider than the set of dropped characters: a line break, a tab or an accented letter also
    // leads to the decoding loop, which then decides what stays.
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
    // Tested before IsControl, which covers both characters and would drop them.
    if (r.rune == '\n' || r.rune == '\t') {
      out += oneLine ? ' ' : static_cast<char>(r.rune);
    } else if (r.rune == 0xFFFD && n == 1) {
      // Size 1 marks a byte that did not decode. A real U+FFFD in the text is three bytes long and
      // is copied by the branch below.
      out += "\uFFFD";
    } else if (!IsControl(r.rune)) {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool IsBidiControl(char32_t r) {
  return (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069);
}

void AppendBidi(std::string& out, char32_t r) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "<U+";
  // Four hex digits are enough, as IsBidiControl accepts nothing above U+2069: for U+202E the
  // shifts 12, 8, 4 and 0 give 2, 0, 2, E.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xf];
  out += '>';
}

// One byte as cat -v writes it.
void AppendCatV(std::string& out, unsigned char c) {
  // The high bit becomes M- and the low seven bits go on to the tests below: 0x9b leaves 0x1b, and
  // 0x1b + 0x40 is '[', giving M-^[.
  if (c >= 0x80) {
    out += "M-";
    c = static_cast<unsigned char>(c - 0x80);
  }
  if (c < 0x20) {
    out += '^';
    out += static_cast<char>(c + 0x40);
  } else if (c == 0x7f) {
    out += "^?";
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string ShowControls(std::string_view bytes, bool& found) {
  found = false;
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) {
        out += static_cast<char>(c);
      } else {
        AppendCatV(out, c);
        found = true;
      }
      ++i;
      continue;
    }
    lib::base::RuneAt r = lib::base::DecodeRune(bytes.substr(i));
    const size_t n = static_cast<size_t>(r.size);
    if (r.rune == 0xFFFD && n == 1) {
      AppendCatV(out, c);  // not UTF-8
      found = true;
    } else if (r.rune <= 0x9f) {
      // ASCII was handled above, so the code point fits in one byte.
      AppendCatV(out, static_cast<unsigned char>(r.rune));  // C1: M-^[ for CSI
      found = true;
    } else if (IsBidiControl(r.rune)) {
      AppendBidi(out, r.rune);
      found = true;
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string ShowBidi(std::string_view bytes) {
  // Every one of them is encoded E2 80 AA-AE or E2 81 A6-A9.
  size_t at = bytes.find('\xe2');
  if (at == std::string_view::npos) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t i = 0;
  for (; at != std::string_view::npos; at = bytes.find('\xe2', at + 1)) {
    // Fewer than three bytes are left, too few for a control here or at a later 0xE2.
    if (at + 2 >= bytes.size()) break;
    lib::base::RuneAt r = lib::base::DecodeRune(bytes.substr(at, 3));
    // `i` stays put, so the passed bytes are copied with the next piece.
    if (r.size != 3 || !IsBidiControl(r.rune)) continue;
    out.append(bytes.substr(i, at - i));
    AppendBidi(out, r.rune);
    i = at + 3;
    // With the loop's own + 1, the search resumes just after the three bytes.
    at += 2;
  }
  out.append(bytes.substr(i));
  return out;
}

std::string SafeText(std::string_view text) {
  return lib::base::Redact(Clean(text, false));
}

std::string SafeLine(std::string_view text) {
  return lib::base::Redact(Clean(text, true));
}

}  // namespace cliio
