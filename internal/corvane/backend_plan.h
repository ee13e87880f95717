#pragma once

// Plans and tasks of the main backend (the service calls a plan a quest):
// the records the Revuz interface returns, the option records of its
// operations, and the derived build state of a plan.
//
//   corvane::Plan plan = TRY(svc->Revuz->GetPlan(ctx, id));
//   std::string label = corvane::PlanStateOf(plan).Label();   // "Building"
//
// Times are UTC RFC 3339 text with whole seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/jsonmap.h"
#include "internal/corvane/pages.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace corvane {

// The server's plan status ("created", "in_progress", "completed", "failed"),
// task status ("todo", "complete", "skipped") and agent status ("pending",
// "running", "ready_for_review", "agent_done", "failed", "stopped", "queued"),
// passed through unchanged.
using PlanStatus = std::string;
using TaskStatus = std::string;
using AgentStatus = std::string;

// How far a plan's build has got, derived by PlanStateOf.
class PlanState {
 public:
  PlanState() = default;
  PlanState(std::string v) : v_(std::move(v)) {}  // NOLINT: implicit, a text type
  PlanState(const char* v) : v_(v) {}             // NOLINT: implicit

  const std::string& String() const { return v_; }
  bool empty() const { return v_.empty(); }
  // "Not started", "Building", "Completed", "Failed", "Stopped"; any other value unchanged.
  std::string Label() const;

  friend bool operator==(const PlanState& a, const PlanState& b) = default;
  friend bool operator==(const PlanState& a, std::string_view b) { return a.v_ == b; }
  void WriteJSON(lib::json::Writer& w) const;

 private:
  std::string v_;
};

inline const PlanState PlanStateNotStarted{"not_started"};
inline const PlanState PlanStateBuilding{"building"};
inline const PlanState PlanStateCompleted{"completed"};
inline const PlanState PlanStateFailed{"failed"};
inline const PlanState PlanStateStopped{"stopped"};

struct PlanBuildAffordances {
  bool CanBuild = false;
  bool CanStop = false;
  bool CanRetry = false;
  bool CanForceRetry = false;
  bool CanResume = false;

  template <class F>
  void JSONFields(F& field) const {
    field("canBuild", CanBuild);
    field("canStop", CanStop);
    field("canRetry", CanRetry);
    field("canForceRetry", CanForceRetry);
    field("canResume", CanResume);
  }
};

struct TaskAffordances {
  bool CanFocus = false;
  bool CanStart = false;
  bool CanForceStart = false;
  bool CanStop = false;
  bool CanEdit = false;
  bool CanMarkAsComplete = false;
  bool CanCreatePullRequest = false;
  bool CanViewPullRequest = false;
  bool CanRetry = false;
  bool CanForceRetry = false;
  bool CanResume = false;
  bool CanRespond = false;

  template <class F>
  void JSONFields(F& field) const {
    field("canFocus", CanFocus);
    field("canStart", CanStart);
    field("canForceStart", CanForceStart);
    field("canStop", CanStop);
    field("canEdit", CanEdit);
    field("canMarkAsComplete", CanMarkAsComplete);
    field("canCreatePullRequest", CanCreatePullRequest);
    field("canViewPullRequest", CanViewPullRequest);
    field("canRetry", CanRetry);
    field("canForceRetry", CanForceRetry);
    field("canResume", CanResume);
    field("canRespond", CanRespond);
  }
};

