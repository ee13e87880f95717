// `issues publish` pushes the changeset a fix left on an issue to a new
// branch; `issues pr` does the same and opens a pull request from it.

#include <random>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/maintain/commands.h"
#include "lib/base/text.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Pushes and pull requests always go to the project's GitHub remote.
constexpr const char* kGitProvider = "github";
// How long a pushed branch may take to show at the provider.
constexpr lib::base::Duration kPublishWait = std::chrono::seconds(120);

// Each command binds its project flag to a variable of its own. The title, description and base
// belong to the pr command alone, and an empty value makes it work out a default.
std::string issuesPRProjectID, issuesPRTitle, issuesPRDescription, issuesPRBaseBranch,
    issuesPublishProjectID;

// Messages, the branch slug and the pull request body all take the issue's name from here, so they
// agree with each other.
std::string issueName(const corvane::MaintainIssue& issue) {
  return displayOrID(issue.DisplayID, issue.ID);
}

// The discovery run that fixed the issue, from its active attempt; empty
// when none can be read.
std::string discoveryRunOf(const lib::base::Context& ctx, const corvane::Services& svc,
                           const std::string& issueID) {
  auto runs = svc.Maintain->ListIssueFixRuns(ctx, issueID);
  // A failed read counts as "no run" because this only improves an error message that is already
  // on its way; the caller then falls back to the general advice.
  if (!runs.ok()) return "";
  for (const auto& r : *runs) {
    // The first active attempt settles the answer, even if its run ID is empty; later attempts are
    // not looked at.
    if (r.IsActive) return r.DiscoveryRunID;
  }
  return "";
}

// Builds the error for an issue without a changeset and picks the advice in it. If a discovery run
// is found, the user is told to choose one of its versions; otherwise to run the fix first. It may
// call the service, so it is used only once the changeset is known to be absent.
lib::base::Error noChangesetError(const lib::base::Context& ctx, const corvane::Services& svc,
                                  const corvane::MaintainIssue& issue,
                                  const std::string& projectID) {
  std::string name = issueName(issue);
  std::string run = discoveryRunOf(ctx, svc, issue.ID);
  if (!run.empty()) {
    return Errorf(
        "issue %s was fixed in Discovery run %s, so the version to ship is yours to pick: list "
        "them with 'corvane discovery versions list %s', then open a PR from its changeset with "
        "'corvane changeset pr <changeset-id> --project %s'",
        name, run, run, projectID);
  }
  return Errorf("issue %s has no changeset; run 'corvane maintain issues fix %s' first", name,
                name);
}

// A fresh branch for the issue: corvane/<slug>-<five random digits>.
std::string newBranchName(const corvane::MaintainIssue& issue) {
  // Static, so the generator is seeded once per process and moves on with each call instead of
  // being seeded again.
  static std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> digits(0, 99999);
  // The zero padding keeps the suffix at five digits: an issue called ISS-143 with the number 42
  // gives corvane/iss-143-00042. The random part makes a clash with a branch from an earlier push
  // unlikely.
  return Sprintf("corvane/%s-%05d", sanitiseBranchSlug(issueName(issue)), digits(gen));
}

// The branch is held beside the changeset because it has two sources: the changeset's own record
// if it was already published, or the name made up here for a new push.
struct publishedChangeset {
  corvane::Changeset changeset;
  std::string branch;
};

