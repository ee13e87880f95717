// The changes of a git checkout, as `git status` reports them.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/files.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/fs.h"
#include "lib/sys/git.h"
#include "lib/sys/rooted.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Result;

namespace {

using lib::base::Errorf;
using lib::base::Wrapf;

// Turns the state of a git checkout into the file operations of a save. gitStatusOf comes first
// and builds the listing; gitNames derives bare names from it without reading a file, while
// gitChanges reads contents and needs the set of paths the version already holds. Each change
// carries two paths: gitPath, from the top of the checkout, finds the file on disk, and rel, from
// the root, names it in the changeset. isSymlink asks about the link itself, not its target, and a
// failed lookup counts as no link.
bool isSymlink(const std::string& top, const std::string& path) {
  auto st = lib::sys::Lstat(top + "/" + path);
  return st.ok() && st->isSymlink;
}

}  // namespace

Result<gitListing> gitStatusOf(const Context& ctx, const std::string& root) {
  lib::sys::Git git{&ctx, root};
  auto checkout =
      TRY(Wrapf(lib::sys::FindGitCheckout(git), "--from-git needs a git checkout at %s: %w", root));
  // git names paths from the top of the checkout; the changeset's paths
  // are relative to the root, and only the changes under it are saved.
  gitListing out;
  out.top = checkout.top;
  const std::string& prefix = checkout.prefix;
  // Without --untracked-files=all git would name a new folder once instead of its files; -z gives
  // the paths unquoted, ended by NUL.
  auto status = TRY(Wrapf(git.List({"status", "--porcelain", "--untracked-files=all", "-z"}),
                          "git status failed: %w"));

  // A path below the root, relative to it; empty for one outside.
  auto underRoot = [&](const std::string& path) -> std::string {
    // With the prefix app/, app/src/a.c becomes src/a.c, while lib/x.c and app/ itself become
    // empty.
    if (!lib::base::HasPrefix(path, prefix) || path.size() == prefix.size()) return "";
    return path.substr(prefix.size());
  };
  // The workspace's own folder is never content, even where the checkout
  // tracks it.
  std::vector<std::string> own;
  auto content = [&](std::string rel) {
    if (!kit::isOwnFile(rel)) return rel;
    own.push_back(rel);
    return std::string();
  };
  for (const lib::sys::StatusEntry& e : lib::sys::ReadStatusZ(status)) {
    gitChange c;
    c.gitPath = e.path;
    c.rel = content(underRoot(e.path));
    // A copy (C) leaves its source in place, so no old name is recorded for it.
    if (e.x == 'R') c.renamedFrom = content(underRoot(e.from));
    c.deleted = e.x == 'D' || e.y == 'D';
    // A rename across the root keeps one half: moved out, only renamedFrom is set and it becomes a
    // deletion; moved in, only rel is set.
    if (c.rel.empty() && c.renamedFrom.empty()) continue;
    out.changes.push_back(std::move(c));
  }
  kit::noteOwnFilesLeftOut(own);
  return out;
}

std::vector<corvane::FileOperation> gitNames(const gitListing& listing) {
  std::vector<corvane::FileOperation> named;
  for (const gitChange& c : listing.changes) {
    if (!c.renamedFrom.empty()) named.push_back({c.renamedFrom, "", "delete"});
    // No version is consulted here, so a modified file is also named as create.
    if (!c.rel.empty()) named.push_back({c.rel, "", c.deleted ? "delete" : "create"});
  }
  return named;
}

Result<std::vector<corvane::FileOperation>> gitChanges(const gitListing& listing,
                                                       const pathSet& existing) {
  std::vector<corvane::FileOperation> ops;
  std::vector<std::string> links;
  const std::string& top = listing.top;
  for (const gitChange& c : listing.changes) {
    if (!c.renamedFrom.empty() && existing.count(c.renamedFrom))
      ops.push_back({c.renamedFrom, "", "delete"});
    const std::string& rel = c.rel;
    if (rel.empty()) continue;
    if (c.deleted) {
      // A file added and deleted since the version was made is unknown to it, and gets no
      // operation.
      if (existing.count(rel)) ops.push_back({rel, "", "delete"});
      continue;
    }
    if (isSymlink(top, c.gitPath)) {
      links.push_back(rel);
      continue;
    }
    auto content = TRY(Wrapf(lib::sys::ReadRootedFile(top, c.gitPath), "failed to read %s: %w",
                             shownName(c.gitPath)));
    // The version's paths decide, not git's letters: an untracked file the version holds is an
    // update, a modified one it lacks is a create.
    ops.push_back({rel, std::move(content), existing.count(rel) ? "update" : "create"});
  }
  if (!links.empty()) {
    std::vector<std::string> shown;
    for (const std::string& l : links) shown.push_back(cliio::SafeLine(shownName(l)));
    warn(lib::base::Sprintf("Skipped %d symlink(s): %s", static_cast<int64_t>(links.size()),
                            lib::base::Join(shown, ", ")),
         "    Symbolic links are not saved; edit them in the platform.");
  }
  return ops;
}

}  // namespace commands::changeset
