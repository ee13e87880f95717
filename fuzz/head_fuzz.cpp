// The answer's head, a line at a time as the HTTP library hands it over:
// no crash; the status is three digits at most; fields have a name without
// a colon and no line break in them; the head written again from what was
// read reads the same; interim answers put before it change nothing of the
// final answer's reading; the framing rules refuse the answer exactly when
// they apply (white space before a field's colon, Content-Length values
// that differ, a Content-Length that is not digits within 63 bits, a
// Content-Length beside a Transfer-Encoding), or the final answer's lines
// do (a blank before its first field, a framing field continued on the next
// line, a carriage return that ends no line, a 101), and nothing else
// refuses it; the length announced is the one the fields give.

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>

#include "fuzz/check.h"
#include "lib/base/text.h"
#include "lib/net/answer_head.h"

namespace {

using lib::net::AnswerHead;
using lib::net::FramingFault;

// Feeds the text's lines (each with its "\n") until the head refuses one.
bool Feed(AnswerHead& h, std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!h.TakeLine(text.substr(0, n))) return false;
    text.remove_prefix(n);
  }
  return true;
}

// A head that never ends (interim answers or fields without end, the
// input's own lines again and again) must end: `unit`'s lines fed again and
// again, as such a peer would, are refused at the ceiling, or the head is
// done, before they pass the ceiling by more than one line.
void Endless(std::string_view unit) {
  if (unit.empty()) return;
  AnswerHead h;
  size_t fed = 0;
  for (;;) {
    for (std::string_view text = unit; !text.empty();) {
      const size_t nl = text.find('\n');
      const size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
      const bool taken = h.TakeLine(text.substr(0, n));
      fed += n;
      text.remove_prefix(n);
      if (h.headersDone) return;
      if (!taken) {
        fuzz::Check(h.headersTooLong || h.framingFault != FramingFault::kNone,
                    "a line of an endless head refused for no reason");
        return;
      }
      fuzz::Check(fed <= lib::net::kMaxHeaderBytes + n, "an endless head taken past its ceiling",
                  unit);
    }
  }
}

std::string Written(const AnswerHead& h) {
  std::string out = h.proto + " " + h.statusRest + "\r\n";
  for (const auto& [k, v] : h.respHeaders) out += k + ": " + v + "\r\n";  // v as it was read
  return out;
}

