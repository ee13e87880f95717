// Metric definitions and values, the export and the comparisons against
// the fake deployment.

#include "internal/corvane/strell/discovery_testing_test.h"

#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"

namespace corvane {

using lib::base::Error;
namespace {

using nlohmann::json;

// Holds the routes of run-1 and project p-1 and builds the JSON the fake service answers with. A
// test registers its routes first, calls the client, then checks both the result and the logged
// requests. Registering a route again replaces its answer, which lets one test go through several
// situations.
class DiscoveryMetricsTest : public StrellDiscoveryTest {
 protected:
  const std::string runPath = S("/api/code/discovery/runs/run-1");
  const std::string versionsPath = S("/api/code/discovery/runs/run-1/versions");
  const std::string experimentsPath = S("/api/code/discovery/runs/run-1/experiments");
  const std::string metricsPath = S("/api/code/projects/p-1/metrics");
  const std::string searchPath = S("/api/code/projects/p-1/metric/values/search");
  const std::string pivotPath = S("/api/code/projects/p-1/metric/pivot");

  // An empty group leaves the field out, as for a version that was never measured. An empty
  // experiment is still sent as an empty string, so the two cases reach the client differently.
  static json Version(std::string id, int number, std::string group, std::string experiment) {
    json v = {{"id", id},
              {"discoveryRunId", "run-1"},
              {"versionNumber", number},
              {"lifecycle", "completed"},
              {"executionStatus", "success"},
              {"experimentId", experiment}};
    if (!group.empty()) v["observationGroupId"] = group;
    return v;
  }
  // Group and validation sit inside the nested observation, and the observation id is derived from
  // the value's id: "a" gives "o-a". Without a validation argument the field is sent as null.
  static json Value(std::string id, std::string metric, std::string group, double value,
                    json validation = nullptr) {
    return {{"id", id},
            {"metricId", metric},
            {"observationId", "o-" + id},
            {"observation", {{"id", "o-" + id}, {"groupId", group}, {"validationId", validation}}},
            {"value", value},
            {"createdAt", "2026-11-02T14:03:09Z"}};
  }
  // Answers the route with pages[page - 1] (an empty page past the end),
  // each saying "next page" while one follows.
  void Pages(const std::string& method, const std::string& path, std::vector<json> pages,
             bool moreForEver = false) {
    // The pages are captured by value, because the handler runs after this helper has returned and
    // its arguments are gone.
    srv->Handle(method, path, [pages, moreForEver](const fake::LoggedRequest& r) {
      // Page numbers start at 1, and the handler relies on the client sending one with each
      // request.
      size_t page = std::stoul(r.Param("page"));
      json docs = page <= pages.size() ? pages[page - 1] : json::array();
      // With two pages, page 1 says that another follows (1 < 2) and page 2 does not. With
      // moreForEver the flag stays true even past the end, where the documents are empty.
      bool next = moreForEver || page < pages.size();
      return fake::Answer::JSON(
          200, Page(docs, static_cast<int>(page), next, static_cast<int>(pages.size())));
    });
  }
  // Filters the request log by method and path and keeps the order of arrival, so tests can index
  // the requests of one route.
  std::vector<fake::LoggedRequest> To(const std::string& method, const std::string& path) {
    std::vector<fake::LoggedRequest> out;
    for (auto& r : srv->Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  void AnswerRun(json run) { Answer("GET", runPath, 200, run.dump()); }
};

// Follows a whole export: two pages of values, a baseline, an experiment, a metric with a
// definition and one without, and a search that fails once.
TEST_F(DiscoveryMetricsTest, ExportJoinsTheMeasurementsToTheRun) {
  json run = RunJSON();
  run["baselineGroupId"] = "g0";
  // The schema calls m-time higher-is-better and the definition below says the opposite, so the
  // expected output shows which one wins: the definition. For m-llm there is no definition, so its
  // direction disappears from the output.
  run["metricsSchema"] = {{{"metricId", "m-time"}, {"source", "runner"}, {"higherIsBetter", true}},
                          {{"metricId", "m-llm"}, {"source", "agent"}, {"higherIsBetter", true}}};
  AnswerRun(run);
  // Version v-2 has an empty experiment id. It stays an empty string in the exported version but
  // becomes null in that version's measurement.
  Pages("GET", versionsPath,
        {json::array({Version("v-1", 1, "g1", "e-1"), Version("v-2", 2, "g2", "")})});
  Pages("GET", experimentsPath,
        {json::array({json{{"id", "e-1"},
                           {"discoveryRunId", "run-1"},
                           {"number", 1},
                           {"title", "Cache"},
                           {"hypothesis", "less work"},
                           {"status", "running"}}})});
  // The definition m-other is not in the run's schema. It must not show up in the exported schema,
  // although the metadata map gets an entry for it.
  Pages("GET", metricsPath,
        {json::array({json{{"id", "m-time"},
                           {"projectId", "p-1"},
                           {"name", "wall time"},
                           {"unit", "s"},
                           {"higherIsBetter", false},
                           {"createdAt", "2026-11-01T00:00:00Z"},
                           {"updatedAt", "2026-11-01T00:00:00Z"}},
                      json{{"id", "m-other"},
                           {"projectId", "p-1"},
                           {"name", "other"},
                           {"unit", nullptr},
                           {"createdAt", "2026-11-01T00:00:00Z"},
                           {"updatedAt", "2026-11-01T00:00:00Z"}}})});
  // The search is safe to repeat: a passing failure is sent again.
  srv->Enqueue("POST", searchPath, fake::Answer::JSON(503, R"({"detail": "busy"})"));
  // The queued 503 is served before this handler answers. The first search therefore fails, and
  // its repeat gets page 1.
  Pages("POST", searchPath,
        {json::array({Value("a", "m-time", "g0", 2), Value("b", "m-time", "g1", 1.5)}),
         json::array({Value("c", "m-llm", "g2", 0.75, "val-2")})});

  auto exported = client->ExportDiscovery(ctx, "run-1");
  ASSERT_TRUE(exported.ok()) << exported.error().Text();

  auto searches = To("POST", searchPath);
  // Three requests for two pages: the failed page 1, page 1 again, and page 2.
  ASSERT_EQ(searches.size(), 3u);
  // Every search, the repeated one included, names the baseline's group first and then the groups
  // of the versions in order.
  for (auto& r : searches) EXPECT_EQ(Body(r), json({{"groupIds", {"g0", "g1", "g2"}}}));
  // Index 0 is the attempt that failed, so the repeat at index 1 asks for page 1 once more.
  EXPECT_EQ(searches[1].query, "page=1&perPage=200");
  EXPECT_EQ(searches[2].query, "page=2&perPage=200");
  EXPECT_EQ(To("GET", metricsPath)[0].query, "page=1&perPage=200");
  EXPECT_EQ(To("GET", versionsPath)[0].query, "page=1&perPage=200");
  EXPECT_EQ(To("GET", experimentsPath)[0].query, "page=1&perPage=200");

  // Comparing the full text pins the key order and the difference between null and left-out fields
  // as well as the values. The baseline measurement has null for version and experiment, and the
  // m-llm measurement falls back to the metric id as its name. The versionCount of 1 is what the
  // run states; it is not recounted from the two versions listed.
  EXPECT_EQ(*cliio::EncodeJSON(*exported), R"({
  "run": {
    "id": "run-1",
    "projectId": "p-1",
    "userId": "u-1",
    "status": "running",
    "taskDescription": "t",
    "numVersions": 10,
    "baselineGroupId": "g0",
    "versionCount": 1,
    "metricsSchema": [
      {
        "metricId": "m-time",
        "name": "wall time",
        "source": "runner",
        "unit": "s",
        "higherIsBetter": false
      },
      {
        "metricId": "m-llm",
        "source": "agent"
      }
    ],
    "nextSteps": null
  },
  "experiments": [
    {
      "id": "e-1",
      "discoveryRunId": "run-1",
      "number": 1,
      "title": "Cache",
      "hypothesis": "less work",
      "status": "running"
    }
  ],
  "versions": [
    {
      "id": "v-1",
      "discoveryRunId": "run-1",
      "versionNumber": 1,
      "lifecycle": "completed",
      "executionStatus": "success",
      "observationGroupId": "g1",
      "experimentId": "e-1",
      "totalAdditions": null,
      "totalDeletions": null,
      "filesAdded": null,
      "filesModified": null,
      "filesDeleted": null
    },
    {
      "id": "v-2",
      "discoveryRunId": "run-1",
      "versionNumber": 2,
      "lifecycle": "completed",
      "executionStatus": "success",
      "observationGroupId": "g2",
      "experimentId": "",
      "totalAdditions": null,
      "totalDeletions": null,
      "filesAdded": null,
      "filesModified": null,
      "filesDeleted": null
    }
  ],
  "measurements": [
    {
      "id": "a",
      "discoveryRunId": "run-1",
      "isBaseline": true,
      "versionNumber": null,
      "versionId": null,
      "experimentId": null,
      "observationGroupId": "g0",
      "observationId": "o-a",
      "metricId": "m-time",
      "metricName": "wall time",
      "source": "runner",
      "higherIsBetter": false,
      "unit": "s",
      "value": 2,
      "createdAt": "2026-11-02T14:03:09Z"
    },
    {
      "id": "b",
      "discoveryRunId": "run-1",
      "isBaseline": false,
      "versionNumber": 1,
      "versionId": "v-1",
      "experimentId": "e-1",
      "observationGroupId": "g1",
      "observationId": "o-b",
      "metricId": "m-time",
      "metricName": "wall time",
      "source": "runner",
      "higherIsBetter": false,
      "unit": "s",
      "value": 1.5,
      "createdAt": "2026-11-02T14:03:09Z"
    },
    {
      "id": "c",
      "discoveryRunId": "run-1",
      "isBaseline": false,
      "versionNumber": 2,
      "versionId": "v-2",
      "experimentId": null,
      "observationGroupId": "g2",
      "observationId": "o-c",
      "metricId": "m-llm",
      "metricName": "m-llm",
      "source": "agent",
      "higherIsBetter": null,
      "unit": null,
      "value": 0.75,
      "createdAt": "2026-11-02T14:03:09Z"
    }
  ]
}
)");
}

// Takes one run through four situations: no groups and no definitions, values without definitions,
// a failing search, and an empty run answer.
TEST_F(DiscoveryMetricsTest, ExportWithoutGroupsOrDefinitions) {
  json run = RunJSON();
  run["metricsSchema"] = {{{"metricId", "m-time"}, {"source", "runner"}, {"higherIsBetter", true}}};
  AnswerRun(run);
  // The only version has no group and the run names no baseline group yet, so the export has
  // nothing to search for.
  Pages("GET", versionsPath, {json::array({Version("v-1", 1, "", "e-1")})});
  // With no pages registered, page 1 is already past the end and comes back empty with no next
  // page.
  Pages("GET", experimentsPath, {});
  // The definitions fail for the rest of this test, and the exports below must still succeed
  // whenever the other reads do.
  Answer("GET", metricsPath, 500, R"({"detail": "down"})");
  auto exported = client->ExportDiscovery(ctx, "run-1");
  ASSERT_TRUE(exported.ok()) << exported.error().Text();
  // An empty group list must not lead to a search at all.
  EXPECT_EQ(srv->Count("POST", searchPath), 0u);
  EXPECT_TRUE(exported->Measurements.empty());
  EXPECT_TRUE(exported->Experiments.empty());
  ASSERT_EQ(exported->Run.MetricsSchema.size(), 1u);
  // No definition: the schema entry loses the direction it had.
  EXPECT_EQ(exported->Run.MetricsSchema[0].HigherIsBetter, std::nullopt);
  EXPECT_EQ(exported->Run.MetricsSchema[0].Name, "");
  auto text = cliio::EncodeJSON(*exported);
  // Empty lists have to be encoded as [] and not as null or a missing key.
  EXPECT_NE(text->find("\"experiments\": [],\n  \"versions\": [\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"measurements\": []\n}"), std::string::npos) << *text;

  // The definitions fail, the values do not: the values carry their ids as names.
  run["baselineGroupId"] = "g0";
  AnswerRun(run);
  Pages("POST", searchPath, {json::array({Value("a", "m-time", "g0", 2)})});
  exported = client->ExportDiscovery(ctx, "run-1");
  ASSERT_TRUE(exported.ok()) << exported.error().Text();
  ASSERT_EQ(exported->Measurements.size(), 1u);
  // The name falls back to the metric id, while the source still comes from the run's schema,
  // which needs no definition.
  EXPECT_EQ(exported->Measurements[0].MetricName, "m-time");
  EXPECT_EQ(exported->Measurements[0].Source, "runner");
  EXPECT_EQ(exported->Measurements[0].Unit, std::nullopt);

  // A failing value search ends the export with its error.
  Answer("POST", searchPath, 404, R"({"detail": "gone"})");
  exported = client->ExportDiscovery(ctx, "run-1");
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(APIStatusCode(exported.error()), 404);

  // A run the service answers with nothing cannot be exported.
  Answer("GET", runPath, 200, "null");
  exported = client->ExportDiscovery(ctx, "run-1");
  ASSERT_FALSE(exported.ok());
  // The sentinel stays recognizable inside an error whose text names the run.
  EXPECT_TRUE(lib::base::Is(exported.error(), ErrEmptyResponse));
  EXPECT_EQ(exported.error().Text(), "discovery run run-1: the server returned no data");
}

// Checks that all version pages are read before values are searched, and how the listing ends when
// a page fails or the service never stops announcing more.
TEST_F(DiscoveryMetricsTest, VersionPagesOfTheRunsGroups) {
  json run = RunJSON();
  run["baselineGroupId"] = "g0";
  AnswerRun(run);
  std::vector<json> pages(3, json::array());
  // 401 versions at 200 a page fill pages of 200, 200 and 1, since i / 200 is 0, 1 and then 2 for
  // i = 400. Version i gets group i + 1, which leaves g0 to the baseline.
  for (int i = 0; i < 401; ++i) {
    pages[i / 200].push_back(
        Version("v-" + std::to_string(i), i + 1, "g" + std::to_string(i + 1), ""));
  }
  Pages("GET", versionsPath, pages);
  Pages("POST", searchPath, {json::array({Value("a", "m", "g0", 1)})});
  auto all = client->SearchAllDiscoveryMetricValues(ctx, "run-1");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(srv->Count("GET", versionsPath), 3u);
  auto searches = To("POST", searchPath);
  ASSERT_EQ(searches.size(), 1u);
  json groups = Body(searches[0])["groupIds"];
  // The baseline's group plus 401 version groups make 402, all sent in a single search, with the
  // last group at index 401.
  ASSERT_EQ(groups.size(), 402u);
  EXPECT_EQ(groups[0], "g0");
  EXPECT_EQ(groups[401], "g401");

  // The third page fails: nothing at all.
  srv->ClearRequests();
  // This handler refers to pages in the test body instead of copying it, so pages must outlive
  // each request made while the handler is registered.
  srv->Handle("GET", versionsPath, [&](const fake::LoggedRequest& r) {
    if (r.Param("page") == "3") return fake::Answer::JSON(500, R"({"detail": "down"})");
    const int page = std::stoi(r.Param("page"));
    return fake::Answer::JSON(200, Page(pages[page - 1], page, true));
  });
  all = client->SearchAllDiscoveryMetricValues(ctx, "run-1");
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(APIStatusCode(all.error()), 500);
  // Two pages of versions were read by then, but a search over a partial group list would pass for
  // the whole run, so none may be sent.
  EXPECT_EQ(srv->Count("POST", searchPath), 0u);

  // A service that says "next page" for ever stops at its first empty page.
  srv->ClearRequests();
  // Two full pages and the empty third make three requests. The route states a total of 2 pages
  // and page 3 is still fetched, so the version listing goes by the next-page flag and the empty
  // page, not by the total.
  Pages("GET", versionsPath, {pages[0], pages[1]}, /*moreForEver=*/true);
  all = client->SearchAllDiscoveryMetricValues(ctx, "run-1");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_EQ(srv->Count("GET", versionsPath), 3u);
}

// Compares a run without groups, answered with no search, to a run with one, where the caller's
// paging is passed on.
TEST_F(DiscoveryMetricsTest, PagedSearchesOfARun) {
  AnswerRun(RunJSON());
  Pages("GET", versionsPath, {json::array({Version("v-1", 1, "", "")})});
  auto page = client->SearchDiscoveryMetricValues(ctx, "run-1", 2, 50);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  // The caller asked for page 2 of 50, yet page and limit are 0: this is the default page, not an
  // answer from the service.
  EXPECT_EQ(*cliio::EncodeJSON(*page), R"({
  "docs": [],
  "totalDocs": 0,
  "limit": 0,
  "totalPages": 0,
  "page": 0,
  "hasPrevPage": false,
  "hasNextPage": false
}
)");
  auto all = client->SearchAllDiscoveryMetricValues(ctx, "run-1");
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(srv->Count("POST", searchPath), 0u);