// Makes sure the issue's changeset is on a branch and returns both. A published one is reused
// without a push; an unpublished one is pushed under a new name and waited for. Any other status
// skips both steps and succeeds only if the changeset already names a branch.
lib::base::Result<publishedChangeset> publishIssueChangeset(const lib::base::Context& ctx,
                                                            const corvane::Services& svc,
                                                            const std::string& projectID,
                                                            const corvane::MaintainIssue& issue,
                                                            const std::string& commitMessage) {
  // runIssuesPR makes this check itself beforehand, but runIssuesPublish relies on it being here.
  if (issue.ChangesetID.empty()) return noChangesetError(ctx, svc, issue, projectID);
  auto read = TRY(Wrapf(svc.Strell->GetChangeset(ctx, projectID, issue.ChangesetID),
                        "failed to get changeset details: %w"));
  publishedChangeset out{read, read.PublishedToBranchName};
  if (out.changeset.Status == "published") {
    if (!out.branch.empty())
      cliio::Progressf("Changeset already published to branch: %s", out.branch);
  } else if (out.changeset.Status == "unpublished") {
    // Set before the push so that the request, the progress line and the result all carry the same
    // name.
    out.branch = newBranchName(issue);
    cliio::Progressf("Publishing changeset to git provider...");
    corvane::PushToGitProviderRequest req;
    req.Provider = kGitProvider;
    req.BranchName = out.branch;
    req.CommitMessage = commitMessage;
    auto pushed =
        TRY(Wrapf(svc.Strell->PushChangesetToGitProvider(ctx, projectID, issue.ChangesetID, req),
                  "failed to push changeset: %w"));
    cliio::Progressf("Branch created: %s", out.branch);
    cliio::Progressf("Waiting for the changeset to be published...");
    auto wait =
        svc.Strell->AwaitChangesetPublished(ctx, projectID, issue.ChangesetID, kPublishWait);
    // The error is tested first, so a wait that failed ends the command. After a good wait the
    // newer copy of the changeset replaces the one read before the push; if there is none, the
    // earlier copy stays.
    if (wait.Err) return Errorf("changeset was not published: %w", wait.Err);
    if (wait.Last) out.changeset = *wait.Last;
  }
  // Covers a changeset that is marked as published but names no branch. Callers can therefore
  // count on a non-empty branch, which the pull request needs as its head.
  if (out.branch.empty()) {
    return Errorf("could not determine the published branch for changeset %s", out.changeset.ID);
  }
  return out;
}

// The service bundle, the project and the issue both commands start from.
struct issueStart : kit::Session {
  corvane::MaintainIssue issue;
};

lib::base::Result<issueStart> startOnIssue(const lib::base::Context& ctx,
                                           const std::string& projectRef, const std::string& ref) {
  // The first initialiser fills the kit::Session base and the empty braces leave the issue blank
  // until it is fetched below. The session comes first because resolving the reference needs its
  // services and project ID.
  issueStart s{TRY(kit::BeginOnProject(ctx, projectRef, kit::ForWrite)), {}};
  std::string id = TRY(s.svc->Maintain->ResolveIssueID(ctx, s.projectID, ref));
  cliio::Progressf("Fetching issue...");
  s.issue = TRY(s.svc->Maintain->GetIssue(ctx, id));
  return s;
}

