// `discovery setup`: a run created with --setup is checked with a trial run
// of its script and then started.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/scripts.h"
#include "internal/corvane/validations.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace commands::discovery {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Gathers the IDs of the checks a baseline rests on: those in its observation group, then the
// run's own last validation unless the group already lists it. A group of v1 and v2 with v2 on the
// run gives v1, v2; with v3 on the run it gives v1, v2, v3. A run with neither field set yields an
// empty list without a request.
lib::base::Result<std::vector<std::string>> baselineCheckIDs(const lib::base::Context& ctx,
                                                             corvane::Strell& strell,
                                                             const corvane::DiscoveryRun& run) {
  std::vector<std::string> ids;
  if (!run.BaselineGroupID.empty()) {
    ids =
        TRY(Wrapf(strell.ListObservationGroupValidationIDs(ctx, run.ProjectID, run.BaselineGroupID),
                  "failed to list the baseline's checks: %w"));
  }
  if (!run.BaselineValidationID.empty() && !contains(ids, run.BaselineValidationID)) {
    ids.push_back(run.BaselineValidationID);
  }
  return ids;
}

namespace {

struct trialRunFlags {
  evalFlags eval;
  std::string script;
  kit::WaitFlags wait;
  bool fresh = false;
};

// Takes one of two shapes. Reporting checks the baseline already holds fills Validations and
// leaves Validation unset; starting or following a single check does the reverse. Dispatched is
// true only when this command started the check, so a followed one reports false.
struct trialRunResult {
  corvane::DiscoveryRun Run;
  std::optional<corvane::ChangesetValidationResult> Validation;
  std::vector<corvane::ChangesetValidationResult> Validations;
  bool Dispatched = false;

  template <class F>
  void JSONFields(F& field) const {
    field("run", Run);
    field("validation", Validation, cliio::OmitEmpty);
    field("validations", Validations, cliio::OmitEmpty);
    field("dispatched", Dispatched);
  }
};

const char* const kSetupLong = R"(Drive a discovery run created with --setup through its steps.

A run created with 'discovery create --setup' sits in status "setup" with nothing
dispatched. Configure it with 'discovery update' (--task, --model, --runner,
--script, --setup-step ...), check the script with 'setup trial-run', shape the
metrics schema with 'metrics-schema propose/regenerate/set', then start the
agent with 'setup complete'.)";

const char* const kCompleteLong = R"(Finish the guided set-up of a run and start it.

The run leaves status "setup" and the agent is dispatched with the goal, model,
runner, script and metrics schema the steps configured. The server rejects a run that is missing any of them.)";

const char* const kTrialRunLong =
    R"(Run the set-up's script once on the run's runner, against the head of the run's
baseline changeset, with the run's evaluation settings. The validation is
recorded on the run as its script check.

--script stores a different script on the run first.

--eval-mode, --eval-runs and --max-runs are saved on the run. When they change
the settings of a run that already has a baseline check, they are saved first
and the baseline's coverage is judged under them.

When the run's baseline already covers its evaluation settings (for instance a
check adopted with 'discovery create --from-validation'), nothing is dispatched
and the held checks are reported. When it holds some readings but not enough,
only the gap is measured: the missing repeats under fixed mode, a new
measurement under until_stable. Nothing is dispatched while the run's own last
check is still measuring; --wait then waits on that check. --fresh measures
again, and the new measurement replaces everything the baseline held.

With --wait the command polls until the validation finishes and exits non-zero
if it failed. Read the recorded measurements afterwards with
'changeset validation get <validation-id> --project <project>'.)";

void printTrialRunHeader(const corvane::DiscoveryRun& run,
                         const corvane::ValidationScript& script) {
  cliio::PrintLabelValue("Script", Sprintf("%s (%s)", script.Name, run.ScriptID));
  cliio::PrintLabelValue("Runner", run.RunnerName);
  printBaselineProvenance(run);
}

