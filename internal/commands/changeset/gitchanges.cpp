// The changes of a git checkout, as `git status` reports them.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/shared.h"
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

bool isSymlink(const std::string& top, const std::string& path) {
  auto st = lib::sys::Lstat(top + "/" + path);
  return st.ok() && st->isSymlink;
}

}  // namespace

Result<std::vector<corvane::FileOperation>> gitChanges(const Context& ctx, const std::string& root,
                                                       const pathSet& existing) {
  lib::sys::Git git{&ctx, root};
  auto checkout =
      TRY(Wrapf(lib::sys::FindGitCheckout(git), "--from-git needs a git checkout at %s: %w", root));
  // git names paths from the top of the checkout; the changeset's paths
  // are relative to the root, and only the changes under it are saved.
  const std::string& top = checkout.top;
  const std::string& prefix = checkout.prefix;
  auto status = TRY(Wrapf(git.List({"status", "--porcelain", "--untracked-files=all", "-z"}),
                          "git status failed: %w"));

  // A path below the root, relative to it; empty for one outside.
  auto underRoot = [&](const std::string& path) -> std::string {
    if (!lib::base::HasPrefix(path, prefix) || path.size() == prefix.size()) return "";
    return path.substr(prefix.size());
  };
  std::vector<corvane::FileOperation> ops;
  std::vector<std::string> links;
  for (const lib::sys::StatusEntry& e : lib::sys::ReadStatusZ(status)) {
    const char x = e.x, y = e.y;
    const std::string& path = e.path;
    if (x == 'R') {
      std::string old = underRoot(e.from);
      if (!old.empty() && existing.count(old)) ops.push_back({old, "", "delete"});
    }
    std::string rel = underRoot(path);
    if (rel.empty()) continue;
    if (x == 'D' || y == 'D') {
      if (existing.count(rel)) ops.push_back({rel, "", "delete"});
      continue;
    }
    if (isSymlink(top, path)) {
      links.push_back(rel);
      continue;
    }
    auto content = TRY(Wrapf(lib::sys::ReadRootedFile(top, path), "failed to read %s: %w", path));
    ops.push_back({rel, std::move(content), existing.count(rel) ? "update" : "create"});
  }
  if (!links.empty()) {
    std::vector<std::string> shown;
    for (const std::string& l : links) shown.push_back(cliio::SafeLine(l));
    warn(lib::base::Sprintf("Skipped %d symlink(s): %s", static_cast<int64_t>(links.size()),
                            lib::base::Join(shown, ", ")),
         "    Symbolic links are not saved; edit them in the platform.");
  }
  return ops;
}

}  // namespace commands::changeset
