// `changeset download` (alias `pull`): one version's files into a local
// workspace, with the manifest that `changeset save` compares against.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"
#include "lib/cli/command.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"
#include "lib/sys/rooted.h"

namespace commands::changeset {

using lib::base::Result;
using lib::base::Status;

namespace {

std::string downloadProject, downloadVersion, downloadOut;
bool downloadForce = false;

using lib::base::Errorf;
using lib::base::Sprintf;

// An unnamed file for the archive on its way, beside the download folder
// (in its parent), else in the folder itself, else in the temporary folder:
// with no name it leaves nothing behind, however the download ends. The
// descriptor, and the folder it is in.
Result<std::pair<int, std::string>> archiveFile(const std::string& root) {
  size_t slash = root.rfind('/');
  std::string parent = slash == 0 || slash == std::string::npos ? "/" : root.substr(0, slash);
  const char* tmp = std::getenv("TMPDIR");
  const std::string places[] = {parent, root, tmp && *tmp ? tmp : "/tmp"};
  int firstErr = 0;
  for (const std::string& dir : places) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
      // A file system without unnamed files: a named one, removed at once.
      std::string pattern = dir + "/.corvane-download-XXXXXX";
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd >= 0) return std::make_pair(fd, dir);
    if (firstErr == 0) firstErr = errno;
  }
  return lib::sys::PathErr("open", parent, firstErr);
}

// Files a forced download leaves in place: a later save would upload them.
void warnLeftovers(const std::string& root, const std::vector<std::string>& written) {
  auto present = listWorkspaceFiles(root);
  if (!present.ok()) return;
  std::set<std::string> got(written.begin(), written.end());
  std::vector<std::string> extra;
  for (const std::string& p : *present) {
    if (!got.count(p)) extra.push_back(cliio::SafeLine(shownName(p)));
  }
  if (extra.empty()) return;
  std::string warning =
      Sprintf("%d file(s) in %s are not in this version and were left in place: %s",
              static_cast<int64_t>(extra.size()), root, lib::base::Join(extra, ", "));
  const char* note =
      "    A save from this folder would upload them as new files; remove the "
      "ones that do not belong.";
  warn(warning, note);
}

// How many older versions are read to tell which of two twins came later.
constexpr size_t kTwinVersionsRead = 20;

// Of each pair of names a disk keeps as one (r.name, r.twin), whether
// r.name is the newer: the one the older versions lack, read back from the
// downloaded one; where they tell nothing, the later in the version's file
// list; where that is not known, the later in the archive (r.name).
std::vector<bool> newerIsTheName(const lib::base::Context& ctx, const session& s,
                                 const std::string& id, const std::string& version,
                                 const std::vector<std::string>& listed,
                                 const std::vector<refusedName>& refused) {
  std::vector<bool> newer(refused.size(), true);
  std::vector<size_t> open;
  for (size_t i = 0; i < refused.size(); ++i) {
    if (!refused[i].twin.empty()) open.push_back(i);
  }
  if (open.empty()) return newer;
  auto at = [&](const std::string& name) {
    auto it = std::find(listed.begin(), listed.end(), name);
    return it == listed.end() ? std::ptrdiff_t{-1} : it - listed.begin();
  };
  for (size_t i : open) {
    std::ptrdiff_t a = at(refused[i].name), b = at(refused[i].twin);
    if (a >= 0 && b >= 0) newer[i] = a > b;
  }
  auto versions = s.strell().GetChangesetVersions(ctx, s.projectID, id);
  if (!versions.ok()) return newer;
  const auto& vs = versions->Versions;
  size_t from = 0;
  while (from < vs.size() && vs[from].Sha != version) ++from;
  for (size_t k = from + 1; k < vs.size() && k <= from + kTwinVersionsRead && !open.empty(); ++k) {
    auto files = s.strell().ListChangesetFiles(ctx, s.projectID, vs[k].Sha);
    if (!files.ok()) break;
    std::set<std::string> held(files->begin(), files->end());
    std::erase_if(open, [&](size_t i) {
      bool name = held.count(refused[i].name) > 0, twin = held.count(refused[i].twin) > 0;
      if (name == twin) return !name;  // both came in one version: the list tells
      newer[i] = twin;
      return true;
    });
  }
  return newer;
}

