// Issue references: UUIDs, or display IDs (ISS-143) looked up in the
// project given with -p.

#include <set>

#include "internal/cliio/cliio.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/backend_maintain.h"

namespace commands::maintain {

// Turns issue references as typed into the IDs the backend works with. The project is looked up
// only when some reference parses as a display ID; its ID, or an empty string, then goes with the
// references to the Maintain service, which does the resolving. The write path also keeps what was
// typed for each ID, so that Name can show it again.
std::string issueRefProject;

lib::base::Result<std::string> issueRefProjectID(const lib::base::Context& ctx,
                                                 const corvane::Services& svc,
                                                 kit::ProjectAccess access,
                                                 const std::string& projectRef,
                                                 const std::vector<std::string>& refs) {
  for (const std::string& ref : refs) {
    if (corvane::ParseDisplayID(ref).Kind.empty()) continue;
    // Returned as success, not as an error: the service call that follows receives the display ID
    // with an empty project.
    if (projectRef.empty()) return std::string();
    cliio::Progressf("Resolving project...");
    // One lookup serves the whole list: for {UUID, ISS-143} the second reference triggers it and
    // the loop ends there.
    return kit::ResolveProject(ctx, *svc.Strell, projectRef, access);
  }
  // Only UUIDs: -p is neither needed nor checked.
  return std::string();
}

lib::base::Result<std::string> resolveIssue(const lib::base::Context& ctx,
                                            const corvane::Services& svc, kit::ProjectAccess access,
                                            const std::string& projectRef, const std::string& ref) {
  std::string project = TRY(issueRefProjectID(ctx, svc, access, projectRef, {ref}));
  return svc.Maintain->ResolveIssueID(ctx, project, ref);
}

std::string ResolvedIssues::Name(const std::string& id) const {
  auto it = typed.find(id);
  return displayOrID(it == typed.end() ? std::string() : it->second, id);
}

std::vector<std::string> uniqueIssueIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

lib::base::Result<ResolvedIssues> resolveIssueRefsForWriteTyped(
    const lib::base::Context& ctx, const corvane::Services& svc, const std::string& projectRef,
    const std::vector<std::string>& refs) {
  std::string project = TRY(issueRefProjectID(ctx, svc, kit::ForWrite, projectRef, refs));
  std::vector<std::string> ids = TRY(svc.Maintain->ResolveIssueIDs(ctx, project, refs));
  ResolvedIssues out;
  // Pairs by position, so ids must come back in the order of refs.
  for (size_t i = 0; i < ids.size() && i < refs.size(); ++i) {
    out.typed.emplace(ids[i], refs[i]);  // the first reference naming it stays
  }
  // Duplicates go only after the pairing, since dropping one earlier would shift the positions.
  // ISS-143 followed by its own UUID gives one ID, named ISS-143.
  out.ids = uniqueIssueIDs(ids);
  return out;
}

}  // namespace commands::maintain
