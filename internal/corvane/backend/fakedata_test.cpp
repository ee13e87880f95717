// The main-backend operations against the fake deployment's default data
// set, through the whole stack: what the commands and a user trying
// corvane by hand see.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "internal/corvane/backend/client.h"
#include "internal/corvane/backend/testing_test.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/fakedata_test.h"
#include "lib/base/text.h"
#include "lib/net/http.h"
#include "tests/fake/data.h"
#include "tests/fake/fake.h"

// The option records are written with designated initializers; the members
// left out keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvane {
namespace {

namespace d = fake::data;

// Each test in this fixture runs against the data that SetUp installs, and the tests share no
// results with one another. The fake deployment moves forward as it is read: polling a chat turn,
// a plan, an issue under repair, a scan or a sync advances it. The number and order of client
// calls are therefore part of what a test checks, and an extra read placed before an expectation
// can change the state that expectation sees.
class BackendFakeDataTest : public BackendTest {
 protected:
  // The base SetUp has to run first, because the install step dereferences srv, which this class
  // does not create itself. googletest calls SetUp before each test, so edits made by one test,
  // such as a deleted rule, are not meant to reach the next.
  void SetUp() override {
    BackendTest::SetUp();
    fake::InstallDefaultData(*srv, "key-123");
  }

  // The turn states a chat shows over `polls` polls.
  std::vector<std::string> TurnStates(const std::string& chatID, int polls) {
    // The loop issues exactly `polls` ChatTurn calls, and these count towards the chat's progress.
    // A later direct ChatTurn call continues from where this loop stopped.
    std::vector<std::string> states;
    for (int i = 0; i < polls; ++i) {
      auto turn = client->ChatTurn(ctx, chatID);
      // A failed poll throws away the states gathered so far and returns the error text as the
      // only element, so the comparison in the test fails with a readable message instead of a
      // shorter list.
      if (!turn.ok()) return {"error: " + turn.error().Text()};
      states.push_back(turn->State);
    }
    return states;
  }
};

using fakedata::Must;
using fakedata::MustOK;
using fakedata::StatusOf;

// Works for any document type with an ID member. The order of the input is kept, so comparing the
// result with a literal list checks the sorting of a listing as well as its content.
template <class T>
std::vector<std::string> IDs(const std::vector<T>& docs) {
  std::vector<std::string> out;
  for (const T& doc : docs) out.push_back(doc.ID);
  return out;
}

// The same projection for the readable numbers such as ISS-1 or RUL-2, which are easier to compare
// in expectations than record IDs.
template <class T>
std::vector<std::string> DisplayIDs(const std::vector<T>& docs) {
  std::vector<std::string> out;
  for (const T& doc : docs) out.push_back(doc.DisplayID);
  return out;
}

// Reduces an event feed to its sequence of types, so a test can pin the whole shape of a turn at
// once and then look into single payloads by index.
std::vector<std::string> Types(const std::vector<AgentRunEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.Type);
  return out;
}

// ---- chats and runs

TEST_F(BackendFakeDataTest, ChatListingFilters) {
  // Empty parameters mean no filter, and the eight seeded chats fit on one page of the default
  // size.
  PaginatedChats all = Must(client->ListChats(ctx, {}));
  EXPECT_EQ(all.TotalDocs, 8);  // with the agent of the finished discovery run
  EXPECT_EQ(all.Docs.size(), 8u);
  EXPECT_FALSE(all.HasNextPage);

  // Each case names only the parameters it filters by and lists the exact titles in listing order.
  // Project and status in one case must both match. The awaiting_input case is empty because the
  // chat that will ask for input still counts as running until it has been polled.
  struct Case {
    ListChatsParams params;
    std::vector<std::string> titles;
  } cases[] = {
      {{.AgentType = "maintain"}, {"Tighten the buffer-read rule"}},
      {{.Search = "bicubic"}, {"Why is bicubic slower than bilinear?"}},
      {{.ProjectID = d::kProjectKvstore, .Status = "success"},
       {"Add a compaction benchmark", "Build: Write-ahead log compaction"}},
      {{.State = "cancelled"}, {"Build: Lanczos resampling filter"}},
      {{.State = "awaiting_input"}, {}},
  };
  for (const Case& c : cases) {
    PaginatedChats page = Must(client->ListChats(ctx, c.params));
    std::vector<std::string> titles;
    for (const Chat& chat : page.Docs) titles.push_back(chat.Title);
    EXPECT_EQ(titles, c.titles) << c.params.AgentType << c.params.Search << c.params.State;
  }
  // Eight chats at five per page make two pages, and the second holds the remaining 8 - 5 = 3.
  PaginatedChats second = Must(client->ListChats(ctx, {.Page = 2, .PerPage = 5}));
  EXPECT_EQ(second.Docs.size(), 3u);
  EXPECT_EQ(second.TotalPages, 2);
  EXPECT_TRUE(second.HasPrevPage);
}

TEST_F(BackendFakeDataTest, ChatsAndRunsRead) {
  // Besides the plain fields, this covers the ones that could be confused: Status and State are
  // separate members that agree for a finished chat, and FinishReason says why it ended.
  Chat done = Must(client->GetChat(ctx, d::kChatDoneID));
  EXPECT_EQ(done.RunID, d::kChatDoneRunID);
  EXPECT_EQ(done.ProjectID, d::kProjectKvstore);
  EXPECT_EQ(done.AgentType, "chat");
  EXPECT_EQ(done.Status, "success");
  EXPECT_EQ(done.State, "success");
  EXPECT_EQ(done.FinishReason, "done");
  EXPECT_EQ(done.InputData.InitialMessage(), "Add a benchmark for compaction of a 1 GiB store.");
  EXPECT_EQ(done.UserID, d::kUserID);
  EXPECT_EQ(done.CreatedAt, "2026-02-27T16:00:00Z");
  EXPECT_EQ(done.CompletedAt, "2026-02-27T16:01:35Z");
  EXPECT_FALSE(done.LastEventID.empty());

  // A run ID leads to its chat.
  EXPECT_EQ(Must(client->GetChat(ctx, d::kChatDoneRunID)).ID, d::kChatDoneID);
  // ResolveChatID accepts a run ID as well, and returns the ID of the chat that owns the run.
  EXPECT_EQ(Must(client->ResolveChatID(ctx, d::kChatAwaitingRunID)), d::kChatAwaitingID);
  // The ID has the same form as the seeded ones but names no chat, so the refusal is a lookup
  // failure.
  auto missing = client->GetChat(ctx, "6660c4a1e2b3d4f5a6b7ffff");
  EXPECT_EQ(StatusOf(missing), 404);

  AgentRun run = Must(client->GetAgentRun(ctx, d::kChatDoneRunID));
  EXPECT_EQ(run.ChatID, d::kChatDoneID);
  EXPECT_EQ(run.Status, "success");
  EXPECT_EQ(run.CreatedAt, "2026-02-27T16:00:00Z");
  // The lookup works in one direction only: GetChat accepts a run ID, but GetAgentRun does not
  // accept a chat ID.
  EXPECT_EQ(StatusOf(client->GetAgentRun(ctx, d::kChatDoneID)), 404);
}

