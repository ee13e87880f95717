// `key list`: the user's registered git keys.

#include "internal/cliio/cliio.h"
#include "internal/commands/key/commands.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/services.h"
#include "lib/term/table.h"

namespace commands::key {

namespace {

using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Fetches the user's keys and shows them. runList passes them to kit::Emit with printKeys as the
// text form, which prints two hint lines for an empty list and otherwise a table with a total.
// Values from the service go through SafeLine before they enter a cell, and orDash puts a dash
// where the provider or the creation time is missing.
std::string orDash(const std::string& s) {
  return s.empty() ? "-" : cliio::SafeLine(s);
}

void printKeys(const std::vector<corvane::Key>& keys) {
  if (keys.empty()) {
    cliio::PrintMuted("No keys found.");
    cliio::PrintMuted("Register a key with: corvane key add");
    return;
  }
  lib::term::Table t;
  t.Headers({"ID", "NAME", "PROVIDER", "CREATED AT"}).BorderStyle(cliio::MutedStyle).Width(120);
  for (const corvane::Key& k : keys) {
    t.Row(
        {cliio::SafeLine(k.ID), cliio::SafeLine(k.Name), orDash(k.Provider), orDash(k.CreatedAt)});
  }
  cliio::Stdout() << t.Render() << "\n\n";
  // Pushes the table out before PrintMuted writes the total, which has to follow it.
  cliio::Stdout().flush();
  // Only a count of one takes the singular: "Total: 1 key", but "Total: 2 keys".
  cliio::PrintMuted(Sprintf("Total: %d %s", keys.size(), keys.size() == 1 ? "key" : "keys"));
}

Status runList(lib::cli::Command& cmd, const lib::cli::Args&) {
  auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
  // A failed fetch returns here with the prefix added, so Emit is reached only with a real list,
  // be it empty or not.
  const auto keys = TRY(Wrapf(svc->Strell->ListKeys(cmd.Ctx()), "failed to list keys: %w"));
  return kit::Emit(keys, [&] { printKeys(keys); });
}

}  // namespace

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List all registered Git keys");
  c->long_ =
      "List all Git authentication keys registered for the current user.\n\nUnder "
      "'--output-format json', emits a bare JSON array of key objects on stdout.";
  c->example = "  corvane key list\n  corvane key list --output-format json";
  c->run = runList;
  return c;
}

}  // namespace commands::key
