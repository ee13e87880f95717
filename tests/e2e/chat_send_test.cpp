// Two `chat send --wait` on one chat, the second sent while the first's turn
// runs, against a stand-in platform that answers only what the documents
// describe: each prints its own turn's answer.
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness_test.h"
#include "tests/fake/data.h"
#include "tests/fake/hostile.h"

namespace e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kChat = std::string(fake::kCorvaneAPIPath) + "/api/v1/chats/c-1";

// The platform's side, moved on by time: a message is recorded as it comes
// (its `user` event) and answered by a turn of its own, one turn at a time,
// each about a second long. The answer to "A" is "ANSWER-A".
class Platform {
 public:
  json Chat() {
    std::lock_guard<std::mutex> l(mu_);
    advance();
    json c = fake::data::ChatDocument("c-1", running_ ? "running" : "success", "p-1");
    c["state"] = running_ ? "running" : "success";
    if (!events_.empty()) c["lastEventId"] = events_.back()["eventId"];
    return c;
  }
  void Send(const std::string& message) {
    std::lock_guard<std::mutex> l(mu_);
    advance();
    add("user", {{"id", "m-" + message}, {"message", message}});
    queue_.push_back(message);
    if (!running_) startNext(Clock::now());
  }
  json Feed() {
    std::lock_guard<std::mutex> l(mu_);
    advance();
    return {{"docs", events_}, {"hasMore", false}, {"nextCursor", nullptr}};
  }

 private:
  struct Step {
    milliseconds at;
    std::string type;
    json payload;
  };
  void startNext(Clock::time_point at) {
    const std::string m = queue_.front();
    queue_.pop_front();
    steps_ = {
        {milliseconds(0), "session.start", json::object()},
        {milliseconds(200), "assistant.delta", {{"delta", "ANSWER-"}}},
        {milliseconds(600), "assistant.delta", {{"delta", m}}},
        {milliseconds(1000), "session.end", {{"status", "success"}, {"finishReason", "done"}}}};
    running_ = true;
    started_ = at;
    step_ = 0;
  }
  void advance() {
    const Clock::time_point now = Clock::now();
    while (running_) {
      if (step_ == steps_.size()) {
        running_ = false;
        if (!queue_.empty()) startNext(started_ + steps_.back().at);
        continue;
      }
      if (started_ + steps_[step_].at > now) break;
      add(steps_[step_].type, steps_[step_].payload);
      ++step_;
    }
  }
  void add(const std::string& type, json payload) {
    events_.push_back({{"eventId", "e" + std::to_string(events_.size() + 1)},
                       {"type", type},
                       {"agentRunId", "r-1"},
                       {"payload", std::move(payload)},
                       {"timestamp", "2026-03-01T10:00:00Z"}});
  }

  std::mutex mu_;
  std::vector<json> events_;
  std::deque<std::string> queue_;
  std::vector<Step> steps_;
  bool running_ = false;
  Clock::time_point started_;
  size_t step_ = 0;
};

// The chat, its message route and its feed, answered by `platform`.
void Install(fake::Server& srv, Platform& platform) {
  srv.Handle("GET", kChat, [&](const fake::LoggedRequest&) {
    return fake::Answer::JSON(200, platform.Chat().dump());
  });
  srv.Handle("POST", kChat + "/respond", [&](const fake::LoggedRequest& r) {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body["inputData"]["user_prompt"].is_string()) {
      return fake::Answer::JSON(422, R"({"detail":"user_prompt"})");
    }
    platform.Send(body["inputData"]["user_prompt"]);
    return fake::Answer::JSON(200, platform.Chat().dump());
  });
  srv.Handle("GET", kChat + "/events", [&](const fake::LoggedRequest&) {
    return fake::Answer::JSON(200, platform.Feed().dump());
  });
}

TEST_F(CLITest, TwoQuickChatSendsEachPrintTheirOwnAnswer) {
  auto srv = fake::MustStart();
  Platform platform;
  Install(*srv, platform);
  SetEnv("CORVANE_BASE_URL", srv->BaseURL());
  SetEnv("CORVANE_API_KEY", "e2e-key-0123456789");

  const std::vector<std::string> send = {"chat", "send", "c-1", "--wait", "--timeout", "50s", "-m"};
  auto with = [&](const std::string& m) {
    std::vector<std::string> args = send;
    args.push_back(m);
    return args;
  };
  Result first, second;
  std::thread a([&] { first = Run(with("A")); });
  // B goes out once A's message is in, as A's turn runs.
  auto limit = Clock::now() + std::chrono::seconds(30);
  while (srv->Count("POST", kChat + "/respond") == 0 && Clock::now() < limit) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  second = Run(with("B"));
  a.join();
  srv->Stop();
  EXPECT_EQ(first.code, 0) << first;
  EXPECT_EQ(first.out, "ANSWER-A\n") << first;
  EXPECT_EQ(second.code, 0) << second;
  EXPECT_EQ(second.out, "ANSWER-B\n") << second;
}

