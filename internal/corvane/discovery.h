/*
 * Declares the plain records that carry discovery data to the program's JSON output, and the
 * option records that carry a caller's choices for a request. An output record hands its members
 * to a visitor through JSONFields, one call for each key in the written order, and a record held
 * inside another is passed on whole. Some calls add an option such as OmitEmpty for a key that may
 * be left out when there is nothing to show. The records own their data and neither check nor
 * derive anything, so whoever fills them keeps related members in agreement.
 */
#pragma once

// The facade records of discovery runs, versions, experiments and their
// measurements, with their JSON forms, which are the program's JSON output. Option records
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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/json.h"
#include "internal/cliio/record.h"
#include "internal/corvane/metricstats.h"
#include "internal/corvane/pages.h"
#include "lib/base/time.h"

namespace corvane {

// ---- discovery runs

// How far a baseline's readings reach.
struct DiscoveryBaselineCoverage {
  int64_t Readings = 0;
  int64_t PendingReadings = 0;
  // Optional so that having no target stays apart from a target of zero readings.
  std::optional<int64_t> TargetReadings;
  // Stored as given, not worked out here from the target and the other counts; changing one of
  // those leaves this number as it was.
  int64_t MissingReadings = 0;
  bool Covered = false;

  // The visitor comes by non-const reference, so it can keep state between calls, such as whether
  // a separator is due. The record itself is const and is left unchanged by the walk.
  template <class F>
  void JSONFields(F& field) const {
    field("readings", Readings);
    field("pendingReadings", PendingReadings);
    // No OmitEmpty here, so an absent target is still put to the visitor under its key.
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
    // The name is the one member that may drop out; the IDs, the sha and the status are passed
    // without that option even when they are empty.
    field("changesetName", ChangesetName, cliio::OmitEmpty);
    field("versionSha", VersionSha);
    field("status", Status);
  }
};

// The choices a run offers for what to do next. Each option is the
// service's option as JSON; an option of a kind this client does not know
// is null (empty text), keeping its place.
struct DiscoveryNextSteps {
  // Held as raw JSON, so the members of an option need no matching fields here. Keep the null
  // entries when handling the list: dropping the middle one of three would move the last from
  // index 2 to index 1.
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
  // Three states: absent leaves the direction open, while a plain bool would turn an unknown
  // direction into "lower is better".
  std::optional<bool> HigherIsBetter;
  std::string Importance;
  std::string Description;
  std::string ExtractionHint;

