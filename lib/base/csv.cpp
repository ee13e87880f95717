// CSV writing as Go's encoding/csv writes it.

#include "lib/base/csv.h"

#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace lib::base {

// Turns records into comma-separated lines. FormatCSV hands each record to AppendCSVRecord without
// a secret, so it masks nothing. AppendCSVRecord masks a field first and then tests the masked
// text for quoting, since masking can remove or keep the characters that call for quotes.
bool CSVFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return IsSpace(DecodeRune(field).rune);
}

namespace {

// A number as JSON spells it: -?digits, a fraction, an exponent.
bool IsNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // At least one digit is required here, so "-" and ".5" are not numbers.
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Leftover text disqualifies the field: "12a" stops at i = 2 of 3.
  return i == s.size();
}

}  // namespace

void AppendCSVRecord(std::string& out, const std::vector<std::string>& fields,
                     std::string_view secret) {
  // Declared outside the loop body's branch because `f` may view it until the field is written.
  std::string masked;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    std::string_view f = fields[i];
    if (!secret.empty() && f.find(secret) != std::string_view::npos) {
      // With secret "1", "1.5" takes the number path and stays, while "a 1 b" becomes "a **** b".
      masked = IsNumber(f) ? std::string(RedactNumber(f, secret)) : Redact(f, secret);
      f = masked;
    }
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
