// Loading the settings: the layers, their validation and redirect refusals.

#include "internal/config/config.h"
#include "internal/config/helpers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

#include "lib/base/duration.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"
#include "lib/dotenv/dotenv.h"
#include "lib/net/url.h"
#include "lib/sys/exec.h"
#include "lib/sys/fs.h"

namespace config {

using lib::base::Duration;
using lib::base::Error;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::TrimSpace;

using detail::getEnv;
using detail::lookupEnv;
using detail::valueOf;

namespace {

constexpr std::string_view kDebugVar = "CORVANE_DEBUG";
constexpr std::string_view kTimeoutVar = "CORVANE_TIMEOUT";
constexpr std::string_view kRetryAttemptsVar = "CORVANE_RETRY_ATTEMPTS";
constexpr std::string_view kRetryDelayVar = "CORVANE_RETRY_DELAY";
constexpr std::string_view kModelTypeVar = "CORVANE_MODEL_TYPE";
// This phrase stands where the error text of ProjectDestinationError would otherwise show a file
// path.
constexpr std::string_view kShellKeyPath = "the shell (CORVANE_API_KEY)";
// Read and write for the owner alone, because these files can hold the API key.
constexpr mode_t kSettingsMode = 0600;

// An empty path, a missing file and one that cannot be parsed all give the same empty result.
// LoadFrom reads the user file without this helper because it has to tell those cases apart.
std::optional<lib::dotenv::Entries> readEntries(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto entries = lib::dotenv::Read(path);
  if (!entries.ok()) return std::nullopt;
  return std::move(entries).value();
}

// The selected environment's file for reading. Without a configuration
// folder that would be ./.env, which is never read as configuration.
std::string defaultUserFile() {
  return configDir().empty() ? std::string() : EnvPath();
}

// A marker wrapped as a cause by linkToNothing, so that LinkToNothing can recognise the condition
// without comparing text.
const Error ErrLinkToNothing = Error::New("symbolic link to nothing");

// What a symbolic link at `path` says it leads to; "?" when unreadable.
std::string linkText(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminating NUL, so the string is built from the returned length.
  return n >= 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?");
}

Error linkToNothing(const std::string& to) {
  return Error::Wrap(Sprintf("it is a symbolic link to nothing (%s does not exist); create that "
                             "file or remove the link",
                             to),
                     {ErrLinkToNothing});
}

// The settings file `path` as a symbolic link that leads nowhere; no error
// when it is anything else.
Error danglingSettingsLink(const std::string& path) {
  auto link = lib::sys::Lstat(path);
  if (!link.ok() || !link->isSymlink) return Error();
  // With a null buffer realpath allocates the result, which must be freed. Only its success
  // matters here: it means that the link leads to something.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved != nullptr) {
    std::free(resolved);
    return Error();
  }
  // errno still belongs to the failed realpath. Other codes, such as ELOOP for a circular link or
  // EACCES, are not reported as a link to nothing.
  return errno == ENOENT ? linkToNothing(linkText(path)) : Error();
}

// No file at all: a missing file, or a missing folder on its path.
bool missingFile(const Error& err) {
  if (lib::base::Is(err, lib::sys::ErrNotExist)) return true;
  const auto* pe = lib::base::As<lib::sys::PathError>(err);
  // ENOTDIR arises when something on the path that should be a folder is a file.
  return pe && pe->code == ENOTDIR;
}

bool isURLVariable(std::string_view key) {
  return std::find(urlVariables.begin(), urlVariables.end(), key) != urlVariables.end();
}

// ---- start-up values

struct Startup {
  std::string apiKey;
  std::string baseURL;
};

Startup captureStartup() {
  return {getEnv(kAPIKeyVar), getEnv(kBaseURLVar)};
}

Startup& startupState() {
  // A local static is initialized on first use, so the values are available even to code that runs
  // during static initialization elsewhere. Later calls return the same record, which
  // recordStartupValues overwrites in place.
  static Startup s = captureStartup();
  return s;
}

// Taken when the program starts, before any settings file is loaded.
[[maybe_unused]] const bool startupRecorded = (startupState(), true);

}  // namespace

// ---- error texts

std::string ConfigFileError::Text() const {
  return Sprintf("cannot read config file %q: %v", Path, Err);
}

