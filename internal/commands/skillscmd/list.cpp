// `skills list`: the user's skills, a page or all of them.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/skillscmd/commands.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/services.h"

namespace commands::skillscmd {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Lists skills, one page or all of them, with an optional filter on whether they are offered to
// agents. runList checks the flags, builds one set of parameters and gives kit::FetchListing a
// function that fetches a page by number. The joined result goes to kit::Emit, whose lambda calls
// printSkills for the text form. listPage is read twice: for fetching, and by printSkills for the
// totals line.
bool listEnabled = false, listDisabled = false;
kit::PageFlags listPage;

void printSkills(const corvane::PaginatedSkills& page) {
  if (page.Docs.empty()) {
    cliio::PrintMuted(
        "No skills yet. Add one with: corvane skills add --name <name> --body <text>");
    return;
  }
  std::ostream& out = cliio::Stdout();
  cliio::PrintTitle("Skills");
  out << "\n";
  for (const auto& s : page.Docs) {
    out << "  " << cliio::ValueStyle.Render(cliio::SafeLine(s.Name)) << "  "
        << enabledBadge(s.Enabled) << "\n";
    // Flushing puts the name line out before the label lines that follow are printed.
    out.flush();
    cliio::PrintLabelValueMuted("    ID", s.ID);
    if (!s.Description.empty()) cliio::PrintLabelValueMuted("    Description", s.Description);
    cliio::PrintLabelValueMuted(
        "    Tokens", Sprintf("%d upfront, %d when read", s.DescriptorTokens, s.BodyTokens));
    // Only a skill written by an agent gets this line; one with source "user", the default in
    // `skills add`, shows none.
    if (s.Source == "agent") cliio::PrintLabelValueMuted("    Source", "agent");
    out << "\n";
  }
  out.flush();
  kit::PrintPageTotals(page, listPage.all);
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  TRY(retiredFlagError(cmd));
  if (listEnabled && listDisabled) {
    return Errorf("--enabled and --disabled are mutually exclusive");
  }
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching skills...");
  corvane::ListSkillsParams p;
  // Enabled is set only when a flag asks for it; false is a filter of its own, so it cannot stand
  // for "no filter".
  if (listEnabled) p.Enabled = true;
  if (listDisabled) p.Enabled = false;
  p.PerPage = listPage.perPage;
  // The function changes nothing in p but the page number, so the filter and the page size stay
  // the same from one page to the next.
  auto fetch = [&](int64_t page) {
    p.Page = page;
    return svc->Strell->ListSkills(ctx, p);
  };
  corvane::PaginatedSkills result =
      TRY(kit::FetchListing<corvane::PaginatedSkills>(listPage, fetch));
  return kit::Emit(result, [&] { printSkills(result); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List your skills");
  c->long_ = R"(List the skills your agents can read on demand, newest page first.

For the document injected into every prompt, see 'corvane skills instructions'.)";
  c->example = "  corvane skills list\n  corvane skills list --enabled";
  c->Flags().BoolVar(&listEnabled, "enabled", false, "Only skills offered to agents");
  c->Flags().BoolVar(&listDisabled, "disabled", false, "Only skills not offered to agents");
  kit::RegisterPageFlags(*c, &listPage);
  addAvailabilityFlag(*c);
  c->run = runList;
  return c;
}

}  // namespace commands::skillscmd
