// Discovery versions and experiments: the experiment and version side of
// StrellClient, with the all-page readers of the export.

#include "clients/strell/api_discovery.h"
#include "internal/corvane/strell/client.h"
#include "internal/corvane/strell/discovery_convert.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Status;

namespace {

// Carries the version and experiment calls of StrellClient to the service. The calls build a
// request on the API object from strellAPI, run it with Execute, and return the outcome's error
// unchanged before the answer is looked at. Calls that yield one record finish in versionFrom or
// experimentFrom, which pair that error check with the matching converter. The two listAll readers
// send nothing themselves: they call the list methods here through readAllPages, so a change to
// how a list request is built reaches them too.
template <class R>
Result<std::optional<DiscoveryVersion>> versionFrom(const runtime::Outcome<R>& out) {
  // The error has to be tested first: after a failed call the answer must not reach the converter
  // and come back as a record.
  if (out.err) return out.err;
  return convertDiscoveryVersion(out.answer);
}

// R is deduced from what Execute returns, so get, create and update can share this helper although
// their request types differ.
template <class R>
Result<std::optional<DiscoveryExperiment>> experimentFrom(const runtime::Outcome<R>& out) {
  if (out.err) return out.err;
  return convertDiscoveryExperiment(out.answer);
}

}  // namespace

Result<PaginatedDiscoveryVersions> StrellClient::ListDiscoveryVersions(
    const Context& ctx, const std::string& runID, const ListDiscoveryParams& p) {
  // The service filters versions by file only; status and experiment are not sent.
  auto api = strellAPI(*this);
  auto req = api->DiscoveryAPI->GetDiscoveryVersions(ctx, runID);
  // A page or page size of 0 or less counts as not given and is left off here. The result of the
  // setter is assigned back because the request is built up by chaining.
  if (p.Page > 0) req = req.Page(toInt32(p.Page));
  if (p.PerPage > 0) req = req.PerPage(toInt32(p.PerPage));
  auto out = req.Execute();
  if (out.err) return out.err;
  return convertDiscoveryVersionList(out.answer);
}

Result<std::optional<DiscoveryVersion>> StrellClient::GetDiscoveryVersion(
    const Context& ctx, const std::string& versionID) {
  auto api = strellAPI(*this);
  return versionFrom(api->DiscoveryAPI->GetDiscoveryVersion(ctx, versionID).Execute());
}

Result<std::optional<DiscoveryVersion>> StrellClient::CreateDiscoveryVersion(
    const Context& ctx, const std::string& runID, const CreateDiscoveryVersionParams& p) {
  // The experiment id goes in through the constructor without a check, so an empty one is still
  // put in the body. The fields below are set only when they hold text.
  strell::DiscoveryVersionCreate body = strell::NewDiscoveryVersionCreate(p.ExperimentID);
  if (!p.CreatedBy.empty()) body.SetCreatedBy(strell::CreatedBy(p.CreatedBy));
  if (!p.LlmRationale.empty()) body.SetLlmRationale(p.LlmRationale);
  if (!p.ChangesetID.empty()) body.SetChangesetId(p.ChangesetID);
  if (!p.VersionSha.empty()) body.SetVersionSha(p.VersionSha);
  if (!p.ObservationGroupID.empty()) body.SetObservationGroupId(p.ObservationGroupID);
  auto api = strellAPI(*this);
  return versionFrom(
      api->DiscoveryAPI->CreateDiscoveryVersion(ctx, runID).DiscoveryVersionCreate(body).Execute());
}

Result<std::optional<DiscoveryVersion>> StrellClient::UpdateDiscoveryVersion(
    const Context& ctx, const std::string& versionID, const UpdateDiscoveryVersionParams& p) {
  // The body starts with nothing set and gains only the fields the caller filled in. An empty
  // string therefore means "leave unchanged" and cannot be used to clear a text such as the
  // rationale.
  strell::DiscoveryVersionUpdate body;
  if (!p.Lifecycle.empty()) body.SetLifecycle(strell::DiscoveryLifecycleStatus(p.Lifecycle));
  // Presence is tested, not the value, so a score of 0 is still sent.
  if (p.FitnessScore) body.SetFitnessScore(*p.FitnessScore);
  if (!p.ExecutionStatus.empty()) {
    // The plain string is turned into the API's enum type here; this method does not compare it
    // with the allowed values first.
    body.SetExecutionStatus(strell::DiscoveryExecutionStatus(p.ExecutionStatus));
  }
  if (!p.ObservationGroupID.empty()) body.SetObservationGroupId(p.ObservationGroupID);
  if (!p.ChangesetID.empty()) body.SetChangesetId(p.ChangesetID);
  if (!p.VersionSha.empty()) body.SetVersionSha(p.VersionSha);
  if (!p.LlmRationale.empty()) body.SetLlmRationale(p.LlmRationale);
  auto api = strellAPI(*this);
  return versionFrom(api->DiscoveryAPI->UpdateDiscoveryVersion(ctx, versionID)
                         .DiscoveryVersionUpdate(body)
                         .Execute());
}

Result<DiscoveryDispatch> StrellClient::ExecuteDiscoveryVersion(const Context& ctx,
                                                                const std::string& runID,
                                                                const std::string& versionID) {
  auto api = strellAPI(*this);
  // Executing needs both ids, the run's and the version's, unlike the get and update calls, which
  // address a version by its own id alone.
  auto out = api->DiscoveryAPI->ExecuteDiscoveryVersion(ctx, runID, versionID).Execute();
  if (out.err) return out.err;
  return discoveryDispatchFrom(out.answer);
}

