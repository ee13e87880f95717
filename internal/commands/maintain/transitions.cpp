// `issues transition` moves one issue between lanes; `issues transitions`
// lists how it got where it is.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"

namespace commands::maintain {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

// Moves an issue between lanes and prints the history of its moves. Both commands turn the issue
// reference in their single argument into an ID with resolveIssue, then call the Maintain service
// and hand the answer to kit::Emit. The move treats a conflict as success when a second read shows
// the issue already in the wanted lane, so repeating a move does no harm. Flag values live in
// file-level variables; issueRefProject is shared by the two commands.
std::string transitionTo, transitionSource;
// These start at the same values as the defaults given to the --page and --limit flags below.
int transitionsPage = 1, transitionsLimit = 50;

// A conflict on an issue that already sits in the lane is the move done.
std::optional<corvane::MaintainIssue> alreadyInLane(const lib::base::Context& ctx,
                                                    corvane::MaintainService& maintain,
                                                    const std::string& id, const std::string& lane,
                                                    const lib::base::Error& moveErr) {
  // Only a 409 is worth a second look; any other failure gives nullopt without another request.
  if (corvane::APIStatusCode(moveErr) != 409) return std::nullopt;
  auto issue = maintain.GetIssue(ctx, id);
  if (!issue.ok() || issue->Lane != lane) return std::nullopt;
  return *issue;
}

Status runIssuesTransition(lib::cli::Command& cmd, const lib::cli::Args& args) {
  // Both choices are checked locally first, so a mistyped lane or source fails before the issue is
  // looked up.
  TRY(kit::ValidateChoice("--to", transitionTo, boardLanes));
  TRY(kit::ValidateChoice("--source", transitionSource, transitionSources));
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // ExactArgs(1) on the command guarantees that args[0] exists. The reference is resolved with
  // kit::ForWrite here and with kit::ForRead in the history command.
  std::string id = TRY(resolveIssue(ctx, *svc, kit::ForWrite, issueRefProject, args[0]));
  cliio::Progressf("Moving issue to %s...", transitionTo);
  // The result is kept rather than passed to TRY, because a failure still has to be checked for a
  // conflict that is no real failure.
  auto moved = svc->Maintain->TransitionIssue(ctx, id, transitionTo, transitionSource);
  if (moved.ok()) {
    return kit::Emit(*moved, [&] {
      cliio::PrintSuccess(
          Sprintf("%s moved to %s", displayOrID(moved->DisplayID, moved->ID), transitionTo));
    });
  }
  // Moving an issue to done twice ends here the second time if the service answers with a
  // conflict: the issue is emitted as it stands and the command succeeds.
  auto there = alreadyInLane(ctx, *svc->Maintain, id, transitionTo, moved.error());
  if (!there) return moved.error();
  return kit::Emit(*there, [&] {
    cliio::PrintSuccess(
        Sprintf("%s is already in %s", displayOrID(there->DisplayID, there->ID), transitionTo));
  });
}

// Each text from the service goes through SafeLine before it is styled, so the cleaning acts on
// that text alone and not on what Render adds.
void printTransition(const corvane::MaintainTransition& t) {
  cliio::Stdout() << "  " << cliio::SafeLine(t.FromLane) << " → "
                  << cliio::ValueStyle.Render(cliio::SafeLine(t.ToLane)) << "  "
                  << cliio::MutedStyle.Render(cliio::SafeLine(t.Source)) << "\n";
  if (!t.CreatedAt.empty()) {
    cliio::Stdout() << "    " << cliio::MutedStyle.Render(cliio::SafeLine(t.CreatedAt)) << "\n";
  }
}

Status runIssuesTransitions(lib::cli::Command& cmd, const lib::cli::Args& args) {
  TRY(cliio::ValidatePaging(cmd, "page", "limit"));
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string id = TRY(resolveIssue(ctx, *svc, kit::ForRead, issueRefProject, args[0]));
  cliio::Progressf("Fetching history...");
  auto page = TRY(svc->Maintain->ListIssueTransitions(ctx, id, transitionsPage, transitionsLimit));
  return kit::Emit(page, [&] {
    if (page.Transitions.empty()) {
      cliio::PrintMuted("No moves recorded yet.");
      return;
    }
    // The title gives the total only when this page falls short of it: 50 rows out of 120 read
    // "Moves (50 of 120)", while 7 out of 7 read "Moves (7)".
    int64_t shown = static_cast<int64_t>(page.Transitions.size());
    cliio::PrintTitle(shown < page.Total ? Sprintf("Moves (%d of %d)", shown, page.Total)
                                         : Sprintf("Moves (%d)", shown));
    cliio::Stdout() << "\n";
    for (const auto& t : page.Transitions) printTransition(t);
    cliio::Stdout().flush();
    // Page and size are taken from the answer, not from the flags. With 50 per page and 120 moves,
    // page 2 ends at 100 and the hint offers page 3; page 3 reaches 150 and prints no hint.
    // Without the test for a positive size, a size of 0 would make the product 0 and offer further
    // pages for ever.
    if (page.PerPage > 0 && page.Page * page.PerPage < page.Total) {
      cliio::Stdout() << "\n";
      cliio::PrintMuted(Sprintf("More moves: --page %d --limit %d", page.Page + 1, page.PerPage));
    }
  });
}

}  // namespace

