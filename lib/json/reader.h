#pragma once

// Reading JSON into nlohmann::json, with Go's encoding/json rules:
//
//   auto doc = lib::json::Parse(body);            // Result<nlohmann::json>
//   if (!doc) return doc.error();                 // "unexpected end of JSON input", ...
//   std::string owner;
//   TRY(lib::json::ReadMember(*doc, "owner", owner, "GitInfo"));
//
// Parse: strict grammar; invalid UTF-8 inside strings and lone surrogate
// escapes read as U+FFFD; nesting deeper than kMaxDepth fails cleanly (the
// parser never recurses); text after the value is refused; integer literals
// stay integers (non-negative ones as number_unsigned, negative ones as
// number_integer, as nlohmann does), literals with a fraction or an exponent
// become floats, and integers beyond 64 bits keep their digits (a value of
// their own, BigIntegerDigits: read as a float64 where a number is wanted,
// written back as received).
// A float literal beyond the float64 range reads as an infinity; the typed
// readers and the writer refuse it. Error texts give byte offsets and never
// quote the input.
//
// Typed reading follows Go's Unmarshal: JSON null leaves the target as it
// was (clears an optional or a list), a value of another JSON kind fails with
// "json: cannot unmarshal <kind> into Go struct field <record>.<key> of type <type>".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::json {

inline constexpr std::size_t kMaxDepth = 1000;
// What reading a document may hold in memory, per byte of its text: a
// document or a list of records that would take more fails with an error
// naming the limit. Small texts count as kMemoryFloorBytes.
inline constexpr std::size_t kMaxMemoryPerByte = 20;
inline constexpr std::size_t kMemoryFloorBytes = 64 * 1024;
// And whatever its text, no more than this in all: 20 times a large answer
// is more than many machines give a program.
inline constexpr std::size_t kMaxParsedBytes = std::size_t{2} << 30;

// Payload of every parse error (Go's *json.SyntaxError); As<SyntaxError>.
struct SyntaxError {
  std::string message;
  std::size_t offset = 0;  // byte index of the offending character; the input length at its end
};

// Payload of typed-read errors (Go's *json.UnmarshalTypeError).
struct UnmarshalTypeError {
  std::string value;   // "string", "number", "bool", "array", "object"
  std::string type;    // Go's type name: "string", "int64", "float64", "[]string", ...
  std::string record;  // empty outside a record
  std::string field;   // the record's JSON key
};

// The whole text as one JSON value.
base::Result<nlohmann::json> Parse(std::string_view text);
// Parse with another nesting limit (containers inside containers).
base::Result<nlohmann::json> Parse(std::string_view text, std::size_t maxDepth);
// Whether the text is one well-formed JSON value (json.Valid), within kMaxDepth.
bool Valid(std::string_view text);

// How ParseWith reads, for large answers read into records.
struct ParseOptions {
  std::size_t maxDepth = kMaxDepth;
  // Called with the text of every string token without escapes or bytes
  // above 0x7F (object keys included); what it returns is appended to the
  // decoded text. Error offsets count the appended bytes as if the text held
  // them, so errors read as those of the text with the suffixes written in.
  std::string_view (*suffix)(std::string_view body) = nullptr;
  // Leave every object or array that is an element of an array unparsed: it
  // becomes a deferred value (IsDeferred) referring to its text, parsed when
  // it is read (ParseDeferred). The whole text is still checked first, so
  // errors are those of Parse. Deferring stops four lists deep (deeper
  // elements are parsed with the list that holds them), as each level scans
  // its text once more. The text must outlive the DOM and every deferred
  // value taken from it.
  bool deferInArrays = false;
  // The most the parsed form may take (kMaxParsedBytes; tests lower it).
  std::size_t maxParsedBytes = kMaxParsedBytes;
};
base::Result<nlohmann::json> ParseWith(std::string_view text, const ParseOptions& options);

// The digits of a whole number beyond 64 bits, when the value is one.
std::optional<std::string_view> BigIntegerDigits(const nlohmann::json& v);

// Whether a value is a deferred element of a ParseWith DOM.
bool IsDeferred(const nlohmann::json& v);
// The value a deferred one stands for, parsed with the options it was
// deferred with (its own array elements deferred in turn); any other value
// is copied as it is.
base::Result<nlohmann::json> ParseDeferred(const nlohmann::json& v);
// A copy with every deferred value inside parsed in full, at any depth.
base::Result<nlohmann::json> Resolve(const nlohmann::json& v);

