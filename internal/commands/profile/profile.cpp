#include "internal/commands/profile/profile.h"

namespace commands::profile {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("profile", "Manage the platform's LLM provider connections");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::profile
