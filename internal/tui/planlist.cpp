// The plans panel of the selected project.

#include "internal/tui/planlist.h"

#include <algorithm>

namespace tui {

lib::base::Result<std::vector<corvane::Plan>> PlanTraits::Fetch(const lib::base::Context& ctx,
                                                                Facade& f,
                                                                const std::string& projectID) {
  corvane::ListPlansParams p;
  p.ProjectID = projectID;
  // One page of at most 50 plans is all that is fetched; later pages are not asked for.
  p.PerPage = 50;
  auto res = f.ListPlans(ctx, p);
  if (!res) return res.error();
  return std::move(res->Docs);
}

Badge formatPlanStatus(const std::string& status) {
  if (status == "failed") return {"fail", 9};
  if (status == "created") return {"new", 8};
  if (status == "completed") return {"done", 10};
  if (status == "in_progress") return {"plan", 11};
  // A status not listed above still gets a badge, in the colour of "new".
  return {"?", 8};
}

std::string PlanTraits::Row(const Record& r, bool highlighted, int width, const Styles&) {
  Badge b = formatPlanStatus(r.Status);
  // Twelve columns are kept from the name, which gets at least 4: width 40 leaves 28, width 10
  // leaves 4.
  return badge(b.text, b.color, highlighted) + " " +
         truncate(clean(r.Name), std::max(width - 12, 4));
}

}  // namespace tui
