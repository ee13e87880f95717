// Checks on the code a user attaches to a run by hand (a version's or the
// baseline's changeset and commit): the service stores whatever it is sent,
// and code of another project, of another branch, or a commit named too
// briefly to be one loads nothing when it runs.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/shared.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Status;
using lib::base::Wrapf;

// Decides whether a changeset and a commit may be attached to a run, before the caller writes
// them. Both entry points return at once when neither value is given; otherwise they read the run
// for its project and hand over to attachmentIsRunCode, which checks the changeset's project and
// leaves the commit to shaIsOnChangeset. A run or a newly named changeset that cannot be read is
// an error. When the commits cannot be listed, or a stored changeset cannot be read, the check is
// skipped with a progress message and the write may go ahead.
constexpr size_t kMinShaLength = 7;

lib::base::Result<corvane::DiscoveryRun> runForAttachment(const lib::base::Context& ctx,
                                                          corvane::Strell& strell,
                                                          const std::string& runID) {
  auto got = TRY(Wrapf(requireFound(strell.GetDiscoveryRun(ctx, runID)),
                       "failed to read run %s to check the code sent with it: %w", runID));
  // The later lookups are all made within this project, so a run without one is an error and not a
  // pass.
  if (got.ProjectID.empty()) {
    return Errorf("run %s names no project, so the code sent with it cannot be checked", runID);
  }
  return got;
}

Status shaIsOnChangeset(const lib::base::Context& ctx, corvane::Strell& strell,
                        const std::string& projectID, const std::string& changesetID,
                        const std::string& commit, const corvane::Changeset& cs) {
  // Becomes true once a non-empty SHA has been compared. A mismatch is reported only then; with
  // nothing to compare against, the commit passes.
  bool evidence = false;
  // These three SHAs came with the changeset, so a match here saves the request for the version
  // list.
  for (const std::string* known :
       {&cs.BaseVersionSha, &cs.LatestVersionSha, &cs.PublishedVersionSha}) {
    if (known->empty()) continue;
    evidence = true;
    if (sameCommit(*known, commit)) return Ok();
  }
  auto versions = strell.GetChangesetVersions(ctx, projectID, changesetID);
  if (!versions.ok()) {
    cliio::Progressf(
        "Could not list the commits of changeset %s to check --sha %s against them: %v",
        changesetID, commit, versions.error());
    // A failed listing passes even though the three SHAs above did not match, since the commit may
    // be one of the versions that could not be read.
    return Ok();
  }
  for (const corvane::ChangesetVersion& v : versions->Versions) {
    if (v.Sha.empty()) continue;
    evidence = true;
    if (sameCommit(v.Sha, commit)) return Ok();
  }
  if (!evidence) return Ok();  // nothing known to check it against
  return Errorf(
      "commit %s is not on changeset %s of project %s: a version's code is that changeset read "
      "at that commit, so a commit of another branch loads nothing",
      commit, changesetID, projectID);
}

