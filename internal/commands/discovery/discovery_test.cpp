// Tests of the `discovery` run commands: list, get, create, update, delete,
// continue, cancel, steer, resume and compare.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/discovery_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "tests/fake/data.h"

namespace commands::discovery {
namespace {

using nlohmann::json;
using testing::BackendPath;
using testing::StrellPath;
namespace data = fake::data;
using testing2::Has;
using testing2::row;

// The fake service answers by method and full path, so these strings serve twice: to queue an
// answer for a path, and to count the requests sent to it afterwards.
const std::string kRuns = StrellPath("/api/code/discovery/runs");
const std::string kFastjsonRun = kRuns + "/" + data::kDiscoveryRunFastjson;
const std::string kImgresizeRun = kRuns + "/" + data::kDiscoveryRunImgresize;
// These ids must match the chat and agent run that the default fastjson run points at. The cancel
// and steer tests start from that run and expect its requests and messages to carry exactly these
// two.
const std::string kFastjsonChat = "6653b1000000000000000001";
const std::string kFastjsonAgentRun = "6653a1000000000000000001";

// Fixture for the run commands. A test queues answers in the fake service, runs a command line,
// then checks the exit code, both output streams and the requests that went out. Queued answers
// are handed out in order, one per request; once a path's queue is used up, the default data
// answers again, with earlier writes applied. How many answers a test queues is therefore part of
// what it tests.
class DiscoveryTest : public testing2::ClockedTest {
 protected:
  // The run as the service holds it, with some members replaced.
  json RunDoc(const std::string& id, const json& patch = json::object()) {
    // The document comes from a real `discovery get`, which sends a request of its own and would
    // take an answer already queued for this run. Call this before queueing answers for the same
    // path; as an argument of EnqueueRun it is evaluated in time.
    auto r = Run({"--output-format", "json", "discovery", "get", id});
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(r.code, 0) << r;
    json doc = json::parse(r.out);
    // In a merge patch null removes a member instead of setting it to null, so {"chatId", nullptr}
    // gives a run without a chat.
    doc.merge_patch(patch);
    return doc;
  }
  // One queued answer serves one read, so `times` must cover each read that should see this
  // document. A read beyond that gets the fake's own state.
  void EnqueueRun(const std::string& path, const json& doc, int times = 1) {
    for (int i = 0; i < times; ++i)
      Fake().Enqueue("GET", path, fake::Answer::JSON(200, doc.dump()));
  }
  static json ChatDoc(const std::string& id, const std::string& runID, const std::string& status,
                      const std::string& state, const std::string& parent = "") {
    // The chat and its run share one status, while `state` belongs to the chat alone. The fixed
    // timestamps keep the output independent of the day the test runs.
    json chat = {{"id", id},
                 {"title", "discovery"},
                 {"agentType", "discovery"},
                 {"status", status},
                 {"state", state},
                 {"createdAt", "2024-08-05T09:00:00Z"},
                 {"updatedAt", "2024-08-05T09:00:00Z"}};
    // With an empty runID the chat has no "run" member at all. Otherwise the run points back to
    // the chat through both threadId and chatId, and an empty parent becomes a JSON null rather
    // than an empty string.
    if (!runID.empty()) {
      chat["run"] = {{"id", runID},
                     {"agentType", "discovery"},
                     {"status", status},
                     {"parentId", parent.empty() ? json(nullptr) : json(parent)},
                     {"title", "discovery"},
                     {"inputData", json::object()},
                     {"threadId", id},
                     {"chatId", id},
                     {"createdAt", "2024-08-05T09:00:00Z"},
                     {"updatedAt", "2024-08-05T09:00:00Z"}};
    }
    return chat;
  }
  // The path is built from the chat's own id, so the answer cannot be queued under another chat.
  void EnqueueChat(const json& chat, int times = 1) {
    for (int i = 0; i < times; ++i) {
      Fake().Enqueue("GET", BackendPath("/api/v1/chats/" + chat["id"].get<std::string>()),
                     fake::Answer::JSON(200, chat.dump()));
    }
  }
};

// ---- list and get

TEST_F(DiscoveryTest, ListShowsRunsWithStatusGlyphs) {
  auto r = Run({"discovery", "list", "--project", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Discovery Runs (1 total)\n\n✓ 6651d1000000000000000001\n")) << r.out;
  // The task is cut to 60 characters: 59 of its text and the ellipsis.
  EXPECT_TRUE(Has(r.out,
                  "  completed | 5 versions of 5 | Make number parsing in the tokenizer "
                  "faster without changin…\n"))
      << r.out;
  // A list that fits on one page has no paging line.
  EXPECT_FALSE(Has(r.out, "Page "));
  // Progress goes to stderr, which keeps stdout for the list itself.
  EXPECT_TRUE(Has(r.err, "Fetching discovery runs..."));
  auto reqs = RequestsTo("GET", kRuns);
  ASSERT_EQ(reqs.size(), 1u);
  // The project was given by name, but the query must carry its id. The page size of 20 is the
  // default, as no --per-page was passed.
  EXPECT_EQ(reqs[0].Param("projectId"), data::kProjectFastjson);
  EXPECT_EQ(reqs[0].Param("perPage"), "20");
}

TEST_F(DiscoveryTest, ListPagingAndEmpty) {
  // The figures do not agree on purpose of any sum: 5 runs at 1 a page would make 5 pages, yet the
  // text expected below says "Page 2 of 3". The page count is thus taken from the answer and not
  // worked out from totalDocs and limit.
  json page = {{"docs", json::array({RunDoc(data::kDiscoveryRunFastjson)})},
               {"totalDocs", 5},
               {"limit", 1},
               {"totalPages", 3},
               {"page", 2},
               {"hasPrevPage", true},
               {"hasNextPage", true}};
  Fake().Enqueue("GET", kRuns, fake::Answer::JSON(200, page.dump()));
  auto r = Run({"discovery", "list", "-p", "fastjson", "--page", "2", "--per-page", "1"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Page 2 of 3\nUse --page 3 for the next page, or --all for every page\n"))
      << r.out;

  // The queued page was used by the first command, so this one reads the default data, where
  // kvstore has no runs. The hint spells out the project's id although the name was typed.
  r = Run({"discovery", "list", "-p", "kvstore"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out,
                  "No discovery runs found.\n\nCreate one: corvane discovery create "
                  "--project " +
                      std::string(data::kProjectKvstore) + " --model <model-id> --task \"...\"\n"))
      << r.out;

  r = Run({"discovery", "list", "-p", "fastjson", "--page", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "--page must be 1 or more, got 0")) << r;
  // With --all the page number has no meaning, so the same --page 0 that was refused above is
  // accepted here. The result is reported as a single page: page 1 with no next page.
  r = Run(
      {"--output-format", "json", "discovery", "list", "-p", "fastjson", "--all", "--page", "0"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"].size(), 1u);
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["hasNextPage"], false);
}

TEST_F(DiscoveryTest, GetShowsTheDetailsBlock) {
  // 201 characters are enough for the notes to be shortened. The text looked for below is 199 of
  // them and the ellipsis, 200 characters together.
  std::string notes(201, 'n');
  // Two answers, one for the plain `get` and one for `get --full`. The null versionCount removes
  // the member, which is why the budget row reads "- used of 5" and not a number.
  EnqueueRun(
      kFastjsonRun,
      RunDoc(data::kDiscoveryRunFastjson, {{"runningContext", notes}, {"versionCount", nullptr}}),
      2);
  auto r = Run({"discovery", "get", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  for (const std::string& line : {
           std::string("Discovery Run\n\n"),
           row("Version Budget", "- used of 5"),
           row("Benchmark Runs", "fixed, 2 per version"),
           row("AI Metrics", "on"),
           row("Review Models", "[reviewer-small]"),
           row("Metrics", "3 defined"),
           std::string(
               "    parse_time (6652e1000000000000000001): importance high, source worker\n"),
       }) {
    // EXPECT lets the loop go on, so one run of the test reports every missing line.
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  }
  EXPECT_TRUE(Has(r.out, std::string(199, 'n') + "… (see 'discovery get --full')\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Web UI:")) << r.out;
  r = Run({"discovery", "get", data::kDiscoveryRunFastjson, "--full"});
  EXPECT_TRUE(Has(r.out, notes + "\n")) << r.out;

  // JSON carries the notes whole and reads no metric names.
  Fake().ClearRequests();
  // Both queued answers are used by now, so this read gets the default run again.
  r = Run({"--output-format", "json", "discovery", "get", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["id"], data::kDiscoveryRunFastjson);
  // A single request means that only the run was fetched. Text mode needs more to print a metric's
  // name beside its id.
  EXPECT_EQ(Fake().Requests().size(), 1u);
}

// ---- create

TEST_F(DiscoveryTest, CreateRefusesBeforeSendingAnything) {
  // The rows also pin the order of the checks. `--versions 0` names neither a task nor a model,
  // yet must be refused for its value, so value and conflict checks have to come before the
  // required flags. The script and runner rows give both flags in order to get past that point.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--skip-execution", "--execution-mode", "test"},
       "--skip-execution conflicts with --execution-mode test"},
      {{"--execution-mode", "fast"},
       "invalid --execution-mode \"fast\": expected skip, test or benchmark"},
      {{"--versions", "0"}, "--versions must be 1 or more, got 0"},
      {{"--eval-runs", "501"}, "--eval-runs must be between 1 and 500, got 501"},
      {{"--eval-runs", "3", "--max-runs", "9"}, "pass one"},
      {{"--setup", "--setup-step", "finish"},
       "invalid --setup-step \"finish\": expected one of goal, preferences, runner, script, "
       "objective, confirm"},
      {{"--source-sha", "abc", "--source-changeset", "c", "--from-validation", "v"},
       "--source-sha cannot be combined with --from-validation"},
      {{"--source-sha", "abc"},
       "--source-sha names a commit of --source-changeset, which is not set"},
      {{"--setup-step", "goal"}, "--setup-step requires --setup"},
      {{"--setup", "--queue-name", "q"}, "--queue-name conflicts with --setup"},
      {{}, "required flag \"task\" not set (or pass --setup to fill it in later)"},
      {{"--task", "t"}, "required flag \"model\" not set (or pass --setup to fill it in later)"},
      {{"--task", "t", "--model", "atlas-pro-2", "--script", data::kScriptImgresizeBench},
       std::string("script \"") + data::kScriptImgresizeBench + "\" does not belong to project " +
           data::kProjectFastjson},
      {{"--task", "t", "--model", "atlas-pro-2", "--runner", "nope"}, "unknown runner \"nope\""},
  };
  // Inside the loop `row` is the table entry and hides the helper function of the same name.
  for (const Row& row : rows) {
    std::vector<std::string> argv = {"discovery", "create", "-p", "fastjson"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = Run(argv);
    EXPECT_EQ(r.code, 1) << row.err << "\n" << r;
    EXPECT_TRUE(Has(r.err, row.err)) << row.err << "\n" << r;
  }
  // Only the POST that creates a run is counted. Lookups, such as finding which project a script
  // belongs to, may send reads before the refusal.
  EXPECT_EQ(RequestsTo("POST", kRuns).size(), 0u);
}

TEST_F(DiscoveryTest, CreateSendsTheRunAndPrintsNextSteps) {
  auto r = Run({"discovery", "create", "-p", "fastjson", "--task", "Faster", "--model",
                "atlas-pro-2", "--eval-runs", "5", "--llm-metrics=false", "--target-files", "a.c",
                "--target-files", "b.c"});
  ASSERT_EQ(r.code, 0) << r;
  // The size is asserted before the first element is used, because indexing an empty vector is
  // undefined behaviour.
  auto bodies = Bodies("POST", kRuns);
  ASSERT_EQ(bodies.size(), 1u);
  const json& b = bodies[0];
  EXPECT_EQ(b["projectId"], data::kProjectFastjson);
  // One flag sets two members: --eval-runs 5 sends the mode "fixed" together with 5 repetitions.
  EXPECT_EQ(b["evaluationMode"], "fixed");
  EXPECT_EQ(b["evaluationRepetitions"], 5);
  // The flag's false must be sent as an explicit member, so that turning the metrics off differs
  // from not mentioning them.
  EXPECT_EQ(b["useLlmMetrics"], false);
  EXPECT_EQ(b["runnerName"], data::kRunnerOnline);  // the project's default
  // A repeated --target-files adds to the list, in the order given.
  EXPECT_EQ(b["targetFiles"], json::array({"a.c", "b.c"}));
  EXPECT_TRUE(Has(r.err, "Using project default runner: default")) << r;
  EXPECT_TRUE(Has(r.out, "Discovery run created!\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "View run:      corvane discovery get ")) << r.out;

  // A set-up run: no task, model, default runner or script check.
  Fake().ClearRequests();
  // Neither --task nor --model is passed, which the table of refusals above shows to be an error
  // without --setup.
  r = Run({"--output-format", "json", "discovery", "create", "-p", "fastjson", "--setup"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["status"], "setup");
  EXPECT_TRUE(Has(doc["webUrl"].get<std::string>(), "/discover/")) << r.out;
  // The project record is not read, as a set-up run takes no default runner from it. Requests were
  // cleared above, so the count covers this create alone.
  EXPECT_EQ(RequestsTo("GET", StrellPath("/api/code/projects/") + data::kProjectFastjson).size(),
            0u);
}

// ---- update, delete, continue

TEST_F(DiscoveryTest, UpdateChecksAndSendsOnlyWhatWasGiven) {
  // An update without any change is refused, and the message lists the flags that would make one.
  auto r = Run({"discovery", "update", data::kDiscoveryRunImgresize});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "specify at least one of --runner, --task")) << r;
  r = Run({"discovery", "update", data::kDiscoveryRunImgresize, "--versions", "101"});
  EXPECT_TRUE(Has(r.err, "--versions must be between 1 and 100, got 101")) << r;
  // Counted after both refusals, so neither the empty update nor the out-of-range one reached the
  // service.
  EXPECT_EQ(RequestsTo("PATCH", kImgresizeRun).size(), 0u);

  r = Run({"discovery", "update", data::kDiscoveryRunImgresize, "--llm-metrics=false",
           "--eval-runs", "5", "--task", ""});
  ASSERT_EQ(r.code, 0) << r;
  auto bodies = Bodies("PATCH", kImgresizeRun);
  ASSERT_EQ(bodies.size(), 1u);
  // The whole body is compared, so a member that should have been left out fails the test just as
  // a missing one does. As in create, --eval-runs 5 turns into a mode and a count.
  EXPECT_EQ(
      bodies[0],
      json({{"useLlmMetrics", false}, {"evaluationMode", "fixed"}, {"evaluationRepetitions", 5}}));
  EXPECT_TRUE(Has(r.out, "Discovery run updated!\n\n")) << r.out;
}

TEST_F(DiscoveryTest, DeleteAsksOrTakesForce) {
  // Without -f nothing is deleted, and the exit code is 7 rather than the 1 of a refused flag, so
  // a script can tell the two apart.
  auto r = Run({"--output-format", "json", "discovery", "delete", data::kDiscoveryRunImgresize});
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_EQ(RequestsTo("DELETE", kImgresizeRun).size(), 0u);
  // This covers the short forms too: `rm` for `delete` and -f for the force flag. The count of one
  // DELETE at the end includes the first command, which sent none.
  r = Run({"--output-format", "json", "discovery", "rm", data::kDiscoveryRunImgresize, "-f"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out),
            json({{"runId", data::kDiscoveryRunImgresize}, {"status", "deleted"}}));
  EXPECT_EQ(RequestsTo("DELETE", kImgresizeRun).size(), 1u);
}

TEST_F(DiscoveryTest, ContinueReportsARunLeftFinished) {
  auto r = Run({"discovery", "continue", data::kDiscoveryRunFastjson, "-n", "2"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Discovery run continued with 2 new version(s).\n")) << r.out;
  // at(0) throws when no body was sent, which fails the test instead of reading past the end.
  EXPECT_EQ(Bodies("POST", kFastjsonRun + "/continue").at(0)["additionalVersions"], 2);

  // The service accepts the request with a 200 but returns a run that is already failed, so the
  // HTTP status alone does not show that the run continued.
  json failed = RunDoc(data::kDiscoveryRunFastjson, {{"status", "failed"}});
  Fake().Enqueue("POST", kFastjsonRun + "/continue", fake::Answer::JSON(200, failed.dump()));
  r = Run({"--output-format", "json", "discovery", "continue", data::kDiscoveryRunFastjson});
  EXPECT_EQ(r.code, 1) << r;
  // The document is still printed on stdout although the command exits 1; the explanation goes to
  // stderr, so the JSON stays parseable.
  EXPECT_EQ(json::parse(r.out)["status"], "failed");
  EXPECT_TRUE(Has(r.err, "the run is failed: its agent did not start")) << r;
}

// An answer without the run's record is no run: the run read back stands
// in for it, and when that has none either the command fails.
TEST_F(DiscoveryTest, ContinueAnsweredWithAnEmptyObject) {
  // The document is built before anything is queued, since RunDoc reads the same path as the
  // read-back. The command then takes "{}" from the POST and this running run from the GET.
  json running = RunDoc(data::kDiscoveryRunFastjson, {{"status", "running"}});
  Fake().Enqueue("POST", kFastjsonRun + "/continue", fake::Answer::JSON(200, "{}"));
  EnqueueRun(kFastjsonRun, running);
  auto r = Run({"--output-format", "json", "discovery", "continue", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["id"], data::kDiscoveryRunFastjson);
  EXPECT_EQ(json::parse(r.out)["status"], "running");

  // Both the POST and the read-back answer "{}" here, so there is no run to report. The two output
  // modes must fail alike, with code 5.
  for (const char* mode : {"text", "json"}) {
    Fake().Enqueue("POST", kFastjsonRun + "/continue", fake::Answer::JSON(200, "{}"));
    Fake().Enqueue("GET", kFastjsonRun, fake::Answer::JSON(200, "{}"));
    r = Run({"--output-format", mode, "discovery", "continue", data::kDiscoveryRunFastjson});
    EXPECT_EQ(r.code, 5) << r;
    // Nothing may reach stdout in either mode, so a script does not take an empty document for a
    // run.
    EXPECT_EQ(r.out, "") << r;
    EXPECT_TRUE(Has(r.err, "failed to continue discovery run: discovery run " +
                               std::string(data::kDiscoveryRunFastjson) +
                               ": the server returned no data"))
        << r;
  }
}

// A value a service adds to an enumeration later passes through as it is.
TEST_F(DiscoveryTest, AModeOutsideTheListIsKeptAsItCame) {
  // Unlike --execution-mode, which is refused when it is not on its list, --mode is passed on with
  // a value the command does not know.
  auto r = Run({"--output-format", "json", "discovery", "create", "-p", "fastjson", "--task",
                "Faster", "--model", "atlas-pro-2", "--mode", "sometimes"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["mode"], "sometimes");
  const std::string id = doc["id"];
  r = Run({"--output-format", "json", "discovery", "list", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  bool seen = false;
  // The parsed list needs a name: looping over json::parse(...)["docs"] directly would leave a
  // reference into a temporary that is destroyed before the loop starts (before C++23).
  json list = json::parse(r.out);
  for (const json& run : list["docs"]) seen = seen || run["id"] == id;
  EXPECT_TRUE(seen) << r.out;

  // The same rule when reading: a status unknown to the command is printed as it came and does not
  // make `get` fail.
  json odd = RunDoc(id, {{"status", "hibernating"}});
  EnqueueRun(StrellPath("/api/code/discovery/runs/") + id, odd);
  r = Run({"discovery", "get", id});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "hibernating")) << r.out;
}

TEST_F(DiscoveryTest, ContinueHelpKeepsItsLastSentenceInOneParagraph) {
  auto r = Run({"discovery", "continue", "--help"});
  ASSERT_EQ(r.code, 0) << r;
  // The line break before "script" is part of the expected text, so this also holds the width at
  // which the help is wrapped.
  EXPECT_TRUE(Has(r.out,
                  "that fails leaves the run failed; the command then says so and exits non-zero, "
                  "so a\nscript does not read a dead run as a continued one.\n"))
      << r.out;
  // "so a" alone on a line would mean that lines already wrapped were wrapped a second time.
  EXPECT_FALSE(Has(r.out, "\nso a\n")) << r.out;
}

// ---- cancel

TEST_F(DiscoveryTest, CancelOfAFinishedRunWhoseChatStoppedWritesNothing) {
  // Only the chat is queued; the run comes from the default data, where it is completed. The
  // command still reads the chat, because a finished run may have a chat that is not.
  EnqueueChat(ChatDoc(kFastjsonChat, kFastjsonAgentRun, "success", "success"));
  auto r = Run({"discovery", "cancel", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, std::string("Discovery run ") + data::kDiscoveryRunFastjson +
                             " was already completed; its chat " + kFastjsonChat +
                             " had already stopped.\n"))
      << r.out;
  // With the run finished and the chat stopped there is nothing left to change, so neither the
  // run's status nor the chat's cancel may be sent.
  EXPECT_EQ(RequestsTo("PATCH", kFastjsonRun).size(), 0u);
  EXPECT_EQ(RequestsTo("POST", BackendPath("/api/v1/chats/" + kFastjsonChat + "/cancel")).size(),
            0u);
}

TEST_F(DiscoveryTest, CancelWaitsForTheChatThenProvesTheStatus) {
  // Queued once only. The read after the status is written must come from the fake's own state,
  // which has taken the PATCH and answers "cancelled".
  EnqueueRun(kFastjsonRun, RunDoc(data::kDiscoveryRunFastjson, {{"status", "running"}}));
  // The first of the three running answers is the look at the chat before it is asked to stop. The
  // next two are polls that find it still running, and the fourth answer ends the wait.
  EnqueueChat(ChatDoc(kFastjsonChat, kFastjsonAgentRun, "running", "running"), 3);
  EnqueueChat(ChatDoc(kFastjsonChat, kFastjsonAgentRun, "cancelled", "cancelled"));
  // A 204 has no body, so the command can learn that the chat stopped only by reading it again.
  Fake().Enqueue("POST", BackendPath("/api/v1/chats/" + kFastjsonChat + "/cancel"),
                 fake::Answer::Empty(204));
  auto r = Run({"discovery", "cancel", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, std::string("Discovery run ") + data::kDiscoveryRunFastjson +
                             " cancelled (history preserved).\n"))
      << r.out;
  // Exactly one PATCH, carrying nothing but the status, so the rest of the run is left alone.
  EXPECT_EQ(Bodies("PATCH", kFastjsonRun), std::vector<json>{json({{"status", "cancelled"}})});
}

// What the run's cancel stopped keeps running past the wait: the chat, or
// the agent run of a run without one.
TEST_F(DiscoveryTest, CancelGivesUpOnWhatStaysActive) {
  const std::string chat = BackendPath("/api/v1/chats/" + kFastjsonChat);
  const std::string agentRun = BackendPath("/api/v1/agents/runs/" + kFastjsonAgentRun);
  const json running = ChatDoc(kFastjsonChat, kFastjsonAgentRun, "running", "running");
  struct Case {
    json runPatch;
    std::string stopped;  // what is asked to stop, and then read
    json readBack;
    std::string want;
  };
  // The second case removes chatId, so the command has to stop the agent run itself. Its read-back
  // is the "run" part of the same chat document, and the message names the agent run instead of
  // the chat.
  for (const Case& c : std::vector<Case>{
           {{{"status", "running"}},
            chat,
            running,
            "chat " + kFastjsonChat + " is still running 30s after being asked to stop"},
           {{{"status", "running"}, {"chatId", nullptr}},
            agentRun,
            running["run"],
            "agent run " + kFastjsonAgentRun + " is still running 30s after being asked to stop"},
       }) {
    SCOPED_TRACE(c.want);
    EnqueueRun(kFastjsonRun, RunDoc(data::kDiscoveryRunFastjson, c.runPatch));
    // Enough answers to outlast the wait. If the queue ran out, the fake's own data would answer
    // and could end the wait early. What is left over from the first case does no harm to the
    // second, which polls another path.
    for (int i = 0; i < 40; ++i) {
      Fake().Enqueue("GET", c.stopped, fake::Answer::JSON(200, c.readBack.dump()));
    }
    Fake().Enqueue("POST", c.stopped + "/cancel", fake::Answer::Empty(204));
    auto r = Run({"discovery", "cancel", data::kDiscoveryRunFastjson});
    // Giving up after the wait has its own exit code, 6, apart from the 1 used when the status
    // does not hold.
    EXPECT_EQ(r.code, 6) << r;
    EXPECT_TRUE(Has(r.err, c.want + "; the run was left as it is - run 'discovery cancel' again"))
        << r;
    // The status is written only after the chat or agent run has stopped. Marking the run
    // cancelled earlier would record an end that has not happened, and the message tells the user
    // to run the command again.
    EXPECT_EQ(RequestsTo("PATCH", kFastjsonRun).size(), 0u);
  }
}

TEST_F(DiscoveryTest, CancelStopsWhenTheChatCannotBeReadBack) {
  EnqueueRun(kFastjsonRun, RunDoc(data::kDiscoveryRunFastjson, {{"status", "running"}}));
  // One running answer for the look before the cancel; the 403 queued below is then what the first
  // poll gets.
  EnqueueChat(ChatDoc(kFastjsonChat, kFastjsonAgentRun, "running", "running"));
  Fake().Enqueue("POST", BackendPath("/api/v1/chats/" + kFastjsonChat + "/cancel"),
                 fake::Answer::Empty(204));
  Fake().Enqueue("GET", BackendPath("/api/v1/chats/" + kFastjsonChat),
                 fake::Answer::JSON(403, R"({"detail":"not yours"})"));
  auto r = Run({"discovery", "cancel", data::kDiscoveryRunFastjson});
  EXPECT_NE(r.code, 0) << r;
  EXPECT_TRUE(
      Has(r.err, "chat " + kFastjsonChat + " was asked to stop, but failed to read it back: "))
      << r;
  // As the command cannot tell whether the chat stopped, it must not mark the run cancelled.
  EXPECT_EQ(RequestsTo("PATCH", kFastjsonRun).size(), 0u);
}

TEST_F(DiscoveryTest, CancelOfASetupRunStopsNothingAndWritesTheStatus) {
  // The default imgresize run has no agent run, so the command goes straight to the status and
  // only notes on stderr that there was nothing to stop.
  auto r = Run({"--output-format", "json", "discovery", "cancel", data::kDiscoveryRunImgresize});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["status"], "cancelled");
  EXPECT_TRUE(Has(r.err, "Run has no agent run to cancel")) << r;
}

TEST_F(DiscoveryTest, CancelFailsWhenTheStatusDoesNotHold) {
  // Two answers: the first read of the run and the read after the PATCH. With one, the second read
  // would get the fake's own state, which has taken the write, and the failure tested here would
  // not occur.
  json running = RunDoc(data::kDiscoveryRunImgresize, {{"status", "running"}});
  EnqueueRun(kImgresizeRun, running, 2);
  auto r = Run({"discovery", "cancel", data::kDiscoveryRunImgresize});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, std::string("run ") + data::kDiscoveryRunImgresize +
                             " was marked cancelled but reads back \"running\""))
      << r;
}

// ---- steer and resume

TEST_F(DiscoveryTest, SteerRefusesAFinishedRun) {
  // The default fastjson run is completed. The refusal must come before the message is sent, so no
  // respond request may appear.
  auto r = Run({"discovery", "steer", data::kDiscoveryRunFastjson, "-m", "faster"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "is \"completed\" and cannot be steered")) << r;
  EXPECT_EQ(RequestsTo("POST", BackendPath("/api/v1/chats/" + kFastjsonChat + "/respond")).size(),
            0u);
}

TEST_F(DiscoveryTest, SteerRepointsTheRunToTheChild) {
  const std::string child = "6653a1000000000000000009";
  EnqueueRun(kFastjsonRun, RunDoc(data::kDiscoveryRunFastjson, {{"status", "awaiting_approval"}}));
  // Answering the chat starts a new agent run: the chat comes back holding the child, whose parent
  // is the agent run the Discovery run still points at.
  Fake().Enqueue(
      "POST", BackendPath("/api/v1/chats/" + kFastjsonChat + "/respond"),
      fake::Answer::JSON(
          200, ChatDoc(kFastjsonChat, child, "running", "running", kFastjsonAgentRun).dump()));
  auto r = Run({"--output-format", "json", "discovery", "steer", data::kDiscoveryRunFastjson,
                "--message", "faster"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  // The previous id comes from the run as first read, the new id and its parent from the chat's
  // answer. All three are given so that a caller can follow the chain.
  EXPECT_EQ(doc["previousAgentRunId"], kFastjsonAgentRun);
  EXPECT_EQ(doc["agentRunId"], child);
  EXPECT_EQ(doc["parentAgentRunId"], kFastjsonAgentRun);
  EXPECT_EQ(doc["status"], "running");
  EXPECT_EQ(doc["repointed"], true);
  EXPECT_EQ(doc["verified"], true);
  // The status and the agent run id go out in one PATCH, so the run is not left running while it
  // still points at the old agent run.
  EXPECT_EQ(Bodies("PATCH", kFastjsonRun),
            std::vector<json>{json({{"status", "running"}, {"agentRunId", child}})});
}

TEST_F(DiscoveryTest, ResumeChecksDecisionsThenAnswersTheAgent) {
  json paused = RunDoc(data::kDiscoveryRunFastjson, {{"status", "awaiting_approval"}});
  // Nothing is queued yet, so this reads the default run, which is completed.
  auto r = Run({"discovery", "resume", data::kDiscoveryRunFastjson});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "is completed, not awaiting_approval - resume only applies")) << r;

  const std::string e1 = "6651e1000000000000000001", e2 = "6651e1000000000000000002";
  // Queued again before each command, because each one reads the run afresh and would otherwise
  // find it completed and stop before its decisions are checked.
  EnqueueRun(kFastjsonRun, paused);
  r = Run({"discovery", "resume", data::kDiscoveryRunFastjson, "--queue", e1, "--dismiss", e1});
  EXPECT_TRUE(Has(r.err, "experiment " + e1 + " is named by both --queue and --dismiss")) << r;
  EnqueueRun(kFastjsonRun, paused);
  r = Run({"discovery", "resume", data::kDiscoveryRunFastjson, "--queue", e2});
  EXPECT_TRUE(Has(r.err, "experiment " + e2 + ": experiment is refuted, so its status is settled"))
      << r;
  EnqueueRun(kFastjsonRun, paused);
  r = Run({"discovery", "resume", data::kDiscoveryRunFastjson, "--queue", "nope"});
  EXPECT_TRUE(Has(r.err, "experiment nope is not on this run")) << r;
  // The first command named e1 for both decisions; neither may be written when they contradict
  // each other.
  EXPECT_EQ(RequestsTo("PATCH", StrellPath("/api/code/discovery/experiments/") + e1).size(), 0u);

  // An experiment made queued by the service's answer: the agent is answered.
  const std::string child = "6653a1000000000000000009";
  EnqueueRun(kFastjsonRun, paused);
  // A single full page with e1 already queued, so the resume needs no --queue flag to have
  // something to go on with.
  json exps = {{"docs", json::array({{{"id", e1},
                                      {"discoveryRunId", data::kDiscoveryRunFastjson},
                                      {"title", "a"},
                                      {"hypothesis", "h"},
                                      {"status", "queued"}}})},
               {"totalDocs", 1},
               {"limit", 100},
               {"totalPages", 1},
               {"page", 1},
               {"hasPrevPage", false},
               {"hasNextPage", false}};
  Fake().Enqueue("GET", kFastjsonRun + "/experiments", fake::Answer::JSON(200, exps.dump()));
  Fake().Enqueue(
      "POST", BackendPath("/api/v1/chats/" + kFastjsonChat + "/respond"),
      fake::Answer::JSON(200, ChatDoc(kFastjsonChat, child, "running", "running").dump()));
  r = Run({"--output-format", "json", "discovery", "resume", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  // The list reports what is queued on the service, not what the flags asked for: no flag was
  // passed, yet e1 is in it.
  EXPECT_EQ(doc["queued"], json::array({e1}));
  // With nothing dismissed the member is left out instead of being an empty array.
  EXPECT_FALSE(doc.contains("dismissed"));
  EXPECT_EQ(doc["agentRunId"], child);
  auto respond = Bodies("POST", BackendPath("/api/v1/chats/" + kFastjsonChat + "/respond"));
  // Requests were not cleared in this test, so one respond body also shows that the refused
  // commands above did not answer the agent.
  ASSERT_EQ(respond.size(), 1u);
  EXPECT_TRUE(Has(respond[0].dump(), "Continue with the experiments I have queued.")) << respond[0];
}

}  // namespace
}  // namespace commands::discovery

namespace commands::discovery {
namespace {

// ---- compare

TEST_F(DiscoveryTest, CompareInTextCSVAndJSON) {
  auto r = Run({"discovery", "compare", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Discovery Comparison\n")) << r.out;
  EXPECT_TRUE(Has(r.out, row("Run", data::kDiscoveryRunFastjson))) << r.out;
  // Text shows the baseline's SHA in a form of eight characters; the JSON check below compares it
  // with the full constant.
  EXPECT_TRUE(Has(r.out, row("Baseline", "3f2a9c1d"))) << r.out;
  EXPECT_TRUE(Has(r.out, "  baseline  3f2a9c1d\n      composite score: -\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "      parse_time (6652e1000000000000000001): ")) << r.out;
  EXPECT_TRUE(Has(r.err, "Comparing the versions of run")) << r;

  r = Run({"--output-format", "csv", "discovery", "compare", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  // The header is compared whole up to the first line break, so renaming, adding or moving a
  // column fails here. Scripts may read the columns by position.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "run_id,is_baseline,version_number,version_sha,metric_id,metric_name,unit,"
            "higher_is_better,aggregator,value,mean,std,ste,min,max,readings,improvement_pct,"
            "improvement_low_pct,improvement_high_pct,verdict,spread_pct");
  // The baseline's row has "true" followed by an empty version_number, as the baseline is not one
  // of the numbered versions.
  EXPECT_TRUE(Has(r.out, std::string("\n") + data::kDiscoveryRunFastjson + ",true,,")) << r.out;

  r = Run({"--output-format", "json", "discovery", "compare", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["baselineSha"], data::kShaFastjsonBase);
  EXPECT_FALSE(doc["versions"].empty());
}

// A key echoed in the verdicts and in the reason a count is missing: text
// mode writes verdicts in capitals and the reason with blanks for '_', and
// masks the key before either change, which would hide it from the mask. A
// key of capitals echoed in small letters in a verdict is masked after the
// capitals make it; capitals leave a key without letters as it is.
TEST_F(DiscoveryTest, CompareMasksAnEchoedKeyBeforeChangingIt) {
  // Three shapes of key: small letters, capitals, and digits without letters. For the first the
  // echoed verdict equals the key as it came; for the second it equals the key only once it is put
  // in capitals; for the third no change of case makes a difference.
  for (const std::string key :
       {"sk_live_q7vxz9wpl3mkt", "SK_LIVE_Q7VXZ9WPL3MKT", "0123_4567_8901"}) {
    SCOPED_TRACE(key);
    // The fake's data is installed for the same key that the command takes from the environment,
    // so both are set anew for each round.
    fake::InstallDefaultData(Fake(), key);
    SetEnv("CORVANE_API_KEY", key);
    const std::string verdict = lib::base::ToLower(key);
    // The key is echoed in two places with different treatment: the verdict, which is put in
    // capitals, and the reason, where '_' becomes a blank. recommendedReadings is null so that the
    // reason is printed at all.
    json cell = {{"metricId", "m-1"},
                 {"aggregator", "median"},
                 {"value", 10},
                 {"mean", 10},
                 {"min", 10},
                 {"max", 10},
                 {"count", 2},
                 {"observationCount", 2},
                 {"improvementPct", 5},
                 {"improvementCiLo", 1},
                 {"improvementCiHi", 9},
                 {"verdict", verdict},
                 {"recommendedReadings", nullptr},
                 {"recommendedReadingsReason", key},
                 {"referenceReadings", 2}};
    // One version with one cell, and different bounds in the two places: 1 and 2 for the overall
    // verdict, 1 and 9 for the cell. The lines expected below can then be told apart as [+1%, +2%]
    // and [+1%, +9%].
    json pivot = {
        {"rowsBy", "versionSha"},
        {"baseline", {{"versionSha", data::kShaFastjsonBase}}},
        {"metrics", json::array({{{"metricId", "m-1"},
                                  {"name", "parse_time"},
                                  {"unit", "ns/op"},
                                  {"aggregator", "median"},
                                  {"higherIsBetter", false}}})},
        {"rows",
         json::array({{{"versionSha", "000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4"},
                       {"versionNumber", 1},
                       {"isBaseline", false},
                       {"overallVerdict",
                        {{"verdict", verdict}, {"ciLo", 1}, {"ciHi", 2}, {"provisional", false}}},
                       {"cells", json::array({cell})}}})}};
    Fake().Enqueue(
        "GET",
        testing::StrellPath("/api/code/projects/") + data::kProjectFastjson + "/metric/pivot",
        fake::Answer::JSON(200, pivot.dump()));
    auto r = Run({"discovery", "compare", data::kDiscoveryRunFastjson});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(Has(r.out, "      overall: **** [+1%, +2%]\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 readings  [+1%, +9%] **** (no count: ****)\n")) << r.out;
    // Parts of the key are searched for, so a key masked only in part also fails. In the two keys
    // with letters, `start` is the text before the second '_' and `piece` the five characters
    // right after it.
    const std::string piece = key.substr(8, 5);
    const std::string start = key.substr(0, 7);
    // The parts are tried in the forms the output could give them: in capitals, in small letters,
    // and with '_' turned into a blank as in the reason.
    for (const std::string& shown :
         {lib::base::ToUpper(piece), lib::base::ToLower(piece), lib::base::ToUpper(start),
          lib::base::ReplaceAll(lib::base::ToLower(start), "_", " ")}) {
      // Both streams are searched, since a key in a progress or error message would be just as
      // visible.
      EXPECT_FALSE(Has(r.out + r.err, shown)) << shown << "\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace commands::discovery
