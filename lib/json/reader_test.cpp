// Tests of the JSON reader: numbers, invalid UTF-8, nesting and error texts.

#include "lib/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/json/writer.h"

namespace lib::json {
namespace {

using nlohmann::json;

// Feeds literal JSON texts to the reader and compares the resulting values, kinds and exact error
// texts with the expected ones. Tests that expect success mostly go through a helper that reports
// a failed parse and carries on, while those that expect failure keep the parse result and look at
// its error. Tables of cases run in loops, with the input or case name attached to a failure. The
// later tests set parse options: a suffix callback, deferred array elements, a depth limit and a
// memory ceiling. Deferred documents must be parsed with the option first, and their elements are
// then opened on request.
json MustParse(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  // EXPECT_TRUE records a failure without leaving the function, so a refused text still needs a
  // value here. Callers then go on with null, which fails their own comparisons instead of
  // dereferencing an error result.
  return r.ok() ? *r : json();
}

TEST(ReaderTest, NumbersKeepTheirKind) {
  struct Case {
    const char* in;
    json::value_t kind;
    const char* rewritten;  // through the writer
  };
  // The kind follows the spelling and the range. A fraction or exponent makes a float even for a
  // whole value, so 1.0 is a float but is written as 1. 9007199254740993 is 2^53+1, which a
  // float64 would round, so it must stay an integer. 18446744073709551615 is 2^64-1 and
  // -9223372036854775808 is -2^63, the last values that fit; one step further the digits are kept
  // in a binary value.
  const Case cases[] = {
      {"1", json::value_t::number_unsigned, "1"},
      {"-1", json::value_t::number_integer, "-1"},
      {"1.0", json::value_t::number_float, "1"},
      {"1e2", json::value_t::number_float, "100"},
      {"-0.5E-3", json::value_t::number_float, "-0.0005"},
      {"9007199254740993", json::value_t::number_unsigned, "9007199254740993"},
      {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
      {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
      // Beyond 64 bits: the digits as received.
      {"18446744073709551616", json::value_t::binary, "18446744073709551616"},
      {"-9223372036854775809", json::value_t::binary, "-9223372036854775809"},
      {"123456789012345678901234567890", json::value_t::binary, "123456789012345678901234567890"},
      // Digits a float64 writes back as they came are one.
      {"100000000000000000000", json::value_t::number_float, "100000000000000000000"},
      {"1e-400", json::value_t::number_float, "0"},
      {"-1e-400", json::value_t::number_float, "-0"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       json::value_t::number_float, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    json v = MustParse(c.in);
    EXPECT_EQ(v.type(), c.kind);
    // Checking the kind alone would miss lost digits, so the value is also written out again. A
    // refused write gives "error", which matches no expected text.
    EXPECT_EQ(Marshal(v).value_or("error"), c.rewritten);
  }
}

TEST(ReaderTest, WholeNumbersBeyond64BitsReadAsNumbers) {
  // The number is stored as digits in a binary value, yet callers must see an ordinary number. It
  // reports the kind "number", rounds to the nearest float64 on request, and is written back with
  // its thirty digits unchanged. Reading it as a string must fail, so the storage form does not
  // leak out.
  json v = MustParse(R"({"n":123456789012345678901234567890})");
  EXPECT_EQ(KindOf(v["n"]), "number");
  EXPECT_EQ(BigIntegerDigits(v["n"]).value_or(""), "123456789012345678901234567890");
  double d = 0;
  ASSERT_TRUE(Read(v["n"], d).ok());
  EXPECT_EQ(d, 1.2345678901234568e29);
  int64_t i = 0;
  EXPECT_FALSE(Read(v["n"], i).ok());  // too large for any integer target
  std::string text;
  EXPECT_FALSE(Read(v["n"], text).ok());
  EXPECT_EQ(MarshalIndent(v).value_or("error"), "{\n  \"n\": 123456789012345678901234567890\n}");
}

TEST(ReaderTest, FloatsBeyondRangeReadAsInfinityAndAreRefusedLater) {
  // The parse accepts these and stores an infinity; the refusal comes only when a typed read or
  // the writer meets the value. The third input has an exponent too large for a 32-bit integer, so
  // exponent arithmetic that wrapped could turn it into a finite number.
  for (const char* in : {"1e400", "-1e400", "123456789e999999999999999999"}) {
    json v = MustParse(in);
    ASSERT_TRUE(v.is_number_float());
    EXPECT_TRUE(std::isinf(v.get<double>()));
    double d = 0;
    EXPECT_EQ(Read(v, d, {"Rec", "x"}).error().Text(),
              "json: cannot unmarshal number into Go struct field Rec.x of type float64");
    EXPECT_FALSE(Marshal(v).ok());
  }
}

TEST(ReaderTest, InvalidUtf8AndLoneSurrogatesReadAsReplacement) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a" + fffd + "b"},
      {"\"\xe2\x82\"", fffd + fffd},
      {"\"\xed\xa0\x80\"", fffd + fffd + fffd},
      {"\"\xc0\xaf\"", fffd + fffd},
      {"\"é€😀\"", "é€😀"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud800")", fffd},
      {R"("\udc00\ud800x")", fffd + fffd + "x"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\u00e9\u0000\"\\\/\b\f\n\r\t")", std::string("é\0\"\\/\b\f\n\r\t", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    json v = MustParse(c.in);
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.get<std::string>(), c.want);
  }
  // Keys too.
  json obj = MustParse("{\"k\xff\":1}");
  // Two raw bytes that are not valid UTF-8 would become the same key, as both turn into U+FFFD, so
  // lookups must use the replaced form.
  EXPECT_TRUE(obj.contains("k" + fffd));
}

// A pair is a high surrogate (D800-DBFF) then a low one (DC00-DFFF): each
// bound pairs, and the code point just outside it stands alone.
TEST(ReaderTest, SurrogatesPairOnlyWithinTheirBounds) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::string d7ff = "\xed\x9f\xbf", e000 = "\xee\x80\x80";
  // A pair decodes to 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00). For DBFF and DC00 that
  // is 0x10000 + 0xFFC00 = 0x10FC00. In the last case the second backslash is itself escaped, so
  // the letters udc00 are plain text and must not complete the pair.
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {R"("\ud800\udc00")", "\xf0\x90\x80\x80"},  // U+10000
      {R"("\ud800\udfff")", "\xf0\x90\x8f\xbf"},  // U+103FF
      {R"("\udbff\udc00")", "\xf4\x8f\xb0\x80"},  // U+10FC00
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
      {R"("\ud7ff\udc00")", d7ff + fffd},
      {R"("\udc00\udc00")", fffd + fffd},
      {R"("\udc00\udfff")", fffd + fffd},
      {R"("\udfff\udc00")", fffd + fffd},
      {R"("\ue000\udc00")", e000 + fffd},
      {R"("\ud800\udbff")", fffd + fffd},
      {R"("\udbff\ud800")", fffd + fffd},
      {R"("\ud800\ue000")", fffd + e000},
      {R"("\udbff\ud7ff")", fffd + d7ff},
      {R"("\udbff")", fffd},
      {R"("\udfff")", fffd},
      {R"("\ud800\\udc00")", fffd + "\\udc00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    json v = MustParse(c.in);
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.get<std::string>(), c.want);
    // The input carries its own quotes, so it can stand as an object key as it is. Keys must
    // decode just as values do.
    json key = MustParse("{" + std::string(c.in) + ":1}");
    EXPECT_TRUE(key.contains(c.want));
  }
}

