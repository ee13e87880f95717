// The runtime pieces below the generated operations.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/runtime/call.h"
#include "clients/runtime/client.h"
#include "clients/runtime/codec.h"
#include "clients/runtime/configuration.h"

namespace runtime {

using lib::base::Result;
using lib::base::Status;
namespace {

// Exercises the runtime layer by direct calls, with no server: choosing a server URL, building a
// request, reading an answer, wording errors and masking dumps. Expected texts are compared whole
// in most places, so a changed word, blank or letter case in a message fails a test. Rec plays the
// part of a generated record: its ReadJSON gives ReadInPlace a key table, and its ReadField stores
// the member that a key selects. The answer tests read bodies into it through DecodeAnswer and
// look at both the status and what was stored.
TEST(ServerConfigurations, URLFillsVariables) {
  // The region variable lists no allowed values, so it takes any text, while v takes only 1 or 2.
  // Without overrides the defaults eu and 1 are used, and region fills both of its places in the
  // template.
  ServerConfigurations servers = {{"https://{region}.api.test/{region}/v{v}",
                                   "",
                                   {{"region", {"", "eu", {}}}, {"v", {"", "1", {"1", "2"}}}}}};
  EXPECT_EQ(*servers.URL(0, {}), "https://eu.api.test/eu/v1");
  EXPECT_EQ(*servers.URL(0, {{"region", "anything"}, {"v", "2"}}),
            "https://anything.api.test/anything/v2");
  EXPECT_EQ(servers.URL(0, {{"v", "3"}}).error().Text(),
            "the variable v in the server URL has invalid value 3. Must be [1 2]");
  // The last number in the message is the highest valid index, which is 0 for a list of one
  // server. A negative index is refused in the same way.
  EXPECT_EQ(servers.URL(1, {}).error().Text(), "index 1 out of range 0");
  EXPECT_EQ(servers.URL(-1, {}).error().Text(), "index -1 out of range 0");
  // A placeholder with no declared variable stays in the URL as written, even when the caller
  // passes a value under that name.
  ServerConfigurations plain = {{"http://x/{unknown}", "", {}}};
  EXPECT_EQ(*plain.URL(0, {{"unknown", "y"}}), "http://x/{unknown}");
}

TEST(Configuration, ServerURLWithContextTypeChecks) {
  Configuration cfg;
  cfg.Servers = {{"http://a", "", {}}, {"http://b", "", {}}};
  // An operation with its own servers uses them in place of the general list; S.Other has none and
  // falls back to Servers. A null context is accepted and means index 0 with no overrides.
  cfg.OperationServers["S.Op"] = {{"http://op", "", {}}};
  EXPECT_EQ(*cfg.ServerURLWithContext(nullptr, "S.Other"), "http://a");
  EXPECT_EQ(*cfg.ServerURLWithContext(nullptr, "S.Op"), "http://op");
  // Context values are keyed by the address of the key object, not by its text, so the same object
  // has to be used for storing and for looking up.
  lib::base::Context ctx = lib::base::WithValue(lib::base::Context(), &ContextServerIndex, 1);
  EXPECT_EQ(*cfg.ServerURLWithContext(&ctx, "S.Other"), "http://b");
  ctx = lib::base::WithValue(ctx, &ContextOperationServerIndices,
                             std::map<std::string, int>{{"S.Other", 0}});
  EXPECT_EQ(*cfg.ServerURLWithContext(&ctx, "S.Other"), "http://a");
  // A value of the wrong type is an error and is not passed over in favour of the defaults. Each
  // bad context starts from an empty one, so that it holds just one wrong value and the message
  // can only come from that.
  lib::base::Context bad =
      lib::base::WithValue(lib::base::Context(), &ContextOperationServerIndices, 3);
  EXPECT_EQ(cfg.ServerURLWithContext(&bad, "S.Other").error().Text(),
            "Invalid type int should be map[string]int");
  bad = lib::base::WithValue(lib::base::Context(), &ContextOperationServerVariables, 3);
  EXPECT_EQ(cfg.ServerURLWithContext(&bad, "S.Other").error().Text(),
            "ctx value of ContextOperationServerVariables has invalid type int should be "
            "map[string]map[string]string");
  bad = lib::base::WithValue(lib::base::Context(), &ContextServerVariables, true);
  EXPECT_EQ(cfg.ServerURLWithContext(&bad, "S.Other").error().Text(),
            "ctx value of ContextServerVariables has invalid type bool should be "
            "map[string]string");
  EXPECT_EQ(ContextServerIndex.String(), "auth serverIndex");
}

// A string is mended only when the whole of it is a date-time without a zone, so a leading x, a
// blank in place of the T or a bare trailing dot leaves it alone. Object keys are mended just like
// values. Text that is not valid JSON passes through without an error, as the unterminated string
// shows.
TEST(FixJSON, OnlyWholeZonelessDateTimeStrings) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":"2024-05-01T10:00:00"})", R"({"a":"2024-05-01T10:00:00Z"})"},
      {R"(["2024-05-01T10:00:00.120"])", R"(["2024-05-01T10:00:00.120Z"])"},
      {R"({"2024-05-01T10:00:00":1})", R"({"2024-05-01T10:00:00Z":1})"},
      {R"(["2024-05-01T10:00:00Z","2024-05-01T10:00:00+02:00","2024-05-01T10:00:00."])",
       R"(["2024-05-01T10:00:00Z","2024-05-01T10:00:00+02:00","2024-05-01T10:00:00."])"},
      {R"(["x2024-05-01T10:00:00","2024-05-01 10:00:00"])",
       R"(["x2024-05-01T10:00:00","2024-05-01 10:00:00"])"},
      // An escaped quote never starts or ends a string.
      {R"(["a\"2024-05-01T10:00:00\""])", R"(["a\"2024-05-01T10:00:00\""])"},
      {R"(["\\","2024-05-01T10:00:00"])", R"(["\\","2024-05-01T10:00:00Z"])"},
      {R"({"a":"unterminated)", R"({"a":"unterminated)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fixJSON(in), want) << in;
}

// Reading an answer mends it while parsing; the result and every error are
// those of parsing fixJSON's copy.
TEST(ParseForRead, MendsTimesAsFixJSONWithoutACopy) {
  const std::string valid[] = {
      R"({"2024-05-01T10:00:00":["2024-05-01T10:00:00.5",{"a":"2024-05-01T10:00:00"}]})",
      R"([["\\","2024-05-01T10:00:00"],["a\"2024-05-01T10:00:00\""]])",
  };
  for (const std::string& in : valid) {
    SCOPED_TRACE(in);
    Result<Json> fused = ParseForRead(in, true);
    ASSERT_TRUE(fused.ok()) << fused.error().Text();
    // The comparison is between parsed values and not texts, so Resolve first turns the reader's
    // result into a DOM value like the one that Parse gives.
    EXPECT_EQ(lib::json::Resolve(*fused).value(), lib::json::Parse(fixJSON(in)).value());
  }
  // Offsets count from 0 in the mended text. In the second case the closing bracket is at 45 in
  // the input, and the Z added to each of the two times before it moves it to 47.
  const std::pair<std::string, const char*> broken[] = {
      {R"([{"t":"2024-05-01T10:00:00"} x])", "invalid character at offset 30 after array element"},
      {R"(["2024-05-01T10:00:00","2024-05-01T10:00:00",])",
       "invalid character at offset 47 looking for beginning of value"},
      {R"({"2024-05-01T10:00:00" 1})", "invalid character at offset 24 after object key"},
      {R"(["2024-05-01T10:00:00")", "unexpected end of JSON input"},
  };
  for (const auto& [in, want] : broken) {
    SCOPED_TRACE(in);
    Result<Json> fused = ParseForRead(in, true);
    ASSERT_FALSE(fused.ok());
    EXPECT_EQ(fused.error().Text(), want);
    EXPECT_EQ(lib::json::Parse(fixJSON(in)).error().Text(), want);
    // The offset is also compared on the error object, because a message such as "unexpected end
    // of JSON input" does not show it.
    EXPECT_EQ(lib::base::As<lib::json::SyntaxError>(fused.error())->offset,
              lib::base::As<lib::json::SyntaxError>(lib::json::Parse(fixJSON(in)).error())->offset);
  }
}

