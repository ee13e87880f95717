// Tests of the validation operations and their verdicts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/runtime/client.h"
#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/strell/testing_test.h"
#include "lib/base/time.h"
#include "lib/net/http.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One answer with the awkward shapes in it: nulls, a zero time, times with different offsets, and
// a second iteration that has a start but no finish. It also holds fields such as processId,
// scriptName and updatedAt, which the expected JSON below does not contain.
const char* const kValidation = R"({
  "id": "val-1", "processId": null, "changesetId": "c1", "scriptId": "s1", "scriptName": "bench",
  "versionSha": "v3", "evaluationMode": "until_stable", "evaluationRepetitions": 5,
  "maxRepetitions": null, "stabilityTargetPct": 2.5, "customWorkerName": "w1", "status": "success",
  "createdAt": "2024-06-01T10:00:00+02:00", "updatedAt": "0001-01-01T00:00:00Z",
  "commands": [
    {"id": "cmd-1", "validationId": "val-1", "scriptCommandId": "sc", "order": 1,
     "command": "make", "exitCode": 0, "runtime": 1.5, "cpu": null, "status": "success",
     "completedAt": "2024-06-01T10:00:02+02:00", "category": "setup", "logId": "log-1",
     "converged": true,
     "iterations": [
       {"id": "i1", "resultId": "cmd-1", "index": 0, "exitCode": null,
        "startedAt": "2024-06-01T10:00:00.5Z", "finishedAt": "2024-06-01T12:00:02+02:00",
        "logId": "log-2", "observationId": null, "createdAt": "2024-06-01T10:00:00Z"},
       {"id": "i2", "resultId": "cmd-1", "index": 1, "exitCode": 3,
        "startedAt": "2024-06-01T10:00:03Z", "createdAt": "2024-06-01T10:00:00Z"}]}]
})";

class ValidationOpsTest : public StrellCoreTest {};

// Checks the conversion twice, on the typed record and on the exact JSON text, so a change in
// field order or in the handling of nulls shows up here.
TEST_F(ValidationOpsTest, ConversionAndJSON) {
  Answer("GET", S("/api/code/projects/p1/changesets/validations/val-1"), 200, kValidation);
  auto v = client->GetChangesetValidation(ctx, "p1", "val-1");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  ASSERT_EQ(v->Commands.size(), 1u);
  ASSERT_EQ(v->Commands[0].Iterations.size(), 2u);
  ASSERT_TRUE(v->Commands[0].Iterations[0].Runtime);
  // The finish at 12:00:02+02:00 is 10:00:02Z, and the start is 10:00:00.5Z, which leaves 1.5
  // seconds. Comparing the clock times without their offsets would be two hours out.
  EXPECT_DOUBLE_EQ(*v->Commands[0].Iterations[0].Runtime, 1.5);
  EXPECT_FALSE(v->Commands[0].Iterations[1].Runtime);  // only a start
  // Absent values are treated in two ways. A command prints null for cpu, memory and
  // iterationsTaken, while an iteration leaves out a missing logId or finishedAt, and the
  // validation leaves out its null maxRepetitions. The iteration's finish is printed in UTC, but
  // createdAt and completedAt keep their +02:00.
  EXPECT_EQ(*cliio::EncodeJSON(*v), R"({
  "id": "val-1",
  "changesetId": "c1",
  "versionSha": "v3",
  "status": "success",
  "customWorkerName": "w1",
  "createdAt": "2024-06-01T10:00:00+02:00",
  "commands": [
    {
      "id": "cmd-1",
      "order": 1,
      "command": "make",
      "logId": "log-1",
      "exitCode": 0,
      "runtime": 1.5,
      "cpu": null,
      "memory": null,
      "status": "success",
      "completedAt": "2024-06-01T10:00:02+02:00",
      "category": "setup",
      "iterationsTaken": null,
      "converged": true,
      "iterations": [
        {
          "index": 0,
          "exitCode": null,
          "startedAt": "2024-06-01T10:00:00.5Z",
          "finishedAt": "2024-06-01T10:00:02Z",
          "logId": "log-2"
        },
        {
          "index": 1,
          "exitCode": 3,
          "startedAt": "2024-06-01T10:00:03Z"
        }
      ]
    }
  ],
  "evaluationMode": "until_stable",
  "evaluationRepetitions": 5,
  "stabilityTargetPct": 2.5
}
)");

  // An empty answer is an empty record; its commands are null.
  Answer("GET", S("/api/code/projects/p1/changesets/validations/val-2"), 200, "{}");
  // The result variable is reused, so this also replaces the full record of the first call.
  v = client->GetChangesetValidation(ctx, "p1", "val-2");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(*cliio::EncodeJSON(*v),
            "{\n  \"id\": \"\",\n  \"changesetId\": \"\",\n  \"versionSha\": \"\",\n  "
            "\"commands\": null\n}\n");

  // No route was registered for val-3, and the fake service answers 404. The status can still be
  // read from the error after the operation has put its own text in front.
  auto gone = client->GetChangesetValidation(ctx, "p1", "val-3");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "failed to get changeset validation: 404 Not Found");
  EXPECT_EQ(APIStatusCode(gone.error()), 404);
}

