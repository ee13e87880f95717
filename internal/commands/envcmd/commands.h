#pragma once

// The constructors of the `env` sub-commands, one source file each, and what
// they share; the group (envcmd.cpp) adds them in its fixed order.

#include <string>

#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::envcmd {

lib::cli::Command* newListCmd();
lib::cli::Command* newCurrentCmd();
lib::cli::Command* newUseCmd();
lib::cli::Command* newAddCmd();
lib::cli::Command* newRemoveCmd();

// The selected environment's name, "default" when none is selected.
std::string activeOrDefault();
// The JSON document of `current` and `use`: the name and its base URL.
lib::base::Status emitNameAndURL(const std::string& name);

}  // namespace commands::envcmd
