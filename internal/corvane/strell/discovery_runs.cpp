// Discovery runs and their guided set-up: the run side of StrellClient.

#include "clients/strell/api_discovery.h"
#include "clients/strell/model_taskdescription.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/strell/client.h"
#include "internal/corvane/strell/discovery_convert.h"
#include "lib/base/fmt.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Status;

namespace {

// The service's run answer as the facade's run, or its error.
Result<std::optional<DiscoveryRun>> runFrom(
    const runtime::Outcome<strell::DiscoveryRunResponse>& out) {
  // The error is looked at first, so an answer that came along with a failure is never converted.
  // A success whose answer holds no record, such as a JSON null, comes out as an ok Result around
  // an empty optional. Callers therefore have two things to check: the Result, then the optional
  // inside it.
  if (out.err) return out.err;
  return convertDiscoveryRun(out.answer);
}

}  // namespace

// Builds the body from the defaults and overrides only what the caller gave. An empty string, an
// empty list or a count of zero or less means "not given", so the default or the absence of the
// field stands. The project ID is the exception and goes in as it is.
Result<std::optional<DiscoveryRun>> StrellClient::CreateDiscoveryRun(
    const Context& ctx, const CreateDiscoveryRunParams& p) {
  // The record starts from the service's defaults: 10 versions, "benchmark"
  // execution, "automatic" mode, no set-up.
  strell::DiscoveryRunCreate body = strell::NewDiscoveryRunCreate(p.ProjectID);
  // A set-up run may start without a task; an ordinary one always sends one.
  if (!p.TaskDescription.empty() || !p.Setup) {
    // With Setup false and an empty description this still runs and sends "" as the task. With
    // Setup true and an empty description the field stays out of the body.
    strell::Taskdescription task;
    task.String = p.TaskDescription;
    body.SetTaskDescription(std::move(task));
  }
  // False needs no call, because the defaults already carry setup as false.
  if (p.Setup) body.SetSetup(true);
  if (!p.SetupStep.empty()) body.SetSetupStep(strell::DiscoverySetupStepEnum(p.SetupStep));
  if (!p.SourceChangesetID.empty()) body.SetSourceChangesetId(p.SourceChangesetID);
  if (!p.SourceChangesetSha.empty()) body.SetSourceChangesetSha(p.SourceChangesetSha);
  if (!p.TargetFiles.empty()) body.SetTargetFiles(p.TargetFiles);
  // NumVersions -1 or 0 leaves the default of 10 in the body, while 4 replaces it.
  if (p.NumVersions > 0) body.SetNumVersions(toInt32(p.NumVersions));
  if (!p.ExecutionMode.empty()) {
    body.SetExecutionMode(strell::DiscoveryExecutionMode(p.ExecutionMode));
  }
  if (!p.Model.empty()) body.SetModelId(p.Model);
  if (!p.ReviewModels.empty()) body.SetReviewModels(p.ReviewModels);
  if (!p.RunnerName.empty()) body.SetRunnerName(p.RunnerName);
  if (!p.ScriptID.empty()) body.SetScriptId(p.ScriptID);
  // The optional tells "not given" from false: an explicit false is sent, and only an unset value
  // leaves the field out.
  if (p.UseLlmMetrics) body.SetUseLlmMetrics(*p.UseLlmMetrics);
  if (!p.Mode.empty()) body.SetMode(strell::DiscoveryRunMode(p.Mode));
  if (!p.EvaluationMode.empty()) body.SetEvaluationMode(p.EvaluationMode);
  if (p.EvaluationRepetitions > 0) body.SetEvaluationRepetitions(toInt32(p.EvaluationRepetitions));
  if (p.MaxRepetitions > 0) body.SetMaxRepetitions(toInt32(p.MaxRepetitions));
  if (!p.SourceValidationID.empty()) body.SetSourceValidationId(p.SourceValidationID);
  if (!p.QueueName.empty()) body.SetQueueName(p.QueueName);
  auto api = strellAPI(*this);
  return runFrom(api->DiscoveryAPI->CreateDiscoveryRun(ctx).DiscoveryRunCreate(body).Execute());
}

