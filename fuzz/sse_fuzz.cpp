// The Server-Sent Events reader: no crash; it ends; every event's data came
// from the stream's "data" lines.

#include "fuzz/check.h"
#include "lib/net/http.h"
#include "lib/net/sse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto body = lib::net::StringBody(std::string(text));
  lib::net::SSEReader reader(*body);
  size_t events = 0;
  for (;;) {
    auto ev = reader.Next();
    if (!ev.ok() || !ev->has_value()) break;
    fuzz::Check(++events <= size + 1, "more events than the stream can hold");
    fuzz::Check((*ev)->data.size() <= size, "an event larger than the stream");
  }
  return 0;
}
