// Tests of the JSON documents: the empty-list rule, values that cannot be
// written, large documents.

#include "internal/cliio/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/output.h"
#include "internal/cliio/style.h"
#include "internal/cliio/testing_test.h"
#include "lib/base/redact.h"

namespace cliio {
namespace {

// Checks the exact text that the JSON functions produce by running small records, containers and
// raw JSON through them. A record lists its fields to the encoder through JSONFields, and the
// emitting functions write the result to the fixture's out stream, which the tests compare byte
// for byte. That stream accumulates, so a test that emits repeatedly has to clear it in between.
// The masking tests also depend on a process-wide key: it must be set before the encoding or
// writing under test and cleared again only after standard output is flushed.
struct Item {
  std::string Name;
  // Optional keeps two states apart: nullopt is written as null, a present but empty vector as [].
  std::optional<std::vector<std::string>> Tags;

  // The order of these calls is the order of the keys in the document, unlike Object, which sorts
  // its keys.
  template <class F>
  void JSONFields(F& field) const {
    field("name", Name);
    field("tags", Tags);
  }
};

struct Page {
  std::vector<Item> Docs;
  // A data member may share its class's name only while the class declares no constructor, so this
  // must stay an aggregate. The tests fill it by position, which makes the member order matter
  // too.
  int64_t Page = 0;
  std::vector<std::string> Other;
  std::string Note;

