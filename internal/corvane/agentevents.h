#pragma once

// The kinds of an agent run's events, named by the types the service writes
// in them. Commands and the dashboard ask the kind here and decide for
// themselves what to show:
//
//   switch (corvane::EventKindOf(ev.Type)) {
//     case corvane::AgentEventKind::AssistantDelta: ...
//   }

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/corvane/backend_chat.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace corvane {

class AgentManagement;

enum class AgentEventKind {
  Malformed,       // not an event: not a JSON object, or its "type" is not a text
  Unknown,         // a type of no kind below, the empty one included
  AssistantDelta,  // "assistant.delta": a piece of the reply
  AssistantEnd,    // "assistant.end"
  AssistantStart,  // "assistant.start"
  InterruptEnd,    // "interrupt.end": a card answered or withdrawn
  InterruptStart,  // "interrupt.start": a card raised
  ModelChanged,    // "model.changed"
  SessionEnd,      // "session.end": the end of the turn
  SessionStart,    // "session.start"
  TaskCompleted,   // "task.completed"
  TaskStarted,     // "task.started"
  ToolEnd,         // "tool.end"
  ToolStart,       // "tool.start"
  ToolUpdate,      // "tool.update"
  User,            // "user": a message the user sent
  RunEnd,          // "run.end": the end of the run, on the live stream
};

// The kind of an event type, matched byte for byte.
AgentEventKind EventKindOf(std::string_view type);
// The type of a kind; empty for Malformed and Unknown.
std::string_view EventTypeOf(AgentEventKind kind);

// One event of a chat's live stream.
struct StreamEvent {
  AgentEventKind Kind = AgentEventKind::Malformed;
  // Its type and payload (absent when missing or not an object); nothing
  // else of the event is read.
  AgentRunEvent Event;
};
// The event in the text of one stream line, read by lib::json::Parse with
// its bounds; Malformed when the text does not read as a JSON object whose
// "type" is a text.
StreamEvent ReadStreamEvent(std::string_view text);

// ---- the turn that answers a message, decided from the feed
//
// The chat record and the feed are two views that need not agree at one
// instant (a state that lags its feed, or none at all), so a wait for a
// turn's end reads the signs in the feed:
//
//   corvane::TurnStart start = corvane::StartOfTurn(ctx, agents, chat);  // right before sending
//   ... send, then poll ...
//   auto events = TRY(corvane::EventsAfterStart(ctx, agents, chat.ID, start));
//   corvane::MessageTurn t = corvane::TurnOfMessage(events, message, start);
//   if (t.Ended) { /* events[i] for i in t.Events are the turn's, events[t.End] its end */ }
//
// A turn begins at its "session.start", or without one at its first work,
// and ends at its end ("session.end", or a "run.end" of a turn that has
// begun). Turns are told apart by their run: an end whose run differs from
// that of every open turn ends none of them, and a start of another run
// while a turn is open begins a turn of its own; where every turn shares one
// run, a turn is what lies between two ends. The cursor is the newest event
// read right before sending. The turn of a message:
// - a turn under way at the cursor (begun before it) is never its own;
// - a turn begun after the cursor that holds the message's "user" event
//   answers it;
// - where its "user" event comes before a turn begins (recorded on
//   receipt, or inside the turn under way at the cursor), the first turn
//   that begins after it answers it;
// - while its "user" event is not recorded, a turn that ends holding
//   another message's "user" event answers that one: read on (not past
//   the first turn after an event of no text read as the running turn's);
// - where the feed records none, the first turn begun after the cursor.
// A "user" event is the message's when the texts agree once the changes a
// platform may make are undone (Unicode NFC, line ends, runs of blanks,
// surrounding blanks, a cut of at least 200 characters, the text given as
// parts); another's only when both texts are known and disagree. An event
// without a text never moves the wait. No turn is waited for past an end on
// a guess.

// Where the chat stood as the message went out, from its feed.
enum class FeedBefore {
  Unread,   // the feed could not be read: no sign
  Idle,     // empty, or its newest event ends a turn
  Waiting,  // a message is recorded and no turn has started on it yet
  Running,  // a turn has started, or is under way, and has not ended
};

// The state of the chat from its whole feed, oldest first.
FeedBefore FeedStateOf(std::span<const AgentRunEvent> feed);

// Whose a "user" event is, against the text of the message sent.
enum class UserText {
  Own,      // the texts agree
  Other,    // both are known and disagree
  Unknown,  // the event carries no text
};
UserText UserTextOf(const AgentRunEvent& user, std::string_view sent);

struct MessageTurn {
  bool Ended = false;  // the turn's end is among the events
  // The turn's own events (the agent's work), oldest first; when Ended,
  // events[End] is its end.
  std::vector<size_t> Events;
  size_t End = 0;
  // The turn may answer another message too: it holds another message's
  // "user" event, or one was waiting on no turn of its own as it began; or
  // the feed cannot tell, each message being recorded where the platform
  // chooses: a turn before it was passed over on another message's event,
  // or another message's event after the cursor was read as one of the
  // turn under way.
  bool OtherMessages = false;
  // That message came only while the turn ran, not before it began.
  bool OthersDuring = false;
  // The turn ended on a card: its end says so, or it raised one it did not
  // close; Card is that "interrupt.start" among the events, where there is one.
  bool OnCard = false;
  std::optional<size_t> Card;
};

// The turn that answers `message` among `after`, the events after the
// cursor, given `before`, the feed up to and including it (both oldest
// first). `message` is absent where no user message starts the turn (a
// card was answered): the first turn begun after the cursor is followed.
MessageTurn TurnOfMessage(std::span<const AgentRunEvent> before,
                          std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message);

// The card an "interrupt.start" event carries, read as the chat's card read
// reads it; none where its payload holds no card.
std::optional<PendingInterrupt> CardOfEvent(const AgentRunEvent& ev);
// The display line of a rule or issue a card is about.
std::string SubjectName(const std::string& id, const std::string& displayID,
                        const std::string& name);

// The list of subjects a card of `type` declares, as the documents give it:
// its member, and the member of an item's ID ("" for a list of IDs). A kind
// without subjects has an empty member.
struct SubjectList {
  std::string_view member;
  std::string_view idKey;
};
SubjectList SubjectListOf(std::string_view type);

// The record's word on a running turn, for a feed that gives no sign. A
// chat parked on a card reports a running status; its turn is over. A
// pending chat has not started one.
bool ChatRecordBusy(const Chat& chat);

// Where the turn of a message about to be sent starts.
struct TurnStart {
  std::string Cursor;  // the newest event before the message; empty for an empty feed
  // The feed up to and including the cursor, once known: read right before
  // sending, or found in the whole feed by EventsAfterStart.
  std::vector<AgentRunEvent> Feed;
  bool FeedKnown = false;
  bool RecordBusy = false;     // the record's word, while the feed is not known
  lib::base::Error FeedError;  // why the feed could not be read before sending

  // The cursor could be established: from the feed, or the record's newest event.
  bool Usable() const { return FeedKnown || !Cursor.empty(); }
};

// TurnOfMessage over the events after `start`'s cursor. While the feed up
// to the cursor is not known, the record's word tells whether a turn was
// under way at it.
MessageTurn TurnOfMessage(std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message, const TurnStart& start);

// Reads the chat's feed right before a message goes out: its newest event
// is the cursor and the feed tells whether a turn is running. The read is
// one attempt with no wait for a retry; where it fails, the record's newest
// event (if any) is the cursor.
TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents, const Chat& chat);
// The same for a chat known by its ID, whose record is read first (a record
// that cannot be read leaves the feed alone to tell).
TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents,
                      const std::string& chatID);

