#pragma once

// Checks the generated clients' request tables share.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/net/http.h"

namespace clients_testing {

// Each header of `headers` has its value in `r`, or is absent where the
// value is null; `row` names the table row in failures.
inline void ExpectHeaders(const lib::net::Request& r,
                          const std::vector<std::pair<const char*, const char*>>& headers,
                          const std::string& row) {
  for (const auto& [h, v] : headers) {
    if (v) {
      EXPECT_TRUE(r.header.Has(h)) << row << ": " << h;
      EXPECT_EQ(r.header.Get(h), v) << row << ": " << h;
    } else {
      EXPECT_FALSE(r.header.Has(h)) << row << ": " << h;
    }
  }
}

}  // namespace clients_testing
