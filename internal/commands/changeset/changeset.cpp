// The `changeset` group: its help and the order of its sub-commands.

#include "internal/commands/changeset/changeset.h"

#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"

namespace commands::changeset {

using lib::base::Result;

namespace {

const char* const kChangesetLong = R"(Inspect changesets - the staged code changes behind PRs.

Changesets are the staged file changes that optimisation solutions, tasks,
plans, chats and maintain fixes produce before they become pull requests. A
changeset is a line of versions: the oldest is the starting commit, every
later one a change.)";

// A raw string keeps each newline and space as written, so the text starts right after the opening
// parenthesis and the two-space indent is part of what is shown.
const char* const kChangesetExample = R"(  # A project's changesets
  corvane changeset list --project <project-id>

  # The full diff, and the per-file summary
  corvane changeset diff <changeset-id> --project <project-id>
  corvane changeset diff <changeset-id> --project <project-id> --stat

  # Download, edit, save
  corvane changeset download <changeset-id> --project <project-id> --out ./work
  corvane changeset save <changeset-id> --project <project-id> --root ./work -m "Tune the loop"

  # Apply a unified diff
  corvane changeset apply <changeset-id> --project <project-id> --patch fix.diff -m "Fix")";

lib::cli::Command* Build() {
  auto* c =
      new lib::cli::Command("changeset", "Inspect changesets - the staged code changes behind PRs");
  c->long_ = kChangesetLong;
  // The callback captures nothing and works on the group it is handed, so it can run long after
  // Build has returned. Until then the group has its texts but none of these sub-commands.
  c->example = kChangesetExample;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    group.AddCommand(newListCmd());
    group.AddCommand(newGetCmd());
    group.AddCommand(newDiffCmd());
    group.AddCommand(newCompareCmd());
    group.AddCommand(newCreateCmd());
    group.AddCommand(newVersionsCmd());
    group.AddCommand(newFilesCmd());
    group.AddCommand(newCatCmd());
    group.AddCommand(newDownloadCmd());
    group.AddCommand(newSaveCmd());
    group.AddCommand(newApplyCmd());
    group.AddCommand(newValidateCmd());
    group.AddCommand(newValidationCmd());
    group.AddCommand(newPublishCmd());
    group.AddCommand(newPRCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  // Build runs once, on the first call, and later calls return the same group. A second tree would
  // not be independent: commands such as apply and cat bind their flags to variables shared by the
  // whole source file, so both trees would write to the same ones.
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::changeset
