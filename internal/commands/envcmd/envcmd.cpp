#include "internal/commands/envcmd/envcmd.h"

#include <cstdio>
#include <cstdlib>

#include "internal/cliio/cliio.h"
#include "internal/config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/dotenv/dotenv.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands::envcmd {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::cli::Args;
using lib::cli::Command;

namespace {

std::string ActiveOrDefault() {
  std::string name = config::ActiveEnvName();
  return name.empty() ? std::string(config::kDefaultEnvName) : name;
}

struct Flags {
  std::string addURL;
  std::string addAPIKey;
  bool addUse = false;
  std::string addSSLCertFile;
  bool removeForce = false;
};
Flags& flags() {
  static Flags f;
  return f;
}

Status runList(Command&, const Args&) {
  auto rows = TRY(entries());
  if (cliio::jsonOutput) return cliio::EmitJSON(rows);
  std::ostream& out = cliio::Stdout();
  cliio::PrintTitle("Environments");
  out << "\n";
  for (const envEntry& e : rows) {
    out << Sprintf("  %s %-16s %s\n", e.Active ? "*" : " ", e.Name,
                   cliio::MutedStyle.Render(e.BaseURL.empty() ? "-" : e.BaseURL));
  }
  out << "\n";
  cliio::PrintMuted("Switch with: corvane env use <name>");
  return Ok();
}

Status emitNameAndURL(const std::string& name) {
  return cliio::EmitJSON(
      cliio::Object().Set("baseUrl", baseURLOf(config::EnvFile(name))).Set("name", name));
}

Status runCurrent(Command&, const Args&) {
  std::string name = ActiveOrDefault();
  if (cliio::jsonOutput) return emitNameAndURL(name);
  cliio::Stdout() << name << "\n";
  return Ok();
}

Status runUse(Command&, const Args& args) {
  const std::string& name = args[0];
  TRY(config::ValidateEnvName(name));
  if (name != config::kDefaultEnvName && !lib::sys::Exists(config::EnvFile(name))) {
    return Errorf("no such environment %q (create it with 'corvane env add %s --url <url>')", name,
                  name);
  }
  TRY(config::SetActiveEnv(name));
  if (cliio::jsonOutput) return emitNameAndURL(name);
  std::string base = baseURLOf(config::EnvFile(name));
  cliio::PrintSuccess(Sprintf("Switched to %s (%s)", name,
                              base.empty() ? "no base URL set - run 'corvane login'" : base));
  if (lib::sys::Exists(std::string(config::kIgnoredEnvFile))) {
    cliio::PrintWarning(
        "Note: a ./.env exists in this directory. It is not read as Corvane configuration, so it "
        "does not affect the selected environment.");
  }
  return Ok();
}

Status runAdd(Command& cmd, const Args& args) {
  const std::string& name = args[0];
  const Flags& f = flags();
  if (name == config::kDefaultEnvName) {
    return Errorf("%q is reserved for the pre-environments config", name);
  }
  TRY(config::ValidateEnvName(name));
  std::string path = TRY(config::WritableEnvFile(name));
  if (lib::sys::Exists(path)) {
    return Errorf("environment %q already exists (remove it first, or pick another name)", name);
  }
  std::string base = TRY(config::ResolveBaseURL(f.addURL));
  lib::cli::FlagSet& global = cmd.Root().PersistentFlags();
  const lib::cli::Flag* insecure = global.Lookup("allow-insecure-http");
  bool allowed = insecure && insecure->changed && insecure->value->String() == "true";
  TRY(config::AssertURLAllowed(base, allowed));
  TRY(config::RefuseUnsafeValue("CORVANE_BASE_URL", base));
  TRY(config::RefuseUnsafeValue("CORVANE_API_KEY", f.addAPIKey));

  std::string bundle = f.addSSLCertFile.empty() ? inheritedCertFile() : f.addSSLCertFile;
  if (!bundle.empty()) {
    bundle = TRY(lib::sys::AbsPath(bundle));
    if (auto st = lib::sys::Stat(bundle); !st.ok()) {
      return Errorf("cannot read the CA bundle %s: %w", bundle, st.error());
    }
    TRY(config::RefuseUnsafeValue("CORVANE_SSL_CERT_FILE", bundle));
  }

  TRY(lib::sys::MkdirAll(config::EnvsDir(), 0755));
  // Held until the file is written: a parallel add of the same name waits
  // and then finds it.
  lib::sys::FileLock lock = TRY(config::LockSettingsFile(path));
  if (lib::sys::Exists(path)) {
    return Errorf("environment %q already exists (remove it first, or pick another name)", name);
  }
  std::string content = config::SettingsLine("CORVANE_BASE_URL", base) + "\n";
  if (config::IsInsecureURL(base)) content += "CORVANE_ALLOW_INSECURE_HTTP=true\n";
  if (!bundle.empty()) content += config::SettingsLine("CORVANE_SSL_CERT_FILE", bundle) + "\n";
  if (!f.addAPIKey.empty()) content += config::SettingsLine("CORVANE_API_KEY", f.addAPIKey) + "\n";
  TRY(config::WriteSettingsFile(path, content));
  if (f.addUse) TRY(config::SetActiveEnv(name));

  if (cliio::jsonOutput) {
    return cliio::EmitJSON(cliio::Object()
                               .Set("active", f.addUse)
                               .Set("baseUrl", base)
                               .Set("name", name)
                               .Set("sslCertFile", bundle));
  }
  cliio::PrintSuccess(Sprintf("Environment %s created (%s)", name, base));
  if (!f.addAPIKey.empty()) {
    if (!f.addUse) cliio::PrintMuted(Sprintf("Switch with: corvane env use %s", name));
  } else {
    cliio::PrintMuted(Sprintf("No API key set - run: corvane env use %s && corvane login", name));
  }
  return Ok();
}

Status runRemove(Command& cmd, const Args& args) {
  const std::string& name = args[0];
  if (name == config::kDefaultEnvName) return Errorf("the default config cannot be removed");
  // A name that could leave the environments folder names no environment.
  if (!config::IsSafeEnvName(name)) return Errorf("no such environment %q", name);
  // A name from before the name rule stays removable.
  TRY(config::AssertConfigDir());
  std::string path = config::EnvFile(name);
  if (!lib::sys::Exists(path)) return Errorf("no such environment %q", name);
  TRY(cliio::ConfirmDestructive(
      cmd.Ctx(), flags().removeForce,
      Sprintf("removing environment %q deletes its stored API key", name)));
  TRY(lib::sys::Remove(path));
  if (config::ActiveEnvName() == name) {
    TRY(config::SetActiveEnv(config::kDefaultEnvName));
    cliio::Progressf("Removed the active environment - switched back to default");
  }
  if (cliio::jsonOutput) {
    return cliio::EmitJSON(cliio::Object().Set("name", name).Set("status", "deleted"));
  }
  cliio::PrintSuccess(Sprintf("Environment %s deleted", name));
  return Ok();
}

const char* const kLong = R"(Switch between deployments (named environments).

Each environment is a settings file of its own under your user configuration
folder (corvane/envs/<name>.env), holding one deployment's URL and API key.
The selected environment is what 'corvane login', 'corvane config set' and
every other command read and write. CORVANE_ENV=<name> selects another one for
a single run, without changing the selection.

Environments are opt-in: until you create one, the CLI uses its single default
settings file, and the name "default" always means that file.)";

