#pragma once

// The JSON codec behind generated records, enumerations, unions and
// wrappers. Included by generated sources only (it pulls in the JSON
// library); generated headers see the light declarations of model.h.
//
// Reading follows Go's encoding/json as the generated records use it: a
// value of the wrong JSON kind for a plain member is noted and reading goes
// on (the first such error is returned at the end of the read), while an
// error of a type with a reader of its own (a record with required members,
// an enumeration, a union, a wrapper, a time) stops the read at once.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/runtime/model.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/json/reader.h"
#include "lib/json/tape.h"
#include "lib/json/writer.h"

namespace runtime {

using Json = nlohmann::json;
using Node = lib::json::Node;
using Where = lib::json::Where;

// What a target is read from: a DOM value, or a value on a token tape
// (the elements of a list of records, read without a DOM).
template <class V>
concept Value = std::is_same_v<V, Json> || std::is_same_v<V, Node>;

// The writer of one JSON value with a sticky error of our own beside the
// writer's (an empty union, a time that cannot be written).
class Encoder {
 public:
  Encoder() : w(lib::json::Style::Compact) {}
  void Fail(lib::base::Error e) {
    if (!err) err = std::move(e);
  }
  bool ok() const { return !err && w.ok(); }
  lib::base::Result<std::string> Finish() &&;

