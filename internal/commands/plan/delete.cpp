// `plan delete`: removes a plan and its tasks, after a confirmation.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/plan/commands.h"
#include "lib/base/fmt.h"

namespace commands::plan {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Deletes one plan in two steps: runDeletePlan reads the plan, so a failed read ends the command
// before anyone is asked, and then hands the deletion to kit::ConfirmedDelete as a callback. The
// name it read goes into the confirmation and the success message. newDeleteCmd ties --force to
// the variable below, which runDeletePlan reads once the flags are parsed.
bool deleteForce = false;

Status runDeletePlan(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching plan...");
  const corvane::Plan plan =
      TRY(Wrapf(svc->Revuz->GetPlan(ctx, args[0]), "failed to get plan: %w"));
  // Skipped in JSON mode, where standard output has to stay a single JSON document.
  if (!cliio::jsonOutput) {
    cliio::Stdout() << "Plan: " << cliio::ValueStyle.Render(cliio::SafeLine(plan.Name)) << "\n";
    cliio::PrintLabelValueMuted("ID", plan.ID);
    cliio::PrintLabelValueMuted("Status", corvane::PlanStateOf(plan).Label());
    if (!plan.Tasks.empty()) {
      cliio::PrintLabelValueMuted("Tasks", std::to_string(plan.Tasks.size()));
    }
    cliio::Stdout() << "\n";
    cliio::Stdout().flush();
  }
  return kit::ConfirmedDelete(
      ctx, deleteForce,
      {"plan", args[0], Sprintf("deleting plan %q removes its tasks", plan.Name),
       "Deleting plan...", Sprintf("Plan '%s' deleted successfully.", plan.Name)},
      [&]() -> Status {
        // Uses the ID as it was typed. svc, ctx and args are captured by reference, which holds as
        // long as ConfirmedDelete runs the callback before it returns.
        return Wrapf(svc->Revuz->DeletePlan(ctx, args[0]), "failed to delete plan: %w");
      });
}

}  // namespace

lib::cli::Command* newDeleteCmd() {
  auto* c = new lib::cli::Command("delete <plan-id>", "Delete a plan");
  c->long_ = R"(Delete a plan with its tasks. This cannot be undone.

Without --force the command asks for confirmation, and it refuses when nobody
can be asked (JSON mode, or no terminal). Pass --force only once the user has
confirmed.)";
  c->example =
      "  # Delete a plan, asking first\n  corvane plan delete <plan-id>\n\n  # The user has "
      "confirmed\n  corvane plan delete <plan-id> --force";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, &deleteForce);
  c->run = runDeletePlan;
  return c;
}

}  // namespace commands::plan
