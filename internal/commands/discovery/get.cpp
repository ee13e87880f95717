// `discovery get`: one run's details.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"

namespace commands::discovery {

// Builds the `get` command, which fetches one run and hands it to kit::Emit together with a
// renderer for the text view. The --full value sits behind a shared pointer because the flag set
// gets a raw pointer to it; the copy in the run closure keeps it alive after this function
// returns.
lib::cli::Command* newGetCmd() {
  auto full = std::make_shared<bool>(false);
  auto* c = new lib::cli::Command("get <run-id>", "Show a discovery run");
  c->long_ =
      "Show full details of a discovery run.\n\nThe agent's notes are shortened to their first "
      "200 characters; --full prints\nthem whole. JSON output always carries them whole, as "
      "runningContext.";
  c->example =
      "  corvane discovery get <run-id>\n\n  # With the agent's notes whole\n  corvane discovery "
      "get <run-id> --full";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().BoolVar(full.get(), "full", false, "Print the agent's notes in full");
  c->run = [full](lib::cli::Command& cmd, const lib::cli::Args& args) -> lib::base::Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const lib::base::Context& ctx = cmd.Ctx();
    const corvane::DiscoveryRun run = TRY(fetchRun(ctx, *s->Strell, args[0]));
    return kit::Emit(run, [&] {
      std::optional<std::map<std::string, std::string>> names;
      // Looked up inside the renderer, so the extra request is made just when the text view is
      // drawn, and not for a run without a metrics schema. A failed lookup isn't fatal: names
      // stays unset and a null pointer reaches the printer.
      if (!run.MetricsSchema.empty()) {
        auto n = s->Strell->ListProjectMetricNames(ctx, run.ProjectID);
        if (n.ok()) {
          names = std::move(*n);
        } else {
          cliio::Progressf("Could not read the metric names, so metrics are shown by ID: %v",
                           n.error());
        }
      }
      cliio::PrintTitle("Discovery Run");
      cliio::Stdout() << "\n";
      printRunDetailsNotes(run, *full, names ? &*names : nullptr);
      cliio::PrintWebURL(runPage(s->Config.get(), run));
    });
  };
  return c;
}

}  // namespace commands::discovery
