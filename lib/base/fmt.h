#pragma once

// Go-style formatting: Sprintf and Errorf with Go's verbs and meanings.
//
//   Sprintf("invalid %s %q: expected a boolean", name, value)
//   Errorf("failed to list projects: %w", err)
//   TRY(Wrapf(ListProjects(ctx), "failed to list projects: %w"))
//
// Supported verbs: %s %q %v %+v %d %t %x %X %f %.Nf %e %g %T %c %U %% and
// %w (Errorf only; elsewhere it formats like %v). Flags - + # 0 and space,
// widths and precisions (also *) as in Go; widths count runes.
// Wrong verbs and missing or extra arguments are written as Go writes them
// (%!d(string=x), %!s(MISSING), %!(EXTRA int=1)).

#include <chrono>
#include <cstddef>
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
#include "lib/base/result.h"

namespace lib::base {

// One formatted argument: a Go-like value.
struct FmtArg {
  enum class Kind {
    Nil,
    Bool,
    Int,
    Uint,
    Float,
    String,
    Bytes,
    Error,
    Duration,
    List,
    Map,
    Custom
  };
  Kind kind = Kind::Nil;
  bool b = false;
  int64_t i = 0;  // Int; Duration in nanoseconds
  uint64_t u = 0;
  double f = 0;
  std::string s;              // String, Bytes, Custom (its %v text)
  Error err;                  // Error (never "no error": that is Nil)
  std::vector<FmtArg> items;  // List; Map as key, value, key, value...
  std::string typeName;       // Go's type name for %T and the %!verb(type=...) forms
};

// Hook for own types: define `FmtArg ToFmtArg(const MyType&)` in MyType's
// namespace, or give the type `std::string String() const` (used as %v/%s).
template <class T>
FmtArg MakeFmtArg(const T& v);

inline FmtArg ToFmtArg(const FmtArg& v) {
  return v;
}
FmtArg ToFmtArg(std::nullptr_t);
FmtArg ToFmtArg(bool v);
FmtArg ToFmtArg(char v);  // a byte, as Go's uint8
FmtArg ToFmtArg(const char* v);
FmtArg ToFmtArg(std::string_view v);
FmtArg ToFmtArg(const std::string& v);
FmtArg ToFmtArg(const Error& v);                 // no error is Go's nil error: "<nil>"
FmtArg ToFmtArg(std::chrono::nanoseconds v);     // Go's time.Duration
FmtArg ToFmtArg(const std::vector<uint8_t>& v);  // Go's []byte
// Pointers other than C strings have no Go meaning here; convert them first.
template <class T>
FmtArg ToFmtArg(const T*) = delete;

namespace detail {
// Go's name of the integer type closest to T (Go's int is 64 bits).
template <class T>
constexpr const char* GoIntName() {
  if constexpr (std::is_same_v<T, char32_t> || std::is_same_v<T, wchar_t>)
    return "int32";
  else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>)
    return "int";
  else if constexpr (std::is_same_v<T, unsigned long>)
    return "uint";
  else if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 1 ? "int8" : sizeof(T) == 2 ? "int16" : sizeof(T) == 4 ? "int32" : "int64";
  } else {
    return sizeof(T) == 1   ? "uint8"
           : sizeof(T) == 2 ? "uint16"
           : sizeof(T) == 4 ? "uint32"
                            : "uint64";
  }
}
template <class T>
std::string ElemTypeName() {
  if constexpr (std::is_default_constructible_v<T>) return MakeFmtArg(T{}).typeName;
  return "interface {}";
}
}  // namespace detail

template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                        !std::is_same_v<T, char>,
                                    int> = 0>
FmtArg ToFmtArg(T v) {
  FmtArg a;
  if constexpr (std::is_signed_v<T> || std::is_same_v<T, char32_t>) {
    a.kind = FmtArg::Kind::Int;
    a.i = static_cast<int64_t>(v);
  } else {
    a.kind = FmtArg::Kind::Uint;
    a.u = static_cast<uint64_t>(v);
  }
  a.typeName = detail::GoIntName<T>();
  return a;
}

