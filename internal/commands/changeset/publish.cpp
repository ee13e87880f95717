// `changeset publish`: pushes a version to a branch on the git provider and
// waits until the branch is there; and the branch and push helpers that
// `changeset pr` shares.

#include <re2/re2.h>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"
#include "lib/cli/command.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;

namespace {

// Pushes one version of a changeset to a git branch and reports how that went, and supplies the
// steps for choosing a branch, finding the newest version and pushing that `changeset pr` uses as
// well. runPublish settles the version first, then the branch, then pushes; only a first publish
// without a conflict waits for the branch to appear. A merge conflict travels as data inside the
// push result, and refusePushConflict is what turns it into an error, so callers must ask it after
// pushTo. The patterns here serve derivedBranchName, which builds a legal branch name from free
// text.
const RE2& branchUnsafe() {
  static const RE2 re("[^a-z0-9._/-]+");
  return re;
}

// Git refuses ".." in a ref name, so derivedBranchName squeezes each run of dots into one.
const RE2& branchDots() {
  static const RE2 re("\\.{2,}");
  return re;
}

// Used to shorten a changeset ID; one shorter than n comes back whole.
std::string firstBytes(std::string_view s, size_t n) {
  return std::string(s.substr(0, std::min(n, s.size())));
}

}  // namespace

// A recorded name alone is not enough: if the branch is gone and the status is not "published",
// this is false and the callers treat the push as a first publish, with a fresh name check.
bool isPublished(const corvane::Changeset& cs) {
  return !cs.PublishedToBranchName.empty() &&
         (cs.PublishedBranchExists || cs.Status == "published");
}

std::string providerOf(const corvane::Project& p) {
  return p.GitProvider.empty() ? std::string("github") : p.GitProvider;
}

// Lowercases the name, replaces what is unsafe, then cleans each part between slashes, since git's
// rules on dots and ".lock" apply to every part: "Fix: Parser..v2.lock" becomes
// "fix-parser..v2.lock", then "fix-parser.v2".
std::string derivedBranchName(std::string_view name, std::string_view changesetID) {
  std::string branch = lib::base::ToLower(lib::base::TrimSpace(name));
  RE2::GlobalReplace(&branch, branchUnsafe(), "-");
  // Leaves room for the suffix newBranchName may add: 241 bytes, a dash and 8 bytes of ID make 250
  // at most. Cutting before the clean-up lets the trim below remove a dash or dot left at the cut.
  branch = lib::base::CutAtByteLimit(branch, 241);
  std::vector<std::string> kept;
  for (std::string part : lib::base::Split(branch, "/")) {
    RE2::GlobalReplace(&part, branchDots(), ".");
    part = lib::base::Trim(part, "-.");
    // Loops because removing one suffix can uncover another: "a.lock.lock" becomes "a.lock", then
    // "a".
    while (part.size() > 4 && lib::base::HasSuffix(part, ".lock")) {
      part = lib::base::Trim(part.substr(0, part.size() - 5), "-.");
    }
    // Dropping empty parts also removes leading, trailing and doubled slashes, so "/a//b/" gives
    // "a/b".
    if (!part.empty()) kept.push_back(std::move(part));
  }
  if (kept.empty()) return "corvane-" + firstBytes(changesetID, 8);
  return lib::base::Join(kept, "/");
}

// Returns a name for a first publish: `given` unchanged when it is not empty, else the derived
// one. A name found among the remote branches is an error, so the push does not land on a branch
// that exists already.
Result<std::string> newBranchName(const Context& ctx, corvane::Strell& strell,
                                  const corvane::Project& project, const std::string& name,
                                  const std::string& changesetID, const std::string& given) {
  std::string branch = given.empty() ? derivedBranchName(name, changesetID) : given;
  auto branches = strell.ListRemoteBranches(ctx, project.GitURL, project.KeyID);
  if (!branches.ok()) {
    // A failed listing does not stop the publish. A name the user chose is kept as typed, with a
    // note that it went unchecked.
    if (!given.empty()) {
      cliio::Progressf("Note: could not check whether %s already exists on the git provider: %v",
                       branch, branches.error());
      return branch;
    }
    // A derived name can be changed freely, so part of the ID makes a clash unlikely without the
    // check.
    branch += "-" + firstBytes(changesetID, 8);
    cliio::Progressf(
        "Note: could not read the git provider's branches (%v); publishing to %s, which is "
        "unlikely to clash",
        branches.error(), branch);
    return branch;
  }
  for (const std::string& b : *branches) {
    if (b == branch) {
      return Errorf(
          "a branch named %q already exists on the git provider; pass --branch with a new name",
          branch);
    }
  }
  return branch;
}

