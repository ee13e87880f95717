// Tests of the token tape: what it reads is what a parsed document holds.

#include "lib/json/tape.h"

#include <gtest/gtest.h>

#include <limits>

#include "lib/json/writer.h"

namespace lib::json {
namespace {

using nlohmann::json;

// Loads each text both into a Tape and through ParseWith, and takes the DOM reader's result as the
// reference for values, error texts, offsets and list memory checks. Walk rebuilds a DOM from tape
// nodes so that the two sides compare with ==. This suffix hook gives a non-empty suffix for the
// body "ab" alone, so one input can mix marked and unmarked strings.
std::string_view MarkTapeAb(std::string_view body) {
  return body == "ab" ? "Z" : "";
}

// The value a node stands for, built from the tape's own walk: members and
// elements as the tape gives them, scalars as ToJson makes them.
json Walk(const Node& n) {
  if (n.is_object()) {
    json out = json::object();
    std::size_t count = 0;
    for (const auto& [k, v] : n.items()) {
      out[std::string(k)] = Walk(v);
      ++count;
    }
    // Assigning through out[] overwrites silently, so a tape that yielded "k" twice would still
    // build an equal DOM; the count of 2 against a size of 1 exposes it.
    EXPECT_EQ(out.size(), count) << "a key came twice";
    return out;
  }
  if (n.is_array()) {
    json out = json::array();
    for (Node e : n) out.push_back(Walk(e));
    EXPECT_EQ(out.size(), n.size());
    return out;
  }
  EXPECT_EQ(n.size(), 0u);
  return n.ToJson().value();
}

TEST(TapeTest, ReadsWhatAParsedDocumentHolds) {
  const char* const texts[] = {
      R"({"b":1,"a":[true,false,null,"x",-0.5e3,18446744073709551616,{}],"c":{"d":[]}})",
      R"({"k":"first","K":"upper","k":"last","a\u0062":"escaped","ab":"plain"})",
      R"([{"z":1,"y":{"x":[[],[[]],{"w":"ab"}]}},"ab","a\nb",[]])",
      R"({"é":"\u00e9","e":"\ud83d\ude00","bad":"\ud800"})",
      R"("ab")",
      "  42  ",
      "[]",
      "{}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    for (bool suffixed : {false, true}) {
      ParseOptions o;
      if (suffixed) o.suffix = MarkTapeAb;
      Tape tape;
      ASSERT_TRUE(tape.Load(text, o).ok());
      const json dom = ParseWith(text, o).value();
      EXPECT_EQ(Walk(tape.Root()), dom);
      EXPECT_EQ(Resolve(tape.Root().ToJson().value()).value(), dom);
      EXPECT_EQ(KindOf(tape.Root()), KindOf(dom));
    }
  }
}

TEST(TapeTest, MembersComeInByteOrderWithTheLastOfARepeatedKey) {
  Tape tape;
  // The repeated keys end as b=4 and a=6. Byte order puts B (0x42) before a (0x61), b (0x62) and é
  // (first byte 0xC3), hence the values 5 6 4 3.
  ASSERT_TRUE(tape.Load(R"({"b":1,"a":2,"\u00e9":3,"b":4,"B":5,"a":6})", {}).ok());
  std::string keys;
  std::string values;
  for (const auto& [k, v] : tape.Root().items()) {
    keys += std::string(k) + " ";
    values += Marshal(v.ToJson().value()).value() + " ";
  }
  EXPECT_EQ(keys, "B a b é ");
  EXPECT_EQ(values, "5 6 4 3 ");
}

// Every failure is the one ParseWith reports, offsets counting the suffixes.
TEST(TapeTest, FailsAsParseWithDoes) {
  struct Case {
    const char* in;
    std::size_t maxDepth;
    std::size_t maxParsedBytes;
  };
  const std::size_t any = std::numeric_limits<std::size_t>::max();
  // Most of the syntax errors come after an "ab", so an offset that left out the suffixes would
  // differ. The last text is only 52 bytes long, so the limit of 100 is exceeded by what it parses
  // into, not by its length.
  const Case cases[] = {
      {R"(["ab" x])", kMaxDepth, kMaxParsedBytes},
      {R"({"ab":1,"ab" 1})", kMaxDepth, kMaxParsedBytes},
      {R"(["ab","ab",])", kMaxDepth, kMaxParsedBytes},
      {R"(["ab","ab")", kMaxDepth, kMaxParsedBytes},
      {"", kMaxDepth, kMaxParsedBytes},
      {R"(["ab",["ab",[1]]])", 2, kMaxParsedBytes},
      {"[1,2] 3", any, kMaxParsedBytes},
      // Beyond what the whole document may take.
      {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]", kMaxDepth, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ParseOptions o;
    o.suffix = MarkTapeAb;
    o.maxDepth = c.maxDepth;
    o.maxParsedBytes = c.maxParsedBytes;
    Tape tape;
    const base::Status st = tape.Load(c.in, o);
    const auto dom = ParseWith(c.in, o);
    ASSERT_FALSE(st.ok());
    ASSERT_FALSE(dom.ok());
    EXPECT_EQ(st.error().Text(), dom.error().Text());
    const SyntaxError* want = base::As<SyntaxError>(dom.error());
    const SyntaxError* got = base::As<SyntaxError>(st.error());
    // Not every failure has to be a SyntaxError, but both readers must agree on whether it is;
    // offsets are compared only when it is.
    ASSERT_EQ(got == nullptr, want == nullptr);
    if (want) {
      EXPECT_EQ(got->offset, want->offset);
    }
  }
}

// A deferred element read onto a tape, and the room its records may take,
// as the DOM's reading of the same list gives them.
TEST(TapeTest, DeferredElementsAndListMemory) {
  ParseOptions o;
  o.deferInArrays = true;
  o.suffix = MarkTapeAb;
  const std::string text = R"([{"ab":["ab",{"c":"ab"}]}, 7, [1,"ab"], {}])";
  const json dom = ParseWith(text, o).value();
  // One tape serves every element, so each load must replace the previous content, also after a
  // refused load.
  Tape tape;
  for (std::size_t i = 0; i < dom.size(); ++i) {
    SCOPED_TRACE(i);
    if (!IsDeferred(dom[i])) {
      EXPECT_FALSE(tape.LoadDeferred(dom[i]).ok());
      continue;
    }
    ASSERT_TRUE(tape.LoadDeferred(dom[i]).ok());
    EXPECT_EQ(Walk(tape.Root()), Resolve(dom[i]).value());
  }

  Tape whole;
  ASSERT_TRUE(whole.Load(text, o).ok());
  // Four elements of 1 GiB come to 4 GiB, over the 2 GiB passed as the last argument; at 100 bytes
  // or 1 MiB each they stay far below it.
  for (std::size_t recordBytes : {std::size_t{100}, std::size_t{1} << 20, std::size_t{1} << 30}) {
    SCOPED_TRACE(recordBytes);
    const base::Status a = CheckListMemory(whole.Root(), recordBytes, "t.R", std::size_t{2} << 30);
    const base::Status b = CheckListMemory(dom, recordBytes, "t.R", std::size_t{2} << 30);
    ASSERT_EQ(a.ok(), b.ok());
    if (!a.ok()) {
      EXPECT_EQ(a.error().Text(), b.error().Text());
    }
  }
}

}  // namespace
}  // namespace lib::json
