// Tests of the full-screen views: the agent-run view and the discovery-run
// view.

#include <gtest/gtest.h>

#include "internal/tui/agentrun.h"
#include "internal/tui/discoveryrun.h"
#include "internal/tui/driver_test.h"

namespace tui {

using lib::base::Error;
namespace {

// The view's messages delivered inline.
template <class View>
void Deliver(View& v, const lib::tea::Cmd& c) {
  // Drain runs the command here and now. Commands returned by these updates are discarded, so a
  // follow-up load would not run.
  for (const lib::tea::Msg& m : lib::tea::Drain(c)) v.Update(m);
}

class AgentRunTest : public DashboardTest {
 protected:
  // A chat whose feed holds n events, alternating tool and assistant events.
  void ServeEvents(const std::string& chat, int n) {
    // Even indices become tool events and odd ones assistant text, so e0 is a tool call and e1
    // reads "step 1".
    nlohmann::json docs = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
      nlohmann::json e = {{"eventId", "e" + std::to_string(i)}, {"agentRunId", "r1"}};
      if (i % 2 == 0) {
        e["type"] = "tool.start";
        // The input has both a pattern and a file path; the view is expected to show the path.
        e["payload"] = {{"name", "read_file"},
                        {"input", {{"pattern", "*.c"}, {"file_path", "f" + std::to_string(i)}}}};
      } else {
        e["type"] = "assistant.delta";
        // The blanks around the text are there to be trimmed by the view.
        e["payload"] = {{"delta", "  step " + std::to_string(i) + "\n"}};
      }
      docs.push_back(e);
    }
    // With hasMore false the feed is complete in this one answer.
    std::string body = nlohmann::json{{"docs", docs}, {"hasMore", false}}.dump();
    srv->Handle("GET", std::string(fake::kCorvaneAPIPath) + "/api/v1/chats/" + chat + "/events",
                [body](const fake::LoggedRequest&) { return fake::Answer::JSON(200, body); });
  }
  std::string Text(const AgentRunModel& v) { return lib::term::Strip(v.View()); }
};

TEST_F(AgentRunTest, ScrollsAHundredEvents) {
  // More events than the visible rows, so the window has to move.
  ServeEvents("chat-100", 100);
  AgentRunModel v(backend, DefaultStyles());
  v.SetSize(120, 40);  // 30 visible rows
  corvane::Task t;
  t.Name = "Index the parser";
  t.AgentStatus = "agent_done";
  t.LastChatID = "chat-100";
  // SetTask only returns the load; the events arrive when Deliver runs it.
  Deliver(v, v.SetTask(&t));
  EXPECT_NE(Text(v).find("Events (100):"), std::string::npos);
  EXPECT_NE(Text(v).find("1-30 of 100 events"), std::string::npos);
  EXPECT_NE(Text(v).find("[tool.start] read_file: f0"), std::string::npos);
  // The space after the 1 keeps "step 11" and the like from matching.
  EXPECT_NE(Text(v).find("[asst.delta] step 1 "), std::string::npos);
  v.Update(lib::tea::KeyMsg{"end"});
  // The last window starts after 100 - 30 = 70 events, at number 71.
  EXPECT_NE(Text(v).find("71-100 of 100 events"), std::string::npos);
  v.Update(lib::tea::KeyMsg{"down"});
  // Already at the end, so the window must stay where it is.
  EXPECT_NE(Text(v).find("71-100 of 100 events"), std::string::npos);
  v.Update(lib::tea::KeyMsg{"k"});
  // One row up moves both ends by one, from 71-100 to 70-99.
  EXPECT_NE(Text(v).find("70-99 of 100 events"), std::string::npos);
  v.Update(lib::tea::KeyMsg{"g"});
  EXPECT_NE(Text(v).find("1-30 of 100 events"), std::string::npos);
  // Exactly the frame's size, whatever the content.
  EXPECT_EQ(lib::term::Height(Text(v)), 40);
  EXPECT_EQ(lib::term::Width(Text(v)), 120);
}

TEST_F(AgentRunTest, HeaderAndLateResults) {
  ServeEvents("chat-1", 20);
  AgentRunModel v(backend, DefaultStyles());
  v.SetSize(80, 40);
  corvane::Task noChat;
  noChat.Name = "Nothing ran";
  // With neither a chat nor a run there is nothing to load: no command comes back and the error
  // shows at once.
  EXPECT_TRUE(v.SetTask(&noChat).empty());
  EXPECT_NE(Text(v).find("Error: no agent chat available for this task"), std::string::npos);

  corvane::Task a;
  a.ID = "t-a";
  a.Name = "Task A";
  a.LastChatID = "chat-1";
  // Held back rather than delivered, so that A's answer can arrive after the view has moved on to
  // B.
  lib::tea::Cmd loadA = v.SetTask(&a);
  corvane::Task b;
  b.ID = "t-b";
  b.Name = "Task B";
  // B has a run but no chat ID, so its chat must be looked up first; the server answers that
  // lookup with 404.
  b.LastRunID = "run-b";
  srv->Handle("GET", std::string(fake::kCorvaneAPIPath) + "/api/v1/chats/run-b",
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(404, "{}"); });
  lib::tea::Cmd loadB = v.SetTask(&b);
  EXPECT_NE(Text(v).find(" | Run: run-b"), std::string::npos);
  Deliver(v, loadA);  // A's events, arriving while B is shown
  // A's events must neither appear nor end B's loading state.
  EXPECT_NE(Text(v).find("Loading agent run events..."), std::string::npos);
  Deliver(v, loadB);
  EXPECT_NE(Text(v).find("Error: failed to find the task's chat: "), std::string::npos);
  // Checked after B's own failure too: A's 20 events have left no trace.
  EXPECT_EQ(Text(v).find("of 20 events"), std::string::npos);
}

