// A large discovery run for benchmarks: one finished run in a project of
// its own, whose baseline and versions hold `values` measurement values
// drawn from a seed, so that a run is the same from one start to the next.
// Its pages are as large as the request asks, and it counts the bytes of
// the answers it gives (GET <strell>/__bench/bytes).

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "lib/base/fmt.h"
#include "tests/fake/data.h"
#include "tests/fake/data_large.h"
#include "tests/fake/fake.h"

namespace fake {

namespace {

using lib::base::Sprintf;
using nlohmann::json;

// The values are spread over kVersions + 1 groups, with group 0 for the baseline and groups 1 to
// 10 for the versions, so a change here also moves which group and metric a value's index falls
// on.
constexpr int kVersions = 10;
constexpr int kObservationsPerReading = 1;

// Pads with zeros between prefix and number so that the ID has 24 characters: Id("66f2e1", 1) is
// the prefix, seventeen zeros and "1". Prefix and digits together must fit in 24, since the pad
// length is an unsigned subtraction.
std::string Id(const char* prefix, int n) {
  std::string digits = std::to_string(n);
  std::string out = prefix;
  out.append(24 - out.size() - digits.size(), '0');
  return out + digits;
}

const char* const kMetricNames[] = {"parse_time", "throughput"};

// The handlers share one instance. The five documents are written by Build and then only read, so
// they need no lock; the selection and its pages change with each new search and do. The byte
// count is atomic because most routes add to it without the mutex.
struct LargeData {
  json run, versions, experiments, metrics, values;
  std::atomic<uint64_t> bytes{0};
  std::mutex mu;  // guards the selection of the last search
  // No JSON text is a bare "-", so the first search differs from it and fills `filtered`.
  std::string filterKey = "-";
  json filtered;
  // The answers of that search by page and page size: a real service's
  // cost is not the client's, so each page is encoded once.
  std::map<std::pair<int, int>, Answer> pages;
};

std::shared_ptr<LargeData> Build(int count, uint64_t seed) {
  auto d = std::make_shared<LargeData>();
  const std::string project = kLargeDiscoveryProject;
  const std::string runID = kLargeDiscoveryRun;
  json schema = json::array();
  d->metrics = json::array();
  // The two metric IDs end in 1 and 2; the values below build the same IDs again from their metric
  // index.
  for (int m = 0; m < 2; ++m) {
    std::string id = Id("66f2e1", m + 1);
    schema.push_back({{"metricId", id},
                      {"source", "worker"},
                      {"importance", m == 0 ? "high" : "medium"},
                      {"description", kMetricNames[m]},
                      {"extractionHint", nullptr},
                      {"higherIsBetter", m == 1}});
    d->metrics.push_back({{"id", id},
                          {"projectId", project},
                          {"name", kMetricNames[m]},
                          {"metricType", "worker"},
                          {"displayName", kMetricNames[m]},
                          {"description", kMetricNames[m]},
                          {"unit", m == 0 ? "ns/op" : "MB/s"},
                          {"higherIsBetter", m == 1},
                          {"aggregator", "median"},
                          {"decimalPlaces", 1},
                          {"numberAbbreviation", "none"},
                          {"showThousandsSeparator", true},
                          {"createdAt", "2024-09-01T08:00:00Z"},
                          {"updatedAt", "2024-09-01T08:00:00Z"}});
  }
  d->run = {{"id", runID},
            {"projectId", project},
            {"userId", data::kUserID},
            {"status", "completed"},
            {"displayStatus", "Completed"},
            {"setupStep", "confirm"},
            {"taskDescription", "A large run for benchmarks"},
            {"targetFiles", json::array({"src/main.c"})},
            {"numVersions", kVersions},
            {"executionMode", "benchmark"},
            {"evaluationMode", "fixed"},
            {"evaluationRepetitions", 5},
            {"runnerName", data::kRunnerOnline},
            {"modelId", "coder-large"},
            {"reviewModels", json::array()},
            {"mode", "automatic"},
            {"baselineGroupId", Id("66f2a1", 0)},
            {"baselineVersionSha", "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"},
            {"metricsSchema", schema},
            {"nextSteps", nullptr},
            {"createdAt", "2024-09-01T08:00:00Z"},
            {"updatedAt", "2024-09-01T12:00:00Z"}};
  d->experiments = json::array();
  for (int e = 1; e <= 2; ++e) {
    d->experiments.push_back({{"id", Id("66f1e1", e)},
                              {"discoveryRunId", runID},
                              {"number", e},
                              {"displayId", Sprintf("E%d", e)},
                              {"title", Sprintf("Experiment %d", e)},
                              {"hypothesis", "A change that makes it faster"},
                              {"status", "validated"},
                              {"parentExperimentIds", json::array()},
                              {"metricFocus", json::array()},
                              {"reviewNotes", json::array()},
                              {"createdBy", "agent"},
                              {"versionCount", kVersions / 2},
                              {"createdAt", "2024-09-01T08:10:00Z"},
                              {"updatedAt", "2024-09-01T08:10:00Z"}});
  }
  d->versions = json::array();
  // Odd versions go to experiment 1 and even ones to experiment 2, five each, which is the
  // versionCount the experiments state. Version v points at observation group v, the group its
  // values carry.
  for (int v = 1; v <= kVersions; ++v) {
    d->versions.push_back({{"id", Id("66f1f1", v)},
                           {"discoveryRunId", runID},
                           {"versionNumber", v},
                           {"lifecycle", "completed"},
                           {"executionStatus", "success"},
                           {"fitnessScore", 0.5},
                           {"llmRationale", "Try it"},
                           {"createdBy", "agent"},
                           {"versionSha", Sprintf("%08d0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", v)},
                           {"observationGroupId", Id("66f2a1", v)},
                           {"experimentId", Id("66f1e1", 1 + (v - 1) % 2)},
                           {"metricValues", json::object()},
                           {"createdAt", "2024-09-01T09:00:00Z"}});
  }
  // One draw is taken per value in index order, so a larger count with the same seed begins with
  // the same values as a smaller one.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 0.02);
  d->values = json::array();
  for (int i = 0; i < count; ++i) {
    // The group turns fastest, then the metric, then the reading. For i = 35: group 35 % 11 = 2,
    // metric 3 % 2 = 1, reading 35 / 22 = 1.
    int group = i % (kVersions + 1);
    int metric = (i / (kVersions + 1)) % 2;
    int reading = i / (2 * (kVersions + 1));
    // The number leaves the metric out, so both metrics of one group and reading share an
    // observation: i = 2 and i = 13 both give 200000. Groups stay apart while a group has fewer
    // than 100000 readings.
    std::string observation = Id("66f2b1", group * 100000 + reading * kObservationsPerReading);
    double base = metric == 0 ? 1500.0 : 420.0;
    // Noise of 0.01 on a base of 1500 gives 1515; the result is kept to three decimals.
    double v = std::round(base * (1 + noise(rng)) * 1000) / 1000;
    d->values.push_back({{"id", Id("66f2c1", i + 1)},
                         {"metricId", Id("66f2e1", metric + 1)},
                         {"observationId", observation},
                         {"observation",
                          {{"id", observation},
                           {"groupId", Id("66f2a1", group)},
                           {"validationId", Id("66f2d1", group)}}},
                         {"value", v},
                         {"createdAt", "2024-09-01T10:00:00Z"}});
  }
  return d;
}

}  // namespace

// Builds the data once and hands every handler a share of it, so that it outlives this call.
void InstallLargeDiscovery(Server& server, int values, uint64_t seed, int failPage) {
  auto d = Build(values, seed);
  const std::string strell(kStrellPath);
  // Takes the answer by value, so a cached page stays in the map while its copy is counted and
  // sent.
  auto counted = [d](Answer a) {
    d->bytes += a.body.size();
    return a;
  };
  auto page = [](const json& all, const LoggedRequest& r) {
    return data::Page(all, r, "page", "perPage", 10, 1000);
  };
  const std::string run = strell + "/api/code/discovery/runs/" + kLargeDiscoveryRun;
  const std::string project = strell + "/api/code/projects/" + kLargeDiscoveryProject;
  server.Handle("GET", run, [d, counted](const LoggedRequest&) {
    return counted(data::JSONAnswer(200, d->run));
  });
  server.Handle("GET", run + "/versions", [d, counted, page](const LoggedRequest& r) {
    return counted(data::JSONAnswer(200, page(d->versions, r)));
  });
  server.Handle("GET", run + "/experiments", [d, counted, page](const LoggedRequest& r) {
    return counted(data::JSONAnswer(200, page(d->experiments, r)));
  });
  server.Handle("GET", project + "/metrics", [d, counted, page](const LoggedRequest& r) {
    return counted(data::JSONAnswer(200, page(d->metrics, r)));
  });
  server.Handle(
      "POST", project + "/metric/values/search",
      [d, counted, page, failPage](const LoggedRequest& r) {
        // The failing page leaves before the lock and without `counted`, so it changes neither the
        // cache nor the byte count.
        if (failPage > 0 && data::IntParam(r, "page", 1) == failPage) {
          return data::JSONAnswer(500, {{"detail", "metric store unavailable"}});
        }
        json filter = data::BodyJSON(r);
        json groups = filter.is_object() ? filter.value("groupIds", json()) : json();
        // Held until the page is copied out, because a search with another filter would replace
        // `filtered` and `pages` in between.
        std::lock_guard<std::mutex> lock(d->mu);
        // Every page of one search has the same filter: select once.
        std::string key = groups.dump();
        // The key is the text of groupIds, so the same groups in another order select again. One
        // selection is kept: two searches that take turns rebuild it each time.
        if (key != d->filterKey) {
          d->filtered = json::array();
          for (const json& v : d->values) {
            // A filter without a list of groups keeps all the values, an empty list keeps none.
            if (!groups.is_array() || std::find(groups.begin(), groups.end(),
                                                v["observation"]["groupId"]) != groups.end()) {
              d->filtered.push_back(v);
            }
          }
          d->filterKey = key;
          d->pages.clear();
        }
        // The defaults must equal those that `page` uses, or two different requests would share
        // one cached answer.
        std::pair<int, int> at{data::IntParam(r, "page", 1), data::IntParam(r, "perPage", 10)};
        auto hit = d->pages.find(at);
        if (hit == d->pages.end()) {
          hit = d->pages.emplace(at, data::JSONAnswer(200, page(d->filtered, r))).first;
        }
        return counted(hit->second);
      });
  // Reports the running total without adding its own answer to it.
  server.Handle("GET", strell + "/__bench/bytes", [d](const LoggedRequest&) {
    return data::JSONAnswer(200, {{"bytes", d->bytes.load()}});
  });
}

}  // namespace fake
