// The changes of a git checkout, as `git status` reports them.

#include <fcntl.h>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/internal.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/exec.h"
#include "lib/sys/fs.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Result;

namespace {

using lib::base::Errorf;

// git with its input from /dev/null, found through absolute PATH entries.
Result<std::string> git(const Context& ctx, std::vector<std::string> args) {
  lib::sys::Command c("git", std::move(args));
  c.stdinMode = lib::sys::Stdin::Null;
  lib::sys::RunOutput out = TRY(lib::sys::Run(ctx, c));
  return std::move(out.out);
}

bool isSymlink(const std::string& top, const std::string& path) {
  auto st = lib::sys::Lstat(top + "/" + path);
  return st.ok() && st->isSymlink;
}

}  // namespace

Result<std::vector<corvane::FileOperation>> gitChanges(const Context& ctx, const std::string& root,
                                                       const pathSet& existing) {
  auto topOut = git(ctx, {"-C", root, "rev-parse", "--show-toplevel"});
  if (!topOut.ok())
    return Errorf("--from-git needs a git checkout at %s: %w", root, topOut.error());
  // Only the line break git adds: a folder name may end in a blank.
  std::string top = lib::base::TrimSuffix(*topOut, "\n");
  auto status = git(ctx, {"-C", root, "status", "--porcelain", "--untracked-files=all", "-z"});
  if (!status.ok()) return Errorf("git status failed: %w", status.error());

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
      std::string old = entries[++i];
      if (x == 'R' && existing.count(old)) ops.push_back({old, "", "delete"});
    }
    if (x == 'D' || y == 'D') {
      if (existing.count(path)) ops.push_back({path, "", "delete"});
      continue;
    }
    if (isSymlink(top, path)) {
      links.push_back(path);
      continue;
    }
    auto content = readWorkspaceFile(top, path);
    if (!content.ok()) return Errorf("failed to read %s: %w", path, content.error());
    ops.push_back({path, std::move(*content), existing.count(path) ? "update" : "create"});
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
