// `corvane login` and `corvane logout`: the key check and the stored key.

#include "internal/commands/login.h"

#include "internal/cliio/cliio.h"
#include "internal/commands/envfile.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/shell.h"
#include "internal/commands/tls.h"
#include "internal/config/config.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/services.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/net/http.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"
#include "lib/term/form.h"

namespace commands {

using lib::base::Context;
using lib::base::Error;
using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::cli::Command;

// Connects the CLI to a deployment and disconnects it. A login settles the base URL, refuses plain
// HTTP unless allowed, probes the server, finds and validates a key, and only then writes the
// settings file, so a failure before that leaves the stored settings as they were. Service URLs
// stored in the file override those derived from the base URL; the helpers here tell which belong
// to a former deployment and which stay in force. The command objects and their flag values are
// statics, shared between registration and run.
const std::vector<std::string>& perServiceURLKeys() {
  static const std::vector<std::string> keys = {
      "USER_MGMT_URL", "CORVANE_API_URL",  "STRELL_URL",     "AGENT_MGMT_URL",
      "REVUZ_URL",     "LLM_API_BASE_URL", "CODE_TOLVAR_URL"};
  return keys;
}

// Names the deployment the file was set up for: the stored base URL, or else the per-service URLs
// when they agree. Empty means there is none or that they disagree.
std::string previousDeployment(const std::string& path) {
  std::string base = config::StoredBaseURL(path);
  if (!base.empty()) return base;
  auto values = envFileValues(path);
  std::string last;
  for (const auto& key : perServiceURLKeys()) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) continue;
    // Each URL is compared with the one before it, and a single mismatch ends the search with no
    // answer.
    if (!last.empty() && !config::SameDeployment(last, it->second)) return "";
    last = it->second;
  }
  return last;
}

// Lists stored service URLs that differ from what baseURL would give. It reads the file as it is
// now, so runLogin calls it after the update to report what survived.
std::vector<keptOverride> keptOverrides(const std::string& path, const std::string& baseURL) {
  auto derived = config::ServiceURLs(baseURL);
  auto values = envFileValues(path);
  std::vector<keptOverride> out;
  for (const auto& key : perServiceURLKeys()) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) continue;
    auto d = derived.find(key);
    if (d == derived.end()) continue;  // a retired service
    // The texts are compared exactly, so a value that differs by just a trailing slash is listed
    // too.
    if (it->second != d->second) out.push_back(keptOverride{key, it->second, d->second});
  }
  return out;
}

std::string storedKeyFor(const std::string& path, const std::string& baseURL) {
  std::string key = config::StoredAPIKey(path);
  // A stored key is reused just for the deployment it was saved with; otherwise logging in
  // elsewhere would send that key to another server.
  if (key.empty() || !config::SameDeployment(config::StoredBaseURL(path), baseURL)) return "";
  return key;
}

