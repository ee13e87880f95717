// Tests of the `chat` commands, the live stream and the suggestions.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/chat.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/testing/growing_feed_test.h"
#include "internal/commands/testing/run_test.h"
#include "internal/config/config.h"
#include "internal/corvane/agentevents.h"
#include "internal/corvane/agentevents_play_test.h"
#include "internal/corvane/services.h"
#include "internal/corvane/transport.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/sys/pty_test.h"
#include "tests/fake/data.h"

namespace commands::chat {
namespace {

using nlohmann::json;
using testing::BackendPath;
namespace data = fake::data;

const std::string kChats = BackendPath("/api/v1/chats");

std::string chatPath(const std::string& id, const std::string& rest = "") {
  return kChats + "/" + id + rest;
}

json chatDoc(const std::string& id, const std::string& status, const std::string& project) {
  return data::ChatDocument(id, status, project);
}

std::string dataLine(const std::string& type, const json& payload) {
  return "data: " + json{{"type", type}, {"payload", payload}}.dump();
}

std::string delta(const std::string& text) {
  return dataLine("assistant.delta", {{"delta", text}});
}

std::string end(const std::string& reason) {
  return dataLine("session.end", {{"finishReason", reason}});
}

class ChatTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    turnSettleGrace = std::chrono::milliseconds(200);
    turnSettlePoll = std::chrono::milliseconds(1);
    sendWaitInterval = std::chrono::milliseconds(1);
    corvane::feedSettleMax = std::chrono::milliseconds(50);
  }
  void TearDown() override {
    corvane::feedSettleMax = std::chrono::seconds(30);
    CommandTest::TearDown();
  }
  // `chat create --sync` of a chat answered as `id`, whose stream sends `lines`.
  testing::RunResult Sync(const std::string& id, std::vector<std::string> lines,
                          const testing::Stdin& in = {}) {
    Fake().Enqueue("POST", kChats,
                   fake::Answer::JSON(200, chatDoc(id, "running", data::kProjectFastjson).dump()));
    Fake().Enqueue("GET", chatPath(id, "/events/stream"), fake::Answer::Stream(std::move(lines)));
    return Run({"chat", "create", "-p", data::kProjectFastjson, "-m", "hello", "--sync"}, in);
  }
};

// ---- shared routines

TEST(ChatRoutinesTest, FirstLine) {
  struct Row {
    std::string in;
    size_t width;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven chars", 12, "eleven chars"},
      {"abcdef", 3, "abc..."},
      {"one\ntwo", 10, "one"},
      {"one\r\ntwo", 10, "one"},
      {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9..."},  // characters, not bytes
      {"\u00e9\u00e9", 2, "\u00e9\u00e9"},
      {"", 5, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(firstLine(r.in, r.width), r.want) << r.in;
}

// The key is masked before the line is cut: across the cut it shows as the
// mask, never as its first characters.
TEST(ChatRoutinesTest, FirstLineMasksTheKeyBeforeTheCut) {
  for (const std::string key : {"k3y-7ab", "bars-key-123456"}) {
    lib::base::SetRedacted(key);
    const std::string shown = firstLine("message " + key + " tail", 10);
    lib::base::SetRedacted("");
    EXPECT_EQ(shown, "message **...") << key;
  }
}

TEST(ChatRoutinesTest, PayloadString) {
  json p = {{"a", ""}, {"b", 3}, {"c", "x"}, {"d", "y"}};
  EXPECT_EQ(payloadString(p, {"a", "b", "c", "d"}), "x");
  EXPECT_EQ(payloadString(p, {"a", "b"}), "");
  EXPECT_EQ(payloadString(json(), {"a"}), "");
}

TEST(ChatRoutinesTest, ChatWebURL) {
  config::Config cfg;
  cfg.BaseURL = "https://corvane.example.com/";
  corvane::Chat c;
  c.ID = "c 1";
  c.ProjectID = "p1";
  EXPECT_EQ(chatWebURL(&cfg, c), "https://corvane.example.com/projects/p1/agents?panelTab=c+1");
  c.ProjectID.clear();
  EXPECT_EQ(chatWebURL(&cfg, c), "");
  c.ProjectID = "p1";
  c.ID.clear();
  EXPECT_EQ(chatWebURL(&cfg, c), "");
}

TEST(ChatRoutinesTest, ChatTurns) {
  auto ev = [](const std::string& type, json payload = json::object()) {
    corvane::AgentRunEvent e;
    e.Type = type;
    e.Payload = corvane::AgentEventPayload(payload);
    return e;
  };
  std::vector<corvane::AgentRunEvent> events = {
      ev("session.start"),
      ev("assistant.delta", {{"delta", "Looking."}}),
      ev("tool.start"),
      ev("assistant.delta", {{"delta", "  "}}),
      ev("session.end"),
      ev("assistant.delta", {{"delta", "Still "}}),
      ev("assistant.delta", {{"delta", "going"}}),
  };
  auto turns = chatTurns(events);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].text, "Looking.");  // the last non-empty stretch
  EXPECT_TRUE(turns[0].ended);
  EXPECT_EQ(turns[1].text, "Still going");
  EXPECT_FALSE(turns[1].ended);
  EXPECT_TRUE(chatTurns({ev("user", {{"id", "m-1"}, {"message", "x"}})}).empty());
}

TEST(ChatRoutinesTest, SuggestionsFromEvents) {
  auto toolEnd = [](json payload) {
    corvane::AgentRunEvent e;
    e.Type = "tool.end";
    e.Payload = corvane::AgentEventPayload(payload);
    return e;
  };
  std::vector<corvane::AgentRunEvent> events = {
      toolEnd({{"name", "SuggestAction"},
               {"output",
                {{"toolType", "suggestPlanning"},
                 {"description", "Plan the cache"},
                 {"ctaLabel", "Plan it"},
                 {"rationale", "It is big"}}}}),
      toolEnd({{"name", "suggest_build_plan"}, {"output", {{"summary", "Build it"}}}}),
      toolEnd({{"name", "suggestAction"}, {"output", {{"toolType", "odd"}, {"prompt", "Do it"}}}}),
      toolEnd({{"name", "other"}, {"output", {{"toolType", "odd"}, {"prompt", "no"}}}}),
      toolEnd({{"name", "SuggestAction"}, {"output", {{"toolType", "suggestCoding"}}}}),
  };
  auto got = suggestionsFromEvents(events);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Type, "planning");
  EXPECT_EQ(got[0].Prompt, "Plan the cache");
  EXPECT_EQ(got[0].Title, "Plan it");
  EXPECT_EQ(got[0].Description, "It is big");
  EXPECT_EQ(got[1].Type, "buildPlan");
  EXPECT_EQ(got[1].Prompt, "Build it");
  EXPECT_EQ(got[2].Type, "coding");
  EXPECT_EQ(got[2].Prompt, "Do it");

  Suggestion plan{"planning", "", "", std::string(130, 'p'), ""};
  EXPECT_EQ(startSuggestionCommand(plan), "corvane plan create --project <project-id> --prompt \"" +
                                              std::string(120, 'p') + "...\"");
  EXPECT_EQ(startSuggestionCommand({"navigate", "", "", "look", ""}), "");
}

// ---- create and the live stream