// Status and paging are added only when given, but the project ID goes out even when empty, as
// "projectId=". Only Status, Page and PerPage are read from the params; an experiment ID set there
// has no effect on this listing.
Result<PaginatedDiscoveryRuns> StrellClient::ListDiscoveryRuns(const Context& ctx,
                                                               const std::string& projectID,
                                                               const ListDiscoveryParams& p) {
  auto api = strellAPI(*this);
  auto req = api->DiscoveryAPI->GetDiscoveryRuns(ctx).ProjectId(projectID);
  // Each setter returns the request to go on with, so the result is assigned back before the next
  // one is applied.
  if (!p.Status.empty()) req = req.Status(strell::DiscoveryStatusEnum(p.Status));
  if (p.Page > 0) req = req.Page(toInt32(p.Page));
  if (p.PerPage > 0) req = req.PerPage(toInt32(p.PerPage));
  auto out = req.Execute();
  if (out.err) return out.err;
  return convertDiscoveryRunList(out.answer);
}

// Yields an ok Result with an empty optional when the service answers without a record. Code that
// cannot go on without a run uses requireDiscoveryRun instead.
Result<std::optional<DiscoveryRun>> StrellClient::GetDiscoveryRun(const Context& ctx,
                                                                  const std::string& runID) {
  auto api = strellAPI(*this);
  return runFrom(api->DiscoveryAPI->GetDiscoveryRun(ctx, runID).Execute());
}

// Reads through GetDiscoveryRun and flattens the two layers into one: a failed read is passed on
// by TRY, and an empty optional becomes an error that names the run and carries ErrEmptyResponse.
Result<DiscoveryRun> StrellClient::requireDiscoveryRun(const Context& ctx,
                                                       const std::string& runID) {
  std::optional<DiscoveryRun> run = TRY(GetDiscoveryRun(ctx, runID));
  if (!run) return lib::base::Errorf("discovery run %s: %w", runID, ErrEmptyResponse);
  return std::move(*run);
}

// Sends a partial update. The body starts without defaults, so params with nothing set give {} and
// each given field adds one key. Since empty strings, empty lists and counts of zero or less are
// left out, this call cannot be used to blank a field or to set a count to zero.
Result<std::optional<DiscoveryRun>> StrellClient::UpdateDiscoveryRun(
    const Context& ctx, const std::string& runID, const UpdateDiscoveryRunParams& p) {
  strell::DiscoveryRunUpdate body;
  if (!p.Status.empty()) body.SetStatus(strell::DiscoveryStatusEnum(p.Status));
  if (!p.AgentRunID.empty()) body.SetAgentRunId(p.AgentRunID);
  if (!p.RunnerName.empty()) body.SetRunnerName(p.RunnerName);
  if (!p.RunningContext.empty()) body.SetRunningContext(p.RunningContext);
  // Unlike in CreateDiscoveryRun, an empty description is left out here whatever the set-up state,
  // and the text is set directly, without the Taskdescription wrapper.
  if (!p.TaskDescription.empty()) body.SetTaskDescription(p.TaskDescription);
  if (!p.SetupStep.empty()) body.SetSetupStep(strell::DiscoverySetupStepEnum(p.SetupStep));
  if (!p.Model.empty()) body.SetModelId(p.Model);
  if (!p.ReviewModels.empty()) body.SetReviewModels(p.ReviewModels);
  // An explicit false is sent, so the setting can be switched off as well as on.
  if (p.UseLlmMetrics) body.SetUseLlmMetrics(*p.UseLlmMetrics);
  if (!p.ScriptID.empty()) body.SetScriptId(p.ScriptID);
  if (!p.BaselineValidationID.empty()) body.SetBaselineValidationId(p.BaselineValidationID);
  if (p.NumVersions > 0) body.SetNumVersions(toInt32(p.NumVersions));
  if (!p.Mode.empty()) body.SetMode(strell::DiscoveryRunMode(p.Mode));
  if (!p.ExecutionMode.empty()) {
    body.SetExecutionMode(strell::DiscoveryExecutionMode(p.ExecutionMode));
  }
  if (!p.EvaluationMode.empty()) body.SetEvaluationMode(p.EvaluationMode);
  if (p.EvaluationRepetitions > 0) body.SetEvaluationRepetitions(toInt32(p.EvaluationRepetitions));
  if (p.MaxRepetitions > 0) body.SetMaxRepetitions(toInt32(p.MaxRepetitions));
  auto api = strellAPI(*this);
  return runFrom(
      api->DiscoveryAPI->UpdateDiscoveryRun(ctx, runID).DiscoveryRunUpdate(body).Execute());
}