const char* const kExample = R"(  # Create environments for two deployments
  corvane env add staging --url stg --api-key <key>
  corvane env add production --url prod

  # Switch, and see which one is selected
  corvane env use staging
  corvane env current

  # Run one command against production without switching
  CORVANE_ENV=production corvane project list

  # Go back to the default settings file
  corvane env use default)";

Command* Build() {
  Flags& f = flags();
  auto* group = new Command("env", "Switch between deployments (named environments)");
  group->long_ = kLong;
  group->example = kExample;

  auto* list = new Command("list", "List environments");
  list->args = lib::cli::NoArgs();
  list->run = runList;

  auto* current = new Command("current", "Show the selected environment");
  current->args = lib::cli::NoArgs();
  current->run = runCurrent;

  auto* use = new Command("use <name>",
                          "Switch to an environment ('default' for the pre-environments config)");
  use->args = lib::cli::ExactArgs(1);
  use->run = runUse;

  auto* add = new Command("add <name>", "Create an environment");
  add->long_ =
      "Create an environment pointing at a deployment.\n\n--url takes a full base URL or a named "
      "deployment (dev, testing, stg, prod).\nThe API key can be given here, or set later by "
      "switching to the\nenvironment and running 'corvane login'.";
  add->args = lib::cli::ExactArgs(1);
  add->run = runAdd;
  add->Flags().StringVar(&f.addURL, "url", "",
                         "Deployment base URL, or a named deployment: dev, testing, stg, prod "
                         "(required)");
  add->Flags().StringVar(&f.addAPIKey, "api-key", "",
                         "API key for the deployment (or run 'corvane login' after switching)");
  add->Flags().BoolVar(&f.addUse, "use", false, "Switch to the environment after creating it");
  add->Flags().StringVar(&f.addSSLCertFile, "ssl-cert-file", "",
                         "PEM bundle of CA certificates to trust for this deployment (inherited "
                         "from the default config if unset)");
  (void)add->MarkFlagRequired("url");

  auto* remove = new Command("remove <name>", "Delete an environment");
  remove->aliases = {"rm", "delete"};
  remove->args = lib::cli::ExactArgs(1);
  remove->run = runRemove;
  remove->Flags().BoolVarP(&f.removeForce, "force", "f", false,
                           "Authorise the action without a prompt (needed in JSON mode or with no "
                           "terminal; pass it only once the user has confirmed)");

  group->AddCommands(list, current, use, add, remove);
  return group;
}

}  // namespace