// Builds balanced nesting with nothing inside: a depth of 2 with square brackets gives [[]]. With
// braces the result is valid JSON only up to a depth of 1, since an object inside an object needs
// a key.
std::string Nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// Strings are scanned several bytes at a time: a byte that ends a run or
// marks the text as not plain is found wherever it falls in them.
TEST(ReaderTest, EveryByteOfAStringCountsWhereverItFalls) {
  // The body is 20 bytes whenever one special byte is inserted: at before it and 19 - at after it.
  // That moves the byte through every place in an 8-byte or 16-byte step and into the remainder
  // after it.
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a'), after(19 - at, 'b');
    EXPECT_EQ(MustParse("\"" + before + "\xff" + after + "\""),
              json(before + "\xef\xbf\xbd" + after));
    EXPECT_EQ(MustParse("\"" + before + "\\n" + after + "\""), json(before + "\n" + after));
    // The first string ends at a different place each time and another starts right behind it, so
    // a scan that reads ahead must not take bytes of the second string into the first.
    EXPECT_EQ(MustParse("[\"" + before + "\",\"" + after + "\"]"), json::array({before, after}));
    // A byte past ASCII and the string's end in one stretch of the scan.
    EXPECT_EQ(MustParse("[\"" + before + "\xff\",\"" + after + "\"]"),
              json::array({before + "\xef\xbf\xbd", after}));
    // A raw control character is refused, not replaced. The opening quote has offset 0, so the
    // byte after at letters is at offset at + 1; with at = 3 the error names offset 4.
    auto r = Parse("\"" + before + "\x1f" + after + "\"");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(),
              "invalid character at offset " + std::to_string(at + 1) + " in string literal");
  }
}

TEST(ReaderTest, NestingIsLimited) {
  EXPECT_TRUE(Parse(Nested(1000, '[', ']')).ok());
  // The offset is that of the bracket which goes one too deep. Offsets start at 0, so the 1001st
  // opening bracket is at offset 1000.
  auto deep = Parse(Nested(1001, '[', ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().Text(), "JSON nested deeper than 1000 levels at offset 1000");
  const SyntaxError* se = base::As<SyntaxError>(deep.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->offset, 1000u);

  std::string objects;
  for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
  EXPECT_TRUE(Parse(objects + "1" + std::string(1000, '}')).ok());
  // Lists and objects share one depth count: 1000 objects pass by themselves, but a single list
  // around them makes 1001 levels.
  EXPECT_FALSE(Parse("[" + objects + "1" + std::string(1000, '}') + "]").ok());

  // Far deeper input fails the same way, without exhausting the stack.
  for (const std::string& in : {std::string(100000, '['), Nested(100000, '[', ']'),
                                [] {
                                  std::string s;
                                  for (int i = 0; i < 100000; ++i) s += "{\"a\":";
                                  return s;
                                }(),
                                [] {
                                  std::string s;
                                  for (int i = 0; i < 100000; ++i) s += "{\"a\":[";
                                  return s;
                                }()}) {
    // Some of these inputs are never closed, yet the error must be about depth and not about the
    // end of input. The reader therefore has to stop at the level past the limit instead of first
    // running through the text.
    auto r = Parse(in);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Text().find("nested deeper than 1000 levels"), std::string::npos);
  }
  EXPECT_FALSE(Valid(std::string(100000, '[')));
  // The second argument replaces the default limit and is inclusive: with 5, five levels pass and
  // six fail.
  EXPECT_TRUE(Parse(Nested(5, '[', ']'), 5).ok());
  EXPECT_FALSE(Parse(Nested(6, '[', ']'), 5).ok());
}

