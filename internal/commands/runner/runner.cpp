// The `runner` group: the user's Corvane Runners.

#include "internal/commands/runner/runner.h"

#include "internal/commands/runner/commands.h"

namespace commands::runner {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("runner", "View the Corvane Runner fleet");
  c->aliases = {"runners", "worker", "workers"};
  c->long_ = R"(View the Corvane Runner fleet.

Runners run a project's scripts for validation, optimisation and discovery
runs. A runner's NAME is what the --runner flag of those commands takes.)";
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) { group.AddCommand(newListCmd()); });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::runner
