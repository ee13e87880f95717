// `scans get` shows one scan; `scans cancel` stops a running one after a
// confirmation, and reports an ended one as it stands.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"

namespace commands::maintain {

using lib::base::Sprintf;
using lib::base::Status;

// Prints one scan for run, get and cancel alike. The result fields appear only once the scan has
// ended, so a partial count is not shown as a final one.
void printScan(const corvane::MaintainScan& s) {
  bool ended = runEnded(s.Status);
  // Skips empty values, so an optional field the service left out gives no line with a bare label.
  auto muted = [](const char* label, const std::string& value) {
    if (!value.empty()) cliio::PrintLabelValueMuted(label, value);
  };
  cliio::PrintLabelValue("Scan ID", s.ID);
  cliio::PrintLabelValue("Status", s.Status);
  // The count is optional: absent prints nothing, while a count of 0 prints "0".
  if (ended && s.IssuesFound) cliio::PrintLabelValue("Issues found", Sprintf("%d", *s.IssuesFound));
  cliio::PrintLabelValueMuted("Target", s.TargetIssueCount <= 0
                                            ? std::string("no limit")
                                            : Sprintf("%d", s.TargetIssueCount));
  // Two separate tests are needed: the first asks whether the value is present, the second reads
  // it. A target that was missed still prints "false".
  if (ended && s.TargetMet)
    cliio::PrintLabelValueMuted("Target met", *s.TargetMet ? "true" : "false");
  muted("Commit", s.CommitSha);
  muted("Model", s.ModelID);
  muted("Origin", s.Origin);
  if (!s.RuleIDs.empty()) cliio::PrintLabelValueMuted("Rules", Sprintf("%d", s.RuleIDs.size()));
  muted("Chat", s.ChatID);
  cliio::PrintLabelValueMuted("Created", s.CreatedAt);
  cliio::PrintLabelValueMuted("Updated", s.UpdatedAt);
  // The hint needs at least one issue, so a scan that ended with 0 prints its count but does not
  // point at a list.
  if (ended && s.IssuesFound && *s.IssuesFound > 0) {
    blankLine();
    cliio::PrintMuted(
        Sprintf("The issues: corvane maintain issues list --project %s", s.ProjectID));
  }
}

namespace {

// Each command has its own project variable, so registering one command's flag does not touch the
// other's value.
std::string scansGetProjectID, scansCancelProjectID;
bool scansCancelForce = false;

// Passes the scan ID to the service as typed; there is no resolving step as there is for rules.
// ExactArgs(1) on the command makes args[0] valid.
Status runScansGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, scansGetProjectID, kit::ForRead));
  cliio::Progressf("Fetching scan...");
  auto scan = TRY(s.svc->Maintain->GetScan(ctx, s.projectID, args[0]));
  return kit::Emit(scan, [&] { printScan(scan); });
}

// Fetches the scan before cancelling, so one that has ended is reported without a prompt or a
// cancel request. That case returns what kit::Emit returns and is not an error in itself.
Status runScansCancel(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, scansCancelProjectID, kit::ForWrite));
  cliio::Progressf("Fetching scan...");
  auto scan = TRY(s.svc->Maintain->GetScan(ctx, s.projectID, args[0]));
  if (runEnded(scan.Status)) {
    return kit::Emit(scan, [&] {
      cliio::PrintWarning(Sprintf("Scan is already %s; nothing to cancel.", scan.Status));
      printScan(scan);
    });
  }
  // An error from the confirmation returns here, before the cancel request is sent.
  TRY(cliio::ConfirmDestructive(
      ctx, scansCancelForce,
      Sprintf("Cancelling scan %s stops it; what it already found is kept", args[0])));
  cliio::Progressf("Cancelling scan...");
  auto cancelled = TRY(s.svc->Maintain->CancelScan(ctx, s.projectID, args[0]));
  // Prints the status from the service's answer and not a fixed word, as the scan may have changed
  // since it was fetched above.
  return kit::Emit(cancelled, [&] {
    cliio::PrintSuccess(Sprintf("Scan %s.", cancelled.Status));
    printScan(cancelled);
  });
}

}  // namespace

// Binds `scans get`; the exact argument count is what lets runScansGet read args[0] unchecked.
lib::cli::Command* newScansGetCmd() {
  auto* c = new lib::cli::Command("get <scan-id>", "Get one scan");
  c->long_ = "Show a single scan: its status, what it found, and the commit it scanned.";
  c->example = "  corvane maintain scans get <scan-id> --project <project-id>";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &scansGetProjectID);
  c->run = runScansGet;
  return c;
}

// Binds `scans cancel`. --force is passed on to the confirmation step and has no effect on a scan
// that has already ended.
lib::cli::Command* newScansCancelCmd() {
  auto* c = new lib::cli::Command("cancel <scan-id>", "Cancel a running scan");
  c->long_ = R"(Stop a scan that is still running.

The scan keeps whatever it already found. A scan that has already finished is
reported as it stands rather than treated as an error.)";
  c->example = R"(  # Confirm at the prompt
  corvane maintain scans cancel <scan-id> --project <project-id>

  # Once the user has confirmed, authorise it with --force
  corvane maintain scans cancel <scan-id> --project <project-id> --force)";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &scansCancelProjectID);
  kit::ForceFlag(*c, &scansCancelForce);
  c->run = runScansCancel;
  return c;
}

}  // namespace commands::maintain
