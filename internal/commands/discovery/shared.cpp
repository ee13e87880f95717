// What the discovery commands share: the status tables, the run's details
// block, paging lines, runner checks, the evaluation flags and the checks of
// run settings.

#include "internal/commands/discovery/shared.h"

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/benchruns/benchruns.h"
#include "internal/commands/metricline/metricline.h"
#include "internal/corvane/discovery_helpers.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace commands::discovery {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Holds the tables and helpers that discovery commands use to check input, read a run and print
// it. The checks return a Status or Result, and TRY passes a failure straight up to the caller, so
// a command can run them in sequence before it sends anything. The printing helpers build on each
// other: printRunDetailsNotes calls the summary functions and drops a row when the summary comes
// back empty. Settings that were not given are held as an empty string, a zero or an empty
// optional, and the code tests for those before it prints or sends them.
const std::vector<std::string> runFinishedStatuses = {"completed", "failed", "cancelled"};
const std::vector<std::string> discoveryRunFinishedStatuses = {"completed", "failed", "cancelled"};
const std::vector<std::string> experimentStatuses = {
    "draft", "waiting_for_approval", "queued", "running", "validated", "refuted", "inconclusive"};
const std::vector<std::string> experimentVerdictStatuses = {"validated", "refuted", "inconclusive"};
const std::vector<std::string> experimentConclusions = {"validated", "refuted", "inconclusive"};
const std::vector<std::string> experimentCreateStatuses = {"draft"};
const std::vector<std::string> experimentCreators = {"user", "agent"};
const std::vector<std::string> experimentAgentOwnedStatuses = {"waiting_for_approval", "running"};
// Copied from the verdict table when the program starts. Both live in this file, and objects in
// one file are initialised from top to bottom, so the verdict table must stay above this line or
// the copy would read an unbuilt vector.
const std::vector<std::string> experimentFinishedStatuses = experimentVerdictStatuses;
// Read it from the target status: a move to "draft" is listed from "queued" or "dismissed", but
// not from "running". A target without a key, such as "validated", has no listed moves at all, so
// look it up with find rather than expect an entry.
const std::map<std::string, std::vector<std::string>> experimentStatusMovesFrom = {
    {"queued", {"draft", "waiting_for_approval", "dismissed"}},
    {"dismissed", {"draft", "waiting_for_approval", "queued"}},
    {"draft", {"queued", "dismissed"}},
};
const std::vector<std::string> metricImportanceTiers = {"high", "medium", "low", "none"};

// A linear search, which suits tables of a few entries. An empty string matches only if the list
// itself holds one, so callers that accept an empty value test for it first.
bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// requireFound runs inside Wrapf, so an answer without a run turns into ErrNotFound first and then
// gets the same prefix as a failed request. The %w keeps the cause inside the new error.
lib::base::Result<corvane::DiscoveryRun> fetchRun(const lib::base::Context& ctx,
                                                  corvane::Strell& strell, const std::string& id) {
  return Wrapf(requireFound(strell.GetDiscoveryRun(ctx, id)), "failed to fetch discovery run: %w");
}

// Asks whether the flag was given instead of comparing the value with a default, so an explicit 0
// comes back as 0.0 and is not mistaken for a missing flag.
std::optional<double> optFloat(lib::cli::Command& cmd, std::string_view flag, double value) {
  if (!cmd.Changed(flag)) return std::nullopt;
  return value;
}

// Tests run from failure to running to success, and whatever matches none of them falls through to
// the muted circle. That covers waiting states such as "queued", but also "inconclusive" and
// statuses unknown to this code.
std::string statusIndicator(std::string_view status) {
  if (status == "failed" || status == "refuted" || status == "rejected" || status == "cancelled") {
    return cliio::ErrorStyle.Render("✗");
  }
  if (status == "running") return cliio::WarningStyle.Render("●");
  if (status == "success" || status == "approved" || status == "completed" ||
      status == "validated") {
    return cliio::SuccessStyle.Render("✓");
  }
  return cliio::MutedStyle.Render("○");
}

