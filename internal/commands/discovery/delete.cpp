// `discovery delete`: a run with its whole history, after a confirmation.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"

namespace commands::discovery {

// Deletes one run through kit::ConfirmedDelete, which gets the force flag, the texts to show and a
// callback that sends the request.
lib::cli::Command* newDeleteCmd() {
  auto force = std::make_shared<bool>(false);
  auto* c = new lib::cli::Command("delete <run-id>", "Delete a discovery run and its history");
  c->aliases = {"rm"};
  c->long_ =
      "Delete a discovery run permanently, including its versions, experiments\nand recorded "
      "metrics. This action is irreversible.\n\nTo stop a run while keeping its history, use "
      "'discovery cancel'.";
  c->example =
      "  # Asks for confirmation\n  corvane discovery delete <run-id>\n\n"
      "  # Once the user has confirmed\n  corvane discovery delete <run-id> --force";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, force.get());
  // The flag writes through the raw pointer from force.get(), so this copy of the shared pointer
  // has to live as long as the command.
  c->run = [force](lib::cli::Command& cmd, const lib::cli::Args& args) -> lib::base::Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    return kit::ConfirmedDelete(
        cmd.Ctx(), *force,
        {"run", args[0], "deleting this run also deletes its versions, experiments and metrics", "",
         lib::base::Sprintf("Discovery run %s deleted.", args[0])},
        [&]() -> lib::base::Status {
          // The request sits in a callback so that nothing is sent before ConfirmedDelete calls
          // it; a failure comes back with the prefix added here.
          return lib::base::Wrapf(s->Strell->DeleteDiscoveryRun(cmd.Ctx(), args[0]),
                                  "failed to delete discovery run: %w");
        });
  };
  return c;
}

}  // namespace commands::discovery
