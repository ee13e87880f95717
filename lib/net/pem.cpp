#include "lib/net/pem.h"

#include <string>
#include <utility>

#include "lib/base/sha256.h"
#include "lib/base/text.h"

namespace lib::net {

namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line without its CR LF or LF and without trailing spaces and tabs, and
// the text after its line break.
std::pair<std::string_view, std::string_view> Line(std::string_view s) {
  size_t end = s.find('\n');
  size_t next = end;
  if (end == std::string_view::npos) {
    end = next = s.size();
  } else {
    ++next;
    if (end > 0 && s[end - 1] == '\r') --end;
  }
  std::string_view line = s.substr(0, end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return {line, s.substr(next)};
}

}  // namespace

PemNext DecodePEM(std::string_view text) {
  std::string_view rest = text;
  // Editors on some systems start a text file with a byte-order mark; the
  // BEGIN line after it is still the text's first line.
  if (lib::base::HasPrefix(rest, kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  for (;;) {
    if (lib::base::HasPrefix(rest, kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return {std::nullopt, text};
    }
    auto [typeLine, afterType] = Line(rest);
    rest = afterType;
    if (!lib::base::HasSuffix(typeLine, kDashes)) continue;
    typeLine.remove_suffix(kDashes.size());

    PemBlock block;
    block.type = std::string(typeLine);
    for (;;) {
      if (rest.empty()) return {std::nullopt, text};
      auto [line, next] = Line(rest);
      if (line.find(':') == std::string_view::npos) break;
      block.hasHeaders = true;
      rest = next;
    }

    // Without headers the END line may come at once, with no line break before it.
    size_t endAt = 0;
    size_t trailerAt = 0;
    if (!block.hasHeaders && lib::base::HasPrefix(rest, kEnd.substr(1))) {
      trailerAt = kEnd.size() - 1;
    } else {
      endAt = rest.find(kEnd);
      // Without an END line here no block after this one can end either.
      if (endAt == std::string_view::npos) return {std::nullopt, text};
      trailerAt = endAt + kEnd.size();
    }
    // The END line names the same type, then five dashes and only blanks.
    std::string_view trailer = rest.substr(trailerAt);
    const size_t trailerLen = typeLine.size() + kDashes.size();
    if (trailer.size() < trailerLen) continue;
    if (!lib::base::HasPrefix(trailer, typeLine) ||
        trailer.substr(typeLine.size(), kDashes.size()) != kDashes) {
      continue;
    }
    if (!Line(trailer.substr(trailerLen)).first.empty()) continue;

    std::string data;
    for (char c : rest.substr(0, endAt)) {
      if (c != ' ' && c != '\t') data.push_back(c);
    }
    auto decoded = lib::base::Base64Decode(data);
    if (!decoded.ok()) continue;
    block.bytes = std::move(*decoded);
    // The END line itself is skipped; -1 for the END line that came at once.
    return {std::move(block), Line(rest.substr(endAt + kEnd.size() - 1)).second};
  }
}

}  // namespace lib::net
