// `changeset validate`: runs a version's validation script on a runner and,
// with --wait, waits for the results and the measurements.

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/benchruns/benchruns.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "lib/base/time.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Result;
using lib::base::Status;

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Wrapf;

// Starts a validation on the server and, when asked, follows it to a verdict. newValidateCmd binds
// the flags to one options struct, and its run callback passes that struct to runValidate. That
// checks the benchmark flags, resolves project, version and runner in that order, and then creates
// the validation. Without --wait, the freshly created record is printed and the command ends. With
// --wait, awaitValidation polls the process and then the recorded results, the measurements are
// attached, and a failed verdict becomes the command's error.
struct validateOptions {
  std::string project;
  std::string version;
  std::string script;
  std::string runner;
  kit::WaitFlags wait;
  std::string evalMode;
  int evalRuns = 0;
  int maxRuns = 0;
};

// Help text that promises behaviour found elsewhere: the --version names are handled by
// resolveValidateVersion, and the benchmark rules by the benchruns calls in runValidate. A change
// there needs a change here.
const char* const kValidateLong = R"(Run a changeset version's validation commands on a runner.

This is the same primitive discovery uses to evaluate every version it
generates, including the baseline run against a new changeset's starting
commit, so it is the exact code path real discovery runs use.

The commands come from the script named by --script, else the project's
default script (see 'corvane project scripts list'); a project with no
default script is refused.

--version decides which code runs:
  latest    the newest version (default): what an agent's fix lands as
  original  the starting commit: the code before anything in the changeset
            touched it, which discovery measures against
  <sha>     any version listed by 'corvane changeset versions'

Benchmark runs: how many times the benchmark commands run. A fixed number
with --eval-runs, or until the results stabilise with --max-runs as the cap
(--eval-mode until_stable, which --max-runs alone implies). Without these
flags the server's defaults apply.)";

const char* const kValidateExample = R"(  # The starting commit of a new changeset
  corvane changeset validate <changeset-id> --project <project-id> --version original --runner <runner> --wait

  # The newest version of a maintain fix
  corvane changeset validate <changeset-id> --project <project-id> --runner <runner> --wait

  # A given SHA with a named script
  corvane changeset validate <changeset-id> --project <project-id> --version <sha> --script <script-id> --runner <runner>

  # 10 fixed benchmark runs, or until stable with at most 50
  corvane changeset validate <changeset-id> --project <project-id> --runner <runner> --eval-runs 10
  corvane changeset validate <changeset-id> --project <project-id> --runner <runner> --max-runs 50)";

// Waits for the validation's process to end, then for its results; the
// settling ends by the same deadline as the wait.
Result<corvane::SettledValidation> awaitValidation(lib::cli::Command& cmd, corvane::Strell& strell,
                                                   const std::string& projectID,
                                                   const corvane::ChangesetValidationResult& v,
                                                   lib::base::Time deadline,
                                                   lib::base::Duration timeout) {
  const Context& ctx = cmd.Ctx();
  lib::base::Clock& clock = lib::base::GetClock();
  cliio::Progressf("Waiting for validation to complete (timeout %s)...",
                   lib::base::FormatDuration(timeout));
  // Declared outside the polling callback, which captures it by reference, so the status from the
  // last poll is still there to pass to SettleValidation.
  std::string processStatus;
  // Uses the time left until the deadline, not the full timeout, so whatever has passed since the
  // deadline was taken is not granted again.
  TRY(corvane::WaitFor(
      ctx, deadline.Sub(clock.Now()), validationPollInterval,
      [&](const Context& c) -> Result<bool> {
        corvane::ProcessStatus p = TRY(strell.GetDirectProcessStatus(c, v.ProcessID));
        processStatus = p.Status;
        return corvane::IsTerminalExecutionStatus(processStatus);
      },
      corvane::WaitTarget{"validation", v.ID}));
  // Counts reads so that the note below appears on the second one only. If a single read is enough
  // nothing is printed, and later reads do not repeat it.
  int reads = 0;
  corvane::ValidationGetter get =
      [&](const Context& c) -> Result<std::optional<corvane::ChangesetValidationResult>> {
    if (++reads == 2) cliio::Progressf("Waiting for the validation to record its results...");
    auto got = TRY(Wrapf(strell.GetChangesetValidation(c, projectID, v.ID),
                         "failed to fetch final validation state: %w"));
    return std::optional<corvane::ChangesetValidationResult>(std::move(got));
  };
  // The shorter of the settling limit and the time left wins: at the default 30 seconds, a wait
  // that leaves 12 seconds settles for at most 12.
  lib::base::Duration settle = std::min(validationSettleTimeout, deadline.Sub(clock.Now()));
  return corvane::SettleValidation(ctx, get, processStatus, settle, validationSettleInterval);
}