void printPagination(int64_t page, int64_t totalPages, bool hasNextPage) {
  // One page or none needs no paging line. This also suppresses the next-page hint, whatever
  // hasNextPage says.
  if (totalPages < 2) return;
  cliio::PrintMuted(Sprintf("Page %d of %d", page, totalPages));
  // On page 2 of 5 with more to come, the hint names --page 3. The caller's hasNextPage decides
  // here, not a comparison of page with totalPages.
  if (hasNextPage) {
    cliio::PrintMuted(
        Sprintf("Use --page %d for the next page, or --all for every page", page + 1));
  }
}

Status checkRunnerName(lib::cli::Command& cmd, corvane::Strell& strell, const std::string& name,
                       const std::string& offlineAdvice) {
  // An error from the check ends the command through TRY, while a warning comes back as a plain
  // string and lets it go on. An empty string means there is nothing to report.
  std::string warning = TRY(corvane::CheckRunnerForStart(cmd.Ctx(), strell, name, offlineAdvice));
  // The warning is passed as an argument and not as the format, so a percent sign in it is printed
  // as it stands.
  if (!warning.empty()) cliio::Progressf("%s", warning);
  return Ok();
}

// Joins up to three parts: the readings, the pending ones when above zero, and the coverage. With
// 3 readings, a target of 5, 1 pending, 2 missing and Covered false, the result is "3 of 5
// readings, 1 pending, 2 missing". Without a target the first part is just "3 readings".
std::string baselineCoverageSummary(const corvane::DiscoveryBaselineCoverage& c) {
  std::string out = c.TargetReadings ? Sprintf("%d of %d readings", c.Readings, *c.TargetReadings)
                                     : Sprintf("%d readings", c.Readings);
  if (c.PendingReadings > 0) out += Sprintf(", %d pending", c.PendingReadings);
  // Covered outranks the missing count, so a covered baseline does not list missing readings even
  // if the record carries a number.
  if (c.Covered) {
    out += ", covered";
  } else if (c.MissingReadings <= 0) {
    // Not covered, yet no positive number is known to be missing, so the text avoids printing "0
    // missing".
    out += ", not covered";
  } else {
    out += Sprintf(", %d missing", c.MissingReadings);
  }
  return out;
}

// The two rows are independent: a run may show its source, its coverage, both or neither. The
// source is named by its changeset name and falls back to the ID when the name is empty.
void printBaselineProvenance(const corvane::DiscoveryRun& run) {
  if (run.BaselineReusedFrom) {
    const corvane::DiscoveryBaselineSource& s = *run.BaselineReusedFrom;
    cliio::PrintLabelValue("Baseline From",
                           Sprintf("%s @ %s (validation %s)",
                                   s.ChangesetName.empty() ? s.ChangesetID : s.ChangesetName,
                                   s.VersionSha, s.ValidationID));
  }
  if (run.BaselineCoverage) {
    cliio::PrintLabelValue("Baseline Readings", baselineCoverageSummary(*run.BaselineCoverage));
  }
}

// An empty execution mode counts as benchmark here. For another mode the result is an empty
// string, which makes labelWhenSet leave the row out.
std::string benchmarkRunsSummary(const corvane::DiscoveryRun& run) {
  if (run.ExecutionMode != "benchmark" && !run.ExecutionMode.empty()) return "";
  return benchruns::Summary(run.EvaluationMode, run.EvaluationRepetitions, run.MaxRepetitions,
                            run.StabilityTargetPct, "per version");
}

namespace {

// Separates items with single spaces inside brackets, so "a" and "b" give "[a b]". An empty list
// would give "[]", which is why the callers below test for emptiness first.
std::string joinList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += " ";
    out += items[i];
  }
  return out + "]";
}

