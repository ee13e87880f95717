// The kinds of agent events and the reading of a stream line.

#include "internal/corvane/agentevents.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <unordered_set>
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

// The feed before the cursor and the events after it, read as one, each
// event once: a repeat of an event ID (across pages or polls) is skipped.
class feedView {
 public:
  feedView(std::span<const AgentRunEvent> before, std::span<const AgentRunEvent> after) {
    const size_t total = before.size() + after.size();
    events_.reserve(total);
    index_.reserve(total);
    kinds_.reserve(total);
    std::unordered_set<std::string_view> seen;
    seen.reserve(total);
    auto take = [&](std::span<const AgentRunEvent> part) {
      for (size_t i = 0; i < part.size(); ++i) {
        const std::string& id = part[i].EventID;
        if (!id.empty() && !seen.insert(id).second) continue;
        events_.push_back(&part[i]);
        index_.push_back(i);
        kinds_.push_back(EventKindOf(part[i].Type));
      }
    };
    take(before);
    cursor_ = events_.size();
    take(after);
  }
  size_t size() const { return events_.size(); }
  size_t cursor() const { return cursor_; }
  const AgentRunEvent& at(size_t i) const { return *events_[i]; }
  Kind kind(size_t i) const { return kinds_[i]; }
  // The position among the events after the cursor, as the caller gave them.
  size_t afterIndex(size_t i) const { return index_[i]; }

 private:
  std::vector<const AgentRunEvent*> events_;
  std::vector<size_t> index_;
  std::vector<Kind> kinds_;
  size_t cursor_ = 0;
};