// Only the error is kept; whatever the service puts in the body of a successful answer is dropped.
Status StrellClient::DeleteDiscoveryRun(const Context& ctx, const std::string& runID) {
  auto api = strellAPI(*this);
  return api->DiscoveryAPI->DeleteDiscoveryRun(ctx, runID).Execute().err;
}

// Posts the restart, then settles which record to return: the answer itself if it has a version
// count, else a fresh read, else the answer without its count. Once the restart has been accepted,
// a failed read is not reported as such, since that would look like a failed restart.
Result<std::optional<DiscoveryRun>> StrellClient::ContinueDiscoveryRun(const Context& ctx,
                                                                       const std::string& runID,
                                                                       int64_t additionalVersions) {
  strell::DiscoveryRunContinue body;
  // Sent without the "greater than zero" test the other counts get, so the caller's number reaches
  // the body even when it is zero or negative.
  body.SetAdditionalVersions(toInt32(additionalVersions));
  auto api = strellAPI(*this);
  // TRY leaves the method if the restart itself fails, so no second read follows and the caller
  // gets that error.
  std::optional<DiscoveryRun> run = TRY(runFrom(
      api->DiscoveryAPI->ContinueDiscoveryRun(ctx, runID).DiscoveryRunContinue(body).Execute()));
  // An object without the run's ID ({}) is an answer without the record.
  const bool blank = run && run->ID.empty();
  // After the reset a {} answer looks just like a null one. The flag keeps them apart for the end
  // of the method, where {} can end in ErrEmptyResponse and null in an empty optional.
  if (blank) run.reset();
  if (run && run->VersionCount) return run;
  // The answer may lag behind the restart; the run as read now is fresher.
  Result<std::optional<DiscoveryRun>> again = GetDiscoveryRun(ctx, runID);
  // The read wins only if it succeeded, holds a record and that record has an ID. It is then
  // returned even if it lacks a version count too.
  if (again && *again && !(*again)->ID.empty()) return again;
  if (run) return run;
  // Reached only with no usable run from either call. A {} from the restart or from the read gives
  // the error; null from both, or null followed by a failed read, falls through to an empty
  // optional.
  if (blank || (again && *again)) {
    return lib::base::Errorf("discovery run %s: %w", runID, ErrEmptyResponse);
  }
  return std::optional<DiscoveryRun>();
}

// The request has no options, yet an empty object is still posted as its body.
Result<std::optional<DiscoveryRun>> StrellClient::CompleteDiscoverySetup(const Context& ctx,
                                                                         const std::string& runID) {
  auto api = strellAPI(*this);
  return runFrom(api->DiscoveryAPI->CompleteDiscoverySetup(ctx, runID)
                     .DiscoverySetupComplete(strell::DiscoverySetupComplete())
                     .Execute());
}

// The prompt is set without a test, so an empty one travels as "" and is not left out.
Result<std::optional<DiscoveryRun>> StrellClient::ProposeDiscoveryMetric(
    const Context& ctx, const std::string& runID, const std::string& prompt) {
  strell::DiscoveryMetricPropose body;
  body.SetPrompt(prompt);
  auto api = strellAPI(*this);
  return runFrom(
      api->DiscoveryAPI->ProposeDiscoveryMetric(ctx, runID).DiscoveryMetricPropose(body).Execute());
}

