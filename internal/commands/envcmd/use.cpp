// `env use`: selects an environment, "default" for the single settings file.

#include "internal/cliio/cliio.h"
#include "internal/commands/envcmd/commands.h"
#include "internal/commands/envcmd/shared.h"
#include "internal/config/config.h"
#include "lib/base/fmt.h"
#include "lib/sys/path.h"

namespace commands::envcmd {

namespace {

using lib::base::Sprintf;

// Checks that the environment can be selected, records the choice, then reports it with the base
// URL from its file. JSON output returns early through emitNameAndURL, so the ./.env note appears
// only in text mode.
lib::base::Status runUse(lib::cli::Command&, const lib::cli::Args& args) {
  const std::string& name = args[0];
  // Runs before the name becomes part of a file path.
  TRY(config::ValidateEnvName(name));
  // "default" is accepted even when its file does not exist, so switching back is possible at any
  // time.
  if (name != config::kDefaultEnvName && !lib::sys::Exists(config::EnvFile(name))) {
    return lib::base::Errorf(
        "no such environment %q (create it with 'corvane env add %s --url <url>')", name, name);
  }
  TRY(config::SetActiveEnv(name));
  if (cliio::jsonOutput) return emitNameAndURL(name);
  std::string base = baseURLOf(config::EnvFile(name));
  cliio::PrintSuccess(Sprintf("Switched to %s (%s)", name,
                              base.empty() ? "no base URL set - run 'corvane login'" : base));
  // The path is relative, so this looks in the folder the command was started from.
  if (lib::sys::Exists(std::string(config::kIgnoredEnvFile))) {
    cliio::PrintWarning(
        "Note: a ./.env exists in this directory. It is not read as Corvane configuration, so it "
        "does not affect the selected environment.");
  }
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newUseCmd() {
  auto* c = new lib::cli::Command(
      "use <name>", "Switch to an environment ('default' for the pre-environments config)");
  c->args = lib::cli::ExactArgs(1);
  c->run = runUse;
  return c;
}

}  // namespace commands::envcmd
