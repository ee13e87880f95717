#include "internal/commands/process/process.h"

namespace commands::process {

namespace {

lib::cli::Command* Build() {
  auto* c =
      new lib::cli::Command("process", "Inspect background processes started by async commands");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::process
