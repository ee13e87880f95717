// Tests of `discovery setup`, `discovery baseline` and
// `discovery metrics-schema`.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/discovery_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/time.h"
#include "tests/fake/data.h"

namespace commands::discovery {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using testing2::Has;
// The details row; `row` names the table rows here.
const auto labelRow = testing2::row;

const std::string kRun = data::kDiscoveryRunImgresize;
const std::string kRunPath = StrellPath("/api/code/discovery/runs/") + kRun;
// Dispatching a check is a POST to this path, so the tests count requests here to tell whether
// anything was started.
const std::string kExecute = kRunPath + "/baseline/execute";
const std::string kProject = data::kProjectImgresize;
// Both this path and the process path end in a slash, because the serving helpers append the ID
// directly.
const std::string kValidationsPath =
    StrellPath("/api/code/projects/") + kProject + "/changesets/validations/";
const std::string kProcessPath = StrellPath("/api/utils/process/");
const std::string kProcess = "5e8b1d3f-2a4c-4b6e-9d0f-7a1c3e5b9001";
// The two validations tell apart where a report came from: this one is returned by a fresh
// dispatch, while the held one below already belongs to the run's baseline.
const std::string kValidation = "d4a8c2e6-1f3b-4d5a-8e7c-9b0a1c2d3001";
const std::string kHeldValidation = "d4a8c2e6-1f3b-4d5a-8e7c-9b0a1c2d3002";
const std::string kChangeset = "3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e999";

// A validation as the service sends it; each command is {command, exit code or null, status}.
json ValidationDoc(const std::string& id, const std::string& status, const json& commands) {
  json cmds = json::array();
  // The order is one-based while the IDs count from zero: the first command gets the suffix -c0
  // and order 1, and the report prints it as [1].
  for (size_t i = 0; i < commands.size(); ++i) {
    cmds.push_back({{"id", id + "-c" + std::to_string(i)},
                    {"validationId", id},
                    {"scriptCommandId", "sc" + std::to_string(i)},
                    {"order", i + 1},
                    {"command", commands[i][0]},
                    {"exitCode", commands[i][1]},
                    {"status", commands[i][2]}});
  }
  // Each validation carries a processId, which lets a wait follow a check that an earlier command
  // started. A test that wants no process must blank it here as well as in the dispatch answer.
  return {{"id", id},
          {"processId", kProcess},
          {"changesetId", kChangeset},
          {"scriptId", data::kScriptImgresizeBench},
          {"scriptName", "bench"},
          {"versionSha", "0123456789abcdef0123456789abcdef01234567"},
          {"status", status},
          {"createdAt", "2024-08-20T14:10:00Z"},
          {"updatedAt", "2024-08-20T14:10:00Z"},
          {"commands", cmds}};
}

// A validation still under way: its single command has no exit code yet, so the code is null and
// not 0, which would read as a success.
json Pending(const std::string& id) {
  return ValidationDoc(id, "pending", json::array({json::array({"make", nullptr, "pending"})}));
}
// The finished counterpart of Pending, with the same command and exit code 0, so that a list of
// the two plays a check from start to end.
json Passed(const std::string& id) {
  return ValidationDoc(id, "success", json::array({json::array({"make", 0, "success"})}));
}

json Dispatch(bool dispatched) {
  // The two forms of the answer to an execute request. When something was dispatched it names a
  // process and the new validation; otherwise the process is null and the validation is the one
  // already held.
  return {{"runId", kRun},
          {"dispatched", dispatched},
          {"processId", dispatched ? json(kProcess) : json(nullptr)},
          {"validationId", dispatched ? kValidation : kHeldValidation},
          {"observationGroupId", "6652a1000000000000000077"}};
}

// Builds the coverage summary on a run. Nothing is derived: the covered flag and the missing count
// are taken as given, so a caller must pass values that describe the state it wants tested.
json Coverage(int readings, int pending, int missing, bool covered) {
  return {{"readings", readings},
          {"pendingReadings", pending},
          {"targetReadings", 2},
          {"missingReadings", missing},
          {"covered", covered}};
}

// Fixture for the set-up commands. Tests script the service in two ways: Enqueue gives answers
// that are used up in order, while the Serve helpers install handlers that stay and step through a
// list. Requests with neither fall to the fake's own data.
class SetupTest : public testing2::ClockedTest {
 protected:
  void SetUp() override {
    // The base fixture must be ready first, since the next line already runs a command against the
    // fake.
    ClockedTest::SetUp();
    // Takes the run from the fake through the real command, so the documents the tests serve have
    // the same members as the fake's own and only differ where patched.
    auto r = Run({"--output-format", "json", "discovery", "get", kRun});
    ASSERT_EQ(r.code, 0) << r;
    base_ = json::parse(r.out);
    // A trial run needs a script, a runner and a baseline changeset. The last two are added here,
    // in the local copy only; the run inside the fake does not change.
    base_.merge_patch({{"runnerName", "runner-a"}, {"baselineChangesetId", kChangeset}});
    // Forgets the request made above, so tests that count requests or expect none start from an
    // empty log.
    Fake().ClearRequests();
  }

