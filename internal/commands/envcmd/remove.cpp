// `env remove`: deletes an environment's settings file after confirmation,
// switching back to "default" when it was the selected one.

#include "internal/cliio/cliio.h"
#include "internal/commands/envcmd/commands.h"
#include "internal/commands/kit/kit.h"
#include "internal/config/config.h"
#include "lib/base/fmt.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands::envcmd {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;

bool removeForce = false;

lib::base::Status runRemove(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const std::string& name = args[0];
  if (name == config::kDefaultEnvName) return Errorf("the default config cannot be removed");
  // A name that could leave the environments folder names no environment.
  if (!config::IsSafeEnvName(name)) return Errorf("no such environment %q", name);
  // A name from before the name rule stays removable.
  TRY(config::AssertConfigDir());
  std::string path = config::EnvFile(name);
  if (!lib::sys::Exists(path)) return Errorf("no such environment %q", name);
  TRY(cliio::ConfirmDestructive(
      cmd.Ctx(), removeForce, Sprintf("removing environment %q deletes its stored API key", name)));
  TRY(lib::sys::Remove(path));
  if (config::ActiveEnvName() == name) {
    TRY(config::SetActiveEnv(config::kDefaultEnvName));
    cliio::Progressf("Removed the active environment - switched back to default");
  }
  return kit::Emit(cliio::Object().Set("name", name).Set("status", "deleted"),
                   [&] { cliio::PrintSuccess(Sprintf("Environment %s deleted", name)); });
}

}  // namespace

lib::cli::Command* newRemoveCmd() {
  auto* c = new lib::cli::Command("remove <name>", "Delete an environment");
  c->aliases = {"rm", "delete"};
  c->args = lib::cli::ExactArgs(1);
  c->run = runRemove;
  kit::ForceFlag(*c, &removeForce);
  return c;
}

}  // namespace commands::envcmd