  template <class F>
  void JSONFields(F& field) const {
    field("metricId", MetricID);
    // Outside an export the name is usually empty, hence the leave to omit the key.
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
  // Absent and zero differ in this answer, whereas the create and update params use a plain number
  // in which zero already means not given.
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
  // Coverage and reuse source are held by value and are independent of the baseline IDs above;
  // test each optional before reading it, even when an ID is set.
  std::optional<DiscoveryBaselineCoverage> BaselineCoverage;
  std::optional<DiscoveryBaselineSource> BaselineReusedFrom;
  std::string Mode;
  // Unlike NumVersions this can be absent, which means that no count was given, not that the run
  // has no versions.
  std::optional<int64_t> VersionCount;
  std::optional<int64_t> ExperimentCount;
  std::vector<MetricDescriptor> MetricsSchema;
  std::optional<DiscoveryNextSteps> NextSteps;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    // The key strings are the output's contract and are separate from the member names, so
    // renaming a member must leave its string as it is.
    field("id", ID);
    field("projectId", ProjectID);
    field("userId", UserID);
    field("status", Status);
    field("displayStatus", DisplayStatus, OmitEmpty);
    field("taskDescription", TaskDescription);
    field("targetFiles", TargetFiles, OmitEmpty);
    // Passed without OmitEmpty, so a zero is offered as a value and not treated as nothing.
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
    // Each entry is visited through MetricDescriptor's own field list, so a key changed there
    // changes the output of runs as well.
    field("metricsSchema", MetricsSchema, OmitEmpty);
    // The one optional member of the run passed without OmitEmpty: a run without next steps still
    // offers the key, while the baseline coverage and reuse source may vanish.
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
  // An engaged false is a real answer, distinct from none. Testing the optional itself only tells
  // whether an answer came, so the value has to be read as well.
  std::optional<bool> Dispatched;
  std::optional<DiscoveryBaselineCoverage> BaselineCoverage;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    // Every key of this record may drop out, so a dispatch that concerns no version or validation
    // need not show empty IDs for them.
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

// What a caller may ask for when a run is created. Since zero stands for not given, an explicit
// zero for a count such as MaxRepetitions cannot be expressed here.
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
  // Optional because false is a choice of its own: the caller can ask for it, ask against it, or
  // leave the matter open.
  std::optional<bool> UseLlmMetrics;
  std::string Mode;
  std::string EvaluationMode;
  int64_t EvaluationRepetitions = 0;
  int64_t MaxRepetitions = 0;
  // A plain switch, unlike UseLlmMetrics: false and not given are the same thing here.
  bool Setup = false;
  std::string SetupStep;
  std::string SourceChangesetID;
  std::string SourceChangesetSha;
  std::string SourceValidationID;
  std::string QueueName;
};

// A partial change to a run. Members left empty are not requests to clear anything, so an empty
// RunnerName or an empty ReviewModels list cannot be used to erase what the run already has.
struct UpdateDiscoveryRunParams {
  std::string Status;
  std::string AgentRunID;
  std::string RunnerName;
  std::string RunningContext;
  std::string TaskDescription;
  std::string SetupStep;
  std::string Model;
  std::vector<std::string> ReviewModels;
  // To switch this off the caller must store false; leaving the optional absent asks for no
  // change.
  std::optional<bool> UseLlmMetrics;
  std::string ScriptID;
  std::string BaselineValidationID;
  // Zero reads as not given, so an update cannot ask for a run of 0 versions.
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
  // Zero marks both paging numbers as not given, so neither a page 0 nor an empty page size can be
  // requested through them.
  int64_t Page = 0;
  int64_t PerPage = 0;
};

// Names the observations and the changeset version that serve as a run's baseline. An empty
// MetricsSchema means that no schema is given, not that the run should have a schema without
// metrics.
struct BaselineUpdateParams {
  std::string ObservationGroupID;
  std::string ChangesetID;
  std::string VersionSha;
  std::vector<MetricDescriptor> MetricsSchema;
};

// Both switches start as false, so a default-built record asks for neither. The type also lets
// both be true, which leaves any rule between them to the code that uses the record.
struct ExecuteDiscoveryBaselineParams {
  bool Fresh = false;
  bool TopUp = false;
  std::string EvaluationMode;
  int64_t EvaluationRepetitions = 0;
  int64_t MaxRepetitions = 0;
};

// The record does not fill in its own default: Source stays empty here, and the code that uses the
// record has to supply the value.
struct RegenerateDiscoveryMetricsParams {
  std::string Source;  // empty: "agent"
  std::string Prompt;
};

// ---- discovery versions and experiments

struct DiscoveryVersion {
  std::string ID;
  std::string DiscoveryRunID;
  int64_t VersionNumber = 0;
  std::string Lifecycle;
  std::string ExecutionStatus;
  std::string DisplayStatus;
  // Optional so that a score of 0 stays apart from no score. When it is absent, ScoreState is the
  // text to look at.
  std::optional<double> FitnessScore;  // the Composite score
  std::string ProcessID;
  std::string LlmRationale;
  std::string FailureReason;
  std::string ScoreState;  // empty when scored
  std::string ChangesetID;
  std::string VersionSha;
  std::string ValidationID;
  std::string ObservationGroupID;
  std::string ExperimentID;
  std::string CreatedBy;
  // The map holds at most one value for a metric and iterates in order of metric ID, whatever the
  // order of insertion: with m2 put in before m1, m1 still comes out first.
  std::map<std::string, double> MetricValues;  // metric ID -> the judge's value
  std::optional<int64_t> TotalAdditions;
  std::optional<int64_t> TotalDeletions;
  std::optional<int64_t> FilesAdded;
  std::optional<int64_t> FilesModified;
  std::optional<int64_t> FilesDeleted;
  std::string CreatedAt;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("id", ID);
    field("discoveryRunId", DiscoveryRunID);
    field("versionNumber", VersionNumber);
    field("lifecycle", Lifecycle);
    field("executionStatus", ExecutionStatus);
    field("displayStatus", DisplayStatus, OmitEmpty);
    field("fitnessScore", FitnessScore, OmitEmpty);
    field("processId", ProcessID, OmitEmpty);
    field("llmRationale", LlmRationale, OmitEmpty);
    field("failureReason", FailureReason, OmitEmpty);
    field("scoreState", ScoreState, OmitEmpty);
    field("changesetId", ChangesetID, OmitEmpty);
    field("versionSha", VersionSha, OmitEmpty);
    field("validationId", ValidationID, OmitEmpty);
    field("observationGroupId", ObservationGroupID, OmitEmpty);
    // Unlike the other references around it, this ID goes without OmitEmpty, so a version that
    // belongs to no experiment still offers the key with empty text.
    field("experimentId", ExperimentID);
    field("createdBy", CreatedBy, OmitEmpty);
    field("metricValues", MetricValues, OmitEmpty);
    // These five counts are optional yet passed without OmitEmpty. An unknown count therefore
    // keeps its key and stays distinct from a known count of 0.
    field("totalAdditions", TotalAdditions);
    field("totalDeletions", TotalDeletions);
    field("filesAdded", FilesAdded);
    field("filesModified", FilesModified);
    field("filesDeleted", FilesDeleted);
    field("createdAt", CreatedAt, OmitEmpty);
  }
};

using PaginatedDiscoveryVersions = DiscoveryPage<DiscoveryVersion>;

// One reviewing model's note on an experiment.
struct ExperimentReviewNote {
  std::string Model;
  // A note without a confidence differs from one with a confidence of 0. The record sets no range
  // for the number.
  std::optional<double> Confidence;
  std::string Critique;