Result<std::string> resolveHeadSha(const Context& ctx, corvane::Strell& strell,
                                   const std::string& projectID, const std::string& changesetID,
                                   const corvane::Changeset& cs) {
  auto versions = TRY(strell.GetChangesetVersions(ctx, projectID, changesetID));
  // The first entry is taken as the newest version; the published one is used only when the list
  // is empty.
  std::string head = !versions.Versions.empty() ? versions.Versions[0].Sha : cs.PublishedVersionSha;
  // A head equal to the base would publish a branch with no changes on it.
  if (head.empty() || head == cs.BaseVersionSha) {
    return Errorf("changeset has no changes to publish (head == base)");
  }
  return head;
}

void printPushResult(const std::optional<corvane::GitProviderPushResult>& push) {
  if (!push) return;
  if (!push->Status.empty()) cliio::PrintLabelValue("Push", push->Status);
  if (!push->Message.empty()) cliio::PrintMuted("    " + push->Message);
  // The lines below apply to a conflict only; status and message are shown for any push.
  if (!push->MergeConflict) return;
  cliio::PrintWarning("The push could not be merged cleanly.");
  for (const std::string& f : push->MergeConflictFiles) cliio::PrintMuted("    conflict: " + f);
  if (!push->ConflictResolutionPrUrl.empty()) {
    cliio::PrintLabelValue("Resolve at", push->ConflictResolutionPrUrl);
  }
}

// Gives Ok when there is no push result or no conflict. runPublish calls it twice, first as a
// plain test and later for the error it returns.
lib::base::Status refusePushConflict(const std::optional<corvane::GitProviderPushResult>& push) {
  if (!push || !push->MergeConflict) return lib::base::Ok();
  std::string msg = "the branch could not be updated cleanly";
  if (!push->MergeConflictFiles.empty()) {
    msg += Sprintf(" (conflicts in %s)", lib::base::Join(push->MergeConflictFiles, ", "));
  }
  if (!push->ConflictResolutionPrUrl.empty()) {
    msg += Sprintf("; resolve it at %s", push->ConflictResolutionPrUrl);
  }
  return lib::base::Error::New(msg);
}

Result<std::optional<corvane::GitProviderPushResult>> pushTo(
    const Context& ctx, corvane::Strell& strell, const std::string& projectID,
    const std::string& changesetID, const corvane::Project& project, const std::string& branch,
    const std::string& head) {
  corvane::PushToGitProviderRequest req;
  req.Provider = providerOf(project);
  req.BranchName = branch;
  // Naming the version fixes what is pushed, even if a newer one is added after head was looked
  // up.
  req.VersionSha = head;
  return strell.PushChangesetToGitProvider(ctx, projectID, changesetID, req);
}

