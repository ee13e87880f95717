// `changeset create`: a new changeset holding only the starting commit.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/errors.h"

namespace commands::changeset {

using lib::base::Status;

namespace {

// Flag parsing writes these through the pointers given in newCreateCmd, and the run reads them
// later, so they need to outlive that function.
std::string createProject, createName;

using lib::base::Sprintf;

// Advisory only: it returns nothing, so neither a failed comparison nor a project that is behind
// stops runCreate from going on to create the changeset.
void upstreamCheck(lib::cli::Command& cmd, const session& s) {
  auto cmp = s.strell().CompareProject(cmd.Ctx(), s.projectID);
  if (!cmp.ok()) {
    // A 503 is passed over silently; other errors get a progress line, and creation proceeds
    // either way.
    if (corvane::APIStatusCode(cmp.error()) != 503) {
      cliio::Progressf("Could not check whether the project is behind upstream (%v); proceeding.",
                       cmp.error());
    }
    return;
  }
  if (cmp->CommitsBehind <= 0) return;
  // The count picks the noun: 1 gives "1 commit behind", 3 gives "3 commits behind".
  std::string warning = Sprintf(
      "Project is %d %s behind upstream. This changeset will use the project's current "
      "tracked commit.",
      cmp->CommitsBehind, cmp->CommitsBehind == 1 ? "commit" : "commits");
  std::string hint = Sprintf("Catch up first with: corvane project pull %s", createProject);
  warn(warning, hint);
}

// Each TRY ends the run on an error, so a failure to begin on the project means no upstream check
// and no create request. The check comes before the request so that its warning appears ahead of
// the creation message.
Status runCreate(lib::cli::Command& cmd, const lib::cli::Args&) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), createProject, kit::ForWrite));
  upstreamCheck(cmd, s);
  cliio::Progressf("Creating changeset...");
  corvane::CreateChangesetRequest req;
  req.Name = createName;
  corvane::ChangesetResponse cs = TRY(s.strell().CreateChangeset(cmd.Ctx(), s.projectID, req));
  // The printer captures cs by reference, so it has to run before this function returns.
  return kit::Emit(cs, [&] {
    cliio::PrintTitle(cs.Name);
    cliio::PrintLabelValue("ID", cs.ID);
    cliio::PrintLabelValue("Status", cs.Status);
    cliio::PrintLabelValue("Base SHA", cs.BaseVersionSha);
    cliio::Stdout() << "\n";
    // The ID comes from the service's response, so the suggested command names the changeset just
    // created; only the runner is left for the user to fill in.
    cliio::PrintMuted(
        Sprintf("Validate the starting commit: corvane changeset validate %s --project %s --runner "
                "<runner>",
                cs.ID, createProject));
  });
}

}  // namespace

lib::cli::Command* newCreateCmd() {
  auto* c = new lib::cli::Command("create", "Create a changeset");
  c->long_ = R"(Create a changeset. A new changeset has exactly one version, the starting
commit (the project's current code). This is the standard way to run the
project's script against the unchanged code on a runner: create it, then
'changeset validate' (its newest version is still the starting commit).
Content arrives later from an agent or a discovery run.)";
  c->example = "  corvane changeset create --project <project-id> --name \"current code\"";
  c->args = lib::cli::NoArgs();
  kit::RequiredProjectFlag(*c, &createProject);
  c->Flags().StringVar(&createName, "name", "", "Changeset name (required)");
  (void)c->MarkFlagRequired("name");
  c->run = runCreate;
  return c;
}

}  // namespace commands::changeset
