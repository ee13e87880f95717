// `changeset list`: a project's changesets, a page or all of them.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/pager.h"

namespace commands::changeset {

using lib::base::Status;

namespace {

// Lists the changesets of a project, one page or all of them. The flags fill listProject and
// listPage before runList starts. runList opens the session and hands kit::FetchListing a callback
// that gets a page by its number; the combined result then goes to kit::Emit, with printChangesets
// as its text form.
std::string listProject;
kit::PageFlags listPage;

using lib::base::Sprintf;

void printChangesets(const corvane::PaginatedChangesets& page, bool all) {
  // Docs alone decide: an empty page prints this one line, with no title and no totals.
  if (page.Docs.empty()) {
    cliio::PrintMuted("No changesets found.");
    return;
  }
  cliio::PrintTitle("Changesets");
  std::ostream& out = cliio::Stdout();
  out << "\n";
  for (const corvane::Changeset& cs : page.Docs) {
    // SafeLine comes before the styling; the other way round it would also be handed whatever
    // sequences the style adds.
    out << "  " << cliio::ValueStyle.Render(cliio::SafeLine(cs.Name)) << "  "
        << cliio::StatusBadge(cliio::SafeLine(cs.Status)) << "\n";
    cliio::PrintLabelValueMuted("    ID", cs.ID);
    if (!cs.Type.empty()) cliio::PrintLabelValueMuted("    Type", cs.Type);
    if (!cs.PRUrl.empty()) {
      cliio::PrintLabelValueMuted("    PR", Sprintf("%s (%s)", cs.PRUrl, cs.PRStatus));
    }
    out << "\n";
  }
  out.flush();
  kit::PrintPageTotals(page, all);
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), listProject, kit::ForRead));
  cliio::Progressf("Fetching changesets...");
  corvane::ListChangesetsParams params;
  params.PerPage = listPage.perPage;
  // The calls share one params object: PerPage stays as set above and only Page changes. It is
  // captured by reference, so the callback must not outlive runList.
  auto fetch = [&](int64_t page) {
    params.Page = static_cast<int>(page);
    return s.strell().ListProjectChangesets(cmd.Ctx(), s.projectID, params);
  };
  corvane::PaginatedChangesets result =
      TRY(kit::FetchListing<corvane::PaginatedChangesets>(listPage, fetch));
  return kit::Emit(result, [&] { printChangesets(result, listPage.all); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List a project's changesets");
  c->long_ = "List a project's changesets, newest first, with their status and pull request.";
  c->example =
      "  corvane changeset list --project <project-id>\n  corvane changeset list "
      "--project <project-id> --all";
  c->args = lib::cli::NoArgs();
  kit::RequiredProjectFlag(*c, &listProject);
  kit::RegisterPageFlags(*c, &listPage);
  c->run = runList;
  return c;
}

}  // namespace commands::changeset
