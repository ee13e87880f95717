#pragma once

// What the `changeset` sub-commands share: the version references, the
// local workspace (its manifest, the archive extraction, the folder walk)
// and the change summary.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/commands/kit/session.h"
#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"
#include "lib/json/writer.h"

struct stat;

namespace commands::changeset {

// ---- the common start of every action (kit::BeginOnProject)

using session = kit::Session;

// ---- version references

// A sha as the texts show it: its first 8 characters when longer.
extern std::function<std::string(std::string_view)> short_;

// Exactly 40 or 64 lower-case hexadecimal characters.
bool isFullSha(std::string_view s);

// "", "original" or "latest" read from the version list; a full sha as it
// is; an abbreviated one expanded; anything else refused.
lib::base::Result<std::string> resolveValidateVersion(const lib::base::Context& ctx,
                                                      corvane::Strell& strell,
                                                      const std::string& projectID,
                                                      const std::string& changesetID,
                                                      const std::string& requested, bool noteNewer);
// The listed version the prefix names, or the lower-cased prefix itself.
lib::base::Result<std::string> expandVersionSha(const lib::base::Context& ctx,
                                                corvane::Strell& strell,
                                                const std::string& projectID,
                                                const std::string& changesetID,
                                                const std::string& abbreviated);
// The newest listed version, else the changeset's base.
lib::base::Result<std::string> currentVersionSha(const lib::base::Context& ctx,
                                                 corvane::Strell& strell,
                                                 const std::string& projectID,
                                                 const std::string& changesetID);
// Empty for an empty flag; else resolveValidateVersion.
lib::base::Result<std::string> resolveVersionRef(lib::cli::Command& cmd, corvane::Strell& strell,
                                                 const std::string& projectID,
                                                 const std::string& changesetID,
                                                 const std::string& flag);
// The current version for an empty flag; else resolveValidateVersion.
lib::base::Result<std::string> resolveVersion(lib::cli::Command& cmd, corvane::Strell& strell,
                                              const std::string& projectID,
                                              const std::string& changesetID,
                                              const std::string& flag);

// The text before the first line feed, trimmed.
std::string firstLine(std::string_view text);

// ---- the workspace

inline constexpr const char* kManifestDir = ".corvane";
inline constexpr const char* kManifestFile = "changeset.json";
// The manifest's path relative to the workspace root.
inline std::string manifestRel() {
  return std::string(kManifestDir) + "/" + kManifestFile;
}

// What a file's stat says of it, to tell an unchanged file without reading
// it. Written as one text, "size mtime-ns ctime-ns inode" in decimal, so the
// manifest keeps one short line per file.
struct fileStat {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;

  bool operator==(const fileStat&) const = default;
  void WriteJSON(lib::json::Writer& w) const;
  // The text form; nullopt when it is not one.
  static std::optional<fileStat> Parse(std::string_view text);
};

struct workspaceManifest {
  std::string ProjectID;
  std::string ChangesetID;
  std::string VersionSha;
  std::map<std::string, std::string> Files;  // path -> sha256 hex of its content
  // path -> the older version whose content of it the folder holds, for a
  // file that VersionSha has otherwise (changed, added or removed by a
  // version a forced save went over): a save that changes it would send
  // that older content's edit over the newer change. Absent from older
  // manifests, which a reader that knows nothing of it reads as before.
  std::map<std::string, std::string> Bases;
  // path -> its stat when its hash was last taken; a file without one (an
  // older manifest, a path saved by name) is read and hashed.
  std::map<std::string, fileStat> Stats;
  // When the manifest file was written (its mtime, ns), read with it; 0 for
  // a manifest not read from disk.
  int64_t WrittenNs = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("projectId", ProjectID);
    field("changesetId", ChangesetID);
    field("versionSha", VersionSha);
    field("files", Files);
    field("bases", Bases, cliio::OmitEmpty);
    field("stats", Stats);
  }
};

struct changeSummary {
  std::vector<std::string> Created;
  std::vector<std::string> Updated;
  std::vector<std::string> Deleted;

  size_t total() const { return Created.size() + Updated.size() + Deleted.size(); }

  template <class F>
  void JSONFields(F& field) const {
    field("created", Created);
    field("updated", Updated);
    field("deleted", Deleted);
  }
};

// What a downloaded archive may hold; variables so that tests can lower them.
struct archiveLimits {
  uint64_t maxEntries = 500000;
  uint64_t maxTotal = uint64_t{16} << 30;   // bytes, all files together
  uint64_t ratioFloor = uint64_t{1} << 20;  // entries above this size ...
  uint64_t maxRatio = 1000;                 // ... inflate at most this many times
};
extern archiveLimits extractLimits;

