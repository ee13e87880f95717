#pragma once

// The settings of one run: read from the shell, the project file
// ./.corvane.env and the selected environment's file (or --config), checked,
// and kept in one record.
//
//   auto cfg = config::LoadFrom(configFlag);
//   if (!cfg.ok() && config::Incomplete(cfg.error())) ... not logged in ...

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/endpoints.h"
#include "internal/config/envs.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/fs.h"

namespace config {

inline constexpr std::string_view kAPIKeyVar = "CORVANE_API_KEY";
inline constexpr std::string_view kOutputFormatVar = "CORVANE_OUTPUT_FORMAT";
inline constexpr std::string_view kIgnoredEnvAckVar = "CORVANE_IGNORED_ENV_ACK";
inline constexpr std::string_view kProjectFile = ".corvane.env";
inline constexpr std::string_view kIgnoredEnvFile = ".env";

inline constexpr std::string_view DefaultOutputFormat = "text";
inline constexpr lib::base::Duration DefaultTimeout = std::chrono::seconds(120);
inline constexpr int DefaultRetryAttempts = 3;
inline constexpr lib::base::Duration DefaultRetryDelay = std::chrono::seconds(1);

// The loaded settings. A default record is all empty, false and zero; LoadFrom
// fills in the defaults.
struct Config {
  std::string BaseURL;  // CORVANE_BASE_URL, one trailing "/" removed
  std::string UserMgmtURL;
  std::string CorvaneAPIURL;
  std::string StrellURL;
  std::string APIKey;
  std::vector<std::string> SourceFiles;  // ".corvane.env", then the user file, as read
  std::string IgnoredEnvAck;             // deployment of a ./.env the user chose to ignore
  bool AllowInsecureHTTP = false;
  bool Debug = false;
  std::string OutputFormat;
  lib::base::Duration Timeout{0};
  int RetryAttempts = 0;
  lib::base::Duration RetryDelay{0};
  std::string ModelType;

  // Every failed check as one ValidationErrors; none when all pass.
  lib::base::Status Validate() const;

