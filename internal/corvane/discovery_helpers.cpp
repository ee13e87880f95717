// Status labels, the runner checks and the export's metric join.

#include "internal/corvane/discovery_helpers.h"

#include <set>

#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace corvane {

using lib::base::Errorf;
using lib::base::Result;
using lib::base::Sprintf;

// Answers questions about discovery versions and runners, and joins metric values to the versions
// they were measured in. Nothing here calls a service: a runner list arrives as a Result, whose
// failure checkRunnerIn wraps in ErrRunnerFleetUnavailable and runnerWarningFor then recognises.
// For an export, metadataFromSchema starts a map with the metric sources, the caller may add
// names, units and directions, and measurementBuilder looks each value up in that map and in its
// own index of versions by observation group.
std::string ExperimentStatusLabel(const std::string& status) {
  if (status == "waiting_for_approval") return "Awaiting approval";
  return status;
}

bool IsVersionScored(const DiscoveryVersion& v) {
  // A completed version whose ScoreState is "awaiting_run" does not count as scored, even when it
  // already carries a score.
  return v.Lifecycle == "completed" && v.ScoreState.empty() && v.FitnessScore.has_value();
}

bool IsVersionAwaitingRun(const DiscoveryVersion& v) {
  return v.ScoreState == "awaiting_run";
}

bool IsVersionBeingScored(const DiscoveryVersion& v) {
  return v.Lifecycle == "scoring";
}

namespace {

constexpr size_t kMaxShownNameRunes = 60;
constexpr size_t kMaxListedRunners = 10;

// A long name is cut for the message, so a pasted blob stays readable.
std::string shownRunnerName(const std::string& raw) {
  // Redact gets the whole name, because a secret cut in half might no longer be recognised.
  const std::string name = lib::base::Redact(raw);  // before the cut
  if (lib::base::RuneCount(name) <= kMaxShownNameRunes) return name;
  std::string out;
  size_t runes = 0;
  std::string_view rest = name;
  while (!rest.empty() && runes < kMaxShownNameRunes) {
    // Copies whole runes, so no multi-byte letter is split: 61 two-byte letters give the first 60,
    // which is 120 bytes, and then the dots.
    lib::base::RuneAt r = lib::base::DecodeRune(rest);
    out.append(rest.substr(0, r.size));
    rest.remove_prefix(r.size);
    ++runes;
  }
  return out + "...";
}

}  // namespace

Result<Runner> checkRunnerIn(const Result<std::vector<Runner>>& runners, const std::string& name) {
  // Both errors go in with %w, so Is finds the sentinel as well as the list's own error.
  if (!runners) return Errorf("%w: %w", ErrRunnerFleetUnavailable, runners.error());
  for (const Runner& r : *runners) {
    if (r.Name == name) return r;
  }
  const std::string shown = shownRunnerName(name);
  if (runners->empty()) {
    return lib::base::Error::New(Sprintf(
        "unknown runner %q - no runners are registered for your account (see 'corvane runner "
        "list')",
        shown));
  }
  std::vector<std::string> names;
  for (const Runner& r : *runners) {
    // Tested before each push, so exactly 10 runners are listed without a tail, while 12 give ten
    // names and "and 2 more".
    if (names.size() == kMaxListedRunners) {
      names.push_back(Sprintf("and %d more", runners->size() - kMaxListedRunners));
      break;
    }
    names.push_back(r.Name);
  }
  return lib::base::Error::New(
      Sprintf("unknown runner %q - registered runners: %s (see 'corvane runner list')", shown,
              lib::base::Join(names, ", ")));
}

Result<std::string> runnerWarningFor(const Result<Runner>& checked, const std::string& name,
                                     const std::string& advice) {
  if (!checked) {
    // Only an unreadable list is softened to a warning; an unknown name falls through and stays an
    // error.
    if (lib::base::Is(checked.error(), ErrRunnerFleetUnavailable)) {
      return Sprintf("Could not verify runner name (%v); proceeding.", checked.error());
    }
    return checked.error();
  }
  if (checked->NumOnline != 0) return std::string();
  return Sprintf("Warning: runner %q is registered but offline (0/%d online); %s", name,
                 checked->NumRegistered, advice);
}