// A file whose name a download cannot write as it is, and the rule the name
// breaks.
struct refusedName {
  std::string name;         // as the changeset has it (the archive's, less a wrapping folder)
  std::string archiveName;  // as the archive stores it
  std::string why;
  bool leavesRoot = false;  // absolute, or climbing out of the folder
  std::string twin;         // of names a disk keeps as one: the file that came first
};
// What an extraction that refused names carries, so that the download can
// say how to remove them: the first kMaxRefusedNames, and how many in all.
inline constexpr size_t kMaxRefusedNames = 1000;
struct unwritableFileNames {
  std::vector<refusedName> files;
  size_t count = 0;
};

// The files of the archive written under root; the manifest's hashes filled.
// Every name and size is checked before anything is written. With the
// version's file list, a single top folder is dropped only when what is
// left is exactly that list; without it, whenever there is one.
lib::base::Result<std::vector<std::string>> extractArchive(
    const lib::base::Context& ctx, std::string archive, const std::string& root,
    workspaceManifest& manifest, const std::set<std::string>* versionFiles);
// The same for the archive in an open file (read through a descriptor of
// its own), so that a large download is never held in memory.
lib::base::Result<std::vector<std::string>> extractArchiveFile(
    const lib::base::Context& ctx, int fd, const std::string& root, workspaceManifest& manifest,
    const std::set<std::string>* versionFiles);
// The one top folder all entry names share, with its "/", or "".
std::string singleArchiveRoot(const std::vector<std::string>& names);
// No manifest (and no error) when the folder holds none.
lib::base::Result<std::optional<workspaceManifest>> readManifest(const std::string& root);
// The manifest as it lies in the folder, read in two steps so that a save
// with nothing changed need not build its maps.
struct manifestFile {
  std::string path;  // root/.corvane/changeset.json
  std::string text;
  int64_t writtenNs = 0;  // its mtime, taken before it was read
};
lib::base::Result<std::optional<manifestFile>> readManifestFile(const std::string& root);
lib::base::Result<workspaceManifest> parseManifest(const manifestFile& f);
// parseManifest's readers one by one: the form written here read by hand,
// the events of a well-formed manifest (each nullopt for a text it does not
// take), and the document, which words any fault.
std::optional<workspaceManifest> readPlainManifest(std::string_view text);
std::optional<workspaceManifest> readManifestEvents(std::string_view text);
lib::base::Result<workspaceManifest> readManifestTree(const manifestFile& f);
lib::base::Status writeManifest(const std::string& root, const workspaceManifest& m);
std::string hashContent(std::string_view content);
// The paths of every regular file under root but the root's .corvane and
// .git folders, in lexical order; links are not followed.
lib::base::Result<std::vector<std::string>> listWorkspaceFiles(const std::string& root);
// The workspace's files against the hashes the manifest records. A file
// whose stat is the recorded one and whose mtime is older than the
// manifest is taken as unchanged without being read; any other is hashed.
struct workspaceScan {
  std::vector<std::string> paths;              // every file, sorted
  std::map<std::string, std::string> changed;  // path -> content, for files unrecorded or edited
  std::vector<fileStat> stats;                 // each path's stat, taken before it was read
  bool refreshed = false;  // a file was hashed that its recorded stat did not vouch for

  // The stats by path, for the manifest (only a save that writes one needs
  // them so).
  std::map<std::string, fileStat> StatMap() const;
};
lib::base::Result<workspaceScan> scanWorkspace(const std::string& root, const workspaceManifest& m);
// How the walk of a save shares its stats among threads; a variable so that
// tests can make a small tree take the shared road.
struct walkLimits {
  size_t threads = 0;        // 0: one per processor the process may run on, at most 8
  size_t chunk = 256;        // files handed over at a time
  size_t maxQueued = 64;     // chunks waiting (each holds its folder open) ...
  size_t spawnAfter = 1024;  // ... and files handed over per thread started
};
extern walkLimits walkPool;
// The walk a scan starts from, which needs nothing of the manifest: every
// file's path, in lexical order, and its stat.
struct workspaceWalk {
  std::vector<std::string> paths;
  std::vector<fileStat> stats;
  // The folders and files named .git or .corvane (any letter case) it left
  // out below the top, or at the top in another spelling, sorted.
  std::vector<std::string> leftOut;
};
lib::base::Result<workspaceWalk> statWorkspace(const std::string& root);
lib::base::Result<workspaceScan> scanWorkspace(const std::string& root, const workspaceManifest& m,
                                               workspaceWalk walked);
