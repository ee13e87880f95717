// Reading and writing the generated records' JSON, and the zone suffix of
// date-times sent without one.

#include "clients/runtime/codec.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "clients/runtime/client.h"
#include "lib/base/strconv.h"

namespace runtime {

using lib::base::Error;
using lib::base::Result;
using lib::base::Status;

Result<std::string> Encoder::Finish() && {
  if (err) return err;
  return std::move(w).Finish();
}

Error EmptyUnionError(std::string_view typeName) {
  return Error::New("json: error calling MarshalJSON for type " + std::string(typeName) +
                    ": unexpected end of JSON input");
}

// ---- JSONValue

JSONValue::JSONValue(const nlohmann::json& v) {
  if (!v.is_null()) v_ = std::make_shared<const nlohmann::json>(v);
}
JSONValue::JSONValue(nlohmann::json&& v) {
  if (!v.is_null()) v_ = std::make_shared<const nlohmann::json>(std::move(v));
}
JSONValue JSONValue::String(std::string s) {
  return JSONValue(nlohmann::json(std::move(s)));
}
JSONValue JSONValue::Number(double v) {
  return JSONValue(nlohmann::json(v));
}
JSONValue JSONValue::Bool(bool v) {
  return JSONValue(nlohmann::json(v));
}

Result<JSONValue> JSONValue::Parse(std::string_view text) {
  Result<nlohmann::json> doc = lib::json::Parse(text);
  if (!doc) return doc.error();
  return JSONValue(std::move(*doc));
}

const nlohmann::json& JSONValue::Json() const {
  static const nlohmann::json null;
  return v_ ? *v_ : null;
}

Result<std::string> JSONValue::MarshalJSON() const {
  return lib::json::Marshal(Json());
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  return a.Json() == b.Json();
}

// ---- writing

void Write(Encoder& e, const std::string& v) {
  e.w.String(v);
}
void Write(Encoder& e, bool v) {
  e.w.Bool(v);
}
void Write(Encoder& e, int32_t v) {
  e.w.Int(v);
}
void Write(Encoder& e, int64_t v) {
  e.w.Int(v);
}
void Write(Encoder& e, double v) {
  e.w.Double(v);
}

void Write(Encoder& e, const lib::base::Time& v) {
  Result<std::string> text = v.FormatRFC3339Nano();
  if (!text) {
    e.Fail(Error::Wrap("json: error calling MarshalJSON for type time.Time: " + text.error().Text(),
                       {text.error()}));
    e.w.Null();  // keeps the writer's structure whole
    return;
  }
  e.w.String(*text);
}

void Write(Encoder& e, const JSONValue& v) {
  e.w.Value(v.Json());
}

Result<MappedMap> MembersOf(Result<std::string> encoded) {
  if (!encoded) return encoded.error();
  Result<Json> doc = lib::json::Parse(*encoded);
  if (!doc) return doc.error();
  MappedMap m;
  for (auto& [k, v] : doc->items()) m.emplace(k, JSONValue(std::move(v)));
  return m;
}

Result<MappedMap> MergeExtras(Result<std::string> declared, const JSONObject& extras) {
  Result<MappedMap> m = MembersOf(std::move(declared));
  if (!m) return m;
  for (const auto& [k, v] : extras) m->insert_or_assign(k, v);
  return m;
}

void WriteMap(Encoder& e, const Result<MappedMap>& members) {
  if (!members) {
    e.Fail(members.error());
    e.w.Null();
    return;
  }
  e.w.BeginObject();
  for (const auto& [k, v] : *members) {
    e.w.Key(k);
    Write(e, v);
  }
  e.w.EndObject();
}

// ---- reading

namespace {

Status Defer(DecodeState& st, Status s) {
  if (!s) st.Defer(OwnWords(s.error()));
  return lib::base::Ok();
}

// A type as its name reads: "[]strell.Item" is "list of Item".
std::string TypeNoun(std::string_view t) {
  if (t.substr(0, 2) == "[]") return "list of " + TypeNoun(t.substr(2));
  if (t.substr(0, 11) == "map[string]") return "map of text to " + TypeNoun(t.substr(11));
  if (t == "string") return "text";
  if (t == "bool") return "boolean";
  if (t == "int32") return "32-bit integer";
  if (t == "int64") return "64-bit integer";
  if (t == "float64") return "number";
  if (t == "time.Time") return "time";
  if (t == "interface {}") return "JSON value";
  if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  return std::string(t);
}

// With its article; a record's name stands alone ("GitInfo").
std::string TypePhrase(std::string_view t) {
  std::string noun = TypeNoun(t);
  bool named = !noun.empty() && noun[0] >= 'A' && noun[0] <= 'Z';
  if (named) return noun;
  return (noun[0] == 'a' || noun[0] == 'i' || noun[0] == 'o' ? "an " : "a ") + noun;
}

// The JSON kind read: "a string", "an array", "null".
std::string KindPhrase(std::string_view value) {
  std::string_view kind = value.substr(0, value.find(' '));
  if (kind == "null" || kind.empty()) return "null";
  if (kind == "bool") return "a boolean";
  return (kind == "array" || kind == "object" ? "an " : "a ") + std::string(kind);
}

}  // namespace

Error TypeError(std::string_view value, std::string_view type, std::string_view record,
                std::string_view field) {
  std::string text = "json: cannot read " + KindPhrase(value) + " into ";
  if (!record.empty() || !field.empty()) {
    std::string_view rec = record;
    if (size_t dot = rec.rfind('.'); dot != std::string_view::npos) rec = rec.substr(dot + 1);
    text += std::string(rec) + "." + std::string(field) + ", " + TypePhrase(type);
  } else {
    text += TypePhrase(type);
  }
  return Error::WithPayload(text,
                            lib::json::UnmarshalTypeError{std::string(value), std::string(type),
                                                          std::string(record), std::string(field)});
}

Error OwnWords(Error e) {
  const auto* t = lib::base::As<lib::json::UnmarshalTypeError>(e);
  if (!t || e.Text().rfind("json: cannot unmarshal ", 0) != 0) return e;
  return TypeError(t->value, t->type, t->record, t->field);
}

Status Read(const Json& j, std::string& out, DecodeState& st, Where w) {
  return Defer(st, lib::json::Read(j, out, w));
}
Status Read(const Json& j, bool& out, DecodeState& st, Where w) {
  return Defer(st, lib::json::Read(j, out, w));
}
Status Read(const Json& j, int32_t& out, DecodeState& st, Where w) {
  return Defer(st, lib::json::Read(j, out, w));
}
Status Read(const Json& j, int64_t& out, DecodeState& st, Where w) {
  return Defer(st, lib::json::Read(j, out, w));
}
Status Read(const Json& j, double& out, DecodeState& st, Where w) {
  return Defer(st, lib::json::Read(j, out, w));
}

Result<lib::base::Time> ParseServiceTime(std::string_view text) {
  const std::string given = std::string(text) + std::string(ZoneSuffix(text));
  Result<lib::base::Time> t = lib::base::ParseRFC3339(given);
  if (t) return t;
  // The parser quotes its input, and the rest of it where it stopped: only
  // what failed is kept ("cannot parse the text as "2006"", "extra text").
  std::string reason = t.error().Text();
  const std::string head = "parsing time " + lib::base::TimeQuote(given);
  if (reason.starts_with(head)) reason.erase(0, head.size());
  if (reason.starts_with(" as \"")) {
    size_t as = reason.rfind(" as \"");
    reason = "cannot parse the text" + reason.substr(as);
  } else if (reason.starts_with(": ")) {
    reason.erase(0, 2);
    if (reason.starts_with("extra text")) reason = "extra text";
  }
  return Error::Wrap("parsing time: " + reason, {t.error()});
}

namespace {

Status ReadTimeText(std::string_view text, lib::base::Time& out) {
  Result<lib::base::Time> t = ParseServiceTime(text);
  if (!t) return t.error();
  out = *t;
  return lib::base::Ok();
}

// A value of a tape read as its DOM form reads.
template <class T>
Status ReadAsDom(const Node& j, T& out, DecodeState& st, Where w) {
  Result<Json> dom = j.ToJson();
  if (!dom) return dom.error();
  return Read(*dom, out, st, w);
}

// A whole number in range at once; anything else as its DOM form reads
// (a float, a number too large, another kind: each with its own error).
template <class T>
Status ReadWhole(const Node& j, T& out, DecodeState& st, Where w) {
  const std::optional<int64_t> x = j.Int();
  if (!x || *x < std::numeric_limits<T>::min() || *x > std::numeric_limits<T>::max()) {
    return ReadAsDom(j, out, st, w);
  }
  out = static_cast<T>(*x);
  return lib::base::Ok();
}

}  // namespace

Status Read(const Json& j, lib::base::Time& out, DecodeState&, Where) {
  // A time has a reader of its own: its errors end the read at once.
  if (j.is_null()) return lib::base::Ok();
  if (!j.is_string()) return Error::New("Time.UnmarshalJSON: input is not a JSON string");
  return ReadTimeText(j.get_ref<const std::string&>(), out);
}

Status Read(const Node& j, std::string& out, DecodeState& st, Where w) {
  if (!j.is_string()) return ReadAsDom(j, out, st, w);
  j.AssignText(out);
  return lib::base::Ok();
}
Status Read(const Node& j, bool& out, DecodeState& st, Where w) {
  if (!j.is_boolean()) return ReadAsDom(j, out, st, w);
  out = j.Bool();
  return lib::base::Ok();
}
Status Read(const Node& j, int32_t& out, DecodeState& st, Where w) {
  return ReadWhole(j, out, st, w);
}
Status Read(const Node& j, int64_t& out, DecodeState& st, Where w) {
  return ReadWhole(j, out, st, w);
}
Status Read(const Node& j, double& out, DecodeState& st, Where w) {
  return ReadAsDom(j, out, st, w);
}
Status Read(const Node& j, lib::base::Time& out, DecodeState& st, Where w) {
  if (!j.is_string()) return ReadAsDom(j, out, st, w);
  std::string scratch;
  return ReadTimeText(j.View(scratch), out);
}
Status Read(const Node& j, JSONValue& out, DecodeState& st, Where w) {
  return ReadAsDom(j, out, st, w);
}

Status Read(const Json& j, JSONValue& out, DecodeState&, Where) {
  Result<JSONValue> v = WholeValue(j);
  if (!v) return v.error();
  out = std::move(*v);
  return lib::base::Ok();
}

Result<Json> ParseForRead(std::string_view text, bool fixTimes) {
  lib::json::ParseOptions o;
  o.deferInArrays = true;
  if (fixTimes) o.suffix = ZoneSuffix;
  return lib::json::ParseWith(text, o);
}

Result<JSONValue> WholeValue(const Json& j) {
  if (!j.is_structured() && !lib::json::IsDeferred(j)) return JSONValue(j);
  Result<Json> whole = lib::json::Resolve(j);
  if (!whole) return whole.error();
  return JSONValue(std::move(*whole));
}

Result<JSONValue> WholeValue(const Node& j) {
  Result<Json> dom = j.ToJson();
  if (!dom) return dom.error();
  return WholeValue(*dom);
}

namespace {

// Byte order of two keys; the first bytes tell most apart without a full
// comparison.
int CompareKeys(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) - static_cast<unsigned char>(b[0]);
  }
  return a.compare(b);
}

}  // namespace