// Everything that can refuse the request comes before CreateChangesetValidation, so a bad flag,
// version or runner starts nothing. After that call, returning an error does not cancel the
// validation.
Status runValidate(lib::cli::Command& cmd, const lib::cli::Args& args, const validateOptions& o) {
  const Context& ctx = cmd.Ctx();
  const std::string& changesetID = args[0];
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // The two 500s match the 1-500 ranges in the help of --eval-runs and --max-runs, so the limits
  // and the flag texts have to change together.
  TRY(benchruns::Check(cmd, o.evalMode, o.evalRuns, o.maxRuns, 500, 500));
  // The request carries this result and not o.evalMode, because the help lets --max-runs alone
  // imply until_stable while --eval-mode stays empty.
  std::string mode = TRY(benchruns::Mode(cmd, o.evalMode));
  corvane::Strell& strell = *svc->Strell;
  std::string projectID = TRY(kit::ResolveProject(ctx, strell, o.project, kit::ForWrite));
  // The final true asks for a progress note when the starting commit is chosen although newer
  // versions exist. It does not affect which SHA comes back.
  std::string version =
      TRY(resolveValidateVersion(ctx, strell, projectID, changesetID, o.version, true));

  cliio::Progressf("Fetching runner information...");
  corvane::Runner runner = TRY(corvane::CheckRunner(ctx, strell, o.runner));
  // The owner's ID is sent as req.UserID below, so a runner without one is refused while nothing
  // has been started yet.
  if (runner.UserID.empty()) {
    return Errorf(
        "runner %q reports no owning user; the backend needs one to resolve its worker queue",
        o.runner);
  }

  cliio::Progressf("Running validation...");
  cliio::Progressf("Changeset: %s", changesetID);
  cliio::Progressf("Version: %s", version);
  cliio::Progressf("Runner: %s", o.runner);
  // Flags left out travel as their zero values, an empty script ID and 0 repetitions. By the help
  // text, the project's default script and the server's own defaults then apply.
  corvane::CreateChangesetValidationRequest req;
  req.ScriptID = o.script;
  req.CustomWorkerName = o.runner;
  req.UserID = runner.UserID;
  req.EvaluationMode = mode;
  req.EvaluationRepetitions = o.evalRuns;
  req.MaxRepetitions = o.maxRuns;
  auto started =
      TRY(Wrapf(strell.CreateChangesetValidation(ctx, projectID, changesetID, version, req),
                "failed to start validation: %w"));
  corvane::ChangesetValidationResult v = std::move(started);
  const std::string webURL = validationsWebURL(*svc, projectID, changesetID);
  // Both hints repeat the project as the user typed it, not the resolved projectID, so the
  // suggested commands take the same form as the one just run.
  const std::string logsHint =
      Sprintf("Logs: corvane changeset validation logs %s --project %s", v.ID, o.project);
  const std::string laterHint = Sprintf(
      "Check later with: corvane changeset validation get %s --project %s", v.ID, o.project);

  if (!o.wait.wait) {
    // JSON output carries just the record and its web URL; the two hints belong to the text form.
    if (cliio::jsonOutput) return cliio::EmitJSONWithWebURL(v, webURL);
    printValidation(v);
    cliio::PrintWebURL(webURL);
    cliio::PrintMuted(laterHint);
    cliio::PrintMuted(logsHint);
    return lib::base::Ok();
  }

  // The process ID arrives with the create response, so this cannot be checked earlier. Without
  // --wait an empty ID is no obstacle, as nothing is polled.
  if (v.ProcessID.empty()) {
    return Errorf("--wait is not possible: the API returned no process ID to poll");
  }
  // The wait, its settling and the measurements read after them all end
  // by --timeout.
  const lib::base::Time deadline = lib::base::GetClock().Now().Add(o.wait.timeout);
  // A negative timeout is raised to zero for this context, while the deadline keeps the raw value:
  // -5s gives a zero-length context and a deadline five seconds in the past. The context serves
  // attachMeasurements; awaitValidation works from the deadline instead.
  auto [bounded, release] =
      lib::base::WithTimeout(ctx, std::max(o.wait.timeout, lib::base::Duration::zero()));
  auto awaited = awaitValidation(cmd, strell, projectID, v, deadline, o.wait.timeout);
  if (!awaited.ok()) {
    // The validation goes on without the wait: the way back to it.
    if (lib::base::Is(awaited.error(), corvane::ErrWaitTimeout)) {
      // With JSON output the hint goes out as a progress message, like the other notes of this
      // command, instead of through the helper used for the text result.
      if (cliio::jsonOutput) {
        cliio::Progressf("%s", laterHint);
      } else {
        cliio::PrintMuted(laterHint);
      }
    }
    return awaited.error();
  }
  corvane::SettledValidation settled = std::move(*awaited);
  // If settling ends without a last record, v remains as the create call returned it and is still
  // printed.
  if (settled.Last) v = std::move(*settled.Last);
  // Missing measurements do not fail the command: an error here becomes a note, and the verdict
  // depends on settled alone. The context is released only after this call because the call runs
  // under it.
  Status attached = attachMeasurements(bounded, strell, projectID, v);
  release();
  if (!attached.ok()) cliio::Progressf("Note: %v", attached.error());

  if (cliio::jsonOutput) {
    TRY(cliio::EmitJSONWithWebURL(v, webURL));
  } else {
    printValidation(v);
    cliio::PrintWebURL(webURL);
    cliio::PrintMuted(logsHint);
  }
  // After the output, so the result is shown whatever the verdict.
  if (settled.Failed) return Errorf("validation %s", settled.Reason);
  return lib::base::Ok();
}

}  // namespace