  lib::json::Writer w;
  lib::base::Error err;
};

// A value of the wrong JSON kind for its target, in this program's words:
// "json: cannot read a string into HTTPValidationError.detail, a list of
// ValidationError". `type` is the target's type name as TypeName gives it;
// the error carries lib::json's UnmarshalTypeError payload.
lib::base::Error TypeError(std::string_view value, std::string_view type,
                           std::string_view record = {}, std::string_view field = {});
// The same words for a type error of lib::json; other errors unchanged.
lib::base::Error OwnWords(lib::base::Error e);

// The state of one read: the first deferred type error.
struct DecodeState {
  lib::base::Error deferred;
  void Defer(lib::base::Error e) {
    if (!deferred) deferred = std::move(e);
  }
};

// The error of writing a union that holds no value.
lib::base::Error EmptyUnionError(std::string_view typeName);

// ---- Go type names, for error texts

template <class T>
struct TypeName {
  static std::string Get() { return std::string(T::kTypeName); }
};
// Scalars as lib::json names them in its own error texts.
template <class T>
requires std::is_arithmetic_v<T> || std::is_same_v<T, std::string>
struct TypeName<T> {
  static std::string Get() { return lib::json::GoTypeName<T>::Get(); }
};
template <>
struct TypeName<lib::base::Time> {
  static std::string Get() { return "time.Time"; }
};
template <>
struct TypeName<JSONValue> {
  static std::string Get() { return lib::json::GoTypeName<Json>::Get(); }
};
template <class T>
struct TypeName<std::vector<T>> {
  static std::string Get() { return "[]" + TypeName<T>::Get(); }
};
template <class T>
struct TypeName<std::map<std::string, T>> {
  static std::string Get() { return "map[string]" + TypeName<T>::Get(); }
};
template <class T>
struct TypeName<std::optional<T>> {
  static std::string Get() { return TypeName<T>::Get(); }
};
template <class T>
struct TypeName<Box<T>> {
  static std::string Get() { return TypeName<T>::Get(); }
};

// ---- writing

void Write(Encoder& e, const std::string& v);
void Write(Encoder& e, bool v);
void Write(Encoder& e, int32_t v);
void Write(Encoder& e, int64_t v);
void Write(Encoder& e, double v);
void Write(Encoder& e, const lib::base::Time& v);
void Write(Encoder& e, const JSONValue& v);

template <class T>
concept Generated = requires(const T& t, Encoder& e) {
  t.WriteJSON(e);
};

template <Generated T>
void Write(Encoder& e, const T& v) {
  v.WriteJSON(e);
}
template <class T>
void Write(Encoder& e, const std::optional<T>& v) {
  if (v) {
    Write(e, *v);
  } else {
    e.w.Null();
  }
}
template <class T>
void Write(Encoder& e, const Box<T>& v) {
  if (v) {
    Write(e, *v);
  } else {
    e.w.Null();
  }
}
template <class T>
void Write(Encoder& e, const Nullable<T>& v) {
  if (const T* p = v.Get()) {
    Write(e, *p);
  } else {
    e.w.Null();
  }
}
template <class T>
void Write(Encoder& e, const std::vector<T>& v) {
  e.w.BeginArray();
  for (const T& x : v) Write(e, x);
  e.w.EndArray();
}
template <class T>
void Write(Encoder& e, const std::map<std::string, T>& v) {
  e.w.BeginObject();  // std::map keeps its keys in byte order
  for (const auto& [k, x] : v) {
    e.w.Key(k);
    Write(e, x);
  }
  e.w.EndObject();
}

// Record members, by kind: always written; written when present (an
// optional value, a list or map that exists, any value but nothing);
// written when set (a nullable member: its value or null).
template <class T>
void Put(Encoder& e, std::string_view key, const T& v) {
  e.w.Key(key);
  Write(e, v);
}
template <class T>
void PutIf(Encoder& e, std::string_view key, const std::optional<T>& v) {
  if (v) Put(e, key, *v);
}
template <class T>
void PutIf(Encoder& e, std::string_view key, const Box<T>& v) {
  if (v) Put(e, key, *v);
}
inline void PutIf(Encoder& e, std::string_view key, const JSONValue& v) {
  if (!v.IsNull()) Put(e, key, v);
}
template <class T>
void PutSet(Encoder& e, std::string_view key, const Nullable<T>& v) {
  if (v.IsSet()) Put(e, key, v);
}

// The compact JSON text of a value.
template <class T>
lib::base::Result<std::string> Encode(const T& v) {
  Encoder e;
  Write(e, v);
  return std::move(e).Finish();
}

// The compact JSON text written by a function.
template <class F>
lib::base::Result<std::string> EncodeWith(F&& write) {
  Encoder e;
  write(e);
  return std::move(e).Finish();
}

// Writes a record with extra keys: the declared members, then every extra
// key (an extra key equal to a declared one replaces it), keys sorted.
lib::base::Result<MappedMap> MergeExtras(lib::base::Result<std::string> declared,
                                         const JSONObject& extras);
void WriteMap(Encoder& e, const lib::base::Result<MappedMap>& members);

// The member map of a record: the members it writes, parsed back.
lib::base::Result<MappedMap> MembersOf(lib::base::Result<std::string> encoded);

// ---- reading

// Parses a text to be read into a target. The objects and arrays inside
// arrays stay unparsed until the list reader reaches them, so a long list
// never stands whole in the DOM beside its records; the text must outlive
// the DOM. fixTimes reads the text as fixJSON would repair it, without a copy.
lib::base::Result<Json> ParseForRead(std::string_view text, bool fixTimes);

// Any value read from such a DOM, in full.
lib::base::Result<JSONValue> WholeValue(const Json& j);
lib::base::Result<JSONValue> WholeValue(const Node& j);

// Reads into a target by its plain rules; type errors are deferred into st.
lib::base::Status Read(const Json& j, std::string& out, DecodeState& st, Where w);
lib::base::Status Read(const Json& j, bool& out, DecodeState& st, Where w);
lib::base::Status Read(const Json& j, int32_t& out, DecodeState& st, Where w);
lib::base::Status Read(const Json& j, int64_t& out, DecodeState& st, Where w);
lib::base::Status Read(const Json& j, double& out, DecodeState& st, Where w);
lib::base::Status Read(const Json& j, lib::base::Time& out, DecodeState& st, Where w);
lib::base::Status Read(const Json& j, JSONValue& out, DecodeState& st, Where w);
// The same from a tape: a text at once, any other value through its DOM form.
lib::base::Status Read(const Node& j, std::string& out, DecodeState& st, Where w);
lib::base::Status Read(const Node& j, bool& out, DecodeState& st, Where w);
lib::base::Status Read(const Node& j, int32_t& out, DecodeState& st, Where w);
lib::base::Status Read(const Node& j, int64_t& out, DecodeState& st, Where w);
lib::base::Status Read(const Node& j, double& out, DecodeState& st, Where w);
lib::base::Status Read(const Node& j, lib::base::Time& out, DecodeState& st, Where w);
lib::base::Status Read(const Node& j, JSONValue& out, DecodeState& st, Where w);

template <class T>
concept Readable = requires(T& t, const Json& j, DecodeState& st) {
  t.ReadJSON(j, st);
};
// A record that reads itself from a tape too.
template <class T>
concept TapeReadable = requires(T& t, const Node& j, DecodeState& st) {
  t.ReadJSON(j, st);
};

template <Readable T>
lib::base::Status Read(const Json& j, T& out, DecodeState& st, Where) {
  return out.ReadJSON(j, st);
}
template <TapeReadable T>
lib::base::Status Read(const Node& j, T& out, DecodeState& st, Where) {
  return out.ReadJSON(j, st);
}
// A type that reads only from a DOM (an enumeration, a union) reads the
// value's DOM form.
template <Readable T>
requires(!TapeReadable<T>) lib::base::Status Read(const Node& j, T& out, DecodeState& st, Where w) {
  lib::base::Result<Json> dom = j.ToJson();
  if (!dom) return dom.error();
  return Read(*dom, out, st, w);
}

template <Value V, class Opt>
lib::base::Status ReadOptional(const V& j, Opt& out, DecodeState& st, Where w) {
  if (j.is_null()) {
    out.reset();
    return lib::base::Ok();
  }
  const bool clean = !st.deferred;
  typename std::remove_reference_t<decltype(*out)> value{};
  if (lib::base::Status s = Read(j, value, st, w); !s) return s;
  if (clean && st.deferred) return lib::base::Ok();  // the value did not fit
  out = std::move(value);
  return lib::base::Ok();
}
template <Value V, class T>
lib::base::Status Read(const V& j, std::optional<T>& out, DecodeState& st, Where w) {
  return ReadOptional(j, out, st, w);
}
template <Value V, class T>
lib::base::Status Read(const V& j, Box<T>& out, DecodeState& st, Where w) {
  return ReadOptional(j, out, st, w);
}

// A wrapper reads in a session of its own: it is marked set first, null
// leaves no value, and any error is returned with the mark kept.
template <Value V, class T>
lib::base::Status Read(const V& j, Nullable<T>& out, DecodeState&, Where w) {
  out.MarkSet();
  if (j.is_null()) {
    out.Slot().reset();
    return lib::base::Ok();
  }
  if constexpr (std::is_same_v<V, Node> &&
                (std::is_same_v<T, std::string> || std::is_same_v<T, lib::base::Time>)) {
    // A text read from a tape's string defers nothing: no session of its own.
    if (j.is_string()) {
      if constexpr (std::is_same_v<T, std::string>) {
        if (!out.Slot()) out.Slot().emplace();
        j.AssignText(*out.Slot());
      } else {
        T value{};
        DecodeState unused;
        if (lib::base::Status s = Read(j, value, unused, w); !s) return s;
        out.Slot() = value;
      }
      return lib::base::Ok();
    }
  }
  T value{};
  DecodeState own;
  if (lib::base::Status s = Read(j, value, own, w); !s) return s;
  if (own.deferred) return own.deferred;
  out.Slot() = std::move(value);
  return lib::base::Ok();
}

// A deferred element of a list, parsed when reached: onto the list's tape
// for a record that reads from one, else into a DOM dropped once read.
template <class T>
lib::base::Status ReadDeferred(const Json& x, T& out, DecodeState& st, Where w,
                               lib::json::Tape& tape) {
  if constexpr (TapeReadable<T>) {
    TRY(tape.LoadDeferred(x));
    return Read(tape.Root(), out, st, w);
  } else {
    lib::base::Result<Json> item = lib::json::ParseDeferred(x);
    if (!item) return item.error();
    return Read(*item, out, st, w);
  }
}

template <Value V, class T>
lib::base::Status Read(const V& j, std::vector<T>& out, DecodeState& st, Where w) {
  if (j.is_null()) {
    out.clear();
    return lib::base::Ok();
  }
  if (!j.is_array()) {
    st.Defer(TypeError(lib::json::KindOf(j), TypeName<std::vector<T>>::Get(), w.record, w.field));
    return lib::base::Ok();
  }
  if constexpr (sizeof(T) > 64) TRY(lib::json::CheckListMemory(j, sizeof(T), TypeName<T>::Get()));
  std::vector<T> items;
  items.reserve(j.size());
  [[maybe_unused]] lib::json::Tape tape;  // one element at a time, its room kept
  for (const auto& x : j) {
    items.emplace_back();
    lib::base::Status s;
    if constexpr (std::is_same_v<V, Json>) {
      s = lib::json::IsDeferred(x) ? ReadDeferred(x, items.back(), st, w, tape)
                                   : Read(x, items.back(), st, w);
    } else {
      s = Read(x, items.back(), st, w);
    }
    if (!s) return s;
  }
  out = std::move(items);
  return lib::base::Ok();
}

template <Value V, class T>
lib::base::Status Read(const V& j, std::map<std::string, T>& out, DecodeState& st, Where w) {
  if (j.is_null()) {
    out.clear();
    return lib::base::Ok();
  }
  if (!j.is_object()) {
    st.Defer(TypeError(lib::json::KindOf(j), TypeName<std::map<std::string, T>>::Get(), w.record,
                       w.field));
    return lib::base::Ok();
  }
  std::map<std::string, T> items;
  for (const auto& [k, x] : j.items()) {
    T& item = items[std::string(k)];
    if (lib::base::Status s = Read(x, item, st, w); !s) return s;
  }
  out = std::move(items);
  return lib::base::Ok();
}

// A declared key and the index of its member, in a list sorted by key.
struct FieldKey {
  std::string_view key;
  size_t index;
};
using FieldKeys = std::span<const FieldKey>;

// Finds the member an input key selects: the exact key, else one equal to
// it ignoring letter case. Input keys must come in byte order, as a parsed
// object keeps them, so exact keys are found in one walk.
class FieldMatcher {
 public:
  explicit FieldMatcher(FieldKeys keys) : keys_(keys) {}
  // The member's index, or -1 for none.
  int Match(std::string_view key);
  // Whether the key is exactly a declared one.
  bool Declared(std::string_view key);

