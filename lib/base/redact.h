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
// key character on either side), so that a key "t" leaves "failed to"
// alone. A text's start and end count as such a side.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lib::base {

inline constexpr size_t kMinSecretBytes = 8;
inline constexpr std::string_view kSecretMask = "****";

// The text with every occurrence of `secret` masked by the rule above.
std::string Redact(std::string_view text, std::string_view secret);
// The same with the process-wide secret.
std::string Redact(std::string_view text);

// A service's text shortened for a line: the process-wide secret masked
// first, then, when that is longer than `limit` bytes, its first `keep`
// bytes (fewer where that would split a character) and `tail`, so that no
// cut leaves a part of the key.
//   MaskAndCut(task, 60, 59, "…")
std::string MaskAndCut(std::string_view text, size_t limit, size_t keep, std::string_view tail);

// A service's text in capitals (a level, a verdict): the process-wide
// secret masked before the change, which would hide it from the masking,
// and again after it, for a secret the capitals make. Give it text whose
// control bytes are already dropped, lest dropping them later join a key.
std::string MaskAndUpper(std::string_view text);

// A number's text as machine-readable output shows it: unchanged, or
// kSecretMask when it holds a secret of kMinSecretBytes or more. A shorter
// secret is never masked in a number, so that a count or a page of 1 stays
// a number beside a key "1".
std::string_view RedactNumber(std::string_view number, std::string_view secret);

// The process-wide secret (empty: none); safe from any thread.
void SetRedacted(std::string secret);
std::string Redacted();

// Where the next masked occurrence of `secret` starts in `text` at or after
// `from`, npos when none. The byte before `from`, when there is one, is the
// left side of an occurrence there. `complete` tells whether the text ends
// where it does: when it does not, npos also stands for "the bytes after
// may still make one" (see RedactingStream for where that begins).
size_t FindSecret(std::string_view text, std::string_view secret, size_t from, bool complete);

// Masks a text that arrives in pieces exactly as Redact masks the whole of
// it, whatever the cut: a byte goes out as soon as no later byte can change
// how it is shown, and only what may still turn out to be (or border) the
// secret waits for the bytes that decide it.
class RedactingStream {
 public:
  // Where the masked text goes, in order.
  using Sink = std::function<void(std::string_view)>;

  // Passes on what `piece`, after the pieces before it, decides.
  void Write(std::string_view piece, std::string_view secret, const Sink& out);
  // The text ends here: passes on the rest. What comes next starts a new text.
  void Finish(std::string_view secret, const Sink& out);
  // Bytes waiting for what follows.
  size_t Held() const { return held_.size(); }

 private:
  // Passes on what `text` (the held bytes, then new ones) decides; keeps
  // the rest.
  void Decide(std::string_view text, std::string_view secret, bool complete, const Sink& out);

  std::string held_;
  int before_ = -1;  // the last byte passed on, the left side of what follows; -1: none
};

}  // namespace lib::base
