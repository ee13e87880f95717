// The turn that answers a message, checked on feeds drawn from what the
// documents allow: a platform played step by step (where it records each
// message, in one place for all or each in its own, whether it writes
// starts, one run a turn or one for all, late ends of an older run, run
// ends, cards, messages waiting, one turn a message or one for all, texts
// recorded changed or not), read at every length the feed can have when a
// poll reads it. What each turn truly answers is known from the play, and
// the rule's invariants are checked against it:
//   I1 one sender prints its own turn's answer (on an idle chat, the
//      answer of every reply delta from the cursor to the first end);
//   I2 a turn that ended on a card is reported so;
//   I3 the whole feed holds the chosen turn's end: the wait ends;
//   I4 another message's answer never goes without the note (where the
//      feed records that message);
//   I5 no note for one sender where the feed shows no other message that
//      could be in the turn (none recorded after the cursor before the
//      turn's end, none waiting at it): where each message may be recorded
//      anywhere, such a record could be one the turn took;
// and whatever is printed is one turn's whole answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "internal/corvane/agentevents.h"
#include "internal/corvane/agentevents_play_test.h"
#include "lib/base/text.h"

namespace corvane {
namespace {

using feedplay::Before;
using feedplay::knobs;
using feedplay::Others;
using feedplay::platform;
using feedplay::play;
using feedplay::playedTurn;
using feedplay::Style;

// The events after the cursor as a poll may read them: with `repeats`,
// events read again with the same ID (pages that overlap), each entry's
// index in the played feed beside it.
struct readFeed {
  std::vector<AgentRunEvent> events;
  std::vector<size_t> played;
};
readFeed ReadAt(const play& p, size_t n, bool repeats, uint64_t seed) {
  readFeed out;
  std::mt19937_64 rng(seed);
  for (size_t j = p.cursor; j < n; ++j) {
    if (repeats && j > p.cursor && rng() % 4 == 0) {
      const size_t again = p.cursor + rng() % (j - p.cursor);
      out.events.push_back(p.feed[again]);
      out.played.push_back(again);
    }
    out.events.push_back(p.feed[j]);
    out.played.push_back(j);
  }
  return out;
}

// The first invariant a feed breaks, read at every length, before and at
// the bound (wherever the feed is at rest, since a platform may pause
// there); empty when none.
std::string Check(const knobs& k, const play& p, bool repeats = false, uint64_t seed = 0) {
  const std::string sent = feedplay::SentText(k);
  const std::span<const AgentRunEvent> all(p.feed);
  const auto before = all.subspan(0, p.cursor);
  const size_t own = feedplay::OwnTurn(p);
  // What each turn says, as the answer's own rule rebuilds it.
  std::vector<std::string> texts(p.turns.size());
  for (size_t t = 0; t < p.turns.size(); ++t) {
    MessageTurn whole;
    whole.Events = p.turns[t].work;
    texts[t] = lib::base::TrimSpace(AnswerText(all, whole));
  }
  const bool alone = feedplay::Alone(k);
  // Every sign agrees with the rule's reading of it.
  const bool signsAgree = !k.rewrite && k.relabel == 0 && !k.repeatUsers && !k.repeatEnds;

  for (size_t n = p.cursor; n <= p.feed.size(); ++n) {
    const readFeed read = ReadAt(p, n, repeats, seed + n);
    const std::span<const AgentRunEvent> after(read.events);
    const bool atRest = FeedAtRest(before, after);
    if (n == p.feed.size() && !atRest) return "I3: the whole feed is not at rest";
    for (bool settled : {false, true}) {
      if (settled && !atRest) continue;
      MessageTurn got = TurnOfMessage(before, after, sent, settled);
      const std::string at = " (read with " + std::to_string(n - p.cursor) +
                             " events after the cursor" + (settled ? ", settled)" : ")");
      if (settled && !got.Ended) return "I3: the feed is settled and the wait goes on" + at;
      if (!got.Ended) continue;
      const size_t end = read.played[got.End];
      // The turn ended there, or by an end before it with no turn begun
      // between (its end under another run, and its run's end after it).
      size_t chosen = p.turns.size();
      for (size_t t = 0; t < p.turns.size(); ++t) {
        if (p.turns[t].end > end) continue;
        const bool between = std::any_of(p.turns.begin(), p.turns.end(), [&](const playedTurn& o) {
          return o.begin > p.turns[t].end && o.begin <= end;
        });
        if (!between && (chosen == p.turns.size() || p.turns[t].end > p.turns[chosen].end)) {
          chosen = t;
        }
      }
      if (chosen == p.turns.size()) return "I1: the wait ends at an event that ends no turn" + at;
      const playedTurn& turn = p.turns[chosen];
      const std::string text = lib::base::TrimSpace(AnswerText(after, got));
      // At the bound an end of any run counts: a turn with another's end
      // inside it (a late end, a run relabelled) gives what lies after it.
      bool endInside = false;
      for (size_t i = turn.begin; i < turn.end; ++i) {
        endInside = endInside || p.feed[i].Type == "session.end" || p.feed[i].Type == "run.end";
      }
      if (text != texts[chosen] && !(settled && endInside)) {
        return "I1: the answer printed is not its turn's whole answer: \"" + text + "\" for \"" +
               texts[chosen] + "\"" + at;
      }
      if (alone && chosen != own) return "I1: one sender is given another turn's answer" + at;
      if (alone && !k.repeatEnds && (k.before == Before::idle || k.before == Before::empty)) {
        // Every reply delta from the cursor to the first end.
        MessageTurn literal;
        size_t i = p.cursor;
        for (; i < n && p.feed[i].Type != "session.end" && p.feed[i].Type != "run.end"; ++i) {
          literal.Events.push_back(i);
        }
        if (i == end && lib::base::TrimSpace(AnswerText(all, literal)) != text) {
          return "I1: the answer differs from every delta up to the first end" + at;
        }
      }
      if (turn.card && !got.OnCard) return "I2: a turn that stopped on a card is not said to" + at;
      if (feedplay::HoldsAnother(p, turn) && !got.OtherMessages) {
        return "I4: another message's answer without the note" + at;
      }
      if (alone && signsAgree && !feedplay::MayHoldAnother(p, turn) && got.OtherMessages) {
        return "I5: a note where only this message can be" + at;
      }
    }
  }
  return "";
}

// Thousands of feeds in a few seconds; fewer where sanitizers slow each.
int Feeds() {
  if (const char* n = std::getenv("CORVANE_PROPERTY_FEEDS")) return std::atoi(n);
  return feedplay::kSanitized ? 500 : 4000;
}

// Feeds the generator found breaking a rule that compared texts exactly,
// ignored the card a turn left open, or ignored the turns' runs (one
// placement for every message); and, with each message placed apart, one
// that passed over a turn on another message's sign with no note, took a
// message recorded after the cursor for the running turn's with no note, or
// passed over the turn after a message of no text read as the running one's.
TEST(AgentEventsPropertyTest, TheFeedsFoundKeepTheInvariants) {
  for (uint64_t seed : {20261217u, 20261219u, 20261220u, 20261223u, 20261229u, 20261241u}) {
    auto [k, p] = feedplay::PlaySeed(seed, false);
    EXPECT_EQ(Check(k, p), "") << "seed " << seed << ": " << k.Name()
                               << "\n  feed: " << feedplay::Describe(p.feed, p.cursor);
  }
  for (uint64_t seed : feedplay::kFoundMixed) {
    auto [k, p] = feedplay::PlaySeed(seed);
    EXPECT_TRUE(k.mixed) << seed;
    EXPECT_EQ(Check(k, p), "") << "seed " << seed << ": " << k.Name()
                               << "\n  feed: " << feedplay::Describe(p.feed, p.cursor);
  }
}

TEST(AgentEventsPropertyTest, EveryFeedTheDocumentsAllowKeepsTheInvariants) {
  uint64_t base = 20261217;
  if (const char* s = std::getenv("CORVANE_PROPERTY_SEED")) base = std::strtoull(s, nullptr, 10);
  const int feeds = Feeds();
  int failures = 0;
  for (int i = 0; i < feeds && failures < 5; ++i) {
    auto [k, p] = feedplay::PlaySeed(base + static_cast<uint64_t>(i));
    std::string broken = Check(k, p);
    if (!broken.empty()) {
      ++failures;
      ADD_FAILURE() << broken << "\n  seed " << base + static_cast<uint64_t>(i) << ": " << k.Name()
                    << "\n  feed: " << feedplay::Describe(p.feed, p.cursor);
    }
  }
}

// What the rule does not know: texts rewritten at random, run IDs
// relabelled, events read again with their ID and recorded again with a new
// one, repeated ends, 3 to 5 senders at random gaps. I1-I3 hold through the
// bound, whatever the signs say.
TEST(AgentEventsPropertyTest, WhatTheRuleDoesNotKnowKeepsTheInvariantsThroughTheBound) {
  uint64_t base = 20270101;
  if (const char* s = std::getenv("CORVANE_PROPERTY_SEED")) base = std::strtoull(s, nullptr, 10);
  const int feeds = Feeds() / 2;
  int failures = 0;
  for (int i = 0; i < feeds && failures < 5; ++i) {
    const uint64_t seed = base + static_cast<uint64_t>(i);
    auto [k, p] = feedplay::PlayUnknown(seed);
    std::string broken = Check(k, p, seed % 2 == 0, seed);
    if (!broken.empty()) {
      ++failures;
      ADD_FAILURE() << broken << "\n  seed " << seed << ": " << k.Name()
                    << "\n  feed: " << feedplay::Describe(p.feed, p.cursor);
    }
  }
}

}  // namespace
}  // namespace corvane