lib::cli::Command* newIssuesTransitionCmd() {
  auto* c = new lib::cli::Command("transition <issue-id>", "Move an issue to another lane");
  c->long_ = R"(Move an issue between board lanes, recording the move and who made it.

Lanes are not a pipeline: an issue can go to any lane the board offers it,
which the issue's allowedTransitions reports. Moves that would contradict work
in progress are refused - nothing moves while a fix is running, an issue with a
changeset is put in done by the fix reporting back rather than by hand, and a
fix Corvane completed is reopened with "fix", not by dragging it out of done.

Marking an issue done yourself tells Corvane you have handled it: it will not
be offered a fix again, and no changeset can be attached to it afterwards.

Use --source local_agent when an agent working in your own checkout reports its
progress, so the history distinguishes it from a person moving the card.)";
  c->example = R"(  # Claim an issue you are about to work on
  corvane maintain issues transition <issue-id> --to in_progress

  # Mark it done once you have fixed it yourself
  corvane maintain issues transition <issue-id> --to done

  # An agent working from a copied prompt reports its own progress
  corvane maintain issues transition <issue-id> --to in_progress --source local_agent
  corvane maintain issues transition <issue-id> --to done --source local_agent)";
  c->args = lib::cli::ExactArgs(1);
  kit::ProjectFlag(*c, &issueRefProject, kIssueRefUsage);
  // The help text is joined from boardLanes, the same list ValidateChoice checks against, so a
  // lane added there appears in both.
  c->Flags().StringVar(
      &transitionTo, "to", "",
      "Lane to move the issue to (" + lib::base::Join(boardLanes, "|") + ", required)");
  (void)c->MarkFlagRequired("to");
  // The default is validated like a typed value, so "manual" has to stay in transitionSources or
  // the command would fail without --source.
  c->Flags().StringVar(
      &transitionSource, "source", "manual",
      "Who to attribute the move to (" + lib::base::Join(transitionSources, "|") + ")");
  c->run = runIssuesTransition;
  return c;
}

lib::cli::Command* newIssuesTransitionsCmd() {
  auto* c = new lib::cli::Command("transitions <issue-id>",
                                  "Show how an issue reached the lane it is in");
  c->long_ = R"(List an issue's moves between lanes, oldest first.

Every mover is recorded the same way: a person moving the card, a fix dispatch
claiming it, a fix agent reporting back, and an agent working in your own
checkout. The source says which.)";
  c->example =
      "  corvane maintain issues transitions <issue-id>\n  corvane maintain issues transitions "
      "<issue-id> --limit 100";
  c->args = lib::cli::ExactArgs(1);
  kit::ProjectFlag(*c, &issueRefProject, kIssueRefUsage);
  // The flag names must match those given to ValidatePaging in the run function, which here are
  // "page" and "limit", not "per-page".
  c->Flags().IntVar(&transitionsPage, "page", 1, "Page to fetch");
  c->Flags().IntVar(&transitionsLimit, "limit", 50, "Moves per page");
  c->run = runIssuesTransitions;
  return c;
}

}  // namespace commands::maintain
