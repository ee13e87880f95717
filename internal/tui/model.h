#pragma once

// The dashboard: the top model of the full-screen runtime. Five list
// panels in the left column (projects, and the selected project's discovery
// runs, changesets, plans and tasks), the details panel on the right, a
// status bar, a help box, and two full-screen views (a discovery run, a
// task's agent run).
//
//   tui::Model m = tui::NewModel(svc->Strell, svc->Revuz, svc->Agents, "");
//   TRY(lib::tea::Run(ctx, m));
//
// Loads run on the runtime's workers with contexts of their own and come
// back as messages; the list cache is the one object they share with the
// update thread.

#include <functional>
#include <memory>
#include <string>

#include "internal/tui/agentrun.h"
#include "internal/tui/cache.h"
#include "internal/tui/changesetlist.h"
#include "internal/tui/details.h"
#include "internal/tui/discoverylist.h"
#include "internal/tui/discoveryrun.h"
#include "internal/tui/messages.h"
#include "internal/tui/planlist.h"
#include "internal/tui/projectlist.h"
#include "internal/tui/styles.h"
#include "internal/tui/tasklist.h"
#include "lib/tea/tea.h"

namespace tui {

// How long a selected project waits before its lists load.
inline constexpr std::chrono::milliseconds kDebounce{250};
// How long a loaded list is served from the cache.
inline constexpr std::chrono::minutes kCacheTTL{10};

class Model : public lib::tea::Model {
 public:
  Model() = default;

  lib::tea::Cmd Init() override;
  lib::tea::Cmd Update(const lib::tea::Msg& msg) override;
  std::string View() override;

  // For tests: what the status bar and the views are built from.
  ViewMode Mode() const { return viewMode_; }
  Panel Focused() const { return focusedPanel_; }
  bool HelpShown() const { return showHelp_; }
  const std::string& PendingProjectID() const { return pendingProjectID_; }
  const std::shared_ptr<Cache>& ListCache() const { return cache_; }
  // What the details panel shows: the focused panel's record under its cursor.
  DetailSelection Shown() const;
  // The sizes the panels were given by the last layout.
  struct PanelSize {
    int width = 0, height = 0;
  };
  PanelSize SizeOf(Panel p) const { return panelSizes_[p]; }
  PanelSize DetailsSize() const { return detailsSize_; }

 private:
  friend Model NewModel(std::shared_ptr<corvane::Strell>, std::shared_ptr<corvane::Revuz>,
                        std::shared_ptr<corvane::AgentManagement>, std::string,
                        std::function<SteadyTime()>);

  lib::tea::Cmd updateDashboard(const lib::tea::Msg& msg);
  lib::tea::Cmd updatePanels(const lib::tea::Msg& msg, lib::tea::Cmd own);
  lib::tea::Cmd updateAgentRunView(const lib::tea::Msg& msg);
  lib::tea::Cmd updateDiscoveryRunView(const lib::tea::Msg& msg);
  lib::tea::Cmd openDiscoveryRunView(const corvane::DiscoveryRun& run);
  lib::tea::Cmd openAgentRunView(const corvane::Task& task);
  // Results for the dashboard that arrive while a full-screen view is open.
  lib::tea::Cmd passToDashboard(const lib::tea::Msg& msg);
  // Whether an error message is current for its panel (a stale one is dropped).
  bool currentError(const lib::tea::Msg& msg, lib::base::Error* err) const;

  std::string viewDiscoveryRun();
  std::string viewAgentRun();
  std::string renderHelpOverlay() const;
  std::string renderStatusBar() const;
  std::string aboveBar(std::string_view block, const std::string& bar) const;
  std::string hints(const std::vector<std::pair<std::string, std::string>>& pairs) const;
  std::string getCacheAge() const;

  void cycleFocus(int step);
  void setFocusedPanel(Panel p);
  void setAllUnfocused();
  void updatePanelSizes();
  void layoutPanels(int leftWidth, int rightWidth, int totalHeight);

  ViewMode viewMode_ = ViewDashboard;
  ProjectListModel projectList_;
  DiscoveryListModel discoveryList_;
  ChangesetListModel changesetList_;
  PlanListModel planList_;
  TaskListModel taskList_;
  DetailsModel details_;
  AgentRunModel agentRun_;
  DiscoveryRunModel discoveryRun_;
  bool showHelp_ = false;
  std::shared_ptr<Cache> cache_;
  std::string pendingProjectID_;
  Panel focusedPanel_ = PanelProjects;
  int width_ = 0, height_ = 0;
  Styles styles_;
  lib::base::Error err_;
  std::shared_ptr<corvane::AgentManagement> agentMgmt_;
  PanelSize panelSizes_[kPanelCount];
  PanelSize detailsSize_;
};

// The dashboard over the three facades; an empty user ID lists every
// project the account sees. `now` is the cache's clock (the steady clock
// when empty).
Model NewModel(std::shared_ptr<corvane::Strell> strell, std::shared_ptr<corvane::Revuz> revuz,
               std::shared_ptr<corvane::AgentManagement> agentMgmt, std::string userID,
               std::function<SteadyTime()> now = {});

}  // namespace tui