TEST_F(BackendFakeDataTest, TurnEndsOnACardThatAnApprovalResolves) {
  // The first poll still reports running and the second one reaches the card. The second is made
  // directly because the test needs the whole turn and not just its state.
  EXPECT_EQ(TurnStates(d::kChatAwaitingID, 1), std::vector<std::string>{"running"});
  ChatTurn turn = Must(client->ChatTurn(ctx, d::kChatAwaitingID));
  EXPECT_EQ(turn.State, "awaiting_input");
  EXPECT_EQ(turn.FinishReason, "interrupt_pending");
  // At the card the events are settled and the interrupt is present, so a caller can act on it
  // without polling again.
  EXPECT_TRUE(turn.EventsSettled);
  EXPECT_FALSE(turn.InterruptMissing);
  // Stops the test here if there is no card, since the next line dereferences the optional.
  ASSERT_TRUE(turn.PendingInterrupt);
  // The card is a reference into the local `turn`, so it stays readable after the approval below
  // changes the chat on the server. `turn` must not be reassigned while it is in use.
  const PendingInterrupt& card = *turn.PendingInterrupt;
  EXPECT_EQ(card.Type, "editRule");
  EXPECT_TRUE(card.Subjects.empty());  // a rule change names its rule in its markdown
  EXPECT_EQ(card.OriginalMarkdown,
            "# No unchecked buffer reads\n\nEvery read from a buffer is bounded by its length.\n");
  // The proposed text is only searched for the file it newly mentions, while the original text is
  // compared in full.
  EXPECT_NE(card.ModifiedMarkdown.find("src/tokenizer.c"), std::string::npos);

  // Approving closes the card and sets the chat going again, which is why the polls below start
  // over at running before they reach success.
  MustOK(client->ResolveInterrupt(ctx, d::kChatAwaitingID, card, {.Approved = true}));
  // The card is closed: a second answer is refused.
  EXPECT_EQ(StatusOf(client->ResolveInterrupt(ctx, d::kChatAwaitingID, card, {.Approved = true})),
            409);
  EXPECT_EQ(TurnStates(d::kChatAwaitingID, 2), (std::vector<std::string>{"running", "success"}));
  // Approval has an effect outside the chat: the stored rule now holds the markdown that the card
  // proposed.
  MaintainRule rule = Must(client->GetRule(ctx, d::kProjectFastjson, d::kRuleBufferReadsID));
  EXPECT_EQ(rule.Markdown, card.ModifiedMarkdown);

  // An empty event ID reads the feed from its beginning. The list shows two sessions: the first
  // ends at index 6 with the card open, interrupt.end follows at index 7, and a second session
  // runs from index 8 to 10.
  std::vector<AgentRunEvent> events = Must(client->ChatEvents(ctx, d::kChatAwaitingID, ""));
  EXPECT_EQ(Types(events), (std::vector<std::string>{
                               "user", "session.start", "tool.start", "tool.end", "assistant.delta",
                               "interrupt.start", "session.end", "interrupt.end", "session.start",
                               "assistant.delta", "session.end"}));
  EXPECT_EQ(events[2].Payload.ToolName(), "read_rule");
  EXPECT_EQ(events[3].Payload.OutputValue(), "RUL-1 No unchecked buffer reads");
  // The closing event carries the ID of the card it answers, which ties the approval to the
  // interrupt.
  EXPECT_EQ(events[7].Payload.String("id"), card.ID);
  EXPECT_EQ(events.back().Payload.Status(), "success");
  EXPECT_EQ(events[0].AgentRunID, d::kChatAwaitingRunID);
  // The message is the `user` event of the documents: its ID and its text.
  EXPECT_FALSE(events[0].Payload.String("id").empty());
  EXPECT_NE(events[0].Payload.String("message"), "");
  // After the newest event, nothing is new.
  EXPECT_TRUE(Must(client->ChatEvents(ctx, d::kChatAwaitingID, events.back().EventID)).empty());
  // The given event is itself left out: of eleven events, those after index 7 are the ones at 8, 9
  // and 10, so three remain.
  std::vector<AgentRunEvent> tail =
      Must(client->ChatEvents(ctx, d::kChatAwaitingID, events[7].EventID));
  EXPECT_EQ(tail.size(), 3u);
}

TEST_F(BackendFakeDataTest, TurnCompletesOverPolls) {
  // The third poll shows that success is final and that polling a finished turn does not move it
  // on.
  EXPECT_EQ(TurnStates(d::kChatCompletingID, 3),
            (std::vector<std::string>{"running", "success", "success"}));
  ChatTurn turn = Must(client->ChatTurn(ctx, d::kChatCompletingID));
  EXPECT_EQ(turn.FinishReason, "done");
  EXPECT_FALSE(turn.PendingInterrupt);
  std::vector<AgentRunEvent> events = Must(client->ChatEvents(ctx, d::kChatCompletingID, ""));
  // A turn without a card has a single session, so there is one session.start and one session.end.
  EXPECT_EQ(Types(events),
            (std::vector<std::string>{"user", "session.start", "tool.start", "tool.end",
                                      "assistant.delta", "session.end"}));
  // The comparison is on the serialized text, and dump() without arguments writes compact JSON
  // with no spaces.
  EXPECT_EQ(events[2].Payload.ToolInput().dump(), R"({"path":"src/bicubic.c"})");
  EXPECT_NE(events[4].Payload.Delta().find("16 source pixels"), std::string::npos);
}

TEST_F(BackendFakeDataTest, NewChatConversation) {
  // AutoStart makes the chat run at once. The chat created further down without it stays pending.
  Chat chat = Must(client->CreateChat(ctx, {.ProjectID = d::kProjectFastjson,
                                            .Message = "Where is the number parser?",
                                            .AutoStart = true}));
  EXPECT_EQ(chat.Status, "running");
  EXPECT_EQ(chat.AgentType, "chat");
  EXPECT_EQ(chat.ProjectID, d::kProjectFastjson);
  // With no title given, the message serves as both the title and the initial input.
  EXPECT_EQ(chat.Title, "Where is the number parser?");
  EXPECT_EQ(chat.InputData.InitialMessage(), "Where is the number parser?");
  // The listing puts the newest chat first.
  EXPECT_EQ(Must(client->ListChats(ctx, {})).Docs.front().ID, chat.ID);
  EXPECT_EQ(TurnStates(chat.ID, 2), (std::vector<std::string>{"running", "success"}));

  // A message to a finished chat starts a new turn. No poll may come between this and the refusal
  // below, because polling would let the turn finish and the message would then be accepted.
  Chat sent = Must(client->SendChatMessage(ctx, chat.ID, "And the string scanner?"));
  EXPECT_EQ(sent.State, "running");
  // While the agent works, another message is refused.
  auto busy =
      client->RespondToChat(ctx, chat.ID, {.Message = "Faster, please", .SkipInteraction = true});
  EXPECT_EQ(StatusOf(busy), 409);
  // The refused message leaves the running turn alone: it still takes two polls to finish.
  EXPECT_EQ(TurnStates(chat.ID, 2), (std::vector<std::string>{"running", "success"}));
  Chat answered =
      Must(client->RespondToChat(ctx, chat.ID, {.Message = "Thanks", .SkipInteraction = true}));
  EXPECT_EQ(answered.State, "running");

  // The turn started by the last answer has not been polled, so the cancel reaches a chat that is
  // still running.
  MustOK(client->CancelChat(ctx, chat.ID));
  Chat cancelled = Must(client->GetChat(ctx, chat.ID));
  EXPECT_EQ(cancelled.Status, "cancelled");
  EXPECT_EQ(cancelled.FinishReason, "user_cancelled");
  // Cancelling also closes the event feed with session.end, so a reader of the feed sees the turn
  // stop.
  EXPECT_EQ(Types(Must(client->ChatEvents(ctx, chat.ID, ""))).back(), "session.end");

  // Left without AutoStart, the chat waits as pending, and it can be cancelled in that state too,
  // here through its run ID instead of its chat ID.
  Chat pending =
      Must(client->CreateChat(ctx, {.ProjectID = d::kProjectKvstore, .Message = "Later"}));
  EXPECT_EQ(pending.Status, "pending");
  MustOK(client->CancelAgentRun(ctx, pending.RunID));
  EXPECT_EQ(Must(client->GetAgentRun(ctx, pending.RunID)).Status, "cancelled");

  // An unknown project on create and an unknown chat on cancel are both answered with 404.
  EXPECT_EQ(
      StatusOf(client->CreateChat(ctx, {.ProjectID = "6650a1b2c3d4e5f6010203ff", .Message = "x"})),
      404);
  EXPECT_EQ(StatusOf(client->CancelChat(ctx, "6660c4a1e2b3d4f5a6b7ffff")), 404);
}

