// `changeset diff`: the changes between two versions, whole or as a summary.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"

namespace commands::changeset {

using lib::base::Status;

namespace {

// Bound to the flags in newDiffCmd. An empty diffBase or diffHead means the flag was not given,
// and is passed to resolveVersionRef as it is.
std::string diffProject, diffBase, diffHead;
// Read in two places: runDiff drops the diff bodies when it is set, and printDiff then leaves out
// the spacing that goes with them.
bool diffStat = false;

using lib::base::Sprintf;

// The totals line comes from the diff's own counters, not from adding up the files: 3 files with
// 10 additions and 4 deletions read "3 files changed, +10 -4".
void printDiff(const corvane::ChangesetDiff& d) {
  // Decided by the counter alone, so at zero the file list is not looked at.
  if (d.FilesChanged == 0) {
    cliio::PrintMuted(
        Sprintf("No changes between %s and %s.", short_(d.BaseVersion), short_(d.HeadVersion)));
    return;
  }
  cliio::PrintMuted(Sprintf("%s..%s  %d files changed, +%d -%d", short_(d.BaseVersion),
                            short_(d.HeadVersion), d.FilesChanged, d.Additions, d.Deletions));
  std::ostream& out = cliio::Stdout();
  out << "\n";
  for (const corvane::ChangesetFileDiff& f : d.Files) {
    out << cliio::TitleStyle.Render(cliio::SafeLine(shownName(f.Path))) << "  "
        << cliio::MutedStyle.Render(cliio::SafeLine(f.Status))
        << Sprintf(" (+%d -%d)", f.Additions, f.Deletions) << "\n";
    // A body is followed by an empty line; the summary (--stat) is one line
    // a file.
    if (!diffStat && !f.Diff.empty()) {
      // Trailing newlines are trimmed first so that exactly one empty line follows, however the
      // body ends: "x\n\n" and "x" both print as "x" and one empty line.
      out << cliio::SafeText(lib::base::TrimRight(f.Diff, "\n")) << "\n\n";
    }
  }
  out.flush();
}

// Both ends are resolved before the diff is requested, so a reference that fails to resolve ends
// the run without fetching anything.
Status runDiff(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), diffProject, kit::ForRead));
  const std::string& id = args[0];
  std::string base = TRY(resolveVersionRef(cmd, s.strell(), s.projectID, id, diffBase));
  std::string head = TRY(resolveVersionRef(cmd, s.strell(), s.projectID, id, diffHead));
  cliio::Progressf("Fetching changeset diff...");
  corvane::ChangesetDiff d =
      TRY(s.strell().GetChangesetDiff(cmd.Ctx(), s.projectID, id, base, head));
  if (diffStat) {
    // The bodies are cleared in the data itself, not just skipped by the printer, because Emit is
    // also handed d. Paths, statuses and line counts stay.
    for (corvane::ChangesetFileDiff& f : d.Files) f.Diff.clear();
  }
  return kit::Emit(d, [&] { printDiff(d); });
}

}  // namespace

lib::cli::Command* newDiffCmd() {
  auto* c = new lib::cli::Command("diff <changeset-id>", "Show a changeset's diff");
  c->long_ = R"(Show a changeset's diff. By default it compares the changeset's base version
against its newest version (the published one when it exists); --base and
--head override either side with SHAs from 'changeset versions'.)";
  c->example = R"(  # The full diff
  corvane changeset diff <changeset-id> --project <project-id>

  # The per-file summary
  corvane changeset diff <changeset-id> --project <project-id> --stat

  # Two explicit versions
  corvane changeset diff <changeset-id> --project <project-id> --base <sha> --head <sha>)";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &diffProject);
  c->Flags().StringVar(&diffBase, "base", "", "Base version SHA (default: the changeset's base)");
  // The empty default lets runDiff pass on an omitted flag without a special case.
  c->Flags().StringVar(
      &diffHead, "head", "",
      "Head version SHA, \"original\" or \"latest\" (default: the newest version)");
  c->Flags().BoolVar(&diffStat, "stat", false, "Show the per-file summary without diff bodies");
  c->run = runDiff;
  return c;
}

}  // namespace commands::changeset
