// `discovery experiments`: a run's hypotheses. Most of the work is guarding
// the status: a user may approve a proposal, put it aside, or record a
// verdict once the run is over, but never writes a status the agent owns,
// reopens a verdict, or rewrites a concluded record.

#include <cstdint>
#include <functional>
#include <memory>

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/discovery_helpers.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/pager.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

struct experimentListFlags {
  std::string status;
  kit::PageFlags page;
};

// Nothing here marks title and hypothesis as required; newExperimentsCreateCmd does that with
// MarkFlagRequired. The defaults for status and createdBy, "draft" and "user", also come from the
// flag registration there, not from this struct.
struct experimentCreateFlags {
  std::string title;
  std::string hypothesis;
  std::vector<std::string> parents;
  std::string status;
  std::string createdBy;
  std::vector<std::string> metricFoc;
};

// An empty string here means the flag was not given: the update command decides which guards to
// run by testing these fields with empty().
struct experimentUpdateFlags {
  std::string status;
  // Two booleans give three outcomes: archive, unarchive, or leave the archived state alone. The
  // update command refuses both together, so at most one of them is true when the parameters are
  // built.
  bool archive = false;
  bool unarchive = false;
  std::string title;
  std::string hypothesis;
  std::string conclusion;
  bool force = false;
};

// Keeps a missing confidence apart from a zero one: no value gives "-", while 0 gives "0.00" and
// 0.5 gives "0.50".
std::string confidenceText(const std::optional<double>& c) {
  return c ? Sprintf("%.2f", *c) : "-";
}

// The text form shared by get, create and update, so a field added here shows up in all three. The
// first five rows are printed even when empty; the rest are left out when the record has no value
// for them.
void printExperimentDetails(const corvane::DiscoveryExperiment& e) {
  cliio::PrintLabelValue("Experiment ID", e.ID);
  cliio::PrintLabelValue("Run ID", e.DiscoveryRunID);
  cliio::PrintLabelValue("Title", e.Title);
  cliio::PrintLabelValue("Hypothesis", e.Hypothesis);
  // SafeLine is applied to the label before StatusBadge wraps it, so it works on the text alone
  // and not on what the badge adds.
  cliio::PrintLabelStyled(
      "Status", cliio::StatusBadge(cliio::SafeLine(corvane::ExperimentStatusLabel(e.Status))));
  if (!e.CreatedBy.empty()) cliio::PrintLabelValue("Created By", e.CreatedBy);
  if (e.Confidence) cliio::PrintLabelValue("Confidence", Sprintf("%.2f", *e.Confidence));
  if (!e.Conclusion.empty()) cliio::PrintLabelValue("Conclusion", e.Conclusion);
  if (!e.ParentExperimentIDs.empty()) {
    cliio::PrintLabelValue("Builds On", Sprintf("%v", e.ParentExperimentIDs));
  }
  if (!e.MetricFocus.empty()) cliio::PrintLabelValue("Metric Focus", Sprintf("%v", e.MetricFocus));
  // The test is for presence, not for a positive number: a known count of 0 prints "0", and an
  // unset count drops the row. The list command is less exact and shows 0 in both cases.
  if (e.VersionCount) cliio::PrintLabelValue("Versions", Sprintf("%d", *e.VersionCount));
  if (!e.ReviewNotes.empty()) {
    cliio::PrintLabelValue("Review Panel", Sprintf("%d reviewer(s)", e.ReviewNotes.size()));
    // One muted line per reviewer, the critique joined on only when there is one. A reviewer who
    // gave no confidence shows "-", so the line still names the model.
    for (const corvane::ExperimentReviewNote& n : e.ReviewNotes) {
      std::string line = Sprintf("  %s: %s", n.Model, confidenceText(n.Confidence));
      if (!n.Critique.empty()) line += " · " + n.Critique;
      cliio::PrintMuted(line);
    }
  }
  if (!e.CreatedAt.empty()) cliio::PrintLabelValueMuted("Created", e.CreatedAt);
}

// ---- the status guards

Status refuseAgentOwnedStatus(std::string_view next, bool force) {
  // Looks at the target status alone, which lets the update command call it before the experiment
  // has been read. With --force it allows an agent-owned status; the guards that need the current
  // status still run later.
  if (force || !contains(experimentAgentOwnedStatuses, next)) return Ok();
  return Errorf(
      "status %q is set by the agent as it works, not by hand - writing it starts nothing. To "
      "approve an experiment use --status queued (then 'corvane discovery resume <run-id>' if "
      "the run is paused); pass --force to repair an experiment left in the wrong state",
      next);
}

