// `discovery steer`: a new instruction for a live run's agent; the run then
// follows the child agent run that the answer started.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/backend_chat.h"
#include "internal/corvane/poll.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Sends a new instruction to the agent behind a discovery run and makes the run follow the agent
// run that answers. newSteerCmd binds the flags to this struct, and runSteer then works in a fixed
// order: fetch the run, check that it can be steered, resolve the model, send the message, update
// the run and read it back. Refusals that need no answer from the agent come before the message is
// sent, because it cannot be taken back afterwards. Later errors therefore name the new agent run
// or chat, so the user can find it.
struct steerFlags {
  std::string message;
  std::string model;
  bool skipInteraction = false;
};

// Filled in at the very end of runSteer, after the read-back has matched, so a result that reaches
// the output has Verified set to true. Repointed is false when the answer came from the agent run
// the discovery run already had.
struct steerDiscoveryResult {
  std::string RunID;
  std::string PreviousAgentRunID;
  std::string AgentRunID;
  std::string ParentAgentRunID;
  std::string Status;
  std::string AgentRunStatus;
  bool Repointed = false;
  bool Verified = false;

  // Hands each key and value to the visitor in output order. The parent ID and agent run status
  // are marked OmitEmpty because the answer may lack them; the other keys stay in place.
  template <class F>
  void JSONFields(F& field) const {
    field("runId", RunID);
    field("previousAgentRunId", PreviousAgentRunID);
    field("agentRunId", AgentRunID);
    field("parentAgentRunId", ParentAgentRunID, cliio::OmitEmpty);
    field("status", Status);
    field("agentRunStatus", AgentRunStatus, cliio::OmitEmpty);
    field("repointed", Repointed);
    field("verified", Verified);
  }
};

// Live statuses pass without a request. A cancelled run gets a second look through its chat, and
// other statuses, such as "completed", go straight to the refusal.
Status checkSteerable(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                      const std::string& runID, const std::string& status,
                      const std::string& chatID) {
  if (status == "created" || status == "running" || status == "awaiting_approval") {
    return lib::base::Ok();
  }
  if (status == "cancelled") {
    // If the chat cannot be read, the command stops with that cause instead of guessing whether an
    // agent is still there.
    const corvane::Chat chat = TRY(Wrapf(
        agents.GetChat(ctx, chatID),
        "discovery run %s is %q and its chat %s could not be checked: %w", runID, status, chatID));
    // An empty chat state proves nothing about a live agent, so it leads to the refusal just like
    // a terminal state.
    if (!chat.State.empty() && !corvane::IsTerminalChatState(chat.State)) {
      return lib::base::Ok();
    }
  }
  return Errorf(
      "discovery run %s is %q and cannot be steered - only a created, running or "
      "awaiting_approval run has an agent to take it. Use 'corvane discovery continue' to extend "
      "a finished run",
      runID, status);
}

// Polls only when the status read after steering is still "cancelled", the one finished status
// checkSteerable can let through. If later reads give "cancelled" and then "running", the result
// is "running"; if it never changes, "cancelled" is returned.
std::string awaitSteerStatusSettled(const lib::base::Context& ctx, corvane::DiscoveryService& runs,
                                    const std::string& runID, const std::string& status) {
  if (status != "cancelled") return status;
  std::string last = status;
  // Neither a time-out nor an interrupt is an error here: the last status read stands.
  (void)corvane::WaitFor(ctx, steerStatusSettleTimeout, steerStatusSettleInterval,
                         [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                           auto got = runs.GetDiscoveryRun(c, runID);
                           // A failed or empty read counts as "not yet", so one bad answer does
                           // not end the wait or overwrite the last known status.
                           if (!got.ok() || !*got) return false;
                           last = (*got)->Status;
                           return last != "cancelled";
                         });
  return last;
}

