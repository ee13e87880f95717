// The masking of the secret on the program's standard output: any text and
// any key (1 to 64 bytes), written in any cut of pieces and flushes. The
// output holds no occurrence the rule masks (a key of 8 bytes or more
// anywhere, a shorter one as a whole word), is the input everywhere else,
// and does not depend on the cut.
//
// Input: one byte for the key's length (1 + b % 64), the key, one byte for
// the number of cuts (b % 16), the cuts (low 7 bits: a piece's length,
// high bit: a flush after it; used in turn until the text ends), the text.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "internal/cliio/output.h"
#include "lib/base/redact.h"

namespace {

// Written here apart from the library's: what a short key may not touch.
bool WordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c >= 0x80;
}

bool Free(std::string_view text, size_t at, size_t len) {
  return (at == 0 || !WordByte(static_cast<unsigned char>(text[at - 1]))) &&
         (at + len == text.size() || !WordByte(static_cast<unsigned char>(text[at + len])));
}

// The text masked by a plain left-to-right reading of the rule.
std::string Expected(std::string_view text, std::string_view key) {
  const bool whole = key.size() < lib::base::kMinSecretBytes;
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    if (text.substr(p, key.size()) == key && (!whole || Free(text, p, key.size()))) {
      out += "****";
      p += key.size();
    } else {
      out += text[p++];
    }
  }
  return out;
}

// Whether the key stands in the output where the rule would mask it.
bool Shows(std::string_view out, std::string_view key) {
  const bool whole = key.size() < lib::base::kMinSecretBytes;
  for (size_t at = out.find(key); at != std::string_view::npos; at = out.find(key, at + 1)) {
    if (!whole || Free(out, at, key.size())) return true;
  }
  return false;
}

std::string Print(std::string_view text, std::string_view key, const std::vector<uint8_t>& cuts) {
  std::ostringstream out, err;
  cliio::Streams saved = cliio::SetStreams(cliio::Streams{&out, &err, 0});
  lib::base::SetRedacted(std::string(key));
  std::ostream& os = cliio::Stdout();
  size_t at = 0;
  for (size_t i = 0; at < text.size(); ++i) {
    size_t n = text.size() - at;
    bool flush = false;
    if (!cuts.empty()) {
      const uint8_t c = cuts[i % cuts.size()];
      n = std::min<size_t>(n, c & 0x7f);
      flush = (c & 0x80) != 0;
      // Cuts of nothing alone would never end.
      if (n == 0 && i >= cuts.size() &&
          std::all_of(cuts.begin(), cuts.end(), [](uint8_t b) { return (b & 0x7f) == 0; })) {
        n = text.size() - at;
      }
    }
    os.write(text.data() + at, static_cast<std::streamsize>(n));
    if (flush) os.flush();
    at += n;
  }
  cliio::SetStreams(saved);  // the end of the text
  lib::base::SetRedacted("");
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::Text(data, size);
  if (in.empty()) return 0;
  const size_t keyLen = 1 + static_cast<uint8_t>(in[0]) % 64;
  in.remove_prefix(1);
  if (in.size() < keyLen) return 0;
  const std::string key(in.substr(0, keyLen));
  in.remove_prefix(keyLen);
  std::vector<uint8_t> cuts;
  if (!in.empty()) {
    size_t n = static_cast<uint8_t>(in[0]) % 16;
    in.remove_prefix(1);
    n = std::min(n, in.size());
    for (size_t i = 0; i < n; ++i) cuts.push_back(static_cast<uint8_t>(in[i]));
    in.remove_prefix(n);
  }
  const std::string_view text = in;

  const std::string want = Expected(text, key);
  const std::string cut = Print(text, key, cuts);
  fuzz::Check(cut == want, "the output is the text with the key masked, and nothing else", cut);
  fuzz::Check(Print(text, key, {}) == want, "one write gives the same output");
  fuzz::Check(lib::base::Redact(text, key) == want, "Redact gives the same output");
  // The mask cannot join the text around it into the key when the key has
  // none of its bytes; and, for a short key, when its ends are word bytes
  // (an occurrence beside a mask was beside a word byte in the text).
  const bool plain = key.find('*') == std::string::npos;
  const bool wordEnds = WordByte(static_cast<unsigned char>(key.front())) &&
                        WordByte(static_cast<unsigned char>(key.back()));
  if (plain && (key.size() >= lib::base::kMinSecretBytes || wordEnds)) {
    fuzz::Check(!Shows(cut, key), "the output shows the key", cut);
  }
  return 0;
}
