// The dashboard's top model: its panels, focus, loading and keys.

#include "internal/tui/model.h"

#include <algorithm>

#include "internal/tui/recordlist.h"
#include "lib/base/fmt.h"
#include "lib/term/layout.h"
#include "lib/term/text.h"

namespace tui {

using lib::base::Error;
using lib::term::Style;

using lib::base::Sprintf;
using lib::tea::Cmd;
using lib::tea::Msg;

// Takes every message of the dashboard, hands it to the screen now shown and draws that screen.
// Update chooses by viewMode_; while a full-screen view is up, messages that are neither keys nor
// its own close message go on to updateDashboard as well, so loads begun earlier still land. A
// project's records load in steps: ProjectSelectedMsg sets pendingProjectID_ and starts a timer,
// and only a tick for the ID still pending sends LoadProjectDataMsg. The record lists and the
// status bar's age share one cache_. View draws nothing but a placeholder until a WindowSizeMsg
// has set the size.
Model NewModel(std::shared_ptr<corvane::Strell> strell, std::shared_ptr<corvane::Revuz> revuz,
               std::shared_ptr<corvane::AgentManagement> agentMgmt, std::string userID,
               std::function<SteadyTime()> now) {
  Model m;
  m.styles_ = DefaultStyles();
  // The cache has to exist before the four record lists, which are constructed with it: the
  // entries that "r" invalidates in updateDashboard must belong to the same cache the lists hold.
  m.cache_ = NewCache(kCacheTTL, std::move(now));
  m.projectList_ = ProjectListModel(strell, std::move(userID), m.styles_);
  m.projectList_.SetFocused(true);
  m.discoveryList_ = DiscoveryListModel(strell, m.cache_, m.styles_);
  m.changesetList_ = ChangesetListModel(strell, m.cache_, m.styles_);
  m.planList_ = PlanListModel(revuz, m.cache_, m.styles_);
  m.taskList_ = TaskListModel(revuz, m.cache_, m.styles_);
  m.details_ = DetailsModel(m.styles_);
  m.agentRun_ = AgentRunModel(agentMgmt, m.styles_);
  m.discoveryRun_ = DiscoveryRunModel(strell, m.styles_);
  // The move comes last because agentRun_ was given its own copy of the pointer two lines up;
  // moving earlier would hand that view an empty one.
  m.agentMgmt_ = std::move(agentMgmt);
  return m;
}

// Only the project list starts work here. The record lists have no project yet and wait for one to
// be selected.
Cmd Model::Init() {
  return projectList_.Init();
}

Cmd Model::Update(const Msg& msg) {
  switch (viewMode_) {
    case ViewAgentRun:
      return updateAgentRunView(msg);
    case ViewDiscoveryRun:
      return updateDiscoveryRunView(msg);
    case ViewDashboard:
      break;
  }
  return updateDashboard(msg);
}

// Tells whether msg is a load error that its panel still counts as current, going by the load
// number and, for records, the project. *err is filled in even when the answer is false, so
// callers must test the result before using it. A message of another type leaves *err alone.
bool Model::currentError(const Msg& msg, Error* err) const {
  if (const auto* m = std::any_cast<ProjectsErrorMsg>(&msg)) {
    *err = m->Err;
    return projectList_.Current(m->Gen);
  }
  if (const auto* m = std::any_cast<DiscoveryRunsErrorMsg>(&msg)) {
    *err = m->Err;
    return discoveryList_.Current(m->ProjectID, m->Seq);
  }
  if (const auto* m = std::any_cast<ChangesetsErrorMsg>(&msg)) {
    *err = m->Err;
    return changesetList_.Current(m->ProjectID, m->Seq);
  }
  if (const auto* m = std::any_cast<PlansErrorMsg>(&msg)) {
    *err = m->Err;
    return planList_.Current(m->ProjectID, m->Seq);
  }
  if (const auto* m = std::any_cast<TasksErrorMsg>(&msg)) {
    *err = m->Err;
    return taskList_.Current(m->ProjectID, m->Seq);
  }
  return false;
}

Cmd Model::updateDashboard(const Msg& msg) {
  Cmd own;
  if (const auto* m = std::any_cast<lib::tea::WindowSizeMsg>(&msg)) {
    width_ = m->Width;
    height_ = m->Height;
    updatePanelSizes();
  } else if (const auto* m = std::any_cast<DebounceTickMsg>(&msg)) {
    // If the cursor passes project A and stops on B within kDebounce, both timers still fire, but
    // A's tick finds B pending and is dropped, so only B's records are asked for.
    if (m->ProjectID == pendingProjectID_) {
      own = Cmd::Send(LoadProjectDataMsg{m->ProjectID});
    }
  } else if (const auto* m = std::any_cast<ProjectSelectedMsg>(&msg)) {
    // Set at once, before the debounce ends: "r" and the cache age in the status bar already refer
    // to the new project while its timer runs.
    pendingProjectID_ = m->Project.ID;
    // The timer's function runs after this call has returned, so it captures its own copy of the
    // ID and not a reference into msg.
    std::string id = m->Project.ID;
    own = Cmd::Tick(kDebounce, [id]() -> Msg { return DebounceTickMsg{id}; });
  } else if (const std::string* key = lib::tea::AsKey(msg)) {
    const std::string& k = *key;
    // While the help is up it swallows every key, so neither the focus nor a cursor moves beneath
    // it. This test must precede the quit test below: here "q" and "ctrl+c" close the help and do
    // not end the program.
    if (showHelp_) {
      if (k == "?" || k == "q" || k == "esc" || k == "ctrl+c") showHelp_ = false;
      return {};
    }
    // The length test keeps out longer key names that merely begin with a digit. "3" gives index 2
    // of panelOrder, the changesets panel.
    if (k.size() == 1 && k[0] >= '1' && k[0] <= '5') {
      setFocusedPanel(panelOrder[k[0] - '1']);
      return {};
    }
    if (k == "tab" || k == "right" || k == "l") {
      cycleFocus(+1);
      return {};
    }
    if (k == "shift+tab" || k == "left" || k == "h") {
      cycleFocus(-1);
      return {};
    }
    if (k == "?") {
      showHelp_ = true;
      return {};
    }
    if (k == "q" || k == "ctrl+c") return Cmd::Quit();
    // The entries are dropped before RefreshMsg is even queued, so a panel that handles it cannot
    // find the old ones. There is no return here: the key itself still goes on to the panels
    // together with the message.
    if (k == "r" && !pendingProjectID_.empty()) {
      cache_->Invalidate(DiscoveryRunsKey(pendingProjectID_));
      cache_->Invalidate(ChangesetsKey(pendingProjectID_));
      cache_->Invalidate(PlansKey(pendingProjectID_));
      cache_->Invalidate(TasksKey(pendingProjectID_));
      own = Cmd::Send(RefreshMsg{});
    }
    // Enter opens a view only from the discovery or tasks panel with a row selected; otherwise it
    // falls through to the panels like any other key.
    if (k == "enter") {
      if (focusedPanel_ == PanelDiscovery) {
        if (const corvane::DiscoveryRun* run = discoveryList_.SelectedRun()) {
          return openDiscoveryRunView(*run);
        }
      }
      if (focusedPanel_ == PanelTasks) {
        if (const corvane::Task* task = taskList_.SelectedTask()) return openAgentRunView(*task);
      }
    }
  } else {
    Error err;
    // A late error, from a project left behind or an overtaken load, must not replace what the
    // status bar shows.
    if (currentError(msg, &err)) err_ = err;
  }
  return updatePanels(msg, std::move(own));
}

// Every panel sees every message that gets this far and picks out what concerns it. The model's
// own command goes first in the batch.
Cmd Model::updatePanels(const Msg& msg, Cmd own) {
  std::vector<Cmd> cmds;
  cmds.reserve(6);
  cmds.push_back(std::move(own));
  cmds.push_back(projectList_.Update(msg));
  cmds.push_back(discoveryList_.Update(msg));
  cmds.push_back(changesetList_.Update(msg));
  cmds.push_back(planList_.Update(msg));
  cmds.push_back(taskList_.Update(msg));
  return Cmd::Batch(std::move(cmds));
}

// A full-screen view takes the keys; everything else also reaches the
// dashboard, so that its panels do not miss their results meanwhile.
Cmd Model::passToDashboard(const Msg& msg) {
  // Without this, a key that scrolls the full-screen view would also move the cursor or the focus
  // of the hidden dashboard.
  if (lib::tea::AsKey(msg)) return {};
  return updateDashboard(msg);
}

Cmd Model::updateAgentRunView(const Msg& msg) {
  if (const auto* m = std::any_cast<lib::tea::WindowSizeMsg>(&msg)) {
    width_ = m->Width;
    height_ = m->Height;
    agentRun_.SetSize(width_ - 4, height_ - 4);
  } else if (std::any_cast<CloseAgentRunMsg>(&msg)) {
    viewMode_ = ViewDashboard;
    // Returns before the view and the panels are updated, since the message only switches the mode
    // back.
    return {};
  } else if (const std::string* k = lib::tea::AsKey(msg); k && (*k == "q" || *k == "ctrl+c")) {
    return Cmd::Quit();
  }
  Cmd view = agentRun_.Update(msg);
  return Cmd::Batch({std::move(view), passToDashboard(msg)});
}

Cmd Model::updateDiscoveryRunView(const Msg& msg) {
  if (std::any_cast<CloseDiscoveryRunMsg>(&msg)) {
    viewMode_ = ViewDashboard;
    return {};
  }
  if (const auto* m = std::any_cast<lib::tea::WindowSizeMsg>(&msg)) {
    width_ = m->Width;
    height_ = m->Height;
    // One row is kept for the hint bar that viewDiscoveryRun puts below the view.
    discoveryRun_.SetSize(width_, height_ - 1);
  } else if (const std::string* k = lib::tea::AsKey(msg); k && (*k == "q" || *k == "ctrl+c")) {
    return Cmd::Quit();
  }
  Cmd view = discoveryRun_.Update(msg);
  return Cmd::Batch({std::move(view), passToDashboard(msg)});
}

Cmd Model::openDiscoveryRunView(const corvane::DiscoveryRun& run) {
  viewMode_ = ViewDiscoveryRun;
  // A resize that arrives while the dashboard is shown does not reach this view, so its size is
  // set on each opening, before the run is.
  discoveryRun_.SetSize(width_, height_ - 1);
  return discoveryRun_.SetRun(run);
}

Cmd Model::openAgentRunView(const corvane::Task& task) {
  viewMode_ = ViewAgentRun;
  agentRun_.SetSize(width_ - 4, height_ - 4);
  return agentRun_.SetTask(&task);
}

// ---- focus

void Model::setAllUnfocused() {
  projectList_.SetFocused(false);
  discoveryList_.SetFocused(false);
  changesetList_.SetFocused(false);
  planList_.SetFocused(false);
  taskList_.SetFocused(false);
}

// Clearing all the panels first leaves just one focused. Heights depend on the focus too, but are
// not updated here: View lays the panels out again before it draws the dashboard.
void Model::setFocusedPanel(Panel p) {
  setAllUnfocused();
  focusedPanel_ = p;
  switch (p) {
    case PanelProjects:
      projectList_.SetFocused(true);
      break;
    case PanelDiscovery:
      discoveryList_.SetFocused(true);
      break;
    case PanelChangesets:
      changesetList_.SetFocused(true);
      break;
    case PanelPlans:
      planList_.SetFocused(true);
      break;
    case PanelTasks:
      taskList_.SetFocused(true);
      break;
  }
}

void Model::cycleFocus(int step) {
  const Panel* end = panelOrder + kPanelCount;
  const Panel* at = std::find(panelOrder, end, focusedPanel_);
  if (at == end) {
    setFocusedPanel(PanelProjects);
    return;
  }
  int i = static_cast<int>(at - panelOrder);
  // Adding kPanelCount keeps the left operand from going negative: from index 0, step -1 gives (0
  // - 1 + 5) % 5 = 4, the last panel, and from 4, step +1 wraps to 0.
  setFocusedPanel(panelOrder[(i + step + kPanelCount) % kPanelCount]);
}

// The details follow the focus and the focused panel's cursor as they stand
// when drawn: a panel that moved, reloaded, emptied or took another project
// shows in the details at once, whatever was announced before.
DetailSelection Model::Shown() const {
  switch (focusedPanel_) {
    case PanelProjects:
      if (const corvane::Project* p = projectList_.SelectedProject()) return p;
      return {};
    case PanelDiscovery:
      return discoveryList_.SelectedRun();
    case PanelChangesets:
      return changesetList_.SelectedChangeset();
    case PanelPlans:
      return planList_.SelectedPlan();
    case PanelTasks:
      return taskList_.SelectedTask();
  }
  return {};
}

// ---- layout

void Model::updatePanelSizes() {
  // A third of the window, at most 48 columns, with one column left for the gap that View joins
  // in. Width 100 gives 33 and 66; width 160 gives 48 and 111.
  int leftWidth = std::min(width_ / 3, 48);
  int rightWidth = width_ - leftWidth - 1;
  layoutPanels(leftWidth, rightWidth, height_ - 1);
}

void Model::layoutPanels(int leftWidth, int rightWidth, int totalHeight) {
  // The four unfocused panels take 3 rows each and the status bar one; the focused panel gets the
  // rest. With 40 rows that is 40 - 15 + 2 = 27, and 27 + 12 fills the 39 rows above the bar.
  int focusedHeight = std::max(height_ - 3 * kPanelCount + 2, 3);
  int heights[kPanelCount];
  for (Panel p : panelOrder) heights[p] = p == focusedPanel_ ? focusedHeight : 3;
  // This happens below 16 rows. With 12 there are 11 to share: the focused panel takes 3, the next
  // three in order get 3, 3 and 2, and the last gets none.
  if (focusedHeight + 3 * (kPanelCount - 1) > totalHeight) {
    // Too low for every panel's 3 rows: the column stays within the rows
    // above the status bar. The focused panel keeps its rows while it can,
    // the others take what is left in order; a 2-row panel shows its title,
    // one with fewer rows is not drawn.
    int room = std::max(totalHeight, 0);
    int focused = room >= 2 ? std::min(room, 3) : 0;
    room -= focused;
    for (Panel p : panelOrder) {
      if (p == focusedPanel_) {
        heights[p] = focused;
        continue;
      }
      // A single row left over is not handed out, as a panel needs at least 2.
      heights[p] = room >= 2 ? std::min(room, 3) : 0;
      room -= heights[p];
    }
  }
  for (Panel p : panelOrder) {
    int h = heights[p];
    panelSizes_[p] = {leftWidth, h};
    switch (p) {
      case PanelProjects:
        projectList_.SetSize(leftWidth, h);
        break;
      case PanelDiscovery:
        discoveryList_.SetSize(leftWidth, h);
        break;
      case PanelChangesets:
        changesetList_.SetSize(leftWidth, h);
        break;
      case PanelPlans:
        planList_.SetSize(leftWidth, h);
        break;
      case PanelTasks:
        taskList_.SetSize(leftWidth, h);
        break;
    }
  }
  detailsSize_ = {rightWidth, totalHeight};
  details_.SetSize(rightWidth, totalHeight);
}

// ---- views

std::string Model::View() {
  if (width_ == 0 || height_ == 0) return "Loading...";
  if (viewMode_ == ViewAgentRun) return viewAgentRun();
  if (viewMode_ == ViewDiscoveryRun) return viewDiscoveryRun();
  if (showHelp_) return renderHelpOverlay();
  // Changing the focus alters the heights without any resize message, so the layout is worked out
  // anew for each drawing.
  updatePanelSizes();
  std::vector<std::string> panels;
  for (std::string v : {projectList_.View(), discoveryList_.View(), changesetList_.View(),
                        planList_.View(), taskList_.View()}) {
    if (!v.empty()) panels.push_back(std::move(v));  // a panel with no rows
  }
  std::string main;
  if (!panels.empty()) {
    std::string left = lib::term::JoinVertical(lib::term::Left, panels);
    main = lib::term::JoinHorizontal(lib::term::Top, {left, " ", details_.View(Shown())});
  } else if (height_ > 1) {
    main = lib::term::Spaces(width_);  // one row above the status bar: blank
  }
  return aboveBar(main, renderStatusBar());
}

// The block cut to the rows above the bar, then the bar on the last row:
// the screen is never taller than the window, and the bar is the last row
// to go.
std::string Model::aboveBar(std::string_view block, const std::string& bar) const {
  const int room = height_ - 1;
  if (room <= 0) return bar;
  std::vector<std::string_view> lines = lib::term::Lines(block);
  // An empty block must add no row, whatever Lines makes of an empty string, so that the bar then
  // stands alone.
  if (block.empty()) lines.clear();
  std::string out;
  for (size_t i = 0; i < lines.size() && static_cast<int>(i) < room; ++i) {
    out += lines[i];
    out += '\n';
  }
  return out + bar;
}

std::string Model::hints(const std::vector<std::pair<std::string, std::string>>& pairs) const {
  std::string out;
  const std::string sep = styles_.Muted.Render(" • ");
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += sep;
    out += styles_.HelpKey.Render(pairs[i].first);
    out += styles_.HelpDesc.Render(" " + pairs[i].second);
  }
  return out;
}

