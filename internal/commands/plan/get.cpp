// `plan get`: one plan with its planning state, build affordances, tasks
// and the tree of plan items.

#include "internal/cliio/cliio.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/plan/commands.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::plan {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Turns one plan into a JSON document or a page of text. runGet reads the plan, then planningCard
// reads the planning chat if planning is still open, and both go to kit::Emit: as a planPage for
// JSON, and through a lambda for text. planPage holds only references, so the plan and the card in
// runGet must outlive that call. The helpers before runGet format labels, counts and the item
// tree; a task status they do not know is shown as it came.
std::string taskStatusLabel(const std::string& s) {
  if (s.empty()) return "Not started yet";
  if (s == "pending" || s == "queued") return "Queued";
  if (s == "running") return "Running";
  if (s == "agent_done") return "Done";
  if (s == "ready_for_review") return "Ready for review";
  if (s == "failed") return "Failed";
  if (s == "stopped") return "Stopped";
  return s;
}

// Counts each item with everything below it: an item with four childless children gives 1 + 4 = 5,
// although the top-level vector holds only one.
size_t countPlanItems(const std::vector<corvane::PlanItem>& items) {
  size_t n = 0;
  for (const corvane::PlanItem& i : items) n += 1 + countPlanItems(i.Children);
  return n;
}

// Joins the names of the flags that are set, in this fixed order: CanStop and CanForceRetry alone
// give "stop, force-retry".
std::string buildAffordanceSummary(const corvane::PlanBuildAffordances& a) {
  std::vector<std::string> names;
  if (a.CanBuild) names.push_back("start");
  if (a.CanStop) names.push_back("stop");
  if (a.CanResume) names.push_back("resume");
  if (a.CanRetry) names.push_back("retry");
  if (a.CanForceRetry) names.push_back("force-retry");
  return names.empty() ? "nothing available" : lib::base::Join(names, ", ");
}

// Prints an item, then its children depth first. The loop runs depth + 1 times, so even a root is
// indented by two spaces, and an item's details start four further in: at depth 1 the item begins
// after 4 spaces and its details after 8.
void printPlanItem(const corvane::PlanItem& item, int depth) {
  std::string indent;
  for (int i = 0; i <= depth; ++i) indent += "  ";
  std::string line = Sprintf("%s[%d] %s", indent, item.ID, cliio::SafeLine(item.Name));
  if (!item.Level.empty()) line += Sprintf(" (%s)", cliio::SafeLine(item.Level));
  cliio::Stdout() << line << "\n";
  cliio::Stdout().flush();
  std::string sub = indent + "    ";
  if (!item.DependsOn.empty()) {
    std::vector<std::string> ids;
    for (int64_t id : item.DependsOn) ids.push_back(std::to_string(id));
    cliio::PrintMuted(Sprintf("%sdepends on: %s", sub, lib::base::Join(ids, ", ")));
  }
  if (item.HumanRequired) cliio::PrintMuted(sub + "needs a person");
  if (!item.Description.empty()) cliio::PrintMuted(sub + item.Description);
  for (const corvane::PlanItem& child : item.Children) printPlanItem(child, depth + 1);
}

// Treats a missing value and an empty string alike, so a task without a changeset gets no blank
// "Branch" line.
void printOptional(const char* label, const std::optional<std::string>& v, bool muted) {
  if (!v || v->empty()) return;
  if (muted) {
    cliio::PrintLabelValueMuted(label, *v);
  } else {
    cliio::PrintLabelValue(label, *v);
  }
}

// The plan with the card its planning agent waits on, last.
struct planPage {
  const corvane::Plan& plan;
  const std::optional<corvane::PendingInterrupt>& card;

  template <class F>
  void JSONFields(F& field) const {
    // The plan writes its members straight into the enclosing object, so the card follows them on
    // the same level; without a card, OmitEmpty leaves the member out.
    plan.JSONFields(field);
    field("pendingInterrupt", card, cliio::OmitEmpty);
  }
};

// The card the planning agent waits on while planning is not done; a
// planning chat that cannot be read shows none, and says so.
std::optional<corvane::PendingInterrupt> planningCard(const lib::base::Context& ctx,
                                                      corvane::AgentManagement& agents,
                                                      const corvane::Plan& p) {
  // A plan whose planning is complete, or which has no chat, costs no second request.
  if (p.PlanningChatID.empty() || planningIsComplete(p)) return std::nullopt;
  auto turn = agents.ChatTurn(ctx, p.PlanningChatID);
  if (!turn.ok()) {
    cliio::Progressf("Could not read what the planning agent waits on (%v)", turn.error());
    return std::nullopt;
  }
  return turn->PendingInterrupt;
}

