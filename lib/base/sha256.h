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
// Lower-case hex of any bytes.
std::string HexEncode(std::string_view data);

// Standard base64 with padding (Go's base64.StdEncoding).
std::string Base64Encode(std::string_view data);
// Decodes standard base64 with padding; CR and LF are skipped. Errors as Go
// words them: "illegal base64 data at input byte %d".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace lib::base