bool isEnd(Kind k) {
  return k == Kind::SessionEnd || k == Kind::RunEnd;
}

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
  std::vector<size_t> open;                   // indices of the open turns, oldest first
  std::vector<size_t> waiting;                // "user" events no turn has taken
  std::unordered_set<std::string> endedRuns;  // the runs an end has named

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
    std::optional<size_t> cur = openOf(run);
    // An end of a run whose turn has ended, while no open turn is of that
    // run, is a record of that end again: it ends nothing.
    const bool again = !run.empty() && endedRuns.count(run) > 0 && !(cur && turns[*cur].run == run);
    if (!run.empty()) endedRuns.insert(run);
    if (again) return;
    if (cur) {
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

// The card a turn ended on: one it raised and did not close (`card`, the
// newest), or an end that says it waits on one.
bool onCard(const feedView& f, const std::vector<size_t>& work, size_t end,
            std::optional<size_t>& card) {
  std::vector<std::string> closed;
  for (size_t i : work) {
    if (f.kind(i) == Kind::InterruptEnd) closed.push_back(f.at(i).Payload.String("id"));
  }
  for (size_t i : work) {
    if (f.kind(i) != Kind::InterruptStart || i < f.cursor()) continue;
    if (std::find(closed.begin(), closed.end(), f.at(i).Payload.String("id")) == closed.end()) {
      card = f.afterIndex(i);
    }
  }
  return card.has_value() || FinishReasonOf(f.at(end)) == "interrupt_pending";
}

// The turn ended with an answer: a reply with text, and an end that is not
// a failure.
bool answers(const feedView& f, const std::vector<size_t>& work, size_t c, size_t end) {
  const std::string reason = FinishReasonOf(f.at(end));
  if (!TurnAwaitingAnswer(reason) && TurnFailed(reason).Failed) return false;
  return std::any_of(work.begin(), work.end(), [&](size_t i) {
    return i >= c && f.kind(i) == Kind::AssistantDelta &&
           !lib::base::TrimSpace(f.at(i).Payload.Delta()).empty();
  });
}

// A turn of the feed cut at every end of any run.
struct segment {
  size_t begin = 0;
  size_t end = npos;      // npos while open
  bool underWay = false;  // under way at the cursor
};

// The turns of the feed cut at every end of any run, oldest first: a
// stretch between two ends that holds work or a start, or that a run which
// had not ended before ends (a turn that did nothing). An end of a run that
// ended before, in a stretch with no work of that run, is that end again
// and cuts nothing. A turn with work or a start before the cursor (or, where
// no feed before it is known, the first, on the record's word) was under
// way at it.
std::vector<segment> segmentsOf(const feedView& f, bool runningAtCursor) {
  const size_t n = f.size(), c = f.cursor();
  std::vector<segment> out;
  std::unordered_set<std::string> endedRuns;
  std::unordered_set<std::string> runs;  // of the work and starts in the stretch
  segment cur;
  bool begun = false;
  auto close = [&](size_t end) {
    cur.end = end;
    cur.underWay = cur.underWay || (out.empty() && c == 0 && runningAtCursor);
    out.push_back(cur);
  };
  for (size_t i = 0; i < n; ++i) {
    const Kind k = f.kind(i);
    const std::string& run = f.at(i).AgentRunID;
    if (k == Kind::SessionStart || isWork(k)) {
      begun = true;
      cur.underWay = cur.underWay || i < c;
      runs.insert(run);
      continue;
    }
    if (!isEnd(k)) continue;
    if (!run.empty() && endedRuns.count(run) > 0 && runs.count(run) == 0) continue;
    const bool didNothing =
        !begun && k == Kind::SessionEnd && !run.empty() && endedRuns.count(run) == 0;
    if (!run.empty()) endedRuns.insert(run);
    if (begun || didNothing) close(i);
    cur = segment{i + 1, npos, false};
    begun = false;
    runs.clear();
  }
  if (begun) close(npos);
  return out;
}

// The first turn begun after the cursor, where there is one.
std::optional<segment> firstTurnAfter(const std::vector<segment>& segs, size_t c) {
  for (const segment& s : segs) {
    if (!s.underWay && (s.end == npos || s.end >= c)) return s;
  }
  return std::nullopt;
}

// Every turn begun after the cursor has ended, and one has begun.
bool restsAfter(const std::vector<segment>& segs, size_t c) {
  if (!firstTurnAfter(segs, c)) return false;
  return std::none_of(segs.begin(), segs.end(), [](const segment& s) { return s.end == npos; });
}

MessageTurn decide(const feedView& f, std::optional<std::string_view> message, bool runningAtCursor,
                   bool settled, bool opening) {
  const size_t n = f.size(), c = f.cursor();
  turnsOfFeed feed(f);
  const std::vector<turn>& turns = feed.turns;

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
  for (size_t i = c; i < n && opening && own == npos; ++i) {
    if (f.kind(i) != Kind::User) continue;
    own = i;
    texts[i] = UserText::Own;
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
  bool waitsOn = false;     // another message's turn is open: its own may follow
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
        if (!cand.ended()) {
          waitsOn = true;
          break;
        }
        passedOver = true;
        continue;
      }
      chosen = t;
      break;
    }
  }
  // Where more other messages were recorded before `limit` than turns
  // began before it, one may still wait for the turn at `limit`: a turn may
  // answer one message only, and the feed cannot show which it took.
  std::vector<size_t> othersBefore(n + 1, 0);
  for (size_t u = 0; u < n; ++u) {
    othersBefore[u + 1] = othersBefore[u] + (f.kind(u) == Kind::User && other(u) ? 1 : 0);
  }
  auto moreThanTurns = [&](size_t limit) {
    size_t since = 0;
    for (const turn& k : turns) {
      if (k.begin != k.end && k.begin < limit) ++since;  // not an end with no turn begun
    }
    return othersBefore[std::min(limit, n)] > since;
  };

  // The runs bear the turn out: every event of another run inside it is of
  // a turn under way at the cursor, and every turn open as it began has
  // ended by its end. Else a run changed inside a turn, or an end came
  // under another run, and the turn may be cut or joined wrong.
  auto trusted = [&](const turn& t) {
    auto ofUnderWay = [&](size_t i) {
      const std::string& run = f.at(i).AgentRunID;
      for (size_t k = 0; k < turns.size(); ++k) {
        if (!underWay[k]) continue;
        if (turns[k].end == i || (!run.empty() && turns[k].run == run) ||
            std::binary_search(turns[k].work.begin(), turns[k].work.end(), i)) {
          return true;
        }
      }
      return false;
    };
    for (size_t i = t.begin + 1; i < t.end; ++i) {
      const Kind k = f.kind(i);
      if (k != Kind::SessionStart && !isWork(k) && !isEnd(k)) continue;
      if (f.at(i).AgentRunID != t.run && !ofUnderWay(i)) return false;
    }
    for (const turn& o : turns) {
      if (&o == &t || o.begin >= t.begin) continue;
      const bool openAtBegin = !o.ended() || o.end > t.begin;
      if (openAtBegin && !(o.ended() && o.end <= t.end)) return false;
    }
    return true;
  };

  // A turn of the signs as the wait would show it, with the note where
  // another message may be in it.
  auto shown = [&](const turn& t) {
    MessageTurn out;
    for (size_t i : t.work) {
      if (i >= c) out.Events.push_back(f.afterIndex(i));
    }
    out.Ended = t.ended() && t.end >= c;
    if (out.Ended) out.End = f.afterIndex(t.end);
    bool before = false, during = false;
    for (const auto* list : {&t.waiting, &t.taken}) {
      for (size_t u : *list) before = before || other(u);
    }
    for (size_t u : t.during) during = during || other(u);
    // A turn may take one message only.
    before = before || moreThanTurns(t.begin);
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
    if (out.Ended) out.OnCard = onCard(f, t.work, t.end, out.Card);
    return out;
  };

  MessageTurn signs;
  bool positive = false;  // the turn is this message's by its own event, or by position alone
  if (chosen != npos && !waitsOn) {
    const turn& t = turns[chosen];
    signs = shown(t);
    if (signs.Ended) {
      // By position alone: no other message shows anywhere up to its end,
      // and no more than one message of no text.
      size_t unknowns = 0;
      bool others = false;
      for (size_t u = c; u <= t.end; ++u) {
        if (f.kind(u) != Kind::User) continue;
        others = others || other(u);
        unknowns += texts[u] == UserText::Unknown ? 1 : 0;
      }
      positive = own != npos || (!passedOver && !signs.OtherMessages && !others && unknowns <= 1 &&
                                 !order.empty() && order.front() == chosen);
      positive = positive && trusted(t);
    }
  }
  // Before the feed settles, only a turn of this message's own that ended
  // with an answer or a card ends the wait; every other ending waits for it.
  if (signs.Ended && positive &&
      (signs.OnCard || answers(f, turns[chosen].work, c, turns[chosen].end))) {
    return signs;
  }
  // Not yet: the turn followed so far, whose text a wait that fails shows.
  auto partial = [&] {
    MessageTurn p = signs;
    p.Ended = false;
    p.OnCard = false;
    p.Card.reset();
    return p;
  };
  if (!settled) return partial();

  // The bound: the first turn begun after the cursor, with the note where
  // any sign said it may be another's. Where the runs bear that turn out,
  // as the signs read it; else between two ends of any run.
  if (!order.empty()) {
    const turn& first = turns[order.front()];
    if (first.ended() && first.end >= c && trusted(first)) {
      MessageTurn out = shown(first);
      size_t unknowns = 0;
      for (size_t u = c; u <= first.end; ++u) {
        unknowns += f.kind(u) == Kind::User && texts[u] == UserText::Unknown ? 1 : 0;
      }
      // Its own message came after this turn, the signs chose another, or
      // two messages of no text may be two senders'.
      const bool elsewhere = (own != npos && own > first.end) ||
                             (chosen != npos && chosen != order.front()) || waitsOn || unknowns > 1;
      if (elsewhere) {
        out.OtherMessages = true;
        out.OthersDuring = false;
      }
      return out;
    }
  }
  std::optional<segment> seg = firstTurnAfter(segmentsOf(f, runningAtCursor), c);
  if (!seg || seg->end == npos) return partial();
  MessageTurn out;
  size_t firstWork = npos;
  for (size_t i = std::max(seg->begin, c); i < seg->end; ++i) {
    if (!isWork(f.kind(i))) continue;
    out.Events.push_back(f.afterIndex(i));
    if (firstWork == npos) firstWork = i;
  }
  out.Ended = true;
  out.End = f.afterIndex(seg->end);
  std::vector<size_t> work;
  for (size_t i = std::max(seg->begin, c); i < seg->end; ++i) {
    if (isWork(f.kind(i))) work.push_back(i);
  }
  out.OnCard = onCard(f, work, seg->end, out.Card);
  bool before = moreThanTurns(seg->begin), during = false;
  size_t unknowns = 0;
  for (size_t u = c; u <= seg->end; ++u) {
    if (f.kind(u) != Kind::User) continue;
    unknowns += texts[u] == UserText::Unknown ? 1 : 0;
    if (!other(u)) continue;
    (firstWork != npos && u > firstWork ? during : before) = true;
  }
  before = before || unknowns > 1 || passedOver || waitsOn;
  // Its own message came after this turn, or the signs chose another turn.
  before = before || (own != npos && own > seg->end);
  if (chosen != npos && !waitsOn) {
    const size_t b = turns[chosen].begin;
    before = before || b < seg->begin || b > seg->end || signs.OtherMessages;
  }
  out.OtherMessages = before || during;
  out.OthersDuring = during && !before;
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
                          std::optional<std::string_view> message, bool settled) {
  return decide(feedView(before, after), message, false, settled, false);
}