// A key selects the member it names, else one it equals ignoring letter
// case as Go folds it, whatever the lengths in bytes.
TEST(FieldMatcher, MatchesKeysAsGoFoldsThem) {
  static constexpr FieldKey keys[] = {{"id", 0}, {"kind", 1}, {"mask", 2}};
  // In UTF-8 the Kelvin sign takes three bytes and the long s two, against one for k and s, so a
  // matcher that first compared lengths would miss these keys. A mere prefix (kin) or a longer key
  // (idx) gives -1.
  const std::pair<const char*, int> cases[] = {
      {"id", 0},        {"ID", 0},   {"Kind", 1}, {"\u212aind", 1},  // the Kelvin sign
      {"ma\u017fk", 2},                                              // the long s
      {"i", -1},        {"idx", -1}, {"kin", -1}, {"\u00e9", -1},
  };
  for (const auto& [in, want] : cases) {
    const std::string key = lib::json::Parse(std::string("\"") + in + "\"").value();
    // A new matcher for each key keeps the result free of the keys matched before it.
    FieldMatcher m(keys);
    EXPECT_EQ(m.Match(key), want) << in;
  }
}

// A key is found only by the same bytes, whatever its length and wherever
// another key of its length differs from it, with the guess on the one
// differing or on the key itself.
TEST(ExactField, FindsOnlyTheSameBytes) {
  // Every length from 1 to 24 is tried with the differing byte at every position, so a comparison
  // that skips or misplaces a single byte fails at some length.
  for (size_t n = 1; n <= 24; ++n) {
    const std::string same(n, 'm');
    for (size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(testing::Message() << n << " bytes, differing at " << at);
      std::string lower = same, higher = same;
      // Since a < m < z, the three keys stand in ascending byte order in the table, whichever
      // position differs.
      lower[at] = 'a';
      higher[at] = 'z';
      const FieldKey keys[] = {{lower, 0}, {same, 1}, {higher, 2}};
      // The guess is only a hint of where to look first: a wrong one must still lead to the right
      // key.
      for (size_t guess = 0; guess < 3; ++guess) {
        EXPECT_EQ(ExactField(keys, same, guess), 1);
        EXPECT_EQ(ExactField(keys, lower, guess), 0);
        EXPECT_EQ(ExactField(keys, higher, guess), 2);
      }
      std::string other = same;
      // The letter q falls between m and z, so this key would sort inside the table without being
      // in it. The shortened key below is empty when n is 1, and that must not be found either.
      other[at] = 'q';
      EXPECT_EQ(ExactField(keys, other, 1), -1);
      EXPECT_EQ(ExactField(keys, same.substr(0, n - 1), 1), -1);
    }
  }
}

