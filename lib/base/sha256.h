#pragma once

// Digests and byte encodings: SHA-256 and standard base64 (RFC 4648).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace lib::base {

// The SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(std::string_view data);
// The same without the processor's SHA instructions, which Sha256 uses where
// there are any; both give the same digest.
std::array<uint8_t, 32> Sha256Portable(std::string_view data);
// The same in lower-case hex (64 characters).
std::string Sha256Hex(std::string_view data);
// The same digest over bytes that come a piece at a time.
class Sha256Hasher {
 public:
  void Write(std::string_view data);
  // The lower-case hex digest of everything written; the hasher is spent.
  std::string HexSum();

 private:
  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char buf_[64] = {};
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};
// Lower-case hex of any bytes.
std::string HexEncode(std::string_view data);

// Standard base64 with padding (Go's base64.StdEncoding).
std::string Base64Encode(std::string_view data);
// Decodes standard base64 with padding; CR and LF are skipped. Errors as Go
// words them: "illegal base64 data at input byte %d".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace lib::base
