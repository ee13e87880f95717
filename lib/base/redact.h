#pragma once

// Masking a secret (the API key) in text the program prints, whatever
// printed it: a server may echo what it was sent into an error, a record or
// a debug dump.
//
//   lib::base::SetRedacted(cfg.APIKey);
//   out << lib::base::Redact(text);   // "... Bearer ****"
//
// A secret of kMinSecretBytes or more is masked wherever it occurs; a
// shorter one only where it stands as a whole value (no letter, digit or
// key character beside it), so that a key "t" leaves "failed to" alone.

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::base {

inline constexpr size_t kMinSecretBytes = 8;
inline constexpr std::string_view kSecretMask = "****";

// The text with every occurrence of `secret` masked by the rule above.
std::string Redact(std::string_view text, std::string_view secret);
// The same with the process-wide secret.
std::string Redact(std::string_view text);

// The process-wide secret (empty: none); safe from any thread.
void SetRedacted(std::string secret);
std::string Redacted();

// Where the next masked occurrence of `secret` starts in `text` at or after
// `from`, npos when none. `complete` tells whether the text ends there (a
// short secret at the very end is only a match when nothing may follow).
size_t FindSecret(std::string_view text, std::string_view secret, size_t from, bool complete);

}  // namespace lib::base
