#pragma once

// The `discovery` command group: runs of the platform's optimisation loop
// on a code project, with their experiments, versions, baseline, metrics
// schema and measurements.

#include "lib/base/duration.h"
#include "lib/cli/command.h"

namespace commands::discovery {

// The group with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

// The waits of the group (tests shorten them).
extern lib::base::Duration cancelStopInterval;
extern lib::base::Duration cancelStopTimeout;
extern lib::base::Duration steerStatusSettleInterval;
extern lib::base::Duration steerStatusSettleTimeout;
extern lib::base::Duration validationSettleInterval;
extern lib::base::Duration validationSettleTimeout;
extern lib::base::Duration versionScorePollInterval;
extern lib::base::Duration trialRunPollInterval;

}  // namespace commands::discovery