TEST_F(ValidationOpsTest, Create) {
  const std::string path = S("/api/code/projects/p1/changesets/c1/versions/v3/validate");
  Answer("POST", path, 200, kValidation);
  auto v = client->CreateChangesetValidation(ctx, "p1", "c1", "v3", {});
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->ID, "val-1");
  // Only() also checks that a single request was sent. Of an empty request just the default mode
  // goes out; no empty strings or zero counts appear in the body.
  EXPECT_EQ(Body(Only()), json::parse(R"({"evaluationMode":"fixed"})"));

  // Only() looks at the whole log, so the first request has to be cleared away before the second
  // is checked.
  srv->ClearRequests();
  // The braces fill the request by position: script, worker, user, mode, evaluation repetitions 3,
  // maximum repetitions 9. Reordering the struct's fields would break this call, or swap values
  // without a compile error where the types match.
  ASSERT_TRUE(client
                  ->CreateChangesetValidation(ctx, "p1", "c1", "v3",
                                              {"s1", "w1", "u-1", "until_stable", 3, 9})
                  .ok());
  EXPECT_EQ(Body(Only()), json::parse(R"({"scriptId":"s1","customWorkerName":"w1","userId":"u-1",
      "evaluationMode":"until_stable","evaluationRepetitions":3,"maxRepetitions":9})"));

  // 409 is not among the statuses that are retried. The error text carries the status line and not
  // the "runner busy" detail.
  Answer("POST", path, 409, R"({"detail":"runner busy"})");
  v = client->CreateChangesetValidation(ctx, "p1", "c1", "v3", {});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Text(), "failed to create changeset validation: 409 Conflict");
}

// Builds one page of the paged answer. totalDocs and pagingCounter are fixed whatever the
// documents are, because the search decides by docs, page, totalPages and hasNextPage alone.
json StatsPage(json docs, int page, int pages, bool next) {
  return {
      {"docs", std::move(docs)}, {"totalDocs", 0},          {"totalPages", pages}, {"page", page},
      {"pagingCounter", 1},      {"hasPrevPage", page > 1}, {"hasNextPage", next}};
}
// Rows differ only in metric and aggregator. The null std exercises the optional field, and ste
// and observationCount are sent although the resulting record does not show them.
json Stat(const char* metric, const char* aggregator) {
  return {{"metricId", metric}, {"aggregator", aggregator},
          {"value", 2.0},       {"mean", 2.5},
          {"std", nullptr},     {"ste", 0.1},
          {"min", 1.0},         {"max", 4.0},
          {"count", 3},         {"observationCount", 3}};
}

