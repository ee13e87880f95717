// Tests that the key a service echoes is masked on every screen of the
// dashboard, and that no cut to a width splits it past the masking.

#include <gtest/gtest.h>

#include "internal/tui/agentrun.h"
#include "internal/tui/driver_test.h"
#include "lib/base/redact.h"

namespace tui {
namespace {

const char* const kEchoedKeys[] = {"sk-SECRETKEY-777", "demo"};

class MaskedScreenTest : public DashboardTest {
 protected:
  void TearDown() override {
    lib::base::SetRedacted("");
    DashboardTest::TearDown();
  }
  // The projects answer: one project of this name.
  void ServeProjectNamed(const std::string& name) {
    srv->Handle("GET", std::string(fake::kStrellPath) + "/api/code/projects",
                [name](const fake::LoggedRequest&) {
                  nlohmann::json docs = {{{"id", "p-1"}, {"name", name}}};
                  return fake::Answer::JSON(
                      200, nlohmann::json{{"docs", docs}, {"totalDocs", 1}, {"page", 1}}.dump());
                });
  }
  // The view's messages delivered inline.
  static void DeliverTo(AgentRunModel& v, const lib::tea::Cmd& c) {
    for (const lib::tea::Msg& m : lib::tea::Drain(c)) v.Update(m);
  }
};

// What a screen shows of the key: nothing but the mask.
void ExpectMasked(const std::string& raw, const std::string& key, const std::string& context) {
  EXPECT_EQ(raw.find(key), std::string::npos) << context << "\n" << raw;
  EXPECT_NE(lib::term::Strip(raw).find("****"), std::string::npos) << context << "\n" << raw;
}

TEST_F(MaskedScreenTest, AnEchoedProjectNameIsMaskedInTheListAndTheDetails) {
  for (const std::string key : kEchoedKeys) {
    SCOPED_TRACE(key);
    lib::base::SetRedacted(key);
    ServeProjectNamed("x " + key + " y");
    Restart();
    Start();
    Settle();
    ExpectMasked(model.View(), key, "projects");
    EXPECT_TRUE(Shows("Project Details"));
    // The list row and the Details' Name field.
    const std::string screen = Screen();
    size_t first = screen.find("x **** y");
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_NE(screen.find("x **** y", first + 1), std::string::npos) << screen;
  }
}

// The error of a failed answer, with the key the service echoed in it, in
// the panel and the status bar.
TEST_F(MaskedScreenTest, AnEchoedKeyInAnErrorAnswerIsMasked) {
  for (const std::string key : kEchoedKeys) {
    SCOPED_TRACE(key);
    lib::base::SetRedacted(key);
    srv->Enqueue("GET", std::string(fake::kStrellPath) + "/api/code/projects",
                 fake::Answer::JSON(400, R"({"detail":"bad"})"));
    hold = [](const lib::tea::Msg& m) { return std::any_cast<ProjectsErrorMsg>(&m) != nullptr; };
    Restart();
    Start(160, 40);
    ASSERT_EQ(held.size(), 1u);
    auto answer = std::any_cast<ProjectsErrorMsg>(held[0]);
    held.clear();
    hold = nullptr;
    answer.Err = lib::base::Errorf("%w: key %s", answer.Err, key);
    Send(answer);
    const std::string screen = Screen();
    size_t first = screen.find("Bad Request: key ****");
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_NE(screen.find("Bad Request: key ****", first + 1), std::string::npos) << screen;
    ExpectMasked(model.View(), key, "error");
  }
}

TEST_F(MaskedScreenTest, AnEchoedKeyInATaskTitleAndARunsEventsIsMasked) {
  for (const std::string key : kEchoedKeys) {
    SCOPED_TRACE(key);
    lib::base::SetRedacted(key);
    nlohmann::json docs = nlohmann::json::array();
    docs.push_back({{"eventId", "e0"},
                    {"agentRunId", "r1"},
                    {"type", "assistant.delta"},
                    {"payload", {{"delta", "using " + key + " now"}}}});
    docs.push_back({{"eventId", "e1"},
                    {"agentRunId", "r1"},
                    {"type", "tool.start"},
                    {"payload", {{"name", key}, {"input", {{"file_path", key}}}}}});
    const std::string body = nlohmann::json{{"docs", docs}, {"hasMore", false}}.dump();
    srv->Handle("GET", std::string(fake::kCorvaneAPIPath) + "/api/v1/chats/chat-key/events",
                [body](const fake::LoggedRequest&) { return fake::Answer::JSON(200, body); });
    AgentRunModel v(backend, DefaultStyles());
    v.SetSize(120, 30);
    corvane::Task t;
    t.Name = "task " + key + " title";
    t.AgentStatus = "agent_done";
    t.LastChatID = "chat-key";
    DeliverTo(v, v.SetTask(&t));
    const std::string raw = v.View();
    const std::string screen = lib::term::Strip(raw);
    EXPECT_NE(screen.find("Agent Run - task **** title"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Task: task **** title"), std::string::npos) << screen;
    EXPECT_NE(screen.find("using **** now"), std::string::npos) << screen;
    ExpectMasked(raw, key, "agent run");
  }
}

// However narrow the panels, a cut never leaves the start of the key: the
// text is masked before it is cut.
TEST_F(MaskedScreenTest, ACutToTheWidthNeverSplitsTheKey) {
  const std::string key = "sk-SECRETKEY-777";
  lib::base::SetRedacted(key);
  ServeProjectNamed("project-name-long " + key + " tail");
  for (int width = 40; width <= 140; width += 3) {
    SCOPED_TRACE(width);
    Restart();
    Start(width, 30);
    Settle();
    const std::string raw = model.View();
    // The key begins "sk-SEC": no cut may show even that much of it.
    EXPECT_EQ(raw.find("sk-SEC"), std::string::npos) << lib::term::Strip(raw);
    EXPECT_EQ(raw.find("SECRETKEY"), std::string::npos) << lib::term::Strip(raw);
  }
}

// The helpers that cut by bytes mask first.
TEST(MaskedHelpers, ByteCutsComeAfterTheMasking) {
  lib::base::SetRedacted("sk-SECRETKEY-777");
  EXPECT_EQ(formatTimestamp("sk-SECRETKEY-777T10:00:00Z"), "****T10:00");
  EXPECT_EQ(truncate(clean("id sk-SECRETKEY-777 tail"), 10), "id ****...");
  EXPECT_EQ(cleanBlock("a\tsk-SECRETKEY-777\nb"), "a ****\nb");
  lib::base::SetRedacted("");
}

}  // namespace
}  // namespace tui
