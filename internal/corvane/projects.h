#pragma once

// The code-project facade's own records for projects, validation scripts,
// changesets and their versions, guarded writes, publishing, validations and
// git keys, and the module functions that judge a validation.
//
//   auto svc = TRY(corvane::ServicesFrom(ctx));
//   std::string id = TRY(svc->Strell->ResolveProjectID(ctx, "fastjson"));
//   corvane::PaginatedChangesets page = TRY(svc->Strell->ListProjectChangesets(ctx, id, {}));
//
// Records carry their JSON form (cliio/record.h); times are RFC 3339 text in
// the form each record states. Generated wire types never appear here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/metricstats.h"
#include "internal/corvane/pages.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace corvane {

// ---- projects

// "importing", "success" or "failed", as the service says.
using ImportedStatus = std::string;

// One code project. Times are UTC with whole seconds ("...Z").
struct Project {
  std::string ID;
  std::string Name;
  std::string GitURL;
  std::string GitBranch;
  std::string GitProvider;
  std::string GitHash;
  std::string KeyID;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string UserID;  // the owner
  std::string RunnerName;
  std::string CompileCommand;
  std::string TestCommand;
  std::string BenchmarkCommand;
  ::corvane::ImportedStatus ImportedStatus;
  // The project's git key belongs to another user; never in JSON.
  bool KeyOwnedByAnother = false;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("gitUrl", GitURL, cliio::OmitEmpty);
    field("gitBranch", GitBranch, cliio::OmitEmpty);
    field("gitProvider", GitProvider, cliio::OmitEmpty);
    field("gitHash", GitHash, cliio::OmitEmpty);
    field("keyId", KeyID, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("userId", UserID, cliio::OmitEmpty);
    field("runnerName", RunnerName, cliio::OmitEmpty);
    field("compileCommand", CompileCommand, cliio::OmitEmpty);
    field("unitTestCommand", TestCommand, cliio::OmitEmpty);
    field("perfCommand", BenchmarkCommand, cliio::OmitEmpty);
    field("importedStatus", ImportedStatus, cliio::OmitEmpty);
  }
};

using PaginatedProjects = PaginatedList<Project>;

// Zero values are not sent. IDs and GitURLExists are accepted and not sent.
struct ListProjectsParams {
  int Page = 0;
  int PerPage = 0;
  std::string Search;
  std::vector<std::string> IDs;
  std::vector<std::string> UserIDs;
  std::optional<bool> GitURLExists;
};

struct ImportProjectRequest {
  std::string Name;
  std::string GitURL;
  std::string GitBranch;
  std::string KeyID;
  std::optional<std::string> Description;
  bool IsAutoSyncEnabled = false;
  bool AgentValidateCompilation = false;
  bool AgentValidateUnitTest = false;
  bool AgentValidateBenchmark = false;
  bool AutoPublish = false;

  template <class F>
  void JSONFields(F& field) const {
    field("name", Name);
    field("gitUrl", GitURL);
    field("gitBranch", GitBranch);
    field("keyId", KeyID);
    field("description", Description);
    field("isAutoSyncEnabled", IsAutoSyncEnabled);
    field("agentValidateCompilation", AgentValidateCompilation);
    field("agentValidateUnitTest", AgentValidateUnitTest);
    field("agentValidateBenchmark", AgentValidateBenchmark);
    field("autoPublish", AutoPublish);
  }
};

// An empty command is left unchanged.
struct ValidationCommands {
  std::string CompileCommand;
  std::string TestCommand;
  std::string BenchmarkCommand;

  template <class F>
  void JSONFields(F& field) const {
    field("compileCommand", CompileCommand, cliio::OmitEmpty);
    field("unitTestCommand", TestCommand, cliio::OmitEmpty);
    field("perfCommand", BenchmarkCommand, cliio::OmitEmpty);
  }
};

struct ProjectComparison {
  int64_t CommitsBehind = 0;
  std::string HeadCommitSha;

  template <class F>
  void JSONFields(F& field) const {
    field("commitsBehind", CommitsBehind);
    field("headCommitSha", HeadCommitSha, cliio::OmitEmpty);
  }
};

