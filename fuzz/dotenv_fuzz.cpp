// The settings-file reader: no crash; an error names the line, never its
// text; every key read is one the file holds. Line by line: an entry read
// from one line alone is the entry the file reader gives for that line, and
// written with FormatValue it reads back as itself; the opening of an entry
// is a shell name at the line's start, with the rest of the line after it.
// Held to a reading of its own: the input made into a double-quoted and a
// single-quoted value (on one line or many) reads as the format says, by a
// decoding written here: \n \r \t, a backslash before any other character
// that character, single quotes literal, a CR before LF dropped.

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

// The input as the body of a double-quoted value (`raw`, its quotes
// escaped, NUL left out) and the value the format gives for it.
void DoubleQuoted(std::string_view in, std::string& raw, std::string& want) {
  // `in` holds no NUL.
  auto crlf = [&](size_t i) { return in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n'; };
  for (size_t i = 0; i < in.size(); ++i) {
    const char b = in[i];
    if (b == '"') {
      raw += "\\\"";
      want += '"';
    } else if (b == '\\' && i + 1 < in.size()) {
      const char c = in[++i];
      raw += '\\';
      raw += c;
      if (crlf(i)) {
        raw += in[++i];
        want += '\n';
        continue;
      }
      want += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else if (b == '\\') {
      raw += "\\\\";
      want += '\\';
    } else if (crlf(i)) {
      raw += "\r\n";
      want += '\n';
      ++i;
    } else {
      raw += b;
      want += b;
    }
  }
}

void QuotedValues(std::string_view input) {
  std::string in, raw, want;
  for (char c : input) {
    if (c != '\0') in += c;
  }
  DoubleQuoted(in, raw, want);
  auto got = lib::dotenv::Parse("K=\"" + raw + "\"\n");
  fuzz::Check(got.ok() && got->size() == 1 && (*got)[0].key == "K",
              "a double-quoted value does not read as one entry", raw);
  fuzz::Check((*got)[0].value == want, "a double-quoted value reads otherwise", raw);

  raw.clear();
  want.clear();
  for (char c : in) {
    if (c != '\'') raw += c;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) want += raw[i];
  }
  got = lib::dotenv::Parse("K='" + raw + "'");
  fuzz::Check(got.ok() && got->size() == 1 && (*got)[0].key == "K",
              "a single-quoted value does not read as one entry", raw);
  fuzz::Check((*got)[0].value == want, "a single-quoted value reads otherwise", raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto entries = lib::dotenv::Parse(text);
  QuotedValues(text);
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
