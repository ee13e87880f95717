#include "internal/commands/logs/logs.h"

namespace commands::logs {

namespace {

lib::cli::Command* Build() {
  auto* c =
      new lib::cli::Command("logs <service-id>", "Browse the platform's service logs (admin-only)");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::logs
