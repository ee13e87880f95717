// Masking the program's secret in what it prints.

#include "lib/base/redact.h"

#include <mutex>

namespace lib::base {

namespace {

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

}  // namespace

size_t FindSecret(std::string_view text, std::string_view secret, size_t from, bool complete) {
  if (secret.empty()) return std::string_view::npos;
  const bool whole = secret.size() < kMinSecretBytes;
  for (size_t at = text.find(secret, from); at != std::string_view::npos;
       at = text.find(secret, at + 1)) {
    if (!whole) return at;
    const size_t end = at + secret.size();
    if (at > 0 && KeyChar(text[at - 1])) continue;
    if (end < text.size() ? KeyChar(text[end]) : !complete) {
      if (end >= text.size()) return std::string_view::npos;  // the rest decides
      continue;
    }
    return at;
  }
  return std::string_view::npos;
}

std::string Redact(std::string_view text, std::string_view secret) {
  if (secret.empty() || text.find(secret) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t at; (at = FindSecret(text, secret, i, true)) != std::string_view::npos;) {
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
