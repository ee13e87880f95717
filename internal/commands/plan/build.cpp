// `plan build`: start, restart, stop and resume the coding agent that
// builds a plan; --wait follows the build until every task has settled.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/plan/commands.h"
#include "internal/commands/plan/plan.h"
#include "internal/corvane/poll.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/time.h"

namespace commands::plan {

namespace {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// The answer of a start: the plan with the build's chat.
struct buildResult {
  // Held by reference, so a buildResult must not outlive the plan it was made from. dispatchBuild
  // only makes temporaries inside the emitting calls.
  const corvane::Plan& plan;
  std::string BuildChatID;

  // Writes the plan's own fields first and then adds buildChatId beside them, so the output is one
  // flat object rather than a plan nested in a result. An empty chat ID leaves the field out.
  template <class F>
  void JSONFields(F& field) const {
    plan.JSONFields(field);
    field("buildChatId", BuildChatID, cliio::OmitEmpty);
  }
};

struct buildFlags {
  std::string runner, model;
  bool autoPublish = false;
  kit::WaitFlags wait;
  bool force = false;
};

// Turns the plan's affordances into the tail of a refusal. With CanRetry and CanStop set for plan
// p1 it gives "build it again with 'corvane plan build restart p1', or stop the build in progress
// with 'corvane plan build stop p1'".
std::string buildNextSteps(const corvane::PlanBuildAffordances& a, const std::string& planID) {
  std::vector<std::string> steps;
  if (a.CanRetry)
    steps.push_back(Sprintf("build it again with 'corvane plan build restart %s'", planID));
  if (a.CanResume) steps.push_back(Sprintf("carry on with 'corvane plan build resume %s'", planID));
  if (a.CanStop) {
    steps.push_back(
        Sprintf("stop the build in progress with 'corvane plan build stop %s'", planID));
  }
  if (steps.empty())
    return Sprintf("it reports nothing available; see 'corvane plan get %s'", planID);
  return lib::base::Join(steps, ", or ");
}

// The check made before a build is dispatched. The planning state is judged before the
// affordances, so a plan still being drafted gets that reason and not "built already". --force
// skips all of it.
Status checkBuildable(const corvane::Plan& plan, bool force, bool again) {
  if (force) return lib::base::Ok();
  if (plan.PlanStatus == "incomplete") {
    return Error::New("this plan is still being drafted; finish planning first, or pass --force");
  }
  // An empty state is refused with the reported reason, or a stock one if there is none. When the
  // state is marked unavailable, the plan goes on to the affordances instead.
  if (plan.PlanStatus.empty() && !plan.PlanStatusUnavailable) {
    std::string reason =
        plan.PlanStatusError.empty() ? "its planning state was not reported" : plan.PlanStatusError;
    return Errorf(
        "cannot tell whether this plan is finished (%s); check 'corvane plan get %s', or pass "
        "--force",
        reason, plan.ID);
  }
  // A plan that carries no affordances passes, since there is nothing here to refuse it on.
  if (plan.BuildAffordances) {
    const corvane::PlanBuildAffordances& a = *plan.BuildAffordances;
    if (again && !a.CanRetry && !a.CanForceRetry && !a.CanBuild) {
      return Errorf("this plan cannot be built again right now; %s", buildNextSteps(a, plan.ID));
    }
    // A first start looks at CanBuild alone: a plan with only CanRetry set is refused here, and
    // the message names the restart command.
    if (!again && !a.CanBuild) {
      return Errorf("this plan has been built already; %s", buildNextSteps(a, plan.ID));
    }
  }
  return lib::base::Ok();
}

// A person's task never gets an agent status of its own, so only agent
// tasks tell how far a build has got.
bool agentTask(const corvane::Task& t) {
  return t.TaskType != "user";
}

// A user task counts as settled from the outset, so it can never hold up the wait. The reverse
// side is that a plan with only user tasks looks wholly settled, which is why waitForBuild also
// asks anyAgentTask.
bool settled(const corvane::Task& t) {
  return !agentTask(t) || corvane::IsTerminalAgentStatus(t.AgentStatus);
}

bool anyAgentTask(const corvane::Plan& p) {
  for (const corvane::Task& t : p.Tasks) {
    if (agentTask(t)) return true;
  }
  return false;
}

// Tells whether the plan shows the new build yet: true once it does, false while it may still
// come, an error when the grace period is over. This is needed because the tasks of an earlier
// build may all be settled already, and would otherwise be taken for the end of this one.
lib::base::Result<bool> buildProgress(const corvane::Plan& plan, const std::string& buildChatID,
                                      lib::base::Duration waited) {
  // Without the empty check, a start that returned no chat ID would match a plan that has no
  // coding chat, and count as landed.
  if (!buildChatID.empty() && buildChatID == plan.CodingChatID) return true;
  for (const corvane::Task& t : plan.Tasks) {
    // An agent task that is not in a terminal state is the second sign of a running build, and
    // works without a chat ID.
    if (!settled(t)) return true;
  }
  if (waited < buildLandGrace) return false;
  return Errorf("the build had not started within %s; see 'corvane plan get %s'",
                lib::base::FormatDuration(buildLandGrace), plan.ID);
}

struct buildWait {
  corvane::Plan plan;
  Error err;
};

// Polls the plan in two phases: first until buildProgress sees the build, then until every agent
// task is settled. The plan last read is returned with any error, so the caller can still show it.
buildWait waitForBuild(const lib::base::Context& ctx, corvane::Services& svc,
                       const std::string& planID, const std::string& buildChatID,
                       lib::base::Duration timeout) {
  cliio::Progressf("Waiting for the build (timeout %s)...", lib::base::FormatDuration(timeout));
  lib::base::Clock& clock = lib::base::GetClock();
  const lib::base::Time start = clock.Now();
  bool landed = false;
  std::optional<corvane::Plan> latest;
  Error stopped;
  Error err = corvane::WaitFor(
                  ctx, timeout, buildPollInterval,
                  [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                    corvane::Plan p = TRY(svc.Revuz->GetPlan(c, planID));
                    // Kept before the plan is judged, so that a time-out still leaves the latest
                    // reading to return.
                    latest = p;
                    if (!landed) {
                      auto got = buildProgress(p, buildChatID, clock.Now().Sub(start));
                      if (!got.ok()) {
                        // Ends the wait by returning true and hands the reason over in `stopped`,
                        // which is looked at after WaitFor's own error.
                        stopped = got.error();
                        return true;
                      }
                      if (!*got) return false;
                      // Stays set for the rest of the wait. If buildProgress were asked again
                      // after the tasks had settled, a build known only by its unsettled tasks
                      // would be reported as never started once the grace was over.
                      landed = true;
                    }
                    // The chat ID can match before the plan lists any agent task. The loop below
                    // would pass over an empty list and call the build finished.
                    if (!anyAgentTask(p)) return false;
                    for (const corvane::Task& t : p.Tasks) {
                      if (!settled(t)) return false;
                    }
                    return true;
                  },
                  corvane::WaitTarget{"plan", planID})
                  .error();
  // If no read succeeded this is an empty plan, which dispatchBuild recognises by its empty ID.
  corvane::Plan out = latest.value_or(corvane::Plan{});
  if (err) return {out, err};
  if (stopped) return {out, stopped};
  // The first failed or stopped task in list order decides the message: a stopped task ahead of a
  // failed one gives the resume hint.
  for (const corvane::Task& t : out.Tasks) {
    if (t.AgentStatus == "failed") {
      return {out, Errorf("task %q failed; see 'corvane plan get %s'", t.Name, planID)};
    }
    if (t.AgentStatus == "stopped") {
      return {out, Errorf("task %q was stopped; resume with 'corvane plan build resume %s'", t.Name,
                          planID)};
    }
  }
  return {out, Error()};
}

// Shared by start and restart. Fetching, checking and resolving the model all come before
// StartPlanBuild, so a refusal or an unknown model ends the command with nothing dispatched.
Status dispatchBuild(lib::cli::Command& cmd, const std::string& planID, bool again,
                     const buildFlags& f) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching plan...");
  corvane::Plan plan = TRY(svc->Revuz->GetPlan(ctx, planID));
  TRY(checkBuildable(plan, f.force, again));
  std::string model = f.model;
  if (!model.empty()) model = TRY(svc->LLM->ResolveModelID(ctx, model));

