// Metric definitions and values, the export of a run and the comparison of
// versions: the measurement side of StrellClient. The facade computes no
// statistics; it pages, gathers, joins and reshapes what the service says.

#include <algorithm>
#include <functional>

#include "clients/strell/api_metrics.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/strell/client.h"
#include "internal/corvane/strell/discovery_convert.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Error;
using lib::base::Errorf;

namespace {

// One page of a project's metric definitions.
Result<pageRead<strell::MetricResponse>> metricsPage(strell::APIClient& api, const Context& ctx,
                                                     const std::string& projectID, int32_t page,
                                                     int32_t perPage) {
  // A failed call returns its error here, so forEachPage sees the failure instead of an empty
  // page.
  auto out = api.MetricsAPI->ListMetrics(ctx, projectID).Page(page).PerPage(perPage).Execute();
  if (out.err) return out.err;
  pageRead<strell::MetricResponse> got;
  // A successful call can still carry no answer, as when the body is a JSON null. The page then
  // stays empty, and an empty page ends the walk rather than failing it.
  if (out.answer) {
    got.docs = out.answer->Docs.value_or(std::vector<strell::MetricResponse>{});
    got.hasNextPage = out.answer->HasNextPage;
    got.totalPages = out.answer->TotalPages;
    got.page = out.answer->Page;
  }
  return got;
}

}  // namespace

// Walks every page of definitions into a map keyed by metric id. Labels are assigned, not merged:
// when an id comes twice, the later definition replaces the earlier one whole. With the total
// pages rule on, the walk also stops once the page number reaches the stated page count, even if
// the service still says that another page follows.
Result<std::map<std::string, MetricLabel>> StrellClient::ListProjectMetricLabels(
    const Context& ctx, const std::string& projectID) {
  auto api = strellAPI(*this);
  std::map<std::string, MetricLabel> labels;
  Error err =
      forEachPage([&](int32_t page,
                      int32_t perPage) { return metricsPage(*api, ctx, projectID, page, perPage); },
                  [&](std::vector<strell::MetricResponse> metrics) {
                    for (const strell::MetricResponse& m : metrics) {
                      labels[m.Id] = metricLabelOf(m);
                    }
                  },
                  /*totalPagesRule=*/true)
          .error();
  // An error on a later page discards the labels already gathered, so a caller gets the full map
  // or none.
  if (err) return err;
  return labels;
}

// Runs the label listing and keeps the Name of each label, not its DisplayName. Paging, duplicates
// and errors therefore behave as they do there.
Result<std::map<std::string, std::string>> StrellClient::ListProjectMetricNames(
    const Context& ctx, const std::string& projectID) {
  std::map<std::string, MetricLabel> labels = TRY(ListProjectMetricLabels(ctx, projectID));
  std::map<std::string, std::string> names;
  for (const auto& [id, label] : labels) names[id] = label.Name;
  return names;
}

// Returns the metadata and the error side by side instead of a Result, because a partial answer is
// still useful. When a page fails, the map holds the schema's entries plus whatever the earlier
// pages added, and the caller decides whether the error matters.
std::pair<metricMetadata, Error> StrellClient::listProjectMetricMetadata(
    const Context& ctx, const std::string& projectID, const std::vector<MetricDescriptor>& schema) {
  // Starting from the schema gives its metrics an entry, source included, even if no definition
  // ever arrives for them.
  metricMetadata meta = metadataFromSchema(schema);
  auto api = strellAPI(*this);
  Error err =
      forEachPage([&](int32_t page,
                      int32_t perPage) { return metricsPage(*api, ctx, projectID, page, perPage); },
                  [&](std::vector<strell::MetricResponse> metrics) {
                    for (const strell::MetricResponse& m : metrics) {
                      // Metrics outside the schema get entries too, without a source.
                      discoveryMetricMetadata& entry = meta[m.Id];
                      entry.name = m.Name;
                      // Direction and unit are overwritten only when the definition states them,
                      // so an absent or null field leaves the entry as it was. The name above is
                      // replaced unconditionally.
                      if (m.HigherIsBetter) entry.higherIsBetter = *m.HigherIsBetter;
                      if (const std::string* unit = m.Unit.Get()) entry.unit = *unit;
                    }
                  })
          .error();
  return {std::move(meta), err};
}

// Fetches a single page of values for the given groups. A page or perPage of zero or less is left
// out of the request, which leaves the choice to the service.
Result<PaginatedDiscoveryMetricValues> StrellClient::searchMetricValuesByGroup(
    const Context& ctx, const std::string& projectID, const std::vector<std::string>& groups,
    int64_t page, int64_t perPage) {
  strell::MetricValueFilter filter;
  filter.SetGroupIds(groups);
  auto api = strellAPI(*this);
  // A search changes nothing, so the transport may send it again.
  auto req =
      api->MetricsAPI->SearchMetricValues(safeToRepeat(ctx), projectID).MetricValueFilter(filter);
  if (page > 0) req = req.Page(toInt32(page));
  if (perPage > 0) req = req.PerPage(toInt32(perPage));
  auto out = req.Execute();
  if (out.err) return out.err;
  return convertDiscoveryMetricValueList(out.answer);
}

