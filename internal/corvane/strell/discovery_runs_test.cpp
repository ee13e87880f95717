// Discovery runs, versions and experiments against the fake deployment.

#include "internal/corvane/strell/discovery_testing_test.h"

#include "internal/corvane/errors.h"

namespace corvane {

using lib::base::Context;
namespace {

using nlohmann::json;

// Adds no members; it gives these tests their own suite name. The client, its context and the fake
// server come from the base fixture.
class DiscoveryRunsTest : public StrellDiscoveryTest {};

// Sets the three fields that decide whether a task is sent and leaves the rest at their initial
// values, so the bodies built from it show the client's defaults.
CreateDiscoveryRunParams createParams(std::string project, std::string task, bool setup) {
  CreateDiscoveryRunParams p;
  p.ProjectID = std::move(project);
  p.TaskDescription = std::move(task);
  p.Setup = setup;
  return p;
}

// Pins down what each run method puts on the wire. Each row gives a name, the call, then the
// expected method, path, query and body, and last the answer to serve. A body of std::nullopt
// stands in the rows that send none, which is different from json::object(), the body {}.
TEST_F(DiscoveryRunsTest, RunRequestShapes) {
  // Shared by the rows whose method answers with a run. The requests are what these rows are
  // about, so one valid record will do for them.
  const std::string run = RunJSON().dump();
  // The body of a create before any parameter is applied. The expected bodies of the smaller
  // creates are copies of it with a few keys changed, so a changed default needs an edit here and
  // shows up in those rows together.
  const json defaults = {{"projectId", "p-1"},
                         {"numVersions", 10},
                         {"executionMode", "benchmark"},
                         {"mode", "automatic"},
                         {"setup", false}};
  // An ordinary create sends the task even when it is empty, hence the key with "".
  json withTask = defaults;
  withTask["taskDescription"] = "";
  // The task key is absent here, not empty: a set-up run may start without one.
  json setupOnly = defaults;
  setupOnly["setup"] = true;
  // Copied from setupOnly, so setup stays true. The false for useLlmMetrics has to appear, as it
  // was given explicitly.
  json setupWithTask = setupOnly;
  setupWithTask["taskDescription"] = "speed up parsing";
  setupWithTask["useLlmMetrics"] = false;

  // Where a field has a default, the value differs from it: 4 versions against 10, "agent" against
  // "benchmark", "guided" against "automatic". A setter that was skipped would thus show up as a
  // wrong value in the body. Setup alone is left untouched.
  CreateDiscoveryRunParams full;
  full.ProjectID = "p-1";
  full.TaskDescription = "speed up parsing";
  full.TargetFiles = {"src/parse.c"};
  full.NumVersions = 4;
  full.ExecutionMode = "agent";
  full.Model = "model-a";
  full.ReviewModels = {"r1"};
  full.RunnerName = "gpu-box";
  full.ScriptID = "s-1";
  full.UseLlmMetrics = true;
  full.Mode = "guided";
  full.EvaluationMode = "until_stable";
  full.EvaluationRepetitions = 3;
  full.MaxRepetitions = 9;
  full.SetupStep = "runner";
  full.SourceChangesetID = "c-1";
  full.SourceChangesetSha = "abc";
  full.SourceValidationID = "val-1";
  full.QueueName = "q";
  // Written out in full and not derived from the defaults, so the key names can be checked against
  // the fields: Model travels as modelId and ScriptID as scriptId, for instance. In nlohmann's
  // notation {"r1"} inside a pair is an array of one string.
  const json fullBody = {{"projectId", "p-1"},
                         {"taskDescription", "speed up parsing"},
                         {"targetFiles", {"src/parse.c"}},
                         {"numVersions", 4},
                         {"executionMode", "agent"},
                         {"modelId", "model-a"},
                         {"reviewModels", {"r1"}},
                         {"runnerName", "gpu-box"},
                         {"scriptId", "s-1"},
                         {"useLlmMetrics", true},
                         {"mode", "guided"},
                         {"evaluationMode", "until_stable"},
                         {"evaluationRepetitions", 3},
                         {"maxRepetitions", 9},
                         {"setup", false},
                         {"setupStep", "runner"},
                         {"sourceChangesetId", "c-1"},
                         {"sourceChangesetSha", "abc"},
                         {"sourceValidationId", "val-1"},
                         {"queueName", "q"}};

  // Fills each field the update reads. UseLlmMetrics is false on purpose: a test for truth in
  // place of a test for presence would drop it.
  UpdateDiscoveryRunParams update;
  update.Status = "cancelled";
  update.AgentRunID = "ar-1";
  update.RunnerName = "gpu-box";
  update.RunningContext = "notes";
  update.TaskDescription = "t2";
  update.SetupStep = "confirm";
  update.Model = "model-b";
  update.ReviewModels = {"r2"};
  update.UseLlmMetrics = false;
  update.ScriptID = "s-2";
  update.BaselineValidationID = "val-2";
  update.NumVersions = 12;
  update.Mode = "automatic";
  update.ExecutionMode = "benchmark";
  update.EvaluationMode = "fixed";
  update.EvaluationRepetitions = 2;
  update.MaxRepetitions = 5;

  // The first descriptor has all its fields filled and the second only its ID and source. Together
  // they show which fields are never sent and which are left out when empty.
  std::vector<MetricDescriptor> schema = {
      MetricDescriptor{"m-time", "wall time", "runner", "s", true, "high", "time taken", "ms line"},
      MetricDescriptor{"m-llm", "", "agent", std::nullopt, std::nullopt, "", "", ""}};
  // The name "wall time", the unit "s" and the direction flag do not appear although the first
  // descriptor sets them. The second shrinks to two keys because its other texts are empty.
  // nlohmann turns a braced list into an object when each element is a pair that begins with a
  // string; the outer list holds objects, so it becomes an array.
  const json schemaOnWire = {{{"metricId", "m-time"},
                              {"source", "runner"},
                              {"importance", "high"},
                              {"description", "time taken"},
                              {"extractionHint", "ms line"}},
                             {{"metricId", "m-llm"}, {"source", "agent"}}};

  const std::string runs = "/api/code/discovery/runs";
  CheckShapes({
      {"create with only the project",
       [](StrellClient& c, const Context& x) {
         // The methods return Results of different types. errorOf reduces them to their error, so
         // rows for runs, lists and dispatches can share one table.
         return errorOf(c.CreateDiscoveryRun(x, createParams("p-1", "", false)));
       },
       "POST", runs, "", withTask, run},
      {"create a set-up run without a task",
       [](StrellClient& c, const Context& x) {
         // Differs from the row before only in the set-up flag, which is enough to make the task
         // key disappear.
         return errorOf(c.CreateDiscoveryRun(x, createParams("p-1", "", true)));
       },
       "POST", runs, "", setupOnly, run},
      {"create a set-up run with a task, no versions and no LLM metrics",
       [](StrellClient& c, const Context& x) {
         // The lambda is called on the spot, because the params need two more fields than
         // createParams takes.
         return errorOf(c.CreateDiscoveryRun(x, [] {
           CreateDiscoveryRunParams p = createParams("p-1", "speed up parsing", true);
           // A negative count is treated as not given, so the expected body still says 10.
           p.NumVersions = -1;
           p.UseLlmMetrics = false;
           return p;
         }()));
       },
       "POST", runs, "", setupWithTask, run},
      {"create with everything",
       [&](StrellClient& c, const Context& x) { return errorOf(c.CreateDiscoveryRun(x, full)); },
       "POST", runs, "", fullBody, run},
      {"list with nothing but an empty project",
       [](StrellClient& c, const Context& x) {
         // The four values are status, experiment, page and page size. Zero leaves the paging at
         // page=1 and perPage=10, the experiment "e-1" must not turn up in the query, and the
         // empty project must.
         return errorOf(c.ListDiscoveryRuns(x, "", {"", "e-1", 0, 0}));
       },
       "GET", runs, "page=1&perPage=10&projectId=", std::nullopt, Page(json::array(), 1, false)},
      {"list with status and paging",
       [](StrellClient& c, const Context& x) {
         // The paging given here replaces the defaults, and the status now joins the query.
         return errorOf(c.ListDiscoveryRuns(x, "p-1", {"running", "", 2, 5}));
       },
       "GET", runs, "page=2&perPage=5&projectId=p-1&status=running", std::nullopt,
       Page(json::array(), 2, false)},
      {"get",
       [](StrellClient& c, const Context& x) { return errorOf(c.GetDiscoveryRun(x, "run-1")); },
       "GET", runs + "/run-1", "", std::nullopt, run},
      {"update with nothing",
       [](StrellClient& c, const Context& x) {
         // The counterpart of the smallest create: an update has no defaults, so nothing set means
         // an empty object.
         return errorOf(c.UpdateDiscoveryRun(x, "run-1", UpdateDiscoveryRunParams()));
       },
       "PATCH", runs + "/run-1", "", json::object(), run},
      {"update with everything",
       [&](StrellClient& c, const Context& x) {
         return errorOf(c.UpdateDiscoveryRun(x, "run-1", update));
       },
       "PATCH", runs + "/run-1", "",
       json{{"status", "cancelled"},
            {"agentRunId", "ar-1"},
            {"runnerName", "gpu-box"},
            {"runningContext", "notes"},
            {"taskDescription", "t2"},
            {"setupStep", "confirm"},
            {"modelId", "model-b"},
            {"reviewModels", {"r2"}},
            {"useLlmMetrics", false},
            {"scriptId", "s-2"},
            {"baselineValidationId", "val-2"},
            {"numVersions", 12},
            {"mode", "automatic"},
            {"executionMode", "benchmark"},
            {"evaluationMode", "fixed"},
            {"evaluationRepetitions", 2},
            {"maxRepetitions", 5}},
       run},
      {"delete",
       [](StrellClient& c, const Context& x) { return c.DeleteDiscoveryRun(x, "run-1").error(); },
       "DELETE", runs + "/run-1", "", std::nullopt, R"({"deleted": true})"},
      {"continue",
       [](StrellClient& c, const Context& x) {
         // The served run has a version count, so the restart is settled by this one request. An
         // answer without the count would set off a read of the run as well, which has a test of
         // its own below.
         return errorOf(c.ContinueDiscoveryRun(x, "run-1", 3));
       },
       "POST", runs + "/run-1/continue", "", json{{"additionalVersions", 3}}, run},
      {"complete the set-up",
       [](StrellClient& c, const Context& x) {
         // An empty object is expected and not an absent body, although the call has no options.
         return errorOf(c.CompleteDiscoverySetup(x, "run-1"));
       },
       "POST", runs + "/run-1/setup/complete", "", json::object(), run},
      {"propose a metric with an empty prompt",
       [](StrellClient& c, const Context& x) {
         // An empty prompt is still a key in the body, unlike the optional prompt of the
         // regenerate call.
         return errorOf(c.ProposeDiscoveryMetric(x, "run-1", ""));
       },
       "POST", runs + "/run-1/metrics-schema/propose", "", json{{"prompt", ""}}, run},
      {"regenerate with nothing",
       [](StrellClient& c, const Context& x) {
         // The source "agent" comes from the defaults of the request; the empty prompt leaves no
         // trace.
         return errorOf(c.RegenerateDiscoveryMetricsSchema(x, "run-1", {}));
       },
       "POST", runs + "/run-1/metrics-schema/regenerate", "", json{{"source", "agent"}}, run},
      {"regenerate with a source and a prompt",
       [](StrellClient& c, const Context& x) {
         return errorOf(
             c.RegenerateDiscoveryMetricsSchema(x, "run-1", {"runner", "focus on memory"}));
       },
       "POST", runs + "/run-1/metrics-schema/regenerate", "",
       json{{"source", "runner"}, {"prompt", "focus on memory"}}, run},
      {"set the schema without names, units or directions",
       [&](StrellClient& c, const Context& x) {
         // The input does have a name, a unit and a direction. What the row checks is that they
         // stay behind and only the five keys of schemaOnWire are sent.
         return errorOf(c.UpdateDiscoveryMetricsSchema(x, "run-1", schema));
       },
       "PATCH", runs + "/run-1/metrics-schema", "", json{{"metricsSchema", schemaOnWire}}, run},
      {"set an empty schema",
       [](StrellClient& c, const Context& x) {
         // An empty schema has to arrive as [], since a body without the key would not say that
         // the schema is empty.
         return errorOf(c.UpdateDiscoveryMetricsSchema(x, "run-1", {}));
       },
       "PATCH", runs + "/run-1/metrics-schema", "", json{{"metricsSchema", json::array()}}, run},
      {"set the baseline with nothing",
       [](StrellClient& c, const Context& x) {
         // The identifiers vanish when empty, but the schema key remains with [].
         return errorOf(c.UpdateDiscoveryRunBaseline(x, "run-1", {}));
       },
       "POST", runs + "/run-1/baseline", "", json{{"metricsSchema", json::array()}}, run},
      {"set the baseline with everything",
       [&](StrellClient& c, const Context& x) {
         // The first three values are the observation group, the changeset and the version sha.
         // All are strings, so a swap would compile and only the expected body would reveal it.
         return errorOf(c.UpdateDiscoveryRunBaseline(x, "run-1", {"g0", "c-1", "abc", schema}));
       },
       "POST", runs + "/run-1/baseline", "",
       json{{"observationGroupId", "g0"},
            {"changesetId", "c-1"},
            {"versionSha", "abc"},
            {"metricsSchema", schemaOnWire}},
       run},
      {"execute the baseline with nothing",
       [](StrellClient& c, const Context& x) {
         // Flags left false are absent from the body, not sent as false.
         return errorOf(c.ExecuteDiscoveryBaseline(x, "run-1", {}));
       },
       "POST", runs + "/run-1/baseline/execute", "", json::object(),
       R"({"runId": "run-1", "dispatched": true})"},
      {"execute the baseline with everything",
       [](StrellClient& c, const Context& x) {
         // In order: fresh, top-up, mode, repetitions and their maximum. 3 and 8 differ so that a
         // mix-up of the two counts would be seen.
         return errorOf(c.ExecuteDiscoveryBaseline(x, "run-1", {true, true, "until_stable", 3, 8}));
       },
       "POST", runs + "/run-1/baseline/execute", "",
       json{{"fresh", true},
            {"topUp", true},
            {"evaluationMode", "until_stable"},
            {"evaluationRepetitions", 3},
            {"maxRepetitions", 8}},
       R"({"runId": "run-1", "dispatched": true})"},
  });
}

// The same kind of table for versions and experiments. Several rows pass a parameter that must not
// be sent, or leave out one that the client fills in.
TEST_F(DiscoveryRunsTest, VersionAndExperimentRequestShapes) {
  // One version record, served to the rows that read or write a version.
  const std::string version = json{
      {"id", "v-1"},
      {"discoveryRunId", "run-1"},
      {"versionNumber", 1},
      {"lifecycle", "completed"},
      {"executionStatus", "success"},
      {"experimentId", "e-1"}}.dump();
  const std::string experiment = json{
      {"id", "e-1"},
      {"discoveryRunId", "run-1"},
      {"title", "Cache"},
      {"hypothesis", "less work"},
      {"status", "draft"}}.dump();
  const std::string runs = "/api/code/discovery/runs";
  CheckShapes({
      {"list versions: status and experiment are not sent",
       [](StrellClient& c, const Context& x) {
         // The params type is shared with the other lists, so a status and an experiment can be
         // given, but only the paging belongs in this query.
         return errorOf(c.ListDiscoveryVersions(x, "run-1", {"running", "e-1", 0, 0}));
       },
       "GET", runs + "/run-1/versions", "page=1&perPage=10", std::nullopt,
       Page(json::array(), 1, false)},
      {"list versions with paging",
       [](StrellClient& c, const Context& x) {
         // A page size of 200 goes out unchanged.
         return errorOf(c.ListDiscoveryVersions(x, "run-1", {"", "", 3, 200}));
       },
       "GET", runs + "/run-1/versions", "page=3&perPage=200", std::nullopt,
       Page(json::array(), 3, false)},
      {"get a version",
       [](StrellClient& c, const Context& x) { return errorOf(c.GetDiscoveryVersion(x, "v-1")); },
       "GET", "/api/code/discovery/versions/v-1", "", std::nullopt, version},
      {"create a version with nothing",
       [](StrellClient& c, const Context& x) {
         // The experiment ID is sent even when empty, and createdBy falls back to "agent". The
         // remaining fields are left out.
         return errorOf(c.CreateDiscoveryVersion(x, "run-1", {}));
       },
       "POST", runs + "/run-1/versions", "", json{{"experimentId", ""}, {"createdBy", "agent"}},
       version},
      {"create a version with everything",
       [](StrellClient& c, const Context& x) {
         // The order is experiment, rationale, changeset, sha, observation group and author.
         // "user" replaces the "agent" that the row before expects.
         return errorOf(
             c.CreateDiscoveryVersion(x, "run-1", {"e-1", "because", "c-1", "abc", "g1", "user"}));
       },
       "POST", runs + "/run-1/versions", "",
       json{{"experimentId", "e-1"},
            {"createdBy", "user"},
            {"llmRationale", "because"},
            {"changesetId", "c-1"},
            {"versionSha", "abc"},
            {"observationGroupId", "g1"}},
       version},
      {"update a version with nothing",
       [](StrellClient& c, const Context& x) {
         return errorOf(c.UpdateDiscoveryVersion(x, "v-1", {}));
       },
       "PATCH", "/api/code/discovery/versions/v-1", "", json::object(), version},
      {"update a version with everything",
       [](StrellClient& c, const Context& x) {
         // A score of 0.0 is a real score and must be sent; the row before shows that an unset one
         // is left out.
         return errorOf(c.UpdateDiscoveryVersion(
             x, "v-1", {"completed", 0.0, "success", "g1", "c-1", "abc", "why"}));
       },
       "PATCH", "/api/code/discovery/versions/v-1", "",
       json{{"lifecycle", "completed"},
            {"fitnessScore", 0.0},
            {"executionStatus", "success"},
            {"observationGroupId", "g1"},
            {"changesetId", "c-1"},
            {"versionSha", "abc"},
            {"llmRationale", "why"}},
       version},
      {"execute a version",
       [](StrellClient& c, const Context& x) {
         // Both the run and the version are part of the path, and the request has no body.
         return errorOf(c.ExecuteDiscoveryVersion(x, "run-1", "v-1"));
       },
       "POST", runs + "/run-1/versions/v-1/execute", "", std::nullopt,
       R"({"processId": "proc-1"})"},
      {"score a version without force",
       [](StrellClient& c, const Context& x) {
         // The force flag travels in the query and is written out even when false; the body stays
         // absent.
         return errorOf(c.ScoreDiscoveryVersion(x, "run-1", "v-1", false));
       },
       "POST", runs + "/run-1/versions/v-1/score", "force=false", std::nullopt,
       R"({"discoveryRunId": "run-1", "versionId": "v-1", "agentRunId": "ar-1"})"},
      {"score a version with force",
       [](StrellClient& c, const Context& x) {
         return errorOf(c.ScoreDiscoveryVersion(x, "run-1", "v-1", true));
       },
       "POST", runs + "/run-1/versions/v-1/score", "force=true", std::nullopt,
       R"({"discoveryRunId": "run-1", "versionId": "v-1", "agentRunId": "ar-1"})"},
      {"list experiments: the experiment is not sent",
       [](StrellClient& c, const Context& x) {
         // Here the status is sent, unlike in the version list, while the experiment is still left
         // out.
         return errorOf(c.ListDiscoveryExperiments(x, "run-1", {"queued", "e-1", 2, 20}));
       },
       "GET", runs + "/run-1/experiments", "page=2&perPage=20&status=queued", std::nullopt,
       Page(json::array(), 2, false)},
      {"get an experiment",
       [](StrellClient& c, const Context& x) {
         return errorOf(c.GetDiscoveryExperiment(x, "e-1"));
       },
       "GET", "/api/code/discovery/experiments/e-1", "", std::nullopt, experiment},
      {"create an experiment with a title and a hypothesis",
       [](StrellClient& c, const Context& x) {
         // Empty status and author become "draft" and "agent" in the body, and the two empty lists
         // leave no keys.
         return errorOf(
             c.CreateDiscoveryExperiment(x, "run-1", {"Cache", "less work", "", "", {}, {}}));
       },
       "POST", runs + "/run-1/experiments", "",
       json{{"title", "Cache"},
            {"hypothesis", "less work"},
            {"status", "draft"},
            {"createdBy", "agent"}},
       experiment},
      {"create an experiment with everything",
       [](StrellClient& c, const Context& x) {
         // The last two values are the parent experiments and the metric focus, each a list of
         // one, sent as arrays.
         return errorOf(c.CreateDiscoveryExperiment(
             x, "run-1", {"Cache", "less work", "queued", "user", {"e-0"}, {"m-time"}}));
       },
       "POST", runs + "/run-1/experiments", "",
       json{{"title", "Cache"},
            {"hypothesis", "less work"},
            {"status", "queued"},
            {"createdBy", "user"},
            {"parentExperimentIds", {"e-0"}},
            {"metricFocus", {"m-time"}}},
       experiment},
      {"update an experiment with nothing",
       [](StrellClient& c, const Context& x) {
         return errorOf(c.UpdateDiscoveryExperiment(x, "e-1", {}));
       },
       "PATCH", "/api/code/discovery/experiments/e-1", "", json::object(), experiment},
      {"update an experiment: archived false is sent",
       [](StrellClient& c, const Context& x) {
         // False for archived is a given value, so an experiment can be taken out of the archive.
         // The row before shows that an unset one is not sent.
         return errorOf(c.UpdateDiscoveryExperiment(x, "e-1", {"validated", false, "T", "H", "C"}));
       },
       "PATCH", "/api/code/discovery/experiments/e-1", "",
       json{{"status", "validated"},
            {"archived", false},
            {"title", "T"},
            {"hypothesis", "H"},
            {"conclusion", "C"}},
       experiment},
      {"delete an experiment",
       [](StrellClient& c, const Context& x) {
         // A delete returns a Status and not a Result with a value, so the error is taken from it
         // directly.
         return c.DeleteDiscoveryExperiment(x, "e-1").error();
       },
       "DELETE", "/api/code/discovery/experiments/e-1", "", std::nullopt, "{}"},
  });
}

// Looks at the other direction: what the facade makes of the service's answers, including answers
// of null.
TEST_F(DiscoveryRunsTest, AnswersAreConverted) {
  Answer("POST", S("/api/code/discovery/runs/run-1/versions/v-1/execute"), 200,
         R"({"processId": "proc-1", "runId": "run-1", "versionId": "v-1", "taskName": 3})");
  // The served answer also has a taskName, and it is a number. Neither may disturb the conversion,
  // and the key must not appear in the encoded dispatch.
  auto dispatch = client->ExecuteDiscoveryVersion(ctx, "run-1", "v-1");
  ASSERT_TRUE(dispatch.ok()) << dispatch.error().Text();
  // The comparison is exact text, so key order, the indent of two spaces and the final newline are
  // checked too.
  EXPECT_EQ(*cliio::EncodeJSON(*dispatch), R"({
  "processId": "proc-1",
  "runId": "run-1",
  "versionId": "v-1"
}
)");
  // An answer without a body record: no run, and an empty score dispatch.
  Answer("GET", S("/api/code/discovery/runs/run-9"), 200, "null");
  // A null answer is not a failure: the Result is ok and the optional inside it is empty.
  auto none = client->GetDiscoveryRun(ctx, "run-9");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  Answer("POST", S("/api/code/discovery/runs/r/versions/v/score"), 200, "null");
  // The score call has no optional in its result, so the same null gives a record whose three IDs
  // are empty strings.
  auto score = client->ScoreDiscoveryVersion(ctx, "r", "v", false);
  ASSERT_TRUE(score.ok());
  EXPECT_EQ(*cliio::EncodeJSON(*score),
            "{\n  \"runId\": \"\",\n  \"versionId\": \"\",\n  \"agentRunId\": \"\"\n}\n");

