#pragma once

// The `project` command group: code projects, the git repositories
// registered with the code-project service.

#include <string>
#include <string_view>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace commands::project {

// The group with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

// How often `project get --wait` reads the project again (tests shorten it).
extern lib::base::Duration importPollInterval;

// The refusal of the retired auto-sync switch and of `project sync`.
extern const lib::base::Error errAutoSyncRemoved;

// The project name `import` takes from a repository address: its last
// non-empty path segment without ".git" ("" when there is none).
std::string extractRepoName(std::string_view gitURL);
// Bitbucket HTTPS addresses get the workspace as their user name and a
// ".git" ending, which the service needs to clone with a token; every other
// address is returned unchanged.
std::string normalizeGitURL(std::string_view gitURL);

}  // namespace commands::project
