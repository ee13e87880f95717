/*
 * Fits changesets into the generic record list by describing them in a traits type. The list model
 * is instantiated with these traits, which supply the cache key, the fetch, the messages for a
 * load's outcome and for a selection, and the text of a row. The traits hold no state of their
 * own, so whatever changes at run time lives in the model.
 */
#pragma once

// The changesets panel of the selected project.

#include "internal/tui/recordlist.h"

namespace tui {

struct ChangesetTraits {
  using Record = corvane::Changeset;
  using Facade = corvane::Strell;
  using LoadedMsg = ChangesetsLoadedMsg;
  using ErrorMsg = ChangesetsErrorMsg;
  static constexpr const char* kTitle = "Changesets";
  static constexpr const char* kNoProject = "Select a project";
  static constexpr const char* kLoading = "Loading...";
  static constexpr const char* kEmpty = "No changesets";
  static constexpr bool kBreakAfterLast = true;
  static constexpr bool kKeepCursor = false;
  static constexpr bool kAnnounceOnLoad = true;

  // The key has a prefix of its own, so a project's changesets don't collide with its other lists
  // in a shared cache.
  static std::string Key(const std::string& projectID) { return ChangesetsKey(projectID); }
  static lib::base::Result<std::vector<Record>> Fetch(const lib::base::Context& ctx, Facade& f,
                                                      const std::string& projectID);
  static const List<Record>& ItemsOf(const LoadedMsg& m) { return m.Changesets; }
  // The project ID and seq go into the message unchanged, as they do in Failed, so either outcome
  // can be matched to its load.
  static lib::tea::Msg Loaded(List<Record> l, const std::string& pid, bool cached, uint64_t seq) {
    return LoadedMsg{std::move(l), pid, cached, seq};
  }
  static lib::tea::Msg Failed(lib::base::Error e, const std::string& pid, uint64_t seq) {
    return ErrorMsg{std::move(e), pid, seq};
  }
  static lib::tea::Msg Selected(const Record& r) { return ChangesetSelectedMsg{r}; }
  static std::string Row(const Record& r, bool highlighted, int width, const Styles& s);
};

Badge formatStatus(const std::string& status, const std::string& prStatus);

class ChangesetListModel : public RecordListModel<ChangesetTraits> {
 public:
  using RecordListModel::RecordListModel;
  const corvane::Changeset* SelectedChangeset() const { return Selected(); }
};

}  // namespace tui
