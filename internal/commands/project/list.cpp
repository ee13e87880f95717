// `project list`: the user's code projects, a page or all of them.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/project/commands.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

// Filled by flag parsing through newListCmd and read by runList; both live as long as the process.
std::string listSearch;
kit::PageFlags listPage;

using lib::base::Errorf;
using lib::base::Status;
using lib::base::Wrapf;

// Serves a single page as well as the combined listing of --all. An empty result gets one line,
// without title or footer.
void printProjects(const corvane::PaginatedProjects& page) {
  if (page.Docs.empty()) {
    cliio::PrintMuted("No projects found.");
    return;
  }
  cliio::PrintTitle("Projects");
  std::ostream& out = cliio::Stdout();
  out << "\n";
  for (const corvane::Project& p : page.Docs) {
    out << "  " << cliio::ValueStyle.Render(cliio::SafeLine(p.Name)) << "\n";
    cliio::PrintLabelValueMuted("    ID", p.ID);
    if (!p.GitURL.empty()) cliio::PrintLabelValueMuted("    Git URL", p.GitURL);
    // A finished import is the normal case and is not mentioned, so a pending or failed one stands
    // out.
    if (!p.ImportedStatus.empty() && p.ImportedStatus != "success") {
      cliio::PrintLabelValueMuted("    Import", p.ImportedStatus);
    }
    out << "\n";
  }
  cliio::PrintMuted(lib::base::Sprintf("Page %d of %d (%d total projects)", page.Page,
                                       page.TotalPages, page.TotalDocs));
  // On page 1 of 2 this suggests --page 2. A combined listing has no next page and gets no hint.
  if (page.HasNextPage) {
    cliio::PrintMuted(lib::base::Sprintf("Use --page %d to see more", page.Page + 1));
  }
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  corvane::ListProjectsParams params;
  // Page size, search and user filter are set once here and hold for each page; fetch changes just
  // the page number.
  params.PerPage = listPage.perPage;
  params.Search = listSearch;
  // Without the user's ID the listing goes on unfiltered.
  if (auto user = svc->Strell->GetCurrentUserID(ctx); user.ok() && !user->empty()) {
    params.UserIDs = {*user};
  }
  cliio::Progressf("Fetching projects...");
  // Captures params by reference and overwrites Page in it, so the calls have to follow one
  // another and end before runList returns.
  auto fetch = [&](int64_t page) -> lib::base::Result<corvane::PaginatedProjects> {
    params.Page = static_cast<int>(page);
    auto got = TRY(Wrapf(svc->Strell->ListProjects(ctx, params), "failed to list projects: %w"));
    return got;
  };
  // listPage decides whether fetch runs for one page or for several. Either way one
  // PaginatedProjects comes back, so printing and JSON output need no second path.
  corvane::PaginatedProjects result =
      TRY(kit::FetchListing<corvane::PaginatedProjects>(listPage, fetch));
  return kit::Emit(result, [&] { printProjects(result); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List code projects with their import status");
  c->long_ =
      "List code projects in the Strell system.\n\nUse flags to filter and paginate results.";
  c->example =
      "  # List all projects\n  corvane project list\n\n  # Search projects by name\n  corvane "
      "project list --search my-repo";
  // The empty default is passed on to the request as it is, and means no search.
  c->Flags().StringVarP(&listSearch, "search", "s", "", "Search for projects by name");
  kit::RegisterPageFlags(*c, &listPage);
  c->run = runList;
  return c;
}

}  // namespace commands::project
