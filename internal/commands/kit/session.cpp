// The common start of an action on a project.

#include "internal/commands/kit/session.h"

namespace commands::kit {

// Turns a project reference into an ID and joins it with the context's service bundle; the access
// mode picks the lookup.
lib::base::Result<std::string> ResolveProject(const lib::base::Context& ctx,
                                              corvane::Strell& strell, std::string_view project,
                                              ProjectAccess access) {
  if (access == ProjectAccess::Write) return strell.ResolveProjectIDForWrite(ctx, project);
  return strell.ResolveProjectID(ctx, project);
}

lib::base::Result<Session> BeginOnProject(const lib::base::Context& ctx, std::string_view project,
                                          ProjectAccess access) {
  Session s;
  // TRY returns the error when there is no bundle, so the dereference below has one to work on.
  s.svc = TRY(corvane::ServicesFrom(ctx));
  s.projectID = TRY(ResolveProject(ctx, *s.svc->Strell, project, access));
  return s;
}

}  // namespace commands::kit
