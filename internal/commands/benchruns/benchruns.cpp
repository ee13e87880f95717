// The checks of the benchmark-repeat flags, the mode they imply and the
// one-line summary of a run's settings.

#include "internal/commands/benchruns/benchruns.h"

#include "lib/base/fmt.h"

namespace commands::benchruns {

namespace {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Status;

// Whether the flag was typed decides if its value is judged at all, so an unset flag holding a
// default of 0 passes while a typed 0 is refused. With cap 500, 501 fails; with cap 0, 9999
// passes.
Status checkCount(lib::cli::Command& cmd, std::string_view flag, int64_t value, int64_t cap) {
  if (!cmd.Changed(flag)) return Ok();
  if (value >= 1 && (cap <= 0 || value <= cap)) return Ok();
  if (cap <= 0) return Errorf("--%s must be 1 or more, got %d", flag, value);
  return Errorf("--%s must be between 1 and %d, got %d", flag, cap, value);
}

}  // namespace

Status ValidMode(std::string_view mode) {
  if (mode.empty() || mode == "fixed" || mode == "until_stable") return Ok();
  return Errorf("invalid --%s %q: expected %s or %s", "eval-mode", mode, "fixed", "until_stable");
}

Status Check(lib::cli::Command& cmd, std::string_view mode, int64_t runs, int64_t maxRuns,
             int64_t runsCap, int64_t maxRunsCap) {
  TRY(ValidMode(mode));
  TRY(checkCount(cmd, "eval-runs", runs, runsCap));
  return checkCount(cmd, "max-runs", maxRuns, maxRunsCap);
}

lib::base::Result<std::string> Mode(lib::cli::Command& cmd, std::string_view mode) {
  bool r = cmd.Changed("eval-runs");
  bool m = cmd.Changed("max-runs");
  // Tested before the mode is looked at, so both flags together are refused even beside a valid
  // mode. From here on at most one of r and m is true.
  if (r && m) {
    return Errorf("--%s sets a fixed number of runs and --%s a cap for %s; pass one", "eval-runs",
                  "max-runs", "until_stable");
  }
  if (r && mode == "until_stable") {
    return Errorf("--%s sets a fixed number of runs; with %s, use --%s", "eval-runs",
                  "until_stable", "max-runs");
  }
  if (m && mode == "fixed") {
    return Errorf("--%s caps %s; with %s, use --%s", "max-runs", "until_stable", "fixed",
                  "eval-runs");
  }
  if (r && mode.empty()) return std::string("fixed");
  if (m && mode.empty()) return std::string("until_stable");
  // Reached with a mode that fits the flags, or with no mode and neither count, where the result
  // is empty. An unknown mode would also come back unchanged, which is why Check has to run before
  // this.
  return std::string(mode);
}

std::string Summary(std::string_view mode, std::optional<int64_t> runs,
                    std::optional<int64_t> maxRuns, std::optional<double> stabilityTargetPct,
                    std::string_view per) {
  if (mode == "fixed") {
    if (!runs) return "fixed";
    std::string noun(per);
    // For a count of 1 a final "s" is dropped: "runs" gives "1 run", while "per version" stays
    // whole. The emptiness test comes first because back() on an empty string is undefined.
    if (*runs == 1 && !noun.empty() && noun.back() == 's') noun.pop_back();
    return lib::base::Sprintf("fixed, %d %s", *runs, noun);
  }
  if (mode == "until_stable") {
    std::string out = "until stable";
    if (maxRuns) out += lib::base::Sprintf(", max %d", *maxRuns);
    if (stabilityTargetPct) {
      // The doubled percent signs print as single ones, and %g drops trailing zeros, so 5.0 shows
      // as 5 and 2.5 stays 2.5.
      out += lib::base::Sprintf(" (95%% CI within ±%g%% of the mean)", *stabilityTargetPct);
    }
    return out;
  }
  return "";
}

}  // namespace commands::benchruns