TEST(ReaderTest, SyntaxErrors) {
  struct Case {
    std::string in;
    const char* want;
  };
  // The offset names the first byte that cannot continue the text, while input that merely stops
  // reports no offset. In [01] the 0 is already a complete number, so the 1 at offset 2 is blamed
  // as something after an array element. A byte order mark is not skipped and fails at offset 0.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t ", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"[1] x", "invalid character at offset 4 after top-level value"},
      {"{} {}", "invalid character at offset 3 after top-level value"},
      {"{\"a\" 1}", "invalid character at offset 5 after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character at offset 7 after object key:value pair"},
      {"[1 2]", "invalid character at offset 3 after array element"},
      {"[01]", "invalid character at offset 2 after array element"},
      {"{1:2}", "invalid character at offset 1 looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character at offset 7 looking for beginning of object key string"},
      {"[1,]", "invalid character at offset 3 looking for beginning of value"},
      {"NaN", "invalid character at offset 0 looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character at offset 0 looking for beginning of value"},
      {"trux", "invalid character at offset 3 in literal true"},
      {"nul1", "invalid character at offset 3 in literal null"},
      {"\"a\x01\"", "invalid character at offset 2 in string literal"},
      {"\"\\x\"", "invalid character at offset 2 in string escape code"},
      {"\"\\u12g4\"", "invalid character at offset 5 in \\u hexadecimal character escape"},
      {"-a", "invalid character at offset 1 in numeric literal"},
      {"1.e5", "invalid character at offset 2 after decimal point in numeric literal"},
      {"1ea", "invalid character at offset 2 in exponent of numeric literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = Parse(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
    // Callers can tell malformed text from other errors by this payload, so it must be present for
    // truncated input as well, where the text gives no offset.
    EXPECT_NE(base::As<SyntaxError>(r.error()), nullptr);
    // Valid must agree with Parse on every refused text, or a caller that checks first would get
    // an unexpected failure later.
    EXPECT_FALSE(Valid(c.in));
  }
}

TEST(ReaderTest, ErrorTextsNeverQuoteTheInput) {
  const char* secret = "s3cr3t-Value";
  // The marker is placed where each kind of error arises near it: before a stray character, as an
  // unquoted value, ahead of a control character, and as a key with no colon. Error texts may end
  // up in logs, so they carry only offsets and fixed wording.
  for (const std::string& in : {
           std::string("{\"token\":\"") + secret + "\" x}",
           std::string("{\"token\": ") + secret + "}",
           std::string("{\"token\":\"") + secret + "\x01\"}",
           std::string("{\"") + secret + "\"}",
       }) {
    auto r = Parse(in);
    ASSERT_FALSE(r.ok());
    const std::string& text = r.error().Text();
    EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
    // Go's JSON errors put the offending character between single quotes. Finding no such quote
    // shows that not even one character of the input is repeated.
    EXPECT_EQ(text.find('\''), std::string::npos) << text;
  }
  json v = MustParse(std::string("{\"token\":\"") + secret + "\"}");
  int64_t n = 0;
  // A type mismatch names the kind found, the field and the wanted type. The parse succeeded here,
  // so this covers the second route by which a value could reach an error text.
  const std::string text = ReadMember(v, "token", n, "Key").error().Text();
  EXPECT_EQ(text, "json: cannot unmarshal string into Go struct field Key.token of type int64");
}

TEST(ReaderTest, SurroundingSpaceAndRepeatedKeys) {
  // Space, tab, carriage return and line feed may stand around every token, including before the
  // first and after the last.
  EXPECT_EQ(MustParse(" \r\n\t{ \"a\" : [ 1 , 2 ] } \n"), json({{"a", {1, 2}}}));
  // A repeated key: the later value wins, whatever the kinds.
  EXPECT_EQ(MustParse(R"({"a":[1],"a":{"b":2},"a":3})"), json({{"a", 3}}));
  EXPECT_EQ(MustParse(R"({"a":1,"a":[true]})"), json({{"a", {true}}}));
}

