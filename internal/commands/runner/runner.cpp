#include "internal/commands/runner/runner.h"

namespace commands::runner {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("runner", "View the Corvane Runner fleet");
  c->aliases = {"runners", "worker", "workers"};
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::runner