  // The set-up run as the service holds it, ready for a trial run, with
  // some members replaced.
  json RunDoc(const json& patch = json::object()) const {
    json doc = base_;
    // A table row that writes {} for its patch holds a null, and merging a patch that is not an
    // object would replace the whole document with it, hence the check. Inside an object patch a
    // null removes the member: {"scriptId": null} gives a run with no script.
    if (patch.is_object()) doc.merge_patch(patch);
    return doc;
  }
  // Queues the same answer several times for commands that read a document more than once, such as
  // the rereads while waiting. Answers to one method and path are used in the order they were
  // queued.
  void Enqueue(const std::string& method, const std::string& path, const json& doc, int times = 1) {
    for (int i = 0; i < times; ++i)
      Fake().Enqueue(method, path, fake::Answer::JSON(200, doc.dump()));
  }
  // Every read of the validation answers the next document; the last one repeats.
  void ServeValidation(const std::string& id, std::vector<json> docs) {
    // The counter is shared and on the heap because the handler outlives this call and the lambda
    // cannot change a plain captured copy.
    auto next = std::make_shared<size_t>(0);
    Fake().Handle("GET", kValidationsPath + id, [docs, next](const fake::LoggedRequest&) {
      // The index stops at the last document: with two documents the reads give the first, the
      // second, and then the second again. The list must not be empty, since size() - 1 would wrap
      // around and the index would run out of bounds.
      const json& doc = docs[std::min(*next, docs.size() - 1)];
      ++*next;
      return fake::Answer::JSON(200, doc.dump());
    });
  }
  // Plays the process that a wait polls, in the same way as ServeValidation: one status for each
  // read, with the last one repeating. A list of just "running" therefore never finishes.
  void ServeProcess(const std::vector<std::string>& statuses) {
    auto next = std::make_shared<size_t>(0);
    Fake().Handle("GET", kProcessPath + kProcess, [statuses, next](const fake::LoggedRequest&) {
      const std::string& s = statuses[std::min(*next, statuses.size() - 1)];
      ++*next;
      return fake::Answer::JSON(
          200, json{{"id", kProcess}, {"type", "discovery_baseline"}, {"status", s}}.dump());
    });
  }

