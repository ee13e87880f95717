// `project runner get|set`: the runner a project's runs start on unless
// they name another.

#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "internal/corvane/discovery_helpers.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

using lib::base::Errorf;
using lib::base::Status;
using lib::base::Wrapf;

// Reads and sets the runner on which a project's runs start by default. newRunnerCmd builds the
// get and set sub-commands and binds their flags to these strings, which the run functions read
// after parsing. Setting goes in a fixed order: resolve the project, check the runner name, warn
// about a runner that looks unusable, then store the name. The warnings never stop the change,
// whereas a failed check does unless the fleet merely could not be reached.
std::string runnerGetProjectID, runnerSetProjectID, runnerSetName;

Status runRunnerGet(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, runnerGetProjectID, kit::ForRead));
  cliio::Progressf("Fetching project information...");
  auto p = TRY(Wrapf(s.strell().GetProject(ctx, s.projectID), "failed to get project: %w"));
  // Left empty when the project has no runner, so that JSON shows runnerName as null rather than
  // as an empty string.
  std::optional<std::string> runner;
  if (!p.RunnerName.empty()) runner = p.RunnerName;
  return kit::Emit(cliio::Object().Set("projectId", p.ID).Set("runnerName", runner), [&] {
    cliio::Stdout() << "\n";
    cliio::PrintTitle("Default Runner");
    cliio::PrintLabelValue("Project", p.Name);
    cliio::Stdout() << "\n";
    if (!p.RunnerName.empty()) {
      cliio::PrintLabelValue("Runner", p.RunnerName);
    } else {
      cliio::PrintMuted("No default runner set for this project.");
      cliio::PrintMuted("Use 'corvane project runner set' to configure one.");
    }
  });
}

// Warnings only: a runner that cannot take work now, or that is not the
// user's own.
void warnRunnerUnusable(const lib::base::Context& ctx, corvane::Strell& strell,
                        const std::optional<corvane::Runner>& runner) {
  // There is no runner record when the name could not be verified, and then there is nothing to
  // judge.
  if (!runner) return;
  // A runner with 2 registered instances and none online gives "0/2 online". The function carries
  // on afterwards, so the same runner can also draw the ownership warning.
  if (runner->NumOnline == 0) {
    cliio::Progressf(
        "Warning: runner %q is registered but offline (0/%d online); start it before running "
        "on it.",
        runner->Name, runner->NumRegistered);
  }
  // This lookup serves just the advice below, so a failure or an empty ID ends the function
  // quietly and leaves the command to go on.
  auto user = strell.GetCurrentUserID(ctx);
  if (!user.ok() || user->empty()) return;
  // A runner without a recorded owner gives no warning, since nothing shows that it belongs to
  // someone else.
  if (!runner->UserID.empty() && runner->UserID != *user) {
    cliio::Progressf(
        "Warning: runner %q belongs to another user; runs you start dispatch to your own runner "
        "of that name, not theirs.",
        runner->Name);
  }
}

Status runRunnerSet(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto st = TRY(kit::BeginOnProject(ctx, runnerSetProjectID, kit::ForWrite));
  cliio::Progressf("Checking runner...");
  std::optional<corvane::Runner> runner;
  auto checked = corvane::CheckRunner(ctx, st.strell(), runnerSetName);
  if (checked.ok()) {
    // May itself be empty even though the check passed; warnRunnerUnusable allows for that.
    runner = *checked;
  } else if (lib::base::Is(checked.error(), corvane::ErrRunnerFleetUnavailable)) {
    // An unavailable fleet says nothing about the name, so the change goes ahead unverified and
    // runner stays empty.
    cliio::Progressf("Could not verify runner name (%v); proceeding.", checked.error());
  } else {
    // Any other error, such as a rejected name, stops the command before the project is changed.
    return checked.error();
  }
  warnRunnerUnusable(ctx, st.strell(), runner);
  cliio::Progressf("Setting default runner...");
  // Stores the name as typed, not the one in the runner record, because that record is missing
  // when the check could not be made.
  TRY(Wrapf(st.strell().SetProjectRunner(ctx, st.projectID, runnerSetName),
            "failed to set runner: %w"));
  return kit::Emit(cliio::Object()
                       .Set("projectId", st.projectID)
                       .Set("runnerName", runnerSetName)
                       .Set("status", "updated"),
                   [] {
                     // Reads the file-level string, so the closure needs no capture.
                     cliio::PrintSuccess("Default runner updated!");
                     cliio::Stdout() << "\n";
                     cliio::PrintLabelValue("Runner", runnerSetName);
                   });
}

}  // namespace

lib::cli::Command* newRunnerCmd() {
  auto* group = new lib::cli::Command("runner", "View and set a project's default runner");
  group->long_ = R"(View and set a project's default runner.

The default runner is the Corvane Runner on which the project's validation,
optimisation and discovery runs start. A single run may still name another,
for example with 'corvane discovery create --runner'.)";

  auto* get = new lib::cli::Command("get", "Show a project's default runner");
  get->long_ = R"(Show the runner a project's runs start on by default.

In JSON, runnerName is null when the project has no default runner.)";
  get->example = "  corvane project runner get --project my-repo";
  // Get and set have separate project strings, since both flags are registered when the group is
  // built, whichever sub-command runs.
  kit::RequiredProjectFlag(*get, &runnerGetProjectID);
  get->run = runRunnerGet;

  auto* set = new lib::cli::Command("set", "Set a project's default runner");
  set->long_ = R"(Set the runner a project's runs start on by default.

The name must match a registered runner (see 'corvane runner list').)";
  set->example = "  corvane project runner set --project my-repo --runner <runner-name>";
  kit::RequiredProjectFlag(*set, &runnerSetProjectID);
  set->Flags().StringVar(&runnerSetName, "runner", "", "Runner name (required)");
  (void)set->MarkFlagRequired("runner");
  set->run = runRunnerSet;

  group->AddCommand(get);
  group->AddCommand(set);
  return group;
}

}  // namespace commands::project
