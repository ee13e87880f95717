// Tests of the agent event kinds and of reading a stream line.

#include "internal/corvane/agentevents.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using K = AgentEventKind;

TEST(AgentEventsTest, StreamLinesToKinds) {
  std::string zeros;
  for (int i = 0; i < 100000; ++i) zeros += "0,";
  struct Row {
    std::string text;
    K kind;
    std::string payload;  // the payload read, "absent" when there is none
  };
  const std::vector<Row> rows = {
      {R"({"type":"assistant.delta","payload":{"delta":"Hel"}})", K::AssistantDelta,
       R"({"delta":"Hel"})"},
      {R"({"type":"assistant.end","payload":{"costUsd":0.5}})", K::AssistantEnd,
       R"({"costUsd":0.5})"},
      {R"({"type":"assistant.start"})", K::AssistantStart, "absent"},
      {R"({"type":"interrupt.end","payload":{"id":"i1"}})", K::InterruptEnd, R"({"id":"i1"})"},
      {R"({"type":"interrupt.start","payload":{"data":{}}})", K::InterruptStart, R"({"data":{}})"},
      {R"({"type":"model.changed"})", K::ModelChanged, "absent"},
      {R"({"type":"session.end","payload":{"finishReason":"done"}})", K::SessionEnd,
       R"({"finishReason":"done"})"},
      {R"({"type":"session.start"})", K::SessionStart, "absent"},
      {R"({"type":"task.completed"})", K::TaskCompleted, "absent"},
      {R"({"type":"task.started"})", K::TaskStarted, "absent"},
      {R"({"type":"tool.end","payload":{"name":"Read"}})", K::ToolEnd, R"({"name":"Read"})"},
      {R"({"type":"tool.start","payload":{"name":"Read"}})", K::ToolStart, R"({"name":"Read"})"},
      {R"({"type":"tool.update"})", K::ToolUpdate, "absent"},
      {R"({"type":"user"})", K::User, "absent"},
      {R"({"type":"run.end","payload":{"finish_reason":"done"}})", K::RunEnd,
       R"({"finish_reason":"done"})"},
      // A type of no kind is still an event, with its payload.
      {R"({"type":"task.progress","payload":{"n":1}})", K::Unknown, R"({"n":1})"},
      {R"({"type":"user.message","payload":{"text":"hi"}})", K::Unknown, R"({"text":"hi"})"},
      {R"({"type":"Assistant.Delta"})", K::Unknown, "absent"},  // letter case counts
      {R"({"type":"assistant.delta "})", K::Unknown, "absent"},
      {R"({"type":""})", K::Unknown, "absent"},
      // A payload of another kind is no payload.
      {R"({"type":"assistant.delta","payload":"Hel"})", K::AssistantDelta, "absent"},
      {R"({"type":"assistant.delta","payload":null})", K::AssistantDelta, "absent"},
      {R"({"type":"assistant.delta","payload":[1]})", K::AssistantDelta, "absent"},
      // A repeated key: the later value wins.
      {R"({"type":"tool.start","type":"tool.end"})", K::ToolEnd, "absent"},
      // Not events.
      {R"({"payload":{"delta":"x"}})", K::Malformed, "absent"},
      {R"({"type":7})", K::Malformed, "absent"},
      {R"({"type":null})", K::Malformed, "absent"},
      {R"({"Type":"assistant.delta"})", K::Malformed, "absent"},
      {R"(["assistant.delta"])", K::Malformed, "absent"},
      {R"("assistant.delta")", K::Malformed, "absent"},
      {"not json", K::Malformed, "absent"},
      {R"({"type":"assistant.delta")", K::Malformed, "absent"},
      {R"({"type":"assistant.delta"} {})", K::Malformed, "absent"},
      {"", K::Malformed, "absent"},
      // Nesting past the reader's limit is refused, not recursed into.
      {R"({"type":"tool.end","payload":)" + std::string(1001, '[') + std::string(1001, ']') + "}",
       K::Malformed, "absent"},
      // So is a line whose reading would take more than the reader's bound
      // of memory (many tiny list elements), as in the event feed.
      {R"({"type":"tool.end","payload":{"output":[)" + zeros + "0]}}", K::Malformed, "absent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 80));
    StreamEvent ev = ReadStreamEvent(row.text);
    EXPECT_EQ(ev.Kind, row.kind);
    if (row.payload == "absent") {
      EXPECT_TRUE(ev.Event.Payload.Absent());
    } else {
      EXPECT_EQ(ev.Event.Payload.JSON().dump(), row.payload);
    }
    if (row.kind == K::Malformed) {
      EXPECT_EQ(ev.Event.Type, "");
    }
  }
}

// Invalid UTF-8 reads as U+FFFD, as in every other answer, rather than
// losing the event.
TEST(AgentEventsTest, InvalidTextReadsAsReplacement) {
  StreamEvent ev =
      ReadStreamEvent("{\"type\":\"assistant.delta\",\"payload\":{\"delta\":\"a\xff\"}}");
  EXPECT_EQ(ev.Kind, K::AssistantDelta);
  EXPECT_EQ(ev.Event.Payload.Delta(), "a\xEF\xBF\xBD");
}

TEST(AgentEventsTest, TypesAndKindsMatchBothWays) {
  const K kinds[] = {K::AssistantDelta, K::AssistantEnd, K::AssistantStart, K::InterruptEnd,
                     K::InterruptStart, K::ModelChanged, K::SessionEnd,     K::SessionStart,
                     K::TaskCompleted,  K::TaskStarted,  K::ToolEnd,        K::ToolStart,
                     K::ToolUpdate,     K::User,         K::RunEnd};
  for (K k : kinds) {
    std::string_view type = EventTypeOf(k);
    ASSERT_FALSE(type.empty());
    EXPECT_EQ(EventKindOf(type), k) << type;
  }
  EXPECT_EQ(EventTypeOf(K::Unknown), "");
  EXPECT_EQ(EventTypeOf(K::Malformed), "");
  EXPECT_EQ(EventKindOf(""), K::Unknown);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

AgentRunEvent Ev(const std::string& id, const std::string& type, nlohmann::json payload = {}) {
  AgentRunEvent ev;
  ev.EventID = id;
  ev.Type = type;
  if (payload.is_object()) ev.Payload = AgentEventPayload(JSONMap(payload));
  return ev;
}
AgentRunEvent User(const std::string& id, const std::string& text) {
  return Ev(id, "user", {{"message", text}});
}

// The IDs of the turn's events, "|" and its end, or "waiting".
std::string Shown(const std::vector<AgentRunEvent>& events, const MessageTurn& t) {
  if (!t.Ended) return "waiting";
  std::string out;
  for (size_t i = t.Begin; i < t.End; ++i) out += events[i].EventID + " ";
  return out + "| " + events[t.End].EventID + (t.OtherMessages ? " +others" : "");
}

TEST(AgentEventsTest, FeedStateBeforeAMessage) {
  struct Row {
    std::string name;
    std::vector<AgentRunEvent> feed;
    FeedBefore want;
  };
  const std::vector<Row> rows = {
      {"empty", {}, FeedBefore::Idle},
      {"ended", {Ev("s", "session.start"), Ev("x", "session.end")}, FeedBefore::Idle},
      {"a model change after the end",
       {Ev("x", "session.end"), Ev("m", "model.changed")},
       FeedBefore::Idle},
      {"started", {Ev("x", "session.end"), Ev("s", "session.start")}, FeedBefore::Running},
      {"working without starts",
       {Ev("x", "session.end"), Ev("d", "assistant.delta")},
       FeedBefore::Running},
      {"a message inside its started turn",
       {Ev("x", "session.end"), Ev("s", "session.start"), User("u", "a")},
       FeedBefore::Running},
      {"a message waiting for its turn",
       {Ev("x", "session.end"), User("u", "a")},
       FeedBefore::Waiting},
  };
  for (const Row& r : rows) EXPECT_EQ(FeedStateOf(r.feed), r.want) << r.name;
}

// Where the feed gives no sign at all (no user events, no starts, and the
// newest event before the message unread), the record decides; every other
// sign outweighs it.
TEST(AgentEventsTest, TheTurnOfAMessage) {
  const std::vector<AgentRunEvent> endThenTurn = {
      Ev("d0", "assistant.delta"), Ev("x0", "session.end"), Ev("d1", "assistant.delta"),
      Ev("x1", "session.end")};
  struct Row {
    std::string name;
    std::vector<AgentRunEvent> events;
    std::optional<std::string> message;
    FeedBefore before;
    bool recordBusy;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no sign: the record says running", endThenTurn, "m", FeedBefore::Unread, true, "d1 | x1"},
      {"no sign: the record says idle", endThenTurn, "m", FeedBefore::Unread, false, "d0 | x0"},
      {"the feed says idle over a running record", endThenTurn, "m", FeedBefore::Idle, true,
       "d0 | x0"},
      {"the feed says running over an idle record", endThenTurn, "m", FeedBefore::Running, false,
       "d1 | x1"},
      {"a start outweighs a running record",
       {Ev("s1", "session.start"), Ev("d1", "assistant.delta"), Ev("x1", "session.end")},
       "m",
       FeedBefore::Unread,
       true,
       "d1 | x1"},
      {"the message's own event outweighs a running record",
       {Ev("d0", "assistant.delta"), Ev("x0", "session.end"), User("u", "m"),
        Ev("d1", "assistant.delta"), Ev("x1", "session.end")},
       "m",
       FeedBefore::Unread,
       true,
       "d1 | x1"},
      {"an end before a start is no one's",
       {Ev("x0", "session.end"), Ev("s1", "session.start"), Ev("d1", "assistant.delta"),
        Ev("x1", "session.end")},
       "m",
       FeedBefore::Idle,
       false,
       "d1 | x1"},
      {"the message not yet in a feed that records messages",
       {User("u", "other"), Ev("s1", "session.start"), Ev("x1", "session.end")},
       "m",
       FeedBefore::Idle,
       false,
       "waiting"},
      {"on receipt, before a start that has not come",
       {User("u", "m"), Ev("s0", "session.start"), Ev("x0", "session.end"), User("u2", "m2")},
       "m",
       FeedBefore::Idle,
       false,
       "| x0"},
      {"recorded during another started turn: the next start is its",
       {Ev("s0", "session.start"), Ev("d0", "assistant.delta"), User("u", "m"),
        Ev("x0", "session.end"), Ev("s1", "session.start"), Ev("d1", "assistant.delta"),
        Ev("x1", "session.end")},
       "m",
       FeedBefore::Idle,
       false,
       "d1 | x1"},
      {"a card answered: no message of its own",
       {Ev("e", "interrupt.end"), Ev("d1", "assistant.delta"), Ev("x1", "session.end")},
       std::nullopt,
       FeedBefore::Idle,
       false,
       "e d1 | x1"},
      {"a waiting message whose turn ended before this one's is not a share",
       {Ev("d0", "assistant.delta"), Ev("x0", "session.end"), User("u", "m"),
        Ev("d1", "assistant.delta"), Ev("x1", "session.end")},
       "m",
       FeedBefore::Waiting,
       false,
       "d1 | x1"},
      {"a waiting message: the answer may be to both",
       {User("u", "m"), Ev("d1", "assistant.delta"), Ev("x1", "session.end")},
       "m",
       FeedBefore::Waiting,
       false,
       "d1 | x1 +others"},
  };
  for (const Row& r : rows) {
    std::optional<std::string_view> message;
    if (r.message) message = *r.message;
    MessageTurn t = TurnOfMessage(r.events, message, r.before, r.recordBusy);
    EXPECT_EQ(Shown(r.events, t), r.want) << r.name;
  }
}

}  // namespace
}  // namespace corvane
