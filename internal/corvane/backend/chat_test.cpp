// Tests of the chats, agent runs, event feed and cards.

#include <gtest/gtest.h>

#include "internal/corvane/backend/internal.h"
#include "internal/corvane/backend/testing_test.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace corvane {

using lib::base::Error;
namespace {

// ---- helpers without requests

TEST(ChatHelpersTest, TurnFailed) {
  // An empty reason and the three finished ones are no failure and give an empty message. The
  // failing reasons are repeated in parentheses after the wording, so the raw value stays
  // readable, except for interrupt_pending, whose sentence stands alone. A reason without wording
  // of its own, here paused, counts as a failure rather than as success.
  struct Case {
    std::string reason;
    bool failed;
    std::string message;
  } cases[] = {
      {"", false, ""},
      {"done", false, ""},
      {"nothing_to_do", false, ""},
      {"turn_complete", false, ""},
      {"error", true, "the agent stopped with an error (error)"},
      {"blocked", true, "the agent was blocked (blocked)"},
      {"user_cancelled", true, "the chat was cancelled before it answered (user_cancelled)"},
      {"interrupt_pending", true, "the agent is waiting for an answer"},
      {"paused", true, "the agent stopped for an unrecognised reason (paused)"},
  };
  for (const Case& c : cases) {
    auto [failed, message] = TurnFailed(c.reason);
    EXPECT_EQ(failed, c.failed) << c.reason;
    EXPECT_EQ(message, c.message) << c.reason;
  }
}

TEST(ChatHelpersTest, StatesAndTypes) {
  // Vectors compare element by element, so the order of the states is checked along with their
  // names.
  EXPECT_EQ(ChatStates(), (std::vector<std::string>{"pending", "running", "awaiting_input",
                                                    "success", "failed", "cancelled"}));
  for (const std::string& s : ChatStates()) {
    // Comparing the two booleans tests both directions: success, failed and cancelled must be
    // terminal, and the other three states must not be.
    EXPECT_EQ(IsTerminalChatState(s), s == "success" || s == "failed" || s == "cancelled") << s;
  }
  EXPECT_TRUE(TurnAwaitingAnswer("interrupt_pending"));
  EXPECT_FALSE(TurnAwaitingAnswer("done"));
  auto types = ChatAgentTypes();
  // This has to stop the test on a wrong size, since the index 9 and the calls to front and back
  // below would otherwise read outside the vector.
  ASSERT_EQ(types.size(), 14u);
  EXPECT_EQ(types.front(), "chat");
  EXPECT_EQ(types[9], "revuz_coder");
  EXPECT_EQ(types.back(), "discovery_version_score");
  types[0] = "changed";  // a fresh copy each time
  EXPECT_EQ(ChatAgentTypes().front(), "chat");
}

TEST(ChatHelpersTest, RunDataAndPayloadAccessors) {
  // user_prompt wins over initial_message, but only as a string with text in it. The empty string
  // and the list of parts both fall back, so each gives "hello". Data with neither member, or a
  // JSON null in place of the object, gives an empty message instead of an error.
  struct Case {
    std::string data;
    std::string initial;
  } cases[] = {
      {R"({"user_prompt":"fix it","initial_message":"hello"})", "fix it"},
      {R"({"user_prompt":"","initial_message":"hello"})", "hello"},
      {R"({"user_prompt":[{"type":"text","text":"x"}],"initial_message":"hello"})", "hello"},
      {R"({"model_id":"m"})", ""},
      {R"(null)", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AgentRunData(JSONMap::FromText(c.data)).InitialMessage(), c.initial) << c.data;
  }
  // model_id is a number here to show that the accessor does not convert: 7 reads as an empty
  // string, not as "7".
  AgentRunData d(JSONMap::FromText(
      R"({"discovery_run_id":"d1","project_id":"p1","model_id":7,"model_type":"big"})"));
  EXPECT_EQ(d.DiscoveryRunID(), "d1");
  EXPECT_EQ(d.ProjectID(), "p1");
  EXPECT_EQ(d.ModelID(), "");  // not a string
  EXPECT_EQ(d.ModelType(), "big");

  AgentEventPayload p(JSONMap::FromText(
      R"({"delta":"Hi","name":"grep","input":{"q":"x"},"status":"ok","output":{"value":"v"}})"));
  EXPECT_EQ(p.Delta(), "Hi");
  EXPECT_EQ(p.ToolName(), "grep");
  EXPECT_EQ(p.ToolInput().dump(), R"({"q":"x"})");
  EXPECT_EQ(p.Status(), "ok");
  EXPECT_EQ(p.OutputValue(), "v");
  // Members of the wrong kind read as absent. An input that is text gives an empty object, so a
  // caller can still look up members in it, and an output that is text has no "value" to return.
  AgentEventPayload odd(JSONMap::FromText(R"({"input":"text","output":"text"})"));
  EXPECT_EQ(odd.ToolInput().dump(), "{}");
  EXPECT_EQ(odd.OutputValue(), "");
}

// ---- the card a turn waits on

std::string Event(const std::string& type, const std::string& id, const std::string& extra = "") {
  // The extra text is pasted in unquoted right after the id, so it must be valid JSON members and
  // begin with a comma. Without it, Event("interrupt.start", "a") gives
  // {"type":"interrupt.start","payload":{"id":"a"}}.
  return lib::base::Sprintf(R"({"type":%q,"payload":{"id":%q%s}})", type, id, extra);
}

std::string Page(const std::vector<std::string>& events) {
  // An empty list gives {"docs":[]}, which is a valid page without events, not a decoding failure.
  return R"({"docs":[)" + lib::base::Join(events, ",") + "]}";
}

TEST(CardTest, PendingInterrupt) {
  // The end of a session that says it stopped for a card. With an open card before it the two
  // agree, and without one the events contradict themselves, which is what the missing flag below
  // stands for.
  const std::string settledPending =
      R"({"type":"session.end","payload":{"finishReason":"interrupt_pending"}})";
  // An end closes the card with its own id, whichever card was opened last: with a and b open,
  // ending b leaves a, and ending a leaves b. An end also counts when it stands before its start,
  // so "end before start" leaves nothing open. In a row with missing set an error is expected, so
  // its card and settled values are not compared.
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string card;  // empty: none
    bool settled;
    bool missing;
  } cases[] = {
      {"open a, open b, end b",
       {Event("interrupt.start", "a"), Event("interrupt.start", "b"), Event("interrupt.end", "b")},
       "a",
       false,
       false},
      {"open a, open b, end a",
       {Event("interrupt.start", "a"), Event("interrupt.start", "b"), Event("interrupt.end", "a")},
       "b",
       false,
       false},
      {"end before start",
       {Event("interrupt.end", "a"), Event("interrupt.start", "a")},
       "",
       false,
       false},
      {"start without end", {Event("interrupt.start", "a"), settledPending}, "a", true, false},
      {"ended card, settled pending",
       {Event("interrupt.start", "a"), Event("interrupt.end", "a"), settledPending},
       "",
       true,
       true},
      {"settled otherwise",
       {Event("interrupt.start", "a"), Event("interrupt.end", "a"),
        R"({"type":"session.end","payload":{"finishReason":"done"}})"},
       "",
       true,
       false},
      {"empty page", {}, "", false, false},
  };
  // The events pass through the page decoder first, so these rows cover the decoding and the
  // search together.
  for (const Case& c : cases) {
    auto events = decodeCardPage(Page(c.events));
    ASSERT_TRUE(events.ok()) << c.name << ": " << events.error().Text();
    auto out = findPendingInterrupt(*events);
    if (c.missing) {
      ASSERT_FALSE(out.ok()) << c.name;
      EXPECT_TRUE(lib::base::Is(out.error(), errInterruptMissing)) << c.name;
      // A failed result holds no value, so the checks that dereference it below must be skipped.
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(out->card ? out->card->ID : "", c.card) << c.name;
    EXPECT_EQ(out->settled, c.settled) << c.name;
  }
}

TEST(CardTest, CardContentAndSubjects) {
  // The card's type comes from interruptType inside data, while its id comes from the payload
  // around it. The second question has no choices, and it must be written back without that member
  // rather than with an empty list.
  auto events = decodeCardPage(Page({Event(
      "interrupt.start", "i1",
      R"(,"data":{"interruptType":"editRule","originalMarkdown":"old","modifiedMarkdown":"new",)"
      R"("questions":[{"question":"Which?","choices":["a","b"]},{"question":"Why?"}]})")}));
  ASSERT_TRUE(events.ok()) << events.error().Text();
  auto out = findPendingInterrupt(*events);
  // Both halves are needed before the card is dereferenced: the search can succeed and still find
  // no open card.
  ASSERT_TRUE(out.ok() && out->card);
  EXPECT_EQ(JSONOf(*out->card),
            R"({"id":"i1","type":"editRule","originalMarkdown":"old","modifiedMarkdown":"new",)"
            R"("questions":[{"question":"Which?","choices":["a","b"]},{"question":"Why?"}]})");
}

// A card's subjects are the lists its type declares, each subject's ID by
// the member the card declares for it, else "id".
TEST(CardTest, SubjectsAreTheListsTheCardDeclares) {
  // The four rules cover the combinations of labels and ID members: a ruleId with a display ID and
  // a name, an id with a name, a bare ruleId and a bare id.
  const std::string rules =
      R"("rules":[{"ruleId":"r1","displayId":"RUL-7","name":"No globals"},{"id":"r2","name":"Tabs"},)"
      R"({"ruleId":"r3"},{"id":"r4"}])";
  const std::string issues =
      R"("issues":[{"issueId":"i9","displayId":"ISS-3"},{"issueId":"i10"},{"id":"i11"}])";
  // A subject shows its display ID and name joined by a space, or whichever of them it has, and
  // otherwise its ID. For deleteRule the third rule is found by ruleId and gives "r3". For
  // startScan that member is not consulted, so the same rule gives an empty string, which keeps
  // its place in the list instead of being dropped.
  struct Row {
    std::string type;
    std::vector<std::string> subjects;
  } rows[] = {
      {"deleteRule", {"RUL-7 No globals", "Tabs", "r3", "r4"}},
      {"startScan", {"RUL-7 No globals", "Tabs", "", "r4"}},
      {"startFix", {"ISS-3", "i10", "i11"}},
      {"startDiscoveryFix", {"ISS-3", "i10", "i11"}},
      {"discoveryApproval", {"e1", "e2"}},
      // Lists a card does not declare are not its subjects.
      {"editRule", {}},
      {"optionsBundle", {}},
      {"somethingNew", {}},
  };
  for (const Row& row : rows) {
    // The same three lists go into the card of each row, whatever its type. A type that picked up
    // a list it does not declare would therefore show extra subjects.
    auto events =
        decodeCardPage(Page({Event("interrupt.start", "c1",
                                   R"(,"data":{"interruptType":")" + row.type + R"(",)" + rules +
                                       "," + issues + R"(,"pendingExperimentIds":["e1","e2"]})")}));
    ASSERT_TRUE(events.ok()) << row.type << ": " << events.error().Text();
    auto out = findPendingInterrupt(*events);
    ASSERT_TRUE(out.ok() && out->card) << row.type;
    EXPECT_EQ(out->card->Subjects, row.subjects) << row.type;
  }
}

// A tool event's name is the member the documents declare, else "name".
TEST(EventPayloadTest, ToolName) {
  using nlohmann::json;
  // With both members present internalToolName wins, so the result must not be "old".
  EXPECT_EQ(AgentEventPayload(json{{"internalToolName", "read_file"}, {"name", "old"}}).ToolName(),
            "read_file");
  EXPECT_EQ(AgentEventPayload(json{{"name", "read_file"}}).ToolName(), "read_file");
  // An empty internalToolName counts as absent and does not hide the name beside it.
  EXPECT_EQ(AgentEventPayload(json{{"internalToolName", ""}, {"name", "grep"}}).ToolName(), "grep");
  // An event with neither member has no tool name. Its id is not used in place of one.
  EXPECT_EQ(AgentEventPayload(json{{"id", "call-1"}}).ToolName(), "");
}

TEST(CardTest, UndecodableEvents) {
  // The three bodies go wrong at different depths: a list where the page object belongs, a number
  // as an event's type, and a list as the data of a card. One bad event fails the whole page; it
  // is not skipped.
  for (const char* body : {R"([1,2])", R"({"docs":[{"type":5}]})",
                           R"({"docs":[{"type":"interrupt.start","payload":{"data":[]}}]})"}) {
    EXPECT_FALSE(decodeCardPage(body).ok()) << body;
  }
}

// ---- operations

const char* kChatAnswer =
    R"({"id":"c1","title":null,"agentType":"chat","modelType":"gpt","status":"running",)"
    R"("state":"awaiting_input","finishReason":"interrupt_pending","lastEventId":"e9",)"
    R"("createdAt":"2026-03-01T10:00:00.5+01:00","updatedAt":"2026-03-01T10:05:00Z",)"
    R"("completedAt":null,"run":{"id":"r1","chatId":"c1","agentType":"chat","status":"running",)"
    R"("projectId":"p1","parentId":null,"inputData":{"user_prompt":"hi","model_id":"m1"},)"
    R"("outputData":{},"createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z",)"
    R"("userId":"u1"}})";

TEST_F(BackendTest, GetChatConverts) {
  // The answer nests the run inside the chat, and the converted chat is flat: runId, projectId,
  // inputData and userId come from the nested run. Times are written in UTC without their
  // fraction, so 10:00:00.5+01:00 becomes 09:00:00Z. The null title and completedAt are left out
  // of the result.
  Answer("GET", "/api/v1/chats/c1", 200, kChatAnswer);
  auto chat = client->GetChat(ctx, "c1");
  ASSERT_TRUE(chat.ok()) << chat.error().Text();
  EXPECT_EQ(JSONOf(*chat),
            R"({"id":"c1","runId":"r1","projectId":"p1","agentType":"chat","status":"running",)"
            R"("state":"awaiting_input","modelType":"gpt","finishReason":"interrupt_pending",)"
            R"("lastEventId":"e9","inputData":{"model_id":"m1","user_prompt":"hi"},)"
            R"("userId":"u1","createdAt":"2026-03-01T09:00:00Z",)"
            R"("updatedAt":"2026-03-01T10:05:00Z"})");
  EXPECT_EQ(Only("GET", "/api/v1/chats/c1").Header("Authorization"), "Bearer key-123");
}

TEST_F(BackendTest, GetChatFallsBackToTheRun) {
  const std::string notFound = R"({"detail":"Not Found"})";
  // An empty chatID stands for a run that belongs to no chat. The other members are the same in
  // each case, so the cases below differ by this link alone.
  auto run = [](const std::string& id, const std::string& chatID) {
    return lib::base::Sprintf(
        R"({"id":%q,"chatId":%q,"agentType":"discovery","status":"success","inputData":{},)"
        R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z",)"
        R"("completedAt":"2026-03-01T11:00:00Z"})",
        id, chatID);
  };
  {  // a run without a chat
    // The ID given may be a chat's or a run's. After the 404 for the chat the same ID is read as a
    // run, and since that run names no chat, the chat is built from the run itself: id and runId
    // are both r9, and there is no state to report.
    Answer("GET", "/api/v1/chats/r9", 404, notFound);
    Answer("GET", "/api/v1/agents/runs/r9", 200, run("r9", ""));
    auto chat = client->GetChat(ctx, "r9");
    ASSERT_TRUE(chat.ok()) << chat.error().Text();
    EXPECT_EQ(JSONOf(*chat),
              R"({"id":"r9","runId":"r9","agentType":"discovery","status":"success",)"
              R"("inputData":{},"createdAt":"2026-03-01T10:00:00Z",)"
              R"("updatedAt":"2026-03-01T10:00:00Z","completedAt":"2026-03-01T11:00:00Z"})");
  }
  {  // a run whose chat has another ID
    // The log is cleared at the start of each later block so that its request counts cover that
    // block alone.
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/r9", 404, notFound);
    Answer("GET", "/api/v1/agents/runs/r9", 200, run("r9", "c1"));
    Answer("GET", "/api/v1/chats/c1", 200, kChatAnswer);
    auto chat = client->GetChat(ctx, "r9");
    ASSERT_TRUE(chat.ok()) << chat.error().Text();
    EXPECT_EQ(chat->ID, "c1");
    EXPECT_EQ(chat->State, "awaiting_input");
  }
  {  // a run whose chat has its ID: no second chat read
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/r9", 404, notFound);
    // The run names the very chat that has just answered 404, so reading it again could bring
    // nothing new. The result is built from the run, and the count below proves that the chat was
    // asked for once.
    Answer("GET", "/api/v1/agents/runs/r9", 200, run("r9", "r9"));
    auto chat = client->GetChat(ctx, "r9");
    ASSERT_TRUE(chat.ok()) << chat.error().Text();
    EXPECT_EQ(chat->RunID, "r9");
    EXPECT_EQ(Sent("GET", "/api/v1/chats/r9").size(), 1u);
  }
  {  // the run's chat fails otherwise
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/r9", 404, notFound);
    // Here the run was found and its chat was not readable, so the message names both IDs. The
    // wrapped error still carries the status 400 for callers that branch on it.
    Answer("GET", "/api/v1/agents/runs/r9", 200, run("r9", "c2"));
    Answer("GET", "/api/v1/chats/c2", 400, R"({"detail":"bad"})");
    auto chat = client->GetChat(ctx, "r9");
    ASSERT_FALSE(chat.ok());
    EXPECT_EQ(chat.error().Text(), "failed to get chat c2 for run r9: 400 Bad Request");
    EXPECT_EQ(APIStatusCode(chat.error()), 400);
  }
  {  // neither: the chat read's 404, and ResolveChatID's wording
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/zz", 404, notFound);
    Answer("GET", "/api/v1/agents/runs/zz", 404, notFound);
    auto id = client->ResolveChatID(ctx, "zz");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().Text(), "no chat or agent run zz: 404 Not Found");
    EXPECT_EQ(APIStatusCode(id.error()), 404);
  }
  {  // other failures of the chat read are not looked behind
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/c1", 401, R"({"detail":"no"})");
    // A refused read says nothing about whether the chat exists, so it is returned as it is and no
    // run is asked for.
    EXPECT_EQ(APIStatusCode(client->GetChat(ctx, "c1").error()), 401);
    EXPECT_EQ(Sent("GET", "/api/v1/agents/runs/c1").size(), 0u);
  }
}

