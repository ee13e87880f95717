// `changeset get`: one changeset's details.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"

namespace commands::changeset {

using lib::base::Status;

namespace {

// Shows the details of one changeset, fetched by the ID given as the argument. The project flag
// fills getProject, which runGet uses to open the session and printChangeset repeats in its
// closing hint. A failed session or fetch returns before anything reaches kit::Emit, so
// printChangeset works on a complete answer.
std::string getProject;

using lib::base::Sprintf;

void printChangeset(const session& s, const corvane::Changeset& cs) {
  cliio::PrintTitle(cs.Name);
  cliio::PrintLabelValue("ID", cs.ID);
  cliio::PrintLabelValue("Status", cs.Status);
  if (!cs.Type.empty()) cliio::PrintLabelValue("Type", cs.Type);
  cliio::PrintLabelValue("Base SHA", cs.BaseVersionSha);
  if (!cs.PublishedVersionSha.empty()) {
    cliio::PrintLabelValue("Published SHA", cs.PublishedVersionSha);
  }
  if (!cs.PublishedToBranchName.empty()) cliio::PrintLabelValue("Branch", cs.PublishedToBranchName);
  // The status is shown only beside a link: a PRStatus without a PRUrl prints nothing.
  if (!cs.PRUrl.empty()) cliio::PrintLabelValue("PR", Sprintf("%s (%s)", cs.PRUrl, cs.PRStatus));
  // Config is a pointer and may be null; then just the web link is dropped and the hint still
  // follows.
  if (s.svc->Config) {
    cliio::PrintWebURL(s.svc->Config->WebURL({"projects", s.projectID, "branches", cs.ID}));
  }
  cliio::Stdout() << "\n";
  cliio::PrintMuted(
      Sprintf("View the diff: corvane changeset diff %s --project %s", cs.ID, getProject));
}

Status runGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), getProject, kit::ForRead));
  cliio::Progressf("Fetching changeset...");
  corvane::Changeset cs = TRY(s.strell().GetChangeset(cmd.Ctx(), s.projectID, args[0]));
  // The printer borrows s and cs by reference, so it has to run before runGet returns.
  return kit::Emit(cs, [&] { printChangeset(s, cs); });
}

}  // namespace

lib::cli::Command* newGetCmd() {
  auto* c = new lib::cli::Command("get <changeset-id>", "Show a changeset's details");
  c->long_ =
      "Show a changeset's details: its status, base and published versions, branch and "
      "pull request.";
  c->example = "  corvane changeset get <changeset-id> --project <project-id>";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &getProject);
  c->run = runGet;
  return c;
}

}  // namespace commands::changeset
