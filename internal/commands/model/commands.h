#pragma once

// The constructors of the `model` sub-commands, one source file each; the
// group (model.cpp) adds them in its fixed order. Also the flags and the
// entry block that `add` and `update` share.

#include <string>

#include "internal/corvane/backend_models.h"
#include "lib/cli/command.h"

namespace commands::model {

lib::cli::Command* newListCmd();
lib::cli::Command* newGroupsCmd();
lib::cli::Command* newRegistryCmd();
lib::cli::Command* newAddCmd();
lib::cli::Command* newUpdateCmd();
lib::cli::Command* newDeleteCmd();
lib::cli::Command* newValidateCmd();

// The token, cost and reasoning flags of `add` and `update` (one set of
// values, registered on both).
void addModelFieldFlags(lib::cli::Command& cmd);
// The members to send: the three names given, the shared flags as they
// stand, and each token count only when its flag was given.
corvane::LLMModelParams modelParams(lib::cli::Command& cmd, const std::string& modelID,
                                    const std::string& baseModel, const std::string& name);
// The text block of one registered entry.
void printModelEntry(const corvane::LLMModel& m);

}  // namespace commands::model
