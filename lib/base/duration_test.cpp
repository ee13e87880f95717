// Tests of the duration text forms: formatting, parsing and its errors.

#include "lib/base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace lib::base {
namespace {

using namespace std::chrono_literals;

// Tables drive both directions of the duration text forms: values to text, texts to values, and
// refused texts with the exact message they give. A last test feeds formatted values back through
// the parser, so the two functions have to agree with one another. kMax and kMin, the ends of the
// int64 nanosecond count, supply the extreme rows, where a wrong overflow check would show.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Below one second the text is a single number in the largest unit that fits, so 1100ns is
// "1.1µs". From a second upwards the smaller units are written even when zero, as in "2m0s" and
// "1h30m0s".
TEST(DurationTest, Format) {
  struct Row {
    Duration d;
    const char* want;
  };
  // kMin's magnitude is one more than kMax, so its text ends in 808 where kMax ends in 807, and
  // negating it as an int64 would overflow.
  const Row rows[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1µs"},
      {1us, "1µs"},
      {2200us, "2.2ms"},
      {500ms, "500ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {2min, "2m0s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {90min, "1h30m0s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {-2min, "-2m0s"},
      {Duration(kMax), "2562047h47m16.854775807s"},
      {Duration(kMin), "-2562047h47m16.854775808s"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatDuration(r.d), r.want) << r.d.count();
}

TEST(DurationTest, Parse) {
  struct Row {
    const char* in;
    Duration want;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole numbers must be read as
  // integers. Digits past a nanosecond are cut off: 0.8301034832854775807h is 2988372539827.719ns
  // and the row wants ...827. Units may come in any order, as in "10.5s4m", and kMin is reached
  // only with a minus sign.
  const Row rows[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"30s", 30s},
      {"1478s", 1478s},
      {"-5s", -5s},
      {"+5s", 5s},
      {"-0s", 0ns},
      {"5.0s", 5s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},  // micro sign
      {"12\u03bcs", 12us},  // Greek mu
      {"13ms", 13ms},
      {"15m", 15min},
      {"16h", 16h},
      {"3h30m", 3h + 30min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14425ms},
      {"52763797000ns", 52763797000ns},
      {"0.3333333333333333333h", 20min},
      {"9007199254740993ns", Duration(9007199254740993)},
      {"9223372036854775807ns", Duration(kMax)},
      {"9223372036854775.807us", Duration(kMax)},
      {"9223372036s854ms775us807ns", Duration(kMax)},
      {"-9223372036s854ms775us808ns", Duration(kMin)},
      {"-9223372036854775808ns", Duration(kMin)},
      {"-9223372036854775.808us", Duration(kMin)},
      {"-2562047h47m16.854775808s", Duration(kMin)},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", Duration(49 * 60 * 1000000000LL + 48372539827LL)},
  };
  for (const Row& r : rows) {
    Result<Duration> got = ParseDuration(r.in);
    ASSERT_TRUE(got.ok()) << r.in << ": " << got.error().Text();
    EXPECT_EQ(got->count(), r.want.count()) << r.in;
  }
}

// Messages quote the whole input, not just the part that failed, with bytes outside ASCII written
// as \x escapes.
TEST(DurationTest, ParseErrors) {
  struct Row {
    const char* in;
    const char* err;
  };
  // The literals with \xff are split because a hex escape would swallow the following "ff" too. In
  // "9223372036854ms775us808ns" the single parts fit and their sum is one too large; 3000000h is
  // about 1.08e19ns, above the int64 limit of about 9.22e18.
  const Row rows[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"5d", R"(time: unknown unit "d" in duration "5d")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1µ", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff"
       "ff",
       R"(time: invalid duration "\xffff")"},
      {"hello \xff"
       "ff world",
       R"(time: invalid duration "hello \xffff world")"},
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns")"},
  };
  for (const Row& r : rows) {
    Result<Duration> got = ParseDuration(r.in);
    ASSERT_FALSE(got.ok()) << r.in;
    EXPECT_EQ(got.error().Text(), r.err);
  }
}

// The last value formats with one sign for the whole text, "-3h0m0.000000001s", so the parser must
// apply the minus to all parts.
TEST(DurationTest, RoundTrip) {
  for (Duration d : std::vector<Duration>{Duration(0), Duration(1), 1500ms, 90min, Duration(kMax),
                                          Duration(kMin), -(3h + 1ns)}) {
    Result<Duration> back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.ok()) << FormatDuration(d);
    EXPECT_EQ(back->count(), d.count());
  }
}

}  // namespace
}  // namespace lib::base
