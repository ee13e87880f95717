// Tests of the JSON writer: numbers, escapes, members and documents.

#include "lib/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace lib::json {
namespace {

using nlohmann::json;

// Marshals a DOM value in compact form. EXPECT_TRUE records a failure without ending the test, so
// the empty string is returned instead of dereferencing a result that holds no text.
std::string Compact1(const json& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::string();
}

// Pins where the notation changes: 1e20 is still written out in full and 1e21 takes an exponent,
// while 0.000001 stays plain and 1e-7 does not. Negative zero keeps its sign.
TEST(WriterTest, Floats) {
  struct Case {
    double in;
    const char* want;
  };
  // The literal 999999999999999999999.0 has no double of its own; the nearest is 1e21, so it comes
  // out in exponent form. The sum 0.1 + 0.2 needs all 17 digits to read back as the same double.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {0.000001, "0.000001"},
      {100.0, "100"},
      {9007199254740993.0, "9007199254740992"},  // 2^53+1 held as a float
      {1.5e300, "1.5e+300"},
      {1e-100, "1e-100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {18446744073709551616.0, "18446744073709552000"},  // 2^64: shortest digits, zero-padded
      {0.0000012345, "0.0000012345"},
      {999999999999999999999.0, "1e+21"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-2.5, "-2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Finish is called on an rvalue and uses the writer up, so each case starts a new one.
    Writer w;
    w.Double(c.in);
    auto r = std::move(w).Finish();
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(Compact1(json(c.in)), c.want);  // the same through a DOM value
  }
}

// Shortest digits depend on the width of the type: 0.1f is "0.1" as a float, but widened to double
// first it would need 0.10000000149011612. 16777217 is 2^24+1, which a float cannot hold, so the
// literal itself is already 16777216.
TEST(WriterTest, Float32UsesItsOwnShortestDigits) {
  struct Case {
    float in;
    const char* want;
  };
  const Case cases[] = {
      {0.1f, "0.1"}, {1e21f, "1e+21"}, {1e-7f, "1e-7"}, {16777217.0f, "16777216"}};
  for (const Case& c : cases) {
    Writer w;
    w.Float(c.in);
    // value_or turns a failed result into a text that matches no case, so an error shows up as an
    // ordinary mismatch.
    EXPECT_EQ(std::move(w).Finish().value_or("error"), c.want);
  }
}

TEST(WriterTest, IntegersStayIntegers) {
  struct Case {
    json in;
    const char* want;
  };
  // These values would change if they passed through a double: 2^53+1 would lose its last 1, as it
  // does in the Floats table, and the largest uint64_t would round up to 2^64. The two limits also
  // cover the signed and unsigned ends of the range.
  const Case cases[] = {
      {json(int64_t{9007199254740993}), "9007199254740993"},  // 2^53+1 as an integer
      {json(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {json(0), "0"},
      {json(-7), "-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compact1(c.in), c.want);
}

TEST(WriterTest, NaNAndInfinitiesFail) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    Writer w(Style::Indented);
    // The bad value follows a good member and is itself followed by EndObject, so the error raised
    // in Double has to outlast later calls until Finish reports it.
    w.BeginObject().Key("a").Int(1).Key("b").Double(c.in).EndObject();
    auto r = std::move(w).Finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
    // Nested inside a DOM value: the whole value fails, no text.
    auto m = Marshal(json{{"x", json::array({1, c.in})}});
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Text(), c.want);
  }
  Writer w;
  // Float is a separate entry point from Double and must refuse NaN with the same message.
  w.Float(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(std::move(w).Finish().error().Text(), "json: unsupported value: NaN");
}

TEST(WriterTest, StringEscapes) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\u0008\u000c")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"x\xffy", R"("x\ufffdy")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated sequence: one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                   // a real U+FFFD stays as it is
      {"é€😀/", "\"é€😀/\""},                                   // printable Unicode and / unescaped
      {"a\x7f\u0080\u009b]\u009f", R"("a\u007f\u0080\u009b]\u009f")"},  // DEL, C1
      {"\u00a0", "\"\u00a0\""},  // the first printable character past C1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Writer w;
    w.String(c.in);
    EXPECT_EQ(std::move(w).Finish().value_or("error"), c.want);
    // Keys get the same escapes.
    Writer k;
    // Key has to treat the text just as String does, bad UTF-8 included, so the expected key is
    // the same quoted text as above.
    k.BeginObject().Key(c.in).Null().EndObject();
    EXPECT_EQ(std::move(k).Finish().value_or("error"), "{" + std::string(c.want) + ":null}");
  }
}

// Texts are looked at eight bytes at a time: a byte that needs an escape is
// found wherever it falls, and bytes near it that need none stay as they are.
TEST(WriterTest, EveryEscapedByteIsFoundWhereverItFalls) {
  struct Byte {
    std::string in;
    std::string want;
  };
  // The near misses sit beside the escaped bytes: '!' and '#' surround the quote, '[' and ']'
  // surround the backslash, '=' lies between '<' and '>', space follows 0x1f and '~' precedes
  // 0x7f. '$' differs from '&' in a single bit. The last entry is a valid two-byte character,
  // which must not be caught along with the C1 controls merely for having high bits set.
  const Byte bytes[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\\u007f"},
      {"\xc2\x80", "\\u0080"},
      {"\xff", "\\ufffd"},
      // Near misses of the tests that find the others: each is copied.
      {" ", " "},
      {"!", "!"},
      {"#", "#"},
      {"$", "$"},
      {"=", "="},
      {"?", "?"},
      {"[", "["},
      {"]", "]"},
      {"~", "~"},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const Byte& b : bytes) {
    // Offsets 0 to 19 cover every position in two groups of eight and part of a third. At offset 7
    // the pair \xc2\x80 is split, its first byte ending one group and its second starting the
    // next.
    for (std::size_t at = 0; at < 20; ++at) {
      // The byte is tried at the very end of the text, with a single byte after it, and with more
      // than eight bytes after it, so both a short tail and a further full group are met.
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        const std::string in = std::string(at, 'a') + b.in + std::string(after, 'z');
        SCOPED_TRACE(testing::Message() << "byte " << b.want << " at " << at << ", then " << after);
        Writer w;
        w.String(in);
        EXPECT_EQ(std::move(w).Finish().value_or("error"),
                  "\"" + std::string(at, 'a') + b.want + std::string(after, 'z') + "\"");
      }
    }
  }
}

