// Server-Sent Events read from a body.

#include "lib/net/sse.h"

#include <algorithm>

namespace lib::net {

using lib::base::Result;

// Gathers fields line by line until a blank line closes a block that has data, and returns that
// block as an event. Fields of a block live in locals, while lastID_ outlasts the call, so an ID
// sent in a block without data still appears on later events.
Result<std::optional<SSEEvent>> SSEReader::Next() {
  SSEEvent ev;
  std::string type;
  bool hasData = false;
  for (;;) {
    std::optional<std::string> line = TRY(body_.ReadLine(Body::LineEnds::kAny));
    if (!line) return std::optional<SSEEvent>();
    if (line->empty()) {
      if (!hasData) {
        type.clear();
        ev.retry.reset();
        continue;
      }
      // Each data line added its own line feed, so "a\nb\n" becomes "a\nb".
      if (!ev.data.empty() && ev.data.back() == '\n') ev.data.pop_back();
      if (!type.empty()) ev.event = type;
      ev.id = lastID_;
      return std::optional<SSEEvent>(std::move(ev));
    }
    if ((*line)[0] == ':') continue;  // a comment or keep-alive
    std::string field = *line;
    std::string value;
    if (size_t colon = line->find(':'); colon != std::string::npos) {
      field = line->substr(0, colon);
      value = line->substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    }
    if (field == "event") {
      type = value;
    } else if (field == "data") {
      ev.data += value;
      ev.data += '\n';
      hasData = true;
    } else if (field == "id") {
      if (value.find('\0') == std::string::npos) lastID_ = value;
    } else if (field == "retry") {
      // At most 18 digits always fit int64_t, so stoll cannot overflow and throw.
      if (!value.empty() && value.size() < 19 &&
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ev.retry = std::stoll(value);
      }
    }
  }
}

}  // namespace lib::net
