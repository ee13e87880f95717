// The `issues` group with its sub-commands in their fixed order; `issues
// list` and `issues get`: the board as the platform filters and sorts it,
// and one issue in full, with rule IDs turned into labels.

#include <cmath>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Builds the issues command group and implements its two reading commands, the filtered list and
// the single-issue view. Flag values are parsed into file-level variables, which the run functions
// check and copy into request parameters. Both commands hand their result to kit::Emit together
// with a callback that prints the text form. Rule labels are looked up inside that callback, and a
// failed lookup costs only the labels, not the command. Two helpers outside the anonymous
// namespace build an issue's web address and add flag advice to certain API errors.
std::string issuesListProjectID, issuesListRule, issuesListSeverity, issuesListStatus,
    issuesListValidity, issuesListFixStatus, issuesListLane, issuesListSyncStatus,
    issuesListComplexity, issuesListPathPrefix, issuesListSort, issuesListOrder;
kit::PageFlags issuesListPage;

// "all" is a word of the command line only: runIssuesList leaves the status filter unset for it.
const std::vector<std::string> kListStatuses = {"open", "closed", "all"};

// Rule labels by rule ID; complete only when every rule was read.
struct ruleNames {
  // Filled page by page, so after a failed or shortened read it holds only the rules seen so far.
  std::map<std::string, std::string> labels;
  // Lets ruleLabel tell a rule that no longer exists from one that was merely not read.
  bool complete = false;
};

// Joins display ID and name, as in "R-12: No raw SQL". A rule without a name becomes "R-12:
// Untitled Rule", and one without a display ID shows the name alone, so the label is not empty in
// any case.
std::string ruleDisplayName(const corvane::MaintainRule& r) {
  std::string name = r.Name.empty() ? "Untitled Rule" : r.Name;
  return r.DisplayID.empty() ? name : r.DisplayID + ": " + name;
}

// With 100 rules a page this caps the lookup at 5000 rules. Past the cap the table stays
// incomplete, and an unknown rule shows as its ID rather than as removed.
constexpr int kRuleLabelPages = 50;

// Reads the project's rules page by page into a table. An empty wanted reads them all; otherwise
// reading stops at the page that holds the wanted rule. A failure is not returned to the caller:
// it is noted, and the labels gathered so far are kept.
ruleNames ruleLabels(const lib::base::Context& ctx, const corvane::Services& svc,
                     const std::string& projectID, const std::string& wanted) {
  ruleNames out;
  // No project means no rules to ask for; the empty, incomplete table makes ruleLabel fall back to
  // plain IDs.
  if (projectID.empty()) return out;
  for (int page = 1; page <= kRuleLabelPages; ++page) {
    auto got = svc.Maintain->ListRules(ctx, projectID, page, 100);
    if (!got.ok()) {
      cliio::Progressf("Note: showing rule IDs, not names (%v)", got.error());
      return out;
    }
    for (const corvane::MaintainRule& r : got->Docs) out.labels[r.ID] = ruleDisplayName(r);
    // Returns with complete still false, since rules on later pages are unknown. That is enough
    // for a caller that needs one label.
    if (!wanted.empty() && out.labels.count(wanted)) return out;  // the rest was not read
    // Only reaching the end of the list marks the table complete. An empty page counts as the end
    // even if the server announces another.
    if (!got->HasNextPage || got->Docs.empty()) {
      out.complete = true;
      return out;
    }
  }
  return out;
}

// Claims a rule was removed only when the whole list was read without finding it; after a partial
// read the bare ID is shown, because the rule may be on an unread page.
std::string ruleLabel(const ruleNames& t, const std::string& id) {
  auto it = t.labels.find(id);
  if (it != t.labels.end() && !it->second.empty()) return it->second;
  if (t.complete) return "Rule removed (" + id + ")";
  return id;
}

// Turns the recorded source of completion into words for the reader; a value not known here is
// shown as it came.
std::string completedByLabel(const std::string& source) {
  if (source == "fix") return "fix agent";
  if (source == "manual") return "hand (Corvane will not fix it again)";
  if (source == "local_agent") return "an agent in your checkout";
  return source;
}

