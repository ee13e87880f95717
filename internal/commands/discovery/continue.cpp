// `discovery continue`: restarts a stopped run with a new version budget.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Wrapf;

// Asks the service to restart a stopped run and reports what came back. newContinueCmd sends the
// run id and the --versions count, then sorts the answer into three cases: a run that is still in
// a finished status, which is shown but ends in an error; a run that is going again; and no run at
// all, where the user is pointed to 'discovery get'. The finished case must be tested first, ahead
// of the JSON and text success paths.
const char* const kContinueLong =
    R"(Continue a completed, failed or cancelled discovery run: its agent is
dispatched again and picks the run up where it stopped.

The new budget is the versions the run has made plus --versions; budget it
never used is dropped, so include it in --versions if you want it. --versions 0
lets versions already in flight finish and then completes the run (as the web
interface's Continue does for a cancelled run); a run with no versions yet
needs at least 1.

This is not 'discovery resume', which answers a manual run paused for
experiment review: that run is still going, this one has stopped.

The platform sets the budget before it dispatches the agent, so a dispatch
that fails leaves the run failed; the command then says so and exits non-zero, so a
script does not read a dead run as a continued one.)";

}  // namespace

lib::cli::Command* newContinueCmd() {
  // The flag set keeps a raw pointer to this int, and the lambda's copy of the shared pointer
  // keeps it alive after newContinueCmd returns.
  auto versions = std::make_shared<int>(1);
  auto* c = new lib::cli::Command("continue <run-id>",
                                  "Restart a stopped run, with new versions or none");
  c->long_ = kContinueLong;
  c->example =
      "  # Five more versions for a finished run\n  corvane discovery continue <run-id> "
      "--versions 5\n\n"
      "  # Let a cancelled run finish the versions in flight\n  corvane discovery continue "
      "<run-id> --versions 0";
  c->args = lib::cli::ExactArgs(1);
  // A run that has made 8 versions of a budget of 10 ends up with 13 under --versions 5, not 15,
  // because the 2 unused ones are dropped.
  c->Flags().IntVarP(versions.get(), "versions", "n", 1,
                     "New versions on top of those the run has made");
  c->run = [versions](lib::cli::Command& cmd, const lib::cli::Args& args) -> lib::base::Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const std::string& id = args[0];
    const std::optional<corvane::DiscoveryRun> run =
        TRY(Wrapf(s->Strell->ContinueDiscoveryRun(cmd.Ctx(), id, *versions),
                  "failed to continue discovery run: %w"));
    if (run && isFinishedRunStatus(run->Status)) {
      std::string web = runPage(s->Config.get(), *run);
      // The run is written in the chosen output form before the error is returned, so a JSON
      // reader still gets the document along with the failing exit.
      TRY(kit::EmitWithWebURL(*run, web, [&] { printRunDetails(*run); }));
      return Errorf(
          "the run is %s: its agent did not start, so nothing is running; check the run before "
          "trying again",
          run->Status);
    }
    if (cliio::jsonOutput) {
      if (!run) {
        cliio::Progressf("Continued; check it with: corvane discovery get %s", id);
        // Without a run there is nothing to build a page link from, so the empty optional is
        // emitted on its own.
        return cliio::EmitJSON(run);
      }
      return cliio::EmitJSONWithWebURL(*run, runPage(s->Config.get(), *run));
    }
    cliio::PrintSuccess(
        *versions == 0 ? std::string("Discovery run continued with no new versions.")
                       : Sprintf("Discovery run continued with %d new version(s).", *versions));
    cliio::Stdout() << "\n";
    if (run) {
      printRunDetails(*run);
      cliio::PrintWebURL(runPage(s->Config.get(), *run));
    } else {
      cliio::PrintMuted(Sprintf("Check it with: corvane discovery get %s", id));
    }
    return lib::base::Ok();
  };
  return c;
}

}  // namespace commands::discovery