// The queued answers are used up in order, so the sequence below is the script of the walk: page
// 1, a busy answer, page 2, then an empty page 3.
TEST_F(ValidationOpsTest, MetricStats) {
  const std::string path = S("/api/code/projects/p1/metric/values/stats");
  srv->Enqueue(
      "POST", path,
      fake::Answer::JSON(200, StatsPage(json::array({Stat("m1", "median")}), 1, 3, true).dump()));
  // The transport handles this one beneath the page loop, so the loop does not see it and page 2
  // is simply asked for again.
  srv->Enqueue("POST", path, fake::Answer::JSON(503, R"({"detail":"busy"})"));
  srv->Enqueue(
      "POST", path,
      fake::Answer::JSON(200, StatsPage(json::array({Stat("m2", "mean")}), 2, 3, true).dump()));
  // This page still claims a next one; the missing documents are what stops the walk first.
  srv->Enqueue("POST", path, fake::Answer::JSON(200, StatsPage(json::array(), 3, 3, true).dump()));
  auto stats = client->SearchValidationMetricStats(ctx, "p1", "val-1");
  ASSERT_TRUE(stats.ok()) << stats.error().Text();
  // Expected log: page 1, page 2 answered 503, page 2 again, page 3. That is why index 3 carries
  // page 3.
  auto reqs = StrellRequests();
  ASSERT_EQ(reqs.size(), 4u);  // the busy answer was sent again: safe to repeat
  EXPECT_EQ(reqs[0].Param("page"), "1");
  EXPECT_EQ(reqs[0].Param("perPage"), "200");
  EXPECT_EQ(reqs[3].Param("page"), "3");  // the empty page ends it
  EXPECT_EQ(Body(reqs[0]), json::parse(R"({"validationIds":["val-1"]})"));
  // The name stays empty because the search does not fill it in. Whole doubles print without a
  // decimal point, 2.0 as 2.
  EXPECT_EQ(*cliio::EncodeJSON(*stats), R"([
  {
    "metricId": "m1",
    "name": "",
    "aggregator": "median",
    "value": 2,
    "mean": 2.5,
    "std": null,
    "min": 1,
    "max": 4,
    "count": 3
  },
  {
    "metricId": "m2",
    "name": "",
    "aggregator": "mean",
    "value": 2,
    "mean": 2.5,
    "std": null,
    "min": 1,
    "max": 4,
    "count": 3
  }
]
)");

  // The last page by the total, and statistics pooled across validations.
  srv->ClearRequests();
  json pooled = Stat("m1", "median");
  // Covers the other side of the optional field: the first part of the test had only null here.
  pooled["std"] = 0.5;
  srv->Enqueue("POST", path,
               fake::Answer::JSON(200, StatsPage(json::array({pooled}), 1, 1, true).dump()));
  stats = client->SearchValidationMetricStats(ctx, "p1", "val-1");
  ASSERT_TRUE(stats.ok());
  // The page says hasNextPage but is page 1 of 1, so a single request proves that the total ends
  // the walk.
  EXPECT_EQ(StrellRequests().size(), 1u);
  ASSERT_TRUE((*stats)[0].Std);
  EXPECT_EQ(*(*stats)[0].Std, 0.5);

  // Removing the key leaves the aggregator empty in the decoded row. The valid m0 row comes first,
  // which shows that rows already accepted do not rescue the search.
  json unpooled = Stat("m1", "mean");
  unpooled.erase("aggregator");
  srv->Enqueue("POST", path,
               fake::Answer::JSON(
                   200, StatsPage(json::array({Stat("m0", "max"), unpooled}), 1, 1, false).dump()));
  stats = client->SearchValidationMetricStats(ctx, "p1", "val-1");
  ASSERT_FALSE(stats.ok());
  EXPECT_TRUE(lib::base::Is(stats.error(), ErrStatsNotPerValidation));
  // This error is returned as it is, without the "failed to get validation metric stats" prefix
  // the other failures get.
  EXPECT_EQ(stats.error().Text(), "this strell cannot report a validation's own measurements");

  // A 400 is not retried, so one queued answer is enough. The comparison below checks only how the
  // text begins.
  srv->Enqueue("POST", path, fake::Answer::JSON(400, R"({"detail":"bad filter"})"));
  stats = client->SearchValidationMetricStats(ctx, "p1", "val-1");
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().Text().rfind("failed to get validation metric stats: 400", 0), 0u);
}

// ---- the verdict

ChangesetValidationCommandResult Cmd(const char* command, std::optional<int64_t> exit,
                                     const char* status = "") {
  // With the default empty status a command is judged by its exit code alone; one with neither has
  // reported nothing.
  ChangesetValidationCommandResult c;
  c.Command = command;
  c.ExitCode = exit;
  c.Status = status;
  return c;
}
ChangesetValidationResult V(const char* status,
                            std::vector<ChangesetValidationCommandResult> cmds) {
  ChangesetValidationResult v;
  v.Status = status;
  v.Commands = std::move(cmds);
  return v;
}

