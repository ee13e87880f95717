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
// turn's end reads the signs in the feed and lets the record decide only
// where the feed gives none:
//
//   auto before = corvane::FeedStateOf(feed);  // read right before sending
//   ... send, then poll the events after the cursor ...
//   corvane::MessageTurn t = corvane::TurnOfMessage(events, message, before, recordBusy);
//   if (t.Ended) { /* events[t.Begin, t.End) are the turn's, events[t.End] its end */ }

// Where the chat stood as the message went out, from its feed.
enum class FeedBefore {
  Unread,   // the feed could not be read: no sign
  Idle,     // empty, or its newest event ends a turn ("session.end")
  Waiting,  // a message is recorded and no turn has started on it yet
  Running,  // a turn has started, or is under way, and has not ended
};

// The state of the chat from its whole feed, oldest first.
FeedBefore FeedStateOf(std::span<const AgentRunEvent> feed);

struct MessageTurn {
  bool Ended = false;  // the turn's "session.end" is among the events
  // The turn's events are [Begin, End); when Ended, events[End] is its end.
  size_t Begin = 0;
  size_t End = 0;
  // Another message was recorded after the cursor (or was waiting as the
  // message went out) before this turn started: the turn may answer both.
  bool OtherMessages = false;
};

// The turn that answers `message` among `events`, the feed's events after
// the cursor (the newest event before the message went out), oldest first.
// `message` is absent where no user message starts the turn (a card was
// answered). The signs, strongest first:
// - the message's own "user" event: a turn whose "session.start" comes
//   just before it holds it; otherwise it was recorded on receipt and the
//   first turn that starts after it answers it;
// - a "session.start" after the cursor begins a new turn: no end before it
//   is this message's;
// - `before`: a turn under way as the message went out ends first, and that
//   end is not this message's. `recordBusy` (the chat record's word) stands
//   in only when the feed could not be read.
MessageTurn TurnOfMessage(const std::vector<AgentRunEvent>& events,
                          std::optional<std::string_view> message, FeedBefore before,
                          bool recordBusy);

// The record's word on a running turn, for a feed that gives no sign. A
// chat parked on a card reports a running status; its turn is over. A
// pending chat has not started one.
bool ChatRecordBusy(const Chat& chat);

// Where the turn of a message about to be sent starts.
struct TurnStart {
  std::string Cursor;   // the newest event before the message; empty for an empty feed
  bool Usable = false;  // the cursor could be established
  FeedBefore Before = FeedBefore::Unread;
  bool RecordBusy = false;
  lib::base::Error FeedError;  // why the feed could not be read
};

// Reads the chat's feed right before a message goes out: its newest event
// is the cursor and its events tell whether a turn is running. Where the
// feed cannot be read, the record's newest event (if any) is the cursor and
// the state stays unread.
TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents, const Chat& chat);
// The same for a chat known by its ID, whose record is read first (a record
// that cannot be read leaves the feed alone to tell).
TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents,
                      const std::string& chatID);

// The events after the turn's cursor. Where the feed could not be read
// before sending, the whole feed is read until it holds the cursor's
// event, and what came up to it settles `start.Before`.
lib::base::Result<std::vector<AgentRunEvent>> EventsAfterStart(const lib::base::Context& ctx,
                                                               AgentManagement& agents,
                                                               const std::string& chatID,
                                                               TurnStart& start);

}  // namespace corvane