  template <class F>
  void JSONFields(F& field) const {
    field("model", Model);
    field("confidence", Confidence, cliio::OmitEmpty);
    field("critique", Critique, cliio::OmitEmpty);
  }
};

// An experiment of a run with its hypothesis, its outcome and the reviewers' notes. It names its
// run and its parents by ID alone, so following a parent means looking it up in a list such as
// DiscoveryExport::Experiments.
struct DiscoveryExperiment {
  std::string ID;
  std::string DiscoveryRunID;
  int64_t Number = 0;
  std::string DisplayID;
  std::string Title;
  std::string Hypothesis;
  std::string Status;
  std::string Conclusion;
  std::string Results;
  // There can be several parents, so walking upwards branches into a graph and is not a single
  // chain. Nothing here rules out an ID that is absent from the list at hand.
  std::vector<std::string> ParentExperimentIDs;
  std::vector<std::string> MetricFocus;
  std::optional<double> Confidence;
  std::vector<ExperimentReviewNote> ReviewNotes;
  std::string CreatedBy;
  std::optional<int64_t> VersionCount;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("id", ID);
    field("discoveryRunId", DiscoveryRunID);
    // With OmitEmpty a zero counts as no number, whereas DiscoveryVersion passes its versionNumber
    // without that option.
    field("number", Number, OmitEmpty);
    field("displayId", DisplayID, OmitEmpty);
    field("title", Title);
    field("hypothesis", Hypothesis);
    field("status", Status);
    field("conclusion", Conclusion, OmitEmpty);
    field("results", Results, OmitEmpty);
    field("parentExperimentIds", ParentExperimentIDs, OmitEmpty);
    field("metricFocus", MetricFocus, OmitEmpty);
    field("confidence", Confidence, OmitEmpty);
    field("reviewNotes", ReviewNotes, OmitEmpty);
    field("createdBy", CreatedBy, OmitEmpty);
    field("versionCount", VersionCount, OmitEmpty);
    field("createdAt", CreatedAt, OmitEmpty);
    field("updatedAt", UpdatedAt, OmitEmpty);
  }
};

using PaginatedDiscoveryExperiments = DiscoveryPage<DiscoveryExperiment>;

// The answer of a scoring request: the judge's agent run.
struct DiscoveryVersionScoreDispatch {
  std::string RunID;
  std::string VersionID;
  std::string AgentRunID;

  template <class F>
  void JSONFields(F& field) const {
    // All three keys are passed even when empty, in contrast to DiscoveryDispatch, where each may
    // drop out.
    field("runId", RunID);
    field("versionId", VersionID);
    field("agentRunId", AgentRunID);
  }
};

// Describes a version by reference: ChangesetID and VersionSha name the code and
// ObservationGroupID its readings, and none of that content is held here. ExperimentID departs
// from the rule that empty means not given, so an empty one goes out as it is.
struct CreateDiscoveryVersionParams {
  std::string ExperimentID;  // always sent, also when empty
  std::string LlmRationale;
  std::string ChangesetID;
  std::string VersionSha;
  std::string ObservationGroupID;
  std::string CreatedBy;  // empty: "agent"
};

