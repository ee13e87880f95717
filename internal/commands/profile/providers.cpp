// `profile providers`: the provider types and their credential schemes.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/profile/commands.h"
#include "internal/corvane/services.h"
#include "lib/base/text.h"

namespace commands::profile {

namespace {

// Lists the provider types the service supports, with the credential types each one accepts. The
// run function gets the services from the command's context, fetches the list and hands kit::Emit
// both the data and a closure that prints it as text. An error from either step returns through
// TRY before anything is emitted. newProvidersCmd ties the function to the command, which takes no
// flags here.
lib::base::Status runProviders(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching providers...");
  std::vector<corvane::LLMProvider> list = TRY(svc->LLM->ListLLMProviders(ctx));
  return kit::Emit(list, [&] {
    std::ostream& out = cliio::Stdout();
    cliio::PrintTitle("Supported providers");
    out << "\n";
    for (const auto& p : list) {
      out << "  " << cliio::ValueStyle.Render(cliio::SafeLine(p.ID)) << "  "
          << cliio::MutedStyle.Render(cliio::SafeLine(p.Name)) << "\n";
      // Pushes the ID and name out before the label helpers print, so a provider's heading comes
      // ahead of its details.
      out.flush();
      cliio::PrintLabelValueMuted("    Credentials",
                                  lib::base::Join(p.SupportedCredentialTypes, ", "));
      if (p.RequiresBaseURL) cliio::PrintLabelValueMuted("    Base URL", "required");
      out << "\n";
    }
    out.flush();
  });
}

}  // namespace

lib::cli::Command* newProvidersCmd() {
  auto* c = new lib::cli::Command("providers",
                                  "List the supported provider types and their credential schemes");
  c->example = "  corvane profile providers";
  c->run = runProviders;
  return c;
}

}  // namespace commands::profile
