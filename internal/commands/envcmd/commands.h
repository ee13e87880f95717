#pragma once

// The constructors of the `env` sub-commands, one source file each; the
// group (envcmd.cpp) adds them in its fixed order, and what they share is in
// shared.h.

#include "lib/cli/command.h"

namespace commands::envcmd {

lib::cli::Command* newListCmd();
lib::cli::Command* newCurrentCmd();
lib::cli::Command* newUseCmd();
lib::cli::Command* newAddCmd();
lib::cli::Command* newRemoveCmd();

}  // namespace commands::envcmd
