#pragma once

// The `logs` command: a platform service's logs, paged or followed.

#include "lib/base/duration.h"
#include "lib/cli/command.h"

namespace commands::logs {

// The `logs` command, with its `services` sub-command; built on the first call.
lib::cli::Command& Cmd();

// The pause between the polls of --follow; tests shorten it.
extern lib::base::Duration followInterval;

}  // namespace commands::logs
