#pragma once

// PEM text (RFC 7468) read the way Go's encoding/pem reads it: a block starts
// at a line "-----BEGIN <type>-----", may carry "key: value" header lines, and
// ends at the first "-----END <type>-----" line after them; anything between
// blocks is skipped. A block that is broken (no end, another type at its end,
// text after the end's dashes, base64 that does not decode) is skipped, and
// reading goes on after its BEGIN line, so it hides no block behind it.

#include <optional>
#include <string>
#include <string_view>

namespace lib::net {

struct PemBlock {
  std::string type;         // the text between "-----BEGIN " and "-----", whole
  bool hasHeaders = false;  // whether any "key: value" line came before the data
  std::string bytes;        // the decoded data
};

// The first block of the text, and the text after it. Without one, nothing
// and the whole text.
struct PemNext {
  std::optional<PemBlock> block;
  std::string_view rest;
};
PemNext DecodePEM(std::string_view text);

}  // namespace lib::net
