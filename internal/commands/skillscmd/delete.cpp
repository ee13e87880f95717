// `skills delete`: removes a skill, after a confirmation.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/skillscmd/commands.h"
#include "internal/corvane/services.h"

namespace commands::skillscmd {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Deletes one skill given by ID or name. runDelete looks the skill up, then hands its ID, the
// texts to show and the deletion itself, as a lambda, to kit::ConfirmedDelete.
bool forceDelete = false;

Status runDelete(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // The lookup turns a name into the ID that the deletion needs, and a wrong argument fails here,
  // before the user is asked anything.
  const corvane::AgentSkill found =
      TRY(Wrapf(svc->Strell->GetSkill(ctx, args[0]), "resolve skill %q: %w", args[0]));
  // Without --force, a run with JSON output ends with code 7 and the skill stays.
  return kit::ConfirmedDelete(ctx, forceDelete,
                              {"skill", found.ID, Sprintf("deleting skill %q", found.Name),
                               "Deleting skill...", "Skill deleted"},
                              [&] { return svc->Strell->DeleteSkill(ctx, found.ID); });
}

}  // namespace

lib::cli::Command* newDeleteCmd() {
  auto* c = new lib::cli::Command("delete <skill-id-or-name>", "Delete a skill");
  c->example =
      "  corvane skills delete benchmark-hygiene\n  corvane skills delete <skill-id> --force";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, &forceDelete);
  c->run = runDelete;
  return c;
}

}  // namespace commands::skillscmd
