// `changeset pr`: publishes a changeset (or pushes its newest version to the
// branch it has) and raises a pull request from that branch.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Status;

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;

// Turns one changeset into a pull request in a single run. runPR checks the title, opens a write
// session, reads the changeset and its newest version, and pushes that version to a branch before
// it asks for the pull request, because the request names that branch as its head. Whether the
// changeset counts as published decides between pushing to the recorded branch and choosing a new
// one and waiting for it. The flag variables below are shared state: newPRCmd binds them and runPR
// reads them.
constexpr size_t kMaxTitle = 100;
// How long a first publish may take to show its branch before the pull
// request is raised.
constexpr lib::base::Duration kPRBranchTimeout = std::chrono::seconds(120);

// An empty title, base or branch makes runPR pick a default; an empty description is sent as it
// is.
std::string prProject, prTitle, prDescription, prBase, prBranch;

// The first n characters (not bytes) of s.
std::string firstRunes(std::string_view s, size_t n) {
  size_t at = 0;
  // Steps a whole character at a time, so a multi-byte one is not split: for "né!" and n = 2, `at`
  // goes to 1, then 3, and the result is the three bytes of "né".
  for (size_t i = 0; i < n && at < s.size(); ++i) {
    int size = lib::base::DecodeRune(s.substr(at)).size;
    // A decoded size of 0 still moves one byte on, so each pass makes progress.
    at += size > 0 ? static_cast<size_t>(size) : 1;
  }
  return std::string(s.substr(0, at));
}

Status runPR(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const Context& ctx = cmd.Ctx();
  const std::string& id = args[0];
  std::string title = lib::base::TrimSpace(prTitle);
  // Counted in characters after trimming and before the session opens, so a title of 101 is
  // refused before anything is fetched or pushed.
  if (size_t n = lib::base::RuneCount(title); n > kMaxTitle) {
    return Errorf("--title is %d characters; a pull request title takes at most %d", n, kMaxTitle);
  }
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), prProject, kit::ForWrite));
  corvane::Strell& strell = s.strell();
  cliio::Progressf("Fetching changeset...");
  corvane::Changeset cs = TRY(strell.GetChangeset(ctx, s.projectID, id));
  // Stops ahead of the push, so a changeset that has a pull request is left as it is.
  if (!cs.PRUrl.empty()) return Errorf("changeset already has a pull request: %s", cs.PRUrl);
  std::string head = TRY(resolveHeadSha(ctx, strell, s.projectID, id, cs));
  corvane::Project project = TRY(strell.GetProject(ctx, s.projectID));
  // A long name is cut, not refused as a long --title is: 130 characters become 100, trimmed again
  // because the cut may leave a space at the end.
  if (title.empty()) title = lib::base::TrimSpace(firstRunes(cs.Name, kMaxTitle));

  const bool published = isPublished(cs);
  std::string branch = prBranch.empty() ? cs.PublishedToBranchName : prBranch;
  // The wanted name is --branch, else a recorded branch that no longer counts as published; when
  // both are empty, newBranchName derives one from the changeset's name.
  if (!published) branch = TRY(newBranchName(ctx, strell, project, cs.Name, id, branch));

  std::string headBranch;
  std::optional<corvane::GitProviderPushResult> push;
  if (published) {
    const std::string& recorded = cs.PublishedToBranchName;
    // Only a note here, where `changeset publish` refuses the same mismatch; the push goes to the
    // recorded branch either way.
    if (!prBranch.empty() && prBranch != recorded) {
      cliio::Progressf("Note: --branch %s is ignored; the changeset is already published to %s",
                       prBranch, recorded);
    }
    cliio::Progressf("Pushing %s to %s...", short_(head), recorded);
    push = TRY(pushTo(ctx, strell, s.projectID, id, project, recorded, head));
    // A conflict arrives inside a push result that is itself a success, so the TRY on pushTo lets
    // it through; this check keeps a pull request from being raised on a branch that was not
    // updated cleanly.
    TRY(refusePushConflict(push));
    headBranch = recorded;
  } else {
    cliio::Progressf("Publishing changeset to branch %s...", branch);
    push = TRY(pushTo(ctx, strell, s.projectID, id, project, branch, head));
    TRY(refusePushConflict(push));
    cliio::Progressf("Waiting for the branch to appear on the git provider...");
    corvane::ChangesetPublishedWait wait =
        strell.AwaitChangesetPublished(ctx, s.projectID, id, kPRBranchTimeout);
    if (wait.Err) return Errorf("changeset was not published: %w", wait.Err);
    headBranch = branch;
  }
  // Reached with an empty title only when the changeset's name is blank too; it has to wait until
  // here because headBranch is set by the push step.
  if (title.empty()) title = firstRunes(headBranch, kMaxTitle);

  // With no --base, a recorded base "develop" wins over a project branch "main".
  std::string base = !prBase.empty()                ? prBase
                     : !cs.PRBaseBranchName.empty() ? cs.PRBaseBranchName
                                                    : project.GitBranch;
  cliio::Progressf("Creating pull request...");
  corvane::CreatePullRequestRequest req;
  req.Title = title;
  req.Body = prDescription;
  req.Head = headBranch;
  req.Base = base;
  req.Provider = providerOf(project);
  req.Draft = false;
  corvane::Changeset updated = TRY(strell.CreatePullRequest(ctx, s.projectID, id, req));

  return kit::Emit(publishResult{updated, head, push}, [&] {
    cliio::PrintSuccess("Pull request created");
    cliio::PrintLabelValue("Title", title);
    cliio::PrintLabelValue("Branch", Sprintf("%s -> %s", headBranch, base));
    cliio::PrintLabelValue("Version", head);
    // Either field may carry the link; when both are empty the URL line is left out.
    std::string url = updated.PullRequestURL.empty() ? updated.PRUrl : updated.PullRequestURL;
    if (!url.empty()) cliio::PrintLabelValue("URL", url);
  });
}

}  // namespace

lib::cli::Command* newPRCmd() {
  auto* c =
      new lib::cli::Command("pr <changeset-id>", "Publish a changeset and raise a pull request");
  c->long_ = R"(Publish a changeset to a branch on the git provider and raise a pull request
from it. It works on any changeset, whatever produced it, so the whole loop
can be driven from the terminal.

A changeset published before is pushed to its branch first, so the pull
request carries the newest work: the newest version, whatever 'changeset
publish --version' pushed before. To raise an older version (a run's best),
make it the newest first: 'changeset diff --base latest --head <sha>' piped
into 'changeset apply --patch -'. As in the web interface's Create PR, the
title defaults to the changeset's name (its first 100 characters) and the
description to empty. A first publish names the branch after the changeset
and refuses a name the provider already has; --branch picks another.)";
  c->example = R"(  # A pull request with the defaults
  corvane changeset pr <changeset-id> --project <project-id>

  # A custom title against a chosen base branch
  corvane changeset pr <changeset-id> --project <project-id> -t "Faster number parsing" -b develop)";
  // runPR reads args[0] without a check and relies on this.
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &prProject);
  lib::cli::FlagSet& fl = c->Flags();
  fl.StringVarP(&prTitle, "title", "t", "", "Title, max 100 chars (default: changeset name)");
  fl.StringVarP(&prDescription, "description", "d", "",
                "Pull request description (default: empty)");
  fl.StringVarP(&prBase, "base", "b", "", "Base branch (default: last PR's, else project's)");
  fl.StringVar(&prBranch, "branch", "", "Branch to publish to (default: recorded or derived)");
  c->run = runPR;
  return c;
}

}  // namespace commands::changeset