Error ConfigFileError::ToError() const {
  // The record travels as the payload for As, and Err stays in the chain for Is. LinkToNothing
  // depends on both.
  return Error::WithPayload(Text(), *this, {Err});
}

std::string MixedSourceError::Text() const {
  std::string vars = lib::base::Join(URLVariables, ", ");
  return Sprintf(
      "%s is set in the environment while the API key comes from %s: the stored key would be "
      "sent to a deployment it was not issued for. Set CORVANE_API_KEY in the environment as "
      "well, or unset %s; 'corvane login' stores a key for a deployment of its own",
      vars, KeyPath, vars);
}

Error MixedSourceError::ToError() const {
  return Error::WithPayload(Text(), *this);
}

std::string ProjectDestinationError::Text() const {
  // The remedy depends on where the key came from. A shell key can be unset, while a key from the
  // user file can be moved into the project file if the destination is intended.
  std::string remedy =
      FromShell ? Sprintf(
                      "Unset CORVANE_API_KEY, or remove those settings from %s: a key from "
                      "the shell is not one %s gets to redirect",
                      Path, Path)
                : Sprintf(
                      "Put the key in %s too if that is intended, or remove those settings "
                      "from it",
                      Path);
  return Sprintf(
      "%s sets %s, but the API key comes from %s: running this would send that key to a "
      "deployment the project chose. %s",
      Path, lib::base::Join(Variables, ", "), KeyPath, remedy);
}

Error ProjectDestinationError::ToError() const {
  return Error::WithPayload(Text(), *this);
}

std::string ValidationError::Text() const {
  return Sprintf("%s: %s", Field, Message);
}

std::string ValidationErrors::Text() const {
  if (empty()) return "";
  // A single error is one line without a final newline. Two errors give "configuration errors
  // (2):" followed by two bulleted lines, each ending in a newline.
  if (size() == 1) return Sprintf("configuration error: %s", front().Text());
  std::string out = Sprintf("configuration errors (%d):\n", size());
  for (const ValidationError& e : *this) out += Sprintf("  - %s\n", e.Text());
  return out;
}

Error ValidationErrors::ToError() const {
  return Error::WithPayload(Text(), *this);
}

// ---- parsers

Result<bool> parseBool(std::string_view name, bool def) {
  std::string v = getEnv(name);
  if (v.empty()) return def;
  auto b = lib::base::ParseBool(v);
  if (!b.ok()) return Errorf("invalid %s %q: expected a boolean", name, v);
  return *b;
}

Result<int> parseInt(std::string_view name, int def) {
  std::string v = getEnv(name);
  if (v.empty()) return def;
  auto n = lib::base::Atoi(v);
  // The range is checked before the cast, so 3000000000 is refused with a 32-bit int instead of
  // being changed by the narrowing.
  if (!n.ok() || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
    return Errorf("invalid %s %q: expected an integer", name, v);
  }
  return static_cast<int>(*n);
}

std::string durationRule(std::string_view name) {
  // This text and the test in durationAllowed describe the same rule and must change together. A
  // duration of 0s is refused for CORVANE_TIMEOUT but accepted for CORVANE_RETRY_DELAY.
  return name == kTimeoutVar ? "must be longer than zero" : "cannot be negative";
}

bool durationAllowed(std::string_view name, Duration d) {
  return name == kTimeoutVar ? d > Duration::zero() : d >= Duration::zero();
}

Result<Duration> parseDuration(std::string_view name, Duration def) {
  std::string v = getEnv(name);
  if (v.empty()) return def;
  auto d = lib::base::ParseDuration(v);
  if (!d.ok()) return Errorf("invalid %s %q: expected a duration like 30s or 2m", name, v);
  if (!durationAllowed(name, *d)) return Errorf("invalid %s %q: %s", name, v, durationRule(name));
  return *d;
}

// ---- validation

