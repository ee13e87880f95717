// Building a tree of 300 commands with their flags and parsing one command
// line. Budget: under 1 ms of CPU for both together, scaled by the reference
// work measured in the same run (bench/calibration.h); a miss fails the
// program's exit.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>

#include "bench/budget.h"
#include "lib/cli/command.h"

namespace {

// Times the whole life of a command tree: each iteration builds the commands, binds their flags to
// fresh variables, parses one line and tears everything down again. The tree is linked by raw
// pointers, while two vectors in the loop body own the commands and the flag variables until the
// iteration ends.
struct Vars {
  bool b = false;
  std::string s;
  int i = 0;
  std::vector<std::string> list;
};

void BuildAndParse(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<lib::cli::Command>> cmds;
    // Each command has its own heap-allocated Vars, so the addresses bound to flags stay valid as
    // this vector grows.
    std::vector<std::unique_ptr<Vars>> vars;
    lib::cli::Command root("corvane", "root");
    std::ostringstream sink;
    root.SetOut(&sink);
    root.PersistentFlags().BoolVar(&vars.emplace_back(std::make_unique<Vars>())->b, "debug", false,
                                   "Enable verbose debug output");
    Vars* last = nullptr;
    // 20 groups of 14 commands make 280, and the groups themselves bring it to 300.
    for (int g = 0; g < 20; ++g) {
      auto group = std::make_unique<lib::cli::Command>("group" + std::to_string(g), "A group");
      for (int c = 0; c < 14; ++c) {
        auto cmd =
            std::make_unique<lib::cli::Command>("cmd" + std::to_string(c) + " <id>", "A command");
        auto& v = vars.emplace_back(std::make_unique<Vars>());
        cmd->Flags().BoolVarP(&v->b, "force", "f", false, "Skip confirmation");
        cmd->Flags().StringVar(&v->s, "name", "", "Name");
        cmd->Flags().IntVar(&v->i, "page", 1, "Page");
        cmd->Flags().StringSliceVar(&v->list, "tags", {}, "Tags");
        cmd->args = lib::cli::ExactArgs(1);
        cmd->run = [](lib::cli::Command&, const lib::cli::Args&) { return lib::base::Status(); };
        last = v.get();
        group->AddCommand(cmd.get());
        cmds.push_back(std::move(cmd));
      }
      root.AddCommand(group.get());
      cmds.push_back(std::move(group));
    }
    // Names the last command of the last group, the one whose variables last points to.
    auto st =
        root.Execute(lib::base::Context::Background(),
                     {"group19", "cmd13", "x", "--name", "n", "-f", "--page=3", "--tags", "a,b"});
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(last->i);
  }
  // The budget is in milliseconds, though the report shows microseconds.
  bench::CpuBudget(state, 1);
}
BENCHMARK(BuildAndParse)->Unit(benchmark::kMicrosecond);

}  // namespace