// Stops early if there is no changeset or a pull request already exists, then publishes, then
// settles the base branch, and creates the pull request last, because its head is the branch that
// publishing returns.
Status runIssuesPR(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(startOnIssue(ctx, issuesPRProjectID, args[0]));
  const corvane::MaintainIssue& issue = s.issue;
  if (issue.ChangesetID.empty()) return noChangesetError(ctx, *s.svc, issue, s.projectID);
  // An existing pull request counts as success and returns before anything is pushed, so running
  // the command again does not open a second one.
  if (!issue.PrURL.empty()) {
    return kit::Emit(issue, [&] {
      cliio::PrintTitle("Pull Request Already Exists");
      cliio::PrintLabelValue("Issue", issueName(issue));
      if (!issue.PrStatus.empty()) cliio::PrintLabelValue("Status", issue.PrStatus);
      cliio::PrintLabelValue("URL", issue.PrURL);
    });
  }
  // An empty value is treated like a missing flag, so --title "" also falls back to the issue: the
  // name "Slow dedup" gives "fix: Slow dedup". The title serves as the commit message as well if a
  // push is needed.
  std::string title = issuesPRTitle.empty() ? "fix: " + issue.Name : issuesPRTitle;
  std::string body = issuesPRDescription.empty() ? buildIssuePRBody(issue) : issuesPRDescription;
  auto published = TRY(publishIssueChangeset(ctx, *s.svc, s.projectID, issue, title));
  std::string base = issuesPRBaseBranch;
  // The order of choice is --base, then the project's own branch, then "main". The project is read
  // only when --base is empty.
  if (base.empty()) {
    auto project = TRY(
        Wrapf(s.svc->Strell->GetProject(ctx, s.projectID), "failed to get project details: %w"));
    base = project.GitBranch.empty() ? "main" : project.GitBranch;
  }
  cliio::Progressf("Creating pull request...");
  corvane::CreatePullRequestRequest req;
  req.Title = title;
  req.Body = body;
  req.Head = published.branch;
  req.Base = base;
  req.Provider = kGitProvider;
  req.Draft = false;
  auto pr = TRY(Wrapf(s.svc->Strell->CreatePullRequest(ctx, s.projectID, issue.ChangesetID, req),
                      "failed to create pull request: %w"));
  return kit::Emit(pr, [&] {
    cliio::PrintSuccess("Pull request created");
    blankLine();
    cliio::PrintTitle("Pull Request Details");
    cliio::PrintLabelValue("Issue", issueName(issue));
    cliio::PrintLabelValue("Title", title);
    cliio::PrintLabelValue("Base Branch", base);
    cliio::PrintLabelValue("Head Branch", published.branch);
    if (!pr.PRStatus.empty()) cliio::PrintLabelValue("Status", pr.PRStatus);
    // The address can arrive in either of two fields, and PullRequestURL wins when both are set.
    // With neither, the return below ends only the printing; the command still succeeds.
    std::string url = pr.PullRequestURL.empty() ? pr.PRUrl : pr.PullRequestURL;
    if (url.empty()) return;
    cliio::PrintLabelValue("URL", url);
    blankLine();
    cliio::PrintMuted("View your pull request: " + url);
  });
}

// Takes the same publishing path as runIssuesPR but stops at the branch. With no title flag here,
// the commit message is always "fix: " and the issue's name. An issue that already has a published
// changeset just gets its branch reported.
Status runIssuesPublish(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(startOnIssue(ctx, issuesPublishProjectID, args[0]));
  const corvane::MaintainIssue& issue = s.issue;
  auto published =
      TRY(publishIssueChangeset(ctx, *s.svc, s.projectID, issue, "fix: " + issue.Name));
  const corvane::Changeset& cs = published.changeset;
  return kit::Emit(cs, [&] {
    cliio::PrintSuccess("Changeset published");
    blankLine();
    cliio::PrintTitle("Published Branch");
    cliio::PrintLabelValue("Issue", issueName(issue));
    cliio::PrintLabelValue("Changeset ID", cs.ID);
    cliio::PrintLabelValue("Branch", published.branch);
    // A changeset that already has a pull request shows it and skips the hint about opening one.
    // The return leaves only the lambda.
    if (!cs.PRUrl.empty()) {
      cliio::PrintLabelValue("Existing PR", cs.PRUrl);
      return;
    }
    blankLine();
    cliio::PrintMuted(Sprintf("Open a PR with: corvane maintain issues pr %s --project %s",
                              issueName(issue), issuesPublishProjectID));
  });
}

}  // namespace

