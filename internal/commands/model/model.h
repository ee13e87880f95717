#pragma once

#include "lib/cli/command.h"

namespace commands::model {

// The `model` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::model
