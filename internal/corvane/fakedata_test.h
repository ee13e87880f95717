#pragma once

// Small checks shared by the tests that run the facade against the fake
// deployment's default data set.

#include <gtest/gtest.h>

#include <utility>

#include "internal/corvane/errors.h"
#include "lib/base/result.h"

namespace corvane::fakedata {

// The value of a call that should succeed; the test fails otherwise.
template <class T>
T Must(lib::base::Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? std::move(*r) : T{};
}

inline void MustOK(const lib::base::Status& s) {
  EXPECT_TRUE(s.ok()) << s.error().Text();
}

// 200 for a success, else the HTTP status the error carries.
template <class T>
int StatusOf(const lib::base::Result<T>& r) {
  return r.ok() ? 200 : APIStatusCode(r.error());
}
inline int StatusOf(const lib::base::Status& s) {
  return s.ok() ? 200 : APIStatusCode(s.error());
}

}  // namespace corvane::fakedata
