// `logs services`: the platform services whose logs can be read.

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/logs/commands.h"
#include "internal/corvane/services.h"

namespace commands::logs {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

// Fetches the platform's log services, sorts them by ID and hands kit::Emit both the list and a
// callback that prints it as text; newServicesCmd binds this to a command without arguments.
Status runServices(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching log services...");
  auto got = svc->Strell->ListLogServices(ctx);
  if (!got.ok()) return humanizeLogsErr(got.error());
  std::vector<corvane::LogServiceInfo> list = std::move(*got);
  // Sorting before Emit gives the data and the printed rows the same order.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return kit::Emit(list, [&] {
    std::ostream& out = cliio::Stdout();
    cliio::PrintTitle("Platform log services");
    out << "\n";
    for (const auto& s : list) {
      std::string name = cliio::SafeLine(s.Name);
      if (!s.Description.empty()) {
        name += cliio::MutedStyle.Render(" · " + cliio::SafeLine(s.Description));
      }
      // Pads the ID to 24 columns so the names line up; a longer ID pushes its name right and is
      // not cut.
      out << Sprintf("  %-24s %s", cliio::SafeLine(s.ID), name) << "\n";
    }
    out << "\n";
    // Flushed so the rows are out before the closing hint.
    out.flush();
    cliio::PrintMuted("View logs with: corvane logs <service-id>");
  });
}

}  // namespace

lib::cli::Command* newServicesCmd() {
  auto* c = new lib::cli::Command("services", "List the queryable platform services");
  c->args = lib::cli::NoArgs();
  c->run = runServices;
  return c;
}

}  // namespace commands::logs