TEST(ReaderTest, FindPrefersTheExactKeyThenIgnoresCase) {
  // An exact match wins; otherwise the first key that matches without regard to case, in the
  // object's sorted order, is taken. OWNER finds "Owner" because O (0x4F) sorts before o (0x6F).
  // Folding goes beyond ASCII: the Kelvin sign U+212A matches k and the long s U+017F matches s.
  // The keys hos and hostx show that a shared prefix is not enough.
  json v = MustParse(R"({"owner":"exact","Owner":"upper","HOST":"h","\u212aind":"kelvin",)"
                     R"("\u017ftatus":"long s","Ünï":"u"})");
  struct Case {
    const char* key;
    const char* want;  // nullptr: not found
  };
  const Case cases[] = {
      {"owner", "exact"}, {"Owner", "upper"}, {"OWNER", "upper"},  // first fold match in byte order
      {"host", "h"},      {"kind", "kelvin"}, {"status", "long s"},
      {"üNÏ", "u"},       {"hos", nullptr},   {"hostx", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const json* m = Find(v, c.key);
    if (!c.want) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->get<std::string>(), c.want);
  }
  EXPECT_EQ(Find(json::array(), "a"), nullptr);
  EXPECT_TRUE(EqualFoldKey("branchUrl", "BRANCHURL"));
  EXPECT_FALSE(EqualFoldKey("branch_url", "branchUrl"));
}

// The schemaless member readers match the key exactly and give nothing for
// a missing member or one of another kind.
TEST(ReaderTest, MembersOfSchemalessObjects) {
  json v =
      MustParse(R"({"s":"x","e":"","n":null,"i":42,"f":-1.5,"big":123456789012345678901234567890,)"
                R"("inf":1e400,"o":{"k":1},"a":[1],"b":true,"Upper":"u"})");
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<double> number;
    bool object;
  };
  const Case cases[] = {
      {"s", "x", std::nullopt, false},
      {"e", "", std::nullopt, false},  // an empty text is still a text
      {"n", std::nullopt, std::nullopt, false},
      {"i", std::nullopt, 42, false},
      {"f", std::nullopt, -1.5, false},
      {"big", std::nullopt, 1.2345678901234568e+29, false},
      {"inf", std::nullopt, std::nullopt, false},  // no float64 holds it
      {"o", std::nullopt, std::nullopt, true},
      {"a", std::nullopt, std::nullopt, false},
      {"b", std::nullopt, std::nullopt, false},
      {"upper", std::nullopt, std::nullopt, false},  // letter case counts
      {"missing", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(StringMember(v, c.key), c.text);
    // The oversized whole number is stored as digits but still counts as a number here. An
    // infinity gives nothing, so a caller that gets a value can rely on it being finite.
    EXPECT_EQ(NumberMember(v, c.key), c.number);
    EXPECT_EQ(ObjectMember(v, c.key) != nullptr, c.object);
    // Member reports presence, whatever the kind, so a member holding null gives a pointer and not
    // nullptr. Only the typed readers treat null like a missing member.
    EXPECT_EQ(Member(v, c.key) != nullptr,
              std::string_view(c.key) != "upper" && std::string_view(c.key) != "missing");
  }
  // The result points into the document and is not a copy, so it must not be used after the
  // document is changed or destroyed.
  EXPECT_EQ(Member(v, "Upper"), &v["Upper"]);
  for (const json& notObject : {json(), json::array({1}), json("s")}) {
    EXPECT_EQ(Member(notObject, "s"), nullptr);
    EXPECT_EQ(StringMember(notObject, "s"), std::nullopt);
    EXPECT_EQ(NumberMember(notObject, "s"), std::nullopt);
    EXPECT_EQ(ObjectMember(notObject, "s"), nullptr);
  }
}