// Drives the search through forEachPage and hands each page to take along with the service's page
// count. An error from the search or from take ends the walk and becomes the result.
lib::base::Status StrellClient::forEachMetricValuePage(
    const Context& ctx, const std::string& projectID, const std::vector<std::string>& groups,
    const std::function<lib::base::Status(std::vector<DiscoveryMetricValue>, int64_t)>& take) {
  // forEachPage passes on just the values of a page, so the count travels through this local: the
  // fetching lambda writes it and the taking lambda reads it.
  int64_t totalPages = 0;
  return forEachPage(
      [&](int32_t page, int32_t perPage) -> Result<pageRead<DiscoveryMetricValue>> {
        pageRead<DiscoveryMetricValue> got =
            pageReadOf(TRY(searchMetricValuesByGroup(ctx, projectID, groups, page, perPage)));
        totalPages = got.totalPages;
        return got;
      },
      [&](std::vector<DiscoveryMetricValue> values) {
        return take(std::move(values), totalPages);
      });
}

// Gathers the values of all pages in the order they arrive. A failure on any page returns the
// error alone, without the values read so far.
Result<std::vector<DiscoveryMetricValue>> StrellClient::searchAllMetricValues(
    const Context& ctx, const std::string& projectID, const std::vector<std::string>& groups) {
  std::vector<DiscoveryMetricValue> all;
  lib::base::Error err =
      forEachMetricValuePage(ctx, projectID, groups,
                             [&](std::vector<DiscoveryMetricValue> values, int64_t) {
                               all.insert(all.end(), std::make_move_iterator(values.begin()),
                                          std::make_move_iterator(values.end()));
                               return lib::base::Ok();
                             })
          .error();
  if (err) return err;
  return all;
}

Result<std::vector<DiscoveryMetricValue>> StrellClient::SearchVersionMetricValues(
    const Context& ctx, const std::string& projectID, const std::string& groupID) {
  return searchAllMetricValues(ctx, projectID, {groupID});
}

// Reads all values of the group and reduces them to their validation ids, without empty ones or
// repeats, in order of first appearance: a, empty, b, a gives a, b.
Result<std::vector<std::string>> StrellClient::ListObservationGroupValidationIDs(
    const Context& ctx, const std::string& projectID, const std::string& groupID) {
  std::vector<DiscoveryMetricValue> values = TRY(searchAllMetricValues(ctx, projectID, {groupID}));
  return distinctValidationIDs(values);
}

// Finds what a value search for a run needs: the project, and the groups of the baseline and the
// versions. A run with baseline g0 and 401 versions with a group each gives 402 groups, g0 first.
// Versions without a group add nothing, so the list can be empty.
Result<std::pair<std::string, std::vector<std::string>>> StrellClient::discoveryObservationGroups(
    const Context& ctx, const std::string& runID) {
  DiscoveryRun run = TRY(requireDiscoveryRun(ctx, runID));
  std::vector<DiscoveryVersion> versions = TRY(listAllDiscoveryVersions(ctx, runID));
  return std::make_pair(run.ProjectID, observationGroupsOf(run.BaselineGroupID, versions));
}

Result<PaginatedDiscoveryMetricValues> StrellClient::SearchDiscoveryMetricValues(
    const Context& ctx, const std::string& runID, int64_t page, int64_t perPage) {
  auto [projectID, groups] = TRY(discoveryObservationGroups(ctx, runID));
  // Without groups there is nothing to search for, so no request goes out. The result is a default
  // page whose page and limit are 0, whatever the caller asked for.
  if (groups.empty()) return PaginatedDiscoveryMetricValues{};
  return searchMetricValuesByGroup(ctx, projectID, groups, page, perPage);
}

Result<std::vector<DiscoveryMetricValue>> StrellClient::SearchAllDiscoveryMetricValues(
    const Context& ctx, const std::string& runID) {
  auto [projectID, groups] = TRY(discoveryObservationGroups(ctx, runID));
  if (groups.empty()) return std::vector<DiscoveryMetricValue>{};
  return searchAllMetricValues(ctx, projectID, groups);
}

