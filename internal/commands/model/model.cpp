#include "internal/commands/model/model.h"

namespace commands::model {

namespace {

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command(
      "model", "The models agents can run, and (for admins) the ones registered");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::model