// Three senders 0.6 s apart, and five 0.3 s apart, every message recorded
// on receipt and answered by a turn of its own: each prints its own answer,
// or another's with the note, never another's without it.
TEST_F(CLITest, ManySendersEachGetTheirAnswerOrTheNote) {
  for (auto [senders, gap] : {std::pair<int, int>{3, 600}, std::pair<int, int>{5, 300}}) {
    SCOPED_TRACE(std::to_string(senders) + " senders");
    auto srv = fake::MustStart();
    Platform platform;
    Install(*srv, platform);
    SetEnv("CORVANE_BASE_URL", srv->BaseURL());
    SetEnv("CORVANE_API_KEY", "e2e-key-0123456789");
    std::vector<Result> results(senders);
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i) {
      const std::string m(1, static_cast<char>('A' + i));
      // Each goes out once the one before is in, `gap` later.
      auto limit = Clock::now() + std::chrono::seconds(30);
      while (srv->Count("POST", kChat + "/respond") < static_cast<size_t>(i) &&
             Clock::now() < limit) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      if (i > 0) std::this_thread::sleep_for(milliseconds(gap));
      threads.emplace_back([&, i, m] {
        results[i] = Run({"chat", "send", "c-1", "--wait", "--timeout", "50s", "-m", m});
      });
    }
    for (std::thread& t : threads) t.join();
    srv->Stop();
    for (int i = 0; i < senders; ++i) {
      const std::string m(1, static_cast<char>('A' + i));
      const Result& r = results[i];
      EXPECT_EQ(r.code, 0) << r;
      if (r.out != "ANSWER-" + m + "\n") {
        EXPECT_NE(r.err.find("Note: another message reached chat c-1"), std::string::npos)
            << m << " printed another's answer without the note: " << r;
      }
    }
  }
}

// A stand-in that answers only the chat, its message route and its feed:
// the feed holds the first `before` events until the message is in, then
// all; the record reads `chat` until a second after the message, then
// `later` (a record that lags its feed).
class LaggingRecord {
 public:
  LaggingRecord(std::vector<json> history, size_t before, json chat, json later)
      : history_(std::move(history)),
        before_(before),
        chat_(std::move(chat)),
        later_(std::move(later)) {}
  void Install(fake::Server& srv) {
    srv.Handle("GET", kChat, [this](const fake::LoggedRequest&) {
      std::lock_guard<std::mutex> l(mu_);
      bool caughtUp = sent_ && Clock::now() - sentAt_ > std::chrono::seconds(1);
      return fake::Answer::JSON(200, (caughtUp ? later_ : chat_).dump());
    });
    srv.Handle("POST", kChat + "/respond", [this](const fake::LoggedRequest&) {
      std::lock_guard<std::mutex> l(mu_);
      sent_ = true;
      sentAt_ = Clock::now();
      return fake::Answer::JSON(200, chat_.dump());
    });
    srv.Handle("GET", kChat + "/events", [this](const fake::LoggedRequest&) {
      std::lock_guard<std::mutex> l(mu_);
      size_t n = sent_ ? history_.size() : std::min(before_, history_.size());
      json page = {{"docs", std::vector<json>(history_.begin(), history_.begin() + n)},
                   {"hasMore", false},
                   {"nextCursor", nullptr}};
      return fake::Answer::JSON(200, page.dump());
    });
  }

 private:
  std::vector<json> history_;
  size_t before_;
  json chat_, later_;
  std::mutex mu_;
  bool sent_ = false;
  Clock::time_point sentAt_;
};

json Ev(const std::string& id, const std::string& type, json payload,
        const std::string& run = "r-1") {
  return {{"eventId", id},
          {"type", type},
          {"agentRunId", run},
          {"payload", std::move(payload)},
          {"timestamp", "2026-03-01T10:00:00Z"}};
}

