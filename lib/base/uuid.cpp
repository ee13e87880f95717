// UUIDs: parsing their written forms and making random ones.

#include "lib/base/uuid.h"

#include <sys/random.h>

#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace lib::base {

namespace {

// The -1 for a character that is not a hex digit lets HexByte test both digits with one sign
// check.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leaves *out alone unless both digits are good. For "6b" the halves are 6 and 11, giving 6 << 4 |
// 11 = 0x6b.
bool HexByte(char hi, char lo, uint8_t* out) {
  int h = HexValue(hi);
  int l = HexValue(lo);
  if (h < 0 || l < 0) return false;
  *out = static_cast<uint8_t>(h << 4 | l);
  return true;
}

Error BadFormat() {
  return Error::New("invalid UUID format");
}

}  // namespace

Result<UUID> UUID::Parse(std::string_view s) {
  std::array<uint8_t, 16> b{};
  // The length alone picks the form, so each branch can index s without further bounds checks. The
  // urn and brace forms are cut down to the plain 36 characters and share the code after the
  // switch; 32 digits have no dashes and return from here.
  switch (s.size()) {
    case 36:
      break;
    case 36 + 9:
      if (!EqualFold(s.substr(0, 9), "urn:uuid:")) {
        return Error::New("invalid urn prefix: " + Quote(s.substr(0, 9)));
      }
      s.remove_prefix(9);
      break;
    case 36 + 2:
      if (s.front() != '{' || s.back() != '}') return BadFormat();
      s = s.substr(1, 36);
      break;
    case 32:
      for (size_t i = 0; i < 16; ++i) {
        if (!HexByte(s[i * 2], s[i * 2 + 1], &b[i])) return BadFormat();
      }
      return UUID(b);
    default:
      return Error::New("invalid UUID length: " + std::to_string(s.size()));
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return BadFormat();
  // Where each byte's first digit stands once the dashes at 8, 13, 18 and 23 are skipped: byte 3
  // is at 6, byte 4 at 9.
  static constexpr int kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 16; ++i) {
    if (!HexByte(s[kAt[i]], s[kAt[i] + 1], &b[i])) return BadFormat();
  }
  return UUID(b);
}

Result<UUID> UUID::NewRandom() {
  std::array<uint8_t, 16> b{};
  // The kernel's generator: nothing to load for it.
  if (getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
    return Error::New("failed to generate a random UUID");
  }
  // Keeps the low four random bits and sets the high ones: 0xd7 becomes 0x47, so Version() gives
  // 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Fixes the top two bits to 10, which makes the first digit of this byte 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return UUID(b);
}

std::string UUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, so 32 digits and 4 dashes fill the 36 reserved
    // characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0xf];
  }
  return out;
}

bool UUID::IsNil() const {
  for (uint8_t x : bytes_) {
    if (x != 0) return false;
  }
  return true;
}

}  // namespace lib::base
