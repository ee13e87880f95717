#pragma once

// The agent-run view: the event log of a task's agent run, one event per
// line, in a titled frame that scrolls. Loaded once per opening.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/tui/messages.h"
#include "internal/tui/styles.h"
#include "lib/tea/tea.h"

namespace tui {

class AgentRunModel {
 public:
  AgentRunModel() = default;
  AgentRunModel(std::shared_ptr<corvane::AgentManagement> agentMgmt, Styles styles)
      : styles_(std::move(styles)), agentMgmt_(std::move(agentMgmt)) {}

  lib::tea::Cmd Init() { return {}; }
  // Shows the task (none: nothing) and starts the load of its events.
  lib::tea::Cmd SetTask(const corvane::Task* task);
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  lib::tea::Cmd Update(const lib::tea::Msg& msg);
  std::string View() const;

 private:
  int visibleRows() const { return std::max(height_ - 10, 3); }
  int maxScroll() const;
  std::string renderEvent(const corvane::AgentRunEvent& e) const;
  std::string wrapInBorder(const std::string& content) const;

  std::optional<corvane::Task> task_;
  std::vector<corvane::AgentRunEvent> events_;
  int scroll_ = 0;
  bool loading_ = false;
  lib::base::Error err_;
  int width_ = 0, height_ = 0;
  Styles styles_;
  std::shared_ptr<corvane::AgentManagement> agentMgmt_;
  // Numbers the openings; a result of an earlier one is dropped.
  uint64_t seq_ = 0;
};

// The one-line message of an event, from its payload; "" when it has none.
std::string extractEventMessage(const corvane::AgentRunEvent& e);
// The "[label     ]" of an event type, styled.
std::string formatEventType(std::string_view type, const Styles& s);

}  // namespace tui