namespace {

// Limits the wait for a piped key, so a stdin that stays open without sending anything cannot hang
// the login.
constexpr auto kKeyReadWait = std::chrono::seconds(10);
constexpr auto kLoginProbeTimeout = std::chrono::seconds(10);

struct LoginFlags {
  std::string url;
  std::string apiKey;
};
// Static because loginCmd binds the flags to these fields by pointer and runLogin reads them
// later.
LoginFlags& loginFlags() {
  static LoginFlags f;
  return f;
}

// Login and logout both take their path from here, so a key is removed from the same file it was
// written to when the same config file is given.
Result<std::string> loginEnvPath() {
  if (!kit::globals().configFile.empty()) return kit::globals().configFile;
  return config::WritableEnvPath();
}

Status probeDeployment(const Context& ctx, const std::string& baseURL) {
  auto urls = config::ServiceURLs(baseURL);
  lib::net::Client client{corvane::Transport(), kLoginProbeTimeout, nullptr};
  auto target = lib::net::ParseURL(urls.at(std::string(config::kStrellURLVar)));
  std::string hint =
      lib::base::HasPrefix(baseURL, "http://") ? " (if the deployment uses TLS, try https://)" : "";
  // Messages carry the redacted form; the request itself goes to the full URL.
  const std::string shown = config::RedactedURL(baseURL);
  if (!target.ok()) return Errorf("cannot reach %s: %w%s", shown, target.error(), hint);
  lib::net::Request req;
  req.method = "GET";
  req.url = *target;
  req.ctx = ctx;
  auto resp = client.Do(req);
  if (!resp.ok()) return Errorf("cannot reach %s: %w%s", shown, resp.error(), hint);
  // The status is all that matters, so the body is closed unread, ahead of both returns below.
  resp->body->Close();
  // The probe carries no API key and asks only whether a server answers, so a 401 or 404 passes
  // while a 503 fails.
  if (resp->statusCode >= 500) {
    return Errorf(
        "%s is reachable but unhealthy (HTTP %d) - check the deployment or try again later", shown,
        resp->statusCode);
  }
  return Ok();
}

// The environment comes before stdin. An empty result means no key was found, and runLogin then
// tries the stored one.
std::string keyFromEnvironmentOrStdin(const Context& ctx) {
  std::string key = config::APIKeyFromEnvironment();
  if (!key.empty()) return key;
  // On a terminal nothing is read here, since the prompt in runLogin will ask for the key.
  if (!cliio::StdinIsTerminal()) {
    cliio::PipedLine piped = cliio::ReadPipedLineWithin(ctx, kKeyReadWait);
    // A blank line trims to an empty key and so counts as none given.
    if (piped.ok) return lib::base::TrimSpace(piped.line);
  }
  return "";
}

// Checks the key against the user-management service; gives the user's text.
Result<std::string> validateAPIKey(const Context& ctx, const std::string& baseURL,
                                   const std::string& key) {
  auto urls = config::ServiceURLs(baseURL);
  // A fresh Config is filled from baseURL, so the key is checked against the deployment being
  // logged in to, not against service URLs already stored in the settings.
  auto cfg = std::make_shared<config::Config>();
  cfg->BaseURL = baseURL;
  cfg->UserMgmtURL = urls.at(std::string(config::kUserMgmtURLVar));
  cfg->CorvaneAPIURL = urls.at(std::string(config::kAPIURLVar));
  cfg->StrellURL = urls.at(std::string(config::kStrellURLVar));
  cfg->APIKey = key;
  cfg->RetryAttempts = 1;
  cfg->RetryDelay = std::chrono::seconds(1);
  cfg->OutputFormat = "text";
  cfg->Timeout = std::chrono::seconds(15);
  auto services = corvane::NewServices(cfg);
  auto user = services->Strell->CurrentUser(ctx);
  // %w keeps the cause inside the new error, which lets keyRefused read the HTTP status from it.
  if (!user.ok()) return Errorf("API key validation failed: %w", user.error());
  return *user;
}

// Tells a rejected key, worth asking for again, from failures such as a timeout, which another key
// would not cure.
bool keyRefused(const Error& err) {
  int status = corvane::APIStatusCode(err);
  return status == 401 || status == 403;
}

// What one write to the settings file sets and removes, gathered first so the file is changed in a
// single call.
struct Updates {
  std::map<std::string, std::string> set;
  std::vector<std::string> remove;
};

Result<Updates> loginUpdates(Command& cmd, const std::string& baseURL, const std::string& key,
                             bool allowed) {
  Updates u;
  u.set["CORVANE_BASE_URL"] = baseURL;
  u.set["CORVANE_API_KEY"] = key;
  // The permission is stored only for an insecure URL. Moving to an https deployment removes it,
  // even when the flag was given.
  if (config::IsInsecureURL(baseURL) && allowed) {
    u.set["CORVANE_ALLOW_INSECURE_HTTP"] = "true";
  } else {
    u.remove.push_back("CORVANE_ALLOW_INSECURE_HTTP");
  }
  std::string ignored = config::IgnoredEnvURL();
  // Stored when an ignored .env names another deployment; in other cases an older acknowledgement
  // is removed, so it does not linger.
  if (!ignored.empty() && !config::SameDeployment(ignored, baseURL)) {
    u.set["CORVANE_IGNORED_ENV_ACK"] = ignored;
  } else {
    u.remove.push_back("CORVANE_IGNORED_ENV_ACK");
  }
  // Without the flag the stored setting is left untouched, neither set nor removed.
  if (sslFlagChanged(cmd, "ssl-verify")) {
    u.set["CORVANE_SSL_VERIFY"] = kit::globals().sslVerify ? "true" : "false";
  }
  if (!kit::globals().sslCertFile.empty()) {
    // Made absolute because later commands may run in another directory, where a relative path
    // would point elsewhere.
    u.set["CORVANE_SSL_CERT_FILE"] = TRY(lib::sys::AbsPath(kit::globals().sslCertFile));
  } else if (sslFlagChanged(cmd, "ssl-cert-file")) {
    // The flag given with an empty value clears the stored path.
    u.remove.push_back("CORVANE_SSL_CERT_FILE");
  }
  return u;
}

Result<std::string> prompt(const Context& ctx, lib::term::InputField field) {
  cliio::Stdout().flush();  // what was printed comes before the prompt
  return lib::term::RunInput(ctx, field, cliio::FormTheme(), cliio::StdinFd(), 2);
}

Status runLogin(Command& cmd, const lib::cli::Args&) {
  const Context& ctx = cmd.Ctx();
  bool json = cliio::jsonOutput;
  // JSON mode counts as unable to prompt even on a terminal; a missing URL or key then ends in an
  // error instead of a question.
  bool noPrompt = json || !cliio::StdinIsTerminal();
  std::string path = TRY(loginEnvPath());

  std::string raw = loginFlags().url;
  // The URL is sought in the flag, the environment, the settings file and last the prompt. One
  // found without the flag is announced, as the user did not type it in this call.
  if (raw.empty()) {
    raw = config::BaseURLFromEnvironment();
    if (raw.empty()) raw = config::StoredBaseURL(path);
    if (!raw.empty()) {
      cliio::Progressf("Using the configured deployment %s", config::RedactedURL(raw));
    }
  }
  if (raw.empty()) {
    if (noPrompt) return Errorf("no deployment configured: pass --url <url>");
    lib::term::InputField field;
    field.title = "Corvane deployment URL";
    field.description = "Base URL of your deployment, or one of: dev, testing, stg, prod";
    const auto& named = config::NamedEnvironments();
    if (auto it = named.find("prod"); it != named.end()) field.placeholder = it->second;
    raw = TRY(prompt(ctx, field));
  }
  // raw may be a name such as "dev"; from here on only the resolved baseURL is used.
  std::string baseURL = TRY(config::ResolveBaseURL(raw));
  const std::string shown = config::RedactedURL(baseURL);  // what is printed of it

  kit::RunState state = kit::GetConfig();
  // state.cfg is null when the settings failed to load. That counts as not allowed, so login can
  // still go on with an https URL or the flag.
  bool allowed = kit::allowInsecureHTTP(cmd, state.cfg.get());
  // Comes before the probe and the key check, so a refused URL is sent neither.
  TRY(config::AssertURLAllowed(baseURL, allowed));
  if (config::IsInsecureURL(baseURL)) {
    cliio::Progressf("Warning: %s is plain HTTP; your API key will be sent unencrypted.", shown);
  }
  cliio::Progressf("Checking %s...", shown);
  // Probing before the key is sought means an unreachable deployment is reported without the user
  // typing a key.
  TRY(probeDeployment(ctx, baseURL));

  std::string key = loginFlags().apiKey;
  if (key.empty()) key = keyFromEnvironmentOrStdin(ctx);
  if (key.empty()) key = storedKeyFor(path, baseURL);

  std::string user;
  if (!key.empty()) {
    // A key from the flag, environment, stdin or file gets one try: if refused, the login fails,
    // with no prompt even on a terminal.
    user = TRY(validateAPIKey(ctx, baseURL, key));
  } else {
    if (noPrompt) {
      return Errorf(
          "no API key given: pass --api-key, set CORVANE_API_KEY, or pipe the key on stdin");
    }
    bool accepted = false;
    // Up to three keys may be refused; a failure of another kind leaves the loop at once, as does
    // cancelling the prompt.
    for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
      lib::term::InputField field;
      field.title = "API key";
      field.description = "Created in the Corvane platform UI (User Settings)";
      field.echo = lib::term::EchoMode::Password;
      key = TRY(prompt(ctx, field));
      cliio::Progressf("Validating API key...");
      auto checked = validateAPIKey(ctx, baseURL, key);
      if (checked.ok()) {
        user = *checked;
        accepted = true;
      } else if (keyRefused(checked.error())) {
        cliio::PrintError("Invalid API key. Please check the key and try again.");
        key.clear();
      } else {
        return checked.error();
      }
    }
    if (!accepted) return Errorf("no valid API key provided");
  }

