// Tests of the agent event kinds and of reading a stream line.

#include "internal/corvane/agentevents.h"

#include <gtest/gtest.h>

#include <sstream>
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
  for (size_t i : t.Events) out += events[i].EventID + " ";
  return out + "| " + events[t.End].EventID + (t.OtherMessages ? " +others" : "") +
         (t.OthersDuring ? " (during)" : "") + (t.OnCard ? " +card" : "");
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

// A feed written as tokens: the first letter tells the type (x: end, s:
// start, d: delta, u: user, e: user with no text, r: run end, m: model
// change, c: card raised, i: card answered or withdrawn, p: end on a card),
// a user token's message is what follows the "u" up to a dot or "@", a
// card's ID what follows its letter; "@run" names the event's run. Each
// token is its event's ID.
std::vector<AgentRunEvent> Feed(const std::string& tokens) {
  std::vector<AgentRunEvent> out;
  std::istringstream in(tokens);
  for (std::string tok; in >> tok;) {
    const size_t at = tok.find('@');
    const std::string name = tok.substr(0, at);
    const std::string card = name.substr(1);
    switch (tok[0]) {
      case 'x':
        out.push_back(Ev(name, "session.end", {{"finishReason", "done"}}));
        break;
      case 'p':
        out.push_back(Ev(name, "session.end", {{"finishReason", "interrupt_pending"}}));
        break;
      case 's':
        out.push_back(Ev(name, "session.start"));
        break;
      case 'd':
        out.push_back(Ev(name, "assistant.delta", {{"delta", name}}));
        break;
      case 'u':
        out.push_back(User(name, name.substr(1, name.find('.') - 1)));
        break;
      case 'e':
        out.push_back(Ev(name, "user", {{"id", name}, {"message", ""}}));
        break;
      case 'r':
        out.push_back(Ev(name, "run.end", {{"finish_reason", "error"}}));
        break;
      case 'm':
        out.push_back(Ev(name, "model.changed"));
        break;
      case 'c':
        out.push_back(Ev(name, "interrupt.start",
                         {{"id", card}, {"data", {{"interruptType", "optionsBundle"}}}}));
        break;
      case 'i':
        out.push_back(
            Ev(name, "interrupt.end", {{"id", card}, {"data", nlohmann::json::object()}}));
        break;
      default:
        ADD_FAILURE() << "no such token " << tok;
    }
    if (at != std::string::npos) out.back().AgentRunID = tok.substr(at + 1);
  }
  return out;
}

