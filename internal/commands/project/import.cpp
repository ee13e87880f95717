// `project import`: registers a git repository as a new project; the service
// clones it in the background.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/project/commands.h"
#include "internal/commands/project/project.h"
#include "internal/corvane/services.h"
#include "lib/base/text.h"

namespace commands::project {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

const lib::base::Error errAutoSyncRemoved = lib::base::Error::New(
    "auto-sync is no longer set from the CLI (the Web UI has no switch for it); to bring a "
    "project up to date with its remote, run 'corvane project pull <project>'");

namespace {

constexpr std::string_view kBitbucketHost = "bitbucket.org";

// Targets of the flags that newImportCmd binds. They belong to the process rather than to a
// command object, and runImport reads them after parsing.
std::string importName, importGitURL, importBranch, importKeyID, importDescription;
bool importAutoSync = false;

// Adding the ending is idempotent: "team/repo" becomes "team/repo.git", and "team/repo.git" stays
// as it is.
std::string withGitSuffix(std::string url) {
  if (!lib::base::HasSuffix(url, ".git")) url += ".git";
  return url;
}

}  // namespace

std::string extractRepoName(std::string_view gitURL) {
  // Trailing slashes (".../repo/", ".../repo/.git") name no segment of their own.
  std::string s = lib::base::TrimRight(gitURL, "/");
  // The second trim handles a bare ".git" segment: "ada/repo/.git" loses its ending, then the
  // slash, and leaves "ada/repo".
  if (s.size() > 4 && lib::base::HasSuffix(s, ".git")) {
    s = lib::base::TrimRight(s.substr(0, s.size() - 4), "/");
  }
  // When the separator is the last character, cut + 1 equals the size, for which substr returns an
  // empty string and does not throw.
  size_t cut = s.find_last_of("/:");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string normalizeGitURL(std::string_view gitURL) {
  std::string url(gitURL);
  if (url.find(kBitbucketHost) == std::string::npos) return url;
  if (url.find("@" + std::string(kBitbucketHost)) != std::string::npos) return withGitSuffix(url);
  const std::string prefix = "https://" + std::string(kBitbucketHost) + "/";
  if (!lib::base::HasPrefix(url, prefix)) return url;
  std::string rest = url.substr(prefix.size());
  std::string workspace = rest.substr(0, rest.find('/'));
  return withGitSuffix("https://" + workspace + "@" + std::string(kBitbucketHost) + "/" + rest);
}

namespace {

void printImported(const corvane::Project& p) {
  // Decides both the headline and the closing wait hint, so the two agree.
  bool importing = p.ImportedStatus == "importing";
  cliio::PrintSuccess(importing ? "Project created, import started."
                                : "Project imported successfully!");
  cliio::Stdout() << "\n";
  cliio::PrintLabelValue("ID", p.ID);
  cliio::PrintLabelValue("Name", p.Name);
  cliio::PrintLabelValue("Git URL", p.GitURL);
  cliio::PrintLabelValue("Branch", p.GitBranch);
  if (!p.ImportedStatus.empty()) cliio::PrintLabelValue("Import status", p.ImportedStatus);
  if (!p.UserID.empty()) cliio::PrintLabelValueMuted("User ID", p.UserID);
  cliio::Stdout() << "\n";
  if (importing) {
    cliio::PrintMuted(Sprintf(
        "The repository is still being cloned into Corvane. Wait for it with: corvane project "
        "get %s --wait",
        p.ID));
  }
  cliio::Stdout() << "\n";
  cliio::PrintMuted(Sprintf("View plans: corvane plan list --project %s", p.ID));
}

// Settles the name, sends one request and hands the answer to kit::Emit; TRY leaves at the first
// failing step.
Status runImport(lib::cli::Command& cmd, const lib::cli::Args&) {
  // Has to come before ServicesFrom: the refusal must also reach a user without an API key, which
  // RetiredSwitchNeedsNoLogin checks.
  if (importAutoSync) return errAutoSyncRemoved;
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));

  std::string name = importName;
  if (name.empty()) {
    // Reads the address as typed; normalizeGitURL is applied later and only to the URL that is
    // sent.
    name = extractRepoName(importGitURL);
    // The address is not quoted back: it may carry credentials.
    if (name.empty()) {
      return Errorf("cannot tell the project name from the git URL; pass --name");
    }
    cliio::Progressf("Using repository name as project name: %s", name);
  }

  cliio::Progressf("Importing project...");
  corvane::ImportProjectRequest req;
  req.Name = name;
  req.GitURL = normalizeGitURL(importGitURL);
  req.GitBranch = importBranch;
  req.KeyID = importKeyID;
  // Set only when given, so that a request without --description has no such member.
  if (!importDescription.empty()) req.Description = importDescription;
  auto project = TRY(Wrapf(svc->Strell->ImportProject(ctx, req), "failed to import project: %w"));
  // The lambda holds project by reference, so it must run before this function returns.
  return kit::Emit(project, [&] { printImported(project); });
}

}  // namespace

lib::cli::Command* newImportCmd() {
  auto* c = new lib::cli::Command("import", "Import a new project from a Git repository");
  c->long_ = R"(Import a git repository as a new code project.

A git URL and the ID of a registered Git key are needed. The project name is
taken from the repository name unless --name is given. Register a Git key
first with 'corvane key add' and take its ID from 'corvane key list'.)";
  c->example =
      "  # Import a repository\n"
      "  corvane project import --git-url https://github.com/<org>/<repo>.git --key-id "
      "<key-id>\n\n"
      "  # Import with a name, branch and description (without --branch the repository's\n"
      "  # default branch is used)\n"
      "  corvane project import --git-url https://github.com/<org>/<repo>.git --key-id "
      "<key-id> \\\n"
      "    --name my-project --branch develop --description \"Backend services\"";
  lib::cli::FlagSet& f = c->Flags();
  // The empty default is how runImport recognises that no name was given.
  f.StringVar(&importName, "name", "", "Project name (default: inferred from repo)");
  f.StringVar(&importGitURL, "git-url", "", "Git repository URL (required)");
  f.StringVar(&importBranch, "branch", "", "Git branch (default: the repository's default branch)");
  f.StringVar(&importKeyID, "key-id", "", "Git key ID from 'corvane key list' (required)");
  f.StringVar(&importDescription, "description", "", "Project description");
  // Hidden but still registered, since runImport can answer the switch with errAutoSyncRemoved
  // only if it parses.
  f.BoolVar(&importAutoSync, "auto-sync", false, "Removed: auto-sync stays off, as in the Web UI");
  (void)f.MarkHidden("auto-sync");
  (void)c->MarkFlagRequired("git-url");
  (void)c->MarkFlagRequired("key-id");
  c->run = runImport;
  return c;
}

}  // namespace commands::project