void labelWhenSet(std::string_view label, const std::string& value) {
  if (!value.empty()) cliio::PrintLabelValue(label, value);
}

}  // namespace

// Prints identity and status first, then settings, then metrics, notes and times. Core rows are
// printed even when their value is empty, while optional ones go through labelWhenSet or a test of
// their own. The names pointer may be null.
void printRunDetailsNotes(const corvane::DiscoveryRun& run, bool fullNotes,
                          const std::map<std::string, std::string>* names) {
  cliio::PrintLabelValue("Run ID", run.ID);
  cliio::PrintLabelStyled("Status", cliio::StatusBadge(cliio::SafeLine(run.Status)));
  cliio::PrintLabelValue("Project ID", run.ProjectID);
  cliio::PrintLabelValue("Task", run.TaskDescription);
  labelWhenSet("Setup Step", run.SetupStep);
  // The used count is optional and the budget is not, so a run without a count and a budget of 10
  // reads "- used of 10".
  cliio::PrintLabelValue("Version Budget",
                         Sprintf("%s used of %d", intOrDash(run.VersionCount), run.NumVersions));
  labelWhenSet("Mode", run.Mode);
  labelWhenSet("Execution", run.ExecutionMode);
  labelWhenSet("Benchmark Runs", benchmarkRunsSummary(run));
  labelWhenSet("Runner", run.RunnerName);
  labelWhenSet("Chat", run.ChatID);
  labelWhenSet("Script", run.ScriptID);
  labelWhenSet("Script Check", run.BaselineValidationID);
  printBaselineProvenance(run);
  if (!run.SourceChangesetID.empty()) {
    cliio::PrintLabelValue("Source Changeset",
                           run.SourceChangesetSha.empty()
                               ? run.SourceChangesetID
                               : run.SourceChangesetID + " @ " + run.SourceChangesetSha);
  }
  labelWhenSet("Baseline Changeset", run.BaselineChangesetID);
  labelWhenSet("Source Branch", run.SourceBranch);
  // Three states: unset prints no row, while a stored false still prints "off". Testing the value
  // instead of the optional would hide the second case.
  if (run.UseLlmMetrics) cliio::PrintLabelValue("AI Metrics", *run.UseLlmMetrics ? "on" : "off");
  labelWhenSet("Model", run.ModelID);
  if (!run.ReviewModels.empty())
    cliio::PrintLabelValue("Review Models", joinList(run.ReviewModels));
  if (!run.TargetFiles.empty()) cliio::PrintLabelValue("Target Files", joinList(run.TargetFiles));
  // As with the AI setting, presence is what counts: a stored 0 is printed as 0, and an absent
  // count leaves the row out.
  if (run.ExperimentCount) {
    cliio::PrintLabelValue("Experiments", std::to_string(*run.ExperimentCount));
  }
  if (!run.MetricsSchema.empty()) {
    cliio::PrintLabelValue("Metrics", Sprintf("%d defined", run.MetricsSchema.size()));
    for (const corvane::MetricDescriptor& d : run.MetricsSchema) {
      std::string name;
      // A null map and a metric ID missing from it end the same way, with an empty name handed to
      // Label next to the ID. Using find also leaves the caller's map unchanged.
      if (names) {
        if (auto it = names->find(d.MetricID); it != names->end()) name = it->second;
      }
      cliio::PrintMuted(Sprintf("    %s: importance %s, source %s",
                                metricline::Label(name, d.MetricID),
                                d.Importance.empty() ? "unranked" : d.Importance, d.Source));
    }
  }
  if (!run.RunningContext.empty()) {
    // The short form goes through MaskAndCut with the limits 200 and 199 and an ending that tells
    // the reader which option prints the whole text.
    const std::string notes = fullNotes ? run.RunningContext
                                        : lib::base::MaskAndCut(run.RunningContext, 200, 199,
                                                                "… (see 'discovery get --full')");
    cliio::PrintLabelValue("Agent Notes", notes);
  }
  if (!run.CreatedAt.empty()) cliio::PrintLabelValueMuted("Created", run.CreatedAt);
  if (!run.UpdatedAt.empty()) cliio::PrintLabelValueMuted("Updated", run.UpdatedAt);
}

