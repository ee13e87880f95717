// `discovery resume`: applies the user's review decisions to a manual run
// paused for review, answers its agent and points the run at the agent run
// the answer started.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/pager.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// IDs are kept as typed: a value repeated on the command line stays repeated here, and nothing is
// checked until checkReviewDecisions compares them with the run's experiments.
struct resumeFlags {
  std::vector<std::string> queue;
  std::vector<std::string> dismiss;
  std::string message;
};

// Outcome handed to kit::Emit. PreviousAgentRunID keeps the run's old pointer, which the final
// update overwrites, so this is where the caller can still see which agent run was replaced.
// Queued lists what stood queued on the run, not only what --queue named, while Dismissed repeats
// the flag as given.
struct resumeDiscoveryResult {
  std::string RunID;
  std::string PreviousAgentRunID;
  std::string AgentRunID;
  std::string Status;
  std::string AgentRunStatus;
  std::vector<std::string> Queued;
  std::vector<std::string> Dismissed;

  template <class F>
  void JSONFields(F& field) const {
    field("runId", RunID);
    field("previousAgentRunId", PreviousAgentRunID);
    field("agentRunId", AgentRunID);
    field("status", Status);
    field("agentRunStatus", AgentRunStatus, cliio::OmitEmpty);
    field("queued", Queued);
    field("dismissed", Dismissed, cliio::OmitEmpty);
  }
};

using experimentTable = std::map<std::string, corvane::DiscoveryExperiment>;

lib::base::Result<std::vector<corvane::DiscoveryExperiment>> listAllRunExperiments(
    const lib::base::Context& ctx, corvane::DiscoveryService& runs, const std::string& runID) {
  corvane::ListDiscoveryParams p;
  p.PerPage = 100;
  auto all = TRY(corvane::FetchAllPages<corvane::PaginatedDiscoveryExperiments>([&](int64_t page) {
    p.Page = page;
    return runs.ListDiscoveryExperiments(ctx, runID, p);
  }));
  return std::move(all.Docs);
}

// Runs over both lists before runResume writes anything, so one bad ID among several good ones
// leaves the experiments as they were. The conflict check comes first: with --queue a --queue b
// --dismiss b the error names b, whether or not b is on the run. A new rule about review decisions
// belongs here rather than in the loops that apply them.
Status checkReviewDecisions(const experimentTable& table, const std::vector<std::string>& queue,
                            const std::vector<std::string>& dismiss) {
  for (const std::string& id : queue) {
    if (contains(dismiss, id))
      return Errorf("experiment %s is named by both --queue and --dismiss", id);
  }
  auto notOnRun = [](const std::string& id) {
    return Errorf(
        "experiment %s is not on this run - see 'corvane discovery experiments list "
        "<run-id>'",
        id);
  };
  for (const std::string& id : queue) {
    auto it = table.find(id);
    if (it == table.end()) return notOnRun(id);
    // Only queueing writes a status, so only queued IDs go through this check of the current one.
    // Dismissing archives the experiment and leaves its status field out of the update, so the
    // loop below needs nothing but membership.
    TRY(Wrapf(refuseFinishedStatusWrite(it->second.Status, "queued"), "experiment %s: %w", id));
  }
  for (const std::string& id : dismiss) {
    if (!table.count(id)) return notOnRun(id);
  }
  return lib::base::Ok();
}

