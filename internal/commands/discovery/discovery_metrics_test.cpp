// Tests of `discovery metrics`: the samples, their paging and the statistics.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/discovery_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/text.h"
#include "tests/fake/data.h"
#include "tests/fake/data_large.h"

namespace commands::discovery {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using testing2::Has;

const std::string kRun = data::kDiscoveryRunFastjson;
// The only request path the fixture overrides by itself: SmallRun queues a versions listing below
// it. Samples and statistics live under project paths instead, which the tests further down build
// where they need them.
const std::string kRunPath = StrellPath("/api/code/discovery/runs/") + kRun;

// Fixture for the metrics command. A test that needs a short, fully predictable output calls
// SmallRun just before Run. The others read the fake's own data or install their own.
class MetricsTest : public testing::CommandTest {
 protected:
  // Narrows the fastjson run to its baseline and its first version: eight samples.
  void SmallRun() {
    // The id, experimentId and observationGroupId set here come back in the version_id,
    // experiment_id and observation_group_id columns of the golden rows, so a change here must be
    // matched there.
    json version = {{"id", "6651f1000000000000000001"},
                    {"discoveryRunId", kRun},
                    {"versionNumber", 1},
                    {"lifecycle", "completed"},
                    {"executionStatus", "success"},
                    {"displayStatus", "Scored"},
                    {"fitnessScore", 0.62},
                    {"llmRationale", "Accumulate digits with value arithmetic."},
                    {"createdBy", "agent"},
                    {"changesetId", data::kDiscoveryChangesetFastjson},
                    {"versionSha", "000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4"},
                    {"observationGroupId", "6652a1000000000000000001"},
                    {"validationId", "6652d1000000000000000001"},
                    {"experimentId", "6651e1000000000000000001"},
                    {"metricValues", json::object()},
                    {"createdAt", "2024-08-05T09:35:00Z"}};
    // One document, one page and no next page describe a complete listing, so a single queued
    // answer satisfies the command's read of the versions.
    json page = {{"docs", json::array({version})},
                 {"totalDocs", 1},
                 {"limit", 200},
                 {"totalPages", 1},
                 {"page", 1},
                 {"hasPrevPage", false},
                 {"hasNextPage", false}};
    // A queued answer serves one request, so SmallRun has to be called again before each further
    // run of the command that should see eight samples.
    Fake().Enqueue("GET", kRunPath + "/versions", fake::Answer::JSON(200, page.dump()));
  }
  // Runs the command in JSON mode with extra flags after the run ID and returns the parsed output.
  // The exit code is checked with EXPECT because ASSERT cannot be used in a function that returns
  // a value; unparsable output then throws from json::parse.
  json JSONOf(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--output-format", "json", "discovery", "metrics", kRun};
    all.insert(all.end(), args.begin(), args.end());
    auto r = Run(all);
    EXPECT_EQ(r.code, 0) << r;
    return json::parse(r.out);
  }
};

// Compares whole outputs, so column order, member order, empty cells and number formatting are all
// pinned. Half of the eight samples belong to the baseline and half to version 1, which shows both
// shapes of a row.
TEST_F(MetricsTest, GoldenCSVAndJSON) {
  SmallRun();
  auto r = Run({"--output-format", "csv", "discovery", "metrics", kRun});
  ASSERT_EQ(r.code, 0) << r;
  // Baseline rows leave version_number, version_id and experiment_id empty, hence the four commas
  // in a row after true. Values keep no padding here: 1520 and 412.5, where the text view prints
  // four decimals.
  EXPECT_EQ(
      r.out,
      R"(run_id,id,is_baseline,version_number,version_id,experiment_id,observation_group_id,observation_id,metric_id,metric_name,source,unit,higher_is_better,value,created_at
6651d1000000000000000001,6652c1000000000000000001,true,,,,6652a1000000000000000000,6652b1000000000000000001,6652e1000000000000000001,parse_time,worker,ns/op,false,1520,2024-08-05T09:25:00Z
6651d1000000000000000001,6652c1000000000000000002,true,,,,6652a1000000000000000000,6652b1000000000000000001,6652e1000000000000000002,throughput,worker,MB/s,true,412.5,2024-08-05T09:25:00Z
6651d1000000000000000001,6652c1000000000000000003,true,,,,6652a1000000000000000000,6652b1000000000000000002,6652e1000000000000000001,parse_time,worker,ns/op,false,1480,2024-08-05T09:26:00Z
6651d1000000000000000001,6652c1000000000000000004,true,,,,6652a1000000000000000000,6652b1000000000000000002,6652e1000000000000000002,throughput,worker,MB/s,true,421,2024-08-05T09:26:00Z
6651d1000000000000000001,6652c1000000000000000005,false,1,6651f1000000000000000001,6651e1000000000000000001,6652a1000000000000000001,6652b1000000000000000011,6652e1000000000000000001,parse_time,worker,ns/op,false,1440,2024-08-05T09:40:00Z
6651d1000000000000000001,6652c1000000000000000006,false,1,6651f1000000000000000001,6651e1000000000000000001,6652a1000000000000000001,6652b1000000000000000011,6652e1000000000000000002,throughput,worker,MB/s,true,436.2,2024-08-05T09:40:00Z
6651d1000000000000000001,6652c1000000000000000007,false,1,6651f1000000000000000001,6651e1000000000000000001,6652a1000000000000000001,6652b1000000000000000012,6652e1000000000000000001,parse_time,worker,ns/op,false,1410,2024-08-05T09:41:00Z
6651d1000000000000000001,6652c1000000000000000008,false,1,6651f1000000000000000001,6651e1000000000000000001,6652a1000000000000000001,6652b1000000000000000012,6652e1000000000000000002,throughput,worker,MB/s,true,441.8,2024-08-05T09:41:00Z
)");
  EXPECT_EQ(r.err, "");

  // The first run used up the queued versions page, so it is queued again; without it the totals
  // below would count the fake's full run of 20 samples.
  SmallRun();
  // Page 2 at three a page skips three samples and shows the fourth to the sixth. Eight samples
  // make three pages, the last holding two. The slice crosses from the baseline into version 1.
  r = Run(
      {"--output-format", "json", "discovery", "metrics", kRun, "--page", "2", "--per-page", "3"});
  ASSERT_EQ(r.code, 0) << r;
  // In JSON a baseline sample keeps versionNumber, versionId and experimentId as null members
  // instead of dropping them, so each document has the same set of keys.
  EXPECT_EQ(r.out, R"({
  "docs": [
    {
      "id": "6652c1000000000000000004",
      "discoveryRunId": "6651d1000000000000000001",
      "isBaseline": true,
      "versionNumber": null,
      "versionId": null,
      "experimentId": null,
      "observationGroupId": "6652a1000000000000000000",
      "observationId": "6652b1000000000000000002",
      "metricId": "6652e1000000000000000002",
      "metricName": "throughput",
      "source": "worker",
      "higherIsBetter": true,
      "unit": "MB/s",
      "value": 421,
      "createdAt": "2024-08-05T09:26:00Z"
    },
    {
      "id": "6652c1000000000000000005",
      "discoveryRunId": "6651d1000000000000000001",
      "isBaseline": false,
      "versionNumber": 1,
      "versionId": "6651f1000000000000000001",
      "experimentId": "6651e1000000000000000001",
      "observationGroupId": "6652a1000000000000000001",
      "observationId": "6652b1000000000000000011",
      "metricId": "6652e1000000000000000001",
      "metricName": "parse_time",
      "source": "worker",
      "higherIsBetter": false,
      "unit": "ns/op",
      "value": 1440,
      "createdAt": "2024-08-05T09:40:00Z"
    },
    {
      "id": "6652c1000000000000000006",
      "discoveryRunId": "6651d1000000000000000001",
      "isBaseline": false,
      "versionNumber": 1,
      "versionId": "6651f1000000000000000001",
      "experimentId": "6651e1000000000000000001",
      "observationGroupId": "6652a1000000000000000001",
      "observationId": "6652b1000000000000000011",
      "metricId": "6652e1000000000000000002",
      "metricName": "throughput",
      "source": "worker",
      "higherIsBetter": true,
      "unit": "MB/s",
      "value": 436.2,
      "createdAt": "2024-08-05T09:40:00Z"
    }
  ],
  "totalDocs": 8,
  "limit": 3,
  "totalPages": 3,
  "page": 2,
  "hasPrevPage": true,
  "hasNextPage": true
}
)");
  // Other commands refuse CSV, naming this one among those that write it.
  r = Run({"--output-format", "csv", "discovery", "get", kRun});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "discovery metrics")) << r.err;
}