// The events after the turn's cursor. Where the feed could not be read
// before sending, the whole feed is read until it holds the cursor's
// event, and what came up to it becomes `start.Feed`.
lib::base::Result<std::vector<AgentRunEvent>> EventsAfterStart(const lib::base::Context& ctx,
                                                               AgentManagement& agents,
                                                               const std::string& chatID,
                                                               TurnStart& start);

// The note on an answer that may be to another message too, in the words
// of the order the feed shows.
std::string OtherMessagesNote(const std::string& chatID, const MessageTurn& turn);
// The text of an answer's events, a paragraph break before each new part
// of the reply.
std::string AnswerText(std::span<const AgentRunEvent> events, const MessageTurn& turn);
// The end's finish reason ("finishReason", else "finish_reason").
std::string FinishReasonOf(const AgentRunEvent& end);

// The card of a turn that ended on one: the record's once it holds it
// (read every `interval` for up to `grace`), else the one the turn's own
// "interrupt.start" carries; none where neither holds one.
std::optional<PendingInterrupt> CardOfTurn(const lib::base::Context& ctx, AgentManagement& agents,
                                           const std::string& chatID,
                                           std::span<const AgentRunEvent> events,
                                           const MessageTurn& turn, lib::base::Duration grace,
                                           lib::base::Duration interval);

// The time the reads before sending may take: the wait's, but never so
// little that one read cannot be made.
lib::base::Duration StartReadBudget(lib::base::Duration timeout);
// A wait that timed out from a cursor the feed no longer holds says so.
lib::base::Error WithLostCursor(const lib::base::Context& ctx, AgentManagement& agents,
                                const std::string& chatID, const TurnStart& start,
                                lib::base::Error err);
// The time-out of a wait whose reads before sending took all of it: the
// message is not sent, since no answer would be waited for.
lib::base::Error NothingSent(const std::string& chatID);

}  // namespace corvane
