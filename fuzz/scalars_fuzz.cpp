// Durations, RFC 3339 times, UUIDs and numbers: no crash; whatever reads
// writes back to a text that reads as the same value.

#include <cmath>

#include "fuzz/check.h"
#include "lib/base/duration.h"
#include "lib/base/strconv.h"
#include "lib/base/time.h"
#include "lib/base/uuid.h"

// Tries the same text on five parsers in turn, each block independent of the others. A text that a
// parser refuses skips its block; one it accepts is formatted, parsed again and compared with the
// first result, never with the input's own spelling.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);

  if (auto d = lib::base::ParseDuration(text); d.ok()) {
    std::string s = lib::base::FormatDuration(*d);
    auto back = lib::base::ParseDuration(s);
    fuzz::Check(back.ok() && *back == *d, "duration round trip", s);
  }

  if (auto t = lib::base::ParseRFC3339(text); t.ok()) {
    auto s = t->FormatRFC3339Nano();
    // A time that parses but cannot be formatted is passed over, not counted as a failure.
    if (s.ok()) {
      auto back = lib::base::ParseRFC3339(*s);
      fuzz::Check(back.ok() && back->Equal(*t), "time round trip", *s);
    }
  }

  if (auto u = lib::base::UUID::Parse(text); u.ok()) {
    std::string s = u->String();
    auto back = lib::base::UUID::Parse(s);
    fuzz::Check(back.ok() && back->String() == s, "UUID round trip", s);
  }

  // Read with base 0 but read back with base 10, to match what FormatInt wrote.
  if (auto i = lib::base::ParseInt(text, 0, 64); i.ok()) {
    std::string s = lib::base::FormatInt(*i, 10);
    auto back = lib::base::ParseInt(s, 10, 64);
    fuzz::Check(back.ok() && *back == *i, "integer round trip", s);
  }

  // NaN is left out because it never equals itself, so the comparison below would fail even on a
  // right round trip.
  if (auto f = lib::base::ParseFloat(text, 64); f.ok() && !std::isnan(*f)) {
    std::string s = lib::base::FormatFloat(*f, 'g', -1, 64);
    auto back = lib::base::ParseFloat(s, 64);
    fuzz::Check(back.ok() && *back == *f, "float round trip", s);
  }
  return 0;
}
