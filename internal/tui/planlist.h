/*
 * Binds the generic record list to plans: a struct of static traits supplies the types, texts,
 * cache key, fetch and row drawing, and the panel's model is the list template instantiated with
 * it. Plans that were fetched or cached travel as a loaded message and a failed fetch as an error
 * message. A selected plan is announced by a message of its own.
 */
#pragma once

// The plans panel of the selected project.

#include "internal/tui/recordlist.h"

namespace tui {

struct PlanTraits {
  using Record = corvane::Plan;
  using Facade = corvane::Revuz;
  using LoadedMsg = PlansLoadedMsg;
  using ErrorMsg = PlansErrorMsg;
  static constexpr const char* kTitle = "Plans";
  static constexpr const char* kNoProject = "Select a project to view plans";
  static constexpr const char* kLoading = "Loading plans...";
  static constexpr const char* kEmpty = "No plans found";
  static constexpr bool kBreakAfterLast = true;
  static constexpr bool kKeepCursor = false;
  static constexpr bool kAnnounceOnLoad = true;

  static std::string Key(const std::string& projectID) { return PlansKey(projectID); }
  static lib::base::Result<std::vector<Record>> Fetch(const lib::base::Context& ctx, Facade& f,
                                                      const std::string& projectID);
  static const List<Record>& ItemsOf(const LoadedMsg& m) { return m.Plans; }
  // The project ID and sequence number go with the records so that a receiver can tell a late
  // answer from the current one.
  static lib::tea::Msg Loaded(List<Record> l, const std::string& pid, bool cached, uint64_t seq) {
    return LoadedMsg{std::move(l), pid, cached, seq};
  }
  static lib::tea::Msg Failed(lib::base::Error e, const std::string& pid, uint64_t seq) {
    return ErrorMsg{std::move(e), pid, seq};
  }
  static lib::tea::Msg Selected(const Record& r) { return PlanSelectedMsg{r}; }
  static std::string Row(const Record& r, bool highlighted, int width, const Styles& s);
};

Badge formatPlanStatus(const std::string& status);

class PlanListModel : public RecordListModel<PlanTraits> {
 public:
  using RecordListModel::RecordListModel;
  const corvane::Plan* SelectedPlan() const { return Selected(); }
};

}  // namespace tui
