// The agent-run view: a task's agent-run events in a scrolling frame.

#include "internal/tui/agentrun.h"

#include <nlohmann/json.hpp>

#include "internal/corvane/agentevents.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/term/text.h"

namespace tui {

using corvane::AgentEventKind;
using lib::base::Error;
using lib::term::Style;

using lib::base::Sprintf;
using lib::tea::Cmd;
using lib::tea::Msg;

// Copies the task, so the view doesn't depend on the caller's pointer afterwards, and drops
// everything that belonged to the previous one. The returned command does the loading; its result
// comes back through Update.
Cmd AgentRunModel::SetTask(const corvane::Task* task) {
  if (task) {
    task_ = *task;
  } else {
    task_.reset();
  }
  events_.clear();
  scroll_ = 0;
  err_ = Error();
  // Raised before the early return below, so that opening a task without a run also outdates a
  // load still under way for the previous task.
  uint64_t seq = ++seq_;
  std::string chatID = task ? optional(task->LastChatID) : std::string();
  std::string runID = task ? optional(task->LastRunID) : std::string();
  std::string taskID = task ? task->ID : std::string();
  // With neither ID there is nothing to ask for: the error shows at once and no command is
  // started.
  if (chatID.empty() && runID.empty()) {
    loading_ = false;
    err_ = Error::New("no agent chat available for this task");
    return {};
  }
  loading_ = true;
  // The command captures this copy and the IDs by value, not the model, so it shares no state with
  // the model while it runs and keeps the service object alive until it ends.
  std::shared_ptr<corvane::AgentManagement> mgmt = agentMgmt_;
  return Cmd::Func([mgmt, chatID, runID, taskID, seq](const lib::base::Context& ctx) -> Msg {
    std::string chat = chatID;
    // A known chat ID is used directly; only a task that has just a run ID costs the extra request
    // to resolve it.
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
  // With height 20 there are 10 visible rows, so 25 events scroll down to 15 at most. With 5
  // events the difference is -5, raised to 0.
  return std::max(static_cast<int>(events_.size()) - visibleRows(), 0);
}

Cmd AgentRunModel::Update(const Msg& msg) {
  if (const auto* m = std::any_cast<AgentRunEventsErrorMsg>(&msg)) {
    // A result of an earlier opening is ignored entirely. Even loading_ stays as it is, since it
    // now describes the newer load.
    if (m->Seq != seq_) return {};
    loading_ = false;
    err_ = m->Err;
    return {};
  }
  if (const auto* m = std::any_cast<AgentRunEventsLoadedMsg>(&msg)) {
    if (m->Seq != seq_) return {};
    loading_ = false;
    // The offset needs no reset here: SetTask set it to 0, and with no events maxScroll() keeps it
    // there during the load.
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
    // Only announces the wish to close; the model keeps its task and events until the next
    // SetTask.
    return Cmd::Send(CloseAgentRunMsg{});
  }
  return {};
}

std::string formatEventType(std::string_view type, const Styles& s) {
  std::string label;
  const Style* style = &s.Muted;
  switch (corvane::EventKindOf(type)) {
    case AgentEventKind::ToolStart:
      label = "tool.start";
      style = &s.PanelTitleActive;
      break;
    case AgentEventKind::ToolEnd:
      label = "tool.end";
      style = &s.Value;
      break;
    case AgentEventKind::SessionEnd:
      label = "session";
      style = &s.PanelTitleActive;
      break;
    case AgentEventKind::AssistantStart:
      label = "asst.start";
      style = &s.PanelTitleActive;
      break;
    case AgentEventKind::AssistantDelta:
      label = "asst.delta";
      style = &s.Value;
      break;
    case AgentEventKind::AssistantEnd:
      label = "asst.end";
      style = &s.Muted;
      break;
    default:
      // An unknown type is shown under its own name, cut to 10 bytes so that it can't outgrow the
      // padded label.
      label = lib::term::CutToBytes(clean(type), 10);
      break;
  }
  // Pads to 10, the length of the longest fixed labels, so the messages after them line up:
  // "tool.end" gets two spaces before the bracket.
  return style->Render(Sprintf("[%-10s]", label));
}

// A tool event's name: "internalToolName", else "name".
static std::optional<std::string> toolName(const corvane::AgentEventPayload& p) {
  std::optional<std::string> name = lib::json::StringMember(p.JSON(), "internalToolName");
  return name ? name : lib::json::StringMember(p.JSON(), "name");
}

// Tool events without a name, assistant starts and ends, and unknown types give an empty text,
// which renderEvent takes as a label without a message.
std::string extractEventMessage(const corvane::AgentRunEvent& e) {
  const corvane::AgentEventPayload& p = e.Payload;
  switch (corvane::EventKindOf(e.Type)) {
    case AgentEventKind::ToolStart: {
      std::optional<std::string> name = toolName(p);
      if (!name) return {};
      nlohmann::json input = p.ToolInput();
      // The first key found wins, so an input with both shows its file_path. A tool "grep" with
      // only the pattern "foo" gives "grep: foo"; with neither key the name stands alone.
      for (const char* key : {"file_path", "pattern"}) {
        if (std::optional<std::string> v = lib::json::StringMember(input, key)) {
          return Sprintf("%s: %s", *name, *v);
        }
      }
      return *name;
    }
    case AgentEventKind::ToolEnd: {
      std::optional<std::string> name = toolName(p);
      if (!name) return {};
      std::optional<std::string> status = lib::json::StringMember(p.JSON(), "status");
      return Sprintf("%s [%s]", *name, status ? *status : std::string("done"));
    }
    case AgentEventKind::SessionEnd:
      return p.String("status");
    case AgentEventKind::AssistantDelta:
      return lib::base::TrimSpace(p.String("delta"));
    default:
      return {};
  }
}

std::string AgentRunModel::renderEvent(const corvane::AgentRunEvent& e) const {
  std::string out = formatEventType(e.Type, styles_);
  std::string msg = clean(extractEventMessage(e));
  if (!msg.empty()) {
    out += ' ';
    // Leaves 20 columns for the label and the frame: width 100 gives the message 80, while width
    // 30 would give 10 and is raised to 20.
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
    // The chat goes before the run, the same preference SetTask has when it loads.
    if (!chat.empty()) {
      b += styles_.Muted.Render(" | Chat: " + clean(chat));
    } else if (!run.empty()) {
      b += styles_.Muted.Render(" | Run: " + clean(run));
    }
    b += "\n\n";
  }
  // The order decides what shows: an error hides everything else, and the "no events" text is
  // reached only when nothing failed and no load is running.
  if (err_) {
    b += styles_.Muted.Render("Error: " + clean(err_.Text())) + "\n";
  } else if (loading_) {
    b += styles_.Muted.Render("Loading agent run events...");
  } else if (!events_.empty()) {
    const int n = static_cast<int>(events_.size());
    b += styles_.Label.Render(Sprintf("Events (%d):", n)) + "\n\n";
    // With 25 events, 10 visible rows and an offset of 15, end is 25 and the footer reads "16-25
    // of 25 events".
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