TEST_F(MetricsTest, PagingAtTheEdges) {
  // The whole run holds 20 samples.
  struct Row {
    // Flags added after the run ID. The remaining fields are what the JSON page must then report.
    std::vector<std::string> args;
    size_t docs;
    // Sixty-four bits are needed because one row expects INT64_MAX back as its page number. That
    // row and the one with the huge --per-page check that working out the offset and the page
    // count does not overflow: the result is an empty page, not a wrapped offset.
    int64_t page, totalPages;
    bool hasPrev, hasNext;
  } rows[] = {
      {{}, 20, 1, 1, false, false},
      {{"--per-page", "8", "--page", "3"}, 4, 3, 3, true, false},
      {{"--page", "3"}, 0, 3, 1, true, false},
      {{"--page", "9223372036854775807"}, 0, INT64_MAX, 1, true, false},
      {{"--per-page", "9223372036854775807", "--page", "2"}, 0, 2, 1, true, false},
      {{"--all", "--page", "0"}, 20, 1, 1, false, false},
  };
  // With 20 samples, eight a page gives pages of 8, 8 and 4, so page 3 holds four. A page past the
  // end is no error: it is empty, keeps the number asked for and has a previous page but no next.
  // With --all the page number is ignored, so even 0 passes and is reported as 1.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    json doc = JSONOf(row.args);
    EXPECT_EQ(doc["docs"].size(), row.docs);
    // The total counts the whole run whichever page is shown, so it is a constant here and not a
    // column of the table.
    EXPECT_EQ(doc["totalDocs"], 20);
    EXPECT_EQ(doc["page"], row.page);
    EXPECT_EQ(doc["totalPages"], row.totalPages);
    EXPECT_EQ(doc["hasPrevPage"], row.hasPrev);
    EXPECT_EQ(doc["hasNextPage"], row.hasNext);
  }

  // In text mode a page past the end still exits 0; the remark goes to standard error and standard
  // output stays empty.
  auto r = Run({"discovery", "metrics", kRun, "--page", "3"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "Page 3 is past the last page (1).")) << r.err;

  // Zero is refused when paging applies. The run after it passes a zero --per-page together with
  // --stats, which does not page, and is accepted.
  r = Run({"discovery", "metrics", kRun, "--page", "0"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "--page must be 1 or more, got 0")) << r.err;
  r = Run({"discovery", "metrics", kRun, "--stats", "--per-page", "0"});
  EXPECT_EQ(r.code, 0) << r;

  // CSV pages only when asked to, and then names the next page.
  r = Run({"--output-format", "csv", "discovery", "metrics", kRun, "--per-page", "8"});
  ASSERT_EQ(r.code, 0) << r;
  // Nine line ends are the header plus the eight rows of the first page.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9) << r.out;
  EXPECT_TRUE(Has(r.err,
                  "Page 1 of 3. Use --page 2 for the next page, or --all for every "
                  "sample."))
      << r.err;
}

