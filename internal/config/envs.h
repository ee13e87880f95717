#pragma once

// Named environments: one settings file per deployment under the user
// configuration folder, and the pointer to the selected one.
//
//   <config>/corvane/.env              the environment "default"
//   <config>/corvane/envs/<name>.env   the environment <name>
//   <config>/corvane/active-env        the selected name (absent: "default")

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace config {

inline constexpr std::string_view kDefaultEnvName = "default";
inline constexpr std::string_view kEnvVar = "CORVANE_ENV";

// "cannot tell where to keep the configuration: ..." (one identity; match with Is).
const lib::base::Error& ConfigDirError();

// The user configuration folder joined with "corvane"; empty when the system
// names none.
std::string configDir();
// ConfigDirError when configDir is empty.
lib::base::Status AssertConfigDir();

// Without a configuration folder these give paths relative to the working
// folder (".env", "envs", ...); only the Writable* forms refuse.
std::string EnvsDir();
std::string activeEnvPointer();

// The settings file of `name` ("default": the default file). A name that could
// leave the environments folder ("/" or "\" in it, "." or "..") has no file:
// the answer is empty, so nothing is read or written for it.
std::string EnvFile(std::string_view name);
// The settings file of the selected environment.
std::string EnvPath();

// EnvFile and EnvPath for callers that will write: ConfigDirError without a
// configuration folder, and the name rule's error (ValidateEnvName) for any
// other name than "default".
lib::base::Result<std::string> WritableEnvFile(std::string_view name);
lib::base::Result<std::string> WritableEnvPath();

// CORVANE_ENV when set, else the pointer file's name; empty means "default".
std::string ActiveEnvName();

// Fails when CORVANE_ENV names an environment without a file.
lib::base::Status AssertActiveEnvExists();

// Selects `name`: "default" removes the pointer file, any other name is
// written into it (mode 0644; folders 0755).
lib::base::Status SetActiveEnv(std::string_view name);

// The names of envs/*.env, sorted by bytes; none when the folder is missing.
lib::base::Result<std::vector<std::string>> ListEnvNames();

// "default" or ^[a-z0-9][a-z0-9._-]{0,63}$.
lib::base::Status ValidateEnvName(std::string_view name);

// Whether a name stays inside the environments folder: no "/" or "\", not
// "." or "..", no NUL or line break.
bool IsSafeEnvName(std::string_view name);

}  // namespace config
