// Masking the program's secret in what it prints.

#include "lib/base/redact.h"

#include <algorithm>
#include <mutex>

#include "lib/base/text.h"

namespace lib::base {

namespace {

constexpr size_t npos = std::string_view::npos;

// Never destroyed: the output streams flush through Redacted() while the
// program's static objects are torn down at exit.
struct SecretStore {
  std::mutex mu;
  std::string secret;
};
SecretStore& Store() {
  static SecretStore* store = new SecretStore;
  return *store;
}

// Characters that may continue a key: a short secret beside one of them is
// part of a longer word, not the key itself.
bool KeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The next masked occurrence at or after `from`; `undecided` when, the text
// not being complete, the bytes from `at` on wait for what follows (npos
// and not undecided: nothing from `from` on will be masked).
struct Hit {
  size_t at = npos;
  bool undecided = false;
};

// `before` is the byte ahead of the text (-1: the text starts there).
Hit Next(std::string_view text, std::string_view secret, size_t from, bool complete,
         int before = -1) {
  if (secret.empty()) return {};
  const bool whole = secret.size() < kMinSecretBytes;
  // The left side of an occurrence: the byte before it, or the text's start.
  auto leftFree = [&](size_t at) {
    if (!whole) return true;
    if (at > 0) return !KeyChar(text[at - 1]);
    return before < 0 || !KeyChar(static_cast<char>(before));
  };
  for (size_t at = text.find(secret, from); at != npos; at = text.find(secret, at + 1)) {
    if (!leftFree(at)) continue;
    const size_t end = at + secret.size();
    if (!whole) return {at, false};
    if (end < text.size()) {
      if (KeyChar(text[end])) continue;
      return {at, false};
    }
    return {at, !complete};  // at the end: its right side is what follows
  }
  if (complete) return {};
  // A tail that begins the secret may become it.
  const size_t n = text.size();
  for (size_t q = std::max(from, n >= secret.size() ? n - secret.size() + 1 : 0); q < n; ++q) {
    if (secret.substr(0, n - q) == text.substr(q) && leftFree(q)) return {q, true};
  }
  return {};
}

}  // namespace

size_t FindSecret(std::string_view text, std::string_view secret, size_t from, bool complete) {
  const Hit h = Next(text, secret, from, complete);
  return h.undecided ? npos : h.at;
}

std::string Redact(std::string_view text, std::string_view secret) {
  if (secret.empty() || text.find(secret) == npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t at; (at = FindSecret(text, secret, i, true)) != npos;) {
    out.append(text, i, at - i);
    out += kSecretMask;
    i = at + secret.size();
  }
  out.append(text, i);
  return out;
}

std::string Redact(std::string_view text) {
  return Redact(text, Redacted());
}

std::string MaskAndCut(std::string_view text, size_t limit, size_t keep, std::string_view tail) {
  std::string shown = Redact(text);
  if (shown.size() <= limit) return shown;
  return CutAtByteLimit(shown, keep) + std::string(tail);
}

std::string MaskAndUpper(std::string_view text) {
  const std::string secret = Redacted();
  return Redact(ToUpper(Redact(text, secret)), secret);
}

std::string_view RedactNumber(std::string_view number, std::string_view secret) {
  if (secret.size() < kMinSecretBytes || number.find(secret) == npos) return number;
  return kSecretMask;
}

void RedactingStream::Write(std::string_view piece, std::string_view secret, const Sink& out) {
  if (held_.empty()) {
    Decide(piece, secret, false, out);  // in place: the common case
    return;
  }
  std::string text = std::move(held_);
  held_.clear();
  text.append(piece);
  Decide(text, secret, false, out);
}

void RedactingStream::Finish(std::string_view secret, const Sink& out) {
  std::string text = std::move(held_);
  held_.clear();
  Decide(text, secret, true, out);
  before_ = -1;
}

void RedactingStream::Decide(std::string_view text, std::string_view secret, bool complete,
                             const Sink& out) {
  size_t i = 0;
  while (true) {
    const Hit h = Next(text, secret, i, complete, before_);
    const size_t to = h.at == npos ? text.size() : h.at;
    if (to > i) out(text.substr(i, to - i));
    i = to;
    if (h.at == npos || h.undecided) break;
    out(kSecretMask);
    i += secret.size();
  }
  if (i > 0) before_ = static_cast<unsigned char>(text[i - 1]);
  held_.assign(text.substr(i));
}

void SetRedacted(std::string secret) {
  SecretStore& s = Store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.secret = std::move(secret);
}

std::string Redacted() {
  SecretStore& s = Store();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.secret;
}

}  // namespace lib::base
