#pragma once

// JSON documents on standard output: exactly one per command in JSON mode.
//
//   TRY(cliio::EmitJSON(projects));                     // records: see record.h
//   TRY(cliio::EmitJSONWithWebURL(project, cfg.WebURL("projects", id)));
//   TRY(cliio::EmitJSON(cliio::Object().Set("planId", id).Set("status", "deleted")));
//
// Documents are indented by two spaces and end with a line break; <, > and &
// in text are written \u003c, \u003e and \u0026. The empty-list rule: an
// absent top-level list prints [], and so does the first absent list member
// named "docs" of a top-level record; every other absent list prints null.
// The caller's value is never changed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/cliio/record.h"
#include "lib/base/result.h"
#include "lib/json/writer.h"

namespace cliio {

// A value already encoded as JSON (Go's json.RawMessage): checked, compacted
// and indented like the rest when written; empty text is null.
struct RawJSON {
  std::string text;
};

// Whether a document has the configured key masked (see EncodeJSON).
enum class Secrets { Masked, AsGiven };

namespace detail {
template <class T>
void Encode(lib::json::Writer& w, const T& v);
// A writer of the program's documents: the process-wide secret masked in
// what it writes unless told AsGiven.
lib::json::Writer NewWriter(lib::json::Style style, Secrets secrets = Secrets::Masked);
// The same for a writer made elsewhere, before it writes anything.
void UseSecrets(lib::json::Writer& w, Secrets secrets);
}  // namespace detail

// A small key-to-value object (Go's map[string]any): members in byte order
// of their keys, whatever order they were set in. Values are copied.
class Object {
 public:
  template <class T>
  Object& Set(std::string key, T value) {
    members_[std::move(key)] = [v = std::move(value)](lib::json::Writer& w) {
      detail::Encode(w, v);
    };
    return *this;
  }
  // Text is copied, never referred to.
  Object& Set(std::string key, const char* value) {
    return Set(std::move(key), std::string(value));
  }
  Object& Set(std::string key, std::string_view value) {
    return Set(std::move(key), std::string(value));
  }
  bool empty() const { return members_.empty(); }
  void WriteJSON(lib::json::Writer& w) const;

 private:
  std::map<std::string, std::function<void(lib::json::Writer&)>> members_;
};

namespace detail {

template <class>
inline constexpr bool kNoJSONForm = false;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using Elem = T;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
struct IsSmartPtr : std::false_type {};
template <class T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {
  using Inner = T;
};
template <class T, class D>
struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {
  using Inner = T;
};

template <class T>
struct IsTextMap : std::false_type {};
template <class V, class C, class A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsTextMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class T>
inline constexpr bool kIsByte = std::is_same_v<T, uint8_t> || std::is_same_v<T, std::byte>;

template <class T>
constexpr bool IsBytesList() {
  if constexpr (IsVector<T>::value) {
    return kIsByte<typename IsVector<T>::Elem>;
  } else if constexpr (IsOptional<T>::value) {
    return IsBytesList<typename IsOptional<T>::Inner>();
  } else {
    return false;
  }
}

template <class T>
constexpr bool IsList() {
  if constexpr (IsVector<T>::value) {
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return IsVector<typename IsOptional<T>::Inner>::value;
  } else {
    return false;
  }
}

struct FieldProbe {
  template <class V>
  void operator()(std::string_view, const V&, unsigned = 0) {}
};

template <class T>
concept Record = requires(const T& t, FieldProbe& f) {
  t.JSONFields(f);
};
template <class T>
concept CustomJSON = requires(const T& t, lib::json::Writer& w) {
  t.WriteJSON(w);
};

// The pointed-to type of a pointer, smart pointer or optional; void otherwise.
template <class T>
struct Referent {
  using type = void;
};
template <class T>
struct Referent<T*> {
  using type = std::remove_cv_t<T>;
};
template <class T>
struct Referent<std::optional<T>> {
  using type = T;
};
template <class T>
struct Referent<std::shared_ptr<T>> {
  using type = std::remove_cv_t<T>;
};
template <class T, class D>
struct Referent<std::unique_ptr<T, D>> {
  using type = std::remove_cv_t<T>;
};

bool IsEmptyJSONValue(const nlohmann::json& v);
void WriteBytes(lib::json::Writer& w, const void* data, size_t size);
void WriteEmptyList(lib::json::Writer& w);

template <class T>
bool IsEmpty(const T& v) {
  // nlohmann::json converts to anything, so it is told apart first.
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return IsEmptyJSONValue(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return v == nullptr || *v == '\0';
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(v).empty();
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    return v.text.empty();
  } else if constexpr (std::is_same_v<T, Object>) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value || std::is_pointer_v<T>) {
    return !v;
  } else if constexpr (IsVector<T>::value || IsTextMap<T>::value) {
    return v.empty();
  } else {
    return false;  // records are never empty
  }
}

// Whether a list member is the absent list.
template <class T>
bool IsAbsentList(const T& v, unsigned flags) {
  if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return (flags & AbsentWhenEmpty) != 0 && v.empty();
  }
}

