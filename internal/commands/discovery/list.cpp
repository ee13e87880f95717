// `discovery list`: a project's runs, a page or all of them.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/corvane/pager.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Lists a project's discovery runs. The command checks the paging flags, opens a read session on
// the project, then gives kit::FetchListing a function that requests one page by number. The
// record that comes back goes to kit::Emit, with printRuns as its text view. The flags share one
// struct that the run closure keeps alive, because the flag set is given raw pointers into it.
// Status and page size are set once and hold for the whole listing, while the page number changes
// with each fetch.
struct listFlags {
  std::string projectID;
  std::string status;
  kit::PageFlags page;
};

void printRuns(const corvane::PaginatedDiscoveryRuns& page, const std::string& projectID,
               bool all) {
  // An empty page gets a hint with the project's ID filled in, and returns before the title and
  // the page footer.
  if (page.Docs.empty()) {
    cliio::PrintMuted("No discovery runs found.");
    cliio::Stdout() << "\n";
    cliio::PrintMuted(
        Sprintf("Create one: corvane discovery create --project %s --model "
                "<model-id> --task \"...\"",
                projectID));
    return;
  }
  cliio::PrintTitle(Sprintf("Discovery Runs (%d total)", page.TotalDocs));
  std::ostream& out = cliio::Stdout();
  out << "\n";
  for (const corvane::DiscoveryRun& r : page.Docs) {
    out << statusIndicator(r.Status) << " " << cliio::SafeLine(r.ID) << "\n";
    const std::string task = lib::base::MaskAndCut(r.TaskDescription, 60, 59, "…");
    cliio::PrintMuted(Sprintf("  %s | %s versions of %d | %s", r.Status, intOrDash(r.VersionCount),
                              r.NumVersions, task));
    out << "\n";
  }
  out.flush();
  // Under --all the listing isn't one page among several, so the footer with its page position is
  // left out.
  if (!all) printPagination(page.Page, page.TotalPages, page.HasNextPage);
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto f = std::make_shared<listFlags>();
  auto* c = new lib::cli::Command("list", "List discovery runs for a project");
  c->long_ = "List discovery runs for a specific project.";
  c->example =
      "  # A project's runs\n  corvane discovery list --project <project-id>\n\n"
      "  # Only the running ones\n  corvane discovery list --project <project-id> --status "
      "running\n\n"
      "  # A later page\n  corvane discovery list --project <project-id> --page 2 --per-page 50\n\n"
      "  # Every page\n  corvane discovery list --project <project-id> --all";
  kit::RequiredProjectFlag(*c, &f->projectID);
  c->Flags().StringVar(&f->status, "status", "",
                       "Filter by status (setup, created, running, awaiting_approval, completed, "
                       "failed, cancelled)");
  kit::RegisterPageFlags(*c, &f->page);
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args&) -> Status {
    // Checked before the session is opened, so a rejected value costs no request. Under --all the
    // page number is left out of the check.
    if (f->page.all) {
      TRY(cliio::ValidatePaging(cmd, "per-page"));
    } else {
      TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
    }
    const lib::base::Context& ctx = cmd.Ctx();
    // Named members, not a structured binding: the fetch below captures them.
    kit::Session session = TRY(kit::BeginOnProject(ctx, f->projectID, kit::ForRead));
    const auto& svc = session.svc;
    const std::string& projectID = session.projectID;
    cliio::Progressf("Fetching discovery runs...");
    corvane::ListDiscoveryParams params;
    params.Status = f->status;
    params.PerPage = f->page.perPage;
    auto fetch = [&](int64_t page) -> lib::base::Result<corvane::PaginatedDiscoveryRuns> {
      // The message above already covers page 1, so progress lines start at page 2, and just under
      // --all.
      if (f->page.all && page > 1) cliio::Progressf("Fetching page %d...", page);
      // params is captured by reference and reused between calls, so the page has to be set before
      // each request.
      params.Page = page;
      return Wrapf(svc->Strell->ListDiscoveryRuns(ctx, projectID, params),
                   "failed to fetch discovery runs: %w");
    };
    corvane::PaginatedDiscoveryRuns result =
        TRY(kit::FetchListing<corvane::PaginatedDiscoveryRuns>(f->page, fetch));
    return kit::Emit(result, [&] { printRuns(result, projectID, f->page.all); });
  };
  return c;
}

}  // namespace commands::discovery