TEST_F(ChatTest, CreateWithoutSyncSendsTheChatBody) {
  auto r = Run({"chat", "create", "-p", "fastjson", "-m", "How fast?", "--auto-start=false"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Chat created successfully!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Next Steps"), std::string::npos);
  EXPECT_NE(r.out.find("View details: corvane chat get "), std::string::npos);
  auto reqs = RequestsTo("POST", kChats);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Param("autoStart"), "false");
  json body = json::parse(reqs[0].body);
  EXPECT_EQ(body["projectId"], data::kProjectFastjson);
  EXPECT_EQ(body["inputData"]["task_type"], "chat");
  EXPECT_EQ(body["inputData"]["user_prompt"], "How fast?");
  EXPECT_EQ(body["inputData"]["chat_config"]["project_id"], data::kProjectFastjson);
}

TEST_F(ChatTest, CreateSyncInJSONDoesNotStream) {
  auto r = Run({"--output-format", "json", "chat", "create", "-p", data::kProjectFastjson, "-m",
                "hi", "--sync"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["projectId"], data::kProjectFastjson);
  EXPECT_NE(doc["webUrl"].get<std::string>().find("/agents?panelTab="), std::string::npos);
  for (const auto& req : Fake().Requests()) {
    EXPECT_EQ(req.path.find("/events/stream"), std::string::npos);
  }
}

TEST_F(ChatTest, CreateRefusesAnEmptyMessage) {
  auto r =
      Run({"chat", "create", "-p", data::kProjectFastjson, "-m", "-"}, testing::Stdin::Of(" \n"));
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("the message is empty: pass -m \"<text>\", or -m - with the text on stdin"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(RequestsTo("POST", kChats).empty());
}

TEST_F(ChatTest, StreamPrintsDeltasToolsAndCost) {
  auto r = Sync(
      "c-1", {": keep-alive", "data:{\"type\":\"assistant.delta\",\"payload\":{\"delta\":\"NO\"}}",
              "data: not json", "event: message", delta("Hel"), delta("lo"),
              dataLine("assistant.end", {{"costUsd", 0.01234}, {"contextUsedPct", 42.6}}),
              dataLine("tool.start", {{"name", "Read"}, {"input", {{"file_path", "a.go"}}}}),
              dataLine("tool.start", {{"name", "Grep"}, {"input", {{"path", ""}}}}),
              dataLine("tool.start", {{"name", "Bash"}}), delta("bad\x1b[2Jtext\tand\nlines"),
              end("done")});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(
      r.out.find("Streaming chat output...\n\nHello\n[run cost so far $0.0123, context 43%]\n\n"
                 "[Read: a.go]\n[Grep: ]\n[Bash]\nbad[2Jtext\tand\nlines"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("NO"), std::string::npos);
  auto reqs = RequestsTo("GET", chatPath("c-1", "/events/stream"));
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + testing::kAPIKey);
  EXPECT_EQ(reqs[0].Header("Accept"), "text/event-stream");
  EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.out.find(testing::kAPIKey), std::string::npos);
  EXPECT_EQ(r.err.find(testing::kAPIKey), std::string::npos);
}

TEST_F(ChatTest, StreamEndings) {
  struct Row {
    std::vector<std::string> lines;
    int code;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{delta("x"), dataLine("run.end", {{"finish_reason", "done"}})}, 0, ""},
      {{delta("x"), end("error")},
       1,
       "chat streaming error: the agent stopped with an error (error)"},
      {{end("blocked")}, 1, "chat streaming error: the agent was blocked (blocked)"},
      {{end("turn_complete")}, 0, ""},
      {{delta("no end event")}, 0, ""},
  };
  for (const Row& row : rows) {
    auto r = Sync("c-1", row.lines);
    EXPECT_EQ(r.code, row.code) << r;
    if (!row.err.empty()) {
      EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
  }
}

// However the stream ends, the answer ends its line, so the prompt (or what
// follows) starts on a line of its own; an answer that ended its own line
// gets no other.
TEST_F(ChatTest, StreamedAnswerEndsOnALineOfItsOwn) {
  struct Row {
    std::vector<std::string> lines;
    std::string tail;
  };
  const std::vector<Row> rows = {
      {{delta("Hel"), delta("lo"), end("done")}, "\n\nHello\n"},
      {{delta("Hello"), dataLine("run.end", {{"finish_reason", "done"}})}, "\n\nHello\n"},
      {{delta("Hello")}, "\n\nHello\n"},
      {{delta("Hello\n"), end("done")}, "\n\nHello\n"},
      {{delta("Hello"), dataLine("tool.start", {{"name", "Read"}}), end("done")},
       "\n\nHello\n[Read]\n"},
      {{delta("Hello"), end("error")}, "\n\nHello\n"},
  };
  for (const Row& row : rows) {
    auto r = Sync("c-1", row.lines);
    ASSERT_GE(r.out.size(), row.tail.size()) << r;
    EXPECT_EQ(r.out.substr(r.out.size() - row.tail.size()), row.tail) << r.out;
  }
}

TEST_F(ChatTest, StreamStatusAndDroppedConnection) {
  Fake().Enqueue("POST", kChats,
                 fake::Answer::JSON(200, chatDoc("c-2", "running", data::kProjectFastjson).dump()));
  Fake().Enqueue("GET", chatPath("c-2", "/events/stream"), fake::Answer::JSON(503, "{}"));
  auto r = Run({"chat", "create", "-p", data::kProjectFastjson, "-m", "hi", "--sync"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("chat streaming error: chat stream returned status 503"), std::string::npos)
      << r.err;

  Fake().Enqueue("POST", kChats,
                 fake::Answer::JSON(200, chatDoc("c-3", "running", data::kProjectFastjson).dump()));
  fake::Answer cut = fake::Answer::Stream({delta("partial")});
  cut.drop = true;
  Fake().Enqueue("GET", chatPath("c-3", "/events/stream"), cut);
  r = Run({"chat", "create", "-p", data::kProjectFastjson, "-m", "hi", "--sync"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.out.find("partial"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("chat streaming error: error reading stream: "), std::string::npos) << r.err;
}

TEST_F(ChatTest, StreamCardsOfEachKind) {
  auto r = Sync(
      "c-1",
      {dataLine("tool.start", json::parse(R"({"name": "AskUser", "input": {"question": "Which one?",
                 "options": ["a", {"label": "b"}]}})")),
       dataLine("interrupt.start", json::parse(R"({"data": {"interruptType": "optionsBundle",
                 "modifiedMarkdown": "First para.\n\nSecond para."}})")),
       dataLine("tool.end", json::parse(R"({"name": "SuggestAction", "output": {"toolType":
                 "suggestCoding", "prompt": "Write the test", "ctaLabel": "Start coding"}})")),
       end("done")});
  ASSERT_EQ(r.code, 0) << r;
  const std::string hint = "Answer with: corvane chat answer c-1 --answer ";
  EXPECT_NE(
      r.out.find("\nAskUser\nWhich one?\n     1) a\n     2) b\n" + hint + "<number or text>\n\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nAskUser\nFirst para.\n" + hint + "\"<text>\"\n\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nSuggestAction\nStart coding\nSuggested prompt: Write the test\n\n"),
            std::string::npos)
      << r.out;
}

// The stream ends on a pending card: the turn is read until the card shows.
TEST_F(ChatTest, StreamEndsOnAPendingCard) {
  // The awaiting chat reads "running" once, then parks on its card. The wait
  // ends as soon as the card shows: a loaded machine gets room to read it
  // twice.
  turnSettleGrace = std::chrono::seconds(5);
  auto r = Sync(data::kChatAwaitingID, {delta("Let me check."), end("interrupt_pending")});
  EXPECT_EQ(r.code, 8) << r;
  EXPECT_NE(r.err.find("The agent proposes this rule:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("waiting for an answer: the agent is waiting for an answer"),
            std::string::npos);
  EXPECT_NE(r.err.find(std::string("Answer it with 'corvane chat answer ") + data::kChatAwaitingID +
                       "', or read it with 'corvane chat messages " + data::kChatAwaitingID + "'"),
            std::string::npos)
      << r.err;
  EXPECT_GE(RequestsTo("GET", chatPath(data::kChatAwaitingID)).size(), 2u);
}

TEST_F(ChatTest, PendingCardThatCannotBeRead) {
  for (int i = 0; i < 50; ++i) {
    Fake().Enqueue("GET", chatPath("c-9"), fake::Answer::JSON(400, R"({"detail":"bad"})"));
  }
  // Without a card seen on the stream: the command cannot tell.
  auto r = Sync("c-9", {end("interrupt_pending")});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("chat streaming error: cannot tell whether chat c-9 is waiting on a card: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; check with 'corvane chat answer c-9'"), std::string::npos) << r.err;

  // With a card seen: still exit code 8.
  r = Sync("c-9",
           {dataLine("interrupt.start", json::parse(R"({"data": {"interruptType": "optionsBundle",
                     "questions": [{"question": "Go?"}]}})")),
            end("interrupt_pending")});
  EXPECT_EQ(r.code, 8) << r;
}

// A script's standard input is never read for the offer: even an answer
// waiting on the pipe is not taken, so a silent open pipe cannot hold it.
TEST_F(ChatTest, SuggestionOfferWithoutATerminalSkips) {
  std::vector<std::string> lines = {
      dataLine("tool.start", {{"name", "SuggestPlanningSession"},
                              {"input", {{"title", "Cache plan"}, {"prompt", "Plan the cache"}}}}),
      end("done")};
  auto r = Sync("c-1", lines, testing::Stdin::Of("1\n"));
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("[SuggestPlanningSession]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Planning Session Suggested\n\n  Title:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1. Start Planning - Create a plan to break this down into steps\n"),
            std::string::npos);
  EXPECT_NE(r.out.find(std::string("Skipped. You can create a plan later using:\n  corvane plan "
                                   "create --project ") +
                       data::kProjectFastjson + " --prompt \"...\""),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("> "), std::string::npos);
  EXPECT_TRUE(RequestsTo("POST", BackendPath("/api/v1/quests")).empty());

  // --skip-interaction makes no offer at all.
  Fake().Enqueue("POST", kChats,
                 fake::Answer::JSON(200, chatDoc("c-1", "running", data::kProjectFastjson).dump()));
  Fake().Enqueue("GET", chatPath("c-1", "/events/stream"), fake::Answer::Stream(lines));
  r = Run(
      {"chat", "create", "-p", data::kProjectFastjson, "-m", "x", "--sync", "--skip-interaction"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out.find("Session Suggested"), std::string::npos) << r.out;
}

// Ctrl-C at the offer, at a terminal, ends with the cancellation error,
// and no plan is made.
TEST_F(ChatTest, CtrlCAtTheSuggestionOfferIsACancellation) {
  auto cfg = config::LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  ASSERT_TRUE(corvane::ConfigureTLS(fake::CAFile(), true).ok());
  auto services = corvane::NewServices(std::make_shared<config::Config>(*cfg));
  auto [master, slave] = lib::sys::testing::OpenPty();
  ASSERT_GE(slave, 0);
  std::ostringstream out, err;
  cliio::Streams old = cliio::SetStreams({&out, &err, slave});
  auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context::Background());
  std::thread interrupt([&, cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  Suggestion s;
  s.Type = "planning";
  s.Title = "Cache plan";
  s.Prompt = "Plan the cache";
  s.ProjectID = data::kProjectFastjson;
  lib::base::Status st = handleSuggestions(ctx, &*cfg, {s}, *services->Revuz, nullptr);
  interrupt.join();
  cliio::SetStreams(old);
  close(slave);
  close(master);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(lib::base::Is(st.error(), lib::base::ErrCanceled)) << st.error().Text();
  EXPECT_NE(out.str().find("> "), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Skipped."), std::string::npos) << out.str();
  EXPECT_TRUE(RequestsTo("POST", BackendPath("/api/v1/quests")).empty());
}

// A stream held open by the fake: the delta is on standard output while
// the stream still runs.
TEST_F(ChatTest, DeltasReachStandardOutputBeforeTheStreamEnds) {
  auto cfg = config::LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  ASSERT_TRUE(corvane::ConfigureTLS(fake::CAFile(), true).ok());
  auto services = corvane::NewServices(std::make_shared<config::Config>(*cfg));

  struct watchedBuf : std::stringbuf {
    std::mutex mu;
    std::condition_variable cv;
    std::string seen;
    int sync() override {
      std::lock_guard<std::mutex> l(mu);
      seen = str();
      cv.notify_all();
      return 0;
    }
  } buf;
  std::ostream out(&buf);
  std::ostringstream err;
  cliio::Streams old = cliio::SetStreams({&out, &err, cliio::StdinFd()});

  Fake().Enqueue("GET", chatPath("c-1", "/events/stream"),
                 fake::Answer::Stream({delta("first words")}, /*holdOpen=*/true));
  lib::base::Result<std::vector<Suggestion>> result = std::vector<Suggestion>{};
  std::thread reader([&] {
    result = streamChatSession(lib::base::Context::Background(), *cfg, "c-1", *services->Agents);
  });
  bool shown = false;
  {
    std::unique_lock<std::mutex> l(buf.mu);
    shown = buf.cv.wait_for(l, std::chrono::seconds(30),
                            [&] { return buf.seen.find("first words") != std::string::npos; });
  }
  Fake().ReleaseStreams();
  reader.join();
  cliio::SetStreams(old);
  EXPECT_TRUE(shown) << "the delta was not written while the stream was open";
  EXPECT_TRUE(result.ok());
}

// ---- send

json eventDoc(const std::string& id, const std::string& type, json payload) {
  return {{"eventId", id},
          {"type", type},
          {"agentRunId", "r-5"},
          {"payload", payload},
          {"timestamp", "2026-03-01T10:00:00Z"}};
}

json feed(std::vector<json> docs) {
  return {{"docs", docs}, {"hasMore", false}, {"nextCursor", nullptr}};
}

TEST_F(ChatTest, SendWaitRebuildsTheAnswerFromAGrowingFeed) {
  json before = chatDoc("c-5", "success", data::kProjectFastjson);
  before["lastEventId"] = "e0";
  json after = before;
  after["finishReason"] = "done";
  Fake().Enqueue("GET", chatPath("c-5"), fake::Answer::JSON(200, before.dump()));
  Fake().Enqueue("POST", chatPath("c-5", "/respond"), fake::Answer::JSON(200, before.dump()));
  json e0 = eventDoc("e0", "session.end", json::object());
  json own = eventDoc("e0b", "user", {{"id", "m-1"}, {"message", "hi"}});
  json e1 = eventDoc("e1", "assistant.delta", {{"delta", "Hello"}});
  // The feed is read before sending even where the chat names its newest
  // event: the record may lag, the feed tells what came last.
  Fake().Enqueue("GET", chatPath("c-5", "/events"), fake::Answer::JSON(200, feed({e0}).dump()));
  Fake().Enqueue("GET", chatPath("c-5", "/events"),
                 fake::Answer::JSON(200, feed({e0, own, e1}).dump()));
  Fake().Enqueue(
      "GET", chatPath("c-5", "/events"),
      fake::Answer::JSON(200, feed({e0, own, e1, eventDoc("e2", "tool.start", {{"name", "Read"}}),
                                    eventDoc("e3", "assistant.delta", {{"delta", "world\n"}}),
                                    eventDoc("e4", "assistant.end", json::object()),
                                    eventDoc("e5", "session.end", {{"finishReason", "done"}})})
                                  .dump()));
  Fake().Enqueue("GET", chatPath("c-5"), fake::Answer::JSON(200, after.dump()));
  auto r = Run({"chat", "send", "c-5", "-m", "hi", "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Hello\n\nworld\n");
  EXPECT_NE(r.err.find("Waiting for the agent to answer (timeout 10m0s)..."), std::string::npos);
  EXPECT_EQ(RequestsTo("GET", chatPath("c-5", "/events")).size(), 3u);
  json sent = json::parse(RequestsTo("POST", chatPath("c-5", "/respond")).at(0).body);
  EXPECT_EQ(sent["inputData"]["user_prompt"], "hi");
}

// A chat created and at once sent to prints the second answer, not the
// first turn's, which was still running when the send began.
TEST_F(ChatTest, SendWaitRightAfterCreatePrintsTheSecondAnswer) {
  auto created = Run({"--output-format", "json", "chat", "create", "-p", "fastjson", "-m",
                      "Profile the tokenizer"});
  ASSERT_EQ(created.code, 0) << created;
  const std::string id = json::parse(created.out)["id"];
  auto r = Run({"chat", "send", id, "-m", "-", "--wait", "--timeout", "1m"},
               testing::Stdin::Of("Now the parser"));
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "I looked into \"Now the parser\" in fastjson: the work is done and the details are in "
            "the changes above.\n");
}

// Only the turn end after the sent message's own user event counts: the end
// of a turn that was running when the message went out does not.
TEST_F(ChatTest, SendWaitSkipsTheEndOfTheTurnBeforeItsMessage) {
  json chat = chatDoc("c-5", "running", data::kProjectFastjson);
  Fake().Handle("GET", chatPath("c-5"), [chat](const fake::LoggedRequest&) {
    return fake::Answer::JSON(200, chat.dump());
  });
  Fake().Enqueue("POST", chatPath("c-5", "/respond"), fake::Answer::JSON(200, chat.dump()));
  json start = eventDoc("e0", "session.start", json::object());
  Fake().Enqueue("GET", chatPath("c-5", "/events"), fake::Answer::JSON(200, feed({start}).dump()));
  std::string all = feed({start, eventDoc("e1", "assistant.delta", {{"delta", "Old answer"}}),
                          eventDoc("e2", "session.end", {{"finishReason", "done"}}),
                          eventDoc("e3", "user", {{"id", "m-1"}, {"message", "someone else"}}),
                          eventDoc("e4", "user", {{"id", "m-2"}, {"message", "  next  "}}),
                          eventDoc("e5", "session.start", json::object()),
                          eventDoc("e6", "assistant.delta", {{"delta", "New answer"}}),
                          eventDoc("e7", "session.end", {{"finishReason", "done"}})})
                        .dump();
  Fake().Handle("GET", chatPath("c-5", "/events"),
                [all](const fake::LoggedRequest&) { return fake::Answer::JSON(200, all); });
  auto r = Run({"chat", "send", "c-5", "-m", "next", "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "New answer\n");
}

TEST_F(ChatTest, SendWaitTimesOutWithThePartialAnswerInJSON) {
  json chat = chatDoc("c-5", "success", data::kProjectFastjson);
  chat["lastEventId"] = "e0";
  Fake().Enqueue("GET", chatPath("c-5"), fake::Answer::JSON(200, chat.dump()));
  Fake().Enqueue("POST", chatPath("c-5", "/respond"), fake::Answer::JSON(200, chat.dump()));
  json e0 = eventDoc("e0", "session.end", json::object());
  std::string slow = feed({e0, eventDoc("e0b", "user", {{"id", "m-1"}, {"message", "hi"}}),
                           eventDoc("e1", "assistant.delta", {{"delta", " half "}})})
                         .dump();
  Fake().Enqueue("GET", chatPath("c-5", "/events"), fake::Answer::JSON(200, feed({e0}).dump()));
  Fake().Handle("GET", chatPath("c-5", "/events"),
                [slow](const fake::LoggedRequest&) { return fake::Answer::JSON(200, slow); });
  auto r = Run({"--output-format", "json", "chat", "send", "c-5", "-m", "hi", "--wait", "--timeout",
                "20ms"});
  EXPECT_EQ(r.code, 6) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["answer"], "half");
  EXPECT_EQ(doc["chatId"], "c-5");
}

// A stand-in platform that answers only what the documents describe: the
// chat c-1, its message route and its feed, nothing else. Its feed holds the
// first `before` events of `history` until the message is sent, then all.
class SendStandInTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    standIn = fake::MustStart(fake::HTTPS());
    SetEnv("CORVANE_BASE_URL", standIn->BaseURL());
  }
  void TearDown() override {
    standIn->Stop();
    ChatTest::TearDown();
  }
  void Serve(const json& chat, const std::vector<json>& history, size_t before) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    standIn->Handle("GET", chatPath("c-1"), [chat](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, chat.dump());
    });
    standIn->Handle("POST", chatPath("c-1", "/respond"), [chat, sent](const fake::LoggedRequest&) {
      *sent = true;
      return fake::Answer::JSON(200, chat.dump());
    });
    standIn->Handle(
        "GET", chatPath("c-1", "/events"), [history, before, sent](const fake::LoggedRequest&) {
          size_t n = *sent ? history.size() : std::min(before, history.size());
          return fake::Answer::JSON(200, feed({history.begin(), history.begin() + n}).dump());
        });
  }
  // As Serve, but the chat reads as `after` once the message is sent, and
  // the feed grows as testing::GrowingFeed has it.
  void ServeGrowing(const json& chat, const json& after, const std::vector<json>& history,
                    size_t before, size_t pageSize = 0) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    auto shown = std::make_shared<std::atomic<size_t>>(std::min(before, history.size()));
    standIn->Handle("GET", chatPath("c-1"), [chat, after, sent](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, (*sent ? after : chat).dump());
    });
    standIn->Handle("POST", chatPath("c-1", "/respond"), [chat, sent](const fake::LoggedRequest&) {
      *sent = true;
      return fake::Answer::JSON(200, chat.dump());
    });
    standIn->Handle("GET", chatPath("c-1", "/events"),
                    testing::GrowingFeed(history, sent, shown, pageSize));
  }
  // The chat c-1 read as `chat`, its message route, and its feed answered
  // by `events` given whether the message is in: the flag it sets, returned.
  std::shared_ptr<std::atomic<bool>> ServeFeed(const json& chat,
                                               std::function<fake::Answer(bool sent)> events) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    standIn->Handle("GET", chatPath("c-1"), [chat](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, chat.dump());
    });
    standIn->Handle("POST", chatPath("c-1", "/respond"), [chat, sent](const fake::LoggedRequest&) {
      *sent = true;
      return fake::Answer::JSON(200, chat.dump());
    });
    standIn->Handle("GET", chatPath("c-1", "/events"),
                    [sent, events](const fake::LoggedRequest&) { return events(*sent); });
    return sent;
  }
  // What `chat send --wait` prints for the feeds of `seeds`, against what
  // the played platform's turns truly answer.
  void KeepsToTheTurnsOf(const std::vector<uint64_t>& seeds, bool unknown);
  // How many feed reads came before the message was sent.
  size_t FeedReadsBeforeSending() const {
    size_t n = 0;
    for (const fake::LoggedRequest& r : standIn->Requests()) {
      if (r.method == "POST") break;
      if (r.path == chatPath("c-1", "/events")) ++n;
    }
    return n;
  }
  static json Chat(const std::string& state, const std::string& lastEventID,
                   const std::string& finishReason = "") {
    json c = chatDoc("c-1", state == "awaiting_input" ? "running" : state, "p-1");
    c["state"] = state;
    if (!lastEventID.empty()) c["lastEventId"] = lastEventID;
    if (!finishReason.empty()) c["finishReason"] = finishReason;
    return c;
  }
  std::unique_ptr<fake::Server> standIn;
};

