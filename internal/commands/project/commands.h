#pragma once

// The constructors of the `project` sub-commands, one source file each; the
// group (project.cpp) adds them in its fixed order.

#include <string_view>

#include "internal/corvane/services.h"
#include "lib/cli/command.h"

namespace commands::project {

lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newImportCmd();
lib::cli::Command* newBranchCmd();
lib::cli::Command* newPullCmd();
lib::cli::Command* newCompareCmd();
lib::cli::Command* newSyncCmd();
lib::cli::Command* newCommandsCmd();
lib::cli::Command* newScriptsCmd();
lib::cli::Command* newRunnerCmd();
lib::cli::Command* newDeleteCmd();

// The success line, then the project's name, ID, branch and commit: what
// `branch` and `pull` print.
void printMovedProject(std::string_view success, const corvane::Project& p);

}  // namespace commands::project