  Pages("GET", versionsPath, {json::array({Version("v-1", 1, "g1", "")})});
  // Only one page exists, so page 2 comes back empty. The checks below look at the request, not at
  // the documents.
  Pages("POST", searchPath, {json::array({Value("a", "m", "g1", 1, "val-1")})});
  page = client->SearchDiscoveryMetricValues(ctx, "run-1", 2, 50);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  auto searches = To("POST", searchPath);
  ASSERT_EQ(searches.size(), 1u);
  // Page and page size go out as given; the page size of 200 belongs to the methods that walk all
  // pages.
  EXPECT_EQ(searches[0].query, "page=2&perPage=50");
  EXPECT_EQ(Body(searches[0]), json({{"groupIds", {"g1"}}}));
}

// Both methods read the same two pages, one reducing them to validation ids and the other
// returning the values themselves.
TEST_F(DiscoveryMetricsTest, ValuesOfOneGroup) {
  // The validations are a, empty, b and, on the second page, a again, so duplicates have to be
  // recognized across pages.
  Pages("POST", searchPath,
        {json::array({Value("1", "m", "g1", 1, "a"), Value("2", "m", "g1", 2, ""),
                      Value("3", "m", "g1", 3, "b")}),
         json::array({Value("4", "m", "g1", 4, "a")})});
  auto ids = client->ListObservationGroupValidationIDs(ctx, "p-1", "g1");
  ASSERT_TRUE(ids.ok()) << ids.error().Text();
  // The empty id is skipped and the second a is dropped, while the order of first appearance
  // stays.
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b"}));
  auto values = client->SearchVersionMetricValues(ctx, "p-1", "g1");
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(values->size(), 4u);
  // Value 2 has an empty validation id, and the encoded value leaves that key out altogether.
  EXPECT_EQ(*cliio::EncodeJSON((*values)[1]), R"({
  "id": "2",
  "metricId": "m",
  "observationId": "o-2",
  "observationGroupId": "g1",
  "value": 2,
  "createdAt": "2026-11-02T14:03:09Z"
}
)");
  for (auto& r : To("POST", searchPath)) EXPECT_EQ(Body(r), json({{"groupIds", {"g1"}}}));
}

// Covers the two ways a listing of definitions ends early, how a repeated id is resolved, and the
// passing on of an error.
TEST_F(DiscoveryMetricsTest, MetricLabelsAndNames) {
  auto metric = [](std::string id, std::string name, json display, json unit) {
    return json{{"id", id},
                {"projectId", "p-1"},
                {"name", name},
                {"displayName", display},
                {"unit", unit},
                {"createdAt", "2026-11-01T00:00:00Z"},
                {"updatedAt", "2026-11-01T00:00:00Z"}};
  };
  // A page that says "next" but holds nothing ends the list.
  const json first =
      json::array({metric("m-1", "wall_time", "Wall time", "s"),
                   metric("m-2", "mem", nullptr, nullptr), metric("m-1", "time", "Time", nullptr)});
  // Each answer claims a next page and a total of 5, but only page 1 has documents.
  srv->Handle("GET", metricsPath, [&](const fake::LoggedRequest& r) {
    const int page = std::stoi(r.Param("page"));
    return fake::Answer::JSON(200, Page(page == 1 ? first : json::array(), page, true, 5));
  });
  auto labels = client->ListProjectMetricLabels(ctx, "p-1");
  ASSERT_TRUE(labels.ok()) << labels.error().Text();
  // Page 2 is empty and ends the walk, although the total of 5 and the flag both promise more.
  EXPECT_EQ(srv->Count("GET", metricsPath), 2u);
  // Three definitions give two labels, because m-1 occurs twice.
  ASSERT_EQ(labels->size(), 2u);
  EXPECT_EQ(labels->at("m-1").Name, "time");
  EXPECT_EQ(labels->at("m-1").DisplayName, "Time");
  // The first m-1 had the unit "s" and the second has none. The empty unit shows that the later
  // label replaces the earlier one entirely and no fields are merged.
  EXPECT_EQ(labels->at("m-1").Unit, "");
  // A null display name becomes an empty string; the listing does not put the metric's name in its
  // place.
  EXPECT_EQ(labels->at("m-2").DisplayName, "");
  auto names = client->ListProjectMetricNames(ctx, "p-1");
  ASSERT_TRUE(names.ok());
  // The names come from the name field: m-1 is "time", not its display name "Time".
  EXPECT_EQ(*names, (std::map<std::string, std::string>{{"m-1", "time"}, {"m-2", "mem"}}));

  // The page number reached the total page count: no further page.
  srv->ClearRequests();
  // Page 1 of 1 still claims that another follows. This handler ignores the page number, so a
  // client trusting the flag alone would receive the same page again and again.
  srv->Handle("GET", metricsPath, [&](const fake::LoggedRequest&) {
    return fake::Answer::JSON(
        200, Page(json::array({metric("m-1", "t", nullptr, nullptr)}), 1, true, 1));
  });
  ASSERT_TRUE(client->ListProjectMetricLabels(ctx, "p-1").ok());
  EXPECT_EQ(srv->Count("GET", metricsPath), 1u);

  Answer("GET", metricsPath, 403, R"({"detail": "not yours"})");
  auto failed = client->ListProjectMetricNames(ctx, "p-1");
  ASSERT_FALSE(failed.ok());
  // The names are built on the labels, so the status of the failed listing has to come through
  // both methods.
  EXPECT_EQ(APIStatusCode(failed.error()), 403);
}

// Checks the queries both comparisons send, where each takes its baseline from, and how they treat
// an empty answer and a failure.
TEST_F(DiscoveryMetricsTest, Comparisons) {
  const std::string pivot = R"({"baseline": {"versionSha": "base"}, "metrics": [], "rows": []})";
  Answer("GET", pivotPath, 200, pivot);
  auto run = client->CompareDiscoveryVersions(ctx, "p-1", "run-1");
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_EQ(run->BaselineSha, "base");
  // The client sets no rowsBy for a run, yet the query carries rowsBy=changeset.
  EXPECT_EQ(Only().query, "discoveryRunId=run-1&rowsBy=changeset");

  // Clearing the log leaves just the next request for the query check.
  srv->ClearRequests();
  auto cs = client->CompareChangesetVersions(ctx, "p-1", "c-1", "", "");
  ASSERT_TRUE(cs.ok());
  EXPECT_EQ(cs->BaselineSha, "");  // the caller's, not the pivot's
  // The empty baseline is sent as an empty parameter, while the empty script id is missing from
  // the query.
  EXPECT_EQ(Only().query, "baselineVersionSha=&changesetId=c-1&rowsBy=versionSha");
  srv->ClearRequests();
  cs = client->CompareChangesetVersions(ctx, "p-1", "c-1", "abc", "s-1");
  ASSERT_TRUE(cs.ok());
  EXPECT_EQ(cs->BaselineSha, "abc");
  EXPECT_EQ(Only().query, "baselineVersionSha=abc&changesetId=c-1&rowsBy=versionSha&scriptId=s-1");

  Answer("GET", pivotPath, 200, "null");
  run = client->CompareDiscoveryVersions(ctx, "p-1", "run-1");
  ASSERT_TRUE(run.ok());
  // Without data both lists are empty and no baseline key is written.
  EXPECT_EQ(*cliio::EncodeJSON(*run), "{\n  \"metrics\": [],\n  \"versions\": []\n}\n");

  Answer("GET", pivotPath, 500, R"({"detail": "pivot broke"})");
  run = client->CompareDiscoveryVersions(ctx, "p-1", "run-1");
  ASSERT_FALSE(run.ok());
  // The status is still readable after the client has wrapped the error in its own message.
  EXPECT_EQ(APIStatusCode(run.error()), 500);
  // The text adds the run id and ends with the HTTP status; the detail from the response body is
  // not part of it.
  EXPECT_EQ(run.error().Text(),
            "failed to compare the versions of discovery run run-1: 500 Internal Server Error");
  cs = client->CompareChangesetVersions(ctx, "p-1", "c-1", "abc", "");
  ASSERT_FALSE(cs.ok());
  EXPECT_EQ(cs.error().Text(),
            "failed to compare changeset c-1 against abc: 500 Internal Server Error");
}

}  // namespace
}  // namespace corvane
