#pragma once

// Go's time.Duration text forms: ParseDuration reads "1h30m", "1.5s",
// "-250ms"; FormatDuration writes Duration.String ("2m0s", "1.5s", "500ms").

#include <string>
#include <string_view>

#include "lib/base/context.h"  // Duration
#include "lib/base/result.h"

namespace lib::base {

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1000};
inline constexpr Duration Millisecond{1000 * 1000};
inline constexpr Duration Second{1000 * 1000 * 1000};
inline constexpr Duration Minute{60 * Second.count()};
inline constexpr Duration Hour{60 * Minute.count()};

// time.ParseDuration: a sign, then one or more decimal numbers each with a
// unit (ns, us, µs, μs, ms, s, m, h); "0" alone needs no unit. Errors are
// Go's texts: `time: invalid duration "x"`, `time: missing unit in duration "5"`,
// `time: unknown unit "d" in duration "5d"`.
Result<Duration> ParseDuration(std::string_view s);

// time.Duration.String: "0s", "1ns", "1.5µs", "500ms", "2m0s", "1h30m0s", "-1.5s".
std::string FormatDuration(Duration d);

}  // namespace lib::base