// The turn of a message from the feed before the cursor and the events
// after it: the turn under way at the cursor is never its own, its own
// "user" event wherever it lies picks its turn, a turn holding another's
// is passed over while its own is not recorded, and the note marks a turn
// that may answer another message too.
TEST(AgentEventsTest, TheTurnOfAMessage) {
  struct Row {
    std::string name;
    std::string before, after;
    std::optional<std::string> message;
    std::string want;
    bool settled = false;  // the feed is settled: the bound applies
  };
  const std::vector<Row> rows = {
      // One sender on an idle chat: every delta from the cursor to the end.
      {"on receipt", "x0", "uM s1 d1 x1", "M", "d1 | x1"},
      {"right after the start", "x0", "s1 uM d1 x1", "M", "d1 | x1"},
      {"after the work began", "x0", "s1 d1 uM d2 x1", "M", "d1 d2 | x1"},
      {"after the work began, no starts", "x0", "d1 uM d2 x1", "M", "d1 d2 | x1"},
      {"no user event, no starts", "x0", "d1 x1", "M", "d1 | x1"},
      {"an empty feed", "", "uM d1 x1", "M", "d1 | x1"},
      {"a model change begins nothing", "x0", "m1 uM s1 d1 x1", "M", "d1 | x1"},
      {"on receipt, before a start that has not come", "x0", "uM", "M", "waiting"},
      {"its turn under way", "x0", "s1 d1 uM", "M", "waiting"},
      // A turn under way at the cursor ends first and is not its own.
      {"running, on receipt inside it", "x0 s0 d0", "uM d0b x0b s1 d1 x1", "M", "d1 | x1"},
      {"running, on receipt inside it, no starts", "x0 d0", "uM d0b x0b d1 x1", "M", "d1 | x1"},
      {"running, its own at its turn's start", "x0 s0 d0", "d0b x0b s1 uM d1 x1", "M", "d1 | x1"},
      {"running, the record's state late", "x0 s0 d0", "d0b x0b d1 x1", "M", "d1 | x1"},
      {"running, the next turn not begun", "x0 s0 d0", "uM d0b x0b", "M", "waiting"},
      {"running, another message waiting", "uP s0 d0 uW", "uM d0b x0b s1 d1 x1", "M",
       "d1 | x1 +others"},
      {"running, another message waiting, no starts", "uP d0 uW", "uM d0b x0b d1 x1", "M",
       "d1 | x1 +others"},
      // Another message's turn while its own is not recorded: read on, with
      // the note, since the turn passed over may have taken this one too.
      {"another's turn first", "x0 s0 uP d0", "x0b s1 uW d1 x1 s2 uM d2 x2", "M", "d2 | x2"},
      {"another's turn still open", "x0", "s1 uW d1", "M", "waiting"},
      // A turn that may be its own by position ends the wait only at the
      // bound: the turn passed over may be its own, recorded in words the
      // rule does not know. Settled, the first turn is the answer, noted.
      {"another's turn over, its own to come", "x0", "s1 uW d1 x1 s2 d2 x2", "M", "waiting"},
      {"another's turn over, settled", "x0", "s1 uW d1 x1 s2 d2 x2", "M", "d1 | x1 +others", true},
      // One turn for two messages.
      {"one turn for both, the first", "x0", "s1 uA uM d1 x1", "A", "d1 | x1 +others"},
      {"one turn for both, the second", "x0", "s1 uA uM d1 x1", "M", "d1 | x1 +others"},
      {"both on receipt before either turn", "x0 uA", "uB s1 d1 x1 s2 d2 x2", "B",
       "d1 | x1 +others"},
      // Two senders whose messages are recorded in their own turns. Where
      // the first's is read as the running turn's, it may as well have come
      // then and waited for the second's: the note.
      {"the second's turn, after work began", "x0 s1 d1", "uA d2 x1 s2 d3 uB d4 x2", "B",
       "d3 d4 | x2 +others"},
      {"the second's turn, after work began, no starts", "x0 d1", "uA d2 x1 d3 uB d4 x2", "B",
       "d3 d4 | x2 +others"},
      {"a message recorded while another's turn worked", "x0 uA d1", "uB d2 x1 d3 x2", "B",
       "d3 | x2"},
      {"and the turn after it, for a third", "x0 uA d1 uB", "d2 x1 uM d3 x2", "M",
       "d3 | x2 +others"},
      {"the second's turn, at its start", "x0 s1 uA d1", "x1 s2 uB d2 x2", "B", "d2 | x2"},
      {"the second's turn, no starts", "x0 uA", "d1 x1 uB d2 x2", "B", "d2 | x2"},
      {"the second's turn, no starts, read later", "x0 uA d1", "x1 uB d2 x2", "B", "d2 | x2"},
      // Two messages before one turn: the other may still wait for this one.
      {"two messages before one turn long ago", "uP uQ s0 d0 x0", "uM s1 d1 x1", "M",
       "d1 | x1 +others"},
      {"messages answered long ago, each in its turn, are no share", "uP s0 d0 x0 uQ s1 d1 x1",
       "uM s2 d2 x2", "M", "d2 | x2"},
      // The end of the run ends the turn open where it comes.
      // An error ends the wait at the bound.
      {"the run ends mid-turn", "x0", "s1 d1 r1", "M", "waiting"},
      {"the run ends mid-turn, settled", "x0", "s1 d1 r1", "M", "d1 | r1", true},
      {"the run ends before the turn: no turn of its own", "x0", "uM r1", "M", "waiting"},
      {"a run's end right after a turn's is not a turn", "x0", "r0 s1 d1 x1", "M", "d1 | x1"},
      // A card answered: the first turn after the cursor, whatever it holds.
      {"a card answered", "x0", "i1 d1 x1", std::nullopt, "i1 d1 | x1"},
      // In the gap between a turn's start and its work, a message recorded
      // after the one it took waits for the next turn, and so does ours.
      {"two messages in the gap of a turn under way", "x0 uP s0", "uW uM d0 x0b s1 dW x1 s2 dM x2",
       "M", "dW | x1 +others"},
      {"the gap of a turn that took none: its own messages", "x0 s0", "uO d0 x0b uM s1 d1 x1", "M",
       "d1 | x1 +others"},
      // A message of no text read as the running turn's may be this one:
      // the next turn is not passed over for another's recorded after it.
      {"no text in the gap of a turn that took none", "x0 s0", "e1 d0 uO d0b x0b s1 d1 x1", "M",
       "waiting"},
      {"no text in the gap of a turn that took none, settled", "x0 s0", "e1 d0 uO d0b x0b s1 d1 x1",
       "M", "d1 | x1 +others", true},
      {"no text in the gap, another's in the next turn", "x0 s0", "e1 d0 x0b s1 uO d1 x1", "M",
       "waiting"},
      {"no text in the gap, another's in the next turn, settled", "x0 s0", "e1 d0 x0b s1 uO d1 x1",
       "M", "d1 | x1 +others", true},
      // Turns by their run: a late end of the turn under way ends nothing of
      // ours, nor does the previous run's end.
      {"a late end of the turn under way", "x0@r0 s0@r0 d0@r0", "uM s1@r1 d1@r1 x0b@r0 d2@r1 x1@r1",
       "M", "d1 d2 | x1"},
      {"a late end of the turn under way, no starts", "x0@r0 d0@r0", "uM d1@r1 x0b@r0 d2@r1 x1@r1",
       "M", "d1 d2 | x1"},
      {"a late run's end inside our turn", "x0@r0 s0@r0 d0@r0",
       "uM x0b@r0 s1@r1 d1@r1 r0@r0 d2@r1 x1@r1", "M", "d1 d2 | x1"},
      {"the previous run's end after our message", "s0@r0 d0@r0 x0@r0",
       "uM r0b@r0 s1@r1 d1@r1 x1@r1", "M", "d1 | x1"},
      {"one run for all: an end is an end", "x0@r s0@r d0@r", "uM s1@r d1@r x0b@r d2@r x1@r", "M",
       "d2 | x1"},
      // Cards from the feed.
      {"a card left open", "x0", "uM s1 d1 c1 x1", "M", "d1 c1 | x1 +card"},
      {"an end that says a card waits", "x0", "uM s1 d1 p1", "M", "d1 | p1 +card"},
      {"a card answered within the turn", "x0", "uM s1 c1 i1 d1 x1", "M", "c1 i1 d1 | x1"},
      // A message of no known text never moves the wait.
      {"its own recorded with no text", "x0", "s1 e1 d1 x1", "M", "d1 | x1"},
      {"a turn with a message of no known text is not passed over", "x0 uW", "e1 s1 d1 x1 s2 d2 x2",
       "M", "waiting"},
      {"a turn with a message of no known text, settled", "x0 uW", "e1 s1 d1 x1 s2 d2 x2", "M",
       "d1 | x1 +others", true},
      // More messages came unanswered than turns began since: one may wait.
      {"two others on receipt, one turn since, its own not recorded yet", "x0 uW",
       "uB s1 d1 x1 s2 d2 x2", "M", "waiting"},
      {"two others on receipt, settled", "x0 uW", "uB s1 d1 x1 s2 d2 x2", "M", "d1 | x1 +others",
       true},
      // Records written together with a turn's late one do not run across
      // the cursor.
      {"messages after the cursor are not the records of the turn under way", "x0 s0 d0 uO",
       "uB uM d0b x0b s1 d1 x1 s2 d2 x2", "M", "d1 | x1 +others"},
      // The other message came while the turn ran.
      {"another message during its turn", "x0", "uM s1 d1 uB d2 x1", "M",
       "d1 d2 | x1 +others (during)"},
      // What the rule does not know takes nothing away: the bound.
      {"its text recorded in words the rule does not know", "x0", "uX s1 d1 x1", "M", "waiting"},
      {"its text recorded in other words, settled", "x0", "uX s1 d1 x1", "M", "d1 | x1 +others",
       true},
      {"the run changes inside its turn", "x0@r0", "uM s1@r1 d1@r1 d2@r2 x1@r2", "M", "waiting"},
      {"the run changes inside its turn, settled", "x0@r0", "uM s1@r1 d1@r1 d2@r2 x1@r2", "M",
       "d1 d2 | x1", true},
      {"the turn under way ends under its run", "x0@r0 s0@r0 d0@r0",
       "uM s1@r1 x0b@r1 d1@r1 d2@r1 x1@r1", "M", "waiting"},
      // Its run's end came where the turn under way ended: a sign that
      // disagrees, so the note.
      {"the turn under way ends under its run, settled", "x0@r0 s0@r0 d0@r0",
       "uM s1@r1 x0b@r1 d1@r1 d2@r1 x1@r1", "M", "d1 d2 | x1 +others", true},
      {"the turn before's end recorded again", "x0@r0", "uM x0b@r0 s1@r1 d1@r1 x1@r1", "M",
       "d1 | x1"},
      {"the turn before's end recorded again, settled", "x0@r0", "uM x0b@r0 s1@r1 d1@r1 x1@r1", "M",
       "d1 | x1", true},
      {"not recorded, another's turn", "x0", "s1 uW d1 x1", "M", "waiting"},
      {"not recorded, another's turn, settled", "x0", "s1 uW d1 x1", "M", "d1 | x1 +others", true},
      {"an event read twice", "x0", "uM s1 d1 d1 d2 d1 x1", "M", "d1 d2 | x1"},
      {"an end read twice", "x0", "uM x0 s1 d1 x1", "M", "d1 | x1"},
      {"a turn that ended without an answer waits for the bound", "x0", "uM s1 x1", "M", "waiting"},
      {"a turn that ended without an answer, settled", "x0", "uM s1 x1", "M", "| x1", true},
      {"the second of two senders, each in its turn", "x0", "uA s1 d1 x1 uM s2 d2 x2", "M",
       "d2 | x2"},
      {"a card ends the wait on a settled feed too", "x0", "uX s1 d1 c1 x1", "M",
       "d1 c1 | x1 +others +card", true},
  };
  for (const Row& r : rows) {
    std::optional<std::string_view> message;
    if (r.message) message = *r.message;
    std::vector<AgentRunEvent> before = Feed(r.before), after = Feed(r.after);
    MessageTurn t = TurnOfMessage(before, after, message, r.settled);
    EXPECT_EQ(Shown(after, t), r.want) << r.name;
  }
}

