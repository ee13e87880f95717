#pragma once

// The constructors of the `key` sub-commands, one source file each; the
// group (key.cpp) adds them in its fixed order.

#include "lib/cli/command.h"

namespace commands::key {

lib::cli::Command* newListCmd();
lib::cli::Command* newAddCmd();
lib::cli::Command* newDeleteCmd();

}  // namespace commands::key
