#include "internal/commands/discovery/discovery.h"

namespace commands::discovery {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("discovery", "Run AI-driven evolutionary code discovery");
  c->aliases = {"disco"};
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::discovery
