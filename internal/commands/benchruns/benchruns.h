#pragma once

// How a benchmark repeats: a fixed number of runs, or until the result is
// stable with a cap on the runs. The checks of the three flags that choose it
// (--eval-mode, --eval-runs, --max-runs, looked up on the command by these
// names), the mode they imply, and the one-line summary of a run's settings.
//
//   TRY(benchruns::Check(cmd, mode, runs, maxRuns, 500, 500));
//   std::string m = TRY(benchruns::Mode(cmd, mode));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::benchruns {

// Empty, "fixed" or "until_stable"; anything else is refused.
lib::base::Status ValidMode(std::string_view mode);
// The mode, then --eval-runs and --max-runs when given: each 1 or more and,
// with a positive cap, at most the cap.
lib::base::Status Check(lib::cli::Command& cmd, std::string_view mode, int64_t runs,
                        int64_t maxRuns, int64_t runsCap, int64_t maxRunsCap);
// The effective mode: --eval-runs implies fixed, --max-runs until_stable;
// conflicting flags are refused. Run Check first.
lib::base::Result<std::string> Mode(lib::cli::Command& cmd, std::string_view mode);
// "fixed, 5 runs", "until stable, max 50 (95% CI within ±5% of the mean)";
// empty for any other mode. `per` is the noun after the count.
std::string Summary(std::string_view mode, std::optional<int64_t> runs,
                    std::optional<int64_t> maxRuns, std::optional<double> stabilityTargetPct,
                    std::string_view per);

}  // namespace commands::benchruns
