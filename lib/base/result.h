#pragma once

// Result<T>: a value or an Error. Result<void> holds only the error.
//
//   Result<int> Parse(std::string_view s);
//   Result<Config> Load() {
//     int n = TRY(Parse("42"));   // returns the error early
//     ...
//   }

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/base/error.h"

namespace lib::base {

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {   // NOLINT: implicit
    assert(std::get<1>(v_) && "Result made from no error");
  }
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; no error when ok.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error err) : err_(std::move(err)) {}  // NOLINT: implicit; no error means success

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  Error error() const { return err_; }

 private:
  Error err_;
};

using Status = Result<void>;

inline Status Ok() {
  return Status();
}

namespace detail {
inline Error ErrorOf(const Error& e) {
  return e;
}
template <class T>
Error ErrorOf(const Result<T>& r) {
  return r.error();
}
// By value, so the statement expression never yields a dangling reference.
template <class T>
T ValueOf(Result<T>& r) {
  return std::move(r).value();
}
inline void ValueOf(Error&) {}
}  // namespace detail

}  // namespace lib::base

// TRY(expr): evaluates a Result (or an Error); on failure returns the error
// from the enclosing function, otherwise yields the value.
#define TRY(expr)                                                                                 \
  ({                                                                                              \
    auto&& try_result_ = (expr);                                                                  \
    if (::lib::base::Error try_err_ = ::lib::base::detail::ErrorOf(try_result_)) return try_err_; \
    ::lib::base::detail::ValueOf(try_result_);                                                    \
  })