// A record read the way generated records are.
struct Rec {
  static constexpr std::string_view kTypeName = "t.Rec";
  std::optional<std::string> name;
  std::optional<lib::base::Time> at;
  // It needs no optional around it, because a JSONValue can itself hold nothing; an absent member
  // and a JSON null therefore look alike here.
  JSONValue any;

  // Passes the key table to ReadInPlace, which calls back ReadField with the number beside the key
  // that matched.
  Status ReadJSON(const Json& j, DecodeState& st) {
    // The keys are in byte order, while the numbers are the case labels of ReadField: any comes
    // first in the table yet has number 2. A number that disagrees with its case would store a
    // value in the wrong member.
    static constexpr FieldKey keys[] = {{"any", 2}, {"at", 1}, {"name", 0}};
    return ReadInPlace(j, *this, st, keys);
  }
  // Stores one member by its number. The record and member names passed along end up in type
  // errors, as in "Rec.name"; a number without a case is ignored and counts as success.
  Status ReadField(size_t i, const Json& v, DecodeState& st) {
    switch (i) {
      case 0:
        return Read(v, name, st, {"Rec", "name"});
      case 1:
        return Read(v, at, st, {"Rec", "at"});
      case 2:
        return Read(v, any, st, {"Rec", "any"});
    }
    return lib::base::Ok();
  }
};

