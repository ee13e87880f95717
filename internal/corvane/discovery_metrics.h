#pragma once

// The facade records of a discovery run's metric values and measurements,
// its export, and the comparison of its versions.
//
// Texts the service defines as enumerations (statuses, modes, sources,
// verdicts) are passed through unchecked in both directions. Times are
// RFC 3339 text with whole seconds and the offset the service sent, empty
// when the service sent none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/discovery_runs.h"
#include "internal/corvane/discovery_versions.h"
#include "internal/corvane/metricstats.h"
#include "internal/corvane/pages.h"

namespace corvane {

struct DiscoveryMetricValue {
  std::string ID;
  std::string MetricID;
  std::string MetricName;  // empty as read; callers may fill it
  std::string ObservationID;
  std::string ObservationGroupID;
  std::string ValidationID;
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
    field("versionNumber", VersionNumber);
    field("versionId", VersionID);
    field("experimentId", ExperimentID);
    field("observationGroupId", ObservationGroupID);
    field("observationId", ObservationID);
    field("metricId", MetricID);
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
  std::vector<DiscoveryRun> Runs;
  std::vector<DiscoveryExperiment> Experiments;
  std::vector<DiscoveryVersion> Versions;
  std::vector<DiscoveryMeasurement> Measurements;

  template <class F>
  void JSONFields(F& field) const {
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
  double Value = 0;
  int64_t Readings = 0;
  std::string Aggregator;
  double Mean = 0;
  double Min = 0;
  double Max = 0;
  int64_t ObservationCount = 0;
  std::optional<double> Std;
  std::optional<double> Ste;
  std::vector<std::string> GroupIDs;
  std::optional<double> ImprovementPct;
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
  std::optional<double> ImprovementLowPct;
  std::optional<double> ImprovementHighPct;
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
    field("overallVerdict", Verdict, OmitEmpty);
  }
};

// Versions compared by the service's metric pivot, in the service's order.
struct MetricComparison {
  std::string BaselineSha;
  std::vector<ComparisonMetric> Metrics;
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
  std::string Name;
  std::string DisplayName;  // empty when none
  std::string Unit;         // empty when none
};

}  // namespace corvane
