#pragma once

// CSV writing as Go's encoding/csv writes it: comma-separated, a field is
// quoted when it holds a comma, a quote, CR or LF, starts with a Unicode
// space, or is exactly `\.`; quotes inside are doubled; rows end with LF.

#include <string>
#include <string_view>
#include <vector>

namespace lib::base {

// Appends one record, with its line break, to `out`.
void AppendCSVRecord(std::string& out, const std::vector<std::string>& fields);
// All records, one per line.
std::string FormatCSV(const std::vector<std::vector<std::string>>& records);
// Whether the writer quotes this field.
bool CSVFieldNeedsQuotes(std::string_view field);

}  // namespace lib::base
