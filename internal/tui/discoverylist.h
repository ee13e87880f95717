/*
 * Fits discovery runs into the generic record list. RecordListModel is instantiated with
 * DiscoveryTraits, which supplies the types, the texts, the fetch, the messages and the drawing of
 * a row; DiscoveryListModel inherits the list's constructors and adds two forwarding methods. A
 * list is wrapped by Loaded and an error by Failed, both stamped with the project id and sequence
 * number passed in, so that a receiver can tell which load a result belongs to.
 */
#pragma once

// The discovery-runs panel of the selected project; "enter" on it opens
// the discovery-run view.

#include "internal/tui/recordlist.h"

namespace tui {

struct DiscoveryTraits {
  using Record = corvane::DiscoveryRun;
  using Facade = corvane::Strell;
  using LoadedMsg = DiscoveryRunsLoadedMsg;
  using ErrorMsg = DiscoveryRunsErrorMsg;
  static constexpr const char* kTitle = "Discovery";
  static constexpr const char* kNoProject = "Select a project";
  static constexpr const char* kLoading = "Loading...";
  static constexpr const char* kEmpty = "No discovery runs";
  static constexpr bool kBreakAfterLast = false;
  static constexpr bool kKeepCursor = true;
  static constexpr bool kAnnounceOnLoad = false;

  static std::string Key(const std::string& projectID) { return DiscoveryRunsKey(projectID); }
  static lib::base::Result<std::vector<Record>> Fetch(const lib::base::Context& ctx, Facade& f,
                                                      const std::string& projectID);
  // Returns a reference into the message, so the result must not be used after m is gone.
  static const List<Record>& ItemsOf(const LoadedMsg& m) { return m.Runs; }
  static lib::tea::Msg Loaded(List<Record> l, const std::string& pid, bool cached, uint64_t seq) {
    return LoadedMsg{std::move(l), pid, cached, seq};
  }
  static lib::tea::Msg Failed(lib::base::Error e, const std::string& pid, uint64_t seq) {
    return ErrorMsg{std::move(e), pid, seq};
  }
  static lib::tea::Msg Selected(const Record& r) { return DiscoveryRunSelectedMsg{r}; }
  static std::string Row(const Record& r, bool highlighted, int width, const Styles& s);
};

class DiscoveryListModel : public RecordListModel<DiscoveryTraits> {
 public:
  using RecordListModel::RecordListModel;
  const corvane::DiscoveryRun* SelectedRun() const { return Selected(); }
  lib::tea::Cmd emitSelected() const { return selection(); }
};

}  // namespace tui
