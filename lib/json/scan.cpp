// The strict, non-recursive JSON scanner the reader and the writer share.

#include "lib/json/scan.h"

#include "lib/json/reader.h"

namespace lib::json::detail {

namespace {

// For an invalid character the context finishes the sentence: offset 4 with "after array element"
// gives "invalid character at offset 4 after array element".
std::string Text(const ScanStatus& st) {
  switch (st.code) {
    case ScanStatus::kOk:
      return {};
    case ScanStatus::kUnexpectedEnd:
      return "unexpected end of JSON input";
    case ScanStatus::kInvalidCharacter:
      return "invalid character at offset " + std::to_string(st.offset) + " " + st.context;
    case ScanStatus::kTooDeep:
      return "JSON nested deeper than " + std::to_string(st.maxDepth) + " levels at offset " +
             std::to_string(st.offset);
  }
  return {};
}

}  // namespace

// Builds an error whatever the code, even kOk, so call it only once ok() is false.
base::Error ScanError(const ScanStatus& st) {
  std::string text = Text(st);
  return base::Error::WithPayload(text, SyntaxError{text, st.offset});
}

}  // namespace lib::json::detail