// The feed read page by page, as a client with a smaller page size does:
// newest page first, each cursor naming the oldest event of its page.
TEST_F(BackendFakeDataTest, EventFeedPagesWithCursors) {
  // Sends a raw request through the client's own HTTP object, because ChatEvents returns the
  // collected events and hides the cursors. A transport failure gives status 0, which matches no
  // expected status and so fails the check at the call site.
  auto get = [&](const std::string& query) -> std::pair<int, nlohmann::json> {
    auto req = lib::net::NewRequest(
        ctx, "GET", client->BaseURL() + "/api/v1/chats/" + d::kChatAwaitingID + "/events?" + query);
    if (!req.ok()) return {0, nullptr};
    auto resp = client->HTTP()->Do(*req);
    if (!resp.ok()) return {0, nullptr};
    auto body = resp->body->ReadAll();
    resp->body->Close();
    // The last argument turns off exceptions in parse, so an empty or malformed body gives a
    // discarded JSON value instead of throwing out of the test.
    return {resp->statusCode, nlohmann::json::parse(body.ok() ? *body : "", nullptr, false)};
  };
  std::vector<std::string> all;
  // The client's own reading supplies the reference order, oldest event first, against which the
  // raw pages are compared.
  for (const AgentRunEvent& e : Must(client->ChatEvents(ctx, d::kChatAwaitingID, ""))) {
    all.push_back(e.EventID);
  }
  // This is an assertion and not an expectation because all[0] to all[3] are indexed below.
  ASSERT_EQ(all.size(), 4u);  // the turn has not reached its card yet

  std::vector<std::vector<std::string>> pages;
  std::string query = "perPage=3";
  // Two pages are expected. The limit of three rounds keeps a feed that never reports its end from
  // looping forever.
  for (int i = 0; i < 3; ++i) {
    auto [status, page] = get(query);
    ASSERT_EQ(status, 200);
    std::vector<std::string> ids;
    for (const auto& doc : page["docs"]) ids.push_back(doc["eventId"]);
    pages.push_back(ids);
    // On the last page hasMore is false and the cursor is null, so the loop must leave before
    // reading the cursor as a string.
    if (!page["hasMore"].get<bool>()) {
      EXPECT_TRUE(page["nextCursor"].is_null());
      break;
    }
    // Events inside a page run from oldest to newest, so the front ID is the oldest. Asking for
    // events before it continues without repeating it.
    EXPECT_EQ(page["nextCursor"], ids.front());
    query = "eventsBefore=" + page["nextCursor"].get<std::string>() + "&perPage=3";
  }
  // Four events at three per page give the newest three first, all[1] to all[3], and then the
  // single oldest one, all[0].
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{all[1], all[2], all[3]}, {all[0]}}));

  // A page size of 1001 is refused, not reduced, and the error detail names the query parameter at
  // fault.
  auto [tooMany, invalid] = get("perPage=1001");
  EXPECT_EQ(tooMany, 422);
  EXPECT_EQ(invalid["detail"][0]["loc"], nlohmann::json::parse(R"(["query","perPage"])"));
  // A cursor that names no event of the feed is a bad request, 400, and not the 404 used for
  // missing documents.
  EXPECT_EQ(get("eventsBefore=6662e0f0ffffffffffffffff").first, 400);
}

// ---- plans and tasks

TEST_F(BackendFakeDataTest, SeededPlans) {
  // The order of the IDs is checked too: the stopped plan comes first and the ready one last.
  PaginatedPlans plans = Must(client->ListPlans(ctx, {}));
  EXPECT_EQ(IDs(plans.Docs),
            (std::vector<std::string>{d::kPlanStoppedID, d::kPlanBuiltID, d::kPlanReadyID}));
  EXPECT_EQ(IDs(Must(client->ListPlans(ctx, {.ProjectID = d::kProjectKvstore})).Docs),
            std::vector<std::string>{d::kPlanBuiltID});

  // The three plans cover the build states before, after and in the middle of a build. Building is
  // offered only for the one not started, resuming only for the stopped one, and neither for the
  // completed one.
  struct Case {
    std::string id;
    std::string state;
    size_t tasks;
    bool canBuild, canResume;
  } cases[] = {
      {d::kPlanReadyID, "not_started", 4, true, false},
      {d::kPlanBuiltID, "completed", 2, false, false},
      {d::kPlanStoppedID, "stopped", 3, false, true},
  };
  for (const Case& c : cases) {
    Plan plan = Must(client->GetPlan(ctx, c.id));
    EXPECT_EQ(plan.State.String(), c.state) << c.id;
    EXPECT_EQ(plan.Tasks.size(), c.tasks) << c.id;
    // PlanStatus describes the planning and is complete for all three plans, whatever State says
    // about the build.
    EXPECT_EQ(plan.PlanStatus, "complete") << c.id;
    // The affordances are optional, so their presence is asserted before they are dereferenced.
    ASSERT_TRUE(plan.BuildAffordances) << c.id;
    EXPECT_EQ(plan.BuildAffordances->CanBuild, c.canBuild) << c.id;
    EXPECT_EQ(plan.BuildAffordances->CanResume, c.canResume) << c.id;
    // The plan tree has one epic at the top, whose children correspond to the flat task list: the
    // counts match, and the first child refers to the first task by ID.
    ASSERT_EQ(plan.PlanItems.size(), 1u);
    EXPECT_EQ(plan.PlanItems[0].Level, "epic");
    EXPECT_EQ(plan.PlanItems[0].Children.size(), c.tasks);
    EXPECT_EQ(plan.PlanItems[0].Children[0].TaskRef, plan.Tasks[0].ID);
  }
  Plan built = Must(client->GetPlan(ctx, d::kPlanBuiltID));
  EXPECT_EQ(built.Name, "Write-ahead log compaction");
  EXPECT_EQ(built.Status, "completed");
  // The build of a plan runs in a chat of its own, which can be read like any other and is told
  // apart by its agent type.
  EXPECT_EQ(Must(client->GetChat(ctx, built.CodingChatID)).AgentType, "revuz_coder");
  EXPECT_EQ(built.Tasks[1].PullRequestStatus, "open");
  EXPECT_EQ(built.Tasks[1].Affordances.CanViewPullRequest, true);

  // The planning state returns the same tree as the plan. Index 3 is the last of the four tasks
  // and the one that needs a person.
  PlanningStateResult planning = Must(client->PlanningState(ctx, d::kPlanReadyID));
  EXPECT_EQ(planning.PlanStatus, "complete");
  EXPECT_EQ(planning.Items[0].Children[3].Name, "Review the benchmark numbers");
  EXPECT_TRUE(planning.Items[0].Children[3].HumanRequired);
  EXPECT_EQ(StatusOf(client->GetPlan(ctx, "6670d5b2e3c4f5a6b7c8ffff")), 404);
}