// ---- validation scripts

// One command of a script. The same JSON form is read when commands are
// given as JSON.
struct ValidationScriptCommand {
  std::string ID;
  int Order = 0;
  std::string Command;
  std::string Category;  // "setup", "benchmark" or "teardown"
  std::optional<bool> MeasureRuntime;
  std::optional<bool> MeasureCPU;
  std::optional<bool> MeasureMemory;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID, cliio::OmitEmpty);
    field("order", Order);
    field("command", Command);
    field("category", Category, cliio::OmitEmpty);
    field("measureRuntime", MeasureRuntime, cliio::OmitEmpty);
    field("measureCpu", MeasureCPU, cliio::OmitEmpty);
    field("measureMemory", MeasureMemory, cliio::OmitEmpty);
  }
};

// Times keep the service's offset, whole seconds; empty for the zero time.
struct ValidationScript {
  std::string ID;
  std::string ProjectID;
  std::string Kind;  // "template" or "instance"
  std::string Name;
  std::string Description;
  bool IsDefault = false;
  std::string SourceScriptID;
  bool ProducesMetrics = false;
  std::string CreatedBy;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<ValidationScriptCommand> Commands;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("projectId", ProjectID);
    field("kind", Kind);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("isDefault", IsDefault);
    field("sourceScriptId", SourceScriptID, cliio::OmitEmpty);
    field("producesMetrics", ProducesMetrics);
    field("createdBy", CreatedBy, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("commands", Commands, cliio::OmitEmpty);
  }
};

struct CreateValidationScriptParams {
  std::string Name;
  std::string Description;
  std::string SourceScriptID;
  std::vector<ValidationScriptCommand> Commands;
};

struct UpdateValidationScriptParams {
  std::string Name;
  std::string Description;                        // empty: unchanged
  bool ClearDescription = false;                  // removes the description
  std::vector<ValidationScriptCommand> Commands;  // empty: unchanged
};

// ---- changesets

// "creating", "unpublished", "published", "published_with_conflicts",
// "pull_request", "pull_request_with_conflicts".
using ChangesetStatus = std::string;
// "open", "conflicts", "closed", "merged", "draft".
using PRStatus = std::string;
// "standalone", "revuz", "solution".
using ChangesetRunType = std::string;

// One changeset. Times are UTC with whole seconds.
struct Changeset {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string ProjectID;
  ChangesetStatus Status;
  std::string Type;  // "standalone", "revuz", "solution"; empty when not given
  std::string PublishedToBranchName;
  bool PublishedBranchExists = false;
  std::string PublishedVersionSha;
  std::string BaseVersionSha;
  std::string LatestVersionSha;  // the head, empty when it is the base
  std::string PRUrl;
  std::string DiscoveryRunID;
  std::string DiscoveryVersionID;
  ::corvane::PRStatus PRStatus;
  std::string PRBaseBranchName;
  std::string PullRequestURL;  // declared, never filled
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string CreatedBy;
  int64_t NumberOfCommitsAhead = 0;
  int64_t NumberOfCommitsBehind = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("projectId", ProjectID);
    field("status", Status);
    field("type", Type, cliio::OmitEmpty);
    field("publishedToBranchName", PublishedToBranchName, cliio::OmitEmpty);
    field("publishedBranchExists", PublishedBranchExists, cliio::OmitEmpty);
    field("publishedVersionSha", PublishedVersionSha, cliio::OmitEmpty);
    field("baseVersionSha", BaseVersionSha, cliio::OmitEmpty);
    field("latestVersionSha", LatestVersionSha, cliio::OmitEmpty);
    field("prUrl", PRUrl, cliio::OmitEmpty);
    field("discoveryRunId", DiscoveryRunID, cliio::OmitEmpty);
    field("discoveryVersionId", DiscoveryVersionID, cliio::OmitEmpty);
    field("prStatus", PRStatus, cliio::OmitEmpty);
    field("prBaseBranchName", PRBaseBranchName, cliio::OmitEmpty);
    field("pullRequestUrl", PullRequestURL, cliio::OmitEmpty);
    field("createdAt", CreatedAt);
    field("updatedAt", UpdatedAt);
    field("createdBy", CreatedBy);
    field("numberOfCommitsAhead", NumberOfCommitsAhead);
    field("numberOfCommitsBehind", NumberOfCommitsBehind);
  }
};

