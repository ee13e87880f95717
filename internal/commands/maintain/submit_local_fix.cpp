// `issues submit-local-fix`: the changes of the user's own git checkout
// uploaded as one changeset version, which the named issues then point at.
//
// git runs through lib/sys/git.h (an argument vector, absolute PATH entries
// only, standard input from /dev/null, literal paths) in the top of the
// tree; its listings are NUL-separated and paths follow "--", so no file
// name is ever quoted, split or taken for an option. Files are read below
// the top without following a symbolic link.

#include <algorithm>
#include <set>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/files.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/sys/fs.h"
#include "lib/sys/git.h"
#include "lib/sys/path.h"
#include "lib/sys/rooted.h"

namespace commands::maintain {

namespace {

using corvane::MaintainIssue;
using lib::base::Error;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Flag targets, read directly by helpers further down as well as by the run function: the paths
// steer both file selection and the credentials check, and force matters only in
// checkBaseAlignment.
std::string localFixProjectID, localFixMessage;
bool localFixForce = false, localFixUntracked = false, localFixKeepOpen = false;
std::vector<std::string> localFixPaths;

// One selected working-tree entry; its path is relative to the top of the tree.
struct changedFile {
  std::string path;
  bool deleted = false;  // deleted in the changeset
  // Decides between "create" and "update" in the upload. It is set at once for untracked files and
  // by markNewPaths for the rest.
  bool created = false;  // not in the HEAD commit
};

// Made locally by completeLocalFix when the issue's own transitions rule out done, so no request
// is spent on a move that is not offered.
const Error errDoneNotOffered = Error::New(
    "the board does not offer done for this issue; if a platform fix is still running, wait for "
    "it to finish");

// The checkout the command was started in: the top of its tree, and the
// folder started in, relative to that top ("" or "src/"); git runs in its
// top under the command's context, so an interrupt ends it.
struct checkout : lib::sys::GitCheckout {
  lib::sys::Git git;
};

// Uses two git handles: the first has no folder set and serves to find the checkout, the second is
// tied to the top. The paths in this file are relative to the top, so later git calls must go
// through the second.
Result<checkout> findCheckout(const lib::base::Context& ctx) {
  lib::sys::Git here{&ctx, "", true};
  lib::sys::GitCheckout found = TRY(lib::sys::FindGitCheckout(here));
  return checkout{found, lib::sys::Git{&ctx, found.top, true}};
}

// A --path value as a path relative to the top; refused when absolute or
// when it leaves the tree.
Result<std::string> relativeToTop(const checkout& co, const std::string& value) {
  // Reading the first character needs a non-empty value; namedPathChanges trims and drops empty
  // ones before calling.
  if (value[0] == '/') {
    return Errorf("--path %q is absolute; name the file relative to the current folder", value);
  }
  // The value is relative to the folder the command was started in. From src/, "../lib/a.c"
  // becomes "lib/a.c", while "../../x" becomes "../x" and is refused below.
  std::string rel = lib::sys::CleanPath(co.prefix + value);
  // "." is the top itself and not a file. Comparing with "../" and not just ".." keeps a file
  // named "..notes" usable.
  if (rel == "." || rel == ".." || lib::base::HasPrefix(rel, "../")) {
    return Errorf("--path %q is outside the checkout", value);
  }
  return rel;
}

// Marks files the HEAD commit does not hold. A staged new file arrives from the diff with created
// unset, and without this step it would be uploaded as an update to a file the base lacks.
Status markNewPaths(const checkout& co, std::vector<changedFile>& files) {
  std::vector<std::string> args = {"ls-tree", "HEAD", "--name-only", "-z", "--"};
  // Remembers how many arguments come before the paths. If none were added there is nothing to
  // ask, and ls-tree without paths would list the whole top folder instead.
  const size_t fixed = args.size();
  for (const changedFile& f : files) {
    if (!f.deleted && !f.created) args.push_back(f.path);
  }
  if (args.size() == fixed) return lib::base::Ok();
  std::vector<std::string> names = TRY(co.git.List(args));
  std::set<std::string> atHead(names.begin(), names.end());
  // The conditions match those used to build the query. A deleted or already created file was not
  // asked about, so its absence from the answer means nothing.
  for (changedFile& f : files) {
    if (!f.deleted && !f.created && !atHead.count(f.path)) f.created = true;
  }
  return lib::base::Ok();
}

// Builds the selection from --path alone. A named file need not differ from HEAD: an unchanged
// regular file is still sent. The first path that cannot be used fails the whole command.
Result<std::vector<changedFile>> namedPathChanges(const checkout& co) {
  // The deletions are fetched first because a deleted file and a mistyped name look the same on
  // disk: neither exists.
  std::vector<std::string> gone =
      TRY(co.git.List({"diff", "HEAD", "--name-only", "--diff-filter=D", "-z"}));
  std::set<std::string> deleted(gone.begin(), gone.end());
  std::vector<changedFile> files;
  std::set<std::string> named;
  std::vector<std::string> own;
  for (const std::string& raw : localFixPaths) {
    std::string value = lib::base::TrimSpace(raw);
    if (value.empty()) continue;
    std::string rel = TRY(relativeToTop(co, value));
    // Compared after cleaning, so "a.c" and "./a.c" count as one file.
    if (!named.insert(rel).second) continue;
    // The workspace's own files are left out even when named; they are collected here and
    // mentioned once after the loop.
    if (kit::isOwnFile(rel)) {
      own.push_back(rel);
      continue;
    }
    if (deleted.count(rel)) {
      files.push_back({rel, true, false});
      continue;
    }
    // Lstat describes the entry itself, so a link is seen as a link and not as whatever it points
    // at.
    auto info = lib::sys::Lstat(co.top + "/" + rel);
    if (!info)
      return Errorf("--path %q is neither a file in the working tree nor a deletion", value);
    // Checks the folders above the file. A linked folder could otherwise lead a path that looks
    // inside the tree to somewhere outside it.
    TRY(lib::sys::CheckNoSymlinkParents(co.top, rel));
    // A link is refused with its own reason; anything else that is not a
    // file (a FIFO would wait in open for ever) is never opened.
    if (!info->isRegular && !info->isSymlink)
      return Errorf("--path %q is not a regular file", value);
    files.push_back({rel, false, false});
  }
  kit::noteOwnFilesLeftOut(own);
  // An untracked file named with --path gets its created mark here, which is why
  // --include-untracked is not needed for it.
  TRY(markNewPaths(co, files));
  return files;
}

// Chooses what to send. Without --path it compares the working tree with HEAD, which covers staged
// and unstaged edits together, and adds untracked files only on request.
Result<std::vector<changedFile>> workingTreeChanges(const checkout& co) {
  if (!localFixPaths.empty()) return namedPathChanges(co);
  std::vector<std::string> diff = TRY(co.git.List({"diff", "HEAD", "--name-status", "-z"}));
  std::vector<std::string> untracked;
  // --exclude-standard leaves ignored files out even when untracked ones are asked for.
  if (localFixUntracked) {
    untracked = TRY(co.git.List({"ls-files", "--others", "--exclude-standard", "-z"}));
  }
  std::vector<changedFile> files;
  std::set<std::string> taken;
  // A checkout made from a download holds the workspace's own folder at its
  // top; whether git tracks it or not, it is no part of a fix.
  std::vector<std::string> own;
  // The first entry for a path wins and later ones are dropped. The path is recorded before the
  // own-file test, so such a file is noted only once.
  auto add = [&](const std::string& path, bool deleted, bool created) {
    if (path.empty() || !taken.insert(path).second) return;
    if (kit::isOwnFile(path)) {
      own.push_back(path);
      return;
    }
    files.push_back({path, deleted, created});
  };
  // Entries are "status NUL path NUL"; renames and copies carry the old
  // path before the new one.
  for (size_t i = 0; i < diff.size();) {
    const std::string& status = diff[i];
    // Steps over an empty field on its own so that the next one is read as a status.
    if (status.empty()) {
      ++i;
      continue;
    }
    // The status letter may be followed by a score, as in R100, so only the first character is
    // tested. The fields "M", "a.c", "R100", "old.c", "new.c" are read at positions 0 and 2, and
    // the loop ends at 5.
    bool twoPaths = status[0] == 'R' || status[0] == 'C';
    // Stops at an entry whose paths are cut short, so nothing is read past the end. A rename at
    // position 3 of 5 fields would need position 5, which does not exist.
    if (i + (twoPaths ? 2 : 1) >= diff.size()) break;
    if (twoPaths) {
      // A rename is sent as a deletion of the old path plus the content of the new one. A copy
      // leaves its source alone.
      if (status[0] == 'R') add(diff[i + 1], true, false);
      add(diff[i + 2], false, false);
      i += 3;
      continue;
    }
    // Any status other than D is taken as content to send, including A; markNewPaths settles below
    // whether the file is new.
    add(diff[i + 1], status[0] == 'D', false);
    i += 2;
  }
  for (const std::string& path : untracked) add(path, false, true);
  kit::noteOwnFilesLeftOut(own);
  TRY(markNewPaths(co, files));
  return files;
}

// Files named with --path were meant; anything else that looks like it
// holds credentials stops the upload before anything is created.
Status refuseSecrets(const std::vector<changedFile>& files) {
  if (!localFixPaths.empty()) return lib::base::Ok();
  std::vector<std::string> sent;
  for (const changedFile& f : files) {
    // A deletion sends no content, so its name alone does not stop the upload.
    if (!f.deleted) sent.push_back(f.path);
  }
  return kit::refuseSecrets(sent,
                            "Park the file, or name exactly what you meant to send with --path");
}

// A link's target is no part of the fix, and reading through one could
// send a file from outside the checkout.
Status refuseSymlinks(const checkout& co, const std::vector<changedFile>& files) {
  // Collects all the links first, so one message names every file the user has to deal with.
  std::vector<std::string> links;
  for (const changedFile& f : files) {
    if (f.deleted) continue;
    // A file that cannot be examined is passed over here; if it cannot be read either,
    // readOperations reports it.
    auto info = lib::sys::Lstat(co.top + "/" + f.path);
    if (info && info->isSymlink) links.push_back(f.path);
  }
  if (links.empty()) return lib::base::Ok();
  return Errorf("refusing to upload %s: a symbolic link is not sent; name the file it points at",
                lib::base::Join(links, ", "));
}

// The base comes from the service: cut whole characters only.
std::string shortSha(const std::string& sha) {
  return lib::base::MaskAndCut(sha, 8, 8, "");
}

// Makes sure the upload holds only the fix. File contents are sent whole, so from another commit
// they would also carry the unrelated changes made in between.
Status checkBaseAlignment(const checkout& co, const std::string& base) {
  if (base.empty()) return lib::base::Ok();
  std::string head = lib::base::TrimSpace(TRY(co.git.Run({"rev-parse", "HEAD"})));
  // Tested both ways round because either value may be abbreviated: a base of "3f2a9c1" matches a
  // full HEAD that begins with those characters.
  if (lib::base::HasPrefix(head, base) || lib::base::HasPrefix(base, head)) {
    return lib::base::Ok();
  }
  // An error here makes the caller delete the changeset it has just created; with --force the
  // mismatch becomes a warning and the upload goes on.
  if (!localFixForce) {
    return Errorf(
        "your checkout is at %s but the changeset is based on %s, so the upload would include "
        "every change made in between. Check out %s and try again, or pass --force if you are "
        "sure the difference is only your fix",
        shortSha(head), shortSha(base), shortSha(base));
  }
  cliio::PrintWarning(
      Sprintf("Your checkout is at %s but the changeset is based on %s; sending "
              "anyway.",
              shortSha(head), shortSha(base)));
  return lib::base::Ok();
}

// Turns the selection into upload operations in the same order, holding every file's content in
// memory. One unreadable file fails the whole set, so a partial fix is not sent.
Result<std::vector<corvane::FileOperation>> readOperations(const checkout& co,
                                                           const std::vector<changedFile>& files) {
  std::vector<corvane::FileOperation> ops;
  for (const changedFile& f : files) {
    // Must come before the read, since a deleted file has nothing on disk to open.
    if (f.deleted) {
      ops.push_back({f.path, "", "delete"});
      continue;
    }
    auto content =
        TRY(Wrapf(lib::sys::ReadRootedFile(co.top, f.path), "could not read %s: %w", f.path));
    ops.push_back({f.path, std::move(content), f.created ? "create" : "update"});
  }
  return ops;
}

std::string issueName(const MaintainIssue& issue) {
  return displayOrID(issue.DisplayID, issue.ID);
}

// Up to three names; "a, b, c and 2 more" beyond.
std::string summarise(const std::vector<std::string>& names) {
  if (names.size() <= 3) return lib::base::Join(names, ", ");
  std::vector<std::string> first(names.begin(), names.begin() + 3);
  return Sprintf("%s and %d more", lib::base::Join(first, ", "), names.size() - 3);
}

std::vector<std::string> namesOf(const std::vector<MaintainIssue>& issues) {
  std::vector<std::string> names;
  for (const MaintainIssue& i : issues) names.push_back(issueName(i));
  return names;
}

// Gives the changeset's ID because the user has to find and remove it without the command's help.
void warnChangesetLeft(const std::string& changesetID) {
  cliio::PrintWarning(
      Sprintf("Changeset %s was created for this fix and could not be removed; delete it by hand.",
              changesetID));
}

// Removes a changeset that will not be used and hands back the original error, so callers can
// return the result directly. A failed removal is only a warning and does not hide the cause.
Error discardChangeset(const lib::base::Context& ctx, corvane::Strell& strell,
                       const std::string& projectID, const std::string& changesetID, Error cause) {
  if (!strell.DeleteChangeset(ctx, projectID, changesetID).ok()) warnChangesetLeft(changesetID);
  return cause;
}

// Loads each distinct issue in turn before any changeset exists. One that cannot be read ends the
// command with nothing to undo.
Result<std::vector<MaintainIssue>> fixedIssues(const lib::base::Context& ctx,
                                               corvane::MaintainService& maintain,
                                               const std::vector<std::string>& ids) {
  std::vector<MaintainIssue> issues;
  for (const std::string& id : uniqueIssueIDs(ids))
    issues.push_back(TRY(maintain.GetIssue(ctx, id)));
  return issues;
}

// Holds a usable issue even on failure: the moved one if the transition worked, otherwise the one
// passed in. An unset err means the issue is in done or the service accepted the move.
struct issueOutcome {
  MaintainIssue issue;
  Error err;
};

issueOutcome completeLocalFix(const lib::base::Context& ctx, corvane::MaintainService& maintain,
                              const MaintainIssue& issue) {
  // An issue already in done needs no request and counts as success.
  if (issue.Lane == "done") return {issue, {}};
  const auto& allowed = issue.AllowedTransitions;
  // An empty list is not taken as a refusal; the service is asked and decides. Only a list that
  // has entries but lacks "done" stops here.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), "done") == allowed.end()) {
    return {issue, errDoneNotOffered};
  }
  auto moved = maintain.TransitionIssue(ctx, issue.ID, "done", "local_agent");
  if (!moved) return {issue, moved.error()};
  return {*moved, {}};
}

// Attaches the changeset, then moves the issue. A failed attachment is returned as an error, but a
// failed move is only a warning, because by then the issue does carry the fix.
Result<MaintainIssue> carryLocalFix(const lib::base::Context& ctx,
                                    corvane::MaintainService& maintain, const MaintainIssue& issue,
                                    const std::string& changesetID) {
  cliio::Progressf("Attaching the changeset to %s...", issueName(issue));
  corvane::UpdateMaintainIssue u;
  u.ChangesetID = changesetID;
  MaintainIssue updated = TRY(maintain.UpdateIssue(ctx, issue.ID, u));
  if (localFixKeepOpen) return updated;
  cliio::Progressf("Moving %s to done...", issueName(updated));
  // Works from the updated issue and not the one passed in, so the lane and allowed transitions
  // are those that hold after the attachment.
  issueOutcome done = completeLocalFix(ctx, maintain, updated);
  if (done.err) {
    cliio::PrintWarning(Sprintf("%s carries the changeset but stayed in %s: %s", issueName(issue),
                                done.issue.Lane, corvane::HumanizeError(done.err)));
  }
  // Returned whether or not the move worked; reportLocalFix reads the lane to tell which.
  return done.issue;
}

// Each issue tried ends up in exactly one of the two lists; refused holds display names for
// messages.
struct attached {
  std::vector<MaintainIssue> updated;
  std::vector<std::string> refused;
};

// Tries every issue even after one refuses. The uploaded changeset is removed only if all of them
// refuse and each refusal has a 4xx status; otherwise it stays and the caller reports the
// refusals.
Result<attached> attachLocalFix(const lib::base::Context& ctx, corvane::Strell& strell,
                                corvane::MaintainService& maintain, const std::string& projectID,
                                const std::string& changesetID,
                                const std::vector<MaintainIssue>& issues) {
  attached a;
  bool serverSide = false;
  Error last;
  for (const MaintainIssue& issue : issues) {
    if (!issue.ChangesetID.empty()) {
      cliio::PrintWarning(Sprintf(
          "%s pointed at changeset %s; it will now point at %s. The previous one stays in the "
          "project's changesets.",
          issueName(issue), issue.ChangesetID, changesetID));
    }
    auto carried = carryLocalFix(ctx, maintain, issue, changesetID);
    if (carried) {
      a.updated.push_back(std::move(*carried));
      continue;
    }
    cliio::PrintWarning(Sprintf("%s did not take the changeset: %s", issueName(issue),
                                corvane::HumanizeError(carried.error())));
    a.refused.push_back(issueName(issue));
    int status = corvane::APIStatusCode(carried.error());
    // A 4xx is a clear refusal. After anything else, such as a 503, the service may have recorded
    // the change, so deleting could break an issue that points at the changeset. Refusals of 404
    // and 409 allow removal; 404 and 503 do not.
    if (status < 400 || status > 499) serverSide = true;
    last = carried.error();
  }
  // The updated list may be empty here, when every issue failed and at least one failure was not a
  // clear refusal.
  if (!a.updated.empty() || serverSide) return a;
  std::string names = lib::base::Join(a.refused, ", ");
  // The message claims removal only if the deletion worked. Both errors name every refused issue
  // but wrap just the last cause; the others were already printed as warnings.
  if (strell.DeleteChangeset(ctx, projectID, changesetID).ok()) {
    return Errorf("%s did not take the fix, so changeset %s was removed: %w", names, changesetID,
                  last);
  }
  warnChangesetLeft(changesetID);
  return Errorf("%s did not take the fix: %w", names, last);
}

// Reports the issues that took the changeset. With none it prints nothing, leaving the caller's
// error to speak.
Status reportLocalFix(const std::vector<MaintainIssue>& updated, const std::string& changesetID,
                      size_t fileCount) {
  if (updated.empty()) return lib::base::Ok();
  if (cliio::jsonOutput) {
    // One issue is emitted as an object and several as an array, so a script has to expect both
    // shapes.
    if (updated.size() == 1) return cliio::EmitJSON(updated[0]);
    return cliio::EmitJSON(updated);
  }
  cliio::PrintSuccess(Sprintf("%s now carries changeset %s (%d file(s))",
                              summarise(namesOf(updated)), changesetID, fileCount));
  std::vector<std::string> done;
  for (const MaintainIssue& i : updated) {
    // Reads the lane the service returned, so issues held back by --keep-open or a refused move
    // are not announced as done.
    if (i.Lane == "done") done.push_back(issueName(i));
  }
  if (!done.empty()) cliio::PrintSuccess(Sprintf("%s moved to done", lib::base::Join(done, ", ")));
  cliio::PrintMuted("  Review it on the board, then publish it or open a pull request.");
  return lib::base::Ok();
}

// Checks everything it can before creating the changeset. From then until the upload succeeds,
// each failure goes through discardChangeset; after that, attachLocalFix decides whether the
// changeset stays.
Status runIssuesLocalFix(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto st = TRY(kit::BeginOnProject(ctx, localFixProjectID, kit::ForWrite));
  auto ids = TRY(st.svc->Maintain->ResolveIssueIDs(ctx, st.projectID, args));
  std::vector<MaintainIssue> issues = TRY(fixedIssues(ctx, *st.svc->Maintain, ids));

  checkout co = TRY(findCheckout(ctx));
  std::vector<changedFile> files = TRY(workingTreeChanges(co));
  if (files.empty()) return Errorf("no changes in the working tree to send");
  // Both refusals come before the changeset is created, so they leave nothing to clean up.
  TRY(refuseSecrets(files));
  TRY(refuseSymlinks(co, files));

  cliio::Progressf("Creating a changeset...");
  std::string summary = summarise(namesOf(issues));
  corvane::CreateChangesetRequest req;
  req.Name = "Local fix for " + summary;
  // Reads the first issue without a check; the command requires at least one argument.
  req.Description = Sprintf("Fixed locally for %s: %s", summary, issues[0].Name);
  corvane::ChangesetResponse cs = TRY(st.strell().CreateChangeset(ctx, st.projectID, req));

  // The base is known only from the created changeset, which is why this check cannot run earlier
  // and has to clean up on failure.
  if (Status s = checkBaseAlignment(co, cs.BaseVersionSha); !s) {
    return discardChangeset(ctx, st.strell(), st.projectID, cs.ID, s.error());
  }
  // The result is tested by hand because TRY would return at once and leave the empty changeset
  // behind.
  auto ops = readOperations(co, files);
  if (!ops) return discardChangeset(ctx, st.strell(), st.projectID, cs.ID, ops.error());
  std::string message = localFixMessage.empty() ? "Fix " + summary : localFixMessage;
  for (const changedFile& f : files) {
    // Only the progress line uses this form; the upload keeps the path exactly as git or the user
    // gave it.
    std::string shown = cliio::SafeLine(f.path);
    if (f.deleted) {
      cliio::Progressf("  - %s (deleted)", shown);
    } else {
      cliio::Progressf("  + %s", shown);
    }
  }
  cliio::Progressf("Uploading %d file(s)...", ops->size());
  auto version = st.strell().CreateChangesetVersion(ctx, st.projectID, cs.ID, message, *ops, "");
  if (!version) return discardChangeset(ctx, st.strell(), st.projectID, cs.ID, version.error());

  // TRY is enough from here on, since attachLocalFix does its own removal when no issue takes the
  // fix.
  attached a =
      TRY(attachLocalFix(ctx, st.strell(), *st.svc->Maintain, st.projectID, cs.ID, issues));
  // Runs before the refusals are turned into an error, so after a partial success the user sees
  // both what worked and what did not.
  TRY(reportLocalFix(a.updated, cs.ID, ops->size()));
  if (!a.refused.empty()) {
    return Errorf(
        "changeset %s carries the fix, but %s did not take it; attach it from the board or run "
        "this again for them",
        cs.ID, lib::base::Join(a.refused, ", "));
  }
  return lib::base::Ok();
}

}  // namespace

