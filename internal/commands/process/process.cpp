// The `process` group: the background processes that asynchronous commands
// hand back a process ID for.

#include "internal/commands/process/process.h"

#include "internal/commands/process/commands.h"

namespace commands::process {

namespace {

const char* const kProcessLong =
    R"(Inspect the background processes that asynchronous commands start and hand
back a "processId" for: changeset validations, and the execution of discovery
versions and baselines.

A process's overall "success" only means it ran to completion; its progress
details and its log trail tell whether its work produced anything.

COMMANDS
  status  Check a process's status and progress detail
  logs    Fetch the log trail for a process)";

lib::cli::Command* Build() {
  auto* c =
      new lib::cli::Command("process", "Inspect background processes started by async commands");
  c->long_ = kProcessLong;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    group.AddCommand(newStatusCmd());
    group.AddCommand(newLogsCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::process
