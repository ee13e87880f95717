// Changeset validations on StrellClient, and the judgement of a finished
// validation: ValidationFailed and SettleValidation.

#include "clients/strell/api_changesets.h"
#include "clients/strell/api_metrics.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/strell/projects_convert.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Sprintf;

namespace {

// Opens each reason built by validationNoResult and is the mark IsNoResult looks for.
// SettleValidation keeps polling on the strength of this prefix, so a missing-result reason worded
// without it would end the wait at the first read.
constexpr std::string_view kNoResult = "recorded no result";

// Either sign is enough: exit code 0 whatever the status says, or status "success" with no exit
// code at all. A non-zero code has already made ValidationFailed return before this is asked.
bool commandRecorded(const ChangesetValidationCommandResult& c) {
  return (c.ExitCode && *c.ExitCode == 0) || c.Status == "success";
}

size_t commandsRecorded(const ChangesetValidationResult& v) {
  size_t n = 0;
  for (const auto& c : v.Commands) n += commandRecorded(c) ? 1 : 0;
  return n;
}

// The check for an empty list matters: without it 0 == 0 would turn a running validation with no
// commands into a success. A validation whose own status is "success" passes even with no
// commands.
bool validationRecordedSuccess(const ChangesetValidationResult& v) {
  return v.Status == "success" || (!v.Commands.empty() && commandsRecorded(v) == v.Commands.size());
}

// Runs only when validationRecordedSuccess said no, so in the last return some command is still
// without a result. Three commands of which one exited 0 give "only 1 of its 3".
std::string validationNoResult(const std::optional<ChangesetValidationResult>& v) {
  std::string status = v && !v->Status.empty() ? v->Status : std::string("no status");
  size_t total = v ? v->Commands.size() : 0;
  if (total == 0) return Sprintf("%s (%s, no commands ran)", kNoResult, status);
  size_t recorded = commandsRecorded(*v);
  if (recorded == 0) {
    return Sprintf("%s (%s, and none of its %d command(s) reported one)", kNoResult, status, total);
  }
  return Sprintf("%s (%s, and only %d of its %d command(s) reported one)", kNoResult, status,
                 recorded, total);
}

}  // namespace

// Any other status, the empty one included, counts as not finished.
bool IsTerminalExecutionStatus(std::string_view status) {
  return status == "success" || status == "failed" || status == "cancelled";
}

bool IsFailedExecutionStatus(std::string_view status) {
  return status == "failed" || status == "cancelled";
}

bool IsNoResult(std::string_view reason) {
  return lib::base::HasPrefix(reason, kNoResult);
}

// The first sign of failure found gives the reason, from the most specific to the least: a
// command, the validation, the process, and last a missing result. A validation marked "success"
// whose "make bench" exited 2 is therefore "failed: make bench exited 2".
ValidationVerdict ValidationFailed(const std::optional<ChangesetValidationResult>& v,
                                   std::string_view processStatus) {
  if (v) {
    for (const auto& c : v->Commands) {
      if (c.ExitCode && *c.ExitCode != 0) {
        return {true, Sprintf("failed: %s exited %d", c.Command, *c.ExitCode)};
      }
      // Reached with exit code 0 or none, so a cancelled command that never exited is still
      // caught.
      if (IsFailedExecutionStatus(c.Status)) {
        return {true, Sprintf("%s: %s", c.Status, c.Command)};
      }
    }
    if (IsFailedExecutionStatus(v->Status)) return {true, v->Status};
  }
  // Must come before the missing-result check: a failed process will record nothing more, and its
  // plain reason lets SettleValidation stop at once.
  if (IsFailedExecutionStatus(processStatus)) return {true, std::string(processStatus)};
  // With no validation at all and a process that did not fail there is nothing to judge, and the
  // verdict stays "not failed".
  if (v && !validationRecordedSuccess(*v)) return {true, validationNoResult(v)};
  return {};
}

lib::base::Result<SettledValidation> SettleValidation(const Context& ctx,
                                                      const ValidationGetter& get,
                                                      std::string_view processStatus,
                                                      lib::base::Duration timeout,
                                                      lib::base::Duration interval) {
  SettledValidation last;
  // Tells a time-out after at least one successful read from one where nothing was ever read.
  bool read = false;
  lib::base::Error err =
      WaitFor(ctx, timeout, interval, [&](const Context& c) -> lib::base::Result<bool> {
        // A failed read leaves here before `last` is touched, so the verdict of an earlier poll
        // outlives it. WaitFor decides whether the error ends the wait.
        std::optional<ChangesetValidationResult> v = TRY(get(c));
        ValidationVerdict verdict = ValidationFailed(v, processStatus);
        last.Last = std::move(v);
        last.Failed = verdict.Failed;
        last.Reason = std::move(verdict.Reason);
        read = true;
        // A process that succeeded may end before its results are recorded.
        return !(IsNoResult(last.Reason) && processStatus == "success");
      }).error();
  if (!err) return last;
  // Running out of time after a read is no error: the caller gets the last verdict, with its
  // "recorded no result" reason. Other errors, such as a cancelled context, are returned even if
  // something was read.
  if (read && lib::base::Is(err, ErrWaitTimeout)) return last;
  return err;
}

