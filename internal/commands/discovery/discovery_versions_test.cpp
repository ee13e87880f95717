// Tests of `discovery versions` and `discovery versions score`.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/discovery_testing_test.h"

namespace commands::discovery {
namespace {

using namespace testing2;  // NOLINT
namespace data = fake::data;

// Runs the versions subcommands in process against a fake server and checks exit codes, output and
// the logged requests. Most cases queue an altered version document, run one command, then read
// back what was printed and sent. The documents come from the CLI's own JSON output, so building
// one is itself a request to the server. Queued answers and the request log last through a test,
// so queue order matters, and the log is cleared before counts that earlier commands would upset.
// The scoring tests add a series of poll answers, and one measures real elapsed time.
std::string versionID(int n) {
  std::string d = std::to_string(n);
  // The padding keeps IDs at 24 characters: for 3, d is "3", so the prefix is followed by 17 zeros
  // and the digit. A number of more than 18 digits would make the subtraction wrap around.
  return "6651f1" + std::string(18 - d.size(), '0') + d;
}
const std::string kV1 = versionID(1);  // completed, scored
const std::string kV2 = versionID(2);  // completed, scored
const std::string kV3 = versionID(3);  // generation_failed, never ran
const std::string kV5 = versionID(5);  // being scored
// Ends in a slash because tests append the version ID directly. This path names no run, unlike
// kFastjsonVersions, which lies under one.
const std::string kVersion = strell("/api/code/discovery/versions/");
const std::string kFastjsonRun = strell("/api/code/discovery/runs/") + data::kDiscoveryRunFastjson;
const std::string kFastjsonVersions = kFastjsonRun + "/versions";
const std::string kClarity = "6652e1000000000000000003";

class VersionsTest : public Fixture {
 protected:
  json Version(const std::string& id, const json& patch = json::object()) {
    // The patch is a JSON merge patch, so a null member removes that member from the document
    // instead of setting it to null. The call performs a real GET of the version, which is logged
    // and would use up an answer already queued for that path.
    return Doc({"discovery", "versions", "get", id}, patch);
  }
};

TEST_F(VersionsTest, ListPagesAndAll) {
  // Five versions at four a page make two pages, so the footer must offer page 2, and v5 appears
  // only in the second listing.
  auto r = Run({"discovery", "versions", "list", data::kDiscoveryRunFastjson, "--per-page", "4"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Versions (5 total)\n\n✓ " + kV1 +
                             "  (v1)\n  lifecycle=completed execution=success "
                             "composite_score=0.6200\n\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "○ " + kV3 +
                             "  (v3)\n  lifecycle=generation_failed execution=skipped "
                             "composite_score=-\n  The generated patch did not compile: "
                             "src/number.c:88: 'load64' undeclared\n\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "Page 1 of 2\nUse --page 2 for the next page, or --all for every page\n"))
      << r.out;

  r = Run({"discovery", "versions", "list", data::kDiscoveryRunFastjson, "--page", "2",
           "--per-page", "4"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out,
                  "(v5)\n  lifecycle=scoring execution=success composite_score=- "
                  "score_state=awaiting_judgement\n"))
      << r.out;

  // The two listings above read the same path, so without this the count of three pages below
  // would include them.
  Fake().ClearRequests();
  r = Run({"--output-format", "json", "discovery", "versions", "list", data::kDiscoveryRunFastjson,
           "--all", "--per-page", "2"});
  ASSERT_EQ(r.code, 0) << r;
  auto pages = RequestsTo("GET", kFastjsonVersions);
  // Five versions at two a page take three requests, holding 2, 2 and 1 documents.
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].Param("page"), std::to_string(i + 1));
    EXPECT_EQ(pages[i].Param("perPage"), "2");
  }
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"].size(), 5u);
  EXPECT_EQ(doc["docs"][4]["id"], kV5);
  // The merged result describes itself as a single page: the total is 5 and there is no next page,
  // while limit still reports the requested page size of 2.
  EXPECT_EQ(doc["totalDocs"], 5);
  EXPECT_EQ(doc["limit"], 2);
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["hasNextPage"], false);

