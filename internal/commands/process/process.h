#pragma once

// The `process` command group: the background processes of asynchronous
// commands.

#include "lib/cli/command.h"

namespace commands::process {

// The `process` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::process
