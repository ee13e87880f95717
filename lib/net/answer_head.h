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

struct AnswerHead {
  int status = 0;
  std::string statusRest;  // the status line after the version
  std::string proto;
  std::vector<std::pair<std::string, std::string>> respHeaders;
  bool headersDone = false;
  size_t headerBytes = 0;          // of every header line so far, interim answers too
  bool headersTooLong = false;     // the transfer was stopped for it
  bool conflictingLength = false;  // the transfer was stopped: two different lengths
  size_t expect = 0;               // the body's announced size still to come, when known

  // Takes one header line, its line break included; false stops the transfer.
  bool TakeLine(std::string_view line);
  void Reset() { *this = AnswerHead{}; }
};

// How the header fields frame the body.
struct Framing {
  bool conflicting = false;  // Content-Length fields of different values
  bool chunked = false;      // a Transfer-Encoding, which overrides any Content-Length
  long long length = -1;     // the Content-Length, -1 when none applies or it is not a number
};
Framing FramingOf(const std::vector<std::pair<std::string, std::string>>& headers);

// The body size the headers announce, 0 when unknown; a coded body is
// decoded to a size of its own.
size_t AnnouncedLength(const std::vector<std::pair<std::string, std::string>>& headers);

// The error text of an answer refused for two different Content-Length fields.
inline constexpr std::string_view kConflictingLengthText =
    "net/http: HTTP/1.x transport connection broken: the answer has Content-Length fields of "
    "different values";

}  // namespace lib::net