template <class T>
void WriteRecord(lib::json::Writer& w, const T& v, bool docsRule);

struct FieldWriter {
  lib::json::Writer& w;
  bool docsRule = false;  // the first absent "docs" list prints []
  bool docsDone = false;

  // Members are named in the program's own text: keys are checked when it
  // is built, not each time one is written.
  template <class V>
  void operator()(lib::json::PlainKey name, const V& v, unsigned flags = 0) {
    if ((flags & OmitEmpty) != 0 && IsEmpty(v)) return;
    if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
      w.TextMember(name, v);
      return;
    }
    w.Key(name.text());
    if constexpr (IsList<V>()) {
      if (IsAbsentList(v, flags)) {
        if (docsRule && !docsDone && name.text() == "docs" && !IsBytesList<V>()) {
          docsDone = true;
          WriteEmptyList(w);
        } else {
          w.Null();
        }
        return;
      }
    }
    Encode(w, v);
  }
};

template <class T>
void WriteRecord(lib::json::Writer& w, const T& v, bool docsRule) {
  w.BeginObject();
  FieldWriter fields{w, docsRule};
  v.JSONFields(fields);
  w.EndObject();
}

template <class T>
void Encode(lib::json::Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    w.Value(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    w.Float(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    if (v == nullptr) {
      w.Null();
    } else {
      w.String(v);
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    if (v.text.empty()) {
      w.Null();  // as Go writes a nil json.RawMessage
    } else {
      w.Raw(v.text);
    }
  } else if constexpr (CustomJSON<T>) {
    v.WriteJSON(w);
  } else if constexpr (Record<T>) {
    WriteRecord(w, v, false);
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value || std::is_pointer_v<T>) {
    if (!v) {
      w.Null();
    } else {
      Encode(w, *v);
    }
  } else if constexpr (IsVector<T>::value) {
    if constexpr (kIsByte<typename IsVector<T>::Elem>) {
      WriteBytes(w, v.data(), v.size());
    } else {
      w.BeginArray();
      for (const auto& e : v) Encode(w, e);
      w.EndArray();
    }
  } else if constexpr (IsTextMap<T>::value) {
    std::vector<const typename T::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& e : v) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    w.BeginObject();
    for (const auto* e : entries) {
      w.Key(e->first);
      Encode(w, e->second);
    }
    w.EndObject();
  } else {
    static_assert(kNoJSONForm<T>, "this type has no JSON form: give it JSONFields or WriteJSON");
  }
}

// Whether writing the value could fail: it holds a number that may not be
// finite, an encoded fragment, a DOM value or a type that writes itself.
// Texts, flags, whole numbers and records, lists and maps of them cannot,
// and a value made of them only needs no check before it is streamed.
template <class T>
bool MayFail(const T& v);

struct FailureProbe {
  bool mayFail = false;
  template <class V>
  void operator()(std::string_view, const V& v, unsigned = 0) {
    if (!mayFail) mayFail = MayFail(v);
  }
};

template <class T>
bool MayFail(const T& v) {
  if constexpr (std::is_same_v<T, nlohmann::json> || std::is_floating_point_v<T> ||
                std::is_same_v<T, RawJSON> || CustomJSON<T>) {
    return true;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, const char*> ||
                       std::is_same_v<T, char*> ||
                       std::is_convertible_v<const T&, std::string_view>) {
    return false;
  } else if constexpr (Record<T>) {
    FailureProbe probe;
    v.JSONFields(probe);
    return probe.mayFail;
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value || std::is_pointer_v<T>) {
    return v && MayFail(*v);
  } else if constexpr (IsVector<T>::value) {
    if constexpr (kIsByte<typename IsVector<T>::Elem>) {
      return false;
    } else {
      for (const auto& e : v) {
        if (MayFail(e)) return true;
      }
      return false;
    }
  } else if constexpr (IsTextMap<T>::value) {
    for (const auto& e : v) {
      if (MayFail(e.second)) return true;
    }
    return false;
  } else {
    return true;
  }
}

// The value at the top of a document, where the empty-list rule applies.
template <class T>
void EncodeTop(lib::json::Writer& w, const T& v) {
  using R = typename Referent<T>::type;
  if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, RawJSON>) {
    Encode(w, v);
  } else if constexpr (IsOptional<T>::value && IsList<T>()) {
    if (v) {
      Encode(w, *v);
    } else if constexpr (IsBytesList<T>()) {
      w.Null();
    } else {
      WriteEmptyList(w);
    }
  } else if constexpr (Record<T> && !CustomJSON<T>) {
    WriteRecord(w, v, true);
  } else if constexpr (!std::is_void_v<R> && !std::is_same_v<R, nlohmann::json>) {
    if constexpr (Record<R> && !CustomJSON<R>) {
      if (!v) {
        w.Null();
      } else {
        WriteRecord(w, *v, true);
      }
    } else {
      Encode(w, v);
    }
  } else {
    Encode(w, v);
  }
}