TEST_F(BackendTest, ListChatsSendsWhatWasGiven) {
  // The parameters are positional: project, status, agent type, state, search, page and page size.
  // Left at their defaults, the filters are omitted from the query, while page and perPage are
  // still sent as 1 and 15. The query is compared as text, with its names in alphabetical order
  // and the space in "fix bug" written as a plus.
  struct Case {
    ListChatsParams params;
    std::string query;
  } cases[] = {
      {{}, "globalOnly=false&page=1&perPage=15"},
      {{"p1", "running", "discovery", "awaiting_input", "fix bug", 2, 30},
       "agentType=discovery&globalOnly=false&page=2&perPage=30&projectId=p1&search=fix+bug&"
       "state=awaiting_input&status=running"},
  };
  for (const Case& c : cases) {
    srv->ClearRequests();
    Answer(
        "GET", "/api/v1/chats", 200,
        R"({"docs":[{"id":"","agentType":"chat","status":"success","createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"},)"
        R"({"id":"c2","agentType":"chat","status":"success","createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"}],)"
        R"("page":1,"totalPages":1,"totalDocs":2,"hasNextPage":false,"hasPrevPage":false})");
    auto page = client->ListChats(ctx, c.params);
    ASSERT_TRUE(page.ok()) << page.error().Text();
    EXPECT_EQ(Only("GET", "/api/v1/chats").query, c.query);
    ASSERT_EQ(page->Docs.size(), 1u);  // the chat without an ID is dropped
    EXPECT_EQ(page->Docs[0].ID, "c2");
    // The total is the server's count and is not reduced for the dropped chat, so it can exceed
    // the number of chats on the page.
    EXPECT_EQ(page->TotalDocs, 2);
  }
}

