#pragma once

// A platform played step by step, for the tests of the turn that answers a
// message: where it records each message (one place for all, or each its
// own), whether it writes starts, one run a turn or one for all, late ends
// of an older run, run ends, cards, messages waiting, one turn a message or
// one for all, texts recorded changed or not. The feed it writes and what
// each of its turns truly answers are known from the play.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/corvane/agentevents.h"
#include "internal/corvane/backend_chat.h"
#include "lib/base/text.h"

namespace corvane::feedplay {

using json = nlohmann::json;

enum class Style { onReceipt, atStart, afterWork, never };
enum class Before { empty, idle, running, gap, parked, waiting };
enum class Others { none, beforeOurs, afterOurs, duringOurs };
enum class Card { none, pending, openOnly, answered };
enum class Text { asSent, crlf, nfd, blanks, cut, parts, none };

inline constexpr const char* kStyles[] = {"on receipt", "at start", "after work", "never"};
inline constexpr const char* kBefores[] = {"empty", "idle", "running", "gap", "parked", "waiting"};
inline constexpr const char* kOthers[] = {"alone", "another before ours", "another after ours",
                                          "another during our turn"};

struct knobs {
  Style style = Style::onReceipt;
  // Each message placed where `placements` has it, drawn for each; the
  // first for the messages of the turns before the cursor, and one each
  // for O, W, M and B in that order.
  bool mixed = false;
  std::vector<Style> placements;
  bool starts = true;
  bool runPerTurn = true;
  bool turnForAll = false;
  Before before = Before::idle;
  Others others = Others::none;
  Card card = Card::none;
  bool lateEnd = false;     // the turn under way ends after the next one began
  bool lateRunEnd = false;  // the previous run's end comes after our message
  bool runEnds = false;     // a run's end right after each turn's end
  bool history = false;     // turns answered long before
  bool ownUnknown = false;  // our message recorded with no text
  bool longTexts = false;
  bool oneLine = false;  // not drawn: texts sent as one line, as typed at a prompt
  // What the rule does not know, drawn only where `unknown` is set (so the
  // feeds of seeds drawn before stay as they were):
  bool unknown = false;
  bool rewrite = false;      // recorded texts rewritten at random
  int relabel = 0;           // run IDs relabelled: 1 inside a turn, 2 its end, 3 across turns
  bool repeatUsers = false;  // messages recorded again, with a new ID
  bool repeatEnds = false;   // ends recorded again, with a new ID
  int senders = 1;           // 3 to 5: senders at random gaps, ours among them

  std::string Name() const {
    std::ostringstream o;
    if (mixed) {
      o << "mixed (";
      for (size_t i = 0; i < placements.size(); ++i) {
        o << (i ? ", " : "") << kStyles[static_cast<int>(placements[i])];
      }
      o << ")";
    } else {
      o << kStyles[static_cast<int>(style)];
    }
    o << (starts ? ", starts" : ", no starts") << (runPerTurn ? ", a run a turn" : ", one run")
      << (turnForAll ? ", one turn for all" : "") << ", " << kBefores[static_cast<int>(before)]
      << ", " << kOthers[static_cast<int>(others)] << ", card " << static_cast<int>(card)
      << (lateEnd ? ", late end" : "") << (lateRunEnd ? ", late run end" : "")
      << (runEnds ? ", run ends" : "") << (history ? ", history" : "")
      << (ownUnknown ? ", own text unknown" : "") << (longTexts ? ", long texts" : "")
      << (rewrite ? ", texts rewritten" : "")
      << (relabel ? ", runs relabelled " + std::to_string(relabel) : "")
      << (repeatUsers ? ", messages recorded again" : "")
      << (repeatEnds ? ", ends recorded again" : "")
      << (senders > 1 ? ", " + std::to_string(senders) + " senders" : "");
    return o.str();
  }
};

// The text a sender sends; "M" is ours.
inline std::string SentText(const knobs& k, const std::string& m = "M") {
  std::string text = "message " + m + " about the cache" + (k.oneLine ? " " : "\n") +
                     "with  two blanks and caf\u00e9";
  if (k.longTexts) {
    for (int i = 0; i < 300; ++i) text += " filler" + std::to_string(i);
  }
  return text;
}

// A turn as the platform played it.
struct playedTurn {
  std::vector<std::string> messages;
  bool card = false;
  size_t begin = 0;          // the feed's length as it began
  size_t end = 0;            // its end's index in the feed
  std::vector<size_t> work;  // its own events' indices
};

struct play {
  std::vector<AgentRunEvent> feed;
  size_t cursor = 0;
  std::vector<playedTurn> turns;
  std::vector<std::string> users;  // whose each event is, for "user" events
};

class platform {
 public:
  platform(const knobs& k, std::mt19937_64& rng) : k_(k), rng_(rng) {}

