// `profile get`: one provider connection.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/profile/commands.h"
#include "internal/corvane/services.h"

namespace commands::profile {

namespace {

// Fetches one profile by its id and gives it to kit::Emit, with printProfile, shared with create,
// as the text form. newGetCmd demands exactly one argument, which is what makes reading args[0]
// valid; a failed fetch returns before Emit.
lib::base::Status runGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching profile...");
  corvane::LLMProfile p = TRY(svc->LLM->GetLLMProfile(ctx, args[0]));
  return kit::Emit(p, [&] { printProfile(p); });
}

}  // namespace

lib::cli::Command* newGetCmd() {
  auto* c = new lib::cli::Command("get <profile-id>", "Show a provider connection");
  c->example = "  corvane profile get <profile-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = runGet;
  return c;
}

}  // namespace commands::profile