TEST_F(BackendFakeDataTest, PlanBuildProgressesStopsAndResumes) {
  // Starting returns the ID of the coding chat, which the finished plan reports again as
  // CodingChatID.
  std::string chatID =
      Must(client->StartPlanBuild(ctx, d::kPlanReadyID, {.RunnerName = "default"}));
  EXPECT_FALSE(chatID.empty());
  // A build is already running, so a second start is refused and the first goes on.
  EXPECT_EQ(StatusOf(client->StartPlanBuild(ctx, d::kPlanReadyID, {})), 409);
  // Each GetPlan call moves the build along: three reads still show building and the fourth shows
  // completed.
  std::vector<std::string> states;
  for (int i = 0; i < 4; ++i)
    states.push_back(Must(client->GetPlan(ctx, d::kPlanReadyID)).State.String());
  EXPECT_EQ(states, (std::vector<std::string>{"building", "building", "building", "completed"}));
  Plan done = Must(client->GetPlan(ctx, d::kPlanReadyID));
  EXPECT_EQ(done.Status, "completed");
  EXPECT_EQ(done.CodingChatID, chatID);
  EXPECT_EQ(done.Tasks[0].AgentStatus, "agent_done");
  // A plan counts as completed although this task was never done, because the agent leaves human
  // tasks alone.
  EXPECT_EQ(done.Tasks[3].AgentStatus, "pending");  // the user's own task
  EXPECT_EQ(Must(client->GetChat(ctx, chatID)).State, "success");
  // There is nothing left to stop once the build has completed.
  EXPECT_EQ(StatusOf(client->StopPlanBuild(ctx, d::kPlanReadyID)), 409);

  // Resuming returns a run ID, unlike starting, which returns a chat ID, so the result is read
  // with GetAgentRun.
  std::string runID = Must(client->ResumePlanBuild(ctx, d::kPlanStoppedID));
  EXPECT_EQ(Must(client->GetAgentRun(ctx, runID)).Status, "running");
  // Only one read is made before the stop, so the build is still in progress when StopPlanBuild
  // arrives.
  EXPECT_EQ(Must(client->GetPlan(ctx, d::kPlanStoppedID)).State.String(), "building");
  MustOK(client->StopPlanBuild(ctx, d::kPlanStoppedID));
  Plan stopped = Must(client->GetPlan(ctx, d::kPlanStoppedID));
  EXPECT_EQ(stopped.State.String(), "stopped");
  EXPECT_TRUE(stopped.BuildAffordances->CanResume);
  // The refusal agrees with the seeded plan's affordances, where CanResume is false for the built
  // plan.
  EXPECT_EQ(StatusOf(client->ResumePlanBuild(ctx, d::kPlanBuiltID)), 409);
}

TEST_F(BackendFakeDataTest, NewPlanIsPlannedTitledExportedAndDeleted) {
  Plan plan = Must(client->CreatePlan(
      ctx,
      {.ProjectID = d::kProjectFastjson,
       .PlanningPrompt = "make the tokenizer skip whitespace with a lookup table; no questions",
       .TriggerPlanning = true}));
  // The name comes from the prompt: its first six words, with the first letter in upper case.
  EXPECT_EQ(plan.Name, "Make the tokenizer skip whitespace with");
  // The reply to the create call still shows the plan before any planning result, even with
  // TriggerPlanning set. The tasks appear only when the plan is read again.
  EXPECT_EQ(plan.Status, "created");
  EXPECT_EQ(plan.State.String(), "not_started");
  EXPECT_FALSE(plan.PlanningChatID.empty());
  // Planning has finished by the next read.
  Plan planned = Must(client->GetPlan(ctx, plan.ID));
  EXPECT_EQ(planned.PlanStatus, "complete");
  EXPECT_EQ(planned.Tasks.size(), 3u);
  EXPECT_EQ(Must(client->GetChat(ctx, plan.PlanningChatID)).State, "success");

  // Asking for a name explicitly gives the same one that creation chose.
  EXPECT_EQ(Must(client->GeneratePlanName(ctx, plan.ID)),
            "Make the tokenizer skip whitespace with");
  // The export is Markdown with the plan name as its heading and open tasks as unticked
  // checkboxes.
  std::string md = Must(client->ExportPlan(ctx, plan.ID));
  EXPECT_TRUE(lib::base::HasPrefix(md, "# Make the tokenizer skip whitespace with\n")) << md;
  EXPECT_NE(md.find("- [ ] Add tests and a benchmark\n"), std::string::npos) << md;

  MustOK(client->DeletePlan(ctx, plan.ID));
  EXPECT_EQ(StatusOf(client->GetPlan(ctx, plan.ID)), 404);
  // Deleting twice is not silently accepted: the second call reports that the plan is gone.
  EXPECT_EQ(StatusOf(client->DeletePlan(ctx, plan.ID)), 404);
  EXPECT_EQ(StatusOf(client->CreatePlan(ctx, {.ProjectID = "nope", .PlanningPrompt = "x"})), 404);
}

TEST_F(BackendFakeDataTest, Tasks) {
  PaginatedTasks tasks = Must(client->ListTasks(ctx, {.ProjectID = d::kProjectFastjson}));
  // Asserted because the lines below index up to Docs[3].
  ASSERT_EQ(tasks.TotalDocs, 4);
  EXPECT_EQ(tasks.Docs[0].Name, "Find the scalar string loop");
  // A task points back to its plan through an optional ID, so the expected value is wrapped to
  // compare both presence and content.
  EXPECT_EQ(tasks.Docs[0].RevuzID, std::optional<std::string>(d::kPlanReadyID));
  EXPECT_EQ(tasks.Docs[3].TaskType, "user");
  // Without a project filter the tasks of the three seeded plans add up: 4 + 2 + 3 = 9.
  EXPECT_EQ(Must(client->ListTasks(ctx, {})).TotalDocs, 9);

  // The task ID comes from the local listing, which does not change with the server. It can
  // therefore still be used after the delete below to show the 404.
  Task changed = Must(client->UpdatePlanTask(ctx, tasks.Docs[2].ID,
                                             {.Name = "Benchmark strings", .Status = "skipped"}));
  EXPECT_EQ(changed.Name, "Benchmark strings");
  EXPECT_EQ(changed.TaskStatus, "skipped");
  // A status outside the known set is refused as invalid input, while skipped was accepted just
  // before.
  EXPECT_EQ(StatusOf(client->UpdatePlanTask(ctx, tasks.Docs[2].ID, {.Status = "finished"})), 422);
  MustOK(client->DeletePlanTask(ctx, tasks.Docs[2].ID));
  EXPECT_EQ(Must(client->ListTasks(ctx, {.ProjectID = d::kProjectFastjson})).TotalDocs, 3);
  EXPECT_EQ(StatusOf(client->DeletePlanTask(ctx, tasks.Docs[2].ID)), 404);
}

// ---- maintenance

