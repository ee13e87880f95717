// `plan tasks`: edit or delete one task of a plan.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/plan/commands.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::plan {

namespace {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Changes or deletes one task of a plan, addressed by its task ID. newTasksCmd binds the
// command-line flags to the two variables below, and the run functions read them once parsing has
// filled them. Both functions check or confirm first and only then call the service, so a refused
// command changes nothing. The result goes through kit::Emit, as a document or as text.
corvane::UpdatePlanTaskParams editFlags;
bool taskDeleteForce = false;

Status runTaskEdit(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  const corvane::UpdatePlanTaskParams& p = editFlags;
  // An empty string stands for a flag that was not passed, so --description "" on its own counts
  // as nothing to change.
  if (p.Name.empty() && p.Prompt.empty() && p.Description.empty() && p.Status.empty()) {
    return Error::New("nothing to change: pass --name, --prompt, --description or --status");
  }
  // An empty status passes, as it means no change. The list in the error and the one in the flag's
  // help both come from TaskStatuses, so they agree.
  if (!p.Status.empty() && !corvane::IsTaskStatus(p.Status)) {
    return Errorf("invalid --status %q: must be one of %s", p.Status,
                  lib::base::Join(corvane::TaskStatuses(), ", "));
  }
  cliio::Progressf("Updating task...");
  corvane::Task t = TRY(svc->Revuz->UpdatePlanTask(ctx, args[0], p));
  // Shows the task as the service returned it, not the values typed.
  return kit::Emit(t, [&] {
    cliio::PrintSuccess("Task updated");
    cliio::PrintLabelValue("Task ID", t.ID);
    cliio::PrintLabelValue("Name", t.Name);
    cliio::PrintLabelValue("Status", t.TaskStatus);
    if (!t.Prompt.empty()) cliio::PrintMuted(Sprintf("Prompt: %s", t.Prompt));
  });
}

Status runTaskDelete(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // Must stay ahead of the delete: when confirmation fails, TRY returns here and no request is
  // sent. The --force value is handed in for the case where the user has already agreed.
  TRY(cliio::ConfirmDestructive(ctx, taskDeleteForce,
                                Sprintf("Deleting task %s removes it from its plan", args[0])));
  cliio::Progressf("Deleting task...");
  TRY(svc->Revuz->DeletePlanTask(ctx, args[0]));
  // The delete call yields no task to show, so the document is built here: {"deleted": true,
  // "taskId": ...}.
  return kit::Emit(cliio::Object().Set("deleted", true).Set("taskId", args[0]),
                   [&] { cliio::PrintSuccess(Sprintf("Task %s deleted", args[0])); });
}

}  // namespace

lib::cli::Command* newTasksCmd() {
  auto* c = new lib::cli::Command("tasks", "Edit the tasks of a plan");
  c->aliases = {"task"};
  c->long_ = "Change or remove a task of a plan. 'plan get' lists the tasks with their IDs.";

  auto* edit = new lib::cli::Command("edit <task-id>", "Edit a task");
  edit->long_ =
      "Edit a task of a plan. Only the flags you pass change; everything else is left "
      "alone.";
  edit->example =
      "  corvane plan tasks edit <task-id> --prompt \"Also cover the error paths\"\n  corvane "
      "plan tasks edit <task-id> --name \"Rate limiter\"";
  edit->args = lib::cli::ExactArgs(1);
  // The empty defaults matter: runTaskEdit tells by them which flags were left out.
  edit->Flags().StringVar(&editFlags.Name, "name", "", "New name");
  edit->Flags().StringVar(&editFlags.Prompt, "prompt", "",
                          "New prompt: what the agent is told to do");
  edit->Flags().StringVar(&editFlags.Description, "description", "", "New description");
  edit->Flags().StringVar(
      &editFlags.Status, "status", "",
      Sprintf("New task status (%s)", lib::base::Join(corvane::TaskStatuses(), ", ")));
  edit->run = runTaskEdit;
  c->AddCommand(edit);

  auto* del = new lib::cli::Command("delete <task-id>", "Delete a task");
  del->long_ = "Remove a task from its plan. This cannot be undone.";
  del->example =
      "  # Asks first\n  corvane plan tasks delete <task-id>\n\n  # The user has confirmed\n  "
      "corvane plan tasks delete <task-id> --force";
  del->args = lib::cli::ExactArgs(1);
  kit::ForceFlagLong(*del, &taskDeleteForce);
  del->run = runTaskDelete;
  c->AddCommand(del);
  return c;
}

}  // namespace commands::plan