 private:
  // The patched run that RunDoc copies; set once in SetUp and not changed by the tests.
  json base_;
};

// ---- complete

TEST_F(SetupTest, CompleteStartsTheRun) {
  // The runner is stored through the update command because this test works on the fake's own run,
  // which does not have the fixture's patched runner.
  ASSERT_EQ(Run({"discovery", "update", kRun, "--runner", data::kRunnerOnline}).code, 0);
  auto r = Run({"discovery", "setup", "complete", kRun});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Completing setup...")) << r.err;
  EXPECT_TRUE(Has(r.out, "Setup complete, discovery run started!\n\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Web UI:")) << r.out;
  EXPECT_TRUE(Has(r.out, "Next Steps\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "View run:      corvane discovery get " + kRun + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "List versions: corvane discovery versions list " + kRun + "\n")) << r.out;
  // Exactly one request: the command must not send the completion twice, as the second run below
  // shows that the service refuses a repeat.
  EXPECT_EQ(RequestsTo("POST", kRunPath + "/setup/complete").size(), 1u);

  // The run is no longer in set-up: the service's refusal is the command's error.
  r = Run({"--output-format", "json", "discovery", "setup", "complete", kRun});
  // On failure standard output stays empty even in JSON mode, so a script reading it cannot
  // mistake an error for a document.
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "failed to complete setup: ")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(SetupTest, CompleteJSONCarriesTheWebAddress) {
  ASSERT_EQ(Run({"discovery", "update", kRun, "--runner", data::kRunnerOnline}).code, 0);
  auto r = Run({"--output-format", "json", "discovery", "setup", "complete", kRun});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["status"], "created");
  ASSERT_TRUE(doc.contains("webUrl")) << r.out;
  // Looks at the raw text because the parsed object sorts its keys and would hide the order. The
  // id has to stay the first member although webUrl is added to the service's document.
  EXPECT_EQ(r.out.substr(0, 9), "{\n  \"id\":") << r.out;
  EXPECT_TRUE(Has(doc["webUrl"], "/projects/" + kProject + "/discover/" + kRun)) << r.out;
  // A missing run ID is caught by the argument check and reported with the number of arguments
  // received.
  r = Run({"discovery", "setup", "complete"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "accepts 1 arg(s), received 0")) << r.err;
}

// ---- trial-run: the checks before anything is dispatched

TEST_F(SetupTest, TrialRunRefusesARunThatIsNotReady) {
  struct Row {
    // Merged into the run before it is served. The null members take away one prerequisite at a
    // time, so each row fails on the check it is meant for.
    json patch;
    std::vector<std::string> flags;
    std::string err;
  } rows[] = {
      {{{"scriptId", nullptr}},
       {},
       "the run has no script yet: pass --script <script-id> (see 'corvane project scripts list "
       "--project " +
           kProject + "')"},
      {{{"runnerName", nullptr}},
       {},
       "the run has no runner yet: set one with 'corvane discovery update " + kRun +
           " --runner <name>'"},
      {{{"baselineChangesetId", nullptr}},
       {},
       "the run has no baseline changeset to check the "
       "script on"},
      {{}, {"--eval-runs", "501"}, "--eval-runs must be between 1 and 500, got 501"},
  };
  for (const Row& row : rows) {
    // The command sees the patched run, not the fake's own, which is how a single prerequisite can
    // be missing. The last row leaves the run whole and fails on its flag instead: 501 is one
    // above the upper limit.
    Enqueue("GET", kRunPath, RunDoc(row.patch));
    std::vector<std::string> args = {"discovery", "setup", "trial-run", kRun};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, row.err)) << row.err << "\n" << r.err;
    // A refusal must come before any write: neither a check is started nor the run's settings are
    // changed.
    EXPECT_EQ(Fake().Count("POST", kExecute), 0u);
    EXPECT_EQ(Fake().Count("PATCH", kRunPath), 0u);
  }
}

TEST_F(SetupTest, TrialRunStoresAnotherScriptFirst) {
  // Without a script, --script stores one, so the same run passes the check.
  Enqueue("GET", kRunPath, RunDoc({{"scriptId", nullptr}}));
  // The answers follow the order of the command: it reads a run without a script, stores the
  // script, starts the check, and reads the run again to find the validation now attached to it.
  Enqueue("PATCH", kRunPath, RunDoc({{"scriptId", data::kScriptImgresizeBench}}));
  Enqueue("POST", kExecute, Dispatch(true));
  Enqueue("GET", kRunPath, RunDoc({{"baselineValidationId", kValidation}}));
  ServeValidation(kValidation, {Pending(kValidation)});
  auto r = Run({"discovery", "setup", "trial-run", kRun, "--script", data::kScriptImgresizeBench});
  ASSERT_EQ(r.code, 0) << r;
  // Comparing the whole list of bodies checks two things at once: there was one update, and it
  // carried the script and nothing else.
  EXPECT_EQ(json(Bodies("PATCH", kRunPath)),
            json::array({{{"scriptId", data::kScriptImgresizeBench}}}));
  // The script is given by ID, yet the progress line shows its name, so the command has to look
  // the script up before it prints.
  EXPECT_TRUE(Has(r.err, "Running script \"bench\" on runner runner-a...")) << r.err;
  EXPECT_TRUE(Has(r.out, "Script check started.\n\n")) << r.out;
  EXPECT_TRUE(
      Has(r.out, labelRow("Script", std::string("bench (") + data::kScriptImgresizeBench + ")")))
      << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("Runner", "runner-a"))) << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("Validation", kValidation))) << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("  [1] make", "pending (pending)"))) << r.out;
  EXPECT_TRUE(Has(r.out, "Check later:   corvane changeset validation get " + kValidation +
                             " --project " + kProject + "\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "Logs:          corvane changeset validation logs " + kValidation +
                             " --project " + kProject + "\n"))
      << r.out;

  // The same script again sends no update.
  Fake().ClearRequests();
  // This run already has the script named by the flag, so there is nothing to store and the
  // command goes straight to the dispatch.
  Enqueue("GET", kRunPath, RunDoc());
  Enqueue("POST", kExecute, Dispatch(true));
  r = Run({"discovery", "setup", "trial-run", kRun, "--script", data::kScriptImgresizeBench});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(Fake().Count("PATCH", kRunPath), 0u);
}

// ---- trial-run: what is measured, by the run it finds