// The plain form for callers without a name map: short notes, and metrics labelled without display
// names.
void printRunDetails(const corvane::DiscoveryRun& run) {
  printRunDetailsNotes(run, false, nullptr);
}

std::string runPage(const config::Config* cfg, const corvane::DiscoveryRun& run) {
  // Without a configuration no web address can be built, so the empty result tells the caller to
  // leave the link out.
  if (!cfg) return "";
  return cfg->WebURL({"projects", run.ProjectID, "discover", run.ID});
}

bool isFinishedRunStatus(std::string_view status) {
  return contains(runFinishedStatuses, status);
}

// Only an absent value becomes a dash; a real zero prints "0".
std::string intOrDash(std::optional<int64_t> v) {
  return v ? std::to_string(*v) : "-";
}

// Exports the run just to count its measurements. A failed export is not passed on as an error: it
// becomes -1, which keeps "could not be counted" apart from a true count of 0.
std::string emptyComparisonNote(const lib::base::Context& ctx, corvane::Strell& strell,
                                const corvane::DiscoveryRun& run) {
  auto exported = strell.ExportDiscovery(ctx, run.ID);
  if (!exported.ok()) return metricline::EmptyComparisonNote(run, -1);
  return metricline::EmptyComparisonNote(run, static_cast<int64_t>(exported->Measurements.size()));
}

Status validExecutionMode(std::string_view mode) {
  // Empty is accepted because it stands for a setting that was not given.
  if (mode.empty() || mode == "skip" || mode == "test" || mode == "benchmark") return Ok();
  return Errorf("invalid --execution-mode %q: expected %s, %s or %s", mode, "skip", "test",
                "benchmark");
}

Status validSetupStep(std::string_view step) {
  // The same table feeds the test and the error text, so a step added to it is accepted and listed
  // without a change here.
  if (step.empty() || contains(corvane::DiscoverySetupSteps, step)) return Ok();
  return Errorf("invalid --setup-step %q: expected one of %s", step,
                lib::base::Join(corvane::DiscoverySetupSteps, ", "));
}

// A max of 0 or less means there is no upper bound. With min 1 and max 0, the value 0 fails with
// "must be 1 or more, got 0"; with min 1 and max 100, the value 101 fails with "must be between 1
// and 100, got 101".
Status validBudget(lib::cli::Command& cmd, std::string_view flag, int64_t value, int64_t min,
                   int64_t max) {
  // A default is not checked, so it may lie outside the range and still mean "not given".
  if (!cmd.Changed(flag)) return Ok();
  if (min <= value && (max <= 0 || value <= max)) return Ok();
  if (max <= 0) return Errorf("--%s must be %d or more, got %d", flag, min, value);
  return Errorf("--%s must be between %d and %d, got %d", flag, min, max, value);
}

// The flags write through these pointers when the command line is parsed, so the caller must keep
// the three variables alive until the command has run.
void registerExecuteEvalFlags(lib::cli::Command& cmd, std::string* mode, int64_t* runs,
                              int64_t* maxRuns) {
  cmd.Flags().StringVar(mode, "eval-mode", "",
                        "How the benchmark repeats: fixed or until_stable. Persists on the run "
                        "for this and later executions.");
  cmd.Flags().Int64Var(runs, "eval-runs", 0,
                       "Benchmark runs under fixed mode, 1-500. Implies --eval-mode fixed. "
                       "Persists on the run.");
  cmd.Flags().Int64Var(maxRuns, "max-runs", 0,
                       "Maximum benchmark runs under until_stable, 1-500; alone, implies it. "
                       "Persists on the run.");
}

