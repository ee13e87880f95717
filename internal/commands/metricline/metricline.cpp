// Metric values as text and CSV: number forms, labels, the one-line report
// of a compared metric, the CSV layouts and the notes on empty results.

#include "internal/commands/metricline/metricline.h"

#include <cmath>
#include <cstdlib>

#include "internal/cliio/cliio.h"
#include "lib/base/csv.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"
#include "lib/json/writer.h"

namespace commands::metricline {

using corvane::ComparedMetric;
using corvane::MetricComparison;
using lib::base::Sprintf;

// Turns metric values into display text, CSV rows and explanatory notes. Numbers are rounded on
// their decimal digit strings rather than by floating-point arithmetic, so that halves go up
// predictably; Value, Delta, Score and Pct build on those helpers, and Print joins their results
// into one line. The CSV functions send their rows through csvWriter, which holds them back until
// its buffer fills or Flush is called. The cells of a row are matched to the column lists by
// position alone, so a list and the code that fills it must change together. The notes choose a
// sentence from a run's status or its number of readings.
const std::vector<std::string> CSVColumns = {"is_baseline",
                                             "version_number",
                                             "version_sha",
                                             "metric_id",
                                             "metric_name",
                                             "unit",
                                             "higher_is_better",
                                             "aggregator",
                                             "value",
                                             "mean",
                                             "std",
                                             "ste",
                                             "min",
                                             "max",
                                             "readings",
                                             "improvement_pct",
                                             "improvement_low_pct",
                                             "improvement_high_pct",
                                             "verdict",
                                             "spread_pct"};

// The order is that of the cells in measurementRows; a column added here needs a cell at the same
// place there.
const std::vector<std::string> MeasurementCSVColumns = {"run_id",
                                                        "id",
                                                        "is_baseline",
                                                        "version_number",
                                                        "version_id",
                                                        "experiment_id",
                                                        "observation_group_id",
                                                        "observation_id",
                                                        "metric_id",
                                                        "metric_name",
                                                        "source",
                                                        "unit",
                                                        "higher_is_better",
                                                        "value",
                                                        "created_at"};

namespace {

// Go's %v of a value without a decimal form.
std::string nonFinite(double x) {
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-Inf" : "+Inf";
}

// The lower bound is plain and the upper one is not: 0.001 is written out, 100000 is scientific.
// Zero would count as scientific, so callers deal with it first.
bool isScientific(double magnitude) {
  return magnitude < 0.001 || magnitude >= 100000;
}

// Adds one to a string of decimal digits; true when the carry ran off the
// front (the digits are then all zeros).
bool increment(std::string& digits) {
  // Works from the last digit to the left: "129" becomes "130" and stops at the 2, while "999"
  // becomes "000" and returns true, leaving the caller to put the 1 in front.
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] < '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// The decimal point belongs after the first digit: digits "123" with exponent 4 mean 1.23 × 10⁴,
// or 12300.
struct Significant {
  std::string digits;  // exactly n
  int exponent = 0;
};

// x > 0 rounded half up to n significant digits, from its exponent form with
// `precision` fraction digits (-1: the shortest that reads back the same).
Significant roundSignificant(double x, int n, int precision) {
  // The precision decides what counts as a half. With -1, 1.005 is read as "1.005e+00" and rounds
  // to 1.01 at three digits; with enough digits its stored value shows as slightly below 1.005 and
  // rounds to 1.00.
  std::string e = lib::base::FormatFloat(x, 'e', precision, 64);
  size_t at = e.find('e');
  Significant r;
  r.exponent = std::atoi(e.c_str() + at + 1);
  std::string mant;
  for (size_t i = 0; i < at; ++i) {
    if (e[i] != '.') mant += e[i];
  }
  // The padding makes sure that n digits and the one that decides the rounding exist even for a
  // short form: 5 gives "5" and, for n = 3, becomes "50000".
  mant.append(static_cast<size_t>(n) + 1, '0');
  r.digits = mant.substr(0, static_cast<size_t>(n));
  if (mant[static_cast<size_t>(n)] >= '5' && increment(r.digits)) {
    // The carry ran through every digit: 9.996 at three digits goes from "999" to "000", so it
    // becomes "100" with the exponent raised by one, which is 10.0.
    r.digits = "1" + std::string(static_cast<size_t>(n) - 1, '0');
    ++r.exponent;
  }
  return r;
}

// Places the point by the exponent. For digits "123", exponent -2 gives 0.0123, exponent 1 gives
// 12.3, and exponent 4 is filled up with zeros to 12,300. Trailing zeros of the fraction are
// dropped, so "120" with exponent 0 gives 1.2.
std::string plainDecimal(const std::string& digits, int exponent) {
  std::string intPart, frac;
  if (exponent < 0) {
    intPart = "0";
    frac = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    size_t n = static_cast<size_t>(exponent) + 1;
    if (n < digits.size()) {
      intPart = digits.substr(0, n);
      frac = digits.substr(n);
    } else {
      intPart = digits + std::string(n - digits.size(), '0');
    }
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // Commas go in from the right, so each insertion leaves the positions still to come unchanged:
  // 1234567 gets one at 4, then one at 1.
  for (size_t i = intPart.size(); i > 3; i -= 3) intPart.insert(i - 3, ",");
  return frac.empty() ? intPart : intPart + "." + frac;
}

// The digits are strings because each superscript takes more than one byte in UTF-8. An exponent
// of -4 gives "⁻⁴".
std::string superscript(int exponent) {
  static const char* const digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string out;
  for (char c : std::to_string(exponent)) {
    out += c == '-' ? "⁻" : digits[c - '0'];
  }
  return out;
}

// x to `decimals` places, half up on its exact value; a negative value that
// rounds to zero keeps its sign.
std::string fixed(double x, int decimals) {
  if (!std::isfinite(x)) return nonFinite(x);
  // A double has at most 1074 fraction digits, so 1100 write it out in full and the formatter does
  // no rounding of its own before the half-up step. 2.675 to two places thus gives 2.67, since its
  // stored value lies just below the half.
  std::string plain = lib::base::FormatFloat(std::fabs(x), 'f', 1100, 64);
  size_t dot = plain.find('.');
  std::string kept = plain.substr(0, dot) + plain.substr(dot + 1, static_cast<size_t>(decimals));
  // The point is left out of kept, so a carry can pass from the fraction into the whole part. For
  // 9.96 to one place, "99" turns into "00" and then, with the 1 in front, into "100".
  if (plain[dot + 1 + static_cast<size_t>(decimals)] >= '5' && increment(kept)) {
    kept = "1" + kept;
  }
  std::string out = x < 0 ? "-" : "";
  // Measured after the carry, which may have made kept one digit longer: "100" with one decimal
  // splits into "10" and "0".
  size_t intLen = kept.size() - static_cast<size_t>(decimals);
  out += kept.substr(0, intLen);
  if (decimals > 0) out += "." + kept.substr(intLen);
  return out;
}

// Says why no reading count is recommended, or returns an empty string when there is nothing to
// add. A reason without a wording of its own is still shown, with its underscores turned into
// spaces.
std::string noCount(const ComparedMetric& m) {
  if (!m.RecommendedReadingsReason) return "";
  const std::string& r = *m.RecommendedReadingsReason;
  if (r == "no_data") {
    // A missing reference count is treated like 0 or 1: the advice is to rerun the baseline. From
    // 2 readings on, the text only says that more are needed.
    if (m.ReferenceReadings && *m.ReferenceReadings > 1) {
      return "not enough readings yet to size a count";
    }
    return "rerun the baseline 5 times to get an estimate";
  }
  if (r == "settled" || r == "no_effect") return "";
  if (r == "too_small") return "the effect is too small for this benchmark to settle";
  // Safe and masked first: a key holding '_' would not be found once changed.
  std::string words = cliio::SafeLine(r);
  for (char& c : words) {
    if (c == '_') c = ' ';
  }
  return "no count: " + words;
}

// Joins the interval, the verdict and the count note with single spaces, leaving out those that
// are absent. Without an improvement there is nothing to judge and the result is empty, even if a
// verdict is set.
std::string judgementOf(const ComparedMetric& m) {
  if (!m.ImprovementPct) return "";
  std::vector<std::string> parts;
  // Interval starts with a space for appending; it is trimmed here because the join below adds its
  // own.
  std::string interval = lib::base::TrimSpace(Interval(m.ImprovementLowPct, m.ImprovementHighPct));
  if (!interval.empty()) parts.push_back(interval);
  if (m.Verdict) parts.push_back(lib::base::MaskAndUpper(cliio::SafeLine(*m.Verdict)));
  // A recommended count takes precedence; the reason for having none is looked up only when it is
  // missing.
  if (m.RecommendedReadings) {
    parts.push_back(Sprintf("(settles at %d readings per side)", *m.RecommendedReadings));
  } else if (std::string n = noCount(m); !n.empty()) {
    parts.push_back("(" + n + ")");
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " ";
    out += p;
  }
  return out;
}

// A text cell that a spreadsheet would read as a formula gets an apostrophe.
std::string cell(std::string_view s) {
  // Only the first character matters. This is for text cells: numbers go through number() instead,
  // so a measured -5 stays a number while a name such as "-O2" becomes "'-O2".
  if (!s.empty()) {
    switch (s[0]) {
      case '=':
      case '+':
      case '-':
      case '@':
      case '\t':
      case '\r':
        return "'" + std::string(s);
    }
  }
  return std::string(s);
}

std::string text(const std::optional<std::string>& s) {
  return s ? cell(*s) : "";
}

// A missing value and one that AppendFloat64 refuses both give an empty cell; the clear drops
// whatever it may have appended before refusing.
std::string number(std::optional<double> v) {
  std::string out;
  if (v && !lib::json::AppendFloat64(out, *v)) out.clear();
  return out;
}

std::string boolean(bool b) {
  return b ? "true" : "false";
}

std::string integer(std::optional<int64_t> v) {
  return v ? std::to_string(*v) : "";
}

// Rows into a 4096-byte buffer, written out when it fills and at the end.
class csvWriter {
 public:
  explicit csvWriter(std::ostream& w) : w_(w) {}

  // Each field with the key masked before it is quoted.
  lib::base::Status Row(const std::vector<std::string>& fields) {
    // The size is checked after the record is added, so the buffer can grow past 4096 bytes, but
    // each write holds whole records and no cell is split between two writes.
    lib::base::AppendCSVRecord(buf_, fields, secret_);
    if (buf_.size() >= 4096) return write();
    return lib::base::Ok();
  }

  // Has to be called after the last row: there is no destructor that writes what is still
  // buffered.
  lib::base::Status Flush() {
    TRY(write());
    w_.flush();
    if (!w_) return lib::base::Error::New("failed to flush the CSV output");
    return lib::base::Ok();
  }

 private:
  lib::base::Status write() {
    // The buffer is emptied before the stream is checked, so its rows are gone after a failed
    // write and the caller should stop rather than try again.
    cliio::WriteMasked(w_, buf_);
    buf_.clear();
    if (!w_) return lib::base::Error::New("failed to write the CSV output");
    return lib::base::Ok();
  }

  std::ostream& w_;
  // Fetched once when the writer is built, so all its rows are masked against the same text.
  const std::string secret_ = lib::base::Redacted();
  std::string buf_;
};

}  // namespace

// Shows three significant digits: 12345.6 gives 12,300 and 0.0001234 gives 1.23 × 10⁻⁴. The flag
// forces the scientific form on a value that would otherwise be plain, so that related values can
// share one form.
std::string Value(double x, bool scientific) {
  if (!std::isfinite(x)) return nonFinite(x);
  // Zero has to leave here: it has no leading significant digit, and isScientific would take it
  // for a very small value.
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  double magnitude = std::fabs(x);
  std::string sign = x < 0 ? "-" : "";
  if (scientific || isScientific(magnitude)) {
    // 800 fraction digits hold every significant digit of a double, so this rounds the exact
    // value, while the plain form below rounds the shortest decimal. Trailing zeros stay here:
    // 200000 gives 2.00 × 10⁵.
    Significant s = roundSignificant(magnitude, 3, 800);
    return sign + s.digits.substr(0, 1) + "." + s.digits.substr(1) + " × 10" +
           superscript(s.exponent);
  }
  Significant s = roundSignificant(magnitude, 3, -1);
  return sign + plainDecimal(s.digits, s.exponent);
}

// Anything under 0.05 would round to 0.0 at one decimal, so it is left out. Without a verdict the
// change is not shown either. 2.34 gives "+2.3%" and -2.34 gives "-2.3%".
std::string Delta(std::optional<double> improvementPct, const std::optional<std::string>& verdict) {
  if (!improvementPct || !verdict || std::fabs(*improvementPct) < 0.05) return "";
  return (*improvementPct > 0 ? "+" : "") + fixed(*improvementPct, 1) + "%";
}

// A missing score is "-", which differs from a score of zero, "0.0000". 0.5 gives "+0.5000".
std::string Score(std::optional<double> score) {
  if (!score) return "-";
  return (*score > 0 ? "+" : "") + fixed(*score, 4);
}

std::string Pct(double pct) {
  std::string sign = pct >= 0 ? "+" : "";
  if (!std::isfinite(pct)) return sign + nonFinite(pct) + "%";
  // Parsing the rounded text back and printing its shortest form drops a needless ".0": 12.04
  // gives "+12%" and 3.14 gives "+3.1%".
  double r = lib::base::ParseFloat(fixed(pct, 1), 64).value_or(0);
  // -0.04 rounds to "-0.0", which parses as negative zero; this makes it print as "0%".
  if (r == 0) r = 0;  // no negative zero
  return sign + lib::base::FormatFloat(r, 'f', -1, 64) + "%";
}

// Half an interval says nothing, so both bounds are needed. The leading space lets a caller append
// the result directly.
std::string Interval(std::optional<double> low, std::optional<double> high) {
  if (!low || !high) return "";
  return " [" + Pct(*low) + ", " + Pct(*high) + "]";
}

// A name that only repeats the ID is shown once, not as "x (x)".
std::string Label(std::string_view name, std::string_view id) {
  if (name.empty() || name == id) return std::string(id);
  if (id.empty()) return std::string(name);
  return Sprintf("%s (%s)", name, id);
}

std::string Short(std::string_view sha) {
  return lib::base::MaskAndCut(sha, 8, 8, "");
}

// Being the baseline wins over having a number. The number is tested for presence, so version 0
// reads "v0". The trim removes the two spaces left over when there is no sha.
std::string VersionLabel(bool isBaseline, std::optional<int64_t> versionNumber,
                         std::string_view sha) {
  std::string label = isBaseline      ? "baseline"
                      : versionNumber ? Sprintf("v%d", *versionNumber)
                                      : "unknown version";
  return lib::base::TrimSpace(label + "  " + Short(sha));
}

std::map<std::string, std::string> Units(const MetricComparison& c) {
  std::map<std::string, std::string> units;
  for (const corvane::ComparisonMetric& m : c.Metrics) units[m.ID] = m.Unit;
  return units;
}

// One value outside the plain range puts its metric in the set for all versions, so they can be
// printed alike: with 50000 and 150000, the first becomes 5.00 × 10⁴ beside 1.50 × 10⁵.
std::set<std::string> Scientific(const MetricComparison& c) {
  std::set<std::string> ids;
  for (const corvane::ComparedVersion& v : c.Versions) {
    for (const ComparedMetric& m : v.Metrics) {
      if (m.Value != 0 && isScientific(std::fabs(m.Value))) ids.insert(m.MetricID);
    }
  }
  return ids;
}

// True only if there are versions, none is a baseline and no metric carries an improvement. A
// comparison without versions gives false, as it has no values that went unjudged.
bool Unjudged(const MetricComparison& c) {
  if (c.Versions.empty()) return false;
  for (const corvane::ComparedVersion& v : c.Versions) {
    if (v.IsBaseline) return false;
    for (const ComparedMetric& m : v.Metrics) {
      if (m.ImprovementPct) return false;
    }
  }
  return true;
}

// A full line reads like "name (id): +2.3% 12.3 ms, 5 readings  [+1.1%, +3.5%]", with the change
// in front and the judgement behind, each only if present. SafeLine is applied to the finished
// line, so it covers name, unit and all the rest.
void Print(const ComparedMetric& m, std::string_view unit, bool scientific) {
  std::string u = unit.empty() ? "" : " " + std::string(unit);
  std::string line = Sprintf("%s%s, %d readings", Value(m.Value, scientific), u, m.Readings);
  if (std::string d = Delta(m.ImprovementPct, m.Verdict); !d.empty()) line = d + " " + line;
  if (std::string j = judgementOf(m); !j.empty()) line += "  " + j;
  std::ostream& out = cliio::Stdout();
  out << cliio::SafeLine(Sprintf("      %s: %s", Label(m.Name, m.MetricID), line)) << "\n";
  out.flush();
}

lib::base::Status WriteCSV(std::ostream& w, std::string_view idColumn, std::string_view id,
                           const MetricComparison& c) {
  csvWriter out(w);
  std::vector<std::string> header = {std::string(idColumn)};
  header.insert(header.end(), CSVColumns.begin(), CSVColumns.end());
  TRY(out.Row(header));
  std::map<std::string, const corvane::ComparisonMetric*> metrics;
  // The pointers refer into c.Metrics, which stays in place during this call. If an ID occurs
  // twice, the later definition is used.
  for (const corvane::ComparisonMetric& m : c.Metrics) metrics[m.ID] = &m;
  for (const corvane::ComparedVersion& v : c.Versions) {
    for (const ComparedMetric& m : v.Metrics) {
      auto found = metrics.find(m.MetricID);
      // A value whose metric has no definition still gets its row; unit and direction are left
      // blank rather than guessed.
      const corvane::ComparisonMetric* def = found == metrics.end() ? nullptr : found->second;
      // The first cell belongs to idColumn, and the others follow CSVColumns in order.
      TRY(out.Row({cell(id),
                   boolean(v.IsBaseline),
                   integer(v.VersionNumber),
                   cell(v.Sha),
                   cell(m.MetricID),
                   cell(m.Name),
                   def ? cell(def->Unit) : "",
                   def ? boolean(def->HigherIsBetter) : "",
                   cell(m.Aggregator),
                   number(m.Value),
                   number(m.Mean),
                   number(m.Std),
                   number(m.Ste),
                   number(m.Min),
                   number(m.Max),
                   std::to_string(m.Readings),
                   number(m.ImprovementPct),
                   number(m.ImprovementLowPct),
                   number(m.ImprovementHighPct),
                   text(m.Verdict),
                   number(m.SpreadPct)}));
    }
  }
  return out.Flush();
}

namespace {

// Shared by the two functions that write measurement rows, so their layout is the same. An unknown
// direction gives an empty cell, distinct from false.
lib::base::Status measurementRows(csvWriter& out,
                                  const std::vector<corvane::DiscoveryMeasurement>& ms) {
  for (const corvane::DiscoveryMeasurement& m : ms) {
    TRY(out.Row(
        {cell(m.DiscoveryRunID), cell(m.ID), boolean(m.IsBaseline), integer(m.VersionNumber),
         text(m.VersionID), text(m.ExperimentID), cell(m.ObservationGroupID), cell(m.ObservationID),
         cell(m.MetricID), cell(m.MetricName), cell(m.Source), text(m.Unit),
         m.HigherIsBetter ? boolean(*m.HigherIsBetter) : "", number(m.Value), cell(m.CreatedAt)}));
  }
  return lib::base::Ok();
}

}  // namespace

lib::base::Status WriteMeasurementsCSV(std::ostream& w,
                                       const std::vector<corvane::DiscoveryMeasurement>& ms) {
  csvWriter out(w);
  TRY(out.Row(MeasurementCSVColumns));
  TRY(measurementRows(out, ms));
  return out.Flush();
}

// For output written in portions: call this once, then WriteMeasurementsCSVRows for each batch.
// Each call flushes its own writer, so the batches arrive in the order of the calls.
lib::base::Status WriteMeasurementsCSVHeader(std::ostream& w) {
  csvWriter out(w);
  TRY(out.Row(MeasurementCSVColumns));
  return out.Flush();
}

lib::base::Status WriteMeasurementsCSVRows(std::ostream& w,
                                           const std::vector<corvane::DiscoveryMeasurement>& ms) {
  csvWriter out(w);
  TRY(measurementRows(out, ms));
  return out.Flush();
}

// Picks the explanation and the next command from the run's status. "Yet" appears for setup,
// created, running and awaiting_approval, where values may still come, and not for runs that have
// ended. A status not listed here is quoted in the last sentence.
std::string NoValuesNote(const corvane::DiscoveryRun& run) {
  const std::string& id = run.ID;
  std::string get = Sprintf("`corvane discovery get %s`", id);
  const std::string& s = run.Status;
  if (s.empty()) return Sprintf("No metric values: run %s has none. See %s.", id, get);
  if (s == "setup") {
    return Sprintf(
        "No metric values yet: run %s is still in setup. Finish it with `corvane discovery setup "
        "complete %s`.",
        id, id);
  }
  if (s == "failed") {
    // The chat is the better place to learn the cause, but a run may have none; then the general
    // `get` command is suggested.
    if (!run.ChatID.empty()) {
      return Sprintf(
          "No metric values: run %s failed before anything was measured. See why with `corvane "
          "chat messages %s`.",
          id, run.ChatID);
    }
    return Sprintf("No metric values: run %s failed before anything was measured. See %s.", id,
                   get);
  }
  if (s == "created") {
    return Sprintf("No metric values yet: run %s has not started measuring. Check on it with %s.",
                   id, get);
  }
  if (s == "running") {
    return Sprintf("No metric values yet: run %s is still running. Check on it with %s.", id, get);
  }
  if (s == "cancelled") {
    return Sprintf("No metric values: run %s was cancelled before anything was measured. See %s.",
                   id, get);
  }
  if (s == "completed") {
    return Sprintf("No metric values: run %s finished without measuring anything. See %s.", id,
                   get);
  }
  if (s == "awaiting_approval") {
    return Sprintf(
        "No metric values yet: run %s is waiting for its experiments to be reviewed. List them "
        "with `corvane discovery experiments list %s --status waiting_for_approval`, then queue "
        "some with `corvane discovery resume %s --queue <experiment-id>`.",
        id, id, id);
  }
  return Sprintf("No metric values: run %s has none (status %s). See %s.", id, s, get);
}

// Separates a run without readings, which gets the note for its status, from one whose readings
// have no counterpart. A negative count matches none of the cases and gets the last sentence,
// which names no number.
std::string EmptyComparisonNote(const corvane::DiscoveryRun& run, int64_t readings) {
  const std::string& id = run.ID;
  if (readings == 0) return NoValuesNote(run);
  if (readings == 1) {
    return Sprintf(
        "No comparison: run %s has 1 reading, but nothing to compare it against. List it with "
        "`corvane discovery metrics %s`.",
        id, id);
  }
  if (readings > 1) {
    return Sprintf(
        "No comparison: run %s has %d readings, but nothing to compare them against. List them "
        "with `corvane discovery metrics %s`.",
        id, readings, id);
  }
  return Sprintf("No comparison for run %s. List its readings with `corvane discovery metrics %s`.",
                 id, id);
}

// The ID appears twice, once in the sentence and once in the command, so the command can be copied
// as it stands.
std::string ChangesetNoValuesNote(std::string_view changesetID) {
  return Sprintf(
      "No metric values yet: changeset %s has no measured versions. Measure them with `corvane "
      "changeset validate %s`.",
      changesetID, changesetID);
}

}  // namespace commands::metricline
