// Tests of the number and quoting conversions and their error texts.

#include "lib/base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lib::base {
namespace {

// Runs tables of inputs through the parsers and formatters and compares values and full error
// texts. Parse failures are examined in several ways: by message, by sentinel through Is, and in
// places by the NumError payload through As. Success is asserted before a table row's result is
// dereferenced, so a wrong outcome ends the test instead of reading a missing value. The quoting
// tests at the end also matter to the parser tests, whose messages contain quoted input.
TEST(ParseBoolTest, AcceptsOnlyGoSpellings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    Result<bool> r = ParseBool(s);
    ASSERT_TRUE(r.ok()) << s;
    EXPECT_TRUE(*r) << s;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    Result<bool> r = ParseBool(s);
    ASSERT_TRUE(r.ok()) << s;
    EXPECT_FALSE(*r) << s;
  }
  for (const char* s : {"", "yes", "no", "tRUE", "on", " true", "2", "truE"}) {
    Result<bool> r = ParseBool(s);
    ASSERT_FALSE(r.ok()) << s;
    EXPECT_EQ(r.error().Text(),
              std::string("strconv.ParseBool: parsing \"") + s + "\": invalid syntax");
    EXPECT_TRUE(Is(r.error(), ErrSyntax));
  }
}

TEST(ParseIntTest, ValuesAndErrors) {
  struct Row {
    const char* in;
    int base, bits;
    int64_t want;  // when err is empty
    const char* err;
  };
  // The rows sit on both sides of each limit: for 8 bits, 127 and -128 pass while 128 and -129
  // fail. "1_000" appears with base 0 and base 10 because underscores are legal only in the first.
  const Row rows[] = {
      {"0", 10, 0, 0, ""},
      {"-42", 10, 0, -42, ""},
      {"+42", 10, 0, 42, ""},
      {"9223372036854775807", 10, 64, INT64_MAX, ""},
      {"-9223372036854775808", 10, 64, INT64_MIN, ""},
      {"9223372036854775808", 10, 64, 0,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"99999999999999999999", 10, 0, 0,
       R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {"127", 10, 8, 127, ""},
      {"128", 10, 8, 0, R"(strconv.ParseInt: parsing "128": value out of range)"},
      {"-128", 10, 8, -128, ""},
      {"-129", 10, 8, 0, R"(strconv.ParseInt: parsing "-129": value out of range)"},
      {"0x1F", 0, 0, 31, ""},
      {"0o17", 0, 0, 15, ""},
      {"017", 0, 0, 15, ""},
      {"0b101", 0, 0, 5, ""},
      {"1_000", 0, 0, 1000, ""},
      {"1_000", 10, 0, 0, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"1__0", 0, 0, 0, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"_10", 0, 0, 0, R"(strconv.ParseInt: parsing "_10": invalid syntax)"},
      {"0x", 0, 0, 0, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"zz", 36, 0, 1295, ""},
      {"", 10, 0, 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", 10, 0, 0, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {" 1", 10, 0, 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"12a", 10, 0, 0, R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {"1", 1, 0, 0, R"(strconv.ParseInt: parsing "1": invalid base 1)"},
      {"1", 10, 65, 0, R"(strconv.ParseInt: parsing "1": invalid bit size 65)"},
  };
  for (const Row& r : rows) {
    Result<int64_t> got = ParseInt(r.in, r.base, r.bits);
    // An empty err marks a row that must succeed; want is ignored in the others.
    if (*r.err == 0) {
      ASSERT_TRUE(got.ok()) << r.in << ": " << got.error().Text();
      EXPECT_EQ(*got, r.want) << r.in;
    } else {
      ASSERT_FALSE(got.ok()) << r.in;
      EXPECT_EQ(got.error().Text(), r.err);
      const NumError* ne = As<NumError>(got.error());
      ASSERT_NE(ne, nullptr);
      EXPECT_EQ(ne->Func, "ParseInt");
      // The payload holds the whole input, sign included, although the sign is stripped before the
      // digits are parsed.
      EXPECT_EQ(ne->Num, r.in);
    }
  }
}

TEST(ParseIntTest, AtoiAndParseUint) {
  EXPECT_EQ(*Atoi("123"), 123);
  EXPECT_EQ(*Atoi("-7"), -7);
  EXPECT_EQ(*Atoi("3000000000"), 3000000000);  // Go's int is 64 bits
  struct Row {
    const char* in;
    const char* err;
    const Error* sentinel;
  };
  // The expected texts are raw strings, so the \xff in the last row is four visible characters:
  // the invalid input byte as the message must escape it.
  const Row rows[] = {
      {"x", R"(strconv.Atoi: parsing "x": invalid syntax)", &ErrSyntax},
      {"", R"(strconv.Atoi: parsing "": invalid syntax)", &ErrSyntax},
      {"+", R"(strconv.Atoi: parsing "+": invalid syntax)", &ErrSyntax},
      {"0x10", R"(strconv.Atoi: parsing "0x10": invalid syntax)", &ErrSyntax},
      {"1.5", R"(strconv.Atoi: parsing "1.5": invalid syntax)", &ErrSyntax},
      {"99999999999999999999",
       R"(strconv.Atoi: parsing "99999999999999999999": value out of range)", &ErrRange},
      {"\xff", R"(strconv.Atoi: parsing "\xff": invalid syntax)", &ErrSyntax},
  };
  for (const Row& r : rows) {
    Result<int64_t> got = Atoi(r.in);
    ASSERT_FALSE(got.ok()) << r.in;
    EXPECT_EQ(got.error().Text(), r.err);
    EXPECT_TRUE(Is(got.error(), *r.sentinel)) << r.in;
    EXPECT_EQ(As<NumError>(got.error())->Func, "Atoi");
  }
  EXPECT_EQ(*ParseUint("18446744073709551615", 10, 64), UINT64_MAX);
  // One above the maximum: the last addition wraps to 0 and must be noticed.
  EXPECT_EQ(ParseUint("18446744073709551616", 10, 64).error().Text(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
  // The unsigned parser has no sign handling, so a minus is a syntax error and not a range error.
  EXPECT_EQ(ParseUint("-1", 10, 64).error().Text(),
            R"(strconv.ParseUint: parsing "-1": invalid syntax)");
  // 0xff is the largest 8-bit value, and 0x100 is 256, one too many.
  EXPECT_EQ(*ParseUint("ff", 16, 8), 255u);
  EXPECT_TRUE(Is(ParseUint("100", 16, 8).error(), ErrRange));
}

TEST(ParseFloatTest, ValuesAndErrors) {
  struct Row {
    const char* in;
    double want;
  };
  // Compared with exact equality, since each result must be the nearest double. "1e-400" is too
  // small to represent and must give 0 without an error, while "5e-324" is the smallest subnormal
  // and must survive.
  const Row ok[] = {
      {"1.5", 1.5},
      {"-0.25", -0.25},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1_000.5", 1000.5},
      {"0x1p-2", 0.25},
      {"0x1.8p1", 3},
      {"0X.8P0", 0.5},
      {"1e-400", 0},
      {"5e-324", 5e-324},
      {"000.001", 0.001},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const Row& r : ok) {
    Result<double> got = ParseFloat(r.in, 64);
    ASSERT_TRUE(got.ok()) << r.in << ": " << got.error().Text();
    EXPECT_EQ(*got, r.want) << r.in;
  }
  // Negative zero compares equal to zero, so the sign bit has to be tested by itself.
  EXPECT_TRUE(std::signbit(*ParseFloat("-0", 64)));
  EXPECT_EQ(*ParseFloat("inf", 64), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*ParseFloat("-Infinity", 64), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN", 64)));
  // The expected value is the float nearest to 0.1, widened; it differs from the double 0.1.
  EXPECT_EQ(*ParseFloat("0.1", 32), static_cast<double>(0.1f));

  // Several of these are valid up to their last step: "0x1" lacks the p exponent a hex mantissa
  // needs, "infin" goes beyond "inf" without reaching "infinity", and "1_" ends in an underscore.
  const char* syntax[] = {"",     "x",         "1e",    "1e+", "0x1", "0x1.8", "1..2", "--1",
                          "+nan", "infinity!", "infin", "1_",  "_1",  "1__2",  " 1",   "1 "};
  for (const char* s : syntax) {
    Result<double> got = ParseFloat(s, 64);
    ASSERT_FALSE(got.ok()) << s;
    EXPECT_EQ(got.error().Text(),
              std::string("strconv.ParseFloat: parsing ") + Quote(s) + ": invalid syntax");
  }
  // 1.8e308 lies just above the largest double, about 1.797e308.
  for (const char* s : {"1e400", "-1e400", "1.8e308"}) {
    Result<double> got = ParseFloat(s, 64);
    ASSERT_FALSE(got.ok()) << s;
    EXPECT_EQ(got.error().Text(),
              std::string("strconv.ParseFloat: parsing \"") + s + "\": value out of range");
    EXPECT_TRUE(Is(got.error(), ErrRange));
  }
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so the error shows that
  // bitSize sets the limit.
  EXPECT_TRUE(Is(ParseFloat("1e39", 32).error(), ErrRange));
}

TEST(FormatFloatTest, GoForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double f;
    char fmt;
    int prec;
    const char* want;
  };
  // 1e23 has no exact double: 17 digits reveal the stored value, while precision -1 gives back the
  // short form. The rows 0.5, 1.5 and 2.5 at precision 0 are exact ties and go to the even
  // neighbour: 0, 2 and 2. With 'g' and precision 2, 400 has exponent 2 and takes the exponent
  // form, while 40 has exponent 1 and stays plain.
  const Row rows[] = {
      {1, 'e', 5, "1.00000e+00"},
      {1, 'f', 5, "1.00000"},
      {1, 'g', 5, "1"},
      {1, 'g', -1, "1"},
      {20, 'g', -1, "20"},
      {1234567.8, 'g', -1, "1.2345678e+06"},
      {200000, 'g', -1, "200000"},
      {2000000, 'g', -1, "2e+06"},
      {1e21, 'g', -1, "1e+21"},
      {1e21, 'f', -1, "1000000000000000000000"},
      {1e-7, 'g', -1, "1e-07"},
      {0.000001, 'g', -1, "1e-06"},
      {0.0001, 'g', -1, "0.0001"},
      {400, 'g', 2, "4e+02"},
      {40, 'g', 2, "40"},
      {.00004, 'g', 2, "4e-05"},
      {0, 'e', 5, "0.00000e+00"},
      {0, 'e', -1, "0e+00"},
      {0, 'f', -1, "0"},
      {0, 'g', -1, "0"},
      {-0.0, 'g', -1, "-0"},
      {-1, 'e', 5, "-1.00000e+00"},
      {123456700, 'e', 5, "1.23457e+08"},
      {1e23, 'e', 17, "9.99999999999999916e+22"},
      {1e23, 'f', 17, "99999999999999991611392.00000000000000000"},
      {1e23, 'g', 17, "9.9999999999999992e+22"},
      {1e23, 'e', -1, "1e+23"},
      {1e23, 'f', -1, "100000000000000000000000"},
      {1e23, 'E', -1, "1E+23"},
      {1.5e-10, 'G', -1, "1.5E-10"},
      {123.456, 'e', -1, "1.23456e+02"},
      {123.456, 'f', -1, "123.456"},
      {0.001234, 'f', -1, "0.001234"},
      {5e-324, 'e', -1, "5e-324"},
      {1.7976931348623157e308, 'g', -1, "1.7976931348623157e+308"},
      {2.5, 'f', 0, "2"},
      {0.5, 'f', 0, "0"},
      {1.5, 'f', 0, "2"},
      {100, 'x', -1, "0x1.9p+06"},
      {0, 'x', -1, "0x0p+00"},
      {-1, 'x', 3, "-0x1.000p+00"},
      {5e-324, 'x', -1, "0x1p-1074"},
      {1, 'b', -1, "4503599627370496p-52"},
      {100, 'y', -1, "%y"},
      {inf, 'g', -1, "+Inf"},
      {-inf, 'f', 2, "-Inf"},
      {std::nan(""), 'e', 3, "NaN"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatFloat(r.f, r.fmt, r.prec, 64), r.want) << r.f << " " << r.fmt << r.prec;
  }
  EXPECT_EQ(FormatFloat(0.1, 'g', -1, 32), "0.1");
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so it is rounded before it
  // is formatted.
  EXPECT_EQ(FormatFloat(16777217, 'f', -1, 32), "16777216");
  // A float has 23 stored mantissa bits, so 1 is 2^23 times 2^-23.
  EXPECT_EQ(FormatFloat(1, 'b', -1, 32), "8388608p-23");
}

TEST(FormatIntTest, Bases) {
  EXPECT_EQ(Itoa(-1234), "-1234");
  // The magnitude of this value does not fit in int64_t, so code that negated it first would fail
  // here.
  EXPECT_EQ(Itoa(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  // 64 ones are the longest text FormatUint can produce.
  EXPECT_EQ(FormatUint(UINT64_MAX, 2), std::string(64, '1'));
  EXPECT_EQ(FormatUint(35, 36), "z");
}

TEST(QuoteTest, GoEscapes) {
  EXPECT_EQ(Quote("a\"b\\c\n"), R"("a\"b\\c\n")");
  // An invalid byte and a printable rune side by side: the first is escaped as \xff, the second
  // kept as it is.
  EXPECT_EQ(Quote("\x01\x7f\xff☺"), R"("\x01\x7f\xff☺")");
  EXPECT_EQ(QuoteToASCII("☺\U0001f600\n"), R"("\u263a\U0001f600\n")");
  // Only the enclosing kind of quote is escaped: a single quote here, but not the double quote in
  // the next line.
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('"'), R"('"')");
  // 0xDFFF is a surrogate and no valid rune, so the replacement character is quoted in its place.
  EXPECT_EQ(QuoteRune(0xDFFF), "'\uFFFD'");
  EXPECT_EQ(QuoteRuneToASCII(0x65e5), R"('\u65e5')");
  // A tab is the one control character allowed between backquotes.
  EXPECT_TRUE(CanBackquote("a\tb\"c☺"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\xff"));
  // The byte order mark is valid UTF-8 but invisible, so it is refused by a check separate from
  // the one for broken bytes.
  EXPECT_FALSE(CanBackquote("\ufeff"));
}

}  // namespace
}  // namespace lib::base
