// `discovery baseline`: the run's unchanged code, executed to anchor every
// comparison, and the stored baseline with the run's metrics schema.

#include <memory>
#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Builds the baseline command and its two subcommands, execute and set. Execute turns its flags
// into a dispatch, then reads the run again to find the checks its baseline holds, and reports
// both as JSON or as text. Set loads the schema file, checks the attached code and only then
// updates the run. Each subcommand keeps its flags in a shared struct that the flag parser fills
// and the run handler reads later.
struct baselineExecuteFlags {
  evalFlags eval;
  bool fresh = false;
  bool topUp = false;
};

// The dispatch's members at the top level, then the checks the baseline holds.
struct baselineExecuteResult {
  corvane::DiscoveryDispatch Dispatch;
  std::optional<std::vector<std::string>> BaselineCheckIDs;  // null when there are none

  // Passing the same visitor on to Dispatch puts its members beside baselineCheckIds instead of
  // nesting them under a key of their own.
  template <class F>
  void JSONFields(F& field) const {
    Dispatch.JSONFields(field);
    field("baselineCheckIds", BaselineCheckIDs);
  }
};

const char* const kBaselineLong = R"(Manage the baseline of a discovery run.

The baseline is the code before any change, executed once to anchor metric comparisons.
Setting the baseline also stores the run's metrics schema.)";

const char* const kExecuteLong =
    R"(Execute the run's script on its runner at the head of its baseline changeset.
It also serves a run still in set-up, where it is the wizard's script check
('discovery setup trial-run').

--eval-mode, --eval-runs and --max-runs go with the dispatch, and the service
saves them on the run (as the web interface's remeasure dialog does) before it
measures, so they apply to this dispatch and later remeasures; omitting them
inherits whatever the run stores.

By default the measurement adds to the run's baseline. --fresh measures again
and replaces everything the baseline held, an adopted check included. --top-up
(fixed mode only) measures just the readings the baseline is missing and
dispatches nothing when none are missing.)";

Status runBaselineExecute(lib::cli::Command& cmd, const std::string& runID,
                          const baselineExecuteFlags& f) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  corvane::Strell& strell = *s->Strell;
  const lib::base::Context& ctx = cmd.Ctx();
  // Parsed before the dispatch, so evaluation flags that are refused start no work. From here on
  // the parsed eval counts, not the raw values in f.eval.
  evalFlags eval = TRY(parseExecuteEval(cmd, f.eval.mode, f.eval.runs, f.eval.maxRuns));
  corvane::ExecuteDiscoveryBaselineParams p;
  p.Fresh = f.fresh;
  p.TopUp = f.topUp;
  p.EvaluationMode = eval.mode;
  p.EvaluationRepetitions = eval.runs;
  p.MaxRepetitions = eval.maxRuns;
  const corvane::DiscoveryDispatch d =
      TRY(Wrapf(strell.ExecuteDiscoveryBaseline(ctx, runID, p), "failed to execute baseline: %w"));
  // The dispatch has already been made at this point, so an error from here on does not mean that
  // nothing was started. The run is read after it because the check IDs and the page address are
  // taken from this copy.
  const corvane::DiscoveryRun run =
      TRY(Wrapf(requireFound(strell.GetDiscoveryRun(ctx, runID)), "failed to refetch the run: %w"));
  std::vector<std::string> ids = TRY(baselineCheckIDs(ctx, strell, run));
  // Without a Config there is no base for the address, and page stays empty.
  std::string page =
      s->Config ? s->Config->WebURL({"projects", run.ProjectID, "discover", run.ID, "baseline"})
                : "";

  if (cliio::jsonOutput) {
    baselineExecuteResult result{d, std::nullopt};
    // An empty list is left as null, so JSON readers see null and not [] when the baseline holds
    // no checks.
    if (!ids.empty()) result.BaselineCheckIDs = ids;
    return cliio::EmitJSONWithWebURL(result, page);
  }
  // Dispatched is optional and a missing value counts as dispatched; only an explicit false leads
  // to the "nothing dispatched" output.
  const bool dispatched = !d.Dispatched || *d.Dispatched;
  if (dispatched) {
    cliio::PrintSuccess("Baseline execution dispatched.");
    cliio::PrintLabelValue("Process ID", d.ProcessID);
    if (!d.ValidationID.empty()) cliio::PrintLabelValue("Validation", d.ValidationID);
    if (!d.TaskName.empty()) cliio::PrintLabelValue("Task", d.TaskName);
  } else {
    cliio::PrintWarning("Nothing missing (measured or still measuring); nothing dispatched.");
    // No new validation was started in this case, so the ID is labelled as the latest one and not
    // as the result of this call.
    if (!d.ValidationID.empty()) cliio::PrintLabelValue("Latest validation", d.ValidationID);
  }
  if (!d.ObservationGroupID.empty()) {
    cliio::PrintLabelValueMuted("Observation group", d.ObservationGroupID);
  }
  // Printed in both cases: coverage is of interest after a dispatch and also when nothing was
  // missing.
  if (d.BaselineCoverage) {
    cliio::PrintLabelValue("Baseline Readings", baselineCoverageSummary(*d.BaselineCoverage));
  }
  if (!ids.empty()) cliio::PrintLabelValue("Baseline Checks", lib::base::Join(ids, ", "));
  cliio::PrintWebURL(page);
  // Text output only, as JSON has returned above. After a real dispatch there is no hint, since
  // the measurement has only been sent off.
  if (!dispatched)
    cliio::PrintMuted(Sprintf("See what it measured: corvane discovery get %s", runID));
  return Ok();
}

