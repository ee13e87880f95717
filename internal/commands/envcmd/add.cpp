// `env add`: a new environment's settings file, with the deployment's URL,
// the CA bundle it inherits and, when given, its API key.

#include <cstdlib>

#include "internal/cliio/cliio.h"
#include "internal/commands/envcmd/commands.h"
#include "internal/commands/envcmd/shared.h"
#include "internal/commands/kit/files.h"
#include "internal/commands/kit/kit.h"
#include "internal/config/config.h"
#include "lib/base/fmt.h"
#include "lib/dotenv/dotenv.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands::envcmd {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Wrapf;

// Creates the settings file of a new environment from the command's flags. runAdd first resolves
// and checks the name, URL, key and CA bundle, so input refused there leaves the disk untouched.
// It then makes the folder, takes the lock, writes the file and, with --use, selects the
// environment. newAddCmd binds these variables to the flags by address, so they live at file scope
// and runAdd reads the parsed values from them.
std::string addURL;
std::string addAPIKey;
bool addUse = false;
std::string addSSLCertFile;

lib::base::Status runAdd(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const std::string& name = args[0];
  // Tested before the general name rule so that "default" gets its own message.
  if (name == config::kDefaultEnvName) {
    return Errorf("%q is reserved for the pre-environments config", name);
  }
  TRY(config::ValidateEnvName(name));
  std::string path = TRY(config::WritableEnvFile(name));
  if (lib::sys::Exists(path)) {
    return Errorf("environment %q already exists (remove it first, or pick another name)", name);
  }
  std::string base = TRY(config::ResolveBaseURL(addURL));
  lib::cli::FlagSet& global = cmd.Root().PersistentFlags();
  const lib::cli::Flag* insecure = global.Lookup("allow-insecure-http");
  // Only a flag given on the command line as true counts: --allow-insecure-http=false is marked as
  // changed, but its value keeps plain HTTP refused.
  bool allowed = insecure && insecure->changed && insecure->value->String() == "true";
  TRY(config::AssertURLAllowed(base, allowed));
  TRY(config::RefuseUnsafeValue("CORVANE_BASE_URL", base));
  TRY(config::RefuseUnsafeValue("CORVANE_API_KEY", addAPIKey));

  std::string bundle = addSSLCertFile.empty() ? inheritedCertFile() : addSSLCertFile;
  if (!bundle.empty()) {
    // Recorded as an absolute path because later runs may start in another folder: "ca.pem" given
    // in /work becomes /work/ca.pem.
    bundle = TRY(lib::sys::AbsPath(bundle));
    TRY(Wrapf(lib::sys::Stat(bundle), "cannot read the CA bundle %s: %w", bundle));
    TRY(config::RefuseUnsafeValue("CORVANE_SSL_CERT_FILE", bundle));
  }

  // A failed add leaves none of the folders and files it made.
  kit::WriteUndo undo;
  // From here on each early return lets undo take back what this run made, so the folder and the
  // lock are both created through it.
  TRY(undo.Mkdir(config::EnvsDir()));
  // Held until the file is written: a parallel add of the same name waits
  // and then finds it.
  lib::sys::FileLock lock =
      TRY(undo.Made(path + ".lock", [&] { return config::LockSettingsFile(path); }));
  // The first check ran without the lock, so another add may have created the file since. Without
  // this second look its file would be overwritten.
  if (lib::sys::Exists(path)) {
    return Errorf("environment %q already exists (remove it first, or pick another name)", name);
  }
  std::string content = config::SettingsLine("CORVANE_BASE_URL", base) + "\n";
  if (config::IsInsecureURL(base)) content += "CORVANE_ALLOW_INSECURE_HTTP=true\n";
  if (!bundle.empty()) content += config::SettingsLine("CORVANE_SSL_CERT_FILE", bundle) + "\n";
  if (!addAPIKey.empty()) content += config::SettingsLine("CORVANE_API_KEY", addAPIKey) + "\n";
  TRY(Wrapf(config::WriteSettingsFile(path, content), "failed to create environment %q: %w", name));
  // Called before the selection changes: if SetActiveEnv fails, the command reports an error but
  // the finished environment stays.
  undo.Done();
  if (addUse) TRY(config::SetActiveEnv(name));

  return kit::Emit(cliio::Object()
                       .Set("active", addUse)
                       .Set("baseUrl", base)
                       .Set("name", name)
                       .Set("sslCertFile", bundle),
                   [&] {
                     cliio::PrintSuccess(Sprintf("Environment %s created (%s)", name, base));
                     // With a key, the switch hint is needed only if --use was not given. Without
                     // one, the login hint is printed in both cases.
                     if (!addAPIKey.empty()) {
                       if (!addUse)
                         cliio::PrintMuted(Sprintf("Switch with: corvane env use %s", name));
                     } else {
                       cliio::PrintMuted(Sprintf(
                           "No API key set - run: corvane env use %s && corvane login", name));
                     }
                   });
}

}  // namespace

std::string inheritedCertFile() {
  const char* env = std::getenv("CORVANE_SSL_CERT_FILE");
  // A variable that is set but empty counts as unset, so the default file is still consulted.
  if (env && *env) return env;
  auto parsed = lib::dotenv::Read(config::EnvFile(config::kDefaultEnvName));
  // A default file that cannot be read means no bundle to inherit and does not stop the add.
  if (!parsed.ok()) return "";
  return lib::dotenv::Lookup(*parsed, "CORVANE_SSL_CERT_FILE").value_or("");
}

lib::cli::Command* newAddCmd() {
  auto* c = new lib::cli::Command("add <name>", "Create an environment");
  c->long_ =
      "Create an environment pointing at a deployment.\n\n--url takes a full base URL or a named "
      "deployment (dev, testing, stg, prod).\nThe API key can be given here, or set later by "
      "switching to the\nenvironment and running 'corvane login'.";
  c->args = lib::cli::ExactArgs(1);
  c->run = runAdd;
  c->Flags().StringVar(&addURL, "url", "",
                       "Deployment base URL, or a named deployment: dev, testing, stg, prod "
                       "(required)");
  c->Flags().StringVar(&addAPIKey, "api-key", "",
                       "API key for the deployment (or run 'corvane login' after switching)");
  c->Flags().BoolVar(&addUse, "use", false, "Switch to the environment after creating it");
  c->Flags().StringVar(&addSSLCertFile, "ssl-cert-file", "",
                       "PEM bundle of CA certificates to trust for this deployment (inherited "
                       "from the default config if unset)");
  (void)c->MarkFlagRequired("url");
  return c;
}

}  // namespace commands::envcmd