// Binds the flags to the variables at the top. --force here concerns only a checkout that differs
// from the changeset's base; it does not lift the refusals of credentials or links.
lib::cli::Command* newIssuesLocalFixCmd() {
  auto* c =
      new lib::cli::Command("submit-local-fix <issue-id>...",
                            "Put the fix in your working tree into a changeset on the issues");
  c->long_ = R"(Send the changes in your working tree to Corvane as these issues' fix.

A fix made locally - by you, or by an agent following a copied issue prompt -
otherwise finishes as a claim: the board says done and has nothing to show for
it, so a change reverted an hour later still reads as fixed.

This uploads the changed files to a changeset, points the issue at it and moves
the issue to done, the way a fix Corvane made itself reports back, so it can be
reviewed, published and turned into a pull request. Pass --keep-open to leave
the issue in its lane. Nothing is pushed to git: the file contents travel
through the API.

If the board will not take the issue to done - it will not while a platform fix
is still running on it - the changeset stays attached and the command says why
the issue stayed where it is. If every issue refuses the changeset - as when a
person has taken the issue back - it is removed.

By default it sends the files you have modified, and nothing git does not
track - a working directory also holds build output, scratch files and the
.env this CLI writes your API key into. New files that belong to the fix need
--include-untracked, or name them exactly with --path. Whatever is selected is
listed before it is sent.

One edit often answers several findings in the same file, so more than one
issue can be given: the working tree is uploaded once and every issue named
points at that one changeset, the way a platform fix over a batch of issues
does. An issue left out of the list keeps whatever it had, and is not moved.

Running it again is a second attempt: a new changeset is created and the issues
point at it. The one they pointed at before is left in the project's changesets
rather than deleted.

Your checkout must be on the commit the changeset is based on. If it has moved
on, the upload would carry every unrelated change made since as part of the
fix, so the command stops rather than sending them.)";
  c->example = R"x(  # After an agent has fixed the issue in your working tree
  corvane maintain issues submit-local-fix <issue-id> --project my-project

  # With your own message on the version
  corvane maintain issues submit-local-fix <issue-id> -p my-project -m "Guard the null case"

  # Include a new test file the fix added
  corvane maintain issues submit-local-fix <issue-id> -p my-project --include-untracked

  # Attach the fix but leave the issue where it is on the board
  corvane maintain issues submit-local-fix <issue-id> -p my-project --keep-open

  # Send exactly these files and nothing else
  corvane maintain issues submit-local-fix <issue-id> -p my-project \
    --path src/thing.py --path tests/test_thing.py

  # One edit that answers several findings in the same file
  corvane maintain issues submit-local-fix <issue-id-1> <issue-id-2> <issue-id-3> \
    -p my-project)x";
  // At least one issue is required, which runIssuesLocalFix relies on when it reads the first one.
  c->args = lib::cli::MinimumNArgs(1);
  kit::RequiredProjectFlag(*c, &localFixProjectID);
  auto& f = c->Flags();
  f.StringVarP(&localFixMessage, "message", "m", "", "Message for the changeset version");
  f.BoolVar(&localFixForce, "force", false,
            "Upload even if the checkout has moved past the changeset's base");
  f.BoolVar(&localFixUntracked, "include-untracked", false,
            "Also upload files git does not track (new files, and anything else lying around)");
  f.BoolVar(&localFixKeepOpen, "keep-open", false,
            "Attach the changeset but do not move the issue to done");
  f.StringArrayVar(&localFixPaths, "path", {},
                   "Upload only this path (repeatable); implies --include-untracked for the paths "
                   "named");
  c->run = runIssuesLocalFix;
  return c;
}

}  // namespace commands::maintain
