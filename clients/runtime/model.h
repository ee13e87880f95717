#pragma once

// The building blocks of generated wire records, shared by every client:
// Box (an optional value kept on the heap, so records may refer to
// themselves), Nullable (a value, a null or nothing), JSONValue (any JSON
// value), the base of string enumerations and the hooks by which records
// are written and read. This header stays light: it declares the JSON DOM
// type without pulling in the JSON library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace lib::json {
class Node;
}  // namespace lib::json

namespace runtime {

class Encoder;
struct DecodeState;

// An optional value held on the heap, copied deeply. It behaves like
// std::optional but accepts a type that is still incomplete where the Box
// is declared.
template <class T>
class Box {
 public:
  Box() = default;
  Box(std::nullopt_t) {}                               // NOLINT: implicit, as std::optional
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  Box& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  ~Box() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  T& value() { return *p_; }
  const T& value() const { return *p_; }
  void reset() { p_.reset(); }
  template <class... A>
  T& emplace(A&&... a) {
    p_ = std::make_unique<T>(std::forward<A>(a)...);
    return *p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// Scalars are kept inline; records, unions and enumerations in a Box.
template <class T>
inline constexpr bool kInlineValue =
    std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, lib::base::Time>;

template <class T>
using Storage = std::conditional_t<kInlineValue<T>, std::optional<T>, Box<T>>;

// A nullable member: unset, set to null, or set to a value. The generated
// wrappers (NullableString, NullableGitInfo, ...) derive from it and add
// MarshalJSON and UnmarshalJSON.
template <class T>
class Nullable {
 public:
  using value_type = T;

  Nullable() = default;

  // The value; nullptr when unset or null.
  const T* Get() const { return value_ ? &*value_ : nullptr; }
  T* Get() { return value_ ? &*value_ : nullptr; }
  // Stores the value (std::nullopt stores null) and marks the member set.
  void Set(std::optional<T> v) {
    if (v) {
      value_ = std::move(*v);
    } else {
      value_.reset();
    }
    isSet_ = true;
  }
  bool IsSet() const { return isSet_; }
  void Unset() {
    value_.reset();
    isSet_ = false;
  }

  // For the codec: marks the member set without touching the value.
  void MarkSet() { isSet_ = true; }
  Storage<T>& Slot() { return value_; }

 private:
  Storage<T> value_;
  bool isSet_ = false;
};

// Any JSON value, as it was read (objects, arrays, strings, numbers, bools)
// or nothing (JSON null). Copies share the immutable value.
class JSONValue {
 public:
  JSONValue() = default;
  explicit JSONValue(const nlohmann::json& v);
  explicit JSONValue(nlohmann::json&& v);
  static JSONValue String(std::string s);
  static JSONValue Number(double v);
  static JSONValue Bool(bool v);
  // Parses JSON text (the reader's rules); null gives nothing.
  static lib::base::Result<JSONValue> Parse(std::string_view text);

  // Whether it holds nothing (JSON null included).
  bool IsNull() const { return v_ == nullptr; }
  // The DOM value; a null DOM value when it holds nothing. Include
  // <nlohmann/json.hpp> to use it.
  const nlohmann::json& Json() const;
  // The compact JSON text ("null" when it holds nothing).
  lib::base::Result<std::string> MarshalJSON() const;
  friend bool operator==(const JSONValue& a, const JSONValue& b);

 private:
  std::shared_ptr<const nlohmann::json> v_;
};

using JSONObject = std::map<std::string, JSONValue>;

// The member map of a record (MappedNullable's ToMap).
using MappedMap = std::map<std::string, JSONValue>;

// A record that gives its member map.
template <class T>
concept MappedNullable = requires(const T& t) {
  { t.ToMap() } -> std::same_as<lib::base::Result<MappedMap>>;
};

// The base of generated string enumerations: the text, any text at all;
// only reading and IsValid check it against the allowed values.
class StringEnum {
 public:
  StringEnum() = default;
  StringEnum(std::string v) : value_(std::move(v)) {}  // NOLINT: implicit
  StringEnum(std::string_view v) : value_(v) {}        // NOLINT: implicit
  StringEnum(const char* v) : value_(v ? v : "") {}    // NOLINT: implicit
  const std::string& String() const { return value_; }
  bool empty() const { return value_.empty(); }
  friend bool operator==(const StringEnum& a, const StringEnum& b) { return a.value_ == b.value_; }
  friend bool operator==(const StringEnum& a, std::string_view b) { return a.value_ == b; }
  friend bool operator<(const StringEnum& a, const StringEnum& b) { return a.value_ < b.value_; }

 protected:
  std::string value_;
};

// The allowed values of a generated enumeration: constant data, so that no
// constructor runs for them at start-up; indexing and iterating give values
// of the enumeration, made as they are read.
template <class E, size_t N>
struct EnumValues {
  std::array<std::string_view, N> texts;

  static constexpr size_t size() { return N; }
  E operator[](size_t i) const { return E(texts[i]); }

  struct iterator {
    const std::string_view* at;
    E operator*() const { return E(*at); }
    iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator==(const iterator&) const = default;
  };
  iterator begin() const { return {texts.data()}; }
  iterator end() const { return {texts.data() + N}; }
};

// Getters on a missing record: Get(ptr, &Record::GetName) gives the zero
// value (or "nothing and false" for the Ok forms) when ptr is null.
template <class T, class R>
std::decay_t<R> Get(const T* record, R (T::*getter)() const) {
  if (!record) return std::decay_t<R>{};
  return (record->*getter)();
}

// The absence test of optional members.
template <class T>
bool IsNil(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool IsNil(const Box<T>& v) {
  return !v.has_value();
}
template <class T>
bool IsNil(const T* v) {
  return v == nullptr;
}
template <class T>
bool IsNil(const std::shared_ptr<T>& v) {
  return v == nullptr;
}
inline bool IsNil(std::nullptr_t) {
  return true;
}
inline bool IsNil(const JSONValue& v) {
  return v.IsNull();
}

// Statics shared by getters that must answer with an empty value.
template <class T>
const T& EmptyValue() {
  static const T empty{};
  return empty;
}

}  // namespace runtime