TEST_F(BackendTest, CreateChatBody) {
  // The optional members are the model's ID, its type and its provider. In the first row the model
  // ID is present but empty, and it is left out of the body just like the two that are not set.
  // Whether the agent starts at once travels in the query, not in the body.
  struct Case {
    CreateChatRequest req;
    std::string query;
    std::string body;
  } cases[] = {
      {{"p1", "hello", std::string(""), std::nullopt, std::nullopt, false},
       "autoStart=false",
       R"({"projectId":"p1","inputData":{"user_prompt":"hello","task_type":"chat","version":1,)"
       R"("compact":false,"chat_config":{"project_id":"p1","mode":"project"}}})"},
      {{"p1", "hello", std::string("m1"), std::string("big"), std::string("prov"), true},
       "autoStart=true",
       R"({"projectId":"p1","inputData":{"user_prompt":"hello","task_type":"chat","version":1,)"
       R"("compact":false,"chat_config":{"project_id":"p1","mode":"project"},"model_id":"m1",)"
       R"("model_type":"big","model_provider_id":"prov"}})"},
  };
  for (const Case& c : cases) {
    srv->ClearRequests();
    Answer(
        "POST", "/api/v1/chats", 201,
        R"({"id":"c5","agentType":"chat","status":"pending","createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})");
    auto chat = client->CreateChat(ctx, c.req);
    ASSERT_TRUE(chat.ok()) << chat.error().Text();
    auto sent = Only("POST", "/api/v1/chats");
    EXPECT_EQ(sent.query, c.query);
    EXPECT_TRUE(SameJSON(sent.body, c.body));
    // The project of the request is filled in where the answer names none, so the caller still
    // learns where the chat lives.
    EXPECT_EQ(chat->ProjectID, "p1");  // the answer had none
  }
  srv->ClearRequests();
  // A 201 without a body is a failure, because there is no chat to return. The error is compared
  // directly, as it comes back without any wording around it.
  srv->Enqueue("POST", P("/api/v1/chats"), fake::Answer::Empty(201));
  auto empty = client->CreateChat(ctx, cases[0].req);
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error() == ErrEmptyResponse);
}

