// Tests of the key decoder: sequences, split chunks and a lone escape.

#include "lib/tea/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lib::tea {
namespace {

using Keys = std::vector<std::string>;

// Every chunk fed in turn, then the time-out: the keys in order.
Keys Decode(const std::vector<std::string>& chunks, bool flush = true) {
  KeyDecoder d;
  Keys out;
  for (const std::string& c : chunks) {
    for (std::string& k : d.Feed(c)) out.push_back(std::move(k));
  }
  if (flush) {
    for (std::string& k : d.Flush()) out.push_back(std::move(k));
  }
  return out;
}

TEST(KeyDecoder, Sequences) {
  struct Row {
    std::string bytes;
    Keys keys;
  };
  const std::vector<Row> rows = {
      {"j", {"j"}},
      {"G?", {"G", "?"}},
      {"\r", {"enter"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x03", {"ctrl+c"}},
      {"\x01", {"ctrl+a"}},
      {"\x1b", {"esc"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB", {"up", "down"}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {"home", "end", "home", "end"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x1b[3~\x1b[5~\x1b[6~", {"delete", "pgup", "pgdown"}},
      {"\x1b[1;5A", {"ctrl+up"}},
      {"\x1bj", {"alt+j"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1b[", {"alt+["}},
      {"\x1b[?1u", {}},   // a private report: no key
      {"\x1b[200~", {}},  // an unknown sequence: no key
      {"\xc3\xa9", {"\xc3\xa9"}},
      {"\xe2\x86\x90x", {"\xe2\x86\x90", "x"}},
      {"\xff"
       "a",
       {"a"}},  // not a character: dropped
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Decode({r.bytes}), r.keys) << testing::PrintToString(r.bytes);
  }
}

TEST(KeyDecoder, SplitAndJoinedChunks) {
  // A sequence split anywhere gives the same keys as in one chunk.
  const std::string all = "j\x1b[Ak\xc3\xa9\x1b[1;5B\x1b[Z";
  const Keys want = {"j", "up", "k", "\xc3\xa9", "ctrl+down", "shift+tab"};
  EXPECT_EQ(Decode({all}), want);
  for (size_t cut = 1; cut < all.size(); ++cut) {
    EXPECT_EQ(Decode({all.substr(0, cut), all.substr(cut)}), want) << "cut at " << cut;
  }
}

TEST(KeyDecoder, ASequenceWithoutEndIsDropped) {
  // Parameters without a final byte are not held without bound: past the
  // limit they go, in one read or in many, and what follows reads alike.
  const std::string params(1000, '1');
  KeyDecoder d;
  EXPECT_EQ(d.Feed("\x1b[" + params.substr(0, 500)).size(), 500 + 2 - kMaxSequenceBytes);
  EXPECT_LE(d.PendingBytes(), kMaxSequenceBytes);
  const Keys whole = Decode({"\x1b[" + params + "A"});
  std::vector<std::string> bytes;
  for (char c : "\x1b[" + params + "A") bytes.emplace_back(1, c);
  EXPECT_EQ(Decode(bytes), whole);
  EXPECT_EQ(whole.size(), 1000 + 2 - kMaxSequenceBytes + 1);
  EXPECT_EQ(whole.back(), "A");
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeOut) {
  KeyDecoder d;
  EXPECT_EQ(d.Feed("\x1b"), Keys{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(d.Flush(), Keys{"esc"});
  EXPECT_FALSE(d.Pending());
  // The rest of the sequence before the time-out makes it one key.
  EXPECT_EQ(d.Feed("\x1b"), Keys{});
  EXPECT_EQ(d.Feed("[B"), Keys{"down"});
  EXPECT_FALSE(d.Pending());
  // Half a character waits too.
  EXPECT_EQ(d.Feed("\xc3"), Keys{});
  EXPECT_EQ(d.Feed("\xa9"), Keys{"\xc3\xa9"});
}

}  // namespace
}  // namespace lib::tea