// The six samples shown are the four of the baseline and the first two of version 1, so the page
// ends in the middle of a group. The heading still counts all eight, and eight samples at six a
// page give the "Page 1 of 2" at the foot.
TEST_F(MetricsTest, TextGroupsSamplesByObservationGroup) {
  SmallRun();
  auto r = Run({"discovery", "metrics", kRun, "--per-page", "6"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, R"(Metric Values (8 total)

  baseline:            observation 6652a1000000000000000000
    parse_time (6652e1000000000000000001) 1520.0000
    throughput (6652e1000000000000000002) 412.5000
    parse_time (6652e1000000000000000001) 1480.0000
    throughput (6652e1000000000000000002) 421.0000

  v1:                  observation 6652a1000000000000000001
    parse_time (6652e1000000000000000001) 1440.0000
    throughput (6652e1000000000000000002) 436.2000

Page 1 of 2
Use --page 2 for the next page, or --all for every page
)");
}

// The fake's large run holds 500 samples: three pages of the facade's 200.
// Every sample is written in the service's order, and a page that fails
// after the first leaves a clear error and, in JSON mode, no document that
// could pass for a whole one.
TEST_F(MetricsTest, EverySampleStreamsPageByPage) {
  const std::string run = fake::kLargeDiscoveryRun;
  // The samples are fetched by POST to this path, so counting requests to it tells how many pages
  // the command read.
  const std::string search =
      StrellPath("/api/code/projects/") + fake::kLargeDiscoveryProject + "/metric/values/search";
  // Cuts the sample ID out of CSV rows. The ID is the second column, so it starts after the first
  // comma, and it is 24 characters long.
  auto ids = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(l.substr(l.find(',') + 1, 24));
    return out;
  };
  std::vector<std::string> want;
  // Rebuilds the IDs in the expected order. Each is a six-character prefix and the number padded
  // with zeros to 18 digits: for 7 that is 17 zeros and a 7, giving 24 characters in all.
  for (int i = 1; i <= 500; ++i) {
    std::string n = std::to_string(i);
    want.push_back("66f2c1" + std::string(18 - n.size(), '0') + n);
  }

  fake::InstallLargeDiscovery(Fake(), 500, 1);
  // Drops whatever was logged before, so the count of searches below belongs to this one run.
  Fake().ClearRequests();
  auto r = Run({"--output-format", "csv", "discovery", "metrics", run});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines = lib::base::Split(r.out, "\n");
  // The output ends in a line end, so the split yields an empty last element. It is checked and
  // removed, which leaves the header and 500 rows.
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines[0].substr(0, 10), "run_id,id,");
  EXPECT_EQ(ids({lines.begin() + 1, lines.end()}), want);
  // 500 samples at 200 a page take three requests: 200, 200 and 100. One more would mean the
  // command asked again after the last page.
  EXPECT_EQ(Fake().Count("POST", search), 3u);

  r = Run({"--output-format", "json", "discovery", "metrics", run, "--all"});
  ASSERT_EQ(r.code, 0) << r.err;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc["docs"].size(), 500u);
  std::vector<std::string> got;
  for (const json& m : doc["docs"]) got.push_back(m["id"]);
  EXPECT_EQ(got, want);
  EXPECT_EQ(doc["totalDocs"], 500);
  // With --all the limit reported is the number of samples, which is why there is just one page.
  EXPECT_EQ(doc["limit"], 500);
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["hasNextPage"], false);
  // The paged view keeps only its page, numbered against every sample.
  r = Run({"--output-format", "json", "discovery", "metrics", run, "--page", "13"});
  ASSERT_EQ(r.code, 0) << r.err;
  doc = json::parse(r.out);
  // The default page holds 20 samples, so page 13 skips 12 times 20, that is 240, and begins with
  // want[240], the 241st sample. 500 samples make 25 such pages.
  ASSERT_EQ(doc["docs"].size(), 20u);
  EXPECT_EQ(doc["docs"][0]["id"], want[240]);
  EXPECT_EQ(doc["totalPages"], 25);

  // Installs the same data again, but now the second page of samples fails, after 200 samples have
  // been delivered.
  fake::InstallLargeDiscovery(Fake(), 500, 1, /*failPage=*/2);
  r = Run({"--output-format", "csv", "discovery", "metrics", run});
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(Has(r.err, "failed to fetch discovery measurements:")) << r.err;
  EXPECT_TRUE(Has(r.err, "500")) << r.err;
  lines = lib::base::Split(r.out, "\n");
  lines.pop_back();
  // The header and 200 rows remain on standard output although the command fails, so a reader of
  // the CSV must look at the exit code to know whether it is whole.
  ASSERT_EQ(lines.size(), 201u) << "the first page's rows were written as they came";
  EXPECT_EQ(ids({lines.begin() + 1, lines.end()}),
            std::vector<std::string>(want.begin(), want.begin() + 200));

  r = Run({"--output-format", "json", "discovery", "metrics", run, "--all"});
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(Has(r.err, "failed to fetch discovery measurements:")) << r.err;
  // json::accept checks the syntax without throwing. The totals follow the docs array in the
  // output, so their absence shows that the closing part was never written.
  EXPECT_FALSE(json::accept(r.out)) << "an unfinished document";
  EXPECT_FALSE(Has(r.out, "totalDocs"));
}