json userEv(const std::string& id, const std::string& message) {
  return eventDoc(id, "user", {{"id", "m-" + id}, {"message", message}});
}
json startEv(const std::string& id) {
  return eventDoc(id, "session.start", json::object());
}
json deltaEv(const std::string& id, const std::string& text) {
  return eventDoc(id, "assistant.delta", {{"delta", text}});
}
json endEv(const std::string& id) {
  return eventDoc(id, "session.end", {{"status", "success"}, {"finishReason", "done"}});
}

// The turn that answers a message, found from what the documents promise:
// the cursor and the chat's state before sending, and the message's own
// `user` event where the feed records one.
TEST_F(SendStandInTest, WaitPrintsTheAnswerOfItsOwnTurn) {
  // One history, two sends 0.3 s apart: B's message arrives while A's turn
  // runs; the platform records it as it comes (usersAtOnce), as its turn
  // starts (usersLater), or not at all (noUsers).
  const std::vector<json> usersAtOnce = {endEv("e0"),
                                         userEv("uA", "A"),
                                         startEv("sA"),
                                         deltaEv("dA1", "ANSWER-"),
                                         userEv("uB", "B"),
                                         deltaEv("dA2", "A"),
                                         endEv("xA"),
                                         startEv("sB"),
                                         deltaEv("dB", "ANSWER-B"),
                                         endEv("xB")};
  const std::vector<json> usersLater = {
      endEv("e0"), userEv("uA", "A"), startEv("sA"), deltaEv("dA1", "ANSWER-"), deltaEv("dA2", "A"),
      endEv("xA"), userEv("uB", "B"), startEv("sB"), deltaEv("dB", "ANSWER-B"), endEv("xB")};
  const std::vector<json> noUsers = {
      endEv("e0"), startEv("sA"), deltaEv("dA1", "ANSWER-"), deltaEv("dA2", "A"),
      endEv("xA"), startEv("sB"), deltaEv("dB", "ANSWER-B"), endEv("xB")};
  // A turn still running when the message went out, which ends after it.
  const std::vector<json> running = {
      startEv("s0"), deltaEv("d0", "Old "), deltaEv("d0b", "answer."),
      endEv("x0"),   startEv("s1"),         deltaEv("d1", "New answer."),
      endEv("x1")};
  std::vector<json> runningWithUser = running;
  runningWithUser.insert(runningWithUser.begin() + 2, userEv("u1", "more"));
  struct Row {
    std::string name;
    json chat;
    std::vector<json> history;
    size_t before;  // the events in the feed before the message is sent
    std::string message;
    std::string out;
    size_t feedReadsBeforeSending;  // one: the feed tells what the record may not
  };
  const std::vector<Row> rows = {
      {"the documents' user event and no other",
       Chat("success", "e0"),
       {endEv("e0"), userEv("u1", "more"), startEv("s1"), deltaEv("d1", "The answer."),
        endEv("x1")},
       1,
       "more",
       "The answer.\n",
       1},
      {"no user event at all: the first turn that ends after the cursor",
       Chat("success", ""),
       {endEv("e0"), startEv("s1"), deltaEv("d1", "The answer."), endEv("x1")},
       1,
       "more",
       "The answer.\n",
       1},
      {"an empty feed before the message",
       Chat("pending", ""),
       {startEv("s1"), deltaEv("d1", "The answer."), endEv("x1")},
       0,
       "more",
       "The answer.\n",
       1},
      {"a chat parked on a card is not running a turn",
       Chat("awaiting_input", "e0", "interrupt_pending"),
       {endEv("e0"), startEv("s1"), deltaEv("d1", "The answer."), endEv("x1")},
       1,
       "more",
       "The answer.\n",
       1},
      {"a previous turn ending after the send", Chat("running", "d0"), running, 2, "more",
       "New answer.\n", 1},
      {"a previous turn ending after the send, cursor from the feed", Chat("running", ""), running,
       2, "more", "New answer.\n", 1},
      {"a previous turn ending after the send, with user events", Chat("running", "d0"),
       runningWithUser, 2, "more", "New answer.\n", 1},
      {"the first of two quick sends", Chat("success", "e0"), usersAtOnce, 1, "A", "ANSWER-A\n", 1},
      {"the second of two quick sends", Chat("running", "dA1"), usersAtOnce, 4, "B", "ANSWER-B\n",
       1},
      {"the first of two quick sends, users recorded later", Chat("success", "e0"), usersLater, 1,
       "A", "ANSWER-A\n", 1},
      {"the second of two quick sends, users recorded later", Chat("running", "dA1"), usersLater, 4,
       "B", "ANSWER-B\n", 1},
      {"the first of two quick sends, no user events", Chat("success", "e0"), noUsers, 1, "A",
       "ANSWER-A\n", 1},
      {"the second of two quick sends, no user events", Chat("running", "dA1"), noUsers, 3, "B",
       "ANSWER-B\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    standIn->ClearRequests();
    Serve(row.chat, row.history, row.before);
    auto r = Run({"chat", "send", "c-1", "-m", row.message, "--wait", "--timeout", "10s"});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(FeedReadsBeforeSending(), row.feedReadsBeforeSending);
  }
}

// Every order the documents allow, from a stand-in platform written from
// them. Its dimensions: where a message's user event is written (on
// receipt, right after its turn's "session.start", later inside its turn
// once the work began, or never); whether "session.start" is written; how
// the chat stands as the message goes out (idle, an empty feed, a turn
// running that ends after the send, that turn with another message waiting,
// a record that lags its feed, a null state, parked on a card); whether
// the platform runs one turn a message or one turn for every message
// waiting as it begins; one sender, or two 0.3 s apart (the second's
// message arriving before the first's turn begins, or while it works).
enum class Users { onReceipt, atStart, afterWork, never };
enum class Before { idle, empty, running, runningWaiting, lagging, nullState, parked };
enum class Senders { one, twoBeforeTurn, twoDuringTurn };

struct orderCase {
  Users users;
  bool starts;
  Before before;
  Senders senders;
  bool turnForAll;  // one turn answers every message waiting as it begins
  std::string Name() const {
    const char* u[] = {"user on receipt", "user at its start", "user after work began",
                       "no user event"};
    const char* b[] = {
        "idle",           "empty feed", "running",         "running, another waiting",
        "record lagging", "null state", "parked on a card"};
    const char* s[] = {"one sender", "two senders before the first turn",
                       "two senders, the second during the first turn"};
    return std::string(u[static_cast<int>(users)]) + (starts ? ", starts" : ", no starts") + ", " +
           b[static_cast<int>(before)] + ", " + s[static_cast<int>(senders)] +
           (turnForAll ? ", one turn for all waiting" : ", one turn a message");
  }
};

// The history a stand-in writes for a case, and where each sender's feed
// stood as it sent.
struct standInRun {
  std::vector<json> history;
  struct sender {
    std::string message;
    size_t cursor;  // events in the feed as it sent
  };
  std::vector<sender> senders;
};

class standInPlatform {
 public:
  explicit standInPlatform(const orderCase& c) : c_(c) {}

  standInRun Play() {
    const bool running = c_.before == Before::running || c_.before == Before::runningWaiting;
    if (c_.before != Before::empty) {
      receive("O");
      beginTurn({"O"}, "Old ");
      if (c_.before == Before::parked) {
        // The turn before stopped on a card; the message goes beside it.
        add(eventDoc("iO", "interrupt.start",
                     {{"id", "card-1"}, {"data", {{"interruptType", "startScan"}}}}));
        add(eventDoc("xO", "session.end", {{"finishReason", "interrupt_pending"}}));
      } else if (!running) {
        endTurn("answer.", "O");
      }
    }
    if (c_.before == Before::runningWaiting) receive("W");
    if (c_.senders == Senders::one) {
      send("M");
    } else {
      send("A");
      if (c_.senders == Senders::twoBeforeTurn) send("B");
    }
    if (running) endTurn("answer.", "O");
    if (c_.senders == Senders::twoDuringTurn) {
      // A's turn begins at once; B's message comes while it works.
      beginTurn({"A"}, "ANSWER-");
      send("B");
      endTurn("A", "A");
    }
    while (!waiting_.empty()) {
      std::vector<std::string> group = waiting_;
      if (!c_.turnForAll) group.resize(1);
      std::string tag = lib::base::Join(group, "+");
      beginTurn(group, "ANSWER-");
      endTurn(tag, tag);
    }
    return run_;
  }

 private:
  void add(const json& ev) { run_.history.push_back(ev); }
  // A message reaches the platform, from no sender of this test or from one.
  void receive(const std::string& m) {
    if (c_.users == Users::onReceipt) add(userEv("u" + m, m));
    waiting_.push_back(m);
  }
  void send(const std::string& m) {
    run_.senders.push_back({m, run_.history.size()});
    receive(m);
  }
  void beginTurn(const std::vector<std::string>& group, const std::string& first) {
    for (const std::string& m : group) std::erase(waiting_, m);
    const std::string tag = lib::base::Join(group, "+");
    if (c_.starts) add(startEv("s" + tag));
    if (c_.users == Users::atStart) {
      for (const std::string& m : group) add(userEv("u" + m, m));
    }
    add(deltaEv("d" + tag + "1", first));
    if (c_.users == Users::afterWork) {
      for (const std::string& m : group) add(userEv("u" + m, m));
    }
  }
  void endTurn(const std::string& last, const std::string& tag) {
    add(deltaEv("d" + tag + "2", last));
    add(endEv("x" + tag));
  }

  orderCase c_;
  standInRun run_;
  std::vector<std::string> waiting_;
};

// What the rule gives a sender of `message` in a case: the answer it prints
// and whether the note goes with it.
struct outcome {
  std::string answer;
  bool note;
  bool during = false;  // the note says the other message came while the turn ran
};
outcome expectedOutcome(const orderCase& c, const std::string& message) {
  // The messages that wait together for a turn, in the order they came.
  std::vector<std::string> queue;
  if (c.before == Before::runningWaiting) queue = {"W", "M"};
  if (c.senders == Senders::twoBeforeTurn) queue = {"A", "B"};
  const bool shares = queue.size() == 2;
  const bool ahead = shares && queue[1] == message;  // another message waits ahead of it
  const std::string other = shares ? queue[ahead ? 0 : 1] : "";
  std::string own = message;
  if (shares && c.turnForAll) own = queue[0] + "+" + queue[1];
  // Its own turn's answer, except where the feed cannot tell: a message
  // recorded on receipt behind another takes the first turn that begins
  // after it, and a feed that records no message takes the first turn.
  std::string answer = "ANSWER-" + own;
  if (ahead && !c.turnForAll && (c.users == Users::onReceipt || c.users == Users::never)) {
    answer = "ANSWER-" + other;
  }
  bool note = false, during = false;
  if (c.users == Users::onReceipt) {
    // Another message recorded before the turn began, or inside it.
    during = c.senders == Senders::twoDuringTurn && message == "A";
    note = shares || during;
  } else if (c.users != Users::never) {
    // The turn holds the other message's event.
    note = shares && c.turnForAll;
  }
  return {answer, note, during};
}

TEST_F(SendStandInTest, WaitFollowsEveryOrderTheDocumentsAllow) {
  std::vector<orderCase> cases;
  for (Users u : {Users::onReceipt, Users::atStart, Users::afterWork, Users::never}) {
    for (bool starts : {true, false}) {
      for (Before b : {Before::idle, Before::empty, Before::running, Before::runningWaiting,
                       Before::lagging, Before::nullState, Before::parked}) {
        for (bool all : {false, true}) {
          if (all && b != Before::runningWaiting) continue;
          cases.push_back({u, starts, b, Senders::one, all});
        }
      }
      for (bool all : {false, true})
        cases.push_back({u, starts, Before::idle, Senders::twoBeforeTurn, all});
      cases.push_back({u, starts, Before::idle, Senders::twoDuringTurn, false});
    }
  }
  int runs = 0;
  for (const orderCase& c : cases) {
    standInRun played = standInPlatform(c).Play();
    for (const standInRun::sender& s : played.senders) {
      SCOPED_TRACE(c.Name() + ", sender " + s.message);
      const std::vector<json>& history = played.history;
      const std::string cursorID =
          s.cursor == 0 ? "" : history[s.cursor - 1]["eventId"].get<std::string>();
      const bool busy = s.cursor > 0 && history[s.cursor - 1]["type"] != "session.end";
      json chat;
      switch (c.before) {
        case Before::empty:
          chat = s.cursor == 0 ? Chat("pending", "") : Chat("running", cursorID);
          break;
        case Before::lagging:  // the record's state has not caught up with the feed
          chat = Chat("running", cursorID);
          break;
        case Before::nullState:
          chat = Chat("running", cursorID);
          chat["state"] = nullptr;
          break;
        case Before::parked:
          chat = Chat("awaiting_input", cursorID, "interrupt_pending");
          break;
        default:
          chat = busy ? Chat("running", cursorID) : Chat("success", cursorID, "done");
          break;
      }
      json after = c.before == Before::lagging || c.before == Before::nullState
                       ? chat
                       : Chat("success", history.back()["eventId"].get<std::string>(), "done");
      standIn->ClearRequests();
      ServeGrowing(chat, after, history, s.cursor);
      const bool jsonMode = c.senders != Senders::one && ++runs % 2 == 0;
      std::vector<std::string> args = {"chat",    "send",   "c-1",       "-m",
                                       s.message, "--wait", "--timeout", "10s"};
      if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
      auto r = Run(args);
      outcome want = expectedOutcome(c, s.message);
      EXPECT_EQ(r.code, 0) << r;
      if (jsonMode) {
        EXPECT_EQ(json::parse(r.out)["answer"], want.answer);
      } else {
        EXPECT_EQ(r.out, want.answer + "\n");
      }
      const std::string note =
          std::string("Note: another message reached chat c-1 ") +
          (want.during ? "while this turn ran" : "before this turn started") +
          ", so this answer may be to both; see the whole exchange with: corvane chat messages c-1";
      EXPECT_EQ(testing::Has(r.err, "Note: another message"), want.note) << r.err;
      if (want.note) {
        EXPECT_TRUE(testing::Has(r.err, note)) << r.err;
      }
    }
  }
}

// A message read from stdin may come long after the chat was read: the
// starting point is taken from the chat as it is when the message goes out.
TEST_F(SendStandInTest, WaitAfterStdinStartsFromTheChatAsItIsThen) {
  std::vector<json> history = {endEv("e0"), startEv("s0"), deltaEv("d0", "Old answer."),
                               endEv("x0"), startEv("s1"), deltaEv("d1", "New answer."),
                               endEv("x1")};
  Serve(Chat("running", "d0"), history, 3);
  standIn->Enqueue("GET", chatPath("c-1"),
                   fake::Answer::JSON(200, Chat("success", "e0").dump()));  // before stdin
  auto r = Run({"chat", "send", "c-1", "-m", "-", "--wait", "--timeout", "10s"},
               testing::Stdin::Of("more"));
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "New answer.\n");
  EXPECT_EQ(standIn->Count("GET", chatPath("c-1")), 3u);  // before, after stdin, the turn
}