TEST(ReaderTest, TypedReads) {
  json v = MustParse(R"({"s":"x","i":42,"neg":-3,"f":1.5,"fi":2.0,"b":true,"n":null,)"
                     R"("big":2147483648,"o":{},"a":[1],"huge":1e39,"tags":["a",1]})");
  // The starting values differ from what the reads should store, so a target that was left alone
  // can be told from one that was written.
  std::string s = "keep";
  int64_t i64 = -1;
  int32_t i32 = -1;
  uint64_t u64 = 9;
  double d = -1;
  float f = -1;
  bool b = false;
  auto text = [](const base::Status& st) {
    return st.ok() ? std::string("ok") : st.error().Text();
  };
  const std::string pre = "json: cannot unmarshal ";

  EXPECT_EQ(text(ReadMember(v, "s", s, "R")), "ok");
  EXPECT_EQ(s, "x");
  EXPECT_EQ(text(ReadMember(v, "n", s, "R")), "ok");  // null leaves the value
  EXPECT_EQ(text(ReadMember(v, "missing", s, "R")), "ok");
  EXPECT_EQ(s, "x");
  // The kind in the message is that of the JSON value and the type is that of the C++ target under
  // its Go name. Numbers are not turned into strings.
  EXPECT_EQ(text(ReadMember(v, "i", s, "R")),
            pre + "number into Go struct field R.i of type string");
  EXPECT_EQ(text(ReadMember(v, "o", s, "R")),
            pre + "object into Go struct field R.o of type string");
  EXPECT_EQ(text(ReadMember(v, "a", s, "R")),
            pre + "array into Go struct field R.a of type string");

  EXPECT_EQ(text(ReadMember(v, "I", i64, "R")), "ok");  // case-insensitive
  EXPECT_EQ(i64, 42);
  EXPECT_EQ(text(ReadMember(v, "neg", i32, "R")), "ok");
  EXPECT_EQ(i32, -3);
  // A value written as 2.0 is refused for an integer target although it is whole, because it was
  // parsed as a float.
  EXPECT_EQ(text(ReadMember(v, "fi", i64, "R")),
            pre + "number into Go struct field R.fi of type int64");
  // 2147483648 is 2^31, one more than an int32 can hold, so it is refused and not wrapped to a
  // negative number. In the same way -3 does not fit uint64, and 1e39 lies beyond the float32
  // maximum of about 3.4e38.
  EXPECT_EQ(text(ReadMember(v, "big", i32, "R")),
            pre + "number into Go struct field R.big of type int32");
  EXPECT_EQ(text(ReadMember(v, "neg", u64, "R")),
            pre + "number into Go struct field R.neg of type uint64");
  EXPECT_EQ(text(ReadMember(v, "s", i64, "R")),
            pre + "string into Go struct field R.s of type int64");
  // The two refused reads just before must not have touched the target: it keeps the 42 from the
  // earlier success.
  EXPECT_EQ(i64, 42);

  EXPECT_EQ(text(ReadMember(v, "i", d, "R")), "ok");
  EXPECT_EQ(d, 42.0);
  EXPECT_EQ(text(ReadMember(v, "f", f, "R")), "ok");
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(text(ReadMember(v, "huge", f, "R")),
            pre + "number into Go struct field R.huge of type float32");
  EXPECT_EQ(text(ReadMember(v, "b", d, "R")),
            pre + "bool into Go struct field R.b of type float64");

  EXPECT_EQ(text(ReadMember(v, "b", b, "R")), "ok");
  EXPECT_TRUE(b);
  EXPECT_EQ(text(ReadMember(v, "s", b, "R")), pre + "string into Go struct field R.s of type bool");

  std::optional<std::string> opt = "was";
  // Null clears an optional, whereas a plain target keeps its value. This is how a caller can tell
  // an explicit null from a member that is absent.
  EXPECT_EQ(text(ReadMember(v, "n", opt, "R")), "ok");
  EXPECT_FALSE(opt.has_value());
  EXPECT_EQ(text(ReadMember(v, "s", opt, "R")), "ok");
  EXPECT_EQ(opt, "x");
  EXPECT_EQ(text(ReadMember(v, "i", opt, "R")),
            pre + "number into Go struct field R.i of type string");

  std::vector<std::string> list = {"old"};
  // The first element is a valid string and only the second fails, yet the list still holds its
  // old content afterwards. Elements must therefore not reach the caller's list until all have
  // been read. The message names the element type, string; a value that is no list at all names
  // []string.
  EXPECT_EQ(text(ReadMember(v, "tags", list, "R")),
            pre + "number into Go struct field R.tags of type string");
  EXPECT_EQ(list, std::vector<std::string>{"old"});
  EXPECT_EQ(text(ReadMember(v, "s", list, "R")),
            pre + "string into Go struct field R.s of type []string");
  std::vector<int64_t> nums;
  EXPECT_EQ(text(ReadMember(v, "a", nums, "R")), "ok");
  EXPECT_EQ(nums, std::vector<int64_t>{1});

  EXPECT_EQ(TypeError("array", "strell.GitInfo").Text(),
            "json: cannot unmarshal array into Go value of type strell.GitInfo");
  const base::Error typed = TypeError("bool", "int64", "R", "x");
  const auto* payload = base::As<UnmarshalTypeError>(typed);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->field, "x");
  EXPECT_EQ(KindOf(json(nullptr)), "null");
}

TEST(ReaderTest, TakeMovesTextsOutAndReleasesListElements) {
  json v = MustParse(R"({"name":"a long text that does not fit in place","tags":["x","y"],)"
                     R"("n":null,"i":7,"bad":[1]})");
  std::string name;
  EXPECT_TRUE(TakeMember(v, "NAME", name, "R").ok());
  EXPECT_EQ(name, "a long text that does not fit in place");
  std::optional<std::vector<std::string>> tags;
  EXPECT_TRUE(TakeMember(v, "tags", tags, "R").ok());
  EXPECT_EQ(tags, (std::vector<std::string>{"x", "y"}));
  // Taking consumes the source: the array keeps its length, but each element read is now null. A
  // second take of the same member would not find the texts again.
  EXPECT_EQ(v["tags"], json::array({nullptr, nullptr}));  // released as read
  std::optional<int64_t> n = 3, i;
  EXPECT_TRUE(TakeMember(v, "n", n, "R").ok());
  EXPECT_FALSE(n.has_value());
  EXPECT_TRUE(TakeMember(v, "i", i, "R").ok());
  EXPECT_EQ(i, 7);
  std::vector<std::string> bad;
  EXPECT_EQ(TakeMember(v, "bad", bad, "R").error().Text(),
            "json: cannot unmarshal number into Go struct field R.bad of type string");
  json any;
  // The number was already taken into an integer above and can still be read, so a take does not
  // remove the member. A json target accepts the value as it is.
  EXPECT_TRUE(TakeMember(v, "i", any).ok());
  EXPECT_EQ(any, json(7));
}

