#pragma once

// The large discovery run of corvane-fake, for benchmarks (data_large.cpp).

#include <cstdint>

#include "tests/fake/fake.h"

namespace fake {

inline constexpr const char* kLargeDiscoveryRun = "66f1d1000000000000000001";
inline constexpr const char* kLargeDiscoveryProject = "66f0a1b2-c3d4-4e5f-8102-0301000000ff";

// Serves the run with `values` measurement values drawn from `seed`; a
// search for page `failPage` of the values (0: none) is answered 500.
void InstallLargeDiscovery(Server& server, int values, uint64_t seed, int failPage = 0);

}  // namespace fake
