#pragma once

// The template of the four record panels under the projects panel
// (discovery runs, changesets, plans, tasks): each follows the announced
// project, loads its list after the top model's debounce (from the list
// cache while fresh), moves a cursor and announces the record under it.
// A Traits type gives what the panels differ in (discoverylist.h, ...).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/tui/cache.h"
#include "internal/tui/listrows.h"
#include "internal/tui/messages.h"
#include "internal/tui/styles.h"
#include "lib/base/fmt.h"
#include "lib/tea/tea.h"

namespace tui {

// The row's style over the whole row, also after the resets of styled
// pieces inside it.
std::string renderRow(const lib::term::Style& style, std::string_view row);

// A status badge: its text and colour.
struct Badge {
  std::string text;
  int color;
};

// "[text]" in the colour, or plain on the highlighted row.
std::string badge(std::string_view text, int color, bool highlighted);

template <class Traits>
class RecordListModel {
 public:
  using Record = typename Traits::Record;
  using Facade = typename Traits::Facade;

  RecordListModel() = default;
  RecordListModel(std::shared_ptr<Facade> facade, std::shared_ptr<Cache> cache, Styles styles)
      : styles_(std::move(styles)), facade_(std::move(facade)), cache_(std::move(cache)) {}

  lib::tea::Cmd Init() { return {}; }

  lib::tea::Cmd Update(const lib::tea::Msg& msg) {
    if (const auto* m = std::any_cast<ProjectSelectedMsg>(&msg)) {
      projectID_ = m->Project.ID;
      items_.reset();
      cursor_ = 0;
      err_ = lib::base::Error();
      loading_ = true;
      ++seq_;  // whatever was on its way is for another selection
      return {};
    }
    if (const auto* m = std::any_cast<LoadProjectDataMsg>(&msg)) {
      if (m->ProjectID != projectID_) return {};
      return load(false);
    }
    if (std::any_cast<RefreshMsg>(&msg)) {
      if (projectID_.empty()) return {};
      loading_ = true;
      return load(true);
    }
    if (const auto* m = std::any_cast<typename Traits::LoadedMsg>(&msg)) {
      if (!Current(m->ProjectID, m->Seq)) return {};
      loading_ = false;
      err_ = lib::base::Error();
      items_ = Traits::ItemsOf(*m);
      if (!Traits::kKeepCursor || cursor_ >= size()) cursor_ = 0;
      if (Traits::kAnnounceOnLoad) return selection();
      return {};
    }
    if (const auto* m = std::any_cast<typename Traits::ErrorMsg>(&msg)) {
      if (!Current(m->ProjectID, m->Seq)) return {};
      loading_ = false;
      err_ = m->Err;
      return {};
    }
    const std::string* key = lib::tea::AsKey(msg);
    if (!key || !focused_) return {};
    if (*key == "j" || *key == "down") {
      if (cursor_ >= size() - 1) return {};
      ++cursor_;
      return selection();
    }
    if (*key == "k" || *key == "up") {
      if (cursor_ <= 0) return {};
      --cursor_;
      return selection();
    }
    return {};
  }

  std::string View() const {
    const int n = size();
    std::string title = Traits::kTitle;
    if (n > 0) {
      title = focused_ ? lib::base::Sprintf("%s %d/%d", std::string(Traits::kTitle), cursor_ + 1, n)
                       : lib::base::Sprintf("%s (%d)", std::string(Traits::kTitle), n);
    }
    std::string content;
    if (projectID_.empty()) {
      content = styles_.Muted.Render(Traits::kNoProject);
    } else if (err_) {
      content = styles_.Muted.Render("Error: " + clean(err_.Text()));
    } else if (loading_) {
      content = styles_.Muted.Render(Traits::kLoading);
    } else if (n == 0) {
      content = styles_.Muted.Render(Traits::kEmpty);
    } else {
      const int visible = visibleListRows(height_);
      const int first = firstListRow(cursor_, visible);
      const int last = std::min(first + visible, n);
      const int marker = selectionMarkerWidth();
      for (int i = first; i < last; ++i) {
        bool highlighted = i == cursor_ && focused_;
        std::string row = std::string(selectionMarker(highlighted)) +
                          padRight(Traits::Row((*items_)[static_cast<size_t>(i)], highlighted,
                                               width_ - marker, styles_),
                                   width_ - 4 - marker);
        content += renderRow(highlighted ? styles_.SelectedItem : styles_.UnselectedItem, row);
        if (Traits::kBreakAfterLast || i + 1 < last) content += '\n';
      }
    }
    return RenderPanelWithTitle(content, title, width_, height_, focused_, styles_);
  }

  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  void SetFocused(bool f) { focused_ = f; }

  const Record* Selected() const {
    if (cursor_ < 0 || cursor_ >= size()) return nullptr;
    return &(*items_)[static_cast<size_t>(cursor_)];
  }
  // Whether a result is for the panel's project and its latest load.
  bool Current(const std::string& projectID, uint64_t seq) const {
    return projectID == projectID_ && seq == seq_;
  }
  const std::string& ProjectID() const { return projectID_; }

 protected:
  int size() const { return items_ ? static_cast<int>(items_->size()) : 0; }

  // The announcement of the record under the cursor; none for an empty list.
  lib::tea::Cmd selection() const {
    const Record* r = Selected();
    if (!r) return {};
    return lib::tea::Cmd::Send(Traits::Selected(*r));
  }

  // The loader: from the cache unless forced, else from the facade (and
  // into the cache on success).
  lib::tea::Cmd load(bool force) {
    uint64_t seq = ++seq_;
    std::shared_ptr<Facade> facade = facade_;
    std::shared_ptr<Cache> cache = cache_;
    std::string pid = projectID_;
    return lib::tea::Cmd::Func(
        [facade, cache, pid, seq, force](const lib::base::Context& ctx) -> lib::tea::Msg {
          if (pid.empty())
            return Traits::Failed(lib::base::Error::New("project ID is empty"), pid, seq);
          const std::string key = Traits::Key(pid);
          if (!force) {
            if (std::optional<CacheEntry> e = cache->Get(key)) {
              if (const auto* list = std::any_cast<List<Record>>(&e->Value)) {
                return Traits::Loaded(*list, pid, true, seq);
              }
            }
          }
          auto res = Traits::Fetch(ctx, *facade, pid);
          if (!res) return Traits::Failed(res.error(), pid, seq);
          List<Record> list = std::make_shared<const std::vector<Record>>(std::move(*res));
          cache->Set(key, list);
          return Traits::Loaded(list, pid, false, seq);
        });
  }

  List<Record> items_;
  int cursor_ = 0;
  std::string projectID_;
  bool loading_ = false;
  lib::base::Error err_;
  bool focused_ = false;
  int width_ = 0, height_ = 0;
  Styles styles_;
  std::shared_ptr<Facade> facade_;
  std::shared_ptr<Cache> cache_;
  uint64_t seq_ = 0;
};

}  // namespace tui
