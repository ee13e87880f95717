#pragma once

// The head of an HTTP answer as it arrives, one header line at a time: the
// status line, the header fields, and the length the fields announce. The
// transport feeds it the lines its HTTP library hands over.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib::net {

// Header lines beyond this many bytes (interim answers included) stop the
// transfer.
inline constexpr size_t kMaxHeaderBytes = 1 << 20;

// Why the header fields leave the body's end unknown, or open to two
// readings; any of these refuses the answer.
enum class FramingFault {
  kNone,
  kSpaceBeforeColon,           // white space between a field's name and its colon
  kConflictingLength,          // Content-Length values that differ
  kInvalidLength,              // a Content-Length that is not a number of digits, or too large
  kLengthAndTransferEncoding,  // a Content-Length beside a Transfer-Encoding
};

// The error text of an answer refused for its framing.
std::string_view FramingFaultText(FramingFault f);

struct AnswerHead {
  int status = 0;
  std::string statusRest;  // the status line after the version
  std::string proto;
  std::vector<std::pair<std::string, std::string>> respHeaders;
  bool headersDone = false;
  size_t headerBytes = 0;       // of every header line so far, interim answers too
  bool headersTooLong = false;  // the transfer was stopped for it
  // The transfer was stopped: the final answer's fields frame it wrongly.
  FramingFault framingFault = FramingFault::kNone;
  size_t expect = 0;  // the body's announced size still to come, when known

  // Takes one header line, its line break included; false stops the transfer.
  bool TakeLine(std::string_view line);
  void Reset() { *this = AnswerHead{}; }
};

// How the header fields frame the body.
struct Framing {
  FramingFault fault = FramingFault::kNone;
  bool chunked = false;   // a Transfer-Encoding frames the body
  long long length = -1;  // the Content-Length, -1 when none applies
};
Framing FramingOf(const std::vector<std::pair<std::string, std::string>>& headers);

// The body size the headers announce, 0 when unknown; a coded body is
// decoded to a size of its own.
size_t AnnouncedLength(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace lib::net
