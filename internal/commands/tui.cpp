// `corvane tui`: the dashboard command; its help names the panels and keys.

#include "internal/commands/shell.h"
#include "internal/corvane/services.h"

namespace commands {

using lib::base::Status;
using lib::cli::Command;

namespace {

Status runDashboard(Command& cmd, const lib::cli::Args&) {
  TRY(corvane::ServicesFrom(cmd.Ctx()));
  return lib::base::Error::New(
      "the dashboard is not part of this build yet; use the other commands (see 'corvane --help')");
}

const char* const kTuiLong = R"(Launch the interactive terminal dashboard.

The dashboard shows five panels, Projects, Discovery, Changesets, Plans and
Tasks, with the details of the selected item beside them.

Keys:
  ↑/↓ or j/k     move the selection
  ←/→ or h/l     move between panels
  1-5 or tab     jump to a panel, or cycle through them
  enter          open a discovery run or a task's run
  r              refresh the current project's data
  ?              show all key bindings
  q or Ctrl+C    quit)";

}  // namespace

Command& tuiCmd() {
  static Command* cmd = [] {
    auto* c = new Command("tui", "Launch the interactive terminal dashboard");
    c->long_ = kTuiLong;
    c->example = "  corvane tui";
    c->args = lib::cli::NoArgs();
    c->run = runDashboard;
    return c;
  }();
  return *cmd;
}

}  // namespace commands