// Empties `v` in place, freeing every value in it without allocating: the
// value's own destructor first gathers a container's elements into a new
// list as long as the container, which fails (and ends the program) when
// memory has run out. For a document given up because it did not fit.
void Release(nlohmann::json& v) noexcept;

// Go's word for the JSON kind of a value, as its error texts use it:
// "string", "number", "bool", "array", "object" or "null" (a deferred value
// is the object or array it stands for).
std::string_view KindOf(const nlohmann::json& v);

// "json: cannot unmarshal <value> into Go struct field <record>.<field> of type <type>",
// or "... into Go value of type <type>" when record and field are empty.
base::Error TypeError(std::string_view value, std::string_view type, std::string_view record = {},
                      std::string_view field = {});

// Member lookup as Go matches keys: the exact key first, else the first member
// (in byte order) whose key equals it ignoring letter case. nullptr when the
// value is not an object or nothing matches. The input order of members is not
// kept, so when an object holds both "owner" and "Owner", "owner" wins.
const nlohmann::json* Find(const nlohmann::json& object, std::string_view key);
// Go's key comparison ignoring letter case (upper case of the lower case, per rune).
bool EqualFoldKey(std::string_view a, std::string_view b);

// Members of schemaless JSON (an event's payload, a run's free-form data),
// looked up by their exact key, letter case counting. Each gives nothing when
// the value is not an object, the member is missing, or it is of another kind.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key);
// A text member, an empty text included.
std::optional<std::string> StringMember(const nlohmann::json& object, std::string_view key);
// A finite number member as a float64 (a whole number beyond 64 bits from its digits).
std::optional<double> NumberMember(const nlohmann::json& object, std::string_view key);
// An object member.
const nlohmann::json* ObjectMember(const nlohmann::json& object, std::string_view key);

// Where a value sits, for error texts.
struct Where {
  std::string_view record;
  std::string_view field;
};

// Typed readers of one value. null: the target is unchanged.
base::Status Read(const nlohmann::json& v, std::string& out, Where where = {});
base::Status Read(const nlohmann::json& v, bool& out, Where where = {});
base::Status Read(const nlohmann::json& v, int64_t& out, Where where = {});  // integer literal only
base::Status Read(const nlohmann::json& v, int32_t& out, Where where = {});  // integer literal only
base::Status Read(const nlohmann::json& v, uint64_t& out, Where where = {});
base::Status Read(const nlohmann::json& v, double& out, Where where = {});  // any finite number
base::Status Read(const nlohmann::json& v, float& out, Where where = {});
// Any JSON value, copied as it is (Go's interface{}).
base::Status Read(const nlohmann::json& v, nlohmann::json& out, Where where = {});

// Consuming readers, for large answers: like Read, but texts are moved out of
// the value instead of copied, and a list's elements are released as they are
// read, so the DOM shrinks while the records grow. The value is left in an
// unspecified (valid) state; drop it afterwards.
base::Status Take(nlohmann::json& v, std::string& out, Where where = {});
base::Status Take(nlohmann::json& v, nlohmann::json& out, Where where = {});
nlohmann::json* Find(nlohmann::json& object, std::string_view key);

// Go's type name of a target, for error texts. A record type names itself
// with `static constexpr const char* kGoTypeName` (e.g. "strell.GitInfo"),
// or specialises this template.
template <class T>
struct GoTypeName {
  static std::string Get() {
    if constexpr (std::is_same_v<T, std::string>)
      return "string";
    else if constexpr (std::is_same_v<T, bool>)
      return "bool";
    else if constexpr (std::is_same_v<T, int64_t>)
      return "int64";
    else if constexpr (std::is_same_v<T, int32_t>)
      return "int32";
    else if constexpr (std::is_same_v<T, uint64_t>)
      return "uint64";
    else if constexpr (std::is_same_v<T, double>)
      return "float64";
    else if constexpr (std::is_same_v<T, float>)
      return "float32";
    else if constexpr (std::is_same_v<T, nlohmann::json>)
      return "interface {}";
    else
      return std::string(T::kGoTypeName);
  }
};
template <class T>
struct GoTypeName<std::vector<T>> {
  static std::string Get() { return "[]" + GoTypeName<T>::Get(); }
};
template <class T>
struct GoTypeName<std::optional<T>> {  // a pointer field: Go names the pointed-to type
  static std::string Get() { return GoTypeName<T>::Get(); }
};