TEST(DecodeAnswer, ListsOfRecordsReadElementByElement) {
  std::optional<std::vector<Rec>> out;
  ASSERT_TRUE(DecodeAnswer(out,
                           R"([{"name":"a","at":"2024-05-01T10:00:00",)"
                           R"("any":[[1,{"x":["2024-05-01T10:00:00"]}]]},{"NAME":"b"},null])",
                           "application/json")
                  .ok());
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0].name, "a");
  EXPECT_EQ(PlainText((*out)[0].at), "2024-05-01T10:00:00Z");
  // Only a member typed date-time reads a zone-less time as UTC.
  EXPECT_EQ((*out)[0].any.MarshalJSON().value(), R"([[1,{"x":["2024-05-01T10:00:00"]}]])");
  // The body spells this key NAME, so it was matched ignoring letter case.
  EXPECT_EQ((*out)[1].name, "b");
  // A null element keeps its place in the list as a record with nothing set, which is why the size
  // is 3.
  EXPECT_FALSE((*out)[2].name.has_value());

  // A member of the wrong kind is noted and reading goes on.
  out.reset();
  Status s = DecodeAnswer(out, R"([{"name":1},{"name":"c","any":{"k":[{}]}}])", "application/json");
  // The error comes back together with the data: the list still has both records, and the second
  // was read in full after the first one failed.
  EXPECT_EQ(s.error().Text(), "json: cannot read a number into Rec.name, a text");
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[1].name, "c");
  EXPECT_EQ((*out)[1].any.MarshalJSON().value(), R"({"k":[{}]})");

  // Elements of a plain list belong to no record, so the message names only the kind that was
  // expected.
  std::optional<std::vector<std::vector<int64_t>>> nested;
  EXPECT_EQ(DecodeAnswer(nested, "[[1],[2,\"x\"]]", "application/json").error().Text(),
            "json: cannot read a string into a 64-bit integer");
}

