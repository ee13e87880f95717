// The `skills` group: AGENTS.md and the skills agents read on demand.

#include "internal/commands/skillscmd/skillscmd.h"

#include "internal/commands/skillscmd/commands.h"

namespace commands::skillscmd {

namespace {

// Builds the `skills` group and its help text. Cmd calls Build once and then returns the same
// command. Build sets up only the group itself and leaves a function that adds the sub-commands
// when a run names the group, so listing the group does not construct them.
const char* const kSkillscmdLong =
    R"(Manage what your agents know before they are asked anything. It comes in
two shapes.

AGENTS.md is one document, injected in full into every agent's system prompt
while it is enabled, so it costs tokens on every run (see 'corvane skills
usage').

Skills are named references that agents read on demand: an agent sees only a
skill's name and description upfront and opens the body when it needs it, so
a long runbook costs almost nothing until it is used.

Both are personal and apply only to the agents you run. The platform's web
settings show them under Skills.)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("skills", "Manage what your agents know: AGENTS.md and skills");
  // The alias makes `corvane context usage` the same as `corvane skills usage`.
  c->aliases = {"context"};
  c->long_ = kSkillscmdLong;
  c->example =
      "  # Set the conventions every agent gets\n"
      "  corvane skills instructions set --body-file AGENTS.md\n\n"
      "  # Add a runbook agents read when they need it\n"
      "  corvane skills add --name release-runbook --description \"How to cut a release\" "
      "--body-file RELEASE.md\n\n"
      "  # Check the upfront budget\n  corvane skills usage";
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    // Each constructor binds flags to variables of its own source file, so it should run once per
    // process; two copies of a command would write to the same variables.
    group.AddCommand(newListCmd());
    group.AddCommand(newGetCmd());
    group.AddCommand(newAddCmd());
    group.AddCommand(newUpdateCmd());
    group.AddCommand(newDeleteCmd());
    group.AddCommand(newUsageCmd());
    group.AddCommand(newInstructionsCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  // The static is initialised once, on the first call. It holds a pointer that is not deleted, so
  // references handed out stay valid up to the end of the program.
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::skillscmd