Status runGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching plan details...");
  const corvane::Plan p = TRY(Wrapf(svc->Revuz->GetPlan(ctx, args[0]), "failed to fetch plan: %w"));
  const std::optional<corvane::PendingInterrupt> card = planningCard(ctx, *svc->Agents, p);
  return kit::Emit(planPage{p, card}, [&] {
    std::ostream& out = cliio::Stdout();
    cliio::PrintSuccess(Sprintf("Plan: %s", p.Name));
    out << "\n";
    cliio::PrintTitle("Details");
    cliio::PrintLabelValue("ID", p.ID);
    cliio::PrintLabelValue("Name", p.Name);
    cliio::PrintLabelValue("Status", corvane::PlanStateOf(p).Label());
    cliio::PrintLabelValue("Project ID", p.ProjectID);
    if (svc->Config)
      cliio::PrintWebURL(svc->Config->WebURL({"projects", p.ProjectID, "plan", p.ID}));
    if (!p.LastAgentRunID.empty())
      cliio::PrintLabelValueMuted("Planning agent run", p.LastAgentRunID);
    // A state that was read wins over the error. The error shows only when no state came, and with
    // neither there is no "Planning" line.
    if (!p.PlanStatus.empty()) {
      cliio::PrintLabelValue("Planning", p.PlanStatus);
    } else if (!p.PlanStatusError.empty()) {
      cliio::PrintLabelValue("Planning", "not reported");
      cliio::PrintMuted(Sprintf("    %s", p.PlanStatusError));
    }
    if (!p.PlanningChatID.empty()) cliio::PrintLabelValueMuted("Planning chat", p.PlanningChatID);
    if (!p.CodingChatID.empty()) cliio::PrintLabelValueMuted("Build chat", p.CodingChatID);
    if (p.BuildAffordances) {
      cliio::PrintLabelValueMuted("Build", buildAffordanceSummary(*p.BuildAffordances));
    }
    cliio::PrintLabelValueMuted("Created", p.CreatedAt);
    cliio::PrintLabelValueMuted("Updated", p.UpdatedAt);

    if (card) {
      out << "\n";
      cliio::PrintTitle("Waiting on Your Answer");
      for (const std::string& line : interrupts::Lines(*card)) {
        if (!line.empty()) out << cliio::SafeLine(line) << "\n";
      }
      // Only an optionsBundle has choices that --answer can pick from; other kinds of card are
      // left to the UI, so the hint names the chat.
      cliio::PrintMuted(
          card->Type == "optionsBundle"
              ? Sprintf("Answer it with: corvane plan respond %s --answer <choice>", p.ID)
              : Sprintf("Resolve it in the UI (chat %s)", p.PlanningChatID));
    }

    out << "\n";
    cliio::PrintTitle("Planning prompt");
    out << cliio::SafeText(p.PlanningPrompt) << "\n\n";
    out.flush();

    if (!p.Tasks.empty()) {
      size_t done = 0;
      for (const corvane::Task& t : p.Tasks) {
        // Both states count as finished work. With one task each in agent_done, ready_for_review,
        // running and failed, the heading reads "Tasks (2 of 4 done)".
        if (t.AgentStatus == "agent_done" || t.AgentStatus == "ready_for_review") ++done;
      }
      cliio::PrintTitle(Sprintf("Tasks (%d of %d done)", done, p.Tasks.size()));
      for (size_t i = 0; i < p.Tasks.size(); ++i) {
        const corvane::Task& t = p.Tasks[i];
        if (i > 0) out << "\n";
        cliio::PrintLabelValue("Task ID", t.ID);
        cliio::PrintLabelValue("Name", t.Name);
        cliio::PrintLabelValue("Status", taskStatusLabel(t.AgentStatus));
        printOptional("Branch", t.ChangesetID, false);
        printOptional("Version", t.ChangesetSha, true);
        printOptional("Review", t.ChangesetReviewURL, true);
        if (!t.Prompt.empty()) cliio::PrintMuted(Sprintf("Prompt: %s", t.Prompt));
      }
    } else {
      cliio::PrintWarning("No tasks found for this plan");
      cliio::PrintMuted(
          "\nIf planning is still in progress, tasks will appear once the session completes.");
      cliio::PrintMuted("If planning failed, you may need to retry plan creation.");
    }

    if (!p.PlanItems.empty()) {
      out << "\n";
      // The heading counts nested items too, so it can be larger than the number of roots printed
      // by the loop.
      cliio::PrintTitle(Sprintf("Plan (%d item(s))", countPlanItems(p.PlanItems)));
      for (const corvane::PlanItem& item : p.PlanItems) printPlanItem(item, 0);
    }

    out << "\n";
    cliio::PrintMuted(Sprintf("View all plans: corvane plan list --project %s", p.ProjectID));
    // BuildAffordances is optional, so its presence is tested before the flag is read; without it
    // there is no build hint.
    if (p.BuildAffordances && p.BuildAffordances->CanBuild) {
      cliio::PrintMuted(Sprintf("Build it: corvane plan build start %s", p.ID));
    }
  });
}

}  // namespace

lib::cli::Command* newGetCmd() {
  auto* c = new lib::cli::Command("get <plan-id>", "Get details for a specific plan");
  c->long_ =
      "Get detailed information about a specific plan, including its tasks.\n\nShows the plan's "
      "status, metadata and all the tasks generated during planning.";
  // Exactly one argument is let through, so runGet can read args[0] without a check.
  c->args = lib::cli::ExactArgs(1);
  c->run = runGet;
  return c;
}

}  // namespace commands::plan
