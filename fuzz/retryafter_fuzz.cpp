// The retry layer's reading of Retry-After: whole seconds as Go's Atoi reads
// them (a sign, digits, within 64 bits) around white space, capped at the
// longest wait; any other text (a date, a fraction) gives no hint. The first
// field counts.

#include <algorithm>
#include <string>

#include "fuzz/check.h"
#include "internal/corvane/transport.h"
#include "lib/base/text.h"
#include "lib/net/http.h"

namespace {

// The wait the text asks for, read plainly.
lib::base::Duration Reference(std::string_view raw) {
  const std::string text = lib::base::TrimSpace(raw);
  std::string_view d = text;
  bool negative = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    negative = d[0] == '-';
    d.remove_prefix(1);
  }
  if (d.empty() || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return lib::base::Duration(0);
  }
  d.remove_prefix(std::min(d.find_first_not_of('0'), d.size()));
  if (negative || d.empty()) return lib::base::Duration(0);
  // Beyond 64 bits Atoi fails: no hint.
  if (d.size() > 19 || (d.size() == 19 && d > "9223372036854775807")) return lib::base::Duration(0);
  if (d.size() > 2) return corvane::kMaxRetryWait;
  const int seconds = std::stoi(std::string(d));
  return std::min<lib::base::Duration>(std::chrono::seconds(seconds), corvane::kMaxRetryWait);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  // A second line is a second field, which must not count.
  const size_t nl = text.find('\n');
  const std::string_view first = text.substr(0, nl);
  lib::net::Response resp;
  resp.header.Add("Retry-After", std::string(first));
  if (nl != std::string_view::npos)
    resp.header.Add("Retry-After", std::string(text.substr(nl + 1)));
  const lib::base::Duration got = corvane::retryAfter(resp);
  const lib::base::Duration want = Reference(first);
  fuzz::Check(
      got == want, "Retry-After read otherwise",
      std::string(first) + "\n" + std::to_string(got.count()) + " " + std::to_string(want.count()));
  return 0;
}