// An enumeration prints as its number, as a Go named integer type does.
template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
FmtArg ToFmtArg(T v) {
  return ToFmtArg(static_cast<std::underlying_type_t<T>>(v));
}

template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
FmtArg ToFmtArg(T v) {
  FmtArg a;
  a.kind = FmtArg::Kind::Float;
  a.f = static_cast<double>(v);
  a.typeName = sizeof(T) == 4 ? "float32" : "float64";
  return a;
}

template <
    class Rep, class Period,
    std::enable_if_t<!std::is_same_v<std::chrono::duration<Rep, Period>, std::chrono::nanoseconds>,
                     int> = 0>
FmtArg ToFmtArg(std::chrono::duration<Rep, Period> d) {
  return ToFmtArg(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

template <class T>
FmtArg ToFmtArg(const std::vector<T>& v) {
  FmtArg a;
  a.kind = FmtArg::Kind::List;
  a.items.reserve(v.size());
  for (const auto& x : v) a.items.push_back(MakeFmtArg(x));
  a.typeName = "[]" + detail::ElemTypeName<T>();
  return a;
}

namespace detail {
// Maps print with sorted keys whatever their order here (the formatter sorts).
template <class K, class V, class M>
FmtArg MapArg(const M& m) {
  FmtArg a;
  a.kind = FmtArg::Kind::Map;
  a.items.reserve(m.size() * 2);
  for (const auto& [k, v] : m) {
    a.items.push_back(MakeFmtArg(k));
    a.items.push_back(MakeFmtArg(v));
  }
  a.typeName = "map[" + ElemTypeName<K>() + "]" + ElemTypeName<V>();
  return a;
}
}  // namespace detail

template <class K, class V, class C, class A>
FmtArg ToFmtArg(const std::map<K, V, C, A>& m) {
  return detail::MapArg<K, V>(m);
}

template <class K, class V, class H, class E, class A>
FmtArg ToFmtArg(const std::unordered_map<K, V, H, E, A>& m) {
  return detail::MapArg<K, V>(m);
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

// The format of a Wrapf: checked where it is written to end in the %w that
// the wrapped error fills.
class WrapFormat {
 public:
  template <std::size_t N>
  consteval WrapFormat(const char (&format)[N])  // NOLINT: implicit, from a literal
      : text_(format, N - 1) {
    if (!EndsInWrap(text_)) WrapFormatMustEndInW();
  }
  std::string_view text() const { return text_; }

  static constexpr bool EndsInWrap(std::string_view f) {
    if (!f.ends_with("%w")) return false;
    std::size_t percents = 0;  // "%%w" is a plain "%w", no verb
    for (std::size_t i = f.size() - 1; i > 0 && f[i - 1] == '%'; --i) ++percents;
    return percents % 2 == 1;
  }

 private:
  // Not constexpr: reaching it stops the compilation of a format without its %w.
  static void WrapFormatMustEndInW() {}
  std::string_view text_;
};

// Context for a failure, in the manner of TRY: the result as it came, or on
// failure Errorf(format, args..., its error). The error is the last argument,
// for the %w that ends the format, so the text and the causes are those that
// Errorf gives.
//
//   Project p = TRY(Wrapf(svc.GetProject(ctx, id), "failed to get project %s: %w", id));
//   TRY(Wrapf(svc.DeleteProject(ctx, id), "failed to delete project: %w"));
template <class T, class... A>
Result<T> Wrapf(Result<T> result, WrapFormat format, const A&... args) {
  if (result.ok()) return result;
  return Errorf(format.text(), args..., result.error());
}

// Go's %q of a text: "..." with Go's escapes (strconv.Quote; see strconv.h).
std::string Quote(std::string_view s);

}  // namespace lib::base