// The manifest's own members, without its maps, when its text is in the
// form written here and records exactly the walked files, each with the
// stat it has now and last modified before the manifest: nothing in the
// workspace changed. Nullopt when that is not certain; the whole manifest
// and a scan then tell.
std::optional<workspaceManifest> unchangedManifest(const manifestFile& f,
                                                   const workspaceWalk& walked);
// The stat the manifest keeps for an open file.
fileStat statOf(const struct stat& st);
// The path relative to root with forward slashes, or the outside-root error.
lib::base::Result<std::string> normalizePath(const std::string& root, const std::string& typed);
changeSummary summarize(const std::vector<corvane::FileOperation>& ops);
void printSummary(const changeSummary& s);

// The longest element of a path a download writes (most disks' limit).
inline constexpr size_t kMaxNameBytes = 255;
// Why `path` may not be the name of a changeset's file, or empty when it
// may: the one rule of every door in and of the download. A name passes
// when a download can write it on the disks it supports and read it back as
// the same name: valid UTF-8; no control character but the tab; no
// backslash; relative, no empty, "." or ".." element, each at most
// kMaxNameBytes; no element that is .git or .corvane on any of them (letter
// case, NTFS's trailing dots, blanks, streams and short names, HFS+'s
// ignorable code points). Two names of one version are also held apart by
// findNameClash.
std::string unsafePathReason(std::string_view path);
// Whether a path element is ".git" or ".corvane" in any letter case: the
// folders a workspace walk leaves out.
bool isReservedComponent(std::string_view part);
// The key under which a disk that ignores letter case, or normalises names,
// keeps a (valid UTF-8) name: simple case folding over NFC.
std::string nameKey(std::string_view name);
// Two names of one version that one disk or another keeps as one: equal
// under nameKey (their folders too), or one name both a file and a folder.
struct nameClash {
  std::string first, second;  // the two names (or folders) that met
  bool fileAndFolder = false;
  std::string path;       // the added path whose name or folder met the other
  std::string firstPath;  // the path (of `kept` or `added`) that held the other first
};
// The first clash that involves a name of `added`; the names of `kept`
// (what the version holds and keeps) are not judged among themselves. A
// name ending in "/" is a folder.
std::optional<nameClash> findNameClash(const std::vector<std::string>& kept,
                                       const std::vector<std::string>& added);
// Every such clash, one for each added path that meets an earlier name (at
// most `limit`), so that a refusal can name them all.
std::vector<nameClash> findNameClashes(const std::vector<std::string>& kept,
                                       const std::vector<std::string>& added, size_t limit);
std::string clashReason(const nameClash& c);
// Refuses an operation whose path fails unsafePathReason (a deletion only
// when it is not even a plain relative path: it is the way out for a name
// made elsewhere), a path named by two operations, and a created name that
// clashes with another of the version that results from `existing`.
lib::base::Status checkOperations(const std::vector<corvane::FileOperation>& ops,
                                  const std::set<std::string>* existing = nullptr);
// A name as the texts show it: as it is, or in %q form where it holds what a
// terminal line would not show as it is (a tab, a control character, bytes
// that are not UTF-8, a leading quote), or is too long to read whole.
std::string shownName(std::string_view name);
// Names longer than this are shown cut, in quoted form, with their length.
inline constexpr size_t kShownNameBytes = 200;
inline constexpr size_t kShownNameCut = 120;
// A name in %q form (the key masked), cut where it is long; with
// `codePoints`, every rune outside printable ASCII escaped (%+q), so that
// names which differ only in how a letter is composed show differently.
std::string quotedName(std::string_view name, bool codePoints = false);
// The word a command line gives `save --delete` for a stored name: the name
// as it is, or its %q form where a word cannot carry it as it is (a NUL) or
// a terminal would not show it (a control character).
// With `codePoints`, always the %+q form (for twins that look alike).
std::string deletionWord(std::string_view name, bool codePoints = false);
// Whether two different texts show alike: equal but for how their letters
// are composed.
bool looksAlike(std::string_view a, std::string_view b);
// The name a %q form stands for (Go's escapes); nullopt for a text that is
// no whole quoted form.
std::optional<std::string> unquoteShown(std::string_view quoted);

// A warning and its note: on standard output in text mode, as progress
// lines in JSON mode (standard output then holds only the document). An
// empty note is left out.
void warn(const std::string& warning, const std::string& note);