// A user event is the message's under the changes a platform may make to
// its text, another's only where both texts are known and disagree.
TEST(AgentEventsTest, AUserEventIsTheMessagesAsAPlatformMayRecordIt) {
  const std::string sent = "Cache the  caf\u00e9 list\nthen\tstop";
  std::string longSent = "long ";
  for (int i = 0; i < 400; ++i) longSent += "word" + std::to_string(i) + " ";
  struct Row {
    std::string name;
    nlohmann::json payload;
    std::string sent;
    UserText want;
  };
  const std::vector<Row> rows = {
      {"as sent", {{"message", sent}}, sent, UserText::Own},
      {"trimmed", {{"message", "  " + sent + "\n"}}, sent, UserText::Own},
      {"CRLF line ends",
       {{"message", "Cache the  caf\u00e9 list\r\nthen\tstop"}},
       sent,
       UserText::Own},
      {"CR line ends", {{"message", "Cache the  caf\u00e9 list\rthen\tstop"}}, sent, UserText::Own},
      {"NFD", {{"message", "Cache the  cafe\u0301 list\nthen\tstop"}}, sent, UserText::Own},
      {"blanks collapsed",
       {{"message", "Cache the caf\u00e9 list\nthen stop"}},
       sent,
       UserText::Own},
      {"as a text part",
       {{"message", ""}, {"parts", {{{"type", "input_text"}, {"text", sent}}}}},
       sent,
       UserText::Own},
      {"as text parts, one a line",
       {{"parts",
         {{{"type", "input_text"}, {"text", "Cache the  caf\u00e9 list"}},
          {{"type", "input_image"}, {"image_url", "x"}},
          {{"type", "input_text"}, {"text", "then\tstop"}}}}},
       sent,
       UserText::Own},
      // A platform that records the text in pieces: joined as lines they
      // are another text.
      {"as text parts, pieces of one text",
       {{"message", ""},
        {"parts",
         {{{"type", "input_text"}, {"text", "Cache the  caf"}},
          {{"type", "input_text"}, {"text", "\u00e9 list\nthen"}},
          {{"type", "input_text"}, {"text", "\tstop"}}}}},
       sent,
       UserText::Own},
      {"cut at 200 characters", {{"message", longSent.substr(0, 200)}}, longSent, UserText::Own},
      {"cut shorter than 200 characters",
       {{"message", longSent.substr(0, 150)}},
       longSent,
       UserText::Other},
      {"cut inside a composed letter",
       {{"message", std::string(250, 'a') + "e"}},
       std::string(250, 'a') + "\u00e9 and more",
       UserText::Own},
      {"another text", {{"message", "Cache the list"}}, sent, UserText::Other},
      {"a longer text is no cut", {{"message", longSent + "more"}}, longSent, UserText::Other},
      {"no text", {{"message", ""}}, sent, UserText::Unknown},
      {"no message member", nlohmann::json::object(), sent, UserText::Unknown},
      {"only an image",
       {{"parts", {{{"type", "input_image"}, {"image_url", "x"}}}}},
       sent,
       UserText::Unknown},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(UserTextOf(Ev("u", "user", r.payload), r.sent), r.want) << r.name;
  }
}

