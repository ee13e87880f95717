#pragma once

#include "lib/cli/command.h"

namespace commands::chat {

// The `chat` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::chat
