// `discovery versions`: the code versions of a run. Two writes are guarded:
// code attached to a version must be the run's own, and a Composite score
// typed by hand is refused on a version that was never scored.

#include <cmath>
#include <memory>

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/pager.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::discovery {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Builds the `versions` command group and carries out its list, get, logs, execute, create and
// update subcommands. Each run callback takes the services from the command's context, calls the
// Strell service, wraps a failure with what was being attempted, and renders the answer as text or
// as data. Get, logs and the short form of execute begin with fetchVersion, since the version
// record names its run and its process. Create and update check what is being attached before they
// write, and update also refuses a typed score on a version that has not completed scoring. Flag
// storage is shared between each builder and its callback, so it outlives the builder.
lib::base::Result<corvane::DiscoveryVersion> fetchVersion(const lib::base::Context& ctx,
                                                          corvane::Strell& strell,
                                                          const std::string& id) {
  return Wrapf(requireFound(strell.GetDiscoveryVersion(ctx, id)), "failed to fetch version: %w");
}

// Tests whether a score is present, not whether it is non-zero: a score of 0 prints "0.0000", and
// only a missing one prints "-".
std::string compositeScoreText(const std::optional<double>& score) {
  return score ? Sprintf("%.4f", *score) : "-";
}

namespace {

struct versionCreateFlags {
  std::string experimentID;
  std::string rationale;
  std::string changesetID;
  std::string versionSha;
  std::string group;
  std::string createdBy;
};

// Holds the raw flag values. The 0 in fitness cannot tell a missing flag from a typed 0, so the
// callback asks the command which it was through optFloat.
struct versionUpdateFlags {
  double fitness = 0;
  std::string execStatus;
  std::string group;
  std::string changeset;
  std::string sha;
  std::string rationale;
};

// The flags are registered by registerExecuteEvalFlags, and the values are handed to
// persistExecuteEval, which takes the command as well, because the zero and empty defaults do not
// show whether a flag was given.
struct versionExecuteFlags {
  std::string mode;
  int64_t runs = 0;
  int64_t maxRuns = 0;
};

// Looks for "failed" anywhere in either field, so the lifecycle "generation_failed" counts as well
// as a plain "failed" execution status.
bool isFailedVersion(const corvane::DiscoveryVersion& v) {
  return lib::base::Contains(v.Lifecycle, "failed") ||
         lib::base::Contains(v.ExecutionStatus, "failed");
}

// Go's %v of a map of numbers: "map[a:1 b:2.5]", names in byte order.
std::string metricValuesText(const std::map<std::string, double>& values) {
  std::string out = "map[";
  // The space goes before every entry but the first, so {a: 1, b: 2.5} gives "map[a:1 b:2.5]" with
  // no trailing space. An empty map would give "map[]", which printVersionDetails avoids by
  // skipping the row.
  bool first = true;
  for (const auto& [name, value] : values) {
    if (!first) out += " ";
    first = false;
    out += name + ":" + Sprintf("%v", value);
  }
  return out + "]";
}

// The text view shared by get, create and update. The identity, state and score rows are printed
// even when empty, while optional fields go through the when helper and disappear if they have no
// value.
void printVersionDetails(const corvane::DiscoveryVersion& v) {
  auto when = [](std::string_view label, const std::string& value) {
    if (!value.empty()) cliio::PrintLabelValue(label, value);
  };
  cliio::PrintLabelValue("Version ID", v.ID);
  cliio::PrintLabelValue("Run ID", v.DiscoveryRunID);
  cliio::PrintLabelValue("Version Number", Sprintf("%d", v.VersionNumber));
  // The service's text goes through SafeLine before the badge is built, so the cleaning acts on
  // the text alone and not on the badge's own styling.
  cliio::PrintLabelStyled("Lifecycle", cliio::StatusBadge(cliio::SafeLine(v.Lifecycle)));
  cliio::PrintLabelStyled("Execution Status",
                          cliio::StatusBadge(cliio::SafeLine(v.ExecutionStatus)));
  cliio::PrintLabelValue("Composite Score", compositeScoreText(v.FitnessScore));
  cliio::PrintLabelValue("Experiment ID", v.ExperimentID);
  when("Created By", v.CreatedBy);
  when("Changeset", v.ChangesetID);
  when("SHA", v.VersionSha);
  when("Observation Group", v.ObservationGroupID);
  when("Validation", v.ValidationID);
  when("Process ID", v.ProcessID);
  when("Rationale", v.LlmRationale);
  // The same field carries two meanings. With no score state it tells why the version stopped;
  // with one, such as "awaiting_baseline", it is a note on the score, so the label changes with
  // it.
  when(v.ScoreState.empty() ? "Why It Stopped" : "Score Note", v.FailureReason);
  when("Score State", v.ScoreState);
  if (!v.MetricValues.empty())
    cliio::PrintLabelValue("Metric Values", metricValuesText(v.MetricValues));
  if (!v.CreatedAt.empty()) cliio::PrintLabelValueMuted("Created", v.CreatedAt);
  // What follows is advice for failed versions only. A process ID means there is a log to point
  // to. Without one, the closing remark appears only if no failure reason was given, since a
  // reason has already been printed above.
  if (!isFailedVersion(v)) return;
  if (!v.ProcessID.empty()) {
    cliio::Stdout() << "\n";
    cliio::PrintMuted(Sprintf("Why did it fail? corvane discovery versions logs %s", v.ID));
  } else if (v.FailureReason.empty()) {
    cliio::Stdout() << "\n";
    cliio::PrintMuted("No execution log: this version never ran (see Lifecycle).");
  }
}

// The next step that would give the version a Composite score, or empty.
std::string whatScoresTheVersion(const corvane::DiscoveryVersion& v, const std::string& id) {
  if (v.ScoreState == "awaiting_run") {
    return Sprintf(
        "it is judged already and is scored once its run succeeds: corvane discovery versions "
        "execute %s",
        id);
  }
  // Here and for "generation_failed" there is no command to suggest, and the caller leaves the
  // hint off when the text is empty.
  if (v.ScoreState == "not_scorable") return "";
  // This hint names the run and not the version, because the baseline belongs to the run.
  if (v.ScoreState == "awaiting_baseline") {
    return Sprintf(
        "it is scored once the run's baseline is measured: corvane discovery baseline execute %s",
        v.DiscoveryRunID);
  }
  if (v.Lifecycle == "scoring") {
    return Sprintf("its judge is still at work: corvane discovery versions get %s", id);
  }
  if (v.Lifecycle == "generation_failed") return "";
  return Sprintf("have the run's judge score it: corvane discovery versions score %s", id);
}

// Guards --fitness in `versions update`. Only the lifecycle "completed" passes; any other value
// gives an error that says where the version stands and, if there is one, the step that would
// score it.
Status versionCanHoldAScore(const corvane::DiscoveryVersion& v, const std::string& id) {
  if (v.Lifecycle == "completed") return Ok();
  // For a lifecycle of "generation_failed" with the reason "no patch", this becomes
  // "generation_failed, no patch" and appears in brackets in the refusal.
  std::string where = v.Lifecycle;
  if (!v.FailureReason.empty()) where += ", " + v.FailureReason;
  std::string refusal = Sprintf(
      "version %d has not been scored (%s), so --fitness would give it a Composite score nothing "
      "measured, and the run's next recompute would clear it again",
      v.VersionNumber, where);
  std::string hint = whatScoresTheVersion(v, id);
  // The refusal is passed as an argument to "%s" and not as the format itself, because it contains
  // the service's failure reason, and a percent sign in that would be read as a format verb.
  if (hint.empty()) return Errorf("%s", refusal);
  return Errorf("%s; %s", refusal, hint);
}

// The version's page, or empty when there is no deployment address or the
// run cannot be read.
std::string versionPage(const lib::base::Context& ctx, const corvane::Services& s,
                        const std::string& runID, const std::string& versionID) {
  if (!s.Config || s.Config->DeploymentURL().empty()) return "";
  // The run is read because the address needs its project ID, which callers holding only a run ID
  // and a version ID do not have.
  auto run = requireFound(s.Strell->GetDiscoveryRun(ctx, runID));
  // The error is dropped on purpose: the page is an extra, and a command that has already done its
  // work should not fail for want of a link.
  if (!run.ok()) return "";
  return s.Config->WebURL({"projects", run->ProjectID, "discover", run->ID, "versions", versionID});
}

lib::cli::Command* newVersionsListCmd() {
  auto* c = new lib::cli::Command("list <run-id>", "List versions for a run");
  c->example =
      "  corvane discovery versions list <run-id>\n"
      "  corvane discovery versions list <run-id> --all";
  c->args = lib::cli::ExactArgs(1);
  auto f = std::make_shared<kit::PageFlags>();
  kit::RegisterPageFlags(*c, f.get());
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    // With --all the page number is not used, so only the page size is checked.
    if (f->all) {
      TRY(cliio::ValidatePaging(cmd, "per-page"));
    } else {
      TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
    }
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    corvane::ListDiscoveryParams p;
    p.PerPage = f->perPage;
    int64_t firstLimit = 0;
    // Fetches one page and is used both for a single page and as the callback of FetchAllPages. It
    // captures p by reference and changes only the page number, so the page size stays the same
    // across calls.
    auto fetch = [&](int64_t page) -> lib::base::Result<corvane::PaginatedDiscoveryVersions> {
      p.Page = page;
      corvane::PaginatedDiscoveryVersions got = TRY(Wrapf(
          s->Strell->ListDiscoveryVersions(cmd.Ctx(), args[0], p), "failed to fetch versions: %w"));
      // Remembered from page 1 for the --all case, where the merged result has its Limit put back
      // afterwards. The single-page branch does not use it.
      if (page == 1) firstLimit = got.Limit;
      return got;
    };
    corvane::PaginatedDiscoveryVersions result;
    if (f->all) {
      result = TRY(corvane::FetchAllPages<corvane::PaginatedDiscoveryVersions>(fetch));
      result.Limit = firstLimit;  // the page size asked, as the first answer gave it
    } else {
      result = TRY(fetch(f->page));
    }
    return kit::Emit(result, [&] {
      if (result.Docs.empty()) {
        cliio::PrintMuted("No versions found.");
        return;
      }
      std::ostream& out = cliio::Stdout();
      cliio::PrintTitle(Sprintf("Versions (%d total)", result.TotalDocs));
      out << "\n";
      for (const corvane::DiscoveryVersion& v : result.Docs) {
        out << statusIndicator(v.ExecutionStatus) << " " << cliio::SafeLine(v.ID) << "  (v"
            << v.VersionNumber << ")\n";
        // The stream is flushed before PrintMuted writes, so the version's heading comes out ahead
        // of its details even if the two do not share a buffer.
        out.flush();
        // An unscored version reads, for example, "lifecycle=scoring execution=success
        // composite_score=-", and its score state is added at the end when there is one.
        std::string line = Sprintf("  lifecycle=%s execution=%s composite_score=%s", v.Lifecycle,
                                   v.ExecutionStatus, compositeScoreText(v.FitnessScore));
        if (!v.ScoreState.empty()) line += " score_state=" + v.ScoreState;
        cliio::PrintMuted(line);
        if (!v.FailureReason.empty()) cliio::PrintMuted("  " + v.FailureReason);
        out << "\n";
      }
      out.flush();
      printPagination(result.Page, result.TotalPages, result.HasNextPage);
    });
  };
  return c;
}

lib::cli::Command* newVersionsGetCmd() {
  auto* c = new lib::cli::Command("get <version-id>", "Show a version");
  c->long_ =
      "Show one version by its ID alone: no run ID is needed, unlike 'versions list <run-id>'.\n"
      "Version IDs are listed by 'versions list'.";
  c->example = "  corvane discovery versions get <version-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = [](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const corvane::DiscoveryVersion got = TRY(fetchVersion(cmd.Ctx(), *s->Strell, args[0]));
    return kit::Emit(got, [&] {
      cliio::PrintTitle("Discovery Version");
      cliio::Stdout() << "\n";
      printVersionDetails(got);
      // Worked out inside the callback, so the extra request for the run is made only when the
      // text view is printed.
      std::string url = versionPage(cmd.Ctx(), *s, got.DiscoveryRunID, got.ID);
      cliio::PrintWebURL(url);
    });
  };
  return c;
}

