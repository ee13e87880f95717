// The parts of `config set` and `config edit` that do not print.
#include <climits>

#include "internal/commands/configcmd.h"
#include "internal/commands/envfile.h"
#include "internal/commands/kit/kit.h"
#include "internal/config/config.h"
#include "lib/base/duration.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"
#include "lib/net/url.h"
#include "lib/sys/path.h"

namespace commands {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Status;

// Holds the rules for the settings the CLI accepts and writes them to the settings file. The table
// here decides which keys exist and supplies the wording for value errors, so validateConfigKey
// has to pass before validateConfigValue is called. setConfigValue repeats neither check; it
// refuses unsafe values, finds the writable path and updates the file, with envTemplate as the
// start of a new one. A file given with --config goes ahead of the selected environment's file for
// both reading and writing.
const std::map<std::string, std::string>& configKeys() {
  static const std::map<std::string, std::string> keys = {
      {"CORVANE_API_KEY", "API key (PAT token)"},
      {"CORVANE_BASE_URL", "deployment base URL"},
      {"CORVANE_API_URL", "corvane-backend URL (development override)"},
      {"STRELL_URL", "Strell URL (development override)"},
      {"USER_MGMT_URL", "user-management URL (development override)"},
      {"CORVANE_SSL_CERT_FILE", "PEM bundle of CA certificates to trust"},
      {"CORVANE_SSL_VERIFY", "true, false, or the path of a CA bundle"},
      {"CORVANE_ALLOW_INSECURE_HTTP", "allow a plain-HTTP deployment (true/false)"},
      {"CORVANE_DEBUG", "true or false"},
      {"CORVANE_OUTPUT_FORMAT", "text or json"},
      {"CORVANE_TIMEOUT", "a duration, such as 30s"},
      {"CORVANE_RETRY_ATTEMPTS", "a whole number"},
      {"CORVANE_RETRY_DELAY", "a duration, such as 1s"},
      {"CORVANE_MODEL_TYPE", "a preset code or catalogue UUID"},
  };
  return keys;
}

Status validateConfigKey(std::string_view key) {
  const auto& keys = configKeys();
  if (keys.count(std::string(key))) return Ok();
  std::vector<std::string> names;
  for (const auto& [name, rule] : keys) names.push_back(name);  // std::map: byte order
  return Errorf("%s is not a setting the CLI reads; known settings:\n  %s", key,
                lib::base::Join(names, "\n  "));
}

namespace {

bool IsBoolText(std::string_view v) {
  return lib::base::ParseBool(v).ok();
}

// Used just in error texts: the "prod" address when the table of environments has one, else a
// placeholder.
std::string ExampleURL() {
  const auto& named = config::NamedEnvironments();
  auto it = named.find("prod");
  return it != named.end() ? it->second : "https://corvane.example";
}

}  // namespace

// The key must be in configKeys, since at() throws std::out_of_range for another one. A key added
// to the table without a branch here accepts any value, by way of the last return.
Status validateConfigValue(std::string_view key, std::string_view value) {
  std::string k(key);
  const std::string& rule = configKeys().at(k);
  auto invalid = [&](std::string_view why) { return Errorf("invalid %s %q: %s", key, value, why); };
  if (k == "CORVANE_BASE_URL" || k == "CORVANE_API_URL" || k == "STRELL_URL" ||
      k == "USER_MGMT_URL") {
    auto u = lib::net::ParseURL(value);
    // Parsing alone is not enough: "/plans" may parse as a relative address, but it has neither
    // scheme nor host and is refused.
    if (!u.ok() || u->scheme.empty() || u->host.empty()) {
      return Errorf("invalid %s %q: expected a URL such as %s", key, value, ExampleURL());
    }
    return Ok();
  }
  if (k == "CORVANE_DEBUG" || k == "CORVANE_ALLOW_INSECURE_HTTP") {
    // The cast gives both arms of the conditional the same type.
    return IsBoolText(value) ? Ok() : Status(invalid(rule));
  }
  if (k == "CORVANE_TIMEOUT" || k == "CORVANE_RETRY_DELAY") {
    auto d = lib::base::ParseDuration(value);
    if (!d.ok()) return invalid(rule);
    // Two different errors are possible: text that is not a duration quotes the table's rule,
    // while a duration outside the allowed range quotes the limit for that key.
    if (!config::durationAllowed(k, *d)) return invalid(config::durationRule(k));
    return Ok();
  }
  if (k == "CORVANE_RETRY_ATTEMPTS") {
    auto n = lib::base::Atoi(value);
    // Zero is accepted. The upper bound keeps the number within an int: with 32 bits, 2147483647
    // passes and 2147483648 does not.
    if (!n.ok() || *n < 0 || *n > INT_MAX) return invalid(rule);
    return Ok();
  }
  if (k == "CORVANE_OUTPUT_FORMAT") {
    return value == "text" || value == "json" ? Ok() : Status(invalid(rule));
  }
  if (k == "CORVANE_SSL_VERIFY") {
    // A slash, backslash or dot marks the value as a path: "ca.pem" passes, a bare word such as
    // "maybe" does not. Whether the file exists is not checked here, unlike for
    // CORVANE_SSL_CERT_FILE.
    if (IsBoolText(value) || value.find_first_of("/\\.") != std::string_view::npos) return Ok();
    return invalid(rule);
  }
  if (k == "CORVANE_SSL_CERT_FILE") {
    // Existence is tested first, so a relative path gets past this line only if it resolves from
    // the current folder. It is then still refused, with the absolute form in the message ready to
    // be copied.
    if (!lib::sys::Exists(std::string(value))) return invalid("no such file");
    if (!value.empty() && value[0] == '/') return Ok();
    auto abs = lib::sys::AbsPath(value);
    if (!abs.ok()) return Errorf("invalid %s %q: %v", key, value, abs.error());
    return invalid(lib::base::Sprintf(
        "give the full path (%s), since it is read from wherever the CLI is run", *abs));
  }
  return Ok();  // CORVANE_API_KEY, CORVANE_MODEL_TYPE: anything
}

std::string getEnvPath() {
  if (!kit::globals().configFile.empty()) return kit::globals().configFile;
  return config::EnvPath();
}

// The same choice as getEnvPath. A --config path is returned as given; an error can come only from
// the environment's path.
lib::base::Result<std::string> writablePath() {
  if (!kit::globals().configFile.empty()) return kit::globals().configFile;
  return config::WritableEnvPath();
}

// The base URL and API key are live, empty lines, so a later `config set` fills them in place. The
// optional settings are commented out, and most of their values come from the config constants, so
// the template follows a changed default.
std::string envTemplate() {
  using lib::base::Sprintf;
  std::string t;
  t += "# Corvane CLI configuration. Written by 'corvane login' and 'corvane config set'.\n";
  t += "\n";
  t += "# The deployment and the key that goes with it. 'corvane login' sets both.\n";
  t += "CORVANE_BASE_URL=\n";
  t += "CORVANE_API_KEY=\n";
  t += "\n";
  t += "# Optional, shown with the value the CLI uses when they are unset.\n";
  t += "# CORVANE_DEBUG=false\n";
  t += Sprintf("# CORVANE_OUTPUT_FORMAT=%s\n", config::DefaultOutputFormat);
  t += Sprintf("# CORVANE_TIMEOUT=%s\n", lib::base::FormatDuration(config::DefaultTimeout));
  t += Sprintf("# CORVANE_RETRY_ATTEMPTS=%d\n", config::DefaultRetryAttempts);
  t += Sprintf("# CORVANE_RETRY_DELAY=%s\n", lib::base::FormatDuration(config::DefaultRetryDelay));
  t += "# CORVANE_SSL_CERT_FILE=\n";
  t += "# CORVANE_MODEL_TYPE=   # a preset code or catalogue UUID from 'corvane model list'\n";
  return t;
}

// Does not look for an existing file, so callers must do that first, as runEdit does. The folder
// is made before the write, and the first step that fails ends the function with its error.
Status createEnvFromExample() {
  std::string path = TRY(writablePath());
  TRY(ensureEnvDir(path, 0755));
  return config::WriteSettingsFile(TRY(config::SettingsFileTarget(path)), envTemplate());
}

Status setConfigValue(std::string_view key, std::string_view value) {
  // Comes before the path is worked out, so a refused value touches nothing on disk.
  TRY(config::RefuseUnsafeValue(key, value));
  std::string path = TRY(writablePath());
  // A new file starts as the template; the text keeps its end as it stands.
  // An "export" line is not the key's line: the key gets a line of its own.
  EnvFileStyle style{.name = ".env file",
                     .dirMode = 0755,
                     .seed = envTemplate(),
                     .tidyEnd = false,
                     .exportIsKey = false};
  TRY(updateEnvFile(path, {{std::string(key), std::string(value)}}, {}, style));
  return Ok();
}

// Up to 8 bytes, the first and last four would give away the whole text, so nothing of it is
// shown. A longer one such as "abcdefghijkl" becomes "abcd****ijkl"; the fixed four stars do not
// tell its length.
std::string maskToken(std::string_view s) {
  if (s.size() > 8) {
    return std::string(s.substr(0, 4)) + "****" + std::string(s.substr(s.size() - 4));
  }
  return "****";
}

std::string displayConfigValue(std::string_view key, std::string_view value) {
  // Any other setting that holds a secret would need its own case here, as the rest are shown in
  // full.
  if (key == "CORVANE_API_KEY") return maskToken(value);
  return std::string(value);
}

}  // namespace commands
