// The dashboard's frame: the whole view of a 200x60 window with 1,000
// projects loaded, and one key's update followed by the view. Budget: under
// 2 ms of CPU a frame, scaled by the reference work measured in the same run
// (bench/calibration.h); a miss fails the program's exit.
#include <benchmark/benchmark.h>

#include "bench/budget.h"
#include "internal/tui/model.h"
#include "lib/term/color.h"

namespace {

tui::Model Loaded() {
  lib::term::SetColorProfile(lib::term::ColorProfile::ANSI256);
  tui::Model m = tui::NewModel(nullptr, nullptr, nullptr, "");
  tui::ProjectsLoadedMsg page;
  for (int i = 0; i < 1000; ++i) {
    corvane::Project p;
    p.ID = "6650a1b2-c3d4-4e5f-8102-03010000" + std::to_string(1000 + i);
    p.Name = "project-" + std::to_string(i) + "-with-a-longer-name-than-most";
    p.GitURL = "https://git.example.com/ada/" + p.Name + ".git";
    p.CreatedAt = "2024-05-24T09:12:00Z";
    p.UpdatedAt = "2024-06-01T10:00:00Z";
    page.Projects.push_back(std::move(p));
  }
  page.Page = 50;
  page.TotalPages = 50;
  page.TotalDocs = 1000;
  m.Update(page);
  m.Update(lib::tea::WindowSizeMsg{200, 60});
  m.Update(tui::ProjectSelectedMsg{page.Projects[0]});
  return m;
}

void BM_DashboardView(benchmark::State& state) {
  tui::Model m = Loaded();
  for (auto _ : state) benchmark::DoNotOptimize(m.View());
  bench::CpuBudget(state, 2);
}
BENCHMARK(BM_DashboardView)->Unit(benchmark::kMicrosecond);

void BM_KeyUpdateAndView(benchmark::State& state) {
  tui::Model m = Loaded();
  int n = 0;
  for (auto _ : state) {
    // Down through the list and back, so that the window scrolls.
    m.Update(lib::tea::KeyMsg{(n++ / 900) % 2 == 0 ? "j" : "k"});
    benchmark::DoNotOptimize(m.View());
  }
  bench::CpuBudget(state, 2);
}
BENCHMARK(BM_KeyUpdateAndView)->Unit(benchmark::kMicrosecond);

}  // namespace
