#include "internal/commands/project/project.h"

namespace commands::project {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("project", "Import and manage code repositories");
  return c;
}

}  // namespace

lib::cli::Command& ProjectCmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::project