std::string Model::getCacheAge() const {
  if (pendingProjectID_.empty()) return {};
  // The changesets entry stands for the project's data as a whole. With no entry, as just after
  // "r" dropped it, no age is shown.
  std::optional<CacheEntry> e = cache_->Get(ChangesetsKey(pendingProjectID_));
  if (!e) return {};
  // The age is measured with the cache's own clock, the one passed to NewModel, so a test that
  // moves its clock moves the age as well.
  auto age = e->Age(cache_->Now());
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  // Units are rounded down: 59 shows as 59s, 3599 as 59m and 7199 as 1h.
  if (secs < 60) return Sprintf("cached %ds ago", secs);
  if (secs >= 3600) return Sprintf("cached %dh ago", secs / 3600);
  return Sprintf("cached %dm ago", secs / 60);
}

std::string Model::renderStatusBar() const {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"←→", "panels"}, {"↑↓", "move"}, {"r", "refresh"}};
  // Offers enter under the same conditions as updateDashboard acts on it.
  if (focusedPanel_ == PanelDiscovery && discoveryList_.SelectedRun()) {
    pairs.emplace_back("enter", "open run");
  } else if (focusedPanel_ == PanelTasks && taskList_.SelectedTask()) {
    pairs.emplace_back("enter", "view run");
  }
  pairs.emplace_back("?", "help");
  pairs.emplace_back("q", "quit");
  std::string line = hints(pairs);
  if (err_) {
    // clean masks the key before truncate cuts, because a cut made first could leave the start of
    // a key that the masking no longer recognises. The error gets half the window's width, but at
    // least 4 columns.
    std::string e = truncate("Error: " + clean(err_.Text()), std::max(width_ / 2, 4));
    line = Style().Foreground(9).Render(e) + styles_.Muted.Render(" • ") + line;
  }
  std::string age = getCacheAge();
  if (!age.empty()) line += styles_.Muted.Render(" • " + age);
  // One row whatever it holds: the frame never grows past the window.
  const Style bar = styles_.StatusBar.Width(width_);
  const int room = std::max(width_ - bar.GetHorizontalFrameSize(), 0);
  // The cut falls on the right end, so the cache age goes first, then the hints, and the error at
  // the front stays longest.
  if (lib::term::Width(line) > room) line = lib::term::Truncate(line, room);
  return renderRow(bar, line);
}

