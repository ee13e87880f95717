#pragma once

// The `key` command group: the git tokens the platform clones and pushes with.

#include "lib/cli/command.h"

namespace commands::key {

// The `key` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::key