struct UpdateDiscoveryVersionParams {
  std::string Lifecycle;
  // An engaged 0 sets a score of 0, while an absent value leaves the score out of the change; a
  // plain double could not express both.
  std::optional<double> FitnessScore;
  std::string ExecutionStatus;
  std::string ObservationGroupID;
  std::string ChangesetID;
  std::string VersionSha;
  std::string LlmRationale;
};

// The defaults noted for Status and CreatedBy are not stored in the record. A default-built one
// holds empty text, so code that inspects it before sending must not expect "draft" or "agent".
struct CreateDiscoveryExperimentParams {
  std::string Title;
  std::string Hypothesis;
  std::string Status;     // empty: "draft"
  std::string CreatedBy;  // empty: "agent"
  std::vector<std::string> ParentExperimentIDs;
  std::vector<std::string> MetricFocus;
};

// Parents, metric focus and creator can be given at creation but have no member here, so this
// record cannot carry a change to them.
struct UpdateDiscoveryExperimentParams {
  std::string Status;
  // Absent leaves the archive state out of the change; true and false are both explicit requests.
  // Check that the optional is engaged before acting on its value.
  std::optional<bool> Archived;
  std::string Title;
  std::string Hypothesis;
  std::string Conclusion;
};

// ---- metric values, export and comparison

struct DiscoveryMetricValue {
  std::string ID;
  std::string MetricID;
  std::string MetricName;  // empty as read; callers may fill it
  std::string ObservationID;
  std::string ObservationGroupID;
  std::string ValidationID;
  // A plain number has no state for a missing reading, so a 0 left over from the default looks the
  // same as a measured 0.
  double Value = 0;
  std::string CreatedAt;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("id", ID);
    field("metricId", MetricID);
    field("metricName", MetricName, OmitEmpty);
    field("observationId", ObservationID);
    field("observationGroupId", ObservationGroupID, OmitEmpty);
    field("validationId", ValidationID, OmitEmpty);
    field("value", Value);
    field("createdAt", CreatedAt, OmitEmpty);
  }
};

using PaginatedDiscoveryMetricValues = DiscoveryPage<DiscoveryMetricValue>;

// One metric value placed in its run.
struct DiscoveryMeasurement {
  std::string ID;
  std::string DiscoveryRunID;
  bool IsBaseline = false;
  // The version and experiment references are optional because a baseline reading need not have
  // any. IsBaseline is the member to test: the type does not tie it to these being absent.
  std::optional<int64_t> VersionNumber;
  std::optional<std::string> VersionID;
  std::optional<std::string> ExperimentID;
  std::string ObservationGroupID;
  std::string ObservationID;
  std::string MetricID;
  std::string MetricName;  // the metric's name, or its ID when none is on record
  std::string Source;
  std::optional<bool> HigherIsBetter;
  std::optional<std::string> Unit;
  double Value = 0;
  std::string CreatedAt;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("id", ID);
    field("discoveryRunId", DiscoveryRunID);
    field("isBaseline", IsBaseline);
    // The optional members of this record are passed without OmitEmpty, so baseline rows and
    // version rows offer the same keys for them. Just source and createdAt may drop out.
    field("versionNumber", VersionNumber);
    field("versionId", VersionID);
    field("experimentId", ExperimentID);
    field("observationGroupId", ObservationGroupID);
    field("observationId", ObservationID);
    field("metricId", MetricID);
    // No OmitEmpty is needed as the ID stands in for a missing name; DiscoveryMetricValue, which
    // has no such fallback, lets the key drop out.
    field("metricName", MetricName);
    field("source", Source, OmitEmpty);
    field("higherIsBetter", HigherIsBetter);
    field("unit", Unit);
    field("value", Value);
    field("createdAt", CreatedAt, OmitEmpty);
  }
};

// Filled by the discovery metrics command from an export, which pages it itself.
using PaginatedDiscoveryMeasurements = DiscoveryPage<DiscoveryMeasurement>;

// One run with everything measured in it.
struct DiscoveryExport {
  // The lists below are joined by ID, not by position: a measurement finds its version through
  // VersionID and its experiment through ExperimentID, and either can be absent.
  DiscoveryRun Run;
  std::vector<DiscoveryExperiment> Experiments;
  std::vector<DiscoveryVersion> Versions;
  std::vector<DiscoveryMeasurement> Measurements;

  template <class F>
  void JSONFields(F& field) const {
    field("run", Run);
    field("experiments", Experiments);
    field("versions", Versions);
    field("measurements", Measurements);
  }
};

