// The kinds of agent events and the reading of a stream line.

#include "internal/corvane/agentevents.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/corvane/services.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace corvane {

namespace {

constexpr std::array<std::pair<std::string_view, AgentEventKind>, 15> kTypes = {{
    {"assistant.delta", AgentEventKind::AssistantDelta},
    {"assistant.end", AgentEventKind::AssistantEnd},
    {"assistant.start", AgentEventKind::AssistantStart},
    {"interrupt.end", AgentEventKind::InterruptEnd},
    {"interrupt.start", AgentEventKind::InterruptStart},
    {"model.changed", AgentEventKind::ModelChanged},
    {"session.end", AgentEventKind::SessionEnd},
    {"session.start", AgentEventKind::SessionStart},
    {"task.completed", AgentEventKind::TaskCompleted},
    {"task.started", AgentEventKind::TaskStarted},
    {"tool.end", AgentEventKind::ToolEnd},
    {"tool.start", AgentEventKind::ToolStart},
    {"tool.update", AgentEventKind::ToolUpdate},
    {"user", AgentEventKind::User},
    {"run.end", AgentEventKind::RunEnd},
}};

}  // namespace

AgentEventKind EventKindOf(std::string_view type) {
  for (const auto& [name, kind] : kTypes) {
    if (name == type) return kind;
  }
  return AgentEventKind::Unknown;
}

std::string_view EventTypeOf(AgentEventKind kind) {
  for (const auto& [name, k] : kTypes) {
    if (k == kind) return name;
  }
  return {};
}

StreamEvent ReadStreamEvent(std::string_view text) {
  StreamEvent out;
  auto doc = lib::json::Parse(text);
  if (!doc.ok()) return out;
  std::optional<std::string> type = lib::json::StringMember(*doc, "type");
  if (!type) return out;
  out.Kind = EventKindOf(*type);
  out.Event.Type = std::move(*type);
  if (const nlohmann::json* payload = lib::json::ObjectMember(*doc, "payload")) {
    out.Event.Payload = AgentEventPayload(JSONMap(*payload));
  }
  return out;
}

namespace {

using Kind = AgentEventKind;

Kind kindAt(std::span<const AgentRunEvent> events, size_t i) {
  return EventKindOf(events[i].Type);
}

// What the agent says or does; a turn that shows any has begun its work.
bool isWork(Kind k) {
  switch (k) {
    case Kind::AssistantDelta:
    case Kind::AssistantEnd:
    case Kind::AssistantStart:
    case Kind::InterruptEnd:
    case Kind::InterruptStart:
    case Kind::ToolEnd:
    case Kind::ToolStart:
    case Kind::ToolUpdate:
    case Kind::TaskCompleted:
    case Kind::TaskStarted:
      return true;
    default:
      return false;
  }
}

// Whether the "user" event is the one of the message, given trimmed. A
// payload without its text is taken as it: the feed cannot say otherwise.
bool isOwn(const AgentRunEvent& ev, std::string_view trimmed) {
  if (EventKindOf(ev.Type) != Kind::User) return false;
  std::optional<std::string> text = lib::json::StringMember(ev.Payload.JSON(), "message");
  if (!text) return true;
  return lib::base::TrimSpace(*text) == trimmed;
}

constexpr size_t npos = static_cast<size_t>(-1);

size_t nextOf(const std::vector<AgentRunEvent>& events, size_t from, Kind k) {
  for (size_t i = from; i < events.size(); ++i) {
    if (kindAt(events, i) == k) return i;
  }
  return npos;
}

// The turn from `begin` to the first end at or after it.
MessageTurn turnFrom(const std::vector<AgentRunEvent>& events, size_t begin, bool others) {
  MessageTurn t;
  t.Begin = std::min(begin, events.size());
  t.OtherMessages = others;
  size_t end = nextOf(events, t.Begin, Kind::SessionEnd);
  t.Ended = end != npos;
  t.End = t.Ended ? end : events.size();
  return t;
}

MessageTurn notYet(const std::vector<AgentRunEvent>& events) {
  MessageTurn t;
  t.Begin = t.End = events.size();
  return t;
}

}  // namespace

FeedBefore FeedStateOf(std::span<const AgentRunEvent> feed) {
  if (feed.empty()) return FeedBefore::Idle;
  // Only what came after the newest end is open.
  size_t i = feed.size();
  while (i > 0 && kindAt(feed, i - 1) != Kind::SessionEnd) --i;
  if (i == feed.size()) return FeedBefore::Idle;
  bool waiting = false;
  for (; i < feed.size(); ++i) {
    Kind k = kindAt(feed, i);
    if (k == Kind::SessionStart || isWork(k)) return FeedBefore::Running;
    if (k == Kind::User) waiting = true;
  }
  // Nothing but events of no weight (a model change) since the last end.
  return waiting ? FeedBefore::Waiting : FeedBefore::Idle;
}