  cliio::Progressf("Starting the build...");
  corvane::StartPlanBuildParams params;
  params.RunnerName = f.runner;
  params.ModelType = model;
  const lib::cli::Flag* ap = cmd.LookupFlag("auto-publish");
  // Set only when the flag was typed, so an explicit --auto-publish=false is told apart from
  // leaving the flag out.
  if (ap != nullptr && ap->changed) params.AutoPublish = f.autoPublish;
  std::string buildChatID = TRY(svc->Revuz->StartPlanBuild(ctx, planID, params));
  std::string webURL =
      svc->Config ? svc->Config->WebURL({"projects", plan.ProjectID, "plan", plan.ID}) : "";

  if (f.wait.wait) {
    buildWait w = waitForBuild(ctx, *svc, planID, buildChatID, f.wait.timeout);
    // Takes over the newer plan, but keeps the one fetched at the start if the wait never read
    // any.
    if (!w.plan.ID.empty()) plan = w.plan;
    // The plan is still printed when the wait fails. The outcome of printing is dropped so that
    // the wait's error is the one returned.
    if (w.err) {
      (void)kit::EmitWithWebURL(buildResult{plan, buildChatID}, webURL,
                                [&] { cliio::PrintLabelValue("Plan", plan.ID); });
      return w.err;
    }
  }
  if (cliio::jsonOutput) return cliio::EmitJSONWithWebURL(buildResult{plan, buildChatID}, webURL);
  cliio::PrintSuccess("Build started");
  cliio::PrintLabelValue("Plan", plan.ID);
  if (!buildChatID.empty()) cliio::PrintLabelValue("Build chat", buildChatID);
  cliio::PrintWebURL(webURL);
  cliio::Stdout() << "\n";
  cliio::PrintMuted(Sprintf("Follow it: corvane chat messages %s", buildChatID));
  cliio::PrintMuted(Sprintf("Branches as they land: corvane plan get %s", plan.ID));
  return lib::base::Ok();
}

lib::cli::Command* newStartCmd(bool again) {
  // The flags are bound by address, and the run callback holds a copy of this pointer, so the
  // values outlive this function.
  auto f = std::make_shared<buildFlags>();
  lib::cli::Command* c;
  if (!again) {
    c = new lib::cli::Command("start <plan-id>", "Start building a plan");
    c->long_ = R"(Dispatch the coding agent over a finished plan.

The plan has to be complete ('corvane plan get' shows its planning state); a
plan still being drafted is refused rather than dispatched.)";
    c->example =
        "  corvane plan build start <plan-id>\n  corvane plan build start <plan-id> --runner "
        "my-runner --wait";
  } else {
    c = new lib::cli::Command("restart <plan-id>", "Build a plan again");
    c->long_ = R"(Build a plan that has been built before.

The board reports a plan it has already built as not startable, so this is
the command for the second and later builds; 'corvane plan get' shows which
of the two the plan will accept.)";
    c->example =
        "  corvane plan build restart <plan-id>\n\n  # The plan reports only force-retry\n  "
        "corvane plan build restart <plan-id> --force";
  }
  // The callback reads args[0] without a check and relies on this.
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVar(&f->runner, "runner", "",
                       "Runner to build on (the project's runner if not given)");
  c->Flags().StringVar(&f->model, "model", "",
                       "Model: a preset code or catalogue UUID from 'corvane model list'");
  c->Flags().BoolVar(&f->autoPublish, "auto-publish", false,
                     "Publish each task's branch as it finishes");
  kit::RegisterWaitFlags(*c, &f->wait, std::chrono::hours(2),
                         "Block until the build finishes or fails");
  c->Flags().BoolVar(&f->force, "force", false,
                     again ? "Build again even when the plan reports only force-retry"
                           : "Dispatch even when the plan reports it cannot be built");
  c->run = [f, again](lib::cli::Command& cmd, const lib::cli::Args& args) {
    return dispatchBuild(cmd, args[0], again, *f);
  };
  return c;
}