// Writes the document `write` encodes to standard output as it is encoded,
// in pieces, with its final line break.
lib::base::Status StreamDocument(const std::function<void(lib::json::Writer&)>& write);
lib::base::Result<RawJSON> AppendWebURL(std::string compact, std::string_view webURL);

}  // namespace detail

// The document EmitJSON writes: the value with the empty-list rule, indented,
// with its final line break. With Secrets::Masked (every document shown, and every file written
// from a service's answers) the configured key is masked in it as lib::json::Writer::Masking says;
// AsGiven is for a file that must read back as the service gave it (a workspace's manifest of the
// user's own files).
template <class T>
lib::base::Result<std::string> EncodeJSON(const T& v, Secrets secrets = Secrets::Masked) {
  return lib::json::EncodeDocumentWith([&](lib::json::Writer& w) {
    detail::UseSecrets(w, secrets);
    detail::EncodeTop(w, v);
  });
}

// The value as compact JSON without a line break (one row of a JSON Lines
// file), the key masked.
template <class T>
lib::base::Result<std::string> EncodeCompactJSON(const T& v) {
  lib::json::Writer w = detail::NewWriter(lib::json::Style::Compact);
  detail::Encode(w, v);
  return std::move(w).Finish();
}

// Writes the value as one JSON document on standard output; an encoding
// error writes nothing. The value is checked first without being encoded,
// then written as it is encoded, so a document of many megabytes is never
// held whole.
template <class T>
lib::base::Status EmitJSON(const T& v) {
  if (detail::MayFail(v)) {
    lib::json::Writer check = lib::json::Writer::Checker(lib::json::Style::Indented);
    detail::EncodeTop(check, v);
    if (lib::base::Result<std::string> ok = std::move(check).Finish(); !ok) return ok.error();
  }
  return detail::StreamDocument([&](lib::json::Writer& w) { detail::EncodeTop(w, v); });
}

// Writes one document on standard output as `write` gives it, for a result
// that arrives in pieces (each written with WriteJSONValue). When `write`
// fails the document is left unfinished - no closing brackets, no final
// line break - so it cannot pass for a whole one; the error is returned.
lib::base::Status StreamJSON(const std::function<lib::base::Status(lib::json::Writer&)>& write);

// One value inside a streamed document, checked first as EmitJSON checks a
// whole one: a value that cannot be encoded writes nothing.
template <class T>
lib::base::Status WriteJSONValue(lib::json::Writer& w, const T& v) {
  lib::json::Writer check = lib::json::Writer::Checker();
  detail::Encode(check, v);
  if (lib::base::Result<std::string> ok = std::move(check).Finish(); !ok) return ok.error();
  detail::Encode(w, v);
  return lib::base::Ok();
}

// The value's JSON with the member "webUrl" added last when the value is an
// object and the address is not empty. A list, text, number or null, or an
// empty address, gives the value's own JSON unchanged.
template <class T>
lib::base::Result<RawJSON> WithWebURL(const T& v, std::string_view webURL) {
  lib::json::Writer w = detail::NewWriter(lib::json::Style::Compact);
  detail::EncodeTop(w, v);
  lib::base::Result<std::string> text = std::move(w).Finish();
  if (!text) return text.error();
  return detail::AppendWebURL(std::move(*text), webURL);
}

// WithWebURL, then EmitJSON; an error of WithWebURL writes nothing.
template <class T>
lib::base::Status EmitJSONWithWebURL(const T& v, std::string_view webURL) {
  lib::base::Result<RawJSON> raw = WithWebURL(v, webURL);
  if (!raw) return raw.error();
  return EmitJSON(*raw);
}

}  // namespace cliio
