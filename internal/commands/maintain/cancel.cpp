// `issues cancel` (fix-cancel): stops the fix agent working on an issue
// after a confirmation; an issue with nothing running is reported, so
// cancelling twice is safe. A fix run by a discovery run is stopped with
// that run.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/maintain/commands.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

bool issuesCancelForce = false;

struct runningFix {
  std::optional<corvane::MaintainFixRun> attempt;
  std::string chatID;  // the chat to stop; empty when nothing can be stopped
};

// The attempt still running on the issue and the chat that runs it. When the
// attempts cannot be listed, the issue's own fix chat stands in for them.
lib::base::Result<runningFix> runningFixAttempt(const lib::base::Context& ctx,
                                                const corvane::Services& svc,
                                                const corvane::MaintainIssue& issue) {
  const bool issueRunning = !issue.FixChatID.empty() && !runEnded(issue.FixStatus);
  auto runs = svc.Maintain->ListIssueFixRuns(ctx, issue.ID);
  if (!runs.ok()) {
    if (issueRunning) return runningFix{std::nullopt, issue.FixChatID};
    return runs.error();
  }
  for (const auto& r : *runs) {
    if (!r.IsActive || runEnded(r.FixStatus)) continue;
    // Neither a local agent nor a discovery run is stopped through a chat.
    if (r.Kind == "local_agent" || !r.DiscoveryRunID.empty()) return runningFix{r, ""};
    if (!r.ChatID.empty()) return runningFix{r, r.ChatID};
  }
  if (issueRunning) return runningFix{std::nullopt, issue.FixChatID};
  return runningFix{};
}

cliio::Object cancelResult(const corvane::MaintainIssue& issue, const runningFix& fix,
                           const char* status) {
  cliio::Object o;
  if (fix.attempt && !fix.attempt->ChatID.empty()) o.Set("chatId", fix.attempt->ChatID);
  if (!issue.DisplayID.empty()) o.Set("displayId", issue.DisplayID);
  if (fix.attempt) o.Set("fixRunId", fix.attempt->ID);
  o.Set("fixStatus", issue.FixStatus).Set("issueId", issue.ID).Set("status", status);
  return o;
}

Status runIssuesCancel(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string id = TRY(resolveIssue(ctx, *svc, kit::ForWrite, issueRefProject, args[0]));
  cliio::Progressf("Fetching issue...");
  auto issue = TRY(svc->Maintain->GetIssue(ctx, id));
  runningFix fix = TRY(runningFixAttempt(ctx, *svc, issue));
  std::string name = displayOrID(issue.DisplayID, issue.ID);
  if (fix.chatID.empty()) {
    if (fix.attempt && fix.attempt->Kind == "local_agent") {
      return Errorf(
          "the attempt on %s is a local agent working in your own checkout, which this cannot "
          "stop: stop it where it runs, then record the outcome with 'corvane maintain issues "
          "submit-local-fix'",
          name);
    }
    if (fix.attempt && !fix.attempt->DiscoveryRunID.empty()) {
      return Errorf(
          "the attempt on %s is discovery run %s, which this cannot stop: cancel the run with "
          "'corvane discovery cancel %s'",
          name, fix.attempt->DiscoveryRunID, fix.attempt->DiscoveryRunID);
    }
    return kit::Emit(cancelResult(issue, fix, "not_running"), [&] {
      cliio::PrintWarning(Sprintf("No fix is running on %s; nothing to cancel.", name));
      if (!issue.FixStatus.empty()) cliio::PrintLabelValue("Fix status", issue.FixStatus);
    });
  }
  TRY(cliio::ConfirmDestructive(
      ctx, issuesCancelForce,
      Sprintf("Cancelling the fix on %s stops the agent; a changeset it has already created is "
              "kept",
              name)));
  cliio::Progressf("Cancelling the fix...");
  TRY(Wrapf(svc->Agents->CancelChat(ctx, fix.chatID), "failed to cancel the fix on %s: %w", name));
  // The cancel went through: a failed re-read only costs the fresh status.
  if (auto fresh = svc->Maintain->GetIssue(ctx, id); fresh.ok()) issue = *fresh;
  return kit::Emit(cancelResult(issue, fix, "cancelled"), [&] {
    cliio::PrintSuccess("Fix cancelled.");
    cliio::PrintLabelValue("Issue", name);
    if (fix.attempt) {
      cliio::PrintLabelValue("Attempt", displayOrID(fix.attempt->DisplayID, fix.attempt->ID));
    }
    cliio::PrintLabelValueMuted("Chat", fix.chatID);
    if (!issue.FixStatus.empty()) cliio::PrintLabelValue("Fix status", issue.FixStatus);
    cliio::PrintMuted("Attempts so far: corvane maintain issues fix-runs " + name);
  });
}

}  // namespace

lib::cli::Command* newIssuesCancelCmd() {
  auto* c = new lib::cli::Command("cancel <issue-id>", "Cancel the fix running on an issue");
  c->aliases = {"fix-cancel"};
  c->long_ = R"(Stop the fix agent working on an issue.

The attempt keeps whatever it has already written: a changeset it created
stays, and 'maintain issues fix-runs' lists the cancelled attempt alongside
any earlier ones. Fixing the issue again starts a new attempt rather than
resuming this one.

An issue with no attempt running is reported as it stands rather than treated
as an error, so cancelling twice is safe.)";
  c->example = R"(  # Confirm at the prompt
  corvane maintain issues cancel ISS-6 --project <project-id>

  # Once the user has confirmed, authorise it with --force
  corvane maintain issues cancel <issue-id> --force)";
  c->args = lib::cli::ExactArgs(1);
  kit::ProjectFlag(*c, &issueRefProject, kIssueRefUsage);
  kit::ForceFlag(*c, &issuesCancelForce);
  c->run = runIssuesCancel;
  return c;
}

}  // namespace commands::maintain