void printIssues(const lib::base::Context& ctx, const corvane::Services& svc,
                 const std::string& projectID, const corvane::PaginatedMaintainIssues& page) {
  if (page.Docs.empty()) {
    cliio::PrintMuted("No issues found.");
    return;
  }
  // One lookup serves the whole page, so the loop stops at the first issue with a rule. If no
  // issue has one, no rule request is made.
  ruleNames rules;
  for (const auto& i : page.Docs) {
    if (!i.RuleID.empty()) {
      rules = ruleLabels(ctx, svc, projectID, "");
      break;
    }
  }
  cliio::PrintTitle(Sprintf("Issues (%d total)", page.TotalDocs));
  std::ostream& out = cliio::Stdout();
  out << "\n";
  for (const corvane::MaintainIssue& i : page.Docs) {
    out << severityGlyph(i.Severity) << " "
        << cliio::ValueStyle.Render(cliio::SafeLine(displayOrID(i.DisplayID, i.ID))) << "  "
        << cliio::SafeLine(i.Name) << "\n";
    std::string location = i.FilePath;
    if (!i.FilePath.empty() && i.LineStart > 0)
      location = Sprintf("%s:%d", i.FilePath, i.LineStart);
    std::string meta = "status=" + i.Status;
    if (!i.Lane.empty()) meta += " lane=" + i.Lane;
    if (!i.Validity.empty()) meta += " validity=" + i.Validity;
    if (!i.FixStatus.empty()) meta += " fix=" + i.FixStatus;
    if (!location.empty()) meta += " " + location;
    // Flushed so that this issue's heading is out before the helpers below print its details.
    out.flush();
    cliio::PrintMuted("  " + meta);
    if (!i.RuleID.empty()) cliio::PrintLabelValueMuted("  rule", ruleLabel(rules, i.RuleID));
    cliio::PrintLabelValueMuted("  id", i.ID);
  }
  out << "\n";
  out.flush();
  printPageFooter(page.Page, page.TotalPages, page.HasNextPage);
}

Status runIssuesList(lib::cli::Command& cmd, const lib::cli::Args&) {
  // The paging, status and lane checks run before the project is opened, so a mistyped flag fails
  // without a lookup.
  TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
  // The flag defaults to "open", so an empty value arises when the user passes one explicitly, and
  // it then means every status.
  std::string status = issuesListStatus.empty() ? "all" : issuesListStatus;
  TRY(kit::ValidateChoice("--status", status, kListStatuses));
  if (!issuesListLane.empty()) TRY(kit::ValidateChoice("--lane", issuesListLane, boardLanes));
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, issuesListProjectID, kit::ForRead));
  corvane::ListMaintainIssuesParams params;
  // The rule given on the command line is resolved within the project, so this has to follow
  // BeginOnProject.
  if (!issuesListRule.empty()) {
    params.RuleID = TRY(s.svc->Maintain->ResolveRuleID(ctx, s.projectID, issuesListRule));
  }
  params.Severity = issuesListSeverity;
  // For "all" the field keeps its default, and no status is set on the request.
  if (status != "all") params.Status = status;
  params.Validity = issuesListValidity;
  params.FixStatus = issuesListFixStatus;
  params.Lane = issuesListLane;
  params.SyncStatus = issuesListSyncStatus;
  params.ComplexityOfFix = issuesListComplexity;
  params.PathPrefix = issuesListPathPrefix;
  params.Sort = issuesListSort;
  params.SortOrder = issuesListOrder;
  // The default direction applies only together with a sort field; an order given without one is
  // passed on unchanged.
  if (!issuesListSort.empty() && issuesListOrder.empty()) params.SortOrder = "desc";
  params.PerPage = issuesListPage.perPage;
  cliio::Progressf("Fetching issues...");
  // The callback changes only the page number in the shared params, so the filters and sort order
  // are the same on each page fetched.
  auto result =
      TRY(fetchListing<corvane::PaginatedMaintainIssues>(issuesListPage, [&](int64_t page) {
        params.Page = page;
        return s.svc->Maintain->ListIssues(ctx, s.projectID, params);
      }));
  return kit::Emit(result, [&] { printIssues(ctx, *s.svc, s.projectID, result); });
}