TEST_F(SetupTest, TrialRunDecidesWhatToMeasure) {
  const json held = {{"baselineValidationId", kHeldValidation}};
  struct Row {
    std::string name;
    json patch;
    std::vector<std::string> flags;
    // The exact body expected. An empty run state with settings sends those settings along;
    // otherwise the body says either to measure afresh or to top up.
    json executeBody;  // null: nothing dispatched
    std::string headline;
  } rows[] = {
      {"first check, with settings",
       {},
       {"--eval-runs", "3"},
       {{"evaluationMode", "fixed"}, {"evaluationRepetitions", 3}},
       "Script check started."},
      {"covered",
       {{"baselineValidationId", kHeldValidation}, {"baselineCoverage", Coverage(2, 0, 0, true)}},
       {},
       nullptr,
       "Using the baseline's existing checks; nothing dispatched."},
      {"covered, fresh",
       {{"baselineValidationId", kHeldValidation}, {"baselineCoverage", Coverage(2, 0, 0, true)}},
       {"--fresh"},
       {{"fresh", true}},
       "Script check started."},
      {"still measuring",
       {{"baselineValidationId", kHeldValidation}, {"baselineCoverage", Coverage(0, 2, 0, false)}},
       {},
       nullptr,
       "The baseline is still measuring; nothing dispatched."},
      {"short, until_stable",
       {{"baselineValidationId", kHeldValidation},
        {"evaluationMode", "until_stable"},
        {"baselineCoverage", Coverage(1, 0, 1, false)}},
       {},
       {{"fresh", true}},
       "Script check started."},
      {"short, fixed",
       {{"baselineValidationId", kHeldValidation},
        {"evaluationMode", "fixed"},
        {"baselineCoverage", Coverage(1, 0, 1, false)}},
       {},
       {{"topUp", true}},
       "Script check started."},
  };
  // The run's state decides. Without a held check the first one is started. A covered baseline is
  // reused unless --fresh is given, and one with pending readings is left to finish. With one of
  // two readings missing, fixed mode tops up, while until_stable measures afresh.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fake().ClearRequests();
    const std::string run = RunDoc(row.patch).dump();
    // A handler, not a queue, because the number of times the run is read differs between the
    // rows. The text is captured by value, and each row installs its own.
    Fake().Handle("GET", kRunPath,
                  [run](const fake::LoggedRequest&) { return fake::Answer::JSON(200, run); });
    // Queued only where a dispatch is expected; an unused answer would otherwise be left over for
    // a later row.
    if (!row.executeBody.is_null()) Enqueue("POST", kExecute, Dispatch(true));
    // The new and the held validation differ in status as well as in ID: the new one is pending,
    // the held one has passed. A report on the wrong one would show up in the output.
    ServeValidation(kValidation, {Pending(kValidation)});
    ServeValidation(kHeldValidation, {Passed(kHeldValidation)});
    std::vector<std::string> args = {"discovery", "setup", "trial-run", kRun};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(Has(r.out, row.headline + "\n")) << r.out;
    if (row.executeBody.is_null()) {
      EXPECT_EQ(Fake().Count("POST", kExecute), 0u);
      // The held check, finished, has no "Check later" line.
      EXPECT_TRUE(Has(r.out, "\n" + labelRow("Validation", kHeldValidation))) << r.out;
      EXPECT_FALSE(Has(r.out, "Check later:")) << r.out;
    } else {
      // The list holds a single element, so this also proves that the check was dispatched only
      // once.
      EXPECT_EQ(json(Bodies("POST", kExecute)), json::array({row.executeBody}));
    }
  }
}

TEST_F(SetupTest, TrialRunSavesChangedSettingsBeforeJudgingCoverage) {
  // Three fixed readings exist and three are asked for, so on this document alone the baseline is
  // covered and nothing would be dispatched.
  json run = RunDoc({{"baselineValidationId", kHeldValidation},
                     {"evaluationMode", "fixed"},
                     {"evaluationRepetitions", 3},
                     {"baselineCoverage", Coverage(3, 0, 0, true)}});
  Enqueue("GET", kRunPath, run);
  json saved = run;
  // After the update the run asks for five readings, so 5 - 3 = 2 are missing. A command that
  // judged the coverage it read before saving would stop here and measure nothing.
  saved.merge_patch({{"evaluationRepetitions", 5}, {"baselineCoverage", Coverage(3, 0, 2, false)}});
  Enqueue("PATCH", kRunPath, saved);
  Enqueue("POST", kExecute, Dispatch(true));
  Enqueue("GET", kRunPath, saved);
  ServeValidation(kValidation, {Pending(kValidation)});
  auto r = Run({"discovery", "setup", "trial-run", kRun, "--eval-runs", "5"});
  ASSERT_EQ(r.code, 0) << r;
  // Giving --eval-runs sends the fixed mode together with the count, even though the run is
  // already in that mode.
  EXPECT_EQ(json(Bodies("PATCH", kRunPath)),
            json::parse(R"([{"evaluationMode": "fixed", "evaluationRepetitions": 5}])"));
  // The settings live on the run now: the dispatch only tops up.
  EXPECT_EQ(json(Bodies("POST", kExecute)), json::parse(R"([{"topUp": true}])"));
}

