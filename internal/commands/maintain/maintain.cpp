// The `maintain` group: its help and the order of its sub-groups, the
// vocabularies the commands check flags against, and the shared rendering.

#include "internal/commands/maintain/maintain.h"

#include "internal/cliio/cliio.h"
#include "internal/commands/maintain/commands.h"
#include "lib/base/fmt.h"

namespace commands::maintain {

// Supplies the pieces the maintain commands share and the root of their command tree. The first
// call to Cmd runs Build, which sets the long help and registers a callback; the sub-commands come
// into being when that callback runs. The helpers between keep no state: they match status and
// severity words exactly, case included, and give unknown words a fallback instead of an error.
const std::vector<std::string> boardLanes = {"untriaged", "triaged", "in_progress", "done"};
const std::vector<std::string> issueSeverities = {"critical", "high", "medium", "low", "info"};
const std::vector<std::string> issueFixSizes = {"small", "medium", "large"};
// Holds the same words as issueFixSizes but is a separate list, so a change to one leaves the
// other as it was.
const std::vector<std::string> fixComplexities = {"small", "medium", "large"};
const std::vector<std::string> issuePromptTargets = {"local_agent", "platform"};
const std::vector<std::string> scanOrigins = {"agentic", "manual"};
const std::vector<std::string> transitionSources = {"manual", "local_agent"};

// Any other status, the empty string and "cancelled" included, gets the muted circle, although
// runEnded counts "cancelled" as ended.
std::string runStatusGlyph(std::string_view status) {
  if (status == "done") return cliio::SuccessStyle.Render("✓");
  if (status == "failed") return cliio::ErrorStyle.Render("✗");
  if (status == "in_progress") return cliio::WarningStyle.Render("●");
  return cliio::MutedStyle.Render("○");
}

// The style is chosen from the raw severity, while the text printed is what SafeLine returned. An
// unknown severity still shows its word, in the plain value style.
std::string severityGlyph(std::string_view severity) {
  std::string word = cliio::SafeLine(severity);
  if (severity == "critical" || severity == "high") return cliio::ErrorStyle.Render(word);
  if (severity == "medium") return cliio::WarningStyle.Render(word);
  if (severity == "low" || severity == "info") return cliio::MutedStyle.Render(word);
  return cliio::ValueStyle.Render(word);
}

void blankLine() {
  cliio::Stdout() << "\n";
  // Without the flush the newline could sit in the buffer and appear after text written later to
  // another stream, such as stderr.
  cliio::Stdout().flush();
}

// With zero or one page nothing is printed, even if hasNext is true. For page 2 of 5 with hasNext
// set, the lines are "Page 2 of 5" and a hint naming --page 3.
void printPageFooter(int64_t page, int64_t totalPages, bool hasNext) {
  if (totalPages < 2) return;
  cliio::PrintMuted(lib::base::Sprintf("Page %d of %d", page, totalPages));
  if (hasNext) {
    cliio::PrintMuted(lib::base::Sprintf("Use --page %d (or --all) to see more", page + 1));
  }
}

std::string displayOrID(const std::string& displayID, const std::string& id) {
  return displayID.empty() ? id : displayID;
}

// A status not listed here counts as still running, so a new final status has to be added or its
// runs never read as ended.
bool runEnded(std::string_view status) {
  return status == "done" || status == "failed" || status == "cancelled";
}

namespace {

// A raw string: line breaks and indentation reach the help as typed, and a closing parenthesis
// directly followed by a double quote would end it early.
const char* const kMaintainLong = R"(Continuously find and fix code-health issues in a project.

Maintain (backed by the code-tolvar service) audits a project against a set
of rules, records each finding as an issue, and helps you triage and fix
them. The typical flow is:

  1. RULES   Author or import the rules that define what to look for
             corvane maintain rules defaults --all
             corvane maintain rules import-defaults --project <p> --rule <id>
             corvane maintain rules create --project <p> --markdown-file rule.md
             corvane maintain chat --project <p> -m "create a rule that ..."

  2. SCANS   Run a scan against one or more rules to surface issues
             corvane maintain scans run --project <p> --rule <rule-id>

  3. ISSUES  Review the findings on the issue board
             corvane maintain issues list --project <p> --severity high

  4. TRIAGE  Confirm true positives, mark false positives, archive the rest
             corvane maintain issues confirm <issue-id>
             corvane maintain issues false-positive <issue-id>
             corvane maintain issues archive <issue-id>

  5. FIX     Let the fix agent resolve confirmed issues into a changeset,
             or export a prompt for an external coding agent
             corvane maintain issues fix <issue-id>
             corvane maintain issues prompt <issue-id> --project <p>

  6. SHIP    Publish a fix changeset to a branch, and/or open a pull request
             corvane maintain issues publish <issue-id> --project <p>
             corvane maintain issues pr <issue-id> --project <p>

As the codebase moves on, a sync recomputes issues that may now be outdated
or already resolved (corvane maintain syncs run --project <p>).

Every issue and rule carries a human-friendly display ID (ISS-143, RUL-7).
Commands take either that or the UUID. A display ID is looked up in one
project, so pass -p with it:

    corvane maintain issues get ISS-143 -p my-service
    corvane maintain rules delete RUL-7 --project my-service)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("maintain", "Scan, triage, and fix code-health issues");
  c->long_ = kMaintainLong;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    // Adds to the group passed in and captures nothing, so the callback can run long after Build
    // has returned.
    group.AddCommand(newIssuesCmd());
    group.AddCommand(newScansCmd());
    group.AddCommand(newSyncsCmd());
    group.AddCommand(newRulesCmd());
    group.AddCommand(newChatCmd());
  });
  return c;
}

}  // namespace

// The static is initialised once, even with concurrent first calls, and each caller gets the same
// object, so a change made through the reference is seen by the others.
lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::maintain