TEST(ReaderTest, RoundTripThroughTheWriter) {
  const std::string in =
      R"({"z":[1,-2,3.25,1e-7,1e21,true,null,"a\u003c\u2028"],"a":{"é":{},"b":[]}})";
  auto doc = Parse(in);
  ASSERT_TRUE(doc.ok());
  // Objects come out sorted by the bytes of their keys, so a precedes z, and b precedes é, whose
  // first byte is 0xC3. The order of the input is lost. The character < and U+2028 are written as
  // escapes again, while é is written as it is.
  EXPECT_EQ(Marshal(*doc).value_or("error"),
            R"({"a":{"b":[],"é":{}},"z":[1,-2,3.25,1e-7,1e+21,true,null,"a\u003c\u2028"]})");
}

// The suffix for the body ab is Z, and an empty view means that nothing is added. The views refer
// to string literals, so they stay valid after the call returns.
std::string_view MarkAb(std::string_view body) {
  return body == "ab" ? "Z" : "";
}

TEST(ReaderTest, ParseWithSuffixAppendsToPlainTokensAndShiftsOffsets) {
  ParseOptions o;
  o.suffix = MarkAb;
  auto doc = ParseWith(R"({"ab":["ab","a\u0062","abc"]})", o);
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  EXPECT_EQ(Marshal(*doc).value_or("error"), R"({"abZ":["abZ","ab","abc"]})");

  // Offsets count the suffixes written before the failure, as if the text held them.
  struct Case {
    const char* in;
    const char* want;
    std::size_t offset;
  };
  // Each suffix already written adds its length to the offset. In the third case the closing
  // bracket is at offset 11 of the input, and two suffixes of one byte make it 13. In the fourth,
  // the second "ab" is itself the error and adds nothing: 7 + 1 = 8. The end-of-input text shows
  // no offset, but the payload still holds 10 + 2 = 12.
  const Case cases[] = {
      {R"(["ab" x])", "invalid character at offset 7 after array element", 7},
      {R"({"ab" 1})", "invalid character at offset 7 after object key", 7},
      {R"(["ab","ab",])", "invalid character at offset 13 looking for beginning of value", 13},
      {R"(["ab"] "ab")", "invalid character at offset 8 after top-level value", 8},
      {R"(["ab","ab")", "unexpected end of JSON input", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseWith(c.in, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
    const SyntaxError* se = base::As<SyntaxError>(r.error());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->offset, c.offset);
  }
  o.maxDepth = 2;
  // The third bracket is at offset 12 of the input, and the two suffixes before it make the
  // reported offset 14.
  EXPECT_EQ(ParseWith(R"(["ab",["ab",[1]]])", o).error().Text(),
            "JSON nested deeper than 2 levels at offset 14");
}

TEST(ReaderTest, DeferredArrayElementsParseWhenAsked) {
  ParseOptions o;
  o.deferInArrays = true;
  o.suffix = MarkAb;
  const std::string text = R"({"a":[{"ab":[{"b":"ab"}]}, [1,"ab"], 3, "ab", {}],"o":{"k":[]}})";
  auto doc = ParseWith(text, o);
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  const json& a = (*doc)["a"];
  ASSERT_EQ(a.size(), 5u);
  // Only objects and lists that are array elements are put off, even an empty object. Numbers and
  // strings in the array are parsed at once, with the suffix applied, and a list reached through
  // object members alone is parsed too.
  EXPECT_TRUE(IsDeferred(a[0]));
  EXPECT_TRUE(IsDeferred(a[1]));
  EXPECT_FALSE(IsDeferred(a[2]));
  EXPECT_EQ(a[3], "abZ");
  EXPECT_TRUE(IsDeferred(a[4]));
  EXPECT_TRUE((*doc)["o"]["k"].is_array());
  // The kind of a deferred element can be asked without parsing it, so a caller may choose by kind
  // first.
  EXPECT_EQ(KindOf(a[0]), "object");
  EXPECT_EQ(KindOf(a[1]), "array");
  EXPECT_FALSE(IsDeferred(MustParse("[{}]")[0]));

  // One level at a time: the element's own array elements stay deferred.
  auto first = ParseDeferred(a[0]);
  ASSERT_TRUE(first.ok());
  // ParseDeferred is given no options, so the deferred value itself must lead back to the suffix
  // callback and the deferral setting. The text it parses later still gets its suffixes.
  ASSERT_TRUE(first->contains("abZ"));
  EXPECT_TRUE(IsDeferred((*first)["abZ"][0]));
  EXPECT_EQ(Marshal(ParseDeferred((*first)["abZ"][0]).value()).value_or("error"), R"({"b":"abZ"})");
  EXPECT_EQ(ParseDeferred(a[2]).value(), json(3));

  ParseOptions whole;
  whole.suffix = MarkAb;
  // Resolve opens deferred elements at all levels, and the result equals a parse that never
  // deferred.
  EXPECT_EQ(Resolve(*doc).value(), ParseWith(text, whole).value());
  EXPECT_EQ(Marshal(Resolve(a[1]).value()).value_or("error"), R"([1,"abZ"])");
}

TEST(ReaderTest, DeferralStopsFourListsDeep) {
  ParseOptions o;
  o.deferInArrays = true;
  json v = ParseWith("[[[[[[1]]]]]]", o).value();
  int deferred = 0;
  // Each turn replaces the value with its first element, parsed. The six nested lists start with
  // the second one deferred; after four turns the fifth, [[1]], is in hand and its own element is
  // already parsed, so the loop stops.
  while (IsDeferred(v[0])) {
    v = ParseDeferred(v[0]).value();
    ++deferred;
  }
  EXPECT_EQ(deferred, 4);
  EXPECT_EQ(v, MustParse("[[1]]"));  // the fifth list down, parsed whole
}

TEST(ReaderTest, DeferredParseFailsAsParseDoes) {
  ParseOptions o;
  o.deferInArrays = true;
  // Malformed elements are refused by the first parse, not when someone opens them. Offsets count
  // from the start of the whole document: in the second case the 4 is at offset 10, not at its
  // place within the element. Depth likewise includes the levels outside the element.
  const std::pair<std::string, const char*> cases[] = {
      {R"([{"a":}])", "invalid character at offset 6 looking for beginning of value"},
      {R"([[1,2],[3 4]])", "invalid character at offset 10 after array element"},
      {R"([{"a":[1,{]}])",
       "invalid character at offset 10 looking for beginning of object key "
       "string"},
      {R"([{"a":1})", "unexpected end of JSON input"},
      {Nested(1001, '[', ']'), "JSON nested deeper than 1000 levels at offset 1000"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto r = ParseWith(in, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), want);
  }
}

}  // namespace
}  // namespace lib::json

