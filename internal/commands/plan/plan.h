#pragma once

// The `plan` command group: feature plans that a planning agent breaks into
// tasks and coding agents build.

#include "lib/base/duration.h"
#include "lib/cli/command.h"

namespace commands::plan {

// The group with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

// The waits of the group (tests shorten them): the planning wait's
// interval, the re-reads of a card not yet recorded, and the build wait's
// interval and the time a build has to land.
extern lib::base::Duration planPollInterval;
extern lib::base::Duration cardPollInterval;
extern lib::base::Duration cardPollGrace;
extern lib::base::Duration buildPollInterval;
extern lib::base::Duration buildLandGrace;

}  // namespace commands::plan
