#pragma once

// Every message of the dashboard, and its enumerations.
//
// Load results carry what they were loaded for (a project, a task) and the
// load's number, so that a panel drops a result that came too late: one for
// a project no longer shown, or one overtaken by a newer load.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/corvane/services.h"
#include "lib/base/error.h"

namespace tui {

enum Panel {
  PanelProjects = 0,
  PanelDiscovery = 1,
  PanelChangesets = 2,
  PanelPlans = 3,
  PanelTasks = 4
};
enum ViewMode { ViewDashboard = 0, ViewAgentRun = 1, ViewDiscoveryRun = 2 };

inline constexpr Panel panelOrder[] = {PanelProjects, PanelDiscovery, PanelChangesets, PanelPlans,
                                       PanelTasks};
inline constexpr int kPanelCount = 5;

template <class T>
using List = std::shared_ptr<const std::vector<T>>;

// ---- selection and the project data's debounce

struct ProjectSelectedMsg {
  corvane::Project Project;
};
struct DebounceTickMsg {
  std::string ProjectID;
};
struct LoadProjectDataMsg {
  std::string ProjectID;
};
struct RefreshMsg {};

// ---- the projects panel; Gen is the panel's load generation

struct ProjectsLoadedMsg {
  std::vector<corvane::Project> Projects;
  int64_t Page = 0;
  int64_t TotalPages = 0;
  int64_t TotalDocs = 0;
  bool HasNextPage = false;
  bool Append = false;
  uint64_t Gen = 0;
};
struct ProjectsErrorMsg {
  lib::base::Error Err;
  uint64_t Gen = 0;
};

// ---- the record panels; Seq numbers the panel's loads

struct DiscoveryRunsLoadedMsg {
  List<corvane::DiscoveryRun> Runs;
  std::string ProjectID;
  bool FromCache = false;
  uint64_t Seq = 0;
};
struct DiscoveryRunsErrorMsg {
  lib::base::Error Err;
  std::string ProjectID;
  uint64_t Seq = 0;
};
struct ChangesetsLoadedMsg {
  List<corvane::Changeset> Changesets;
  std::string ProjectID;
  bool FromCache = false;
  uint64_t Seq = 0;
};
struct ChangesetsErrorMsg {
  lib::base::Error Err;
  std::string ProjectID;
  uint64_t Seq = 0;
};
struct PlansLoadedMsg {
  List<corvane::Plan> Plans;
  std::string ProjectID;
  bool FromCache = false;
  uint64_t Seq = 0;
};
struct PlansErrorMsg {
  lib::base::Error Err;
  std::string ProjectID;
  uint64_t Seq = 0;
};
struct TasksLoadedMsg {
  List<corvane::Task> Tasks;
  std::string ProjectID;
  bool FromCache = false;
  uint64_t Seq = 0;
};
struct TasksErrorMsg {
  lib::base::Error Err;
  std::string ProjectID;
  uint64_t Seq = 0;
};

struct DiscoveryRunSelectedMsg {
  corvane::DiscoveryRun Run;
};
struct ChangesetSelectedMsg {
  corvane::Changeset Changeset;
};
struct PlanSelectedMsg {
  corvane::Plan Plan;
};
struct TaskSelectedMsg {
  corvane::Task Task;
};

// ---- the two full-screen views

struct discoveryRunLoadedMsg {
  std::string runID;
  std::optional<corvane::DiscoveryRun> run;
  std::vector<corvane::DiscoveryExperiment> experiments;
  std::vector<corvane::DiscoveryVersion> versions;
  std::optional<std::map<std::string, std::string>> metricName;
  lib::base::Error err;
};
struct CloseDiscoveryRunMsg {};

// TaskID and Seq name the opening of the view the events were loaded for.
struct AgentRunEventsLoadedMsg {
  std::vector<corvane::AgentRunEvent> Events;
  std::string TaskID;
  uint64_t Seq = 0;
};
struct AgentRunEventsErrorMsg {
  lib::base::Error Err;
  std::string TaskID;
  uint64_t Seq = 0;
};
struct CloseAgentRunMsg {};

}  // namespace tui
