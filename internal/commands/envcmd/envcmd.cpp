// The `env` group: its help, the order of its sub-commands and what they
// share.

#include "internal/commands/envcmd/envcmd.h"

#include "internal/cliio/cliio.h"
#include "internal/commands/envcmd/commands.h"
#include "internal/commands/envcmd/shared.h"
#include "internal/config/config.h"

namespace commands::envcmd {

namespace {

// Builds the command group and holds the helpers its sub-commands share. Cmd builds the group once
// and returns that same object on later calls, while the sub-commands are added by a callback kept
// for later. activeOrDefault turns an empty selection into "default", and emitNameAndURL reads the
// base URL from the named environment's file for the JSON output.
const char* const kEnvcmdLong = R"(Switch between deployments (named environments).

Each environment is a settings file of its own under your user configuration
folder (corvane/envs/<name>.env), holding one deployment's URL and API key.
The selected environment is what 'corvane login', 'corvane config set' and
every other command read and write. CORVANE_ENV=<name> selects another one for
a single run, without changing the selection.

Environments are opt-in: until you create one, the CLI uses its single default
settings file, and the name "default" always means that file.)";

// The text starts directly after the opening bracket of the raw string, so the two spaces there
// are part of the output and line the first comment up with the rest.
const char* const kEnvcmdExample = R"(  # Create environments for two deployments
  corvane env add staging --url stg --api-key <key>
  corvane env add production --url prod

  # Switch, and see which one is selected
  corvane env use staging
  corvane env current

  # Run one command against production without switching
  CORVANE_ENV=production corvane project list

  # Go back to the default settings file
  corvane env use default)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("env", "Switch between deployments (named environments)");
  c->long_ = kEnvcmdLong;
  c->example = kEnvcmdExample;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    group.AddCommand(newListCmd());
    group.AddCommand(newCurrentCmd());
    group.AddCommand(newUseCmd());
    group.AddCommand(newAddCmd());
    group.AddCommand(newRemoveCmd());
  });
  return c;
}

}  // namespace

std::string activeOrDefault() {
  std::string name = config::ActiveEnvName();
  // The explicit std::string gives both branches of the conditional the same type.
  return name.empty() ? std::string(config::kDefaultEnvName) : name;
}

// A missing or unreadable file gives an empty "baseUrl" and no error, since baseURLOf reports both
// as an empty string.
lib::base::Status emitNameAndURL(const std::string& name) {
  return cliio::EmitJSON(
      cliio::Object().Set("baseUrl", baseURLOf(config::EnvFile(name))).Set("name", name));
}

lib::cli::Command& Cmd() {
  // The static is initialized on the first call only; callers share the object and must not delete
  // it.
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::envcmd