TEST(ValidationFailedTest, Cases) {
  struct Case {
    const char* name;
    std::optional<ChangesetValidationResult> v;
    const char* process;
    bool failed;
    const char* reason;
  };
  // Many rows set two signs against each other and so pin the order of the checks in
  // ValidationFailed. In "failed validation" both commands exited 0 and the validation's own
  // status still decides. In the last row the process status must win over the missing result, or
  // SettleValidation would wait for results that will not come.
  const Case cases[] = {
      {"exit code wins over success", V("success", {Cmd("make", 0), Cmd("make bench", 2)}),
       "success", true, "failed: make bench exited 2"},
      {"cancelled command", V("running", {Cmd("make", std::nullopt, "cancelled")}), "success", true,
       "cancelled: make"},
      {"failed validation", V("failed", {Cmd("a", 0), Cmd("b", 0)}), "success", true, "failed"},
      {"no result, failed process", std::nullopt, "failed", true, "failed"},
      {"no result, cancelled process", std::nullopt, "cancelled", true, "cancelled"},
      {"no result, succeeded process", std::nullopt, "success", false, ""},
      {"success without commands", V("success", {}), "success", false, ""},
      {"all commands reported", V("running", {Cmd("a", 0), Cmd("b", std::nullopt, "success")}),
       "success", false, ""},
      {"running without commands", V("running", {}), "success", true,
       "recorded no result (running, no commands ran)"},
      {"no status, none reported", V("", {Cmd("a", std::nullopt), Cmd("b", std::nullopt)}),
       "success", true,
       "recorded no result (no status, and none of its 2 command(s) reported one)"},
      {"some reported", V("running", {Cmd("a", 0), Cmd("b", std::nullopt), Cmd("c", std::nullopt)}),
       "running", true,
       "recorded no result (running, and only 1 of its 3 command(s) reported one)"},
      {"failed process beats no result", V("running", {}), "failed", true, "failed"},
  };
  for (const Case& c : cases) {
    // Names the row in the output of a failed expectation; the checks are the same for each row.
    SCOPED_TRACE(c.name);
    ValidationVerdict got = ValidationFailed(c.v, c.process);
    EXPECT_EQ(got.Failed, c.failed);
    EXPECT_EQ(got.Reason, c.reason);
  }
  // The prefix alone decides; whatever follows it is free text.
  EXPECT_TRUE(IsNoResult("recorded no result (x)"));
  EXPECT_FALSE(IsNoResult("failed"));
  for (const char* s : {"success", "failed", "cancelled"})
    EXPECT_TRUE(IsTerminalExecutionStatus(s));
  for (const char* s : {"running", "pending", ""}) EXPECT_FALSE(IsTerminalExecutionStatus(s));
  EXPECT_TRUE(IsFailedExecutionStatus("cancelled"));
  EXPECT_FALSE(IsFailedExecutionStatus("success"));
}

// ---- settling

lib::base::Error OpErr(int status) {
  // For 503 the text is "503 Service Unavailable". The payload is the API client's error type, so
  // the polling code and APIStatusCode meet the kind of error a real call would give.
  std::string text = std::to_string(status) + " " + std::string(lib::net::StatusText(status));
  return lib::base::Error::WithPayload(text, runtime::GenericOpenAPIError{"{}", text, {}});
}

// Runs SettleValidation against scripted answers and a fake clock, so waits of a minute cost no
// real time. The output streams are captured during each test and put back afterwards.
class SettleTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = cliio::SetStreams({&out_, &err_, 0}); }
  void TearDown() override { cliio::SetStreams(saved_); }

  // A getter that answers from a script, the last step repeated.
  struct Step {
    lib::base::Error err;
    std::optional<ChangesetValidationResult> v;
  };
  // `steps` needs at least one entry, because the last one is looked up by size() - 1.
  ValidationGetter Script(std::vector<Step> steps) {
    // The steps are captured by copy since the getter outlives this call. It also holds `this` for
    // the counter, so it must not be used after the fixture is gone.
    return [this, steps](const Context&) -> Result<std::optional<ChangesetValidationResult>> {
      // With two steps, calls 0, 1, 2 and 3 answer from steps 0, 1, 1 and 1.
      const Step& s = steps[std::min<size_t>(calls, steps.size() - 1)];
      ++calls;
      if (s.err) return s.err;
      return s.v;
    };
  }

  // Both the count that tests check and the position in the script. A test that starts a second
  // script has to set it back to 0, or that script would begin in the middle.
  int calls = 0;
  lib::base::FakeClock clock_;
  // Holds a reference to clock_, so it has to be declared after it: members are built in this
  // order and destroyed in reverse.
  lib::base::ScopedClock scoped_{clock_};
  std::ostringstream out_, err_;
  cliio::Streams saved_{nullptr, nullptr, 0};
};

