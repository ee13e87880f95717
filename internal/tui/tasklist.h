/*
 * Fits the shared record panel to tasks: the traits supply its texts, cache key, fetch, messages
 * and row drawing, and the base model calls them while it loads, draws and announces. The derived
 * model sees each message first, keeps track of the selected plan, and passes the rest to the
 * base.
 */
#pragma once

// The tasks panel of the selected project; "enter" on it opens the agent-run view.

#include "internal/tui/recordlist.h"

namespace tui {

struct TaskTraits {
  using Record = corvane::Task;
  using Facade = corvane::Revuz;
  using LoadedMsg = TasksLoadedMsg;
  using ErrorMsg = TasksErrorMsg;
  static constexpr const char* kTitle = "Tasks";
  static constexpr const char* kNoProject = "Select a project to view tasks";
  static constexpr const char* kLoading = "Loading tasks...";
  static constexpr const char* kEmpty = "No tasks found";
  static constexpr bool kBreakAfterLast = true;
  // Every accepted load puts the cursor back on the first row, a refresh included.
  static constexpr bool kKeepCursor = false;
  // With the cursor reset, a load announces the first task; an empty list announces nothing.
  static constexpr bool kAnnounceOnLoad = true;

  static std::string Key(const std::string& projectID) { return TasksKey(projectID); }
  static lib::base::Result<std::vector<Record>> Fetch(const lib::base::Context& ctx, Facade& f,
                                                      const std::string& projectID);
  // A reference into the message, valid only as long as it lives; the base copies the list pointer
  // at once.
  static const List<Record>& ItemsOf(const LoadedMsg& m) { return m.Tasks; }
  static lib::tea::Msg Loaded(List<Record> l, const std::string& pid, bool cached, uint64_t seq) {
    return LoadedMsg{std::move(l), pid, cached, seq};
  }
  static lib::tea::Msg Failed(lib::base::Error e, const std::string& pid, uint64_t seq) {
    return ErrorMsg{std::move(e), pid, seq};
  }
  static lib::tea::Msg Selected(const Record& r) { return TaskSelectedMsg{r}; }
  static std::string Row(const Record& r, bool highlighted, int width, const Styles& s);
};

Badge formatAgentStatus(const std::string& status);

class TaskListModel : public RecordListModel<TaskTraits> {
 public:
  using RecordListModel::RecordListModel;
  // Hides the base's Update, which is not virtual: a call through a base reference would miss the
  // plan tracking.
  lib::tea::Cmd Update(const lib::tea::Msg& msg);
  const corvane::Task* SelectedTask() const { return Selected(); }
  // The plan last announced by the plans panel (the list does not follow it).
  const std::string& SelectedPlanID() const { return selectedPlanID_; }

 private:
  std::string selectedPlanID_;
};

}  // namespace tui