Status attachmentIsRunCode(const lib::base::Context& ctx, corvane::Strell& strell,
                           const std::string& runID, const corvane::DiscoveryRun& run,
                           const attachment& code) {
  const std::string& project = run.ProjectID;
  // Keeps the changeset once read, so the commit checks below do not fetch it again.
  std::optional<corvane::Changeset> given;
  if (!code.changesetID.empty()) {
    auto cs = strell.GetChangeset(ctx, project, code.changesetID);
    if (!cs.ok()) {
      // A missing changeset can show as ErrNotFound or as a plain 404. Both give one message that
      // wraps ErrNotFound, so callers can still test for it with Is.
      if (lib::base::Is(cs.error(), corvane::ErrNotFound) ||
          corvane::APIStatusCode(cs.error()) == 404) {
        return Errorf(
            "%w: changeset %s is not in project %s, the project of run %s; a version can only "
            "use a changeset of its run's project",
            corvane::ErrNotFound, code.changesetID, project, runID);
      }
      return Errorf("failed to read changeset %s to check it belongs to run %s: %w",
                    code.changesetID, runID, cs.error());
    }
    // A reply that names no project is accepted, as the changeset was already looked up under the
    // run's project.
    if (!cs->ProjectID.empty() && cs->ProjectID != project) {
      return Errorf(
          "changeset %s belongs to project %s, not project %s of run %s; a version can only use "
          "a changeset of its run's project",
          code.changesetID, cs->ProjectID, project, runID);
    }
    given = std::move(*cs);
  }

  if (!code.versionSha.empty()) {
    // A changeset sent now outranks the stored one; --sha alone is checked against the stored
    // changeset.
    const std::string& changesetID = !code.changesetID.empty() ? code.changesetID : code.inherited;
    if (changesetID.empty()) {
      return Errorf(
          "--sha %s was sent without a changeset: a version's code is a changeset and a commit "
          "together, so pass --changeset as well",
          code.versionSha);
    }
    // sameCommit accepts prefixes, so a very short SHA could match by chance. Six characters are
    // refused, seven are enough.
    if (code.versionSha.size() < kMinShaLength) {
      return Errorf("--sha %s is too short to name a commit: pass at least %d characters of it",
                    code.versionSha, kMinShaLength);
    }
    // Still unset only when the changeset is the stored one, because a changeset sent by the user
    // was read above or ended the check.
    if (!given) {
      auto cs = strell.GetChangeset(ctx, project, changesetID);
      if (!cs.ok()) {
        // The check cannot be made; the write goes ahead.
        cliio::Progressf("Could not read changeset %s to check --sha %s against it: %v",
                         changesetID, code.versionSha, cs.error());
        return Ok();
      }
      given = std::move(*cs);
    }
    return shaIsOnChangeset(ctx, strell, project, changesetID, code.versionSha, *given);
  }

  // A new changeset without --sha would be paired with the commit already stored, so that commit
  // must be on it too. A stored commit that is empty or shorter than seven characters is not
  // checked.
  if (given && code.inheritedSha.size() >= kMinShaLength) {
    Status st = shaIsOnChangeset(ctx, strell, project, code.changesetID, code.inheritedSha, *given);
    if (!st.ok()) {
      return Errorf(
          "%w; %s is the commit already stored here, so send --sha as well, naming a commit of "
          "changeset %s",
          st.error(), code.inheritedSha, code.changesetID);
    }
  }
  return Ok();
}

}  // namespace

// Ignores case and lets only the given side be short: known "abc1234def" matches given "ABC1234",
// but known "abc1234" does not match given "abc1234def". An empty given would be a prefix of any
// known SHA, so the callers here check its length first.
bool sameCommit(std::string_view known, std::string_view given) {
  std::string k = lib::base::ToLower(known), g = lib::base::ToLower(given);
  if (g.size() < k.size()) return lib::base::HasPrefix(k, g);
  return g == k;
}

Status attachmentIsTheRunsOwn(const lib::base::Context& ctx, corvane::Strell& strell,
                              const std::string& runID, const attachment& code) {
  // The stored values alone do not call for a check, so a command that attaches no code does not
  // read the run here.
  if (code.changesetID.empty() && code.versionSha.empty()) return Ok();
  corvane::DiscoveryRun run = TRY(runForAttachment(ctx, strell, runID));
  return attachmentIsRunCode(ctx, strell, runID, run, code);
}

Status baselineAttachmentIsTheRunsOwn(const lib::base::Context& ctx, corvane::Strell& strell,
                                      const std::string& runID, const std::string& changesetID,
                                      const std::string& commit) {
  if (changesetID.empty() && commit.empty()) return Ok();
  corvane::DiscoveryRun run = TRY(runForAttachment(ctx, strell, runID));
  // The run's stored baseline fills the inherited pair: --sha alone is checked against the stored
  // changeset, and --changeset alone against the stored commit.
  return attachmentIsRunCode(
      ctx, strell, runID, run,
      attachment{changesetID, commit, run.BaselineChangesetID, run.BaselineVersionSha});
}

}  // namespace commands::discovery