TEST_F(BackendTest, MessagesAndCardAnswers) {
  const std::string chat =
      R"({"id":"c1","agentType":"chat","status":"running","createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})";
  const std::string route = "/api/v1/chats/c1/respond";

  Answer("POST", route, 200, chat);
  // SendChatMessage and RespondToChat post the same kind of body to the same route. The plain
  // message has no skip_interaction member at all, whereas the response below sends it even when
  // it is false.
  ASSERT_TRUE(client->SendChatMessage(ctx, "c1", "go on").ok());
  auto sent = Only("POST", route);
  EXPECT_EQ(sent.query, "autoStart=true");
  EXPECT_TRUE(
      SameJSON(sent.body, R"({"inputData":{"interruptType":"userPrompt","user_prompt":"go on"}})"));

  // The third parameter is the model's ID. When it is empty, model_id is left out instead of being
  // sent as an empty string.
  struct Case {
    RespondToChatParams params;
    std::string body;
  } responds[] = {
      {{"go on", false, ""},
       R"({"inputData":{"interruptType":"userPrompt","user_prompt":"go on","skip_interaction":false}})"},
      {{"go on", true, "m1"},
       R"({"inputData":{"interruptType":"userPrompt","user_prompt":"go on","skip_interaction":true,"model_id":"m1"}})"},
  };
  for (const Case& c : responds) {
    srv->ClearRequests();
    Answer("POST", route, 200, chat);
    ASSERT_TRUE(client->RespondToChat(ctx, "c1", c.params).ok());
    EXPECT_TRUE(SameJSON(Only("POST", route).body, c.body));
  }

  // The card's type decides the shape of the answer. editRule and startScan send approved and drop
  // the given answers, so the "x" of i2 does not appear in its body. optionsBundle sends answers
  // and no approved flag, and it keeps the question's index, so 0 and 2 stay 0 and 2. With no
  // answers it still sends an empty list.
  struct CardCase {
    PendingInterrupt card;
    InterruptAnswer answer;
    std::string body;
  } cards[] = {
      {{"i1", "editRule", "", "", {}, {}},
       {false, {}},
       R"({"inputData":{"interruptId":"i1","interruptType":"editRule","approved":false}})"},
      {{"i2", "startScan", "", "", {}, {}},
       {true, {{0, "x"}}},
       R"({"inputData":{"interruptId":"i2","interruptType":"startScan","approved":true}})"},
      {{"i3", "optionsBundle", "", "", {}, {}},
       {true, {{0, "yes"}, {2, ""}}},
       R"({"inputData":{"interruptId":"i3","interruptType":"optionsBundle","answers":[{"index":0,"selected":"yes"},{"index":2,"selected":""}]}})"},
      {{"i4", "optionsBundle", "", "", {}, {}},
       {false, {}},
       R"({"inputData":{"interruptId":"i4","interruptType":"optionsBundle","answers":[]}})"},
  };
  for (const CardCase& c : cards) {
    srv->ClearRequests();
    Answer("POST", route, 200, chat);
    auto st = client->ResolveInterrupt(ctx, "c1", c.card, c.answer);
    ASSERT_TRUE(st.ok()) << st.error().Text();
    auto req = Only("POST", route);
    EXPECT_EQ(req.query, "autoStart=true");
    EXPECT_TRUE(SameJSON(req.body, c.body)) << c.card.Type;
  }

  srv->ClearRequests();
  // A card type without a structured answer is turned down before anything is sent. No answer is
  // queued for this call, and the request log must stay empty.
  auto refused =
      client->ResolveInterrupt(ctx, "c1", {"i5", "discoveryApproval", "", "", {}, {}}, {true, {}});
  EXPECT_EQ(refused.error().Text(),
            "interrupt type \"discoveryApproval\" has no structured answer: reply with 'corvane "
            "chat send' instead");
  EXPECT_TRUE(srv->Requests().empty());

  // The calls share one route but put their own wording before the cause, so the text tells which
  // operation failed.
  Answer("POST", route, 409, R"({"detail":"already answered"})");
  auto failed = client->ResolveInterrupt(ctx, "c1", cards[0].card, cards[0].answer);
  EXPECT_EQ(failed.error().Text(), "failed to resolve interrupt: 409 Conflict");
  Answer("POST", route, 500, "{}");
  EXPECT_EQ(client->SendChatMessage(ctx, "c1", "x").error().Text(),
            "failed to send chat message: 500 Internal Server Error");
  srv->Enqueue("POST", P(route), fake::Answer::Empty(200));
  auto empty = client->RespondToChat(ctx, "c1", {"x", false, ""});
  EXPECT_EQ(empty.error().Text(), "failed to respond to chat: the server returned no data");
  // This error is wrapped in the operation's wording, so it is looked for inside the chain and not
  // compared directly as for CreateChat.
  EXPECT_TRUE(lib::base::Is(empty.error(), ErrEmptyResponse));
}

