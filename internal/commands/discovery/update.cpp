// `discovery update`: a run's settings, one set-up step at a time.

#include "internal/cliio/cliio.h"
#include "internal/commands/benchruns/benchruns.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Status;
using lib::base::Wrapf;

// Turns one command line into a single update request for a discovery run and prints the run that
// comes back. newUpdateCmd binds the flags to a shared updateFlags, which runUpdate reads once
// parsing is done. runUpdate refuses a call that changes nothing, checks the values, resolves
// model names and the runner through the services, and sends the update last, so a failed check
// leaves the run untouched. The table of flag names and the flag registrations have to agree.
struct updateFlags {
  std::string runner;
  int64_t versions = 0;
  std::string mode;
  std::string execMode;
  std::string evalMode;
  int64_t evalRuns = 0;
  int64_t maxRuns = 0;
  std::string task;
  std::string setupStep;
  std::string model;
  std::vector<std::string> reviewers;
  bool llmMetrics = false;
  std::string script;
  std::string baselineV;
};

// Spelled exactly as newUpdateCmd registers them. A flag registered there but left out here would
// be refused when given alone, as if nothing had been asked for.
const char* const kChangeFlags[] = {
    "runner",         "task",      "setup-step",          "model",    "review-model",
    "llm-metrics",    "script",    "baseline-validation", "versions", "mode",
    "execution-mode", "eval-mode", "eval-runs",           "max-runs"};

// Asks whether a flag was given, not what it holds, so --llm-metrics=false counts as a change
// although false is also its default.
bool discoveryUpdateChanged(lib::cli::Command& cmd) {
  for (const char* name : kChangeFlags) {
    if (cmd.Changed(name)) return true;
  }
  return false;
}

const char* const kUpdateLong = R"(Update mutable fields of a discovery run.

The status cannot be changed here. To stop a run, use 'discovery cancel'. To wake
a manual run paused for experiment review, use 'discovery resume'.

--setup-step, --model, --versions, --mode, --llm-metrics and --execution-mode
are accepted by the platform only while the run is still in setup: the agent
reads them once, when it is dispatched. The benchmark settings (--eval-mode,
--eval-runs, --max-runs) apply to the run's future executions.

For a run created with --setup, one update per step is the usual shape:
  goal         --task
  preferences  --model, --review-model, --versions, --mode, --execution-mode
  runner       --runner
  script       --script (see 'project scripts list'), then 'setup trial-run'
  objective    'metrics-schema propose/regenerate/set' and --llm-metrics
Passing --setup-step with the next step alongside moves the run on.)";

// Each TRY returns at the first error, so the order of the steps decides which problem is
// reported. The checks on modes, budgets and the set-up step come before the model and runner
// lookups, so a mistyped value is reported first.
Status runUpdate(lib::cli::Command& cmd, const std::string& runID, const updateFlags& f) {
  // Comes before ServicesFrom, so an empty update is refused without needing any services.
  if (!discoveryUpdateChanged(cmd)) {
    return Errorf(
        "specify at least one of --runner, --task, --setup-step, --model, --review-model, "
        "--llm-metrics, --script, --baseline-validation, --versions, --mode, --execution-mode, "
        "--eval-mode, --eval-runs, --max-runs");
  }
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  TRY(validExecutionMode(f.execMode));
  // The command is passed beside the value because 0 is what versions holds when the flag was left
  // out, and the value alone cannot tell that from a typed 0.
  TRY(validBudget(cmd, "versions", f.versions, 1, 100));
  TRY(benchruns::Check(cmd, f.evalMode, f.evalRuns, f.maxRuns, 500, 500));
  // The result, not f.evalMode, goes into the request below: by the flag's help, --max-runs given
  // alone implies until_stable, a mode the raw string would not show.
  std::string evalMode = TRY(benchruns::Mode(cmd, f.evalMode));
  TRY(validSetupStep(f.setupStep));
  corvane::UpdateDiscoveryRunParams p;
  // Accepts a catalogue UUID or a model-type code and sends what the model service resolves it to.
  // With no --model, no lookup is made and p.Model keeps its default.
  if (!f.model.empty()) p.Model = TRY(svc->LLM->ResolveModelID(ctx, f.model));
  // Reviewers are resolved in the order typed, and one that cannot be resolved ends the command
  // before the update. The list sent replaces the run's list, so a caller adding one reviewer has
  // to repeat the others.
  for (const std::string& r : f.reviewers) {
    p.ReviewModels.push_back(TRY(svc->LLM->ResolveModelID(ctx, r)));
  }
  if (!f.runner.empty()) {
    // The runner is checked before its name is stored on the run. The last argument is advice for
    // the user, explaining what happens to work sent while no runner is up.
    TRY(checkRunnerName(cmd, *svc->Strell, f.runner,
                        "start it before the run sends it work: a baseline or version waits "
                        "about 5 minutes for a runner, then fails."));
  }
  p.RunnerName = f.runner;
  p.TaskDescription = f.task;
  p.SetupStep = f.setupStep;
  // Set only when the flag was typed. Copying f.llmMetrics regardless would turn an update of,
  // say, --task alone into a request to switch AI Metrics off, because the unset flag also reads
  // false.
  if (cmd.Changed("llm-metrics")) p.UseLlmMetrics = f.llmMetrics;
  p.ScriptID = f.script;
  p.BaselineValidationID = f.baselineV;
  p.NumVersions = f.versions;
  p.Mode = f.mode;
  p.ExecutionMode = f.execMode;
  p.EvaluationMode = evalMode;
  p.EvaluationRepetitions = f.evalRuns;
  p.MaxRepetitions = f.maxRuns;
  // The details printed below come from the service's answer and not from the flags, so they show
  // the run as it was stored.
  const corvane::DiscoveryRun updated =
      TRY(Wrapf(requireFound(svc->Strell->UpdateDiscoveryRun(ctx, runID, p)),
                "failed to update discovery run: %w"));
  // The lambda captures updated by reference, so it may only run while this function is still
  // active.
  return kit::Emit(updated, [&] {
    cliio::PrintSuccess("Discovery run updated!");
    cliio::Stdout() << "\n";
    printRunDetails(updated);
  });
}

}  // namespace