Status Config::Validate() const {
  // Failures are collected rather than returned one at a time, so the user sees them all at once.
  // Within one URL the checks stop at the first failure, giving at most one entry per address.
  ValidationErrors errs;
  auto checkURL = [&](std::string_view field, const std::string& value) {
    auto fail = [&](std::string message) { errs.push_back({std::string(field), message}); };
    // Incomplete compares messages with this exact constant to tell settings that are absent from
    // settings that are wrong. Another wording here would make an unconfigured run look
    // misconfigured.
    if (value.empty()) return fail(std::string(kRequiredNotSet));
    auto u = lib::net::ParseURL(value);
    if (!u.ok()) return fail(Sprintf("invalid URL: %v", u.error()));
    if (u->scheme.empty()) return fail("URL must include scheme (http:// or https://)");
    // The comparison ignores case, so "HTTPS" is accepted, while the error quotes the scheme as it
    // was written.
    std::string scheme = lib::base::ToLower(u->scheme);
    if (scheme != "http" && scheme != "https") {
      return fail(Sprintf("URL scheme must be http or https, got %q", u->scheme));
    }
    if (u->host.empty()) return fail("URL must include host");
  };
  checkURL(kUserMgmtURLVar, UserMgmtURL);
  checkURL(kAPIURLVar, CorvaneAPIURL);
  checkURL(kStrellURLVar, StrellURL);
  // A key made only of whitespace counts as not set.
  if (TrimSpace(APIKey).empty())
    errs.push_back({std::string(kAPIKeyVar), std::string(kRequiredNotSet)});
  if (OutputFormat != "text" && OutputFormat != "json") {
    errs.push_back({std::string(kOutputFormatVar),
                    Sprintf("invalid format %q, must be one of: text, json", OutputFormat)});
  }
  if (RetryAttempts < 0) {
    errs.push_back({std::string(kRetryAttemptsVar), "must be a positive number"});
  }
  if (errs.empty()) return lib::base::Ok();
  return errs.ToError();
}

bool LinkToNothing(const Error& err) {
  // Both tests are needed: a ConfigFileError can have other causes, such as a file that does not
  // parse.
  return lib::base::As<ConfigFileError>(err) && lib::base::Is(err, ErrLinkToNothing);
}

bool Incomplete(const Error& err) {
  const ValidationErrors* v = lib::base::As<ValidationErrors>(err);
  // all_of is true for an empty list, so that case is excluded here. One entry of another kind,
  // such as an invalid output format beside a missing key, also makes the answer false.
  if (!v || v->empty()) return false;
  return std::all_of(v->begin(), v->end(),
                     [](const ValidationError& e) { return e.Message == kRequiredNotSet; });
}

// ---- the redirect refusal

