// `discovery create`: a new run, dispatched at once or parked in set-up.

#include "internal/cliio/cliio.h"
#include "internal/commands/benchruns/benchruns.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Turns the flags of one command line into a create request for a discovery run. newCreateCmd
// binds the flags to the fields of createFlags, and runCreate reads that struct. It checks the
// flags against each other first, then resolves the project and models, checks scripts and runner
// with the service, and only then sends the request, so a mistake found on the way leaves no run
// behind. --setup relaxes the task, model, script and default-runner steps and changes the closing
// hints. Empty strings and zeros stand for flags left unset.
struct createFlags {
  std::string projectID;
  std::string task;
  std::vector<std::string> targetFiles;
  int64_t versions = 0;
  bool skipExec = false;
  std::string execMode;
  std::string model;
  std::vector<std::string> reviewers;
  bool llmMetrics = true;
  std::string runner;
  std::string script;
  std::string mode;
  std::string evalMode;
  int64_t evalRuns = 0;
  int64_t maxRuns = 0;
  bool setup = false;
  std::string setupStep;
  std::string sourceCS;
  std::string sourceSha;
  std::string fromCheck;
  std::string queueName;
};

// The help describes defaults that the code below does not fill in: an unset --execution-mode, for
// example, is sent empty, so the text and the service have to agree.
const char* const kCreateLong =
    R"(Create a discovery run for a project and begin the evolutionary search.

Benchmark runs (the default execution mode) measure a baseline and run the
generated versions, so they need a script: pass --script, or give the project
a default one ('corvane project scripts create --default'). With
--execution-mode test the script is a pass/fail check: a version that fails it
is rejected, and the numbers it records are kept but not scored, so versions
are ranked on AI metrics. With --execution-mode skip, versions are scored on
AI metrics alone and need no script or runner.

--eval-mode fixed runs the benchmark --eval-runs times; until_stable repeats
it until the results settle, at most --max-runs times. --max-runs alone
implies until_stable.

With --setup the run is created in status "setup" and nothing is dispatched;
--task and --model become optional and no project defaults are copied. Fill
the run in with 'discovery update', check its script with 'discovery setup
trial-run', shape its metrics schema with 'discovery metrics-schema
propose/regenerate', and start the agent with 'discovery setup complete'.
The steps, in order, are goal, preferences, runner, script, objective and
confirm; --setup-step parks the run on one of them and 'discovery update
--setup-step' moves it along.

--from-validation starts the run from an earlier validation: its changeset
becomes the source, and its script, runner and evaluation settings are used
unless the flags say otherwise. When that validation passed and the branch is
still at the commit it measured, the run adopts it as its baseline instead of
measuring the same code again ('discovery get' shows what was adopted);
--source-sha does not apply then.)";

