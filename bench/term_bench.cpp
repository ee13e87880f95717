// A styled label-and-value screen of 1,000 rows, as `status` or a details
// command prints it: a title, then label rows with plain and muted values
// and status badges. Budget: under 5 ms of CPU a screen, scaled by the
// reference work measured in the same run (bench/calibration.h); a miss fails
// the program's exit.

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/budget.h"
#include "internal/cliio/output.h"
#include "internal/cliio/style.h"
#include "lib/term/color.h"

namespace {

void RenderScreen(benchmark::State& state, lib::term::ColorProfile profile) {
  lib::term::SetColorProfile(profile);
  std::vector<std::string> labels, values;
  for (int i = 0; i < 1000; ++i) {
    labels.push_back("Setting " + std::to_string(i));
    values.push_back("value-" + std::to_string(i * 7919) + " (" + std::to_string(i % 60) + "m0s)");
  }
  const char* statuses[] = {"ok", "pending", "failed", "running", "unknown"};
  std::ostringstream out, err;
  cliio::Streams saved = cliio::SetStreams(cliio::Streams{&out, &err, 0});
  for (auto _ : state) {
    out.str("");
    cliio::PrintTitle("Screen");
    for (int i = 0; i < 1000; ++i) {
      switch (i % 3) {
        case 0:
          cliio::PrintLabelValue(labels[i], values[i]);
          break;
        case 1:
          cliio::PrintLabelValueMuted(labels[i], values[i]);
          break;
        default:
          cliio::PrintLabelValue(labels[i], cliio::StatusBadge(statuses[i % 5]));
      }
    }
    benchmark::DoNotOptimize(out.str().size());
  }
  cliio::SetStreams(saved);
  bench::CpuBudget(state, 5);
}

void BM_LabelValueScreenColour(benchmark::State& state) {
  RenderScreen(state, lib::term::ColorProfile::ANSI256);
}
void BM_LabelValueScreenPlain(benchmark::State& state) {
  RenderScreen(state, lib::term::ColorProfile::None);
}

BENCHMARK(BM_LabelValueScreenColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelValueScreenPlain)->Unit(benchmark::kMillisecond);

}  // namespace
