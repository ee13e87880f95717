// BackendClient's plans and tasks (the service's quests): create, read,
// list, delete and title plans, their planning state, their build, their
// Markdown export, and the tasks.

#include <algorithm>
#include <limits>

#include "clients/corvane/api_quests.h"
#include "clients/corvane/api_tasks.h"
#include "clients/corvane/model_revuz_start_coding_request.h"
#include "clients/corvane/model_task_update_request.h"
#include "internal/corvane/backend/internal.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

namespace {

// Plan and task operations build a request for the generated client, run it, and turn the outcome
// into this package's own types: the client's error is looked at first, then a missing answer, and
// then the answer is converted. CreatePlan continues into GetPlan, which joins the plan with a
// second read made by PlanningState. Tasks and plan items convert their children by calling
// themselves, and a plan's state is worked out from its finished copy.
TaskAffordances convertTaskAffordances(const corvaneapi::TaskAffordances& a) {
  TaskAffordances t;
  t.CanFocus = a.CanFocus;
  t.CanStart = a.CanStart;
  t.CanForceStart = a.CanForceStart;
  t.CanStop = a.CanStop;
  t.CanEdit = a.CanEdit;
  t.CanMarkAsComplete = a.CanMarkAsComplete;
  t.CanCreatePullRequest = a.CanCreatePullRequest;
  t.CanViewPullRequest = a.CanViewPullRequest;
  t.CanRetry = a.CanRetry;
  t.CanForceRetry = a.CanForceRetry;
  t.CanResume = a.CanResume;
  t.CanRespond = a.CanRespond;
  return t;
}

Task convertTask(const corvaneapi::TaskResponse& r) {
  Task t;
  t.ID = r.Id;
  t.Name = r.Name;
  t.TaskType = r.TaskType.String();
  t.Prompt = textOf(r.Prompt);
  t.Description = textOf(r.Description);
  t.TaskStatus = r.TaskStatus.String();
  t.AgentStatus = r.AgentStatus.String();
  t.Status = r.Status.String();
  // Fields read with optTextOf stay null when the service has no value, and reach the JSON as
  // null; textOf turns a null into an empty string.
  t.ErrorCode = optTextOf(r.ErrorCode);
  t.ErrorMessage = optTextOf(r.ErrorMessage);
  t.LastRunID = optTextOf(r.LastRunId);
  t.LastChatID = optTextOf(r.LastChatId);
  t.ChangesetID = optTextOf(r.ChangesetId);
  t.ChangesetSha = optTextOf(r.ChangesetSha);
  t.ChangesetReviewURL = optTextOf(r.ChangesetReviewUrl);
  if (const auto* s = r.PullRequestStatus.Get()) t.PullRequestStatus = s->String();
  t.ProjectID = r.ProjectId;
  t.RevuzID = optTextOf(r.RevuzId);
  t.UserID = r.UserId;
  t.ParentID = optTextOf(r.ParentId);
  t.Size = valueOf<int64_t>(r.Size).value_or(0);
  // Sub-tasks arrive nested, so the function calls itself for each of them; an absent list leaves
  // Children empty.
  if (r.ChildNodes) {
    for (const auto& c : *r.ChildNodes) t.Children.push_back(convertTask(c));
  }
  t.Position = valueOf<int64_t>(r.Position).value_or(0);
  t.CreatedAt = utcText(r.CreatedAt);
  t.UpdatedAt = utcText(r.UpdatedAt);
  t.Affordances = convertTaskAffordances(r.Affordances);
  return t;
}

PlanItem convertPlanItem(const corvaneapi::PlanItemResponse& r) {
  PlanItem item;
  item.ID = r.Id;
  if (r.ChildNodes) {
    for (const auto& c : *r.ChildNodes) item.Children.push_back(convertPlanItem(c));
  }
  // A root has no parent in the answer and gets 0 here, so 0 stands for none: in the tests item 1
  // gets 0 and its child gets 1.
  item.ParentID = valueOf<int64_t>(r.ParentId).value_or(0);
  item.Level = r.Level.String();
  item.Name = r.Name;
  item.Description = r.Description;
  item.Prompt = textOf(r.Prompt);
  item.TaskRef = textOf(r.TaskRef);
  if (r.DependsOn) item.DependsOn.assign(r.DependsOn->begin(), r.DependsOn->end());
  item.HumanRequired = r.HumanRequired.value_or(false);
  item.Frozen = r.Frozen.value_or(false);
  return item;
}

Plan convertPlan(const corvaneapi::FullRevuzResponse& r) {
  Plan p;
  p.ID = r.Id;
  p.UserID = r.UserId;
  p.ProjectID = r.ProjectId;
  p.Name = textOf(r.Name);
  p.PlanningPrompt = r.PlanningPrompt;
  p.LastAgentRunID = textOf(r.LastAgentRunId);
  // The service's own status is kept beside State, and the two can differ: in_progress with a
  // single agent_done task gives the state completed.
  p.Status = r.Status.String();
  p.PlanningChatID = textOf(r.LastPlanningChatId);
  p.PlanningRunID = textOf(r.LastPlanningAgentRunId);
  p.CodingChatID = textOf(r.LastCodingChatId);
  p.CodingRunID = textOf(r.LastCodingAgentRunId);
  const auto& b = r.Affordances.BuildPlan;
  p.BuildAffordances =
      PlanBuildAffordances{b.CanBuild, b.CanStop, b.CanRetry, b.CanForceRetry, b.CanResume};
  p.CreatedAt = utcText(r.CreatedAt);
  p.UpdatedAt = utcText(r.UpdatedAt);
  if (r.Tasks) {
    for (const auto& t : *r.Tasks) p.Tasks.push_back(convertTask(t));
  }
  // Has to follow the tasks and the affordances, since PlanStateOf reads both; run on a plan
  // without them it would give not_started.
  p.State = PlanStateOf(p);
  return p;
}

}  // namespace