  r = Run({"discovery", "versions", "list", data::kDiscoveryRunFastjson, "--all"});
  ASSERT_EQ(r.code, 0) << r;
  // With every page already printed, the paging footer has nothing to offer and must be absent.
  EXPECT_FALSE(Has(r.out, "Page ")) << r.out;
  r = Run({"discovery", "versions", "list", data::kDiscoveryRunImgresize});
  EXPECT_EQ(r.out, "No versions found.\n");
}

TEST_F(VersionsTest, GetAndLogs) {
  auto r = Run({"discovery", "versions", "get", kV3});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Discovery Version\n\n" + row("Version ID", kV3) +
                             row("Run ID", data::kDiscoveryRunFastjson) +
                             row("Version Number", "3") + row("Lifecycle", "generation_failed") +
                             row("Execution Status", "skipped") + row("Composite Score", "-")))
      << r.out;
  EXPECT_TRUE(Has(r.out, row("Why It Stopped",
                             "The generated patch did not compile: "
                             "src/number.c:88: 'load64' undeclared")))
      << r.out;
  // The failure reason is already printed in the details, so the pointer to the logs is left out.
  EXPECT_FALSE(Has(r.out, "Why did it fail?")) << r.out;
  EXPECT_TRUE(Has(
      r.out, row("Web UI", Fake().BaseURL() + "/projects/" + data::kProjectFastjson + "/discover/" +
                               data::kDiscoveryRunFastjson + "/versions/" + kV3)))
      << r.out;

  r = Run({"discovery", "versions", "get", kV1});
  EXPECT_TRUE(Has(r.out, row("Composite Score", "0.6200"))) << r.out;
  EXPECT_TRUE(Has(r.out, row("Metric Values", "map[" + kClarity + ":7.5]"))) << r.out;

  // The argument is built before Enqueue runs, so Version reads the stored document and the
  // altered copy is left for the command that follows.
  Enqueue("GET", kVersion + kV1, Version(kV1, {{"executionStatus", "failed"}}));
  r = Run({"discovery", "versions", "get", kV1});
  EXPECT_TRUE(Has(r.out, "\nWhy did it fail? corvane discovery versions logs " + kV1 + "\n"))
      << r.out;
  // The null removes failureReason. With no reason to show, the command must explain that the
  // version never ran, rather than point to a log that does not exist.
  Enqueue("GET", kVersion + kV3, Version(kV3, {{"failureReason", nullptr}}));
  r = Run({"discovery", "versions", "get", kV3});
  EXPECT_TRUE(Has(r.out, "\nNo execution log: this version never ran (see Lifecycle).\n")) << r.out;

  r = Run({"discovery", "versions", "logs", kV3});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "No execution log for this version (lifecycle=generation_failed, execution=skipped).\n"
            "Versions that fail at generation never run, so they have no execution log.\n");
  r = Run({"--output-format", "json", "discovery", "versions", "logs", kV3});
  ASSERT_EQ(r.code, 0) << r;
  // JSON mode prints an empty array in place of the explanatory text, so the output still parses.
  EXPECT_EQ(r.out, "[]\n");
  r = Run({"discovery", "versions", "logs", kV1});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "  info   Queued on runner default\n")) << r.out;
}