TEST(AgentRunEvents, MessagesAndLabels) {
  Styles s = DefaultStyles();
  // Builds an event straight from its type and payload, with no server involved.
  auto ev = [](std::string type, nlohmann::json payload) {
    corvane::AgentRunEvent e;
    e.Type = std::move(type);
    e.Payload = corvane::AgentEventPayload(payload);
    return e;
  };
  EXPECT_EQ(
      extractEventMessage(ev("tool.start", {{"name", "grep"}, {"input", {{"pattern", "x"}}}})),
      "grep: x");
  // The internal name serves when "name" is missing, and wins when both are present, as the next
  // case shows.
  EXPECT_EQ(extractEventMessage(
                ev("tool.start", {{"internalToolName", "grep"}, {"input", {{"pattern", "x"}}}})),
            "grep: x");
  EXPECT_EQ(
      extractEventMessage(
          ev("tool.end", {{"internalToolName", "grep"}, {"name", "old"}, {"status", "success"}})),
      "grep [success]");
  // Without a tool name there is no message, even though the input has a pattern.
  EXPECT_EQ(extractEventMessage(ev("tool.start", {{"input", {{"pattern", "x"}}}})), "");
  EXPECT_EQ(extractEventMessage(ev("tool.end", {{"name", "grep"}})), "grep [done]");
  // A status that is not a string counts as missing and reads "done".
  EXPECT_EQ(extractEventMessage(ev("tool.end", {{"name", "grep"}, {"status", 3}})), "grep [done]");
  // An empty text is still a text: only a missing or mistyped member is absent.
  EXPECT_EQ(extractEventMessage(ev("tool.end", {{"name", "grep"}, {"status", ""}})), "grep []");
  EXPECT_EQ(extractEventMessage(ev("tool.end", {{"status", "ok"}})), "");
  // The empty name counts as present, so the separator is still written; the number 7 below counts
  // as no name at all.
  EXPECT_EQ(
      extractEventMessage(ev("tool.start", {{"name", ""}, {"input", {{"file_path", "a.c"}}}})),
      ": a.c");
  EXPECT_EQ(extractEventMessage(ev("tool.start", {{"name", 7}, {"input", {{"pattern", "x"}}}})),
            "");
  EXPECT_EQ(extractEventMessage(ev("session.end", {{"status", "completed"}})), "completed");
  // Only blanks, so nothing is left after trimming.
  EXPECT_EQ(extractEventMessage(ev("assistant.delta", {{"delta", "  \n"}})), "");
  // Ten characters stand between the brackets: "session" is padded by three spaces,
  // "interrupt.start" is cut after its tenth.
  EXPECT_EQ(formatEventType("session.end", s), "[session   ]");
  EXPECT_EQ(formatEventType("interrupt.start", s), "[interrupt.]");
}

