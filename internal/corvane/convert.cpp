// The conversions' shared helpers: counts and the time forms.

#include "internal/corvane/convert.h"

#include <algorithm>
#include <limits>

#include "lib/base/result.h"

namespace corvane {

namespace {

// A time that cannot be formatted becomes empty text; the reason is dropped, so callers cannot
// tell it from an absent time.
std::string formatted(lib::base::Result<std::string> r) {
  return r ? std::move(*r) : std::string();
}

}  // namespace

int32_t toInt32(int64_t v) {
  // The clamp runs in 64 bits before the cast, so 3000000000 gives 2147483647, where a bare cast
  // would wrap to -1294967296.
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string utcText(const lib::base::Time& t) {
  return formatted(t.UTC().FormatRFC3339());
}

std::string utcText(const runtime::NullableTime& t) {
  const lib::base::Time* p = t.Get();
  return p ? utcText(*p) : std::string();
}

std::string serviceSeconds(const lib::base::Time& t) {
  // The zero test comes first because the zero time would otherwise format as a year 1 date that
  // looks real.
  return t.IsZero() ? std::string() : formatted(t.FormatRFC3339());
}

std::string serviceSeconds(const runtime::NullableTime& t) {
  const lib::base::Time* p = t.Get();
  return p ? serviceSeconds(*p) : std::string();
}

std::string utcNanoText(const runtime::NullableTime& t) {
  const lib::base::Time* p = t.Get();
  return p ? formatted(p->UTC().FormatRFC3339Nano()) : std::string();
}

std::string utcTextOrEmpty(const lib::base::Time& t) {
  return t.IsZero() ? std::string() : utcText(t);
}

}  // namespace corvane
