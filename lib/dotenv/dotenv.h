#pragma once

// Settings files of KEY=value lines ("dotenv" files).
//
//   # a comment
//   export BASE_URL=https://example.test   # a comment after the value
//   NAME = plain value
//   LITERAL='kept as $written \n'
//   MULTI="first\tline
//   second line \"quoted\""
//
// Spaces around keys and unquoted values are dropped.
// Single quotes keep their text literally; double quotes take the escapes
// \n \r \t, and a backslash before any other character stands for that
// character; both may span lines. An unquoted value ends at the line's end
// or at a '#' after a space. Nothing is expanded ($VAR stays as written).
// After a closing quote the line may go on with a comment or another entry.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace lib::dotenv {

struct Entry {
  std::string key;
  std::string value;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Entries = std::vector<Entry>;

// The lines an entry was read from, counted from 1; a quoted value may span
// several.
struct Span {
  int first = 0;
  int last = 0;
};

// Every entry in file order; a key given twice appears twice (the later one
// wins in Lookup, ToMap and Apply). Errors name the line: "line 3:
// unterminated quoted value", "line 1: unexpected character "-" in variable
// name", "line 2: expected KEY=value", "line 4: empty variable name",
// "line 5: NUL character". With `spans`, each entry's lines, in the same order.
lib::base::Result<Entries> Parse(std::string_view text, std::vector<Span>* spans = nullptr);
// One line parsed alone: its entry, or nothing when it holds none (blank or
// comment) or more than one; fails as Parse does (an unclosed quote, ...).
lib::base::Result<std::optional<Entry>> ParseLine(std::string_view line);
// The start of an entry on a line that may not parse alone, such as the
// first line of a quoted value that closes on a later one: the key of
// "[export ]KEY =" at the line's start and the text after the '='. Only
// names a shell accepts count (letters, digits and '_', not starting with a
// digit); any other line gives nothing.
struct Opening {
  std::string key;
  std::string_view rest;
};
std::optional<Opening> OpeningOf(std::string_view line);
// What a settings file may hold.
inline constexpr size_t kMaxFileBytes = size_t{1} << 20;
// The file parsed; parse errors are prefixed with the path. Only a regular
// file of at most kMaxFileBytes is read (lib::sys::ReadRegularFile).
lib::base::Result<Entries> Read(const std::string& path);

// How a value is written so that Parse reads it back as itself: unchanged
// when it already does, else in single quotes, or in double quotes with
// '\\' and '"' escaped when it holds a single quote. Line breaks and NUL
// cannot be written (the writers refuse them).
std::string FormatValue(std::string_view value);

// The last value given for `key`.
std::optional<std::string> Lookup(const Entries& entries, std::string_view key);
std::map<std::string, std::string> ToMap(const Entries& entries);

// Sets each key that the process environment does not define (a variable
// defined as empty counts as defined); returns the keys it set, in order.
lib::base::Result<std::vector<std::string>> Apply(const Entries& entries);
// Read, then Apply.
lib::base::Status Load(const std::string& path);

}  // namespace lib::dotenv