  play Play() {
    if (k_.senders > 1) return PlayMany();
    if (k_.history) {
      for (const char* m : {"H1", "H2"}) {
        receive(m);
        turnFor(takeGroup());
      }
    }
    switch (k_.before) {
      case Before::empty:
        break;
      case Before::idle:
        receive("O");
        turnFor(takeGroup());
        break;
      case Before::parked: {
        receive("O");
        cardTurn_ = true;
        turnFor(takeGroup());
        break;
      }
      case Before::waiting:
        receive("O");
        turnFor(takeGroup());
        receive("W");
        break;
      case Before::running:
      case Before::gap:
        receive("O");
        beginTurn(takeGroup(), k_.before == Before::gap ? stage::started : stage::working);
        break;
    }
    out_.cursor = out_.feed.size();
    if (k_.others == Others::beforeOurs) receive("B");
    receive("M");
    if (k_.others == Others::afterOurs) receive("B");
    if (open_) finishTurn();
    if (k_.lateRunEnd && k_.runPerTurn && !pendingLate_ && !lastRun_.empty()) {
      // The previous run ends once our message is in, before our turn.
      add("run.end", lastRun_, {{"finish_reason", "done"}});
    }
    while (!waiting_.empty()) turnFor(takeGroup());
    out_.users.resize(out_.feed.size());
    return out_;
  }

 private:
  // Senders at random gaps, ours ("M") among them, each message answered
  // in its turn (or every waiting one in one turn): a message may come
  // between turns, or while one works.
  play PlayMany() {
    std::vector<std::string> names;
    const size_t ours = rng_() % static_cast<size_t>(k_.senders);
    for (int i = 0; i < k_.senders; ++i) {
      names.push_back(static_cast<size_t>(i) == ours ? "M" : "S" + std::to_string(i));
    }
    size_t next = 0;
    bool cursorSet = false;
    for (;;) {
      const bool busy = open_.has_value() || !waiting_.empty();
      if (next < names.size() && (!busy || rng_() % 3 == 0)) {
        if (names[next] == "M") {
          out_.cursor = out_.feed.size();
          cursorSet = true;
        }
        receive(names[next++]);
        continue;
      }
      if (!busy) break;
      if (!open_) {
        beginTurn(takeGroup(), stage::started);
      } else if (!worked_) {
        work();
      } else {
        finishTurn();
      }
    }
    if (!cursorSet) out_.cursor = out_.feed.size();
    out_.users.resize(out_.feed.size());
    return out_;
  }

  enum class stage { started, working };
  struct openTurn {
    std::vector<std::string> group;
    std::string run;
    std::string tag;
    bool card = false;
    size_t index = 0;
  };

  static bool isWork(const std::string& type) {
    return type == "assistant.delta" || type == "tool.start" || type == "interrupt.start" ||
           type == "interrupt.end";
  }

  std::string timestamp() {
    // Equal, or out of order: the rule reads none of them.
    static const char* const times[] = {"2026-03-01T10:00:00Z", "2026-03-01T09:59:00Z",
                                        "2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z"};
    return times[rng_() % 4];
  }

  void add(const std::string& type, const std::string& run, json payload) {
    AgentRunEvent ev;
    ev.EventID = "e" + std::to_string(out_.feed.size());
    ev.Type = type;
    ev.AgentRunID = run;
    ev.Payload = AgentEventPayload(JSONMap(payload));
    ev.Timestamp = timestamp();
    if (open_ && run == open_->run && isWork(type))
      out_.turns[open_->index].work.push_back(out_.feed.size());
    out_.feed.push_back(std::move(ev));
    pendingLateCheck();
  }

  std::string textOf(const std::string& m) const { return SentText(k_, m); }