  Updates updates = TRY(loginUpdates(cmd, baseURL, key, allowed));
  std::string backup;
  // Read before updateEnvFile, which replaces the stored base URL this depends on.
  std::string previous = previousDeployment(path);
  // Old service URLs would override the new deployment's. With a file for A that holds STRELL_URL,
  // a login to B backs it up and drops that key, while a repeated login to A keeps it.
  if (!config::SameDeployment(previous, baseURL) &&
      !presentKeys(path, perServiceURLKeys()).empty()) {
    // TRY stops the login when the backup fails, before anything is removed.
    backup = TRY(backupEnvFile(path));
    for (const auto& k : perServiceURLKeys()) updates.remove.push_back(k);
  }
  Removed removed = TRY(updateEnvFile(path, updates.set, updates.remove));

  // Service keys can be among the removed ones only if the branch above ran, so backup is set
  // whenever the message below uses it.
  std::vector<std::string> dropped = droppedKeys(removed, perServiceURLKeys());
  if (!dropped.empty()) {
    cliio::Progressf(
        "Removed %s: they named the previous deployment, not %s. The old file is at %s.",
        lib::base::Join(dropped, ", "), shown, backup);
  }
  for (const keptOverride& k : keptOverrides(path, baseURL)) {
    cliio::Progressf("Kept %s=%s: it overrides the URL derived from %s (%s).", k.key,
                     config::RedactedURL(k.value), shown, config::RedactedURL(k.derived));
  }
  if (auto ack = updates.set.find("CORVANE_IGNORED_ENV_ACK"); ack != updates.set.end()) {
    cliio::Progressf(
        "Note: .env here names %s and is no longer read as Corvane configuration. Delete it, or "
        "rename it to %s, if you still want those settings.",
        config::RedactedURL(ack->second), config::kProjectFile);
  }
  // Tests only that a regular file is there, whatever it holds, so this note can follow the one
  // above about the same file.
  if (auto st = lib::sys::Stat(".env"); st.ok() && st->isRegular) {
    cliio::Progressf(
        "Note: a ./.env exists in this directory. It is not read as Corvane configuration; this "
        "login wrote %s.",
        path);
  }

