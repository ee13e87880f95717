/*
 * Holds plain data for the versions and experiments of a discovery run. The result records each
 * offer a JSONFields template that hands their members, under fixed key names, to whatever field
 * object the caller supplies, so keys and their order are decided here and the rendering by the
 * visitor. The option records carry requests the other way and have no JSONFields. Versions and
 * experiments refer to each other, and to their run, by text IDs, not by pointers, so a record can
 * be copied or kept alone and nothing here checks that a referenced record exists.
 */
#pragma once

// The facade records of a discovery run's versions and experiments, and the
// options of their operations.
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

#include "internal/cliio/record.h"
#include "internal/corvane/pages.h"

namespace corvane {

// Lifecycle, ExecutionStatus, DisplayStatus and ScoreState are separate texts; none is derived
// from another here, so setting one leaves the others as they were.
struct DiscoveryVersion {
  std::string ID;
  std::string DiscoveryRunID;
  int64_t VersionNumber = 0;
  std::string Lifecycle;
  std::string ExecutionStatus;
  std::string DisplayStatus;
  // Optional so that an unscored version differs from one scored 0.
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
  // The map holds one value per metric ID and iterates in ID order, so the same values are visited
  // in the same order whatever order they were inserted in.
  std::map<std::string, double> MetricValues;  // metric ID -> the judge's value
  // The five change counts are optional to keep "not known" apart from a true zero, such as a
  // version that deletes no files.
  std::optional<int64_t> TotalAdditions;
  std::optional<int64_t> TotalDeletions;
  std::optional<int64_t> FilesAdded;
  std::optional<int64_t> FilesModified;
  std::optional<int64_t> FilesDeleted;
  std::string CreatedAt;

  // A key string is what readers of the JSON depend on: changing it changes the output, while
  // renaming the member behind it does not. A new member stays out of the output until it gets a
  // line here.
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
    // Passed without OmitEmpty, unlike the IDs around it, so a version that belongs to no
    // experiment is not marked for dropping the key.
    field("experimentId", ExperimentID);
    field("createdBy", CreatedBy, OmitEmpty);
    field("metricValues", MetricValues, OmitEmpty);
    // These counts also go without OmitEmpty, so the visitor is handed unset ones like set ones,
    // whereas an unset fitnessScore carries the flag.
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
  // Unset means that no confidence was given, which a plain double could not tell from 0.
  std::optional<double> Confidence;
  std::string Critique;

  template <class F>
  void JSONFields(F& field) const {
    field("model", Model);
    field("confidence", Confidence, cliio::OmitEmpty);
    field("critique", Critique, cliio::OmitEmpty);
  }
};

struct DiscoveryExperiment {
  std::string ID;
  std::string DiscoveryRunID;
  // Zero doubles as "no number", since the field is written with OmitEmpty; a version's
  // VersionNumber is written without it.
  int64_t Number = 0;
  std::string DisplayID;
  std::string Title;
  std::string Hypothesis;
  std::string Status;
  std::string Conclusion;
  std::string Results;
  // Several parents may be listed, so experiments can form a graph and not just a tree.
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

  // All three IDs go without OmitEmpty, in contrast to the general dispatch record of a run, whose
  // fields all carry it.
  template <class F>
  void JSONFields(F& field) const {
    field("runId", RunID);
    field("versionId", VersionID);
    field("agentRunId", AgentRunID);
  }
};

struct CreateDiscoveryVersionParams {
  std::string ExperimentID;  // always sent, also when empty
  std::string LlmRationale;
  std::string ChangesetID;
  std::string VersionSha;
  std::string ObservationGroupID;
  std::string CreatedBy;  // empty: "agent"
};

// Texts here have no state beside empty and filled, so an empty one cannot express "clear this
// value"; the optional score can tell unset from zero.
struct UpdateDiscoveryVersionParams {
  std::string Lifecycle;
  std::optional<double> FitnessScore;
  std::string ExecutionStatus;
  std::string ObservationGroupID;
  std::string ChangesetID;
  std::string VersionSha;
  std::string LlmRationale;
};

struct CreateDiscoveryExperimentParams {
  std::string Title;
  std::string Hypothesis;
  std::string Status;     // empty: "draft"
  std::string CreatedBy;  // empty: "agent"
  std::vector<std::string> ParentExperimentIDs;
  std::vector<std::string> MetricFocus;
};

struct UpdateDiscoveryExperimentParams {
  std::string Status;
  // Three states: unset says nothing about archiving, while true and false are both explicit
  // choices.
  std::optional<bool> Archived;
  std::string Title;
  std::string Hypothesis;
  std::string Conclusion;
};

}  // namespace corvane