// ---- operations

Result<ChangesetValidationResult> StrellClient::CreateChangesetValidation(
    const Context& ctx, const std::string& projectID, const std::string& changesetID,
    const std::string& versionSha, const CreateChangesetValidationRequest& r) {
  strell::ChangesetValidationRequestBody body;
  // The mode is sent in each request, "fixed" when the caller gave none. The optional fields below
  // go out only when set, and a count of 0 or less means not set.
  body.EvaluationMode =
      strell::EvaluationMode(r.EvaluationMode.empty() ? std::string("fixed") : r.EvaluationMode);
  if (!r.ScriptID.empty()) body.SetScriptId(r.ScriptID);
  if (!r.CustomWorkerName.empty()) body.SetCustomWorkerName(r.CustomWorkerName);
  if (!r.UserID.empty()) body.SetUserId(r.UserID);
  if (r.EvaluationRepetitions > 0) body.SetEvaluationRepetitions(r.EvaluationRepetitions);
  if (r.MaxRepetitions > 0) body.SetMaxRepetitions(r.MaxRepetitions);
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->CreateChangesetValidation(ctx, projectID, changesetID, versionSha)
                 .ChangesetValidationRequestBody(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to create changeset validation: %w", out.err);
  return convertChangesetValidation(out.answer ? &*out.answer : nullptr);
}

Result<ChangesetValidationResult> StrellClient::GetChangesetValidation(
    const Context& ctx, const std::string& projectID, const std::string& validationID) {
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->GetChangesetValidation(ctx, projectID, validationID).Execute();
  if (out.err) return Errorf("failed to get changeset validation: %w", out.err);
  return convertChangesetValidation(out.answer ? &*out.answer : nullptr);
}

Result<std::vector<MetricStats>> StrellClient::SearchValidationMetricStats(
    const Context& ctx, const std::string& projectID, const std::string& validationID) {
  constexpr int kPageSize = 200;
  strell::MetricValueFilter filter;
  filter.ValidationIds = std::vector<std::string>{validationID};
  auto api = strellAPI(*this);
  // The search is a POST, which the retry transport does not repeat after a busy answer unless its
  // context carries this mark.
  const Context repeatable = safeToRepeat(ctx);
  std::vector<MetricStats> stats;
  PageWalk walk("statistics");
  for (int page = 1;; ++page) {
    auto out = api->MetricsAPI->SearchMetricValueStats(repeatable, projectID)
                   .MetricValueFilter(filter)
                   .Page(page)
                   .PerPage(kPageSize)
                   .Execute();
    if (out.err) return Errorf("failed to get validation metric stats: %w", out.err);
    // A page without documents ends the walk, even if it announces a next one.
    if (!out.answer || !out.answer->Docs || out.answer->Docs->empty()) break;
    // The walk is told the page number the service reports; the requested number stands in when
    // the report is 0 or less.
    const int64_t number = out.answer->Page > 0 ? out.answer->Page : page;
    if (auto st = walk.Page(number, "", *out.answer->Docs); !st.ok()) {
      return Errorf("failed to get validation metric stats: %w", st.error());
    }
    // One row without an aggregator fails the whole search, and the rows gathered so far are
    // dropped.
    for (const auto& s : *out.answer->Docs) {
      // Statistics without an aggregator are pooled across validations.
      if (s.Aggregator.empty()) return ErrStatsNotPerValidation;
      MetricStats m;
      m.MetricID = s.MetricId;
      m.Aggregator = s.Aggregator.String();
      m.Value = s.Value;
      m.Mean = s.Mean;
      if (const double* std = s.Std.Get()) m.Std = *std;
      m.Min = s.Min;
      m.Max = s.Max;
      m.Count = s.Count;
      stats.push_back(std::move(m));
    }
    // Either sign ends the loop. Page 1 of 1 stops here even when the answer claims a next page.
    if (!out.answer->HasNextPage || page >= out.answer->TotalPages) break;
  }
  return stats;
}

}  // namespace corvane
