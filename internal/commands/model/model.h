#pragma once

// The `model` command group: the presets agents can run and the
// administrators' registry of model entries.

#include "lib/cli/command.h"

namespace commands::model {

// The `model` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::model