// The feed read before sending is bounded by --timeout, whatever the
// platform asks for in Retry-After.
TEST_F(SendStandInTest, WaitReadsTheStartingPointWithinItsTimeout) {
  Serve(Chat("success", ""), {}, 0);
  standIn->Handle("GET", chatPath("c-1", "/events"), [](const fake::LoggedRequest&) {
    return fake::Answer::JSON(503, R"({"detail":"busy"})").WithHeader("Retry-After", "60");
  });
  auto begun = std::chrono::steady_clock::now();
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "500ms"});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(testing::Has(r.err, "the message was sent, but --wait cannot tell")) << r;
  EXPECT_EQ(standIn->Count("POST", chatPath("c-1", "/respond")), 1u);
}

json onRun(json ev, const std::string& run) {
  ev["agentRunId"] = run;
  return ev;
}
json cardEv(const std::string& id) {
  return eventDoc(
      id, "interrupt.start",
      {{"id", "card-" + id},
       {"data",
        {{"interruptType", "optionsBundle"},
         {"questions", {{{"question", "Which store?"}, {"choices", {"Redis", "Memory"}}}}}}}});
}
json pendingEndEv(const std::string& id) {
  return eventDoc(id, "session.end",
                  {{"status", "success"}, {"finishReason", "interrupt_pending"}});
}