Result<Plan> BackendClient::CreatePlan(const Context& ctx, const CreatePlanRequest& req) {
  corvaneapi::Planningprompt prompt;
  prompt.String = req.PlanningPrompt;
  corvaneapi::RevuzCreateRequest body = corvaneapi::NewRevuzCreateRequest(prompt, req.ProjectID);
  body.TriggerPlanning = req.TriggerPlanning;
  // An empty name is left out of the body, while a model type is sent whenever it has a value,
  // even an empty one.
  if (!req.Name.empty()) body.Name.Set(req.Name);
  if (req.ModelType) body.ModelType.Set(*req.ModelType);
  auto out =
      api().client->QuestsAPI->CreateRevuz(ctx).RevuzCreateRequest(std::move(body)).Execute();
  if (out.err) return out.err;
  if (!out.answer) return ErrEmptyResponse;
  // The create answer supplies just the id. Reading the plan again gives the caller the same
  // content as GetPlan, planning items included, and an error from this read comes after the plan
  // was created.
  return GetPlan(ctx, out.answer->Id);
}

// Makes two requests. The first must succeed, but a failure of the second is recorded in the plan
// and the call still succeeds, so look at PlanStatusError before taking an empty PlanItems to mean
// that there are no items.
Result<Plan> BackendClient::GetPlan(const Context& ctx, const std::string& planID) {
  auto out = api().client->QuestsAPI->GetRevuz(ctx, planID).Execute();
  if (out.err) return out.err;
  if (!out.answer) return ErrEmptyResponse;
  Plan plan = convertPlan(*out.answer);
  auto planning = PlanningState(ctx, planID);
  if (!planning.ok()) {
    plan.PlanStatusError = planning.error().Text();
    // A 404 is told apart from other failures: a 400 sets the text above and leaves this flag
    // false.
    plan.PlanStatusUnavailable = APIStatusCode(planning.error()) == 404;
    return plan;
  }
  plan.PlanStatus = planning->PlanStatus;
  plan.PlanItems = std::move(planning->Items);
  return plan;
}

Result<PaginatedPlans> BackendClient::ListPlans(const Context& ctx, const ListPlansParams& p) {
  auto r = api().client->QuestsAPI->GetQuests(ctx);
  if (!p.ProjectID.empty()) r = r.ProjectId(p.ProjectID);
  // Zero or less means not given, and the request then goes out with the client's own page=1 and
  // perPage=50.
  if (p.Page > 0) r = r.Page(toInt32(p.Page));
  if (p.PerPage > 0) r = r.PerPage(toInt32(p.PerPage));
  auto out = r.Execute();
  if (out.err) return out.err;
  // Listed plans go through convertPlan alone, so they have a State but no PlanStatus or
  // PlanItems; those would take one more request per plan.
  return convertPage<PaginatedPlans>(out.answer, convertPlan);
}

Status BackendClient::DeletePlan(const Context& ctx, const std::string& planID) {
  return api().client->QuestsAPI->DeleteRevuz(ctx, planID).Execute().err;
}

Result<std::string> BackendClient::GeneratePlanName(const Context& ctx, const std::string& planID) {
  auto out = api().client->QuestsAPI->GenerateRevuzName(ctx, planID).Execute();
  if (out.err) return out.err;
  // A missing answer counts as no title, not as an error, and TitlePlan then leaves the plan's
  // name alone.
  if (!out.answer) return std::string();
  return textOf(out.answer->Name);
}

Result<PlanningStateResult> BackendClient::PlanningState(const Context& ctx,
                                                         const std::string& planID) {
  auto out = api().client->QuestsAPI->GetRevuzPlanning(ctx, planID).Execute();
  // %w keeps the cause inside the new error, which is how GetPlan can still read the HTTP status
  // from it.
  if (out.err) return Errorf("failed to read the planning state of %s: %w", planID, out.err);
  PlanningStateResult res;
  // An empty answer gives an empty result here, so GetPlan reports neither items nor an error.
  if (!out.answer) return res;
  res.PlanStatus = out.answer->PlanStatus.String();
  if (out.answer->Roots) {
    for (const auto& item : *out.answer->Roots) res.Items.push_back(convertPlanItem(item));
  }
  return res;
}

