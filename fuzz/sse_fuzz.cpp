// The Server-Sent Events reader: no crash; it ends; every event's data came
// from the stream's "data" lines; the same stream cut into random pieces
// gives the same events, ids and retry values as in one piece; and the
// events are those of a plain reading of the format, written here apart
// from the reader: lines end at CRLF, LF or a lone CR, one blank after
// a field's colon dropped, data lines joined by LF, a block without data no
// event, the last ID carried on, retry only as 1 to 18 digits.

#include <algorithm>
#include <optional>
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

// The next line of `text` from `at`, which moves past its end.
std::string_view NextLine(std::string_view text, size_t& at) {
  const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
  std::string_view line = text.substr(at, end - at);
  at = end;
  if (at < text.size()) at += text.substr(at, 2) == "\r\n" ? 2 : 1;
  return line;
}

// The events of `text` by the plain reading above.
std::vector<lib::net::SSEEvent> Reference(std::string_view text) {
  std::vector<lib::net::SSEEvent> out;
  std::string type, data, id;
  bool hasData = false;
  std::optional<int64_t> retry;
  size_t at = 0;
  while (at < text.size()) {
    std::string_view line = NextLine(text, at);
    if (line.empty()) {
      if (hasData) {
        lib::net::SSEEvent e;
        if (!type.empty()) e.event = type;
        e.data = data.substr(0, data.size() - 1);
        e.id = id;
        e.retry = retry;
        out.push_back(e);
      }
      type.clear();
      data.clear();
      hasData = false;
      retry.reset();
      continue;
    }
    if (line[0] == ':') continue;
    const size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon), value;
    if (colon != std::string_view::npos) {
      value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "event") {
      type = value;
    } else if (field == "data") {
      data.append(value).push_back('\n');
      hasData = true;
    } else if (field == "id") {
      if (value.find('\0') == std::string_view::npos) id = value;
    } else if (field == "retry" && !value.empty() && value.size() <= 18 &&
               value.find_first_not_of("0123456789") == std::string_view::npos) {
      retry = 0;
      for (char c : value) *retry = *retry * 10 + (c - '0');
    }
  }
  return out;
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
  for (size_t at = 0; at < text.size();) {
    if (NextLine(text, at).starts_with("data")) ++dataLines;
  }
  size_t eventLines = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    fuzz::Check(Describe(a[i]) == Describe(b[i]), "a cut stream gives another event",
                Describe(a[i]) + "\n" + Describe(b[i]));
    eventLines += 1 + std::count(a[i].data.begin(), a[i].data.end(), '\n');
  }
  fuzz::Check(eventLines <= dataLines, "event data lines the stream does not hold");
  if (endA.empty()) {
    const std::vector<lib::net::SSEEvent> want = Reference(text);
    fuzz::Check(want.size() == a.size(), "another number of events than the plain reading");
    for (size_t i = 0; i < a.size(); ++i) {
      fuzz::Check(Describe(a[i]) == Describe(want[i]), "another event than the plain reading",
                  Describe(a[i]) + "\n" + Describe(want[i]));
    }
  }
  return 0;
}