// What a platform may vary and the documents allow: how it records the
// text, which run an end belongs to, a record that lags the card, a
// message in the gap before a turn's work, the time-out given. The sign
// adds to the answer, never takes it away: each row ends as the rule says,
// in text and in JSON, and none waits to its time-out.
TEST_F(SendStandInTest, WaitMeetsWhatAPlatformMayVary) {
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "word" + std::to_string(i) + " ";
  const std::string cutText = longText.substr(0, 2000);
  auto userWith = [](const std::string& id, json payload) {
    payload["id"] = "m-" + id;
    return eventDoc(id, "user", payload);
  };
  auto answer = [](const std::string& id, const std::string& run = "r-5") {
    return std::vector<json>{onRun(startEv("s" + id), run),
                             onRun(deltaEv("d" + id, "ANSWER-"), run),
                             onRun(deltaEv("d" + id + "b", id), run), onRun(endEv("x" + id), run)};
  };
  auto idleThen = [&](json own) {
    std::vector<json> h = {endEv("e0"), std::move(own)};
    for (const json& e : answer("M")) h.push_back(e);
    return h;
  };
  struct Row {
    std::string name;
    std::string message;
    std::vector<json> history;
    size_t before;
    json chatAfter;  // the record once the message is sent (null: as before)
    std::vector<std::string> flags;
    int code;
    std::string answer;
    std::string err;  // a line standard error holds; empty for none
    bool note;
    bool growing = true;  // one more event each read; else the whole turn at once
  };
  const json running = Chat("running", "e0");
  const std::vector<Row> rows = {
      {"CRLF for LF",
       "line one\nline two",
       idleThen(userWith("uM", {{"message", "line one\r\nline two"}})),
       1,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "",
       false},
      {"NFD for NFC",
       "caf\u00e9 au lait",
       idleThen(userWith("uM", {{"message", "cafe\u0301 au lait"}})),
       1,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "",
       false},
      {"blanks collapsed",
       "a  b\t\tc",
       idleThen(userWith("uM", {{"message", "a b c"}})),
       1,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "",
       false},
      {"cut at 2,000 characters",
       longText,
       idleThen(userWith("uM", {{"message", cutText}})),
       1,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "",
       false},
      {"an empty message and its text as a part",
       "more",
       idleThen(userWith(
           "uM", {{"message", ""}, {"parts", {{{"type", "input_text"}, {"text", "more"}}}}})),
       1,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "",
       false},
      {"a card the record does not show yet",
       "more",
       {endEv("e0"), userEv("uM", "more"), startEv("sM"), deltaEv("dM", "Which store?"),
        cardEv("cM"), pendingEndEv("xM")},
       1,
       running,
       {},
       8,
       "Which store?",
       "corvane chat answer c-1",
       false},
      {"a card, and a second sender's turn under way",
       "more",
       {endEv("e0"), userEv("uM", "more"), startEv("sM"), deltaEv("dM", "Which store?"),
        cardEv("cM"), pendingEndEv("xM"), userEv("uB", "other"), startEv("sB")},
       1,
       running,
       {},
       8,
       "Which store?",
       "corvane chat answer c-1",
       false},
      {"two messages in the gap before a turn's work",
       "more",
       [&] {
         std::vector<json> h = {
             endEv("e0"),          userEv("uP", "first"), startEv("sP"), userEv("uW", "waiting"),
             userEv("uM", "more"), deltaEv("dP", "old"),  endEv("xP")};
         for (const char* m : {"W", "M"}) {
           for (const json& e : answer(m)) h.push_back(e);
         }
         return h;
       }(),
       3,
       nullptr,
       {},
       0,
       "ANSWER-W",
       "Note: another message reached chat c-1 before this turn started, so this answer may be "
       "to both",
       true},
      {"a late end of the turn under way",
       "more",
       {onRun(startEv("s0"), "r-0"), onRun(deltaEv("d0", "old"), "r-0"), userEv("uM", "more"),
        onRun(startEv("sM"), "r-1"), onRun(deltaEv("dM", "ANSWER-"), "r-1"),
        onRun(endEv("x0"), "r-0"), onRun(deltaEv("dMb", "M"), "r-1"), onRun(endEv("xM"), "r-1")},
       2,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "",
       false},
      {"the previous run's end after the message",
       "more",
       {onRun(endEv("e0"), "r-0"), userEv("uM", "more"),
        onRun(eventDoc("r0", "run.end", {{"finish_reason", "error"}}), "r-0"),
        onRun(startEv("sM"), "r-1"), onRun(deltaEv("dM", "ANSWER-M"), "r-1"),
        onRun(endEv("xM"), "r-1")},
       1,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "",
       false},
      {"another message while the turn ran",
       "more",
       {endEv("e0"), userEv("uM", "more"), startEv("sM"), deltaEv("dM", "ANSWER-"),
        userEv("uB", "other"), deltaEv("dMb", "M"), endEv("xM")},
       1,
       nullptr,
       {},
       0,
       "ANSWER-M",
       "Note: another message reached chat c-1 while this turn ran, so this answer may be to both",
       true},
      {"a time-out of zero sends and polls once",
       "more",
       idleThen(userEv("uM", "more")),
       1,
       nullptr,
       {"--timeout", "0"},
       0,
       "ANSWER-M",
       "",
       false,
       false},
      {"a time-out of a millisecond",
       "more",
       idleThen(userEv("uM", "more")),
       1,
       nullptr,
       {"--timeout", "1ms"},
       0,
       "ANSWER-M",
       "",
       false,
       false},
      {"a negative time-out",
       "more",
       idleThen(userEv("uM", "more")),
       1,
       nullptr,
       {"--timeout", "-1s"},
       0,
       "ANSWER-M",
       "",
       false,
       false},
      {"a time-out past the clock's range",
       "more",
       idleThen(userEv("uM", "more")),
       1,
       nullptr,
       {"--timeout", "2562047h"},
       0,
       "ANSWER-M",
       "",
       false},
  };
  for (const Row& row : rows) {
    for (bool jsonMode : {false, true}) {
      SCOPED_TRACE(row.name + (jsonMode ? ", JSON" : ", text"));
      standIn->ClearRequests();
      const json before = Chat("success", row.history[row.before - 1]["eventId"], "done");
      if (row.growing) {
        ServeGrowing(before, row.chatAfter.is_null() ? before : row.chatAfter, row.history,
                     row.before);
      } else {
        Serve(before, row.history, row.before);
      }
      std::vector<std::string> args = {"chat", "send", "c-1", "-m", row.message, "--wait"};
      if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
      args.insert(args.end(), row.flags.begin(), row.flags.end());
      if (row.flags.empty()) args.insert(args.end(), {"--timeout", "20s"});
      auto begun = std::chrono::steady_clock::now();
      auto r = Run(args);
      EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
      EXPECT_EQ(r.code, row.code) << r;
      if (jsonMode) {
        EXPECT_EQ(json::parse(r.out)["answer"], row.answer) << r.out;
      } else if (row.code == 0) {
        EXPECT_EQ(r.out, row.answer + "\n");
      }
      if (!row.err.empty()) {
        EXPECT_TRUE(testing::Has(r.err, row.err)) << r.err;
      }
      EXPECT_EQ(testing::Has(r.err, "Note: another message"), row.note) << r.err;
      // The card is shown from the feed where the record lags it.
      if (row.code == 8 && !jsonMode) {
        EXPECT_TRUE(testing::Has(r.err, "1. Which store?")) << r.err;
      }
      EXPECT_EQ(standIn->Count("POST", chatPath("c-1", "/respond")), 1u);
    }
  }
}