lib::cli::Command* newBaselineExecuteCmd() {
  // The flags are parsed after this function has returned, so they cannot live on its stack. The
  // copy of the pointer in the run handler keeps them alive as long as the handler exists.
  auto f = std::make_shared<baselineExecuteFlags>();
  auto* c = new lib::cli::Command("execute <run-id>", "Execute the unmodified baseline code");
  c->long_ = kExecuteLong;
  c->example =
      "  corvane discovery baseline execute <run-id>\n\n"
      "  # Remeasure 20 times (persists on the run)\n"
      "  corvane discovery baseline execute <run-id> --eval-runs 20\n\n"
      "  # Repeat until stable, at most 20 times\n"
      "  corvane discovery baseline execute <run-id> --eval-mode until_stable --max-runs 20\n\n"
      "  # Add the readings an adopted baseline is missing\n"
      "  corvane discovery baseline execute <run-id> --top-up";
  // Exactly one argument is required, which is what makes args[0] valid in the run handler.
  c->args = lib::cli::ExactArgs(1);
  registerExecuteEvalFlags(*c, &f->eval.mode, &f->eval.runs, &f->eval.maxRuns);
  c->Flags().BoolVar(&f->fresh, "fresh", false,
                     "Measure again and replace everything the baseline held, an adopted check "
                     "included");
  c->Flags().BoolVar(&f->topUp, "top-up", false,
                     "Measure only the readings the baseline is missing (fixed mode only)");
  // The two contradict each other: fresh replaces all that the baseline held, while top-up keeps
  // it and measures only what is missing.
  c->MarkFlagsMutuallyExclusive({"fresh", "top-up"});
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runBaselineExecute(cmd, args[0], *f);
  };
  return c;
}

// An empty string means the flag was not given. The attachment check depends on that: with
// changeset and sha both empty it returns without reading the run.
struct baselineSetFlags {
  std::string schemaFile;
  std::string group;
  std::string changeset;
  std::string sha;
};

const char* const kSetLong = R"(Store baseline execution metadata and the metrics schema for a run.

The metrics schema file is a JSON array of metric descriptors keyed by the
project metric's ID (the display name lives in the project's metrics table).
Importance is a tier: high, medium, low or none.

  [
    {"metricId": "<metric-id>", "source": "worker", "higherIsBetter": false,
     "importance": "high"},
    {"metricId": "<metric-id>", "source": "agent", "higherIsBetter": true,
     "importance": "low", "description": "How readable the changed code is",
     "extractionHint": "Judge the diff from 0 to 10"}
  ])";

Status runBaselineSet(lib::cli::Command& cmd, const std::string& runID, const baselineSetFlags& f) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  // The file is read first, so a schema that cannot be loaded ends the command before the run is
  // read or changed.
  std::vector<corvane::MetricDescriptor> schema = TRY(loadMetricsSchema(f.schemaFile));
  // Must stay ahead of the update, which would otherwise store a changeset or commit that does not
  // belong to the run. With --sha alone, the commit is checked against the changeset already
  // stored on the run.
  TRY(baselineAttachmentIsTheRunsOwn(ctx, *s->Strell, runID, f.changeset, f.sha));
  corvane::BaselineUpdateParams p;
  p.ObservationGroupID = f.group;
  p.ChangesetID = f.changeset;
  p.VersionSha = f.sha;
  p.MetricsSchema = std::move(schema);
  // The run returned by the update is what gets shown, so there is no second read as there is in
  // execute.
  return emitChangedRun(
      TRY(Wrapf(requireFound(s->Strell->UpdateDiscoveryRunBaseline(ctx, runID, p)),
                "failed to set baseline: %w")),
      "Baseline set!");
}

lib::cli::Command* newBaselineSetCmd() {
  // Shared with the run handler for the same reason as in newBaselineExecuteCmd: parsing happens
  // after this function returns.
  auto f = std::make_shared<baselineSetFlags>();
  auto* c = new lib::cli::Command("set <run-id>", "Store baseline results and metrics schema");
  c->long_ = kSetLong;
  c->example = "  corvane discovery baseline set <run-id> --metrics-schema schema.json";
  c->args = lib::cli::ExactArgs(1);
  auto& fl = c->Flags();
  fl.StringVar(&f->schemaFile, "metrics-schema", "", "Path to metrics schema JSON file (required)");
  fl.StringVar(&f->group, "observation-group", "", "Baseline observation group ID");
  fl.StringVar(&f->changeset, "changeset", "", "Baseline changeset ID");
  fl.StringVar(&f->sha, "sha", "", "Baseline version SHA: a commit of the baseline changeset");
  (void)c->MarkFlagRequired("metrics-schema");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runBaselineSet(cmd, args[0], *f);
  };
  return c;
}

}  // namespace

// Only groups the subcommands and has no run handler of its own. A new baseline subcommand needs
// an AddCommand call here to be reachable.
lib::cli::Command* newBaselineCmd() {
  auto* c = new lib::cli::Command("baseline", "Set or execute the run baseline");
  c->long_ = kBaselineLong;
  c->AddCommand(newBaselineExecuteCmd());
  c->AddCommand(newBaselineSetCmd());
  return c;
}

}  // namespace commands::discovery
