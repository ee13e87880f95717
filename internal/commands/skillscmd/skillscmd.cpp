#include "internal/commands/skillscmd/skillscmd.h"

namespace commands::skillscmd {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("skills", "Manage what your agents know: AGENTS.md and skills");
  c->aliases = {"context"};
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::skillscmd
