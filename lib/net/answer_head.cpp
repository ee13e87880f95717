#include "lib/net/answer_head.h"

#include <algorithm>
#include <atomic>

#include "lib/base/strconv.h"
#include "lib/base/text.h"

namespace lib::net {

using lib::base::EqualFold;

namespace {
std::atomic<size_t> maxHeaderBytes{kMaxHeaderBytes};
}  // namespace

size_t MaxHeaderBytes() {
  return maxHeaderBytes.load(std::memory_order_relaxed);
}

void SetMaxHeaderBytes(size_t limit) {
  maxHeaderBytes.store(limit, std::memory_order_relaxed);
}

std::string_view FramingFaultText(FramingFault f) {
  switch (f) {
    case FramingFault::kNone:
      break;
    case FramingFault::kSpaceBeforeColon:
      return "net/http: HTTP/1.x transport connection broken: the answer has white space between "
             "a header field's name and its colon";
    case FramingFault::kConflictingLength:
      return "net/http: HTTP/1.x transport connection broken: the answer has Content-Length "
             "fields of different values";
    case FramingFault::kInvalidLength:
      return "net/http: HTTP/1.x transport connection broken: the answer has a Content-Length "
             "that is not digits or is too large";
    case FramingFault::kLengthAndTransferEncoding:
      return "net/http: HTTP/1.x transport connection broken: the answer has both Content-Length "
             "and Transfer-Encoding";
    case FramingFault::kLeadingWhitespace:
      return "net/http: HTTP/1.x transport connection broken: the answer has white space at the "
             "start of its first header line";
    case FramingFault::kFoldedFraming:
      return "net/http: HTTP/1.x transport connection broken: the answer continues a "
             "Content-Length or Transfer-Encoding field on another line";
    case FramingFault::kBareCR:
      return "net/http: HTTP/1.x transport connection broken: the answer's head has a carriage "
             "return that does not end a line";
    case FramingFault::kUnaskedSwitch:
      return "net/http: HTTP/1.x transport connection broken: the server switched protocols "
             "(101) unasked";
    case FramingFault::kChunkTooLarge:
      return "net/http: HTTP/1.x transport connection broken: the answer announces a chunk "
             "larger than an answer body may be";
  }
  return "";
}

Framing FramingOf(const std::vector<std::pair<std::string, std::string>>& headers) {
  Framing f;
  std::string first;  // the first Content-Length value; every other must be the same text
  bool seen = false;
  for (const auto& [k, v] : headers) {
    // A name that ends in white space might be read as another field, or not
    // at all, by whoever passes the answer on.
    if (!k.empty() && (k.back() == ' ' || k.back() == '\t')) {
      f.fault = FramingFault::kSpaceBeforeColon;
      return f;
    }
    if (EqualFold(k, "Transfer-Encoding")) f.chunked = true;
    if (!EqualFold(k, "Content-Length")) continue;
    // A field may hold a list of values ("5, 5").
    std::string_view rest = v;
    for (;;) {
      size_t comma = rest.find(',');
      std::string item = lib::base::Trim(rest.substr(0, comma), " \t");
      if (!seen) {
        first = item;
        seen = true;
      } else if (item != first && f.fault == FramingFault::kNone) {
        f.fault = FramingFault::kConflictingLength;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (f.fault != FramingFault::kNone || !seen) return f;
  // 1*DIGIT within 63 bits: no sign, no prefix, no fraction.
  const lib::base::Result<uint64_t> length = lib::base::ParseUint(first, 10, 63);
  if (!length.ok()) {
    f.fault = FramingFault::kInvalidLength;
  } else if (f.chunked) {
    // Either field could be taken to end the body: the two readings of a
    // smuggled answer.
    f.fault = FramingFault::kLengthAndTransferEncoding;
  } else {
    f.length = static_cast<long long>(*length);
  }
  return f;
}

size_t AnnouncedLength(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, "Content-Encoding")) return 0;
  }
  const Framing f = FramingOf(headers);
  return f.length < 0 ? 0 : static_cast<size_t>(f.length);
}

int ChunkedCodings(const std::vector<std::pair<std::string, std::string>>& headers) {
  int n = 0;
  for (const auto& [k, v] : headers) {
    if (!EqualFold(k, "Transfer-Encoding")) continue;
    for (const std::string& coding : lib::base::Split(v, ",")) {
      if (EqualFold(lib::base::Trim(coding, " \t"), "chunked")) ++n;
    }
  }
  return n;
}

bool HeadHasBareCR(std::string_view raw) {
  bool lineStart = true;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      if (i + 1 == raw.size()) return false;
      if (raw[i + 1] != '\n') return true;
      continue;
    }
    if (c == '\n') {
      if (lineStart) return false;  // the head ends here; a body may follow
      lineStart = true;
      continue;
    }
    lineStart = false;
  }
  return false;
}

