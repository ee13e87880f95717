// `env list`: "default" and every named environment with its base URL.

#include "internal/cliio/cliio.h"
#include "internal/commands/envcmd/commands.h"
#include "internal/commands/envcmd/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/dotenv/dotenv.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands::envcmd {

namespace {

// Collects one row per environment and prints them as a table or as JSON. entries puts "default"
// first and marks the row whose name matches activeOrDefault, while baseURLOf scans each settings
// file for its URL. A file without a readable URL still gets its row, shown with a dash.
lib::base::Status runList(lib::cli::Command&, const lib::cli::Args&) {
  auto rows = TRY(entries());
  return kit::Emit(rows, [&] {
    std::ostream& out = cliio::Stdout();
    cliio::PrintTitle("Environments");
    out << "\n";
    for (const envEntry& e : rows) {
      out << lib::base::Sprintf("  %s %-16s %s\n", e.Active ? "*" : " ", e.Name,
                                cliio::MutedStyle.Render(e.BaseURL.empty() ? "-" : e.BaseURL));
    }
    out << "\n";
    cliio::PrintMuted("Switch with: corvane env use <name>");
  });
}

}  // namespace

std::string baseURLOf(const std::string& path) {
  // The read is capped at the dotenv size limit, and a failure gives an empty URL so that one bad
  // file cannot stop the list.
  auto content = lib::sys::ReadRegularFile(path, lib::dotenv::kMaxFileBytes);
  if (!content.ok()) return "";
  for (const std::string& raw : lib::base::Split(*content, "\n")) {
    std::string line = lib::base::TrimSpace(raw);
    // The "=" belongs to the prefix, so "CORVANE_BASE_URL = x" does not match.
    if (!lib::base::HasPrefix(line, "CORVANE_BASE_URL=")) continue;
    std::string v = lib::base::TrimSpace(line.substr(std::string_view("CORVANE_BASE_URL=").size()));
    // The first matching line wins, even when its value is empty.
    return lib::base::Trim(v, "'\"");
  }
  return "";
}

lib::base::Result<std::vector<envEntry>> entries() {
  std::vector<std::string> names = TRY(config::ListEnvNames());
  std::string active = activeOrDefault();
  std::string defaultFile = config::EnvFile(config::kDefaultEnvName);
  std::vector<envEntry> rows;
  // This row is added even when the default file is missing, so its existence is looked up.
  rows.push_back(envEntry{std::string(config::kDefaultEnvName), baseURLOf(defaultFile),
                          active == config::kDefaultEnvName, lib::sys::Exists(defaultFile)});
  for (const std::string& name : names) {
    rows.push_back(envEntry{name, baseURLOf(config::EnvFile(name)), name == active, true});
  }
  return rows;
}

lib::cli::Command* newListCmd() {
  auto* c = new lib::cli::Command("list", "List environments");
  c->args = lib::cli::NoArgs();
  c->run = runList;
  return c;
}

}  // namespace commands::envcmd
