// The projects panel: the account's projects, fetched a page at a time.

#include "internal/tui/projectlist.h"

#include <algorithm>

#include "internal/tui/listrows.h"
#include "lib/base/fmt.h"

namespace tui {

using lib::base::Error;

using lib::base::Sprintf;
using lib::tea::Cmd;
using lib::tea::Msg;

namespace {
constexpr int kProjectsPerPage = 20;
}

ProjectListModel::ProjectListModel(std::shared_ptr<corvane::Strell> strell, std::string userID,
                                   Styles styles)
    : styles_(std::move(styles)), strell_(std::move(strell)), userID_(std::move(userID)) {}

// The panel is loading until the first page or its error comes: an empty
// list before then would read as "no projects".
Cmd ProjectListModel::Init() {
  loading_ = true;
  return loadProjects(1, false);
}

// The command runs on a worker after this call has returned, so it captures copies and not the
// model itself. The generation is taken here, when the load is ordered, and comes back in either
// message for Update to compare.
Cmd ProjectListModel::loadProjects(int64_t page, bool append) const {
  std::shared_ptr<corvane::Strell> strell = strell_;
  std::string userID = userID_;
  uint64_t gen = gen_;
  return Cmd::Func([strell, userID, page, append, gen](const lib::base::Context& ctx) -> Msg {
    corvane::ListProjectsParams p;
    p.Page = static_cast<int>(page);
    p.PerPage = kProjectsPerPage;
    if (!userID.empty()) p.UserIDs = {userID};
    auto res = strell->ListProjects(ctx, p);
    if (!res) return ProjectsErrorMsg{res.error(), gen};
    ProjectsLoadedMsg m;
    m.Projects = std::move(res->Docs);
    m.Page = res->Page;
    m.TotalPages = res->TotalPages;
    m.TotalDocs = res->TotalDocs;
    m.HasNextPage = res->HasNextPage;
    m.Append = append;
    m.Gen = gen;
    return m;
  });
}

// Null for an empty list or a cursor beyond the list's end. The pointer is into projects_, so it
// holds only until a load changes that vector.
const corvane::Project* ProjectListModel::SelectedProject() const {
  if (cursor_ < 0 || cursor_ >= static_cast<int>(projects_.size())) return nullptr;
  return &projects_[static_cast<size_t>(cursor_)];
}

Cmd ProjectListModel::selection() const {
  const corvane::Project* p = SelectedProject();
  if (!p) return {};
  return Cmd::Send(ProjectSelectedMsg{*p});
}

Cmd ProjectListModel::Update(const Msg& msg) {
  if (const auto* m = std::any_cast<ProjectsErrorMsg>(&msg)) {
    // A load ordered before the last "r" carries an older generation and is dropped whole, so it
    // cannot clear loading_ for the newer load either.
    if (!Current(m->Gen)) return {};
    loading_ = false;
    err_ = m->Err;
    return {};
  }
  if (const auto* m = std::any_cast<ProjectsLoadedMsg>(&msg)) {
    if (!Current(m->Gen)) return {};
    loading_ = false;
    err_ = Error();
    if (m->Append) {
      projects_.insert(projects_.end(), m->Projects.begin(), m->Projects.end());
    } else {
      projects_ = m->Projects;
    }
    page_ = m->Page;
    totalPages_ = m->TotalPages;
    totalDocs_ = m->TotalDocs;
    hasNextPage_ = m->HasNextPage;
    // The project under the cursor is announced after an append too, though the append has not
    // moved the cursor.
    return selection();
  }
  const std::string* key = lib::tea::AsKey(msg);
  if (!key || !focused_) return {};
  const int n = static_cast<int>(projects_.size());
  if (*key == "j" || *key == "down") {
    if (cursor_ >= n - 1) return {};
    ++cursor_;
    Cmd sel = selection();
    Cmd more;
    // Fetches ahead: with 20 projects loaded, reaching index 17 asks for the next page. loading_
    // keeps further moves from asking for the same page again while it is on its way.
    if (cursor_ >= n - 3 && hasNextPage_ && !loading_) {
      loading_ = true;
      more = loadProjects(page_ + 1, true);
    }
    return Cmd::Batch({std::move(sel), std::move(more)});
  }
  if (*key == "k" || *key == "up") {
    if (cursor_ <= 0) return {};
    --cursor_;
    return selection();
  }
  if (*key == "r") {
    loading_ = true;
    cursor_ = 0;
    // Raised before loadProjects, which copies it: the new load then counts as current and a page
    // still on its way does not.
    ++gen_;
    return loadProjects(1, false);
  }
  return {};
}

std::string ProjectListModel::View() const {
  std::string title = totalDocs_ > 0 ? Sprintf("Projects (%d)", totalDocs_) : "Projects";
  std::string content;
  if (err_) {
    content = styles_.Muted.Render("Error: " + clean(err_.Text()));
  } else if (loading_ && projects_.empty()) {
    content = styles_.Muted.Render("Loading...");
  } else if (projects_.empty()) {
    content = styles_.Muted.Render("No projects found");
  } else {
    const int visible = visibleListRows(height_);
    const int first = firstListRow(cursor_, visible);
    const int last = std::min(first + visible, static_cast<int>(projects_.size()));
    const int marker = selectionMarkerWidth();
    // Names are cut two columns shorter than the padded row: at width 33 with a marker of 2, to 25
    // in a row of 27. The floor of 4 keeps the limit positive in a very narrow panel.
    const int limit = std::max(width_ - 6 - marker, 4);
    for (int i = first; i < last; ++i) {
      // Without the focus no row is marked, though the cursor keeps its place.
      bool selected = i == cursor_ && focused_;
      std::string row = std::string(selectionMarker(selected)) +
                        padRight(truncate(clean(projects_[static_cast<size_t>(i)].Name), limit),
                                 width_ - 4 - marker);
      content += (selected ? styles_.SelectedItem : styles_.UnselectedItem).Render(row);
      content += '\n';
    }
    if (loading_) content += styles_.Muted.Render("Loading more...");
  }
  return RenderPanelWithTitle(content, title, width_, height_, focused_, styles_);
}

}  // namespace tui
