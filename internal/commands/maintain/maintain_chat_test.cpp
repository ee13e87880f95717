// `maintain chat` against the fake deployment, whose maintenance chat stops
// on a "startScan" card.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "internal/commands/maintain/commands.h"
#include "internal/commands/testing/growing_feed_test.h"
#include "internal/commands/testing/run_test.h"
#include "internal/corvane/agentevents_play_test.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "tests/fake/data.h"

namespace commands::maintain {
namespace {

using nlohmann::json;
using testing::BackendPath;

const std::string kChats = BackendPath(std::string("/api/v1/projects/") +
                                       fake::data::kProjectFastjson + "/maintain-chats");

using testing::Has;

class MaintainChatTest : public testing::CommandTest {
 protected:
  void TearDown() override {
    canAskUser = saved_[0];
    stdinIsTerminal = saved_[1];
    stdoutIsTerminal = saved_[2];
    testing::CommandTest::TearDown();
  }
  // Both ends are terminals: a conversation.
  void AtATerminal() {
    canAskUser = [] { return true; };
    stdinIsTerminal = [] { return true; };
    stdoutIsTerminal = [] { return true; };
  }
  std::string OpenedChatID() {
    auto reqs = Fake().Requests();
    for (auto it = reqs.rbegin(); it != reqs.rend(); ++it) {
      if (Has(it->path, "/api/v1/chats/")) {
        std::string rest = it->path.substr(it->path.find("/api/v1/chats/") + 14);
        return rest.substr(0, rest.find('/'));
      }
    }
    return "";
  }
  json OpeningBody() {
    auto reqs = RequestsTo("POST", kChats);
    return reqs.size() == 1 ? json::parse(reqs[0].body) : json(nullptr);
  }

  // A stand-in for the maintenance chat mc-9: its record as `record` gives
  // it, its feed `opening` and, once a follow-up is sent, one more event of
  // `followUp` a read.
  static json Ev(const std::string& id, const std::string& type, json payload) {
    return json{{"eventId", id},
                {"type", type},
                {"agentRunId", "mr-9"},
                {"payload", payload},
                {"timestamp", "2026-03-01T10:00:00Z"}};
  }
  void Serve(json record, std::vector<json> opening, std::vector<json> followUp = {}) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    auto shown = std::make_shared<std::atomic<size_t>>(0);
    ServeRecord(record, sent);
    Fake().Handle("GET", BackendPath("/api/v1/chats/mc-9/events"),
                  [opening, followUp, sent, shown](const fake::LoggedRequest&) {
                    std::vector<json> all = opening;
                    if (*sent) {
                      size_t n = std::min(followUp.size(), ++*shown);
                      all.insert(all.end(), followUp.begin(), followUp.begin() + n);
                    }
                    json feed = {{"docs", all}, {"hasMore", false}, {"nextCursor", nullptr}};
                    return fake::Answer::JSON(200, feed.dump());
                  });
  }
  // The chat's opening, its record and its message route, which sets `sent`.
  void ServeRecord(json record, std::shared_ptr<std::atomic<bool>> sent) {
    const std::string chats = BackendPath("/api/v1/chats/mc-9");
    Fake().Handle("POST", kChats, [](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, json{{"chatId", "mc-9"}, {"status", "running"}}.dump());
    });
    Fake().Handle("GET", chats, [record](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, record.dump());
    });
    Fake().Handle("POST", chats + "/respond", [record, sent](const fake::LoggedRequest&) {
      *sent = true;
      return fake::Answer::JSON(200, record.dump());
    });
  }

  lib::base::FakeClock clock_;
  lib::base::ScopedClock scoped_{clock_};
  std::function<bool()> saved_[3] = {canAskUser, stdinIsTerminal, stdoutIsTerminal};
};

