// `discovery cancel`: stops a run's work first (its chat, its agent run, or
// its trial run), waits until it has stopped, then writes the status and
// reads it back; an agent still working would overwrite it otherwise.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/validations.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Stops what works on a run and then marks the run cancelled, with runCancel choosing the target:
// the chat if there is one, else the agent run, else the trial run. Chats and agent runs are
// polled through awaitStopped until they have stopped, while a trial run is asked to stop and not
// waited for. An error on the way returns before the status is written, so the command can be run
// again. A chat counts as active only while it names a run and is pending or running, and the same
// test decides whether to cancel it and when the wait is over.
bool chatActive(const corvane::Chat& c) {
  return !c.RunID.empty() && (c.Status == "pending" || c.Status == "running");
}

// Polls what was asked to stop (the chat, the agent run) until stopped()
// says it has; stopped records the status it read in last, which a time-out
// reports.
template <class Stopped>
Status awaitStopped(const lib::base::Context& ctx, std::string_view what, const std::string& id,
                    Stopped&& stopped) {
  // Filled by stopped() on each poll and kept outside the lambda, so the time-out message can name
  // the last status seen, such as "running".
  std::string last;
  lib::base::Error err =
      corvane::WaitFor(ctx, cancelStopTimeout, cancelStopInterval,
                       [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                         return Wrapf(stopped(c, last),
                                      "%s %s was asked to stop, but failed to read it back: %w",
                                      what, id);
                       })
          .error();
  // Only a time-out gets this message. The run is indeed left as it was, because runCancel returns
  // on this error before it reaches the status update.
  if (lib::base::Is(err, corvane::ErrWaitTimeout)) {
    return Errorf(
        "%s %s is still %s %s after being asked to stop; the run was left as it is - run "
        "'discovery cancel' again: %w",
        what, id, last, cancelStopTimeout, err);
  }
  // Also the way out on success, where err holds no error and so converts to an OK status.
  return err;
}

// The result tells which case it was: true when the chat had already stopped and no cancel was
// sent, false when it was cancelled here and has since stopped. runCancel uses it only to word the
// final message.
lib::base::Result<bool> cancelRunChat(const lib::base::Context& ctx,
                                      corvane::AgentManagement& agents, const std::string& chatID) {
  const corvane::Chat chat =
      TRY(Wrapf(agents.GetChat(ctx, chatID), "failed to read the run's chat %s: %w", chatID));
  if (!chatActive(chat)) return true;
  TRY(Wrapf(agents.CancelChat(ctx, chatID), "failed to cancel the run's chat %s: %w", chatID));
  TRY(awaitStopped(ctx, "chat", chatID,
                   [&](const lib::base::Context& c, std::string& last) -> lib::base::Result<bool> {
                     const corvane::Chat got = TRY(agents.GetChat(c, chatID));
                     // Recorded before the test, so last is current even on the poll that turns
                     // out to be the final one.
                     last = got.Status;
                     return !chatActive(got);
                   }));
  return false;
}

Status waitAgentRunStopped(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                           const std::string& runID) {
  return awaitStopped(
      ctx, "agent run", runID,
      [&](const lib::base::Context& c, std::string& last) -> lib::base::Result<bool> {
        last = TRY(agents.GetAgentRun(c, runID)).Status;
        // Any terminal status ends the wait, not just a cancelled one, so an agent run that
        // completes by itself in the meantime counts as stopped.
        return corvane::IsTerminalExecutionStatus(last);
      });
}

// A failed read or a reply without an ID counts as not finished. The caller then reports the error
// from the cancel request instead of assuming that the work is over.
bool agentRunFinished(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                      const std::string& runID) {
  auto got = agents.GetAgentRun(ctx, runID);
  return got.ok() && !got->ID.empty() && corvane::IsTerminalExecutionStatus(got->Status);
}

Status cancelTrialRun(const lib::base::Context& ctx, corvane::Strell& strell,
                      const corvane::DiscoveryRun& run) {
  // A run without a baseline validation has no trial run, which is a success and not an error.
  if (run.BaselineValidationID.empty()) return lib::base::Ok();
  const corvane::ChangesetValidationResult v =
      TRY(Wrapf(strell.GetChangesetValidation(ctx, run.ProjectID, run.BaselineValidationID),
                "failed to read the run's trial run %s: %w", run.BaselineValidationID));
  // A cancel is sent only for a trial run that has a process and a known status that is not
  // terminal. One that has already ended is left alone.
  if (!v.ProcessID.empty() && !v.Status.empty() && !corvane::IsTerminalExecutionStatus(v.Status)) {
    cliio::Progressf("Stopping trial run %s...", v.ID);
    TRY(Wrapf(strell.CancelProcess(ctx, v.ProcessID),
              "failed to stop the run's trial run %s (process %s): %w", v.ID, v.ProcessID));
  }
  return lib::base::Ok();
}

