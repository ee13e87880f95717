// `profile delete`: removes a provider connection with its model entries,
// after a confirmation.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/profile/commands.h"
#include "internal/corvane/services.h"

namespace commands::profile {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

// Deletes one profile once kit::ConfirmedDelete lets it through. The handler only prepares the
// reason shown to the user and passes the delete request as a callback, so declining leaves the
// profile untouched. This flag, bound in newDeleteCmd, both selects the reason and tells
// ConfirmedDelete to skip the question.
bool forceDelete = false;

Status runDelete(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string reason = "deleting this profile removes its model entries";
  // The extra GET serves only the question, to name the profile and count its models. With --force
  // or JSON output nobody is asked, so the general sentence will do. If the GET fails, the command
  // ends before asking.
  if (!forceDelete && !cliio::jsonOutput) {
    corvane::LLMProfile p = TRY(svc->LLM->GetLLMProfile(ctx, args[0]));
    reason = Sprintf("deleting profile %q removes its %d model entries", p.Name, p.ModelCount);
  }
  return kit::ConfirmedDelete(
      ctx, forceDelete, {"profile", args[0], reason, "Deleting profile...", "Profile deleted"},
      [&] { return svc->LLM->DeleteLLMProfile(ctx, args[0]); });
}

}  // namespace

lib::cli::Command* newDeleteCmd() {
  auto* c = new lib::cli::Command("delete <profile-id>",
                                  "Delete a provider connection and its model entries");
  c->long_ = R"(Delete a provider connection and the model entries registered under it.

This cannot be undone. Without --force the command asks for confirmation, and
it refuses when nobody can be asked (JSON mode, or no terminal).)";
  c->example =
      "  corvane profile delete <profile-id>\n  corvane profile delete <profile-id> --force";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, &forceDelete);
  c->run = runDelete;
  return c;
}

}  // namespace commands::profile
