#pragma once

// The constructors of the `skills` sub-commands, one source file each; the
// group (skillscmd.cpp) adds them in its fixed order. Also what several of
// them share: the retired flags, the body sources and the yes/no texts.

#include <string>

#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::skillscmd {

lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newAddCmd();
lib::cli::Command* newUpdateCmd();
lib::cli::Command* newDeleteCmd();
lib::cli::Command* newUsageCmd();
lib::cli::Command* newInstructionsCmd();  // with its `set` sub-command

// The retired --availability (list, update) and --always-on (add), hidden.
void addAvailabilityFlag(lib::cli::Command& cmd);
void addAlwaysOnFlag(lib::cli::Command& cmd);
// The error that explains a retired flag the user gave; none otherwise.
lib::base::Status retiredFlagError(lib::cli::Command& cmd);

// The body from --body, --body-file (a path, or "-" for standard input) or
// piped standard input; reading standard input ends at once when the
// context does (Ctrl-C).
lib::base::Result<std::string> resolveBody(const lib::base::Context& ctx, const std::string& body,
                                           const std::string& bodyFile);
// The content of --body-file.
lib::base::Result<std::string> readBodyFile(const lib::base::Context& ctx, const std::string& path);

// "on-demand" (success style) or "disabled" (muted).
std::string enabledBadge(bool enabled);
inline const char* yesNo(bool b) {
  return b ? "yes" : "no";
}

}  // namespace commands::skillscmd
