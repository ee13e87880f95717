// The budgets of a Google Benchmark program, stated where the benchmark is
// and checked by bench/bench_main.cpp once every benchmark has run: a missed
// budget fails the program's exit. Each is kept in the run as a counter that
// the report leaves out.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace bench {

inline constexpr std::string_view kCpuBudget = "budget cpu_ms";
inline constexpr std::string_view kCounterBudget = "budget ";

// CPU time an iteration under `ms` milliseconds on the machine the budgets
// were set on: checked as a multiple of the reference work's CPU time
// (bench/calibration.h) measured in the same run.
inline void CpuBudget(benchmark::State& state, double ms) {
  state.counters[std::string(kCpuBudget)] = ms;
}

// The counter `name`, as the benchmark sets it, under `limit`.
inline void CounterBudget(benchmark::State& state, std::string_view name, double limit) {
  state.counters[std::string(kCounterBudget) + std::string(name)] = limit;
}

}  // namespace bench
