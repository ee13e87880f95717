// The main of the benchmark programs. A benchmark that stops with an error
// (SkipWithError: a decode that failed, an answer not as expected) fails the
// run, so that it cannot pass for a figure, and so does a missed budget
// (bench/budget.h). Time budgets are multiples of the reference work's CPU
// time (bench/calibration.h), measured before and after the benchmarks; the
// median of those runs is the one the budgets are scaled by.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/budget.h"
#include "bench/calibration.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void TimeReferenceWork(std::vector<double>& into) {
  volatile std::uint64_t sink = 0;
  for (int i = 0; i < 5; ++i) {
    const double start = ThreadCpuMs();
    sink = sink + bench::ReferenceWork();
    into.push_back(ThreadCpuMs() - start);
  }
}

struct Goal {
  std::string what;
  double value = 0;
  double limit = 0;
  std::string detail;
  bool measured = true;
};

struct Measured {
  std::string name;
  double cpuMs = 0;       // an iteration's
  double cpuBudget = -1;  // ms, where the budgets were set
  std::vector<Goal> counters;
};

class Reporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown = runs;
    for (Run& r : shown) {
      failed |= r.error_occurred;
      Measured m;
      m.name = r.benchmark_name();
      if (r.iterations > 0) {
        m.cpuMs = r.cpu_accumulated_time * 1e3 / static_cast<double>(r.iterations);
      }
      for (auto it = r.counters.begin(); it != r.counters.end();) {
        const std::string& key = it->first;
        if (key == bench::kCpuBudget) {
          m.cpuBudget = it->second.value;
        } else if (key.starts_with(bench::kCounterBudget)) {
          const std::string counter = key.substr(bench::kCounterBudget.size());
          auto c = r.counters.find(counter);
          // A budget on a counter the benchmark did not set misses.
          const bool set = c != r.counters.end();
          m.counters.push_back({m.name + " " + counter, set ? c->second.value : 0, it->second.value,
                                set ? "" : "not measured", set});
        } else {
          ++it;
          continue;
        }
        it = r.counters.erase(it);
      }
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) measured.push_back(std::move(m));
    }
    ConsoleReporter::ReportRuns(shown);
  }

  bool failed = false;
  std::vector<Measured> measured;
};

// Prints a goal as bench/goals.sh does; true when it holds.
bool Check(const Goal& g) {
  const bool ok = g.measured && g.value < g.limit;
  std::printf("  goal: %s %.4g under %.4g%s%s%s: %s\n", g.what.c_str(), g.value, g.limit,
              g.detail.empty() ? "" : " (", g.detail.c_str(), g.detail.empty() ? "" : ")",
              ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<double> reference;
  TimeReferenceWork(reference);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  TimeReferenceWork(reference);
  std::sort(reference.begin(), reference.end());
  const double ref = (reference[reference.size() / 2 - 1] + reference[reference.size() / 2]) / 2;
  std::printf("reference work: %.2f ms of CPU in this run (%.2f ms where the budgets were set)\n",
              ref, bench::kReferenceMs);
  int missed = 0;
  for (const Measured& m : reporter.measured) {
    if (m.cpuBudget >= 0) {
      char detail[160];
      std::snprintf(detail, sizeof detail, "%.3f ms of CPU an iteration; %g ms where it was set",
                    m.cpuMs, m.cpuBudget);
      missed += !Check({m.name + " CPU / the reference work's", m.cpuMs / ref,
                        bench::BudgetRatio(m.cpuBudget), detail});
    }
    for (const Goal& g : m.counters) missed += !Check(g);
  }
  if (missed > 0) std::printf("%d goal(s) missed\n", missed);
  return reporter.failed || missed > 0 ? 1 : 0;
}