Status runBuildStop(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Stopping the build...");
  TRY(svc->Revuz->StopPlanBuild(ctx, args[0]));
  return kit::Emit(cliio::Object().Set("planId", args[0]).Set("status", "stopping"), [&] {
    cliio::PrintSuccess("Build stopped");
    cliio::PrintMuted(Sprintf("Resume it: corvane plan build resume %s", args[0]));
  });
}

// Takes the plan ID and gets back a run ID. A failed call returns before anything is printed as
// resumed.
Status runBuildResume(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Resuming the build...");
  std::string runID = TRY(svc->Revuz->ResumePlanBuild(ctx, args[0]));
  return kit::Emit(
      cliio::Object().Set("planId", args[0]).Set("runId", runID).Set("status", "running"), [&] {
        cliio::PrintSuccess("Build resumed");
        cliio::PrintLabelValueMuted("Run", runID);
      });
}

}  // namespace

// Builds the group. start and restart come from one constructor, told apart by its flag, while
// stop and resume are put together here.
lib::cli::Command* newBuildCmd() {
  auto* c = new lib::cli::Command("build", "Build a finished plan");
  c->long_ =
      "Start, stop or resume the coding agent that builds a plan.\n\n'corvane plan get' reports "
      "which of these the plan will accept next.";
  c->AddCommand(newStartCmd(false));
  c->AddCommand(newStartCmd(true));
  auto* stop = new lib::cli::Command("stop <plan-id>", "Stop a running build");
  stop->long_ = "Cancel the coding agent building a plan. What it has already produced stays.";
  stop->args = lib::cli::ExactArgs(1);
  stop->run = runBuildStop;
  c->AddCommand(stop);
  auto* resume = new lib::cli::Command("resume <plan-id>", "Resume a stopped build");
  resume->long_ = "Carry on building a plan from where it stopped.";
  resume->args = lib::cli::ExactArgs(1);
  resume->run = runBuildResume;
  c->AddCommand(resume);
  return c;
}

}  // namespace commands::plan
