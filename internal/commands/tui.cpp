// `corvane tui`: the dashboard on the terminal's alternate screen.
#include <fcntl.h>
#include <unistd.h>

#include <ostream>

#include "internal/cliio/output.h"
#include "internal/commands/shell.h"
#include "internal/corvane/services.h"
#include "internal/tui/model.h"
#include "lib/base/fmt.h"
#include "lib/tea/tea.h"

namespace commands {

using lib::base::Status;
using lib::cli::Command;

namespace {

// While the dashboard owns the terminal nothing else may write to it: the
// progress lines of facade operations and anything else bound for standard
// error would tear the screen.
class QuietStreams {
 public:
  QuietStreams() {
    // SetStreams hands back the streams it replaces. The first call is made to learn them, with 0
    // as a passing input, and the second puts the real input back while both outputs stay muted.
    cliio::Streams was = cliio::SetStreams({&null_, &null_, 0});
    saved_ = was;
    cliio::SetStreams({&null_, &null_, was.in});
    // Standard error that goes to a file or pipe cannot disturb the screen, so it is left alone.
    if (::isatty(STDERR_FILENO)) {
      int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (devnull >= 0) {
        // The copy is numbered 3 or higher to stay clear of the standard descriptors, and it
        // closes on exec. Standard error is redirected only once this copy exists, since otherwise
        // it could not be restored.
        savedErr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (savedErr_ >= 0) ::dup2(devnull, STDERR_FILENO);
        ::close(devnull);
      }
    }
  }
  ~QuietStreams() {
    // A value of -1 means standard error was never redirected, so there is nothing to put back.
    if (savedErr_ >= 0) {
      ::dup2(savedErr_, STDERR_FILENO);
      ::close(savedErr_);
    }
    cliio::SetStreams(saved_);
  }
  // A copy would restore the streams and close the saved descriptor a second time.
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  // A stream without a buffer discards what is written to it. The installed streams point at this
  // member, so they must be replaced before the object goes away.
  std::ostream null_{nullptr};
  cliio::Streams saved_{};
  int savedErr_ = -1;
};

Status runDashboard(Command& cmd, const lib::cli::Args&) {
  std::shared_ptr<corvane::Services> svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  tui::Model model = tui::NewModel(svc->Strell, svc->Revuz, svc->Agents, "");
  lib::tea::Options o;
  o.input = cliio::StdinFd();
  // The dashboard draws straight to the descriptor, because the cliio output streams are muted
  // while it runs.
  o.output = STDOUT_FILENO;
  Status st;
  {
    // The inner scope restores the streams before the status is wrapped and returned, so an error
    // reported by the caller is visible again.
    QuietStreams quiet;
    st = lib::tea::Run(cmd.Ctx(), model, o);
  }
  return lib::base::Wrapf(st, "error running TUI: %w");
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
  // The command is built on the first call and never freed, so the returned reference stays valid
  // for the whole process.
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
