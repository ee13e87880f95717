#pragma once

// CSV writing as Go's encoding/csv writes it: comma-separated, a field is
// quoted when it holds a comma, a quote, CR or LF, starts with a Unicode
// space, or is exactly `\.`; quotes inside are doubled; rows end with LF.

#include <string>
#include <string_view>
#include <vector>

namespace lib::base {

// Appends one record, with its line break, to `out`. With a secret, each
// field has it masked (lib/base/redact.h) before it is quoted, so the row
// stays valid CSV whatever the secret; a field that is a number is masked
// as RedactNumber says, so a key "1" leaves a count of 1 alone.
void AppendCSVRecord(std::string& out, const std::vector<std::string>& fields,
                     std::string_view secret = {});
// All records, one per line.
std::string FormatCSV(const std::vector<std::vector<std::string>>& records);
// Whether the writer quotes this field.
bool CSVFieldNeedsQuotes(std::string_view field);

}  // namespace lib::base