Status runCancel(lib::cli::Command& cmd, const std::string& id) {
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  // A snapshot from before anything is stopped. Its status later decides whether the run had
  // already finished, so it must not be replaced by a newer read.
  const corvane::DiscoveryRun asFound = TRY(fetchRun(ctx, *svc->Strell, id));

  bool alreadyFinished = false;
  if (!asFound.ChatID.empty()) {
    alreadyFinished = TRY(cancelRunChat(ctx, *svc->Agents, asFound.ChatID));
  } else if (!asFound.AgentRunID.empty()) {
    // The cancel is tried first and the state looked up only if it fails: an agent run that ended
    // by itself is no failure. Otherwise the error of the cancel is reported, not that of the
    // lookup.
    if (auto st = svc->Agents->CancelAgentRun(ctx, asFound.AgentRunID); st.ok()) {
      TRY(waitAgentRunStopped(ctx, *svc->Agents, asFound.AgentRunID));
    } else if (agentRunFinished(ctx, *svc->Agents, asFound.AgentRunID)) {
      alreadyFinished = true;
    } else {
      return Errorf("failed to cancel agent run %s: %w", asFound.AgentRunID, st.error());
    }
  } else {
    cliio::PrintWarning(
        "Run has no agent run to cancel; stopping its trial run, if any, and setting status "
        "only.");
    // Reached only with neither a chat nor an agent run.
    TRY(cancelTrialRun(ctx, *svc->Strell, asFound));
  }

  bool hasAgent = !asFound.ChatID.empty() || !asFound.AgentRunID.empty();
  // A run that had finished keeps its status even if its chat was still active: a completed run
  // has its chat cancelled but does not turn into a cancelled one. A run with neither chat nor
  // agent run is not settled, so its status is written whatever it was.
  bool settled = hasAgent && isFinishedRunStatus(asFound.Status);
  // Stays the snapshot for a settled run; otherwise it is replaced by the run as read back.
  corvane::DiscoveryRun printed = asFound;
  if (!settled) {
    corvane::UpdateDiscoveryRunParams p;
    p.Status = "cancelled";
    TRY(Wrapf(svc->Strell->UpdateDiscoveryRun(ctx, id, p),
              "the run's work was stopped, but failed to set its status: %w"));
    printed = TRY(Wrapf(requireFound(svc->Strell->GetDiscoveryRun(ctx, id)),
                        "run marked cancelled, but failed to read it back: %w"));
    // Catches a status written by something else after the update, which would make the success
    // message untrue.
    if (printed.Status != "cancelled") {
      return Errorf("run %s was marked cancelled but reads back %q - run 'discovery cancel' again",
                    id, printed.Status);
    }
  }
  return kit::Emit(printed, [&] {
    // The chat is tested before the agent run, in the same order as above, so a run with both IDs
    // is described by its chat, the one that was dealt with.
    if (settled && !asFound.ChatID.empty()) {
      cliio::PrintSuccess(Sprintf("Discovery run %s was already %s; its chat %s %s.", id,
                                  asFound.Status, asFound.ChatID,
                                  alreadyFinished ? "had already stopped" : "was cancelled"));
    } else if (settled) {
      cliio::PrintSuccess(
          alreadyFinished
              ? Sprintf("Discovery run %s was already %s; agent run %s had already finished.", id,
                        asFound.Status, asFound.AgentRunID)
              : Sprintf("Discovery run %s was already %s; agent run %s cancelled.", id,
                        asFound.Status, asFound.AgentRunID));
    } else {
      cliio::PrintSuccess(Sprintf("Discovery run %s cancelled (history preserved).", id));
    }
    cliio::Stdout() << "\n";
    printRunDetails(printed);
  });
}

}  // namespace

lib::cli::Command* newCancelCmd() {
  auto* c = new lib::cli::Command("cancel <run-id>", "Cancel a discovery run (history is kept)");
  c->long_ =
      "Cancel a discovery run. As in the Web UI, this cancels the run's chat,\nwhich stops its "
      "agent's work in flight and triggers the agent's cleanup. The\nrun and its versions, "
      "experiments and recorded metrics remain queryable.\n\nA run still in setup has no agent; "
      "its trial run (the script check) is\nstopped instead, since nothing else would free the "
      "runner.\n\nThe command waits for the agent to stop before marking the run cancelled,\nthen "
      "reads the run back: an agent still working would otherwise overwrite\nthe status. If the "
      "agent cannot be stopped, or the run does not read back\ncancelled, the command exits "
      "non-zero.\n\nTo remove a run and its history permanently, use 'discovery delete'.";
  c->example = "  corvane discovery cancel <run-id>";
  c->args = lib::cli::ExactArgs(1);
  // There are no flags, so the handler captures nothing; ExactArgs(1) above makes args[0] valid.
  c->run = [](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runCancel(cmd, args[0]);
  };
  return c;
}

}  // namespace commands::discovery