TEST_F(VersionsTest, Execute) {
  auto r = Run({"discovery", "versions", "execute", kV1});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Version execution dispatched.\n  Process ID:")) << r.out;
  EXPECT_TRUE(Has(r.out, row("Task", "discovery-version-1"))) << r.out;
  EXPECT_TRUE(Has(
      r.out, "/discover/" + std::string(data::kDiscoveryRunFastjson) + "/versions/" + kV1 + "\n"))
      << r.out;

  Fake().ClearRequests();
  r = Run({"--output-format", "json", "discovery", "versions", "execute",
           data::kDiscoveryRunFastjson, kV2, "--eval-runs", "20"});
  ASSERT_EQ(r.code, 0) << r;
  // The warning goes to stderr, which keeps stdout parseable as JSON below.
  EXPECT_TRUE(Has(r.err,
                  "Warning: 'discovery versions execute <run-id> <version-id>' is "
                  "deprecated; use 'discovery versions execute <version-id>'"))
      << r.err;
  // The older form supplies the run ID itself, so the version need not be read to find it.
  EXPECT_TRUE(RequestsTo("GET", kVersion + kV2).empty());
  // The --eval-runs value is saved on the run, not on the version: 20 arrives as
  // evaluationRepetitions in a PATCH of the run.
  auto saved = Bodies("PATCH", kFastjsonRun);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["evaluationRepetitions"], 20);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["versionId"], kV2);
  EXPECT_TRUE(Has(doc["webUrl"].get<std::string>(), "/versions/" + kV2));

  r = Run({"discovery", "versions", "execute", "a", "b", "c"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "accepts between 1 and 2 arg(s), received 3")) << r.err;

  Enqueue("GET", kVersion + kV1, Version(kV1, {{"discoveryRunId", ""}}));
  // Drops the PATCH left by the --eval-runs 20 command above, which would otherwise fail the check
  // that nothing was saved.
  Fake().ClearRequests();
  r = Run({"discovery", "versions", "execute", kV1, "--eval-runs", "5"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "version " + kV1 + " does not identify its discovery run\n");
  // The run must be identified before its repetitions can be saved, so the command fails without
  // changing anything.
  EXPECT_TRUE(RequestsTo("PATCH", kFastjsonRun).empty());
}

TEST_F(VersionsTest, UpdateGuardsTheScore) {
  const std::string notScored =
      "has not been scored (%s), so --fitness would give it a Composite score nothing measured, "
      "and the run's next recompute would clear it again";
  auto refusal = [&](int n, const std::string& where) {
    // Works on a copy so that the template keeps its %s for the next row. refusal(5, "scoring")
    // gives "version 5 has not been scored (scoring), so --fitness ...".
    std::string s = notScored;
    return "version " + std::to_string(n) + " " + s.replace(s.find("%s"), 2, where);
  };
  // One update command and its expected effects. A zero score must be sent as a real value, a
  // rationale alone needs no read of the version, and non-finite numbers are refused before any
  // read. Setting a finite score costs one read, which shows whether the version has been scored.
  struct Row {
    std::string id;
    std::vector<std::string> flags;
    int code;
    // The whole of stderr without its final newline. When empty, stderr is not checked.
    std::string err;
    size_t reads;  // GETs of the version
    json sent;     // members of the PATCH body; null: nothing is sent
    // Catches an update that sends a score the user did not give, as in the rationale row.
    bool fitnessSent;
  } rows[] = {
      {kV1, {"--fitness", "0"}, 0, "", 1, {{"fitnessScore", 0}}, true},
      {kV1, {"--rationale", "Hoisted"}, 0, "", 0, {{"llmRationale", "Hoisted"}}, false},
      {kV5,
       {"--fitness", "0.5"},
       1,
       refusal(5, "scoring") + "; its judge is still at work: corvane discovery versions get " +
           kV5,
       1,
       nullptr,
       false},
      {kV3,
       {"--fitness", "1"},
       1,
       refusal(3,
               "generation_failed, The generated patch did not compile: src/number.c:88: "
               "'load64' undeclared"),
       1,
       nullptr,
       false},
      {kV1,
       {"--fitness", "NaN"},
       1,
       "invalid --fitness NaN: a Composite score must be a finite number",
       0,
       nullptr,
       false},
      {kV1,
       {"--fitness", "+Inf"},
       1,
       "invalid --fitness +Inf: a Composite score must be a finite number",
       0,
       nullptr,
       false},
  };
  for (const Row& row : rows) {
    std::string label = row.id + " " + ::testing::PrintToString(row.flags);
    Fake().ClearRequests();
    std::vector<std::string> args = {"discovery", "versions", "update", row.id};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, row.code) << label << "\n" << r;
    if (!row.err.empty()) {
      EXPECT_EQ(r.err, row.err + "\n") << label;
    }
    // Counting reads as well as writes pins down where a refusal happens: 0 means the flag was
    // rejected on its own, 1 means the version's state decided it.
    EXPECT_EQ(RequestsTo("GET", kVersion + row.id).size(), row.reads) << label;
    auto bodies = Bodies("PATCH", kVersion + row.id);
    if (row.sent.is_null()) {
      EXPECT_TRUE(bodies.empty()) << label;
      continue;
    }
    ASSERT_EQ(bodies.size(), 1u) << label;
    for (const auto& [k, v] : row.sent.items()) {
      // Indexing a missing key adds it as null, so an absent member shows up here as a value
      // mismatch.
      EXPECT_EQ(bodies[0][k], v) << label;
    }
    EXPECT_EQ(bodies[0].contains("fitnessScore"), row.fitnessSent) << label;
  }
}

