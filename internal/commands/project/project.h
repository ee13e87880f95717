#pragma once

// The `project` command group: code projects, the git repositories
// registered with the code-project service.

#include "lib/base/duration.h"
#include "lib/cli/command.h"

namespace commands::project {

// The group with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

// How often `project get --wait` reads the project again (tests shorten it).
extern lib::base::Duration importPollInterval;

}  // namespace commands::project