TEST_F(BackendTest, CancelChatIsRepeatedCancelRunIsNot) {
  // The first answer fails and the second succeeds, so the call can return ok only by posting
  // again after the 503.
  Answer("POST", "/api/v1/chats/c1/cancel", 503, "{}");
  Answer("POST", "/api/v1/chats/c1/cancel", 200, "{}");
  EXPECT_TRUE(client->CancelChat(ctx, "c1").ok());
  EXPECT_EQ(Sent("POST", "/api/v1/chats/c1/cancel").size(), 2u);

  Answer("POST", "/api/v1/agents/runs/r1/cancel", 503, "{}");
  // For a run the same 503 goes straight back to the caller after one request. Code that cancels
  // runs has to expect this and decide for itself whether to try again.
  auto st = client->CancelAgentRun(ctx, "r1");
  EXPECT_EQ(APIStatusCode(st.error()), 503);
  EXPECT_EQ(Sent("POST", "/api/v1/agents/runs/r1/cancel").size(), 1u);
}

std::string ChatInState(const std::string& state, const std::string& reason) {
  // The reason is filled in with %s because it arrives as finished JSON: a bare null when empty,
  // else a string already quoted by the inner call. Using %q here would turn null into the text
  // "null".
  return lib::base::Sprintf(
      R"({"id":"c1","agentType":"chat","status":"running","state":%q,"finishReason":%s,)"
      R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})",
      state, reason.empty() ? "null" : lib::base::Sprintf("%q", reason));
}

