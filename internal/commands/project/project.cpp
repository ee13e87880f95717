// The `project` group: its help and the order of its sub-commands.

#include "internal/commands/project/project.h"

#include <chrono>

#include "internal/commands/project/commands.h"

namespace commands::project {

// Not const, because ProjectTest::SetUp writes one millisecond over it to let the waiting tests
// finish quickly.
lib::base::Duration importPollInterval = std::chrono::seconds(5);

namespace {

// Kept by hand: the COMMANDS section is not generated from the AddCommand calls in Build, so
// adding, renaming or removing a sub-command means editing both. The raw string starts right after
// the parenthesis, so the help has no blank first line.
const char* const kProjectLong = R"(Import and manage code repositories.

A project is a git repository imported into the platform for analysis and
optimisation. A project must be imported before a discovery or a plan can run
on it.

PREREQUISITES
  Register a Git key for the repository's provider first:
    corvane key add --name my-key --provider github --token <token>
  and find its ID with:
    corvane key list

COMMANDS
  list      List code projects with their import status
  get       Show one project; --wait waits for its import
  import    Import a new project from a Git repository
  branch    Switch the git branch (and optionally commit) a project tracks
  pull      Pull the latest changes from a project's upstream remote
  compare   Show how far a project's tracked commit lags upstream
  commands  View and set a project's build commands
  runner    View and set a project's default runner
  scripts   Manage a project's scripts
  delete    Delete a project and all its data

PROJECT LIFECYCLE
  1. Register a Git key:       corvane key add ...
  2. Import the project:       corvane project import --git-url <git-url> --key-id <key-id>
  3. Wait for the import:      corvane project get <id> --wait
  4. Add a validation script:  corvane project scripts create --project <id> --name <name> ...
  5. Run a discovery:          corvane discovery create --project <id> ...
  6. Create pull requests:     corvane changeset pr <changeset-id> --project <id>

SUPPORTED GIT PROVIDERS
  GitHub        github
  GitLab        gitlab
  Bitbucket     bitbucket
  Azure DevOps  azure

EXAMPLES
  corvane project list
  corvane project import --git-url https://github.com/<org>/<repo> --key-id <key-id>
  corvane project get <project-id> --wait
  corvane project delete <project-id>

RELATED COMMANDS
  corvane key list        Git keys for importing repositories
  corvane discovery list  Discovery runs of a project
  corvane plan list       Plans of a project)";

// Returns the group with its name and help set but its sub-commands still to come; the callback
// passed to AddCommandsLater creates them.
lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("project", "Import and manage code repositories");
  c->long_ = kProjectLong;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    // Each new...Cmd call allocates a command and binds its flags, so that work also waits until
    // the callback runs.
    group.AddCommand(newListCmd());
    group.AddCommand(newGetCmd());
    group.AddCommand(newImportCmd());
    group.AddCommand(newBranchCmd());
    group.AddCommand(newPullCmd());
    group.AddCommand(newCompareCmd());
    // Left out of the help above but still registered, so that `project sync` can answer with
    // errAutoSyncRemoved; the tests check that the listing hides it.
    group.AddCommand(newSyncCmd());
    group.AddCommand(newCommandsCmd());
    group.AddCommand(newScriptsCmd());
    group.AddCommand(newRunnerCmd());
    group.AddCommand(newDeleteCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  // A local static is initialised once, even when threads race for the first call. Later calls
  // return the same object, so references to it stay valid.
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::project
