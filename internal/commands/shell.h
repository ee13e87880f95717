#pragma once

// The shell's own top-level commands, each built on its first call.

#include "lib/cli/command.h"

namespace commands {

lib::cli::Command& statusCmd();
lib::cli::Command& loginCmd();
lib::cli::Command& logoutCmd();
lib::cli::Command& configCmd();
lib::cli::Command& versionCmd();
lib::cli::Command& tuiCmd();

}  // namespace commands