Status refuseRedirects(const urlLayers& layers, KeySource keySource, const endpoints& effective,
                       const Lookup& env, const std::string& userFile) {
  // The layers are split by whether they may choose where the key goes. The user file is trusted
  // for every source. The shell and the project file are trusted only when they supplied the key
  // themselves.
  std::vector<const Layer*> trusted;
  std::vector<const Layer*> untrusted;  // always in the order shell, project
  switch (keySource) {
    case KeySource::Shell:
      trusted = {&layers.shell, &layers.user};
      untrusted = {&layers.project};
      break;
    case KeySource::Project:
      trusted = {&layers.project, &layers.user};
      untrusted = {&layers.shell};
      break;
    case KeySource::User:
      trusted = {&layers.user};
      untrusted = {&layers.shell, &layers.project};
      break;
  }
  Lookup trustedValue = [&](const std::string& key) {
    for (const Layer* l : trusted) {
      // The first trusted layer that holds the variable decides, even with an empty value, so the
      // order of the list above is the order of precedence.
      if (auto it = l->find(key); it != l->end()) return it->second;
    }
    return std::string();
  };
  // The addresses are resolved again as if only the trusted layers existed, and any difference
  // from the effective ones is a redirect. If the user file holds the key and an API address on
  // host a, but the shell's address on host b is in use, the two results differ and the shell's
  // variable is named.
  endpoints allowed = resolveEndpoints(trustedValue);

  std::map<const Layer*, std::set<std::string>> names;
  bool redirected = false;
  for (std::string_view var : serviceURLVariables) {
    std::string inUse = valueOf(effective.URL, var);
    // An address that is not in use cannot receive the key, and one that reaches the same
    // deployment is no redirect even if it is spelled differently.
    if (inUse.empty() || SameDeployment(inUse, valueOf(allowed.URL, var))) continue;
    redirected = true;
    // From gives the variable that supplied the address, which need not be the service's own. The
    // message then names something the user actually set.
    std::string from = valueOf(effective.From, var);
    std::string now = env(from);
    for (const Layer* l : untrusted) {
      // A layer is blamed only if its value is the one in use. The break credits a value held by
      // both layers to the shell alone, since the shell comes first in the list.
      if (auto it = l->find(from); it != l->end() && it->second == now) {
        names[l].insert(from);
        break;
      }
    }
  }
  // An address changed, but no source variable matched an untrusted layer. The search widens to
  // every untrusted URL value that is in use and differs from the trusted one.
  if (redirected && names.empty()) {
    for (const Layer* l : untrusted) {
      for (const auto& [key, value] : *l) {
        if (env(key) == value && value != trustedValue(key)) names[l].insert(key);
      }
    }
  }
  auto namesOf = [&](const Layer* l) {
    auto it = names.find(l);
    if (it == names.end()) return std::vector<std::string>{};
    return std::vector<std::string>(it->second.begin(), it->second.end());  // sorted
  };
  // One error is returned at most, and the shell is reported ahead of the project file when both
  // contributed.
  if (auto shellNames = namesOf(&layers.shell); !shellNames.empty()) {
    MixedSourceError e{shellNames,
                       keySource == KeySource::Project ? std::string(kProjectFile) : userFile};
    return e.ToError();
  }
  if (auto projectNames = namesOf(&layers.project); !projectNames.empty()) {
    // Project names can only be present when the key came from the shell or the user file, because
    // a project file that supplied the key is trusted. Two choices for the key's path are
    // therefore enough.
    bool fromShell = keySource == KeySource::Shell;
    ProjectDestinationError e{std::string(kProjectFile), projectNames,
                              fromShell ? std::string(kShellKeyPath) : userFile, fromShell};
    return e.ToError();
  }
  return lib::base::Ok();
}

// ---- loading

bool IsProjectSetting(std::string_view key) {
  return std::find(projectSettings.begin(), projectSettings.end(), key) != projectSettings.end();
}

