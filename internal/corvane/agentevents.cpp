// The kinds of agent events and the reading of a stream line.

#include "internal/corvane/agentevents.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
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
using nlohmann::json;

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

constexpr size_t npos = static_cast<size_t>(-1);
// A recorded text this long that begins the sent one is the sent one, cut.
constexpr size_t kShortestCut = 200;

// A text as a platform may have recorded it, brought to one form: NFC, LF
// line ends, each run of blanks one blank, no blanks around it.
std::string comparable(std::string_view text) {
  std::string valid = lib::base::ToValidUTF8(text);
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::string nfc = n >= 0 && mapped ? std::string(reinterpret_cast<char*>(mapped), n) : valid;
  std::free(mapped);
  std::string out;
  out.reserve(nfc.size());
  bool blank = false;
  for (size_t i = 0; i < nfc.size();) {
    lib::base::RuneAt r = lib::base::DecodeRune(std::string_view(nfc).substr(i));
    std::string_view piece = std::string_view(nfc).substr(i, r.size);
    i += r.size;
    if (r.rune == '\r') {
      if (i < nfc.size() && nfc[i] == '\n') continue;  // the LF that follows stands for both
      r.rune = '\n';
      piece = "\n";
    }
    if (r.rune != '\n' && lib::base::IsSpace(r.rune)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += piece;
  }
  return lib::base::TrimSpace(out);
}

// The texts a "user" event records: its message, or where that is empty
// its text parts joined; none where it carries no text.
std::vector<std::string> recordedTexts(const AgentRunEvent& ev) {
  const json& payload = ev.Payload.JSON();
  std::optional<std::string> message = lib::json::StringMember(payload, "message");
  if (message && !lib::base::TrimSpace(*message).empty()) return {*message};
  std::vector<std::string> texts;
  if (const json* parts = lib::json::Find(payload, "parts"); parts && parts->is_array()) {
    std::vector<std::string> pieces;
    for (const json& part : *parts) {
      if (!part.is_object() || lib::json::StringMember(part, "type") != "input_text") continue;
      if (std::optional<std::string> text = lib::json::StringMember(part, "text")) {
        pieces.push_back(*text);
      }
    }
    // Parts may stand for lines or for pieces of one text.
    for (std::string_view sep : {"\n", ""}) {
      std::string joined = lib::base::Join(pieces, sep);
      if (!lib::base::TrimSpace(joined).empty()) texts.push_back(std::move(joined));
    }
  }
  return texts;
}

bool agrees(const std::string& recorded, const std::string& sent) {
  if (recorded == sent) return true;
  if (lib::base::RuneCount(recorded) < kShortestCut) return false;
  if (lib::base::HasPrefix(sent, recorded)) return true;
  // A cut inside a character its form had composed leaves its base alone.
  lib::base::RuneAt last = lib::base::DecodeLastRune(recorded);
  return lib::base::HasPrefix(sent,
                              std::string_view(recorded).substr(0, recorded.size() - last.size));
}

UserText classify(const AgentRunEvent& ev, const std::string& sentComparable) {
  std::vector<std::string> texts = recordedTexts(ev);
  if (texts.empty()) return UserText::Unknown;
  for (const std::string& t : texts) {
    if (agrees(comparable(t), sentComparable)) return UserText::Own;
  }
  return UserText::Other;
}

// The feed before the cursor and the events after it, read as one.
class feedView {
 public:
  feedView(std::span<const AgentRunEvent> before, std::span<const AgentRunEvent> after)
      : before_(before), after_(after) {
    kinds_.reserve(size());
    for (size_t i = 0; i < size(); ++i) kinds_.push_back(EventKindOf(at(i).Type));
  }
  size_t size() const { return before_.size() + after_.size(); }
  size_t cursor() const { return before_.size(); }
  const AgentRunEvent& at(size_t i) const {
    return i < before_.size() ? before_[i] : after_[i - before_.size()];
  }
  Kind kind(size_t i) const { return kinds_[i]; }

 private:
  std::span<const AgentRunEvent> before_, after_;
  std::vector<Kind> kinds_;
};

struct turn {
  std::string run;              // the run of its beginning; empty where not given
  size_t begin = npos;          // its "session.start", or its first work
  bool started = false;         // begun by a "session.start"
  size_t end = npos;            // npos while open
  std::vector<size_t> work;     // its own events
  std::vector<size_t> waiting;  // "user" events waiting as it began: the messages it took
  std::vector<size_t> taken;    // "user" events inside it of messages it took
  std::vector<size_t> during;   // "user" events inside it of messages it did not take
  bool lateRun = false;         // its last events are the late records of its messages
  bool ended() const { return end != npos; }
  bool holds(size_t user) const {
    return std::find(taken.begin(), taken.end(), user) != taken.end() ||
           std::find(during.begin(), during.end(), user) != during.end();
  }
};

// The turns of a feed, in the order they began. A turn takes every message
// waiting as it begins; where none was, those recorded before its work, or
// the first recorded after it (written late). Other messages recorded
// inside it wait for the next turn.
struct turnsOfFeed {
  std::vector<turn> turns;
  std::vector<size_t> open;     // indices of the open turns, oldest first
  std::vector<size_t> waiting;  // "user" events no turn has taken

  explicit turnsOfFeed(const feedView& f) {
    for (size_t i = 0; i < f.size(); ++i) {
      // Records written together do not span the cursor: what comes after
      // it may be a message sent after it.
      if (i == f.cursor()) {
        for (size_t t : open) turns[t].lateRun = false;
      }
      const std::string& run = f.at(i).AgentRunID;
      switch (Kind k = f.kind(i)) {
        case Kind::SessionStart:
          onStart(i, run);
          break;
        case Kind::User:
          onUser(i);
          break;
        case Kind::SessionEnd:
        case Kind::RunEnd:
          onEnd(i, run, k);
          break;
        default:
          if (isWork(k)) onWork(i, run);
          break;
      }
    }
  }

 private:
  // The open turn an event of `run` belongs to: the one of that run, else
  // one whose run is not given; any where the event names no run.
  std::optional<size_t> openOf(const std::string& run) const {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (!run.empty() && turns[*it].run == run) return *it;
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (turns[*it].run.empty()) return *it;
    }
    if (run.empty() && !open.empty()) return open.back();
    return std::nullopt;
  }
  size_t begin(size_t at, bool started, const std::string& run) {
    turn t;
    t.begin = at;
    t.started = started;
    t.run = run;
    t.waiting = std::move(waiting);
    waiting.clear();
    turns.push_back(std::move(t));
    open.push_back(turns.size() - 1);
    return turns.size() - 1;
  }
  void onStart(size_t i, const std::string& run) {
    std::optional<size_t> cur = openOf(run);
    if (!cur) {
      begin(i, true, run);
      return;
    }
    turn& t = turns[*cur];
    if (t.run.empty()) t.run = run;
    if (t.started) return;  // a second start of the same run begins nothing
    // Begun by its work without a start: the turn begins here, and what it
    // held before waited for it.
    t.started = true;
    t.begin = i;
    t.work.clear();
    t.waiting.insert(t.waiting.end(), t.taken.begin(), t.taken.end());
    t.waiting.insert(t.waiting.end(), t.during.begin(), t.during.end());
    t.taken.clear();
    t.during.clear();
  }
  void onWork(size_t i, const std::string& run) {
    std::optional<size_t> cur = openOf(run);
    size_t at = cur ? *cur : begin(i, false, run);
    turn& t = turns[at];
    if (t.run.empty()) t.run = run;
    t.work.push_back(i);
    t.lateRun = false;
  }
  void onUser(size_t i) {
    if (open.empty()) {
      waiting.push_back(i);
      return;
    }
    turn& t = turns[open.back()];
    const bool tookNone = t.waiting.empty() && t.taken.empty();
    // Before its work, its own where it took none waiting; after, the first
    // (written late), and those written together with it.
    if (t.work.empty() ? t.waiting.empty() : tookNone || t.lateRun) {
      t.taken.push_back(i);
      t.lateRun = !t.work.empty();
      return;
    }
    t.during.push_back(i);
    waiting.push_back(i);
  }
  void onEnd(size_t i, const std::string& run, Kind k) {
    if (std::optional<size_t> cur = openOf(run)) {
      turns[*cur].end = i;
      std::erase(open, *cur);
      return;
    }
    // Another run's end ends nothing of ours, nor does a run's end with no
    // turn begun; a turn's end with none begun ends a turn that did nothing.
    if (!open.empty() || k == Kind::RunEnd) return;
    turns[begin(i, false, run)].end = i;
    open.pop_back();
  }
};

