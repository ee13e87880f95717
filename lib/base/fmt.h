#pragma once

// Go-style formatting: Sprintf and Errorf with Go's verbs and meanings.
//
//   Sprintf("invalid %s %q: expected a boolean", name, value)
//   Errorf("failed to list projects: %w", err)
//
// Supported verbs: %s %q %v %+v %d %t %x %X %f %.Nf %e %g %T %c %U %% and
// %w (Errorf only; elsewhere it formats like %v). Flags - + # 0 and space,
// widths and precisions (also *) as in Go; widths count runes.
// Wrong verbs and missing or extra arguments are written as Go writes them
// (%!d(string=x), %!s(MISSING), %!(EXTRA int=1)).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace lib::base {

// One formatted argument: a Go-like value.
struct FmtArg {
  enum class Kind { Nil, Bool, Int, Uint, Float, String, Bytes, Error, Duration, List, Map, Custom };
  Kind kind = Kind::Nil;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;         // String, Bytes, Custom (its %v text)
  Error err;             // Error (the %v text is err.Text(); "<nil>" when no error)
  std::vector<FmtArg> items;                      // List; Map as key, value, key, value...
  std::string typeName;  // Go's type name for %T and the %!verb(type=...) forms
};

// Hook for own types: define `FmtArg ToFmtArg(const MyType&)` in MyType's
// namespace, or give the type `std::string String() const` (used as %v/%s).
template <class T>
FmtArg MakeFmtArg(const T& v);

FmtArg ToFmtArg(std::nullptr_t);
FmtArg ToFmtArg(bool v);
FmtArg ToFmtArg(char v);  // a byte, as Go's uint8
FmtArg ToFmtArg(const char* v);
FmtArg ToFmtArg(std::string_view v);
FmtArg ToFmtArg(const std::string& v);
FmtArg ToFmtArg(const Error& v);
FmtArg ToFmtArg(std::chrono::nanoseconds v);  // Go's time.Duration

template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                        !std::is_same_v<T, char>,
                                    int> = 0>
FmtArg ToFmtArg(T v) {
  FmtArg a;
  if constexpr (std::is_signed_v<T>) {
    a.kind = FmtArg::Kind::Int;
    a.i = static_cast<int64_t>(v);
    a.typeName = sizeof(T) == 8 ? "int64" : sizeof(T) == 4 ? "int" : sizeof(T) == 2 ? "int16" : "int8";
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>) a.typeName = "int";
  } else {
    a.kind = FmtArg::Kind::Uint;
    a.u = static_cast<uint64_t>(v);
    a.typeName = sizeof(T) == 8 ? "uint64" : sizeof(T) == 4 ? "uint32" : sizeof(T) == 2 ? "uint16" : "uint8";
  }
  return a;
}

template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
FmtArg ToFmtArg(T v) {
  FmtArg a;
  a.kind = FmtArg::Kind::Float;
  a.f = static_cast<double>(v);
  a.typeName = sizeof(T) == 4 ? "float32" : "float64";
  return a;
}

template <class Rep, class Period,
          std::enable_if_t<!std::is_same_v<std::chrono::duration<Rep, Period>,
                                           std::chrono::nanoseconds>,
                           int> = 0>
FmtArg ToFmtArg(std::chrono::duration<Rep, Period> d) {
  return ToFmtArg(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

template <class T>
FmtArg ToFmtArg(const std::vector<T>& v) {
  FmtArg a;
  a.kind = FmtArg::Kind::List;
  for (const auto& x : v) a.items.push_back(MakeFmtArg(x));
  a.typeName = "[]" + (a.items.empty() ? MakeFmtArg(T{}).typeName : a.items[0].typeName);
  return a;
}

template <class K, class V, class C>
FmtArg ToFmtArg(const std::map<K, V, C>& m) {
  FmtArg a;
  a.kind = FmtArg::Kind::Map;
  for (const auto& [k, v] : m) {
    a.items.push_back(MakeFmtArg(k));
    a.items.push_back(MakeFmtArg(v));
  }
  a.typeName = "map[" + MakeFmtArg(K{}).typeName + "]" + MakeFmtArg(V{}).typeName;
  return a;
}

template <class T>
FmtArg ToFmtArg(const std::optional<T>& v) {
  if (!v) return ToFmtArg(nullptr);
  return MakeFmtArg(*v);
}

template <class T>
FmtArg ToFmtArg(const std::shared_ptr<T>& v) {
  if (!v) return ToFmtArg(nullptr);
  return MakeFmtArg(*v);
}

namespace detail {
template <class T, class = void>
struct HasStringMethod : std::false_type {};
template <class T>
struct HasStringMethod<T, std::void_t<decltype(std::declval<const T&>().String())>>
    : std::true_type {};
}  // namespace detail

template <class T>
FmtArg MakeFmtArg(const T& v) {
  if constexpr (detail::HasStringMethod<T>::value) {
    FmtArg a;
    a.kind = FmtArg::Kind::Custom;
    a.s = v.String();
    a.typeName = "custom";
    return a;
  } else {
    return ToFmtArg(v);
  }
}

// The formatter proper, over already converted arguments.
std::string SprintfArgs(std::string_view format, const std::vector<FmtArg>& args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfArgs(format, std::vector<FmtArg>{MakeFmtArg(args)...});
}

// fmt.Errorf: the text as Sprintf writes it (%w as %v); every Error given to
// a %w verb becomes a cause, in order (one or several, as Go wraps them).
Error ErrorfArgs(std::string_view format, const std::vector<FmtArg>& args);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfArgs(format, std::vector<FmtArg>{MakeFmtArg(args)...});
}

// Go's %q of a text: "..." with Go's escapes (strconv.Quote).
std::string Quote(std::string_view s);

}  // namespace lib::base