TEST_F(BackendTest, ChatTurn) {
  const std::string events = "/api/v1/chats/c1/events";
  {  // running: no events are read
    // The chat is read first and its state decides about the events. A running chat has no card to
    // look for, so the second read is saved.
    Answer("GET", "/api/v1/chats/c1", 200, ChatInState("running", ""));
    auto turn = client->ChatTurn(ctx, "c1");
    ASSERT_TRUE(turn.ok()) << turn.error().Text();
    EXPECT_EQ(JSONOf(*turn), R"({"state":"running"})");
    EXPECT_EQ(Sent("GET", events).size(), 0u);
  }
  {  // waiting on a card
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/c1", 200, ChatInState("awaiting_input", "interrupt_pending"));
    // Both sources agree here: the chat awaits input, and its events hold an open card followed by
    // the end of the session.
    Answer("GET", events, 200,
           Page({Event("interrupt.start", "i1", R"(,"data":{"interruptType":"startFix"})"),
                 R"({"type":"session.end","payload":{"finishReason":"interrupt_pending"}})"}));
    auto turn = client->ChatTurn(ctx, "c1");
    ASSERT_TRUE(turn.ok()) << turn.error().Text();
    EXPECT_TRUE(turn->AwaitingUser());
    EXPECT_EQ(JSONOf(*turn),
              R"({"state":"awaiting_input","finishReason":"interrupt_pending",)"
              R"("pendingInterrupt":{"id":"i1","type":"startFix"},"eventsSettled":true})");
    // One page is read for the card, with a page size of 999, while the event feed asks for 1000.
    EXPECT_EQ(Sent("GET", events).at(0).query, "perPage=999");
  }
  {  // settled expecting a card that is not open
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/c1", 200, ChatInState("awaiting_input", "interrupt_pending"));
    // The session ended for a card that does not appear on the page. findPendingInterrupt reports
    // this as an error, but ChatTurn turns it into the interruptMissing flag and succeeds, so the
    // caller still gets the state and the finish reason.
    Answer("GET", events, 200,
           Page({R"({"type":"session.end","payload":{"finishReason":"interrupt_pending"}})"}));
    auto turn = client->ChatTurn(ctx, "c1");
    ASSERT_TRUE(turn.ok()) << turn.error().Text();
    EXPECT_EQ(JSONOf(*turn), R"({"state":"awaiting_input","finishReason":"interrupt_pending",)"
                             R"("eventsSettled":true,"interruptMissing":true})");
  }
  {  // failures
    srv->ClearRequests();
    Answer("GET", "/api/v1/chats/c1", 404, R"({"detail":"Not Found"})");
    EXPECT_EQ(client->ChatTurn(ctx, "c1").error().Text(), "failed to get chat: 404 Not Found");
    // Three answers with 502 stand ready for this one call, so a repeated read meets the same
    // failure. The message then quotes the status and the body, unlike the failed chat read above,
    // which gives the status line.
    Answer("GET", "/api/v1/chats/c1", 200, ChatInState("awaiting_input", ""));
    Answer("GET", events, 502, R"({"detail":"gateway"})");
    Answer("GET", events, 502, R"({"detail":"gateway"})");
    Answer("GET", events, 502, R"({"detail":"gateway"})");
    auto err = client->ChatTurn(ctx, "c1").error();
    EXPECT_EQ(err.Text(), R"(failed to get chat events: status 502, body: {"detail":"gateway"})");
    EXPECT_EQ(APIStatusCode(err), 502);
    Answer("GET", "/api/v1/chats/c1", 200, ChatInState("awaiting_input", ""));
    // docs is an object where a list belongs. Only the start of the message is compared, which
    // leaves the decoder free in how it words the rest.
    Answer("GET", events, 200, R"({"docs":{}})");
    EXPECT_TRUE(lib::base::HasPrefix(client->ChatTurn(ctx, "c1").error().Text(),
                                     "failed to decode chat events: "));
  }
}

