// `changeset versions`: every version of a changeset, newest first.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"

namespace commands::changeset {

using lib::base::Status;

namespace {

// Fetches a changeset's versions in one request and prints them in the order received, with no
// sorting here. runVersions opens the project session named by this flag string, then gives
// kit::Emit the response and a callback to printVersions for the text form. SHAs and messages are
// shortened in that text form only; the response passed to Emit is left as fetched.
std::string versionsProject;

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Wrapf;

// The marks are independent and keep a fixed order, so a version can show "  (starting commit,
// merged)". The leading spaces are included here, so an unmarked version adds nothing to its line.
std::string versionMarkers(const corvane::ChangesetVersion& v) {
  std::vector<std::string> marks;
  if (v.IsOriginal) marks.push_back("starting commit");
  if (v.IsLastPublished) marks.push_back("published");
  if (v.IsLastMerged) marks.push_back("merged");
  if (marks.empty()) return "";
  return "  (" + lib::base::Join(marks, ", ") + ")";
}

void printVersions(const std::string& id, const corvane::ChangesetVersionsResponse& r) {
  cliio::PrintTitle("Changeset Versions");
  cliio::PrintLabelValue("Changeset", id);
  std::ostream& out = cliio::Stdout();
  out << "\n";
  // An empty list is a normal state and not an error, so the command still succeeds.
  if (r.Versions.empty()) {
    cliio::PrintMuted("No versions yet - the changeset is still being created.");
    return;
  }
  for (const corvane::ChangesetVersion& v : r.Versions) {
    out << Sprintf("  %s%s", cliio::SafeLine(short_(v.Sha)), versionMarkers(v)) << "\n";
    // Sends the SHA line out before the cliio helpers print its details, so the details cannot
    // appear ahead of it.
    out.flush();
    std::string msg = firstLine(v.Message);
    // Tested after trimming, so a message whose first line is blank gets no label.
    if (!msg.empty()) cliio::PrintLabelValueMuted("      Message", msg);
    if (!v.Author.empty()) cliio::PrintLabelValueMuted("      Author", v.Author);
    if (!v.UpdatedAt.empty()) cliio::PrintLabelValueMuted("      Updated", v.UpdatedAt);
  }
}

Status runVersions(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), versionsProject, kit::ForRead));
  cliio::Progressf("Fetching changeset versions...");
  auto got = TRY(Wrapf(s.strell().GetChangesetVersions(cmd.Ctx(), s.projectID, args[0]),
                       "failed to fetch changeset versions: %w"));
  return kit::Emit(got, [&] { printVersions(args[0], got); });
}

}  // namespace

lib::cli::Command* newVersionsCmd() {
  auto* c =
      new lib::cli::Command("versions <changeset-id>", "List a changeset's versions, newest first");
  c->long_ = R"(List every version (commit) of a changeset, newest first. The oldest is the
starting commit, the code before anything in the changeset touched it;
everything above it is a change (an agent's fix, an optimisation, a
'changeset save'). The SHAs serve --version on validate, files, cat and
download, and --base/--head on diff.)";
  c->example = R"(  # A maintain fix's versions
  corvane changeset versions <changeset-id> --project <project-id>

  # Validate the newest version
  corvane changeset validate <changeset-id> --project <project-id> --version latest)";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &versionsProject);
  c->run = runVersions;
  return c;
}

}  // namespace commands::changeset