TEST_F(SettleTest, KeepsPollingUntilTheResultsAreIn) {
  // One of two commands has reported, which is a missing result and not a failure, so with a
  // succeeded process the wait goes on.
  auto pending = V("running", {Cmd("a", 0), Cmd("b", std::nullopt)});
  auto done = V("success", {Cmd("a", 0), Cmd("b", 0)});
  // The 503 in the middle counts as passing: the poll after it goes on as usual, and the fourth
  // answer settles the matter.
  auto got = SettleValidation(Context::Background(),
                              Script({{{}, pending}, {OpErr(503), {}}, {{}, pending}, {{}, done}}),
                              "success", 1min, 3s);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(got->Failed);
  EXPECT_EQ(got->Reason, "");
  ASSERT_TRUE(got->Last);
  EXPECT_EQ(got->Last->Status, "success");
}

TEST_F(SettleTest, TimeOutReportsTheLastValidation) {
  auto pending = V("running", {Cmd("a", 0), Cmd("b", std::nullopt)});
  auto got = SettleValidation(Context::Background(), Script({{{}, pending}}), "success", 10s, 3s);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(calls, 4);  // at 0, 3, 6 and 9 seconds: none can start at the deadline
  EXPECT_TRUE(got->Failed);
  EXPECT_EQ(got->Reason,
            "recorded no result (running, and only 1 of its 2 command(s) reported one)");
  EXPECT_TRUE(IsNoResult(got->Reason));

  // Also when the last poll failed in passing.
  calls = 0;
  // The first poll reads a pending validation and each later one fails with 502. The verdict of
  // the first read is what comes back at the time-out.
  got = SettleValidation(Context::Background(), Script({{{}, pending}, {OpErr(502), {}}}),
                         "success", 10s, 3s);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_TRUE(IsNoResult(got->Reason));
}

TEST_F(SettleTest, SettlesAtTheFirstRead) {
  // A failed process, or a verdict that waits on nothing.
  auto pending = V("running", {Cmd("a", std::nullopt)});
  // The process status decides before the missing result is considered, so the reason is the bare
  // status word and no second poll is made.
  for (const char* process : {"failed", "cancelled"}) {
    calls = 0;
    auto got = SettleValidation(Context::Background(), Script({{{}, pending}}), process, 1min, 3s);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got->Failed);
    EXPECT_EQ(got->Reason, process);
  }
  calls = 0;
  // A successful read that finds no validation is a verdict too: not failed, no reason, and an
  // empty Last.
  auto got =
      SettleValidation(Context::Background(), Script({{{}, std::nullopt}}), "success", 1min, 3s);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(got->Failed);
  EXPECT_FALSE(got->Last);
}

TEST_F(SettleTest, Errors) {
  // A permanent failure ends it at once.
  auto got =
      SettleValidation(Context::Background(), Script({{OpErr(404), {}}}), "success", 1min, 3s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(APIStatusCode(got.error()), 404);

  // Passing failures until the time-out, nothing read: the wait's time-out.
  calls = 0;
  got = SettleValidation(Context::Background(), Script({{OpErr(503), {}}}), "success", 10s, 3s);
  // No poll succeeded, so there is no earlier verdict to fall back on and the time-out itself is
  // the result.
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(lib::base::Is(got.error(), ErrWaitTimeout));

  // A cancelled context.
  calls = 0;
  // Cancelled before the first poll. The error must differ from a time-out, because a time-out may
  // be turned into a verdict and a cancellation may not.
  auto [cctx, cancel] = lib::base::WithCancel(Context::Background());
  cancel();
  got = SettleValidation(cctx, Script({{{}, V("running", {Cmd("a", std::nullopt)})}}), "success",
                         1min, 3s);
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(lib::base::Is(got.error(), ErrWaitTimeout));
}

}  // namespace
}  // namespace corvane
