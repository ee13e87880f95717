// The live chat stream's reader: the lines it gives are the stream's lines,
// the last one only when a line feed ends it; the same stream cut into
// random pieces gives the same lines; a line's event text is what follows
// "data: " once white space around the line is gone, and only such a line
// has one; that text reads as an event exactly when it is a JSON object whose
// "type" is a text, of that type.

#include <vector>

#include "fuzz/check.h"
#include "fuzz/chunked.h"
#include "internal/commands/chat/stream.h"
#include "internal/corvane/agentevents.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace {

std::string Lines(lib::net::Body& body, std::vector<std::string>& out) {
  commands::chat::lineReader lines(body);
  for (;;) {
    auto next = lines.Next();
    if (!next.ok()) return next.error().Text();
    if (!*next) return "";
    out.push_back(std::move(**next));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  const uint32_t seed = fuzz::TakeSeed(text);
  auto whole = lib::net::StringBody(std::string(text));
  std::vector<std::string> a, b;
  const std::string endA = Lines(*whole, a);
  fuzz::ChunkedBody pieces(text, seed);
  const std::string endB = Lines(pieces, b);
  fuzz::Check(endA == endB, "a cut stream ends otherwise", endA + "\n" + endB);
  fuzz::Check(a == b, "a cut stream gives other lines");
  std::string joined;
  for (const std::string& line : a) {
    fuzz::Check(line.find('\n') == std::string::npos, "a line holds a line feed", line);
    joined += line;
    joined += '\n';
  }
  const size_t last = text.rfind('\n');
  fuzz::Check(joined == text.substr(0, last == std::string_view::npos ? 0 : last + 1),
              "the lines are not the stream's");

  for (const std::string& line : a) {
    std::optional<std::string> event = commands::chat::streamData(line);
    // The reference reading: the trimmed line less its "data: ".
    const std::string trimmed = lib::base::TrimSpace(line);
    const bool isData = trimmed.starts_with("data: ");
    fuzz::Check(event.has_value() == isData, "a line read as an event otherwise", line);
    if (!event) continue;
    fuzz::Check(*event == std::string_view(trimmed).substr(6), "an event's text is not the line's",
                line + "\n" + *event);
    const corvane::StreamEvent ev = corvane::ReadStreamEvent(*event);
    auto parsed = lib::json::Parse(*event);
    const nlohmann::json* type =
        parsed.ok() && parsed->is_object() ? lib::json::Member(*parsed, "type") : nullptr;
    const bool isEvent = type && type->is_string();
    fuzz::Check(isEvent == (ev.Kind != corvane::AgentEventKind::Malformed),
                "an event read otherwise than its JSON", *event);
    if (isEvent) {
      fuzz::Check(ev.Event.Type == type->get_ref<const std::string&>(), "an event of another type",
                  *event);
    }
  }
  return 0;
}