// Whether the records of a list fit in memory: a list whose records (of
// `recordBytes` each) would take more than kMaxMemoryPerByte times the text
// of its elements (many empty objects) fails before any is made, with
// "json: 3000000 entries of <type> would take 1.4 GiB, more than 20 times
// their 8 MiB of text"; nor more than `maxBytes` whatever the text ("json:
// 90000000 entries of <type> would take 6.7 GiB, more than the 2 GiB one
// document may take").
base::Status CheckListMemory(const nlohmann::json& list, std::size_t recordBytes,
                             std::string_view type, std::size_t maxBytes = kMaxParsedBytes);

namespace detail {

// Read from a const value, Take from a mutable one.
template <class T>
base::Status ReadOrTake(const nlohmann::json& v, T& out, Where w) {
  return Read(v, out, w);
}
template <class T>
base::Status ReadOrTake(nlohmann::json& v, T& out, Where w) {
  return Take(v, out, w);
}

template <class J, class T>
base::Status OptionalFrom(J& v, std::optional<T>& out, Where w) {
  if (v.is_null()) {
    out.reset();
    return base::Ok();
  }
  T value{};
  if (base::Status st = ReadOrTake(v, value, w); !st) return st;
  out = std::move(value);
  return base::Ok();
}

template <class J, class T>
base::Status ListFrom(J& v, std::vector<T>& out, Where w) {
  if (v.is_null()) {
    out.clear();
    return base::Ok();
  }
  if (!v.is_array())
    return TypeError(KindOf(v), GoTypeName<std::vector<T>>::Get(), w.record, w.field);
  if constexpr (sizeof(T) > 64) TRY(CheckListMemory(v, sizeof(T), GoTypeName<T>::Get()));
  std::vector<T> items;
  items.reserve(v.size());
  for (J& e : v) {
    T item{};
    if (base::Status st = ReadOrTake(e, item, w); !st) return st;
    if constexpr (!std::is_const_v<J>) e = nullptr;  // release the element now
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return base::Ok();
}

template <class J, class T>
base::Status MemberFrom(J& object, std::string_view key, T& out, std::string_view record) {
  J* m = Find(object, key);
  if (!m) return base::Ok();
  return ReadOrTake(*m, out, Where{record, key});
}

}  // namespace detail

// An optional target (Go's pointer field): null clears it, anything else is
// read into a fresh value.
template <class T>
base::Status Read(const nlohmann::json& v, std::optional<T>& out, Where where = {}) {
  return detail::OptionalFrom(v, out, where);
}
template <class T>
base::Status Take(nlohmann::json& v, std::optional<T>& out, Where where = {}) {
  return detail::OptionalFrom(v, out, where);
}

// A list: null clears it; an array is read element by element (an element's
// error names the element type, as Go's does).
template <class T>
base::Status Read(const nlohmann::json& v, std::vector<T>& out, Where where = {}) {
  return detail::ListFrom(v, out, where);
}
template <class T>
base::Status Take(nlohmann::json& v, std::vector<T>& out, Where where = {}) {
  return detail::ListFrom(v, out, where);
}

// Any other target is read as it is (numbers, booleans, records with a Read
// of their own found by argument-dependent lookup).
template <class T>
base::Status Take(nlohmann::json& v, T& out, Where where = {}) {
  return Read(std::as_const(v), out, where);
}

// Reads the member `key` of `object` (found with Find) into out; a missing
// member leaves out unchanged. `record` names the record in error texts.
template <class T>
base::Status ReadMember(const nlohmann::json& object, std::string_view key, T& out,
                        std::string_view record = {}) {
  return detail::MemberFrom(object, key, out, record);
}
template <class T>
base::Status TakeMember(nlohmann::json& object, std::string_view key, T& out,
                        std::string_view record = {}) {
  return detail::MemberFrom(object, key, out, record);
}

}  // namespace lib::json
