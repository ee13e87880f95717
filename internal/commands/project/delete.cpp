// `project delete`: removes a project and everything in it, after a
// confirmation.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Deletes a project with everything in it once the user has agreed or passed --force. runDelete
// resolves the project, fetches it to show what is at stake, and leaves the question and the
// messages to kit::ConfirmedDelete. The deletion itself is a closure given to that helper, so the
// confirmation stands between the user and the service call. newDeleteCmd binds --force to this
// flag.
bool forceDelete = false;

Status runDelete(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto st = TRY(kit::BeginOnProject(ctx, args[0], kit::ForWrite));
  cliio::Progressf("Fetching project...");
  // The name is needed for the prompt and the success message, and a project that cannot be read
  // fails here, before the user is asked.
  auto project = TRY(Wrapf(st.strell().GetProject(ctx, st.projectID), "failed to get project: %w"));

  // Keeps this text off standard output in JSON mode, where it would break the document a caller
  // parses.
  if (!cliio::jsonOutput) {
    cliio::Stdout() << "Project: " << cliio::ValueStyle.Render(cliio::SafeLine(project.Name))
                    << "\n";
    cliio::PrintLabelValueMuted("ID", project.ID);
    if (!project.GitURL.empty()) cliio::PrintLabelValueMuted("Git URL", project.GitURL);
    cliio::Stdout() << "\n";
    // Makes the details visible before the confirmation question appears.
    cliio::Stdout().flush();
  }
  // The braced values are, in order, the kind of object, its ID, the warning, the progress line
  // and the success message. Several are plain strings, so a changed order would go unnoticed by
  // the compiler.
  return kit::ConfirmedDelete(
      ctx, forceDelete,
      {"project", st.projectID,
       Sprintf("deleting project %q removes everything in it", project.Name), "Deleting project...",
       Sprintf("Project '%s' deleted successfully.", project.Name)},
      [&]() -> Status {
        TRY(Wrapf(st.strell().DeleteProject(ctx, st.projectID), "failed to delete project: %w"));
        return lib::base::Ok();
      });
}

}  // namespace

lib::cli::Command* newDeleteCmd() {
  auto* c = new lib::cli::Command("delete <project>", "Delete a project and all its data");
  c->long_ = R"(Delete a code project from the Strell system, with everything in it.

Takes a project ID or its exact name; part of a name is refused, because
deleting the project a substring happened to match is not recoverable.

This cannot be undone. Without --force the command asks for confirmation, and
it refuses when nobody can be asked (JSON mode, or no terminal). Pass --force
only once the user has confirmed.)";
  c->example =
      "  # Delete a project, asking first\n  corvane project delete <project-id>\n\n  # Delete "
      "without a prompt (the user has confirmed)\n  corvane project delete <project-id> --force";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, &forceDelete);
  c->run = runDelete;
  return c;
}

}  // namespace commands::project
