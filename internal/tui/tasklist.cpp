// The tasks panel of the selected project.

#include "internal/tui/tasklist.h"

#include <algorithm>

namespace tui {

lib::base::Result<std::vector<corvane::Task>> TaskTraits::Fetch(const lib::base::Context& ctx,
                                                                Facade& f,
                                                                const std::string& projectID) {
  corvane::ListTasksParams p;
  // One page of 50 is requested, and its records are the panel's whole list.
  p.PerPage = 50;
  p.ProjectID = projectID;
  auto res = f.ListTasks(ctx, p);
  if (!res) return res.error();
  return std::move(res->Docs);
}

// Compares by exact case; a status it does not know gives "?" rather than an error.
Badge formatAgentStatus(const std::string& status) {
  if (status == "failed") return {"fail", 9};
  if (status == "queued") return {"queue", 8};
  if (status == "pending") return {"pend", 8};
  if (status == "running") return {"run", 11};
  if (status == "stopped") return {"stop", 11};
  if (status == "agent_done") return {"done", 10};
  if (status == "ready_for_review") return {"rev", 12};
  return {"?", 8};
}

std::string TaskTraits::Row(const Record& r, bool highlighted, int width, const Styles&) {
  Badge b = formatAgentStatus(r.AgentStatus);
  // The row is padded to width - 4, and the widest badge, "[queue]", takes 8 cells with its space,
  // which leaves width - 12. The name is cleaned before the cut so that a masked key cannot be
  // split.
  return badge(b.text, b.color, highlighted) + " " +
         truncate(clean(r.Name), std::max(width - 12, 4));
}

lib::tea::Cmd TaskListModel::Update(const lib::tea::Msg& msg) {
  if (const auto* m = std::any_cast<PlanSelectedMsg>(&msg)) {
    selectedPlanID_ = m->Plan.ID;
    return {};
  }
  // A plan belongs to the project before. The message still goes on to the base, which resets the
  // list.
  if (std::any_cast<ProjectSelectedMsg>(&msg)) selectedPlanID_.clear();
  return RecordListModel::Update(msg);
}

}  // namespace tui