  Answer("GET", S("/api/code/discovery/runs/run-1/versions"), 200,
         Page(json::array({json{{"id", "v-1"},
                                {"discoveryRunId", "run-1"},
                                {"versionNumber", 1},
                                {"lifecycle", "completed"},
                                {"executionStatus", "success"},
                                {"experimentId", ""}}}),
              1, false, 1));
  // No page size is given, which by the request test above goes out as perPage=10. The Limit of
  // 200 checked below is therefore not an echo of what was asked for.
  auto page = client->ListDiscoveryVersions(ctx, "run-1", {});
  ASSERT_TRUE(page.ok());
  // Asserted, not just expected, because the next line indexes the first element.
  ASSERT_EQ(page->Docs.size(), 1u);
  EXPECT_EQ(page->Docs[0].ID, "v-1");
  EXPECT_EQ(page->TotalPages, 1);
  EXPECT_EQ(page->Limit, 200);
}

// Checks that the client hands on the service's status as it came, tells an unserved route apart,
// and sends a failed write only once.
TEST_F(DiscoveryRunsTest, FailuresAreTheServicesOwn) {
  Answer("GET", S("/api/code/discovery/runs/missing"), 404, R"({"detail": "run not found"})");
  // The text of the error is built from the status alone: the detail "run not found" from the body
  // does not appear in it.
  auto run = client->GetDiscoveryRun(ctx, "missing");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(APIStatusCode(run.error()), 404);
  EXPECT_EQ(run.error().Text(), "404 Not Found");
  // No answer is set up for this path in the test, and the fake server replies to it with a 404.
  auto deleted = client->DeleteDiscoveryExperiment(ctx, "missing");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(APIStatusCode(deleted.error()), 404);

  // A deployment whose service cannot score versions: a route it does not serve.
  auto score = client->ScoreDiscoveryVersion(ctx, "run-1", "v-1", false);
  ASSERT_FALSE(score.ok());
  // Callers can use this check to tell that the deployment does not offer the call, instead of
  // reading the 404 as a version that does not exist.
  EXPECT_TRUE(IsMissingRoute(score.error()));

  // Writes are not marked safe to repeat: a busy service gets one request.
  Answer("POST", S("/api/code/discovery/runs"), 503, R"({"detail": "busy"})");
  // The params are valid, so the 503 is the only reason for the failure.
  auto created = client->CreateDiscoveryRun(ctx, createParams("p-1", "t", false));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(APIStatusCode(created.error()), 503);
  // The count is the point of this step. A second POST after the 503 could create a second run if
  // the first had gone through after all.
  EXPECT_EQ(srv->Count("POST", S("/api/code/discovery/runs")), 1u);
}

// Walks through the ways ContinueDiscoveryRun can settle on a record. The steps build on each
// other: an answer set for a path stays until a later step replaces it, so their order matters.
TEST_F(DiscoveryRunsTest, ContinueReadsTheRunAgainWhenTheAnswerLacksItsCount) {
  const std::string cont = S("/api/code/discovery/runs/run-1/continue");
  const std::string get = S("/api/code/discovery/runs/run-1");
  // The two records differ in ways the asserts can see. The restart's answer has no versionCount
  // and the status "created"; the record served by the read has a count of 4.
  json lacking = RunJSON();
  lacking.erase("versionCount");
  lacking["status"] = "created";
  json fresh = RunJSON();
  fresh["versionCount"] = 4;

  // A count in the answer: no second read.
  Answer("POST", cont, 200, RunJSON().dump());
  auto run = client->ContinueDiscoveryRun(ctx, "run-1", 2);
  ASSERT_TRUE(run.ok());
  // RunJSON has a count of 1, so this value comes from the restart's own answer.
  EXPECT_EQ((*run)->VersionCount, 1);
  // Checked before the steps below, which do read the run and would spoil a count of zero.
  EXPECT_EQ(srv->Count("GET", get), 0u);

  // No count: the run as read now.
  Answer("POST", cont, 200, lacking.dump());
  Answer("GET", get, 200, fresh.dump());
  run = client->ContinueDiscoveryRun(ctx, "run-1", 2);
  ASSERT_TRUE(run.ok());
  // 4 can only come from the read, as the restart's answer had no count at all.
  EXPECT_EQ((*run)->VersionCount, 4);

  // The read fails: the continue answer, and no error.
  Answer("GET", get, 500, R"({"detail": "down"})");
  // Only the GET answer was replaced. The POST still serves the record without a count, so the
  // client has a run in hand when the read fails.
  run = client->ContinueDiscoveryRun(ctx, "run-1", 2);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  ASSERT_TRUE(run->has_value());
  // The status "created" shows that the restart's record was returned, and the absent count that
  // nothing was filled in from the earlier read.
  EXPECT_EQ((*run)->Status, "created");
  EXPECT_FALSE((*run)->VersionCount);

  // No run in the answer and none readable: no run.
  Answer("POST", cont, 200, "null");
  // The read still fails with the 500 from the step before. Null is not the same as {}: the method
  // returns an empty optional here and not ErrEmptyResponse.
  run = client->ContinueDiscoveryRun(ctx, "run-1", 2);
  ASSERT_TRUE(run.ok());
  EXPECT_FALSE(run->has_value());

  // The continue itself fails: its error.
  Answer("POST", cont, 409, R"({"detail": "still running"})");
  // The restart's error leaves the method before any read, so the caller sees the 409 and not the
  // 500 that the read would still give.
  run = client->ContinueDiscoveryRun(ctx, "run-1", 2);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(APIStatusCode(run.error()), 409);
}

}  // namespace
}  // namespace corvane
