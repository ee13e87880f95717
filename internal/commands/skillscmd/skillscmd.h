#pragma once

// The `skills` command group: AGENTS.md and the skills agents read on demand.

#include "lib/cli/command.h"

namespace commands::skillscmd {

// The `skills` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::skillscmd