MessageTurn decide(const feedView& f, std::optional<std::string_view> message,
                   bool runningAtCursor) {
  const size_t n = f.size(), c = f.cursor();
  turnsOfFeed feed(f);
  const std::vector<turn>& turns = feed.turns;
  auto notYet = [&] { return MessageTurn(); };

  // Turns under way at the cursor are not the message's. (With no feed
  // before the cursor, the record's word stands for it.)
  std::vector<bool> underWay(turns.size(), false);
  for (size_t t = 0; t < turns.size(); ++t) {
    underWay[t] = turns[t].begin < c && (!turns[t].ended() || turns[t].end >= c);
  }
  if (c == 0 && runningAtCursor && !turns.empty()) underWay[0] = true;

  std::vector<UserText> texts(n, UserText::Unknown);
  const std::string sent = message ? comparable(*message) : std::string();
  size_t own = npos;
  for (size_t i = 0; i < n; ++i) {
    if (f.kind(i) != Kind::User) continue;
    // Every message recorded before the cursor is another's.
    texts[i] = i < c || !message ? UserText::Other : classify(f.at(i), sent);
    if (own == npos && i >= c && texts[i] == UserText::Own) own = i;
  }
  auto other = [&](size_t u) { return u != own && texts[u] == UserText::Other; };
  auto unknownAfter = [&](size_t u) { return u >= c && texts[u] == UserText::Unknown; };

  std::vector<size_t> order;  // the turns begun after the cursor, by their beginning
  for (size_t t = 0; t < turns.size(); ++t) {
    if (!underWay[t] && !(turns[t].ended() && turns[t].end < c)) order.push_back(t);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return turns[a].begin < turns[b].begin; });

  size_t chosen = npos;
  bool passedOver = false;  // a turn was taken for another message's on its sign
  if (own != npos) {
    for (size_t t : order) {
      const turn& cand = turns[t];
      bool tookIt = std::find(cand.waiting.begin(), cand.waiting.end(), own) != cand.waiting.end();
      if (tookIt || cand.holds(own)) {
        chosen = t;
        break;
      }
    }
    if (chosen == npos) {
      // Recorded on receipt inside a turn under way: the next turn to begin.
      bool inUnderWay = false;
      for (size_t t = 0; t < turns.size(); ++t)
        inUnderWay = inUnderWay || (underWay[t] && turns[t].holds(own));
      if (inUnderWay) {
        for (size_t t : order) {
          if (turns[t].begin > own) {
            chosen = t;
            break;
          }
        }
      }
    }
  } else {
    // A message of no known text recorded after the cursor and read as one
    // of the turn under way may be this one, on receipt: the next turn to
    // begin may be its own.
    std::vector<bool> afterUnknown(turns.size(), false);
    for (size_t k = 0; k < turns.size(); ++k) {
      if (!underWay[k]) continue;
      for (size_t u : turns[k].taken) {
        if (!unknownAfter(u)) continue;
        auto next =
            std::find_if(order.begin(), order.end(), [&](size_t t) { return turns[t].begin > u; });
        if (next != order.end()) afterUnknown[*next] = true;
      }
    }
    for (size_t t : order) {
      const turn& cand = turns[t];
      bool another = false, unknown = afterUnknown[t];
      for (const auto* list : {&cand.waiting, &cand.taken, &cand.during}) {
        for (size_t u : *list) {
          another = another || other(u);
          unknown = unknown || unknownAfter(u);
        }
      }
      // Another message's turn, while this one's is not recorded; one that
      // holds a message of no known text may be its own.
      if (message && another && !unknown) {
        if (!cand.ended()) return notYet();
        passedOver = true;
        continue;
      }
      chosen = t;
      break;
    }
  }
  if (chosen == npos) return notYet();

  const turn& t = turns[chosen];
  MessageTurn out;
  for (size_t i : t.work) {
    if (i >= c) out.Events.push_back(i - c);
  }
  out.Ended = t.ended() && t.end >= c;
  if (out.Ended) out.End = t.end - c;
  bool before = false, during = false;
  for (const auto* list : {&t.waiting, &t.taken}) {
    for (size_t u : *list) before = before || other(u);
  }
  for (size_t u : t.during) during = during || other(u);
  // Where fewer turns began since the cursor than other messages came
  // unanswered by then, one of them may still wait for this turn (a turn
  // may take one message only).
  // The messages a turn begun before the cursor took, marked in one pass
  // over the turns, so that a long feed costs no scan of them per message.
  std::vector<bool> answered(std::min(t.begin, n), false);
  for (const turn& older : turns) {
    if (older.begin >= c) continue;
    std::vector<size_t> inside = older.during;
    std::sort(inside.begin(), inside.end());
    for (const auto* list : {&older.taken, &older.waiting}) {
      for (size_t u : *list) {
        if (u < answered.size() && !std::binary_search(inside.begin(), inside.end(), u)) {
          answered[u] = true;
        }
      }
    }
  }
  size_t unanswered = 0, turnsSince = 0;
  for (size_t u = 0; u < answered.size(); ++u) {
    if (f.kind(u) == Kind::User && other(u) && !answered[u]) ++unanswered;
  }
  for (size_t k : order) turnsSince += turns[k].begin < t.begin ? 1 : 0;
  before = before || unanswered > turnsSince;
  // Passed over on a sign, it may have been this message's too; and
  // another message recorded after the cursor and read as a record of the
  // turn under way may as well have come then, and waited for this one.
  before = before || passedOver;
  for (size_t k = 0; k < turns.size() && !before; ++k) {
    if (!underWay[k]) continue;
    for (size_t u : turns[k].taken) before = before || (u >= c && u < t.begin && other(u));
  }
  out.OtherMessages = before || during;
  out.OthersDuring = during && !before;
  if (out.Ended) {
    // A card it raised and did not close, or an end that says it waits on one.
    std::vector<std::string> closed;
    for (size_t i : t.work) {
      if (f.kind(i) == Kind::InterruptEnd) closed.push_back(f.at(i).Payload.String("id"));
    }
    for (size_t i : t.work) {
      if (f.kind(i) != Kind::InterruptStart || i < c) continue;
      if (std::find(closed.begin(), closed.end(), f.at(i).Payload.String("id")) == closed.end()) {
        out.Card = i - c;
      }
    }
    out.OnCard = out.Card.has_value() || FinishReasonOf(f.at(t.end)) == "interrupt_pending";
  }
  return out;
}

}  // namespace