namespace lib::json {
namespace {

// Joins n copies of an item with commas between the opening and closing texts: three copies of 1
// in square brackets give [1,1,1]. With n = 0 only the opening and closing remain. The reserve
// counts one comma per item, which is enough to avoid growing the string on the way.
std::string Repeat(std::string_view open, std::string_view item, size_t n, std::string_view close) {
  std::string s(open);
  s.reserve(open.size() + n * (item.size() + 1) + close.size());
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += item;
  }
  s += close;
  return s;
}

// Worst shapes: a document either reads within the memory bound or fails
// at once with an error naming it.
TEST(ReaderBoundsTest, DenseDocumentsAreRefusedNamingTheLimit) {
  struct Case {
    std::string name, text;
    bool deferred;
    bool ok;
  } cases[] = {
      {"many empty objects", Repeat(R"({"docs":[)", "{}", 300000, "]}"), true, false},
      {"many empty objects, whole", Repeat(R"({"docs":[)", "{}", 300000, "]}"), false, false},
      {"many empty lists", Repeat("[", "[]", 300000, "]"), false, false},
      {"many one-letter texts", Repeat("[", R"("a")", 300000, "]"), false, false},
      {"many short texts", Repeat("[", R"("a-label")", 300000, "]"), false, true},
      {"many one-digit numbers", Repeat("[", "1", 300000, "]"), false, false},
      {"many numbers", Repeat("[", "1024", 300000, "]"), false, true},
      {"many small records", Repeat(R"({"docs":[)", R"({"name":"project-a","id":7})", 30000, "]}"),
       true, true},
      {"nesting at the depth limit", std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'),
       false, true},
      {"a small document of empty objects", Repeat("[", "{}", 100, "]"), false, true},
  };
  for (const Case& c : cases) {
    ParseOptions o;
    o.deferInArrays = c.deferred;
    auto got = ParseWith(c.text, o);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    if (!got.ok()) {
      const std::string& text = got.error().Text();
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix without scanning the whole message.
      EXPECT_EQ(text.rfind("json: a document of ", 0), 0u) << c.name << ": " << text;
      EXPECT_TRUE(text.ends_with(" would take more than 20 times its size in memory to read"))
          << c.name << ": " << text;
    }
  }
}

// Whatever the text, the parsed form has a ceiling of its own (2 GiB; a
// test lowers it): a document within 20 times its size is still refused
// past it, with the ceiling named.
TEST(ReaderBoundsTest, TheParsedFormHasACeilingWhateverTheText) {
  EXPECT_EQ(kMaxParsedBytes, std::size_t{2} << 30);
  const std::string longText = "[\"" + std::string(300 * 1024, 'x') + "\"]";
  // One record is 27 bytes plus a comma, so 30000 of them with the brackets make 840001 bytes, the
  // 820 KiB in the message below.
  const std::string records = Repeat("[", R"({"name":"project-a","id":7})", 30000, "]");
  struct Case {
    std::string name, text;
    std::size_t ceiling;
    std::string want;  // empty: read
  } cases[] = {
      {"a long text under the ceiling", longText, kMaxParsedBytes, ""},
      {"a long text over a lowered ceiling", longText, 200 * 1024,
       "json: a document of 300 KiB would take more than 200 KiB in memory to read"},
      {"small records under the ceiling", records, kMaxParsedBytes, ""},
      {"small records over a lowered ceiling", records, 1 << 20,
       "json: a document of 820 KiB would take more than 1 MiB in memory to read"},
  };
  for (const Case& c : cases) {
    ParseOptions o;
    o.deferInArrays = true;
    o.maxParsedBytes = c.ceiling;
    auto got = ParseWith(c.text, o);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    }
  }
  // The records made from a list: refused past the ceiling before any is made.
  ParseOptions deferred;
  deferred.deferInArrays = true;
  auto list = ParseWith(records, deferred);
  ASSERT_TRUE(list.ok()) << list.error().Text();
  EXPECT_TRUE(CheckListMemory(*list, 64, "test.Record").ok());
  // 30000 entries of 64 bytes are 1920000 bytes, about 1.8 MiB and shown as 2 MiB. That passes
  // under the default ceiling and fails under the 1 MiB given here.
  auto st = CheckListMemory(*list, 64, "test.Record", 1 << 20);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(),
            "json: 30000 entries of test.Record would take 2 MiB, more than the 1 MiB one "
            "document may take");
}