  // The first plain-HTTP address to a host other than this machine, or empty.
  std::string InsecureURL() const;
  // BaseURL, else the base found again from the service URLs (or retired variables).
  std::string DeploymentURL() const;
  // A link into the web interface: the deployment URL, "/", the segments
  // joined by "/"; empty when any segment is empty or no deployment is known.
  std::string WebURL(const std::vector<std::string>& segments) const;
};

// ---- errors; each is carried as the payload of a lib::base::Error (match with As<T>)

struct ConfigFileError {
  std::string Path;
  lib::base::Error Err;
  std::string Text() const;
  lib::base::Error ToError() const;  // wraps Err
};

struct MixedSourceError {
  std::vector<std::string> URLVariables;
  std::string KeyPath;
  std::string Text() const;
  lib::base::Error ToError() const;
};

struct ProjectDestinationError {
  std::string Path;
  std::vector<std::string> Variables;
  std::string KeyPath;
  bool FromShell = false;
  std::string Text() const;
  lib::base::Error ToError() const;
};

struct ValidationError {
  std::string Field;
  std::string Message;
  std::string Text() const;
};

struct ValidationErrors : std::vector<ValidationError> {
  using std::vector<ValidationError>::vector;
  std::string Text() const;
  lib::base::Error ToError() const;
};

inline constexpr std::string_view kRequiredNotSet = "required but not set";

// ---- loading

// The keys ./.corvane.env may set.
inline constexpr std::array<std::string_view, 11> projectSettings = {
    "CORVANE_BASE_URL",    "CORVANE_API_URL",       "STRELL_URL",      "USER_MGMT_URL",
    "CORVANE_API_KEY",     "CORVANE_OUTPUT_FORMAT", "CORVANE_TIMEOUT", "CORVANE_RETRY_ATTEMPTS",
    "CORVANE_RETRY_DELAY", "CORVANE_MODEL_TYPE",    "CORVANE_DEBUG"};

bool IsProjectSetting(std::string_view key);

// The whole load; `configPath` is --config (empty: the selected environment's
// file plus the project file). No record comes with an error.
lib::base::Result<Config> LoadFrom(std::string_view configPath);

// The error chain holds a ValidationErrors whose entries all say "required but not set".
bool Incomplete(const lib::base::Error& err);
// The load found nothing configured because the selected environment's
// settings file is a symbolic link to nothing (a ConfigFileError saying so).
bool LinkToNothing(const lib::base::Error& err);

// Trimmed CORVANE_API_KEY / CORVANE_BASE_URL of a settings file; empty when
// the file cannot be read or lacks the key.
std::string StoredAPIKey(const std::string& path);
std::string StoredBaseURL(const std::string& path);
// CORVANE_OUTPUT_FORMAT of the --config file, else of ./.corvane.env when it
// holds the key, else of the selected environment's file.
std::string StoredOutputFormat(std::string_view configPath);

// The entries named CORVANE_*, STRELL_URL or USER_MGMT_URL; none when the
// file cannot be read.
std::optional<std::map<std::string, std::string>> ourSettings(const std::string& path);

// TLS and proxy settings in ./.corvane.env, which a project file may not set; sorted.
std::vector<std::string> IgnoredProjectSettings();
// The first non-empty deployment URL in ./.env; empty when none.
std::string IgnoredEnvURL();
// ./.env names the deployment that `cfg` uses (false for no record).
bool IgnoredEnvAgrees(const Config* cfg);

// A URL variable of ./.env that points elsewhere than `cfg`; `variable` is
// empty when there is none.
struct IgnoredEnvRedirect {
  std::string variable;
  std::string wasPointingAt;  // its value in ./.env
  std::string nowPointingAt;  // the value in use, possibly empty
};
IgnoredEnvRedirect RedirectedByIgnoredEnv(const Config* cfg);

// Readers of one variable of the process environment; an empty value gives
// the default.
lib::base::Result<bool> parseBool(std::string_view name, bool def);
lib::base::Result<int> parseInt(std::string_view name, int def);
lib::base::Result<lib::base::Duration> parseDuration(std::string_view name,
                                                     lib::base::Duration def);
// What a duration that parsed must be: "must be longer than zero" for
// CORVANE_TIMEOUT, "cannot be negative" for the others.
std::string durationRule(std::string_view name);
// Whether a duration that parsed passes durationRule.
bool durationAllowed(std::string_view name, lib::base::Duration d);

// ---- the redirect refusal, run by LoadFrom

using Layer = std::map<std::string, std::string>;

enum class KeySource { Shell, Project, User };

struct urlLayers {
  Layer shell;    // URL variables the environment defined before loading
  Layer project;  // the project file's URL entries
  Layer user;     // every entry of the user file
};

// Refuses a deployment chosen by a layer that did not supply the key.
// `effective` are the addresses in use, `env` answers the values in use.
lib::base::Status refuseRedirects(const urlLayers& layers, KeySource keySource,
                                  const endpoints& effective, const Lookup& env,
                                  const std::string& userFile);

// ---- start-up values: CORVANE_API_KEY and CORVANE_BASE_URL as the process
// environment held them before any settings file was loaded.

std::string startupAPIKey();
std::string startupBaseURL();
// Trimmed start-up values, and whether the key variable was non-empty.
std::string BaseURLFromEnvironment();
std::string APIKeyFromEnvironment();
bool APIKeyInEnvironment();
// Takes the start-up values again from the environment as it is now (tests).
void recordStartupValues();

// ---- writing settings files

// Refuses a value holding CR, LF or NUL: written into a settings file it would
// add lines of its own (such as a redirect of the key).
lib::base::Status RefuseUnsafeValue(std::string_view key, std::string_view value);
// Replaces a settings file atomically with mode 0600.
lib::base::Status WriteSettingsFile(const std::string& path, std::string_view content);
// The lock every writer of a settings file holds across its read, change
// and rename, so that parallel writers cannot lose each other's values: an
// exclusive lock on "<path>.lock" beside it (whose folder must exist). For
// a settings file behind a link, `path` is the link's own, so the lock stays
// in the program's folder and never beside a file of someone's dotfiles.
lib::base::Result<lib::sys::FileLock> LockSettingsFile(const std::string& path);
// The file that writing the settings file `path` changes: `path` itself, or
// for a symbolic link (a dotfile manager's link into a repository) the
// regular file it leads to, so that the temporary file and the rename sit
// beside that file and the link stays. A link that leads to anything else
// is refused, naming the link and its target; one that leads nowhere says
// it is a link to nothing.
lib::base::Result<std::string> SettingsFileTarget(const std::string& path);
// KEY=value as the writers write it: the value in the form the settings
// reader reads back as itself (lib::dotenv::FormatValue).
std::string SettingsLine(std::string_view key, std::string_view value);

}  // namespace config