TEST(WriterTest, AStringMemberIsItsKeyAndItsString) {
  for (Style style : {Style::Compact, Style::Indented}) {
    // Both writers get the same document, one through the combined calls and the other through Key
    // and String, so commas, indentation and escapes must agree in either style.
    Writer one(style), two(style);
    one.BeginObject().StringMember("p", "plain").StringMember("a<", "x\n").StringMember("b", "");
    two.BeginObject().Key("p").String("plain").Key("a<").String("x\n").Key("b").String("");
    // Leaving the nested object and adding another member checks that a combined call leaves the
    // nesting and comma state as the separate calls do.
    one.Key("in").BeginObject().StringMember("deeper", "é").EndObject().Key("c").Null();
    two.Key("in").BeginObject().Key("deeper").String("é").EndObject().Key("c").Null();
    // A key the program spells out, with a plain text and one written escaped.
    one.TextMember("t", "plain").TextMember("u", "a&b");
    two.Key("t").String("plain").Key("u").String("a&b");
    one.EndObject();
    two.EndObject();
    // The two fallback texts differ on purpose: if both writers failed, equal fallbacks would let
    // the comparison pass.
    EXPECT_EQ(std::move(one).Finish().value_or("error"), std::move(two).Finish().value_or("?"));
  }
  // In an array the combined call must fail as a lone Key does, not write its string as an
  // element.
  Writer outside;
  outside.BeginArray().StringMember("k", "v");
  EXPECT_EQ(std::move(outside).Finish().error().Text(),
            "json: writer: key outside an object or without a value");
  Writer outsideToo;
  outsideToo.BeginArray().TextMember("k", "v");
  EXPECT_EQ(std::move(outsideToo).Finish().error().Text(),
            "json: writer: key outside an object or without a value");
}

