#pragma once

// The common start of an action on a project: the service bundle, then the
// project reference resolved, in that order, so a user who is not logged in
// hears that before any lookup is sent.
//
//   auto s = TRY(kit::BeginOnProject(ctx, opts.project, kit::ForWrite));
//   auto rule = TRY(s.svc->Maintain->GetRule(ctx, s.projectID, id));

#include <memory>
#include <string>
#include <string_view>

#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace commands::kit {

// How a project reference is resolved: for reading, a part of a name picks
// the project (and says so on the progress stream); for a change, it is
// refused.
enum class ProjectAccess { Read, Write };
inline constexpr ProjectAccess ForRead = ProjectAccess::Read;
inline constexpr ProjectAccess ForWrite = ProjectAccess::Write;

struct Session {
  std::shared_ptr<corvane::Services> svc;
  std::string projectID;  // resolved
  corvane::Strell& strell() const { return *svc->Strell; }
};

// The bundle ("not logged in ..." without one), then `project` resolved.
lib::base::Result<Session> BeginOnProject(const lib::base::Context& ctx, std::string_view project,
                                          ProjectAccess access);

// `project` resolved through `strell`, for a start that checks something
// else between the bundle and the project.
lib::base::Result<std::string> ResolveProject(const lib::base::Context& ctx,
                                              corvane::Strell& strell, std::string_view project,
                                              ProjectAccess access);

}  // namespace commands::kit
