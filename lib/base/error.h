#pragma once

// Error values in the manner of Go: a text, a chain of causes (one or
// several), an identity for sentinels and an optional typed payload.
//
//   inline const Error ErrNotFound = Error::New("not found");
//   Error e = Errorf("failed to get project: %w", ErrNotFound);   // fmt.h
//   Is(e, ErrNotFound)            -> true
//   As<StaleWriteError>(e)        -> const StaleWriteError* or nullptr
//
// An Error is cheap to copy (shared, immutable). A default-constructed Error
// is "no error" and tests false.

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace lib::base {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity (errors.New).
  static Error New(std::string text);
  // A new error with the given text whose causes are `causes` (fmt.Errorf %w).
  static Error Wrap(std::string text, std::vector<Error> causes);
  // A new error carrying a typed payload; As<T> finds it in any chain.
  template <class T>
  static Error WithPayload(std::string text, T payload, std::vector<Error> causes = {});

  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }

  // The error's text; empty for no error.
  const std::string& Text() const;
  // Direct causes, in order (Unwrap).
  const std::vector<Error>& Causes() const;

  // Identity: two Errors are the same error when they share their origin.
  bool SameAs(const Error& other) const { return data_ == other.data_; }
  friend bool operator==(const Error& a, const Error& b) { return a.data_ == b.data_; }

  // The payload of this error itself (not of its causes), or nullptr.
  template <class T>
  const T* Payload() const;

 private:
  struct Data {
    std::string text;
    std::vector<Error> causes;
    std::any payload;
  };
  explicit Error(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
  std::shared_ptr<const Data> data_;
};

// Whether `target` is `err` or anywhere in its causes (depth first, every branch).
bool Is(const Error& err, const Error& target);

// The first payload of type T in the chain (depth first), or nullptr.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const T* p = err.template Payload<T>()) return p;
  for (const Error& c : err.Causes()) {
    if (const T* p = As<T>(c)) return p;
  }
  return nullptr;
}

// errors.Join: one error whose text is the non-nil texts joined by "\n";
// no error when every argument is no error.
Error Join(const std::vector<Error>& errs);

// ---- implementation of the templates

template <class T>
Error Error::WithPayload(std::string text, T payload, std::vector<Error> causes) {
  auto d = std::make_shared<Data>();
  d->text = std::move(text);
  d->causes = std::move(causes);
  d->payload = std::move(payload);
  return Error(std::move(d));
}

template <class T>
const T* Error::Payload() const {
  if (!data_) return nullptr;
  return std::any_cast<T>(&data_->payload);
}

}  // namespace lib::base