Status runSteer(lib::cli::Command& cmd, const std::string& id, const steerFlags& f) {
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  const corvane::DiscoveryRun run = TRY(fetchRun(ctx, *svc->Strell, id));
  if (run.AgentRunID.empty()) return Errorf("discovery run %s has no agent run to steer", id);
  std::string chatID = TRY(discoveryRunChatID(run, "steer"));
  TRY(checkSteerable(ctx, *svc->Agents, id, run.Status, chatID));
  // Kept from before the message, since the comparison, the error texts and the result all need
  // the old agent run ID.
  std::string previous = run.AgentRunID;
  corvane::RespondToChatParams p;
  p.Message = f.message;
  p.SkipInteraction = f.skipInteraction;
  // Without --model the model ID stays unset in the request. The LLM service is required only when
  // a name has to be resolved, so its absence does not block other calls.
  if (!f.model.empty()) {
    if (!svc->LLM) return Errorf("cannot resolve model %q: LLM service is unavailable", f.model);
    p.ModelID = TRY(svc->LLM->ResolveModelID(ctx, f.model));
  }
  cliio::Progressf("Steering discovery run...");
  const corvane::Chat child =
      TRY(Wrapf(svc->Agents->RespondToChat(ctx, chatID, p), "failed to steer discovery agent: %w"));
  // The two tests separate an answer naming neither a chat nor an agent run from one naming only
  // the chat. Both must come before the update, which has no agent run to point to without
  // child.RunID.
  if (child.ID.empty() && child.RunID.empty()) return errNoServingRun(id, nullptr);
  if (child.RunID.empty()) return errNoServingRun(id, &child);

  bool repointed = child.RunID != previous;
  corvane::UpdateDiscoveryRunParams up;
  if (repointed) up.AgentRunID = child.RunID;
  // The message takes the run out of its wait for approval. If the same agent run answers, this
  // status is the only field sent; if the run was already "running" as well, no update is sent at
  // all.
  if (run.Status == "awaiting_approval") up.Status = "running";
  if (!up.AgentRunID.empty() || !up.Status.empty()) {
    TRY(Wrapf(svc->Strell->UpdateDiscoveryRun(ctx, id, up),
              "agent response created child run %s, but failed to repoint discovery run %s from "
              "parent %s: %w",
              child.RunID, id, previous));
  }
  // Reads the run back even when no update was sent, so the check below covers both paths and the
  // reported status is fresh.
  const corvane::DiscoveryRun back =
      TRY(Wrapf(requireFound(svc->Strell->GetDiscoveryRun(ctx, id)),
                "agent response created run %s, but failed to verify discovery run %s after "
                "repointing: %w",
                child.RunID, id));
  // An accepted update alone is not taken as proof: success is reported only if the stored agent
  // run is the one that answered.
  if (back.AgentRunID != child.RunID) {
    return Errorf(
        "discovery run %s still points to agent run %s after steering; expected %s (previous "
        "parent %s)",
        id, back.AgentRunID, child.RunID, previous);
  }
  steerDiscoveryResult r;
  r.RunID = id;
  r.PreviousAgentRunID = previous;
  r.AgentRunID = child.RunID;
  r.ParentAgentRunID = child.ParentID;
  // May hold the command for up to steerStatusSettleTimeout, but only if the read-back status is
  // "cancelled".
  r.Status = awaitSteerStatusSettled(ctx, *svc->Strell, id, back.Status);
  r.AgentRunStatus = child.Status;
  r.Repointed = repointed;
  r.Verified = true;
  // The record serves the structured output and the lambda prints the text form. The lambda refers
  // to locals of this function, so it must run before the return.
  return kit::Emit(r, [&] {
    std::ostream& out = cliio::Stdout();
    cliio::PrintSuccess("Discovery agent steered!");
    out << "\n";
    cliio::PrintLabelValue("Run ID", r.RunID);
    cliio::PrintLabelValue("Previous Agent Run ID", r.PreviousAgentRunID);
    cliio::PrintLabelValue("Agent Run ID", r.AgentRunID);
    cliio::PrintLabelValue("Status", r.Status);
    if (!r.AgentRunStatus.empty()) cliio::PrintLabelValue("Agent Run Status", r.AgentRunStatus);
    out << "\n";
    if (repointed) {
      cliio::PrintMuted(
          "The platform started a new agent run for this steer; the run now follows it.");
      cliio::PrintMuted(
          "Work the previous agent had in flight is not closed by the handover - check the");
      cliio::PrintMuted("versions it left behind.");
    } else {
      cliio::PrintMuted("The same agent run continues; your message was delivered to it.");
    }
    out << "\n";
    cliio::PrintMuted(Sprintf("Inspect progress: corvane discovery get %s", id));
  });
}

}  // namespace

// The flag variables live in a shared_ptr because parsing and running happen after this function
// has returned. The run lambda holds a copy of that pointer, which keeps the addresses given to
// the flags valid.
lib::cli::Command* newSteerCmd() {
  auto f = std::make_shared<steerFlags>();
  auto* c = new lib::cli::Command("steer <run-id>", "Redirect an active discovery agent");
  c->long_ =
      "Send a new instruction to a discovery agent and follow the child agent\nrun created by the "
      "response. The discovery run is repointed to the live child\nand verified before the "
      "command succeeds.";
  c->example =
      "  corvane discovery steer <run-id> --message \"Focus on algorithmic changes; do not "
      "modify build flags\"";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVarP(&f->message, "message", "m", "", "Steering instruction (required)");
  c->Flags().StringVar(
      &f->model, "model", "",
      "Model catalogue UUID or model-type code; omit to inherit the current model");
  c->Flags().BoolVar(&f->skipInteraction, "skip-interaction", false,
                     "Has no effect: the discovery agent ignores it");
  (void)c->MarkFlagRequired("message");
  // args[0] relies on ExactArgs(1) above; loosening that rule would need a length check here.
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runSteer(cmd, args[0], *f);
  };
  return c;
}

}  // namespace commands::discovery