// Takes two requests: one for the version, to learn its process ID, and one for that process's log
// entries.
lib::cli::Command* newVersionsLogsCmd() {
  auto* c = new lib::cli::Command("logs <version-id>", "Show the execution log for a version");
  c->long_ =
      "Print the compile, test and benchmark output of evaluating a version. This is where a\n"
      "failed version's real error shows up (a compile error, a test failure), which its\n"
      "status alone does not show. Versions that fail at generation never run, so they have\n"
      "no execution log.";
  c->example = "  corvane discovery versions logs <version-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = [](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const corvane::DiscoveryVersion got = TRY(fetchVersion(cmd.Ctx(), *s->Strell, args[0]));
    // A version without a process has no log to ask for, and this is not an error. An empty list
    // of the log entry type is emitted, so a reader of the data gets the same shape as for a
    // version that ran.
    if (got.ProcessID.empty()) {
      return kit::Emit(std::vector<corvane::LogEntry>{}, [&] {
        cliio::PrintMuted(Sprintf("No execution log for this version (lifecycle=%s, execution=%s).",
                                  got.Lifecycle, got.ExecutionStatus));
        cliio::PrintMuted(
            "Versions that fail at generation never run, so they have no execution log.");
      });
    }
    const auto logs = TRY(Wrapf(s->Strell->GetProcessLogs(cmd.Ctx(), got.ProcessID),
                                "failed to fetch execution log: %w"));
    return kit::Emit(logs, [&] {
      if (logs.empty()) {
        cliio::PrintMuted("Execution log is empty.");
        return;
      }
      std::ostream& out = cliio::Stdout();
      for (const corvane::LogEntry& e : logs) {
        // Each piece made safe, the key masked, before it is padded.
        out << Sprintf("%s  %-5s  %s", cliio::SafeLine(e.Timestamp), cliio::SafeLine(e.Level),
                       cliio::SafeLine(e.Message))
            << "\n";
      }
      out.flush();
    });
  };
  return c;
}