// Prints the issue as labelled rows. ID, name, severity and status are printed regardless, while
// rows made through the two lambdas disappear when their value is empty, so an untriaged issue
// shows no blank fields.
void printIssueDetails(const corvane::Services& svc, const corvane::MaintainIssue& i,
                       const ruleNames& rules) {
  cliio::PrintTitle("Issue " + displayOrID(i.DisplayID, i.ID));
  blankLine();
  auto row = [](const char* label, const std::string& value) {
    if (!value.empty()) cliio::PrintLabelValue(label, value);
  };
  auto muted = [](const char* label, const std::string& value) {
    if (!value.empty()) cliio::PrintLabelValueMuted(label, value);
  };
  cliio::PrintLabelValue("ID", i.ID);
  muted("Display ID", i.DisplayID);
  cliio::PrintLabelValue("Name", i.Name);
  row("Description", i.Description);
  cliio::PrintLabelStyled("Severity", severityGlyph(i.Severity));
  cliio::PrintLabelStyled("Status", cliio::StatusBadge(cliio::SafeLine(i.Status)));
  row("Lane", i.Lane);
  row("Can Move To", lib::base::Join(i.AllowedTransitions, ", "));
  row("Validity", i.Validity);
  row("Fix Status", i.FixStatus);
  if (!i.DoneSource.empty()) row("Completed By", completedByLabel(i.DoneSource));
  row("Sync Status", i.SyncStatus);
  row("Fix Complexity", i.ComplexityOfFix);
  row("Fix Size", i.SizeOfFix);
  // Confidence is a fraction shown as a rounded percentage: 0.875 becomes 87.5 and prints as 88%.
  // Zero or less omits the row.
  if (i.Confidence > 0) {
    row("Confidence", Sprintf("%d%%", static_cast<int64_t>(std::lround(i.Confidence * 100))));
  }
  if (!i.FilePath.empty()) {
    // With a positive start line the range is shown, as in "src/a.cpp:10-14"; otherwise the path
    // stands alone.
    row("Location",
        i.LineStart > 0 ? Sprintf("%s:%d-%d", i.FilePath, i.LineStart, i.LineEnd) : i.FilePath);
  }
  if (!i.RuleID.empty()) row("Rule", ruleLabel(rules, i.RuleID));
  muted("Scan ID", i.ScanID);
  row("Changeset ID", i.ChangesetID);
  row("Fix Chat ID", i.FixChatID);
  row("PR", i.PrURL);
  muted("Created", i.CreatedAt);
  muted("Updated", i.UpdatedAt);
  cliio::PrintWebURL(issueWebURL(svc, i));
}

Status runIssuesGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string id = TRY(resolveIssue(ctx, *svc, kit::ForRead, issueRefProject, args[0]));
  cliio::Progressf("Fetching issue...");
  corvane::MaintainIssue issue = TRY(svc->Maintain->GetIssue(ctx, id));
  return kit::Emit(issue, [&] {
    ruleNames rules;
    // The project comes from the issue itself, not from the flag, because an issue named by UUID
    // may be asked for without one. Passing the rule ID lets the lookup stop as soon as that rule
    // turns up.
    if (!issue.RuleID.empty()) rules = ruleLabels(ctx, *svc, issue.ProjectID, issue.RuleID);
    printIssueDetails(*svc, issue, rules);
  });
}

}  // namespace

// Returns an empty string when the issue has no project or the services carry no configuration,
// since the address needs both.
std::string issueWebURL(const corvane::Services& svc, const corvane::MaintainIssue& issue) {
  if (issue.ProjectID.empty() || !svc.Config) return "";
  return svc.Config->WebURL({"projects", issue.ProjectID, "maintain", "issues", "id", issue.ID});
}

// Adds the flag to pass when a 422 response complains about a missing script or runner; other
// errors come back unchanged. The original is wrapped with %w, so its status can still be examined
// by callers.
lib::base::Error withDiscoveryFixRemedy(const lib::base::Error& err) {
  if (corvane::APIStatusCode(err) != 422) return err;
  std::string text = corvane::HumanizeError(err);
  // The script is tested first, so a message that mentions both fields gets only the script
  // advice.
  if (text.find("scriptId") != std::string::npos) {
    return Errorf("%w\n\nPass --script <name-or-id>, or --execution-mode skip.", err);
  }
  if (text.find("runnerName") != std::string::npos) {
    return Errorf("%w\n\nPass --runner <name>, or --execution-mode skip.", err);
  }
  return err;
}

