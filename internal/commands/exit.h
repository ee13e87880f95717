#pragma once

// How a failed run ends: its exit code, and the one report on standard error
// (the JSON error object when JSON was asked for).

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace commands {

// The name of an exit code ("error", "auth", ...); empty for 0 and unknown codes.
std::string_view exitCodeName(int code);

// The exit code of a failed command.
int exitCode(const lib::base::Error& err);

// The value that the raw arguments give a long flag ("--config"): "--flag=v"
// or "--flag v"; the first match wins; "--" ends the scan.
std::optional<std::string> flagValue(const std::vector<std::string>& args, std::string_view flag);

// Whether the command line, the environment or the stored setting asks for
// JSON, for failures before the start-up hook has set the output mode.
bool jsonRequested(const std::vector<std::string>& args);

// {"error":{"code":...,"exitCode":...,"status":...,"message":...}} and a line break;
// an error that stops on a card adds "chatId" and "card".
void writeJSONError(std::ostream& w, const lib::base::Error& err, int code);

// The report of a failed run on standard error; returns the exit code.
int reportFailure(const lib::base::Error& err, const std::vector<std::string>& args);

}  // namespace commands
