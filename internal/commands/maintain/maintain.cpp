#include "internal/commands/maintain/maintain.h"

namespace commands::maintain {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("maintain", "Scan, triage, and fix code-health issues");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::maintain
