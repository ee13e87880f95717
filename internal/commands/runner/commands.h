#pragma once

// The constructors of the `runner` sub-commands; the group (runner.cpp)
// adds them.

#include <string>

#include "lib/cli/command.h"

namespace commands::runner {

lib::cli::Command* newListCmd();

// A runner's status for the table: "-" when empty, a styled dot for online
// and offline, any other status unchanged.
std::string statusLabel(const std::string& status);

}  // namespace commands::runner
