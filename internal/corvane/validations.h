#pragma once

// The code-project facade's own records for the validations of a changeset
// version, and the module functions that judge a validation and wait for
// its verdict.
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
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace corvane {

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

}  // namespace corvane
