// `project sync`: retired; it only says what replaced it.

#include "internal/commands/project/commands.h"
#include "internal/commands/project/project.h"

namespace commands::project {

lib::cli::Command* newSyncCmd() {
  auto* c = new lib::cli::Command(
      "sync <project>", "Removed: use 'corvane project pull' to update a project from its remote");
  c->hidden = true;
  c->run = [](lib::cli::Command&, const lib::cli::Args&) -> lib::base::Status {
    return errAutoSyncRemoved;
  };
  return c;
}

}  // namespace commands::project
