#pragma once

// UUIDs: parsing of the usual written forms and random (version 4) ones.
//
//   UUID id = TRY(UUID::Parse("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"));
//   id.String()  -> "6ba7b810-9dad-11d1-80b4-00c04fd430c8"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace lib::base {

class UUID {
 public:
  // The nil UUID, all zero.
  UUID() = default;
  explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Reads xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, the same in braces, with the
  // prefix urn:uuid:, or as 32 hex digits; letters in either case. Errors:
  // "invalid UUID length: %d", "invalid urn prefix: %q", "invalid UUID format".
  static Result<UUID> Parse(std::string_view s);
  // A random version 4 UUID from the system's secure generator.
  static Result<UUID> NewRandom();

  // Canonical text: 36 characters, lower case.
  std::string String() const;
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }
  bool IsNil() const;
  int Version() const { return bytes_[6] >> 4; }

  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace lib::base
