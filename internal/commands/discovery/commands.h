#pragma once

// The constructors of the `discovery` sub-commands, one source file each;
// the group (discovery.cpp) adds them in its fixed order.

#include "lib/cli/command.h"

namespace commands::discovery {

lib::cli::Command* newCreateCmd();
lib::cli::Command* newSteerCmd();
lib::cli::Command* newResumeCmd();
lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newUpdateCmd();
lib::cli::Command* newCancelCmd();
lib::cli::Command* newDeleteCmd();
lib::cli::Command* newContinueCmd();
lib::cli::Command* newVersionsCmd();
lib::cli::Command* newExperimentsCmd();
lib::cli::Command* newExportCmd();
lib::cli::Command* newCompareCmd();
lib::cli::Command* newSetupCmd();
lib::cli::Command* newBaselineCmd();
lib::cli::Command* newMetricsSchemaCmd();
lib::cli::Command* newMetricsCmd();

// `versions score`, which newVersionsCmd adds to the versions group.
lib::cli::Command* newVersionsScoreCmd();

}  // namespace commands::discovery