TEST_F(VersionsTest, UpdateNotesAnExecutionStatusTheValidationDecides) {
  const std::string note =
      "Execution status is still pending, not success: validation "
      "6652d1000000000000000001 decides it. --execution-status only shows on "
      "a version with no validation.";
  // Stands in for the server's reply to the PATCH: success was requested, but the returned version
  // is still pending, and that difference triggers the note.
  json pending = Version(kV1, {{"executionStatus", "pending"}});
  Enqueue("PATCH", kVersion + kV1, pending);
  auto r = Run({"discovery", "versions", "update", kV1, "--execution-status", "success"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Version updated!\n" + note + "\n\n" + row("Version ID", kV1))) << r.out;
  // A queued answer serves one request, so the second command needs its own.
  Enqueue("PATCH", kVersion + kV1, pending);
  r = Run({"--output-format", "json", "discovery", "versions", "update", kV1, "--execution-status",
           "success"});
  ASSERT_EQ(r.code, 0) << r;
  // In JSON mode the note moves to stderr and stdout carries just the version.
  EXPECT_TRUE(Has(r.err, note)) << r.err;
  EXPECT_EQ(json::parse(r.out)["executionStatus"], "pending");
}

// ---- scoring

// The waits run on the fixture's clock, which never waits.
class ScoreTest : public VersionsTest {
 protected:
  // The version as its first read gives it, then as each poll finds it.
  void Script(const std::vector<json>& polls) {
    // All documents are built before any is queued, because Version reads the same path and would
    // consume the answers. Two patches therefore queue three reads: the unpatched version, then
    // one for each poll. For the same reason a command should use up its script before the next
    // Script call.
    std::vector<json> docs = {Version(kV1)};
    for (const json& p : polls) docs.push_back(Version(kV1, p));
    for (const json& d : docs) Enqueue("GET", kVersion + kV1, d);
  }
  static json Value(const std::string& metric, double v) {
    // The id and observation are the same in each value made here, so values differ by metricId
    // and number alone.
    return {{"id", "6652c1000000000000000900"},
            {"metricId", metric},
            {"observationId", "6652b1000000000000000900"},
            {"observation",
             {{"id", "6652b1000000000000000900"},
              {"groupId", "6652a1000000000000000001"},
              {"validationId", "6652d1000000000000000001"}}},
            {"value", v},
            {"createdAt", "2024-08-05T12:00:00Z"}};
  }
  // The score path lies under the run although the commands are given just a version ID, so a
  // request logged here shows that the run was looked up.
  const std::string kScore = kFastjsonVersions + "/" + kV1 + "/score";
  // A listing of one page.
  static json OnePage(json docs) {
    // Counted before docs is moved into the result, since the moved-from value would no longer
    // give the size.
    const int64_t n = static_cast<int64_t>(docs.size());
    return {{"docs", std::move(docs)}, {"totalDocs", n}, {"limit", 200},
            {"totalPages", 1},         {"page", 1},      {"hasPrevPage", false},
            {"hasNextPage", false}};
  }
};

TEST_F(ScoreTest, WithoutWaitReportsTheDispatch) {
  auto r = Run({"--output-format", "json", "discovery", "versions", "score", kV1});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["dispatch"]["versionId"], kV1);
  EXPECT_EQ(doc["version"]["lifecycle"], "scoring");  // read again after the dispatch
  EXPECT_EQ(doc["judged"], json::array());
  auto sent = RequestsTo("POST", kScore);
  ASSERT_EQ(sent.size(), 1u);
  // The flag is sent explicitly as false, not left out.
  EXPECT_EQ(sent[0].Param("force"), "false");

  r = Run({"discovery", "versions", "score", kV1, "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "The run's judge is scoring version 1.\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Check on it: corvane discovery versions get " + kV1 +
                             " (it is 'scoring' until the judge finishes)\n"))
      << r.out;
  // The log was not cleared, so back() picks the forced request rather than the first dispatch.
  EXPECT_EQ(RequestsTo("POST", kScore).back().Param("force"), "true");

  // A 404 from the score path is reported as a deployment without version scoring, not as a
  // missing version.
  Enqueue("POST", kScore, {{"detail", "Not Found"}}, 404);
  r = Run({"discovery", "versions", "score", kV1});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "this Corvane deployment can't score versions yet: its Strell has no version "
            "scoring. It needs updating before 'versions score' can be used\n");
}