Result<std::string> BackendClient::StartPlanBuild(const Context& ctx, const std::string& planID,
                                                  const StartPlanBuildParams& p) {
  corvaneapi::RevuzStartCodingRequest body = corvaneapi::NewRevuzStartCodingRequest();
  if (!p.RunnerName.empty()) body.RunnerName.Set(p.RunnerName);
  if (!p.ModelType.empty()) body.ModelType.Set(p.ModelType);
  // These four flags are optional: an unset one is left out, and an explicit false is sent.
  // ValidateBenchmark set to false gives "validateBenchmark":false, and no parameters at all give
  // the body {}.
  if (p.ValidateCompilation) body.ValidateCompilation.Set(*p.ValidateCompilation);
  if (p.ValidateUnitTest) body.ValidateUnitTest.Set(*p.ValidateUnitTest);
  if (p.ValidateBenchmark) body.ValidateBenchmark.Set(*p.ValidateBenchmark);
  if (p.AutoPublish) body.AutoPublish.Set(*p.AutoPublish);
  auto out = api()
                 .client->QuestsAPI->StartCoding(ctx, planID)
                 .RevuzStartCodingRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to start the build of %s: %w", planID, out.err);
  // Success without a body has no chat id to return, so it becomes an error that can still be
  // matched with ErrEmptyResponse.
  if (!out.answer) return Errorf("failed to start the build of %s: %w", planID, ErrEmptyResponse);
  return out.answer->ChatId;
}

Status BackendClient::StopPlanBuild(const Context& ctx, const std::string& planID) {
  auto out = api().client->QuestsAPI->CancelRevuzCoding(ctx, planID).Execute();
  if (out.err) return Errorf("failed to stop the build of %s: %w", planID, out.err);
  return lib::base::Ok();
}

Result<std::string> BackendClient::ResumePlanBuild(const Context& ctx, const std::string& planID) {
  auto out = api().client->QuestsAPI->ContinueRevuzCoding(ctx, planID).Execute();
  if (out.err) return Errorf("failed to resume the build of %s: %w", planID, out.err);
  if (!out.answer) {
    return Errorf("failed to resume the build of %s: %w", planID, ErrEmptyResponse);
  }
  // This is the id in the answer, whereas StartPlanBuild returns a chat id, so the two strings are
  // not interchangeable.
  return out.answer->Id;
}

Result<std::string> BackendClient::ExportPlan(const Context& ctx, const std::string& planID) {
  auto out = api().client->QuestsAPI->DownloadPlan(ctx, planID).Accept("text/markdown").Execute();
  if (out.err) return Errorf("failed to export %s: %w", planID, out.err);
  // A missing body gives an empty document and no error.
  return out.answer.value_or(std::string());
}

Result<PaginatedTasks> BackendClient::ListTasks(const Context& ctx, const ListTasksParams& p) {
  auto r = api().client->TasksAPI->GetTasks(ctx);
  if (p.Page > 0) r = r.Page(toInt32(p.Page));
  if (p.PerPage > 0) r = r.PerPage(toInt32(p.PerPage));
  if (!p.ProjectID.empty()) r = r.ProjectId(p.ProjectID);
  auto out = r.Execute();
  if (out.err) return out.err;
  return convertPage<PaginatedTasks>(out.answer, convertTask);
}

Result<Task> BackendClient::UpdatePlanTask(const Context& ctx, const std::string& taskID,
                                           const UpdatePlanTaskParams& p) {
  corvaneapi::TaskUpdateRequest body = corvaneapi::NewTaskUpdateRequest();
  // Empty means leave unchanged: the key is omitted, so this call cannot blank a name, prompt or
  // description. With just the status set to skipped, the body is {"taskStatus":"skipped"}.
  if (!p.Name.empty()) body.Name.Set(p.Name);
  if (!p.Prompt.empty()) body.Prompt.Set(p.Prompt);
  if (!p.Description.empty()) body.Description.Set(p.Description);
  if (!p.Status.empty()) body.TaskStatus.Set(corvaneapi::TaskStatus(p.Status));
  auto out =
      api().client->TasksAPI->UpdateTask(ctx, taskID).TaskUpdateRequest(std::move(body)).Execute();
  if (out.err) return Errorf("failed to update task %s: %w", taskID, out.err);
  if (!out.answer) return Errorf("failed to update task %s: %w", taskID, ErrEmptyResponse);
  return convertTask(*out.answer);
}

Status BackendClient::DeletePlanTask(const Context& ctx, const std::string& taskID) {
  auto out = api().client->TasksAPI->DeleteTask(ctx, taskID).Execute();
  if (out.err) return Errorf("failed to delete task %s: %w", taskID, out.err);
  return lib::base::Ok();
}

// Like GetQueryStatus below, fails at once without sending a request.
Result<QueryResponse> BackendClient::RunQuery(const Context&, const std::string&) {
  return Errorf("RunQuery not implemented in autogenerated client");
}

Result<QueryStatus> BackendClient::GetQueryStatus(const Context&, const std::string&) {
  return Errorf("GetQueryStatus not implemented in autogenerated client");
}

}  // namespace corvane