  if (json) {
    return cliio::EmitJSON(cliio::Object()
                               .Set("baseUrl", shown)
                               .Set("config", path)
                               .Set("status", "logged_in")
                               .Set("userId", user));
  }
  cliio::PrintSuccess("✅ Connected to Corvane.");
  cliio::PrintLabelValue("Deployment", shown);
  if (!user.empty()) cliio::PrintLabelValue("User", user);
  cliio::PrintLabelValue("Config", path);
  cliio::Stdout() << "\n";
  cliio::PrintTitle("Get started");
  cliio::PrintMuted("  corvane status              # verify connectivity");
  cliio::PrintMuted("  corvane project list        # see your projects");
  cliio::PrintMuted("  corvane --help              # the full workflow");
  return Ok();
}

Status runLogout(Command&, const lib::cli::Args&) {
  std::string path = TRY(loginEnvPath());
  // The environment is looked up here and passed in, so logoutFrom works from its arguments alone.
  return logoutFrom(path, config::APIKeyInEnvironment());
}

const char* const kLoginLong =
    "Connect the CLI to a Corvane deployment.\n\nVerifies the deployment URL is reachable, "
    "validates your API key against it,\nand stores both in the user configuration file. Every "
    "service endpoint is\nderived from the single base URL.\n\nAPI keys are created in the "
    "Corvane platform UI. Keys are per-deployment:\nchanging the URL clears any previously "
    "stored key.";

