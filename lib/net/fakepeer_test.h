#pragma once

// What the client and transport tests share: a fake deployment to send to,
// and requests that must build.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "lib/base/context.h"
#include "lib/net/http.h"
#include "tests/fake/fake.h"

namespace lib::net::testing {

inline std::unique_ptr<fake::Server> StartFake(fake::Options o = {}) {
  return fake::MustStart(std::move(o));
}

inline Request Req(std::string method, const std::string& url, std::string body = "") {
  auto r = NewRequest(lib::base::Context(), std::move(method), url, body);
  EXPECT_TRUE(r.ok()) << url;
  return std::move(*r);
}

}  // namespace lib::net::testing