TEST_F(DashboardTest, DiscoveryRunViewPanes) {
  DiscoveryRunModel v(strell, DefaultStyles());
  EXPECT_EQ(v.View(), "Loading...");  // no size yet
  v.SetSize(120, 39);
  corvane::DiscoveryRun run;
  run.ID = fake::data::kDiscoveryRunFastjson;
  // Differs from the server's description, so that the check further down can tell which of the
  // two is shown.
  run.TaskDescription = "from the list";
  lib::tea::Cmd load = v.SetRun(run);
  Deliver(v, load);
  std::string text = lib::term::Strip(v.View());
  EXPECT_NE(text.find("Experiments ("), std::string::npos);
  // Every version of the run, read in one page of the size asked.
  EXPECT_NE(text.find("Versions (5)"), std::string::npos) << text;
  size_t asked = 0;
  for (const fake::LoggedRequest& r : srv->Requests()) {
    // The length is tested first: "/versions" has 9 characters, and on a shorter path the unsigned
    // subtraction would wrap and compare would throw.
    if (r.path.size() > 9 && r.path.compare(r.path.size() - 9, 9, "/versions") == 0) {
      ++asked;
      EXPECT_EQ(r.Param("perPage"), "200");
      EXPECT_EQ(r.Param("page"), "1");
    }
  }
  // Exactly one request: none would leave the parameter checks in the loop unused, and two would
  // mean a second page or a repeated load.
  EXPECT_EQ(asked, 1u);
  EXPECT_NE(text.find("Hypothesis"), std::string::npos);
  // The prefixes wider than the label column keep their whole text.
  EXPECT_NE(text.find("Review confidence: 82% (median of 1 reviewer(s))"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("from the list"), std::string::npos);  // the fresh run replaced it
  // Moves from the experiments to the versions, whose details are checked next.
  v.Update(lib::tea::KeyMsg{"tab"});
  text = lib::term::Strip(v.View());
  EXPECT_NE(text.find("Version "), std::string::npos);
  EXPECT_NE(text.find("execution"), std::string::npos);
  // At 17 cells this prefix is one wider than the label column, so its value follows without
  // padding.
  EXPECT_NE(text.find("Composite Score: +0.6200"), std::string::npos) << text;
  EXPECT_EQ(lib::term::Height(text), 39);
  // A late result of another run is dropped.
  discoveryRunLoadedMsg other;
  // The run ID alone marks the result as foreign; its error text is one that could come from
  // nowhere else.
  other.runID = "another";
  other.err = Error::New("LATE-ERROR");
  v.Update(other);
  EXPECT_EQ(lib::term::Strip(v.View()).find("LATE-ERROR"), std::string::npos);
  // The pointer form of any_cast gives null for another message type, so the check fails without
  // throwing. The drained messages live until the end of the full expression, which keeps the
  // address valid.
  EXPECT_TRUE(std::any_cast<CloseDiscoveryRunMsg>(
      &lib::tea::Drain(v.Update(lib::tea::KeyMsg{"esc"})).at(0)));
}

}  // namespace
}  // namespace tui