TEST(WriterTest, AbsentAndEmptyListsDiffer) {
  const std::optional<std::vector<std::string>> absent;
  const std::optional<std::vector<std::string>> empty = std::vector<std::string>{};
  const std::optional<std::vector<std::string>> two = std::vector<std::string>{"a", "<b>"};
  auto each = [](Writer& w, const std::string& s) { w.String(s); };
  struct Case {
    const std::optional<std::vector<std::string>>* list;
    Style style;
    const char* want;
  };
  // An absent optional becomes null and a present but empty one becomes []. In the indented style
  // an empty list stays on one line, while a filled one puts each element on its own.
  const Case cases[] = {
      {&absent, Style::Compact, R"({"items":null})"},
      {&empty, Style::Compact, R"({"items":[]})"},
      {&two, Style::Compact, R"({"items":["a","\u003cb\u003e"]})"},
      {&absent, Style::Indented, "{\n  \"items\": null\n}"},
      {&empty, Style::Indented, "{\n  \"items\": []\n}"},
      {&two, Style::Indented, "{\n  \"items\": [\n    \"a\",\n    \"\\u003cb\\u003e\"\n  ]\n}"},
  };
  for (const Case& c : cases) {
    Writer w(c.style);
    w.BeginObject().Key("items");
    // The key is already written at this point, so WriteList has to produce a value even for an
    // absent list.
    WriteList(w, *c.list, each);
    w.EndObject();
    EXPECT_EQ(std::move(w).Finish().value_or("error"), c.want);
  }
  // A list that always exists.
  Writer w;
  // A plain vector has no absent state, so an empty one can only give [].
  WriteList(w, std::vector<int>{}, [](Writer& w, int v) { w.Int(v); });
  EXPECT_EQ(std::move(w).Finish().value_or("error"), "[]");
  EXPECT_EQ(Compact1(json::array()), "[]");
  EXPECT_EQ(Compact1(json(nullptr)), "null");
}

TEST(WriterTest, KeyOrder) {
  // DOM objects (maps) come out in byte order of their keys, multibyte keys
  // after ASCII ones; keys the caller writes keep the caller's order.
  json m = json::object();
  // Byte order puts "Z" (0x5a) before "_" (0x5f) and "a" (0x61), and a prefix such as "a" before
  // "aa". Both accented letters start with 0xc3, so the second byte decides: 0xa4 for "ä" comes
  // before 0xa9 for "é".
  for (const char* k : {"b", "é", "a", "Z", "ä", "aa", "_"}) m[k] = 1;
  EXPECT_EQ(Compact1(m), R"({"Z":1,"_":1,"a":1,"aa":1,"b":1,"ä":1,"é":1})");
  // Sorting has to hold at every depth, including for an object that sits inside an array.
  json nested = {{"z", {{"y", 1}, {"x", 2}}}, {"a", json::array({json{{"d", 1}, {"c", 2}}})}};
  EXPECT_EQ(Compact1(nested), R"({"a":[{"c":2,"d":1}],"z":{"x":2,"y":1}})");

  Writer w;
  w.BeginObject().Key("z").Int(1).Key("a").Int(2).Key("m").Int(3).EndObject();
  EXPECT_EQ(std::move(w).Finish().value_or("error"), R"({"z":1,"a":2,"m":3})");
}

TEST(WriterTest, Indentation) {
  // Empty containers appear as members, inside a nested object and as an array element, since each
  // must stay closed on one line whatever the depth around it.
  json v = {{"a", json::object()},
            {"b", json::array()},
            {"c", json::array({1, json{{"d", json::array()}}, json::array({json::object()})})},
            {"e", {{"f", nullptr}, {"g", true}}},
            {"h", "x"}};
  // There is no line break after the last brace: MarshalIndent ends with the value, unlike
  // EncodeDocument.
  const char* want = R"({
  "a": {},
  "b": [],
  "c": [
    1,
    {
      "d": []
    },
    [
      {}
    ]
  ],
  "e": {
    "f": null,
    "g": true
  },
  "h": "x"
})";
  auto r = MarshalIndent(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, want);
  EXPECT_EQ(MarshalIndent(json::object()).value_or("error"), "{}");
  EXPECT_EQ(MarshalIndent(json::array({json::array()})).value_or("error"), "[\n  []\n]");
}

