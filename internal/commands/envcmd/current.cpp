// `env current`: the selected environment's name.

#include "internal/cliio/cliio.h"
#include "internal/commands/envcmd/commands.h"
#include "internal/commands/envcmd/shared.h"

namespace commands::envcmd {

namespace {

// Prints the name from activeOrDefault as one plain line, or hands it to emitNameAndURL for JSON
// output, which is the only path here that also reads the environment's settings file.
lib::base::Status runCurrent(lib::cli::Command&, const lib::cli::Args&) {
  std::string name = activeOrDefault();
  if (cliio::jsonOutput) return emitNameAndURL(name);
  cliio::Stdout() << name << "\n";
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newCurrentCmd() {
  auto* c = new lib::cli::Command("current", "Show the selected environment");
  c->args = lib::cli::NoArgs();
  c->run = runCurrent;
  return c;
}

}  // namespace commands::envcmd
