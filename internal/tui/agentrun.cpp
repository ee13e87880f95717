// The agent-run view: a task's agent-run events in a scrolling frame.

#include "internal/tui/agentrun.h"

#include <nlohmann/json.hpp>

#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/term/text.h"

namespace tui {

using lib::base::Error;
using lib::term::Style;

using lib::base::Sprintf;
using lib::tea::Cmd;
using lib::tea::Msg;

Cmd AgentRunModel::SetTask(const corvane::Task* task) {
  if (task) {
    task_ = *task;
  } else {
    task_.reset();
  }
  events_.clear();
  scroll_ = 0;
  err_ = Error();
  uint64_t seq = ++seq_;
  std::string chatID = task ? optional(task->LastChatID) : std::string();
  std::string runID = task ? optional(task->LastRunID) : std::string();
  std::string taskID = task ? task->ID : std::string();
  if (chatID.empty() && runID.empty()) {
    loading_ = false;
    err_ = Error::New("no agent chat available for this task");
    return {};
  }
  loading_ = true;
  std::shared_ptr<corvane::AgentManagement> mgmt = agentMgmt_;
  return Cmd::Func([mgmt, chatID, runID, taskID, seq](const lib::base::Context& ctx) -> Msg {
    std::string chat = chatID;
    if (chat.empty()) {
      auto resolved = mgmt->ResolveChatID(ctx, runID);
      if (!resolved) {
        return AgentRunEventsErrorMsg{
            lib::base::Errorf("failed to find the task's chat: %w", resolved.error()), taskID, seq};
      }
      chat = *resolved;
    }
    auto events = mgmt->ChatEvents(ctx, chat, "");
    if (!events) return AgentRunEventsErrorMsg{events.error(), taskID, seq};
    return AgentRunEventsLoadedMsg{std::move(*events), taskID, seq};
  });
}

int AgentRunModel::maxScroll() const {
  return std::max(static_cast<int>(events_.size()) - visibleRows(), 0);
}

Cmd AgentRunModel::Update(const Msg& msg) {
  if (const auto* m = std::any_cast<AgentRunEventsErrorMsg>(&msg)) {
    if (m->Seq != seq_) return {};
    loading_ = false;
    err_ = m->Err;
    return {};
  }
  if (const auto* m = std::any_cast<AgentRunEventsLoadedMsg>(&msg)) {
    if (m->Seq != seq_) return {};
    loading_ = false;
    events_ = m->Events;
    return {};
  }
  const std::string* key = lib::tea::AsKey(msg);
  if (!key) return {};
  const std::string& k = *key;
  if (k == "up" || k == "k") {
    if (scroll_ > 0) --scroll_;
  } else if (k == "down" || k == "j") {
    if (scroll_ < maxScroll()) ++scroll_;
  } else if (k == "g" || k == "home") {
    scroll_ = 0;
  } else if (k == "G" || k == "end") {
    scroll_ = maxScroll();
  } else if (k == "esc" || k == "backspace") {
    return Cmd::Send(CloseAgentRunMsg{});
  }
  return {};
}

std::string formatEventType(std::string_view type, const Styles& s) {
  std::string label;
  const Style* style = &s.Muted;
  if (type == "tool.start") {
    label = "tool.start";
    style = &s.PanelTitleActive;
  } else if (type == "tool.end") {
    label = "tool.end";
    style = &s.Value;
  } else if (type == "session.end") {
    label = "session";
    style = &s.PanelTitleActive;
  } else if (type == "assistant.start") {
    label = "asst.start";
    style = &s.PanelTitleActive;
  } else if (type == "assistant.delta") {
    label = "asst.delta";
    style = &s.Value;
  } else if (type == "assistant.end") {
    label = "asst.end";
    style = &s.Muted;
  } else {
    label = lib::term::CutToBytes(clean(type), 10);
  }
  return style->Render(Sprintf("[%-10s]", label));
}

namespace {

// The payload's member when it is a JSON string, empty ones included;
// nothing when it is missing or of another kind.
std::optional<std::string> stringMember(const corvane::AgentEventPayload& p, std::string_view key) {
  if (p.Absent()) return std::nullopt;
  auto it = p.JSON().find(key);
  if (it == p.JSON().end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string extractEventMessage(const corvane::AgentRunEvent& e) {
  const corvane::AgentEventPayload& p = e.Payload;
  if (e.Type == "tool.start") {
    std::optional<std::string> name = stringMember(p, "name");
    if (!name) return {};
    nlohmann::json input = p.ToolInput();
    for (const char* key : {"file_path", "pattern"}) {
      auto it = input.find(key);
      if (it != input.end() && it->is_string()) {
        return Sprintf("%s: %s", *name, it->get<std::string>());
      }
    }
    return *name;
  }
  if (e.Type == "tool.end") {
    std::optional<std::string> name = stringMember(p, "name");
    if (!name) return {};
    std::optional<std::string> status = stringMember(p, "status");
    return Sprintf("%s [%s]", *name, status ? *status : std::string("done"));
  }
  if (e.Type == "session.end") return p.String("status");
  if (e.Type == "assistant.delta") return lib::base::TrimSpace(p.String("delta"));
  return {};
}

std::string AgentRunModel::renderEvent(const corvane::AgentRunEvent& e) const {
  std::string out = formatEventType(e.Type, styles_);
  std::string msg = clean(extractEventMessage(e));
  if (!msg.empty()) {
    out += ' ';
    out += styles_.Value.Render(truncate(msg, std::max(width_ - 20, 20)));
  }
  out += '\n';
  return out;
}

std::string AgentRunModel::wrapInBorder(const std::string& content) const {
  std::string title = "Agent Run";
  if (task_) title = "Agent Run - " + truncate(clean(task_->Name), 30);
  return RenderPanelWithTitle(content, title, width_, height_, true, styles_);
}

std::string AgentRunModel::View() const {
  std::string b;
  if (task_) {
    b += styles_.PanelTitleActive.Render("Task: " + clean(task_->Name)) + "\n";
    b += styles_.Muted.Render("Agent Status: " + clean(task_->AgentStatus));
    std::string chat = optional(task_->LastChatID), run = optional(task_->LastRunID);
    if (!chat.empty()) {
      b += styles_.Muted.Render(" | Chat: " + clean(chat));
    } else if (!run.empty()) {
      b += styles_.Muted.Render(" | Run: " + clean(run));
    }
    b += "\n\n";
  }
  if (err_) {
    b += styles_.Muted.Render("Error: " + clean(err_.Text())) + "\n";
  } else if (loading_) {
    b += styles_.Muted.Render("Loading agent run events...");
  } else if (!events_.empty()) {
    const int n = static_cast<int>(events_.size());
    b += styles_.Label.Render(Sprintf("Events (%d):", n)) + "\n\n";
    int end = std::min(scroll_ + visibleRows(), n);
    for (int i = scroll_; i < end; ++i) b += renderEvent(events_[static_cast<size_t>(i)]);
    if (n > visibleRows()) {
      b += styles_.Muted.Render(Sprintf("\n%d-%d of %d events", scroll_ + 1, end, n));
    }
  } else {
    b += styles_.Muted.Render("No events found for this agent run");
  }
  return wrapInBorder(b);
}

}  // namespace tui
