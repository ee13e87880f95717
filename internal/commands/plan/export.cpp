// `plan export`: the plan as Markdown, to standard output or a file.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/files.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/plan/commands.h"
#include "lib/base/fmt.h"
#include "lib/sys/rooted.h"

namespace commands::plan {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

std::string exportOutput;
bool exportForce = false;

// A new file is created exclusively, so nothing at the name (a file, or a
// symlink pointing anywhere) is written through; --force replaces whatever
// is there, a symlink included, without following it.
lib::base::Result<size_t> writeExport(const std::string& path, const std::string& markdown,
                                      bool force) {
  return kit::WriteOutputFile(path, markdown, force, lib::sys::Replace::Anything);
}

Status runExport(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Exporting plan...");
  std::string markdown = TRY(svc->Revuz->ExportPlan(ctx, args[0]));
  if (!exportOutput.empty()) {
    const size_t bytes = TRY(writeExport(exportOutput, markdown, exportForce));
    return kit::Emit(cliio::Object()
                         .Set("bytes", static_cast<int64_t>(bytes))
                         .Set("path", exportOutput)
                         .Set("planId", args[0]),
                     [&] { cliio::PrintSuccess(Sprintf("Plan written to %s", exportOutput)); });
  }
  return kit::Emit(cliio::Object().Set("markdown", markdown).Set("planId", args[0]), [&] {
    // Piped, the document goes out as the service wrote it; a terminal gets
    // it without control characters.
    cliio::Stdout() << (cliio::StdoutIsTerminal() ? cliio::SafeText(markdown) : markdown) << "\n";
    cliio::Stdout().flush();
  });
}

}  // namespace

lib::cli::Command* newExportCmd() {
  auto* c = new lib::cli::Command("export <plan-id>", "Export a plan as markdown");
  c->long_ = R"(Export a plan as Markdown, the same document as the web interface's
download. Without --output it goes to standard output, so it can be piped.)";
  c->example = "  corvane plan export <plan-id> --output docs/plans/rate-limiting.md";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVarP(&exportOutput, "output", "o", "", "Write to this file instead of stdout");
  c->Flags().BoolVar(&exportForce, "force", false,
                     "Overwrite the output file if it already exists");
  c->run = runExport;
  return c;
}

}  // namespace commands::plan
