// The answer's head, a line at a time as the HTTP library hands it over:
// no crash; the status is three digits at most; fields have a name without
// a colon and no line break in them; the head written again from what was
// read reads the same; two Content-Length values that differ refuse the
// answer, and only they; the length announced is the one the fields give.

#include <set>
#include <string>

#include "fuzz/check.h"
#include "lib/base/text.h"
#include "lib/net/answer_head.h"

namespace {

using lib::net::AnswerHead;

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

std::string Written(const AnswerHead& h) {
  std::string out = h.proto + " " + h.statusRest + "\r\n";
  for (const auto& [k, v] : h.respHeaders) out += k + ": " + v + "\r\n";  // v as it was read
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  AnswerHead h;
  const bool taken = Feed(h, text);
  fuzz::Check(h.status >= 0 && h.status <= 999, "a status of more than three digits");
  fuzz::Check(taken || h.headersTooLong || h.conflictingLength, "a line refused for no reason");
  fuzz::Check(h.headerBytes <= text.size(), "more header bytes than were given");
  for (const auto& [k, v] : h.respHeaders) {
    fuzz::Check(!k.empty() && k.find(':') == std::string::npos, "a field name with a colon", k);
    fuzz::Check(k.find('\n') == std::string::npos && v.find('\n') == std::string::npos,
                "a field with a line break", k);
  }

  // The Content-Length values, each field's list split.
  std::set<std::string> lengths;
  for (const auto& [k, v] : h.respHeaders) {
    if (!lib::base::EqualFold(k, "Content-Length")) continue;
    for (std::string_view rest = v;;) {
      size_t comma = rest.find(',');
      lengths.insert(lib::base::Trim(rest.substr(0, comma), " \t"));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const lib::net::Framing f = lib::net::FramingOf(h.respHeaders);
  fuzz::Check(f.conflicting == (lengths.size() > 1), "two lengths told otherwise");
  if (h.conflictingLength) {
    fuzz::Check(f.conflicting && !h.headersDone, "an answer refused for one length");
  }
  if (h.headersDone) {
    fuzz::Check(!f.conflicting, "an answer with two lengths was taken");
    bool coded = false;
    for (const auto& [k, v] : h.respHeaders) coded |= lib::base::EqualFold(k, "Content-Encoding");
    if (!coded && !f.chunked && lengths.size() == 1) {
      const std::string& only = *lengths.begin();
      const bool digits = !only.empty() && only.size() < 19 &&
                          only.find_first_not_of("0123456789") == std::string::npos;
      if (digits) {
        fuzz::Check(h.expect == std::stoull(only), "another length than the field's", only);
      }
    }
    if (f.chunked) fuzz::Check(f.length == -1, "a length beside a Transfer-Encoding");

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