bool AnswerHead::TakeLine(std::string_view line) {
  if (headersDone) {
    // Trailers have the head's ceiling, counted on their own.
    trailerBytes += line.size();
    if (trailerBytes > MaxHeaderBytes()) {
      trailersTooLong = true;
      return false;
    }
    return true;
  }
  // A peer that never ends its headers must not fill the memory.
  headerBytes += line.size();
  if (headerBytes > MaxHeaderBytes()) {
    headersTooLong = true;
    return false;
  }
  // A line starting with a line break ends the head, as the HTTP library
  // reads it; a carriage return anywhere but before the line feed is not a
  // line end, and a reader that took it for one would read another head.
  const bool ends = line.empty() || line.front() == '\r' || line.front() == '\n';
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('\r') != std::string_view::npos && lineFault == FramingFault::kNone) {
    lineFault = FramingFault::kBareCR;
  }
  if (ends) {
    if (status == 101) {
      framingFault = FramingFault::kUnaskedSwitch;
      return false;
    }
    // An interim (1xx) answer is followed by the real one; its lines go with it.
    if (status >= 200) {
      // A body whose end is unknown, or open to two readings, is refused.
      const Framing framing = FramingOf(respHeaders);
      const FramingFault fault = lineFault != FramingFault::kNone ? lineFault : framing.fault;
      if (fault != FramingFault::kNone) {
        framingFault = fault;
        return false;
      }
      headersDone = true;
      expect = AnnouncedLength(respHeaders);
      const bool coded = framing.chunked;  // any Transfer-Encoding
      const bool bodyless = status == 204 || status == 304;
      closeAfter = ChunkedCodings(respHeaders) > 1 ||
                   (coded && (proto == "HTTP/1.0" || proto == "HTTP/0.9")) ||
                   (bodyless && (coded || framing.length > 0));
    } else {
      lineFault = FramingFault::kNone;
    }
    return true;
  }
  if (lib::base::HasPrefix(line, "HTTP/")) {
    size_t sp = line.find(' ');
    std::string_view version = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    proto = version == "HTTP/2" ? "HTTP/2.0" : std::string(version);
    statusRest = std::string(rest);
    status = 0;
    for (size_t i = 0; i < 3 && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      status = status * 10 + (rest[i] - '0');
    }
    respHeaders.clear();
    lineFault =
        line.find('\r') != std::string_view::npos ? FramingFault::kBareCR : FramingFault::kNone;
    return true;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    if (respHeaders.empty()) {
      // Nothing to continue: such a line may be consumed unread, or the
      // answer refused; another reader could take it for a field of its own.
      if (lineFault == FramingFault::kNone) lineFault = FramingFault::kLeadingWhitespace;
      return true;
    }
    // The HTTP library reads the framing fields as they stand, unfolded.
    const std::string& name = respHeaders.back().first;
    if ((EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding")) &&
        lineFault == FramingFault::kNone) {
      lineFault = FramingFault::kFoldedFraming;
    }
    std::string cont = lib::base::TrimSpace(line);
    respHeaders.back().second += " " + cont;
    return true;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  std::string name(line.substr(0, colon));
  std::string value = lib::base::Trim(line.substr(colon + 1), " \t");
  respHeaders.emplace_back(std::move(name), std::move(value));
  return true;
}

bool ChunkScan::Take(std::string_view raw, size_t bodyCeiling) {
  for (size_t i = 0; i < raw.size() && state_ != State::kTrailer; ++i) {
    const char c = raw[i];
    switch (state_) {
      case State::kSize: {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
          state_ = State::kLineEnd;
          --i;  // read again there
          break;
        }
        size_ = size_ * 16 + static_cast<unsigned>(digit);
        if (size_ > bodyCeiling) {
          fault_ = FramingFault::kChunkTooLarge;
          return false;
        }
        break;
      }
      case State::kLineEnd:  // an extension, then the line feed
        if (c != '\n') break;
        left_ = size_;
        state_ = size_ == 0 ? State::kTrailer : State::kData;
        break;
      case State::kData: {
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(left_, raw.size() - i));
        left_ -= n;
        i += n - 1;
        if (left_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        if (c == '\n') {
          size_ = 0;
          state_ = State::kSize;
        }
        break;
      case State::kTrailer:
        break;
    }
  }
  return true;
}

}  // namespace lib::net
