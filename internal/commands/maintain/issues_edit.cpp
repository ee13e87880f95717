// The batch updates of the board: confirm, false-positive, archive,
// unarchive, reset-triage and edit, through one routine that reports what
// it changed and stops at the first refusal.

#include <functional>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Applies one and the same change to a batch of issues, for the triage commands and for edit. Each
// command is described by the update it sends, the word it reports and an optional rule for
// skipping issues; a shared routine resolves the references, applies the rule, sends the updates
// in order and reports them. The simple commands come from one builder, while edit assembles its
// update from its own flags. All of them share the project flag used to resolve display IDs.
std::string issuesEditName, issuesEditSeverity, issuesEditSize, issuesEditComplexity;

// A reason to leave the issue alone, or empty.
using skipRule = std::function<std::string(const corvane::MaintainIssue&)>;

// Only "closed" is skipped, which lets a batch that broke off be run again: issues archived the
// first time are named and passed over.
std::string skipArchived(const corvane::MaintainIssue& i) {
  if (i.Status != "closed") return "";
  return Sprintf("%s is already archived, so it was left as it is.",
                 displayOrID(i.DisplayID, i.ID));
}

// Skips only an issue known to be "open"; any other status goes on to the update.
std::string skipNotArchived(const corvane::MaintainIssue& i) {
  if (i.Status != "open") return "";
  return Sprintf("%s is not archived, so it was left as it is.", displayOrID(i.DisplayID, i.ID));
}

// A read failure that must stop the batch rather than be worked around.
bool stopsBatch(const lib::base::Context& ctx, const lib::base::Error& err) {
  // An interrupt or an expired deadline would fail the following requests as well, so it ends the
  // batch.
  if (ctx.Err() || lib::base::Is(err, lib::base::ErrCanceled) ||
      lib::base::Is(err, lib::base::ErrDeadlineExceeded)) {
    return true;
  }
  // A rejected key or missing permission also ends it. Other failures, such as a 500, return
  // false, and the caller then updates without the check.
  int status = corvane::APIStatusCode(err);
  return status == 401 || status == 403;
}

// Works in two passes: first it decides for all issues which ones to update, then it sends the
// updates. A check that stops the batch therefore returns before anything was changed. The updates
// are not rolled back on a later failure, which is why those already made are still reported.
Status applyCheckedIssueUpdate(lib::cli::Command& cmd, const lib::cli::Args& args,
                               const corvane::UpdateMaintainIssue& update,
                               const std::string& action, const skipRule& skip) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  ResolvedIssues refs = TRY(resolveIssueRefsForWriteTyped(ctx, *svc, issueRefProject, args));
  std::vector<std::string> todo;
  for (const std::string& id : refs.ids) {
    // Without a rule the issue is not read beforehand, which saves one request per issue.
    if (!skip) {
      todo.push_back(id);
      continue;
    }
    auto current = svc->Maintain->GetIssue(ctx, id);
    if (!current.ok()) {
      if (stopsBatch(ctx, current.error())) return current.error();
      // The check only avoids needless updates, so a failure to read the issue does not block the
      // change the user asked for.
      cliio::Progressf("Couldn't check %s first, so updating it anyway.", refs.Name(id));
      todo.push_back(id);
      continue;
    }
    if (std::string reason = skip(*current); !reason.empty()) {
      cliio::Progressf("%s", reason);
      continue;
    }
    todo.push_back(id);
  }

  std::vector<corvane::MaintainIssue> updated;
  // Holds the first refused update. It stays empty when all succeed, and is then returned as
  // success, also when every issue was skipped.
  lib::base::Error failure;
  for (const std::string& id : todo) {
    cliio::Progressf("Updating issue %s...", refs.Name(id));
    auto got = svc->Maintain->UpdateIssue(ctx, id, update);
    if (!got.ok()) {
      failure = Errorf("failed to update issue %s: %w", refs.Name(id), got.error());
      // Later issues are not tried. With A, B and C where B is refused, A is reported as changed,
      // C is left alone and the error names B.
      break;
    }
    updated.push_back(std::move(*got));
  }
  // JSON is written only for a batch without failures. If every issue was skipped, it is an empty
  // list.
  if (cliio::jsonOutput && !failure) return cliio::EmitJSON(updated);
  for (const corvane::MaintainIssue& i : updated) {
    std::string line = Sprintf("%s %s", displayOrID(i.DisplayID, i.ID), action);
    if (cliio::jsonOutput) {
      cliio::Progressf("%s", line);  // standard output stays empty for a broken batch
    } else {
      cliio::PrintSuccess(line);
    }
  }
  return failure;
}

