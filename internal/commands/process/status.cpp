// `process status`: a process's state with its progress details.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/process/commands.h"
#include "internal/corvane/services.h"
#include "lib/base/text.h"

namespace commands::process {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Fetches one process's status and emits it as JSON or as a text block with a closing verdict.
// runStatus makes the request and hands the result to printStatus, which prints the fields that
// are set, then the progress details, then a line chosen by the state. A failed or cancelled
// process is still a successful query, so it does not make the command fail.
void printStatus(const corvane::ProcessStatus& s, const std::string& id) {
  std::ostream& out = cliio::Stdout();
  out << "\n";
  cliio::PrintTitle("Process Status");
  out << "\n";
  cliio::PrintLabelValue("  Process ID", s.ID);
  if (!s.TaskType.empty()) cliio::PrintLabelValue("  Type", s.TaskType);
  cliio::PrintLabelValue("  Status", s.Status);
  if (!s.Executor.empty()) cliio::PrintLabelValue("  Executor", s.Executor);
  // Progress is optional, so a reported 0 is printed and only a missing value is left out.
  if (s.Progress) cliio::PrintLabelValue("  Progress", std::to_string(*s.Progress));
  if (!s.LogID.empty()) cliio::PrintLabelValue("  Log ID", s.LogID);
  if (!s.ProgressDetails.empty()) {
    // If the details cannot be encoded, only this block is dropped and the rest is still printed.
    if (auto doc = cliio::EncodeJSON(s.ProgressDetails); doc.ok()) {
      out << "\n";
      cliio::PrintTitle("Progress Details");
      // Without the trim, splitting at a final newline would give an empty last element and print
      // a line of two spaces.
      std::string text = lib::base::TrimRight(*doc, "\n");
      for (const std::string& line : lib::base::Split(text, "\n")) {
        out << "  " << cliio::SafeLine(line) << "\n";
      }
    }
  }
  out << "\n";
  // The verdict for a failed process goes to standard error, so the block is flushed first to keep
  // it above that line on a terminal.
  out.flush();
  const std::string& st = s.Status;
  // A state not named in this chain prints no verdict, just the trace line below.
  if (st == "created" || st == "pending" || st == "ready" || st == "running" || st == "requeued") {
    cliio::PrintMuted("Process is still in progress.");
    cliio::PrintMuted(Sprintf("Run: corvane process status %s", id));
  } else if (st == "success") {
    cliio::PrintSuccess("Process completed.");
    cliio::PrintMuted(
        "\"success\" means the process ran to completion, not that it produced a result; check "
        "the progress details above, or 'process logs', for the real per-item outcome.");
  } else if (st == "failed") {
    cliio::PrintError("Process failed");
  } else if (st == "cancelled") {
    cliio::PrintWarning("Process was cancelled");
  }
  cliio::PrintMuted(Sprintf("Full trace: corvane process logs %s", id));
}

Status runStatus(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Checking process status...");
  // The prefix is added only on failure and comes before the service's own text: "failed to get
  // process status: failed to fetch process status: 404".
  const corvane::ProcessStatus status = TRY(
      Wrapf(svc->Strell->GetDirectProcessStatus(ctx, args[0]), "failed to get process status: %w"));
  return kit::Emit(status, [&] { printStatus(status, args[0]); });
}

}  // namespace

lib::cli::Command* newStatusCmd() {
  auto* c =
      new lib::cli::Command("status <process-id>", "Check a process's status and progress detail");
  c->long_ = R"(Check a background process's status and progress detail.

The top-level status only reflects whether the process ran to completion. The
progress details printed below it (or the JSON form) hold the real per-item
outcome.)";
  c->example = "  corvane process status <process-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = runStatus;
  return c;
}

}  // namespace commands::process
