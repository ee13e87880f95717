// Tests of `changeset validate` and `changeset validation get` and `logs`.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "internal/commands/changeset/changeset.h"
#include "internal/commands/changeset/changeset_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/time.h"
#include "tests/fake/data.h"

namespace commands::changeset {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using namespace fixture;  // NOLINT

const std::string kRunners = StrellPath("/api/utils/runners");
// Fixed ids let a test register answers for the validation and its process before the command
// runs.
const std::string kValidationID = "d4a8c2e6-1f3b-4d5a-8e7c-9b0a1c2d3f77";
const std::string kProcessID = "5e8b1d3f-2a4c-4b6e-9d0f-7a1c3e5b9f77";
// Depends on kValidationID standing above it: strings at namespace scope are initialised in the
// order in which they are defined. The same holds for kProcessPath and kProcessID.
const std::string kValidationPath = kChangesets + "/validations/" + kValidationID;
const std::string kProcessPath = StrellPath("/api/utils/process/" + kProcessID);

// The SHA is part of the path, so a test proves which version was chosen by the route on which the
// POST arrived.
std::string ValidatePath(const std::string& sha) {
  return kChangesets + "/" + kArena + "/versions/" + sha + "/validate";
}

// One command of a validation as the service writes it.
json Command(int order, const std::string& command, const std::string& status, json exitCode,
             json runtime = nullptr) {
  // The ids follow from the order, so command 2 is `c2` and comes from script command `s2`. A null
  // exit code stands for a command that has not reported a result, which is why the parameter is
  // json and not int.
  return {{"id", "c" + std::to_string(order)},
          {"validationId", kValidationID},
          {"scriptCommandId", "s" + std::to_string(order)},
          {"order", order},
          {"command", command},
          {"status", status},
          {"exitCode", std::move(exitCode)},
          {"runtime", std::move(runtime)}};
}

// Only the status and the commands vary. The rest describes one run of the newest version in fixed
// mode; tests that need another mode or no process change those fields in the returned object.
json Validation(const std::string& status, json commands) {
  return {{"id", kValidationID},
          {"processId", kProcessID},
          {"changesetId", kArena},
          {"scriptId", data::kScriptFastjsonBench},
          {"scriptName", "bench"},
          {"versionSha", data::kShaFastjsonArena2},
          {"evaluationMode", "fixed"},
          {"evaluationRepetitions", 1},
          {"status", status},
          {"createdAt", "2024-06-20T10:00:00Z"},
          {"updatedAt", "2024-06-20T10:00:00Z"},
          {"commands", std::move(commands)}};
}

// Both commands have an exit code, so a wait can settle on this state at once. The runtime of
// 11.25 is looked for again as "11.25s" in the printed result.
json Passed() {
  return Validation("success", json::array({Command(1, "make", "success", 0, 3.5),
                                            Command(2, "make bench", "success", 0, 11.25)}));
}

// Validation tests add two things to the command tests: a scripted service, set up with Script,
// and a fake clock. With the clock in place, polls that are seconds apart and timeouts of a minute
// take no real time, and a test can check the pauses themselves.
class ValidateTest : public testing::CommandTest {
 protected:
  lib::base::FakeClock& Clock() { return clock_; }

