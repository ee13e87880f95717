// Tests of the benchmark-repeat flag checks, the mode and the summary.

#include "internal/commands/benchruns/benchruns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace commands::benchruns {
namespace {

// Both fields are empty when the flags are accepted but imply no mode, as with no arguments, so a
// row has to compare the two together.
struct Outcome {
  std::string err;  // empty: accepted
  std::string mode;
};

// Runs `x <args>` with the three flags and gives what Check then Mode say.
Outcome run(const std::vector<std::string>& args) {
  // Declared before root, so it is destroyed after it: root is given this command's address and
  // must not outlive it.
  lib::cli::Command leaf("x", "");
  lib::cli::Command root("corvane", "");
  lib::cli::Command* x = &leaf;
  std::string mode;
  int64_t runs = 0, maxRuns = 0;
  x->Flags().StringVar(&mode, "eval-mode", "", "");
  x->Flags().Int64Var(&runs, "eval-runs", 0, "");
  x->Flags().Int64Var(&maxRuns, "max-runs", 0, "");
  Outcome o;
  // Captures by reference, which holds because Execute is called below while these locals are
  // still alive. By the time the body runs, parsing has put the flag values into mode, runs and
  // maxRuns.
  x->run = [&](lib::cli::Command& cmd, const lib::cli::Args&) -> lib::base::Status {
    TRY(Check(cmd, mode, runs, maxRuns, 500, 500));
    // Assigned only when both calls succeed; after a refusal TRY returns first and the mode stays
    // empty, as the failing rows expect.
    o.mode = TRY(Mode(cmd, mode));
    return lib::base::Ok();
  };
  root.AddCommand(x);
  // The words start at the sub-command's name, without the program's own, so root picks x and the
  // rest are its flags.
  std::vector<std::string> argv = {"x"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (auto st = root.Execute(lib::base::Context::Background(), argv); !st.ok()) {
    o.err = st.error().Text();
  }
  return o;
}

TEST(BenchrunsTest, CheckThenMode) {
  // The rows take both edges of the range (0 and 501 refused, 500 accepted) and the order of the
  // checks. A count of 0 beside --max-runs reports the range, not the conflict, since Check ends
  // before Mode is called; a bad mode with a count of 0 reports the mode. An explicitly empty mode
  // counts as none.
  struct Row {
    std::vector<std::string> args;
    std::string err;
    std::string mode;
  } rows[] = {
      {{}, "", ""},
      {{"--eval-runs", "0"}, "--eval-runs must be between 1 and 500, got 0", ""},
      {{"--eval-runs", "501"}, "--eval-runs must be between 1 and 500, got 501", ""},
      {{"--max-runs", "-1"}, "--max-runs must be between 1 and 500, got -1", ""},
      {{"--eval-runs", "5"}, "", "fixed"},
      {{"--eval-runs", "500"}, "", "fixed"},
      {{"--max-runs", "50"}, "", "until_stable"},
      {{"--eval-mode", "until_stable"}, "", "until_stable"},
      {{"--eval-mode", "fixed", "--eval-runs", "5"}, "", "fixed"},
      {{"--eval-mode", "until_stable", "--max-runs", "9"}, "", "until_stable"},
      {{"--eval-runs", "3", "--max-runs", "10"},
       "--eval-runs sets a fixed number of runs and --max-runs a cap for until_stable; pass one",
       ""},
      {{"--eval-runs", "0", "--max-runs", "10"},
       "--eval-runs must be between 1 and 500, got 0",
       ""},
      {{"--eval-mode", "until_stable", "--eval-runs", "3"},
       "--eval-runs sets a fixed number of runs; with until_stable, use --max-runs",
       ""},
      {{"--eval-mode", "fixed", "--max-runs", "10"},
       "--max-runs caps until_stable; with fixed, use --eval-runs",
       ""},
      {{"--eval-mode", "Fixed"},
       "invalid --eval-mode \"Fixed\": expected fixed or until_stable",
       ""},
      {{"--eval-mode", "stable", "--eval-runs", "0"},
       "invalid --eval-mode \"stable\": expected fixed or until_stable",
       ""},
      {{"--eval-mode", ""}, "", ""},
  };
  for (const Row& r : rows) {
    Outcome o = run(r.args);
    // The row's arguments joined by spaces, so that a failed expectation tells which row it came
    // from.
    std::string line;
    for (const auto& a : r.args) line += a + " ";
    EXPECT_EQ(o.err, r.err) << line;
    EXPECT_EQ(o.mode, r.mode) << line;
  }
}

TEST(BenchrunsTest, UncappedCountsNeedOnlyBeOne) {
  lib::cli::Command leaf("x", "");
  lib::cli::Command root("corvane", "");
  lib::cli::Command* x = &leaf;
  int64_t runs = 0;
  x->Flags().Int64Var(&runs, "eval-runs", 0, "");
  std::string got;
  x->run = [&](lib::cli::Command& cmd, const lib::cli::Args&) -> lib::base::Status {
    // Caps of 0 lift the upper limit. This command has no max-runs flag, so the accepted case
    // below also needs Changed to be false for it: the 0 passed as its count would otherwise be
    // refused.
    return Check(cmd, "", runs, 0, 0, 0);
  };
  root.AddCommand(x);
  EXPECT_EQ(
      root.Execute(lib::base::Context::Background(), {"x", "--eval-runs", "0"}).error().Text(),
      "--eval-runs must be 1 or more, got 0");
  EXPECT_TRUE(root.Execute(lib::base::Context::Background(), {"x", "--eval-runs", "9999"}).ok());
}

TEST(BenchrunsTest, Summary) {
  struct Row {
    std::string mode;
    // An empty brace in a row leaves the optional unset, which is different from 0: an unset count
    // drops its part of the text.
    std::optional<int64_t> runs, maxRuns;
    std::optional<double> target;
    std::string per, want;
  } rows[] = {
      {"fixed", {}, {}, {}, "runs", "fixed"},
      {"fixed", 1, {}, {}, "runs", "fixed, 1 run"},
      {"fixed", 5, {}, {}, "runs", "fixed, 5 runs"},
      {"fixed", 1, {}, {}, "per version", "fixed, 1 per version"},
      {"until_stable", {}, {}, {}, "per version", "until stable"},
      {"until_stable", {}, 50, {}, "per version", "until stable, max 50"},
      {"until_stable", {}, 50, 5.0, "runs", "until stable, max 50 (95% CI within ±5% of the mean)"},
      {"until_stable", {}, {}, 2.5, "runs", "until stable (95% CI within ±2.5% of the mean)"},
      {"", 5, 5, 5.0, "runs", ""},
      {"skip", 5, {}, {}, "runs", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Summary(r.mode, r.runs, r.maxRuns, r.target, r.per), r.want) << r.mode;
  }
}

}  // namespace
}  // namespace commands::benchruns