// The card of a turn comes from its "interrupt.start" where the record does
// not hold it.
TEST(AgentEventsTest, TheCardAnEventCarries) {
  AgentRunEvent ev =
      Ev("c", "interrupt.start",
         {{"id", "card-1"},
          {"data",
           {{"interruptType", "optionsBundle"},
            {"questions", {{{"question", "Which store?"}, {"choices", {"Redis", "Memory"}}}}},
            {"rules", {{{"id", "r1"}, {"displayId", "R-1"}, {"name", "No globals"}}}},
            {"issues", {{{"id", "i9"}}}}}}});
  std::optional<PendingInterrupt> card = CardOfEvent(ev);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->ID, "card-1");
  EXPECT_EQ(card->Type, "optionsBundle");
  ASSERT_EQ(card->Questions.size(), 1u);
  EXPECT_EQ(card->Questions[0].Question, "Which store?");
  EXPECT_EQ(card->Questions[0].Choices, (std::vector<std::string>{"Redis", "Memory"}));
  // Lists its kind does not declare are not its subjects.
  EXPECT_EQ(card->Subjects, std::vector<std::string>{});
  EXPECT_FALSE(CardOfEvent(Ev("c", "interrupt.start", {{"id", "x"}})));
}

// A card's subjects are the list its kind declares, read as the chat's card
// read reads them: an item's ID by the member its kind declares, else "id".
TEST(AgentEventsTest, TheSubjectsOfEachKindOfCard) {
  using nlohmann::json;
  const json rules = {{{"ruleId", "r1"}, {"displayId", "RUL-7"}, {"name", "No globals"}},
                      {{"ruleId", "r3"}},
                      {{"id", "r4"}}};
  const json issues = {{{"issueId", "i9"}, {"displayId", "ISS-3"}}, {{"issueId", "i10"}}};
  struct Row {
    std::string type;
    std::vector<std::string> subjects;
  } rows[] = {
      {"deleteRule", {"RUL-7 No globals", "r3", "r4"}},
      {"startScan", {"RUL-7 No globals", "", "r4"}},
      {"startFix", {"ISS-3", "i10"}},
      {"startDiscoveryFix", {"ISS-3", "i10"}},
      {"discoveryApproval", {"e1", "e2"}},
      {"editRule", {}},
      {"somethingNew", {}},
  };
  for (const Row& row : rows) {
    auto card = CardOfEvent(Ev("c", "interrupt.start",
                               {{"id", "card-1"},
                                {"data",
                                 {{"interruptType", row.type},
                                  {"rules", rules},
                                  {"issues", issues},
                                  {"pendingExperimentIds", {"e1", 7, "e2"}}}}}));
    ASSERT_TRUE(card) << row.type;
    EXPECT_EQ(card->Subjects, row.subjects) << row.type;
  }
  EXPECT_FALSE(CardOfEvent(Ev("d", "assistant.delta", {{"delta", "x"}})));
}

// Where the feed before the cursor is not known, the record tells whether a
// turn was under way at it; once known, the feed decides.
TEST(AgentEventsTest, TheRecordStandsInForAnUnreadFeed) {
  const std::vector<AgentRunEvent> after = Feed("d0 x0 d1 x1");
  struct Row {
    std::string name;
    bool known, busy;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"unread, the record says running", false, true, "d1 | x1"},
      {"unread, the record says idle", false, false, "d0 | x0"},
      {"the feed says idle over a running record", true, true, "d0 | x0"},
  };
  for (const Row& r : rows) {
    TurnStart start;
    start.FeedKnown = r.known;
    start.Feed = Feed("x");
    start.RecordBusy = r.busy;
    EXPECT_EQ(Shown(after, TurnOfMessage(after, "m", start)), r.want) << r.name;
  }
}

}  // namespace
}  // namespace corvane