Status runResume(lib::cli::Command& cmd, const std::string& id, const resumeFlags& f) {
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  const corvane::DiscoveryRun run = TRY(fetchRun(ctx, *svc->Strell, id));
  // The run must be paused before any decision is applied. The message points to the two commands
  // meant for the other states, since a running agent and a finished run are redirected in
  // different ways.
  if (run.Status != "awaiting_approval") {
    return Errorf(
        "discovery run %s is %s, not %s - resume only applies to a manual run paused for review. "
        "Use 'corvane discovery steer' to redirect a running agent, or 'corvane discovery "
        "continue' to extend a finished run",
        id, run.Status, "awaiting_approval");
  }
  if (run.AgentRunID.empty()) return Errorf("discovery run %s has no agent run to resume", id);
  std::string chatID = TRY(discoveryRunChatID(run, "resume"));
  const auto list =
      TRY(Wrapf(listAllRunExperiments(ctx, *svc->Strell, id), "failed to list experiments: %w"));
  // The table holds the latest known state by ID and is refreshed after each update, while list
  // stays untouched and supplies the order for the later walk. Both are needed, because the map
  // sorts by ID and would lose the order of the listing.
  experimentTable table;
  for (const corvane::DiscoveryExperiment& e : list) table[e.ID] = e;
  TRY(checkReviewDecisions(table, f.queue, f.dismiss));

  if (!f.queue.empty() || !f.dismiss.empty()) cliio::Progressf("Applying review decisions...");
  for (const std::string& eid : f.queue) {
    // Skips a needless write for an experiment that was queued earlier. It also absorbs a repeated
    // flag: with --queue a --queue a the first pass stores the updated experiment in the table,
    // and the second finds it already queued.
    if (table[eid].Status == "queued") continue;
    corvane::UpdateDiscoveryExperimentParams p;
    p.Status = "queued";
    auto updated = TRY(Wrapf(svc->Strell->UpdateDiscoveryExperiment(ctx, eid, p),
                             "failed to queue experiment %s: %w", eid));
    if (updated) table[eid] = *updated;
  }
  for (const std::string& eid : f.dismiss) {
    corvane::UpdateDiscoveryExperimentParams p;
    p.Archived = true;
    auto updated = TRY(Wrapf(svc->Strell->UpdateDiscoveryExperiment(ctx, eid, p),
                             "failed to drop experiment %s: %w", eid));
    if (updated) table[eid] = *updated;
  }
  // Built from the refreshed table instead of the flags, so experiments queued before this command
  // count too. If a was queued earlier and --queue b is given, queued becomes a and b, and a plain
  // resume without flags passes when a alone is queued.
  std::vector<std::string> queued, waiting;
  for (const corvane::DiscoveryExperiment& e : list) {
    const std::string& status = table[e.ID].Status;
    if (status == "queued") queued.push_back(e.ID);
    if (status == "waiting_for_approval") waiting.push_back(e.ID);
  }
  // This test has to follow the updates, as they may be what queues the first experiment.
  // Decisions stored above therefore remain stored when it returns its error. The hint depends on
  // what is left: waiting proposals are listed by ID, and with none left the user is sent to ask
  // for new directions.
  if (queued.empty()) {
    std::string hint = waiting.empty()
                           ? "reply with 'corvane discovery steer' to ask the agent for new "
                             "directions"
                           : "approve at least one with --queue: " + lib::base::Join(waiting, ", ");
    return Errorf(
        "discovery run %s has no queued experiment, so a resumed agent would have nothing to "
        "work - %s",
        id, hint);
  }
  cliio::Progressf("Resuming discovery run...");
  corvane::RespondToChatParams rp;
  rp.Message = f.message.empty() ? "Continue with the experiments I have queued." : f.message;
  rp.ModelID = run.ModelID;
  const corvane::Chat chat = TRY(
      Wrapf(svc->Agents->RespondToChat(ctx, chatID, rp), "failed to resume discovery agent: %w"));
  // The discovery run can only be repointed with the ID of a new agent run, so an answer without
  // one stops here and the run keeps its status and old agent run. The chat is passed on when it
  // at least has an ID of its own.
  if (chat.ID.empty() && chat.RunID.empty()) return errNoServingRun(id, nullptr);
  if (chat.RunID.empty()) return errNoServingRun(id, &chat);
  // Comes last because it needs the agent run ID from the reply. If this write fails the agent has
  // already been answered, so the error names the new agent run, the discovery run and the old
  // parent, which is what someone needs to join them by hand.
  corvane::UpdateDiscoveryRunParams up;
  up.Status = "running";
  up.AgentRunID = chat.RunID;
  auto updated = TRY(Wrapf(svc->Strell->UpdateDiscoveryRun(ctx, id, up),
                           "agent resumed as run %s, but failed to repoint discovery run %s from "
                           "parent %s: %w",
                           chat.RunID, id, run.AgentRunID));
  resumeDiscoveryResult r;
  r.RunID = id;
  r.PreviousAgentRunID = run.AgentRunID;
  r.AgentRunID = chat.RunID;
  // A successful update may still return no run, and the status is then left empty instead of
  // being assumed to be "running".
  r.Status = updated ? updated->Status : "";
  r.AgentRunStatus = chat.Status;
  r.Queued = queued;
  r.Dismissed = f.dismiss;
  return kit::Emit(r, [&] {
    std::ostream& out = cliio::Stdout();
    cliio::PrintSuccess("Discovery run resumed!");
    out << "\n";
    cliio::PrintLabelValue("Run ID", r.RunID);
    cliio::PrintLabelValue("Agent Run ID", r.AgentRunID);
    cliio::PrintLabelValue("Status", r.Status);
    cliio::PrintLabelValue("Queued", lib::base::Join(r.Queued, ", "));
    if (!r.Dismissed.empty())
      cliio::PrintLabelValue("Dismissed", lib::base::Join(r.Dismissed, ", "));
    out << "\n";
    cliio::PrintMuted(Sprintf("Inspect progress: corvane discovery get %s", id));
  });
}

}  // namespace

lib::cli::Command* newResumeCmd() {
  // The flag parser writes through pointers into this object and the run callback reads it later,
  // both after this function has returned. The callback's captured copy of the shared pointer
  // keeps the storage alive for as long as the command exists.
  auto f = std::make_shared<resumeFlags>();
  auto* c =
      new lib::cli::Command("resume <run-id>", "Resume a manual run paused for experiment review");
  c->long_ = R"(Resume a manual-mode discovery run that is awaiting approval.

In manual mode the agent pauses once it has proposed experiments. Queue the
ones it should work (--queue here, or 'experiments update --status queued'),
then resume: at least one experiment must be queued. --dismiss drops unwanted
proposals in the same step.)";
  c->example =
      "  # See the proposals\n  corvane discovery experiments list <run-id> --status "
      "waiting_for_approval\n\n"
      "  # Approve two, drop one, and resume\n  corvane discovery resume <run-id> --queue <id-1> "
      "--queue <id-2> --dismiss <id-3>\n\n"
      "  # Resume a run whose experiments are already queued\n  corvane discovery resume <run-id>";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringArrayVar(&f->queue, "queue", {},
                            "Experiment ID to approve for the agent to work (repeatable)");
  c->Flags().StringArrayVar(&f->dismiss, "dismiss", {},
                            "Experiment ID to drop: it is archived, keeping the status it reached "
                            "(repeatable)");
  c->Flags().StringVarP(&f->message, "message", "m", "",
                        "Reply sent to the agent (default: continue with the queued experiments)");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runResume(cmd, args[0], *f);
  };
  return c;
}

}  // namespace commands::discovery
