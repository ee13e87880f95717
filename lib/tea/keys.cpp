// Turning the bytes a terminal sends into key names.

#include "lib/tea/keys.h"

#include <cstdint>

#include "lib/base/text.h"

namespace lib::tea {

namespace {

constexpr char kEsc = '\x1b';

// "ctrl+", "alt+" and "shift+" from the modifier parameter of a sequence
// (1 + bits: shift 1, alt 2, ctrl 4).
std::string ModifierPrefix(int param) {
  if (param < 2) return {};
  int bits = param - 1;
  std::string p;
  if (bits & 4) p += "ctrl+";
  if (bits & 2) p += "alt+";
  if (bits & 1) p += "shift+";
  return p;
}

// The name of a CSI or SS3 sequence with its parameters and final byte;
// empty for a sequence that names no key.
std::string SequenceName(std::string_view params, char final) {
  std::vector<int> nums;
  int cur = -1;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
      if (cur > 10000) cur = 10000;
    } else if (c == ';') {
      nums.push_back(cur < 0 ? 1 : cur);
      cur = -1;
    } else {
      return {};  // private parameters: no key of ours
    }
  }
  if (cur >= 0 || !nums.empty()) nums.push_back(cur < 0 ? 1 : cur);
  std::string mod = nums.size() >= 2 ? ModifierPrefix(nums[1]) : std::string();
  switch (final) {
    case 'A':
      return mod + "up";
    case 'B':
      return mod + "down";
    case 'C':
      return mod + "right";
    case 'D':
      return mod + "left";
    case 'H':
      return mod + "home";
    case 'F':
      return mod + "end";
    case 'Z':
      return "shift+tab";
    case 'P':
      return mod + "f1";
    case 'Q':
      return mod + "f2";
    case 'R':
      return mod + "f3";
    case 'S':
      return mod + "f4";
    case '~':
      if (nums.empty()) return {};
      switch (nums[0]) {
        case 1:
        case 7:
          return mod + "home";
        case 2:
          return mod + "insert";
        case 3:
          return mod + "delete";
        case 4:
        case 8:
          return mod + "end";
        case 5:
          return mod + "pgup";
        case 6:
          return mod + "pgdown";
        default:
          return {};
      }
    default:
      return {};
  }
}

// The name of one control byte.
std::string ControlName(unsigned char b) {
  switch (b) {
    case '\r':
    case '\n':
      return "enter";
    case '\t':
      return "tab";
    case 0x7f:
    case 0x08:
      return "backspace";
    case 0x00:
      return "ctrl+@";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + b - 1);
  }
}

// Bytes of the UTF-8 character a lead byte starts; 0 for a byte that
// cannot start one.
size_t RuneLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) return 2;
  if (b >= 0xe0 && b <= 0xef) return 3;
  if (b >= 0xf0 && b <= 0xf4) return 4;
  return 0;
}

}  // namespace

size_t KeyDecoder::decodeOne(std::string_view s, bool final, std::vector<std::string>& out) const {
  unsigned char b = static_cast<unsigned char>(s[0]);
  if (b == static_cast<unsigned char>(kEsc)) {
    if (s.size() == 1) {
      if (!final) return 0;
      out.push_back("esc");
      return 1;
    }
    char next = s[1];
    if (next == kEsc) {
      out.push_back("esc");
      return 1;
    }
    if (next == '[' || next == 'O') {
      // CSI: parameters 0x30-0x3f, intermediates 0x20-0x2f, a final 0x40-0x7e.
      // SS3: one final byte.
      size_t i = 2;
      if (next == '[') {
        while (i < s.size() && i < kMaxSequenceBytes && s[i] >= 0x20 && s[i] <= 0x3f) ++i;
        if (i == kMaxSequenceBytes) return i;  // too long: dropped
      }
      if (i >= s.size()) {
        if (!final) return 0;
        if (s.size() == 2) {
          out.push_back(std::string("alt+") + next);
          return 2;
        }
        return s.size();  // an unfinished sequence: dropped
      }
      char fin = s[i];
      if (fin < 0x40 || fin > 0x7e) return i;  // malformed: dropped
      std::string name = SequenceName(s.substr(2, i - 2), fin);
      if (!name.empty()) out.push_back(std::move(name));
      return i + 1;
    }
    // ESC and a key: that key with alt.
    std::vector<std::string> inner;
    size_t n = decodeOne(s.substr(1), final, inner);
    if (n == 0) return 0;
    for (const std::string& k : inner) out.push_back("alt+" + k);
    return n + 1;
  }
  if (b < 0x20 || b == 0x7f) {
    out.push_back(ControlName(b));
    return 1;
  }
  size_t len = RuneLength(b);
  if (len == 0) return 1;  // not a character: dropped
  for (size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return final ? s.size() : 0;
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return i;  // broken: dropped
  }
  base::RuneAt r = base::DecodeRune(s.substr(0, len));
  if (r.size != static_cast<int>(len)) return len;  // overlong or surrogate: dropped
  out.emplace_back(s.substr(0, len));
  return len;
}

std::vector<std::string> KeyDecoder::decode(bool final) {
  std::vector<std::string> keys;
  std::string_view s = tail_;
  size_t at = 0;
  while (at < s.size()) {
    size_t n = decodeOne(s.substr(at), final, keys);
    if (n == 0) break;
    at += n;
  }
  tail_.erase(0, at);
  return keys;
}

std::vector<std::string> KeyDecoder::Feed(std::string_view bytes) {
  tail_.append(bytes);
  return decode(false);
}

std::vector<std::string> KeyDecoder::Flush() {
  return decode(true);
}

}  // namespace lib::tea
