// The reference work that the benchmarks' time budgets are scaled by: a fixed
// piece of CPU work of the kind the program does (a page of JSON records
// written out, parsed into a DOM and walked, in fresh memory), run in the same
// run as what a budget judges. A budget is set in milliseconds on one machine and checked
// as a multiple of the reference work's CPU time, so that it follows the speed
// and the load of the machine it runs on instead of the clock.
#pragma once

#include <cstdint>

namespace bench {

// The CPU milliseconds the reference work takes on the machine the budgets
// were set on (the 8-core EPYC virtual machine of docs/BENCHMARKS.md) with
// nothing else running. Estimated from the last decode measured so there
// (BM_StrellProjectsPage, 49.4 ms at load 1) and its ratio to the reference
// work, 2.06, measured in one run at load 20 on 2026-12-17. A run of
// bench/calibrate adds its own start, about 1 ms, to what the scripts pair.
inline constexpr double kReferenceMs = 24.0;

// The reference work; its result only keeps the compiler from dropping it.
std::uint64_t ReferenceWork();

// A budget in milliseconds as a multiple of the reference work's CPU time.
constexpr double BudgetRatio(double ms) {
  return ms / kReferenceMs;
}

}  // namespace bench
