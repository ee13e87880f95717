// `profile catalog`: the models a connection's provider offers.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/profile/commands.h"
#include "internal/corvane/services.h"

namespace commands::profile {

namespace {

using lib::base::Sprintf;

// Fetches the models one connection's provider offers and hands kit::Emit both the list and a
// callback that prints it as text. newCatalogCmd binds the handler to a command that takes exactly
// one argument, which is why args[0] is read without a check. The closing hint repeats that id,
// ready to paste.
lib::base::Status runCatalog(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching model catalog...");
  std::vector<corvane::CatalogModel> list = TRY(svc->LLM->GetProfileModelCatalog(ctx, args[0]));
  return kit::Emit(list, [&] {
    if (list.empty()) {
      cliio::PrintMuted(
          "The provider offers no catalog models (register entries manually with 'corvane model "
          "add').");
      return;
    }
    std::ostream& out = cliio::Stdout();
    cliio::PrintTitle("Provider model catalog");
    out << "\n";
    for (const auto& m : list) {
      // The id is padded to 40 columns before any styling: atlas-pro-2 has 11 characters, so 29
      // spaces follow, then the separating one. A longer id is not cut, it pushes the name to the
      // right.
      out << Sprintf("  %-40s %s\n", cliio::SafeLine(m.ModelID),
                     cliio::MutedStyle.Render(cliio::SafeLine(m.DisplayName)));
    }
    out << "\n";
    out.flush();
    cliio::PrintMuted(Sprintf("Register: corvane model add --profile %s --from-catalog <model-id>",
                              cliio::SafeLine(args[0])));
  });
}

}  // namespace

lib::cli::Command* newCatalogCmd() {
  auto* c = new lib::cli::Command("catalog <profile-id>",
                                  "List the models a connection's provider offers");
  c->long_ = R"(List the models a connection's provider offers.

Register catalogue models with:
  corvane model add --profile <profile-id> --from-catalog <model-id>)";
  c->example = "  corvane profile catalog <profile-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = runCatalog;
  return c;
}

}  // namespace commands::profile