TEST_F(SetupTest, TrialRunReportsHeldChecksWhenNothingWasDispatched) {
  Enqueue("GET", kRunPath, RunDoc());
  // The service may decide that nothing needs measuring. The command then has to report the checks
  // the run holds, which it learns from the run it reads next.
  Enqueue("POST", kExecute, Dispatch(false));
  Enqueue("GET", kRunPath, RunDoc({{"baselineValidationId", kHeldValidation}}));
  ServeValidation(kHeldValidation, {Pending(kHeldValidation)});
  auto r = Run({"--output-format", "json", "discovery", "setup", "trial-run", kRun});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["dispatched"], false);
  // Without --wait the JSON result lists the held checks under validations; the single validation
  // member is for a check that was waited for.
  EXPECT_FALSE(doc.contains("validation"));
  ASSERT_EQ(doc["validations"].size(), 1u);
  EXPECT_EQ(doc["validations"][0]["id"], kHeldValidation);
  EXPECT_EQ(doc["run"]["baselineValidationId"], kHeldValidation);

  // The three queued answers were consumed by the JSON run and are needed again. The validation is
  // served by a handler, which is still in place.
  Enqueue("GET", kRunPath, RunDoc());
  Enqueue("POST", kExecute, Dispatch(false));
  Enqueue("GET", kRunPath, RunDoc({{"baselineValidationId", kHeldValidation}}));
  r = Run({"discovery", "setup", "trial-run", kRun});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Nothing missing (measured or still measuring); nothing dispatched.\n\n"))
      << r.out;
  // The held check is still pending, so the report tells how to look at it later. A finished one
  // gets no such line.
  EXPECT_TRUE(Has(r.out, "Check later:   corvane changeset validation get " + kHeldValidation))
      << r.out;
}

// ---- trial-run --wait

TEST_F(SetupTest, TrialRunWaitsForTheResult) {
  struct Row {
    std::string name;
    std::vector<std::string> process;
    // The documents are consumed one per read, so the length of the list sets how long the
    // validation lags behind the process. A single pending document repeats for ever and stands
    // for a result that never comes.
    std::vector<json> validation;  // step by step
    int code;
    std::string headline;
    std::string err;
  } rows[] = {
      {"passes",
       {"running", "success"},
       {Pending(kValidation), Passed(kValidation)},
       0,
       "Script check passed.",
       ""},
      // The process succeeds before the validation records its result.
      {"result recorded late",
       {"success"},
       {Pending(kValidation), Pending(kValidation), Passed(kValidation)},
       0,
       "Script check passed.",
       "Waiting for the validation to record its results..."},
      {"no result",
       {"success"},
       {Pending(kValidation)},
       1,
       "Script check did not report a result.",
       "script check recorded no result"},
      {"failed",
       {"failed"},
       {ValidationDoc(kValidation, "failed",
                      json::array({json::array({"make", 0, "success"}),
                                   json::array({"./build/imgresize --bench", 2, "failed"})}))},
       1,
       "Script check failed.",
       "script check failed: ./build/imgresize --bench exited 2"},
  };
  // A finished process is not enough for success: the validation has to record its result too. The
  // command keeps reading it for a while after the process ends, and if it stays pending it gives
  // up with exit code 1. A failure names the first command that failed and its exit code, here 2.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Enqueue("GET", kRunPath, RunDoc());
    Enqueue("POST", kExecute, Dispatch(true));
    // With --wait the run is read twice after the dispatch, so the updated document is queued two
    // times.
    Enqueue("GET", kRunPath, RunDoc({{"baselineValidationId", kValidation}}), 2);
    ServeProcess(row.process);
    ServeValidation(kValidation, row.validation);
    auto r = Run({"discovery", "setup", "trial-run", kRun, "--wait"});
    EXPECT_EQ(r.code, row.code) << r;
    EXPECT_TRUE(Has(r.err, "Waiting for the script check to finish (timeout 20m0s)...")) << r.err;
    // A failure's headline is an error line, on standard error.
    EXPECT_TRUE(Has(row.code == 0 ? r.out : r.err, row.headline + "\n")) << r;
    EXPECT_TRUE(Has(r.err, row.err)) << r.err;
    // Once the wait has ended there is nothing left to check later, whatever the result, but the
    // logs stay worth a look, so that line is printed in each case.
    EXPECT_FALSE(Has(r.out, "Check later:")) << r.out;
    EXPECT_TRUE(Has(r.out, "Logs:          corvane changeset validation logs")) << r.out;
  }
}

