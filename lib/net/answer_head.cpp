#include "lib/net/answer_head.h"

#include "lib/base/strconv.h"
#include "lib/base/text.h"

namespace lib::net {

using lib::base::EqualFold;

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

bool AnswerHead::TakeLine(std::string_view line) {
  if (headersDone) return true;  // trailers
  // A peer that never ends its headers must not fill the memory.
  headerBytes += line.size();
  if (headerBytes > kMaxHeaderBytes) {
    headersTooLong = true;
    return false;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // An interim (1xx) answer is followed by the real one.
    if (status >= 200 || status == 101) {
      // A body whose end is unknown, or open to two readings, is refused.
      if (FramingFault fault = FramingOf(respHeaders).fault; fault != FramingFault::kNone) {
        framingFault = fault;
        return false;
      }
      headersDone = true;
      expect = AnnouncedLength(respHeaders);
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
    return true;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !respHeaders.empty()) {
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

}  // namespace lib::net