// Reduces text to lower-case ASCII letters, digits and single dashes, with no dash at either end.
// "Fix: N+1 Query!" becomes "fix-n-1-query": the colon and the space after it share one dash, and
// the dash left by the exclamation mark is trimmed.
std::string sanitiseBranchSlug(std::string_view text) {
  std::string slug;
  bool dash = false;  // the last thing added was a "-"
  for (size_t at = 0; at < text.size();) {
    // Steps by whole characters, not bytes. Letters outside ASCII match none of the ranges below
    // and act as separators, so "Café 2" gives "caf-2".
    lib::base::RuneAt d = lib::base::DecodeRune(text.substr(at));
    at += static_cast<size_t>(d.size);
    char32_t r = d.rune;
    if (r >= 'A' && r <= 'Z') {
      slug += static_cast<char>(r - 'A' + 'a');
      dash = false;
    } else if ((r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) {
      slug += static_cast<char>(r);
      // The empty test prevents a leading dash and the flag prevents two in a row. A trailing one
      // can still be added here, which is why the end is trimmed after the loop.
      dash = false;
    } else if (!slug.empty() && !dash) {
      slug += '-';
      dash = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // Text with nothing usable in it, such as "!!!", would leave the branch name without a readable
  // part, so a fixed word takes its place.
  return slug.empty() ? "issue" : slug;
}

// Used as the pull request text when no description is given. Each optional part brings its own
// blank line in front, so a missing description or file path leaves no gap.
std::string buildIssuePRBody(const corvane::MaintainIssue& issue) {
  std::string body = Sprintf("Fixes %s: %s", issueName(issue), issue.Name);
  if (!issue.Description.empty()) body += "\n\n" + issue.Description;
  if (!issue.FilePath.empty()) {
    std::string location =
        issue.LineStart > 0 ? Sprintf("%s:%d", issue.FilePath, issue.LineStart) : issue.FilePath;
    body += "\n\nLocation: " + location;
  }
  return body + "\n\n---\nGenerated by Corvane Maintain.";
}

lib::cli::Command* newIssuesPRCmd() {
  auto* c = new lib::cli::Command("pr <issue-id>", "Open a pull request for a fixed issue");
  c->long_ = R"(Publish an issue's fix changeset and open a pull request.

After 'corvane maintain issues fix' resolves an issue into a changeset, this
command pushes that changeset to a new branch on the git provider and opens a
PR against the project's default branch. The issue must already have a
changeset (run 'fix' first). A fix made in Discovery leaves the version to
you: pick one from the run and use 'corvane changeset pr' on its changeset.

Title and description default to the issue's name and description; override
either with --title / --description.)";
  c->example = R"(  # Open a PR for a fixed issue (AI/issue-derived title + description)
  corvane maintain issues pr <issue-id> --project <project-id>

  # Custom title and target branch
  corvane maintain issues pr <issue-id> --project <p> \
    --title "perf: linear header dedup" --base develop)";
  // runIssuesPR reads args[0] without checking the count, so this rule is what guarantees that it
  // exists.
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &issuesPRProjectID);
  auto& f = c->Flags();
  f.StringVarP(&issuesPRTitle, "title", "t", "",
               "Pull request title (optional, derived from the issue if not provided)");
  f.StringVarP(&issuesPRDescription, "description", "d", "",
               "Pull request description (optional, derived from the issue if not provided)");
  // The empty default is the signal for runIssuesPR to look up the project's branch; a fixed
  // default here would bypass that lookup.
  f.StringVarP(&issuesPRBaseBranch, "base", "b", "",
               "Base branch for the PR (optional, uses the project default if not provided)");
  c->run = runIssuesPR;
  return c;
}

lib::cli::Command* newIssuesPublishCmd() {
  auto* c =
      new lib::cli::Command("publish <issue-id>", "Publish an issue's fix changeset to a branch");
  c->long_ = R"(Push an issue's fix changeset to a new branch on the git provider.

After 'corvane maintain issues fix' resolves an issue into a changeset, this
publishes that changeset to a branch and reports the branch name, without
opening a pull request. Use 'corvane maintain issues pr' to publish and open a
PR in one step. The issue must already have a changeset (run 'fix' first).
A fix made in Discovery leaves the version to you: pick one from the run and
use 'corvane changeset publish' on its changeset.

If the changeset is already published, its existing branch is reported.)";
  c->example = R"(  # Publish a fixed issue's changeset and print the branch
  corvane maintain issues publish <issue-id> --project <project-id>)";
  // Exactly one issue, as runIssuesPublish also takes args[0] unchecked. The project flag is
  // required because the issue is resolved within that project.
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &issuesPublishProjectID);
  c->run = runIssuesPublish;
  return c;
}

}  // namespace commands::maintain