  template <class F>
  void JSONFields(F& field) const {
    // A plain vector has no absent state, so the option makes an empty one count as absent. In a
    // top-level Page that gives [] for docs but null for other; in a Page inside a list, both are
    // null.
    field("docs", Docs, AbsentWhenEmpty);
    field("page", Page);
    field("other", Other, AbsentWhenEmpty);
    // An empty note drops the key altogether instead of writing an empty string.
    field("note", Note, OmitEmpty);
  }
};

// Docs is written ahead of Score, so an unencodable Score is met only after part of the document
// has been produced.
struct OptionalDocs {
  std::optional<std::vector<Item>> Docs;
  double Score = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("docs", Docs);
    field("score", Score, OmitEmpty);
  }
};

struct AB {
  int A = 1;
  std::string B = "x";
  template <class F>
  void JSONFields(F& field) const {
    field("a", A);
    field("b", B);
  }
};

using JSONTest = CliioTest;

TEST_F(JSONTest, EmptyListRule) {
  struct Case {
    const char* name;
    // A callable delays the write until the loop has cleared the stream; emitting while the table
    // is built would run the outputs together.
    std::function<lib::base::Status()> emit;
    std::string want;
  } cases[] = {
      {"absent top-level list", [] { return EmitJSON(std::optional<std::vector<Item>>()); },
       "[]\n"},
      {"empty made list", [] { return EmitJSON(std::vector<Item>()); }, "[]\n"},
      {"absent list of bytes", [] { return EmitJSON(std::optional<std::vector<uint8_t>>()); },
       "null\n"},
      {"bytes",
       [] {
         // Bytes become base64 text, not a list of numbers: 0x68 0x69 splits into the six-bit
         // values 26, 6 and 36, giving aGk and one pad character.
         return EmitJSON(std::vector<uint8_t>{'h', 'i'});
       },
       "\"aGk=\"\n"},
      {"absent docs", [] { return EmitJSON(Page{}); },
       "{\n  \"docs\": [],\n  \"page\": 0,\n  \"other\": null\n}\n"},
      {"absent docs behind a pointer", [] { return EmitJSON(std::make_shared<Page>()); },
       "{\n  \"docs\": [],\n  \"page\": 0,\n  \"other\": null\n}\n"},
      {"absent optional docs", [] { return EmitJSON(OptionalDocs{}); }, "{\n  \"docs\": []\n}\n"},
      {"empty reference", [] { return EmitJSON(std::shared_ptr<Page>()); }, "null\n"},
      {"empty optional record", [] { return EmitJSON(std::optional<Page>()); }, "null\n"},
      {"nested absent lists stay null", [] { return EmitJSON(std::vector<Page>{Page{}}); },
       "[\n  {\n    \"docs\": null,\n    \"page\": 0,\n    \"other\": null\n  }\n]\n"},
      {"absent and empty nested lists",
       [] {
         return EmitJSON(std::vector<Item>{{"a", std::nullopt}, {"b", std::vector<std::string>{}}});
       },
       "[\n  {\n    \"name\": \"a\",\n    \"tags\": null\n  },\n  {\n    \"name\": \"b\",\n"
       "    \"tags\": []\n  }\n]\n"},
      {"docs present",
       [] {
         // The inner {} leaves Tags as nullopt, so the nested tags is null even though docs itself
         // has an element.
         return EmitJSON(Page{{{"x", {}}}, 2, {"o"}, "n"});
       },
       "{\n  \"docs\": [\n    {\n      \"name\": \"x\",\n      \"tags\": null\n    }\n  ],\n"
       "  \"page\": 2,\n  \"other\": [\n    \"o\"\n  ],\n  \"note\": \"n\"\n}\n"},
      {"HTML escapes",
       [] {
         return EmitJSON(Item{"a<b>&c", {}});
       },
       "{\n  \"name\": \"a\\u003cb\\u003e\\u0026c\",\n  \"tags\": null\n}\n"},
      {"small object in key order",
       [] { return EmitJSON(Object().Set("status", "deleted").Set("planId", "p1")); },
       "{\n  \"planId\": \"p1\",\n  \"status\": \"deleted\"\n}\n"},
      {"map in key order",
       [] {
         return EmitJSON(std::map<std::string, int>{{"b", 2}, {"a", 1}});
       },
       "{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
      {"empty object", [] { return EmitJSON(Object()); }, "{}\n"},
      {"JSON value",
       [] {
         return EmitJSON(nlohmann::json{{"z", 1.5}, {"a", nullptr}});
       },
       "{\n  \"a\": null,\n  \"z\": 1.5\n}\n"},
      {"empty raw JSON", [] { return EmitJSON(RawJSON{}); }, "null\n"},
      {"object copies its text",
       [] {
         // The string behind the view is destroyed before the object is emitted, so Object has to
         // own a copy of the text.
         Object o;
         {
           std::string id = "p-1";
           o.Set("id", std::string_view(id));
         }
         return EmitJSON(o);
       },
       "{\n  \"id\": \"p-1\"\n}\n"},
      {"raw JSON", [] { return EmitJSON(RawJSON{"{\"a\":[1,2]}"}); },
       "{\n  \"a\": [\n    1,\n    2\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    lib::base::Status st = c.emit();
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().Text();
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST_F(JSONTest, TheCallersValueIsUnchanged) {
  OptionalDocs v;
  ASSERT_TRUE(EmitJSON(v).ok());
  // The [] below comes from the encoding alone; the record still holds nullopt.
  EXPECT_FALSE(v.Docs.has_value());
  EXPECT_EQ(out.str(), "{\n  \"docs\": []\n}\n");
}

TEST_F(JSONTest, AnUnencodableValueWritesNothing) {
  // NaN has no JSON form, and it is not zero, so OmitEmpty does not drop the score before the
  // encoder meets it.
  lib::base::Status st = EmitJSON(OptionalDocs{std::vector<Item>{}, std::nan("")});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "json: unsupported value: NaN");
  EXPECT_EQ(out.str(), "");
  // The same all-or-nothing rule is checked on the path that adds an address, this time with
  // infinity.
  st = EmitJSONWithWebURL(OptionalDocs{std::nullopt, INFINITY}, "https://x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(out.str(), "");
}

// A document of many megabytes goes out in pieces: the text is the one the
// encoder gives, and a bad number at its very end still writes nothing.
TEST_F(JSONTest, ALargeDocumentIsWrittenWholeOrNotAtAll) {
  // One element takes roughly 112 bytes when indented, so 20000 of them make about 2.2 million
  // bytes.
  std::vector<OptionalDocs> many(20000, OptionalDocs{std::vector<Item>{{"a<b", {}}}, 0.5});
  lib::base::Result<std::string> want = EncodeJSON(many);
  ASSERT_TRUE(want.ok());
  // Guards the premise of the test: if the records shrank below 1 MiB, the document might no
  // longer count as large.
  ASSERT_GT(want->size(), 1u << 20);
  ASSERT_TRUE(EmitJSON(many).ok());
  EXPECT_EQ(out.str(), *want);

  out.str("");
  // Only the last element is bad, so 19999 good ones are encoded before the failure shows.
  many.back().Score = std::nan("");
  lib::base::Status st = EmitJSON(many);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "json: unsupported value: NaN");
  EXPECT_EQ(out.str(), "");
}

TEST_F(JSONTest, WithWebURL) {
  struct Case {
    const char* name;
    // These calls return compact text and write nothing, so the stream is still empty for the
    // emitting call after the loop.
    std::function<lib::base::Result<RawJSON>()> make;
    std::string want;
  } cases[] = {
      {"object", [] { return WithWebURL(AB{}, "https://h/p?a=1&b=<2>"); },
       "{\"a\":1,\"b\":\"x\",\"webUrl\":\"https://h/p?a=1\\u0026b=\\u003c2\\u003e\"}"},
      {"empty object", [] { return WithWebURL(Object(), "https://h"); },
       "{\"webUrl\":\"https://h\"}"},
      {"list",
       [] {
         // A list has no keys to add webUrl to, so it comes back unchanged, as does plain text.
         return WithWebURL(std::vector<int>{1, 2}, "https://h");
       },
       "[1,2]"},
      {"text", [] { return WithWebURL(std::string("s"), "https://h"); }, "\"s\""},
      {"empty address", [] { return WithWebURL(AB{}, ""); }, "{\"a\":1,\"b\":\"x\"}"},
      {"absent docs", [] { return WithWebURL(OptionalDocs{}, "u"); },
       "{\"docs\":[],\"webUrl\":\"u\"}"},
  };
  for (const Case& c : cases) {
    lib::base::Result<RawJSON> r = c.make();
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->text, c.want) << c.name;
  }

  ASSERT_TRUE(EmitJSONWithWebURL(AB{}, "https://h/a&b").ok());
  EXPECT_EQ(out.str(),
            "{\n  \"a\": 1,\n  \"b\": \"x\",\n  \"webUrl\": \"https://h/a\\u0026b\"\n}\n");
}

TEST_F(JSONTest, ProgressGoesToStandardErrorInJSONMode) {
  jsonOutput = true;
  // The line break in the expected text is added by WriteProgress, not by the format.
  Progressf("Fetching plan %s...", "p1");
  PrintWarning("careful");
  ASSERT_TRUE(EmitJSON(Object().Set("ok", true)).ok());
  EXPECT_EQ(out.str(), "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(err.str(), "Fetching plan p1...\ncareful\n");
}

// A document on standard output and one encoded for a file have the key
// masked by the writer and read back as JSON whatever the key; text
// written after them is masked as text.
TEST_F(JSONTest, TheKeyIsMaskedAndTheDocumentStaysJSON) {
  // Key 1 masks the string "1" but leaves the number 1 alone. Key 12345678 lies inside 912345678,
  // and the whole number becomes the string "****", since 9**** would not parse. The long key is
  // masked even between letters, giving x****y.
  struct Case {
    std::string key, note, want;
  } cases[] = {
      {"1", "a 1", R"({"name":"****","note":"a ****","page":1,"total":912345678})"},
      {"k3y-7ab", "Bearer k3y-7ab",
       R"({"name":"1","note":"Bearer ****","page":1,"total":912345678})"},
      {"12345678", "x", R"({"name":"1","note":"x","page":1,"total":"****"})"},
      {"bars-key-123456", "xbars-key-123456y",
       R"({"name":"1","note":"x****y","page":1,"total":912345678})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Built before the key is set, so the masking seen below happens during encoding, not in Set.
    const Object doc = Object()
                           .Set("page", int64_t{1})
                           .Set("total", int64_t{912345678})
                           .Set("name", "1")
                           .Set("note", c.note);
    lib::base::SetRedacted(c.key);
    out.str("");
    ASSERT_TRUE(EmitJSON(doc).ok());
    Stdout() << "after " << c.key << "\n";
    lib::base::Result<std::string> file = EncodeJSON(doc);
    lib::base::Result<std::string> line = EncodeCompactJSON(doc);
    lib::base::Result<std::string> exact = EncodeJSON(doc, Secrets::AsGiven);
    // Text still held back is decided with the key in force at the flush, so the key may be
    // cleared only afterwards.
    ASSERT_TRUE(FlushStdout().ok());
    // ASSERT macros return from the test at once; clearing first means a failure in those below
    // does not leave the key set.
    lib::base::SetRedacted("");
    ASSERT_TRUE(file.ok() && line.ok() && exact.ok());
    const std::string shown = out.str();
    const size_t after = shown.rfind("after ");
    ASSERT_NE(after, std::string::npos) << shown;
    const nlohmann::json want = nlohmann::json::parse(c.want);
    // With exceptions turned off, broken JSON parses to a discarded value that equals nothing, so
    // the check fails and prints the text.
    EXPECT_EQ(nlohmann::json::parse(shown.substr(0, after), nullptr, false), want) << shown;
    EXPECT_EQ(nlohmann::json::parse(*file, nullptr, false), want) << *file;
    // Compared as text, which also fixes the sorted key order and the absence of spaces.
    EXPECT_EQ(*line, c.want);
    EXPECT_EQ(shown.substr(after), "after ****\n");
    EXPECT_EQ(nlohmann::json::parse(*exact)["note"], c.note) << *exact;
  }
}

// The error object of JSON mode masks the key inside its texts, and its
// numbers stay numbers.
TEST_F(JSONTest, WriteMaskedPassesOnlyWhatAWriterMasked) {
  lib::base::SetRedacted("1");
  // Sent through the text masking, this would become {"page": ****}, which is not JSON.
  WriteMasked(Stdout(), "{\"page\": 1}\n");
  Stdout() << "page 1\n";
  WriteMasked(Stderr(), "{\"exitCode\": 1}\n");
  Stderr() << "exit 1\n";
  // This ends only standard output's held text; the error line needs no such step, because the
  // newline after its 1 already settles it as a whole word.
  ASSERT_TRUE(FlushStdout().ok());
  lib::base::SetRedacted("");
  EXPECT_EQ(out.str(), "{\"page\": 1}\npage ****\n");
  EXPECT_EQ(err.str(), "{\"exitCode\": 1}\nexit ****\n");
}

}  // namespace
}  // namespace cliio
