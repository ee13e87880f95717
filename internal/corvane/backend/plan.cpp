// Plans without requests: the derived build state, its labels, the task
// status helpers, and titling a new plan through the Revuz interface.

#include "internal/corvane/backend_plan.h"

#include <algorithm>

#include "internal/cliio/output.h"
#include "internal/corvane/services.h"
#include "lib/json/writer.h"

namespace corvane {

// Reduces a plan's tasks and build affordances to one state word, which is shown through a label
// or written raw to JSON, and checks task and agent statuses against fixed sets of words. A state
// word without a label of its own is shown as it stands. TitlePlan is the one function here that
// changes the caller's plan, and it changes just the name.
std::string PlanState::Label() const {
  if (v_ == "not_started") return "Not started";
  if (v_ == "building") return "Building";
  if (v_ == "completed") return "Completed";
  if (v_ == "failed") return "Failed";
  if (v_ == "stopped") return "Stopped";
  return v_;
}

void PlanState::WriteJSON(lib::json::Writer& w) const {
  w.String(v_);
}

PlanState PlanStateOf(const Plan& plan) {
  // A build that can be stopped is under way whatever its tasks say: a single agent_done task
  // gives building here, not completed.
  if (plan.BuildAffordances && plan.BuildAffordances->CanStop) return PlanStateBuilding;
  std::vector<const Task*> agent;
  for (const Task& t : plan.Tasks) {
    if (t.TaskType != "user") agent.push_back(&t);
  }
  auto any = [&](std::initializer_list<std::string_view> statuses) {
    return std::any_of(agent.begin(), agent.end(), [&](const Task* t) {
      return std::find(statuses.begin(), statuses.end(), t->AgentStatus) != statuses.end();
    });
  };
  auto all = [&](std::initializer_list<std::string_view> statuses) {
    return std::all_of(agent.begin(), agent.end(), [&](const Task* t) {
      return std::find(statuses.begin(), statuses.end(), t->AgentStatus) != statuses.end();
    });
  };
  // The order of these checks settles mixed sets: failed with running is building, failed with
  // agent_done is failed, and agent_done with pending falls through to stopped.
  if (any({"running", "queued"})) return PlanStateBuilding;
  if (any({"failed"})) return PlanStateFailed;
  if (all({"pending"})) return PlanStateNotStarted;  // also when there is no agent task
  if (all({"agent_done", "ready_for_review"})) return PlanStateCompleted;
  return PlanStateStopped;
}

std::vector<std::string> TaskStatuses() {
  return {"todo", "complete", "skipped"};
}

bool IsTaskStatus(std::string_view value) {
  return value == "todo" || value == "complete" || value == "skipped";
}

bool IsTerminalAgentStatus(std::string_view status) {
  return status == "failed" || status == "stopped" || status == "agent_done" ||
         status == "ready_for_review";
}

lib::base::Status TitlePlan(const lib::base::Context& ctx, Revuz& revuz, Plan& plan) {
  cliio::Progressf("Titling the plan...");
  auto name = revuz.GeneratePlanName(ctx, plan.ID);
  // Checked before the name's own error, so that a cancelled call comes back as an error and not
  // as a mere note.
  if (lib::base::Error err = ctx.Err()) return err;
  if (!name.ok()) {
    cliio::Progressf(
        "Note: could not title the plan, so it keeps the name taken from its prompt: %v",
        name.error());
    return {};
  }
  if (!name->empty()) plan.Name = *name;
  return {};
}

}  // namespace corvane