// What no rule can know of a platform takes nothing away: a text recorded
// in words the comparison does not reconcile, a run that changes inside the
// turn, an end recorded again or under another run, more senders than
// turns, a message never recorded, events read twice, a card that holds
// nothing. Each row ends on the settled feed with the answer of the first
// turn after the cursor (the note where a sign disagreed), or earlier on
// its own turn; in text and in JSON, and none waits to its time-out.
TEST_F(SendStandInTest, WaitHoldsToTheBound) {
  auto userWith = [](const std::string& id, json payload) {
    payload["id"] = "m-" + id;
    return eventDoc(id, "user", payload);
  };
  auto turnOf = [](const std::string& m, const std::string& run = "r-5") {
    return std::vector<json>{onRun(startEv("s" + m), run), onRun(deltaEv("d" + m, "ANSWER-"), run),
                             onRun(deltaEv("d" + m + "b", m), run), onRun(endEv("x" + m), run)};
  };
  auto idleThen = [&](json own) {
    std::vector<json> h = {endEv("e0"), std::move(own)};
    for (const json& e : turnOf("M")) h.push_back(e);
    return h;
  };
  auto parts = [](std::vector<std::string> pieces) {
    json list = json::array();
    for (const std::string& p : pieces) list.push_back({{"type", "input_text"}, {"text", p}});
    return list;
  };
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "word" + std::to_string(i) + " ";
  const std::string sent = "more & TTL\nfile list";
  struct Row {
    std::string name;
    std::string message;
    std::vector<json> history;
    size_t before;
    json chatAfter;  // the record once the message is sent (null: idle)
    int code;
    std::string answer;
    bool note;
    std::string err = "";  // a line standard error holds
  };
  const json idle = nullptr;
  const json running = Chat("running", "e0");
  std::vector<Row> rows;
  for (auto [name, recorded] : std::vector<std::pair<std::string, json>>{
           {"a BOM in front", {{"message", "\ufeff" + sent}}},
           {"a zero-width space", {{"message", "more &\u200b TTL\nfile list"}}},
           {"an HTML entity", {{"message", "more &amp; TTL\nfile list"}}},
           {"upper case", {{"message", "MORE & TTL\nFILE LIST"}}},
           {"NFKC", {{"message", "more & TTL\n\ufb01le list"}}},
           {"blanks dropped at line ends", {{"message", "more & TTL\nfile list"}}},
           {"parts of one word each", {{"message", ""}, {"parts", parts({"more", "&", "TTL"})}}},
           {"a message naming another text, the sent one in parts",
            {{"message", "follow-up"}, {"parts", parts({sent})}}},
           {"a template around it", {{"message", "[cli] " + sent + " (via corvane)"}}},
       }) {
    rows.push_back({"recorded with " + name, sent, idleThen(userWith("uM", recorded)), 1, idle, 0,
                    "ANSWER-M", true});
  }
  rows[5].message = "more & TTL  \nfile list";
  rows.push_back({"a cut under 200 characters", longText,
                  idleThen(userWith("uM", {{"message", longText.substr(0, 120)}})), 1, idle, 0,
                  "ANSWER-M", true});
  rows.push_back({"a rewritten text, a record that stays running", sent,
                  idleThen(userWith("uM", {{"message", "[cli] " + sent}})), 1, running, 0,
                  "ANSWER-M", true});
  rows.push_back({"a rewritten text, a turn that stops on a card",
                  sent,
                  {endEv("e0"), userWith("uM", {{"message", "[cli] " + sent}}), startEv("sM"),
                   deltaEv("dM", "Which store?"), cardEv("cM"), pendingEndEv("xM")},
                  1,
                  Chat("awaiting_input", "xM", "interrupt_pending"),
                  8,
                  "Which store?",
                  true,
                  "1. Which store?"});
  rows.push_back({"the run changes inside its turn",
                  "more",
                  {endEv("e0"), userEv("uM", "more"), onRun(startEv("sM"), "r-1"),
                   onRun(deltaEv("dM", "ANSWER-"), "r-1"), onRun(deltaEv("dMb", "M"), "r-2"),
                   onRun(endEv("xM"), "r-2")},
                  1,
                  idle,
                  0,
                  "ANSWER-M",
                  false});
  rows.push_back({"the turn under way ends under its run, after ours began",
                  "more",
                  {onRun(startEv("s0"), "r-0"), onRun(deltaEv("d0", "old"), "r-0"),
                   userEv("uM", "more"), onRun(startEv("sM"), "r-1"), onRun(endEv("x0"), "r-1"),
                   onRun(deltaEv("dM", "ANSWER-"), "r-1"), onRun(deltaEv("dMb", "M"), "r-1"),
                   onRun(endEv("xM"), "r-1")},
                  2,
                  idle,
                  0,
                  "ANSWER-M",
                  true});
  rows.push_back({"the turn before's end recorded again",
                  "more",
                  {onRun(endEv("e0"), "r-0"), userEv("uM", "more"), onRun(endEv("e0b"), "r-0"),
                   onRun(startEv("sM"), "r-1"), onRun(deltaEv("dM", "ANSWER-"), "r-1"),
                   onRun(deltaEv("dMb", "M"), "r-1"), onRun(endEv("xM"), "r-1")},
                  1,
                  idle,
                  0,
                  "ANSWER-M",
                  false});
  {
    // Five senders on receipt, one turn a message: the fifth's wait, sent
    // while the second's turn worked, may get the third's answer: noted.
    std::vector<json> h = {
        endEv("e0"),       userEv("uA", "A"), startEv("sA"),           deltaEv("dA", "ANSWER-"),
        userEv("uB", "B"), userEv("uC", "C"), deltaEv("dAb", "A"),     userEv("uD", "D"),
        endEv("xA"),       startEv("sB"),     deltaEv("dB", "ANSWER-")};
    const size_t cursor = h.size();
    h.push_back(userEv("uE", "E"));
    for (const char* m : {"B", "C", "D", "E"}) {
      if (std::string(m) == "B") {
        h.push_back(deltaEv("dBb", "B"));
        h.push_back(endEv("xB"));
        continue;
      }
      for (const json& e : turnOf(m)) h.push_back(e);
    }
    rows.push_back({"the fifth of five senders", "E", h, cursor, idle, 0, "ANSWER-C", true});
  }
  rows.push_back({"its message never recorded, another's in the turn", "more",
                  idleThen(userEv("uW", "other")), 1, idle, 0, "ANSWER-M", true});
  rows.push_back({"events read twice", "more",
                  [&] {
                    std::vector<json> h = idleThen(userEv("uM", "more"));
                    h.insert(h.begin() + 4, h[3]);  // the first delta again, same ID
                    h.insert(h.begin() + 6, h[1]);  // the message again, same ID
                    return h;
                  }(),
                  1, idle, 0, "ANSWER-M", false});
  rows.push_back({"a card whose start holds nothing",
                  "more",
                  {endEv("e0"), userEv("uM", "more"), startEv("sM"), deltaEv("dM", "Wait."),
                   eventDoc("cM", "interrupt.start", json::object()), pendingEndEv("xM")},
                  1,
                  idle,
                  8,
                  "Wait.",
                  false,
                  "The agent stopped on a card that holds nothing to show here; read it with: "
                  "corvane chat messages c-1"});
  for (const Row& row : rows) {
    for (bool jsonMode : {false, true}) {
      SCOPED_TRACE(row.name + (jsonMode ? ", JSON" : ", text"));
      standIn->ClearRequests();
      const json before = Chat("success", row.history[row.before - 1]["eventId"], "done");
      const json after = row.chatAfter.is_null()
                             ? Chat("success", row.history.back()["eventId"], "done")
                             : row.chatAfter;
      ServeGrowing(before, after, row.history, row.before);
      std::vector<std::string> args = {"chat",      "send",   "c-1",       "-m",
                                       row.message, "--wait", "--timeout", "20s"};
      if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
      auto begun = std::chrono::steady_clock::now();
      auto r = Run(args);
      EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
      EXPECT_EQ(r.code, row.code) << r;
      if (jsonMode) {
        EXPECT_EQ(json::parse(r.out)["answer"], row.answer) << r.out;
      } else if (row.code == 0) {
        EXPECT_EQ(r.out, row.answer + "\n");
      }
      EXPECT_EQ(testing::Has(r.err, "Note: another message"), row.note) << r.err;
      if (row.note) {
        EXPECT_TRUE(testing::Has(r.err, "so this answer may be to both")) << r.err;
      }
      if (!row.err.empty() && !(jsonMode && row.err == "1. Which store?")) {
        EXPECT_TRUE(testing::Has(r.err, row.err)) << r.err;
      }
      if (row.code == 8) {
        EXPECT_TRUE(testing::Has(r.err, "corvane chat answer c-1")) << r.err;
      }
      EXPECT_EQ(standIn->Count("POST", chatPath("c-1", "/respond")), 1u);
    }
  }
}

// Before sending only the newest page is read, however long the feed and
// however slow its pages: the message goes out, and its answer is printed.
TEST_F(SendStandInTest, WaitReadsOnlyTheNewestPageBeforeSending) {
  std::vector<json> history;
  for (int i = 0; i < 5000; ++i) {
    history.push_back(i % 2 == 0 ? deltaEv("h" + std::to_string(i), "old")
                                 : endEv("h" + std::to_string(i)));
  }
  const size_t before = history.size();
  history.push_back(userEv("uM", "more"));
  for (const json& e : {startEv("sM"), deltaEv("dM", "ANSWER-M"), endEv("xM")}) {
    history.push_back(e);
  }
  const std::string last = history[before - 1]["eventId"];
  auto sent = std::make_shared<std::atomic<bool>>(false);
  auto shown = std::make_shared<std::atomic<size_t>>(before);
  ServeGrowing(Chat("success", last, "done"), Chat("success", "xM", "done"), history, before, 1000);
  fake::Handler pages = testing::GrowingFeed(history, sent, shown, 1000);
  standIn->Handle("POST", chatPath("c-1", "/respond"), [sent](const fake::LoggedRequest&) {
    *sent = true;
    return fake::Answer::JSON(200, Chat("success", "").dump());
  });
  standIn->Handle("GET", chatPath("c-1", "/events"), [pages](const fake::LoggedRequest& r) {
    return pages(r).WithDelay(std::chrono::milliseconds(150));
  });
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "5s"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "ANSWER-M\n");
  EXPECT_EQ(FeedReadsBeforeSending(), 1u);
  for (const fake::LoggedRequest& q : standIn->Requests()) {
    if (q.method == "POST") break;
    if (q.path == chatPath("c-1", "/events")) {
      EXPECT_EQ(q.Param("eventsBefore"), "");
    }
  }
}