// A zone-less date-time is UTC in a member typed date-time, and stays as it
// came in free text, in a map of any value and in raw JSON.
TEST(DecodeAnswer, ZonelessTimesOnlyInTimeMembers) {
  // In the rows, "<nil>" is how PlainText shows an unset time and "null" is how an empty JSONValue
  // is written. A fraction loses its trailing zeros when written again, so .120 comes back as .12.
  struct Row {
    const char* body;
    const char* name;  // the text member, read back
    const char* at;    // the time member, written again
    const char* any;   // the raw member, written again
  } rows[] = {
      {R"({"name":"2024-05-01T10:00:00"})", "2024-05-01T10:00:00", "<nil>", "null"},
      {R"({"at":"2024-05-01T10:00:00.120"})", "", "2024-05-01T10:00:00.12Z", "null"},
      {R"({"at":"2024-05-01T10:00:00+02:00"})", "", "2024-05-01T10:00:00+02:00", "null"},
      {R"({"any":{"2024-05-01T10:00:00":"2024-05-01T10:00:00"}})", "", "<nil>",
       R"({"2024-05-01T10:00:00":"2024-05-01T10:00:00"})"},
      {R"({"any":"2024-05-01T10:00:00.5"})", "", "<nil>", R"("2024-05-01T10:00:00.5")"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    std::optional<Rec> out;
    Status s = DecodeAnswer(out, r.body, "application/json");
    ASSERT_TRUE(s.ok()) << s.error().Text();
    // An absent name and an empty one look the same in this check.
    EXPECT_EQ(out->name.value_or(""), r.name);
    EXPECT_EQ(PlainText(out->at), r.at);
    EXPECT_EQ(out->any.MarshalJSON().value(), r.any);
  }
  std::optional<Rec> out;
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the text begins with this prefix. The blank in place of the T makes the time unreadable.
  EXPECT_EQ(DecodeAnswer(out, R"({"at":"2024-05-01 10:00:00"})", "application/json")
                .error()
                .Text()
                .rfind("parsing time: ", 0),
            0u);
}

// A time that does not read is named by what failed, never by its text.
TEST(ServiceTime, ErrorsNeverQuoteTheText) {
  // The quoted pieces are parts of Go's time layout: "2006" stands for the year and "Z07:00" for
  // the zone. They tell which part failed, so the message stays useful without showing the input.
  const std::pair<const char*, const char*> cases[] = {
      {"secret-token", "parsing time: cannot parse the text as \"2006\""},
      {"2024-05-01Xsecret", "parsing time: cannot parse the text as \"T\""},
      {"2024-05-01T10:00:00secret", "parsing time: cannot parse the text as \"Z07:00\""},
      {"2024-13-01T10:00:00", "parsing time: month out of range"},
      {"2024-05-01T10:00:00Zsecret", "parsing time: extra text"},
      {"\": secret\"", "parsing time: cannot parse the text as \"2006\""},
  };
  for (const auto& [in, want] : cases) {
    Result<lib::base::Time> t = ParseServiceTime(in);
    ASSERT_FALSE(t.ok()) << in;
    EXPECT_EQ(t.error().Text(), want) << in;
  }
  // A missing zone alone is no error; the third case above fails because other text stands where
  // the zone would be.
  EXPECT_TRUE(ParseServiceTime("2024-05-01T10:00:00").ok());
}

// The reader words its type errors in this program's terms.
TEST(TypeErrors, OwnWords) {
  // The kinds and types go in under their Go names and come out in plain words: "[]" becomes "a
  // list of" and a package prefix is dropped. Without a record and member, only the type is named.
  const std::pair<lib::base::Error, const char*> cases[] = {
      {TypeError("string", "[]corvaneapi.ValidationError", "HTTPValidationError", "detail"),
       "json: cannot read a string into HTTPValidationError.detail, a list of ValidationError"},
      {TypeError("array", "strell.GitInfo"), "json: cannot read an array into GitInfo"},
      {TypeError("object", "map[string]interface {}"),
       "json: cannot read an object into a map of text to JSON value"},
      {TypeError("number", "int32", "Rec", "count"),
       "json: cannot read a number into Rec.count, a 32-bit integer"},
      {TypeError("bool", "float64", "Rec", "ratio"),
       "json: cannot read a boolean into Rec.ratio, a number"},
      {TypeError("null", "[]string"), "json: cannot read null into a list of text"},
  };
  for (const auto& [err, want] : cases) {
    EXPECT_EQ(err.Text(), want);
    // The rewording must keep the concrete error type, so that callers can still find it with As.
    ASSERT_NE(lib::base::As<lib::json::UnmarshalTypeError>(err), nullptr) << want;
  }
  // Errors of other kinds keep their words.
  EXPECT_EQ(OwnWords(lib::base::Error::New("parsing time: x")).Text(), "parsing time: x");
}

TEST(ContentTypes, ChoiceAndChecks) {
  EXPECT_EQ(selectHeaderContentType({}), "");
  // JSON is preferred wherever it stands in the list and however it is spelled, and the answer is
  // in lower case.
  EXPECT_EQ(selectHeaderContentType({"text/plain", "Application/JSON"}), "application/json");
  EXPECT_EQ(selectHeaderContentType({"multipart/form-data"}), "multipart/form-data");
  EXPECT_EQ(selectHeaderAccept({}), "");
  EXPECT_EQ(selectHeaderAccept({"text/csv", "application/json"}), "application/json");
  // Without JSON on offer, all the types are sent in the order given, joined by commas.
  EXPECT_EQ(selectHeaderAccept({"text/csv", "text/markdown"}), "text/csv,text/markdown");
  for (const char* yes : {"application/json", "application/json; charset=utf-8",
                          "application/health+json", "TEXT/JSON", "application/vnd.x+json"}) {
    EXPECT_TRUE(IsJSONContentType(yes)) << yes;
  }
  // The last case has "+json" only in a parameter, which does not count, and a json subtype under
  // image is not enough.
  for (const char* no : {"text/plain", "image/json", "", "application/x; a+json"}) {
    EXPECT_FALSE(IsJSONContentType(no)) << no;
  }
  EXPECT_TRUE(IsXMLContentType("application/atom+xml"));
  EXPECT_FALSE(IsXMLContentType("application/json"));
}

TEST(Bodies, SetBodyAndDetectContentType) {
  PostBody empty;
  empty.kind = PostBody::Kind::String;
  // An empty string body is an error, not an empty request. The line break is part of the message.
  EXPECT_EQ(setBody(empty, "text/plain").error().Text(), "invalid body type text/plain\n");
  PostBody rec;
  // The record is supplied as a function that writes its JSON text, and setBody adds a line break
  // after that text. Having no XML form, the same record fails for application/xml.
  rec.json = [] { return lib::base::Result<std::string>(std::string("{\"a\":1}")); };
  EXPECT_EQ(*setBody(rec, "application/json"), "{\"a\":1}\n");
  EXPECT_EQ(detectContentType(rec), "application/json; charset=utf-8");
  EXPECT_FALSE(setBody(rec, "application/xml").ok());
  PostBody bytes;
  bytes.kind = PostBody::Kind::Bytes;
  // The type is found from the leading bytes, here the PNG signature, since nothing else in the
  // body names one.
  bytes.raw = "\x89PNG\x0D\x0A\x1A\x0A....";
  EXPECT_EQ(detectContentType(bytes), "image/png");

  Configuration cfg;
  auto conflict = prepareRequest(cfg, lib::base::Context(), "http://x/p", "POST", &rec,
                                 {{"Content-Type", "application/json"}}, {}, {},
                                 {FormFile{"x", "f.zip", "file"}});
  EXPECT_EQ(conflict.error().Text(),
            "Cannot specify postBody and multipart form at the same time.");
  // A line break in a header value could start a second header in the request, so the value is
  // refused. The error must not repeat the value either.
  auto ctl = prepareRequest(cfg, lib::base::Context(), "http://x/p", "GET", nullptr,
                            {{"x-user-override", "a\r\nInjected: 1"}}, {}, {}, {});
  EXPECT_FALSE(ctl.ok());
  EXPECT_EQ(ctl.error().Text().find("Injected"), std::string::npos);
  auto form = prepareRequest(cfg, lib::base::Context(), "http://x/p?z=1&a=2", "POST", nullptr,
                             {{"Content-Type", "application/x-www-form-urlencoded"}},
                             {{"k[x]", {"v[1]", "w"}}}, {{"@path", {"/etc/passwd"}}}, {});
  ASSERT_TRUE(form.ok()) << form.error().Text();
  // The URL's own query is merged with the parameters and sorted by key, so a comes before z
  // although the URL has them the other way round. Values of one key keep their order. Brackets
  // stay plain in keys but are escaped in values.
  EXPECT_EQ(form->url.rawQuery, "a=2&k[x]=v%5B1%5D&k[x]=w&z=1");
  // A field named with "@" is plain text: no file is read.
  EXPECT_EQ(*form->body, "%40path=%2Fetc%2Fpasswd");
}

TEST(Parameters, RenderedValues) {
  QueryParams q;
  // Query values added under one name collect in a list in the order of the calls, so f ends with
  // four entries. Large and small numbers take the exponent form with at least two digits, as in
  // 1e+06.
  parameterAddToHeaderOrQuery(q, "f", 1000000.0, "form", "");
  parameterAddToHeaderOrQuery(q, "f", 123456.0, "form", "");
  parameterAddToHeaderOrQuery(q, "f", 0.00001, "form", "");
  parameterAddToHeaderOrQuery(q, "f", 0.1, "form", "");
  parameterAddToHeaderOrQuery(q, "b", true, "form", "");
  // An empty optional is sent as the text null and is not left out.
  parameterAddToHeaderOrQuery(q, "n", std::optional<int>(), "form", "");
  // A map puts its key in brackets after the name (m[x]), and a deepObject list does so with the
  // index from 0, so b is under d[1]. With csv the list becomes one value instead, joined by
  // commas.
  parameterAddToHeaderOrQuery(q, "m", std::map<std::string, int>{{"x", 1}}, "form", "");
  parameterAddToHeaderOrQuery(q, "d", std::vector<std::string>{"a", "b"}, "deepObject", "");
  parameterAddToHeaderOrQuery(q, "c", std::vector<std::string>{"a", "b"}, "form", "csv");
  EXPECT_EQ(q["f"], (std::vector<std::string>{"1e+06", "123456", "1e-05", "0.1"}));
  EXPECT_EQ(q["b"], std::vector<std::string>{"true"});
  EXPECT_EQ(q["n"], std::vector<std::string>{"null"});
  EXPECT_EQ(q["m[x]"], std::vector<std::string>{"1"});
  EXPECT_EQ(q["d[1]"], std::vector<std::string>{"b"});
  EXPECT_EQ(q["c"], std::vector<std::string>{"a,b"});
  HeaderParams h;
  // Headers hold one value for each name, so a second call replaces the first, unlike the query
  // above.
  parameterAddToHeaderOrQuery(h, "x", std::string("1"), "simple", "");
  parameterAddToHeaderOrQuery(h, "x", std::string("2"), "simple", "");
  EXPECT_EQ(h["x"], "2");
}

TEST(ErrorText, FormatErrorMessage) {
  EXPECT_EQ(formatErrorMessage("404 Not Found", std::nullopt, std::nullopt), "404 Not Found");
  // The place of the missing title stays empty between its two blanks, which gives the double
  // blank in the text.
  EXPECT_EQ(formatErrorMessage("422 Unprocessable Entity", std::nullopt, "[]"),
            "422 Unprocessable Entity  ([])");
  EXPECT_EQ(formatErrorMessage("409 Conflict", "T", "d"), "409 Conflict T (d)");
  // The text of the error is only the status; the body travels in the concrete type and is reached
  // through As.
  lib::base::Error e = NewGenericOpenAPIError("404 Not Found", "body");
  ASSERT_NE(lib::base::As<GenericOpenAPIError>(e), nullptr);
  EXPECT_EQ(lib::base::As<GenericOpenAPIError>(e)->Body(), "body");
  EXPECT_EQ(e.Text(), "404 Not Found");
}

TEST(DebugDumps, Masking) {
  // Registration is given no object to act on, so it outlasts the call and the masking below picks
  // it up. The second list names members whose inner values are all masked, the third names URLs
  // that lose only their query. The first list is empty here, yet token and credentials are masked
  // without it.
  RegisterSecretKeys({{}, {"headers"}, {"url"}});
  // Masked JSON is written again with its keys sorted, so credentials moves ahead of headers. An
  // object under a secret key is replaced whole, while a null stays null.
  EXPECT_EQ(
      MaskBodyForDump(
          R"({"a":[{"token":"t","x":1}],"headers":{"K":"v"},"url":"http://h/p?q=1","credentials":{"k":1},"n":null})",
          "application/json"),
      R"({"a":[{"token":"****","x":1}],"credentials":"****","headers":{"K":"****"},"n":null,"url":"http://h/p?****"})");
  EXPECT_EQ(MaskBodyForDump("{not json", "application/json"),
            "[body that is not valid JSON, 9 bytes]");
  EXPECT_EQ(MaskBodyForDump("password=p&user=u", "application/x-www-form-urlencoded"),
            "password=****&user=u");
  EXPECT_EQ(MaskBodyForDump("plain", "text/plain"), "plain");
  // A binary body is described by its type and length and none of its bytes are shown.
  EXPECT_EQ(MaskBodyForDump(std::string("\x01\x02", 2), "application/zip"),
            "[body of application/zip, 2 bytes]");
  EXPECT_TRUE(IsSecretHeader("authorization"));
  EXPECT_TRUE(IsSecretHeader("Set-Cookie"));
  EXPECT_FALSE(IsSecretHeader("Accept"));
}

TEST(Files, ReadOnceThenClosed) {
  // Reading uses up the contents: the second ReadAll still succeeds but gives empty text, so a
  // caller that needs the data twice must keep the first result.
  auto f = File::FromBytes("a.zip", "data");
  EXPECT_EQ(*f->ReadAll(), "data");
  EXPECT_EQ(*f->ReadAll(), "");
  EXPECT_FALSE(File::Open("/nonexistent/file").ok());
}

}  // namespace
}  // namespace runtime