// Each TRY returns the first error it meets, so the order of the checks decides which message the
// user sees when several flags are wrong.
Status runCreate(lib::cli::Command& cmd, createFlags& f) {
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  std::string execMode = f.execMode;
  // The deprecated flag is folded into the mode. With --execution-mode test it is refused, with
  // skip or no mode it yields skip, and --skip-execution=false changes nothing.
  if (cmd.Changed("skip-execution") && f.skipExec) {
    if (!execMode.empty() && execMode != "skip") {
      return Errorf("--skip-execution conflicts with --execution-mode %s", execMode);
    }
    execMode = "skip";
  }
  TRY(validExecutionMode(execMode));
  TRY(validBudget(cmd, "versions", f.versions, 1, 0));
  TRY(benchruns::Check(cmd, f.evalMode, f.evalRuns, f.maxRuns, 500, 500));
  // The mode sent may differ from --eval-mode, since --max-runs alone implies until_stable;
  // evalMode rather than f.evalMode has to go into the request.
  std::string evalMode = TRY(benchruns::Mode(cmd, f.evalMode));
  TRY(validSetupStep(f.setupStep));
  // With --from-validation a commit is refused even if --source-changeset is given too, and
  // without --source-changeset it has no branch to belong to.
  if (!f.sourceSha.empty()) {
    if (!f.fromCheck.empty()) {
      return Errorf(
          "--source-sha cannot be combined with --from-validation: the validation already names "
          "the commit to start from");
    }
    if (f.sourceCS.empty()) {
      return Errorf("--source-sha names a commit of --source-changeset, which is not set");
    }
  }
  if (!f.setupStep.empty() && !f.setup) return Errorf("--setup-step requires --setup");
  if (!f.queueName.empty() && f.setup) {
    return Errorf("--queue-name conflicts with --setup: a setup run dispatches nothing");
  }
  if (!f.setup) {
    if (f.task.empty()) {
      return Errorf("required flag \"task\" not set (or pass --setup to fill it in later)");
    }
    if (f.model.empty()) {
      return Errorf("required flag \"model\" not set (or pass --setup to fill it in later)");
    }
  }
  // True when no script or runner is needed at creation. An empty execMode counts as execution, so
  // a plain create without --execution-mode must pass the script check; test does as well.
  bool skipExecution = f.setup || execMode == "skip";

  std::string projectID = TRY(svc->Strell->ResolveProjectIDForWrite(ctx, f.projectID));
  std::string modelID;
  // An empty model gets past the checks above only with --setup, and modelID then stays empty in
  // the request.
  if (!f.model.empty()) modelID = TRY(svc->LLM->ResolveModelID(ctx, f.model));
  std::vector<std::string> reviewers;
  for (const std::string& r : f.reviewers)
    reviewers.push_back(TRY(svc->LLM->ResolveModelID(ctx, r)));

  std::string runner = f.runner;
  // The project default is a convenience: if the project cannot be read or names no runner, the
  // command goes on with an empty runner and raises no error. With --from-validation the lookup is
  // skipped, because a runner filled in here would take the place of the validation's own.
  if (!skipExecution && runner.empty() && f.fromCheck.empty()) {
    if (auto project = svc->Strell->GetProject(ctx, projectID);
        project.ok() && !project->RunnerName.empty()) {
      runner = project->RunnerName;
      cliio::Progressf("Using project default runner: %s", runner);
    }
  }
  // The listing is fetched even when --script is unset, to learn whether the project has a
  // default. A setup or skip run leaves this out, so its --script value is sent without this
  // check.
  if (!skipExecution) {
    const auto scripts = TRY(Wrapf(svc->Strell->ListValidationScripts(ctx, projectID),
                                   "failed to check project scripts: %w"));
    bool found = false, hasDefault = false;
    for (const corvane::ValidationScript& s : scripts) {
      if (s.ID == f.script) found = true;
      if (s.IsDefault) hasDefault = true;
    }
    if (!f.script.empty() && !found) {
      return Errorf("script %q does not belong to project %s", f.script, projectID);
    }
    // Three things can supply the script: --script, the project default or the validation. With no
    // --script and no default, --from-validation still passes here, and the service is left to
    // take the script from the validation.
    if (f.script.empty() && !hasDefault && f.fromCheck.empty()) {
      return Errorf(
          "execution runs need a script: pass --script <id> or create a project default with "
          "'project scripts create --default'; alternatively use --execution-mode skip");
    }
  }
  // This also covers a setup run given --runner; its hint differs because its baseline begins only
  // after 'discovery setup complete'. An empty name is not checked.
  if (!runner.empty()) {
    TRY(checkRunnerName(
        cmd, *svc->Strell, runner,
        f.setup ? "start it before 'discovery setup complete': the baseline then waits about 5 "
                  "minutes for a runner, then the run fails."
                : "start it now: the baseline waits about 5 minutes for a runner, then the run "
                  "fails."));
  }

  // The request takes the values worked out above (projectID, modelID, reviewers, runner,
  // execMode, evalMode) in place of the raw flags; the remaining fields are copied as given. Using
  // f.model here would send a type code instead of the id it was resolved to.
  corvane::CreateDiscoveryRunParams p;
  p.ProjectID = projectID;
  p.TaskDescription = f.task;
  p.TargetFiles = f.targetFiles;
  p.NumVersions = f.versions;
  p.ExecutionMode = execMode;
  p.Model = modelID;
  p.ReviewModels = reviewers;
  p.RunnerName = runner;
  p.ScriptID = f.script;
  p.UseLlmMetrics = f.llmMetrics;
  p.Mode = f.mode;
  p.EvaluationMode = evalMode;
  p.EvaluationRepetitions = f.evalRuns;
  p.MaxRepetitions = f.maxRuns;
  p.Setup = f.setup;
  p.SetupStep = f.setupStep;
  p.SourceChangesetID = f.sourceCS;
  p.SourceChangesetSha = f.sourceSha;
  p.SourceValidationID = f.fromCheck;
  p.QueueName = f.queueName;
  cliio::Progressf("Creating discovery run...");
  // Wrapf sits outside requireFound, so whatever requireFound reports gets the same prefix as a
  // failed request.
  const corvane::DiscoveryRun run = TRY(Wrapf(requireFound(svc->Strell->CreateDiscoveryRun(ctx, p)),
                                              "failed to create discovery run: %w"));
  // Config may be null; the link is then empty, in the JSON as well as in the text.
  std::string web =
      svc->Config ? svc->Config->WebURL({"projects", projectID, "discover", run.ID}) : "";
  // JSON output ends here, so the hints below do not mix with the document.
  if (cliio::jsonOutput) return cliio::EmitJSONWithWebURL(run, web);

  std::ostream& out = cliio::Stdout();
  cliio::PrintSuccess(f.setup ? "Discovery run created in setup." : "Discovery run created!");
  out << "\n";
  printRunDetails(run);
  cliio::PrintWebURL(web);
  out << "\n";
  cliio::PrintTitle("Next Steps");
  if (f.setup) {
    cliio::PrintMuted(
        Sprintf("Configure:     corvane discovery update %s --task ... --model ... --runner ... "
                "--script ...",
                run.ID));
    cliio::PrintMuted(
        Sprintf("Check script:  corvane discovery setup trial-run %s --wait", run.ID));
    cliio::PrintMuted(Sprintf("Start agent:   corvane discovery setup complete %s", run.ID));
  } else {
    cliio::PrintMuted(Sprintf("View run:      corvane discovery get %s", run.ID));
    cliio::PrintMuted(Sprintf("List versions: corvane discovery versions list %s", run.ID));
  }
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newCreateCmd() {
  // The flag set stores raw pointers into this struct. The run lambda holds a copy of the shared
  // pointer, which keeps the fields valid after newCreateCmd returns, so that capture must stay.
  auto f = std::make_shared<createFlags>();
  auto* c = new lib::cli::Command("create", "Create and start a new discovery run");
  c->long_ = kCreateLong;
  c->example =
      "  # A minimal run scored on AI metrics alone\n"
      "  corvane discovery create --project <project-id> --task \"Make parsing faster\" \\\n"
      "    --model <model-id> --execution-mode skip\n\n"
      "  # A guided set-up run\n"
      "  corvane discovery create --project <project-id> --setup\n\n"
      "  # A full configuration\n"
      "  corvane discovery create --project <project-id> --task \"Make parsing faster\" \\\n"
      "    --model <model-id> --target-files src/parse.c --target-files src/lex.c \\\n"
      "    --versions 10 --script <script-id> --eval-mode until_stable --max-runs 20 \\\n"
      "    --runner <runner> --mode automatic\n\n"
      "  # A set-up run started from a validation\n"
      "  corvane discovery create --project <project-id> --setup --from-validation "
      "<validation-id>";
  auto& fl = c->Flags();
  kit::RequiredProjectFlag(*c, &f->projectID);
  fl.StringVarP(&f->task, "task", "t", "", "Task description (required unless --setup)");
  fl.StringArrayVar(&f->targetFiles, "target-files", {}, "Files to target (repeatable)");
  fl.Int64Var(&f->versions, "versions", 0, "Version budget for the run (default: server default)");
  fl.StringVar(&f->execMode, "execution-mode", "",
               "What the run does with its script: skip, test or benchmark (default: benchmark)");
  fl.BoolVar(&f->skipExec, "skip-execution", false, "Skip execution of generated versions");
  // Lookup finds a flag by name, so it has to come after the BoolVar that registers it; the same
  // holds for queue-name below.
  fl.Lookup("skip-execution")->deprecated = "use --execution-mode skip";
  fl.StringVar(&f->evalMode, "eval-mode", "",
               "How a benchmark repeats: fixed or until_stable (default: server default)");
  fl.Int64Var(&f->evalRuns, "eval-runs", 0,
              "Benchmark runs per version under --eval-mode fixed, 1-500 (default: server "
              "default)");
  fl.Int64Var(&f->maxRuns, "max-runs", 0,
              "Max runs per version under until_stable, 1-500; alone, implies it");
  fl.StringVar(&f->model, "model", "",
               "Model to use: catalogue UUID or model-type code (e.g. atlas-mini-2); required "
               "unless --setup (the API does not default model_id)");
  fl.StringArrayVar(&f->reviewers, "review-model", {},
                    "Model for the experiment review panel: catalogue UUID or model-type code "
                    "(repeatable)");
  // This switch is on by default, so leaving it out is not the same as false: the request carries
  // true unless the user turns it off.
  fl.BoolVar(&f->llmMetrics, "llm-metrics", true,
             "Score versions with AI Metrics; --llm-metrics=false leaves them out of the run's "
             "metrics");
  fl.StringVar(&f->runner, "runner", "", "Runner name for execution");
  fl.StringVar(&f->script, "script", "",
               "Script ID used to execute versions (default: the project's default script)");
  fl.StringVar(&f->mode, "mode", "", "Run mode: automatic or manual");
  fl.BoolVar(&f->setup, "setup", false,
             "Create the run parked in setup; nothing is dispatched until 'discovery setup "
             "complete'");
  // The step names are joined from DiscoverySetupSteps, so the help follows that list when it
  // changes; the default named after them is written by hand.
  fl.StringVar(&f->setupStep, "setup-step", "",
               "Setup step to park the run on with --setup: " +
                   lib::base::Join(corvane::DiscoverySetupSteps, ", ") + " (default: goal)");
  fl.StringVar(&f->sourceCS, "source-changeset", "",
               "Changeset ID to start from: its branch is copied into the run's baseline "
               "changeset (default: the project base)");
  fl.StringVar(&f->sourceSha, "source-sha", "",
               "Commit of --source-changeset to copy (default: its head)");
  fl.StringVar(&f->fromCheck, "from-validation", "",
               "Validation to start from: its changeset, script, runner and evaluation settings "
               "fill in what the other flags leave unset, and it becomes the baseline if it "
               "passed and its branch has not moved on");
  fl.StringVar(&f->queueName, "queue-name", "",
               "Worker queue suffix for the run's dispatch (admin only)");
  fl.Lookup("queue-name")->hidden = true;
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args&) -> Status {
    return runCreate(cmd, *f);
  };
  return c;
}

}  // namespace commands::discovery