 private:
  FieldKeys keys_;
  size_t at_ = 0;
};

// The position in `keys` of the declared key equal to `key`, or -1;
// `guess` is the position tried first.
int ExactField(FieldKeys keys, std::string_view key, size_t guess = 0);
// Whether `key` selects a declared member by equality ignoring letter case.
bool FoldsOntoField(FieldKeys keys, std::string_view key);

// Reads an object of a tape's text member by member as the text gives
// them, without ordering them as a parsed object would: true when that read
// is the whole read, each key plain and exactly a declared one or matching
// none even ignoring case, no member given twice, and no error (hard or
// deferred into `st`). The outcome of such a read is the same in any order.
// Otherwise the caller reads again the ordered way, which gives the errors
// in the order of the keys and the last of the keys that select one member.
template <class R>
bool ReadAsWritten(const Node& j, R& target, FieldKeys keys, DecodeState& st) {
  constexpr size_t kWords = 4;
  if (keys.size() > 64 * kWords) return false;
  uint64_t seen[kWords] = {};
  size_t guess = 0;
  const bool whole = j.EachMemberAsWritten([&](std::string_view key, bool plain, const Node& v) {
    if (!plain) return false;
    const int at = ExactField(keys, key, guess);
    if (at < 0) return !FoldsOntoField(keys, key);
    guess = static_cast<size_t>(at) + 1;
    const uint64_t bit = uint64_t{1} << (at % 64);
    if (seen[at / 64] & bit) return false;
    seen[at / 64] |= bit;
    return static_cast<bool>(target.ReadField(keys[static_cast<size_t>(at)].index, v, st));
  });
  return whole && !st.deferred;
}

// A record with a reader of its own: the input must be an object or null;
// it is read into a fresh record, which replaces the target only when the
// whole read succeeded (null gives an empty record).
lib::base::Error NotAnObject(std::string_view kind);

template <Value V, class R>
lib::base::Status ReadFresh(const V& j, R& out, FieldKeys keys) {
  if (!j.is_object() && !j.is_null()) return NotAnObject(lib::json::KindOf(j));
  if constexpr (std::is_same_v<V, Node>) {
    if (j.is_object()) {
      R fresh;
      DecodeState st;
      if (ReadAsWritten(j, fresh, keys, st)) {
        out = std::move(fresh);
        return lib::base::Ok();
      }
    }
  }
  R fresh;
  DecodeState st;
  if (j.is_object()) {
    FieldMatcher m(keys);
    for (const auto& [k, v] : j.items()) {
      const int i = m.Match(k);
      if (i < 0) continue;
      if (lib::base::Status s = fresh.ReadField(static_cast<size_t>(i), v, st); !s) return s;
    }
  }
  if (st.deferred) return st.deferred;
  out = std::move(fresh);
  return lib::base::Ok();
}

// A record without a reader of its own is read in place: members the input
// lacks keep their values, null changes nothing.
template <Value V, class R>
lib::base::Status ReadInPlace(const V& j, R& out, DecodeState& st, FieldKeys keys) {
  if (j.is_null()) return lib::base::Ok();
  if (!j.is_object()) {
    st.Defer(TypeError(lib::json::KindOf(j), TypeName<R>::Get()));
    return lib::base::Ok();
  }
  if constexpr (std::is_same_v<V, Node>) {
    // A read that is not whole is done again over what it set: each member
    // it set is set again, and an error leaves the record to be dropped.
    DecodeState own;
    if (ReadAsWritten(j, out, keys, own)) return lib::base::Ok();
  }
  FieldMatcher m(keys);
  for (const auto& [k, v] : j.items()) {
    const int i = m.Match(k);
    if (i < 0) continue;
    if (lib::base::Status s = out.ReadField(static_cast<size_t>(i), v, st); !s) return s;
  }
  return lib::base::Ok();
}

// A record that keeps extra keys: read fresh (the object test first only
// when it has a required member), then every input key that is not exactly
// a declared key goes into AdditionalProperties.
template <Value V, class R>
lib::base::Status ReadWithExtras(const V& j, R& out, FieldKeys keys, bool objectTest) {
  if (objectTest && !j.is_object() && !j.is_null()) return NotAnObject(lib::json::KindOf(j));
  const std::string record = TypeName<R>::Get();
  R fresh;
  DecodeState st;
  if (j.is_object()) {
    FieldMatcher m(keys);
    for (const auto& [k, v] : j.items()) {
      const int i = m.Match(k);
      if (i >= 0) {
        if (lib::base::Status s = fresh.ReadField(static_cast<size_t>(i), v, st); !s) return s;
      } else if (lib::json::EqualFoldKey(k, "AdditionalProperties")) {
        // Go reads a key naming the extra-keys field into it first.
        if (lib::base::Status s = Read(v, fresh.AdditionalProperties, st, Where{record, k}); !s)
          return s;
      }
    }
  } else if (!j.is_null()) {
    st.Defer(TypeError(lib::json::KindOf(j), record));
  }
  if (st.deferred) return st.deferred;
  out = std::move(fresh);
  JSONObject extras;
  if (j.is_object()) {
    FieldMatcher m(keys);
    for (const auto& [k, v] : j.items()) {
      if (m.Declared(k)) continue;
      lib::base::Result<JSONValue> value = WholeValue(v);
      if (!value) return value.error();
      extras.emplace(std::string(k), std::move(*value));
    }
  }
  out.AdditionalProperties = std::move(extras);
  return lib::base::Ok();
}

// Reads a whole JSON text into a target: the read's own error, else its
// first deferred error.
template <class T>
lib::base::Status Unmarshal(std::string_view text, T& out) {
  lib::base::Result<Json> doc = ParseForRead(text, false);
  if (!doc) return doc.error();
  DecodeState st;
  if (lib::base::Status s = Read(*doc, out, st, Where{}); !s) return s;
  return st.deferred;
}

// A value read in a session of its own (a union member, a wrapper's value).
template <class T>
lib::base::Status ReadOwn(const Json& j, T& out) {
  DecodeState st;
  if (lib::base::Status s = Read(j, out, st, Where{}); !s) return s;
  return st.deferred;
}

// ---- enumerations

// Reads an enumeration's text as it came, allowed or not; null fails
// (" is not a valid <Name>").
lib::base::Status ReadEnum(const Json& j, std::string& out, std::string_view name);
lib::base::Status ReadEnum(const Node& j, std::string& out, std::string_view name);
bool IsAllowed(std::string_view v, std::span<const std::string_view> allowed);
// "invalid value '<v>' for <Name>: valid values are [a b c]".
lib::base::Error InvalidEnumValue(std::string_view v, std::span<const std::string_view> allowed,
                                  std::string_view name);

// ---- unions

bool IsEmptyObject(const Json& j);
lib::base::Error DiscriminatorLookupError();
lib::base::Error AnyOfError(std::string_view name);
// The discriminator's text when it is a JSON string; nullptr otherwise.
const std::string* Discriminator(const Json& j, std::string_view key);

// A one-of member chosen by the discriminator, read by its own rules; on
// failure the member stays empty and the error names union and member.
template <class T>
lib::base::Status ReadVariant(const Json& j, Box<T>& slot, std::string_view unionName,
                              std::string_view memberName) {
  T value{};
  if (lib::base::Status s = ReadOwn(j, value); !s) {
    slot.reset();
    return lib::base::Error::Wrap("failed to unmarshal " + std::string(unionName) + " as " +
                                      std::string(memberName) + ": " + s.error().Text(),
                                  {s.error()});
  }
  slot = std::move(value);
  return lib::base::Ok();
}

template <class T>
concept OneOfUnion = requires {
  T::kOneOf;
};

// Whether a decoded any-of member counts as empty: it writes exactly {}, or
// it is a one-of holding nothing.
template <class T>
bool CountsAsEmpty(const T& v) {
  if constexpr (OneOfUnion<T>) {
    if (v.IsEmpty()) return true;
  }
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, lib::base::Time> || std::is_same_v<T, JSONValue>) {
    return false;
  } else {
    lib::base::Result<std::string> text = Encode(v);
    return text.ok() && *text == "{}";
  }
}
template <class T>
bool CountsAsEmpty(const std::vector<T>&) {
  return false;
}
template <class T>
bool CountsAsEmpty(const std::map<std::string, T>& v) {
  return v.empty();
}

