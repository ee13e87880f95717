#pragma once

// The constructors of the `project` sub-commands, one source file each; the
// group (project.cpp) adds them in its fixed order.

#include "lib/cli/command.h"

namespace commands::project {

lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newDeleteCmd();

}  // namespace commands::project
