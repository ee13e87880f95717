// The changes of a git checkout, as `git status` reports them.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/internal.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/exec.h"
#include "lib/sys/fs.h"
#include "lib/sys/rooted.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Result;

namespace {

using lib::base::Errorf;

bool isSymlink(const std::string& top, const std::string& path) {
  auto st = lib::sys::Lstat(top + "/" + path);
  return st.ok() && st->isSymlink;
}

// Only the line break git adds: a folder name may end in a blank.
std::string firstOutputLine(const std::string& out) {
  return lib::base::TrimSuffix(out, "\n");
}

}  // namespace

Result<std::vector<corvane::FileOperation>> gitChanges(const Context& ctx, const std::string& root,
                                                       const pathSet& existing) {
  auto topOut = lib::sys::RunGit(ctx, {"-C", root, "rev-parse", "--show-toplevel"});
  if (!topOut.ok())
    return Errorf("--from-git needs a git checkout at %s: %w", root, topOut.error());
  std::string top = firstOutputLine(*topOut);
  // git names paths from the top of the checkout; the changeset's paths
  // are relative to the root, and only the changes under it are saved.
  auto prefixOut = lib::sys::RunGit(ctx, {"-C", root, "rev-parse", "--show-prefix"});
  if (!prefixOut.ok())
    return Errorf("--from-git needs a git checkout at %s: %w", root, prefixOut.error());
  std::string prefix = firstOutputLine(*prefixOut);
  auto status =
      lib::sys::RunGit(ctx, {"-C", root, "status", "--porcelain", "--untracked-files=all", "-z"});
  if (!status.ok()) return Errorf("git status failed: %w", status.error());

  // A path below the root, relative to it; empty for one outside.
  auto underRoot = [&](const std::string& path) -> std::string {
    if (!lib::base::HasPrefix(path, prefix) || path.size() == prefix.size()) return "";
    return path.substr(prefix.size());
  };
  std::vector<std::string> entries = lib::base::Split(*status, std::string_view("\0", 1));
  std::vector<corvane::FileOperation> ops;
  std::vector<std::string> links;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (e.size() <= 3) continue;
    char x = e[0], y = e[1];
    if (x == '!' && y == '!') continue;
    std::string path = e.substr(3);
    if ((x == 'R' || x == 'C') && i + 1 < entries.size()) {
      std::string old = underRoot(entries[++i]);
      if (x == 'R' && !old.empty() && existing.count(old)) ops.push_back({old, "", "delete"});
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
    auto content = lib::sys::ReadRootedFile(top, path);
    if (!content.ok()) return Errorf("failed to read %s: %w", path, content.error());
    ops.push_back({rel, std::move(*content), existing.count(rel) ? "update" : "create"});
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
