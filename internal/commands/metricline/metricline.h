#pragma once

// Measured metric values as text for people and as CSV for spreadsheets:
// the number forms, metric and version labels, the one-line report of a
// compared metric, the comparison and measurement CSV layouts, and the notes
// that explain an empty result. Shared by the discovery and changeset
// commands; nothing here calls a service.
//
//   metricline::Value(0.0005, false)          -> "5.00 × 10⁻⁴"
//   metricline::Delta(12.34, "better")        -> "+12.3%"
//   TRY(metricline::WriteCSV(out, "run_id", run.ID, comparison));

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/corvane/discovery_metrics.h"
#include "lib/base/result.h"

namespace commands::metricline {

// The comparison layout's columns after the caller's identifier column.
extern const std::vector<std::string> CSVColumns;
// The measurement layout's columns.
extern const std::vector<std::string> MeasurementCSVColumns;

// The value to three significant digits: plain (grouped by commas) or, when
// asked or when the magnitude is below 0.001 or from 100000 up, "d.dd × 10ⁿ".
std::string Value(double x, bool scientific);
// "+12.3%" / "-4.5%"; empty without a verdict or below 0.05 in magnitude.
std::string Delta(std::optional<double> improvementPct, const std::optional<std::string>& verdict);
// "-" when absent, else four decimals with "+" when positive.
std::string Score(std::optional<double> score);
// At most one decimal, "+" when not negative, then "%".
std::string Pct(double pct);
// " [low, high]" of Pct; empty unless both are there.
std::string Interval(std::optional<double> low, std::optional<double> high);
// "name (id)", or whichever of the two says it alone.
std::string Label(std::string_view name, std::string_view id);
// The first 8 bytes of a longer SHA.
std::string Short(std::string_view sha);
// "baseline", "v3" or "unknown version", then two blanks and the short SHA.
std::string VersionLabel(bool isBaseline, std::optional<int64_t> versionNumber,
                         std::string_view sha);

// Metric ID -> unit, from the comparison's metric list.
std::map<std::string, std::string> Units(const corvane::MetricComparison& c);
// The metrics whose values need the scientific form in some version, so that
// every version of one metric shares one notation.
std::set<std::string> Scientific(const corvane::MetricComparison& c);
// Versions, none of them the baseline, and no improvement anywhere: the
// baseline has no readings, so nothing could be judged.
bool Unjudged(const corvane::MetricComparison& c);

// One compared metric as an indented line on standard output.
void Print(const corvane::ComparedMetric& m, std::string_view unit, bool scientific);

// The comparison layout: idColumn then CSVColumns, one row per compared metric.
lib::base::Status WriteCSV(std::ostream& w, std::string_view idColumn, std::string_view id,
                           const corvane::MetricComparison& c);
// The measurement layout, one row per measurement in the given order.
lib::base::Status WriteMeasurementsCSV(std::ostream& w,
                                       const std::vector<corvane::DiscoveryMeasurement>& ms);
// The same layout in pieces, for measurements that arrive page by page:
// the header once, then each page's rows as it comes (written out at once).
lib::base::Status WriteMeasurementsCSVHeader(std::ostream& w);
lib::base::Status WriteMeasurementsCSVRows(std::ostream& w,
                                           const std::vector<corvane::DiscoveryMeasurement>& ms);

// Why a discovery run has no metric values.
std::string NoValuesNote(const corvane::DiscoveryRun& run);
// Why a run's comparison is empty; readings below 0: the count is unknown.
std::string EmptyComparisonNote(const corvane::DiscoveryRun& run, int64_t readings);
// Why a changeset comparison is empty.
std::string ChangesetNoValuesNote(std::string_view changesetID);

}  // namespace commands::metricline