TEST_F(SetupTest, TrialRunWaitEnds) {
  // A time-out prints no report, only the way back to the check that goes
  // on, as the command without --wait does, and exits 6.
  Enqueue("GET", kRunPath, RunDoc());
  Enqueue("POST", kExecute, Dispatch(true));
  Enqueue("GET", kRunPath, RunDoc());
  // The process never leaves "running", so only the one-minute limit can end this wait.
  ServeProcess({"running"});
  ServeValidation(kValidation, {Pending(kValidation)});
  auto r = Run({"discovery", "setup", "trial-run", kRun, "--wait", "--timeout", "1m"});
  EXPECT_EQ(r.code, 6) << r;
  // Compares the whole of standard output: a single line and no partial report. Exit code 6 sets a
  // time-out apart from a failed check, which exits 1.
  EXPECT_EQ(r.out, "Check later:   corvane changeset validation get " + kValidation +
                       " --project " + kProject + "\n");

  // A still-measuring baseline is followed instead of measured again.
  Fake().ClearRequests();
  // Two readings are pending and none is missing, so there is something to wait for but nothing to
  // start. The run is read both before and after the wait.
  Enqueue("GET", kRunPath,
          RunDoc({{"baselineValidationId", kValidation},
                  {"baselineCoverage", Coverage(0, 2, 0, false)}}),
          2);
  ServeProcess({"success"});
  // No dispatch answer gives a process ID in this case, so the one to poll has to come from the
  // held validation's own document.
  ServeValidation(kValidation, {Pending(kValidation), Passed(kValidation)});
  r = Run({"--output-format", "json", "discovery", "setup", "trial-run", kRun, "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(Fake().Count("POST", kExecute), 0u);
  json doc = json::parse(r.out);
  // A false here only says that this command started nothing; the result it followed is still
  // reported, as the single validation member.
  EXPECT_EQ(doc["dispatched"], false);
  EXPECT_EQ(doc["validation"]["status"], "success");
  EXPECT_FALSE(doc.contains("validations"));

  // Without a process to poll there is nothing to wait on.
  json noProcess = Dispatch(true);
  // Both places a process ID can come from are blanked, the dispatch answer here and the
  // validation below; with either one left, the wait could go ahead.
  noProcess["processId"] = nullptr;
  json validation = Pending(kValidation);
  validation["processId"] = nullptr;
  Enqueue("GET", kRunPath, RunDoc(), 2);
  Enqueue("POST", kExecute, noProcess);
  ServeValidation(kValidation, {validation});
  r = Run({"discovery", "setup", "trial-run", kRun, "--wait"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "--wait is not possible: the API returned no process ID to poll"))
      << r.err;
}

// ---- baseline execute

TEST_F(SetupTest, BaselineExecute) {
  const std::string fastjson =
      StrellPath("/api/code/discovery/runs/") + data::kDiscoveryRunFastjson + "/baseline/execute";
  // The fastjson baseline is covered: nothing is dispatched without --fresh.
  auto r = Run({"discovery", "baseline", "execute", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Nothing missing (measured or still measuring); nothing dispatched.\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("Latest validation", "6652d1000000000000000000"))) << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("Baseline Readings", "2 of 2 readings, covered"))) << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("Baseline Checks", "6652d1000000000000000000"))) << r.out;
  EXPECT_TRUE(Has(r.out, "See what it measured: corvane discovery get " +
                             std::string(data::kDiscoveryRunFastjson) + "\n"))
      << r.out;

  r = Run({"--output-format", "json", "discovery", "baseline", "execute",
           data::kDiscoveryRunFastjson, "--fresh", "--eval-runs", "4"});
  ASSERT_EQ(r.code, 0) << r;
  // back() picks the latest request, so an earlier one from this test does not matter. --eval-runs
  // 4 is sent as a fixed mode with four repetitions, next to the fresh flag.
  EXPECT_EQ(Bodies("POST", fastjson).back(),
            json({{"fresh", true}, {"evaluationMode", "fixed"}, {"evaluationRepetitions", 4}}));
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["dispatched"], true);
  EXPECT_TRUE(doc["processId"].is_string());
  EXPECT_TRUE(doc["baselineCheckIds"].is_array()) << r.out;
  EXPECT_TRUE(
      Has(doc["webUrl"], "/discover/" + std::string(data::kDiscoveryRunFastjson) + "/baseline"))
      << r.out;

  // A run with no baseline at all: the check list is null.
  Enqueue("POST", kExecute, Dispatch(true));
  // No run document is queued here, so the command reads the fake's own imgresize run, which lacks
  // the baseline changeset the fixture adds to its copy.
  r = Run({"--output-format", "json", "discovery", "baseline", "execute", kRun});
  ASSERT_EQ(r.code, 0) << r;
  doc = json::parse(r.out);
  EXPECT_TRUE(doc["baselineCheckIds"].is_null()) << r.out;
  EXPECT_EQ(doc["validationId"], kValidation);

  Enqueue("POST", kExecute, Dispatch(true));
  r = Run({"discovery", "baseline", "execute", kRun});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Baseline execution dispatched.\n" + labelRow("Process ID", kProcess)))
      << r.out;

  Fake().ClearRequests();
  // Measuring everything again and filling up what is missing exclude each other. The clash is
  // found while the flags are read, so not a single request goes out, not even to read the run.
  r = Run({"discovery", "baseline", "execute", kRun, "--fresh", "--top-up"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "[fresh top-up]")) << r.err;
  EXPECT_TRUE(Fake().Requests().empty());
}

