#pragma once

// The constructors of the `changeset` sub-commands, one source file each;
// the group (changeset.cpp) adds them in its fixed order.

#include "lib/cli/command.h"

namespace commands::changeset {

lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newDiffCmd();
lib::cli::Command* newCreateCmd();
lib::cli::Command* newVersionsCmd();
lib::cli::Command* newFilesCmd();
lib::cli::Command* newCatCmd();
lib::cli::Command* newDownloadCmd();
lib::cli::Command* newSaveCmd();
lib::cli::Command* newApplyCmd();
lib::cli::Command* newCompareCmd();
lib::cli::Command* newValidateCmd();
lib::cli::Command* newValidationCmd();
lib::cli::Command* newPublishCmd();
lib::cli::Command* newPRCmd();

}  // namespace commands::changeset
