#pragma once

// The root command `corvane`: the global flags, the help groups, the
// top-level commands, the handling of unknown sub-command names and the
// start-up hook that runs before every command.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/commands/kit/kit.h"
#include "internal/config/config.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands {

// The root of the command tree, built on the first call.
lib::cli::Command& RootCmd();

// Runs the command line (without the program name) under `ctx`. Returns the
// first error of the run.
lib::base::Status ExecuteContext(const lib::base::Context& ctx,
                                 const std::vector<std::string>& args);

// ---- pieces of the tree, exposed for tests

// The top-level commands in their order: name and aliases (those of the
// command its maker builds), the help group it shows in, the classes the
// start-up hook gives it (kit::CommandClass) and its maker. A run makes only
// the command it names; help, completion and suggestions make them all.
struct TopLevel {
  std::string_view name;
  std::string_view aliases;  // separated by spaces
  std::string_view group;
  unsigned classes;
  lib::cli::Command& (*make)();
};
std::span<const TopLevel> topLevelCommands();

// Command paths ("changeset compare") of every command carrying the CSV
// annotation, depth first, sub-commands in name order.
std::vector<std::string> csvCommands(lib::cli::Command& root);
// csvCommands of the whole tree, known without building every group's
// sub-commands (a test holds it to the tree).
std::vector<std::string> knownCSVCommands();
// "", "a", "a and b", "a, b and c".
std::string joinCommands(const std::vector<std::string>& names);
// Names the CSV commands in the --output-format usage; the root runs it
// before each usage listing.
void setOutputFormatUsage(lib::cli::Command& root);
// Sets the process-wide output mode for `cmd`.
lib::base::Status applyOutputFormat(lib::cli::Command& cmd, std::string_view format);
// Gives every command group without an action of its own one that shows its
// help, or fails with "unknown command ..." and suggestions.
void rejectUnknownSubcommands(lib::cli::Command& cmd);

inline constexpr std::string_view kCSVAnnotation = "corvane.csv-output";

}  // namespace commands
