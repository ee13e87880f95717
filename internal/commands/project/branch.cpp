// `project branch`: switches the branch (and optionally the commit) a
// project tracks; the service resets its mirror in the background.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

using lib::base::Errorf;
using lib::base::Status;

// Moves a project to another branch, optionally at a given commit, and prints the project the
// service returns. newBranchCmd binds the flags to these file-level strings, which runBranch reads
// once parsing is done. The text output goes through printMoved, which is also reachable from
// other sources by way of printMovedProject.
std::string branchName, branchSha;

// The project as a branch switch or a pull left it.
void printMoved(std::string_view success, const corvane::Project& p) {
  cliio::PrintSuccess(success);
  cliio::Stdout() << "\n";
  cliio::PrintLabelValue("Project", p.Name);
  cliio::PrintLabelValue("ID", p.ID);
  cliio::PrintLabelValue("Branch", p.GitBranch);
  // The hash can be empty, and then the line is dropped rather than printed blank.
  if (!p.GitHash.empty()) cliio::PrintLabelValue("Commit", p.GitHash);
}

Status runBranch(lib::cli::Command& cmd, const lib::cli::Args& args) {
  // Also catches --branch given an empty value, and does so before a session is opened.
  if (branchName.empty()) return Errorf("--branch is required");
  const lib::base::Context& ctx = cmd.Ctx();
  // Turns the argument into s.projectID, which the later calls use in place of what the user
  // typed.
  auto s = TRY(kit::BeginOnProject(ctx, args[0], kit::ForWrite));
  cliio::Progressf("Switching project %s to branch %s...", s.projectID, branchName);
  // Without --sha, branchSha is empty and goes along as such. The project returned describes the
  // target of the reset, so its hash does not prove that the mirror has got there.
  corvane::Project p = TRY(s.strell().SwitchProjectBranch(ctx, s.projectID, branchName, branchSha));
  return kit::Emit(p, [&] { printMoved("Project branch switched!", p); });
}

}  // namespace

// printMoved sits in the unnamed namespace and cannot be linked from another source file; this
// wrapper is the name that commands.h exports.
void printMovedProject(std::string_view success, const corvane::Project& p) {
  printMoved(success, p);
}

lib::cli::Command* newBranchCmd() {
  auto* c = new lib::cli::Command("branch <project>",
                                  "Switch the git branch (and optionally commit) a project tracks");
  c->long_ = R"(Switch the branch an imported project tracks, resetting its internal
Gitea mirror to that branch on the remote.

Unlike a metadata edit, the branch is resolved on the project's remote and the
mirror is reset to it, so later baselines and targets build from the new
branch. --sha pins a commit on that branch. The branch must already exist on
the remote.

The reset runs asynchronously on the server: the branch and commit reported
are the target state, not yet necessarily the mirror's.)";
  c->example =
      "  # Track another branch\n  corvane project branch my-repo --branch develop\n\n"
      "  # Pin a commit on it\n  corvane project branch <project-id> --branch develop --sha "
      "<commit-sha>";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVar(&branchName, "branch", "", "Git branch name (required)");
  c->Flags().StringVar(&branchSha, "sha", "", "Commit SHA to pin on the branch (optional)");
  (void)c->MarkFlagRequired("branch");
  c->run = runBranch;
  return c;
}

}  // namespace commands::project