bool executeEvalFlagsChanged(lib::cli::Command& cmd) {
  return cmd.Changed("eval-mode") || cmd.Changed("eval-runs") || cmd.Changed("max-runs");
}

// Turns the raw flag variables into settings in which empty and 0 mean "leave as is". Without a
// changed flag it returns at once, before the checks, and the result is the all-default evalFlags.
lib::base::Result<evalFlags> parseExecuteEval(lib::cli::Command& cmd, const std::string& mode,
                                              int64_t runs, int64_t maxRuns) {
  if (!executeEvalFlagsChanged(cmd)) return evalFlags{};
  TRY(benchruns::Check(cmd, mode, runs, maxRuns, 500, 500));
  evalFlags e;
  e.mode = TRY(benchruns::Mode(cmd, mode));
  // The counts are copied only when their flag was given, so a variable's initial value cannot
  // pass for a chosen setting.
  if (cmd.Changed("eval-runs")) e.runs = runs;
  if (cmd.Changed("max-runs")) e.maxRuns = maxRuns;
  return e;
}

Status persistExecuteEval(const lib::base::Context& ctx, corvane::Strell& strell,
                          const std::string& runID, lib::cli::Command& cmd, const std::string& mode,
                          int64_t runs, int64_t maxRuns) {
  evalFlags e = TRY(parseExecuteEval(cmd, mode, runs, maxRuns));
  // Nothing to store means no request is sent and the run keeps the settings it has.
  if (e.mode.empty() && e.runs == 0 && e.maxRuns == 0) return Ok();
  corvane::UpdateDiscoveryRunParams p;
  p.EvaluationMode = e.mode;
  p.EvaluationRepetitions = e.runs;
  p.MaxRepetitions = e.maxRuns;
  // Only the three evaluation fields of the parameters are filled in; the others keep their
  // defaults.
  TRY(Wrapf(strell.UpdateDiscoveryRun(ctx, runID, p),
            "failed to persist evaluation settings on the run: %w"));
  return Ok();
}

Status refuseFinishedStatusWrite(std::string_view current, std::string_view next) {
  if (next.empty()) return Ok();
  // With a current status of "validated", writing "validated" again passes and "refuted" is
  // refused. From "running" both pass, since the current status is not yet a verdict. An empty
  // next means no status is being written, so it returned earlier.
  if (contains(experimentFinishedStatuses, current) && next != current) {
    return Errorf(
        "experiment is %s, so its status is settled - the run is over and the verdict is the "
        "record of it. Re-run the experiment to produce a new one",
        current);
  }
  return Ok();
}

// The flag text is printed as given, so a caller that wants leading dashes must pass them, unlike
// validBudget, which adds them itself.
Status validateChoice(std::string_view flag, std::string_view value,
                      const std::vector<std::string>& allowed) {
  if (contains(allowed, value)) return Ok();
  return Errorf("invalid %s %q - must be one of: %s", flag, value, lib::base::Join(allowed, ", "));
}

// The action completes the error sentence: "steer" gives "has no agent chat to steer". A non-empty
// chat ID is returned without asking the service whether the chat exists.
lib::base::Result<std::string> discoveryRunChatID(const corvane::DiscoveryRun& run,
                                                  std::string_view action) {
  if (run.ChatID.empty()) {
    return Errorf("discovery run %s has no agent chat to %s", run.ID, action);
  }
  return run.ChatID;
}

// Builds the error for both cases. With a chat, the message has already arrived, so the text asks
// the user to look at that chat first: sending again could deliver the instruction twice.
lib::base::Error errNoServingRun(const std::string& runID, const corvane::Chat* chat) {
  if (!chat) return Errorf("agent response for discovery run %s returned no agent run ID", runID);
  return Errorf(
      "the message reached chat %s, but the response named no agent run, so discovery run %s was "
      "not repointed; check 'corvane chat get %s' before sending it again",
      chat->ID, runID, chat->ID);
}

}  // namespace commands::discovery