// The lines of the text's first answer after its status line, up to its
// end (another status line left out): the fields an interim answer before
// it carries.
std::string FirstFields(std::string_view text) {
  std::string out;
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return out;
  text.remove_prefix(nl + 1);
  while (!text.empty()) {
    nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) break;
    if (!lib::base::HasPrefix(line, "HTTP/")) out += std::string(line) + "\r\n";
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A Content-Length's value: digits only, within 63 bits.
std::optional<unsigned long long> LengthOf(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::string digits = s.substr(std::min(s.find_first_not_of('0'), s.size()));
  if (digits.empty()) return 0;
  if (digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775807")) {
    return std::nullopt;
  }
  return std::stoull(digits);
}

// What the lines of the final answer's head refuse, read on their own: the
// first such fault of its lines (an interim answer's go with it); a 101
// whatever its lines.
FramingFault LineFault(std::string_view text) {
  FramingFault fault = FramingFault::kNone;
  int status = 0;
  bool field = false;         // a field of this head read
  bool framingField = false;  // and it was Content-Length or Transfer-Encoding
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    const bool ends = line.front() == '\r' || line.front() == '\n';
    if (line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool cr = line.find('\r') != std::string_view::npos;
    if (lib::base::HasPrefix(line, "HTTP/") && !ends) {
      std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      status = 0;
      for (size_t i = 0;
           i < 3 && i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
        status = status * 10 + (rest[i] - '0');
      }
      fault = cr ? FramingFault::kBareCR : FramingFault::kNone;
      field = framingField = false;
      continue;
    }
    FramingFault here = cr ? FramingFault::kBareCR : FramingFault::kNone;
    if (!ends && (line.front() == ' ' || line.front() == '\t')) {
      if (here != FramingFault::kNone) {
      } else if (!field) {
        here = FramingFault::kLeadingWhitespace;
      } else if (framingField) {
        here = FramingFault::kFoldedFraming;
      }
    } else if (!ends && line.find(':') != std::string_view::npos && line.front() != ':') {
      field = true;
      const std::string_view name = line.substr(0, line.find(':'));
      framingField = lib::base::EqualFold(name, "Content-Length") ||
                     lib::base::EqualFold(name, "Transfer-Encoding");
    }
    if (fault == FramingFault::kNone) fault = here;
    if (!ends) continue;
    if (status == 101) return FramingFault::kUnaskedSwitch;
    if (status >= 200) return fault;
    fault = FramingFault::kNone;
  }
  return FramingFault::kNone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  static const bool endlessChecked = [] {
    Endless("HTTP/1.1 100 Continue\r\n\r\n");
    Endless("HTTP/1.1 200 OK\r\n");
    Endless("X-Field: " + std::string(4000, 'x') + "\r\n");
    return true;
  }();
  (void)endlessChecked;
  // The input's own lines as an endless head, now and then (it costs a
  // megabyte of lines).
  if (size % 256 == 0) Endless(text);
  AnswerHead h;
  const bool taken = Feed(h, text);
  const bool refused = h.framingFault != FramingFault::kNone;
  fuzz::Check(h.status >= 0 && h.status <= 999, "a status of more than three digits");
  fuzz::Check(taken || h.headersTooLong || refused, "a line refused for no reason");
  fuzz::Check(taken != (h.headersTooLong || refused), "a line taken and refused");
  fuzz::Check(h.headerBytes <= text.size(), "more header bytes than were given");
  for (const auto& [k, v] : h.respHeaders) {
    fuzz::Check(!k.empty() && k.find(':') == std::string::npos, "a field name with a colon", k);
    fuzz::Check(k.find('\n') == std::string::npos && v.find('\n') == std::string::npos,
                "a field with a line break", k);
  }

  // Interim answers before it, with fields of their own, leave the final
  // answer's reading as it was: their fields are not the final answer's.
  if (lib::base::HasPrefix(text, "HTTP/") && text.size() < lib::net::kMaxHeaderBytes / 4) {
    const std::string fields = FirstFields(text);
    std::string interim = "HTTP/1.1 100 Continue\r\n" + fields + "\r\n";
    if (size % 2) interim += "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n" + fields + "\r\n";
    AnswerHead after;
    const bool takenAfter = Feed(after, interim + std::string(text));
    fuzz::Check(takenAfter == taken && after.status == h.status && after.proto == h.proto &&
                    after.statusRest == h.statusRest && after.respHeaders == h.respHeaders &&
                    after.headersDone == h.headersDone && after.framingFault == h.framingFault &&
                    after.expect == h.expect,
                "an interim answer changes the final answer", interim);
  }

  // Whether the framing rules apply, read from the fields on their own.
  std::set<std::string> lengths;  // the Content-Length values, each field's list split
  bool spaceBeforeColon = false, transferEncoding = false, coded = false;
  for (const auto& [k, v] : h.respHeaders) {
    spaceBeforeColon |= k.back() == ' ' || k.back() == '\t';
    transferEncoding |= lib::base::EqualFold(k, "Transfer-Encoding");
    coded |= lib::base::EqualFold(k, "Content-Encoding");
    if (!lib::base::EqualFold(k, "Content-Length")) continue;
    for (std::string_view rest = v;;) {
      size_t comma = rest.find(',');
      lengths.insert(lib::base::Trim(rest.substr(0, comma), " \t"));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const std::optional<unsigned long long> length =
      lengths.size() == 1 ? LengthOf(*lengths.begin()) : std::nullopt;
  FramingFault want = FramingFault::kNone;
  if (spaceBeforeColon) {
    want = FramingFault::kSpaceBeforeColon;
  } else if (lengths.size() > 1) {
    want = FramingFault::kConflictingLength;
  } else if (lengths.size() == 1 && !length) {
    want = FramingFault::kInvalidLength;
  } else if (lengths.size() == 1 && transferEncoding) {
    want = FramingFault::kLengthAndTransferEncoding;
  }
  const lib::net::Framing f = lib::net::FramingOf(h.respHeaders);
  fuzz::Check(f.fault == want, "the fields' framing told otherwise");
  // The head's lines are judged before its fields.
  const FramingFault lineFault = h.headersTooLong ? FramingFault::kNone : LineFault(text);
  if (lineFault != FramingFault::kNone) want = lineFault;
  if (refused) {
    fuzz::Check(h.framingFault == want && !h.headersDone, "an answer refused for another reason");
  }
  if (h.headersDone) {
    fuzz::Check(want == FramingFault::kNone, "an answer framed wrongly was taken");
    fuzz::Check(f.chunked == transferEncoding, "a Transfer-Encoding not seen");
    if (!coded && length) fuzz::Check(h.expect == *length, "another length than the field's");
    if (!length) fuzz::Check(f.length == -1 && (coded || h.expect == 0), "a length from nowhere");

    // The head written again reads the same.
    AnswerHead again;
    const bool retaken = Feed(again, Written(h) + "\r\n");
    fuzz::Check(retaken && again.headersDone, "the written head does not read", Written(h));
    // (A continuation of an empty value starts with a space, an empty
    // continuation line leaves one at the end, and a carriage return before
    // a space stays; written again, such blanks go.)
    auto fields = h.respHeaders, reread = again.respHeaders;
    for (auto* list : {&fields, &reread}) {
      for (auto& [k, v] : *list) v = lib::base::TrimRight(lib::base::Trim(v, " \t"), " \t\r");
    }
    bool carriageReturn = false;  // a "5\r" of the first reading is a 5 in the second
    for (const auto& [k, v] : h.respHeaders) carriageReturn |= v.find('\r') != std::string::npos;
    fuzz::Check(again.status == h.status && again.proto == h.proto && reread == fields &&
                    (carriageReturn || again.expect == h.expect),
                "the written head reads otherwise", Written(h));
  }
  return 0;
}
