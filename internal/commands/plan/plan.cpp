#include "internal/commands/plan/plan.h"

namespace commands::plan {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command(
      "plan", "Create feature plans with AI assistance for breaking down complex work");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::plan
