// The `syncs` group. `syncs run` re-evaluates outdated issues (and with
// --wait follows the sync to its end); `syncs list` lists a project's syncs.

#include <chrono>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Starts issue syncs and lists them from the command line. The new...Cmd functions build the
// command tree and bind its flags to the file-level variables here, which the run functions read
// once the command line has been parsed. Both run functions open a session on the chosen project
// first, then call the Maintain service through it. They hand the answer to kit::Emit together
// with a closure that prints the readable form. An error on the way returns through TRY before
// anything is emitted.
std::string syncsRunProjectID, syncsListProjectID;
kit::WaitFlags syncsRunWait;
kit::PageFlags syncsListPage;

// An empty IssueIDs stands for a sync of the whole project, so it is printed as "all outdated"
// rather than as a count of 0. The agent run and the creation time get a line only when they are
// set.
void printSyncDetails(const corvane::MaintainSync& s) {
  cliio::PrintLabelValue("Sync ID", s.ID);
  cliio::PrintLabelStyled("Status", cliio::StatusBadge(cliio::SafeLine(s.Status)));
  cliio::PrintLabelValue("Project ID", s.ProjectID);
  if (s.IssueIDs.empty()) {
    cliio::PrintLabelValueMuted("Issues", "all outdated");
  } else {
    cliio::PrintLabelValue("Issues", Sprintf("%d", s.IssueIDs.size()));
  }
  if (!s.AgentRunID.empty()) cliio::PrintLabelValueMuted("Agent Run ID", s.AgentRunID);
  if (!s.CreatedAt.empty()) cliio::PrintLabelValueMuted("Created", s.CreatedAt);
}

Status runSyncsRun(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, syncsRunProjectID, kit::ForWrite));
  std::vector<std::string> ids;
  // With no arguments the resolver is not called and ids stays empty, which is how SyncIssues is
  // asked for everything outdated. The count in the progress line is taken after uniqueIssueIDs,
  // so it can be lower than the number of arguments.
  if (!args.empty())
    ids = uniqueIssueIDs(TRY(s.svc->Maintain->ResolveIssueIDs(ctx, s.projectID, args)));
  if (ids.empty()) {
    cliio::Progressf("Starting sync for all outdated issues...");
  } else {
    cliio::Progressf("Starting sync for %d issue(s)...", ids.size());
  }
  corvane::MaintainSync sync = TRY(s.svc->Maintain->SyncIssues(ctx, s.projectID, ids));
  // The closure fetches the first 50 syncs under the context it is handed, not under ctx, so
  // followRun decides which context governs each fetch.
  TRY(followRun(ctx, syncsRunWait, "sync", "Sync", sync, "", [&](const lib::base::Context& c) {
    return s.svc->Maintain->ListSyncs(c, s.projectID, 1, 50);
  }));
  // Only with --wait does the message quote the sync's status, as in "Sync done."; otherwise all
  // that is known is that it started.
  return kit::Emit(sync, [&] {
    cliio::PrintSuccess(syncsRunWait.wait ? Sprintf("Sync %s.", sync.Status) : "Sync started.");
    blankLine();
    printSyncDetails(sync);
  });
}

// A row with issues=0 is a sync started without issue IDs, the case that printSyncDetails words as
// "all outdated".
void printSyncs(const corvane::PaginatedMaintainSyncs& page) {
  printRunPage(page, "No syncs found.", Sprintf("Syncs (%d total)", page.TotalDocs),
               [](const corvane::MaintainSync& s) {
                 return Sprintf("status=%s issues=%d", s.Status, s.IssueIDs.size());
               });
}

Status runSyncsList(lib::cli::Command& cmd, const lib::cli::Args&) {
  // Bad paging values are refused before the session is opened.
  TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, syncsListProjectID, kit::ForRead));
  cliio::Progressf("Fetching syncs...");
  // The page number comes from fetchListing through p, while the page size stays the one from the
  // flags.
  auto page = TRY(fetchListing<corvane::PaginatedMaintainSyncs>(syncsListPage, [&](int64_t p) {
    return s.svc->Maintain->ListSyncs(ctx, s.projectID, p, syncsListPage.perPage);
  }));
  return kit::Emit(page, [&] { printSyncs(page); });
}

}  // namespace

lib::cli::Command* newSyncsRunCmd() {
  auto* c = new lib::cli::Command("run [<issue-id>...]", "Run an issue sync");
  c->long_ = R"(Recompute issues that may be outdated after code changes.

With no issue IDs, every outdated issue in the project is re-synced. Pass
specific issue IDs to sync only those. The sync runs in the background; pass
--wait to block until it reaches a terminal state (done, failed or cancelled).)";
  c->example = R"(  # Re-sync every outdated issue in the project
  corvane maintain syncs run --project <project-id>

  # Re-sync specific issues and wait
  corvane maintain syncs run --project <project-id> <issue-id-1> <issue-id-2> --wait)";
  // The flag writes through this pointer when the command line is parsed, after this function has
  // returned, so the target must outlive the call. `run` and `list` each have their own project
  // variable.
  kit::RequiredProjectFlag(*c, &syncsRunProjectID);
  kit::RegisterWaitFlags(*c, &syncsRunWait, std::chrono::minutes(20),
                         "Block until the sync finishes, fails or is cancelled");
  c->run = runSyncsRun;
  return c;
}

lib::cli::Command* newSyncsListCmd() {
  auto* c = new lib::cli::Command("list", "List a project's syncs");
  c->long_ = "List the issue syncs that have run against a project.";
  c->example =
      "  corvane maintain syncs list --project <project-id>\n  corvane maintain syncs list "
      "--project <project-id> --all";
  kit::RequiredProjectFlag(*c, &syncsListProjectID);
  kit::RegisterPageFlags(*c, &syncsListPage);
  c->run = runSyncsList;
  return c;
}

lib::cli::Command* newSyncsCmd() {
  auto* c = new lib::cli::Command("syncs", "Run and list issue syncs");
  c->long_ =
      "Recompute outdated issues after the code has changed.\n\nA sync re-evaluates issues that "
      "may have moved, been fixed, or become\nobsolete since they were first found.";
  c->AddCommand(newSyncsRunCmd());
  c->AddCommand(newSyncsListCmd());
  return c;
}

}  // namespace commands::maintain