// A 2 s wait on a feed whose reads stall after sending ends within a
// second of its deadline, with one read after sending and none at the
// time-out.
TEST_F(SendStandInTest, AWaitOnAStalledFeedEndsByItsDeadline) {
  ServeFeed(Chat("success", "e0", "done"), [](bool sent) {
    fake::Answer a = fake::Answer::JSON(200, feed({endEv("e0")}).dump());
    return sent ? a.WithDelay(std::chrono::seconds(30)) : a;
  });
  auto begun = std::chrono::steady_clock::now();
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "2s"});
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_LT(took, std::chrono::seconds(3)) << r;
  size_t after = 0;
  bool posted = false;
  for (const fake::LoggedRequest& q : standIn->Requests()) {
    posted = posted || q.method == "POST";
    if (posted && q.path == chatPath("c-1", "/events")) ++after;
  }
  EXPECT_EQ(after, 1u);
}

// The feeds the property test draws, a fixed sample of them, served in
// pages of a few events that grow by one each poll: what `chat send --wait`
// prints, in text and JSON, and its exit code keep to what the played
// platform's turns truly answer. The printed answer is one whole turn's,
// begun after the message went out; one sender gets its own; a turn that
// stopped on a card exits 8 and shows it; another message's answer comes
// with the note, and one sender's never does where the feed shows no other
// message that could be in the turn.
void SendStandInTest::KeepsToTheTurnsOf(const std::vector<uint64_t>& seeds, bool unknown) {
  namespace play = corvane::feedplay;
  const std::vector<std::string> notes = testing::OtherMessagesNotes("c-1");
  for (uint64_t seed : seeds) {
    auto [k, p] = unknown ? play::PlayUnknown(seed) : play::PlaySeed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + k.Name() +
                 "\n  feed: " + play::Describe(p.feed, p.cursor));
    const std::vector<json> history = play::Docs(p);
    const std::vector<std::string> texts = play::Answers(p);
    const std::string cursorID = p.cursor == 0 ? "" : p.feed[p.cursor - 1].EventID;
    json chat = Chat("success", cursorID, "done");
    if (p.cursor == 0) chat = Chat("pending", "");
    if (k.before == play::Before::running || k.before == play::Before::gap) {
      chat = Chat("running", cursorID);
    }
    if (k.before == play::Before::parked) {
      chat = Chat("awaiting_input", cursorID, "interrupt_pending");
    }
    const json after = Chat("success", p.feed.back().EventID, "done");
    const size_t pageSize = 2 + seed % 4;

    // JSON first: its answer names the turn; the text run must agree.
    int code = -1;
    std::string answer;
    bool noted = false;
    for (bool jsonMode : {true, false}) {
      SCOPED_TRACE(jsonMode ? "JSON" : "text");
      standIn->ClearRequests();
      ServeGrowing(chat, after, history, p.cursor, pageSize);
      std::vector<std::string> args = {"chat",   "send",      "c-1", "-m", play::SentText(k),
                                       "--wait", "--timeout", "10s"};
      if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
      auto r = Run(args);
      EXPECT_EQ(standIn->Count("POST", chatPath("c-1", "/respond")), 1u);
      const bool note = testing::Has(r.err, "Note: another message");
      if (note) {
        EXPECT_TRUE(testing::Has(r.err, notes[0]) || testing::Has(r.err, notes[1])) << r.err;
      }
      if (r.code == 8) {
        EXPECT_TRUE(testing::Has(r.err, "corvane chat answer c-1")) << r.err;
      }
      if (!jsonMode) {
        EXPECT_EQ(r.code, code) << r;
        EXPECT_EQ(note, noted) << r.err;
        EXPECT_EQ(r.out, code == 0 ? answer + "\n" : "") << r;
        if (code == 8) {
          EXPECT_TRUE(testing::Has(r.err, "1. Which store?")) << r.err;
        }
        continue;
      }
      code = r.code;
      noted = note;
      answer = json::parse(r.out)["answer"].get<std::string>();
      // One turn's whole answer; on a settled feed, where an end of another
      // run lies inside the turn, what came after it.
      size_t chosen = p.turns.size();
      for (size_t t = 0; t < p.turns.size(); ++t) {
        if (texts[t] == answer && p.turns[t].begin >= p.cursor) chosen = t;
      }
      for (size_t t = 0; t < p.turns.size() && chosen == p.turns.size(); ++t) {
        bool endInside = false;
        for (size_t i = p.turns[t].begin; i < p.turns[t].end; ++i) {
          endInside = endInside || p.feed[i].Type == "session.end" || p.feed[i].Type == "run.end";
        }
        if (endInside && !answer.empty() && lib::base::HasSuffix(texts[t], answer)) chosen = t;
      }
      ASSERT_LT(chosen, p.turns.size()) << "not one turn's whole answer: " << r;
      const play::playedTurn& turn = p.turns[chosen];
      if (play::Alone(k)) {
        EXPECT_EQ(chosen, play::OwnTurn(p)) << "one sender is given another turn's answer";
      }
      // Where every sign agrees (a sign that disagrees may bring the note).
      const bool signsAgree = !k.rewrite && k.relabel == 0 && !k.repeatUsers && !k.repeatEnds;
      if (play::Alone(k) && signsAgree && !play::MayHoldAnother(p, turn)) {
        EXPECT_FALSE(note) << "a note where only this message can be: " << r.err;
      }
      EXPECT_EQ(code, turn.card ? 8 : 0) << r;
      if (play::HoldsAnother(p, turn)) {
        EXPECT_TRUE(note) << "another message's answer without the note";
      }
    }
  }
}

// The feeds the property test draws, a fixed sample of them, served in
// pages of a few events that grow by one each poll (the comment above);
// and a sample of the feeds of what the rule does not know (rewritten
// texts, relabelled runs, repeats, several senders), which the bound ends.
TEST_F(SendStandInTest, WaitKeepsToTheTurnsOfGeneratedFeeds) {
  KeepsToTheTurnsOf(corvane::feedplay::SampleSeeds(corvane::feedplay::kSanitized ? 12 : 32), false);
}

TEST_F(SendStandInTest, WaitKeepsToTheTurnsOfFeedsTheRuleDoesNotKnow) {
  std::vector<uint64_t> seeds;
  for (uint64_t seed = 20270101; seed < 20270101 + (corvane::feedplay::kSanitized ? 8 : 24);
       ++seed) {
    seeds.push_back(seed);
  }
  KeepsToTheTurnsOf(seeds, true);
}

// The cursor's event gone from the feed after sending: the time-out says so.
TEST_F(SendStandInTest, WaitNamesACursorTheFeedNoLongerHolds) {
  ServeFeed(Chat("success", "e0", "done"), [](bool sent) {
    std::vector<json> docs = {endEv("e0")};
    if (sent) docs = {userEv("uM", "more"), startEv("sM")};  // the older events pruned
    return fake::Answer::JSON(200, feed(docs).dump());
  });
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "300ms"});
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_TRUE(
      testing::Has(r.err, "the chat's feed no longer holds event e0, where this wait began"))
      << r.err;
}

// A turn of its own that stops on a card ends the wait with exit code 8,
// wherever its user event is written.
TEST_F(SendStandInTest, WaitOnATurnParkedOnACard) {
  for (Users u : {Users::onReceipt, Users::atStart, Users::afterWork, Users::never}) {
    for (bool starts : {true, false}) {
      orderCase c{u, starts, Before::idle, Senders::one, false};
      SCOPED_TRACE(c.Name());
      std::vector<json> history = {endEv("x0")};
      auto user = [&](Users at) {
        if (u == at) history.push_back(userEv("uM", "mine"));
      };
      user(Users::onReceipt);
      if (starts) history.push_back(startEv("sM"));
      user(Users::atStart);
      history.push_back(deltaEv("dM", "Which store?"));
      user(Users::afterWork);
      history.push_back(eventDoc(
          "iM", "interrupt.start",
          {{"id", "card-1"},
           {"data",
            {{"interruptType", "optionsBundle"},
             {"questions", {{{"question", "Which store?"}, {"choices", {"Redis", "Memory"}}}}}}}}));
      history.push_back(eventDoc("xM", "session.end", {{"finishReason", "interrupt_pending"}}));
      standIn->ClearRequests();
      ServeGrowing(Chat("success", "x0", "done"), Chat("awaiting_input", "xM", "interrupt_pending"),
                   history, 1);
      auto r = Run({"chat", "send", "c-1", "-m", "mine", "--wait", "--timeout", "10s"});
      EXPECT_EQ(r.code, 8) << r;
      EXPECT_TRUE(testing::Has(r.err, "corvane chat answer c-1")) << r.err;
    }
  }
}

// The read before sending is one attempt: a busy feed is not waited out,
// the record gives the cursor and the message goes out at once.
TEST_F(SendStandInTest, WaitSendsAtOnceWhenTheFeedIsBusy) {
  const std::vector<json> history = {endEv("e0"), userEv("u1", "more"), startEv("s1"),
                                     deltaEv("d1", "The answer."), endEv("x1")};
  Serve(Chat("success", "e0"), history, 1);
  standIn->Enqueue(
      "GET", chatPath("c-1", "/events"),
      fake::Answer::JSON(503, R"({"detail":"busy"})").WithHeader("Retry-After", "100"));
  auto begun = std::chrono::steady_clock::now();
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "8s"});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "The answer.\n");
  EXPECT_EQ(FeedReadsBeforeSending(), 1u);
}

// Reads before sending that take the whole --timeout send nothing: no
// answer would be waited for.
TEST_F(SendStandInTest, WaitSendsNothingOnceItsTimeHasRunOut) {
  Serve(Chat("success", "e0"), {endEv("e0")}, 1);
  standIn->Enqueue(
      "GET", chatPath("c-1", "/events"),
      fake::Answer::JSON(200, feed({endEv("e0")}).dump()).WithDelay(std::chrono::seconds(60)));
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "300ms"});
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_TRUE(testing::Has(r.err,
                           "chat c-1: timed out waiting for operation to complete (the chat could "
                           "not be read before sending, so nothing was sent)"))
      << r.err;
  EXPECT_EQ(standIn->Count("POST", chatPath("c-1", "/respond")), 0u);
}

// The end of the run ends the wait as a failed turn does.
TEST_F(SendStandInTest, WaitEndsWithTheRun) {
  const std::vector<json> history = {endEv("e0"), startEv("s1"), deltaEv("d1", "Half"),
                                     eventDoc("r1", "run.end", {{"finish_reason", "error"}})};
  ServeGrowing(Chat("success", "e0"), Chat("success", "r1"), history, 1);
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "10s"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(testing::Has(
      r.err,
      "the agent stopped with an error (error); read the log with: corvane chat messages c-1"))
      << r.err;
}

// A poll held by 503 with a Retry-After past the deadline: the wait ends
// by --timeout and names the check that failed.
TEST_F(SendStandInTest, WaitTimeOutNamesTheFailedCheck) {
  Serve(Chat("success", "e0"), {endEv("e0")}, 1);
  auto reads = std::make_shared<std::atomic<int>>(0);
  standIn->Handle("GET", chatPath("c-1", "/events"), [reads](const fake::LoggedRequest&) {
    if (++*reads == 1) return fake::Answer::JSON(200, feed({endEv("e0")}).dump());
    return fake::Answer::JSON(503, R"({"detail":"busy"})").WithHeader("Retry-After", "100");
  });
  auto begun = std::chrono::steady_clock::now();
  auto r = Run({"chat", "send", "c-1", "-m", "more", "--wait", "--timeout", "1s"});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_TRUE(testing::Has(r.err,
                           "chat c-1: timed out waiting for operation to complete (the "
                           "last check failed: "))
      << r.err;
  EXPECT_TRUE(testing::Has(r.err, "503")) << r.err;
}