  // The service starts our validation, whose process then reads as
  // `statuses` in turn and whose state reads as `reads` in turn (the last
  // of each for good).
  void Script(std::vector<std::string> statuses, std::vector<json> reads) {
    // The start is answered for the newest version only, so a test that uses Script must not
    // choose another one with --version.
    Fake().Enqueue("POST", ValidatePath(data::kShaFastjsonArena2),
                   fake::Answer::JSON(200, Validation("pending", json::array()).dump()));
    // The counter is shared because the handler outlives this call and may be copied, and all
    // copies have to advance together. Being atomic, it can be raised from whichever thread
    // answers the request.
    auto process = std::make_shared<std::atomic<size_t>>(0);
    Fake().Handle("GET", kProcessPath, [process, statuses](const fake::LoggedRequest&) {
      // fetch_add returns the value before the increment. For {"running", "success"} the index is
      // thus 0, then 1, and stays at 1 for later polls. The list must hold at least one entry, as
      // size() - 1 wraps round on an empty one.
      size_t i = std::min(process->fetch_add(1), statuses.size() - 1);
      json p = data::ProcessRecord(kProcessID, "changeset_validation", statuses[i].c_str(), 0,
                                   json::object());
      return fake::Answer::JSON(200, p.dump());
    });
    // A counter of its own, so that polls of the process do not use up states of the validation.
    auto read = std::make_shared<std::atomic<size_t>>(0);
    Fake().Handle("GET", kValidationPath, [read, reads](const fake::LoggedRequest&) {
      size_t i = std::min(read->fetch_add(1), reads.size() - 1);
      return fake::Answer::JSON(200, reads[i].dump());
    });
  }

