// `corvane version` and `corvane tui`.
#include "internal/cliio/cliio.h"
#include "internal/commands/build_info.h"
#include "internal/commands/shell.h"
#include "internal/corvane/services.h"
#include "lib/base/fmt.h"

namespace commands {

using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::cli::Command;

namespace {

Status runVersion(Command&, const lib::cli::Args&) {
  if (cliio::jsonOutput) {
    return cliio::EmitJSON(cliio::Object()
                               .Set("buildTime", BuildTime)
                               .Set("gitCommit", GitCommit)
                               .Set("version", Version));
  }
  cliio::Stdout() << Sprintf("Corvane CLI %s\n", Version) << Sprintf("Build Time: %s\n", BuildTime)
                  << Sprintf("Git Commit: %s\n", GitCommit);
  return Ok();
}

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

Command& versionCmd() {
  static Command* cmd = [] {
    auto* c = new Command("version", "Print version information");
    c->args = lib::cli::NoArgs();
    c->run = runVersion;
    return c;
  }();
  return *cmd;
}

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