  // A text rewritten as a platform the rule does not know may: a prefix
  // or a suffix, characters put in or left out, or another text.
  std::string rewritten(std::string text) {
    switch (rng_() % 4) {
      case 0:
        return "[template] " + text;
      case 1:
        return text + " (sent from the CLI)";
      case 2: {
        for (int i = 0; i < 3 && !text.empty(); ++i) {
          size_t at = rng_() % text.size();
          while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
          if (rng_() % 2) {
            text.insert(at, "\u200b&amp;");
          } else {
            size_t len = 1;
            while (at + len < text.size() &&
                   (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80)
              ++len;
            text.erase(at, len);
          }
        }
        return text;
      }
      default:
        return "something else entirely " + std::to_string(rng_() % 1000);
    }
  }

  // How the platform records a text.
  json recorded(const std::string& m) {
    std::string text = textOf(m);
    if (k_.rewrite && rng_() % 2 == 0) text = rewritten(text);
    Text how = static_cast<Text>(rng_() % (k_.longTexts ? 6 : 5));
    if (!k_.longTexts && how == Text::cut) how = Text::parts;
    if (m == "M" && k_.ownUnknown) how = Text::none;
    json payload = {{"id", "m-" + m}};
    switch (how) {
      case Text::asSent:
        break;
      case Text::crlf:
        text = lib::base::ReplaceAll(text, "\n", "\r\n");
        break;
      case Text::nfd:
        text = lib::base::ReplaceAll(text, "\u00e9", "e\u0301");
        break;
      case Text::blanks:
        text = lib::base::ReplaceAll(text, "  ", " ");
        break;
      case Text::cut: {
        std::u32string runes;
        for (size_t i = 0; i < text.size();) {
          lib::base::RuneAt r = lib::base::DecodeRune(std::string_view(text).substr(i));
          runes.push_back(r.rune);
          i += r.size;
        }
        std::string cut;
        for (size_t i = 0; i < std::min<size_t>(2000, runes.size()); ++i) {
          lib::base::AppendRune(cut, runes[i]);
        }
        text = cut;
        break;
      }
      case Text::parts:
        payload["message"] = "";
        payload["parts"] = json::array({{{"type", "input_text"}, {"text", text}}});
        return payload;
      case Text::none:
        payload["message"] = "";
        return payload;
    }
    payload["message"] = text;
    return payload;
  }

  void user(const std::string& m) {
    out_.users.resize(out_.feed.size() + 1);
    out_.users.back() = m;
    add("user", run_.empty() ? lastRun_ : run_, recorded(m));
  }

  // Where the platform records a message.
  Style placed(const std::string& m) const {
    if (!k_.mixed) return k_.style;
    static const std::vector<std::string> named = {"O", "W", "M", "B"};
    auto at = std::find(named.begin(), named.end(), m);
    size_t i = at == named.end() ? 0 : static_cast<size_t>(at - named.begin()) + 1;
    return k_.placements[i];
  }

  void receive(const std::string& m) {
    waiting_.push_back(m);
    if (placed(m) == Style::onReceipt) user(m);
  }

  std::vector<std::string> takeGroup() {
    std::vector<std::string> group;
    if (k_.turnForAll) {
      group.assign(waiting_.begin(), waiting_.end());
      waiting_.clear();
    } else {
      group.push_back(waiting_.front());
      waiting_.pop_front();
    }
    return group;
  }

  void beginTurn(std::vector<std::string> group, stage upTo) {
    openTurn t;
    t.group = std::move(group);
    t.run = k_.runPerTurn ? "r" + std::to_string(runs_++) : "r";
    t.tag = lib::base::Join(t.group, "+");
    t.card = cardTurn_ || (k_.card != Card::none &&
                           std::find(t.group.begin(), t.group.end(), "M") != t.group.end());
    cardTurn_ = false;
    run_ = t.run;
    playedTurn played;
    played.messages = t.group;
    played.begin = out_.feed.size();
    out_.turns.push_back(played);
    t.index = out_.turns.size() - 1;
    open_ = t;
    if (k_.starts) add("session.start", t.run, json::object());
    for (const std::string& m : t.group) {
      if (placed(m) == Style::atStart) user(m);
    }
    if (upTo == stage::started) return;
    work();
  }

  // Its first work, and what comes with it.
  void work() {
    openTurn& t = *open_;
    add("assistant.delta", t.run, {{"delta", "ANSWER-"}});
    for (const std::string& m : t.group) {
      if (placed(m) == Style::afterWork) user(m);
    }
    bool ours = std::find(t.group.begin(), t.group.end(), "M") != t.group.end();
    if (ours && k_.others == Others::duringOurs) receive("B");
    worked_ = true;
  }

  void finishTurn() {
    openTurn t = *open_;
    if (!worked_) work();
    if (k_.card == Card::answered && t.card) {
      add("interrupt.start", t.run, {{"id", "card-a"}, {"data", {{"interruptType", "startScan"}}}});
      add("interrupt.end", t.run, {{"id", "card-a"}, {"data", json::object()}});
    }
    add("tool.start", t.run, {{"name", "Read"}});
    add("assistant.delta", t.run, {{"delta", t.tag}});
    playedTurn& played = out_.turns[t.index];
    const bool parks = t.card && (k_.card != Card::answered || k_.before == Before::parked);
    if (parks) {
      add("interrupt.start", t.run,
          {{"id", "card-" + t.tag},
           {"data",
            {{"interruptType", "optionsBundle"},
             {"questions", {{{"question", "Which store?"}, {"choices", {"Redis"}}}}}}}});
    }
    played.card = parks;
    json end = {{"status", "success"}};
    end["finishReason"] = parks && k_.card != Card::openOnly ? "interrupt_pending" : "done";
    lastRun_ = t.run;
    open_.reset();
    worked_ = false;
    run_.clear();
    // The end of a turn under way at the cursor may come after the next
    // turn began, where each turn has a run of its own.
    if (k_.lateEnd && k_.runPerTurn && t.index + 1 == out_.turns.size() && !lateDone_ &&
        (k_.before == Before::running || k_.before == Before::gap) && out_.feed.size() > 0 &&
        out_.cursor > 0 && t.group == std::vector<std::string>{"O"}) {
      pendingLate_ = true;
      lateEnd_ = end;
      lateTurn_ = t.index;
      lateRunOf_ = t.run;
      lateDone_ = true;
      return;
    }
    closeWith(t.index, t.run, end);
  }

  void closeWith(size_t turnIndex, const std::string& run, const json& end) {
    out_.turns[turnIndex].end = out_.feed.size();
    add("session.end", run, end);
    if (k_.runEnds) add("run.end", run, {{"finish_reason", end["finishReason"]}});
  }

  // A late end is written once the next turn has begun its work.
  void pendingLateCheck() {
    if (!pendingLate_ || !open_ || !worked_) return;
    pendingLate_ = false;
    closeWith(lateTurn_, lateRunOf_, lateEnd_);
    if (k_.lateRunEnd) add("run.end", lateRunOf_, {{"finish_reason", "done"}});
  }

  void turnFor(std::vector<std::string> group) {
    beginTurn(std::move(group), stage::working);
    finishTurn();
  }

  knobs k_;
  std::mt19937_64& rng_;
  play out_;
  std::deque<std::string> waiting_;
  std::optional<openTurn> open_;
  bool worked_ = false;
  bool cardTurn_ = false;
  int runs_ = 0;
  std::string run_, lastRun_;
  bool pendingLate_ = false, lateDone_ = false;
  json lateEnd_;
  size_t lateTurn_ = 0;
  std::string lateRunOf_;
};

// An event put into the feed at `at`, the played turns' indices moved.
inline void Insert(play& p, size_t at, AgentRunEvent ev, const std::string& user = "") {
  auto shift = [&](size_t& i) {
    if (i >= at) ++i;
  };
  for (playedTurn& t : p.turns) {
    if (t.begin > at) ++t.begin;
    shift(t.end);
    for (size_t& w : t.work) shift(w);
  }
  if (p.cursor > at) ++p.cursor;
  p.users.insert(p.users.begin() + static_cast<std::ptrdiff_t>(std::min(at, p.users.size())), user);
  p.feed.insert(p.feed.begin() + static_cast<std::ptrdiff_t>(at), std::move(ev));
}

// What the rule does not know, done to a played feed: run IDs relabelled,
// messages and ends recorded again with new IDs. The turns stay as played.
inline void Vary(const knobs& k, play& p, std::mt19937_64& rng) {
  if (k.relabel != 0 && !p.turns.empty()) {
    // A turn begun after the cursor where there is one.
    size_t t = rng() % p.turns.size();
    for (size_t i = 0; i < p.turns.size(); ++i) {
      if (p.turns[(t + i) % p.turns.size()].begin >= p.cursor) {
        t = (t + i) % p.turns.size();
        break;
      }
    }
    const playedTurn& turn = p.turns[t];
    const std::string run = "relabelled" + std::to_string(rng() % 7);
    if (k.relabel == 1 && !turn.work.empty()) {
      // From one of its work events to its end.
      const size_t from = turn.work[rng() % turn.work.size()];
      for (size_t i = from; i <= turn.end && i < p.feed.size(); ++i) {
        if (p.users[i].empty()) p.feed[i].AgentRunID = run;
      }
    } else if (k.relabel == 2) {
      p.feed[turn.end].AgentRunID = run;
    } else {
      // Every event from a point on.
      const size_t from = p.cursor + rng() % std::max<size_t>(1, p.feed.size() - p.cursor);
      for (size_t i = from; i < p.feed.size(); ++i) p.feed[i].AgentRunID = run;
    }
  }
  int fresh = 0;
  if (k.repeatEnds) {
    // The end of a turn that has ended, recorded again later on.
    for (int r = 0; r < 2; ++r) {
      std::vector<size_t> ended;
      for (const playedTurn& t : p.turns) ended.push_back(t.end);
      if (ended.empty()) break;
      const size_t e = ended[rng() % ended.size()];
      const size_t at = std::max(e + 1, p.cursor) + rng() % (p.feed.size() - std::max(e, p.cursor));
      AgentRunEvent again = p.feed[e];
      again.EventID = "again" + std::to_string(fresh++);
      Insert(p, std::min(at, p.feed.size()), again);
    }
  }
  if (k.repeatUsers) {
    // A message recorded again right after its record, or later.
    for (size_t i = 0; i < p.feed.size(); ++i) {
      if (p.users[i].empty() || rng() % 2) continue;
      AgentRunEvent again = p.feed[i];
      again.EventID = "again" + std::to_string(fresh++);
      const std::string who = p.users[i];
      Insert(p, i + 1, again, who);
      ++i;
    }
  }
}

inline knobs draw(std::mt19937_64& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  knobs k;
  k.style = static_cast<Style>(pick(4));
  k.starts = pick(2) == 0;
  k.runPerTurn = pick(2) == 0;
  k.turnForAll = pick(3) == 0;
  k.before = static_cast<Before>(pick(6));
  if (k.before == Before::gap && !k.starts) k.before = Before::running;
  k.others = static_cast<Others>(pick(4));
  k.card = static_cast<Card>(pick(4));
  if (pick(2) == 0) k.card = Card::none;
  k.lateEnd = pick(2) == 0;
  k.lateRunEnd = pick(3) == 0;
  k.runEnds = pick(4) == 0;
  k.history = pick(3) == 0;
  k.ownUnknown = pick(8) == 0;
  k.longTexts = pick(4) == 0;
  return k;
}

inline std::string Describe(const std::vector<AgentRunEvent>& feed, size_t cursor) {
  std::ostringstream o;
  for (size_t i = 0; i < feed.size(); ++i) {
    if (i == cursor) o << "| ";
    const AgentRunEvent& ev = feed[i];
    o << ev.EventID << ":" << ev.Type << "@" << ev.AgentRunID;
    if (ev.Type == "user") {
      std::string m = ev.Payload.String("message");
      o << "[" << m.substr(0, 9) << (m.empty() ? "parts?" : "") << "]";
    }
    if (ev.Type == "assistant.delta") o << "[" << ev.Payload.Delta() << "]";
    if (ev.Type == "session.end") o << "[" << ev.Payload.String("finishReason") << "]";
    o << " ";
  }
  return o.str();
}

// The feed of one seed, and the platform's knobs behind it.
struct seeded {
  knobs k;
  play p;
};
// `mixed` lets the seed place each message where it draws; without it, as
// the feeds found before that knob were drawn.
inline seeded PlaySeed(uint64_t seed, bool mixed = true, bool oneLine = false) {
  std::mt19937_64 rng(seed);
  seeded out;
  out.k = draw(rng);
  out.k.oneLine = oneLine;
  // Drawn apart, so that a seed's feed with one placement stays as it was.
  std::mt19937_64 apart(seed ^ 0x9e3779b97f4a7c15u);
  out.k.mixed = apart() % 2 == 0 && mixed;
  for (int i = 0; i < 5 && out.k.mixed; ++i) {
    out.k.placements.push_back(static_cast<Style>(apart() % 4));
  }
  // Not drawn: ours never recorded, in one turn for all, beside another
  // message recorded. That feed is, event for event, the start of one
  // where that turn is the other's alone and ours is recorded in the next:
  // passed over there, it is passed over here, and no wait can end on it.
  if (out.k.mixed && out.k.turnForAll && out.k.placements[3] == Style::never) {
    out.k.placements[3] = static_cast<Style>(apart() % 3);
  }
  out.p = platform(out.k, rng).Play();
  return out;
}

// A seed's feed with what the rule does not know drawn too: rewritten
// texts, relabelled runs, messages and ends recorded again, several
// senders at random gaps.
inline seeded PlayUnknown(uint64_t seed) {
  std::mt19937_64 rng(seed);
  seeded out;
  out.k = draw(rng);
  std::mt19937_64 apart(seed ^ 0x5bd1e9955bd1e995u);
  knobs& k = out.k;
  k.unknown = true;
  k.rewrite = apart() % 3 == 0;
  k.relabel = static_cast<int>(apart() % 6);
  if (k.relabel > 3) k.relabel = 0;
  k.repeatUsers = apart() % 4 == 0;
  // Ends recorded again are told from a turn's own only by their run.
  k.repeatEnds = k.runPerTurn && apart() % 3 == 0;
  if (k.repeatEnds && k.relabel == 3) k.relabel = 0;
  if (apart() % 3 == 0) {
    k.senders = 3 + static_cast<int>(apart() % 3);
    k.others = Others::none;
    k.before = Before::idle;
    k.lateEnd = k.lateRunEnd = false;
    k.history = false;
  }
  out.p = platform(k, rng).Play();
  Vary(k, out.p, apart);
  return out;
}

// Built with a sanitizer, which slows each feed: the tests draw fewer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Seeds whose feeds, each message placed apart, broke a rule before it
// took their signs.
inline constexpr uint64_t kFoundMixed[] = {20261270u, 20261341u, 20261386u, 20261639u, 20268292u};

// The seeds the commands' waits are run on end to end: the found ones and
// `drawn` from the first fixed one on.
inline std::vector<uint64_t> SampleSeeds(uint64_t drawn) {
  std::vector<uint64_t> seeds(std::begin(kFoundMixed), std::end(kFoundMixed));
  for (uint64_t seed = 20261217; seed < 20261217 + drawn; ++seed) seeds.push_back(seed);
  return seeds;
}

// The feed as the platform's documents carry it.
inline std::vector<json> Docs(const play& p) {
  std::vector<json> docs;
  for (const AgentRunEvent& ev : p.feed) {
    docs.push_back({{"eventId", ev.EventID},
                    {"type", ev.Type},
                    {"agentRunId", ev.AgentRunID},
                    {"payload", ev.Payload.JSON()},
                    {"timestamp", ev.Timestamp}});
  }
  return docs;
}

// Each played turn's whole answer, trimmed.
inline std::vector<std::string> Answers(const play& p) {
  std::vector<std::string> texts;
  for (const playedTurn& t : p.turns) {
    MessageTurn whole;
    whole.Events = t.work;
    texts.push_back(lib::base::TrimSpace(AnswerText(p.feed, whole)));
  }
  return texts;
}

// The played turn that took our message.
inline size_t OwnTurn(const play& p) {
  size_t own = 0;
  for (size_t t = 0; t < p.turns.size(); ++t) {
    const auto& ms = p.turns[t].messages;
    if (std::find(ms.begin(), ms.end(), "M") != ms.end()) own = t;
  }
  return own;
}

// No message but ours reached the platform after the cursor, nor waited at it.
inline bool Alone(const knobs& k) {
  return k.senders == 1 && k.others == Others::none && k.before != Before::waiting;
}

// The turn answers another message too, one the feed records.
inline bool HoldsAnother(const play& p, const playedTurn& t) {
  return std::any_of(t.messages.begin(), t.messages.end(), [&](const std::string& m) {
    return m != "M" && std::find(p.users.begin(), p.users.end(), m) != p.users.end();
  });
}

// What the feed shows may be another message's in the turn: a record of
// another message after the cursor and before the turn's end (where each
// message may be recorded anywhere, none of them tells whose turn it is
// in), or one before the cursor that no turn begun by then took.
inline bool MayHoldAnother(const play& p, const playedTurn& t) {
  std::vector<std::string> taken;
  for (const playedTurn& older : p.turns) {
    if (older.begin < p.cursor)
      taken.insert(taken.end(), older.messages.begin(), older.messages.end());
  }
  for (size_t i = 0; i < t.end && i < p.users.size(); ++i) {
    const std::string& m = p.users[i];
    if (m.empty() || m == "M") continue;
    if (i >= p.cursor || std::find(taken.begin(), taken.end(), m) == taken.end()) return true;
  }
  return false;
}

}  // namespace corvane::feedplay