TEST_F(ChatTest, SendWithoutWait) {
  auto r = Run({"chat", "send", data::kChatDoneRunID, "-m", "More?"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Message sent\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("Or read it later: corvane chat messages ") + data::kChatDoneID),
            std::string::npos);
  r = Run({"chat", "send", "nope", "-m", "x"});
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_NE(r.err.find("no chat or agent run nope: "), std::string::npos) << r.err;
}

// ---- answer

TEST_F(ChatTest, AnswerAnApprovalCard) {
  ASSERT_EQ(Run({"chat", "get", data::kChatAwaitingID}).code, 0);  // the agent parks on its card

  auto r = Run({"chat", "answer", data::kChatAwaitingID, "--answer", "1"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("this card asks for a decision, not an answer; pass --approve or --reject"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("The agent proposes this rule:"), std::string::npos) << r.err;

  r = Run({"chat", "answer", data::kChatAwaitingID});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(
      r.err.find("the agent is waiting on a \"editRule\" decision; pass --approve or --reject"),
      std::string::npos)
      << r.err;

  r = Run({"chat", "answer", data::kChatAwaitingID, "--approve", "--reject"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("--approve and --reject are opposite answers; pass one"), std::string::npos);

  r = Run({"--output-format", "json", "chat", "answer", data::kChatAwaitingID, "--approve"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["answers"], json::array());
  EXPECT_EQ(doc["approved"], true);
  EXPECT_EQ(doc["chatId"], data::kChatAwaitingID);
  EXPECT_EQ(doc["type"], "editRule");
  EXPECT_FALSE(doc["interruptId"].get<std::string>().empty());
  json sent =
      json::parse(RequestsTo("POST", chatPath(data::kChatAwaitingID, "/respond")).at(0).body);
  EXPECT_EQ(sent["inputData"]["interruptType"], "editRule");
  EXPECT_EQ(sent["inputData"]["approved"], true);
}

TEST_F(ChatTest, AnswerWithoutACard) {
  auto r = Run({"chat", "answer", data::kChatDoneID, "--approve"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(
      r.out,
      "The agent is not waiting on a card. Send a message with 'corvane chat send' instead.\n");
  r = Run({"--output-format", "json", "chat", "answer", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["state"], "success");
  EXPECT_EQ(doc["suggestions"], json::array());
  // One object, its members in the order of their names.
  std::vector<std::string> keys;
  nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r.out);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted) << r.out;
  EXPECT_GE(keys.size(), 3u) << r.out;
  EXPECT_TRUE(RequestsTo("POST", chatPath(data::kChatDoneID, "/respond")).empty());
}

// ---- list, get, messages, cancel

TEST_F(ChatTest, ListTextJSONAndFilters) {
  auto r = Run({"chat", "list", "-p", "kvstore"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Found 2 chat(s)\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("  ID:") + std::string(17, ' ') + " " + data::kChatDoneID),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Message: Add a benchmark for compaction of a 1 GiB store."),
            std::string::npos);

  r = Run({"--output-format", "json", "chat", "list", "-p", "kvstore", "--all"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc["docs"].size(), 2u);
  EXPECT_EQ(doc["hasNextPage"], false);

  Fake().ClearRequests();
  r = Run({"chat", "list", "-p", "kvstore", "--state", "done"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("--state must be one of: pending, running, awaiting_input, success, "
                       "failed, cancelled"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(RequestsTo("GET", kChats).empty());

  r = Run({"chat", "list", "-p", "kvstore", "--agent-type", "robot"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("No chats found for this project\n\"robot\" is not an agent type the CLI "
                       "knows. The known types are: chat, changeset_coder"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(RequestsTo("GET", kChats).back().Param("agentType"), "robot");
}

TEST_F(ChatTest, GetShowsTheLatestAnswer) {
  auto r = Run({"chat", "get", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Chat Details\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nLatest Answer\nI added bench/compaction_bench.cc"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string("Follow up: corvane chat send ") + data::kChatDoneID +
                       " -m \"...\" --wait"),
            std::string::npos);
  EXPECT_EQ(r.out.find("Cancel:"), std::string::npos);

  r = Run({"--output-format", "json", "chat", "get", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["id"], data::kChatDoneID);
}

TEST_F(ChatTest, MessagesOfARunsChat) {
  auto r = Run({"chat", "messages", data::kChatDoneRunID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find(std::string("\u2500\u2500 agent run ") + data::kChatDoneRunID + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  user  Add a benchmark for compaction"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  session.end  {\"finishReason\":\"done\",\"status\":\"success\"}"),
            std::string::npos)
      << r.out;
  r = Run({"--output-format", "json", "chat", "messages", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_TRUE(doc.is_array());
  EXPECT_EQ(doc.back()["type"], "session.end");
  EXPECT_EQ(doc.back()["agentRunId"], data::kChatDoneRunID);
}

TEST_F(ChatTest, MessagesShowOnlyRFC3339TimesAndGoStylePayloads) {
  // Times of day are local: pin the zone for the test.
  std::optional<std::string> oldTZ;
  if (const char* tz = getenv("TZ")) oldTZ = tz;
  setenv("TZ", "UTC", 1);
  tzset();
  auto at = [](const std::string& id, const std::string& stamp, json payload) {
    json e = eventDoc(id, "note", std::move(payload));
    e["timestamp"] = stamp;
    return e;
  };
  Fake().Enqueue("GET", chatPath("c-7"),
                 fake::Answer::JSON(200, chatDoc("c-7", "success", data::kProjectFastjson).dump()));
  Fake().Enqueue(
      "GET", chatPath("c-7", "/events"),
      fake::Answer::JSON(
          200, feed({at("e1", "2026-03-01T10:00:05Z", {{"input", {{"pattern", "a<b&c"}}}}),
                     at("e2", "2026-3-1T10:00:06Z", {{"n", json::parse("1e20")}}),
                     at("e3", "2026-13-01T10:00:07Z", {{"content", ""}, {"text", "shown"}}),
                     at("e4", "2026-03-01T11:00:08.5+01:00", {{"a", {1, 2}}}),
                     at("e5", "2026-03-01T10:00:09Zjunk", {{"b", true}})})
                   .dump()));
  auto r = Run({"chat", "messages", "c-7"});
  if (oldTZ) {
    setenv("TZ", oldTZ->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "\u2500\u2500 agent run r-5\n"
            "10:00:05  note  {\"input\":{\"pattern\":\"a\\u003cb\\u0026c\"}}\n"
            "note  {\"n\":100000000000000000000}\n"
            "note  shown\n"
            "10:00:08  note  {\"a\":[1,2]}\n"
            "note  {\"b\":true}\n");
}

// The message of a chat this program made (its user_prompt) is shown.
TEST_F(ChatTest, CancelShowsTheMessageOfAChatMadeHere) {
  const std::string longer(100, 'x');
  const std::pair<std::string, std::string> rows[] = {
      {"Profile the tokenizer", "Message: Profile the tokenizer\n"},
      {longer, "Message: " + longer.substr(0, 80) + "...\n"},
  };
  for (const auto& [message, line] : rows) {
    auto created = Run({"--output-format", "json", "chat", "create", "-p", "fastjson", "-m",
                        message, "--auto-start=false"});
    ASSERT_EQ(created.code, 0) << created;
    const std::string id = json::parse(created.out)["id"];
    auto r = Run({"chat", "cancel", id, "-f"});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  }
}

TEST_F(ChatTest, Cancel) {
  auto r = Run({"chat", "cancel", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Chat cannot be cancelled (status: success)"), std::string::npos) << r.out;

  json running = chatDoc(data::kChatCompletingID, "running", data::kProjectImgresize);
  for (int i = 0; i < 2; ++i) {
    Fake().Enqueue("GET", chatPath(data::kChatCompletingID),
                   fake::Answer::JSON(200, running.dump()));
  }
  r = Run({"--output-format", "json", "chat", "cancel", data::kChatCompletingID});
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_TRUE(RequestsTo("POST", chatPath(data::kChatCompletingID, "/cancel")).empty());

  r = Run({"--output-format", "json", "chat", "cancel", data::kChatCompletingRunID, "-f"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(
      json::parse(r.out),
      json({{"cancelled", true}, {"chatId", data::kChatCompletingID}, {"status", "cancelled"}}));
  EXPECT_EQ(RequestsTo("POST", chatPath(data::kChatCompletingID, "/cancel")).size(), 1u);

  r = Run({"--output-format", "json", "chat", "cancel", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out),
            json({{"cancelled", false}, {"chatId", data::kChatDoneID}, {"status", "success"}}));
}

TEST_F(ChatTest, SuggestionsCommand) {
  auto r = Run({"--output-format", "json", "chat", "suggestions", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out),
            json({{"chatId", data::kChatDoneID}, {"suggestions", json::array()}}));
  r = Run({"chat", "suggestion", data::kChatDoneID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "This chat made no suggestions.\n");
}

// A stream line without end is refused at 16 MiB instead of held until
// memory runs out; what came before it was shown.
TEST_F(ChatTest, AStreamLineHasACeiling) {
  auto r = Sync("c-long",
                {delta("hi"), "data: " + std::string((size_t{16} << 20) + 1, 'x'), end("done")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(testing::Has(r.out, "hi")) << r.out.substr(0, 200);
  EXPECT_TRUE(testing::Has(
      r.err, "chat streaming error: error reading stream: stream line longer than 16 MiB"))
      << r.err;
}

// Stream lines are read as every other answer is: invalid UTF-8 shows as
// U+FFFD instead of losing the event, and a line past the reader's bounds of
// nesting or memory is passed over like one that does not parse.
TEST_F(ChatTest, StreamLinesReadWithinTheReadersBounds) {
  std::string dense =
      "data: {\"type\":\"assistant.delta\",\"payload\":{\"delta\":\"DENSE\",\"n\":[";
  for (int i = 0; i < 100000; ++i) dense += "0,";
  dense += "0]}}";
  auto r =
      Sync("c-1", {"data: {\"type\":\"assistant.delta\",\"payload\":{\"delta\":\"a\xff|\"}}",
                   "data: {\"type\":\"assistant.delta\",\"payload\":{\"delta\":\"DEEP\",\"n\":" +
                       std::string(1001, '[') + std::string(1001, ']') + "}}",
                   dense, delta("b"), end("done")});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(testing::Has(r.out, "a\xEF\xBF\xBD|b")) << r.out;
}

}  // namespace
}  // namespace commands::chat