std::string FeedPage(const std::vector<std::string>& ids, const std::string& next, bool more) {
  // The ids are given oldest first, as on a page of the feed, and each also serves as its event's
  // delta so that events can be told apart by content. The next cursor leads to the page of older
  // events.
  std::vector<std::string> docs;
  for (const std::string& id : ids) {
    docs.push_back(lib::base::Sprintf(
        R"({"eventId":%q,"type":"assistant.delta","agentRunId":"r1","payload":{"delta":%q},"timestamp":null})",
        id, id));
  }
  return lib::base::Sprintf(R"({"docs":[%s],"nextCursor":%q,"hasMore":%v})",
                            lib::base::Join(docs, ","), next, more);
}

TEST_F(BackendTest, ChatEventsFeed) {
  // The chat's ID is "c/1". Its slash must be escaped in the path, or the ID would split into two
  // segments and address another route.
  const std::string route = "/api/v1/chats/c%2F1/events";
  // The pages are queued newest first, because the feed is read backwards. The first cursor
  // contains a space to show that it is escaped in the query, as cur+1.
  auto script = [&] {
    srv->ClearRequests();
    Answer("GET", route, 200, FeedPage({"e5", "e6"}, "cur 1", true));
    Answer("GET", route, 200, FeedPage({"e3", "e4"}, "cur2", true));
    Answer("GET", route, 200, FeedPage({"e1", "e2"}, "", false));
  };
  auto ids = [](const std::vector<AgentRunEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.EventID);
    return out;
  };

  script();
  auto all = client->ChatEvents(ctx, "c/1", "");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  // The pages arrive as e5 e6, then e3 e4, then e1 e2, and are joined in reverse, so the result
  // runs from oldest to newest. The order inside a page is kept.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5", "e6"}));
  auto sent = Sent("GET", route);
  ASSERT_EQ(sent.size(), 3u);
  // The first request names no cursor and so gets the newest page. Each later one passes on the
  // cursor of the page before it.
  EXPECT_EQ(sent[0].query, "perPage=1000");
  EXPECT_EQ(sent[1].query, "eventsBefore=cur+1&perPage=1000");
  EXPECT_EQ(sent[2].query, "eventsBefore=cur2&perPage=1000");
  EXPECT_EQ(
      JSONOf(all->front()),
      R"({"eventId":"e1","type":"assistant.delta","agentRunId":"r1","payload":{"delta":"e1"}})");

  script();
  auto after = client->ChatEvents(ctx, "c/1", "e4");  // stops at the page holding it
  ASSERT_TRUE(after.ok());
  // The given event is not part of the result. e4 is found on the second page, so that page adds
  // nothing here, e3 being older, and the third page is not asked for.
  EXPECT_EQ(ids(*after), (std::vector<std::string>{"e5", "e6"}));
  EXPECT_EQ(Sent("GET", route).size(), 2u);

  script();
  auto newest = client->ChatEvents(ctx, "c/1", "e6");
  ASSERT_TRUE(newest.ok());
  // With the newest event as the cursor the result is an empty success: nothing has happened
  // since.
  EXPECT_TRUE(newest->empty());
  EXPECT_EQ(Sent("GET", route).size(), 1u);

  script();
  auto gone = client->ChatEvents(ctx, "c/1", "e0");  // the whole feed, then nothing
  ASSERT_TRUE(gone.ok());
  // An event that the feed does not hold gives no events rather than the whole feed, so old events
  // are not passed off as new ones.
  EXPECT_TRUE(gone->empty());
  EXPECT_EQ(Sent("GET", route).size(), 3u);
}

