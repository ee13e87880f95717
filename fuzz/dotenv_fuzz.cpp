// The settings-file reader: no crash; an error names the line, never its
// text; every key read is one the file holds. Line by line: an entry read
// from one line alone is the entry the file reader gives for that line, and
// written with FormatValue it reads back as itself; the opening of an entry
// is a shell name at the line's start, with the rest of the line after it.

#include "fuzz/check.h"
#include "lib/dotenv/dotenv.h"

namespace {

bool ShellName(std::string_view k) {
  if (k.empty() || (k[0] >= '0' && k[0] <= '9')) return false;
  for (char c : k) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

void OneLine(std::string_view line) {
  auto one = lib::dotenv::ParseLine(line);
  auto all = lib::dotenv::Parse(line);
  if (one.ok() && *one) {
    fuzz::Check(all.ok() && all->size() == 1 && (*all)[0] == **one,
                "a line's entry is not the file's", line);
    const lib::dotenv::Entry& e = **one;
    if (e.value.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos) {
      const std::string written = e.key + "=" + lib::dotenv::FormatValue(e.value);
      auto again = lib::dotenv::ParseLine(written);
      fuzz::Check(again.ok() && *again && **again == e, "a written entry reads otherwise", written);
    }
  }
  if (auto opening = lib::dotenv::OpeningOf(line)) {
    fuzz::Check(ShellName(opening->key), "an opening that is no shell name", opening->key);
    const char* begin = line.data();
    const char* rest = opening->rest.data();
    fuzz::Check(opening->rest.empty() ||
                    (rest >= begin && rest + opening->rest.size() == begin + line.size()),
                "the rest of an opening is not the line's end", line);
    fuzz::Check(line.substr(0, line.size() - opening->rest.size()).find(opening->key) !=
                    std::string_view::npos,
                "an opening's key is not before its rest", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto entries = lib::dotenv::Parse(text);
  if (auto marked = lib::dotenv::Parse(fuzz::WithSecrets(text)); !marked.ok()) {
    fuzz::CheckNoSecret(marked.error().Text());
  }
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    OneLine(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (!entries.ok()) return 0;
  for (const auto& e : *entries) {
    fuzz::Check(!e.key.empty(), "an empty key was read");
    fuzz::Check(text.find(e.key) != std::string_view::npos, "a key the file does not hold", e.key);
  }
  return 0;
}
