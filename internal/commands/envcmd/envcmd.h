#pragma once

// The `env` command group: list, show, select, create and remove the named
// environments (one settings file per deployment).

#include "lib/cli/command.h"

namespace commands::envcmd {

lib::cli::Command& Cmd();

}  // namespace commands::envcmd
