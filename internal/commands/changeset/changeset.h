#pragma once

// The `changeset` command group: the staged code changes behind pull
// requests, with their versions.

#include "lib/cli/command.h"

namespace commands::changeset {

// The `changeset` command group, with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

}  // namespace commands::changeset
