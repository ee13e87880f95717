#pragma once

// What the `project scripts` commands share: the group's flag values, the
// project lookup and the text form of one script.

#include <memory>
#include <string>
#include <vector>

#include "internal/corvane/services.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::project {

// Flag values; create and update bind the same variables (one command runs
// per process).
extern std::string scriptsProjectID, scriptsName, scriptsDescription, scriptsFrom, scriptsFile;
extern std::vector<std::string> scriptsSetupCmds, scriptsBenchCmds, scriptsTeardownCmds,
    scriptsMeasure;
extern bool scriptsDefault, scriptsForce;

void printScript(const corvane::ValidationScript& s);

// The measures ("runtime", "cpu", "memory", in that order) that at least
// one benchmark command sets.
std::vector<std::string> benchmarkMeasures(const std::vector<corvane::ValidationScriptCommand>& c);

// The command list from the phase flags or --file; `measureGiven` tells
// whether --measure was on the command line.
lib::base::Result<std::vector<corvane::ValidationScriptCommand>> scriptCommandsFromFlags(
    bool measureGiven);

lib::cli::Command* newScriptsCreateCmd();
lib::cli::Command* newScriptsUpdateCmd();

}  // namespace commands::project