// Tries one any-of member: read the whole input as its type; it is taken
// when the read succeeds and it does not count as empty.
template <class Slot>
bool TryAnyOf(const Json& j, Slot& slot) {
  typename std::remove_reference_t<decltype(*slot)> value{};
  if (!ReadOwn(j, value).ok()) return false;
  if (CountsAsEmpty(value)) return false;
  slot = std::move(value);
  return true;
}

// ---- plain text forms, for error texts

inline std::string PlainText(const std::string& v) {
  return v;
}
inline std::string PlainText(bool v) {
  return v ? "true" : "false";
}
inline std::string PlainText(int32_t v) {
  return std::to_string(v);
}
inline std::string PlainText(int64_t v) {
  return std::to_string(v);
}
std::string PlainText(double v);
std::string PlainText(const lib::base::Time& v);
inline std::string PlainText(const StringEnum& v) {
  return v.String();
}
template <class T>
std::string PlainText(const std::optional<T>& v) {
  return v ? PlainText(*v) : std::string("<nil>");
}
template <class T>
std::string PlainText(const Box<T>& v) {
  return v ? PlainText(*v) : std::string("<nil>");
}
template <class T>
std::string PlainText(const Nullable<T>& v) {
  return v.Get() ? PlainText(*v.Get()) : std::string("<nil>");
}
template <class T>
std::string PlainText(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += PlainText(v[i]);
  }
  return out + "]";
}
// An absent list reads as an empty one, as Go prints a nil slice.
template <class T>
std::string PlainText(const std::optional<std::vector<T>>& v) {
  return v ? PlainText(*v) : std::string("[]");
}