UserText UserTextOf(const AgentRunEvent& user, std::string_view sent) {
  return classify(user, comparable(sent));
}

FeedBefore FeedStateOf(std::span<const AgentRunEvent> feed) {
  if (feed.empty()) return FeedBefore::Idle;
  feedView f(feed, {});
  turnsOfFeed turns(f);
  if (!turns.open.empty()) return FeedBefore::Running;
  return turns.waiting.empty() ? FeedBefore::Idle : FeedBefore::Waiting;
}

MessageTurn TurnOfMessage(std::span<const AgentRunEvent> before,
                          std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message) {
  return decide(feedView(before, after), message, false);
}

MessageTurn TurnOfMessage(std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message, const TurnStart& start) {
  if (start.FeedKnown) return TurnOfMessage(start.Feed, after, message);
  return decide(feedView({}, after), message, start.RecordBusy);
}

std::string FinishReasonOf(const AgentRunEvent& end) {
  std::string reason = end.Payload.String("finishReason");
  return reason.empty() ? end.Payload.String("finish_reason") : reason;
}

std::string AnswerText(std::span<const AgentRunEvent> events, const MessageTurn& turn) {
  std::string text;
  for (size_t i : turn.Events) {
    switch (EventKindOf(events[i].Type)) {
      case Kind::AssistantDelta:
        text += events[i].Payload.Delta();
        break;
      case Kind::ToolStart:
      case Kind::AssistantStart:
      case Kind::AssistantEnd:
      case Kind::InterruptStart:
        if (!text.empty() && text.back() != '\n') text += "\n\n";
        break;
      default:
        break;
    }
  }
  return text;
}

