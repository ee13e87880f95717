#include "bench/calibration.h"

#include <malloc.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace bench {

std::uint64_t ReferenceWork() {
  // What earlier runs freed goes back to the system first, so that each run
  // starts in fresh memory, as a run of bench/calibrate does.
  malloc_trim(0);
  // A page of 4,000 records of about 1 MB, written out, parsed into a DOM
  // and walked: text, allocation and memory, as reading an answer is.
  std::string text = "{\"docs\":[";
  char buf[400];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(buf, sizeof buf,
                  "%s{\"id\":\"3f2b8c1e-%07d-4a7d-9c0e-5b6f7a8d9e0f\",\"name\":\"record-%d\","
                  "\"status\":\"%s\",\"score\":%d.%03d,\"tags\":[\"a\",\"b\",\"c\"],"
                  "\"text\":\"Run %d improves the loop of the parser; measured on the reference "
                  "suite, see the report.\",\"git\":{\"owner\":\"acme\",\"repo\":\"r%d\"}}",
                  i ? "," : "", i, i, i % 3 ? "completed" : "running", i % 97, i % 1000, i, i % 50);
    text += buf;
  }
  text += "]}";
  const nlohmann::json doc = nlohmann::json::parse(text);
  std::uint64_t h = 1469598103934665603ULL;
  for (const nlohmann::json& d : doc["docs"]) {
    h = (h ^ d["id"].get_ref<const std::string&>().size()) * 1099511628211ULL;
    h = (h ^ d["text"].get_ref<const std::string&>()[4]) * 1099511628211ULL;
  }
  return h;
}

}  // namespace bench