MessageTurn TurnOfMessage(const std::vector<AgentRunEvent>& events,
                          std::optional<std::string_view> message, FeedBefore before,
                          bool recordBusy) {
  const size_t n = events.size();
  bool busy = before == FeedBefore::Running || (before == FeedBefore::Unread && recordBusy);
  const bool writesStarts = nextOf(events, 0, Kind::SessionStart) != npos;
  // Another message recorded before the turn's first work: one that was
  // waiting as the message went out (unless a turn ended since), or one
  // after the cursor other than the message's own.
  auto others = [&](size_t upTo, size_t own) {
    upTo = std::min(upTo, n);
    bool waiting = before == FeedBefore::Waiting;
    for (size_t i = 0; i < upTo; ++i) {
      Kind k = kindAt(events, i);
      if (k == Kind::SessionEnd && i < own) waiting = false;
      if (k == Kind::User && i != own) return true;
    }
    return waiting;
  };
  auto firstWork = [&](size_t from) {
    size_t i = from;
    while (i < n && !isWork(kindAt(events, i)) && kindAt(events, i) != Kind::SessionEnd) ++i;
    return i;
  };

  size_t own = npos;
  bool anyUser = false;
  const std::string trimmed = message ? lib::base::TrimSpace(*message) : std::string();
  for (size_t i = 0; i < n; ++i) {
    if (kindAt(events, i) != Kind::User) continue;
    anyUser = true;
    if (message && isOwn(events[i], trimmed)) {
      own = i;
      break;
    }
  }

  if (own != npos) {
    // Inside its turn: the turn's start comes just before it, with no other
    // message, no work and no end between them.
    for (size_t s = own; s-- > 0;) {
      Kind k = kindAt(events, s);
      if (k == Kind::SessionStart) return turnFrom(events, s + 1, false);
      if (k == Kind::SessionEnd || k == Kind::User || isWork(k)) break;
    }
    // Recorded on receipt: the first turn that starts after it.
    if (size_t s = nextOf(events, own + 1, Kind::SessionStart); s != npos) {
      return turnFrom(events, s + 1, others(s, own));
    }
    if (writesStarts) return notYet(events);
    // No starts in this feed: a turn under way ends first, unless it ended
    // before the message was recorded.
    for (size_t i = 0; i < own; ++i) {
      if (kindAt(events, i) == Kind::SessionEnd) busy = false;
    }
    size_t begin = own + 1;
    if (busy) {
      size_t end = nextOf(events, begin, Kind::SessionEnd);
      if (end == npos) return notYet(events);
      begin = end + 1;
    }
    return turnFrom(events, begin, others(firstWork(begin), own));
  }
  // The feed records messages and this one is not there yet.
  if (anyUser && message) return notYet(events);

  size_t begin = 0;
  if (writesStarts) {
    begin = nextOf(events, 0, Kind::SessionStart) + 1;
  } else if (busy) {
    size_t end = nextOf(events, 0, Kind::SessionEnd);
    if (end == npos) return notYet(events);
    begin = end + 1;
  }
  return turnFrom(events, begin, others(std::min(begin, firstWork(begin)), npos));
}

bool ChatRecordBusy(const Chat& chat) {
  // Parked on a card (the finish reason that says so; this library stands
  // below the backend client that names it).
  if (chat.FinishReason == "interrupt_pending") return false;
  const std::string& state = chat.State.empty() ? chat.Status : chat.State;
  return state == "running";
}

TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents, const Chat& chat) {
  TurnStart out;
  out.RecordBusy = ChatRecordBusy(chat);
  auto feed = agents.ChatEvents(ctx, chat.ID, "");
  if (feed.ok()) {
    out.Before = FeedStateOf(*feed);
    out.Cursor = feed->empty() ? "" : feed->back().EventID;
    out.Usable = true;
  } else {
    out.FeedError = feed.error();
    out.Cursor = chat.LastEventID;
    out.Usable = !chat.LastEventID.empty();
  }
  return out;
}

TurnStart StartOfTurn(const lib::base::Context& ctx, AgentManagement& agents,
                      const std::string& chatID) {
  Chat chat;
  if (auto got = agents.GetChat(ctx, chatID); got.ok()) chat = std::move(*got);
  chat.ID = chatID;
  return StartOfTurn(ctx, agents, chat);
}

lib::base::Result<std::vector<AgentRunEvent>> EventsAfterStart(const lib::base::Context& ctx,
                                                               AgentManagement& agents,
                                                               const std::string& chatID,
                                                               TurnStart& start) {
  if (start.Before != FeedBefore::Unread) return agents.ChatEvents(ctx, chatID, start.Cursor);
  std::vector<AgentRunEvent> all = TRY(agents.ChatEvents(ctx, chatID, ""));
  auto at = std::find_if(all.begin(), all.end(),
                         [&](const AgentRunEvent& ev) { return ev.EventID == start.Cursor; });
  if (at == all.end()) return std::vector<AgentRunEvent>();
  ++at;
  start.Before = FeedStateOf(std::span<const AgentRunEvent>(all.begin(), at));
  return std::vector<AgentRunEvent>(at, all.end());
}

}  // namespace corvane