Result<Config> LoadFrom(std::string_view configPath) {
  // An explicit path changes two things: the project file is not read, and a missing settings file
  // becomes an error.
  const bool explicitPath = !configPath.empty();
  const std::string userFile = explicitPath ? std::string(configPath) : defaultUserFile();
  const std::string projectFile(kProjectFile);

  urlLayers layers;
  // The shell's values must be recorded before any file is applied. Afterwards the process
  // environment mixes them with values from the files, and their origin can no longer be told.
  for (std::string_view var : everyURLVariable) {
    if (auto v = lookupEnv(var)) layers.shell[std::string(var)] = *v;
  }
  KeySource keySource = KeySource::User;
  // A blank key in the shell does not make the shell the source, so it earns no trust for the
  // addresses set there.
  if (auto key = lookupEnv(kAPIKeyVar); key && !TrimSpace(*key).empty()) {
    keySource = KeySource::Shell;
  }

  std::vector<std::string> sources;
  // A project file that cannot be read or applied is skipped without an error, unlike the user
  // file below.
  if (!explicitPath && detail::fileExists(projectFile)) {
    if (auto entries = readEntries(projectFile)) {
      Layer projectURLs;
      lib::dotenv::Entries allowed;
      for (const auto& e : *entries) {
        // The URL entries are kept apart for the redirect check. Only the listed project settings
        // reach the environment, so an entry such as CORVANE_SSL_VERIFY is dropped here and can be
        // reported through IgnoredProjectSettings.
        if (isURLVariable(e.key)) projectURLs[e.key] = e.value;
        if (IsProjectSetting(e.key)) allowed.push_back(e);
      }
      auto ownKey = lib::dotenv::Lookup(*entries, kAPIKeyVar);
      bool ownKeyNonBlank = ownKey && !TrimSpace(*ownKey).empty();
      auto set = lib::dotenv::Apply(allowed);
      if (set.ok()) {
        layers.project = std::move(projectURLs);
        sources.push_back(projectFile);
        // Holding a key is not enough. The project file becomes the source only if Apply reports
        // that it set the variable and the value is not blank.
        bool setKey = std::find(set->begin(), set->end(), kAPIKeyVar) != set->end();
        if (setKey && ownKeyNonBlank) keySource = KeySource::Project;
      }
    }
  }

  std::optional<lib::dotenv::Entries> userEntries;  // read once: loaded, then the user layer
  Error dangling;
  if (!userFile.empty()) {
    // The lambda gives TRY a place to return to, so a failure lands in `loaded` and can be sorted
    // below instead of leaving LoadFrom at once.
    Status loaded = [&]() -> Status {
      userEntries = TRY(lib::dotenv::Read(userFile));
      // The user file is applied in full, without the key filter used for the project file.
      TRY(lib::dotenv::Apply(*userEntries));
      return lib::base::Ok();
    }();
    if (loaded) {
      sources.push_back(userFile);
    } else if (explicitPath || !missingFile(loaded.error())) {
      // A file that is there but cannot be read or parsed is never passed
      // over: every command would report "not logged in" instead.
      return ConfigFileError{userFile, loaded.error()}.ToError();
    } else {  // a missing default file is normal
      // The finding is only kept for now, because the shell or the project file may supply
      // everything needed. It is used at the end if the required settings turn out to be absent.
      dangling = danglingSettingsLink(userFile);
    }
  }

  // The addresses are resolved only after both files have been applied, so that they are the ones
  // the run will use.
  const Lookup env = EnvLookup();
  endpoints effective = resolveEndpoints(env);
  if (userEntries) layers.user = lib::dotenv::ToMap(*userEntries);

  // Without a key there is nothing to send to the wrong deployment. Validate reports the missing
  // key later.
  if (!TrimSpace(getEnv(kAPIKeyVar)).empty()) {
    TRY(refuseRedirects(layers, keySource, effective, env, userFile));
  }

  // These values are parsed before Validate runs, so a malformed number or duration is reported
  // ahead of missing settings and does not count as an incomplete configuration.
  bool debug = TRY(parseBool(kDebugVar, false));
  bool allowInsecure = TRY(parseBool(kAllowInsecureVar, false));
  Duration timeout = TRY(parseDuration(kTimeoutVar, DefaultTimeout));
  int retryAttempts = TRY(parseInt(kRetryAttemptsVar, DefaultRetryAttempts));
  Duration retryDelay = TRY(parseDuration(kRetryDelayVar, DefaultRetryDelay));

  Config cfg;
  cfg.BaseURL = detail::withoutTrailingSlash(getEnv(kBaseURLVar));
  cfg.UserMgmtURL = valueOf(effective.URL, kUserMgmtURLVar);
  cfg.CorvaneAPIURL = valueOf(effective.URL, kAPIURLVar);
  cfg.StrellURL = valueOf(effective.URL, kStrellURLVar);
  cfg.APIKey = getEnv(kAPIKeyVar);
  // The settings and the key now sit in the process environment; no program
  // the command runs (git and its hooks, the editor) is handed them.
  lib::sys::WithholdFromChildren({{"CORVANE_"}, {cfg.APIKey}});
  cfg.SourceFiles = std::move(sources);
  cfg.IgnoredEnvAck = TrimSpace(getEnv(kIgnoredEnvAckVar));
  cfg.AllowInsecureHTTP = allowInsecure;
  cfg.Debug = debug;
  cfg.OutputFormat = getEnv(kOutputFormatVar);
  if (cfg.OutputFormat.empty()) cfg.OutputFormat = DefaultOutputFormat;
  cfg.Timeout = timeout;
  cfg.RetryAttempts = retryAttempts;
  cfg.RetryDelay = retryDelay;
  cfg.ModelType = getEnv(kModelTypeVar);
  if (Status valid = cfg.Validate(); !valid.ok()) {
    // Nothing set up because the settings file leads nowhere: that, not
    // "not logged in", is what a reading command has to say.
    if (dangling && Incomplete(valid.error())) return ConfigFileError{userFile, dangling}.ToError();
    return valid.error();
  }
  return cfg;
}

// ---- settings files read by other commands

namespace {

// The result is empty both when the file cannot be read and when it lacks the key. A key that is
// present with an empty value gives an empty string instead.
std::optional<std::string> storedValue(const std::string& path, std::string_view key) {
  auto entries = readEntries(path);
  if (!entries) return std::nullopt;
  return lib::dotenv::Lookup(*entries, key);
}

}  // namespace