// The finished argument decides whether the "Check later" hint is printed; the logs hint appears
// either way. Callers pass it in because they learn it differently: from the status of a held
// check, or from having waited.
void printTrialRunValidation(const corvane::DiscoveryRun& run,
                             const corvane::ChangesetValidationResult& v, bool finished) {
  cliio::PrintLabelValue("Validation", v.ID);
  cliio::PrintLabelValue("Changeset", v.ChangesetID);
  cliio::PrintLabelValue("Version", v.VersionSha);
  for (const corvane::ChangesetValidationCommandResult& c : v.Commands) {
    const std::string command = lib::base::MaskAndCut(c.Command, 80, 79, "…");
    // The exit code is optional, so a command that has not ended is told apart from one that ended
    // with 0. A command with neither status nor code prints as "created (pending)".
    std::string exit = c.ExitCode ? Sprintf("exit %d", *c.ExitCode) : std::string("pending");
    cliio::PrintLabelValueMuted(
        Sprintf("  [%d] %s", c.Order, command),
        Sprintf("%s (%s)", c.Status.empty() ? std::string("created") : c.Status, exit));
  }
  cliio::Stdout() << "\n";
  if (!finished) {
    cliio::PrintMuted(Sprintf("Check later:   corvane changeset validation get %s --project %s",
                              v.ID, run.ProjectID));
  }
  cliio::PrintMuted(Sprintf("Logs:          corvane changeset validation logs %s --project %s",
                            v.ID, run.ProjectID));
}

// Reports the checks the baseline already holds instead of dispatching.
Status reportBaselineChecks(corvane::Strell& strell, const lib::base::Context& ctx,
                            const corvane::DiscoveryRun& run,
                            const corvane::ValidationScript& script, const std::string& headline,
                            const std::string& note) {
  // The checks are fetched one at a time and the first failure ends the report, so a listing that
  // is printed covers each ID the baseline holds.
  std::vector<std::string> ids = TRY(baselineCheckIDs(ctx, strell, run));
  trialRunResult result{run, std::nullopt, {}, false};
  for (const std::string& id : ids) {
    result.Validations.push_back(TRY(Wrapf(strell.GetChangesetValidation(ctx, run.ProjectID, id),
                                           "failed to fetch validation %s: %w", id)));
  }
  return kit::Emit(result, [&] {
    cliio::PrintSuccess(headline);
    if (!note.empty()) cliio::PrintMuted(note);
    cliio::Stdout() << "\n";
    printTrialRunHeader(run, script);
    for (const corvane::ChangesetValidationResult& v : result.Validations) {
      cliio::Stdout() << "\n";
      // Judged per check, since a baseline can hold finished readings next to one still measuring,
      // and only the latter needs the hint to come back later.
      printTrialRunValidation(run, v, corvane::IsTerminalExecutionStatus(v.Status));
    }
  });
}

// Whether the given evaluation flags differ from what the run stores.
bool evalChangesRun(const evalFlags& e, const corvane::DiscoveryRun& run) {
  // An empty mode or a count of 0 means the flag was not given and is not a change. For a run
  // stored with 3 repetitions, passing 3 gives false and passing 5 gives true. A setting the run
  // does not store at all counts as changed by any positive value, which is why the optionals are
  // tested before they are read.
  if (!e.mode.empty() && e.mode != run.EvaluationMode) return true;
  if (e.runs > 0 && (!run.EvaluationRepetitions || *run.EvaluationRepetitions != e.runs)) {
    return true;
  }
  return e.maxRuns > 0 && (!run.MaxRepetitions || *run.MaxRepetitions != e.maxRuns);
}