// Accepts one argument or two. Both forms end with a run ID and a version ID, which the calls that
// follow need, and differ only in where the run ID comes from.
lib::cli::Command* newVersionsExecuteCmd() {
  auto* c = new lib::cli::Command("execute <version-id>", "Dispatch execution for a version");
  c->long_ =
      "Dispatch the execution of a version on the run's runner. The run is resolved from the\n"
      "version; the legacy form 'execute <run-id> <version-id>' remains supported.\n\n"
      "--eval-mode, --eval-runs and --max-runs persist on the run, the way the web interface's\n"
      "remeasure dialog does: they apply to this dispatch, to later remeasures and to the\n"
      "agent. There is no per-dispatch override; without the flags the run's stored settings\n"
      "apply.";
  c->example =
      "  corvane discovery versions execute <version-id>\n"
      "  corvane discovery versions execute <version-id> --eval-runs 20\n"
      "  corvane discovery versions execute <version-id> --eval-mode until_stable --max-runs 20\n"
      "  # deprecated\n"
      "  corvane discovery versions execute <run-id> <version-id>";
  c->args = lib::cli::RangeArgs(1, 2);
  auto f = std::make_shared<versionExecuteFlags>();
  registerExecuteEvalFlags(*c, &f->mode, &f->runs, &f->maxRuns);
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const lib::base::Context& ctx = cmd.Ctx();
    std::string runID, versionID;
    // The older form already names the run, so it skips the version lookup and prints a warning
    // about the form being deprecated. RangeArgs allows one or two arguments, so the other branch
    // always has exactly one.
    if (args.size() == 2) {
      runID = args[0];
      versionID = args[1];
      cliio::Progressf(
          "Warning: 'discovery versions execute <run-id> <version-id>' is deprecated; use "
          "'discovery versions execute <version-id>'");
    } else {
      versionID = args[0];
      runID = TRY(fetchVersion(ctx, *s->Strell, versionID)).DiscoveryRunID;
      // Stops here because an empty run ID would otherwise be passed on to the settings update and
      // the dispatch.
      if (runID.empty()) return Errorf("version %s does not identify its discovery run", versionID);
    }
    // Has to come before the dispatch, which carries no evaluation settings of its own: the
    // execution goes by what is stored on the run. As the settings are saved first, they stay on
    // the run even if the dispatch then fails.
    TRY(persistExecuteEval(ctx, *s->Strell, runID, cmd, f->mode, f->runs, f->maxRuns));
    const auto dispatch = TRY(Wrapf(s->Strell->ExecuteDiscoveryVersion(ctx, runID, versionID),
                                    "failed to execute version: %w"));
    // The page is worked out before the call, so the run is read whichever form of output is
    // chosen. If it cannot be read the address is empty and the dispatch is still reported.
    return kit::EmitWithWebURL(dispatch, versionPage(ctx, *s, runID, versionID), [&] {
      cliio::PrintSuccess("Version execution dispatched.");
      cliio::PrintLabelValue("Process ID", dispatch.ProcessID);
      if (!dispatch.TaskName.empty()) cliio::PrintLabelValue("Task", dispatch.TaskName);
    });
  };
  return c;
}