// ---- metrics schema

TEST_F(SetupTest, SchemaFileIsCheckedBeforeAnythingIsSent) {
  // The tiers in the order the messages list them, shared by the rows that quote the whole list.
  const std::string tiers = "high, medium, low, none";
  struct Row {
    std::string file;
    std::string err;
  } rows[] = {
      {"[]", "metrics schema is empty"},
      {"{", "failed to parse metrics schema JSON: unexpected end of JSON input"},
      {R"({"metricId": "m1"})",
       "failed to parse metrics schema JSON: json: cannot unmarshal object into Go value of type "
       "[]MetricDescriptor"},
      {R"([{"metricId": "m1", "importance": 3}])",
       "invalid metrics schema: importance is a tier, not a weight - must be one of: " + tiers},
      {R"([{"metricId": "m1"}, {"name": "p95"}])",
       "invalid metrics schema: metric 2 has no metricId - each descriptor is keyed by the "
       "project metric's ID ('discovery metrics <run-id> --output-format json' reports metricId "
       "alongside metricName)"},
      {R"([{"metricId": "m1", "name": "p50", "importance": "critical"}])",
       "invalid metrics schema: metric \"p50\": invalid importance \"critical\" - must be one "
       "of: " +
           tiers},
      {R"([{"metricId": "m1", "name": "p50", "importance": "High"}])",
       "invalid metrics schema: metric \"p50\": invalid importance \"High\""},
  };
  // Each bad file goes through both commands that take a schema, 14 runs in all, so the two must
  // share the same checks and wording. A metric without a name or an ID is called by its position,
  // counted from 1, and tiers are compared with their case, so "High" is refused.
  for (const Row& row : rows) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command opens it. Opening it also discards the previous row's text.
    std::ofstream(WorkDir() + "/schema.json") << row.file;
    // The first element spells out its type so that the compiler can deduce the list; the second
    // may then be a plain brace list.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"discovery", "metrics-schema", "set", kRun, "-f", "schema.json"},
          {"discovery", "baseline", "set", kRun, "--metrics-schema", "schema.json", "--changeset",
           kChangeset}}) {
      auto r = Run(args);
      EXPECT_EQ(r.code, 1) << r;
      EXPECT_TRUE(Has(r.err, row.err)) << row.err << "\n" << r.err;
    }
  }
  // One check after the loop covers all the rows, because nothing clears the log in between.
  EXPECT_TRUE(Fake().Requests().empty());
  // A file that cannot be read has its own message, distinct from one that is read but does not
  // parse.
  auto r = Run({"discovery", "metrics-schema", "set", kRun, "--file", "missing.json"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "failed to read metrics schema file: ")) << r.err;
  r = Run({"discovery", "metrics-schema", "set", kRun});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "\"file\" not set")) << r.err;
}