Status runSetupTrialRun(lib::cli::Command& cmd, const std::string& runID, const trialRunFlags& f) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  corvane::Strell& strell = *s->Strell;
  const lib::base::Context& ctx = cmd.Ctx();
  // Parsed ahead of the first write, so flags that are rejected leave the run's script and
  // settings as they were.
  evalFlags eval = TRY(parseExecuteEval(cmd, f.eval.mode, f.eval.runs, f.eval.maxRuns));

  corvane::DiscoveryRun run = TRY(
      Wrapf(requireFound(strell.GetDiscoveryRun(ctx, runID)), "failed to get discovery run: %w"));

  // Stored before the checks below so that --script can supply the script they require. The
  // returned run replaces the local copy, so the script lookup and the coverage that follow belong
  // to the new script. Naming the script already stored causes no write.
  if (!f.script.empty() && f.script != run.ScriptID) {
    corvane::UpdateDiscoveryRunParams p;
    p.ScriptID = f.script;
    run = TRY(Wrapf(requireFound(strell.UpdateDiscoveryRun(ctx, runID, p)),
                    "failed to store script %s on the run: %w", f.script));
  }

  // The trial needs a script, a runner and a baseline changeset. Testing them here gives a message
  // for the one that is missing, with the command that sets it where there is one, instead of
  // starting a check that could not run.
  if (run.ScriptID.empty()) {
    return Errorf(
        "the run has no script yet: pass --script <script-id> (see 'corvane project scripts list "
        "--project %s')",
        run.ProjectID);
  }
  if (run.RunnerName.empty()) {
    return Errorf(
        "the run has no runner yet: set one with 'corvane discovery update %s --runner <name>'",
        runID);
  }
  if (run.BaselineChangesetID.empty()) {
    return Errorf("the run has no baseline changeset to check the script on");
  }

  // Fetched for its name, which the progress line and the printed header show. It also means a
  // script that cannot be read stops the command before anything is dispatched.
  corvane::ValidationScript script =
      TRY(strell.GetValidationScript(ctx, run.ProjectID, run.ScriptID));

  corvane::ExecuteDiscoveryBaselineParams req;
  req.EvaluationMode = eval.mode;
  req.EvaluationRepetitions = eval.runs;
  req.MaxRepetitions = eval.maxRuns;

  // An already running check of the run that is followed instead of a dispatch.
  std::string followed;
  // Chooses between dispatching, following and only reporting. With --fresh the coverage is not
  // consulted at all. A run without any baseline skips both branches and is dispatched with
  // neither Fresh nor TopUp set. Otherwise the coverage decides: covered means report, nothing
  // missing but some pending means follow or report, and the rest is dispatched.
  if (f.fresh) {
    req.Fresh = true;
  } else if (!run.BaselineValidationID.empty() || !run.BaselineGroupID.empty()) {
    // Has to come before the coverage is read. The coverage in the run fetched earlier was judged
    // under the old settings: going from 3 repetitions to 5, it could still say covered.
    // Reassigning run brings in the server's answer for the new settings.
    if (evalChangesRun(eval, run)) {
      corvane::UpdateDiscoveryRunParams p;
      p.EvaluationMode = eval.mode;
      p.EvaluationRepetitions = eval.runs;
      p.MaxRepetitions = eval.maxRuns;
      run = TRY(Wrapf(requireFound(strell.UpdateDiscoveryRun(ctx, runID, p)),
                      "failed to save the evaluation settings on the run: %w"));
      // The settings now live on the run, so they are taken out of the request and the dispatch
      // below relies on the stored ones.
      req.EvaluationMode.clear();
      req.EvaluationRepetitions = 0;
      req.MaxRepetitions = 0;
    }
    // Coverage is optional. A run without it is treated as not covered and goes on to the dispatch
    // below.
    if (run.BaselineCoverage) {
      const corvane::DiscoveryBaselineCoverage& cov = *run.BaselineCoverage;
      if (cov.Covered) {
        return reportBaselineChecks(
            strell, ctx, run, script, "Using the baseline's existing checks; nothing dispatched.",
            "They already measured this code with this script. Pass --fresh to measure again.");
      }
      // Nothing is missing once the readings in progress are counted, so another dispatch would
      // measure the same thing twice. Missing 0 with pending 2 stops here, while missing 1 with
      // pending 2 goes on to fill the gap.
      if (cov.MissingReadings == 0 && cov.PendingReadings > 0) {
        // Following needs both --wait and the ID of one validation to wait for. Without either,
        // the held checks are reported and the command ends.
        if (f.wait.wait && !run.BaselineValidationID.empty()) {
          followed = run.BaselineValidationID;
        } else {
          return reportBaselineChecks(
              strell, ctx, run, script, "The baseline is still measuring; nothing dispatched.",
              Sprintf("Follow it with 'corvane discovery get %s'. Pass --fresh to measure again "
                      "anyway.",
                      runID));
        }
      }
    }
    // The gap is filled according to the mode. Repeats under a fixed count can be added to those
    // already held: with 3 of 5 present, a top-up asks for the other 2. Under until_stable there
    // is no fixed number to complete, so a new measurement is requested. The mode is read from
    // run, which includes a change saved above.
    if (followed.empty()) {
      if (run.EvaluationMode == "until_stable") {
        req.Fresh = true;
      } else {
        req.TopUp = true;
      }
    }
  }

  // A followed check enters here with its validation ID known and skips the dispatch. Both paths
  // meet again at the fetch of the validation, after which they are handled alike.
  std::string validationID = followed;
  std::string processID;
  if (followed.empty()) {
    cliio::Progressf("Running script %q on runner %s...", script.Name, run.RunnerName);
    const auto dispatch = TRY(Wrapf(strell.ExecuteDiscoveryBaseline(ctx, runID, req),
                                    "failed to start the script check: %w"));
    // The dispatch can change what the run records as its baseline. The run is read again so that
    // the header, the project ID and the list of held checks used below come from the state after
    // it.
    run = TRY(
        Wrapf(requireFound(strell.GetDiscoveryRun(ctx, runID)), "failed to refetch the run: %w"));
    // Only an explicit false means that the server found nothing to do, and the held checks are
    // then reported. An absent value is taken as a started check, which must then come with a
    // validation ID.
    if (dispatch.Dispatched && !*dispatch.Dispatched) {
      return reportBaselineChecks(strell, ctx, run, script,
                                  "Nothing missing (measured or still measuring); nothing "
                                  "dispatched.",
                                  "");
    }
    if (dispatch.ValidationID.empty()) {
      return Errorf("the script check started but the API returned no validation ID");
    }
    validationID = dispatch.ValidationID;
    processID = dispatch.ProcessID;
  }

  corvane::ChangesetValidationResult validation =
      TRY(Wrapf(strell.GetChangesetValidation(ctx, run.ProjectID, validationID),
                "failed to fetch validation %s: %w", validationID));
  // A followed check had no dispatch to supply a process ID, and a dispatch may return none. The
  // validation's own ID is used in both cases, and if that is empty too, only --wait is
  // impossible.
  if (processID.empty()) processID = validation.ProcessID;

  lib::base::Error finalErr;
  bool failed = false;
  std::string reason;
  if (f.wait.wait) {
    if (processID.empty()) {
      return Errorf("--wait is not possible: the API returned no process ID to poll");
    }
    cliio::Progressf("Waiting for the script check to finish (timeout %s)...", f.wait.timeout);
    // Keeps the last status polled beyond the wait itself, because SettleValidation needs to know
    // how the process ended to judge the result.
    std::string lastStatus;
    // This polls the process, not the validation record. The end of the process is only the first
    // of two stages, as the record is settled separately below.
    lib::base::Error err = corvane::WaitFor(
                               ctx, f.wait.timeout, trialRunPollInterval,
                               [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                                 corvane::ProcessStatus ps =
                                     TRY(strell.GetDirectProcessStatus(c, processID));
                                 lastStatus = ps.Status;
                                 return corvane::IsTerminalExecutionStatus(ps.Status);
                               },
                               corvane::WaitTarget{"process", processID})
                               .error();
    if (err) {
      // The check goes on without the wait: the way back to it.
      if (lib::base::Is(err, corvane::ErrWaitTimeout)) {
        std::string later =
            Sprintf("Check later:   corvane changeset validation get %s --project %s",
                    validation.ID, run.ProjectID);
        if (cliio::jsonOutput) {
          cliio::Progressf("%s", later);
        } else {
          cliio::PrintMuted(later);
        }
      }
      return err;
    }
    // Counts the reads made while settling. The progress line appears on the second one only, so a
    // record that is complete at the first read causes no message and a slow one does not repeat
    // it.
    int calls = 0;
    const std::string projectID = run.ProjectID, id = validation.ID;
    corvane::ValidationGetter get = [&](const lib::base::Context& c)
        -> lib::base::Result<std::optional<corvane::ChangesetValidationResult>> {
      if (++calls == 2) cliio::Progressf("Waiting for the validation to record its results...");
      return std::optional<corvane::ChangesetValidationResult>(
          TRY(Wrapf(strell.GetChangesetValidation(c, projectID, id),
                    "failed to fetch final validation state: %w")));
    };
    // The process can end before its results are recorded, so reading the validation just once
    // could show a passed or failed check as unfinished. Settling rereads it within its own
    // timeout and interval, separate from the user's --timeout.
    corvane::SettledValidation settled = TRY(corvane::SettleValidation(
        ctx, get, lastStatus, validationSettleTimeout, validationSettleInterval));
    // Settling may end without a record to hand back, and the validation fetched before the wait
    // is then the one shown.
    if (settled.Last) validation = std::move(*settled.Last);
    failed = settled.Failed;
    reason = settled.Reason;
    // Read once more so that the run in the output shows its baseline as it stands after the
    // check, not as it was when the check started.
    run = TRY(
        Wrapf(requireFound(strell.GetDiscoveryRun(ctx, runID)), "failed to refetch the run: %w"));
    // Kept for the end instead of returned at once, so the run, the commands and their exit codes
    // are still printed or written as JSON before the command exits with the failure.
    if (failed) finalErr = Errorf("script check %s", reason);
  }

  if (cliio::jsonOutput) {
    trialRunResult result{run, validation, {}, followed.empty()};
    TRY(cliio::EmitJSON(result));
    return finalErr ? Status(finalErr) : Ok();
  }
  // The flag can be set only after a wait, so without --wait this falls to "started". A check that
  // gave no result gets its own wording, because that says nothing about whether the script works.
  if (failed) {
    cliio::PrintError(corvane::IsNoResult(reason) ? "Script check did not report a result."
                                                  : "Script check failed.");
  } else {
    cliio::PrintSuccess(f.wait.wait ? "Script check passed." : "Script check started.");
  }
  cliio::Stdout() << "\n";
  printTrialRunHeader(run, script);
  // With --wait this line is reached only after the check has settled, so the flag can stand for
  // finished and the hint to check later is left out.
  printTrialRunValidation(run, validation, f.wait.wait);
  return finalErr ? Status(finalErr) : Ok();
}