std::string Model::renderHelpOverlay() const {
  static const std::pair<const char*, const char*> rows[] = {
      {"← → or h/l", "move between panels"},
      {"↑ ↓ or j/k", "move selection"},
      {"enter", "open selection (discovery run, task run)"},
      {"r", "refresh current project's data"},
      {"1-5 / tab", "jump / cycle panels"},
      {"?", "toggle this help"},
      {"q / ctrl+c", "quit"},
  };
  std::string content = styles_.PanelTitleActive.Render("Keybindings") + "\n\n";
  for (const auto& [key, desc] : rows) {
    // Padding comes before styling, so that all descriptions start in the same column.
    content += styles_.HelpKey.Render(padRight(key, 18));
    content += styles_.HelpDesc.Render(desc);
    content += '\n';
  }
  std::string box =
      Style().Border(lib::term::RoundedBorder()).BorderForeground(10).Padding(1, 3).Render(content);
  return lib::term::Place(width_, height_, lib::term::Center, lib::term::Center, box);
}

std::string Model::viewDiscoveryRun() {
  std::string hint = styles_.StatusBar.Render(hints({{"↑↓", "navigate"},
                                                     {"←→", "switch pane"},
                                                     {"r", "refresh"},
                                                     {"esc", "back"},
                                                     {"q", "quit"}}));
  // aboveBar holds the view to the rows above the hints, even if it draws more than its given
  // height.
  return aboveBar(discoveryRun_.View(), hint);
}

std::string Model::viewAgentRun() {
  std::string hint = styles_.StatusBar.Render(
      hints({{"↑↓", "scroll"}, {"g/G", "top/bottom"}, {"esc", "back"}, {"q", "quit"}}));
  return aboveBar(agentRun_.View(), hint);
}

}  // namespace tui