// Builds an update with at most two fields. Callers pass an empty string for the one their command
// leaves alone. Both parameters are strings, so swapping status and validity would still compile.
corvane::UpdateMaintainIssue triage(std::string status, std::string validity) {
  corvane::UpdateMaintainIssue u;
  u.Status = std::move(status);
  u.Validity = std::move(validity);
  return u;
}

// Builds a complete command from its texts, update and skip rule. A null alias means none, and a
// null skip becomes an empty function, which applyCheckedIssueUpdate takes as no check.
lib::cli::Command* batchCmd(const char* use, const char* alias, const char* shortHelp,
                            const char* longHelp, const char* example,
                            corvane::UpdateMaintainIssue update, const char* action,
                            skipRule skip) {
  auto* c = new lib::cli::Command(use, shortHelp);
  if (alias) c->aliases = {alias};
  c->long_ = longHelp;
  c->example = example;
  c->args = lib::cli::MinimumNArgs(1);
  kit::ProjectFlag(*c, &issueRefProject, kIssuesRefUsage);
  std::string word = action;
  // Everything is captured by value, because the command runs long after this function has
  // returned; that is also why the action text is copied into a string first.
  c->run = [update, word, skip](lib::cli::Command& cmd, const lib::cli::Args& args) {
    return applyCheckedIssueUpdate(cmd, args, update, word, skip);
  };
  return c;
}

Status runIssuesEdit(lib::cli::Command& cmd, const lib::cli::Args& args) {
  // An empty value counts as not given, so passing --name "" alone is refused here, before any
  // request.
  if (issuesEditName.empty() && issuesEditSeverity.empty() && issuesEditSize.empty() &&
      issuesEditComplexity.empty()) {
    return Errorf(
        "nothing to edit: pass at least one of --name, --severity, --size or --complexity");
  }
  // Each value is checked only when given, and all of them before the first issue is touched, so a
  // bad choice cannot leave a batch half edited.
  if (!issuesEditSeverity.empty()) {
    TRY(kit::ValidateChoice("--severity", issuesEditSeverity, issueSeverities));
  }
  if (!issuesEditSize.empty()) TRY(kit::ValidateChoice("--size", issuesEditSize, issueFixSizes));
  if (!issuesEditComplexity.empty()) {
    TRY(kit::ValidateChoice("--complexity", issuesEditComplexity, fixComplexities));
  }
  // Status and validity are not set here, which keeps an edit apart from the triage commands.
  corvane::UpdateMaintainIssue u;
  u.Name = issuesEditName;
  u.Severity = issuesEditSeverity;
  u.SizeOfFix = issuesEditSize;
  u.ComplexityOfFix = issuesEditComplexity;
  // No skip rule, so archived issues are edited like the others.
  return applyCheckedIssueUpdate(cmd, args, u, "edited", nullptr);
}

}  // namespace

// Sets the verdict only; the empty status leaves the issue on the board or in the archive as it
// was.
lib::cli::Command* newIssuesConfirmCmd() {
  return batchCmd("confirm <issue-id>...", nullptr, "Mark issues as true positives",
                  "Confirm one or more issues as genuine (validity = true_positive).",
                  "  corvane maintain issues confirm <issue-id>\n  corvane maintain issues "
                  "confirm <issue-id-1> <issue-id-2>",
                  triage("", "true_positive"), "confirmed", nullptr);
}

// Sets status and verdict in one update. There is no skip rule, because an issue that is already
// archived may still need the verdict.
lib::cli::Command* newIssuesFalsePositiveCmd() {
  return batchCmd("false-positive <issue-id>...", "dismiss",
                  "Mark issues as false positives, which also archives them",
                  R"(Mark one or more issues as false positives (validity = false_positive,
status = closed). This is the Web UI's False positive action, and like it, it
also archives the issues; 'issues unarchive' puts them back on the board.)",
                  "  corvane maintain issues false-positive <issue-id>\n  corvane maintain issues "
                  "false-positive <issue-id-1> <issue-id-2>",
                  triage("closed", "false_positive"), "marked as a false positive", nullptr);
}

// The verdict is left empty so that archiving does not judge the issue.
lib::cli::Command* newIssuesArchiveCmd() {
  return batchCmd("archive <issue-id>...", "close",
                  "Archive issues, leaving their triage unchanged",
                  R"(Archive one or more issues: take them off the board without judging them
true or false (won't fix, duplicate, obsolete). This is the UI's Archive action -
an archived issue is one whose status is closed. It keeps its lane and validity,
cannot be moved or fixed until it is unarchived, and is listed with
'issues list --status closed'. An issue already archived is left as it is and
named on stderr, and the rest are archived, so a batch that stopped partway can
be run again.)",
                  "  corvane maintain issues archive <issue-id>\n  corvane maintain issues archive "
                  "<issue-id-1> <issue-id-2>",
                  triage("closed", ""), "archived", skipArchived);
}