TEST_F(BackendFakeDataTest, IssueBoard) {
  PaginatedMaintainIssues all = Must(client->ListIssues(ctx, d::kProjectFastjson, {}));
  EXPECT_EQ(DisplayIDs(all.Docs),
            (std::vector<std::string>{"ISS-1", "ISS-2", "ISS-3", "ISS-4", "ISS-5"}));
  // Each case filters, sorts or pages the five issues of one project. In descending severity the
  // two high ones, ISS-4 and ISS-1, come last. Page 2 at two per page holds the third and fourth
  // issue.
  struct Case {
    ListMaintainIssuesParams params;
    std::vector<std::string> ids;
  } cases[] = {
      {{.Lane = "triaged"}, {"ISS-2"}},
      {{.Status = "open"}, {"ISS-1", "ISS-2", "ISS-3", "ISS-4"}},
      {{.Severity = "high"}, {"ISS-1", "ISS-4"}},
      {{.DisplayID = "ISS-4"}, {"ISS-4"}},
      {{.Search = "surrogate"}, {"ISS-5"}},
      {{.SyncStatus = "outdated"}, {"ISS-2"}},
      {{.PathPrefix = "src/s"}, {"ISS-4"}},
      {{.Sort = "severity", .SortOrder = "desc"}, {"ISS-5", "ISS-3", "ISS-2", "ISS-4", "ISS-1"}},
      {{.Page = 2, .PerPage = 2}, {"ISS-3", "ISS-4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayIDs(Must(client->ListIssues(ctx, d::kProjectFastjson, c.params)).Docs), c.ids)
        << c.params.Lane << c.params.Status << c.params.Severity << c.params.Search;
  }
  // Display IDs are numbered per project, so this project has an ISS-1 of its own and resolving a
  // display ID needs the project as well.
  EXPECT_EQ(DisplayIDs(Must(client->ListIssues(ctx, d::kProjectKvstore, {})).Docs),
            std::vector<std::string>{"ISS-1"});
  // The lookup ignores case: iss-2 finds ISS-2.
  EXPECT_EQ(Must(client->ResolveIssueID(ctx, d::kProjectFastjson, "iss-2")), d::kIssueKeysID);
  // One unknown display ID fails the whole call, even though ISS-1 exists, so a caller never works
  // on part of the requested list.
  auto none = client->ResolveIssueIDs(ctx, d::kProjectFastjson, {"ISS-1", "ISS-99"});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(lib::base::Is(none.error(), ErrNotFound));

  MaintainIssue lexer = Must(client->GetIssue(ctx, d::kIssueLexerID));
  EXPECT_EQ(lexer.Name, "Out-of-bounds read in the number lexer");
  EXPECT_EQ(lexer.RuleID, d::kRuleBufferReadsID);
  EXPECT_EQ(lexer.ScanID, d::kScanFirstID);
  EXPECT_EQ(lexer.FilePath, "src/number.c");
  EXPECT_EQ(lexer.LineStart, 6);
  EXPECT_EQ(lexer.Lane, "untriaged");
  // The lanes offered leave out the one the issue is in.
  EXPECT_EQ(lexer.AllowedTransitions, (std::vector<std::string>{"triaged", "in_progress", "done"}));
  EXPECT_TRUE(lexer.Affordances.CanFix);
  EXPECT_FALSE(lexer.Affordances.CanUnarchive);
  EXPECT_EQ(lexer.CreatedAt, "2026-02-26T10:30:00Z");
  MaintainIssue done = Must(client->GetIssue(ctx, d::kIssueDoneID));
  EXPECT_EQ(done.PrURL, "https://git.example.com/ada/fastjson/pull/42");
  // A finished issue can no longer be moved by hand, yet it can still be fixed again.
  EXPECT_TRUE(done.AllowedTransitions.empty());
  EXPECT_TRUE(done.Affordances.CanFixAgain);
  EXPECT_EQ(StatusOf(client->GetIssue(ctx, "5c9d2e1b-6a4f-4b7c-8d32-0000000000ff")), 404);
}

TEST_F(BackendFakeDataTest, TriageAndLaneMoves) {
  // Two fields are changed in one update. Once the issue is a true positive, CanConfirm turns off,
  // since there is nothing left to confirm.
  MaintainIssue confirmed = Must(client->UpdateIssue(
      ctx, d::kIssueLexerID, {.Validity = "true_positive", .Severity = "critical"}));
  EXPECT_EQ(confirmed.Validity, "true_positive");
  EXPECT_EQ(confirmed.Severity, "critical");
  EXPECT_FALSE(confirmed.Affordances.CanConfirm);
  EXPECT_EQ(StatusOf(client->UpdateIssue(ctx, d::kIssueLexerID, {.Severity = "urgent"})), 422);

  // The empty source is recorded as manual, as the history below shows. The second move names its
  // source, and that name is kept.
  MaintainIssue moved = Must(client->TransitionIssue(ctx, d::kIssueLexerID, "triaged", ""));
  EXPECT_EQ(moved.Lane, "triaged");
  EXPECT_EQ(Must(client->TransitionIssue(ctx, d::kIssueLexerID, "done", "local_agent")).Lane,
            "done");
  PaginatedMaintainTransitions history =
      Must(client->ListIssueTransitions(ctx, d::kIssueLexerID, 0, 0));
  // The history runs from oldest to newest, so index 0 is the first move out of untriaged.
  ASSERT_EQ(history.Total, 2);
  EXPECT_EQ(history.Transitions[0].FromLane, "untriaged");
  EXPECT_EQ(history.Transitions[0].ToLane, "triaged");
  EXPECT_EQ(history.Transitions[0].Source, "manual");
  EXPECT_EQ(history.Transitions[1].Source, "local_agent");
  // The source of the move to done is also kept on the issue itself.
  EXPECT_EQ(Must(client->GetIssue(ctx, d::kIssueLexerID)).DoneSource, "local_agent");

  // The two refusals differ in kind: 409 means that the issue's condition forbids the move, 422
  // that the requested lane does not exist.
  struct Refusal {
    std::string issue, lane;
    int status;
  } refusals[] = {
      {d::kIssueDoneID, "triaged", 409},  // fixed by the platform
      {d::kIssueKeysID, "backlog", 422},  // no such lane
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(StatusOf(client->TransitionIssue(ctx, r.issue, r.lane, "")), r.status) << r.lane;
  }
}

TEST_F(BackendFakeDataTest, FixesPromptsAndTheMaintenanceChat) {
  // Starting a fix also moves the issue to the in_progress lane and withdraws the manual
  // transitions while the fix runs.
  std::vector<MaintainIssue> fixing =
      Must(client->FixIssues(ctx, {d::kIssueLexerID}, d::kModelHighID));
  ASSERT_EQ(fixing.size(), 1u);
  EXPECT_EQ(fixing[0].FixStatus, "in_progress");
  EXPECT_EQ(fixing[0].Lane, "in_progress");
  EXPECT_TRUE(fixing[0].AllowedTransitions.empty());
  // The same issue cannot be fixed twice at once, and this holds until the reads below bring the
  // first fix to its end.
  EXPECT_EQ(StatusOf(client->FixIssues(ctx, {d::kIssueLexerID}, "")), 409);
  // Reading the issue advances its fix: two reads show it in progress and the third shows it done.
  std::vector<std::string> statuses;
  for (int i = 0; i < 3; ++i)
    statuses.push_back(Must(client->GetIssue(ctx, d::kIssueLexerID)).FixStatus);
  EXPECT_EQ(statuses, (std::vector<std::string>{"in_progress", "in_progress", "done"}));
  std::vector<MaintainFixRun> runs = Must(client->ListIssueFixRuns(ctx, d::kIssueLexerID));
  ASSERT_EQ(runs.size(), 1u);
  // This is the only run of this issue, yet it is FIX-2, so fix numbers are not counted per issue.
  EXPECT_EQ(runs[0].DisplayID, "FIX-2");
  EXPECT_EQ(runs[0].Kind, "platform");
  EXPECT_EQ(runs[0].FixStatus, "done");
  EXPECT_TRUE(runs[0].IsActive);
  // The run and the issue name the same changeset, so the result can be reached from either side.
  EXPECT_EQ(runs[0].ChangesetID, Must(client->GetIssue(ctx, d::kIssueLexerID)).ChangesetID);
  EXPECT_EQ(Must(client->GetChat(ctx, runs[0].ChatID)).AgentType, "issue_coder");

  // A different issue is used here, because the first one has already been through a fix. The
  // discovery run's ID must also appear on the fix run it creates, which links the two.
  DiscoveryFix discovery =
      Must(client->FixIssuesWithDiscovery(ctx, {.IssueIDs = {d::kIssueKeysID}, .NumVersions = 3}));
  EXPECT_FALSE(discovery.DiscoveryRunID.empty());
  ASSERT_EQ(discovery.Issues.size(), 1u);
  EXPECT_EQ(discovery.Issues[0].FixStatus, "in_progress");
  EXPECT_EQ(Must(client->ListIssueFixRuns(ctx, d::kIssueKeysID))[0].DiscoveryRunID,
            discovery.DiscoveryRunID);

  MaintainPrompt prompt =
      Must(client->IssuesPrompt(ctx, d::kProjectFastjson, {d::kIssueDoneID}, ""));
  EXPECT_EQ(prompt.IssueCount, 1);
  // Only the beginning of the prompt is pinned: the project, the commit cut to seven characters,
  // and the first numbered issue.
  EXPECT_TRUE(lib::base::HasPrefix(prompt.Prompt,
                                   "Fix this issue in fastjson (commit 3f2a9c1).\n\n1. ISS-4 "))
      << prompt.Prompt;
  // The issue exists but belongs to another project, and that is treated the same as a missing
  // issue.
  EXPECT_EQ(StatusOf(client->IssuesPrompt(ctx, d::kProjectKvstore, {d::kIssueDoneID}, "")), 404);

  MaintainChat chat = Must(client->CreateMaintainChat(ctx, d::kProjectFastjson, {}));
  EXPECT_EQ(chat.Status, "running");
  // As with the seeded awaiting chat, one poll shows running and the next brings the card.
  EXPECT_EQ(TurnStates(chat.ChatID, 1), std::vector<std::string>{"running"});
  ChatTurn turn = Must(client->ChatTurn(ctx, chat.ChatID));
  ASSERT_TRUE(turn.PendingInterrupt);
  EXPECT_EQ(turn.PendingInterrupt->Type, "startScan");
  // Unlike the rule-edit card, a scan card lists its subjects, here the three rules of the
  // project.
  EXPECT_EQ(turn.PendingInterrupt->Subjects,
            (std::vector<std::string>{"RUL-1 No unchecked buffer reads",
                                      "RUL-2 Validate UTF-8 before copying",
                                      "RUL-3 No recursion on nested input"}));
  // Approving the card is what creates the scan. It joins the agentic scan already in the data,
  // giving two, and comes first in the listing with this chat as its origin.
  MustOK(client->ResolveInterrupt(ctx, chat.ChatID, *turn.PendingInterrupt, {.Approved = true}));
  PaginatedMaintainScans scans = Must(client->ListScans(ctx, d::kProjectFastjson, "agentic", 0, 0));
  ASSERT_EQ(scans.Docs.size(), 2u);
  EXPECT_EQ(scans.Docs[0].ChatID, chat.ChatID);
  EXPECT_EQ(scans.Docs[0].Status, "in_progress");
}

TEST_F(BackendFakeDataTest, ScansAndSyncs) {
  MaintainScan first = Must(client->GetScan(ctx, d::kProjectFastjson, d::kScanFirstID));
  EXPECT_EQ(first.Status, "done");
  // Five is also the number of issues seeded on this project's board.
  EXPECT_EQ(first.IssuesFound, std::optional<int64_t>(5));
  EXPECT_EQ(first.TargetMet, std::optional<bool>(true));
  EXPECT_EQ(first.RuleIDs.size(), 3u);
  EXPECT_EQ(Must(client->ListScans(ctx, d::kProjectKvstore, "manual", 0, 0)).Docs[0].Origin,
            "manual");
  EXPECT_TRUE(Must(client->ListScans(ctx, d::kProjectKvstore, "agentic", 0, 0)).Docs.empty());

  // The scan checks one rule and aims for two issues. It finds only one, so TargetMet is false in
  // the end, although the scan itself is done.
  MaintainScan scan = Must(client->CreateScan(
      ctx, d::kProjectFastjson, {.RuleIDs = {d::kRuleUTF8ID}, .TargetIssueCount = 2}));
  EXPECT_EQ(scan.Status, "in_progress");
  EXPECT_EQ(scan.CommitSha, "3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10");
  std::vector<std::string> states;
  // Reading the scan drives it, and the third read finds it done. Only then does its issue turn up
  // on the board.
  for (int i = 0; i < 3; ++i)
    states.push_back(Must(client->GetScan(ctx, d::kProjectFastjson, scan.ID)).Status);
  EXPECT_EQ(states, (std::vector<std::string>{"in_progress", "in_progress", "done"}));
  MaintainScan finished = Must(client->GetScan(ctx, d::kProjectFastjson, scan.ID));
  EXPECT_EQ(finished.IssuesFound, std::optional<int64_t>(1));
  EXPECT_EQ(finished.TargetMet, std::optional<bool>(false));
  // The new issue takes the next number after the five seeded ones, and filtering by scan ID
  // returns it first.
  EXPECT_EQ(
      Must(client->ListIssues(ctx, d::kProjectFastjson, {.ScanID = scan.ID})).Docs[0].DisplayID,
      "ISS-6");
  // A finished scan cannot be cancelled, while the fresh one below can, because it has not been
  // read to its end.
  EXPECT_EQ(StatusOf(client->CancelScan(ctx, d::kProjectFastjson, scan.ID)), 409);

  // With no rule IDs given, the scan covers the three rules of the project.
  MaintainScan other = Must(client->CreateScan(ctx, d::kProjectFastjson, {}));
  EXPECT_EQ(other.RuleIDs.size(), 3u);
  EXPECT_EQ(Must(client->CancelScan(ctx, d::kProjectFastjson, other.ID)).Status, "cancelled");
  // The scan ID is real but is asked for under the wrong project, so it is not found.
  auto missing = client->GetScan(ctx, d::kProjectKvstore, d::kScanFirstID);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(lib::base::Is(missing.error(), ErrNotFound));
  EXPECT_EQ(StatusOf(client->CreateScan(ctx, d::kProjectFastjson,
                                        {.RuleIDs = {"2b7e1c0a-0000-4000-8000-00000000ffff"}})),
            404);

  PaginatedMaintainSyncs syncs = Must(client->ListSyncs(ctx, d::kProjectFastjson, 0, 0));
  ASSERT_EQ(syncs.Docs.size(), 1u);
  EXPECT_EQ(syncs.Docs[0].Status, "done");
  // With no issues named, the sync takes the open ones: four of the five seeded issues plus ISS-6
  // from the scan above, which makes five. This count depends on that scan having finished.
  MaintainSync sync = Must(client->SyncIssues(ctx, d::kProjectFastjson, {}));
  EXPECT_EQ(sync.Status, "in_progress");
  EXPECT_EQ(sync.IssueIDs.size(), 5u);  // the open issues, ISS-6 included
  // Syncs are polled through their listing, where the new one is at the front. It too takes three
  // reads to finish.
  std::vector<std::string> syncStates;
  for (int i = 0; i < 3; ++i)
    syncStates.push_back(Must(client->ListSyncs(ctx, d::kProjectFastjson, 0, 0)).Docs[0].Status);
  EXPECT_EQ(syncStates, (std::vector<std::string>{"in_progress", "in_progress", "done"}));
  // ISS-2 was the outdated issue on the board, and the finished sync has brought it up to date.
  EXPECT_EQ(Must(client->GetIssue(ctx, d::kIssueKeysID)).SyncStatus, "current");
}

TEST_F(BackendFakeDataTest, Rules) {
  PaginatedMaintainRules rules = Must(client->ListRules(ctx, d::kProjectFastjson, 0, 0));
  EXPECT_EQ(DisplayIDs(rules.Docs), (std::vector<std::string>{"RUL-1", "RUL-2", "RUL-3"}));
  EXPECT_TRUE(rules.Docs[2].IsNew);
  EXPECT_EQ(Must(client->ResolveRuleID(ctx, d::kProjectFastjson, "RUL-2")), d::kRuleUTF8ID);
  // Rule numbers belong to a project as well, so RUL-2 of one project does not resolve in the
  // other.
  EXPECT_FALSE(client->ResolveRuleID(ctx, d::kProjectKvstore, "RUL-2").ok());

  // The rule's name is taken from the Markdown heading, which is why the text without a heading
  // just below is refused.
  MaintainRule created = Must(client->CreateRuleFromMarkdown(
      ctx, d::kProjectFastjson,
      "# Check size arithmetic\n\nSizes are added with overflow checks.\n"));
  EXPECT_EQ(created.DisplayID, "RUL-4");
  EXPECT_EQ(created.Name, "Check size arithmetic");
  EXPECT_EQ(StatusOf(client->CreateRuleFromMarkdown(ctx, d::kProjectFastjson, "no heading")), 422);
  EXPECT_EQ(
      Must(client->UpdateRuleName(ctx, d::kProjectFastjson, created.ID, "Checked size arithmetic"))
          .Name,
      "Checked size arithmetic");
  // An empty name is invalid input and does not mean that the name is left unchanged.
  EXPECT_EQ(StatusOf(client->UpdateRuleName(ctx, d::kProjectFastjson, created.ID, "")), 422);
  // New Markdown sets the name again from its heading and so replaces the name given by
  // UpdateRuleName.
  MaintainRule rewritten = Must(client->UpdateRuleFromMarkdown(
      ctx, d::kProjectFastjson, created.ID, "# Size arithmetic\n\nUse the checked helpers.\n"));
  EXPECT_EQ(rewritten.Name, "Size arithmetic");
  EXPECT_EQ(Must(client->GetRule(ctx, d::kProjectFastjson, created.ID)).Markdown,
            "# Size arithmetic\n\nUse the checked helpers.\n");
  MustOK(client->DeleteRule(ctx, d::kProjectFastjson, created.ID));
  EXPECT_EQ(StatusOf(client->GetRule(ctx, d::kProjectFastjson, created.ID)), 404);

  PaginatedMaintainRules defaults = Must(client->ListDefaultRules(ctx, 0, 0));
  // The default rules are listed without a project, and entries 1 and 2 are indexed below.
  ASSERT_EQ(defaults.TotalDocs, 3);
  EXPECT_EQ(defaults.Docs[1].Name, "Close what you open");
  EXPECT_EQ(defaults.Docs[1].Category, "resources");
  // fastjson already has the first default rule.
  std::vector<MaintainRule> imported =
      Must(client->ImportDefaultRules(ctx, d::kProjectFastjson, {}));
  // An empty selection imports the defaults that are still missing: 3 - 1 = 2. Their numbers go on
  // from RUL-5, as the deleted RUL-4 is not given out again.
  EXPECT_EQ(DisplayIDs(imported), (std::vector<std::string>{"RUL-5", "RUL-6"}));
  // Importing a rule that is already there succeeds with an empty list, so the import can be
  // repeated without making duplicates.
  EXPECT_TRUE(
      Must(client->ImportDefaultRules(ctx, d::kProjectFastjson, {defaults.Docs[2].ID})).empty());
}

// ---- models, presets and profiles

TEST_F(BackendFakeDataTest, ProvidersAndProfiles) {
  std::vector<LLMProvider> providers = Must(client->ListLLMProviders(ctx));
  ASSERT_EQ(providers.size(), 8u);
  EXPECT_EQ(providers[0].ID, "gateway");
  EXPECT_EQ(providers[0].SupportedCredentialTypes, (std::vector<std::string>{"api_key", "none"}));
  EXPECT_TRUE(providers[0].RequiresBaseURL);

  PaginatedLLMProfiles profiles = Must(client->ListLLMProfiles(ctx, 0, 0));
  ASSERT_EQ(profiles.Docs.size(), 2u);
  EXPECT_EQ(profiles.Docs[0].Name, "Team gateway");
  // The two profiles hold 4 + 1 = 5 models, the total that the model registry lists.
  EXPECT_EQ(profiles.Docs[0].ModelCount, 4);
  EXPECT_EQ(profiles.Docs[1].ModelCount, 1);
  LLMProfile gateway = Must(client->GetLLMProfile(ctx, d::kProfileGatewayID));
  EXPECT_EQ(gateway.BaseURL, "https://llm.example.com/v1");
  EXPECT_EQ(gateway.CacheTTL, "5m");
  EXPECT_EQ(gateway.CreatedAt, "2026-01-15T08:00:00Z");

  LLMProfile night = Must(
      client->CreateLLMProfile(ctx, {.Name = "Night batch",
                                     .Provider = "gateway",
                                     .CredentialsJSON = R"({"type":"api_key","api_key":"sk-test"})",
                                     .BaseURL = "https://batch.example.com/v1"}));
  EXPECT_EQ(night.ModelCount, 0);
  // SSLVerify was left out of the request and comes back as true, so checking certificates is the
  // default.
  EXPECT_TRUE(night.SSLVerify);
  EXPECT_EQ(StatusOf(client->CreateLLMProfile(
                ctx, {.Name = "Bad",
                      .Provider = "local",
                      .CredentialsJSON = R"({"type":"api_key","api_key":"k"})",
                      .BaseURL = "http://127.0.0.1:1"})),
            422);
  // Only the name is sent, and the profile keeps its ID.
  EXPECT_EQ(Must(client->UpdateLLMProfile(ctx, night.ID, {.Name = "Nightly batch"})).Name,
            "Nightly batch");

  // The catalog shows what the profile could add and not what it has: four entries, although
  // ModelCount is still 0.
  std::vector<CatalogModel> catalog = Must(client->GetProfileModelCatalog(ctx, night.ID));
  ASSERT_EQ(catalog.size(), 4u);
  EXPECT_EQ(catalog[0].ModelID, "atlas-pro-2");
  EXPECT_EQ(catalog[0].MaxInputTokens, std::optional<int64_t>(200000));
  std::vector<LLMModel> added =
      Must(client->AddProfileModelsFromCatalog(ctx, night.ID, {"atlas-nano-2"}));
  ASSERT_EQ(added.size(), 1u);
  // The added model shows the profile's name after the rename.
  EXPECT_EQ(added[0].ProfileName, "Nightly batch");
  // Costs are decimal strings, so they compare exactly, with none of the rounding that such small
  // numbers would meet as floating point.
  EXPECT_EQ(added[0].InputCostPerToken, "0.0000001");
  // The model tarn-8b is registered under the local provider and is not in this profile's catalog.
  EXPECT_EQ(StatusOf(client->AddProfileModelsFromCatalog(ctx, night.ID, {"tarn-8b"})), 404);
  MustOK(client->DeleteLLMProfile(ctx, night.ID));
  EXPECT_EQ(StatusOf(client->GetLLMProfile(ctx, night.ID)), 404);
  // Deleting a profile removes its models too. The ID is taken from the local copy in `added`.
  EXPECT_EQ(StatusOf(client->GetLLMModel(ctx, added[0].ID)), 404);
}

TEST_F(BackendFakeDataTest, ModelRegistry) {
  PaginatedLLMModels models = Must(client->ListLLMModels(ctx, {}));
  EXPECT_EQ(models.TotalDocs, 5);
  PaginatedLLMModels local = Must(client->ListLLMModels(ctx, {.Provider = "local"}));
  ASSERT_EQ(local.Docs.size(), 1u);
  EXPECT_EQ(local.Docs[0].ModelID, "tarn-8b");
  // The gateway profile holds four of the five models, and the local provider has the fifth.
  EXPECT_EQ(Must(client->ListLLMModels(ctx, {.ProfileID = d::kProfileGatewayID})).TotalDocs, 4);

  LLMModel high = Must(client->GetLLMModel(ctx, d::kModelHighID));
  EXPECT_EQ(high.DisplayName, "Atlas Pro 2");
  EXPECT_EQ(high.BaseModelID, "atlas-pro");
  EXPECT_EQ(high.ProfileName, "Team gateway");
  EXPECT_EQ(high.Provider, "gateway");
  EXPECT_EQ(high.OutputCostPerToken, "0.000015");
  EXPECT_EQ(high.DefaultReasoningEffort, "high");

  // The new model shares its base model with an existing one and differs in ModelID, so it is
  // accepted.
  LLMModel created = Must(client->CreateLLMModel(ctx, d::kProfileGatewayID,
                                                 {.ModelID = "atlas-pro-2-long",
                                                  .BaseModelID = "atlas-pro",
                                                  .DisplayName = "Atlas Pro 2 (long)",
                                                  .MaxInputTokens = 1000000,
                                                  .InputCostPerToken = "0.000006"}));
  EXPECT_EQ(created.MaxInputTokens, std::optional<int64_t>(1000000));
  EXPECT_EQ(created.InputCostPerToken, "0.000006");
  // The model ID is already taken within this profile, and a different display name does not help.
  EXPECT_EQ(
      StatusOf(client->CreateLLMModel(
          ctx, d::kProfileGatewayID,
          {.ModelID = "atlas-pro-2-long", .BaseModelID = "atlas-pro", .DisplayName = "again"})),
      409);
  EXPECT_EQ(Must(client->UpdateLLMModel(ctx, created.ID, {.DisplayName = "Atlas Pro 2 Long"}))
                .DisplayName,
            "Atlas Pro 2 Long");
  MustOK(client->DeleteLLMModel(ctx, created.ID));
  EXPECT_EQ(StatusOf(client->DeleteLLMModel(ctx, created.ID)), 404);

  // Validation returns one result for each requested ID, in the same order. An unknown ID becomes
  // an error entry and does not fail the call, so the good model is still reported.
  std::vector<ModelValidationResult> results =
      Must(client->ValidateLLMModels(ctx, {d::kModelLowID, "nope"}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Result, "success");
  EXPECT_EQ(results[1].Result, "error");
  EXPECT_EQ(results[1].ErrorReason, "Model not found");
}

TEST_F(BackendFakeDataTest, PresetsAndModelChoice) {
  ModelPresets presets = Must(client->GetModelPresets(ctx));
  EXPECT_EQ(presets.HighEffort.ModelID, "atlas-pro-2");
  EXPECT_EQ(presets.MediumEffort.ID, d::kModelMediumID);
  EXPECT_EQ(presets.LowEffort.DisplayName, "Atlas Nano 2");
  // A model that fills none of the three effort roles ends up in Rest.
  ASSERT_EQ(presets.Rest.size(), 1u);
  EXPECT_EQ(presets.Rest[0].ModelID, "quill-coder-1");
  ASSERT_EQ(presets.LocalModels.size(), 1u);
  // For a local model this field carries the display form, Tarn 8B, where the registry has
  // tarn-8b.
  EXPECT_EQ(presets.LocalModels[0].ModelID, "Tarn 8B");
  EXPECT_EQ(presets.DefaultModelID, d::kModelMediumID);
  EXPECT_EQ(presets.UpdatedAt, "2026-02-20T09:00:00Z");

  // The flat list joins the groups in a fixed order: local models first, then high, medium and low
  // effort, then the rest, 1 + 3 + 1 = 5. A name that ends in a slash has no effort, as for Tarn
  // 8B.
  std::vector<ModelPreset> available = Must(client->GetAvailableModels(ctx));
  std::vector<std::string> names;
  for (const ModelPreset& m : available) names.push_back(m.ModelID + "/" + m.Effort);
  EXPECT_EQ(names, (std::vector<std::string>{"Tarn 8B/", "atlas-pro-2/high", "atlas-mini-2/medium",
                                             "atlas-nano-2/low", "quill-coder-1/"}));
  // Turns the provider's model name into the ID of the registry record, the form that the names
  // map below is keyed by.
  EXPECT_EQ(Must(client->ResolveModelID(ctx, "atlas-mini-2")), d::kModelMediumID);
  ModelNamesResult byID = Must(client->ModelNames(ctx));
  // The empty note means that the names came back with no remark for the user.
  EXPECT_TRUE(byID.Note.empty());
  EXPECT_EQ(byID.Names[d::kModelLowID].DisplayName, "Atlas Nano 2");

  std::vector<ModelGroup> groups = Must(client->GetModelGroups(ctx, ""));
  ASSERT_EQ(groups.size(), 4u);
  // The last of the four groups is the model without an effort role, the same one that the presets
  // keep in Rest.
  EXPECT_EQ(groups[3].ModelRefs, std::vector<std::string>{"quill-coder-1"});
  EXPECT_EQ(Must(client->GetModelPreferences(ctx)).DefaultExtractionLlm, "atlas-mini-2");
  // Preferences and defaults refer to models by name and not by record ID, listed here from high
  // effort to low.
  EXPECT_EQ(Must(client->GetGlobalDefaultModels(ctx)).DefaultScoringLlms,
            (std::vector<std::string>{"atlas-pro-2", "atlas-mini-2", "atlas-nano-2"}));
  std::vector<AIModel> taskModels = Must(client->ListTaskModels(ctx, ""));
  ASSERT_EQ(taskModels.size(), 4u);
  EXPECT_EQ(taskModels[0].Service, "gateway");
}

}  // namespace
}  // namespace corvane
