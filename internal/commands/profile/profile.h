#pragma once

// The `profile` command group: the platform's LLM provider connections.

#include "lib/cli/command.h"

namespace commands::profile {

// The `profile` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::profile