// Streams an export: head is called once with the run, versions and experiments, then page once
// for each page of measurements. The three reads before head must all succeed, so head never sees
// half a run. An error from either callback stops the walk and is returned.
lib::base::Status StrellClient::WalkDiscoveryExport(
    const Context& ctx, const std::string& runID,
    const std::function<lib::base::Status(const DiscoveryExport&)>& head,
    const std::function<lib::base::Status(std::vector<DiscoveryMeasurement>, int64_t)>& page) {
  DiscoveryExport out;
  out.Run = TRY(requireDiscoveryRun(ctx, runID));
  out.Versions = TRY(listAllDiscoveryVersions(ctx, runID));
  out.Experiments = TRY(listAllDiscoveryExperiments(ctx, runID));
  // Names, units and directions are a courtesy: the export goes on without them.
  metricMetadata meta =
      listProjectMetricMetadata(ctx, out.Run.ProjectID, out.Run.MetricsSchema).first;
  // This must come before head, which receives the run by const reference and may copy it at once.
  // Metrics without a definition also change here: their schema entry loses its direction.
  applyMetricMetadata(out.Run.MetricsSchema, meta);
  TRY(head(out));
  std::vector<std::string> groups = observationGroupsOf(out.Run.BaselineGroupID, out.Versions);
  // Head has already run, so this is a complete export that has no measurements.
  if (groups.empty()) return lib::base::Ok();
  // Each page becomes measurements as it arrives: a run of many values is
  // never held as values and measurements side by side.
  measurementBuilder build(out.Run, out.Versions, meta);
  return forEachMetricValuePage(ctx, out.Run.ProjectID, groups,
                                [&](std::vector<DiscoveryMetricValue> values, int64_t pages) {
                                  std::vector<DiscoveryMeasurement> ms;
                                  ms.reserve(values.size());
                                  for (DiscoveryMetricValue& v : values) {
                                    // The value is moved into the builder, so v must not be read
                                    // after this line.
                                    ms.push_back(build(std::move(v)));
                                  }
                                  return page(std::move(ms), pages);
                                });
}

// Collects the streamed export into one object. An error from the walk is returned through TRY,
// and the parts gathered until then are dropped.
Result<DiscoveryExport> StrellClient::ExportDiscovery(const Context& ctx,
                                                      const std::string& runID) {
  DiscoveryExport out;
  TRY(WalkDiscoveryExport(
      ctx, runID,
      [&](const DiscoveryExport& h) {
        // The head is only lent for the call, hence the copy. Its Measurements are still empty at
        // this point and are filled by the page callback.
        out = h;
        return lib::base::Ok();
      },
      [&](std::vector<DiscoveryMeasurement> ms, int64_t pages) {
        if (out.Measurements.empty()) {
          // The service's page count sizes the list once; it is only a hint.
          constexpr int64_t kMaxReserve = int64_t{1} << 20;
          // The clamp keeps a zero or negative count from becoming a bad size and a huge one from
          // reserving too much. With pages of 200, a count of 3 reserves 600, 0 reserves 200, and
          // the upper limit is 5242 pages, or 1048400 entries.
          out.Measurements.reserve(static_cast<size_t>(
              std::clamp<int64_t>(pages, 1, kMaxReserve / kPageSize) * kPageSize));
        }
        out.Measurements.insert(out.Measurements.end(), std::make_move_iterator(ms.begin()),
                                std::make_move_iterator(ms.end()));
        return lib::base::Ok();
      }));
  return out;
}

// Compares the versions of one run. The caller names no baseline, so its sha is taken from the
// pivot itself. An answer without data yields a comparison with empty lists, not an error.
Result<MetricComparison> StrellClient::CompareDiscoveryVersions(const Context& ctx,
                                                                const std::string& projectID,
                                                                const std::string& runID) {
  auto api = strellAPI(*this);
  auto out = api->MetricsAPI->GetMetricPivot(ctx, projectID).DiscoveryRunId(runID).Execute();
  // Wrapping with %w keeps the original error in the chain, so callers can still read its API
  // status code.
  if (out.err)
    return Errorf("failed to compare the versions of discovery run %s: %w", runID, out.err);
  return convertMetricComparison(out.answer, pivotBaselineSha(out.answer));
}

// Compares the versions of one changeset with one row per version sha. The baseline in the result
// is the caller's baselineSha, even when it is empty or the pivot reports another.
Result<MetricComparison> StrellClient::CompareChangesetVersions(const Context& ctx,
                                                                const std::string& projectID,
                                                                const std::string& changesetID,
                                                                const std::string& baselineSha,
                                                                const std::string& scriptID) {
  auto api = strellAPI(*this);
  auto req = api->MetricsAPI->GetMetricPivot(ctx, projectID)
                 .ChangesetId({changesetID})
                 .RowsBy(strell::MetricPivotRowsBy("versionSha"))
                 .BaselineVersionSha(baselineSha);
  // An empty script id is left out of the query, whereas an empty baselineSha is still sent as an
  // empty parameter.
  if (!scriptID.empty()) req = req.ScriptId(scriptID);
  auto out = req.Execute();
  if (out.err) {
    return Errorf("failed to compare changeset %s against %s: %w", changesetID, baselineSha,
                  out.err);
  }
  return convertMetricComparison(out.answer, baselineSha);
}

}  // namespace corvane
