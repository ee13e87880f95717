// The kinds of agent events and the reading of a stream line.

#include "internal/corvane/agentevents.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/corvane/errors.h"
#include "internal/corvane/services.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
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

// Events that neither begin, end nor carry a turn (a model change, a type
// of no kind).
bool weightless(Kind k) {
  return !isWork(k) && k != Kind::User && k != Kind::SessionStart && k != Kind::SessionEnd &&
         k != Kind::RunEnd;
}

constexpr size_t npos = static_cast<size_t>(-1);

// The feed before the cursor and the events after it, read as one.
class feedView {
 public:
  feedView(std::span<const AgentRunEvent> before, std::span<const AgentRunEvent> after)
      : before_(before), after_(after) {
    kinds_.reserve(size());
    for (size_t i = 0; i < size(); ++i) kinds_.push_back(EventKindOf(at(i).Type));
    // A "run.end" right after an end closes the run of that turn; anywhere
    // else it ends the turn open where it comes.
    ends_.assign(size(), false);
    size_t lastWeight = npos;
    for (size_t i = 0; i < size(); ++i) {
      Kind k = kinds_[i];
      if (k == Kind::SessionEnd) ends_[i] = true;
      if (k == Kind::RunEnd) ends_[i] = lastWeight == npos || !ends_[lastWeight];
      if (k == Kind::SessionStart) writesStarts_ = true;
      if (!weightless(k) && !(k == Kind::RunEnd && !ends_[i])) lastWeight = i;
    }
  }
  size_t size() const { return before_.size() + after_.size(); }
  size_t cursor() const { return before_.size(); }
  const AgentRunEvent& at(size_t i) const {
    return i < before_.size() ? before_[i] : after_[i - before_.size()];
  }
  Kind kind(size_t i) const { return kinds_[i]; }
  bool isEnd(size_t i) const { return ends_[i]; }
  bool writesStarts() const { return writesStarts_; }

 private:
  std::span<const AgentRunEvent> before_, after_;
  std::vector<Kind> kinds_;
  std::vector<bool> ends_;
  bool writesStarts_ = false;
};

// The events from one end to the next: the turn between them, and what
// came before it began.
struct segment {
  size_t from = 0;      // the first event after the previous end
  size_t begin = npos;  // its "session.start", or `from`; npos: not begun
  size_t end = npos;    // its end; npos while open
  bool started() const { return begin != npos; }
  bool ended() const { return end != npos; }
  bool holds(size_t i) const { return i >= from && (end == npos || i <= end); }
};

std::vector<segment> segmentsOf(const feedView& f) {
  std::vector<segment> out;
  auto close = [&](size_t from, size_t end) {
    segment s;
    s.from = from;
    s.end = end;
    const size_t to = end == npos ? f.size() : end;
    bool work = false;
    for (size_t i = from; i < to; ++i) {
      if (f.kind(i) == Kind::SessionStart) {
        s.begin = i;
        break;
      }
      work = work || isWork(f.kind(i));
    }
    // Without "session.start" a turn begins right after the previous end.
    // Where the feed writes them, an open segment with neither a start nor
    // work has no turn yet: its events wait between turns.
    if (!s.started() && (!f.writesStarts() || end != npos || work)) s.begin = from;
    out.push_back(s);
  };
  size_t from = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (!f.isEnd(i)) continue;
    close(from, i);
    from = i + 1;
  }
  close(from, npos);
  return out;
}

// The first of the turn's own events: past its "session.start".
size_t firstOfTurn(const feedView& f, const segment& s) {
  return s.begin < f.size() && f.kind(s.begin) == Kind::SessionStart ? s.begin + 1 : s.begin;
}

// Whether the "user" event is the one of the message, given trimmed. A
// payload without its text is taken as it: the feed cannot say otherwise.
bool isOwn(const AgentRunEvent& ev, std::string_view trimmed) {
  std::optional<std::string> text = lib::json::StringMember(ev.Payload.JSON(), "message");
  if (!text) return true;
  return lib::base::TrimSpace(*text) == trimmed;
}

// Whether a message other than `own` may still wait for the turn of
// segment `chosen` as it begins: its "user" event came between turns, or
// inside a turn that had already begun its work on another message. A turn
// takes every message waiting as it begins, and one recorded in it before
// its work, or as the first after its work began (recorded late).
bool othersWaiting(const feedView& f, const std::vector<segment>& segs, size_t chosen, size_t own) {
  size_t waiting = 0;  // user events no turn has begun on
  for (size_t si = 0; si <= chosen; ++si) {
    const segment& s = segs[si];
    const size_t to = si == chosen ? (s.started() ? s.begin : f.size()) : std::min(s.end, f.size());
    size_t taken = 0;
    bool begun = false, work = false;
    for (size_t i = s.from; i < to; ++i) {
      if (s.started() && i == s.begin) {
        begun = true;
        taken += waiting;
        waiting = 0;
      }
      Kind k = f.kind(i);
      work = work || (begun && isWork(k));
      if (k != Kind::User) continue;
      if (!begun) {
        if (i != own) ++waiting;
      } else if (!work || taken == 0) {
        ++taken;  // the message the turn began on
      } else if (i != own) {
        ++waiting;
      }
    }
    if (si == chosen) return waiting > 0;
  }
  return false;
}

