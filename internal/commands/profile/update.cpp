// `profile update`: changes a provider connection; only the flags passed
// change.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/profile/commands.h"
#include "internal/corvane/services.h"

namespace commands::profile {

namespace {

using lib::base::Status;

// Changes one stored provider connection and prints the profile the service returns. newUpdateCmd
// binds --name to this file-level string and lets addCredentialFlags register the rest. Once the
// flags are parsed, runUpdate collects them through connectionFlags and copies them into the
// request. The two flag helpers must stay in step.
std::string updateName;

Status runUpdate(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // Runs before the progress line and the request, so a flag error ends the command with nothing
  // sent.
  connection c = TRY(connectionFlags(cmd));
  cliio::Progressf("Updating profile...");
  corvane::UpdateLLMProfileParams p;
  // Without --name this is the empty string, passed on as it is.
  p.Name = updateName;
  p.CredentialsJSON = std::move(c.credentials);
  p.BaseURL = c.baseURL;
  p.SSLVerify = c.sslVerify;
  p.SSLCert = std::move(c.sslCert);
  p.CacheTTL = c.cacheTTL;
  corvane::LLMProfile updated = TRY(svc->LLM->UpdateLLMProfile(ctx, args[0], p));
  return kit::Emit(updated, [&] {
    cliio::PrintSuccess("Profile updated");
    printProfile(updated);
  });
}

}  // namespace

lib::cli::Command* newUpdateCmd() {
  auto* c = new lib::cli::Command("update <profile-id>", "Update a provider connection");
  c->long_ = R"(Update a provider connection.

Only the flags you pass change; credentials flags replace the stored credentials.)";
  c->example =
      "  corvane profile update <profile-id> --name gateway\n  corvane profile update "
      "<profile-id> --api-key <new-provider-key>";
  // Guarantees that args[0], the profile ID, exists in runUpdate.
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVar(&updateName, "name", "", "New profile name");
  addCredentialFlags(*c);
  c->run = runUpdate;
  return c;
}

}  // namespace commands::profile
