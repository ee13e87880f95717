// `runner list`: the runners registered for the user, with how many of
// their instances are online.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/runner/commands.h"
#include "internal/corvane/services.h"
#include "lib/term/table.h"

namespace commands::runner {

// Fetches the user's runners and shows them as a table or as JSON. runList takes the services from
// the command's context, asks for the list and hands kit::Emit both the data and a callback for
// the text form. That callback, printRunners, fills the STATUS column through statusLabel, which
// compares the status exactly, so "Online" gets no dot.
std::string statusLabel(const std::string& status) {
  if (status.empty()) return "-";
  if (status == "online") return cliio::SuccessStyle.Render("● online");
  if (status == "offline") return cliio::MutedStyle.Render("○ offline");
  return cliio::SafeLine(status);
}

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

void printRunners(const std::vector<corvane::Runner>& runners) {
  if (runners.empty()) {
    cliio::PrintMuted("No runners found.");
    return;
  }
  lib::term::Table t;
  t.Headers({"NAME", "STATUS", "ONLINE"}).BorderStyle(cliio::MutedStyle);
  for (const corvane::Runner& r : runners) {
    // Online over registered instances: 0 of 12 reads "0/12".
    t.Row({cliio::SafeLine(r.Name), statusLabel(r.Status),
           Sprintf("%d/%d", r.NumOnline, r.NumRegistered)});
  }
  cliio::Stdout() << t.Render() << "\n\n";
  // Flushed before the total goes out through a separate call, so the table stays ahead of it.
  cliio::Stdout().flush();
  cliio::PrintMuted(
      Sprintf("Total: %d %s", runners.size(), runners.size() == 1 ? "runner" : "runners"));
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const auto runners =
      TRY(Wrapf(svc->Strell->ListRunners(cmd.Ctx()), "failed to list runners: %w"));
  // The callback borrows `runners`, so it must not be kept beyond this call.
  return kit::Emit(runners, [&] { printRunners(runners); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List available runners and their status");
  c->long_ = R"(List the runners registered for the current user, with their online or
offline status and how many of their instances are online.)";
  c->example =
      "  # List runners\n  corvane runner list\n\n  # As JSON\n  corvane runner list "
      "--output-format json";
  c->args = lib::cli::NoArgs();
  c->run = runList;
  return c;
}

}  // namespace commands::runner