MessageTurn decide(const feedView& f, std::optional<std::string_view> message,
                   bool runningAtCursor) {
  const size_t n = f.size(), c = f.cursor();
  std::vector<segment> segs = segmentsOf(f);
  auto notYet = [&] {
    MessageTurn t;
    t.Begin = t.End = n - c;
    return t;
  };

  // The first segment that reaches past the cursor; a turn under way in it
  // at the cursor is not the message's.
  size_t first = 0;
  while (first + 1 < segs.size() && segs[first].end < c) ++first;
  size_t running = npos;
  // (With no feed before the cursor, the record's word stands for it.)
  if (runningAtCursor && (segs[first].from < c || c == 0)) running = first;

  size_t own = npos;
  const std::string trimmed = message ? lib::base::TrimSpace(*message) : std::string();
  if (message) {
    for (size_t i = c; i < n && own == npos; ++i) {
      if (f.kind(i) == Kind::User && isOwn(f.at(i), trimmed)) own = i;
    }
  }
  auto holdsOther = [&](const segment& s, size_t from) {
    const size_t to = s.ended() ? s.end : n;
    for (size_t i = from; i < to; ++i) {
      if (f.kind(i) == Kind::User && i != own) return true;
    }
    return false;
  };

  size_t chosen = npos;
  if (own != npos) {
    size_t si = first;
    while (!segs[si].holds(own)) ++si;
    // Recorded on receipt while the turn before ran: the next one answers it.
    if (si == running) ++si;
    if (si >= segs.size()) return notYet();
    chosen = si;
  } else {
    for (size_t si = running == npos ? first : running + 1; si < segs.size(); ++si) {
      const segment& s = segs[si];
      if (!s.started()) return notYet();
      // Another message's turn, while this one's is not recorded.
      if (message && holdsOther(s, s.from)) {
        if (!s.ended()) return notYet();
        continue;
      }
      chosen = si;
      break;
    }
    if (chosen == npos) return notYet();
  }

  const segment& s = segs[chosen];
  if (!s.started()) return notYet();
  MessageTurn t;
  t.Begin = std::max(firstOfTurn(f, s), c) - c;
  t.Ended = s.ended();
  t.End = (t.Ended ? s.end : n) - c;
  t.OtherMessages = holdsOther(s, s.begin) || othersWaiting(f, segs, chosen, own);
  return t;
}

}  // namespace

FeedBefore FeedStateOf(std::span<const AgentRunEvent> feed) {
  if (feed.empty()) return FeedBefore::Idle;
  feedView f(feed, {});
  // Only what came after the newest end is open.
  size_t i = f.size();
  while (i > 0 && !f.isEnd(i - 1)) --i;
  bool waiting = false;
  for (; i < f.size(); ++i) {
    Kind k = f.kind(i);
    if (k == Kind::SessionStart || isWork(k)) return FeedBefore::Running;
    if (k == Kind::User) waiting = true;
  }
  // Nothing but events of no weight (a model change) since the last end.
  return waiting ? FeedBefore::Waiting : FeedBefore::Idle;
}

MessageTurn TurnOfMessage(std::span<const AgentRunEvent> before,
                          std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message) {
  return decide(feedView(before, after), message, FeedStateOf(before) == FeedBefore::Running);
}

MessageTurn TurnOfMessage(std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message, const TurnStart& start) {
  if (start.FeedKnown) return TurnOfMessage(start.Feed, after, message);
  return decide(feedView({}, after), message, start.RecordBusy);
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
  // A busy feed is not waited for: the message goes out at once.
  auto feed = agents.ChatEvents(SendOnce(ctx), chat.ID, "");
  if (feed.ok()) {
    out.Cursor = feed->empty() ? "" : feed->back().EventID;
    out.Feed = std::move(*feed);
    out.FeedKnown = true;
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
  if (auto got = agents.GetChat(SendOnce(ctx), chatID); got.ok()) chat = std::move(*got);
  chat.ID = chatID;
  return StartOfTurn(ctx, agents, chat);
}

lib::base::Result<std::vector<AgentRunEvent>> EventsAfterStart(const lib::base::Context& ctx,
                                                               AgentManagement& agents,
                                                               const std::string& chatID,
                                                               TurnStart& start) {
  if (start.FeedKnown) return agents.ChatEvents(ctx, chatID, start.Cursor);
  std::vector<AgentRunEvent> all = TRY(agents.ChatEvents(ctx, chatID, ""));
  auto at = std::find_if(all.begin(), all.end(),
                         [&](const AgentRunEvent& ev) { return ev.EventID == start.Cursor; });
  if (at == all.end()) return std::vector<AgentRunEvent>();
  ++at;
  start.Feed.assign(std::make_move_iterator(all.begin()), std::make_move_iterator(at));
  start.FeedKnown = true;
  return std::vector<AgentRunEvent>(std::make_move_iterator(at),
                                    std::make_move_iterator(all.end()));
}

std::string OtherMessagesNote(const std::string& chatID) {
  return lib::base::Sprintf(
      "Note: another message reached chat %s before this turn started, so this answer may be to "
      "both; see the whole exchange with: corvane chat messages %s",
      chatID, chatID);
}

lib::base::Error NothingSent(const std::string& chatID) {
  return lib::base::Errorf(
      "chat %s: %w (the chat could not be read before sending, so nothing was sent)", chatID,
      ErrWaitTimeout);
}

}  // namespace corvane