std::string baseURLOf(const std::string& path) {
  auto content = lib::sys::ReadRegularFile(path, lib::dotenv::kMaxFileBytes);
  if (!content.ok()) return "";
  for (const std::string& raw : lib::base::Split(*content, "\n")) {
    std::string line = lib::base::TrimSpace(raw);
    if (!lib::base::HasPrefix(line, "CORVANE_BASE_URL=")) continue;
    std::string v = lib::base::TrimSpace(line.substr(std::string_view("CORVANE_BASE_URL=").size()));
    return lib::base::Trim(v, "'\"");
  }
  return "";
}

Result<std::vector<envEntry>> entries() {
  std::vector<std::string> names = TRY(config::ListEnvNames());
  std::string active = ActiveOrDefault();
  std::string defaultFile = config::EnvFile(config::kDefaultEnvName);
  std::vector<envEntry> rows;
  rows.push_back(envEntry{std::string(config::kDefaultEnvName), baseURLOf(defaultFile),
                          active == config::kDefaultEnvName, lib::sys::Exists(defaultFile)});
  for (const std::string& name : names) {
    rows.push_back(envEntry{name, baseURLOf(config::EnvFile(name)), name == active, true});
  }
  return rows;
}

std::string inheritedCertFile() {
  const char* env = std::getenv("CORVANE_SSL_CERT_FILE");
  if (env && *env) return env;
  auto parsed = lib::dotenv::Read(config::EnvFile(config::kDefaultEnvName));
  if (!parsed.ok()) return "";
  return lib::dotenv::Lookup(*parsed, "CORVANE_SSL_CERT_FILE").value_or("");
}

Command& Cmd() {
  static Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::envcmd