TEST(WriterTest, EncodeDocumentEndsWithALineBreak) {
  json v = {{"name", "a&b"}, {"n", 1}};
  // Without a style argument the document is indented. The final line break is added in the
  // compact style as well.
  EXPECT_EQ(EncodeDocument(v).value_or("error"), "{\n  \"n\": 1,\n  \"name\": \"a\\u0026b\"\n}\n");
  EXPECT_EQ(EncodeDocument(v, Style::Compact).value_or("error"),
            "{\"n\":1,\"name\":\"a\\u0026b\"}\n");
  EXPECT_EQ(EncodeDocument(json::array()).value_or("error"), "[]\n");
  // Text produced through a callback gets the same default style and the same final line break as
  // a DOM value.
  auto viaWriter =
      EncodeDocumentWith([](Writer& w) { w.BeginObject().Key("k").Null().EndObject(); });
  EXPECT_EQ(viaWriter.value_or("error"), "{\n  \"k\": null\n}\n");
  auto failed = EncodeDocument(json{{"x", std::nan("")}});
  EXPECT_FALSE(failed.ok());
}

TEST(WriterTest, RawFragmentsAreCheckedCompactedAndIndented) {
  const std::string fragment =
      " { \"x\" : [ 1 , 2.50, 1E5 ] , \"y\" : { } , \"s\" : \"<\\u0041>\\/\" , \"z\":[ ] } ";
  struct Case {
    Style style;
    const char* want;
  };
  const Case cases[] = {
      {Style::Compact,
       R"({"id":7,"data":{"x":[1,2.50,1E5],"y":{},"s":"\u003c\u0041\u003e\/","z":[]}})"},
      {Style::Indented, R"({
  "id": 7,
  "data": {
    "x": [
      1,
      2.50,
      1E5
    ],
    "y": {},
    "s": "\u003c\u0041\u003e\/",
    "z": []
  }
})"},
  };
  for (const Case& c : cases) {
    Writer w(c.style);
    w.BeginObject().Key("id").Int(7).Key("data").Raw(fragment).EndObject();
    auto r = std::move(w).Finish();
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
  }
  // Inside an indented array, at depth two.
  Writer w(Style::Indented);
  w.BeginArray().BeginArray().Raw("[1,[]]").Raw("\"a\xff\xe2\x80\xa8\"").EndArray().EndArray();
  EXPECT_EQ(std::move(w).Finish().value_or("error"),
            "[\n  [\n    [\n      1,\n      []\n    ],\n    \"a\\ufffd\\u2028\"\n  ]\n]");

  EXPECT_EQ(Compact(" [ 1 , { \"a\" : null } ] ").value_or("error"), R"([1,{"a":null}])");
  EXPECT_EQ(Indent("{\"a\":[]}").value_or("error"), "{\n  \"a\": []\n}");
}