// A task. The optional texts are null when the server sends none.
struct Task {
  std::string ID;
  std::string Name;
  std::string TaskType;  // "agent" or "user"
  std::string Prompt;
  std::string Description;
  corvane::TaskStatus TaskStatus;
  corvane::AgentStatus AgentStatus;
  std::string Status;  // the server's own status member
  std::optional<std::string> ErrorCode;
  std::optional<std::string> ErrorMessage;
  std::optional<std::string> LastRunID;
  std::optional<std::string> LastChatID;
  std::optional<std::string> ChangesetID;
  std::optional<std::string> ChangesetSha;
  std::optional<std::string> ChangesetReviewURL;
  std::optional<std::string> PullRequestStatus;
  std::string ProjectID;
  std::optional<std::string> RevuzID;
  std::string UserID;
  std::optional<std::string> ParentID;
  int64_t Size = 0;
  std::vector<Task> Children;  // null when there are none
  int64_t Position = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
  TaskAffordances Affordances;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("taskType", TaskType);
    field("prompt", Prompt, cliio::OmitEmpty);
    field("description", Description, cliio::OmitEmpty);
    field("taskStatus", TaskStatus);
    field("agentStatus", AgentStatus);
    field("status", Status);
    field("errorCode", ErrorCode);
    field("errorMessage", ErrorMessage);
    field("lastRunId", LastRunID);
    field("lastChatId", LastChatID);
    field("changesetId", ChangesetID);
    field("changesetSha", ChangesetSha);
    field("changesetReviewUrl", ChangesetReviewURL);
    field("pullRequestStatus", PullRequestStatus);
    field("projectId", ProjectID);
    field("revuzId", RevuzID);
    field("userId", UserID);
    field("parentId", ParentID);
    field("size", Size);
    field("children", Children, cliio::AbsentWhenEmpty);
    field("position", Position);
    field("createdAt", CreatedAt);
    field("updatedAt", UpdatedAt);
    field("affordances", Affordances);
  }
};

// One node of a plan's planning tree.
struct PlanItem {
  int64_t ID = 0;
  std::vector<PlanItem> Children;
  int64_t ParentID = 0;
  std::string Level;  // "subtask", "task", "epic", "initiative", "unknown"
  std::string Name;
  std::string Description;
  std::string Prompt;
  std::string TaskRef;  // the task the item became
  std::vector<int64_t> DependsOn;
  bool HumanRequired = false;
  bool Frozen = false;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("children", Children, cliio::OmitEmpty);
    field("parentId", ParentID, cliio::OmitEmpty);
    field("level", Level);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("prompt", Prompt, cliio::OmitEmpty);
    field("taskRef", TaskRef, cliio::OmitEmpty);
    field("dependsOn", DependsOn, cliio::OmitEmpty);
    field("humanRequired", HumanRequired, cliio::OmitEmpty);
    field("frozen", Frozen, cliio::OmitEmpty);
  }
};

struct Plan {
  std::string ID;
  std::string UserID;
  std::string ProjectID;
  std::string Name;
  std::string PlanningPrompt;
  std::string LastAgentRunID;
  corvane::PlanStatus Status;
  PlanState State;
  std::string PlanStatus;  // the planning status, "incomplete" or "complete" (GetPlan only)
  std::string PlanStatusError;
  bool PlanStatusUnavailable = false;  // the planning read answered 404
  std::string PlanningChatID;
  std::string PlanningRunID;
  std::string CodingChatID;
  std::string CodingRunID;
  std::optional<PlanBuildAffordances> BuildAffordances;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<Task> Tasks;
  std::vector<PlanItem> PlanItems;  // GetPlan only

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("userId", UserID);
    field("projectId", ProjectID);
    field("name", Name);
    field("planningPrompt", PlanningPrompt);
    field("lastAgentRunId", LastAgentRunID);
    field("status", Status);
    if (!State.empty()) field("state", State);
    field("planStatus", PlanStatus, cliio::OmitEmpty);
    field("planStatusError", PlanStatusError, cliio::OmitEmpty);
    field("planStatusUnavailable", PlanStatusUnavailable, cliio::OmitEmpty);
    field("planningChatId", PlanningChatID, cliio::OmitEmpty);
    field("planningRunId", PlanningRunID, cliio::OmitEmpty);
    field("codingChatId", CodingChatID, cliio::OmitEmpty);
    field("codingRunId", CodingRunID, cliio::OmitEmpty);
    field("buildAffordances", BuildAffordances, cliio::OmitEmpty);
    field("createdAt", CreatedAt);
    field("updatedAt", UpdatedAt);
    field("tasks", Tasks, cliio::OmitEmpty);
    field("planItems", PlanItems, cliio::OmitEmpty);
  }
};

