// The Server-Sent Events reader: no crash; it ends; every event's data came
// from the stream's "data" lines; the same stream cut into random pieces
// gives the same events, ids and retry values as in one piece.

#include <algorithm>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/chunked.h"
#include "lib/net/http.h"
#include "lib/net/sse.h"

namespace {

// Every event of a stream, then how it ended ("" at its end, else the error).
std::string Events(lib::net::Body& body, size_t size, std::vector<lib::net::SSEEvent>& out) {
  lib::net::SSEReader reader(body);
  for (;;) {
    auto ev = reader.Next();
    if (!ev.ok()) return ev.error().Text();
    if (!ev->has_value()) return "";
    fuzz::Check(out.size() < size + 1, "more events than the stream can hold");
    fuzz::Check((*ev)->data.size() <= size, "an event larger than the stream");
    fuzz::Check((*ev)->id.find('\0') == std::string::npos, "an id holds a NUL");
    fuzz::Check(!(*ev)->retry || *(*ev)->retry >= 0, "a negative retry");
    out.push_back(std::move(**ev));
  }
}

std::string Describe(const lib::net::SSEEvent& e) {
  return e.event + "|" + e.data + "|" + e.id + "|" + (e.retry ? std::to_string(*e.retry) : "-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  const uint32_t seed = fuzz::TakeSeed(text);
  auto whole = lib::net::StringBody(std::string(text));
  std::vector<lib::net::SSEEvent> a, b;
  const std::string endA = Events(*whole, text.size(), a);
  fuzz::ChunkedBody pieces(text, seed);
  const std::string endB = Events(pieces, text.size(), b);
  fuzz::Check(endA == endB, "a cut stream ends otherwise", endA + "\n" + endB);
  fuzz::Check(a.size() == b.size(), "a cut stream gives another number of events");
  size_t dataLines = 0;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    if (line.starts_with("data")) ++dataLines;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  size_t eventLines = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    fuzz::Check(Describe(a[i]) == Describe(b[i]), "a cut stream gives another event",
                Describe(a[i]) + "\n" + Describe(b[i]));
    eventLines += 1 + std::count(a[i].data.begin(), a[i].data.end(), '\n');
  }
  fuzz::Check(eventLines <= dataLines, "event data lines the stream does not hold");
  return 0;
}