bool FeedAtRest(std::span<const AgentRunEvent> before, std::span<const AgentRunEvent> after,
                bool runningAtCursor) {
  feedView f(before, after);
  return restsAfter(segmentsOf(f, runningAtCursor), f.cursor());
}

bool FeedAtRest(std::span<const AgentRunEvent> after, const TurnStart& start) {
  if (start.FeedKnown) return FeedAtRest(start.Feed, after, false);
  return FeedAtRest({}, after, start.RecordBusy);
}

MessageTurn TurnOfMessage(std::span<const AgentRunEvent> after,
                          std::optional<std::string_view> message, const TurnStart& start,
                          bool settled) {
  if (start.FeedKnown) {
    return decide(feedView(start.Feed, after), message, false, settled, start.Opening);
  }
  return decide(feedView({}, after), message, start.RecordBusy, settled, start.Opening);
}

// How a turn's finish reason reads; here, below the backend client, since
// the rule of a turn's end reads it too.
TurnVerdict TurnFailed(std::string_view reason) {
  if (reason.empty() || reason == "done" || reason == "nothing_to_do" ||
      reason == "turn_complete") {
    return {};
  }
  if (reason == "error") return {true, "the agent stopped with an error (error)"};
  if (reason == "blocked") return {true, "the agent was blocked (blocked)"};
  if (reason == "user_cancelled") {
    return {true, "the chat was cancelled before it answered (user_cancelled)"};
  }
  if (reason == "interrupt_pending") return {true, "the agent is waiting for an answer"};
  return {true, lib::base::Sprintf("the agent stopped for an unrecognised reason (%s)", reason)};
}