// Guards the text fields (title, hypothesis, conclusion); status changes have their own guards.
// The conclusion test comes before force is looked at, so --force cannot unlock a concluded
// experiment. Moving the force test up would break that rule.
Status refuseFinishedEdit(std::string_view current, bool force) {
  if (contains(experimentConclusions, current)) {
    return Errorf(
        "experiment is %s, so it is concluded and can no longer be edited - its title, "
        "hypothesis and conclusion are the record of what was measured. Create a new experiment "
        "to explore it further",
        current);
  }
  // Here --force does count, because a stopped agent can leave an experiment marked running with
  // nobody left to finish it.
  if (current == "running" && !force) {
    return Errorf(
        "experiment is running - the agent is generating its version from it right now. Wait "
        "for it to finish; pass --force to repair an experiment a stopped agent left running");
  }
  return Ok();
}

// runStatus and hasVersions are read only when a rule needs them.
Status refuseLiveStatusWrite(std::string_view current, std::string_view next,
                             const std::function<lib::base::Result<std::string>()>& runStatus,
                             const std::function<lib::base::Result<bool>()>& hasVersions,
                             bool force) {
  // Leaves early when there is nothing to judge: no status given, the status it already has, or a
  // forced write. Being first, this also means none of these cases calls runStatus or hasVersions,
  // so they cost no extra requests. Note that force skips the verdict rules below as well.
  if (next.empty() || next == current || force) return Ok();
  // Blocks a move to any other status, verdicts included. It stands before the verdict branch so
  // that a running experiment is refused on its own state, without reading its run.
  if (current == "running") {
    return Errorf(
        "experiment is running - the agent is generating its version right now, and a status "
        "written by hand would contradict it. Wait for it to finish; pass --force to repair an "
        "experiment a stopped agent left running");
  }
  // A verdict needs two facts, checked from cheap to costly: the run has finished, and the
  // experiment has at least one version. If the run is unfinished the refusal comes after one
  // read, and hasVersions, which may page through the whole run, is not called.
  if (contains(experimentConclusions, next)) {
    // A failed read ends the check with its error, so an unknown run status refuses the write
    // instead of letting it through.
    std::string status = TRY(runStatus());
    if (!contains(discoveryRunFinishedStatuses, status)) {
      return Errorf(
          "the run is still %s, and the agent records verdicts as it works. Wait for the run to "
          "finish before marking it %s; --conclusion can be written now",
          status, next);
    }
    if (!TRY(hasVersions())) {
      return Errorf(
          "experiment has no versions, so nothing was measured to call it %s. Dismiss it with "
          "--archive if it is not worth running",
          next);
    }
    // Returns before the moves table below, so a verdict can be given from any status that got
    // past the running check, as long as the run and the versions allow it.
    return Ok();
  }
  // The table is keyed by the target status and lists the statuses it may be reached from, so the
  // lookup uses next and the list is searched for current. A target with no entry is not
  // restricted here. To allow a new move, add the source status to the target's list; the error
  // text is built from the same list.
  auto moves = experimentStatusMovesFrom.find(std::string(next));
  if (moves != experimentStatusMovesFrom.end() && !contains(moves->second, current)) {
    return Errorf("an experiment that is %s cannot be moved to %s; %s is reached from: %s", current,
                  next, next, lib::base::Join(moves->second, ", "));
  }
  return Ok();
}

// Answers from the experiment's own count when it has one, and otherwise searches the versions of
// its run page by page. A failed page read is returned as an error, not as "no versions".
lib::base::Result<bool> experimentHasVersions(const lib::base::Context& ctx,
                                              corvane::Strell& strell,
                                              const corvane::DiscoveryExperiment& e) {
  // A count of 0 is an answer too: it returns false at once, with no request.
  if (e.VersionCount) return *e.VersionCount > 0;
  corvane::ListDiscoveryParams p;
  p.PerPage = 100;
  corvane::PageWalk walk("versions");
  for (int64_t page = 1;; ++page) {
    p.Page = page;
    const corvane::PaginatedDiscoveryVersions got =
        TRY(Wrapf(strell.ListDiscoveryVersions(ctx, e.DiscoveryRunID, p),
                  "failed to read the run's versions: %w"));
    // When the reply carries no page number (0 or less), the number that was asked for is used
    // instead. The page goes to the walk before its documents are searched, so an error from the
    // walk stops the loop before the page is used.
    TRY(walk.Page(got.Page > 0 ? got.Page : page, "", got.Docs));
    for (const corvane::DiscoveryVersion& v : got.Docs) {
      // The listing covers the whole run, so versions of sibling experiments are in it as well and
      // have to be told apart by experiment id.
      if (v.ExperimentID == e.ID) return true;  // found: no need to read further
    }
    // An empty page ends the search even if the reply claims there is another one; otherwise a
    // service that kept saying so could hold the loop open.
    if (!got.HasNextPage || got.Docs.empty()) return false;
  }
}