// ---- wrappers and top-level texts

template <class T>
lib::base::Result<std::string> MarshalNullable(const Nullable<T>& v) {
  return Encode(v);
}
template <class T>
lib::base::Status UnmarshalNullable(std::string_view text, Nullable<T>& out) {
  out.MarkSet();
  lib::base::Result<Json> doc = ParseForRead(text, false);
  if (!doc) return doc.error();
  DecodeState st;
  return Read(*doc, out, st, Where{});
}

// A union alone: empty output without an error when it holds nothing.
template <class U>
lib::base::Result<std::string> MarshalUnion(const U& u) {
  if (u.IsEmpty()) return std::string();
  return Encode(u);
}

// A union's UnmarshalJSON: the accept-empty short cut also takes empty text.
template <class U>
lib::base::Status UnmarshalUnion(std::string_view text, U& u, bool acceptEmpty) {
  if (acceptEmpty && (text.empty() || text == "{}")) {
    u = U();
    return lib::base::Ok();
  }
  lib::base::Result<Json> doc = ParseForRead(text, false);
  if (!doc) {
    // Text that is not JSON matches no member.
    u = U();
    if constexpr (OneOfUnion<U>) {
      return DiscriminatorLookupError();
    } else {
      std::string_view name = U::kTypeName;
      return AnyOfError(name.substr(name.rfind('.') + 1));
    }
  }
  return ReadOwn(*doc, u);
}

// A date-time as the services write it: RFC 3339, or a date and time
// without a zone, which they mean as UTC. The error never quotes the text.
lib::base::Result<lib::base::Time> ParseServiceTime(std::string_view text);

// fixJSON's rule for one string token's text: "Z" for exactly a date-time
// without a zone, else nothing.
std::string_view ZoneSuffix(std::string_view token);

}  // namespace runtime
