// `changeset apply`: a unified diff applied to the stored files of a version
// and saved as a new version, with no local checkout.

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/patch.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/fmt.h"

namespace commands::changeset {

using lib::base::Result;
using lib::base::Status;

namespace {

std::string applyProject, applyMessage, applyPatchFlag, applyVersion;
bool applyForce = false;

using corvane::FileOperation;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Wrapf;

// The regular file standard input reads, by its absolute path, where it is
// one that a name still reaches; nullopt for a pipe or a terminal.
std::optional<std::string> stdinFile() {
  struct stat in, named;
  if (::fstat(0, &in) != 0 || !S_ISREG(in.st_mode)) return std::nullopt;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/fd/0", buf, sizeof buf - 1);
  if (n <= 0 || buf[0] != '/') return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != in.st_dev || named.st_ino != in.st_ino)
    return std::nullopt;
  return path;
}

Status runApply(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const std::string& id = args[0];
  std::vector<FileOperation> ops;
  std::string version;
  pathSet existing;
  std::optional<std::string> patchFile;
  std::optional<session> opened;
  {
    // The diff and its sections are let go before the upload: only the
    // patched contents travel. They are judged before any request.
    auto text =
        TRY(Wrapf(cliio::ReadInputFile(cmd.Ctx(), applyPatchFlag), "failed to read patch: %w"));
    if (applyPatchFlag == "-") patchFile = stdinFile();
    auto parsed = TRY(Wrapf(parseUnifiedDiff(text), "invalid patch: %w"));
    const std::vector<filePatch>& sections = parsed;
    TRY(checkSections(sections));
    opened.emplace(TRY(kit::BeginOnProject(cmd.Ctx(), applyProject, kit::ForWrite)));
    session& s = *opened;

    version = TRY(resolveVersion(cmd, s.strell(), s.projectID, id, applyVersion));
    std::vector<std::string> files =
        TRY(s.strell().ListChangesetFiles(cmd.Ctx(), s.projectID, version));
    existing.insert(files.begin(), files.end());

    for (const filePatch& p : sections) {
      if (p.OldPath.empty()) {
        auto content = TRY(Wrapf(applyPatch("", p), "%s: %w", shownName(p.NewPath)));
        ops.push_back(
            {p.NewPath, std::move(content), existing.count(p.NewPath) ? "update" : "create"});
      } else if (p.NewPath.empty()) {
        if (!existing.count(p.OldPath)) {
          return Errorf("%s: cannot delete, not in the changeset", shownName(p.OldPath));
        }
        // The lines a deletion removes are checked as any hunk's are, so a
        // stale diff does not delete a file that changed since.
        if (!p.Hunks.empty()) {
          std::string base =
              TRY(s.strell().GetChangesetFileContent(cmd.Ctx(), s.projectID, version, p.OldPath));
          auto rest = TRY(Wrapf(applyPatch(base, p), "%s: %w", shownName(p.OldPath)));
          if (!rest.empty()) {
            return Errorf(
                "%s: the patch deletes the file but removes only part of it; %d byte(s) "
                "would remain",
                shownName(p.OldPath), static_cast<int64_t>(rest.size()));
          }
        }
        ops.push_back({p.OldPath, "", "delete"});
      } else {
        if (!existing.count(p.OldPath)) {
          return Errorf("%s: not in the changeset at %s", shownName(p.OldPath), short_(version));
        }
        cliio::Progressf("Patching %s...", shownName(p.OldPath));
        std::string base =
            TRY(s.strell().GetChangesetFileContent(cmd.Ctx(), s.projectID, version, p.OldPath));
        auto content = TRY(Wrapf(applyPatch(base, p), "%s: %w", shownName(p.OldPath)));
        if (p.OldPath == p.NewPath) {
          ops.push_back({p.OldPath, std::move(content), "update"});
        } else {
          if (!p.Copy) ops.push_back({p.OldPath, "", "delete"});
          ops.push_back(
              {p.NewPath, std::move(content), existing.count(p.NewPath) ? "update" : "create"});
        }
      }
    }
  }
  TRY(checkOperations(ops, &existing));
  session& s = *opened;
  changeSummary summary = summarize(ops);
  cliio::Progressf("Saving %d file change(s)...", static_cast<int64_t>(summary.total()));
  auto created = s.strell().CreateChangesetVersion(cmd.Ctx(), s.projectID, id, applyMessage, ops,
                                                   applyForce ? std::string() : version);
  if (!created.ok()) {
    // Both repeat the refused apply as it was given, the one patching the
    // newest version, the other saving exactly what was refused.
    // A diff read from standard input is named by its file where that is
    // one (a redirection); from a pipe, the commands say to pipe it again,
    // for pasted alone they would wait on the keyboard.
    std::vector<std::pair<std::string, std::string>> patchAs;
    if (patchFile) patchAs.push_back({"patch", *patchFile});
    auto rerun = [&](std::pair<std::string, std::string> change) {
      std::vector<std::pair<std::string, std::string>> changes = patchAs;
      changes.push_back(std::move(change));
      return lib::cli::ShellLine(cmd.RerunWords(args, changes));
    };
    const bool piped = applyPatchFlag == "-" && !patchFile;
    std::string next = Sprintf(
        "Apply it to the newest version instead:\n"
        "  %s\n"
        "or save over the newer version with:\n"
        "  %s%s",
        rerun({"version", "latest"}), rerun({"force", "true"}),
        piped ? "\nEither reads the diff from standard input: pipe the same diff into it again."
              : "");
    return staleSaveHint(created.error(), next, applyProject);
  }
  return kit::Emit(cliio::Object()
                       .Set("changes", summary)
                       .Set("changesetId", id)
                       .Set("saved", true)
                       .Set("version", *created),
                   [&] {
                     cliio::PrintSuccess(Sprintf("Applied patch as version %s", *created));
                     printSummary(summary);
                   });
}

}  // namespace

lib::cli::Command* newApplyCmd() {
  auto* c = new lib::cli::Command("apply <changeset-id>",
                                  "Apply a unified diff to a changeset as a new version");
  c->long_ = R"(Apply a unified diff (git or plain format) to the changeset's newest version
and save the result as a new version, with no local checkout. Each touched
file is fetched from the changeset, patched and uploaded; files with a
/dev/null side are created or deleted. Hunks must match exactly: a context
mismatch fails the whole apply with the offending line, and nothing is saved.

Patching an older version (--version original) saves the patched files as
they were at that version, so the save is refused when the changeset has moved
on since, unless --force.)";
  c->example = R"(  # A diff from a file
  corvane changeset apply <changeset-id> --project <project-id> --patch fix.diff -m "Fix the bounds check"

  # A git diff piped in
  git diff | corvane changeset apply <changeset-id> --project <project-id> --patch - -m "Local fix")";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &applyProject);
  c->Flags().StringVarP(&applyMessage, "message", "m", "", "Version message (required)");
  (void)c->MarkFlagRequired("message");
  c->Flags().StringVar(&applyPatchFlag, "patch", "",
                       "Unified diff file, or '-' for stdin (required)");
  (void)c->MarkFlagRequired("patch");
  c->Flags().StringVar(
      &applyVersion, "version", "",
      "Version to patch against, \"original\" or \"latest\" (default: the newest)");
  c->Flags().BoolVar(&applyForce, "force", false,
                     "Save even if the changeset moved past the patched version, overwriting "
                     "newer versions of these files");
  c->run = runApply;
  return c;
}

}  // namespace commands::changeset