Result<DiscoveryVersionScoreDispatch> StrellClient::ScoreDiscoveryVersion(
    const Context& ctx, const std::string& runID, const std::string& versionID, bool force) {
  auto api = strellAPI(*this);
  // Force is set on each call, so false is passed explicitly instead of being left out like the
  // optional list parameters.
  auto out = api->DiscoveryAPI->ScoreDiscoveryVersion(ctx, runID, versionID).Force(force).Execute();
  if (out.err) return out.err;
  return convertScoreDispatch(out.answer);
}

Result<PaginatedDiscoveryExperiments> StrellClient::ListDiscoveryExperiments(
    const Context& ctx, const std::string& runID, const ListDiscoveryParams& p) {
  auto api = strellAPI(*this);
  auto req = api->DiscoveryAPI->GetDiscoveryExperiments(ctx, runID);
  // Unlike the version list, this one does pass the status filter on, as the plain string the
  // caller gave.
  if (!p.Status.empty()) req = req.Status(p.Status);
  if (p.Page > 0) req = req.Page(toInt32(p.Page));
  if (p.PerPage > 0) req = req.PerPage(toInt32(p.PerPage));
  auto out = req.Execute();
  if (out.err) return out.err;
  return convertDiscoveryExperimentList(out.answer);
}

Result<std::optional<DiscoveryExperiment>> StrellClient::GetDiscoveryExperiment(
    const Context& ctx, const std::string& experimentID) {
  auto api = strellAPI(*this);
  return experimentFrom(api->DiscoveryAPI->GetDiscoveryExperiment(ctx, experimentID).Execute());
}

Result<std::optional<DiscoveryExperiment>> StrellClient::CreateDiscoveryExperiment(
    const Context& ctx, const std::string& runID, const CreateDiscoveryExperimentParams& p) {
  // The record starts as a "draft" created by the "agent".
  strell::DiscoveryExperimentCreate body =
      strell::NewDiscoveryExperimentCreate(p.Title, p.Hypothesis);
  // An empty Status or CreatedBy skips its setter, which is what lets the starting values named
  // above stand.
  if (!p.Status.empty()) body.SetStatus(strell::DiscoveryExperimentStatus(p.Status));
  if (!p.CreatedBy.empty()) body.SetCreatedBy(strell::CreatedBy(p.CreatedBy));
  // An empty list of parents is left out of the body, not sent as an empty array.
  if (!p.ParentExperimentIDs.empty()) body.SetParentExperimentIds(p.ParentExperimentIDs);
  if (!p.MetricFocus.empty()) body.SetMetricFocus(p.MetricFocus);
  auto api = strellAPI(*this);
  return experimentFrom(api->DiscoveryAPI->CreateDiscoveryExperiment(ctx, runID)
                            .DiscoveryExperimentCreate(body)
                            .Execute());
}

Result<std::optional<DiscoveryExperiment>> StrellClient::UpdateDiscoveryExperiment(
    const Context& ctx, const std::string& experimentID, const UpdateDiscoveryExperimentParams& p) {
  strell::DiscoveryExperimentUpdate body;
  if (!p.Status.empty()) body.SetStatus(strell::DiscoveryExperimentStatus(p.Status));
  // Archived has three states: unset leaves the flag alone, while true and false are both sent, so
  // an experiment can also be taken out of the archive.
  if (p.Archived) body.SetArchived(*p.Archived);
  if (!p.Title.empty()) body.SetTitle(p.Title);
  if (!p.Hypothesis.empty()) body.SetHypothesis(p.Hypothesis);
  if (!p.Conclusion.empty()) body.SetConclusion(p.Conclusion);
  auto api = strellAPI(*this);
  return experimentFrom(api->DiscoveryAPI->UpdateDiscoveryExperiment(ctx, experimentID)
                            .DiscoveryExperimentUpdate(body)
                            .Execute());
}

Status StrellClient::DeleteDiscoveryExperiment(const Context& ctx,
                                               const std::string& experimentID) {
  auto api = strellAPI(*this);
  // Only the error is kept and the answer is dropped; an empty error becomes a successful Status.
  return api->DiscoveryAPI->DeleteDiscoveryExperiment(ctx, experimentID).Execute().err;
}

Result<std::vector<DiscoveryVersion>> StrellClient::listAllDiscoveryVersions(
    const Context& ctx, const std::string& runID) {
  // The lambda captures ctx and runID by reference, which holds because the pages are read before
  // this method returns its vector.
  return readAllPages<DiscoveryVersion>(
      [&](int32_t page, int32_t perPage) -> Result<pageRead<DiscoveryVersion>> {
        // The parameters are filled by position: two empty filters, then page and page size. A
        // field added ahead of Page would shift these values. TRY leaves the lambda with the error
        // when a page fails, so the reader gets the error in place of a page.
        return pageReadOf(
            TRY(ListDiscoveryVersions(ctx, runID, ListDiscoveryParams{{}, {}, page, perPage})));
      });
}

Result<std::vector<DiscoveryExperiment>> StrellClient::listAllDiscoveryExperiments(
    const Context& ctx, const std::string& runID) {
  return readAllPages<DiscoveryExperiment>(
      [&](int32_t page, int32_t perPage) -> Result<pageRead<DiscoveryExperiment>> {
        // The two leading empty values mean that no status filter is sent, so experiments are read
        // whatever their status is.
        return pageReadOf(
            TRY(ListDiscoveryExperiments(ctx, runID, ListDiscoveryParams{{}, {}, page, perPage})));
      });
}

}  // namespace corvane
