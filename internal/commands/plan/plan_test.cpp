// Tests of the `plan` commands and their waits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <span>

#include "internal/commands/plan/plan.h"
#include "internal/commands/testing/growing_feed_test.h"
#include "internal/commands/testing/run_test.h"
#include "internal/corvane/agentevents_play_test.h"
#include "lib/base/time.h"
#include "lib/sys/fs.h"
#include "tests/fake/data.h"

namespace commands::plan {
namespace {

using nlohmann::json;
using testing::BackendPath;
namespace data = fake::data;

// Runs the `plan` commands against a fake backend and checks exit codes, both output streams and
// the requests that were sent. The helpers build the JSON of plans, chats and event feeds, and
// PlanTest installs them as handlers for the plan pl-1 and its chat pc-1; other tests use plans
// the backend already holds, such as data::kPlanReadyID. Handlers call their functions anew on
// each request, so a test moves the backend on by changing a captured variable. The expected codes
// are 0 for success, 1 for an error, 6 for a time-out, 7 for a missing confirmation and 8 for a
// waiting agent.
const std::string kQuests = BackendPath("/api/v1/quests");

// quest("pl-1", "/planning") gives the collection's path followed by "/pl-1/planning"; rest has to
// bring its own slash.
std::string quest(const std::string& id, const std::string& rest = "") {
  return kQuests + "/" + id + rest;
}
std::string chat(const std::string& id, const std::string& rest = "") {
  return BackendPath("/api/v1/chats/" + id + rest);
}

json task(const std::string& id, const std::string& name, const std::string& agentStatus,
          const std::string& type = "agent") {
  return {{"id", id},
          {"name", name},
          {"taskType", type},
          {"prompt", "do it"},
          {"taskStatus", "todo"},
          {"agentStatus", agentStatus},
          {"status", agentStatus},
          {"projectId", data::kProjectFastjson},
          {"userId", data::kUserID},
          {"size", 1},
          {"position", 0},
          {"createdAt", "2026-03-01T10:00:00Z"},
          {"updatedAt", "2026-03-01T10:00:00Z"}};
}

// The IDs are fixed, with planning run pr-1 and planning chat pc-1, so a test that uses this
// document serves the chat under pc-1. A null affordances leaves the member out, which is not the
// same as flags that are all false. An empty codingChat becomes a JSON null, as for a plan that
// has not been built.
json planDoc(const std::string& status, json tasks = json::array(), json affordances = nullptr,
             const std::string& codingChat = "") {
  json p = {{"id", "pl-1"},
            {"userId", data::kUserID},
            {"projectId", data::kProjectFastjson},
            {"name", "Cache plan"},
            {"planningPrompt", "Plan the cache"},
            {"lastAgentRunId", "pr-1"},
            {"lastPlanningAgentRunId", "pr-1"},
            {"lastPlanningChatId", "pc-1"},
            {"lastCodingAgentRunId", nullptr},
            {"lastCodingChatId", codingChat.empty() ? json(nullptr) : json(codingChat)},
            {"status", status},
            {"createdAt", "2026-03-01T10:00:00Z"},
            {"updatedAt", "2026-03-01T10:00:00Z"},
            {"tasks", tasks}};
  if (!affordances.is_null()) p["affordances"] = {{"buildPlan", affordances}};
  return p;
}

// roots stays empty, so these plans have no items and only planStatus matters to the command.
json planning(const std::string& status) {
  return {{"roots", json::array()}, {"planStatus", status}};
}

// A chat that waits for the user has a state of its own but still counts as running:
// "awaiting_input" gives status "running" and state "awaiting_input". Other values go into both
// fields. An empty reason becomes null, as for a turn that has not finished.
json chatDoc(const std::string& state, const std::string& reason = "") {
  std::string status = state == "awaiting_input" ? "running" : state;
  json run = {{"id", "pr-1"},
              {"projectId", data::kProjectFastjson},
              {"agentType", "plan"},
              {"status", status},
              {"parentId", nullptr},
              {"rootId", "pr-1"},
              {"hasChildren", false},
              {"processId", nullptr},
              {"title", "Plan"},
              {"inputData", json::object()},
              {"outputData", json::object()},
              {"threadId", "pc-1"},
              {"createdAt", "2026-03-01T10:00:00Z"},
              {"updatedAt", "2026-03-01T10:00:00Z"},
              {"completedAt", nullptr},
              {"userId", data::kUserID},
              {"chatId", "pc-1"}};
  return {{"id", "pc-1"},
          {"title", "Plan"},
          {"agentType", "plan"},
          {"modelType", nullptr},
          {"status", status},
          {"state", state},
          {"finishReason", reason.empty() ? json(nullptr) : json(reason)},
          {"createdAt", "2026-03-01T10:00:00Z"},
          {"updatedAt", "2026-03-01T10:00:00Z"},
          {"completedAt", nullptr},
          {"lastEventId", "ev-1"},
          {"run", run}};
}

// Each event gets run pr-1 and the same timestamp, so the order of events is their position in the
// feed. Tests that need another run overwrite agentRunId afterwards.
json event(const std::string& id, const std::string& type, json payload) {
  return {{"eventId", id},
          {"type", type},
          {"agentRunId", "pr-1"},
          {"payload", payload},
          {"timestamp", "2026-03-01T10:00:00Z"}};
}

// A complete page: hasMore is false and the cursor null, so a reader has no next page to ask for.
// This lets tests count requests as looks at the feed.
json feed(std::vector<json> docs) {
  return {{"docs", docs}, {"hasMore", false}, {"nextCursor", nullptr}};
}

// One question with two choices, whose order the tests rely on: --answer 1 is Redis, --answer 2 is
// Memory, and --answer 5 is out of range.
json bundleCard() {
  return event(
      "ev-2", "interrupt.start",
      {{"id", "card-1"},
       {"data",
        {{"interruptType", "optionsBundle"},
         {"questions", {{{"question", "Which store?"}, {"choices", {"Redis", "Memory"}}}}}}}});
}

fake::Answer JSONOf(const json& v) {
  return fake::Answer::JSON(200, v.dump());
}

// Serves pl-1 and pc-1 from functions instead of fixed documents. The functions are copied into
// the handlers, so whatever they capture by reference must outlive the Run calls. Installing a
// path again puts the new handler in place of the old one, which several tests use to change the
// scene halfway.
class PlanTest : public testing::ClockedCommandTest {
 protected:
  // The plan pl-1 as every read answers it, and its planning state.
  void ServePlan(std::function<json()> plan, std::function<json()> state) {
    Fake().Handle("GET", quest("pl-1"),
                  [plan](const fake::LoggedRequest&) { return JSONOf(plan()); });
    Fake().Handle("GET", quest("pl-1", "/planning"),
                  [state](const fake::LoggedRequest&) { return JSONOf(state()); });
  }
  // A finished plan whose planning chat reads as `doc` and holds the first
  // `before` events of `history` until a refinement is sent, then two more
  // a read (the wait polls every 5 s); the reads since, counted.
  std::shared_ptr<std::atomic<size_t>> ServeRefinement(json doc, const std::vector<json>& history,
                                                       size_t before) {
    // Shared pointers, because the handlers go on living after this call returns: `sent` links the
    // POST handler to the feed handler, and `reads` also goes back to the test. Both are atomic,
    // so a handler may run on another thread than the test.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    auto reads = std::make_shared<std::atomic<size_t>>(0);
    ServePlan([] { return planDoc("completed"); }, [] { return planning("complete"); });
    // The chat's record names the last event from before the refinement, so `before` must be at
    // least 1. It does not move as the feed grows.
    doc["lastEventId"] = history[before - 1]["eventId"];
    ServeChat([doc] { return doc; },
              [history, before, sent, reads] {
                size_t n = before;
                // Until the refinement is sent the feed stands still and reads are not counted.
                // With before = 1 and six events, the reads after it show 3, 5 and then 6 events,
                // where min stops at the end of the history.
                if (*sent) n = std::min(history.size(), before + 2 * ++*reads);
                return feed({history.begin(), history.begin() + n});
              });
    // The POST is what lets the feed grow. Its own answer says "running", while a GET of the chat
    // goes on serving `doc`.
    Fake().Handle("POST", chat("pc-1", "/respond"), [sent](const fake::LoggedRequest&) {
      *sent = true;
      return JSONOf(chatDoc("running"));
    });
    return reads;
  }
  // The planning chat pc-1 in `state`, with its feed.
  void ServeChat(std::function<json()> doc, std::function<json()> events) {
    Fake().Handle("GET", chat("pc-1"), [doc](const fake::LoggedRequest&) { return JSONOf(doc()); });
    Fake().Handle("GET", chat("pc-1", "/events"),
                  [events](const fake::LoggedRequest&) { return JSONOf(events()); });
  }
};

// ---- create and the planning wait

TEST_F(PlanTest, CreateWaitsUntilThePlanIsDrafted) {
  // The planning agent asks one question first; the answer is given up front.
  auto r = Run({"plan", "create", "-p", "fastjson", "--prompt", "Cache the parsed documents",
                "--wait", "--answer", "1"});
  // No handler is replaced in this test, so the fake backend's own planning agent asks the
  // question, takes the answer and finishes the plan.
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Answering..."), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Planning complete: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("View plan: corvane plan get "), std::string::npos);
  EXPECT_NE(r.err.find("Waiting for the planning agent (timeout 20m0s)..."), std::string::npos);
  json body = json::parse(RequestsTo("POST", kQuests).at(0).body);
  EXPECT_EQ(body["projectId"], data::kProjectFastjson);
  EXPECT_EQ(body["triggerPlanning"], true);
  // Exactly one POST: neither the answer nor the wait may create a second plan.
  EXPECT_EQ(RequestsTo("POST", kQuests).size(), 1u);
}

TEST_F(PlanTest, CreateWithoutATerminalReturnsAtOnce) {
  auto r = Run({"plan", "create", "-p", "fastjson", "--prompt", "Cache it", "--name", "Cache"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Plan created: Cache\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The agent is still drafting the plan.\nWait for it, and answer any "
                       "questions, with: corvane plan respond "),
            std::string::npos)
      << r.out;
  // A missing line is checked here, because exit 0 and the hint alone would not show that the wait
  // was skipped.
  EXPECT_EQ(r.err.find("Waiting for the planning agent"), std::string::npos);
}

// Each row is one way for `plan respond --wait` to end, given as what the plan, its planning
// state, the chat and the feed read as. Wherever the wait ends without a finished plan, standard
// output must still carry the plan's ID, so that the caller can come back to the same plan.
TEST_F(PlanTest, WaitStopReasons) {
  struct Row {
    std::string name;
    std::function<json()> plan, state, chat, events;
    int code;
    std::string err;
  };
  auto complete = [] { return planning("complete"); };
  auto incomplete = [] { return planning("incomplete"); };
  auto inProgress = [] { return planDoc("in_progress"); };
  auto noEvents = [] { return feed({}); };
  // Only the "failed" row uses this counter. The first read of the plan is respond's own and says
  // "in_progress"; later reads say "failed". If the first one failed too, respond would refuse
  // before it waited, which RespondRefusals covers.
  int reads = 0;
  const std::vector<Row> rows = {
      {"ready", inProgress, complete, [] { return chatDoc("success", "done"); }, noEvents, 0, ""},
      {"failed", [&reads] { return planDoc(++reads > 1 ? "failed" : "in_progress"); }, incomplete,
       [] { return chatDoc("running"); }, noEvents, 1, "planning failed"},
      {"decision card", inProgress, incomplete, [] { return chatDoc("awaiting_input"); },
       [] {
         // A card of another type than optionsBundle. It has no choices for --answer, so the wait
         // ends with 8 and sends the user to the UI.
         return feed({event("ev-2", "interrupt.start",
                            {{"id", "card-9"}, {"data", {{"interruptType", "startScan"}}}})});
       },
       8,
       "the agent is waiting on a \"startScan\" decision the CLI cannot make; resolve it in the "
       "UI (chat pc-1)"},
      {"bundle without answers", inProgress, incomplete, [] { return chatDoc("awaiting_input"); },
       [] { return feed({bundleCard()}); }, 8,
       "the agent is waiting on the answers above; answer it with 'corvane plan respond pl-1 "
       "--answer <choice>', or answer it in the UI"},
      {"settled without a card", inProgress, incomplete, [] { return chatDoc("awaiting_input"); },
       [] {
         // The chat awaits input, yet the feed holds a finished turn and no card. The question can
         // then only be in the agent's prose, so the advice names the chat commands and not `plan
         // respond`.
         return feed({event("ev-3", "session.end", {{"finishReason", "done"}})});
       },
       8,
       "the agent asked a question in chat: read it with 'corvane chat messages pc-1', then "
       "answer with 'corvane chat send pc-1 -m \"...\" --wait'"},
      {"time-out", inProgress, incomplete, [] { return chatDoc("running"); }, noEvents, 6,
       "timed out waiting for operation to complete"},
  };
  for (const Row& row : rows) {
    // The rows share the counter, so it starts again before each run; the two Serve calls after it
    // replace the handlers of the row before.
    reads = 0;
    ServePlan(row.plan, row.state);
    ServeChat(row.chat, row.events);
    auto r = Run({"plan", "respond", "pl-1", "--wait", "--timeout", "1m"});
    EXPECT_EQ(r.code, row.code) << row.name << "\n" << r;
    if (!row.err.empty()) {
      EXPECT_NE(r.err.find(row.err), std::string::npos) << row.name << r.err;
    }
    if (row.code != 0) {
      EXPECT_NE(r.out.find("Plan ID:"), std::string::npos) << row.name;
    }
  }
}

// Without --wait, a question asked in prose stops as the wait does, and
// shows the question.
TEST_F(PlanTest, RespondShowsAQuestionAskedInProse) {
  ServePlan([] { return planDoc("in_progress"); }, [] { return planning("incomplete"); });
  ServeChat([] { return chatDoc("awaiting_input"); },
            [] {
              return feed({event("ev-1", "user", {{"id", "m-1"}, {"message", "Cache it"}}),
                           event("ev-2", "assistant.delta", {{"delta", "Which store should "}}),
                           event("ev-3", "assistant.delta", {{"delta", "I use, Redis?"}}),
                           event("ev-4", "session.end", {{"finishReason", "done"}})});
            });
  const std::string stop =
      "the agent asked a question in chat: read it with 'corvane chat messages pc-1', then "
      "answer with 'corvane chat send pc-1 -m \"...\" --wait'";
  auto r = Run({"plan", "respond", "pl-1"});
  EXPECT_EQ(r.code, 8) << r;
  EXPECT_NE(r.out.find("The agent asked:\nWhich store should I use, Redis?\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Plan ID:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(stop), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("still being drafted"), std::string::npos) << r.err;

  auto j = Run({"--output-format", "json", "plan", "respond", "pl-1"});
  EXPECT_EQ(j.code, 8) << j;
  EXPECT_EQ(json::parse(j.out)["id"], "pl-1");
  // Progress lines may stand before the error object on standard error, so parsing starts at its
  // last occurrence. The message must equal the advice of the text run word for word.
  EXPECT_EQ(json::parse(j.err.substr(j.err.rfind("{\"error\""))).at("error").at("message"), stop);

  // A drafting agent still at work keeps the drafting note.
  ServeChat([] { return chatDoc("running"); }, [] { return feed({}); });
  auto drafting = Run({"plan", "respond", "pl-1"});
  EXPECT_EQ(drafting.code, 0) << drafting;
  EXPECT_NE(drafting.err.find("The plan is still being drafted"), std::string::npos) << drafting;
}

TEST_F(PlanTest, UnreadablePlanningStateStopsAtTheThirdLook) {
  int reads = 0;
  Fake().Handle("GET", quest("pl-1"),
                [](const fake::LoggedRequest&) { return JSONOf(planDoc("in_progress")); });
  Fake().Handle("GET", quest("pl-1", "/planning"), [&reads](const fake::LoggedRequest&) {
    ++reads;
    // The first read is respond's own; then two failures, one success, three failures.
    if (reads == 4) return JSONOf(planning("incomplete"));
    return fake::Answer::JSON(400, R"({"detail":"planner down"})");
  });
  ServeChat([] { return chatDoc("running"); }, [] { return feed({}); });
  auto r = Run({"plan", "respond", "pl-1", "--wait"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("the planning state could not be read ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("follow the chat with: corvane chat messages pc-1"), std::string::npos);
  // Read 1 is respond's own, reads 2 and 3 fail, read 4 succeeds and sets the count of failures
  // back to zero, and reads 5, 6 and 7 fail, which ends the wait. A count that was not set back
  // would have ended it at read 5.
  EXPECT_EQ(reads, 7);
}

TEST_F(PlanTest, WaitAnswersABundleCardFromAnswers) {
  // One flag moves the whole scene: after the POST the plan is completed, its planning is complete
  // and the card is gone from the feed. The chat goes on saying "awaiting_input", so the wait has
  // to end on the plan and not on the chat.
  bool answered = false;
  ServePlan([&answered] { return planDoc(answered ? "completed" : "in_progress"); },
            [&answered] { return planning(answered ? "complete" : "incomplete"); });
  ServeChat([] { return chatDoc("awaiting_input"); },
            [&answered] { return answered ? feed({}) : feed({bundleCard()}); });
  Fake().Handle("POST", chat("pc-1", "/respond"), [&answered](const fake::LoggedRequest&) {
    answered = true;
    return JSONOf(chatDoc("running"));
  });
  auto r = Run({"plan", "respond", "pl-1", "--wait", "--answer", "2"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Planning complete: Cache plan"), std::string::npos) << r.out;
  json sent = json::parse(RequestsTo("POST", chat("pc-1", "/respond")).at(0).body);
  EXPECT_EQ(sent["inputData"]["interruptType"], "optionsBundle");
  // The user gives the number 2, but what is sent is the text of the second choice.
  EXPECT_EQ(sent["inputData"]["answers"][0]["selected"], "Memory");

  // An answer that does not fit stops the wait, and nothing is sent.
  answered = false;
  // Clears the log of the first run, so that the last check sees only what the second run sent.
  Fake().ClearRequests();
  r = Run({"plan", "respond", "pl-1", "--wait", "--answer", "5"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("--answer \"5\" selects choice 5, but question 1 offers 2"),
            std::string::npos)
      << r.err;
  // The question is printed again with the error, so the user can see which choices there are.
  EXPECT_NE(r.err.find("  1. Which store?"), std::string::npos) << r.err;
  EXPECT_TRUE(RequestsTo("POST", chat("pc-1", "/respond")).empty());
}

// ---- respond

TEST_F(PlanTest, RespondOnAParkedCard) {
  // The answer matches a choice by its text here, not by its number. Without --wait the command
  // sends it and returns at once, leaving a hint for following the plan.
  ServePlan([] { return planDoc("in_progress"); }, [] { return planning("incomplete"); });
  ServeChat([] { return chatDoc("awaiting_input"); }, [] { return feed({bundleCard()}); });
  Fake().Handle("POST", chat("pc-1", "/respond"),
                [](const fake::LoggedRequest&) { return JSONOf(chatDoc("running")); });
  auto r = Run({"plan", "respond", "pl-1", "--answer", "Redis"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Answer sent.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Follow it:  corvane plan respond pl-1 --wait"), std::string::npos);
  json sent = json::parse(RequestsTo("POST", chat("pc-1", "/respond")).at(0).body);
  EXPECT_EQ(sent["inputData"]["answers"][0]["selected"], "Redis");

  // The handlers have not changed, so the card is still there although an answer was sent. With no
  // answers and nobody to ask, the command stops with 8.
  r = Run({"plan", "respond", "pl-1"});  // no answers, no terminal
  EXPECT_EQ(r.code, 8) << r;
}

TEST_F(PlanTest, RespondOnACardThatAppearsAfterTwoPolls) {
  ServePlan([] { return planDoc("in_progress"); }, [] { return planning("incomplete"); });
  // A chat may say "awaiting_input" before its card is in the feed. Looks 1 and 2 find an empty
  // feed and look 3 finds the card, so respond has to read again instead of giving up on the first
  // empty one.
  int looks = 0;
  ServeChat([] { return chatDoc("awaiting_input"); },
            [&looks] { return ++looks > 2 ? feed({bundleCard()}) : feed({}); });
  Fake().Handle("POST", chat("pc-1", "/respond"),
                [](const fake::LoggedRequest&) { return JSONOf(chatDoc("running")); });
  auto r = Run({"plan", "respond", "pl-1", "--answer", "1"});
  ASSERT_EQ(r.code, 0) << r;
  // Equality, not a lower bound: once the card is found, the feed is not read again.
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(RequestsTo("POST", chat("pc-1", "/respond")).size(), 1u);
}

TEST_F(PlanTest, RespondRefusals) {
  ServePlan([] { return planDoc("failed"); }, [] { return planning("incomplete"); });
  auto r = Run({"plan", "respond", "pl-1", "--wait"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("planning failed for plan pl-1; there is nothing to answer"),
            std::string::npos);
  // The plan alone is enough for this refusal, so the chat is never asked for.
  EXPECT_EQ(Fake().Count("GET", chat("pc-1")), 0u);

  ServePlan([] { return planDoc("in_progress"); }, [] { return planning("incomplete"); });
  ServeChat([] { return chatDoc("running"); }, [] { return feed({}); });
  r = Run({"plan", "respond", "pl-1", "--answer", "x"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("plan pl-1 is still being drafted and has not asked anything yet"),
            std::string::npos)
      << r.err;
  // An answer given before there is a question is refused and not sent, so it cannot reach the
  // agent as a stray message.
  EXPECT_TRUE(RequestsTo("POST", chat("pc-1", "/respond")).empty());
}

// The two rows are the plans with nothing to answer: one still being drafted and one finished. In
// JSON mode the hint goes to standard error, since a line of text beside the document would break
// a script's parser; in text mode it belongs on standard output.
TEST_F(PlanTest, RespondWithNothingToAnswerKeepsJSONOutputToThePlan) {
  struct Row {
    std::string status, planning, chatState, reason, hint;
  };
  const std::vector<Row> rows = {
      {"in_progress", "incomplete", "running", "", "Wait for it: corvane plan respond pl-1 --wait"},
      {"completed", "complete", "success", "done",
       "Refine it with: corvane plan respond pl-1 --answer \"...\""},
  };
  for (const Row& row : rows) {
    ServePlan([row] { return planDoc(row.status); }, [row] { return planning(row.planning); });
    ServeChat([row] { return chatDoc(row.chatState, row.reason); }, [] { return feed({}); });
    auto r = Run({"--output-format", "json", "plan", "respond", "pl-1"});
    ASSERT_EQ(r.code, 0) << r;
    // The last argument turns exceptions off. Text that does not parse gives a discarded value, so
    // the assertion can print what was there instead.
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "standard output is not one JSON document:\n" << r.out;
    EXPECT_EQ(doc["id"], "pl-1");
    EXPECT_NE(r.err.find(row.hint), std::string::npos) << r.err;

    r = Run({"plan", "respond", "pl-1"});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_NE(r.out.find(row.hint + "\n"), std::string::npos) << r.out;
  }
}

// The last JSON document on standard error: the error object.
json errorObject(const std::string& err) {
  // Searches from the end, because other output may come first. If there is no error object the
  // result is a null value, which fails the caller's is_object check with the text shown.
  size_t at = err.rfind("{\"error\"");
  if (at == std::string::npos) return json();
  return json::parse(err.substr(at), nullptr, false);
}

// A script sees the card it is to answer: the wait's exit 8, the plan's page
// and the card's own command show it in text, and hold it in JSON.
TEST_F(PlanTest, TheWaitingCardIsShownInTextAndHeldInJSON) {
  // The plan is created once, by the backend's own planning agent, and the later runs read the
  // same plan and chat. None of them may answer the card, or the runs after it would find nothing
  // to show.
  const std::string question = "Should the change keep the public API as it is?";
  // The card as the command's output holds it: the kind is called "type" here, where the feed's
  // event says "interruptType". The ID is left out because it is not known in advance; it is
  // checked to be present and then erased before the comparison.
  const json card = {{"type", "optionsBundle"},
                     {"questions",
                      {{{"question", question},
                        {"choices", {"Keep it unchanged", "A new API beside the old one"}}}}}};
  auto r = Run({"--output-format", "json", "plan", "create", "-p", "fastjson", "--prompt",
                "Cache the parsed documents", "--wait"});
  ASSERT_EQ(r.code, 8) << r;
  json plan = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(plan.is_object()) << r.out;
  const std::string id = plan["id"], chatID = plan["planningChatId"];
  json e = errorObject(r.err)["error"];
  ASSERT_TRUE(e.is_object()) << r.err;
  EXPECT_EQ(e["code"], "waiting_for_answer");
  EXPECT_EQ(e["message"],
            "the agent is waiting on the answers to the questions in error.card; "
            "answer it with 'corvane plan respond " +
                id + " --answer <choice>', or answer it in the UI");
  EXPECT_EQ(e["chatId"], chatID);
  json got = e["card"];
  EXPECT_FALSE(got.value("id", "").empty()) << got;
  got.erase("id");
  EXPECT_EQ(got, card);

  // The same card in text: above the error that points at it.
  r = Run({"plan", "respond", id, "--wait"});
  ASSERT_EQ(r.code, 8) << r;
  EXPECT_NE(r.err.find("The agent needs answers before it can finish:\n\n  1. " + question +
                       "\n       1) Keep it unchanged\n       2) A new API beside the old one\n"),
            std::string::npos)
      << r.err;
  // The same stop is worded in two ways: text says "the answers above", because the questions were
  // just printed, while JSON points to error.card.
  EXPECT_NE(r.err.find("the agent is waiting on the answers above; "), std::string::npos) << r.err;

  // The plan's page.
  r = Run({"--output-format", "json", "plan", "get", id});
  ASSERT_EQ(r.code, 0) << r;
  json page = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(page.is_object()) << r.out;
  EXPECT_EQ(page["id"], id);
  // The plan's own members in their order, the card last.
  auto ordered = nlohmann::ordered_json::parse(r.out);
  // ordered_json keeps the members as they were written. The plain json type sorts its keys and
  // would hide a card in the wrong place.
  EXPECT_EQ(ordered.begin().key(), "id");
  EXPECT_EQ((--ordered.end()).key(), "pendingInterrupt") << r.out;
  got = page["pendingInterrupt"];
  got.erase("id");
  EXPECT_EQ(got, card);
  r = Run({"plan", "get", id});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Waiting on Your Answer\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1. " + question + "\n       1) Keep it unchanged\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Answer it with: corvane plan respond " + id + " --answer <choice>\n"),
            std::string::npos)
      << r.out;

  // The card's own command, asked to answer nothing.
  r = Run({"--output-format", "json", "chat", "answer", chatID});
  // Called with nothing to send, `chat answer` fails with 1 and not with the 8 of a stopped wait,
  // but it carries the same card.
  ASSERT_EQ(r.code, 1) << r;
  e = errorObject(r.err)["error"];
  EXPECT_EQ(e["message"],
            "the agent is waiting on 1 question(s); answer them with --answer (the card is in "
            "error.card)");
  got = e["card"];
  got.erase("id");
  EXPECT_EQ(got, card);
  r = Run({"chat", "answer", chatID});
  ASSERT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("  1. " + question + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("answer them with --answer (see the card above)"), std::string::npos)
      << r.err;

  // A finished plan's page holds no card.
  r = Run({"--output-format", "json", "plan", "get", data::kPlanReadyID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_FALSE(json::parse(r.out).contains("pendingInterrupt")) << r.out;
}

TEST_F(PlanTest, RespondRefinesAFinishedPlan) {
  ServePlan([] { return planDoc("completed"); }, [] { return planning("complete"); });
  ServeChat([] { return chatDoc("success", "done"); }, [] { return feed({}); });
  Fake().Handle("POST", chat("pc-1", "/respond"),
                [](const fake::LoggedRequest&) { return JSONOf(chatDoc("running")); });
  auto r = Run({"plan", "respond", "pl-1", "--answer", "also cache misses", "--answer", "and TTL"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Sent to the planning agent"), std::string::npos) << r.out;
  json sent = json::parse(RequestsTo("POST", chat("pc-1", "/respond")).at(0).body);
  // Several --answer values become one message, joined by a newline in the order given. With no
  // card waiting they go out as user_prompt and not as answers to questions.
  EXPECT_EQ(sent["inputData"]["user_prompt"], "also cache misses\nand TTL");
}

// A refinement's wait follows its own turn, found by the feed's signs:
// its user event written once its turn began its work, another message's
// turn before it, one turn for it and another message.
TEST_F(PlanTest, RespondWaitFollowsTheRefinementsOwnTurn) {
  // Short makers, so that a whole feed fits on a few lines: u is a user message, s the start of a
  // turn, d a piece of the agent's work and x the end of a turn.
  auto u = [](const std::string& id, const std::string& m) {
    return event(id, "user", {{"message", m}});
  };
  auto s = [](const std::string& id) { return event(id, "session.start", json::object()); };
  auto d = [](const std::string& id) { return event(id, "assistant.delta", {{"delta", id}}); };
  auto x = [](const std::string& id) {
    return event(id, "session.end", {{"finishReason", "done"}});
  };
  struct Row {
    std::string name;
    std::vector<json> history;
    size_t before;  // the events in the feed as the refinement goes out
    // Counted from 0 in `history`. The wait must have seen ownEnd + 1 - before further events, at
    // two a read: the first row needs 5 + 1 - 1 = 5 events, so at least three reads. Fewer would
    // mean that it stopped before its turn was over.
    size_t ownEnd;  // the index of its turn's end
    bool note;
  };
  // In the second row W's turn ends first, at index 9, and the wait has to go on to x2 at index
  // 13, because the refinement's message stands inside that later turn. In the third row both
  // messages are recorded before either turn starts, so the feed cannot tell whose turn comes
  // next. The wait then takes the first one, ending at index 10, and says so with the note.
  const std::vector<Row> rows = {
      {"its user event after the work began",
       {x("x0"), s("s1"), d("d1"), u("u1", "more"), d("d2"), x("x1")},
       1,
       5,
       false},
      {"another message waiting as a turn runs",
       {x("x0"), s("s0"), u("uP", "P"), d("d0"), d("d0b"), x("x0b"), s("s1"), u("uW", "W"), d("dW"),
        x("x1"), s("s2"), u("uM", "more"), d("dM"), x("x2")},
       4,
       13,
       false},
      {"another message waiting, both recorded on receipt: the next turn, with the note",
       {x("x0"), s("s0"), u("uP", "P"), d("d0"), u("uW", "W"), u("uM", "more"), d("d0b"), x("x0b"),
        s("s1"), d("dW"), x("x1"), s("s2"), d("dM"), x("x2")},
       5,
       10,
       true},
      {"one turn for two messages",
       {x("x0"), s("s1"), u("uA", "A"), u("uM", "more"), d("d1"), x("x1")},
       1,
       5,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reads = ServeRefinement(chatDoc("success", "done"), row.history, row.before);
    // The longest row needs (13 + 1 - 4) / 2 = 5 reads, about 25 s at one read every 5 s. 40 s is
    // enough for it, and a wait that misses its turn's end still shows up as a time-out instead of
    // exit 0.
    auto r = Run({"plan", "respond", "pl-1", "--answer", "more", "--wait", "--timeout", "40s"});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_TRUE(testing::Has(r.err, "Waiting for the planning agent (timeout 40s)...")) << r.err;
    EXPECT_TRUE(testing::Has(r.out, "Planning complete")) << r.out;
    // Its own turn's end was read before the plan was.
    EXPECT_GE(2 * reads->load(), row.ownEnd + 1 - row.before);
    EXPECT_EQ(testing::Has(r.err, "Note: another message reached chat pc-1"), row.note) << r.err;
  }
}

// What a platform may vary, met by the refinement's wait: the text
// recorded in another form, runs and a late end, a message in the gap
// before a turn's work, and a turn that stops on a card the record lags.
TEST_F(PlanTest, RespondWaitMeetsWhatAPlatformMayVary) {
  // Takes the whole payload and not just a text, because one row records the message as a part
  // with an empty "message".
  auto u = [](const std::string& id, json payload) { return event(id, "user", payload); };
  // The run can be chosen, since ends are judged by it. In "a late end", x0b belongs to run r0 and
  // arrives inside the turn of r1, so it must not end that turn. In "the run changes", the turn
  // starts in pr-1 and ends in pr-2, and that end must count.
  auto s = [](const std::string& id, const std::string& run = "pr-1") {
    json e = event(id, "session.start", json::object());
    e["agentRunId"] = run;
    return e;
  };
  auto d = [](const std::string& id, const std::string& run = "pr-1") {
    json e = event(id, "assistant.delta", {{"delta", id}});
    e["agentRunId"] = run;
    return e;
  };
  auto x = [](const std::string& id, const std::string& run = "pr-1") {
    json e = event(id, "session.end", {{"finishReason", "done"}});
    e["agentRunId"] = run;
    return e;
  };
  json card = bundleCard();
  card["eventId"] = "cM";
  struct Row {
    std::string name;
    std::vector<json> history;
    size_t before;
    int code;
    std::string err;  // a line standard error holds
    bool note;
  };
  // The message sent is "more\nand TTL". Recorded with CRLF, or as a part, it must still be
  // recognised, so the wait passes over W's turn and gives no note. Recorded as "[refine]
  // more\nand TTL" it is not recognised; the wait then takes the first turn that follows and adds
  // the note. The rows with a card expect 8 although the chat's record says "running", so the card
  // has to be found in the feed.
  const std::vector<Row> rows = {
      {"its text recorded with CRLF, after another message's turn",
       {x("x0"), s("s1"), u("uW", {{"message", "W"}}), d("dW"), x("x1"), s("s2"),
        u("uM", {{"message", "more\r\nand TTL"}}), d("dM"), x("x2")},
       1,
       0,
       "",
       false},
      {"its text as a part",
       {x("x0"), s("s1"), u("uW", {{"message", "W"}}), d("dW"), x("x1"), s("s2"),
        u("uM",
          {{"message", ""}, {"parts", {{{"type", "input_text"}, {"text", "more\nand TTL"}}}}}),
        d("dM"), x("x2")},
       1,
       0,
       "",
       false},
      {"two messages in the gap before the work of a turn under way",
       {x("x0"), u("uP", {{"message", "P"}}), s("s0"), u("uW", {{"message", "W"}}),
        u("uM", {{"message", "more\nand TTL"}}), d("d0"), x("x0b"), s("s1"), d("dW"), x("x1"),
        s("s2"), d("dM"), x("x2")},
       3,
       0,
       "Note: another message reached chat pc-1 before this turn started",
       true},
      {"a late end of the turn under way",
       {x("x0", "r0"), s("s0", "r0"), d("d0", "r0"), u("uM", {{"message", "more\nand TTL"}}),
        s("s1", "r1"), d("d1", "r1"), x("x0b", "r0"), d("d2", "r1"), x("x1", "r1")},
       3,
       0,
       "",
       false},
      {"its turn stops on a card the record does not show",
       {x("x0"), u("uM", {{"message", "more\nand TTL"}}), s("s1"), d("d1"), card,
        event("xM", "session.end", {{"finishReason", "interrupt_pending"}})},
       1,
       8,
       "1. Which store?",
       false},
      // What the rule does not know takes nothing away: the settled feed's
      // first turn, with the note where a sign disagreed.
      {"its text recorded in words the rule does not know",
       {x("x0"), u("uM", {{"message", "[refine] more\nand TTL"}}), s("s1"), d("d1"), x("x1")},
       1,
       0,
       "",
       true},
      {"the run changes inside its turn",
       {x("x0"), u("uM", {{"message", "more\nand TTL"}}), s("s1"), d("d1"), d("d2", "pr-2"),
        x("x1", "pr-2")},
       1,
       0,
       "",
       false},
      {"the turn before's end recorded again",
       {x("x0"), u("uM", {{"message", "more\nand TTL"}}), x("x0b"), s("s1", "pr-2"),
        d("d1", "pr-2"), x("x1", "pr-2")},
       1,
       0,
       "",
       false},
      {"its turn stops on a card that holds nothing",
       {x("x0"), u("uM", {{"message", "more\nand TTL"}}), s("s1"), d("d1"),
        event("cM", "interrupt.start", json::object()),
        event("xM", "session.end", {{"finishReason", "interrupt_pending"}})},
       1,
       8,
       "The agent stopped on a card that holds nothing to show here; read it with: corvane chat "
       "messages pc-1",
       false},
  };
  for (const Row& row : rows) {
    // Each row runs in both modes, because neither the exit code nor the note may depend on the
    // output format. ServeRefinement is called again for each run, which puts the feed back to its
    // state before the refinement.
    for (bool jsonMode : {false, true}) {
      SCOPED_TRACE(row.name + (jsonMode ? ", JSON" : ", text"));
      // The record says "running" to the end, where the test before this one has it at "success"
      // from the start. In both cases the wait has to find the end of the turn in the feed.
      ServeRefinement(chatDoc("running"), row.history, row.before);
      std::vector<std::string> args = {"plan",     "respond", "pl-1",   "--answer",  "more",
                                       "--answer", "and TTL", "--wait", "--timeout", "2m"};
      // The output format is an option of the whole program, so it goes before the sub-command.
      if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
      auto r = Run(args);
      EXPECT_EQ(r.code, row.code) << r;
      // In JSON a card is left to the error document, as every card stop.
      if (!row.err.empty() && !(jsonMode && row.err == "1. Which store?")) {
        EXPECT_TRUE(testing::Has(r.err, row.err)) << r.err;
      }
      // The code is the same for a card that holds nothing: a script can rely on it without
      // looking into the card.
      if (jsonMode && row.code == 8) {
        EXPECT_TRUE(testing::Has(r.err, "\"code\":\"waiting_for_answer\"")) << r.err;
      }
      EXPECT_EQ(testing::Has(r.err, "Note: another message"), row.note) << r.err;
    }
  }
}

// The feeds the property test draws, a fixed sample of them, served in
// pages of a few events that grow by one each read after the refinement
// went out: `plan respond --wait`, in text and JSON, waits for one whole
// turn begun after it, one sender's own; exits 8 showing the card exactly
// when that turn stopped on one; and gives the note where the turn holds
// another recorded message, never for one sender where the feed shows no
// other message could be in it. The wait prints the plan, not the turn's
// answer, so the turn it took is told by the newest event it read: that
// turn's end.
TEST_F(PlanTest, RespondWaitKeepsToTheTurnsOfGeneratedFeeds) {
  namespace play = corvane::feedplay;
  const std::vector<std::string> notes = testing::OtherMessagesNotes("pc-1");
  size_t followed = 0;
  // A sanitized build draws 12 seeds instead of 24, since each seed costs two full runs of the
  // command.
  for (uint64_t seed : play::SampleSeeds(play::kSanitized ? 12 : 24)) {
    auto [k, p] = play::PlaySeed(seed);
    // A failure prints the seed, the case and its feed, so the same feed can be played again with
    // PlaySeed.
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + k.Name() +
                 "\n  feed: " + play::Describe(p.feed, p.cursor));
    // A chat parked on a card takes --answer as the card's answer, not as a
    // refinement: another command's road.
    if (k.before == play::Before::parked) continue;
    const std::vector<json> history = play::Docs(p);
    for (bool jsonMode : {true, false}) {
      SCOPED_TRACE(jsonMode ? "JSON" : "text");
      // Made anew for each mode, so that the feed grown in the JSON run does not leak into the
      // text run. `shown` starts at p.cursor, the number of events that were there before the
      // refinement.
      auto sent = std::make_shared<std::atomic<bool>>(false);
      auto shown = std::make_shared<std::atomic<size_t>>(p.cursor);
      ServePlan([] { return planDoc("completed"); }, [] { return planning("complete"); });
      json doc = chatDoc("running");
      // A cursor of 0 means that the chat had no events yet, so there is no last one to name; the
      // index p.cursor - 1 would be out of range.
      doc["lastEventId"] = p.cursor == 0 ? json(nullptr) : history[p.cursor - 1]["eventId"];
      Fake().Handle("GET", chat("pc-1"), [doc](const fake::LoggedRequest&) { return JSONOf(doc); });
      // The page size depends on the seed and runs from 2 to 5: seed 7 gives 2 + 3 = 5. Turns are
      // thus split across pages in different places.
      Fake().Handle("GET", chat("pc-1", "/events"),
                    testing::GrowingFeed(history, sent, shown, 2 + seed % 4));
      Fake().Handle("POST", chat("pc-1", "/respond"), [sent](const fake::LoggedRequest&) {
        *sent = true;
        return JSONOf(chatDoc("running"));
      });
      std::vector<std::string> args = {"plan",   "respond",   "pl-1", "--answer", play::SentText(k),
                                       "--wait", "--timeout", "2m"};
      if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
      // The request log runs on across seeds and modes, so the count from before this run is taken
      // off afterwards.
      const size_t posted = RequestsTo("POST", chat("pc-1", "/respond")).size();
      auto r = Run(args);
      const size_t posts = RequestsTo("POST", chat("pc-1", "/respond")).size() - posted;
      if (p.cursor == 0) {
        // An empty chat has no event to follow the refinement from.
        EXPECT_EQ(r.code, 1) << r;
        EXPECT_TRUE(testing::Has(r.err, "has no events to follow the refinement from")) << r.err;
        // The refusal comes before the message is sent. Otherwise it would reach the agent while
        // the command had no way to follow it.
        EXPECT_EQ(posts, 0u);
        continue;
      }
      // Counts runs, not seeds: a seed that can be followed adds 2, one for each mode.
      ++followed;
      EXPECT_EQ(posts, 1u);
      // The turn whose end was the newest event read; or, where the wait
      // read the whole feed and so may have ended on it settled, the turn
      // the bound gives.
      size_t end = shown->load() - 1;
      // `shown` is a count, so the newest event read has the index one below it. When the whole
      // feed was read, that event may lie beyond the end the wait settled on, so TurnOfMessage is
      // asked instead. Its End counts from the cursor: with a cursor of 4, an End of 3 is index 7
      // in the feed.
      if (shown->load() == p.feed.size()) {
        const std::span<const corvane::AgentRunEvent> all(p.feed);
        corvane::MessageTurn bound = corvane::TurnOfMessage(
            all.subspan(0, p.cursor), all.subspan(p.cursor), play::SentText(k), true);
        if (bound.Ended) end = p.cursor + bound.End;
      }
      // p.turns.size() stands for "no turn found" and fails the assertion that follows. A turn
      // must also begin at or after the cursor: one already under way when the message went out
      // does not count, even if it ended later.
      size_t chosen = p.turns.size();
      for (size_t t = 0; t < p.turns.size(); ++t) {
        if (p.turns[t].end == end && p.turns[t].begin >= p.cursor) chosen = t;
      }
      ASSERT_LT(chosen, p.turns.size())
          << "the wait stopped at no end of a turn begun after the refinement: read "
          << shown->load() << " events\n"
          << r;
      const play::playedTurn& turn = p.turns[chosen];
      // With one sender the right turn is known exactly. With more, the feed may not tell the
      // turns apart, so a whole turn begun after the refinement is accepted.
      if (play::Alone(k)) {
        EXPECT_EQ(chosen, play::OwnTurn(p)) << "one sender waits for another turn";
      }
      const bool note = testing::Has(r.err, "Note: another message");
      // Either wording will do, since this test asks only whether the note was given when it
      // should be.
      if (note) {
        EXPECT_TRUE(testing::Has(r.err, notes[0]) || testing::Has(r.err, notes[1])) << r.err;
      }
      // The note is held from two sides: it is required when the turn contains another recorded
      // message, and forbidden when there is one sender and nothing else could be in the turn.
      // Cases in between are left open.
      if (play::HoldsAnother(p, turn)) {
        EXPECT_TRUE(note) << "another message's turn without the note";
      }
      if (play::Alone(k) && !play::MayHoldAnother(p, turn)) {
        EXPECT_FALSE(note) << "a note where only this message can be: " << r.err;
      }
      // The exit code follows the turn the wait took, not the chat's record, which says "running"
      // throughout.
      EXPECT_EQ(r.code, turn.card ? 8 : 0) << r;
      // In JSON the card is left to the error document, as every card stop.
      if (turn.card) {
        EXPECT_TRUE(
            testing::Has(r.err, jsonMode ? "\"code\":\"waiting_for_answer\"" : "1. Which store?"))
            << r.err;
      }
      // In JSON mode the plan is printed whether or not the turn stopped on a card. In text mode
      // "Planning complete" is expected only without one.
      if (jsonMode) {
        json out = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(out.is_discarded()) << "standard output is not one JSON document:\n" << r.out;
        EXPECT_EQ(out["id"], "pl-1");
      } else if (!turn.card) {
        EXPECT_TRUE(testing::Has(r.out, "Planning complete")) << r.out;
      }
    }
  }
  // Twelve runs are six seeds in two modes. Without this floor the test could pass with hardly a
  // turn checked, as parked and empty chats are skipped.
  EXPECT_GE(followed, 12u);  // the sample is not left to the chats it cannot follow
}

// ---- build

TEST_F(PlanTest, BuildStartWaitsForEveryTask) {
  auto r = Run({"plan", "build", "start", data::kPlanReadyID, "--wait", "--auto-publish=false"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Build started\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Follow it: corvane chat messages "), std::string::npos);
  json body =
      json::parse(RequestsTo("POST", quest(data::kPlanReadyID, "/coding/start")).at(0).body);
  // An explicit false has to reach the service as false. BuildRoads checks the other case, where
  // the flag is not given and no value is sent.
  EXPECT_EQ(body["autoPublish"], false);

  r = Run({"--output-format", "json", "plan", "get", data::kPlanReadyID});
  json plan = json::parse(r.out);
  for (const json& t : plan["tasks"]) {
    // Only tasks of type "agent" are expected to end as agent_done; the others are left out of the
    // check.
    if (t["taskType"] == "agent") {
      EXPECT_EQ(t["agentStatus"], "agent_done") << t.dump();
    }
  }
}

TEST_F(PlanTest, BuildRoads) {
  // A built plan: start is refused with its next steps, restart is not offered either.
  auto r = Run({"plan", "build", "start", data::kPlanBuiltID});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("this plan has been built already; it reports nothing available; see "
                       "'corvane plan get "),
            std::string::npos)
      << r.err;
  // The refusal rests on what the plan reports, so no start request goes out.
  EXPECT_TRUE(RequestsTo("POST", quest(data::kPlanBuiltID, "/coding/start")).empty());

  // A stopped plan: start names resume; resume carries on.
  r = Run({"plan", "build", "start", data::kPlanStoppedID});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find(std::string("carry on with 'corvane plan build resume ") +
                       data::kPlanStoppedID + "'"),
            std::string::npos)
      << r.err;
  r = Run({"--output-format", "json", "plan", "build", "resume", data::kPlanStoppedID});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["planId"], data::kPlanStoppedID);
  EXPECT_EQ(doc["status"], "running");
  EXPECT_FALSE(doc["runId"].get<std::string>().empty());

  // The order counts: the resume just before this left the plan running, so that there is a build
  // to stop.
  r = Run({"--output-format", "json", "plan", "build", "stop", data::kPlanStoppedID});
  ASSERT_EQ(r.code, 0) << r;
  // "stopping" and not "stopped": the command reports that the stop was asked for and does not
  // wait for the build to end.
  EXPECT_EQ(json::parse(r.out), json({{"planId", data::kPlanStoppedID}, {"status", "stopping"}}));

  // A plan still being drafted is refused unless forced.
  ServePlan([] { return planDoc("in_progress"); }, [] { return planning("incomplete"); });
  r = Run({"plan", "build", "start", "pl-1"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("this plan is still being drafted; finish planning first, or pass --force"),
            std::string::npos);

  // Restart over force-retry only passes the guard.
  json forceOnly = {{"canBuild", false},
                    {"canStop", false},
                    {"canRetry", false},
                    {"canForceRetry", true},
                    {"canResume", false}};
  ServePlan([forceOnly] { return planDoc("completed", json::array(), forceOnly); },
            [] { return planning("complete"); });
  Fake().Handle("POST", quest("pl-1", "/coding/start"), [](const fake::LoggedRequest&) {
    return JSONOf({{"chatId", "bc-1"}, {"agentType", "revuz_coder"}});
  });
  // canBuild and canRetry are both false, so it is canForceRetry alone that lets the restart
  // through.
  r = Run({"plan", "build", "restart", "pl-1"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Build chat:"), std::string::npos) << r.out;
  // Without the flag, autoPublish may be absent or null, and value() with a null default accepts
  // both. A false here would override the service's setting without the user having asked for it.
  EXPECT_TRUE(json::parse(RequestsTo("POST", quest("pl-1", "/coding/start")).at(0).body)
                  .value("autoPublish", json())
                  .is_null());
}

TEST_F(PlanTest, BuildThatNeverLands) {
  // The task is already done, from the build before. A wait that looked only at the tasks would
  // take that old result for the new build's and end with success.
  json all = json::array({task("t1", "One", "agent_done")});
  json retry = {{"canBuild", false},
                {"canStop", false},
                {"canRetry", true},
                {"canForceRetry", true},
                {"canResume", false}};
  // The plan names "old-chat" on every read, while the start request answers with "bc-2". The plan
  // never takes up the new chat, and so the build never counts as landed.
  ServePlan([all, retry] { return planDoc("completed", all, retry, "old-chat"); },
            [] { return planning("complete"); });
  Fake().Handle("POST", quest("pl-1", "/coding/start"), [](const fake::LoggedRequest&) {
    return JSONOf({{"chatId", "bc-2"}, {"agentType", "revuz_coder"}});
  });
  auto r = Run({"--output-format", "json", "plan", "build", "restart", "pl-1", "--wait"});
  EXPECT_EQ(r.code, 1) << r;
  // "2m0s" is buildLandGrace, 120 s, as the message writes it.
  EXPECT_NE(r.err.find("the build had not started within 2m0s; see 'corvane plan get pl-1'"),
            std::string::npos)
      << r.err;
  json doc = json::parse(r.out);
  // The document is printed although the wait failed, and it names the new build's chat, so a
  // script can still follow it.
  EXPECT_EQ(doc["buildChatId"], "bc-2");
  EXPECT_EQ(doc["id"], "pl-1");
}

// ---- list, get, delete, tasks

TEST_F(PlanTest, ListGetAndDelete) {
  auto r = Run({"plan", "list", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Found 1 plan(s)\n"), std::string::npos) << r.out;
  // At 58 characters the prompt is below the list's limit of 80, so it appears whole.
  EXPECT_NE(r.out.find("Prompt: Use SIMD to find quotes and backslashes in strings faster."),
            std::string::npos);
  r = Run({"--output-format", "json", "plan", "list", "-p", "kvstore", "--all"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["docs"].size(), 1u);

  r = Run({"plan", "get", data::kPlanReadyID});
  ASSERT_EQ(r.code, 0) << r;
  // No task is in agent_done or ready_for_review yet, so none counts as done.
  EXPECT_NE(r.out.find("Tasks (0 of 4 done)"), std::string::npos) << r.out;
  // The figure 5 includes the epic at the root besides the items below it. The epic is indented by
  // two spaces and its description by six.
  EXPECT_NE(r.out.find("Plan (5 item(s))\n  [1] SIMD string scanning (epic)\n      Use SIMD"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n    [2] Find the scalar string loop (task)\n        Locate"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("      depends on: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("Build it: corvane plan build start ") + data::kPlanReadyID),
            std::string::npos);

  r = Run({"--output-format", "json", "plan", "delete", data::kPlanReadyID});
  // JSON mode cannot ask, so without the flag the command refuses with 7. The single DELETE
  // counted at the end shows that this first run sent none.
  EXPECT_EQ(r.code, 7) << r;
  r = Run({"--output-format", "json", "plan", "delete", data::kPlanReadyID, "-f"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out), json({{"planId", data::kPlanReadyID}, {"status", "deleted"}}));
  EXPECT_EQ(Fake().Count("DELETE", quest(data::kPlanReadyID)), 1u);
}

TEST_F(PlanTest, TasksEditAndDelete) {
  auto r = Run({"--output-format", "json", "plan", "get", data::kPlanReadyID});
  std::string taskID = json::parse(r.out)["tasks"][0]["id"];

  r = Run({"plan", "tasks", "edit", taskID});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("nothing to change: pass --name, --prompt, --description or --status"),
            std::string::npos);
  r = Run({"plan", "tasks", "edit", taskID, "--status", "done"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("invalid --status \"done\": must be one of todo, complete, skipped"),
            std::string::npos);
  // Both refusals above happen before anything is sent, so the task is unchanged for the edit that
  // follows.
  EXPECT_EQ(Fake().Count("PATCH", BackendPath("/api/v1/tasks/" + taskID)), 0u);

  // `task` is accepted in place of `tasks`.
  r = Run({"plan", "task", "edit", taskID, "--name", "Find the loop", "--status", "skipped"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Task updated\n"), std::string::npos) << r.out;
  json body = json::parse(RequestsTo("PATCH", BackendPath("/api/v1/tasks/" + taskID)).at(0).body);
  // The whole body is compared, so a field that was not given must be absent. Sending it empty
  // could wipe the task's prompt or description.
  EXPECT_EQ(body, json({{"name", "Find the loop"}, {"taskStatus", "skipped"}}));

  r = Run({"--output-format", "json", "plan", "tasks", "delete", taskID});
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_NE(r.err.find("Deleting task " + taskID + " removes it from its plan"), std::string::npos);
  r = Run({"plan", "tasks", "delete", taskID, "-f"});
  // The plan's own delete takes -f, but here it is an error, so a habit from that command cannot
  // delete a task unasked.
  EXPECT_EQ(r.code, 1) << r;  // no shorthand
  r = Run({"--output-format", "json", "plan", "tasks", "delete", taskID, "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out), json({{"deleted", true}, {"taskId", taskID}}));
}

// ---- export

const char* const kReadyMarkdown =
    "# SIMD string scanning\n\nUse SIMD to find quotes and backslashes in strings faster.\n\n"
    "## Tasks\n\n"
    "- [ ] Find the scalar string loop\n  Locate the byte-by-byte loop that scans strings in "
    "src/tokenizer.c.\n"
    "- [ ] Add a 16-byte SIMD scanner\n  Scan 16 bytes at a time for quotes, backslashes and "
    "control bytes.\n"
    "- [ ] Benchmark the string path\n  Compare the scanners on the twitter and canada inputs.\n"
    "- [ ] Review the benchmark numbers\n  Check the gain before merging.\n";

TEST_F(PlanTest, ExportToStandardOutputAndFiles) {
  auto r = Run({"plan", "export", data::kPlanReadyID});
  ASSERT_EQ(r.code, 0) << r;
  // The extra newline is the one runExport writes after the document; it is not part of the plan's
  // Markdown.
  EXPECT_EQ(r.out, std::string(kReadyMarkdown) + "\n");

  std::string path = WorkDir() + "/plan.md";
  r = Run({"--output-format", "json", "plan", "export", data::kPlanReadyID, "-o", path});
  ASSERT_EQ(r.code, 0) << r;
  // The byte count is that of the Markdown alone: a file gets no added newline, unlike standard
  // output.
  EXPECT_EQ(json::parse(r.out), json({{"bytes", std::string(kReadyMarkdown).size()},
                                      {"path", path},
                                      {"planId", data::kPlanReadyID}}));
  EXPECT_EQ(*lib::sys::ReadFile(path), kReadyMarkdown);

  // The file from the run before is still there, so the same command now has to refuse.
  r = Run({"plan", "export", data::kPlanReadyID, "-o", path});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find(path + " already exists; pass --force to overwrite it"), std::string::npos);
  r = Run({"plan", "export", data::kPlanReadyID, "-o", path, "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Plan written to " + path + "\n");
}

TEST_F(PlanTest, ExportNeverWritesThroughASymlink) {
  std::string target = WorkDir() + "/elsewhere.txt";
  ASSERT_TRUE(lib::sys::WriteFileAtomic(target, "keep me", 0644).ok());
  std::string link = WorkDir() + "/plan.md";
  // The output path is now a link to a file elsewhere. Opening it in the ordinary way would follow
  // the link and overwrite that file.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  auto r = Run({"plan", "export", data::kPlanReadyID, "-o", link});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("already exists; pass --force to overwrite it"), std::string::npos);
  // Without --force the link itself counts as something that exists, and its target is untouched.
  EXPECT_EQ(*lib::sys::ReadFile(target), "keep me");

  r = Run({"plan", "export", data::kPlanReadyID, "-o", link, "--force"});
  ASSERT_EQ(r.code, 0) << r;
  // With --force the link is replaced and not followed: the target keeps its text, and the path
  // becomes a file of its own.
  EXPECT_EQ(*lib::sys::ReadFile(target), "keep me");
  // Lstat looks at the path itself. A call that follows links would describe the target and could
  // not tell whether the link is gone.
  auto info = lib::sys::Lstat(link);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->isSymlink);
  EXPECT_EQ(*lib::sys::ReadFile(link), kReadyMarkdown);
}

}  // namespace
}  // namespace commands::plan