using PaginatedChangesets = PaginatedList<Changeset>;

// One version (commit) of a changeset; UpdatedAt is UTC with whole seconds.
struct ChangesetVersion {
  std::string Sha;
  std::string Message;
  std::string Author;
  std::string UpdatedAt;
  bool IsOriginal = false;
  bool IsLastPublished = false;
  bool IsLastMerged = false;

  template <class F>
  void JSONFields(F& field) const {
    field("sha", Sha);
    field("message", Message, cliio::OmitEmpty);
    field("author", Author, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("isOriginal", IsOriginal);
    field("isLastPublished", IsLastPublished);
    field("isLastMerged", IsLastMerged);
  }
};

// The versions in the service's order (newest first).
struct ChangesetVersionsResponse {
  std::vector<ChangesetVersion> Versions;

  template <class F>
  void JSONFields(F& field) const {
    field("versions", Versions);
  }
};

// A created changeset. Times keep the service's offset, whole seconds;
// empty for the zero time.
struct ChangesetResponse {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string ProjectID;
  std::string BaseVersionSha;
  std::string LatestVersionSha;
  std::string PRBaseBranchName;
  std::string PRBranchName;  // declared, never filled
  std::string PRUrl;
  ChangesetStatus Status;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string DiscoveryRunID;
  std::string DiscoveryVersionID;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("projectId", ProjectID);
    field("baseVersionSha", BaseVersionSha, cliio::OmitEmpty);
    field("latestVersionSha", LatestVersionSha, cliio::OmitEmpty);
    field("prBaseBranchName", PRBaseBranchName, cliio::OmitEmpty);
    field("prBranchName", PRBranchName, cliio::OmitEmpty);
    field("prUrl", PRUrl, cliio::OmitEmpty);
    field("status", Status, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("discoveryRunId", DiscoveryRunID, cliio::OmitEmpty);
    field("discoveryVersionId", DiscoveryVersionID, cliio::OmitEmpty);
  }
};

struct ChangesetFileDiff {
  std::string Path;
  std::string Status;  // "added", "modified", "removed", "renamed"
  int64_t Additions = 0;
  int64_t Deletions = 0;
  std::string Diff;

  template <class F>
  void JSONFields(F& field) const {
    field("path", Path);
    field("status", Status);
    field("additions", Additions);
    field("deletions", Deletions);
    field("diff", Diff);
  }
};

struct ChangesetDiff {
  std::string BaseVersion;
  std::string HeadVersion;
  int64_t FilesChanged = 0;
  int64_t Additions = 0;
  int64_t Deletions = 0;
  std::vector<ChangesetFileDiff> Files;

  template <class F>
  void JSONFields(F& field) const {
    field("baseVersion", BaseVersion);
    field("headVersion", HeadVersion);
    field("filesChanged", FilesChanged);
    field("additions", Additions);
    field("deletions", Deletions);
    field("files", Files, cliio::OmitEmpty);
  }
};

// One repetition of a validation command. Times are UTC with the fraction
// to nanoseconds (no fraction for whole seconds).
struct CommandIteration {
  int64_t Index = 0;
  std::optional<int64_t> ExitCode;
  std::string StartedAt;
  std::string FinishedAt;
  // Seconds from start to finish, when both are known; never in JSON.
  std::optional<double> Runtime;
  std::string LogID;
  std::string ObservationID;