Result<std::optional<DiscoveryRun>> StrellClient::RegenerateDiscoveryMetricsSchema(
    const Context& ctx, const std::string& runID, const RegenerateDiscoveryMetricsParams& p) {
  // The defaults name "agent" as the source, so an empty Source asks for that one, while an empty
  // Prompt is simply left out.
  strell::DiscoveryMetricsRegenerate body = strell::NewDiscoveryMetricsRegenerate();
  if (!p.Source.empty()) body.SetSource(strell::DiscoveryMetricSource(p.Source));
  if (!p.Prompt.empty()) body.SetPrompt(p.Prompt);
  auto api = strellAPI(*this);
  return runFrom(api->DiscoveryAPI->RegenerateDiscoveryMetricsSchema(ctx, runID)
                     .DiscoveryMetricsRegenerate(body)
                     .Execute());
}

// The schema is set whatever its size: an empty vector is sent as [], not as a body without the
// key.
Result<std::optional<DiscoveryRun>> StrellClient::UpdateDiscoveryMetricsSchema(
    const Context& ctx, const std::string& runID, const std::vector<MetricDescriptor>& schema) {
  strell::DiscoveryMetricsSchemaUpdate body;
  body.SetMetricsSchema(metricDescriptorsToAPI(schema));
  auto api = strellAPI(*this);
  return runFrom(api->DiscoveryAPI->UpdateDiscoveryMetricsSchema(ctx, runID)
                     .DiscoveryMetricsSchemaUpdate(body)
                     .Execute());
}

// The three identifiers are optional and left out when empty, but the schema always goes along, so
// params with nothing set still send metricsSchema as [].
Result<std::optional<DiscoveryRun>> StrellClient::UpdateDiscoveryRunBaseline(
    const Context& ctx, const std::string& runID, const BaselineUpdateParams& p) {
  strell::DiscoveryRunBaselineUpdate body;
  if (!p.ObservationGroupID.empty()) body.SetObservationGroupId(p.ObservationGroupID);
  if (!p.ChangesetID.empty()) body.SetChangesetId(p.ChangesetID);
  if (!p.VersionSha.empty()) body.SetVersionSha(p.VersionSha);
  body.SetMetricsSchema(metricDescriptorsToAPI(p.MetricsSchema));
  auto api = strellAPI(*this);
  return runFrom(api->DiscoveryAPI->UpdateDiscoveryRunBaseline(ctx, runID)
                     .DiscoveryRunBaselineUpdate(body)
                     .Execute());
}

// Answers with a dispatch record, not a run, which is why the error is tested here and runFrom is
// not used.
Result<DiscoveryDispatch> StrellClient::ExecuteDiscoveryBaseline(
    const Context& ctx, const std::string& runID, const ExecuteDiscoveryBaselineParams& p) {
  strell::DiscoveryBaselineExecute body;
  // Both flags are sent only when true; false leaves the key out, so params with nothing set post
  // {}.
  if (p.Fresh) body.SetFresh(true);
  if (p.TopUp) body.SetTopUp(true);
  if (!p.EvaluationMode.empty()) body.SetEvaluationMode(strell::EvaluationMode(p.EvaluationMode));
  if (p.EvaluationRepetitions > 0) body.SetEvaluationRepetitions(toInt32(p.EvaluationRepetitions));
  if (p.MaxRepetitions > 0) body.SetMaxRepetitions(toInt32(p.MaxRepetitions));
  auto api = strellAPI(*this);
  auto out = api->DiscoveryAPI->ExecuteDiscoveryBaseline(ctx, runID)
                 .DiscoveryBaselineExecute(body)
                 .Execute();
  if (out.err) return out.err;
  return discoveryBaselineDispatchFrom(out.answer);
}

}  // namespace corvane