metricMetadata metadataFromSchema(const std::vector<MetricDescriptor>& schema) {
  metricMetadata meta;
  for (const MetricDescriptor& d : schema) {
    // Name, unit and direction stay blank for the caller to fill. When an ID occurs twice, the
    // later entry's source replaces the earlier one.
    meta[d.MetricID] = discoveryMetricMetadata{"", d.Source, std::nullopt, std::nullopt};
  }
  return meta;
}

void applyMetricMetadata(std::vector<MetricDescriptor>& schema, const metricMetadata& meta) {
  for (MetricDescriptor& d : schema) {
    // Starts blank for each entry, so a metric missing from the map has its name, unit and
    // direction cleared. Source is not written here.
    discoveryMetricMetadata m;
    if (auto it = meta.find(d.MetricID); it != meta.end()) m = it->second;
    d.Name = m.name;
    d.Unit = m.unit;
    d.HigherIsBetter = m.higherIsBetter;
  }
}

std::vector<std::string> observationGroupsOf(const std::string& baselineGroupID,
                                             const std::vector<DiscoveryVersion>& versions) {
  std::vector<std::string> groups;
  if (!baselineGroupID.empty()) groups.push_back(baselineGroupID);
  for (const DiscoveryVersion& v : versions) {
    if (!v.ObservationGroupID.empty()) groups.push_back(v.ObservationGroupID);
  }
  return groups;
}

measurementBuilder::measurementBuilder(const DiscoveryRun& run,
                                       const std::vector<DiscoveryVersion>& versions,
                                       const metricMetadata& meta)
    : run_(run), meta_(meta) {
  for (const DiscoveryVersion& v : versions) {
    // Keeps pointers into the caller's vector, which must not be resized or destroyed while the
    // builder is in use.
    if (!v.ObservationGroupID.empty()) byGroup_[v.ObservationGroupID] = &v;
  }
}

DiscoveryMeasurement measurementBuilder::operator()(DiscoveryMetricValue&& value) const {
  discoveryMetricMetadata m;
  if (auto it = meta_.find(value.MetricID); it != meta_.end()) m = it->second;
  DiscoveryMeasurement ms;
  ms.ID = std::move(value.ID);
  ms.DiscoveryRunID = run_.ID;
  // This comparison and the lookup below read the group ID, so both must come before it is moved
  // into the measurement.
  ms.IsBaseline = value.ObservationGroupID == run_.BaselineGroupID;
  if (auto it = byGroup_.find(value.ObservationGroupID); it != byGroup_.end()) {
    ms.VersionNumber = it->second->VersionNumber;
    ms.VersionID = it->second->ID;
    if (!it->second->ExperimentID.empty()) ms.ExperimentID = it->second->ExperimentID;
  }
  ms.ObservationGroupID = std::move(value.ObservationGroupID);
  ms.ObservationID = std::move(value.ObservationID);
  // Falls back to the metric ID, and has to read it before the next line moves it away.
  ms.MetricName = m.name.empty() ? value.MetricID : m.name;
  ms.MetricID = std::move(value.MetricID);
  ms.Source = m.source;
  ms.HigherIsBetter = m.higherIsBetter;
  ms.Unit = m.unit;
  ms.Value = value.Value;
  ms.CreatedAt = std::move(value.CreatedAt);
  return ms;
}

std::vector<DiscoveryMeasurement> buildDiscoveryMeasurements(
    const DiscoveryRun& run, const std::vector<DiscoveryVersion>& versions,
    std::vector<DiscoveryMetricValue> values, const metricMetadata& meta) {
  measurementBuilder build(run, versions, meta);
  std::vector<DiscoveryMeasurement> out;
  out.reserve(values.size());
  // The vector was taken by value, so its strings can be moved out without touching the caller's
  // data.
  for (DiscoveryMetricValue& value : values) out.push_back(build(std::move(value)));
  return out;
}

std::vector<std::string> distinctValidationIDs(const std::vector<DiscoveryMetricValue>& values) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const DiscoveryMetricValue& v : values) {
    // The second member of insert's result is true only for an ID not seen before, which keeps
    // first-seen order without sorting.
    if (!v.ValidationID.empty() && seen.insert(v.ValidationID).second)
      ids.push_back(v.ValidationID);
  }
  return ids;
}

}  // namespace corvane
