#pragma once

// The `maintain` command group: a project's code-health issues, found
// against rules, triaged and fixed.

#include "lib/cli/command.h"

namespace commands::maintain {

// The `maintain` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::maintain
