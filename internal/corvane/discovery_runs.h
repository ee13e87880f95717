#pragma once

// The facade records of discovery runs: a run, its baseline and metric
// schema, the dispatch of its work, and the options of its operations, with
// their JSON forms, which are the program's JSON output. Option records
// (…Params) have no JSON form: a field left at its zero value means "not given".
//
//   auto run = TRY(svc->Strell->GetDiscoveryRun(ctx, id));   // std::optional<DiscoveryRun>
//   if (run) TRY(cliio::EmitJSON(*run));
//
// Texts the service defines as enumerations (statuses, modes, sources,
// verdicts) are passed through unchecked in both directions. Times are
// RFC 3339 text with whole seconds and the offset the service sent, empty
// when the service sent none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/json.h"
#include "internal/cliio/record.h"
#include "internal/corvane/pages.h"

namespace corvane {

// How far a baseline's readings reach.
struct DiscoveryBaselineCoverage {
  int64_t Readings = 0;
  int64_t PendingReadings = 0;
  std::optional<int64_t> TargetReadings;
  int64_t MissingReadings = 0;
  bool Covered = false;

  template <class F>
  void JSONFields(F& field) const {
    field("readings", Readings);
    field("pendingReadings", PendingReadings);
    field("targetReadings", TargetReadings);
    field("missingReadings", MissingReadings);
    field("covered", Covered);
  }
};

// The earlier validation whose readings a run's baseline reuses.
struct DiscoveryBaselineSource {
  std::string ValidationID;
  std::string ChangesetID;
  std::string ChangesetName;
  std::string VersionSha;
  std::string Status;

  template <class F>
  void JSONFields(F& field) const {
    field("validationId", ValidationID);
    field("changesetId", ChangesetID);
    field("changesetName", ChangesetName, cliio::OmitEmpty);
    field("versionSha", VersionSha);
    field("status", Status);
  }
};

// The choices a run offers for what to do next. Each option is the
// service's option as JSON; an option of a kind this client does not know
// is null (empty text), keeping its place.
struct DiscoveryNextSteps {
  std::vector<cliio::RawJSON> Options;
  std::optional<int64_t> Selected;

  template <class F>
  void JSONFields(F& field) const {
    field("options", Options);
    field("selected", Selected);
  }
};

// One metric of a run's schema; also the entries of a metrics-schema file.
// Name and Unit come only from the project's metric definitions (export).
struct MetricDescriptor {
  std::string MetricID;
  std::string Name;
  std::string Source;
  std::optional<std::string> Unit;
  std::optional<bool> HigherIsBetter;
  std::string Importance;
  std::string Description;
  std::string ExtractionHint;

  template <class F>
  void JSONFields(F& field) const {
    field("metricId", MetricID);
    field("name", Name, cliio::OmitEmpty);
    field("source", Source);
    field("unit", Unit, cliio::OmitEmpty);
    field("higherIsBetter", HigherIsBetter, cliio::OmitEmpty);
    field("importance", Importance, cliio::OmitEmpty);
    field("description", Description, cliio::OmitEmpty);
    field("extractionHint", ExtractionHint, cliio::OmitEmpty);
  }
};

// One discovery run.
struct DiscoveryRun {
  std::string ID;
  std::string ProjectID;
  std::string UserID;
  std::string Status;
  std::string DisplayStatus;
  std::string TaskDescription;
  std::vector<std::string> TargetFiles;
  int64_t NumVersions = 0;
  std::string CompileCommand;
  std::string UnitTestCommand;
  std::string BenchmarkCommand;
  std::string ExecutionMode;
  std::string EvaluationMode;
  std::optional<int64_t> EvaluationRepetitions;
  std::optional<int64_t> MaxRepetitions;
  std::optional<double> StabilityTargetPct;
  std::string SetupStep;
  std::string RunnerName;
  std::string RunnerUserID;
  std::string ModelID;
  std::vector<std::string> ReviewModels;
  std::optional<bool> UseLlmMetrics;
  std::string ScriptID;
  std::string SourceBranch;
  std::string SourceChangesetID;
  std::string SourceChangesetSha;
  std::string RunningContext;  // the agent's notes
  std::string AgentRunID;
  std::string ChatID;
  std::string BaselineGroupID;
  std::string BaselineChangesetID;
  std::string BaselineVersionSha;
  std::string BaselineValidationID;
  std::optional<DiscoveryBaselineCoverage> BaselineCoverage;
  std::optional<DiscoveryBaselineSource> BaselineReusedFrom;
  std::string Mode;
  std::optional<int64_t> VersionCount;
  std::optional<int64_t> ExperimentCount;
  std::vector<MetricDescriptor> MetricsSchema;
  std::optional<DiscoveryNextSteps> NextSteps;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("id", ID);
    field("projectId", ProjectID);
    field("userId", UserID);
    field("status", Status);
    field("displayStatus", DisplayStatus, OmitEmpty);
    field("taskDescription", TaskDescription);
    field("targetFiles", TargetFiles, OmitEmpty);
    field("numVersions", NumVersions);
    field("compileCommand", CompileCommand, OmitEmpty);
    field("unitTestCommand", UnitTestCommand, OmitEmpty);
    field("benchmarkCommand", BenchmarkCommand, OmitEmpty);
    field("executionMode", ExecutionMode, OmitEmpty);
    field("evaluationMode", EvaluationMode, OmitEmpty);
    field("evaluationRepetitions", EvaluationRepetitions, OmitEmpty);
    field("maxRepetitions", MaxRepetitions, OmitEmpty);
    field("stabilityTargetPct", StabilityTargetPct, OmitEmpty);
    field("setupStep", SetupStep, OmitEmpty);
    field("runnerName", RunnerName, OmitEmpty);
    field("runnerUserId", RunnerUserID, OmitEmpty);
    field("modelId", ModelID, OmitEmpty);
    field("reviewModels", ReviewModels, OmitEmpty);
    field("useLlmMetrics", UseLlmMetrics, OmitEmpty);
    field("scriptId", ScriptID, OmitEmpty);
    field("sourceBranch", SourceBranch, OmitEmpty);
    field("sourceChangesetId", SourceChangesetID, OmitEmpty);
    field("sourceChangesetSha", SourceChangesetSha, OmitEmpty);
    field("runningContext", RunningContext, OmitEmpty);
    field("agentRunId", AgentRunID, OmitEmpty);
    field("chatId", ChatID, OmitEmpty);
    field("baselineGroupId", BaselineGroupID, OmitEmpty);
    field("baselineChangesetId", BaselineChangesetID, OmitEmpty);
    field("baselineVersionSha", BaselineVersionSha, OmitEmpty);
    field("baselineValidationId", BaselineValidationID, OmitEmpty);
    field("baselineCoverage", BaselineCoverage, OmitEmpty);
    field("baselineReusedFrom", BaselineReusedFrom, OmitEmpty);
    field("mode", Mode, OmitEmpty);
    field("versionCount", VersionCount, OmitEmpty);
    field("experimentCount", ExperimentCount, OmitEmpty);
    field("metricsSchema", MetricsSchema, OmitEmpty);
    field("nextSteps", NextSteps);
    field("createdAt", CreatedAt, OmitEmpty);
    field("updatedAt", UpdatedAt, OmitEmpty);
  }
};