using PaginatedPlans = PaginatedDocs<Plan>;

using PaginatedTasks = PaginatedDocs<Task>;

// The planning status and tree of a plan, as PlanningState reads them.
struct PlanningStateResult {
  std::string PlanStatus;  // "incomplete" or "complete"
  std::vector<PlanItem> Items;
};

// ---- options; an empty or zero member sets nothing

struct ListPlansParams {
  std::string ProjectID;
  int64_t Page = 0;
  int64_t PerPage = 0;
};

// UserID and Status are not sent: the task list has no such filters.
struct ListTasksParams {
  int64_t Page = 0;
  int64_t PerPage = 0;
  std::string ProjectID;
  std::string UserID;
  std::string Status;
};

struct CreatePlanRequest {
  std::string ProjectID;
  std::string Name;
  std::string PlanningPrompt;
  bool TriggerPlanning = false;  // start the planning agent at once
  std::optional<std::string> ModelType;
  std::optional<std::string> ModelProviderID;  // the service takes none: not sent

  template <class F>
  void JSONFields(F& field) const {
    field("projectId", ProjectID);
    field("name", Name);
    field("planningPrompt", PlanningPrompt);
    field("triggerPlanning", TriggerPlanning);
    field("modelType", ModelType, cliio::OmitEmpty);
    field("modelProviderId", ModelProviderID, cliio::OmitEmpty);
  }
};

// An absent flag leaves the choice to the server.
struct StartPlanBuildParams {
  std::string RunnerName;
  std::string ModelType;
  std::optional<bool> ValidateCompilation;
  std::optional<bool> ValidateUnitTest;
  std::optional<bool> ValidateBenchmark;
  std::optional<bool> AutoPublish;
};

// An empty member leaves the task's value unchanged.
struct UpdatePlanTaskParams {
  std::string Name;
  std::string Prompt;
  std::string Description;
  std::string Status;  // sent as the task status
};

// ---- the query records of the two operations this deployment does not offer

using QueryResult = JSONMap;

struct QueryResponse {
  std::string QueryID;
  std::string Status;
  std::vector<QueryResult> Results;
  std::string Error;

  template <class F>
  void JSONFields(F& field) const {
    field("query_id", QueryID);
    field("status", Status);
    field("results", Results, cliio::OmitEmpty);
    field("error", Error, cliio::OmitEmpty);
  }
};

struct QueryStatus {
  std::string QueryID;
  std::string Status;
  double Progress = 0;
  int64_t ResultCount = 0;
  std::string Error;

  template <class F>
  void JSONFields(F& field) const {
    field("query_id", QueryID);
    field("status", Status);
    field("progress", Progress, cliio::OmitEmpty);
    field("result_count", ResultCount, cliio::OmitEmpty);
    field("error", Error, cliio::OmitEmpty);
  }
};

// ---- helpers

// The build state of a converted plan, from its build affordances and the
// agent statuses of its top-level agent tasks.
PlanState PlanStateOf(const Plan& plan);
// "todo", "complete", "skipped".
std::vector<std::string> TaskStatuses();
bool IsTaskStatus(std::string_view value);
// "failed", "stopped", "agent_done" and "ready_for_review".
bool IsTerminalAgentStatus(std::string_view status);

class Revuz;
// Asks the service to title a new plan and stores a non-empty title in its
// name, with the progress line "Titling the plan...". A failure is only
// noted; only the cancellation of ctx is returned.
lib::base::Status TitlePlan(const lib::base::Context& ctx, Revuz& revuz, Plan& plan);

}  // namespace corvane