// Several runs exported together (filled by the export command, in run order).
struct DiscoveryMultiExport {
  // The lists are flat across runs, so entries are told apart by DiscoveryRunID. A version number
  // alone is not enough, as two runs can each have a version 3.
  std::vector<DiscoveryRun> Runs;
  std::vector<DiscoveryExperiment> Experiments;
  std::vector<DiscoveryVersion> Versions;
  std::vector<DiscoveryMeasurement> Measurements;

  template <class F>
  void JSONFields(F& field) const {
    // Here the key is plural and holds a list even for one run, while DiscoveryExport writes a
    // single object under "run". A reader of both forms can tell them apart by this key.
    field("runs", Runs);
    field("experiments", Experiments);
    field("versions", Versions);
    field("measurements", Measurements);
  }
};

// One metric column of a comparison.
struct ComparisonMetric {
  std::string ID;
  std::string Name;
  std::string Unit;
  std::string Aggregator;
  // The default false already says "lower is better", so whoever fills the record has to set the
  // direction; DiscoveryMetricStats can leave it open instead.
  bool HigherIsBetter = false;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("unit", Unit, cliio::OmitEmpty);
    field("aggregator", Aggregator);
    field("higherIsBetter", HigherIsBetter);
  }
};

// One metric of one compared row. The improvement is over the baseline in
// percent, with its 95% confidence bounds.
struct ComparedMetric {
  std::string MetricID;
  std::string Name;
  // Kept apart from Mean, since another aggregator gives another figure: readings of 1, 2 and 9
  // have a mean of 4 but a median of 2.
  double Value = 0;
  int64_t Readings = 0;
  std::string Aggregator;
  double Mean = 0;
  double Min = 0;
  double Max = 0;
  int64_t ObservationCount = 0;
  // Optional because a deviation may not be available, as for a single reading; a 0 would instead
  // claim that the readings agree exactly.
  std::optional<double> Std;
  std::optional<double> Ste;
  std::vector<std::string> GroupIDs;
  std::optional<double> ImprovementPct;
  // The bounds are separate optionals, so test each before use; the percentage can stand without
  // them. A range from -2 to 5 includes no change at all, whereas one from 1 to 5 does not.
  std::optional<double> ImprovementLowPct;
  std::optional<double> ImprovementHighPct;
  std::optional<std::string> Verdict;
  std::optional<int64_t> RecommendedReadings;  // readings per side that would settle the verdict
  std::optional<std::string> RecommendedReadingsReason;
  std::optional<double> SpreadPct;
  std::optional<int64_t> ReferenceReadings;

  template <class F>
  void JSONFields(F& field) const {
    field("metricId", MetricID);
    field("name", Name);
    field("value", Value);
    field("readings", Readings);
    field("aggregator", Aggregator);
    field("mean", Mean);
    field("min", Min);
    field("max", Max);
    field("observationCount", ObservationCount);
    // Both deviations keep their keys here when absent, but DiscoveryMetricStats passes them with
    // OmitEmpty, so the two forms can differ for the same missing figure.
    field("std", Std);
    field("ste", Ste);
    field("groupIds", GroupIDs, cliio::OmitEmpty);
    field("improvementPct", ImprovementPct);
    field("improvementLowPct", ImprovementLowPct);
    field("improvementHighPct", ImprovementHighPct);
    field("verdict", Verdict);
    field("recommendedReadings", RecommendedReadings);
    field("recommendedReadingsReason", RecommendedReadingsReason);
    field("spreadPct", SpreadPct);
    field("referenceReadings", ReferenceReadings);
  }
};

// A row's verdict over all metrics.
struct OverallVerdict {
  std::string Verdict;
  // Only bounds are held for the row as a whole; a single improvement figure exists for each
  // metric, in ComparedMetric.
  std::optional<double> ImprovementLowPct;
  std::optional<double> ImprovementHighPct;
  // False unless set, so a record whose filler forgets it reads as a settled verdict.
  bool Provisional = false;

  template <class F>
  void JSONFields(F& field) const {
    field("verdict", Verdict);
    field("improvementLowPct", ImprovementLowPct);
    field("improvementHighPct", ImprovementHighPct);
    field("provisional", Provisional);
  }
};

