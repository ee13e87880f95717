// `project compare`: how far the tracked commit lags behind upstream.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

using lib::base::Status;

// Reports how many commits a project's tracked commit is behind its upstream, without changing the
// project. runCompare resolves the project for reading, asks the service for the comparison and
// passes the result to kit::Emit together with this printer. newCompareCmd sets up the command
// around it.
void printComparison(const corvane::ProjectComparison& c) {
  cliio::Stdout() << "\n";
  // A count of 3 prints "Commits behind" with 3; a count of 0 prints the success line instead.
  if (c.CommitsBehind != 0) {
    cliio::PrintLabelValue("Commits behind", std::to_string(c.CommitsBehind));
  } else {
    cliio::PrintSuccess("Up to date with upstream.");
  }
  // Printed in both cases when known, so an up-to-date project can still show the upstream commit.
  if (!c.HeadCommitSha.empty()) cliio::PrintLabelValue("Upstream head", c.HeadCommitSha);
}

Status runCompare(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, args[0], kit::ForRead));
  cliio::Progressf("Comparing project %s with upstream...", s.projectID);
  corvane::ProjectComparison c = TRY(s.strell().CompareProject(ctx, s.projectID));
  return kit::Emit(c, [&] { printComparison(c); });
}

}  // namespace

lib::cli::Command* newCompareCmd() {
  auto* c = new lib::cli::Command("compare <project>",
                                  "Show how far a project's tracked commit lags upstream");
  c->long_ = R"(Compare the project's tracked commit with its upstream remote: how many
commits it is behind, and the upstream head commit.

Read-only; 'corvane project pull' catches up.)";
  c->example = "  # How far behind is it?\n  corvane project compare my-repo";
  // runCompare reads args[0] unchecked and relies on this.
  c->args = lib::cli::ExactArgs(1);
  c->run = runCompare;
  return c;
}

}  // namespace commands::project
