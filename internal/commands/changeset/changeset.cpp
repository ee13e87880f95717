#include "internal/commands/changeset/changeset.h"

namespace commands::changeset {

namespace {

lib::cli::Command* Build() {
  auto* c =
      new lib::cli::Command("changeset", "Inspect changesets - the staged code changes behind PRs");
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::changeset
