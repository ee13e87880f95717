#pragma once

#include "lib/cli/command.h"

namespace commands::project {

// The `project` command group, with its sub-commands; built on the first call.
lib::cli::Command& ProjectCmd();

}  // namespace commands::project