TEST_F(MaintainChatTest, OneTurnParksOnTheCard) {
  auto r = Run({"maintain", "chat", "-p", "fastjson", "-m", "what next?"});
  EXPECT_EQ(r.code, 8) << r;
  EXPECT_EQ(OpeningBody()["initialMessage"], "what next?");
  // The answer is the output, plain; the card and its hint go to stderr.
  EXPECT_EQ(r.out,
            "A fresh scan would show what is still open. Shall I start one with these rules?\n");
  std::string chat = OpenedChatID();
  ASSERT_FALSE(chat.empty());
  EXPECT_TRUE(Has(r.err, "The agent is waiting on a \"startScan\" decision.")) << r;
  EXPECT_TRUE(Has(r.err,
                  "the agent is waiting on a \"startScan\" decision the CLI cannot make; "
                  "resolve it in the UI (chat " +
                      chat + ")"))
      << r;
  EXPECT_EQ(Fake().Count("POST", BackendPath("/api/v1/chats/" + chat + "/respond")), 0u);
}

// Every kind of card the documents declare, as the fake raises it (the
// contract check holds the fake's cards to the documents): the JSON error of
// the stop holds the card as the program reads it, subjects and all, and the
// card's own command answers it.
TEST_F(MaintainChatTest, EachKindOfCardReachesAScriptAndIsAnswered) {
  const std::vector<std::string> rules = {"RUL-1 No unchecked buffer reads",
                                          "RUL-2 Validate UTF-8 before copying",
                                          "RUL-3 No recursion on nested input"};
  const std::vector<std::string> issues = {"ISS-1 Out-of-bounds read in the number lexer",
                                           "ISS-2 Object keys are copied without UTF-8 validation",
                                           "ISS-3 Unbounded recursion on nested arrays"};
  struct Row {
    std::string type;
    std::vector<std::string> subjects;
    std::vector<std::string> answer;  // the arguments of `chat answer`
    std::string refused;              // its error, for a kind it does not answer
  } rows[] = {
      {"startScan", rules, {"--approve"}, ""},
      {"startFix", issues, {"--approve"}, ""},
      {"startDiscoveryFix", issues, {"--approve"}, "has no structured answer"},
      {"discoveryApproval",
       {"6651e1000000000000000003"},
       {"--approve"},
       "has no structured answer"},
      {"editRule", {}, {"--reject"}, ""},
      {"optionsBundle", {}, {"--answer", "2", "--answer", "leave the lexer"}, ""},
      // Last: approving it deletes the rule the others name.
      {"deleteRule", {rules[2]}, {"--approve"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    auto r = Run({"--output-format", "json", "maintain", "chat", "-p", "fastjson", "-m",
                  "Raise a " + row.type + " card"});
    ASSERT_EQ(r.code, 8) << r;
    json e = json::parse(r.err.substr(r.err.rfind("{\"error\"")), nullptr, false)["error"];
    ASSERT_TRUE(e.is_object()) << r.err;
    const std::string chat = e.value("chatId", "");
    EXPECT_EQ(chat, OpenedChatID());
    json card = e["card"];
    EXPECT_EQ(card["type"], row.type);
    EXPECT_EQ(card.value("subjects", std::vector<std::string>{}), row.subjects) << card;
    if (row.type == "optionsBundle") {
      EXPECT_EQ(card["questions"].size(), 2u) << card;
    }
    if (row.type == "editRule") {
      EXPECT_FALSE(card.value("modifiedMarkdown", "").empty()) << card;
    }

    std::vector<std::string> answer = {"chat", "answer", chat};
    answer.insert(answer.end(), row.answer.begin(), row.answer.end());
    r = Run(answer);
    auto sent = RequestsTo("POST", BackendPath("/api/v1/chats/" + chat + "/respond"));
    if (!row.refused.empty()) {
      EXPECT_EQ(r.code, 1) << r;
      EXPECT_TRUE(Has(r.err, row.refused)) << r;
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(r.code, 0) << r;
    ASSERT_EQ(sent.size(), 1u);
    json in = json::parse(sent[0].body)["inputData"];
    EXPECT_EQ(in["interruptType"], row.type);
    EXPECT_EQ(in["interruptId"], card["id"]);
  }
  auto left = Run({"--output-format", "json", "maintain", "rules", "list", "-p", "fastjson"});
  ASSERT_EQ(left.code, 0) << left;
  EXPECT_FALSE(Has(left.out, "No recursion on nested input")) << left.out;
}

TEST_F(MaintainChatTest, AConversationAnswersTheCard) {
  AtATerminal();
  auto r =
      Run({"maintain", "chat", "-p", "fastjson", "-m", "what next?"}, testing::Stdin::Of("y\n"));
  ASSERT_EQ(r.code, 0) << r;
  std::string chat = OpenedChatID();
  auto answers = RequestsTo("POST", BackendPath("/api/v1/chats/" + chat + "/respond"));
  ASSERT_EQ(answers.size(), 1u);
  json in = json::parse(answers[0].body)["inputData"];
  EXPECT_EQ(in["interruptType"], "startScan");
  EXPECT_EQ(in["approved"], true);
  // At a terminal the answer is indented on stderr, then the next prompt.
  EXPECT_TRUE(Has(r.err, "  I started a scan with 3 rules.")) << r;
  EXPECT_TRUE(Has(r.err, "approve? [y/N]: ")) << r;
  EXPECT_TRUE(Has(r.err, "you> ")) << r;
  EXPECT_TRUE(Has(r.err, "Chat " + chat + ". Reply with: corvane chat send " + chat)) << r;
  EXPECT_EQ(r.out, "");
}

TEST_F(MaintainChatTest, ATurnThatOutlastsTheTimeOut) {
  auto r = Run({"maintain", "chat", "-p", "fastjson", "-m", "what next?", "--timeout", "1s"});
  EXPECT_EQ(r.code, 6) << r;
  std::string chat = OpenedChatID();
  EXPECT_TRUE(Has(r.err, "timed out waiting for operation to complete - chat " + chat +
                             " is still running; follow it with: corvane chat get " + chat))
      << r;

  // In JSON mode the one document says where the turn stands.
  r = Run({"maintain", "chat", "-p", "fastjson", "-m", "what next?", "--timeout", "1s",
           "--output-format", "json"});
  EXPECT_EQ(r.code, 6) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["chatId"], OpenedChatID());
  EXPECT_EQ(doc["events"][0]["type"], "session.start");
  EXPECT_EQ(doc["awaitingUser"], doc["state"] == "awaiting_input");
  EXPECT_EQ(doc["status"], "in_progress");
}

// A follow-up's turn is shown whole and alone, however the platform writes
// the message's user event: once its turn has begun its work, after a turn
// of another message's, or in one turn with another message.
TEST_F(MaintainChatTest, AFollowUpsTurnIsShownWhole) {
  auto ev = [](const std::string& id, const std::string& type, json payload) {
    return json{{"eventId", id},
                {"type", type},
                {"agentRunId", "mr-9"},
                {"payload", payload},
                {"timestamp", "2026-03-01T10:00:00Z"}};
  };
  auto delta = [&](const std::string& id, const std::string& text) {
    return ev(id, "assistant.delta", {{"delta", text}});
  };
  auto end = [&](const std::string& id) {
    return ev(id, "session.end", {{"finishReason", "done"}});
  };
  auto user = [&](const std::string& id, const std::string& m) {
    return ev(id, "user", {{"message", m}});
  };
  auto start = [&](const std::string& id) { return ev(id, "session.start", json::object()); };
  // The events after the follow-up is sent; "s" tokens are dropped for a
  // platform that writes no starts.
  const std::vector<std::pair<std::string, std::vector<json>>> orders = {
      {"its user event after the work began",
       {start("s1"), delta("d1", "FOLLOW-"), user("u1", "and then?"), delta("d2", "UP"),
        end("x1")}},
      {"another message's turn first",
       {start("s1"), user("uW", "other"), delta("dW", "OTHER"), end("xW"), start("s2"),
        user("u1", "and then?"), delta("d1", "FOLLOW-"), delta("d2", "UP"), end("x1")}},
      {"one turn for it and another message",
       {start("s1"), user("uW", "other"), user("u1", "and then?"), delta("d1", "FOLLOW-"),
        delta("d2", "UP"), end("x1")}},
  };
  for (const auto& [name, events] : orders) {
    for (bool starts : {true, false}) {
      SCOPED_TRACE(name + (starts ? ", with starts" : ", without starts"));
      std::vector<json> opening, followUp;
      if (starts) opening.push_back(start("s0"));
      opening.insert(opening.end(), {delta("d0", "Opening answer."), end("x0")});
      for (const json& e : events) {
        if (starts || e["type"] != "session.start") followUp.push_back(e);
      }
      Serve(fake::data::ChatDocument("mc-9", "success", fake::data::kProjectFastjson), opening,
            followUp);
      AtATerminal();
      auto r = Run({"maintain", "chat", "-p", "fastjson", "-m", "what next?"},
                   testing::Stdin::Of("and then?\n"));
      ASSERT_EQ(r.code, 0) << r;
      EXPECT_TRUE(Has(r.err, "  Opening answer.\n")) << r.err;
      EXPECT_TRUE(Has(r.err, "  FOLLOW-\n  UP\n")) << r.err;
      EXPECT_FALSE(Has(r.err, "OTHER")) << r.err;
    }
  }
}

// A turn that stops on a card ends with exit code 8 and the card, whether
// the record shows it or lags its feed.
TEST_F(MaintainChatTest, ATurnThatStopsOnACardTheRecordLags) {
  json running = fake::data::ChatDocument("mc-9", "running", fake::data::kProjectFastjson);
  running["state"] = "running";
  const std::vector<json> opening = {
      Ev("s0", "session.start", json::object()),
      Ev("d0", "assistant.delta", {{"delta", "Shall I scan?"}}),
      Ev("c0", "interrupt.start", {{"id", "card-9"}, {"data", {{"interruptType", "startScan"}}}}),
      Ev("x0", "session.end", {{"finishReason", "interrupt_pending"}})};
  for (bool jsonMode : {false, true}) {
    SCOPED_TRACE(jsonMode ? "JSON" : "text");
    Serve(running, opening);
    std::vector<std::string> args = {"maintain", "chat", "-p", "fastjson", "-m", "what next?"};
    if (jsonMode) args.insert(args.end(), {"--output-format", "json"});
    auto r = Run(args);
    EXPECT_EQ(r.code, 8) << r;
    EXPECT_FALSE(Has(r.out, "\"awaitingUser\": false")) << r.out;
    EXPECT_TRUE(Has(r.err, jsonMode ? "\"code\":\"waiting_for_answer\""
                                    : "the agent is waiting on a \"startScan\" decision the CLI "
                                      "cannot make"))
        << r;
    if (!jsonMode) {
      EXPECT_EQ(r.out, "Shall I scan?\n");
      EXPECT_TRUE(Has(r.err, "The agent is waiting on a \"startScan\" decision.")) << r.err;
    }
  }
}

// A follow-up whose turn may answer another message says so, in the words
// of the order; its text is known however the platform records it.
TEST_F(MaintainChatTest, AFollowUpsNoteAndItsRecordedText) {
  json done = fake::data::ChatDocument("mc-9", "success", fake::data::kProjectFastjson);
  const std::vector<json> opening = {Ev("s0", "session.start", json::object()),
                                     Ev("d0", "assistant.delta", {{"delta", "Opening answer."}}),
                                     Ev("x0", "session.end", {{"finishReason", "done"}})};
  struct Row {
    std::string name;
    std::vector<json> followUp;
    std::string shown;
    std::string note;  // empty: none
  };
  const std::vector<Row> rows = {
      {"another message waiting before it",
       {Ev("uW", "user", {{"message", "other"}}),
        Ev("uM", "user", {{"message", "and  then,  caf\u00e9?"}}),
        Ev("s1", "session.start", json::object()),
        Ev("d1", "assistant.delta", {{"delta", "FOR-W"}}),
        Ev("x1", "session.end", {{"finishReason", "done"}}),
        Ev("s2", "session.start", json::object()),
        Ev("d2", "assistant.delta", {{"delta", "FOR-M"}}),
        Ev("x2", "session.end", {{"finishReason", "done"}})},
       "  FOR-W\n",
       "Note: another message reached chat mc-9 before this turn started"},
      {"another message while its turn ran",
       {Ev("uM", "user", {{"message", "and  then,  caf\u00e9?"}}),
        Ev("s1", "session.start", json::object()), Ev("d1", "assistant.delta", {{"delta", "FOR-"}}),
        Ev("uW", "user", {{"message", "other"}}), Ev("d2", "assistant.delta", {{"delta", "M"}}),
        Ev("x1", "session.end", {{"finishReason", "done"}})},
       "  FOR-\n  M\n",
       "Note: another message reached chat mc-9 while this turn ran"},
      {"its text recorded in NFD with blanks collapsed, after another's turn",
       {Ev("s1", "session.start", json::object()), Ev("uW", "user", {{"message", "other"}}),
        Ev("d1", "assistant.delta", {{"delta", "FOR-W"}}),
        Ev("x1", "session.end", {{"finishReason", "done"}}),
        Ev("s2", "session.start", json::object()),
        Ev("uM", "user", {{"message", "and then, cafe\u0301?"}}),
        Ev("d2", "assistant.delta", {{"delta", "FOR-M"}}),
        Ev("x2", "session.end", {{"finishReason", "done"}})},
       "  FOR-M\n",
       ""},
      // What the rule does not know takes nothing away: the settled feed's
      // first turn, with the note where a sign disagreed.
      {"its text recorded in words the rule does not know",
       {Ev("uM", "user", {{"message", "[chat] and then, caf\u00e9? (sent by the CLI)"}}),
        Ev("s1", "session.start", json::object()),
        Ev("d1", "assistant.delta", {{"delta", "FOR-M"}}),
        Ev("x1", "session.end", {{"finishReason", "done"}})},
       "  FOR-M\n",
       "Note: another message reached chat mc-9 before this turn started"},
      {"the run changes inside its turn",
       {Ev("uM", "user", {{"message", "and then, caf\u00e9?"}}),
        Ev("s1", "session.start", json::object()), Ev("d1", "assistant.delta", {{"delta", "FOR-"}}),
        [] {
          json e = Ev("d2", "assistant.delta", {{"delta", "M"}});
          e["agentRunId"] = "mr-10";
          return e;
        }(),
        [] {
          json e = Ev("x1", "session.end", {{"finishReason", "done"}});
          e["agentRunId"] = "mr-10";
          return e;
        }()},
       "  FOR-\n  M\n",
       ""},
      {"the turn before's end recorded again",
       {Ev("uM", "user", {{"message", "and then, caf\u00e9?"}}),
        Ev("x0b", "session.end", {{"finishReason", "done"}}),
        Ev("s1", "session.start", json::object()),
        Ev("d1", "assistant.delta", {{"delta", "FOR-M"}}),
        Ev("x1", "session.end", {{"finishReason", "done"}})},
       "  FOR-M\n",
       ""},
      {"its message never recorded, another's in the turn",
       {Ev("s1", "session.start", json::object()), Ev("uW", "user", {{"message", "other"}}),
        Ev("d1", "assistant.delta", {{"delta", "FOR-W"}}),
        Ev("x1", "session.end", {{"finishReason", "done"}})},
       "  FOR-W\n",
       "Note: another message reached chat mc-9 before this turn started"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(done, opening, row.followUp);
    AtATerminal();
    auto r = Run({"maintain", "chat", "-p", "fastjson", "-m", "what next?"},
                 testing::Stdin::Of("and  then,  caf\u00e9?\n"));
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(Has(r.err, row.shown)) << r.err;
    EXPECT_EQ(Has(r.err, "Note: another message"), !row.note.empty()) << r.err;
    if (!row.note.empty()) {
      EXPECT_TRUE(Has(r.err, row.note)) << r.err;
    }
  }
}

// The opening message's own record in its turn is no other message's: no
// note on a chat it opened alone (the generated feed of seed 20261255).
// One the platform recorded in its own words is still the opening turn's.
TEST_F(MaintainChatTest, TheOpeningMessagesOwnRecordIsNoNote) {
  json done = fake::data::ChatDocument("mc-9", "success", fake::data::kProjectFastjson);
  for (const char* recorded : {"what  next?", "[maintain] what next?"}) {
    for (bool jsonMode : {false, true}) {
      SCOPED_TRACE(std::string(recorded) + (jsonMode ? ", JSON" : ", text"));
      Serve(done, {Ev("u0", "user", {{"message", recorded}}),
                   Ev("d0", "assistant.delta", {{"delta", "Scan first."}}),
                   Ev("x0", "session.end", {{"finishReason", "done"}})});
      std::vector<std::string> args = {"maintain", "chat", "-p", "fastjson", "-m", "what next?"};
      if (jsonMode) args.insert(args.end(), {"--output-format", "json"});
      auto r = Run(args);
      EXPECT_EQ(r.code, 0) << r;
      if (recorded == std::string("what  next?")) {
        EXPECT_FALSE(Has(r.err, "Note: another message")) << r.err;
      }
      if (!jsonMode) {
        EXPECT_EQ(r.out, "Scan first.\n");
      }
    }
  }
}

// The feeds the property test draws, a fixed sample of them, served in
// pages of a few events that grow by one each read once the message is
// out. maintain chat sends a message only when it opens the chat (text or
// JSON, the whole feed its turn's) or as a follow-up at a terminal once
// the turn before has ended (text only): so the feeds it can meet are the
// empty chat with no message before ours, and the idle one for a
// follow-up. The answer shown is the whole answer of the turn whose end
// was the newest event read, begun after the message went out; one
// sender's own; a card stops the turn there (exit 8, or asked at a
// terminal); the note where the turn holds another recorded message, and
// none for one sender where the feed shows no other message could be in it.
TEST_F(MaintainChatTest, KeepsToTheTurnsOfGeneratedFeeds) {
  namespace play = corvane::feedplay;
  const std::vector<std::string> notes = testing::OtherMessagesNotes("mc-9");
  // The printed lines of an answer, as one string without blanks.
  auto bare = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    }
    return out;
  };
  const size_t wanted = play::kSanitized ? 6 : 12;
  size_t opened = 0, followed = 0;
  for (uint64_t seed = 20261217; seed < 20263217 && (opened < wanted || followed < wanted);
       ++seed) {
    auto [k, p] = play::PlaySeed(seed, true, true);
    const bool opening = p.cursor == 0 && k.others != play::Others::beforeOurs;
    if (!opening && k.before != play::Before::idle) continue;
    if (opening ? opened >= wanted : followed >= wanted) continue;
    ++(opening ? opened : followed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + k.Name() +
                 "\n  feed: " + play::Describe(p.feed, p.cursor));
    const std::vector<json> history = play::Docs(p);
    const std::vector<std::string> texts = play::Answers(p);
    for (bool jsonMode : {false, true}) {
      if (jsonMode && !opening) continue;  // a conversation is text
      SCOPED_TRACE(jsonMode ? "JSON" : "text");
      auto sent = std::make_shared<std::atomic<bool>>(opening);
      auto shown = std::make_shared<std::atomic<size_t>>(p.cursor);
      ServeRecord(fake::data::ChatDocument("mc-9", "success", fake::data::kProjectFastjson), sent);
      Fake().Handle("GET", BackendPath("/api/v1/chats/mc-9/events"),
                    testing::GrowingFeed(history, sent, shown, 2 + seed % 4));
      std::vector<std::string> args = {
          "maintain", "chat", "-p", "fastjson", "-m", opening ? play::SentText(k) : "what next?"};
      if (jsonMode) args.insert(args.end(), {"--output-format", "json"});
      testing::Stdin in;
      canAskUser = stdinIsTerminal = stdoutIsTerminal = [] { return false; };
      if (!opening) {
        AtATerminal();
        in = testing::Stdin::Of(play::SentText(k) + "\n");
      }
      auto r = Run(args, in);
      size_t chosen = p.turns.size();
      for (size_t t = 0; t < p.turns.size(); ++t) {
        if (p.turns[t].end + 1 == shown->load() && p.turns[t].begin >= p.cursor) chosen = t;
      }
      ASSERT_LT(chosen, p.turns.size())
          << "the wait stopped at no end of a turn begun after the message: read " << shown->load()
          << " events\n"
          << r;
      const play::playedTurn& turn = p.turns[chosen];
      if (play::Alone(k)) {
        EXPECT_EQ(chosen, play::OwnTurn(p)) << "one sender is shown another turn";
      }
      // What this message's turn printed: a follow-up's after its prompt.
      std::string err = r.err;
      if (!opening) {
        size_t at = err.find("you> ");
        ASSERT_NE(at, std::string::npos) << r;
        err = err.substr(at + 5);
      }
      const bool note = Has(err, "Note: another message");
      if (note) {
        EXPECT_TRUE(Has(err, notes[0]) || Has(err, notes[1])) << err;
      }
      if (play::HoldsAnother(p, turn)) {
        EXPECT_TRUE(note) << "another message's answer without the note";
      }
      if (play::Alone(k) && !play::MayHoldAnother(p, turn)) {
        EXPECT_FALSE(note) << "a note where only this message can be: " << err;
      }
      if (jsonMode) {
        EXPECT_EQ(r.code, turn.card ? 8 : 0) << r;
        // A card's stop is the error document, as every card stop.
        if (turn.card) {
          EXPECT_TRUE(Has(err, "\"code\":\"waiting_for_answer\"")) << err;
          continue;
        }
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << "standard output is not one JSON document:\n" << r.out;
        EXPECT_EQ(doc["chatId"], "mc-9");
        continue;
      }
      if (opening) {
        // Without a terminal the answer is the output and a card ends the run.
        EXPECT_EQ(r.code, turn.card ? 8 : 0) << r;
        EXPECT_EQ(bare(r.out), bare(texts[chosen])) << r;
        if (turn.card) {
          EXPECT_TRUE(Has(err, "1. Which store?")) << err;
        }
        continue;
      }
      // At a terminal the answer is indented on stderr, tool lines aside;
      // a card is asked, and no answer to it (the input ended) ends the
      // conversation.
      EXPECT_EQ(r.code, 0) << r;
      std::string answer;
      for (const std::string& line : lib::base::Split(err, "\n")) {
        if (Has(line, "Which store?")) break;
        if (line.rfind("  ", 0) == 0 && line.rfind("  \u00b7 ", 0) != 0) answer += line;
      }
      // Shown as it comes, a turn the wait later passes over for another
      // message's record may have shown its first events: what follows
      // them is the turn's whole answer, and one sender's is it alone.
      if (play::Alone(k)) {
        EXPECT_EQ(bare(answer), bare(texts[chosen])) << err;
      } else {
        EXPECT_TRUE(bare(answer).ends_with(bare(texts[chosen]))) << err;
      }
      EXPECT_EQ(Has(err, "1. Which store?"), turn.card) << err;
    }
  }
  EXPECT_EQ(opened, wanted);
  EXPECT_EQ(followed, wanted);
}

TEST_F(MaintainChatTest, OpeningMessages) {
  struct Row {
    const char* name;
    bool terminal;
    std::vector<std::string> flags;
    testing::Stdin in;
    int code;
    json sent;  // the opening message; null: no chat opened
    std::string err;
  } rows[] = {
      {"piped",
       false,
       {},
       testing::Stdin::Of("  should we scan the lexer again?\n"),
       8,
       "should we scan the lexer again?",
       ""},
      {"empty pipe",
       false,
       {},
       testing::Stdin::Of(" \n"),
       1,
       nullptr,
       "provide an opening message with --message, or pipe it in on stdin"},
      {"empty line at a terminal", true, {}, testing::Stdin::Of("\n"), 0, nullptr, ""},
      {"json at a terminal",
       false,
       {"--output-format", "json"},
       {},
       1,
       nullptr,
       "provide an opening message with --message, or pipe it in on stdin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    if (row.terminal) AtATerminal();
    if (row.flags.size()) stdinIsTerminal = [] { return true; };
    std::vector<std::string> args = {"maintain", "chat", "-p", "fastjson"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = Run(args, row.in);
    EXPECT_EQ(r.code, row.code) << r;
    if (row.sent.is_null()) {
      EXPECT_EQ(Fake().Count("POST", kChats), 0u);
    } else {
      EXPECT_EQ(OpeningBody()["initialMessage"], row.sent);
    }
    EXPECT_TRUE(Has(r.err, row.err)) << r;
  }
}

}  // namespace
}  // namespace commands::maintain
