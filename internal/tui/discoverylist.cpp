// The discovery-runs panel of the selected project.

#include "internal/tui/discoverylist.h"

#include <algorithm>

namespace tui {

lib::base::Result<std::vector<corvane::DiscoveryRun>> DiscoveryTraits::Fetch(
    const lib::base::Context& ctx, Facade& f, const std::string& projectID) {
  // One request for page 1 with 50 to a page; no further page is asked for, so later runs do not
  // reach the panel.
  corvane::ListDiscoveryParams p;
  p.Page = 1;
  p.PerPage = 50;
  auto res = f.ListDiscoveryRuns(ctx, projectID, p);
  if (!res) return res.error();
  return std::move(res->Docs);
}

std::string DiscoveryTraits::Row(const Record& r, bool highlighted, int width, const Styles& s) {
  std::string used = r.VersionCount ? std::to_string(*r.VersionCount) : "-";
  std::string budget = used + "/" + std::to_string(r.NumVersions);
  // The description gets what the budget leaves, at least 4: at width 40 with "3/10", 40 - 4 - 12
  // = 24.
  int limit = std::max(width - static_cast<int>(budget.size()) - 12, 4);
  return statusGlyph(r.Status, highlighted, s) + " " + truncate(clean(r.TaskDescription), limit) +
         " " + s.Muted.Render(budget);
}

}  // namespace tui
