#pragma once

// How the live chat stream reads its body: line by line, an event a
// "data: " line.

#include <algorithm>
#include <optional>
#include <string>

#include "lib/base/result.h"
#include "lib/base/text.h"
#include "lib/net/http.h"

namespace commands::chat {

// Splits a streamed body into lines; the last one only when it ends with a
// line feed.
class lineReader {
 public:
  explicit lineReader(lib::net::Body& body) : body_(body) {}
  // The next line, nullopt at the end of the body.
  lib::base::Result<std::optional<std::string>> Next() {
    for (;;) {
      size_t nl = buf_.find('\n', scanned_);
      // An event is one line: a line without end is refused, not held.
      if (std::min(nl, buf_.size()) > lib::net::kMaxLineBytes) return lib::net::ErrLineTooLong;
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buf_.size();
      std::string chunk = TRY(body_.Read(64 * 1024));
      if (chunk.empty()) return std::optional<std::string>();
      buf_ += chunk;
    }
  }

 private:
  lib::net::Body& body_;
  std::string buf_;
  size_t scanned_ = 0;
};

// The event text of a stream line: the rest of a "data: " line (white
// space around the line dropped), nullopt for any other line.
inline std::optional<std::string> streamData(const std::string& raw) {
  std::string line = lib::base::TrimSpace(raw);
  if (line.empty() || line[0] == ':' || !line.starts_with("data: ")) return std::nullopt;
  return line.substr(6);
}

}  // namespace commands::chat