TEST_F(ScoreTest, WaitFollowsTheJudgeToItsEnd) {
  // Scoring, then scored: the judged values of the run's AI metrics, labels padded.
  Script({{{"lifecycle", "scoring"}},
          {{"lifecycle", "completed"}, {"fitnessScore", 0.66}, {"scoreState", nullptr}}});
  json run = Doc({"discovery", "get", data::kDiscoveryRunFastjson});
  // Adds an agent metric that has no readable name, so its row must fall back to the bare ID.
  run["metricsSchema"].push_back({{"metricId", "6652e1000000000000000009"}, {"source", "agent"}});
  Enqueue("GET", kFastjsonRun, run);
  // Three values come back but two are printed: the 1400 belongs to a metric that the run's model
  // does not judge. The named label is 39 characters and the bare ID 24, so the ID row gets 15
  // extra spaces to line up the numbers.
  json values = OnePage(json::array({Value(kClarity, 7.25), Value("6652e1000000000000000001", 1400),
                                     Value("6652e1000000000000000009", 3)}));
  const std::string search =
      strell("/api/code/projects/") + data::kProjectFastjson + "/metric/values/search";
  Enqueue("POST", search, values);
  auto r = Run({"discovery", "versions", "score", kV1, "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "Version 1 scored: Composite score 0.6600\n"
            "Judged by the run's model (the baseline's score moved by the change)\n"
            "  6652e1000000000000000009                 3.000\n"
            "  code_clarity (6652e1000000000000000003)  7.250\n");
  EXPECT_TRUE(Has(r.err, "Waiting for the run's judge to score version 1 (timeout 10m0s)..."))
      << r.err;

  // Awaiting its run, without an observation group: no run or metric read.
  Script({{{"lifecycle", "completed"},
           {"scoreState", "awaiting_run"},
           {"failureReason", "Scored once its run succeeds"},
           {"observationGroupId", nullptr}}});
  // The first wait read both the run and the metric values, so the log must be emptied before
  // checking that this one reads neither.
  Fake().ClearRequests();
  r = Run({"--output-format", "json", "discovery", "versions", "score", kV1, "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["version"]["scoreState"], "awaiting_run");
  EXPECT_EQ(json::parse(r.out)["judged"], json::array());
  EXPECT_TRUE(RequestsTo("GET", kFastjsonRun).empty());
  EXPECT_TRUE(RequestsTo("POST", search).empty());

  // Finished unscored: the output, then the failure.
  Script({{{"lifecycle", "completed"}, {"fitnessScore", nullptr}, {"scoreState", nullptr}}});
  r = Run({"discovery", "versions", "score", kV1, "--wait"});
  // Here the end of judging is not enough for success: a completed version without a composite
  // score makes the command exit with 1.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "version 1 was not scored (lifecycle completed, score state \"\")\n"))
      << r.err;
}

// A metric listing whose pages never end: each page new, claiming a next.
fake::Answer EndlessMetricPage(const fake::LoggedRequest& r) {
  // A missing or non-numeric page parameter becomes 0 and is raised to 1, the first page.
  int page = std::max(1, std::atoi(r.Param("page").c_str()));
  json docs = json::array();
  for (int i = 0; i < 3; ++i) {
    // Keeps IDs distinct across pages: page 1 ends in 10 to 12, page 2 in 20 to 22. A walk that
    // stops on repeated documents would therefore not stop here.
    docs.push_back({{"id", "6652e2" + std::to_string(page * 10 + i)},
                    {"projectId", data::kProjectFastjson},
                    {"name", "m"},
                    {"description", nullptr},
                    {"createdAt", "2024-08-05T12:00:00Z"},
                    {"updatedAt", "2024-08-05T12:00:00Z"}});
  }
  json body = {{"docs", docs},          {"totalDocs", 1000000}, {"limit", 3},
               {"totalPages", 1000000}, {"page", page},         {"hasPrevPage", page > 1},
               {"hasNextPage", true}};
  // The delay is real time, so a long walk shows up in the measured duration: 60 seconds would
  // cover about 1200 pages read one after another.
  return fake::Answer::JSON(200, body.dump()).WithDelay(std::chrono::milliseconds(50));
}

// The reads after the wait end with the command's --timeout: metric names
// that never end are left out, the judged values shown by their IDs.
TEST_F(ScoreTest, TheReadsAfterTheWaitEndWithItsTimeout) {
  Script({{{"lifecycle", "completed"}, {"fitnessScore", 0.66}, {"scoreState", nullptr}}});
  const std::string project = strell("/api/code/projects/") + data::kProjectFastjson;
  Enqueue("POST", project + "/metric/values/search", OnePage(json::array({Value(kClarity, 7.25)})));
  // Handle answers each request to this path through the function, where a queued answer would
  // serve just one page.
  Fake().Handle("GET", project + "/metrics", EndlessMetricPage);
  // Uses the system's steady clock, because the fixture's clock does not wait and could not show a
  // walk that really hangs.
  const auto start = std::chrono::steady_clock::now();
  auto r = Run({"discovery", "versions", "score", kV1, "--wait", "--timeout", "3s"});
  const auto took = std::chrono::steady_clock::now() - start;
  // Names are optional: failing to read them costs a warning on stderr, while the score is still
  // printed and the command succeeds.
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "Version 1 scored: Composite score 0.6600\n"
            "Judged by the run's model (the baseline's score moved by the change)\n"
            "  6652e1000000000000000003  7.250\n");
  EXPECT_TRUE(Has(r.err, "Could not read the metric names, so metrics are shown by ID: ")) << r.err;
  // Far below the walk's own cap of pages, which would take minutes here.
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(ScoreTest, WaitTimesOut) {
  // No polls are scripted, so the version stays in scoring after the dispatch and the wait runs to
  // its limit. The 30 seconds pass on the fixture's clock.
  auto r = Run({"discovery", "versions", "score", kV1, "--wait", "--timeout", "30s"});
  // A timeout has its own exit code, so callers can tell "still being judged" from the 1 used for
  // a version that finished unscored.
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_TRUE(Has(r.err,
                  "version 1 is still being judged after 30s; check later with "
                  "'corvane discovery versions get " +
                      kV1 +
                      "'. Only if its judge has stopped, score it again with --force: if "
                      "it is still running, both judge it and the last to finish wins: "
                      "timed out waiting for operation to complete\n"))
      << r.err;
}

}  // namespace
}  // namespace commands::discovery