std::string SubjectName(const std::string& id, const std::string& displayID,
                        const std::string& name) {
  if (!displayID.empty() && !name.empty()) return lib::base::Sprintf("%s %s", displayID, name);
  if (!name.empty()) return name;
  if (!displayID.empty()) return displayID;
  return id;
}

SubjectList SubjectListOf(std::string_view type) {
  // Rules to delete or to scan with, issues to fix, experiments to queue.
  if (type == "deleteRule") return {"rules", "ruleId"};
  if (type == "startScan") return {"rules", "id"};
  if (type == "startFix" || type == "startDiscoveryFix") return {"issues", "issueId"};
  if (type == "discoveryApproval") return {"pendingExperimentIds", ""};
  return {};
}

std::optional<PendingInterrupt> CardOfEvent(const AgentRunEvent& ev) {
  if (EventKindOf(ev.Type) != Kind::InterruptStart) return std::nullopt;
  const json& payload = ev.Payload.JSON();
  const json* data = lib::json::ObjectMember(payload, "data");
  if (!data) return std::nullopt;
  auto text = [](const json& obj, std::string_view key) {
    return lib::json::StringMember(obj, key).value_or("");
  };
  PendingInterrupt card;
  card.ID = text(payload, "id");
  card.Type = text(*data, "interruptType");
  card.OriginalMarkdown = text(*data, "originalMarkdown");
  card.ModifiedMarkdown = text(*data, "modifiedMarkdown");
  if (const json* qs = lib::json::Find(*data, "questions"); qs && qs->is_array()) {
    for (const json& q : *qs) {
      if (!q.is_object()) continue;
      InterruptQuestion question;
      question.Question = text(q, "question");
      if (const json* cs = lib::json::Find(q, "choices"); cs && cs->is_array()) {
        for (const json& choice : *cs) {
          if (choice.is_string()) question.Choices.push_back(choice.get<std::string>());
        }
      }
      card.Questions.push_back(std::move(question));
    }
  }
  // Only the list the card's kind declares; an item's ID by its member, else "id".
  SubjectList kind = SubjectListOf(card.Type);
  const json* list = kind.member.empty() ? nullptr : lib::json::Find(*data, kind.member);
  if (list && list->is_array()) {
    for (const json& s : *list) {
      if (kind.idKey.empty()) {
        if (s.is_string()) card.Subjects.push_back(s.get<std::string>());
        continue;
      }
      if (!s.is_object()) continue;
      std::string id = text(s, kind.idKey);
      if (id.empty()) id = text(s, "id");
      card.Subjects.push_back(SubjectName(id, text(s, "displayId"), text(s, "name")));
    }
  }
  return card;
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
  } else {
    out.FeedError = feed.error();
    out.Cursor = chat.LastEventID;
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

std::string OtherMessagesNote(const std::string& chatID, const MessageTurn& turn) {
  return lib::base::Sprintf(
      "Note: another message reached chat %s %s, so this answer may be to both; see the whole "
      "exchange with: corvane chat messages %s",
      chatID, turn.OthersDuring ? "while this turn ran" : "before this turn started", chatID);
}

lib::base::Duration StartReadBudget(lib::base::Duration timeout) {
  // As the one poll of a wait of no time gets.
  constexpr lib::base::Duration kOneRead = std::chrono::seconds(1);
  return std::max(timeout, kOneRead);
}

std::optional<PendingInterrupt> CardOfTurn(const lib::base::Context& ctx, AgentManagement& agents,
                                           const std::string& chatID,
                                           std::span<const AgentRunEvent> events,
                                           const MessageTurn& turn, lib::base::Duration grace,
                                           lib::base::Duration interval) {
  std::optional<PendingInterrupt> card;
  // A record that lags its feed may not hold the card yet.
  (void)WaitFor(ctx, grace, interval, [&](const lib::base::Context& c) -> lib::base::Result<bool> {
    ChatTurn t = TRY(agents.ChatTurn(c, chatID));
    if (t.PendingInterrupt) {
      card = std::move(t.PendingInterrupt);
      return true;
    }
    return t.EventsSettled || t.InterruptMissing || t.State == "success" || t.State == "failed" ||
           t.State == "cancelled";
  });
  if (!card && turn.Card && *turn.Card < events.size()) card = CardOfEvent(events[*turn.Card]);
  return card;
}

lib::base::Error WithLostCursor(const lib::base::Context& ctx, AgentManagement& agents,
                                const std::string& chatID, const TurnStart& start,
                                lib::base::Error err) {
  if (!err || !lib::base::Is(err, ErrWaitTimeout) || start.Cursor.empty()) return err;
  // One attempt, briefly: the wait is already over.
  auto [once, release] = lib::base::WithTimeout(SendOnce(ctx), std::chrono::seconds(5));
  auto all = agents.ChatEvents(once, chatID, "");
  release();
  if (!all.ok()) return err;
  for (const AgentRunEvent& ev : *all) {
    if (ev.EventID == start.Cursor) return err;
  }
  return lib::base::Errorf(
      "%w (the chat's feed no longer holds event %s, where this wait began, so this turn's "
      "events could not be read; see them with: corvane chat messages %s)",
      err, start.Cursor, chatID);
}

lib::base::Error NothingSent(const std::string& chatID) {
  return lib::base::Errorf(
      "chat %s: %w (the chat could not be read before sending, so nothing was sent)", chatID,
      ErrWaitTimeout);
}

}  // namespace corvane