// A document given up is emptied in place: every shape, nesting deeper
// than the path Release keeps included, ends empty.
TEST(ReaderBoundsTest, ReleaseEmptiesEveryShape) {
  const std::string deep = std::string(300, '[') + "1" + std::string(300, ']');
  std::string deepObjects;
  // Each round adds an object and a list inside it, so 150 rounds nest 300 levels. The small
  // object ahead of the nested one gives every level a sibling that must be released as well.
  for (int i = 0; i < 150; ++i) deepObjects += R"({"a":[1,{"b":"x"},)";
  deepObjects += "2";
  for (int i = 0; i < 150; ++i) deepObjects += "]}";
  struct Case {
    std::string name, text;
    bool deferred;
  } cases[] = {
      {"many empty objects", Repeat("[", "{}", 5000, "]"), false},
      {"deferred elements", Repeat(R"({"docs":[)", R"({"a":1})", 1000, "]}"), true},
      {"deep lists", deep, false},
      {"deep objects and lists", deepObjects, false},
      {"a scalar", R"("text")", false},
      {"records", Repeat("[", R"({"name":"p","tags":["a","b"],"meta":{"k":[1,2]}})", 300, "]"),
       false},
  };
  for (const Case& c : cases) {
    ParseOptions o;
    o.deferInArrays = c.deferred;
    auto doc = ParseWith(c.text, o);
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().Text();
    Release(*doc);
    // A document may end as null or as an empty list or object. A scalar has no empty form that
    // counts here, so it must become null.
    EXPECT_TRUE(doc->is_null() || (doc->is_structured() && doc->empty()))
        << c.name << ": " << doc->dump().substr(0, 80);
  }
}

// Sixteen strings take at least 512 bytes where a std::string is 32 bytes, against a few bytes of
// JSON per record. The test below asserts that size, because its arithmetic depends on it. The
// type name is the one the refusal must show.
struct Wide {
  std::string a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p;
  static constexpr const char* kGoTypeName = "test.Wide";
};
// The list reader in the header can find this overload only by argument-dependent lookup, through
// the namespace of Wide. Keep it below the earlier tests: declared above them, it would hide the
// reader's own Read from their unqualified calls.
base::Status Read(const nlohmann::json& v, Wide& out, Where) {
  return ReadMember(v, "a", out.a, "Wide");
}

// Records far larger than their text are refused before they are made.
TEST(ReaderBoundsTest, RecordListsWithinTheBound) {
  ASSERT_GE(sizeof(Wide), 512u);
  ParseOptions o;
  o.deferInArrays = true;
  // These 1000 records are 10001 bytes of text and need at least 512000 bytes in memory, over 50
  // times as much. They are still read, so the ratio does not apply to small lists.
  const std::string few = Repeat("[", R"({"a":"x"})", 1000, "]");
  auto doc = ParseWith(few, o);
  ASSERT_TRUE(doc.ok());
  std::vector<Wide> out;
  // The call is qualified because the overload above hides the reader's functions from an
  // unqualified call in this namespace.
  EXPECT_TRUE(lib::json::Read(*doc, out).ok());
  EXPECT_EQ(out.size(), 1000u);

  // One record is 16 bytes plus a comma, so the text is 1020001 bytes, or 996 KiB. Twenty times
  // that is about 20.4 million bytes, while 60000 records of 512 bytes need 30.7 million. The
  // parse itself succeeds, as the elements are deferred; the refusal comes from the read into the
  // vector.
  const std::string many = Repeat("[", R"({"a":"abcdefgh"})", 60000, "]");
  doc = ParseWith(many, o);
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  auto st = lib::json::Read(*doc, out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text().rfind("json: 60000 entries of test.Wide would take ", 0), 0u)
      << st.error().Text();
  EXPECT_NE(st.error().Text().find(", more than 20 times their 996 KiB of text"), std::string::npos)
      << st.error().Text();
}

}  // namespace
}  // namespace lib::json