// ---- save and apply

using pathSet = std::set<std::string>;

// The operations of a scan: "update" or "create" by `existing`, and a
// "delete" for each recorded file gone that `existing` still holds.
std::vector<corvane::FileOperation> workspaceChanges(workspaceScan& scan,
                                                     const workspaceManifest& m,
                                                     const pathSet& existing);
// Whether the scan found nothing to send, so the version's file list is not
// needed.
bool nothingChanged(const workspaceScan& scan, const workspaceManifest& m);
// What `git status` reports changed under root, read before any request so
// that its names are judged first.
struct gitChange {
  std::string gitPath;      // from the top of the checkout
  std::string rel;          // below root; empty for a path outside it
  std::string renamedFrom;  // below root, for a rename from there
  bool deleted = false;
};
struct gitListing {
  std::string top;
  std::vector<gitChange> changes;
};
lib::base::Result<gitListing> gitStatusOf(const lib::base::Context& ctx, const std::string& root);
// The names the listing would write or delete, as operations without
// content, for checkOperations.
std::vector<corvane::FileOperation> gitNames(const gitListing& listing);
// The listing's operations against the version's paths, with the files read.
lib::base::Result<std::vector<corvane::FileOperation>> gitChanges(const gitListing& listing,
                                                                  const pathSet& existing);
// The error with the next steps after a refused write; others unchanged.
lib::base::Error staleSaveHint(const lib::base::Error& err, const std::string& nextSteps,
                               const std::string& project);
std::string freshWorkspacePath(const std::string& root);

// ---- validations

// Validation waits: the process poll, then the settle step that waits for
// the results to be recorded. Variables so that tests can shorten them.
extern lib::base::Duration validationPollInterval;
extern lib::base::Duration validationSettleInterval;
extern lib::base::Duration validationSettleTimeout;

void printValidation(const corvane::ChangesetValidationResult& v);
void printPasses(const corvane::ChangesetValidationCommandResult& c);
void printMeasurements(const std::vector<corvane::MetricStats>& stats);
// The validation's metric statistics, named from the project's metric
// labels. Attached even when only the labels could not be read; the error
// then says so.
lib::base::Status attachMeasurements(const lib::base::Context& ctx, corvane::Strell& strell,
                                     const std::string& projectID,
                                     corvane::ChangesetValidationResult& v);
// The page of the changeset's validations in the web interface; empty when
// no deployment address is known.
std::string validationsWebURL(const corvane::Services& svc, const std::string& projectID,
                              const std::string& changesetID);

// ---- publishing

// A changeset counts as published when it names its branch and that branch
// exists, or its status says so.
bool isPublished(const corvane::Changeset& cs);
// The project's git provider, else "github".
std::string providerOf(const corvane::Project& p);
// The changeset's name made legal as a git branch name.
std::string derivedBranchName(std::string_view name, std::string_view changesetID);
// The given branch (else the derived one), refused when the provider has it
// already.
lib::base::Result<std::string> newBranchName(const lib::base::Context& ctx, corvane::Strell& strell,
                                             const corvane::Project& project,
                                             const std::string& name,
                                             const std::string& changesetID,
                                             const std::string& given);
// The newest version, else the published one; refused when that is the base.
lib::base::Result<std::string> resolveHeadSha(const lib::base::Context& ctx,
                                              corvane::Strell& strell, const std::string& projectID,
                                              const std::string& changesetID,
                                              const corvane::Changeset& cs);
void printPushResult(const std::optional<corvane::GitProviderPushResult>& push);
// Fails when the push could not be merged cleanly; succeeds otherwise.
lib::base::Status refusePushConflict(const std::optional<corvane::GitProviderPushResult>& push);
// The push to the branch, with the project's provider.
lib::base::Result<std::optional<corvane::GitProviderPushResult>> pushTo(
    const lib::base::Context& ctx, corvane::Strell& strell, const std::string& projectID,
    const std::string& changesetID, const corvane::Project& project, const std::string& branch,
    const std::string& head);

// What publish and pr print in JSON: the changeset's members, then the
// version pushed and the push's result.
struct publishResult {
  corvane::Changeset Changeset;
  std::string PublishedVersion;
  std::optional<corvane::GitProviderPushResult> Push;

  template <class F>
  void JSONFields(F& field) const {
    Changeset.JSONFields(field);
    field("publishedVersion", PublishedVersion, cliio::OmitEmpty);
    field("push", Push, cliio::OmitEmpty);
  }
};

}  // namespace commands::changeset
