// Tests of the metric texts, the CSV layouts and the notes.

#include "internal/commands/metricline/metricline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "internal/cliio/cliio.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace commands::metricline {
namespace {

using corvane::ComparedMetric;
using corvane::ComparedVersion;
using corvane::MetricComparison;

// These tests pin the exact text of the metric formatters, the CSV writers and the notes, so one
// changed blank, sign or digit fails them. The early cases call a formatter directly, and the
// later ones feed built records through the printer or a string stream. latency() and comparison()
// supply records that several tests copy and alter, while printed() swaps the process-wide output
// streams to catch what Print writes. The redaction key is process-wide too, so the order of
// setting and printing matters there.
TEST(MetriclineTest, Value) {
  struct Row {
    double x;
    // True forces the scientific form, as 5 shows with "5.00 × 10⁰"; false leaves the choice to
    // the magnitude.
    bool sci;
    std::string want;
  } rows[] = {
      {0, false, "0"},
      {-0.0, false, "-0"},
      {-1234.5, false, "-1,230"},
      {12345, false, "12,300"},
      {2.5, false, "2.5"},
      {1, false, "1"},
      {0.001, false, "0.001"},
      {0.001234, false, "0.00123"},
      {0.0015, false, "0.0015"},
      {0.000999, false, "9.99 × 10⁻⁴"},
      {0.0005, false, "5.00 × 10⁻⁴"},
      {123456, false, "1.23 × 10⁵"},
      {100000, false, "1.00 × 10⁵"},
      {99999, false, "100,000"},
      {1234567, false, "1.23 × 10⁶"},
      {5, true, "5.00 × 10⁰"},
      {9.995, true, "9.99 × 10⁰"},  // stored just below 9.995
      {9.9951, true, "1.00 × 10¹"},
      {-2.345e-12, false, "-2.34 × 10⁻¹²"},  // stored just below
      {1.7976931348623157e308, false, "1.80 × 10³⁰⁸"},
      {5e-324, false, "4.94 × 10⁻³²⁴"},
      {std::nan(""), false, "NaN"},
      {-std::numeric_limits<double>::infinity(), false, "-Inf"},
  };
  // The notation is chosen from the unrounded magnitude: 99999 is below 100000 and stays plain,
  // although three digits turn it into "100,000". A mantissa that rounds up to ten moves into the
  // exponent instead, so 9.9951 gives "1.00 × 10¹".
  for (const Row& r : rows) EXPECT_EQ(Value(r.x, r.sci), r.want) << r.x;
}

TEST(MetriclineTest, PercentagesScoresAndDeltas) {
  // The sign follows the unrounded input, so -0.04 gets no plus, and its minus goes once the
  // digits round to zero. An exact zero counts as not negative and keeps the plus.
  EXPECT_EQ(Pct(-0.04), "0%");
  EXPECT_EQ(Pct(0), "+0%");
  EXPECT_EQ(Pct(12.0), "+12%");
  EXPECT_EQ(Pct(12.04), "+12%");
  // 7.25 and 0.25 are exact in binary, so these are true ties and must round away from zero;
  // rounding half to even would give 7.2 and 0.2.
  EXPECT_EQ(Pct(7.25), "+7.3%");
  EXPECT_EQ(Pct(0.25), "+0.3%");
  EXPECT_EQ(Pct(0.35), "+0.3%");  // stored just below 0.35
  EXPECT_EQ(Pct(9.96), "+10%");
  EXPECT_EQ(Pct(-4.56), "-4.6%");
  // 1e22 is beyond the range of a 64-bit integer, so the whole digits can't come from a cast to
  // one.
  EXPECT_EQ(Pct(1e22), "+10000000000000000000000%");

  EXPECT_EQ(Score(std::nullopt), "-");
  EXPECT_EQ(Score(0.12345), "+0.1235");
  EXPECT_EQ(Score(-0.02), "-0.0200");
  // Unlike Pct, a zero score has no plus, and a tiny negative score keeps its minus after rounding
  // to zeros.
  EXPECT_EQ(Score(0), "0.0000");
  EXPECT_EQ(Score(-0.00001), "-0.0000");

  std::optional<std::string> better = "better";
  EXPECT_EQ(Delta(12.34, better), "+12.3%");
  EXPECT_EQ(Delta(-4.5, better), "-4.5%");
  // Delta always keeps its decimal: 9.96 gives "+10.0%" here but "+10%" from Pct.
  EXPECT_EQ(Delta(9.96, better), "+10.0%");
  // Without a verdict even a huge improvement stays hidden.
  EXPECT_EQ(Delta(1e6, std::nullopt), "");
  EXPECT_EQ(Delta(std::nullopt, better), "");
  EXPECT_EQ(Delta(0.049, better), "");
  EXPECT_EQ(Delta(-0.049, better), "");
  // The limit itself is shown; only magnitudes below 0.05 give empty text, whichever the sign.
  EXPECT_EQ(Delta(0.05, better), "+0.1%");
  EXPECT_EQ(Delta(-0.05, better), "-0.1%");

  // The leading blank belongs to the result, so it can be appended as it is, and half an interval
  // adds nothing.
  EXPECT_EQ(Interval(8.1, 16.4), " [+8.1%, +16.4%]");
  EXPECT_EQ(Interval(-3, std::nullopt), "");
}

TEST(MetriclineTest, Labels) {
  EXPECT_EQ(Label("", "lat"), "lat");
  // A name equal to the ID collapses to one word instead of "lat (lat)".
  EXPECT_EQ(Label("lat", "lat"), "lat");
  EXPECT_EQ(Label("p50", ""), "p50");
  EXPECT_EQ(Label("p50 latency", "lat"), "p50 latency (lat)");
  EXPECT_EQ(Short("12345678"), "12345678");
  EXPECT_EQ(Short("123456789"), "12345678");
  EXPECT_EQ(Short(""), "");
  // The baseline flag wins over a version number that is also set.
  EXPECT_EQ(VersionLabel(true, 3, "abcdef0123"), "baseline  abcdef01");
  EXPECT_EQ(VersionLabel(false, 3, "abcdef0123"), "v3  abcdef01");
  // Without a SHA the two separating blanks go as well, leaving no trailing space.
  EXPECT_EQ(VersionLabel(false, 3, ""), "v3");
  EXPECT_EQ(VersionLabel(false, std::nullopt, "abc"), "unknown version  abc");
}

// Fills each optional part of the printed line: improvement, interval, verdict and recommended
// count. Tests then clear or replace one part and expect the rest to stay put.
ComparedMetric latency() {
  ComparedMetric m;
  m.MetricID = "lat";
  m.Name = "p50 latency";
  m.Value = 45.6;
  m.Readings = 20;
  m.ImprovementPct = 12.3;
  m.Verdict = "better";
  m.ImprovementLowPct = 8.1;
  m.ImprovementHighPct = 16.4;
  m.RecommendedReadings = 30;
  return m;
}

std::string printed(const ComparedMetric& m, std::string_view unit, bool sci) {
  std::ostringstream out, err;
  // The old streams are put back before returning, because out and err are locals and the
  // process-wide setting would otherwise point at destroyed objects.
  cliio::Streams old = cliio::SetStreams({&out, &err, 0});
  Print(m, unit, sci);
  cliio::SetStreams(old);
  return out.str();
}

TEST(MetriclineTest, Print) {
  EXPECT_EQ(printed(latency(), "ms", false),
            "      p50 latency (lat): +12.3% 45.6 ms, 20 readings  [+8.1%, +16.4%] BETTER "
            "(settles at 30 readings per side)\n");

  // Each row pairs a reason for a missing recommended count with the end of the line it must
  // produce. With "no_data", one reference reading suggests rerunning the baseline and two only
  // say it is too early; "settled" and "no_effect" add nothing. A reason without its own wording
  // is shown with blanks for underscores.
  struct Row {
    std::optional<std::string> reason;
    std::optional<int64_t> reference;
    std::string tail;
  } rows[] = {
      {std::nullopt, std::nullopt, "  [+8.1%, +16.4%] BETTER"},
      {"no_data", 1, "  [+8.1%, +16.4%] BETTER (rerun the baseline 5 times to get an estimate)"},
      {"no_data", 2, "  [+8.1%, +16.4%] BETTER (not enough readings yet to size a count)"},
      {"settled", std::nullopt, "  [+8.1%, +16.4%] BETTER"},
      {"no_effect", std::nullopt, "  [+8.1%, +16.4%] BETTER"},
      {"too_small", std::nullopt,
       "  [+8.1%, +16.4%] BETTER (the effect is too small for this benchmark to settle)"},
      {"high_noise_level", std::nullopt, "  [+8.1%, +16.4%] BETTER (no count: high noise level)"},
  };
  for (const Row& r : rows) {
    ComparedMetric m = latency();
    // The count has to go first, since the reason is tested as the text for a missing count.
    m.RecommendedReadings.reset();
    m.RecommendedReadingsReason = r.reason;
    m.ReferenceReadings = r.reference;
    EXPECT_EQ(printed(m, "", false),
              "      p50 latency (lat): +12.3% 45.6, 20 readings" + r.tail + "\n")
        << r.reason.value_or("-");
  }

  // No improvement, interval or verdict is set, so the line ends after the readings.
  ComparedMetric plain;
  plain.MetricID = "ops";
  plain.Value = 123456;
  plain.Readings = 1;
  EXPECT_EQ(printed(plain, "op/s", true), "      ops: 1.23 × 10⁵ op/s, 1 readings\n");
  plain.Name = "\x1b[2Jops";  // control characters from a service never reach the terminal
  // Only the escape byte is dropped; the printable "[2J" after it remains. The value is scientific
  // even with the flag off, because 123456 is above the plain range.
  EXPECT_EQ(printed(plain, "", false), "      [2Jops (ops): 1.23 × 10⁵, 1 readings\n");
}

// A verdict that echoes the key is masked before its capitals (which hide a
// key of small letters) and after them (which make a key of capitals out of
// its echo in small letters); capitals leave a key without letters as it is.
TEST(MetriclineTest, AnEchoedKeyOfEitherCaseIsMaskedAroundTheVerdictsCapitals) {
  for (const std::string key : {"sk-live-q7vxz9wpl3", "SK-LIVE-Q7VXZ9WPL3", "0123-4567-8901-23"}) {
    lib::base::SetRedacted(key);
    ComparedMetric m = latency();
    // For the first key the echo is the key itself; for the second it matches only after the
    // verdict is capitalised; the digits and dashes of the third are the same in both cases.
    m.Verdict = lib::base::ToLower(key);
    EXPECT_EQ(printed(m, "ms", false),
              "      p50 latency (lat): +12.3% 45.6 ms, 20 readings  [+8.1%, +16.4%] **** "
              "(settles at 30 readings per side)\n")
        << key;
  }
  lib::base::SetRedacted("");
}

// Text starting with "=", "@", "+" or "-" exercises the CSV quoting, and the extreme numbers
// exercise the exponent form. The metric "gone" is missing from the metric list, so it has no unit
// or direction to look up.
MetricComparison comparison() {
  MetricComparison c;
  c.Metrics = {{"lat", "latency", "ms", "median", false},
               {"ops", "throughput", "=op/s", "mean", true}};
  ComparedVersion base;
  base.Sha = "aaaaaaaaaaaa";
  base.IsBaseline = true;
  ComparedMetric lat;
  lat.MetricID = "lat";
  lat.Name = "latency";
  lat.Value = 45.5;
  lat.Mean = -1e-7;
  lat.Min = 1e21;
  lat.Max = 1.5e300;
  lat.Readings = 5;
  lat.Aggregator = "median";
  base.Metrics = {lat};
  ComparedVersion v;
  v.Sha = "-bbbbbb";
  v.VersionNumber = 2;
  // Copying lat carries over its mean, extremes, readings and "median". The list says "mean" for
  // ops, so the expected "median" proves that the aggregator column comes from the compared
  // metric.
  ComparedMetric ops = lat;
  ops.MetricID = "ops";
  ops.Name = "@throughput";
  ops.Value = 0.0001;
  ops.Std = 0.5;
  // NaN must come out as an empty cell, just like an absent value.
  ops.Ste = std::nan("");
  ops.ImprovementPct = -3.25;
  ops.ImprovementLowPct = -5;
  ops.ImprovementHighPct = 1;
  ops.Verdict = "+worse";
  ops.SpreadPct = 2;
  ComparedMetric unknown = lat;
  unknown.MetricID = "gone";
  unknown.Name = "has, comma";
  v.Metrics = {ops, unknown};
  c.Versions = {base, v};
  return c;
}

TEST(MetriclineTest, WriteCSV) {
  std::ostringstream out;
  ASSERT_TRUE(WriteCSV(out, "run_id", "=run1", comparison()).ok());
  // The apostrophe guards text cells only: "-bbbbbb" gets one, while the number -1e-7 does not. A
  // comma in a name puts the cell in double quotes.
  EXPECT_EQ(
      out.str(),
      "run_id,is_baseline,version_number,version_sha,metric_id,metric_name,unit,higher_is_better,"
      "aggregator,value,mean,std,ste,min,max,readings,improvement_pct,improvement_low_pct,"
      "improvement_high_pct,verdict,spread_pct\n"
      "'=run1,true,,aaaaaaaaaaaa,lat,latency,ms,false,median,45.5,-1e-7,,,1e+21,1.5e+300,5,,,,,\n"
      "'=run1,false,2,'-bbbbbb,ops,'@throughput,'=op/s,true,median,0.0001,-1e-7,0.5,,1e+21,"
      "1.5e+300,5,-3.25,-5,1,'+worse,2\n"
      "'=run1,false,2,'-bbbbbb,gone,\"has, comma\",,,median,45.5,-1e-7,,,1e+21,1.5e+300,5,,,,,\n");

  std::ostringstream empty;
  ASSERT_TRUE(WriteCSV(empty, "changeset_id", "c1", MetricComparison{}).ok());
  // The first newline is also the last character, so an empty comparison still writes its header
  // and nothing more.
  EXPECT_EQ(empty.str().find('\n'), empty.str().size() - 1);
  EXPECT_EQ(empty.str().substr(0, 20), "changeset_id,is_base");
}

TEST(MetriclineTest, WriteMeasurementsCSV) {
  corvane::DiscoveryMeasurement b;
  b.ID = "m1";
  b.DiscoveryRunID = "run1";
  b.IsBaseline = true;
  b.ObservationGroupID = "g0";
  b.ObservationID = "o1";
  b.MetricID = "lat";
  b.MetricName = "lat";
  b.Source = "benchmark";
  b.Value = -2.5;
  b.CreatedAt = "2026-01-02T03:04:05Z";
  // The baseline row leaves unit and direction unset and expects empty cells; this copy sets the
  // direction to false and expects the word, so unset and false stay distinct.
  corvane::DiscoveryMeasurement v = b;
  v.ID = "m2";
  v.IsBaseline = false;
  v.VersionNumber = 1;
  v.VersionID = "ver1";
  v.ExperimentID = "+exp";
  v.Unit = "ms";
  v.HigherIsBetter = false;
  v.Value = 1e-7;
  std::ostringstream out;
  ASSERT_TRUE(WriteMeasurementsCSV(out, {b, v}).ok());
  EXPECT_EQ(out.str(),
            "run_id,id,is_baseline,version_number,version_id,experiment_id,observation_group_id,"
            "observation_id,metric_id,metric_name,source,unit,higher_is_better,value,created_at\n"
            "run1,m1,true,,,,g0,o1,lat,lat,benchmark,,,-2.5,2026-01-02T03:04:05Z\n"
            "run1,m2,false,1,ver1,'+exp,g0,o1,lat,lat,benchmark,ms,false,1e-7,"
            "2026-01-02T03:04:05Z\n");
}

TEST(MetriclineTest, WriteFailureIsReturned) {
  std::vector<corvane::DiscoveryMeasurement> many(200);
  std::ostringstream out;
  // The stream is broken before the first write, so the empty comparison below shows that a failed
  // header alone is reported.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(WriteMeasurementsCSV(out, many).ok());
  EXPECT_FALSE(WriteCSV(out, "run_id", "r", MetricComparison{}).ok());
}

TEST(MetriclineTest, ComparisonSets) {
  MetricComparison c = comparison();
  // Units are returned raw, without the CSV apostrophe, and "gone" has no entry.
  EXPECT_EQ(Units(c), (std::map<std::string, std::string>{{"lat", "ms"}, {"ops", "=op/s"}}));
  // Only the main value decides: ops qualifies with 0.0001, while lat stays plain at 45.5 despite
  // a minimum of 1e21.
  EXPECT_EQ(Scientific(c), std::set<std::string>{"ops"});
  EXPECT_FALSE(Unjudged(c));
  EXPECT_FALSE(Unjudged(MetricComparison{}));
  MetricComparison noBase;
  noBase.Versions = {c.Versions[0]};
  noBase.Versions[0].IsBaseline = false;
  EXPECT_TRUE(Unjudged(noBase));
  // An improvement of -3.25 counts as well; what matters is that a figure exists, not its sign.
  noBase.Versions.push_back(c.Versions[1]);  // carries an improvement
  EXPECT_FALSE(Unjudged(noBase));
}

TEST(MetriclineTest, Notes) {
  corvane::DiscoveryRun run;
  run.ID = "r1";
  struct Row {
    std::string status, chat, want;
  } rows[] = {
      {"", "", "No metric values: run r1 has none. See `corvane discovery get r1`."},
      {"setup", "",
       "No metric values yet: run r1 is still in setup. Finish it with `corvane discovery setup "
       "complete r1`."},
      {"failed", "c9",
       "No metric values: run r1 failed before anything was measured. See why with `corvane chat "
       "messages c9`."},
      {"failed", "",
       "No metric values: run r1 failed before anything was measured. See `corvane discovery get "
       "r1`."},
      {"running", "",
       "No metric values yet: run r1 is still running. Check on it with `corvane discovery get "
       "r1`."},
      {"awaiting_approval", "",
       "No metric values yet: run r1 is waiting for its experiments to be reviewed. List them with "
       "`corvane discovery experiments list r1 --status waiting_for_approval`, then queue some "
       "with `corvane discovery resume r1 --queue <experiment-id>`."},
      {"odd", "",
       "No metric values: run r1 has none (status odd). See `corvane discovery get r1`."},
  };
  // One run object serves all rows, so status and chat are both set each time and no chat ID leaks
  // into the next row.
  for (const Row& r : rows) {
    run.Status = r.status;
    run.ChatID = r.chat;
    EXPECT_EQ(NoValuesNote(run), r.want) << r.status;
  }
  run.Status = "completed";
  // Zero readings falls back to the general note, while one reading switches "them" to "it".
  EXPECT_EQ(EmptyComparisonNote(run, 0), NoValuesNote(run));
  EXPECT_EQ(EmptyComparisonNote(run, 1),
            "No comparison: run r1 has 1 reading, but nothing to compare it against. List it "
            "with `corvane discovery metrics r1`.");
  EXPECT_EQ(EmptyComparisonNote(run, 7),
            "No comparison: run r1 has 7 readings, but nothing to compare them against. List "
            "them with `corvane discovery metrics r1`.");
  EXPECT_EQ(EmptyComparisonNote(run, -1),
            "No comparison for run r1. List its readings with `corvane discovery metrics r1`.");
  EXPECT_EQ(ChangesetNoValuesNote("cs1"),
            "No metric values yet: changeset cs1 has no measured versions. Measure them with "
            "`corvane changeset validate cs1`.");
}

}  // namespace
}  // namespace commands::metricline
