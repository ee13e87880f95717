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
// transfer; so do trailer lines beyond as many again.
inline constexpr size_t kMaxHeaderBytes = 1 << 20;
// The ceiling in force: kMaxHeaderBytes, unless a test lowered it.
size_t MaxHeaderBytes();
void SetMaxHeaderBytes(size_t limit);

// Why the answer's head (its fields, or its lines) leaves the body's end
// unknown, or open to two readings; any of these refuses the answer.
enum class FramingFault {
  kNone,
  kSpaceBeforeColon,           // white space between a field's name and its colon
  kConflictingLength,          // Content-Length values that differ
  kInvalidLength,              // a Content-Length that is not a number of digits, or too large
  kLengthAndTransferEncoding,  // a Content-Length beside a Transfer-Encoding
  // Faults of the head's lines rather than of its fields:
  kLeadingWhitespace,  // a line that starts with a blank right after the status line
  kFoldedFraming,      // a Content-Length or Transfer-Encoding continued on the next line
  kBareCR,             // a CR that does not end a line
  kUnaskedSwitch,      // a 101 Switching Protocols, which no request asks for
  kChunkTooLarge,      // a chunk larger than an answer body may be
};

// The error text of an answer refused for its framing.
std::string_view FramingFaultText(FramingFault f);

struct AnswerHead {
  int status = 0;
  std::string statusRest;  // the status line after the version
  std::string proto;
  std::vector<std::pair<std::string, std::string>> respHeaders;
  bool headersDone = false;
  size_t headerBytes = 0;        // of every header line so far, interim answers too
  bool headersTooLong = false;   // the transfer was stopped for it
  size_t trailerBytes = 0;       // of the trailer lines after a chunked body
  bool trailersTooLong = false;  // the transfer was stopped for them
  // The transfer was stopped: the final answer's head frames it wrongly.
  FramingFault framingFault = FramingFault::kNone;
  // The first fault of the current head's lines; judged when the head ends,
  // so that an interim answer's lines go with it.
  FramingFault lineFault = FramingFault::kNone;
  // The answer is read, but its connection must not carry another: its
  // framing was one a server must not send (chunked in an HTTP/1.0 answer,
  // chunked twice, a body announced for a 204 or 304).
  bool closeAfter = false;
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

// How many times the Transfer-Encoding fields name chunked.
int ChunkedCodings(const std::vector<std::pair<std::string, std::string>>& headers);

// Whether raw bytes of a head, read from where its reader stands, hold a
// carriage return that a line feed does not follow, before the first empty
// line; a carriage return at the very end is not judged.
bool HeadHasBareCR(std::string_view raw);

// Reads the chunk lines of a chunked body as its raw bytes arrive, for a
// chunk larger than the body's ceiling, which must stop the transfer before
// the HTTP library waits for its bytes. It judges nothing else (the library
// decodes the body; the trailers reach the head, which bounds them).
class ChunkScan {
 public:
  // Takes the next raw bytes; false once a chunk is larger than the ceiling.
  bool Take(std::string_view raw, size_t bodyCeiling);
  FramingFault fault() const { return fault_; }
  bool InTrailers() const { return state_ == State::kTrailer; }

 private:
  enum class State { kSize, kLineEnd, kData, kDataEnd, kTrailer } state_ = State::kSize;
  unsigned long long size_ = 0;
  unsigned long long left_ = 0;
  FramingFault fault_ = FramingFault::kNone;
};

// The body size the headers announce, 0 when unknown; a coded body is
// decoded to a size of its own.
size_t AnnouncedLength(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace lib::net
