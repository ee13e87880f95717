// The settings-file reader: no crash; an error names the line, never its
// text; every key read is one the file holds.

#include "fuzz/check.h"
#include "lib/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto entries = lib::dotenv::Parse(text);
  if (auto marked = lib::dotenv::Parse(fuzz::WithSecrets(text)); !marked.ok()) {
    fuzz::CheckNoSecret(marked.error().Text());
  }
  if (!entries.ok()) return 0;
  for (const auto& e : *entries) {
    fuzz::Check(!e.key.empty(), "an empty key was read");
    fuzz::Check(text.find(e.key) != std::string_view::npos, "a key the file does not hold", e.key);
  }
  return 0;
}