namespace {

std::string publishProject, publishBranch, publishVersion;
lib::base::Duration publishTimeout{};

Status runPublish(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const Context& ctx = cmd.Ctx();
  const std::string& id = args[0];
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), publishProject, kit::ForWrite));
  corvane::Strell& strell = s.strell();
  cliio::Progressf("Fetching changeset...");
  corvane::Changeset cs = TRY(strell.GetChangeset(ctx, s.projectID, id));
  std::string head;
  // The newest version, where a given one may be older: a pull request
  // carries the newest, so the hint then says how to make this one newest.
  std::string newest;
  if (publishVersion.empty()) {
    head = TRY(resolveHeadSha(ctx, strell, s.projectID, id, cs));
    newest = head;
  } else {
    head = TRY(resolveVersion(cmd, strell, s.projectID, id, publishVersion));
    // A failure here is dropped on purpose: newest only feeds the hint at the end, and staying
    // empty just leaves that hint out.
    if (auto latest = resolveHeadSha(ctx, strell, s.projectID, id, cs); latest.ok()) {
      newest = *latest;
    }
  }

  const bool published = isPublished(cs);
  std::string branch = cs.PublishedToBranchName;
  // Repeating the recorded name is allowed; only a different one is refused, and before anything
  // is pushed.
  if (published && !publishBranch.empty() && publishBranch != branch) {
    return Errorf(
        "this changeset is already published to %q, and a republish cannot change the branch; "
        "drop --branch, or raise a PR from the branch it has",
        branch);
  }
  // --branch overrides a recorded branch that no longer counts; without it the recorded name, or
  // an empty one, goes on to newBranchName.
  if (!published && !publishBranch.empty()) branch = publishBranch;
  corvane::Project project = TRY(strell.GetProject(ctx, s.projectID));
  // A branch recorded by an earlier publish that has since vanished is
  // checked like a given one.
  if (!published) branch = TRY(newBranchName(ctx, strell, project, cs.Name, id, branch));

  cliio::Progressf("Publishing changeset to branch %s...", branch);
  auto push = TRY(pushTo(ctx, strell, s.projectID, id, project, branch, head));

  const bool conflict = !refusePushConflict(push).ok();
  if (published) {
    // Read again so that the result shows the changeset as it is after the push.
    cs = TRY(strell.GetChangeset(ctx, s.projectID, id));
  } else if (conflict) {
    // A push that could not be merged is reported as it stands: waiting for
    // its branch would only end in a time-out that hides the conflict.
    if (auto again = strell.GetChangeset(ctx, s.projectID, id); again.ok()) cs = std::move(*again);
  } else {
    cliio::Progressf("Waiting for the branch to appear on the git provider...");
    corvane::ChangesetPublishedWait wait =
        strell.AwaitChangesetPublished(ctx, s.projectID, id, publishTimeout);
    if (wait.Err) return Errorf("changeset was not published: %w", wait.Err);
    // Without a last state from the wait, the copy fetched before the push is reported.
    if (wait.Last) cs = std::move(*wait.Last);
  }

  publishResult result{cs, head, push};
  // The result is emitted before the error is returned, so the conflict's files and link are still
  // shown while the command fails.
  if (lib::base::Status clean = refusePushConflict(push); !clean.ok()) {
    TRY(kit::Emit(result, [&] { printPushResult(push); }));
    return clean;
  }
  return kit::Emit(result, [&] {
    cliio::PrintSuccess("Changeset published");
    cliio::PrintLabelValue("Branch", cs.PublishedToBranchName);
    cliio::PrintLabelValue("Version", head);
    printPushResult(push);
    cliio::Stdout() << "\n";
    using lib::cli::ShellQuote;
    // Quoted so that the printed commands can be pasted into a shell whatever characters the
    // values hold.
    const std::string on = ShellQuote(id) + " --project " + ShellQuote(publishProject);
    // True only when --version picked an older version than the newest, as `changeset pr` would
    // then raise a different one.
    if (!newest.empty() && newest != head) {
      cliio::PrintMuted(Sprintf(
          "A PR carries the newest version (%s); to raise this one, make it the newest first:",
          newest));
      cliio::PrintMuted("  corvane changeset diff " + on + " --base latest --head " +
                        ShellQuote(head) + " | corvane changeset apply " + on + " --patch - -m " +
                        ShellQuote("Version " + head));
    }
    cliio::PrintMuted("Raise a PR: corvane changeset pr " + on);
  });
}

}  // namespace

lib::cli::Command* newPublishCmd() {
  auto* c = new lib::cli::Command("publish <changeset-id>",
                                  "Publish a changeset to a branch on the git provider");
  c->long_ = R"(Publish a changeset to a branch on the git provider.

The newest version is published by default, to a branch named after the
changeset and made legal for git, as the web interface's Publish names it. A
name the git provider already has is refused; --branch picks another. The
command waits until the branch is visible on the git provider.

A changeset published before is pushed to the branch it already has.
--branch names the branch of a first publish only: the service ignores it on
a republish, so the command refuses it rather than report a branch it did
not write to.)";
  c->example = R"(  # Publish to the derived branch name
  corvane changeset publish <changeset-id> --project <project-id>

  # Name the branch of a first publish
  corvane changeset publish <changeset-id> --project <project-id> --branch faster-parsing

  # Publish the latest version
  corvane changeset publish <changeset-id> --project <project-id> --version latest)";
  // runPublish reads args[0] on the strength of this.
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &publishProject);
  lib::cli::FlagSet& fl = c->Flags();
  fl.StringVar(&publishBranch, "branch", "", "Branch to publish to (default: recorded or derived)");
  fl.StringVar(&publishVersion, "version", "",
               "Version to publish: a SHA, \"original\" or \"latest\" (newest if not provided)");
  // Bounds only the wait after a first publish; a republish or a conflict does not use it.
  fl.DurationVar(&publishTimeout, "timeout", std::chrono::minutes(2),
                 "Maximum time to wait for the branch to appear (exit code 6 on expiry)");
  c->run = runPublish;
  return c;
}

}  // namespace commands::changeset