std::string StoredAPIKey(const std::string& path) {
  return TrimSpace(storedValue(path, kAPIKeyVar).value_or(""));
}

std::string StoredBaseURL(const std::string& path) {
  return TrimSpace(storedValue(path, kBaseURLVar).value_or(""));
}

std::string StoredOutputFormat(std::string_view configPath) {
  // With an explicit path the other files are not consulted, even if that file lacks the setting.
  if (!configPath.empty())
    return storedValue(std::string(configPath), kOutputFormatVar).value_or("");
  const std::string projectFile(kProjectFile);
  if (detail::fileExists(projectFile)) {
    // A key that is present but empty in the project file still ends the search, because the test
    // is for presence and not for content.
    if (auto v = storedValue(projectFile, kOutputFormatVar)) return *v;
  }
  return storedValue(defaultUserFile(), kOutputFormatVar).value_or("");
}

std::optional<std::map<std::string, std::string>> ourSettings(const std::string& path) {
  auto entries = readEntries(path);
  if (!entries) return std::nullopt;
  std::map<std::string, std::string> ours;
  for (const auto& e : *entries) {
    if (lib::base::HasPrefix(e.key, "CORVANE_") || e.key == kStrellURLVar ||
        e.key == kUserMgmtURLVar) {
      // When a name occurs more than once in the file, the last entry wins.
      ours[e.key] = e.value;
    }
  }
  return ours;
}

// ---- inspections of ./.corvane.env and ./.env

std::vector<std::string> IgnoredProjectSettings() {
  const std::string projectFile(kProjectFile);
  if (!detail::fileExists(projectFile)) return {};
  auto entries = readEntries(projectFile);
  if (!entries) return {};
  static constexpr std::array<std::string_view, 5> kTrustSettings = {
      "SSL_CERT_FILE", "SSL_CERT_DIR", "CORVANE_SSL_CERT_FILE", "CORVANE_SSL_VERIFY",
      "CORVANE_ALLOW_INSECURE_HTTP"};
  // The set drops repeated names and supplies the sorted order of the result.
  std::set<std::string> ignored;
  for (const auto& e : *entries) {
    if (IsProjectSetting(e.key)) continue;
    bool trust =
        std::find(kTrustSettings.begin(), kTrustSettings.end(), e.key) != kTrustSettings.end();
    // Upper-casing first lets "https_proxy" match the suffix as "HTTPS_PROXY" does. The trust
    // settings are compared in their exact case.
    if (trust || lib::base::HasSuffix(lib::base::ToUpper(e.key), "_PROXY")) ignored.insert(e.key);
  }
  return {ignored.begin(), ignored.end()};
}

namespace {

// The ./.env variables that name a deployment, in the order they are consulted.
constexpr std::array<std::string_view, 4> kIgnoredEnvURLVars = {
    "CORVANE_BASE_URL", "CORVANE_API_URL", "STRELL_URL", "USER_MGMT_URL"};

}  // namespace

std::string IgnoredEnvURL() {
  auto ours = ourSettings(std::string(kIgnoredEnvFile));
  if (!ours) return "";
  for (std::string_view var : kIgnoredEnvURLVars) {
    if (std::string v = valueOf(*ours, var); !v.empty()) return v;
  }
  return "";
}

bool IgnoredEnvAgrees(const Config* cfg) {
  if (!cfg) return false;
  std::string url = IgnoredEnvURL();
  if (url.empty()) return false;
  for (const std::string* u :
       {&cfg->BaseURL, &cfg->CorvaneAPIURL, &cfg->StrellURL, &cfg->UserMgmtURL}) {
    // One address in common is enough for agreement, whereas RedirectedByIgnoredEnv looks for a
    // single one that differs.
    if (!u->empty() && SameDeployment(url, *u)) return true;
  }
  return false;
}