// Checks the creator's name first, then that the code belongs to the run, and creates the version
// last, so a refusal leaves nothing behind.
lib::cli::Command* newVersionsCreateCmd() {
  auto* c = new lib::cli::Command("create <run-id>", "Create a version");
  c->long_ =
      "Add a version to a run. The version number is allocated by the backend.\n\n"
      "A version created by the user is scored by the platform once its execution succeeds,\n"
      "and does not count against the agent's version budget.";
  c->example =
      "  corvane discovery versions create <run-id> --experiment <experiment-id> \\\n"
      "    --changeset <changeset-id> --sha <commit>";
  c->args = lib::cli::ExactArgs(1);
  auto f = std::make_shared<versionCreateFlags>();
  c->Flags().StringVar(&f->experimentID, "experiment", "", "Experiment ID (required)");
  c->Flags().StringVar(&f->rationale, "rationale", "", "Rationale for the attempt");
  c->Flags().StringVar(&f->changesetID, "changeset", "", "Changeset ID");
  c->Flags().StringVar(&f->versionSha, "sha", "",
                       "Version SHA: a commit of --changeset, which is required with it");
  c->Flags().StringVar(&f->group, "observation-group", "", "Observation group ID");
  c->Flags().StringVar(&f->createdBy, "created-by", "user", "Who created it (user, agent)");
  (void)c->MarkFlagRequired("experiment");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    // A plain check against the list of creators, done before the services are fetched. Leaving
    // the flag out gives "user".
    TRY(validateChoice("--created-by", f->createdBy, experimentCreators));
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const lib::base::Context& ctx = cmd.Ctx();
    // A new version has no changeset or SHA yet, so the last two fields, which hold the current
    // values, are empty. With neither flag given the call is still made, with all four fields
    // empty.
    TRY(attachmentIsTheRunsOwn(ctx, *s->Strell, args[0],
                               attachment{f->changesetID, f->versionSha, "", ""}));
    corvane::CreateDiscoveryVersionParams p;
    p.ExperimentID = f->experimentID;
    p.LlmRationale = f->rationale;
    p.ChangesetID = f->changesetID;
    p.VersionSha = f->versionSha;
    p.ObservationGroupID = f->group;
    p.CreatedBy = f->createdBy;
    // The printed version is the service's answer, which includes the version number the backend
    // allocated.
    const corvane::DiscoveryVersion got =
        TRY(Wrapf(requireFound(s->Strell->CreateDiscoveryVersion(ctx, args[0], p)),
                  "failed to create version: %w"));
    return kit::Emit(got, [&] {
      cliio::PrintSuccess("Version created!");
      cliio::Stdout() << "\n";
      printVersionDetails(got);
    });
  };
  return c;
}