// Starts the agent through a single request and does not wait for it. The answer may come without
// a run: the page address is then empty, and JSON output receives the optional as it came, while
// the text output falls back to a default run.
Status runSetupComplete(lib::cli::Command& cmd, const std::string& runID) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  cliio::Progressf("Completing setup...");
  const std::optional<corvane::DiscoveryRun> got = TRY(
      Wrapf(s->Strell->CompleteDiscoverySetup(cmd.Ctx(), runID), "failed to complete setup: %w"));
  std::string page = got ? runPage(s->Config.get(), *got) : std::string();
  if (cliio::jsonOutput) return cliio::EmitJSONWithWebURL(got, page);
  corvane::DiscoveryRun run = got.value_or(corvane::DiscoveryRun{});
  cliio::PrintSuccess("Setup complete, discovery run started!");
  cliio::Stdout() << "\n";
  printRunDetails(run);
  cliio::PrintWebURL(page);
  cliio::Stdout() << "\n";
  cliio::PrintTitle("Next Steps");
  cliio::PrintMuted(Sprintf("View run:      corvane discovery get %s", run.ID));
  cliio::PrintMuted(Sprintf("List versions: corvane discovery versions list %s", run.ID));
  return Ok();
}

lib::cli::Command* newSetupCompleteCmd() {
  auto* c = new lib::cli::Command("complete <run-id>", "Finish setup and start the run");
  c->long_ = kCompleteLong;
  c->example = "  corvane discovery setup complete <run-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = [](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runSetupComplete(cmd, args[0]);
  };
  return c;
}