std::string loginExample() {
  const auto& named = config::NamedEnvironments();
  auto prod = named.find("prod");
  // The last example shows the real prod URL when one is defined, else a placeholder.
  return std::string(R"(  # Prompts for URL and API key
  corvane login

  # Non-interactive, for scripts and agents
  corvane login --url dev --api-key <key> --allow-insecure-http

  # Named environments are dev, testing, stg and prod; any full base URL works too.
  # A plain-HTTP deployment (dev included) needs --allow-insecure-http.
  corvane login --url )") +
         (prod != named.end() ? prod->second : "https://<deployment>") + " --api-key <key>";
}

}  // namespace

// Removes only the key and leaves the deployment URL in the file, so a later login can reuse it.
// Having no stored key is not an error: it is reported and the call succeeds.
Status logoutFrom(const std::string& path, bool environmentKey) {
  Removed removed = TRY(updateEnvFile(path, {}, {"CORVANE_API_KEY"}));
  auto it = removed.find("CORVANE_API_KEY");
  // An entry stored with an empty value is removed as well but reported as no key.
  bool keyRemoved = it != removed.end() && !it->second.empty();
  if (cliio::jsonOutput) {
    return cliio::EmitJSON(cliio::Object()
                               .Set("config", path)
                               .Set("envKeySet", environmentKey)
                               .Set("keyRemoved", keyRemoved)
                               .Set("status", "logged_out"));
  }
  if (keyRemoved) {
    cliio::PrintSuccess("Logged out.");
    cliio::PrintMuted(Sprintf("API key removed from %s", path));
  } else {
    cliio::PrintMuted(Sprintf("No API key was stored in %s.", path));
  }
  // The text counterpart of "envKeySet": commands keep authenticating while the variable is set.
  if (environmentKey) {
    cliio::PrintWarning(
        "CORVANE_API_KEY is set in your environment, so commands still authenticate. Unset it "
        "to log out fully.");
  }
  return Ok();
}

Command& loginCmd() {
  // Built on the first call and returned by reference from then on, so callers share one command
  // and its flags are registered once.
  static Command* cmd = [] {
    auto* c = new Command("login", "Connect the CLI to a Corvane deployment");
    c->long_ = kLoginLong;
    c->example = loginExample();
    c->args = lib::cli::NoArgs();
    c->run = runLogin;
    // Binding to the static, not to a local copy, keeps the pointers valid after this lambda
    // returns.
    LoginFlags& f = loginFlags();
    c->Flags().StringVar(&f.url, "url", "",
                         "Deployment base URL, or a named environment: dev, testing, stg, prod");
    c->Flags().StringVar(&f.apiKey, "api-key", "", "API key (created in the Corvane platform UI)");
    return c;
  }();
  return *cmd;
}

Command& logoutCmd() {
  // Also built once; it has no flags of its own, and runLogout takes the file path from the global
  // ones.
  static Command* cmd = [] {
    auto* c = new Command("logout", "Remove the stored API key");
    c->long_ =
        "Removes the stored API key from the user configuration file. The\ndeployment URL is "
        "kept. A CORVANE_API_KEY set in your environment still\nauthenticates until you unset it.";
    c->args = lib::cli::NoArgs();
    c->run = runLogout;
    return c;
  }();
  return *cmd;
}

}  // namespace commands
