// `changeset save`: local files uploaded whole as a new version, from named
// paths, from git's list of changes, or from a workspace's differences to
// its manifest; guarded against a changeset that moved on meanwhile.

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/files.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "lib/net/curl_loader.h"
#include "lib/sys/path.h"
#include "lib/sys/rooted.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Result;
using lib::base::Status;

namespace {

std::string saveProject, saveMessage, saveRoot;
std::vector<std::string> saveDelete;
bool saveFromGit = false, saveForce = false;

using corvane::FileOperation;
using lib::base::Errorf;
using lib::base::Sprintf;

bool matchesChangeset(const Context& ctx, corvane::Strell& strell, const std::string& projectID,
                      const std::string& version, const std::string& path,
                      const std::string& content) {
  auto stored = strell.GetChangesetFileContent(ctx, projectID, version, path);
  return stored.ok() && *stored == content;
}

// The manifest's version as a full sha, or empty for no guard.
Result<std::string> savedVersion(const Context& ctx, corvane::Strell& strell,
                                 const std::string& projectID, const std::string& changesetID,
                                 const std::string& recorded) {
  if (recorded.empty()) return std::string();
  if (isFullSha(recorded)) return recorded;
  std::string expanded = TRY(expandVersionSha(ctx, strell, projectID, changesetID, recorded));
  if (isFullSha(expanded)) return expanded;
  cliio::Progressf(
      "Note: this workspace records version %s, which the changeset no longer lists; saving "
      "without the version check",
      recorded);
  return std::string();
}

// The refused save as it was given, with --force: a save of exactly what
// was refused, and of nothing more.
std::string forcedSave(lib::cli::Command& cmd, const lib::cli::Args& args) {
  return lib::cli::ShellLine(cmd.RerunWords(args, {{"force", "true"}}));
}

std::string workspaceNextSteps(const std::string& changesetID, const std::string& project,
                               const std::string& root, const std::string& forced) {
  return Sprintf(
      "Read the new version into a second directory, so these edits are not overwritten:\n"
      "  %s\n"
      "Then redo the edits there, or save over the newer version with:\n"
      "  %s",
      lib::cli::ShellLine({"corvane", "changeset", "download", changesetID, "--project", project,
                           "--out", freshWorkspacePath(root)}),
      forced);
}

lib::base::Error movedOnError(const std::string& changesetID, const std::string& project,
                              const std::string& root, const std::string& recorded,
                              const std::string& head, const std::string& forced) {
  lib::base::Error stale =
      corvane::NewStaleWriteError(corvane::StaleWriteError{changesetID, recorded, head});
  return Errorf("%w\n\n%s", stale, workspaceNextSteps(changesetID, project, root, forced));
}

// Names as a line shows them: the first few, then how many more.
std::string someNames(const std::vector<std::string>& names) {
  constexpr size_t kShown = 10;
  std::vector<std::string> shown;
  for (size_t i = 0; i < names.size() && i < kShown; ++i)
    shown.push_back(cliio::SafeLine(shownName(names[i])));
  std::string out = lib::base::Join(shown, ", ");
  if (names.size() > kShown)
    out += Sprintf(" and %d more", static_cast<int64_t>(names.size() - kShown));
  return out;
}

// The paths of the operations that the workspace holds as an older version
// has them: sending those would put an edit of that older content over a
// newer change.
std::vector<std::string> sendsBehind(const workspaceManifest& m,
                                     const std::vector<FileOperation>& ops) {
  std::vector<std::string> out;
  for (const FileOperation& op : ops) {
    if (m.Bases.count(op.Path)) out.push_back(op.Path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

lib::base::Error behindError(const std::string& changesetID, const std::string& project,
                             const std::string& root, const workspaceManifest& m,
                             const std::vector<std::string>& paths, const std::string& head,
                             const std::string& forced) {
  const std::string& base = m.Bases.at(paths.front());
  lib::base::Error stale =
      corvane::NewStaleWriteError(corvane::StaleWriteError{changesetID, base, head});
  return Errorf("%w\n%s\n\n%s", stale,
                Sprintf("%d file(s) here are as %s has them, and a newer version changed them: %s",
                        static_cast<int64_t>(paths.size()), short_(base), someNames(paths)),
                workspaceNextSteps(changesetID, project, root, forced));
}

// The paths whose content the version `head` has otherwise than `recorded`,
// the version the workspace's files came from: what the service's diff
// names, and what one of the two lists holds and the other lacks (a rename's
// old name). With no known version every path may differ.
Result<pathSet> changedSince(const Context& ctx, corvane::Strell& strell,
                             const std::string& projectID, const std::string& changesetID,
                             const std::string& recorded, const std::string& head,
                             const workspaceManifest& m, const pathSet& existing) {
  pathSet out;
  if (recorded == head) return out;
  for (const auto& [path, hash] : m.Files) {
    if (recorded.empty() || !existing.count(path)) out.insert(path);
  }
  for (const std::string& path : existing) {
    if (recorded.empty() || !m.Files.count(path)) out.insert(path);
  }
  if (recorded.empty()) return out;
  corvane::ChangesetDiff diff =
      TRY(Wrapf(strell.GetChangesetDiff(ctx, projectID, changesetID, recorded, head),
                "could not tell which files version %s changed since %s, so nothing was sent: %w",
                short_(head), short_(recorded)));
  for (const corvane::ChangesetFileDiff& f : diff.Files) out.insert(f.Path);
  return out;
}

// Drops what neither the folder nor the version holds: nothing is left to
// tell of it. Whether anything went.
bool dropSettled(workspaceManifest& m, const std::vector<std::string>& walked,
                 const pathSet& existing) {
  auto settled = [&](const std::string& path) {
    return !existing.count(path) && !std::binary_search(walked.begin(), walked.end(), path);
  };
  size_t before = m.Files.size() + m.Bases.size();
  std::erase_if(m.Files, [&](const auto& e) { return settled(e.first); });
  std::erase_if(m.Bases, [&](const auto& e) { return settled(e.first); });
  return m.Files.size() + m.Bases.size() != before;
}

// A workspace with nothing to send may still hold files as an older
// version has them: how many, and the downloads that bring them.
void noteBehind(const workspaceManifest& m, const std::string& changesetID,
                const std::string& project, const std::string& root, const std::string& typed) {
  if (m.Bases.empty()) return;
  std::vector<std::string> behind, held;
  for (const auto& [path, base] : m.Bases) {
    behind.push_back(path);
    auto st = lib::sys::Lstat(root + "/" + path);
    if (st.ok() && st->isRegular) held.push_back(path);
  }
  std::vector<std::string> download = {"corvane",   "changeset", "download",
                                       changesetID, "--project", project};
  std::vector<std::string> fresh = download, over = download;
  fresh.insert(fresh.end(), {"--out", freshWorkspacePath(root)});
  over.insert(over.end(), {"--out", typed, "--force"});
  warn(Sprintf("%d file(s) here are behind version %s, which this workspace names: %s",
               static_cast<int64_t>(behind.size()), short_(m.VersionSha), someNames(behind)),
       Sprintf("    The service has them as that version does. To bring them here, download it "
               "into another folder:\n"
               "      %s\n"
               "    or over this one%s:\n"
               "      %s",
               lib::cli::ShellLine(fresh),
               held.empty() ? std::string() : ", which overwrites " + someNames(held),
               lib::cli::ShellLine(over)));
}

// The stored name a --delete value names: the value as it is, so that any
// name the service holds can be removed (the way out a download prints);
// else the name its %q form stands for; else the path relative to root.
Result<std::string> storedDeletion(const std::string& root, const pathSet& existing,
                                   const std::string& typed) {
  if (existing.count(typed)) return typed;
  std::optional<std::string> unquoted = unquoteShown(typed);
  if (unquoted && existing.count(*unquoted)) return *unquoted;
  if (unquoted) return Errorf("cannot delete %s: not in the changeset", shownName(*unquoted));
  std::string rel = TRY(normalizePath(root, typed));
  if (!existing.count(rel)) return Errorf("cannot delete %s: not in the changeset", shownName(rel));
  return rel;
}

Result<std::vector<FileOperation>> pathChanges(lib::cli::Command& cmd, const session& s,
                                               const std::string& root, const std::string& head,
                                               const pathSet& existing,
                                               const std::vector<std::string>& paths) {
  std::vector<FileOperation> ops;
  for (const std::string& typed : paths) {
    std::string rel = TRY(normalizePath(root, typed));
    auto content = lib::sys::ReadRootedFile(root, rel);
    if (!content.ok()) return Errorf("failed to read %s: %w", shownName(typed), content.error());
    bool stored = existing.count(rel) > 0;
    if (stored && matchesChangeset(cmd.Ctx(), s.strell(), s.projectID, head, rel, *content)) {
      cliio::Progressf("Unchanged, not saving: %s", shownName(rel));
      continue;
    }
    ops.push_back({rel, std::move(*content), stored ? "update" : "create"});
  }
  for (const std::string& typed : saveDelete) {
    ops.push_back({TRY(storedDeletion(root, existing, typed)), "", "delete"});
  }
  return ops;
}

Status emitResult(const std::string& id, const changeSummary& summary, bool saved,
                  const std::string& version) {
  return cliio::EmitJSON(cliio::Object()
                             .Set("changes", summary)
                             .Set("changesetId", id)
                             .Set("saved", saved)
                             .Set("version", version));
}

// Runs `f` on a thread of its own, or at once where no thread is to be had.
std::jthread beside(const std::function<void()>& f) {
  try {
    return std::jthread(f);
  } catch (const std::system_error&) {
    f();
    return {};
  }
}

// Whether root holds a manifest file (read or not).
bool holdsManifest(const std::string& root) {
  struct stat st;
  std::string path = root + "/" + manifestRel();
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The paths the version holds.
Result<pathSet> listExisting(lib::cli::Command& cmd, const session& s, const std::string& head) {
  cliio::Progressf("Reading changeset files at %s...", short_(head));
  std::vector<std::string> files = TRY(s.strell().ListChangesetFiles(cmd.Ctx(), s.projectID, head));
  return pathSet(files.begin(), files.end());
}

// The named paths and deletions as operations without content, so that
// their names are judged before any request.
Result<std::vector<FileOperation>> namedPaths(const std::string& root,
                                              const std::vector<std::string>& paths) {
  std::vector<FileOperation> named;
  for (const std::string& typed : paths) named.push_back({TRY(normalizePath(root, typed)), "", ""});
  // A deletion names a stored name, which only the version's list can tell.
  for (const std::string& typed : saveDelete) named.push_back({typed, "", "delete"});
  return named;
}

// The names of the walked files the manifest does not record (those it
// records came through a door already), against all the walked ones.
Status checkNewNames(const workspaceWalk& walked, const workspaceManifest& m) {
  std::vector<std::string> kept, added;
  for (const std::string& p : walked.paths) (m.Files.count(p) ? kept : added).push_back(p);
  if (added.empty()) return lib::base::Ok();
  for (const std::string& p : added) {
    if (std::string why = unsafePathReason(p); !why.empty()) {
      return Errorf("refusing to save %s: %s", quotedName(p), why);
    }
  }
  if (auto clash = findNameClash(kept, added)) {
    return Errorf("refusing to save %s: %s", quotedName(clash->path), clashReason(*clash));
  }
  return lib::base::Ok();
}

// What the walk left out that the other doors would refuse, in one line:
// a user who put files there hears that they stay behind.
void sayLeftOut(const std::vector<std::string>& leftOut) {
  if (leftOut.empty()) return;
  warn(Sprintf("Not saved: %s (a folder or file named .git or .corvane, in any letter case, is "
               "never uploaded)",
               someNames(leftOut)),
       "");
}

Status runSave(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const std::string& id = args[0];
  // libcurl loads while the names are judged and the workspace walked: the
  // first request, which waits for them, need not load it too.
  std::jthread curl = beside([] { (void)lib::net::LoadCurl(); });
  std::string root = TRY(lib::sys::AbsPath(saveRoot));
  // Every name a save would send is judged before the first request.
  const bool namedSource = args.size() > 1 || !saveDelete.empty();
  if (namedSource) {
    TRY(checkOperations(TRY(namedPaths(root, {args.begin() + 1, args.end()}))));
  }
  std::optional<gitListing> gitListed;
  if (!namedSource && saveFromGit) {
    gitListed = TRY(gitStatusOf(cmd.Ctx(), root));
    TRY(checkOperations(gitNames(*gitListed)));
  }
  // Nor does the workspace's walk need its manifest: where the folder holds
  // one, the walk runs beside the manifest read (and only there, so a save
  // pointed at the wrong folder walks nothing before it is refused).
  const bool workspaceSource = args.size() <= 1 && saveDelete.empty() && !saveFromGit;
  std::optional<Result<workspaceWalk>> walked;
  std::jthread walker;
  if (workspaceSource && holdsManifest(root))
    walker = beside([&] { walked.emplace(statWorkspace(root)); });
  Result<std::optional<manifestFile>> manifestText = readManifestFile(root);
  if (walker.joinable()) walker.join();
  // A workspace whose files are all as its manifest recorded them has
  // nothing to save, which the walk and the manifest's text tell without
  // the manifest's maps.
  bool untouched = false;
  Result<std::optional<workspaceManifest>> manifestRead =
      [&]() -> Result<std::optional<workspaceManifest>> {
    std::optional<manifestFile> f = TRY(std::move(manifestText));
    if (!f) return std::optional<workspaceManifest>();
    if (workspaceSource && walked && walked->ok()) {
      std::optional<workspaceManifest> m = unchangedManifest(*f, **walked);
      if (m && m->ChangesetID == id) {
        untouched = true;
        return m;
      }
    }
    return std::optional<workspaceManifest>(TRY(parseManifest(*f)));
  }();
  const bool ownManifest = manifestRead.ok() && *manifestRead && (*manifestRead)->ChangesetID == id;
  if (workspaceSource && !untouched && ownManifest && walked && walked->ok()) {
    TRY(checkNewNames(**walked, **manifestRead));
  }
  if (workspaceSource && ownManifest && walked && walked->ok()) sayLeftOut((*walked)->leftOut);
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), saveProject, kit::ForWrite));
  // The head lookup is a request: it runs while the workspace is scanned,
  // which needs nothing of it. Its failure still comes first.
  std::optional<Result<std::string>> headLookup;
  std::jthread lookup = beside(
      [&] { headLookup.emplace(currentVersionSha(cmd.Ctx(), s.strell(), s.projectID, id)); });
  std::optional<Result<workspaceScan>> earlyScan;
  if (workspaceSource && !untouched && ownManifest) {
    if (!walked) {
      earlyScan.emplace(scanWorkspace(root, **manifestRead));
    } else if (walked->ok()) {
      earlyScan.emplace(scanWorkspace(root, **manifestRead, std::move(**walked)));
    } else {
      earlyScan.emplace(walked->error());
    }
  }
  if (lookup.joinable()) lookup.join();
  std::string head = TRY(*headLookup);
  std::optional<workspaceManifest> manifest = TRY(manifestRead);

  // A manifest of this changeset names the version the folder's files came
  // from, whichever source picks them: the save is guarded against it.
  std::string recorded = head;
  if (manifest && manifest->ChangesetID == id) {
    recorded = TRY(savedVersion(cmd.Ctx(), s.strell(), s.projectID, id, manifest->VersionSha));
  }
  std::vector<FileOperation> ops;
  std::string expected;
  bool named = false, listed = false;
  std::optional<workspaceScan> scan;
  pathSet existing;
  if (namedSource) {
    std::vector<std::string> paths(args.begin() + 1, args.end());
    existing = TRY(listExisting(cmd, s, head));
    ops = TRY(pathChanges(cmd, s, root, head, existing, paths));
    named = listed = true;
  } else if (gitListed) {
    existing = TRY(listExisting(cmd, s, head));
    ops = TRY(gitChanges(*gitListed, existing));
    listed = true;
  } else {
    if (!manifest) {
      return Errorf(
          "nothing to save: pass file paths, --delete, --from-git, or point --root at a "
          "directory made by 'changeset download'");
    }
    if (manifest->ChangesetID != id) {
      return Errorf("workspace %s was downloaded from changeset %s, not %s", root,
                    manifest->ChangesetID, id);
    }
    if (!recorded.empty() && recorded != head && !saveForce) {
      return movedOnError(id, saveProject, root, manifest->VersionSha, head, forcedSave(cmd, args));
    }
    if (!untouched) {
      scan = TRY(earlyScan ? std::move(*earlyScan) : scanWorkspace(root, *manifest));
      // Nothing to send needs no word of the version's paths.
      if (!nothingChanged(*scan, *manifest)) {
        existing = TRY(listExisting(cmd, s, head));
        ops = workspaceChanges(*scan, *manifest, existing);
        listed = true;
      }
    }
  }
  const bool own = manifest && manifest->ChangesetID == id;
  if (own) {
    if (!recorded.empty() && recorded != head && !saveForce) {
      return movedOnError(id, saveProject, root, manifest->VersionSha, head, forcedSave(cmd, args));
    }
    expected = recorded;
  } else {
    expected = head;
  }
  TRY(checkOperations(ops, &existing));
  if (!named) {
    std::vector<std::string> sent;
    for (const FileOperation& op : ops) {
      if (op.Operation != "delete") sent.push_back(op.Path);
    }
    TRY(kit::refuseSecrets(sent,
                           Sprintf("Move it out of %s, or name it as a path to save it all the "
                                   "same",
                                   root)));
  }

  changeSummary summary = summarize(ops);
  if (ops.empty()) {
    if (scan) {
      workspaceManifest m = *manifest;
      // Files were read that their recorded stat no longer vouched for:
      // record the stat they have, so the next save need not read them.
      // Only a shortcut is lost when that fails.
      bool rewrite = scan->refreshed;
      if (listed && dropSettled(m, scan->paths, existing)) rewrite = true;
      if (rewrite) {
        m.Stats = scan->StatMap();
        (void)writeManifest(root, m);
      }
      manifest = std::move(m);
    }
    if (own) noteBehind(*manifest, id, saveProject, root, saveRoot);
    if (cliio::jsonOutput) return emitResult(id, summary, false, head);
    cliio::PrintMuted("No changes to save.");
    return lib::base::Ok();
  }

  // The files that, after this save, the workspace holds as an older
  // version has them: those it held so already, and those a newer version
  // changed since its files came, that this save does not send.
  pathSet behind;
  if (own) {
    if (std::vector<std::string> stale = sendsBehind(*manifest, ops); !stale.empty() && !saveForce)
      return behindError(id, saveProject, root, *manifest, stale, head, forcedSave(cmd, args));
    behind = TRY(
        changedSince(cmd.Ctx(), s.strell(), s.projectID, id, recorded, head, *manifest, existing));
    for (const auto& [path, base] : manifest->Bases) behind.insert(path);
    for (const FileOperation& op : ops) behind.erase(op.Path);
    if (saveForce && !behind.empty()) {
      warn(Sprintf("%d file(s) differ in the newer version %s and are not in this save; they stay "
                   "as %s has them on the service: %s",
                   static_cast<int64_t>(behind.size()), short_(head), short_(head),
                   someNames({behind.begin(), behind.end()})),
           "");
    }
  }
  // A forced save into a workspace goes over the head read here, and no
  // other: which files it leaves as that head has them is what the
  // manifest then records.
  std::string guard = saveForce ? (own ? head : std::string()) : expected;
  cliio::Progressf("Saving %d file change(s)...", static_cast<int64_t>(summary.total()));
  auto created =
      s.strell().CreateChangesetVersion(cmd.Ctx(), s.projectID, id, saveMessage, ops, guard);
  if (!created.ok()) {
    std::string next =
        manifest ? workspaceNextSteps(id, saveProject, root, forcedSave(cmd, args))
                 : Sprintf(
                       "Run it again to save against the newest version, or pass --force:\n"
                       "  %s",
                       forcedSave(cmd, args));
    return staleSaveHint(created.error(), next, saveProject);
  }
  const std::string& version = *created;

  if (own) {
    workspaceManifest m = std::move(*manifest);
    const std::string recordedSha = m.VersionSha;
    // A file the new version has otherwise than the folder keeps the
    // version it came from, so that a later save of it is refused.
    const std::string base = recorded.empty() ? recordedSha : recorded;
    for (const std::string& path : behind) m.Bases.emplace(path, base);
    m.VersionSha = version;
    for (const FileOperation& op : ops) {
      if (op.Operation == "delete") {
        m.Files.erase(op.Path);
      } else {
        m.Files[op.Path] = hashContent(op.Content);
      }
      m.Bases.erase(op.Path);
      m.Stats.erase(op.Path);
    }
    // A workspace save has now hashed, or trusted, every file it walked,
    // each stat taken before its content was read.
    if (scan) {
      m.Stats = scan->StatMap();
      dropSettled(m, scan->paths, existing);
    }
    if (Status st = writeManifest(root, m); !st.ok()) {
      cliio::Progressf("Warning: could not update the workspace manifest: %v", st.error());
      // The manifest still names the old version, so the next save takes
      // this one for someone else's.
      if (m.VersionSha != recordedSha) {
        cliio::Progressf(
            "It still records version %s, so the next save from %s will take %s, saved just now, "
            "for a newer version and refuse. Once the manifest can be written, and while %s is "
            "the newest version, save with --force:",
            short_(recordedSha), root, short_(version), short_(version));
        cliio::Progressf(
            "  corvane changeset save %s --project %s --root %s -m \"<message>\" --force",
            lib::cli::ShellQuote(id), lib::cli::ShellQuote(saveProject),
            lib::cli::ShellQuote(saveRoot));
      }
    }
  }

  if (cliio::jsonOutput) return emitResult(id, summary, true, version);
  cliio::PrintSuccess(Sprintf("Saved version %s", version));
  printSummary(summary);
  cliio::Stdout() << "\n";
  cliio::PrintMuted(Sprintf("Review: corvane changeset diff %s --project %s", id, saveProject));
  return lib::base::Ok();
}

}  // namespace

std::vector<FileOperation> workspaceChanges(workspaceScan& scan, const workspaceManifest& m,
                                            const pathSet& existing) {
  std::vector<FileOperation> ops;
  for (auto& [path, content] : scan.changed) {
    ops.push_back({path, std::move(content), existing.count(path) ? "update" : "create"});
  }
  for (const auto& [path, hash] : m.Files) {
    if (!std::binary_search(scan.paths.begin(), scan.paths.end(), path) && existing.count(path))
      ops.push_back({path, "", "delete"});
  }
  return ops;
}

bool nothingChanged(const workspaceScan& scan, const workspaceManifest& m) {
  if (!scan.changed.empty()) return false;
  for (const auto& [path, hash] : m.Files) {
    if (!std::binary_search(scan.paths.begin(), scan.paths.end(), path)) return false;
  }
  return true;
}

lib::base::Error staleSaveHint(const lib::base::Error& err, const std::string& nextSteps,
                               const std::string& project) {
  if (lib::base::As<corvane::StaleWriteError>(err)) return Errorf("%w\n\n%s", err, nextSteps);
  if (const auto* missing = lib::base::As<corvane::MissingPathError>(err)) {
    return Errorf("%w\n\n%s", err,
                  Sprintf("The version holds other paths - 'corvane changeset files %s --project "
                          "%s' lists them - so name those, or create these instead of updating "
                          "them.",
                          missing->ChangesetID, project));
  }
  return err;
}

std::string freshWorkspacePath(const std::string& root) {
  auto abs = lib::sys::AbsPath(root);
  std::string path = abs.ok() ? *abs : root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (last.empty() || last == "." || last == ".." || last == "/") last = "changeset";
  lib::base::Time now = lib::base::Now();
  std::string name = Sprintf("%s-%02d%02d%02d", last, now.Hour(), now.Minute(), now.Second());
  return parent == "/" ? "/" + name : parent + "/" + name;
}

lib::cli::Command* newSaveCmd() {
  auto* c = new lib::cli::Command("save <changeset-id> [path...]",
                                  "Save local file changes into a changeset as a new version");
  c->long_ = R"(Save local file changes into a changeset as a new version. Files are
uploaded whole and the platform works the diff out itself; files that are not
text are carried as bytes, so an image or an archive arrives as it left.

What is saved, first match wins:
  1. paths given: exactly those files, read from --root, plus the --delete paths
  2. --from-git: every file git reports changed under --root
  3. neither: a workspace made by 'changeset download' - every file that differs
     from what was downloaded (added, changed or removed)
Files already in the changeset are updated, new paths are created, --delete
removes files. Paths are relative to --root.

A save is refused when the changeset gained a version after the one the local
copies came from: file contents are uploaded whole and would replace the newer
work. Download the new version into a second directory (a download over the
same one needs --force and would overwrite the edits being saved), or pass
--force to save over it. A forced save sends only your changes: the files the
newer version has otherwise stay as it has them, and the workspace remembers
that it holds older copies of them, so a later save that would send one is
refused the same way.

The folder .corvane at the top of a workspace holds this program's own files
and is never saved, also where git reports it.)";
  c->example = R"(  # Download, edit, save
  corvane changeset download <changeset-id> --project <project-id> --out ./work
  corvane changeset save <changeset-id> --project <project-id> --root ./work -m "Tune the loop"

  # Explicit files, and a deletion
  corvane changeset save <changeset-id> src/a.c src/b.c --delete src/old.c --project <project-id> -m "Split a.c"

  # Everything git reports changed
  corvane changeset save <changeset-id> --from-git --project <project-id> -m "Local fixes")";
  c->args = lib::cli::MinimumNArgs(1);
  kit::RequiredProjectFlag(*c, &saveProject);
  c->Flags().StringVarP(&saveMessage, "message", "m", "", "Version message (required)");
  (void)c->MarkFlagRequired("message");
  c->Flags().StringVar(&saveRoot, "root", ".",
                       "Directory the paths are relative to (the workspace)");
  c->Flags().StringArrayVar(&saveDelete, "delete", {},
                            "Path to remove from the changeset (repeatable)");
  c->Flags().BoolVar(&saveFromGit, "from-git", false,
                     "Save every file 'git status' reports changed under --root");
  c->Flags().BoolVar(&saveForce, "force", false,
                     "Save even if the changeset moved on, overwriting newer versions of these "
                     "files");
  c->run = runSave;
  return c;
}

}  // namespace commands::changeset
