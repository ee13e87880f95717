#pragma once

// The `runner` command group: the user's Corvane Runners.

#include "lib/cli/command.h"

namespace commands::runner {

// The `runner` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::runner