// The refusal of names a download cannot write, with the way out: a save
// that deletes each from the changeset, as a line to paste into sh.
lib::base::Error refusedNamesError(const lib::base::Context& ctx, const session& s,
                                   const std::string& id, const std::string& version,
                                   const std::vector<std::string>& listed,
                                   const lib::base::Error& err, const unwritableFileNames& bad) {
  constexpr size_t kShown = 10;
  const std::vector<refusedName>& files = bad.files;
  const size_t shown = std::min(files.size(), kShown);
  std::vector<bool> newer =
      newerIsTheName(ctx, s, id, version, listed, {files.begin(), files.begin() + shown});
  std::string text = err.Text();
  if (bad.count > 1) {
    for (size_t i = 0; i < shown; ++i) {
      const refusedName& r = files[i];
      text += r.twin.empty() ? Sprintf("\n  %s: %s", quotedName(r.name), r.why) : "\n  " + r.why;
    }
    if (bad.count > shown) {
      text += Sprintf("\n  and %d more", static_cast<int64_t>(bad.count - shown));
    }
  }
  // Of twins the newer comes first: removing it alone is mostly enough.
  // Twins that would show alike are given with their code points.
  std::vector<std::pair<std::string, bool>> order;
  std::set<std::string> named;
  bool twins = false;
  for (size_t i = 0; i < shown; ++i) {
    std::vector<std::string> pair = {files[i].name};
    bool alike = false;
    if (!files[i].twin.empty()) {
      twins = true;
      pair.push_back(files[i].twin);
      if (!newer[i]) std::swap(pair[0], pair[1]);
      alike = looksAlike(deletionWord(pair[0]), deletionWord(pair[1]));
    }
    for (std::string& n : pair) {
      if (named.insert(n).second) order.emplace_back(std::move(n), alike);
    }
  }
  text += bad.count == 1 && !twins
              ? "\nNothing was written. Remove the file from the changeset, then download again:"
              : "\nNothing was written. Remove them from the changeset, then download again" +
                    std::string(twins ? " (of two names a disk keeps as one, removing one is "
                                        "enough; the newer comes first)"
                                      : "") +
                    ":";
  for (const auto& [n, alike] : order) {
    text +=
        "\n  " + lib::cli::ShellLine({"corvane", "changeset", "save", id, "--project",
                                      downloadProject, "--delete", deletionWord(n, alike),
                                      "--force", "-m", "Remove a file a download cannot write"});
  }
  if (bad.count > shown) {
    text += Sprintf(
        "\nThen download again for the rest, or see them all with: %s",
        lib::cli::ShellLine({"corvane", "changeset", "files", id, "--project", downloadProject}));
  }
  return lib::base::Error::New(text);
}