bool TurnAwaitingAnswer(std::string_view reason) {
  return reason == "interrupt_pending";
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

bool CardShowsNothing(const PendingInterrupt& card) {
  return card.Type.empty() && card.Questions.empty() && card.OriginalMarkdown.empty() &&
         card.ModifiedMarkdown.empty() && card.Subjects.empty();
}

std::string CardShowsNothingLine(const std::string& chatID) {
  return lib::base::Sprintf(
      "The agent stopped on a card that holds nothing to show here; read it with: corvane chat "
      "messages %s",
      chatID);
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
  // A busy feed is not waited for: the message goes out at once. The
  // newest page holds the cursor and the turn it may be inside.
  auto feed = agents.ChatEventsBack(SendOnce(ctx), chat.ID, "");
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

lib::base::Duration feedSettleMax = std::chrono::seconds(30);

TurnWatch::TurnWatch(TurnStart start, std::optional<std::string> message,
                     lib::base::Duration interval)
    : start_(std::move(start)), message_(std::move(message)), interval_(interval) {}

lib::base::Result<bool> TurnWatch::Poll(const lib::base::Context& ctx, AgentManagement& agents,
                                        const std::string& chatID) {
  lib::base::Clock& clock = lib::base::GetClock();
  // When this read began: the feed is known unchanged from the read that
  // last saw it change up to here, however long the rule then takes.
  const lib::base::Time readAt = clock.Now();
  const std::string& cursor = start_.Cursor;
  // From an empty feed every event is the turn's: the whole feed, which is
  // short. Else the pages back to the one that holds the cursor.
  std::vector<AgentRunEvent> pages =
      TRY(cursor.empty() ? agents.ChatEvents(ctx, chatID, "")
                         : agents.ChatEventsBack(ctx, chatID, cursor));
  auto at = cursor.empty() ? pages.begin()
                           : std::find_if(pages.begin(), pages.end(), [&](const AgentRunEvent& ev) {
                               return ev.EventID == cursor;
                             });
  lost_ = !cursor.empty() && at == pages.end();
  if (!lost_) {
    if (!cursor.empty()) {
      if (!start_.FeedKnown) {
        start_.Feed.assign(std::make_move_iterator(pages.begin()), std::make_move_iterator(at + 1));
        start_.FeedKnown = true;
      }
      ++at;
    }
    // Each event once, as the rule reads them.
    std::unordered_set<std::string> ids;
    for (const AgentRunEvent& ev : start_.Feed) ids.insert(ev.EventID);
    events_.clear();
    for (auto it = at; it != pages.end(); ++it) {
      if (!it->EventID.empty() && !ids.insert(it->EventID).second) continue;
      events_.push_back(std::move(*it));
    }
  }
  std::vector<std::string> ids;
  ids.reserve(events_.size());
  for (const AgentRunEvent& ev : events_) ids.push_back(ev.EventID);
  const bool changed = !polled_ || ids != seenIDs_;
  if (changed) {
    changed_ = clock.Now();
    seenIDs_ = std::move(ids);
  }
  polled_ = true;

  std::optional<std::string_view> message;
  if (message_) message = *message_;
  turn_ = TurnOfMessage(events_, message, start_);
  if (turn_.Ended) return true;
  // A feed that no longer holds the cursor shows nothing new: never settled.
  if (lost_ || changed || !FeedAtRest(events_, start_)) return false;
  // At rest: settled once a later read has found it so for a poll interval
  // while the record says no turn runs, or for feedSettleMax whatever it
  // says.
  const lib::base::Duration quiet = readAt.Sub(changed_);
  bool settled = quiet >= feedSettleMax;
  if (!settled && quiet >= interval_) {
    auto chat = agents.GetChat(ctx, chatID);
    settled = chat.ok() && !ChatRecordBusy(*chat);
  }
  if (!settled) return false;
  turn_ = TurnOfMessage(events_, message, start_, true);
  return turn_.Ended;
}

lib::base::Error TurnWatch::Explain(const std::string& chatID, lib::base::Error err) const {
  if (!err || !lib::base::Is(err, ErrWaitTimeout) || !lost_) return err;
  return lib::base::Errorf(
      "%w (the chat's feed no longer holds event %s, where this wait began, so this turn's "
      "events could not be read; see them with: corvane chat messages %s)",
      err, start_.Cursor, chatID);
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

lib::base::Error NothingSent(const std::string& chatID) {
  return lib::base::Errorf(
      "chat %s: %w (the chat could not be read before sending, so nothing was sent)", chatID,
      ErrWaitTimeout);
}

}  // namespace corvane
