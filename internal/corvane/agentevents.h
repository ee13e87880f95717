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
#include "lib/base/time.h"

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
// turn's end reads the signs in the feed, and has a bound no sign can move:
//
//   corvane::TurnStart start = corvane::StartOfTurn(ctx, agents, chat);  // right before sending
//   ... send ...
//   corvane::TurnWatch watch(start, message, interval);
//   TRY(corvane::WaitFor(ctx, timeout, interval, [&](auto& c) { return watch.Poll(c, agents, id);
//   })); watch.Turn() is then the answer's turn among watch.Events().
//
// Signs. A turn begins at its "session.start", or without one at its first
// work, and ends at its end ("session.end", or a "run.end" of a turn that
// has begun). Turns are told apart by their run: an end whose run differs
// from that of every open turn ends none of them, an end of a run whose
// turn has ended ends nothing, and a start of another run while a turn is
// open begins a turn of its own; where every turn shares one run, a turn is
// what lies between two ends. The cursor is the newest event read right
// before sending. The turn of a message:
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
// parts, as lines or as pieces of one text).
//
// Signs may add a note or move the wait to a later turn; they never take
// the answer away. Before the feed is settled, only a turn positively the
// message's (its own "user" event, or the only turn that can be its own by
// position) that ended with an answer or a card ends the wait. Settled:
// every turn begun after the cursor has ended, by any end of any run, and
// the feed has not changed for one poll interval while the record says no
// turn is running, or for feedSettleMax whatever it says. On a settled
// feed the answer is the first turn begun after the cursor, the feed cut at
// every end of any run (every reply delta up to its first end), with the
// note wherever a sign said it may be another message's. Events are one
// set by their ID: a repeat is read once.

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
// `settled` says the feed is settled (see above): the bound applies.
MessageTurn TurnOfMessage(std::span<const AgentRunEvent> before,
                          std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message, bool settled = false);
// Every turn begun after the cursor has ended, by any end of any run, and
// one has begun: the feed may be settled once it stays so. Where no feed
// before the cursor is known, `runningAtCursor` is the record's word.
bool FeedAtRest(std::span<const AgentRunEvent> before, std::span<const AgentRunEvent> after,
                bool runningAtCursor = false);

// The card an "interrupt.start" event carries, read as the chat's card read
// reads it; none where its payload holds no card.
std::optional<PendingInterrupt> CardOfEvent(const AgentRunEvent& ev);
// A card that holds nothing to show (no type, question, text or subject),
// and the line said in its place.
bool CardShowsNothing(const PendingInterrupt& card);
std::string CardShowsNothingLine(const std::string& chatID);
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
  // The feed up to and including the cursor, once known (its newest page):
  // read right before sending, or where that failed, the pages back to the
  // cursor that TurnWatch's first poll reads.
  std::vector<AgentRunEvent> Feed;
  bool FeedKnown = false;
  bool RecordBusy = false;  // the record's word, while the feed is not known
  // The chat was opened with the message: its first "user" event after the
  // cursor is the message's, however the platform records its text.
  bool Opening = false;
  lib::base::Error FeedError;  // why the feed could not be read before sending

  // The cursor could be established: from the feed, or the record's newest event.
  bool Usable() const { return FeedKnown || !Cursor.empty(); }
};

// TurnOfMessage over the events after `start`'s cursor. While the feed up
// to the cursor is not known, the record's word tells whether a turn was
// under way at it.
MessageTurn TurnOfMessage(std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message, const TurnStart& start,
                          bool settled = false);
bool FeedAtRest(std::span<const AgentRunEvent> after, const TurnStart& start);

// Reads the chat's feed right before a message goes out: the newest page,
// whose newest event is the cursor, and which tells whether a turn is
// running. The read is one attempt with no wait for a retry; where it
// fails, the record's newest event (if any) is the cursor.
TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents, const Chat& chat);
// The same for a chat known by its ID, whose record is read first (a record
// that cannot be read leaves the feed alone to tell).
TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents,
                      const std::string& chatID);

// How long a feed at rest stays unchanged before it is settled whatever
// the record says. A setting, so that tests can lower it.
extern lib::base::Duration feedSettleMax;

// The wait for a message's turn, poll by poll: the feed after the cursor
// (each event once), the turn the rule gives, and the bound.
class TurnWatch {
 public:
  // `message` is absent where no user message starts the turn (a card was
  // answered); `interval` is the wait's poll interval.
  TurnWatch(TurnStart start, std::optional<std::string> message, lib::base::Duration interval);

  // One poll: true once the wait ends, with Turn() its turn. Where the feed
  // before sending could not be read, the pages back to the cursor make it.
  lib::base::Result<bool> Poll(const lib::base::Context& ctx, AgentManagement& agents,
                               const std::string& chatID);

  const std::vector<AgentRunEvent>& Events() const { return events_; }
  const MessageTurn& Turn() const { return turn_; }
  const TurnStart& Start() const { return start_; }
  // A wait that timed out from a cursor the feed no longer held at the last
  // poll says so; no request is made.
  lib::base::Error Explain(const std::string& chatID, lib::base::Error err) const;

 private:
  TurnStart start_;
  std::optional<std::string> message_;
  lib::base::Duration interval_;
  std::vector<AgentRunEvent> events_;
  std::vector<std::string> seenIDs_;
  MessageTurn turn_;
  bool polled_ = false;
  bool lost_ = false;
  lib::base::Time changed_;
};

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
// The time-out of a wait whose reads before sending took all of it: the
// message is not sent, since no answer would be waited for.
lib::base::Error NothingSent(const std::string& chatID);

}  // namespace corvane