// The current version is read only when a score or code is being sent, and the write comes after
// the checks. The answer is then compared with the requested execution status, because the service
// may accept the request and still report another status.
lib::cli::Command* newVersionsUpdateCmd() {
  auto* c = new lib::cli::Command("update <version-id>", "Update a version");
  c->long_ =
      "Correct a version's fields.\n\n"
      "--execution-status only shows on a version with no validation: once it has one, even a\n"
      "pending one, the validation's status wins.\n\n"
      "--fitness does not score a version and is hidden for that reason: the platform works\n"
      "the Composite score out from the run's readings weighed against its baseline and\n"
      "recomputes it whenever the run is rescored, so a typed score lasts only until then, and\n"
      "on a version that was never scored it is refused outright. Score a version with\n"
      "'versions score' or measure it with 'versions execute'.";
  c->example =
      "  corvane discovery versions update <version-id> --rationale \"Hoist the check\"\n"
      "  corvane discovery versions update <version-id> --changeset <changeset-id> --sha <commit>";
  c->args = lib::cli::ExactArgs(1);
  auto f = std::make_shared<versionUpdateFlags>();
  c->Flags().Float64Var(&f->fitness, "fitness", 0,
                        "Composite score, until the run is next rescored (the API's fitnessScore)");
  (void)c->Flags().MarkHidden("fitness");
  c->Flags().StringVar(&f->execStatus, "execution-status", "",
                       "Execution status (pending, running, success, failed, skipped)");
  c->Flags().StringVar(&f->group, "observation-group", "", "Observation group ID");
  c->Flags().StringVar(&f->changeset, "changeset", "", "Changeset ID");
  c->Flags().StringVar(
      &f->sha, "sha", "",
      "Version SHA: a commit of the version's changeset, or of --changeset when that is sent too");
  c->Flags().StringVar(&f->rationale, "rationale", "", "LLM rationale");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    const std::string& id = args[0];
    // Holds a value only if --fitness was given, so a typed 0 is a real score to be checked and
    // sent, while a missing flag leaves the score out of the request.
    std::optional<double> score = optFloat(cmd, "fitness", f->fitness);
    // A score that is no number cannot be sent, so refuse it before anything is read.
    if (score && !std::isfinite(*score)) {
      return Errorf("invalid --fitness %v: a Composite score must be a finite number", *score);
    }
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const lib::base::Context& ctx = cmd.Ctx();
    // An update of the rationale, group or execution status alone needs no check against the
    // stored version, so it skips this read.
    if (score || !f->changeset.empty() || !f->sha.empty()) {
      const corvane::DiscoveryVersion current =
          TRY(Wrapf(requireFound(s->Strell->GetDiscoveryVersion(ctx, id)),
                    "failed to read version %s to check what is being sent for it: %w", id));
      if (score) TRY(versionCanHoldAScore(current, id));
      if (!f->changeset.empty() || !f->sha.empty()) {
        // The current changeset and SHA go along with the new ones, so that --sha given alone can
        // be judged against the changeset the version already has.
        TRY(attachmentIsTheRunsOwn(
            ctx, *s->Strell, current.DiscoveryRunID,
            attachment{f->changeset, f->sha, current.ChangesetID, current.VersionSha}));
      }
    }
    // The strings are copied as they are, so a flag left out goes into the parameters as an empty
    // string. The score is the optional worked out above.
    corvane::UpdateDiscoveryVersionParams p;
    p.FitnessScore = score;
    p.ExecutionStatus = f->execStatus;
    p.ObservationGroupID = f->group;
    p.ChangesetID = f->changeset;
    p.VersionSha = f->sha;
    p.LlmRationale = f->rationale;
    const corvane::DiscoveryVersion got =
        TRY(Wrapf(requireFound(s->Strell->UpdateDiscoveryVersion(ctx, id, p)),
                  "failed to update version: %w"));
    std::string note;
    // Compares the answer with what was asked. If "success" was requested and validation v1 keeps
    // the version at "failed", the note reads "Execution status is still failed, not success:
    // validation v1 decides it", followed by the rule. Without a validation ID it stops after the
    // first part.
    if (!f->execStatus.empty() && got.ExecutionStatus != f->execStatus) {
      note = Sprintf("Execution status is still %s, not %s", got.ExecutionStatus, f->execStatus);
      if (!got.ValidationID.empty()) {
        note += Sprintf(
            ": validation %s decides it. --execution-status only shows on a version with no "
            "validation",
            got.ValidationID);
      }
      note += ".";
    }
    // Done by hand here because the note has to reach the user in both forms. For JSON it goes out
    // through Progressf, apart from the value, so the emitted object stays the version alone.
    if (cliio::jsonOutput) {
      if (!note.empty()) cliio::Progressf("%s", note);
      return cliio::EmitJSON(got);
    }
    cliio::PrintSuccess("Version updated!");
    if (!note.empty()) cliio::PrintWarning(note);
    cliio::Stdout() << "\n";
    printVersionDetails(got);
    return Ok();
  };
  return c;
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it, unlike the
// builders above. The score command is added here too but is built by newVersionsScoreCmd, which
// versions.h declares.
lib::cli::Command* newVersionsCmd() {
  auto* c = new lib::cli::Command("versions", "Inspect and manage generated versions");
  c->aliases = {"version", "v"};
  c->long_ = "Inspect and manage the code versions generated within a discovery run.";
  c->AddCommand(newVersionsListCmd());
  c->AddCommand(newVersionsGetCmd());
  c->AddCommand(newVersionsLogsCmd());
  c->AddCommand(newVersionsExecuteCmd());
  c->AddCommand(newVersionsCreateCmd());
  c->AddCommand(newVersionsUpdateCmd());
  c->AddCommand(newVersionsScoreCmd());
  return c;
}

}  // namespace commands::discovery
