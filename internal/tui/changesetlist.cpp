// The changesets panel of the selected project.

#include "internal/tui/changesetlist.h"

#include <algorithm>

namespace tui {

lib::base::Result<std::vector<corvane::Changeset>> ChangesetTraits::Fetch(
    const lib::base::Context& ctx, Facade& f, const std::string& projectID) {
  corvane::ListChangesetsParams p;
  // One request for 20 records is made and no further page is fetched.
  p.PerPage = 20;
  auto res = f.ListProjectChangesets(ctx, projectID, p);
  if (!res) return res.error();
  return std::move(res->Docs);
}

// prStatus counts only for "pull_request"; there, a value other than the three named gives the
// plain "PR" badge. A status not listed gives "?".
Badge formatStatus(const std::string& status, const std::string& prStatus) {
  if (status == "published") return {"pub", 10};
  if (status == "unpublished") return {"draft", 8};
  if (status == "pull_request") {
    if (prStatus == "draft") return {"PR-d", 8};
    if (prStatus == "closed") return {"clsd", 9};
    if (prStatus == "merged") return {"mrgd", 10};
    return {"PR", 12};
  }
  if (status == "published_with_conflicts") return {"conf", 11};
  if (status == "pull_request_with_conflicts") return {"PR-c", 11};
  return {"?", 8};
}

std::string ChangesetTraits::Row(const Record& r, bool highlighted, int width, const Styles&) {
  Badge b = formatStatus(r.Status, r.PRStatus);
  // Takes 12 columns off for the badge and spacing: width 40 leaves the name 28, and a width below
  // 16 still leaves it 4.
  return badge(b.text, b.color, highlighted) + " " +
         truncate(clean(r.Name), std::max(width - 12, 4));
}

}  // namespace tui