Status runDownload(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), downloadProject, kit::ForRead));
  const std::string& id = args[0];
  std::string version = TRY(resolveVersion(cmd, s.strell(), s.projectID, id, downloadVersion));
  std::string root = TRY(lib::sys::AbsPath(downloadOut));
  bool wasEmpty = true;
  if (auto entries = lib::sys::ReadDir(root); entries.ok() && !entries->empty()) {
    if (!downloadForce) return Errorf("%s is not empty; pass --force to overwrite its files", root);
    wasEmpty = false;
  }
  cliio::Progressf("Downloading %s...", short_(version));
  // The archive goes to a file as it arrives and is read from there.
  auto [fd, place] = TRY(archiveFile(root));
  lib::sys::FdGuard archive(fd);
  const std::string archiveName = place + "/(the downloaded archive)";
  TRY(s.strell().DownloadChangesetVersionTo(
      cmd.Ctx(), s.projectID, id, version,
      [&](std::string_view piece) { return lib::sys::WriteAll(archive.fd, piece, archiveName); }));
  workspaceManifest m;
  m.ProjectID = s.projectID;
  m.ChangesetID = id;
  m.VersionSha = version;
  // The version's own paths tell a wrapping top folder from a real one.
  // Without them (an empty list matches no folder) the paths stay as the
  // archive has them: the files are all there, only perhaps one folder deeper.
  std::set<std::string> versionFiles;
  std::vector<std::string> listedOrder;
  if (auto listed = s.strell().ListChangesetFiles(cmd.Ctx(), s.projectID, version); listed.ok()) {
    versionFiles.insert(listed->begin(), listed->end());
    listedOrder = std::move(*listed);
  } else if (cmd.Ctx().Done()) {
    return listed.error();
  } else {
    warn(Sprintf("the version's file list could not be read, so the archive's paths are kept as "
                 "they are: %v",
                 listed.error()),
         "");
  }
  auto extracted = extractArchiveFile(cmd.Ctx(), archive.fd, root, m, &versionFiles);
  if (!extracted.ok()) {
    const unwritableFileNames* bad = lib::base::As<unwritableFileNames>(extracted.error());
    if (!bad) return extracted.error();
    return refusedNamesError(cmd.Ctx(), s, id, version, listedOrder, extracted.error(), *bad);
  }
  std::vector<std::string> written = std::move(*extracted);
  // git then leaves the program's own folder alone: `git add -A` in the
  // workspace never takes the manifest.
  TRY(lib::sys::WriteRootedFile(root, std::string(kManifestDir) + "/.gitignore", "*\n"));
  TRY(writeManifest(root, m));
  if (!wasEmpty) warnLeftovers(root, written);
  if (cliio::jsonOutput) {
    return cliio::EmitJSON(cliio::Object()
                               .Set("changesetId", id)
                               .Set("dir", root)
                               .Set("files", static_cast<int64_t>(written.size()))
                               .Set("version", version));
  }
  cliio::PrintSuccess(
      Sprintf("Downloaded %d files to %s", static_cast<int64_t>(written.size()), root));
  cliio::PrintLabelValueMuted("Version", version);
  cliio::Stdout() << "\n";
  cliio::PrintMuted(
      Sprintf("Edit, then save: corvane changeset save %s --project %s --root %s -m \"<message>\"",
              lib::cli::ShellQuote(id), lib::cli::ShellQuote(downloadProject),
              lib::cli::ShellQuote(downloadOut)));
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newDownloadCmd() {
  auto* c = new lib::cli::Command("download <changeset-id>",
                                  "Download a changeset version into a local workspace");
  c->aliases = {"pull"};
  c->long_ = R"(Download every file of a changeset version (the newest by default) into a
directory, which becomes a workspace: edit the files there with any tool,
then 'changeset save' with --root pointing at that directory works out what
changed and pushes it back as a new version - no git needed. The workspace
remembers where it came from in its manifest (.corvane/changeset.json); the
folder .corvane is the program's own, and git is told to leave it alone.

The files are your code: they are written byte for byte as the service sent
them, with nothing masked, unlike the program's output and the other files
it writes from a service's answers.)";
  c->example = R"(  corvane changeset download <changeset-id> --project <project-id> --out ./work
  # ... edit files under ./work ...
  corvane changeset save <changeset-id> --project <project-id> --root ./work -m "Tune the loop")";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &downloadProject);
  c->Flags().StringVar(&downloadVersion, "version", "",
                       "Version SHA, \"original\" or \"latest\" (default: the newest version)");
  c->Flags().StringVarP(&downloadOut, "out", "o", "",
                        "Directory to write the files into (required)");
  (void)c->MarkFlagRequired("out");
  c->Flags().BoolVar(&downloadForce, "force", false,
                     "Write into a non-empty directory, overwriting files");
  c->run = runDownload;
  return c;
}

}  // namespace commands::changeset
