#pragma once

// A reader of Server-Sent Events (the WHATWG event-stream format) over a
// streamed answer body: one event per blank-line-terminated block, lines
// ended by CRLF, LF or a lone CR.
//
//   lib::net::SSEReader events(*resp.body);
//   while (auto ev = TRY(events.Next())) { ... ev->data ... }

#include <cstdint>
#include <optional>
#include <string>

#include "lib/net/http.h"

namespace lib::net {

struct SSEEvent {
  std::string event = "message";  // the "event" field, "message" when none was sent
  std::string data;               // the "data" lines joined by "\n"
  std::string id;                 // the last event ID seen so far
  std::optional<int64_t> retry;   // a "retry" field of this event, in milliseconds
};

class SSEReader {
 public:
  explicit SSEReader(Body& body) : body_(body) {}

  // The next event; nullopt at the end of the stream (an unfinished event
  // at the end is dropped, as the format says). Blocks without data are
  // not events.
  lib::base::Result<std::optional<SSEEvent>> Next();

 private:
  Body& body_;
  std::string lastID_;
};

}  // namespace lib::net
