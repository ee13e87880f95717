#pragma once

// The constructors of the `process` sub-commands, one source file each; the
// group (process.cpp) adds them in its fixed order.

#include "lib/cli/command.h"

namespace commands::process {

lib::cli::Command* newStatusCmd();
lib::cli::Command* newLogsCmd();

}  // namespace commands::process
