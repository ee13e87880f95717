// `changeset cat`: one file of a version, byte for byte.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"

namespace commands::changeset {

using lib::base::Status;

namespace {

std::string catProject, catVersion;

Status runCat(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), catProject, kit::ForRead));
  const std::string& id = args[0];
  const std::string& path = args[1];
  std::string version = TRY(resolveVersion(cmd, s.strell(), s.projectID, id, catVersion));
  std::string content =
      TRY(s.strell().GetChangesetFileContent(cmd.Ctx(), s.projectID, version, path));
  if (cliio::jsonOutput) {
    return cliio::EmitJSON(cliio::Object()
                               .Set("changesetId", id)
                               .Set("content", content)
                               .Set("path", path)
                               .Set("version", version));
  }
  // Piped or redirected, the file as stored: the user asked for its bytes.
  // A terminal would obey its control characters (a clipboard write, a new
  // title, a cleared screen), so there they are shown instead.
  std::string shown;
  if (cliio::StdoutIsTerminal()) {
    bool found = false;
    shown = cliio::ShowControls(content, found);
    if (found) {
      cliio::Progressf(
          "%s holds control characters, shown here as cat -v shows them; redirect the output "
          "for its bytes as stored",
          path);
    }
  } else {
    shown = std::move(content);
  }
  std::ostream& out = cliio::Stdout();
  out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  out.flush();
  if (!out) {
    TRY(cliio::FlushStdout());  // the reason, when it is the program's standard output
    return lib::base::Errorf("failed to write %s", path);
  }
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newCatCmd() {
  auto* c =
      new lib::cli::Command("cat <changeset-id> <path>", "Print a file from a changeset version");
  c->aliases = {"fetch", "show"};
  c->long_ = R"(Print one file's content from a changeset version (the newest by default) to
standard output, exactly as stored.)";
  c->example = "  corvane changeset cat <changeset-id> src/main.c --project <project-id> > main.c";
  c->args = lib::cli::ExactArgs(2);
  kit::RequiredProjectFlag(*c, &catProject);
  c->Flags().StringVar(&catVersion, "version", "",
                       "Version SHA, \"original\" or \"latest\" (default: the newest version)");
  c->run = runCat;
  return c;
}

}  // namespace commands::changeset
