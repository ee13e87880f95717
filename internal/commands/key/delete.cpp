// `key delete`: removes a registered key (the token stays valid at the
// provider).

#include <memory>

#include "internal/cliio/cliio.h"
#include "internal/commands/key/commands.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/services.h"

namespace commands::key {

namespace {

using lib::base::Status;

// Removes one key by the ID on the command line. newDeleteCmd demands exactly one argument, and
// that is what makes args[0] valid here. The services are looked up first, so a failure there ends
// the command before kit::ConfirmedDelete is reached. That helper gets the force flag, the texts
// to show and the lambda that makes the actual call.
Status runDelete(lib::cli::Command& cmd, const lib::cli::Args& args, bool force) {
  const std::string& id = args[0];
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  return kit::ConfirmedDelete(
      ctx, force,
      {"key", id, "deleting this key stops every project that syncs with it",
       lib::base::Sprintf("Deleting key %s...", id), "Key deleted successfully!"},
      [&] { return svc->Strell->DeleteKey(ctx, id); });
}

}  // namespace

lib::cli::Command* newDeleteCmd() {
  // Shared because the flag writes through a raw pointer long after this function has returned;
  // the `run` lambda holds the owning copy.
  auto force = std::make_shared<bool>(false);
  auto* c = new lib::cli::Command("delete <key-id>",
                                  "Remove a registered Git key (does not revoke the token)");
  c->long_ =
      "Remove a Git authentication key from Strell. Projects using this key will no longer be "
      "able to sync.";
  c->example = "  corvane key delete 9c1e5a3f-7b2d-4c8e-a0f6-d3b5e7a9c101";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, force.get());
  c->run = [force](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runDelete(cmd, args, *force);
  };
  return c;
}

}  // namespace commands::key