// One row of a comparison: a version or the baseline.
struct ComparedVersion {
  std::string Sha;
  bool IsBaseline = false;
  std::vector<std::string> RunnerNames;
  std::vector<std::string> GroupIDs;
  // Match entries to the comparison's columns by MetricID. Nothing here ties their number or order
  // to MetricComparison::Metrics, so an index into one list is no index into the other.
  std::vector<ComparedMetric> Metrics;
  std::optional<int64_t> VersionNumber;
  std::optional<double> FitnessScore;
  std::optional<OverallVerdict> Verdict;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("sha", Sha);
    field("isBaseline", IsBaseline);
    field("runnerNames", RunnerNames, OmitEmpty);
    field("groupIds", GroupIDs, OmitEmpty);
    field("metrics", Metrics);
    field("versionNumber", VersionNumber, OmitEmpty);
    field("fitnessScore", FitnessScore, OmitEmpty);
    // The key differs from the member name, which sets the row's verdict apart from the "verdict"
    // key inside each metric.
    field("overallVerdict", Verdict, OmitEmpty);
  }
};

// Versions compared by the service's metric pivot, in the service's order.
struct MetricComparison {
  std::string BaselineSha;
  std::vector<ComparisonMetric> Metrics;
  // As the order is the service's, find the baseline row by IsBaseline and do not assume that it
  // comes first.
  std::vector<ComparedVersion> Versions;

  template <class F>
  void JSONFields(F& field) const {
    field("baselineSha", BaselineSha, cliio::OmitEmpty);
    field("metrics", Metrics);
    field("versions", Versions);
  }
};

// One compared metric of one compared version, flattened (filled by the
// discovery metrics command from a MetricComparison).
struct DiscoveryMetricStats {
  // The row's own facts are repeated in each entry, so 3 versions with 4 metrics each give 12
  // entries, and those of one version share the same Sha and VersionNumber.
  bool IsBaseline = false;
  std::optional<int64_t> VersionNumber;
  std::string Sha;
  std::string ObservationGroupID;
  std::vector<std::string> GroupIDs;
  std::string MetricID;
  std::string MetricName;
  std::optional<bool> HigherIsBetter;
  std::optional<std::string> Unit;
  std::string Aggregator;
  double Value = 0;
  double Mean = 0;
  std::optional<double> Std;
  std::optional<double> Ste;
  double Min = 0;
  double Max = 0;
  int64_t Count = 0;
  int64_t ObservationCount = 0;
  std::optional<double> SpreadPct;
  std::optional<double> ImprovementPct;
  std::optional<double> ImprovementLowPct;
  std::optional<double> ImprovementHighPct;
  std::optional<std::string> Verdict;
  std::optional<int64_t> RecommendedReadings;
  std::optional<std::string> RecommendedReadingsReason;
  std::optional<int64_t> ReferenceReadings;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("isBaseline", IsBaseline);
    field("versionNumber", VersionNumber);
    field("sha", Sha);
    field("observationGroupId", ObservationGroupID);
    // This asks for AbsentWhenEmpty, while the nested comparison records pass OmitEmpty for the
    // same key. They are separate options of cliio, so check both meanings there before swapping
    // one for the other.
    field("groupIds", GroupIDs, cliio::AbsentWhenEmpty);
    field("metricId", MetricID);
    field("metricName", MetricName);
    field("higherIsBetter", HigherIsBetter);
    field("unit", Unit);
    field("aggregator", Aggregator);
    field("value", Value);
    field("mean", Mean);
    field("std", Std, OmitEmpty);
    field("ste", Ste, OmitEmpty);
    field("min", Min);
    field("max", Max);
    field("count", Count);
    field("observationCount", ObservationCount);
    // From here to the end the optional figures go without OmitEmpty, so a row without an
    // improvement or a verdict still offers these keys; only std and ste use that option.
    field("spreadPct", SpreadPct);
    field("improvementPct", ImprovementPct);
    field("improvementLowPct", ImprovementLowPct);
    field("improvementHighPct", ImprovementHighPct);
    field("verdict", Verdict);
    field("recommendedReadings", RecommendedReadings);
    field("recommendedReadingsReason", RecommendedReadingsReason);
    field("referenceReadings", ReferenceReadings);
  }
};

// How a project names one metric (no JSON form).
struct MetricLabel {
  // Missing texts are empty here, whereas MetricDescriptor has an optional Unit. Code that passes
  // a unit from one to the other has to map empty text to absent, or it would report a unit that
  // is present but blank.
  std::string Name;
  std::string DisplayName;  // empty when none
  std::string Unit;         // empty when none
};

}  // namespace corvane