  template <class F>
  void JSONFields(F& field) const {
    field("index", Index);
    field("exitCode", ExitCode);
    field("startedAt", StartedAt, cliio::OmitEmpty);
    field("finishedAt", FinishedAt, cliio::OmitEmpty);
    field("logId", LogID, cliio::OmitEmpty);
    field("observationId", ObservationID, cliio::OmitEmpty);
  }
};

// Zero values are not sent. SortBy is accepted and not sent.
struct ListChangesetsParams {
  int Page = 0;
  int PerPage = 0;
  std::string SortBy;
};

// Empty texts are not sent; the type defaults to "standalone" and the
// async mode to false.
struct CreateChangesetRequest {
  std::string Name;
  ChangesetRunType Type;
  std::string Description;
  std::string SourceRef;
  std::string DiscoveryRunID;
  std::optional<bool> AsyncMode;
};

// ---- guarded writes

// One change of a save. Content holds the file's bytes, UTF-8 or not.
struct FileOperation {
  std::string Path;
  std::string Content;
  std::string Operation;  // "create", "update" or "delete"
};

// ---- publishing

struct PushToGitProviderRequest {
  std::string Provider;  // empty: "github"
  std::string BranchName;
  std::string VersionSha;
  std::string CommitMessage;
};

struct GitProviderPushResult {
  std::string Status;  // "ready", "pending", "running", "cancelled", "failed", "success", "created"
  std::string Branch;
  bool MergeConflict = false;
  std::vector<std::string> MergeConflictFiles;
  std::string ConflictResolutionPrUrl;
  std::string Message;

  template <class F>
  void JSONFields(F& field) const {
    field("status", Status);
    field("branch", Branch, cliio::OmitEmpty);
    field("mergeConflict", MergeConflict, cliio::OmitEmpty);
    field("mergeConflictFiles", MergeConflictFiles, cliio::OmitEmpty);
    field("conflictResolutionPrUrl", ConflictResolutionPrUrl);
    field("message", Message, cliio::OmitEmpty);
  }
};

struct PushToGitRequest {
  std::string BranchName;
  std::string VersionSha;
  std::string CommitMessage;
  std::string Provider;
};

struct PushToGitResponse {
  std::string Status;
  std::string Message;

  template <class F>
  void JSONFields(F& field) const {
    field("status", Status);
    field("message", Message, cliio::OmitEmpty);
  }
};

// Draft is accepted and not sent.
struct CreatePullRequestRequest {
  std::string Title;
  std::string Body;
  std::string Head;
  std::string Base;
  std::string Provider;
  bool Draft = false;
};

struct CreatePRRequest {
  std::string Title;
  std::string Body;
  std::string Base;
  std::string Head;
  std::string Provider;
};

struct CreatePRResponse {
  std::string PRUrl;
  std::string Status;

  template <class F>
  void JSONFields(F& field) const {
    field("prUrl", PRUrl, cliio::OmitEmpty);
    field("status", Status, cliio::OmitEmpty);
  }
};

// What AwaitChangesetPublished ends with: the last changeset read (none when
// no read succeeded) and the wait's error (none when the branch exists).
struct ChangesetPublishedWait {
  std::optional<Changeset> Last;
  lib::base::Error Err;
};

// ---- validations

// Times keep the service's offset, whole seconds; empty for the zero time.
struct ChangesetValidationCommandResult {
  std::string ID;
  int64_t Order = 0;
  std::string Command;
  std::string LogID;
  std::optional<int64_t> ExitCode;
  std::optional<double> Runtime;
  std::optional<double> CPU;
  std::optional<double> Memory;
  std::string Status;
  std::string CompletedAt;
  std::string Category;
  std::optional<int64_t> IterationsTaken;
  std::optional<bool> Converged;
  std::vector<CommandIteration> Iterations;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("order", Order);
    field("command", Command);
    field("logId", LogID, cliio::OmitEmpty);
    field("exitCode", ExitCode);
    field("runtime", Runtime);
    field("cpu", CPU);
    field("memory", Memory);
    field("status", Status, cliio::OmitEmpty);
    field("completedAt", CompletedAt, cliio::OmitEmpty);
    field("category", Category, cliio::OmitEmpty);
    field("iterationsTaken", IterationsTaken);
    field("converged", Converged);
    field("iterations", Iterations, cliio::OmitEmpty);
  }
};

