// CSV writing as Go's encoding/csv writes it.

#include "lib/base/csv.h"

#include "lib/base/text.h"

namespace lib::base {

bool CSVFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return IsSpace(DecodeRune(field).rune);
}

void AppendCSVRecord(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    if (!CSVFieldNeedsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

std::string FormatCSV(const std::vector<std::vector<std::string>>& records) {
  std::string out;
  for (const auto& r : records) AppendCSVRecord(out, r);
  return out;
}

}  // namespace lib::base
