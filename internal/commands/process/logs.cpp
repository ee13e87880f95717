// `process logs`: the entries recorded against one process.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/process/commands.h"
#include "internal/corvane/services.h"

namespace commands::process {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

// Fetches the log entries of one process and emits them as a JSON list or as one row each of time,
// level and message.
Status runLogs(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching process logs...");
  std::vector<corvane::LogEntry> entries = TRY(svc->Strell->GetProcessLogs(ctx, args[0]));
  return kit::Emit(entries, [&] {
    // Concerns the text form alone; in JSON mode an empty list is printed as [].
    if (entries.empty()) {
      cliio::PrintMuted("No logs found for this process.");
      return;
    }
    std::ostream& out = cliio::Stdout();
    for (const auto& e : entries) {
      // The level is padded to five columns so that messages line up: "info" gets one extra space,
      // "error" none, and a longer level is not cut. The values pass through SafeLine and SafeText
      // because they come from the service and may hold terminal control characters.
      out << Sprintf("%s  %-5s  %s", cliio::SafeLine(e.Timestamp), cliio::SafeLine(e.Level),
                     cliio::SafeText(e.Message))
          << "\n";
    }
    out.flush();
  });
}

}  // namespace

lib::cli::Command* newLogsCmd() {
  auto* c = new lib::cli::Command("logs <process-id>", "Fetch the log trail for a process");
  c->long_ = R"(Fetch the log trail for a background process: the entries recorded directly
against it, the step-by-step trace that its status alone does not show.)";
  c->example = "  corvane process logs <process-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = runLogs;
  return c;
}

}  // namespace commands::process