// A run with nothing measured is a success, not an error. JSON still gives a complete page with an
// empty docs array, text prints nothing on standard output, and the hint about finishing the
// set-up goes to standard error.
TEST_F(MetricsTest, ARunWithoutMeasurements) {
  auto r = Run({"--output-format", "json", "discovery", "metrics", data::kDiscoveryRunImgresize});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"], json::array());
  EXPECT_EQ(doc["totalDocs"], 0);
  EXPECT_TRUE(Has(r.err, "setup complete")) << r.err;
  r = Run({"discovery", "metrics", data::kDiscoveryRunImgresize});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
}

// The baseline figures follow from the samples in the golden CSV. For parse_time, 1520 and 1480
// have mean 1500 and sample deviation 28.2843, the root of (400 + 400) / 1; divided by the root of
// 2 that gives the standard error 20. For throughput, 412.5 and 421 give 416.75, 6.0104 and 4.25.
TEST_F(MetricsTest, Stats) {
  auto r = Run({"discovery", "metrics", kRun, "--stats"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Metric Stats (2 metrics across 4 versions and the baseline)\n\n"))
      << r.out;
  // The baseline block: a median metric shows its mean apart, a mean one does not.
  EXPECT_TRUE(Has(r.out,
                  "  baseline  3f2a9c1d:  series 6652a1000000000000000000\n"
                  "    parse_time (6652e1000000000000000001) 1500.0000 (median)  mean 1500.0000  "
                  "std 28.2843  ste 20.0000  min 1480.0000  max 1520.0000  readings=2\n"
                  "    throughput (6652e1000000000000000002) 416.7500 (mean)  std 6.0104  ste "
                  "4.2500  min 412.5000  max 421.0000  readings=2\n\n"))
      << r.out;

  // As JSON the statistics are a bare array with no paging envelope, and the baseline's rows come
  // first.
  json rows = JSONOf({"--stats"});
  ASSERT_TRUE(rows.is_array());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["isBaseline"], true);
  EXPECT_EQ(rows[0]["observationGroupId"], "6652a1000000000000000000");

  // CSV writes the comparison layout.
  r = Run({"--output-format", "csv", "discovery", "metrics", kRun, "--stats"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out.substr(0, 7), "run_id,") << r.out;

  // Nothing measured: a note and no rows.
  r = Run({"discovery", "metrics", data::kDiscoveryRunImgresize, "--stats"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

// Feeds the command a hand-written pivot to reach two cases together: no baseline to compare with,
// and a cell whose spread is unknown.
TEST_F(MetricsTest, StatsWithoutBaselineReadings) {
  // A cell names its metric only by metricId. Name, unit and direction are in the pivot's metrics
  // list, so the command has to join the two; the unit checked at the end of this test proves that
  // it does.
  json cell = {{"metricId", "6652e1000000000000000001"},
               {"groupIds", json::array({"g-1"})},
               {"aggregator", "mean"},
               {"value", 10.5},
               {"mean", 10.5},
               {"std", nullptr},
               {"ste", nullptr},
               {"min", 10},
               {"max", 11},
               {"count", 2},
               {"observationCount", 2}};
  // A null baseline is what triggers the note about missing verdicts. The versionSha is longer
  // than eight characters on purpose: the text output shows it cut to 00000001.
  json pivot = {{"metrics", json::array({{{"metricId", "6652e1000000000000000001"},
                                          {"name", "parse_time"},
                                          {"unit", "ns/op"},
                                          {"aggregator", "mean"},
                                          {"higherIsBetter", false}}})},
                {"rowsBy", "versionSha"},
                {"rows", json::array({{{"versionSha", "00000001aaaa"},
                                       {"versionNumber", 1},
                                       {"groupIds", json::array({"g-1"})},
                                       {"isBaseline", false},
                                       {"cells", json::array({cell})}}})},
                {"baseline", nullptr}};
  const std::string path =
      StrellPath("/api/code/projects/") + data::kProjectFastjson + "/metric/pivot";
  Fake().Enqueue("GET", path, fake::Answer::JSON(200, pivot.dump()));
  auto r = Run({"discovery", "metrics", kRun, "--stats"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Note: no verdicts, because strell has no baseline readings for run " +
                             kRun + ". Measure it with 'corvane discovery baseline execute " +
                             kRun + "'."))
      << r.err;
  // A mean metric without std or ste shows neither.
  EXPECT_EQ(r.out,
            "Metric Stats (1 metric across 1 version)\n\n"
            "  v1  00000001:        series g-1\n"
            "    parse_time (6652e1000000000000000001) 10.5000 (mean)  min 10.0000  max 11.0000  "
            "readings=2\n\n");

  // The first run consumed the queued pivot, so the JSON run needs its own copy.
  Fake().Enqueue("GET", path, fake::Answer::JSON(200, pivot.dump()));
  json rows = JSONOf({"--stats"});
  // One version with one metric gives one flat row, which carries the metric's unit and direction
  // along with the figures.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["unit"], "ns/op");
  EXPECT_EQ(rows[0]["higherIsBetter"], false);
  EXPECT_EQ(rows[0]["observationGroupId"], "g-1");
  // A null std in the pivot is left out of the JSON row altogether; it is not passed on as null.
  EXPECT_FALSE(rows[0].contains("std"));
}

}  // namespace
}  // namespace commands::discovery
