// The `key` group: the git tokens the platform clones and pushes with.

#include "internal/commands/key/key.h"

#include "internal/commands/key/commands.h"

namespace commands::key {

namespace {

// Builds the `key` command group and its long help. Cmd creates the group once through Build and
// gives out the same object on each call. Build attaches the help text at once but leaves the
// sub-commands to a callback, so their constructors do not run until the group asks for them. The
// help is a raw string: its line breaks and indentation reach the command exactly as they stand
// here, and the command list inside it is kept by hand.
const char* const kKeyLong = R"(Manage Git authentication keys for repository access.

Keys (personal access tokens and similar) let the platform import private
repositories. They are stored securely and referenced by their ID when you
import projects or create pull requests.

WHY KEYS ARE NEEDED
  - Clone private repositories
  - Read code for analysis and optimisation
  - Create branches for code changes
  - Open pull requests

KEY TYPES BY PROVIDER
  GitHub (github)
    Personal access token (classic) or fine-grained token, scope: repo
    Create one at: GitHub > Settings > Developer settings > Personal access tokens
  GitLab (gitlab)
    Personal access token, scopes: api, read_repository, write_repository
    Create one at: GitLab > Preferences > Access tokens
  Bitbucket (bitbucket)
    API token; --email is also required
    Permission: Repositories read/write
    Create one at: Bitbucket > Personal settings > App passwords
  Azure DevOps (azure)
    Personal access token, scope: Code (read and write); --organization is required
    Create one at: Azure DevOps > User settings > Personal access tokens

COMMANDS
  list    List all registered Git keys
  add     Register a new Git authentication key
  delete  Remove a registered Git key (does not revoke the token)

SECURITY
  Keys are encrypted at rest on the platform and never displayed after
  registration. Use the minimal scopes, rotate tokens regularly, and delete
  keys you no longer need.

EXAMPLES
  corvane key list
  corvane key add --name my-github --provider github --token ghp_<token>
  corvane key add --name my-gitlab --provider gitlab --token glpat-<token>
  corvane key add --name my-bitbucket --provider bitbucket --token <api-token> --email <you@example.com>
  corvane key add --name my-azure --provider azure --token <pat> --organization <org>
  corvane key delete <key-id>

USING KEYS
  Find a key's ID with 'corvane key list' and pass it to
  'corvane project import --key-id <key-id>'.

RELATED COMMANDS
  corvane project import  Import a repository with a key
  corvane project list    Projects and their repositories)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("key", "Manage Git authentication keys for repository access");
  c->long_ = kKeyLong;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    // The same order as in the COMMANDS section of kKeyLong. A sub-command added here needs its
    // line there as well, since nothing derives one from the other.
    group.AddCommand(newListCmd());
    group.AddCommand(newAddCmd());
    group.AddCommand(newDeleteCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  // A function-local static is initialised once, even when several threads make the first call. It
  // holds a plain pointer that is not deleted, so no destructor runs at exit and the returned
  // reference stays valid until then.
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::key
