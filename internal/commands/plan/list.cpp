// `plan list`: a project's plans, a page or all of them.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/plan/commands.h"
#include "internal/corvane/pager.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace commands::plan {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Lists a project's plans, one page or, with --all, every page put together. The flags are bound
// to the two variables below, which runList reads for its request and printPlans reads again for
// the next-page hint. runList gives kit::FetchListing a callback that fetches one page, then emits
// the result as JSON or through printPlans.
std::string listProject;
kit::PageFlags listPage;

void printPlans(const corvane::PaginatedPlans& page) {
  std::ostream& out = cliio::Stdout();
  if (page.Docs.empty()) {
    cliio::PrintWarning("No plans found for this project");
    return;
  }
  cliio::PrintSuccess(Sprintf("Found %d plan(s)", page.TotalDocs));
  out << "\n";
  for (size_t i = 0; i < page.Docs.size(); ++i) {
    const corvane::Plan& p = page.Docs[i];
    if (i > 0) out << "\n";
    cliio::PrintLabelValue("ID", p.ID);
    cliio::PrintLabelValue("Name", p.Name);
    cliio::PrintLabelValue("Status", corvane::PlanStateOf(p).Label());
    cliio::PrintLabelValueMuted("Created", p.CreatedAt);
    if (!p.PlanningPrompt.empty()) {
      // Prompts are free text of any length, so the list shortens them; `plan get` prints the
      // whole prompt.
      const std::string prompt = lib::base::MaskAndCut(p.PlanningPrompt, 80, 80, "...");
      cliio::PrintMuted(Sprintf("Prompt: %s", prompt));
    }
  }
  // A single page needs no footer. An answer with page 1, 3 pages and 45 plans in total prints
  // "Page 1 of 3 (Total: 45 plans)".
  if (page.TotalPages > 1) {
    out << "\n";
    cliio::PrintMuted(
        Sprintf("Page %d of %d (Total: %d plans)", page.Page, page.TotalPages, page.TotalDocs));
    // The hint counts on from the --page value, so --page 2 suggests --page 3, and it repeats the
    // project as the user typed it.
    if (page.HasNextPage) {
      cliio::PrintMuted(Sprintf("Next page: corvane plan list --project %s --page %d", listProject,
                                listPage.page + 1));
    }
  }
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, listProject, kit::ForRead));
  cliio::Progressf("Fetching plans...");
  corvane::ListPlansParams params;
  // The ID comes from the session and not from the text of --project.
  params.ProjectID = s.projectID;
  params.PerPage = listPage.perPage;
  // Only Page changes between calls. params is captured by reference, so the project and the page
  // size stay the same for whatever pages FetchListing asks for.
  auto fetch = [&](int64_t page) -> lib::base::Result<corvane::PaginatedPlans> {
    params.Page = page;
    return Wrapf(s.svc->Revuz->ListPlans(ctx, params), "failed to fetch plans: %w");
  };
  corvane::PaginatedPlans result = TRY(kit::FetchListing<corvane::PaginatedPlans>(listPage, fetch));
  return kit::Emit(result, [&] { printPlans(result); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List plans for a project");
  c->long_ =
      "List all plans for a specific project.\n\nA plan is a feature broken into tasks that "
      "agents build.";
  c->example =
      "  # A project's plans\n  corvane plan list --project <project-id>\n\n  # Paging\n  "
      "corvane plan list --project <project-id> --page 2 --per-page 20";
  kit::RequiredProjectFlag(*c, &listProject);
  c->Flags().IntVar(&listPage.page, "page", 1, "Page number for pagination");
  c->Flags().IntVar(&listPage.perPage, "per-page", 20, "Number of plans per page");
  c->Flags().BoolVar(&listPage.all, "all", false,
                     "Fetch every page and aggregate the results (ignores --page)");
  c->run = runList;
  return c;
}

}  // namespace commands::plan