bool FieldMatcher::Declared(std::string_view key) {
  // One comparison a declared key: stops at the first not below the input.
  for (; at_ < keys_.size(); ++at_) {
    const int c = CompareKeys(keys_[at_].key, key);
    if (c >= 0) return c == 0;
  }
  return false;
}

namespace {

bool IsASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The first declared key equal to `key` ignoring letter case.
const FieldKey* FoldMatch(FieldKeys keys, std::string_view key) {
  // Two ASCII keys equal ignoring letter case only at the same length (a
  // rune beyond ASCII can fold onto one within it: the Kelvin sign on k).
  const bool ascii = IsASCII(key);
  for (const FieldKey& k : keys) {
    if (ascii && k.key.size() != key.size() && IsASCII(k.key)) continue;
    if (lib::json::EqualFoldKey(k.key, key)) return &k;
  }
  return nullptr;
}

}  // namespace

int FieldMatcher::Match(std::string_view key) {
  if (Declared(key)) return static_cast<int>(keys_[at_].index);
  const FieldKey* k = FoldMatch(keys_, key);
  return k ? static_cast<int>(k->index) : -1;
}

namespace {

// Whether two keys are the same bytes. Keys are mostly short: one or two
// words compared at once, without a call.
bool SameKey(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  // The first and the last word, overlapping where the key is shorter.
  auto same = [&](auto word) {
    constexpr size_t w = sizeof word;
    auto at = [](const char* p) {
      decltype(word) x;
      std::memcpy(&x, p, w);
      return x;
    };
    return at(a.data()) == at(b.data()) && at(a.data() + n - w) == at(b.data() + n - w);
  };
  if (n >= 8) return same(uint64_t{});
  if (n >= 4) return same(uint32_t{});
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

int ExactField(FieldKeys keys, std::string_view key, size_t guess) {
  // Members often come in the order of the declared keys, some of them left
  // out: the few after the last found are tried first.
  for (size_t k = guess; k < keys.size() && k < guess + 4; ++k) {
    if (SameKey(keys[k].key, key)) return static_cast<int>(k);
  }
  size_t lo = 0, hi = keys.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = CompareKeys(keys[mid].key, key);
    if (c == 0) return static_cast<int>(mid);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

bool FoldsOntoField(FieldKeys keys, std::string_view key) {
  return FoldMatch(keys, key) != nullptr;
}

Error NotAnObject(std::string_view kind) {
  return TypeError(kind, "map[string]interface {}");
}

// ---- enumerations

bool IsAllowed(std::string_view v, std::span<const std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (a == v) return true;
  }
  return false;
}

Status ReadEnum(const Json& j, std::string& out, std::string_view name) {
  std::string text;
  if (!j.is_null()) {
    if (!j.is_string()) return TypeError(lib::json::KindOf(j), "string");
    text = j.get_ref<const std::string&>();
  }
  // The services add values over time: a value outside the list is kept as
  // it came (IsValid tells), so one new value never fails a whole answer.
  // Null stands for no value at all, which a required member cannot be.
  if (j.is_null()) return Error::New(" is not a valid " + std::string(name));
  out = std::move(text);
  return lib::base::Ok();
}

Status ReadEnum(const Node& j, std::string& out, std::string_view name) {
  if (!j.is_string()) {
    Result<Json> dom = j.ToJson();
    if (!dom) return dom.error();
    return ReadEnum(*dom, out, name);
  }
  j.AssignText(out);
  return lib::base::Ok();
}

Error InvalidEnumValue(std::string_view v, std::span<const std::string_view> allowed,
                       std::string_view name) {
  std::string list = "[";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i) list += ' ';
    list += allowed[i];
  }
  list += ']';
  return Error::New("invalid value '" + std::string(v) + "' for " + std::string(name) +
                    ": valid values are " + list);
}