lib::cli::Command* newSetupTrialRunCmd() {
  // Holds the parsed flags for as long as the command exists: the bindings below store addresses
  // inside it, and the run callback keeps it alive through its copy of the pointer.
  auto f = std::make_shared<trialRunFlags>();
  auto* c = new lib::cli::Command("trial-run <run-id>",
                                  "Run the setup's script once against the baseline");
  c->long_ = kTrialRunLong;
  c->example =
      "  corvane discovery setup trial-run <run-id> --wait\n"
      "  corvane discovery setup trial-run <run-id> --script <script-id> --wait --timeout 30m\n"
      "  corvane discovery setup trial-run <run-id> --fresh --eval-runs 5 --wait";
  c->args = lib::cli::ExactArgs(1);
  auto& fl = c->Flags();
  fl.StringVar(&f->script, "script", "",
               "Script ID to check (default: the run's script; also stored on the run)");
  kit::RegisterWaitFlags(*c, &f->wait, std::chrono::minutes(20),
                         "Wait for the validation to finish");
  fl.BoolVar(&f->fresh, "fresh", false,
             "Measure again even when the run already holds a check covering this code");
  // Binds only the raw values. They are validated when the command runs, by parseExecuteEval,
  // which also gets the command itself.
  registerExecuteEvalFlags(*c, &f->eval.mode, &f->eval.runs, &f->eval.maxRuns);
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runSetupTrialRun(cmd, args[0], *f);
  };
  return c;
}

}  // namespace

// Groups the two steps and has no run callback of its own, so the work is done by the subcommands.
// It stands outside the unnamed namespace, unlike their constructors, so that other files can link
// to it.
lib::cli::Command* newSetupCmd() {
  auto* c = new lib::cli::Command("setup", "Drive a run created with --setup through its steps");
  c->long_ = kSetupLong;
  c->AddCommand(newSetupCompleteCmd());
  c->AddCommand(newSetupTrialRunCmd());
  return c;
}

}  // namespace commands::discovery
