// `model registry`: every model entry registered under the platform's
// provider connections (administrators).

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/model/commands.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/services.h"

namespace commands::model {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

// Lists the registered entries, one page or all of them, as text or JSON. The flags fill these
// variables; runRegistry copies the filters and the page size into one parameter object, and
// kit::FetchListing asks for pages through a callback. printRegistry reads registryPage once more,
// because the closing totals depend on --all.
std::string registryProfile, registryProvider;
kit::PageFlags registryPage;

void printRegistry(const corvane::PaginatedLLMModels& page) {
  if (page.Docs.empty()) {
    cliio::PrintMuted("No model entries found.");
    return;
  }
  std::ostream& out = cliio::Stdout();
  cliio::PrintTitle("Configured model entries");
  out << "\n";
  for (const auto& m : page.Docs) {
    out << "  " << cliio::ValueStyle.Render(cliio::SafeLine(m.ModelID)) << "  "
        << cliio::MutedStyle.Render(
               Sprintf("%s · %s", cliio::SafeLine(m.DisplayName), cliio::SafeLine(m.Provider)))
        << "\n";
    // The Entry ID row is written by a helper that does not get this stream; flushing first keeps
    // the ID below its own model.
    out.flush();
    cliio::PrintLabelValueMuted("    Entry ID", m.ID);
    out << "\n";
  }
  out.flush();
  kit::PrintPageTotals(page, registryPage.all);
}

Status runRegistry(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching model entries...");
  corvane::ListLLMModelsParams p;
  p.PerPage = registryPage.perPage;
  // Filters left empty do not reach the query: a run without flags asks for page=1&perPage=20 and
  // nothing else.
  p.ProfileID = registryProfile;
  p.Provider = registryProvider;
  // One p serves every page, with just the page number changed, so filters and page size stay the
  // same throughout. Calls must not overlap, since they write the same object. For five entries at
  // two a page, --all leads to calls with 1, 2 and 3.
  auto fetch = [&](int64_t page) {
    p.Page = page;
    return svc->LLM->ListLLMModels(ctx, p);
  };
  corvane::PaginatedLLMModels result =
      TRY(kit::FetchListing<corvane::PaginatedLLMModels>(registryPage, fetch));
  return kit::Emit(result, [&] { printRegistry(result); });
}

}  // namespace

lib::cli::Command* newRegistryCmd() {
  auto* c = new lib::cli::Command("registry", "List every registered model entry (admin only)");
  c->long_ = R"(List the model entries registered under the platform's provider connections.

The backend answers 403 unless you are an administrator. The listing is a
superset of the presets: use 'corvane model list' for the models agents can
run, and 'corvane profile' for the provider connections.)";
  c->example =
      "  corvane model registry\n  corvane model registry --profile <profile-id>\n  corvane "
      "model registry --provider anthropic";
  c->Flags().StringVar(&registryProfile, "profile", "", "Filter by profile ID");
  c->Flags().StringVar(&registryProvider, "provider", "", "Filter by provider id");
  kit::RegisterPageFlags(*c, &registryPage);
  c->run = runRegistry;
  return c;
}

}  // namespace commands::model