// The pages a wait needs around its cursor: the newest alone with none, the
// pages back to the one that holds it, or the whole feed where none does.
TEST_F(BackendTest, ChatEventsBackReadsThePagesItNeeds) {
  const std::string route = "/api/v1/chats/c%2F1/events";
  // Each page by the cursor that asks for it.
  srv->Handle("GET", P(route), [](const fake::LoggedRequest& r) {
    const std::string cursor = r.Param("eventsBefore");
    if (cursor.empty()) return fake::Answer::JSON(200, FeedPage({"e5", "e6"}, "cur 1", true));
    if (cursor == "cur 1") return fake::Answer::JSON(200, FeedPage({"e3", "e4"}, "cur2", true));
    return fake::Answer::JSON(200, FeedPage({"e1", "e2"}, "", false));
  });
  auto script = [&] { srv->ClearRequests(); };
  auto ids = [](const std::vector<AgentRunEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.EventID);
    return out;
  };
  // Unlike ChatEvents, this keeps whole pages, including the event it stops at and those before
  // it. For e3 the first page lacks it and the second holds it, so two pages give e3 to e6. For
  // the unknown e0 the three pages come back in full, where ChatEvents returns nothing.
  struct Row {
    std::string stopAt;
    std::vector<std::string> want;
    size_t pages;
  };
  for (const Row& r : std::vector<Row>{{"", {"e5", "e6"}, 1},
                                       {"e6", {"e5", "e6"}, 1},
                                       {"e3", {"e3", "e4", "e5", "e6"}, 2},
                                       {"e0", {"e1", "e2", "e3", "e4", "e5", "e6"}, 3}}) {
    SCOPED_TRACE(r.stopAt);
    script();
    auto got = client->ChatEventsBack(ctx, "c/1", r.stopAt);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(ids(*got), r.want);
    EXPECT_EQ(Sent("GET", route).size(), r.pages);
  }
}

TEST_F(BackendTest, ChatEventsFeedFailures) {
  const std::string route = "/api/v1/chats/c1/events";
  // The page promises more events but offers no way to reach them. This is an error and not a
  // shortened list, because the caller could not tell that e1 is not the start.
  Answer("GET", route, 200, FeedPage({"e1"}, "", true));
  EXPECT_EQ(client->ChatEvents(ctx, "c1", "").error().Text(),
            "failed to get chat events: the feed reports more events but gave no cursor to "
            "fetch them");

  // The second page was fetched with the cursor "again" and hands out the same one, so following
  // it would ask for the same events once more. The events read so far are not returned.
  Answer("GET", route, 200, FeedPage({"e3"}, "again", true));
  Answer("GET", route, 200, FeedPage({"e2"}, "again", true));
  EXPECT_EQ(client->ChatEvents(ctx, "c1", "").error().Text(),
            "failed to get chat events: the feed returned cursor \"again\" twice, so its older "
            "events cannot be read");

  // A page without events ends the feed, whatever it says of more.
  srv->ClearRequests();
  Answer("GET", route, 200, FeedPage({"e3"}, "c2", true));
  // The cursor c3 is not followed, since this page is empty, and the result is the one event of
  // the first page. The count of two requests confirms it.
  Answer("GET", route, 200, FeedPage({}, "c3", true));
  auto events = client->ChatEvents(ctx, "c1", "");
  ASSERT_TRUE(events.ok()) << events.error().Text();
  EXPECT_EQ(events->size(), 1u);
  EXPECT_EQ(Sent("GET", route).size(), 2u);

  Answer("GET", route, 404, R"({"detail":"Not Found"})");
  auto missing = client->ChatEvents(ctx, "c1", "");
  EXPECT_EQ(APIStatusCode(missing.error()), 404);
  EXPECT_EQ(missing.error().Text(),
            R"(failed to get chat events: status 404, body: {"detail":"Not Found"})");

  // A feed that answers every cursor with the same page: the cursor comes
  // back before any other sign of the loop.
  Always("GET", route, 200, FeedPage({"e3"}, "loop", true));
  // The first request has no cursor and receives "loop", and the second sends it and receives it
  // again, which ends the read. Nothing else in these answers would, since the page is not empty
  // and hasMore stays true.
  EXPECT_EQ(client->ChatEvents(ctx, "c1", "").error().Text(),
            "failed to get chat events: the feed returned cursor \"loop\" twice, so its older "
            "events cannot be read");
}

}  // namespace
}  // namespace corvane