IgnoredEnvRedirect RedirectedByIgnoredEnv(const Config* cfg) {
  if (!cfg) return {};
  // The acknowledgement is tied to a deployment and not to the file. Once ./.env names a different
  // deployment, the old acknowledgement no longer matches and the check runs again.
  if (!cfg->IgnoredEnvAck.empty() && SameDeployment(cfg->IgnoredEnvAck, IgnoredEnvURL())) {
    return {};
  }
  auto ours = ourSettings(std::string(kIgnoredEnvFile));
  if (!ours) return {};
  // The entries are paired by index with kIgnoredEnvURLVars, so both arrays must keep the same
  // order.
  const std::array<const std::string*, 4> inUse = {&cfg->BaseURL, &cfg->CorvaneAPIURL,
                                                   &cfg->StrellURL, &cfg->UserMgmtURL};
  for (size_t i = 0; i < kIgnoredEnvURLVars.size(); ++i) {
    std::string_view var = kIgnoredEnvURLVars[i];
    std::string was = valueOf(*ours, var);
    const std::string& now = *inUse[i];
    if (was.empty() || SameDeployment(was, now)) continue;
    // A configuration may name its service addresses without a base URL. The base in ./.env is
    // then compared with the API address, so the same deployment is not reported as a redirect to
    // an empty value.
    if (var == kBaseURLVar && cfg->BaseURL.empty() && SameDeployment(was, cfg->CorvaneAPIURL)) {
      continue;
    }
    // Only the first difference is reported, in the order of the variable list.
    return {std::string(var), was, now};
  }
  return {};
}

// ---- start-up values

std::string startupAPIKey() {
  return startupState().apiKey;
}
std::string startupBaseURL() {
  return startupState().baseURL;
}
std::string BaseURLFromEnvironment() {
  return TrimSpace(startupState().baseURL);
}
std::string APIKeyFromEnvironment() {
  return TrimSpace(startupState().apiKey);
}
bool APIKeyInEnvironment() {
  // The raw value is tested, so a key of two spaces counts as present here although
  // APIKeyFromEnvironment trims it to an empty string.
  return !startupState().apiKey.empty();
}
void recordStartupValues() {
  startupState() = captureStartup();
}

// ---- writing

Status RefuseUnsafeValue(std::string_view key, std::string_view value) {
  // The explicit length of 3 keeps the NUL in the search set. Without it the view would end at
  // that character, and only CR and LF would be found.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
    return lib::base::Ok();
  }
  // The message names the variable but leaves out the value, which may be the API key.
  return Errorf("refusing to write %s: its value holds a line break or NUL character", key);
}

Status WriteSettingsFile(const std::string& path, std::string_view content) {
  return lib::sys::WriteFileAtomic(path, content, kSettingsMode);
}

Result<lib::sys::FileLock> LockSettingsFile(const std::string& path) {
  // The lock sits on a neighbouring file because an atomic write replaces the settings file by a
  // rename. A lock on the settings file itself would stay with the replaced file, and the next
  // writer would not see it.
  auto lock = lib::sys::LockFile(path + ".lock");
  if (!lock.ok()) return Errorf("cannot lock %s: %w", path, lock.error());
  return lock;
}

Result<std::string> SettingsFileTarget(const std::string& path) {
  auto link = lib::sys::Lstat(path);
  // A path that does not exist yet is returned unchanged, so a first write can create the file.
  if (!link.ok() || !link->isSymlink) return path;
  // The link is read before realpath is called, so that this read cannot overwrite the errno that
  // realpath leaves.
  const std::string to = linkText(path);
  char* resolved = ::realpath(path.c_str(), nullptr);
  // errno is saved at once, because the calls that follow may change it.
  const int code = errno;
  if (resolved != nullptr) {
    std::string target = resolved;
    std::free(resolved);
    // A target such as a folder or a device fails this test and falls through to the refusal at
    // the end.
    if (auto st = lib::sys::Lstat(target); st.ok() && st->isRegular) return target;
  } else if (code == ENOENT) {
    return Errorf("refusing to write %s: %v", path, linkToNothing(to));
  }
  return Errorf(
      "refusing to write %s: it is a symbolic link to %s, which is not a regular file; write that "
      "file or remove the link",
      path, to);
}

std::string SettingsLine(std::string_view key, std::string_view value) {
  // Only the value is formatted; the key is written exactly as given.
  return std::string(key) + "=" + lib::dotenv::FormatValue(value);
}

}  // namespace config
