// The `model` group: the presets agents can run, and the administrators'
// registry of model entries.

#include "internal/commands/model/model.h"

#include "internal/commands/model/commands.h"

namespace commands::model {

namespace {

// Builds the model command group with its help, examples and sub-commands. Cmd is the way in: its
// first call runs Build, and later calls return the same object. Build itself makes no
// sub-command; it leaves a callback that creates and adds them once the group is needed.
const char* const kModelLong =
    R"(The models agents can run, and (for admins) the ones registered. Two
different lists live here.

PRESETS - what can actually be used
  model list     The models agents can be run with, with both identifiers
  model groups   The same models by effort tier (high, medium, low)
Every --model flag of corvane takes one of these, as a catalogue UUID or as a
model-type code; anything else is refused, with models to retry with.

REGISTRY - administration, not a menu (admin only)
  model registry, model add, model update, model delete, model validate
These manage what the platform knows about, a superset of the presets. A
registered model that is not a preset cannot be run by any agent, and the
endpoints answer 403 to non-administrators. Never pass a model ID from the
registry to --model. Whether a registered model becomes a preset is set in
the web interface under Settings, Models, Presets.)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command(
      "model", "The models agents can run, and (for admins) the ones registered");
  c->long_ = kModelLong;
  c->example =
      "  # What can be run\n  corvane model list\n\n"
      "  # Use one by its code or by its UUID\n"
      "  corvane discovery create --project <project-id> --model <model-code> ...\n"
      "  corvane maintain issues fix <issue-id> --model <model-uuid> ...\n\n"
      "  # Administration\n  corvane model registry --provider anthropic";
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    // The order of these calls is the group's fixed order: first the two listings of what agents
    // can run, then the registry commands. A new sub-command needs its constructor declared in
    // commands.h and a call here.
    group.AddCommand(newListCmd());
    group.AddCommand(newGroupsCmd());
    group.AddCommand(newRegistryCmd());
    group.AddCommand(newAddCmd());
    group.AddCommand(newUpdateCmd());
    group.AddCommand(newDeleteCmd());
    group.AddCommand(newValidateCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  // The initialiser runs once, even when first calls overlap, so callers share one group. Holding
  // a pointer means no destructor runs at exit, when other static objects may already be gone.
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::model
