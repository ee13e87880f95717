// `project pull`: brings a project's mirror up to its upstream head.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

using lib::base::Status;

// Builds the pull subcommand and runs it: the parser stores --force in a file-level variable, the
// handler opens a write session on the named project, asks the service to pull, and emits the
// project that comes back.
bool pullForce = false;

Status runPull(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, args[0], kit::ForWrite));
  cliio::Progressf("Pulling latest changes for project %s...", s.projectID);
  // TRY returns on the first error, so no pull is requested unless the session opened. The ID sent
  // is the one the session holds, not the raw argument.
  corvane::Project p = TRY(s.strell().PullProject(ctx, s.projectID, pullForce));
  return kit::Emit(p, [&] { printMovedProject("Project pulled!", p); });
}

}  // namespace

lib::cli::Command* newPullCmd() {
  auto* c = new lib::cli::Command("pull <project>",
                                  "Pull the latest changes from a project's upstream remote");
  c->long_ = R"(Fetch the latest changes of the tracked branch from the project's upstream
remote and reset the internal Gitea mirror to the new head.

--force re-syncs even when the mirror already looks up to date. The fetch and
reset run asynchronously on the server, so the commit reported is the target
state.)";
  c->example =
      "  # Catch up with the remote\n  corvane project pull my-repo\n\n"
      "  # Re-sync even when it looks up to date\n  corvane project pull <project-id> --force";
  c->args = lib::cli::ExactArgs(1);
  // The flag is bound by address, so pullForce must outlive the command object.
  c->Flags().BoolVar(&pullForce, "force", false, "Re-sync even if the mirror appears up to date");
  c->run = runPull;
  return c;
}

}  // namespace commands::project