// The run callback holds a shared pointer to the options because the flags write into them, and
// the callback reads them, after this function has returned. Each call makes its own set, so two
// commands built here would not share flag values.
lib::cli::Command* newValidateCmd() {
  auto opts = std::make_shared<validateOptions>();
  auto* c = new lib::cli::Command("validate <changeset-id>",
                                  "Run a changeset version's validation commands on a runner");
  c->long_ = kValidateLong;
  c->example = kValidateExample;
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &opts->project);
  lib::cli::FlagSet& fl = c->Flags();
  fl.StringVar(&opts->version, "version", "latest", "A SHA, \"latest\" or \"original\"");
  fl.StringVar(&opts->script, "script", "", "Script ID (default: the project's default script)");
  fl.StringVar(&opts->runner, "runner", "", "Runner name (required)");
  (void)c->MarkFlagRequired("runner");
  kit::RegisterWaitFlags(*c, &opts->wait, std::chrono::minutes(20),
                         "Block until the validation completes or fails");
  fl.StringVar(&opts->evalMode, "eval-mode", "", "How a benchmark repeats: fixed or until_stable");
  fl.IntVar(&opts->evalRuns, "eval-runs", 0, "Fixed number of benchmark runs, 1-500");
  fl.IntVar(&opts->maxRuns, "max-runs", 0, "Max runs until results stabilise, 1-500");
  c->run = [opts](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runValidate(cmd, args, *opts);
  };
  return c;
}

}  // namespace commands::changeset