using PaginatedDiscoveryRuns = DiscoveryPage<DiscoveryRun>;

// What the service started on a runner.
struct DiscoveryDispatch {
  std::string ProcessID;
  std::string RunID;
  std::string VersionID;
  std::string ValidationID;
  std::string TaskName;
  std::string ObservationGroupID;
  std::optional<bool> Dispatched;
  std::optional<DiscoveryBaselineCoverage> BaselineCoverage;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("processId", ProcessID, OmitEmpty);
    field("runId", RunID, OmitEmpty);
    field("versionId", VersionID, OmitEmpty);
    field("validationId", ValidationID, OmitEmpty);
    field("taskName", TaskName, OmitEmpty);
    field("observationGroupId", ObservationGroupID, OmitEmpty);
    field("dispatched", Dispatched, OmitEmpty);
    field("baselineCoverage", BaselineCoverage, OmitEmpty);
  }
};

// The set-up steps of a guided run, in order. Inline, so that command
// tables built before main can use it.
inline const std::vector<std::string> DiscoverySetupSteps = {"goal",   "preferences", "runner",
                                                             "script", "objective",   "confirm"};

struct CreateDiscoveryRunParams {
  std::string ProjectID;
  std::string TaskDescription;
  std::vector<std::string> TargetFiles;
  int64_t NumVersions = 0;
  std::string ExecutionMode;
  std::string Model;
  std::vector<std::string> ReviewModels;
  std::string RunnerName;
  std::string ScriptID;
  std::optional<bool> UseLlmMetrics;
  std::string Mode;
  std::string EvaluationMode;
  int64_t EvaluationRepetitions = 0;
  int64_t MaxRepetitions = 0;
  bool Setup = false;
  std::string SetupStep;
  std::string SourceChangesetID;
  std::string SourceChangesetSha;
  std::string SourceValidationID;
  std::string QueueName;
};

struct UpdateDiscoveryRunParams {
  std::string Status;
  std::string AgentRunID;
  std::string RunnerName;
  std::string RunningContext;
  std::string TaskDescription;
  std::string SetupStep;
  std::string Model;
  std::vector<std::string> ReviewModels;
  std::optional<bool> UseLlmMetrics;
  std::string ScriptID;
  std::string BaselineValidationID;
  int64_t NumVersions = 0;
  std::string Mode;
  std::string ExecutionMode;
  std::string EvaluationMode;
  int64_t EvaluationRepetitions = 0;
  int64_t MaxRepetitions = 0;
};

// Paging and filters of the run, version and experiment lists. No list
// sends ExperimentID; the version list sends no Status either.
struct ListDiscoveryParams {
  std::string Status;
  std::string ExperimentID;
  int64_t Page = 0;
  int64_t PerPage = 0;
};

struct BaselineUpdateParams {
  std::string ObservationGroupID;
  std::string ChangesetID;
  std::string VersionSha;
  std::vector<MetricDescriptor> MetricsSchema;
};

struct ExecuteDiscoveryBaselineParams {
  bool Fresh = false;
  bool TopUp = false;
  std::string EvaluationMode;
  int64_t EvaluationRepetitions = 0;
  int64_t MaxRepetitions = 0;
};

struct RegenerateDiscoveryMetricsParams {
  std::string Source;  // empty: "agent"
  std::string Prompt;
};

}  // namespace corvane
