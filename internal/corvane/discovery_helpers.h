#pragma once

// Helpers of the discovery, context and runner parts of the code-project
// facade that need no service: status predicates, the runner checks that
// commands run before they name a runner, the page loop of the all-page
// readers, and the join of metric values to a run's versions.
//
//   std::string warning = TRY(corvane::CheckRunnerForStart(ctx, *svc->Strell, name,
//                                                          "start it with 'corvane runner
//                                                          start'"));
//   if (!warning.empty()) cliio::PrintWarning(warning);

#include <concepts>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/corvane/discovery_metrics.h"
#include "internal/corvane/discovery_runs.h"
#include "internal/corvane/discovery_versions.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/processes.h"
#include "internal/corvane/skills.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace corvane {

// ---- status predicates of versions and experiments

// "Awaiting approval" for "waiting_for_approval"; any other status unchanged.
std::string ExperimentStatusLabel(const std::string& status);
// Completed, with no score state and a Composite score.
bool IsVersionScored(const DiscoveryVersion& v);
// Waiting for its execution before it can be scored.
bool IsVersionAwaitingRun(const DiscoveryVersion& v);
// Being scored by the run's judge now.
bool IsVersionBeingScored(const DiscoveryVersion& v);

// ---- runner checks

// Anything that lists the user's runners: normally the bundle's Strell.
template <class L>
concept runnerLister = requires(L& l, const lib::base::Context& ctx) {
  { l.ListRunners(ctx) } -> std::same_as<lib::base::Result<std::vector<Runner>>>;
};

// The registered runner of exactly that name (bytes, letter case counts).
// A runner list that cannot be read fails with an error that wraps both
// ErrRunnerFleetUnavailable and the list's error; an unknown name fails with
// "unknown runner %q - registered runners: %s (see 'corvane runner list')" or
// "unknown runner %q - no runners are registered for your account (see
// 'corvane runner list')".
lib::base::Result<Runner> checkRunnerIn(const lib::base::Result<std::vector<Runner>>& runners,
                                        const std::string& name);
template <runnerLister L>
lib::base::Result<Runner> CheckRunner(const lib::base::Context& ctx, L& lister,
                                      const std::string& name) {
  return checkRunnerIn(lister.ListRunners(ctx), name);
}

// For commands that start work on a runner and must not be blocked by an
// unreadable runner list: the warning to print (empty for none), or the
// error of an unknown name. An unreadable list gives "Could not verify runner
// name (%v); proceeding."; a runner with none online gives "Warning: runner %q
// is registered but offline (0/%d online); %s" with the caller's advice.
lib::base::Result<std::string> runnerWarningFor(const lib::base::Result<Runner>& checked,
                                                const std::string& name, const std::string& advice);
template <runnerLister L>
lib::base::Result<std::string> CheckRunnerForStart(const lib::base::Context& ctx, L& lister,
                                                   const std::string& name,
                                                   const std::string& advice) {
  return runnerWarningFor(CheckRunner(ctx, lister, name), name, advice);
}

// ---- platform logs

// The checks made before a log request is sent: a level of the service's
// enumeration ("invalid level %q: expected one of %v") and a direction of
// backward or forward ("invalid direction %q: expected backward or forward").
lib::base::Status checkPlatformLogsParams(const PlatformLogsParams& p);

// Every all-page read asks for this many items a page.
inline constexpr int32_t kPageSize = 200;

// One page as the page loop sees it.
template <class T>
struct pageRead {
  std::vector<T> docs;
  bool hasNextPage = false;
  int64_t totalPages = 0;
  int64_t page = 0;  // the number the answer gives itself; 0 when it gives none
};

template <class T>
pageRead<T> pageReadOf(DiscoveryPage<T> page) {
  return pageRead<T>{std::move(page.Docs), page.HasNextPage, page.TotalPages, page.Page};
}

// Reads page 1, 2, ... (kPageSize a page) with fetch(page, perPage) and hands
// each page's items to take(items), while the page says it has a next page.
// A page without items also ends the loop; with `totalPagesRule`, so does
// a page whose number is not below the service's total page count. The
// first failing page ends it with that error, and the walk's guard
// (PageWalk) one that repeats itself (by the page number the answer gives,
// else the one asked) or passes the cap on pages (the entries are handed
// on page by page, so they have no cap of their own).
template <class Fetch, class Take>
lib::base::Status forEachPage(Fetch&& fetch, Take&& take, bool totalPagesRule = false) {
  PageWalk walk("entries", std::numeric_limits<size_t>::max());
  for (int32_t page = 1;; ++page) {
    auto got = fetch(page, kPageSize);
    if (!got) return got.error();
    TRY(walk.Page(got->page > 0 ? got->page : page, "", got->docs));
    const bool empty = got->docs.empty();
    const bool more = got->hasNextPage;
    const int64_t total = got->totalPages;
    // A taker may stop the walk with an error of its own.
    if constexpr (std::is_same_v<decltype(take(std::move(got->docs))), lib::base::Status>) {
      TRY(take(std::move(got->docs)));
    } else {
      take(std::move(got->docs));
    }
    if (!more || empty) return {};
    if (totalPagesRule && page >= total) return {};
  }
}

// Every item of every page; a failing page gives its error and no items.
template <class T, class Fetch>
lib::base::Result<std::vector<T>> readAllPages(Fetch&& fetch, bool totalPagesRule = false) {
  std::vector<T> all;
  lib::base::Error err = forEachPage(
                             fetch,
                             [&](std::vector<T> items) {
                               all.insert(all.end(), std::make_move_iterator(items.begin()),
                                          std::make_move_iterator(items.end()));
                             },
                             totalPagesRule)
                             .error();
  if (err) return err;
  return all;
}

// What the export knows about one metric.
struct discoveryMetricMetadata {
  std::string name;
  std::string source;
  std::optional<bool> higherIsBetter;
  std::optional<std::string> unit;
};
using metricMetadata = std::map<std::string, discoveryMetricMetadata>;

// The start of the metadata: one entry per schema entry, with its source.
metricMetadata metadataFromSchema(const std::vector<MetricDescriptor>& schema);
// Completes a run's schema entries with the name, unit and direction of the
// project's definitions, replacing what they carried (also by nothing).
void applyMetricMetadata(std::vector<MetricDescriptor>& schema, const metricMetadata& meta);

// The observation groups of a run: its baseline group, then each version's
// group, in version order; empty groups skipped, duplicates kept.
std::vector<std::string> observationGroupsOf(const std::string& baselineGroupID,
                                             const std::vector<DiscoveryVersion>& versions);

// Turns metric values into measurements placed in the run and its
// versions, one at a time, so a large run's values need not all be held
// beside their measurements. The run, versions and metadata outlive it.
class measurementBuilder {
 public:
  measurementBuilder(const DiscoveryRun& run, const std::vector<DiscoveryVersion>& versions,
                     const metricMetadata& meta);
  DiscoveryMeasurement operator()(DiscoveryMetricValue&& value) const;

 private:
  const DiscoveryRun& run_;
  const metricMetadata& meta_;
  // The later of two versions sharing a group wins.
  std::map<std::string, const DiscoveryVersion*> byGroup_;
};

// One measurement per metric value, in the values' order.
std::vector<DiscoveryMeasurement> buildDiscoveryMeasurements(
    const DiscoveryRun& run, const std::vector<DiscoveryVersion>& versions,
    std::vector<DiscoveryMetricValue> values, const metricMetadata& meta);

// The non-empty validation IDs of the values, once each, in first-seen order.
std::vector<std::string> distinctValidationIDs(const std::vector<DiscoveryMetricValue>& values);

}  // namespace corvane