// Builds the command and hands the raw pointer to the caller. The flags write into *f through
// plain pointers, and the run callback holds a copy of the shared pointer, which keeps that
// storage alive after this function returns.
lib::cli::Command* newUpdateCmd() {
  auto f = std::make_shared<updateFlags>();
  auto* c = new lib::cli::Command("update <run-id>", "Update a discovery run");
  c->long_ = kUpdateLong;
  c->example =
      "  corvane discovery update <run-id> --runner <runner>\n"
      "  corvane discovery update <run-id> --versions 20 --mode manual\n"
      "  corvane discovery update <run-id> --eval-mode fixed --eval-runs 5\n\n"
      "  # Guided set-up, one step at a time\n"
      "  corvane discovery update <run-id> --task \"Make parsing faster\" --setup-step "
      "preferences\n"
      "  corvane discovery update <run-id> --model <model-id> --versions 10 --setup-step runner\n"
      "  corvane discovery update <run-id> --script <script-id> --setup-step objective";
  // runUpdate is passed args[0] without a size check, which relies on this rule.
  c->args = lib::cli::ExactArgs(1);
  auto& fl = c->Flags();
  fl.StringVar(&f->runner, "runner", "", "Runner name");
  fl.StringVarP(&f->task, "task", "t", "", "Task description (the run's goal)");
  // The step names in the help are joined from DiscoverySetupSteps, so the text follows that list
  // when it changes.
  fl.StringVar(&f->setupStep, "setup-step", "",
               "Move the run to this setup step: " +
                   lib::base::Join(corvane::DiscoverySetupSteps, ", ") + " (setup only)");
  fl.StringVar(&f->model, "model", "",
               "Model to use: catalogue UUID or model-type code (setup only)");
  fl.StringArrayVar(&f->reviewers, "review-model", {},
                    "Model for the experiment review panel: catalogue UUID or model-type code "
                    "(repeatable; replaces the list)");
  fl.BoolVar(&f->llmMetrics, "llm-metrics", false,
             "Score versions with AI Metrics; --llm-metrics=false leaves them out of the run's "
             "metrics (setup only)");
  fl.StringVar(&f->script, "script", "",
               "Script ID the run executes versions with (see 'project scripts list')");
  fl.StringVar(&f->baselineV, "baseline-validation", "",
               "Changeset validation ID recorded as the script check (set by 'setup trial-run')");
  fl.Int64Var(&f->versions, "versions", 0, "Version budget for the run, 1-100 (setup only)");
  fl.StringVar(&f->mode, "mode", "", "Run mode: automatic or manual (setup only)");
  fl.StringVar(&f->execMode, "execution-mode", "",
               "What the run does with its script: skip, test or benchmark (setup only)");
  fl.StringVar(&f->evalMode, "eval-mode", "", "How a benchmark repeats: fixed or until_stable");
  fl.Int64Var(&f->evalRuns, "eval-runs", 0,
              "Benchmark runs per version under --eval-mode fixed, 1-500");
  fl.Int64Var(&f->maxRuns, "max-runs", 0,
              "Max runs per version under until_stable, 1-500; alone, implies it");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runUpdate(cmd, args[0], *f);
  };
  return c;
}

}  // namespace commands::discovery