TEST_F(SetupTest, MetricsSchemaCommands) {
  // The unknown member "extra" is accepted and simply not sent on. The second metric has no name,
  // which is allowed as long as it has a metricId.
  std::ofstream(WorkDir() + "/schema.json") << R"([
    {"metricId": "6652e1000000000000000005", "name": "resize", "source": "worker",
     "unit": "ms", "higherIsBetter": false, "importance": "high", "extra": 1},
    {"metricId": "m-ai", "source": "agent", "importance": "none",
     "description": "Readability", "extractionHint": "0 to 10"}
  ])";
  auto r = Run({"discovery", "metrics-schema", "set", kRun, "--file", "schema.json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Metrics schema updated and composite scores recomputed!\n\n")) << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("Metrics", "2 defined"))) << r.out;
  // Name, unit and direction stay local.
  EXPECT_EQ(json(Bodies("PATCH", kRunPath + "/metrics-schema")), json::parse(R"([{
    "metricsSchema": [
      {"metricId": "6652e1000000000000000005", "source": "worker", "importance": "high"},
      {"metricId": "m-ai", "source": "agent", "importance": "none",
       "description": "Readability", "extractionHint": "0 to 10"}]}])"));

  r = Run({"--output-format", "json", "discovery", "metrics-schema", "propose", kRun, "--prompt",
           "How idiomatic the error handling is"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Proposing metric...")) << r.err;
  // The run already has the two metrics set above and the proposal adds one, so this step depends
  // on the earlier set command having been stored.
  EXPECT_EQ(json::parse(r.out)["metricsSchema"].size(), 3u);
  r = Run({"discovery", "metrics-schema", "propose", kRun});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "\"prompt\" not set")) << r.err;

  struct Row {
    std::vector<std::string> flags;
    int code;
    // A refused flag leaves nothing to compare, so null is kept apart from an empty body. Without
    // flags the source is sent as agent and not left out.
    json body;  // null: nothing sent
    std::string text;
  } rows[] = {
      {{}, 0, {{"source", "agent"}}, "Metrics schema regenerated.\n\n"},
      {{"--source", "worker", "--prompt", "Focus on memory"},
       0,
       {{"source", "worker"}, {"prompt", "Focus on memory"}},
       "Metrics schema regenerated."},
      {{"--source", "Agent"},
       1,
       nullptr,
       "invalid --source \"Agent\": expected agent, worker or both"},
  };
  for (const Row& row : rows) {
    // Clears the log for each row, so the bodies collected below come from this row's command
    // alone.
    Fake().ClearRequests();
    std::vector<std::string> args = {"discovery", "metrics-schema", "regenerate", kRun};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    r = Run(args);
    EXPECT_EQ(r.code, row.code) << r;
    // Both streams are searched together because the success text is on standard output and the
    // refusal on standard error.
    EXPECT_TRUE(Has(r.out + r.err, row.text)) << r;
    auto bodies = Bodies("POST", kRunPath + "/metrics-schema/regenerate");
    if (row.body.is_null()) {
      EXPECT_TRUE(bodies.empty());
    } else {
      // The prompt appears in the body only when the flag was given, since the whole body is
      // compared and the row without flags has just the source.
      EXPECT_EQ(json(bodies), json::array({row.body}));
    }
  }
}

TEST_F(SetupTest, BaselineSet) {
  const std::string fastjson = data::kDiscoveryRunFastjson;
  const std::string path = StrellPath("/api/code/discovery/runs/") + fastjson + "/baseline";
  std::ofstream(WorkDir() + "/schema.json")
      << R"([{"metricId": "6652e1000000000000000001", "source": "worker", "importance": "high"}])";
  // Takes the baseline from an existing observation group. The fastjson run comes from the fake
  // itself, so nothing needs to be queued.
  auto r = Run({"discovery", "baseline", "set", fastjson, "--metrics-schema", "schema.json",
                "--observation-group", "6652a1000000000000000001"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Baseline set!\n\n")) << r.out;
  EXPECT_TRUE(Has(r.out, labelRow("Metrics", "1 defined"))) << r.out;
  // The group and the schema travel in one request, so the baseline and its metrics are set
  // together.
  EXPECT_EQ(json(Bodies("POST", path)),
            json::parse(R"([{"observationGroupId": "6652a1000000000000000001",
    "metricsSchema": [{"metricId": "6652e1000000000000000001", "source": "worker",
                       "importance": "high"}]}])"));

  // Code of another project is refused before the write.
  Fake().ClearRequests();
  // The changeset belongs to the imgresize project while the run belongs to fastjson. The error
  // names the changeset, and the count below shows that the baseline was not touched.
  r = Run({"discovery", "baseline", "set", fastjson, "--metrics-schema", "schema.json",
           "--changeset", data::kChangesetImgresizeAVX});
  EXPECT_NE(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, data::kChangesetImgresizeAVX)) << r.err;
  EXPECT_EQ(Fake().Count("POST", path), 0u);
  // The schema is a required flag, so leaving it out is an error even before the command asks what
  // the baseline should be.
  r = Run({"discovery", "baseline", "set", fastjson});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "\"metrics-schema\" not set")) << r.err;
}

}  // namespace
}  // namespace commands::discovery
