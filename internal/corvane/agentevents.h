#pragma once

// The kinds of an agent run's events, named by the types the service writes
// in them. Commands and the dashboard ask the kind here and decide for
// themselves what to show:
//
//   switch (corvane::EventKindOf(ev.Type)) {
//     case corvane::AgentEventKind::AssistantDelta: ...
//   }

#include <string_view>

#include "internal/corvane/backend_chat.h"

namespace corvane {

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

}  // namespace corvane