TEST(WriterTest, BadRawFragmentsFail) {
  struct Case {
    std::string fragment;
    std::string typeName;
    const char* want;
  };
  // Offsets count bytes from zero within the fragment: in {"a" 1} the digit is at offset 5. Input
  // that stops early is reported without an offset, and the given type name is carried into the
  // message.
  const Case cases[] = {
      {"", "json.RawMessage",
       "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input"},
      {"", "strell.Params",
       "json: error calling MarshalJSON for type strell.Params: unexpected end of JSON input"},
      {"{\"a\" 1}", "json.RawMessage",
       "json: error calling MarshalJSON for type json.RawMessage: invalid character at offset 5 "
       "after object key"},
      {"1 2", "json.RawMessage",
       "json: error calling MarshalJSON for type json.RawMessage: invalid character at offset 2 "
       "after top-level value"},
      {"[1,", "json.RawMessage",
       "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    Writer w(Style::Indented);
    w.BeginObject().Key("a").Raw(c.fragment, c.typeName).EndObject();
    auto r = std::move(w).Finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Compact reports the bare syntax error, without the type name prefix that Raw puts in front.
  EXPECT_EQ(Compact("{\"a\":}").error().Text(),
            "invalid character at offset 5 looking for beginning of value");
}

TEST(WriterTest, MisuseFails) {
  struct Case {
    void (*write)(Writer&);
    const char* want;
  };
  // The wrong calls themselves return normally, and the message appears at Finish. An array left
  // open and a writer never used can only be noticed there, because no single call is wrong.
  const Case cases[] = {
      {[](Writer& w) { w.Key("a"); }, "json: writer: key outside an object or without a value"},
      {[](Writer& w) { w.BeginObject().Int(1); }, "json: writer: object member without a key"},
      {[](Writer& w) { w.BeginArray().EndObject(); }, "json: writer: unbalanced end of object"},
      {[](Writer& w) { w.BeginArray(); }, "json: writer: incomplete value"},
      {[](Writer&) {}, "json: writer: incomplete value"},
      {[](Writer& w) { w.Null().Null(); }, "json: writer: more than one top-level value"},
  };
  for (const Case& c : cases) {
    Writer w;
    c.write(w);
    auto r = std::move(w).Finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// A checker keeps no text but fails exactly where a writer fails.
TEST(WriterTest, CheckerFailsWhereTheWriterFails) {
  // The first function succeeds and passes through many kinds of value, including a bad UTF-8
  // byte, which is replaced and is no error. The others fail through a number, a DOM value, a raw
  // fragment or a wrong order of calls.
  const std::function<void(Writer&)> writes[] = {
      [](Writer& w) {
        w.BeginObject().Key("a").BeginArray().Int(1).Uint(2).Bool(true).Null().EndArray();
        w.Key("b").String("x\xff").Key("c").Double(0.5).Key("d").Raw("{\"e\": [1, 2]}");
        w.Key("f").Value(json{{"g", 1.5}}).EndObject();
      },
      [](Writer& w) { w.BeginArray().Int(1).Double(std::nan("")).EndArray(); },
      [](Writer& w) { w.BeginArray().Float(INFINITY).EndArray(); },
      [](Writer& w) {
        w.BeginObject().Key("v").Value(json{{"x", -INFINITY}}).EndObject();
      },
      [](Writer& w) { w.BeginObject().Key("a").Raw("[1,", "strell.Params").EndObject(); },
      [](Writer& w) { w.BeginObject().Int(1); },
      [](Writer& w) { w.BeginArray().EndObject(); },
      [](Writer& w) { w.Null().Null(); },
      [](Writer& w) { w.BeginArray(); },
  };
  for (size_t i = 0; i < std::size(writes); ++i) {
    for (Style style : {Style::Compact, Style::Indented}) {
      Writer w(style);
      writes[i](w);
      Writer c = Writer::Checker(style);
      writes[i](c);
      auto text = std::move(w).Finish();
      auto checked = std::move(c).Finish();
      // This must be an ASSERT: the branches below read either both texts or both errors, which is
      // valid only if the two results agree.
      ASSERT_EQ(text.ok(), checked.ok()) << i;
      if (text.ok()) {
        EXPECT_FALSE(text->empty()) << i;
        // A checker that succeeds returns an empty text, so success has to be read from ok() and
        // not from the content.
        EXPECT_EQ(*checked, "") << i;
      } else {
        EXPECT_EQ(checked.error().Text(), text.error().Text()) << i;
      }
    }
  }
}

// A drained writer hands over pieces at the ends of objects and arrays; with
// what Finish gives they are the whole text.
TEST(WriterTest, DrainedPiecesMakeTheWholeText) {
  auto write = [](Writer& w) {
    w.BeginObject().Key("rows").BeginArray();
    // At about 50 bytes a row the indented text is some 25,000 bytes, so a threshold of 1000 gives
    // roughly 25 pieces, well above the 10 required below.
    for (int i = 0; i < 500; ++i) {
      w.BeginObject().Key("n").Int(i).Key("s").String("a<b").EndObject();
    }
    w.EndArray().Key("end").Bool(true).EndObject();
  };
  Writer whole(Style::Indented);
  write(whole);
  std::string want = *std::move(whole).Finish();

  Writer w(Style::Indented);
  std::vector<std::string> pieces;
  // The callback receives a view, so each piece is copied into a string of its own. Draining is
  // set up before the first write.
  w.DrainTo([&](std::string_view p) { pieces.emplace_back(p); }, 1000);
  write(w);
  std::string rest = *std::move(w).Finish();
  ASSERT_GT(pieces.size(), 10u);
  std::string got;
  for (const std::string& p : pieces) {
    // The threshold is a minimum: a piece runs on to the next closing bracket, and the comma after
    // that bracket falls into the following piece.
    EXPECT_GE(p.size(), 1000u);
    EXPECT_TRUE(p.back() == '}' || p.back() == ']') << p;
    got += p;
  }
  // Finish returns only what has not been handed over, so the order must be the pieces first and
  // the rest last.
  EXPECT_EQ(got + rest, want);
}

// With Masking, the secret shows in no text, key or number, and the
// document reads back as JSON whatever the secret: a short one is masked
// inside texts only, a number holding one of 8 bytes or more becomes "****".
TEST(WriterTest, MaskingKeepsTheDocumentValid) {
  const auto write = [](Writer& w) {
    w.BeginObject();
    w.Key("page").Int(1);
    w.Key("total").Uint(912345678);
    w.Key("ratio").Double(1.5);
    w.StringMember("k3y-7ab", "1");
    w.TextMember("name", "Bearer bars-key-123456 k3y-8abc");
    w.Key("raw").Raw(R"({"\u0031": "\u0031", "e": "Bearer k3y\u002d7ab", "n": 12345678})");
    w.Key("dom").Value(json{{"k3y-8abc", {1, "1", "a 1 b", 1.5}}});
    w.EndObject();
  };
  struct Case {
    std::string secret, want;
  } cases[] = {
      {"1",
       R"({"page":1,"total":912345678,"ratio":1.5,"k3y-7ab":"****","name":"Bearer bars-key-123456 )"
       R"(k3y-8abc","raw":{"****":"****","e":"Bearer k3y\u002d7ab","n":12345678},)"
       R"("dom":{"k3y-8abc":[1,"****","a **** b",1.5]}})"},
      {"k3y-7ab",
       R"({"page":1,"total":912345678,"ratio":1.5,"****":"1","name":"Bearer bars-key-123456 )"
       R"(k3y-8abc","raw":{"\u0031":"\u0031","e":"Bearer ****","n":12345678},)"
       R"("dom":{"k3y-8abc":[1,"1","a 1 b",1.5]}})"},
      {"k3y-8abc",
       R"({"page":1,"total":912345678,"ratio":1.5,"k3y-7ab":"1","name":"Bearer bars-key-123456 )"
       R"(****","raw":{"\u0031":"\u0031","e":"Bearer k3y\u002d7ab","n":12345678},)"
       R"("dom":{"****":[1,"1","a 1 b",1.5]}})"},
      {"bars-key-123456",
       R"({"page":1,"total":912345678,"ratio":1.5,"k3y-7ab":"1","name":"Bearer **** k3y-8abc",)"
       R"("raw":{"\u0031":"\u0031","e":"Bearer k3y\u002d7ab","n":12345678},)"
       R"("dom":{"k3y-8abc":[1,"1","a 1 b",1.5]}})"},
      {"12345678",
       R"({"page":1,"total":"****","ratio":1.5,"k3y-7ab":"1","name":"Bearer bars-key-123456 )"
       R"(k3y-8abc","raw":{"\u0031":"\u0031","e":"Bearer k3y\u002d7ab","n":"****"},)"
       R"("dom":{"k3y-8abc":[1,"1","a 1 b",1.5]}})"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    for (Style style : {Style::Compact, Style::Indented}) {
      Writer w(style);
      // Masking is set before anything is written, so that every key and value passes through it.
      w.Masking(c.secret);
      write(w);
      base::Result<std::string> text = std::move(w).Finish();
      ASSERT_TRUE(text.ok()) << text.error().Text();
      Writer plain(style);
      write(plain);
      const std::string unmasked = *std::move(plain).Finish();
      // A case without expected text is compared with a second writer on which Masking was never
      // called.
      if (c.want.empty()) {
        EXPECT_EQ(*text, unmasked);  // no secret: nothing changes
        continue;
      }
      // With exceptions turned off, a parse failure gives a discarded value, so a broken document
      // fails the assertion and prints its text.
      const json doc = json::parse(*text, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << *text;
      // The expected texts are compact, so only that style is compared byte for byte; the indented
      // one is compared as a parsed value.
      if (style == Style::Compact) {
        EXPECT_EQ(*text, c.want);
      }
      EXPECT_EQ(doc, json::parse(c.want)) << *text;
    }
  }
}

// The secret is masked in a text before it is escaped: neither its plain
// nor its escaped form comes out.
TEST(WriterTest, MaskingComesBeforeTheEscapes) {
  for (const std::string secret : {"a<b&c>d\"e", "k\u2028ey-9999"}) {
    Writer w;
    w.Masking(secret);
    // Compact1 runs without masking, so Raw receives the secret already escaped and must decode
    // the string before comparing. The x and y around the first one show that only the secret
    // itself is replaced.
    w.BeginArray().String("x" + secret + "y").Raw(Compact1(json(secret)));
    w.EndArray();
    base::Result<std::string> text = std::move(w).Finish();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"(["x****y","****"])") << secret;
  }
}

}  // namespace
}  // namespace lib::json