// The built binary meets what a platform may vary, in text and in JSON:
// none of these waits to its time-out, and a turn that stopped on a card
// the record shows only a second later exits 8.
TEST_F(CLITest, ChatSendWaitMeetsWhatAPlatformMayVary) {
  auto user = [](const std::string& id, json payload) {
    payload["id"] = "m-" + id;
    return Ev(id, "user", payload);
  };
  auto end = [](const std::string& id, const std::string& run = "r-1") {
    return Ev(id, "session.end", {{"status", "success"}, {"finishReason", "done"}}, run);
  };
  auto start = [](const std::string& id, const std::string& run = "r-1") {
    return Ev(id, "session.start", json::object(), run);
  };
  auto delta = [](const std::string& id, const std::string& text, const std::string& run = "r-1") {
    return Ev(id, "assistant.delta", {{"delta", text}}, run);
  };
  struct Row {
    std::string name;
    std::vector<json> history;
    size_t before;
    int code;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"its text in NFD and CRLF, after another message's turn",
       {end("e0"), start("sW"), user("uW", {{"message", "other"}}), delta("dW", "ANSWER-W"),
        end("xW"), start("sM"), user("uM", {{"message", "cafe\u0301\r\nnext"}}),
        delta("dM", "ANSWER-M"), end("xM")},
       1,
       0,
       "ANSWER-M"},
      {"a late end of the turn under way, of another run",
       {start("s0", "r-0"), delta("d0", "old", "r-0"), user("uM", {{"message", "caf\u00e9\nnext"}}),
        start("sM", "r-2"), delta("dM", "ANSWER-", "r-2"), end("x0", "r-0"),
        delta("dMb", "M", "r-2"), end("xM", "r-2")},
       2,
       0,
       "ANSWER-M"},
      {"a card the record does not show",
       {end("e0"), user("uM", {{"message", "caf\u00e9\nnext"}}), start("sM"),
        delta("dM", "Which store?"),
        Ev("cM", "interrupt.start",
           {{"id", "card-1"},
            {"data",
             {{"interruptType", "optionsBundle"},
              {"questions", {{{"question", "Which store?"}, {"choices", {"Redis"}}}}}}}}),
        Ev("xM", "session.end", {{"status", "success"}, {"finishReason", "interrupt_pending"}})},
       1,
       8,
       "Which store?"},
      // What the rule does not know: the answer comes on the settled feed.
      {"its text recorded in words the rule does not know",
       {end("e0"), user("uM", {{"message", "[cli] caf\u00e9 next"}}), start("sM"),
        delta("dM", "ANSWER-M"), end("xM")},
       1,
       0,
       "ANSWER-M"},

  };
  for (const Row& row : rows) {
    for (bool jsonMode : {false, true}) {
      SCOPED_TRACE(row.name + (jsonMode ? ", JSON" : ", text"));
      json chat = fake::data::ChatDocument("c-1", "running", "p-1");
      chat["state"] = "running";
      chat["lastEventId"] = row.history[row.before - 1]["eventId"];
      json later = chat;
      if (row.code == 8) {
        later["state"] = "awaiting_input";
        later["finishReason"] = "interrupt_pending";
      } else {
        later["state"] = "success";
      }
      LaggingRecord platform(row.history, row.before, chat, later);
      auto srv = fake::MustStart();
      platform.Install(*srv);
      SetEnv("CORVANE_BASE_URL", srv->BaseURL());
      SetEnv("CORVANE_API_KEY", "e2e-key-0123456789");
      std::vector<std::string> args = {"chat",   "send",      "c-1", "-m", "caf\u00e9\nnext",
                                       "--wait", "--timeout", "40s"};
      if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
      auto begun = Clock::now();
      Result r = Run(args);
      srv->Stop();
      EXPECT_LT(Clock::now() - begun, std::chrono::seconds(30));
      EXPECT_EQ(r.code, row.code) << r;
      if (jsonMode) {
        EXPECT_EQ(json::parse(r.out)["answer"], row.answer) << r;
      } else if (row.code == 0) {
        EXPECT_EQ(r.out, row.answer + "\n") << r;
      } else {
        EXPECT_NE(r.err.find("1. Which store?"), std::string::npos) << r;
      }
    }
  }
}

// Every event order the fake's chat-order knob plays: the message's turn is
// answered, whatever the record says and wherever the feed records it.
TEST_F(CLITest, ChatSendWaitEndsWithItsAnswerInEveryOrder) {
  const std::string key = "e2e-key-0123456789";
  for (int n = 1; n <= 36; ++n) {
    SCOPED_TRACE("chat-order=" + std::to_string(n));
    auto srv = StartFake(key);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(fake::InstallHostile(*srv, "chat-order=" + std::to_string(n)).ok());
    SetEnv("CORVANE_BASE_URL", srv->BaseURL());
    SetEnv("CORVANE_API_KEY", key);
    Result r = Run({"chat", "send", "c-order", "-m", "mine", "--wait", "--timeout", "30s"});
    srv->Stop();
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, "ANSWER-A\n") << r;
  }
}

}  // namespace
}  // namespace e2e