// The counterpart of archive: it sends only the status, so a false-positive verdict survives it.
lib::cli::Command* newIssuesUnarchiveCmd() {
  return batchCmd(
      "unarchive <issue-id>...", "reopen", "Put archived issues back on the board",
      R"(Unarchive one or more issues (status back to open). They return to the lane
they were archived from, with their triage as it was. Also the way back for an
issue marked as a false positive, which keeps that verdict: clear it with
'issues reset-triage', in either order. An issue that is not archived is left
as it is and named on stderr, and the rest are unarchived.)",
      "  corvane maintain issues unarchive <issue-id>\n  corvane maintain issues unarchive "
      "<issue-id-1> <issue-id-2>",
      triage("open", ""), "unarchived", skipNotArchived);
}

// Sends the explicit value not_set, since an empty string is what the other commands use for a
// field they leave alone. The status is not sent, so an archived issue stays archived.
lib::cli::Command* newIssuesResetTriageCmd() {
  return batchCmd("reset-triage <issue-id>...", "untriage", "Clear an issue's triage verdict",
                  R"(Put an issue back to undecided (validity = not_set).

This is the way back from a wrong 'issues false-positive'. Unarchiving a
false-positive issue returns it to the board but keeps the verdict, and so
does moving it to untriaged: the board reads untriaged as a backlog lane,
which holds false positives too. Only this clears the verdict.

Undoing a confirm needs no special command - 'issues transition <id> --to
untriaged' already clears it - but this works for that too.

A false-positive issue is also archived, and clearing the verdict does not
put it back on the board: run 'issues unarchive' for that, in either order.

The board's Undo is disabled on an archived issue - canResetTriage is false
once the issue is closed - which is why a false positive could not be undone
there. The API does not enforce the affordance, so this clears the verdict
anyway.)",
                  R"(  # Undo a false positive: back on the board, and undecided again
  corvane maintain issues unarchive ISS-143 --project <project-id>
  corvane maintain issues reset-triage ISS-143 --project <project-id>

  # Several at once
  corvane maintain issues reset-triage <issue-id-1> <issue-id-2>)",
                  triage("", "not_set"), "triage cleared", nullptr);
}

// Built by hand rather than through batchCmd, because its update is known only once the flags have
// been parsed.
lib::cli::Command* newIssuesEditCmd() {
  auto* c =
      new lib::cli::Command("edit <issue-id>...", "Correct an issue's severity, estimates or name");
  c->long_ = R"(Change what a scan recorded about an issue, without touching its triage.

A scan reads the severity and estimates the work from the code it found; both
are a judgement a reader may disagree with. Editing them changes how the issue
sorts and reads, not whether it is genuine - use 'issues confirm',
'issues false-positive' and 'issues reset-triage' for that.

This goes further than the board, on purpose. The board edits severity and
complexity from the issue's own page and disables both once the issue is
archived (canEditSeverity, canEditComplexity); --name and --size have no
control there at all. The API takes all four either way, archived or not, and
the CLI sends them.

At least one of --name, --severity, --size or --complexity is required. Every
issue named gets the same edit.)";
  c->example = R"(  # Raise a finding the scan under-rated
  corvane maintain issues edit ISS-143 --severity critical --project <project-id>

  # Correct the estimate and the name together
  corvane maintain issues edit <issue-id> --size large --complexity large \
    --name "Parses the response twice on the retry path"

  # The same edit on several issues
  corvane maintain issues edit ISS-7 ISS-9 --severity low --project <project-id>)";
  c->args = lib::cli::MinimumNArgs(1);
  kit::ProjectFlag(*c, &issueRefProject, kIssuesRefUsage);
  auto& f = c->Flags();
  f.StringVar(&issuesEditName, "name", "", "New issue name");
  // The choices in the help come from the same lists runIssuesEdit checks against, so a value
  // added there shows up in both.
  f.StringVar(&issuesEditSeverity, "severity", "",
              "New severity (" + lib::base::Join(issueSeverities, "|") + ")");
  f.StringVar(&issuesEditSize, "size", "",
              "New estimated size of the fix (" + lib::base::Join(issueFixSizes, "|") + ")");
  f.StringVar(
      &issuesEditComplexity, "complexity", "",
      "New estimated complexity of the fix (" + lib::base::Join(fixComplexities, "|") + ")");
  c->run = runIssuesEdit;
  return c;
}

}  // namespace commands::maintain