// ---- plain text forms

std::string PlainText(double v) {
  return lib::base::FormatFloat(v, 'g', -1, 64);
}
std::string PlainText(const lib::base::Time& v) {
  Result<std::string> text = v.FormatRFC3339Nano();
  return text ? *text : std::string();
}

// ---- unions

bool IsEmptyObject(const Json& j) {
  return j.is_object() && j.empty();
}

Error DiscriminatorLookupError() {
  return Error::New("failed to unmarshal JSON into map for the discriminator lookup");
}

Error AnyOfError(std::string_view name) {
  return Error::New("data failed to match schemas in anyOf(" + std::string(name) + ")");
}

const std::string* Discriminator(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto& members = j.get_ref<const Json::object_t&>();
  auto it = members.find(key);
  if (it == members.end() || !it->second.is_string()) return nullptr;
  return &it->second.get_ref<const std::string&>();
}

// ---- the zone suffix of zoneless date-times

namespace {

bool Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Whether a string token's content is exactly YYYY-MM-DDThh:mm:ss(.d+)?
bool ZonelessDateTime(std::string_view s) {
  if (s.size() < 19) return false;
  if (!Digits(s, 0, 4) || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2) ||
      s[10] != 'T' || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' ||
      !Digits(s, 17, 2)) {
    return false;
  }
  if (s.size() == 19) return true;
  if (s[19] != '.' || s.size() == 20) return false;
  return Digits(s, 20, s.size() - 20);
}

}  // namespace

std::string_view ZoneSuffix(std::string_view token) {
  if (token.size() >= 19 && token[0] >= '0' && token[0] <= '9' && ZonelessDateTime(token)) {
    return "Z";
  }
  return {};
}

}  // namespace runtime
