#include "internal/commands/key/key.h"

namespace commands::key {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("key", "Manage Git authentication keys for repository access");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::key
