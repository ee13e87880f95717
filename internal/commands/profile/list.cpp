// `profile list`: the configured provider connections.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/profile/commands.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/services.h"

namespace commands::profile {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

// Lists the configured connections, one page or all of them, and prints them as text or hands them
// to kit::Emit as data. The page flags land in this variable, which newListCmd registers; runList
// reads it to fetch and printProfiles reads it again for the totals.
kit::PageFlags listPage;

void printProfiles(const corvane::PaginatedLLMProfiles& page) {
  if (page.Docs.empty()) {
    cliio::PrintMuted("No profiles configured. Connect one with: corvane profile create");
    return;
  }
  std::ostream& out = cliio::Stdout();
  cliio::PrintTitle("LLM provider connections");
  out << "\n";
  for (const auto& p : page.Docs) {
    out << "  " << cliio::ValueStyle.Render(cliio::SafeLine(p.Name)) << "  "
        << cliio::MutedStyle.Render(cliio::SafeLine(p.Provider)) << "\n";
    // The name line goes through the stream, the labelled lines through cliio helpers. Flushing in
    // between keeps each profile's lines in order.
    out.flush();
    cliio::PrintLabelValueMuted("    ID", p.ID);
    cliio::PrintLabelValueMuted("    Models", std::to_string(p.ModelCount));
    if (!p.BaseURL.empty()) cliio::PrintLabelValueMuted("    Base URL", p.BaseURL);
    out << "\n";
  }
  out.flush();
  // The totals line belongs to a single page; with --all no "Page" line appears.
  kit::PrintPageTotals(page, listPage.all);
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching profiles...");
  // Gets one page by number, and FetchListing picks the numbers: two profiles with --all and
  // --per-page 1 take a call for page 1 and one for page 2, merged into one result.
  auto fetch = [&](int64_t page) { return svc->LLM->ListLLMProfiles(ctx, page, listPage.perPage); };
  corvane::PaginatedLLMProfiles result =
      TRY(kit::FetchListing<corvane::PaginatedLLMProfiles>(listPage, fetch));
  return kit::Emit(result, [&] { printProfiles(result); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List the configured provider connections");
  c->example = "  corvane profile list\n  corvane profile list --all";
  kit::RegisterPageFlags(*c, &listPage);
  c->run = runList;
  return c;
}

}  // namespace commands::profile