  // The arguments of a waiting validate on the default runner; `extra` goes at the end, for
  // example {"--timeout", "1m"}.
  std::vector<std::string> Wait(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"changeset", "validate", kArena,    "-p",
                                     kProject,    "--runner", "default", "--wait"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

 private:
  // Waits run on a clock that moves only when they sleep.
  lib::base::FakeClock clock_;
  // Must stay below clock_, which it refers to. Members are destroyed in reverse order, so the
  // replacement ends before the clock itself is gone.
  lib::base::ScopedClock scoped_{clock_};
};

// ---- validate without --wait

TEST_F(ValidateTest, StartsTheNewestVersionOnTheRunnersOwner) {
  auto r = Run({"changeset", "validate", kArena, "-p", kProject, "--runner", "default"});
  ASSERT_EQ(r.code, 0) << r;
  // No --version was given, so the POST has to arrive on the path of the newest version. The
  // userId in its body is the runner's owner, which is why the runner is looked up before the
  // start.
  auto posts = RequestsTo("POST", ValidatePath(data::kShaFastjsonArena2));
  ASSERT_EQ(posts.size(), 1u);
  // No repetition flags: the service's defaults, in the "fixed" mode.
  EXPECT_EQ(json::parse(posts[0].body), json({{"customWorkerName", "default"},
                                              {"evaluationMode", "fixed"},
                                              {"userId", data::kUserID}}));
  // The order of the lines matters: the runner is fetched first, and the summary names the full
  // SHA rather than a reference.
  EXPECT_TRUE(
      Has(r.err, "Fetching runner information...\nRunning validation...\nChangeset: " + kArena +
                     "\nVersion: " + data::kShaFastjsonArena2 + "\nRunner: default\n"))
      << r.err;
  // The note about newer versions would be wrong here, because the newest one is being validated.
  EXPECT_FALSE(Has(r.err, "newer")) << r.err;
  EXPECT_TRUE(Has(r.out, "Changeset Validation\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "  [1] ")) << r.out;
  // Without --wait the result shows the state the service returned at the start, followed by the
  // commands for coming back to it.
  EXPECT_TRUE(Has(r.out, "(pending)\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "/projects/" + kProject + "/branches/" + kArena + "/validations\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "Check later with: corvane changeset validation get ")) << r.out;
  EXPECT_TRUE(Has(r.out, " --project " + kProject + "\nLogs: corvane changeset validation logs "))
      << r.out;
}

TEST_F(ValidateTest, OriginalNotesTheNewerVersionsAndSendsTheFlags) {
  // Two versions were saved after the starting commit, hence "2 version(s) newer". The note is a
  // warning and does not stop the start.
  auto r = Run({"changeset", "validate", kArena, "-p", kProject, "--runner", "default", "--version",
                "original", "--script", data::kScriptFastjsonQuick, "--max-runs", "50"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "is 2 version(s) newer")) << r.err;
  auto posts = RequestsTo("POST", ValidatePath(data::kShaFastjsonBase));
  ASSERT_EQ(posts.size(), 1u);
  json body = json::parse(posts[0].body);
  // The mode follows from the flag: --max-runs alone switches from `fixed` to `until_stable`, and
  // its 50 is sent as the upper bound.
  EXPECT_EQ(body["evaluationMode"], "until_stable");
  EXPECT_EQ(body["maxRepetitions"], 50);
  EXPECT_EQ(body["scriptId"], data::kScriptFastjsonQuick);
  // A fixed number of repetitions has no meaning in this mode, so the key must be missing and not
  // merely zero.
  EXPECT_FALSE(body.contains("evaluationRepetitions"));
}

TEST_F(ValidateTest, JSONIsTheStartedValidationWithItsPage) {
  auto r = Run({"--output-format", "json", "changeset", "validate", kArena, "-p", kProject,
                "--runner", "default", "--eval-runs", "10"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["changesetId"], kArena);
  EXPECT_EQ(doc["versionSha"], data::kShaFastjsonArena2);
  // --eval-runs sets the number of repetitions, the counterpart of --max-runs in the test above.
  EXPECT_EQ(doc["evaluationRepetitions"], 10);
  // The page comes last.
  ASSERT_NE(r.out.rfind("\"webUrl\""), std::string::npos) << r.out;
  // The order is taken from the text because a parsed json object keeps its keys sorted. The check
  // for npos has to come first: npos is the largest size_t, so a missing `webUrl` would pass this
  // comparison.
  EXPECT_GT(r.out.rfind("\"webUrl\""), r.out.rfind("\"commands\"")) << r.out;
  EXPECT_TRUE(doc["webUrl"].get<std::string>().find("/validations") != std::string::npos);
}

// Refusals made before the validation starts: no validation is created.
TEST_F(ValidateTest, RefusalsBeforeTheStart) {
  // A runner list whose one entry is registered and online but names no user, so the missing owner
  // is the sole reason for the refusal.
  json ownerless = {
      {"runners",
       json::array(
           {{{"name", "lab"}, {"status", "online"}, {"numRegistered", 1}, {"numOnline", 1}}})}};
  // `flags` are appended to a plain validate, and `error` is a part of the message on stderr. The
  // number 501 is one above the 500 that its error names.
  struct Case {
    std::vector<std::string> flags;
    std::string error;
    bool ownerless = false;
  } cases[] = {
      {{"--runner", "default", "--eval-runs", "5", "--max-runs", "10"}, "--eval-runs"},
      {{"--runner", "default", "--eval-runs", "501"}, "500"},
      {{"--runner", "default", "--eval-mode", "sometimes"}, "sometimes"},
      {{"--runner", "nobody"}, "unknown runner \"nobody\" - registered runners: default, gpu-box"},
      {{"--runner", "lab"},
       "runner \"lab\" reports no owning user; the backend needs one to resolve its worker queue",
       true},
  };
  for (const Case& c : cases) {
    // Queued just for the row that needs it: an answer left unused would be served to a later row
    // and change its runner list.
    if (c.ownerless) Fake().Enqueue("GET", kRunners, fake::Answer::JSON(200, ownerless.dump()));
    std::vector<std::string> args = {"changeset", "validate", kArena, "-p", kProject};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, c.error)) << c.error << "\n" << r;
  }
  // Looking up versions and runners is allowed before a refusal, so GET may occur; any other
  // method would mean that something was started.
  for (const auto& q : Fake().Requests()) EXPECT_EQ(q.method, "GET") << q.path;
}

// ---- validate --wait

TEST_F(ValidateTest, WaitSettlesFromNoCommandsToTheirResults) {
  // The process reads as running, then as success. The validation still has no commands on the
  // first read and both results on the second. The process can thus finish before its results are
  // recorded, and the wait has to bridge that gap.
  Script({"running", "success"}, {Validation("running", json::array()), Passed()});
  auto r = Run(Wait());
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Waiting for validation to complete (timeout 20m0s)...")) << r.err;
  // The message is printed when the gap begins and is not repeated at each read.
  EXPECT_EQ(Count(r.err, "Waiting for the validation to record its results..."), 1u) << r.err;
  EXPECT_EQ(RequestsTo("GET", kProcessPath).size(), 2u);
  EXPECT_EQ(RequestsTo("GET", kValidationPath).size(), 2u);
  // 5 seconds between process polls, then 2 between the reads of the results.
  auto sleeps = Clock().Sleeps();
  // Guards the two indexes below. More pauses may follow, so the number is a lower bound.
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], std::chrono::seconds(5));
  EXPECT_EQ(sleeps[1], std::chrono::seconds(2));
  EXPECT_TRUE(Has(r.out, "  [2] make bench\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "success (exit 0)")) << r.out;
  EXPECT_TRUE(Has(r.out, "11.25s")) << r.out;
  EXPECT_TRUE(Has(r.out, "Logs: corvane changeset validation logs " + kValidationID)) << r.out;
  // The validation has ended, so the hint to look at it later is left out, while the way to the
  // logs stays.
  EXPECT_FALSE(Has(r.out, "Check later")) << r.out;
}

TEST_F(ValidateTest, WaitFailureRoads) {
  // The first command succeeds and the second exits with 2, so the error has to pick the failing
  // one: "make test exited 2".
  const json failedCommand = Validation(
      "failed",
      json::array({Command(1, "make", "success", 0), Command(2, "make test", "failed", 2)}));
  // One of two commands has an exit code and the other has null, which gives the "only 1 of its 2
  // command(s)" in the error. The process itself reports success in that row, so the missing
  // result is what fails the wait.
  const json pending = Validation(
      "running",
      json::array({Command(1, "make", "success", 0), Command(2, "make test", "running", nullptr)}));
  // Code 1 stands for a validation that ended badly or without a result, and 6 for a wait that ran
  // out of time. When the process fails with no command recorded, there is none to name, so the
  // error is the bare "validation failed".
  struct Case {
    std::string name;
    std::vector<std::string> statuses;
    std::vector<json> reads;
    int code;
    std::string error;
  } cases[] = {
      {"a command exits non-zero",
       {"failed"},
       {failedCommand},
       1,
       "validation failed: make test exited 2"},
      {"the process fails",
       {"running", "failed"},
       {Validation("running", json::array())},
       1,
       "validation failed\n"},
      {"no result is ever recorded",
       {"success"},
       {pending},
       1,
       "validation recorded no result (running, and only 1 of its 2 command(s) reported one)"},
      {"the process never ends",
       {"running"},
       {Passed()},
       6,
       "timed out waiting for operation to complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installs fresh handlers and counters for each row, so every wait begins with the first of
    // its states. The request log is not reset and covers all rows.
    Script(c.statuses, c.reads);
    // The minute passes on the fake clock, so the row whose process stays at running reaches its
    // timeout without a real delay.
    auto r = Run(Wait({"--timeout", "1m"}));
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_TRUE(Has(r.err, c.error)) << r;
    if (c.code == 1) {
      // The result is shown before the failure.
      EXPECT_TRUE(Has(r.out, "Changeset Validation\n")) << r.out;
    } else {
      // The validation goes on: the way back to it, as without --wait.
      EXPECT_EQ(r.out, "Check later with: corvane changeset validation get " + kValidationID +
                           " --project " + std::string(kProject) + "\n");
    }
  }
  // The settle step gives up after 30 seconds of 2-second reads.
  EXPECT_GE(RequestsTo("GET", kValidationPath).size(), 15u);
}

TEST_F(ValidateTest, WaitWithoutAProcessIsRefused) {
  json started = Validation("pending", json::array());
  started["processId"] = nullptr;
  // The start itself succeeds. Whether a wait is possible is known only from the answer, as that
  // is where the process id comes from, so this refusal comes after the POST and not before it.
  Fake().Enqueue("POST", ValidatePath(data::kShaFastjsonArena2),
                 fake::Answer::JSON(200, started.dump()));
  auto r = Run(Wait());
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "--wait is not possible: the API returned no process ID to poll")) << r;
}

TEST_F(ValidateTest, WaitAttachesTheMeasurements) {
  // The fake's own validation records its commands over two reads and then
  // serves the statistics of its readings; every process has succeeded.
  Fake().HandlePrefix("GET", StrellPath("/api/utils/process/"), [](const fake::LoggedRequest& q) {
    // The fake makes up the process id when the validation starts, so the test cannot know it
    // beforehand. It answers the whole prefix and takes the id from the last part of the path.
    std::string id = q.path.substr(q.path.rfind('/') + 1);
    return fake::Answer::JSON(
        200,
        data::ProcessRecord(id, "changeset_validation", "success", 100, json::object()).dump());
  });
  auto r = Run({"--output-format", "json", "changeset", "validate", kArena, "-p", kProject,
                "--runner", "default", "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["status"], "success");
  ASSERT_EQ(doc["measurements"].size(), 3u) << r.out;
  EXPECT_EQ(doc["measurements"][0]["count"], 2);
  // A name shows that the metric's label was joined to the statistics, which identify a metric by
  // id alone.
  EXPECT_NE(doc["measurements"][0]["name"], "");
  EXPECT_EQ(Count(r.err, "Waiting for the validation to record its results..."), 1u) << r.err;
  // The page stays last in the text even when measurements are added after the wait.
  EXPECT_GT(r.out.rfind("\"webUrl\""), r.out.rfind("\"measurements\"")) << r.out;
}

// The reads after the wait (its settling, the measurements) end by
// --timeout too: a metric list that answers in 40 s does not hold a wait
// of 2 s for 40.
TEST_F(ValidateTest, WaitEndsByItsTimeoutWithTheMeasurementsItCouldRead) {
  // The process succeeds on the first poll and the results are complete on the first read, so the
  // slow statistics request is all that is left to hold up the command.
  Script({"success"}, {Passed()});
  Fake().Handle(
      "POST", StrellPath("/api/code/projects/" + kProject + "/metric/values/stats"),
      [](const fake::LoggedRequest&) {
        // This delay is real: the fake clock has no hold on a pending request. The timeout
        // therefore has to cut the request off in real time, which the steady_clock check
        // confirms; its 20 s lie well between the 2 s allowed and the 40 s of the answer.
        return fake::Answer::JSON(200, R"({"stats":[]})").WithDelay(std::chrono::seconds(40));
      });
  auto begun = std::chrono::steady_clock::now();
  auto r = Run(Wait({"--timeout", "2s"}));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
  // Measurements are an extra. Running out of time on them leaves a note, and the validation keeps
  // its successful exit code and its printed result.
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Note: the measurements could not be read: ")) << r.err;
  EXPECT_TRUE(Has(r.out, "make bench")) << r.out;
}

// ---- printing a validation

TEST_F(ValidateTest, RepetitionsAndIterations) {
  // A single iteration: its time is labelled "Runtime", 2.5 is printed as 2.50s, and the iteration
  // is counted but not listed.
  json once = Command(1, "make bench", "success", 0, 2.5);
  once["iterationsTaken"] = 1;
  once["iterations"] = json::array({{{"index", 1}, {"exitCode", 0}}});
  // Five iterations taken, equal to the cap of 5 set below, and not converged: that combination
  // gives the line about the repetition cap. With more than one iteration the time is a mean, and
  // 1.234 is rounded to 1.23s.
  json capped = Command(2, "make stress", "success", 0, 1.234);
  capped["iterationsTaken"] = 5;
  capped["converged"] = false;
  // Three stages of an iteration. The first has both times, 1.5 s apart, and an exit code. The
  // second has finished but has neither a start nor an exit code, so its duration is a dash. The
  // third has no end either and counts as running.
  capped["iterations"] = json::array({
      {{"index", 1},
       {"exitCode", 0},
       {"startedAt", "2024-06-20T10:00:00Z"},
       {"finishedAt", "2024-06-20T10:00:01.5Z"}},
      {{"index", 2}, {"exitCode", nullptr}, {"finishedAt", "2024-06-20T10:00:03Z"}},
      {{"index", 3}, {"exitCode", nullptr}},
  });
  json v = Validation("running", json::array({once, capped}));
  v["evaluationMode"] = "until_stable";
  v["maxRepetitions"] = 5;
  Fake().Enqueue("GET", kValidationPath, fake::Answer::JSON(200, v.dump()));
  auto r = Run({"changeset", "validation", "get", kValidationID, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  // Label and value are looked for separately, which leaves the width of the column between them
  // open.
  EXPECT_TRUE(Has(r.out, "      Runtime:") && Has(r.out, " 2.50s\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "        Ran 1 iteration\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "      Mean runtime:") && Has(r.out, " 1.23s\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "        Hit the repetition cap after 5 iterations without stabilising\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "Benchmark runs:")) << r.out;
  // Only the repeated command lists its iterations.
  EXPECT_TRUE(Has(r.out, "        #1       1.50s  exit 0\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "        #2           -  no exit code\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "        #3           -  running\n")) << r.out;
  // The single iteration of the first command would be a fourth match, so this also shows that it
  // is not listed.
  EXPECT_EQ(Count(r.out, "        #"), 3u) << r.out;
}

// ---- validation get and logs

TEST_F(ValidateTest, GetShowsTheSeededValidationWithItsMeasurements) {
  auto r = Run({"changeset", "validation", "get", data::kValidationFastjsonSIMD, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Fetching changeset validation...")) << r.err;
  EXPECT_TRUE(Has(r.out, "\n  Measurements (mean over these runs)\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "/branches/" + std::string(data::kChangesetFastjsonSIMD) + "/validations"))
      << r.out;

  auto j = Run({"--output-format", "json", "changeset", "validation", "get",
                data::kValidationFastjsonSIMD, "-p", kProject});
  ASSERT_EQ(j.code, 0) << j;
  json doc = json::parse(j.out);
  // Unlike validate, get prints the validation in JSON without adding the page link; the text form
  // above does show it.
  EXPECT_FALSE(doc.contains("webUrl"));
  // Without this check an empty list would let the loop over the names pass.
  ASSERT_FALSE(doc["measurements"].empty()) << j.out;
  for (const json& m : doc["measurements"]) EXPECT_NE(m["name"], "") << m;

  auto missing = Run({"changeset", "validation", "get", "nope", "-p", kProject});
  EXPECT_EQ(missing.code, 4) << missing;
  EXPECT_TRUE(Has(missing.err, "failed to get changeset validation: ")) << missing;
}

TEST_F(ValidateTest, MeasurementFailuresAreOnlyNotes) {
  // Measurements take two requests: this GET for the names of the metrics and a POST for their
  // statistics. If the names fail, the values are still shown, with the id in place of the label.
  Fake().Enqueue("GET", StrellPath("/api/code/projects/" + kProject + "/metrics"),
                 fake::Answer::JSON(500, R"({"detail":"down"})"));
  auto r = Run({"changeset", "validation", "get", data::kValidationFastjsonSIMD, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Note: metric labels could not be read, so ids are shown: ")) << r.err;
  EXPECT_TRUE(Has(r.out, "    6652e1000000000000000002  ")) << r.out;

  // Without the statistics there is nothing to show, so the section is left out together with its
  // heading, and the command still succeeds.
  Fake().Enqueue("POST", StrellPath("/api/code/projects/" + kProject + "/metric/values/stats"),
                 fake::Answer::JSON(500, R"({"detail":"down"})"));
  auto s = Run({"changeset", "validation", "get", data::kValidationFastjsonSIMD, "-p", kProject});
  ASSERT_EQ(s.code, 0) << s;
  EXPECT_TRUE(Has(s.err, "Note: the measurements could not be read: ")) << s.err;
  EXPECT_FALSE(Has(s.out, "Measurements")) << s.out;
}

// A service that answers every page asked with the same first page: both
// reads stop at the second, the page number that came again.
TEST_F(ValidateTest, IdenticalMetricPagesEndAtTheSecond) {
  const std::string project = StrellPath("/api/code/projects/" + kProject);
  // Builds a page that claims to be number 1 of 50 with more to follow, whatever was asked for. A
  // reader that went by hasNextPage alone would not come to an end.
  auto page = [](json docs) {
    return json{{"docs", std::move(docs)}, {"totalDocs", 50},    {"limit", 1},
                {"totalPages", 50},        {"page", 1},          {"pagingCounter", 1},
                {"hasPrevPage", false},    {"hasNextPage", true}};
  };
  const json stats = page(json::array({{{"metricId", "6652e1000000000000000002"},
                                        {"aggregator", "mean"},
                                        {"value", 1.5},
                                        {"mean", 1.5},
                                        {"min", 1.0},
                                        {"max", 2.0},
                                        {"count", 2},
                                        {"observationCount", 2}}}));
  const json metrics = page(json::array({{{"id", "6652e1000000000000000002"},
                                          {"projectId", kProject},
                                          {"name", "latency"},
                                          {"description", nullptr},
                                          {"createdAt", "2024-08-05T12:00:00Z"},
                                          {"updatedAt", "2024-08-05T12:00:00Z"}}}));
  const std::vector<std::string> get = {
      "changeset", "validation", "get", data::kValidationFastjsonSIMD, "-p", kProject};
  // A route that repeats itself, the page it serves and the note expected for it. In either case
  // the command must succeed and treat the broken read as a missing extra.
  struct Row {
    std::string method, path;
    json page;
    std::string note;
  } rows[] = {
      {"GET", project + "/metrics", metrics,
       "Note: metric labels could not be read, so ids are shown: stopped reading pages: the "
       "service sent page 1 again"},
      {"POST", project + "/metric/values/stats", stats,
       "Note: the measurements could not be read: failed to get validation metric stats: stopped "
       "reading pages: the service sent page 1 again"},
  };
  for (const Row& row : rows) {
    // The count below is for this row alone, so requests of the row before must be gone.
    Fake().ClearRequests();
    // The page is turned into text once and moved into the handler, which then does not depend on
    // the row.
    Fake().Handle(row.method, row.path, [body = row.page.dump()](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, body);
    });
    auto r = Run(get);
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(Has(r.err, row.note)) << r.err;
    // The first request gets page 1; the second asks for the next page and gets page 1 again,
    // which ends the reading.
    EXPECT_EQ(RequestsTo(row.method, row.path).size(), 2u) << row.path;
  }
}

TEST_F(ValidateTest, LogsOfTheProcess) {
  auto r = Run({"changeset", "validation", "logs", data::kValidationFastjsonSIMD, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Fetching process logs...")) << r.err;
  EXPECT_TRUE(Has(r.out, "  info   Validation of ")) << r.out;

  // A validation without a process has no log to fetch. That is not an error: JSON gives an empty
  // array, which a script can still parse, and the text form says why there is nothing.
  json none = Validation("pending", json::array());
  none["processId"] = nullptr;
  // Queued twice, since each of the two runs below reads the validation once to find its process.
  Fake().Enqueue("GET", kValidationPath, fake::Answer::JSON(200, none.dump()));
  Fake().Enqueue("GET", kValidationPath, fake::Answer::JSON(200, none.dump()));
  auto j = Run({"--output-format", "json", "changeset", "validation", "logs", kValidationID, "-p",
                kProject});
  ASSERT_EQ(j.code, 0) << j;
  EXPECT_EQ(j.out, "[]\n");
  auto t = Run({"changeset", "validation", "logs", kValidationID, "-p", kProject});
  EXPECT_EQ(t.out,
            "No process is associated with this validation, so no process logs are available.\n");
}

}  // namespace
}  // namespace commands::changeset