struct ChangesetValidationResult {
  std::string ID;
  std::string ProcessID;
  std::string ChangesetID;
  std::string VersionSha;
  std::string Status;  // the service's execution status
  std::string CustomWorkerName;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::vector<ChangesetValidationCommandResult> Commands;
  std::string EvaluationMode;
  std::optional<int64_t> EvaluationRepetitions;
  std::optional<int64_t> MaxRepetitions;
  std::optional<double> StabilityTargetPct;
  // Not read here: callers attach SearchValidationMetricStats.
  std::vector<MetricStats> Measurements;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("processId", ProcessID, cliio::OmitEmpty);
    field("changesetId", ChangesetID);
    field("versionSha", VersionSha);
    field("status", Status, cliio::OmitEmpty);
    field("customWorkerName", CustomWorkerName, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("commands", Commands, cliio::AbsentWhenEmpty);
    field("evaluationMode", EvaluationMode, cliio::OmitEmpty);
    field("evaluationRepetitions", EvaluationRepetitions, cliio::OmitEmpty);
    field("maxRepetitions", MaxRepetitions, cliio::OmitEmpty);
    field("stabilityTargetPct", StabilityTargetPct, cliio::OmitEmpty);
    field("measurements", Measurements, cliio::OmitEmpty);
  }
};

// Empty texts and counts of 0 are not sent; the mode defaults to "fixed".
struct CreateChangesetValidationRequest {
  std::string ScriptID;
  std::string CustomWorkerName;
  std::string UserID;
  std::string EvaluationMode;
  int EvaluationRepetitions = 0;
  int MaxRepetitions = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("scriptId", ScriptID, cliio::OmitEmpty);
    field("customWorkerName", CustomWorkerName, cliio::OmitEmpty);
    field("userId", UserID, cliio::OmitEmpty);
    field("evaluationMode", EvaluationMode, cliio::OmitEmpty);
    field("evaluationRepetitions", EvaluationRepetitions, cliio::OmitEmpty);
    field("maxRepetitions", MaxRepetitions, cliio::OmitEmpty);
  }
};

// Statuses of the service's processes and validations.
bool IsTerminalExecutionStatus(std::string_view status);  // success, failed, cancelled
bool IsFailedExecutionStatus(std::string_view status);    // failed, cancelled
// The reason begins with "recorded no result": the validation never
// recorded every command's result.
bool IsNoResult(std::string_view reason);

struct ValidationVerdict {
  bool Failed = false;
  std::string Reason;  // empty when it did not fail
};

// Whether a validation failed and why, from its commands, its own status
// and the status of the process that ran it. No validation at all is judged
// by the process status alone.
ValidationVerdict ValidationFailed(const std::optional<ChangesetValidationResult>& v,
                                   std::string_view processStatus);

// Reads the validation once; no value when there is nothing to read yet.
using ValidationGetter = std::function<lib::base::Result<std::optional<ChangesetValidationResult>>(
    const lib::base::Context&)>;

struct SettledValidation {
  std::optional<ChangesetValidationResult> Last;  // the last validation read
  bool Failed = false;
  std::string Reason;
};

// Polls `get` through WaitFor until the verdict no longer waits on results
// still to come (a process that succeeded while commands lack results is
// polled again). At the time-out the last validation read is returned as
// settled, failed with its "recorded no result" reason; a cancellation, a
// permanent read failure or a time-out before any read is the error.
lib::base::Result<SettledValidation> SettleValidation(const lib::base::Context& ctx,
                                                      const ValidationGetter& get,
                                                      std::string_view processStatus,
                                                      lib::base::Duration timeout,
                                                      lib::base::Duration interval);

// ---- git keys

// A stored git key. Never holds the token. CreatedAt is UTC, whole seconds.
struct Key {
  std::string ID;
  std::string Name;
  std::string Provider;  // the service's key kind: github_pat, ...
  std::string UserID;    // filled by ListKeys only
  std::string CreatedAt;
  std::string UpdatedAt;  // declared, never filled

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("provider", Provider, cliio::OmitEmpty);
    field("userId", UserID, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

// Provider "github", "gitlab", "bitbucket" (needs Email) or "azure" (needs
// Organization); any other text registers a GitHub token. Token is the
// user's secret: no JSON form, never shown.
struct CreateKeyRequest {
  std::string Name;
  std::string Provider;
  std::string Token;
  std::string Email;
  std::string Organization;
};

}  // namespace corvane