// ---- the sub-commands

lib::cli::Command* newExperimentsListCmd() {
  auto* c = new lib::cli::Command("list <run-id>", "List experiments for a run");
  c->example =
      "  corvane discovery experiments list <run-id>\n"
      "  corvane discovery experiments list <run-id> --all";
  c->args = lib::cli::ExactArgs(1);
  // The flags are bound to fields of this object and read when the command runs, long after this
  // function has returned. The copy of the pointer captured by the run lambda keeps the object
  // alive until then. The create and update commands rely on the same arrangement.
  auto f = std::make_shared<experimentListFlags>();
  c->Flags().StringVar(&f->status, "status", "",
                       "Filter by status: " + lib::base::Join(experimentStatuses, ", "));
  kit::RegisterPageFlags(*c, &f->page);
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    // With --all the page number is left out of the check, since the listing is not limited to one
    // page then; the page size still matters.
    if (f->page.all) {
      TRY(cliio::ValidatePaging(cmd, "per-page"));
    } else {
      TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
    }
    // An empty status means no filter, so it is let through instead of being looked up among the
    // valid choices.
    if (!f->status.empty()) TRY(validateChoice("--status", f->status, experimentStatuses));
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    corvane::ListDiscoveryParams p;
    p.Status = f->status;
    p.PerPage = f->page.perPage;
    // Fetches one page by changing the page number in the shared parameters, so the status filter
    // and page size stay the same from page to page. It captures locals by reference and must not
    // outlive this call; FetchListing uses it before the lambda returns. The progress line starts
    // with page 2, so a one-page listing stays quiet.
    auto fetch = [&](int64_t page) -> lib::base::Result<corvane::PaginatedDiscoveryExperiments> {
      if (page > 1) cliio::Progressf("Fetching page %d...", page);
      p.Page = page;
      return Wrapf(s->Strell->ListDiscoveryExperiments(cmd.Ctx(), args[0], p),
                   "failed to fetch experiments: %w");
    };
    corvane::PaginatedDiscoveryExperiments result =
        TRY(kit::FetchListing<corvane::PaginatedDiscoveryExperiments>(f->page, fetch));
    return kit::Emit(result, [&] {
      if (result.Docs.empty()) {
        cliio::PrintMuted("No experiments found.");
        return;
      }
      std::ostream& out = cliio::Stdout();
      cliio::PrintTitle(Sprintf("Experiments (%d total)", result.TotalDocs));
      out << "\n";
      for (const corvane::DiscoveryExperiment& e : result.Docs) {
        // These parts go straight to the stream, not through a cliio print helper, so the id and
        // title from the service are passed through SafeLine here.
        out << statusIndicator(e.Status) << " " << cliio::SafeLine(e.ID) << "  "
            << cliio::SafeLine(e.Title) << "\n";
        // Pushes the line out before PrintMuted writes the next one, so the two keep their order
        // even if they do not share a buffer.
        out.flush();
        cliio::PrintMuted(Sprintf("  status=%s by=%s confidence=%s versions=%d", e.Status,
                                  e.CreatedBy, confidenceText(e.Confidence),
                                  e.VersionCount.value_or(0)));
        out << "\n";
      }
      out.flush();
      // The footer describes a single page, so it is left out when --all has gathered the pages
      // into one listing.
      if (!f->page.all) printPagination(result.Page, result.TotalPages, result.HasNextPage);
    });
  };
  return c;
}

lib::cli::Command* newExperimentsGetCmd() {
  auto* c = new lib::cli::Command("get <experiment-id>", "Show an experiment");
  c->example = "  corvane discovery experiments get <experiment-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = [](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const corvane::DiscoveryExperiment got =
        TRY(Wrapf(requireFound(s->Strell->GetDiscoveryExperiment(cmd.Ctx(), args[0])),
                  "failed to fetch experiment: %w"));
    return kit::Emit(got, [&] {
      cliio::PrintTitle("Discovery Experiment");
      cliio::Stdout() << "\n";
      printExperimentDetails(got);
      // The web address contains the project id, which is taken from the run, so the link costs a
      // second request. Without a configured deployment URL that request is not made. For project
      // P and run R the path parts are projects, P, discover, R, experiments.
      if (s->Config && !s->Config->DeploymentURL().empty()) {
        // The link is a courtesy: a failed run read leaves it out.
        auto run = requireFound(s->Strell->GetDiscoveryRun(cmd.Ctx(), got.DiscoveryRunID));
        if (run.ok()) {
          std::string url =
              s->Config->WebURL({"projects", run->ProjectID, "discover", run->ID, "experiments"});
          cliio::PrintWebURL(url);
        }
      }
    });
  };
  return c;
}