// Binds the list flags to the variables runIssuesList reads. Most filter values are passed on
// unchecked, with their choices named in the help only; status and lane are checked before use.
lib::cli::Command* newIssuesListCmd() {
  auto* c = new lib::cli::Command("list", "List issues on the board");
  c->long_ = R"(List a project's issues, with filters for severity, status, and triage state.

Open issues only, as the board shows them. Archived issues are closed: ask for
them with --status closed, or for everything with --status all.)";
  c->example = R"(  # Open issues for a project
  corvane maintain issues list --project <project-id>

  # Including the archive
  corvane maintain issues list --project <project-id> --status all

  # Only high-severity, still-open issues from one rule
  corvane maintain issues list --project <project-id> --rule <rule-id> \
    --severity high --status open

  # Confirmed true positives with no fix attempted yet, largest first
  corvane maintain issues list --project <project-id> \
    --validity true_positive --fix-status not_set --sort size_of_fix

  # What is waiting in the Triaged lane (the board shows open issues only)
  corvane maintain issues list --project <project-id> \
    --lane triaged --status open

  # Every page at once
  corvane maintain issues list --project <project-id> --all)";
  kit::RequiredProjectFlag(*c, &issuesListProjectID);
  auto& f = c->Flags();
  f.StringVar(&issuesListRule, "rule", "", "Filter by rule ID");
  f.StringVar(&issuesListSeverity, "severity", "",
              "Filter by severity (critical|high|medium|low|info)");
  f.StringVar(&issuesListStatus, "status", "open",
              "Filter by status (open|closed|all; closed is the archive)");
  f.StringVar(&issuesListValidity, "validity", "",
              "Filter by triage validity (true_positive|false_positive|not_set)");
  f.StringVar(&issuesListFixStatus, "fix-status", "",
              "Filter by fix status (not_set|pending|in_progress|done|failed|cancelled)");
  // The help is built from boardLanes, the same list the check uses, so the two cannot drift
  // apart.
  f.StringVar(&issuesListLane, "lane", "", "Board lane (" + lib::base::Join(boardLanes, "|") + ")");
  f.StringVar(&issuesListSyncStatus, "sync-status", "",
              "Filter by sync status (current|outdated|obsolete)");
  f.StringVar(&issuesListComplexity, "complexity", "",
              "Filter by fix complexity (small|medium|large)");
  f.StringVar(&issuesListPathPrefix, "path-prefix", "",
              "Filter to issues under a file path prefix");
  f.StringVar(&issuesListSort, "sort", "",
              "Sort field (severity|size_of_fix|complexity_of_fix|confidence|updated_at)");
  f.StringVar(&issuesListOrder, "order", "", "Sort order (asc|desc; default desc with --sort)");
  kit::RegisterPageFlags(*c, &issuesListPage);
  c->run = runIssuesList;
  return c;
}

lib::cli::Command* newIssuesGetCmd() {
  auto* c = new lib::cli::Command("get <issue-id>", "Show one issue in full");
  c->long_ =
      "Show all details of a single issue, by UUID or by display id.\n\nA display id (ISS-143) "
      "is looked up in the project given with -p.";
  c->example =
      "  corvane maintain issues get 6f1c2d3e-4a5b-6c7d-8e9f-0a1b2c3d4e5f\n  corvane maintain "
      "issues get ISS-143 -p my-service";
  // Guarantees the args[0] that runIssuesGet reads.
  c->args = lib::cli::ExactArgs(1);
  kit::ProjectFlag(*c, &issueRefProject, kIssuesRefUsage);
  c->run = runIssuesGet;
  return c;
}

// Assembles the group from commands built across the maintain code. The order of these calls is
// the group's fixed order, so a new command belongs where it should appear.
lib::cli::Command* newIssuesCmd() {
  auto* c = new lib::cli::Command("issues", "List, triage, and fix issues");
  c->long_ = "Browse the issue board and triage or fix its findings.";
  c->AddCommand(newIssuesListCmd());
  c->AddCommand(newIssuesGetCmd());
  c->AddCommand(newIssuesConfirmCmd());
  c->AddCommand(newIssuesFalsePositiveCmd());
  c->AddCommand(newIssuesArchiveCmd());
  c->AddCommand(newIssuesUnarchiveCmd());
  c->AddCommand(newIssuesFixCmd());
  c->AddCommand(newIssuesPromptCmd());
  c->AddCommand(newIssuesPublishCmd());
  c->AddCommand(newIssuesPRCmd());
  c->AddCommand(newIssuesFixRunsCmd());
  c->AddCommand(newIssuesTransitionCmd());
  c->AddCommand(newIssuesTransitionsCmd());
  c->AddCommand(newIssuesLocalFixCmd());
  c->AddCommand(newIssuesCancelCmd());
  c->AddCommand(newIssuesEditCmd());
  c->AddCommand(newIssuesResetTriageCmd());
  return c;
}

}  // namespace commands::maintain