lib::cli::Command* newExperimentsCreateCmd() {
  auto* c = new lib::cli::Command("create <run-id>", "Create an experiment");
  c->example =
      "  corvane discovery experiments create <run-id> --title \"Caching\" \\\n"
      "    --hypothesis \"Caching the parsed config removes the re-parse on every request\"";
  c->args = lib::cli::ExactArgs(1);
  auto f = std::make_shared<experimentCreateFlags>();
  c->Flags().StringVar(&f->title, "title", "", "Experiment title (required)");
  c->Flags().StringVar(&f->hypothesis, "hypothesis", "", "Testable hypothesis (required)");
  c->Flags().StringArrayVar(&f->parents, "parent", {},
                            "Parent experiment ID this builds on (repeatable)");
  c->Flags().StringVar(
      &f->status, "status", "draft",
      "Initial status; only \"draft\" - an experiment that has not run has no verdict to record");
  c->Flags().StringVar(&f->createdBy, "created-by", "user", "Who proposed it (user, agent)");
  c->Flags().StringArrayVar(&f->metricFoc, "metric-focus", {},
                            "Metric names to focus on (repeatable)");
  (void)c->MarkFlagRequired("title");
  (void)c->MarkFlagRequired("hypothesis");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    // Handled by hand instead of with TRY so that the plain "not a valid choice" error can be
    // extended with when a verdict becomes possible and which command records it. The %w keeps the
    // original error in the chain.
    if (Status st = validateChoice("--status", f->status, experimentCreateStatuses); !st.ok()) {
      return Errorf(
          "%w. An experiment gets a verdict only after its versions have run and the run has "
          "finished - then 'corvane discovery experiments update <experiment-id> --status <%s>'",
          st.error(), lib::base::Join(experimentVerdictStatuses, "|"));
    }
    // Both choice checks come before the services are set up, so a mistyped flag fails without a
    // request.
    TRY(validateChoice("--created-by", f->createdBy, experimentCreators));
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    corvane::CreateDiscoveryExperimentParams p;
    p.Title = f->title;
    p.Hypothesis = f->hypothesis;
    p.Status = f->status;
    p.CreatedBy = f->createdBy;
    // Parent ids are passed on as typed; this command does not look them up, so any complaint
    // about an unknown parent has to come from the service.
    p.ParentExperimentIDs = f->parents;
    p.MetricFocus = f->metricFoc;
    const corvane::DiscoveryExperiment got =
        TRY(Wrapf(requireFound(s->Strell->CreateDiscoveryExperiment(cmd.Ctx(), args[0], p)),
                  "failed to create experiment: %w"));
    return kit::Emit(got, [&] {
      cliio::PrintSuccess("Experiment created!");
      cliio::Stdout() << "\n";
      printExperimentDetails(got);
    });
  };
  return c;
}

lib::cli::Command* newExperimentsUpdateCmd() {
  auto* c = new lib::cli::Command("update <experiment-id>", "Update an experiment");
  c->example =
      "  corvane discovery experiments update <experiment-id> --status validated \\\n"
      "    --conclusion \"Parse time fell by 9% in both readings\"";
  c->args = lib::cli::ExactArgs(1);
  auto f = std::make_shared<experimentUpdateFlags>();
  c->Flags().StringVar(&f->status, "status", "",
                       "New status: queued to approve it, or a verdict once it has run "
                       "(validated, refuted, inconclusive)");
  c->Flags().BoolVar(&f->archive, "archive", false,
                     "Put the experiment aside: it keeps its status and drops off the board");
  c->Flags().BoolVar(&f->unarchive, "unarchive", false, "Restore a dismissed experiment");
  c->Flags().StringVar(&f->title, "title", "", "New title");
  c->Flags().StringVar(&f->hypothesis, "hypothesis", "", "New hypothesis");
  c->Flags().StringVar(&f->conclusion, "conclusion", "", "Conclusion");
  c->Flags().BoolVarP(&f->force, "force", "f", false,
                      "Repair a stuck experiment - write a status the agent owns, or edit or "
                      "change one mid-run (a concluded experiment stays locked)");
  // The order matters. Checks that need only the flags come first, then the experiment is read,
  // then the guards judge its current status, and the single write comes last. A refusal at any
  // step therefore leaves the experiment unchanged.
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    if (f->archive && f->unarchive) {
      return Errorf("--archive and --unarchive are opposites; pass one");
    }
    // Tested before validateChoice so that the user is pointed to --archive instead of getting the
    // general answer for a wrong choice.
    if (f->status == "dismissed") {
      return Errorf(
          "there is no \"dismissed\" status: putting a proposal aside is dismissing it, with "
          "--archive");
    }
    if (!f->status.empty()) {
      TRY(validateChoice("--status", f->status, experimentStatuses));
      TRY(refuseAgentOwnedStatus(f->status, f->force));
    }
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const lib::base::Context& ctx = cmd.Ctx();
    // The guards below work from this copy: its status decides what may change, its run id finds
    // the run, and its version count may spare the search for versions.
    const corvane::DiscoveryExperiment current =
        TRY(Wrapf(requireFound(s->Strell->GetDiscoveryExperiment(ctx, args[0])),
                  "failed to read experiment: %w"));
    // Runs only when a text field is given. An update with nothing but --archive or --unarchive
    // passes neither this guard nor the status guards, so archiving does not depend on the current
    // status.
    if (!f->title.empty() || !f->hypothesis.empty() || !f->conclusion.empty()) {
      TRY(refuseFinishedEdit(current.Status, f->force));
    }
    if (!f->status.empty()) {
      // Takes no force argument, unlike the guards around it, so --force cannot change its answer.
      // It must stay ahead of refuseLiveStatusWrite, which lets a forced write through at once.
      TRY(refuseFinishedStatusWrite(current.Status, f->status));
      // Wrapped in a function so that the run is read only if the new status is a verdict. The
      // return type is spelled out because the body can return either a string or, through TRY, an
      // error.
      auto runStatus = [&]() -> lib::base::Result<std::string> {
        return TRY(Wrapf(requireFound(s->Strell->GetDiscoveryRun(ctx, current.DiscoveryRunID)),
                         "failed to read the experiment's run: %w"))
            .Status;
      };
      auto hasVersions = [&]() { return experimentHasVersions(ctx, *s->Strell, current); };
      TRY(refuseLiveStatusWrite(current.Status, f->status, runStatus, hasVersions, f->force));
    }
    corvane::UpdateDiscoveryExperimentParams p;
    p.Status = f->status;
    // Archived is assigned only when one of the flags was given. Writing p.Archived = f->archive
    // instead would turn every plain title edit into a request to unarchive.
    if (f->archive) p.Archived = true;
    if (f->unarchive) p.Archived = false;
    p.Title = f->title;
    p.Hypothesis = f->hypothesis;
    p.Conclusion = f->conclusion;
    const corvane::DiscoveryExperiment got =
        TRY(Wrapf(requireFound(s->Strell->UpdateDiscoveryExperiment(ctx, args[0], p)),
                  "failed to update experiment: %w"));
    return kit::Emit(got, [&] {
      cliio::PrintSuccess("Experiment updated!");
      cliio::Stdout() << "\n";
      printExperimentDetails(got);
    });
  };
  return c;
}

lib::cli::Command* newExperimentsDeleteCmd() {
  auto* c = new lib::cli::Command("delete <experiment-id>",
                                  "Delete an experiment that has no versions yet");
  c->example = "  corvane discovery experiments delete <experiment-id>";
  c->args = lib::cli::ExactArgs(1);
  // Unlike update, this reads nothing first and applies none of the status guards; the delete
  // request is sent directly.
  c->run = [](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    // Whether an experiment with versions may go is the service's decision.
    TRY(Wrapf(s->Strell->DeleteDiscoveryExperiment(cmd.Ctx(), args[0]),
              "failed to delete experiment: %w"));
    return kit::EmitDeleted("experiment", args[0], "Experiment deleted.");
  };
  return c;
}

}  // namespace

// The one function here visible outside the file; the builders above are in the unnamed namespace.
// A new sub-command needs its own builder and an AddCommand line here to be reachable.
lib::cli::Command* newExperimentsCmd() {
  auto* c = new lib::cli::Command("experiments", "Inspect and manage experiments");
  c->aliases = {"experiment", "exp"};
  c->long_ = "Inspect and manage the hypothesis-driven experiments within a discovery run.";
  c->AddCommand(newExperimentsListCmd());
  c->AddCommand(newExperimentsGetCmd());
  c->AddCommand(newExperimentsCreateCmd());
  c->AddCommand(newExperimentsUpdateCmd());
  c->AddCommand(newExperimentsDeleteCmd());
  return c;
}

}  // namespace commands::discovery
