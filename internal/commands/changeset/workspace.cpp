// The local workspace: a folder holding one version's files and the manifest
// that remembers where they came from. Every file below the root is reached
// through lib/sys/rooted.h, component by component with O_NOFOLLOW, so no
// read or write goes through a symbolic link, whatever the archive or the
// folder holds.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/shared.h"
#include "lib/base/fmt.h"
#include "lib/base/sha256.h"
#include "lib/base/text.h"
#include "lib/base/zip.h"
#include "lib/json/reader.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"
#include "lib/sys/rooted.h"

namespace commands::changeset {

using lib::base::Result;
using lib::base::Status;

namespace {

using lib::base::Errorf;
using lib::base::HasPrefix;
using lib::base::Sprintf;

// How many processors this process may run on.
size_t usableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Folders held open on the way down past this depth are closed while a
// sub-folder is walked and opened again from the root after it, so a deep
// tree does not run out of descriptors.
constexpr int kOpenDirDepth = 64;

}  // namespace

walkLimits walkPool;

namespace {

// Takes the stats of a walk's files on a few threads: a stat is most of a
// walk, and stats of different files do not wait on each other. The walk
// hands over each folder's regular files in chunks that hold the folder
// open; its own thread takes a chunk itself when enough wait, and takes
// what is left at the end. A small tree starts no thread.
class statPool {
 public:
  explicit statPool(size_t workers) : maxWorkers_(workers) {}
  ~statPool() { stop(); }

  // The stats of `paths`, the files of the open folder whose names start
  // at `nameAt` in each.
  void Add(std::shared_ptr<lib::sys::FdGuard> dir, std::vector<std::string> paths, size_t nameAt) {
    chunks_.push_back({std::move(dir), std::move(paths), nameAt, {}, {}});
    chunk* c = &chunks_.back();
    const size_t n = c->paths.size();
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (queue_.size() < walkPool.maxQueued) {
        queue_.push_back(c);
        c = nullptr;
      }
    }
    if (c) {
      take(*c);  // enough wait: this thread takes its share
      return;
    }
    queuedNames_ += n;
    if (queuedNames_ >= walkPool.spawnAfter * (workers_.size() + 1) &&
        workers_.size() < maxWorkers_) {
      try {
        workers_.emplace_back([this] { work(true); });
      } catch (const std::system_error&) {
        maxWorkers_ = workers_.size();  // no more threads: the ones running take the rest
      }
    }
    wake_.notify_one();
  }

  // A file whose stat the walk took itself.
  void Known(std::string path, const fileStat& st) {
    chunks_.push_back({nullptr, {std::move(path)}, 0, {st}, {1}});
  }

  // Waits for every stat, then gives the regular files among them, each
  // with its stat, in the order they were handed over.
  void Finish(std::vector<std::string>& paths, std::vector<fileStat>& stats) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      done_ = true;
    }
    wake_.notify_all();
    work(false);
    stop();
    size_t n = 0;
    for (const chunk& c : chunks_) n += c.paths.size();
    paths.reserve(n);
    stats.reserve(n);
    for (chunk& c : chunks_) {
      for (size_t i = 0; i < c.paths.size(); ++i) {
        if (!c.ok[i]) continue;  // gone, or no file any more
        paths.push_back(std::move(c.paths[i]));
        stats.push_back(c.st[i]);
      }
    }
    chunks_.clear();
  }

 private:
  struct chunk {
    std::shared_ptr<lib::sys::FdGuard> dir;
    std::vector<std::string> paths;
    size_t nameAt;
    std::vector<fileStat> st;
    std::vector<char> ok;
  };

  static void take(chunk& c) {
    c.st.resize(c.paths.size());
    c.ok.assign(c.paths.size(), 0);
    for (size_t i = 0; i < c.paths.size(); ++i) {
      struct stat st;
      const char* name = c.paths[i].c_str() + c.nameAt;
      if (::fstatat(c.dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode)) continue;
      c.st[i] = statOf(st);
      c.ok[i] = 1;
    }
    c.dir.reset();  // the folder closes with its last chunk
  }

  // Takes queued chunks; a worker waits for more until the walk is done.
  void work(bool wait) {
    for (;;) {
      chunk* c = nullptr;
      {
        std::unique_lock<std::mutex> hold(mu_);
        if (wait) wake_.wait(hold, [&] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        c = queue_.front();
        queue_.pop_front();
      }
      take(*c);
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      done_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  size_t maxWorkers_;
  std::deque<chunk> chunks_;  // only the walk's thread adds; elements stay in place
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<chunk*> queue_;
  size_t queuedNames_ = 0;  // all ever queued; the walk's thread's alone
  bool done_ = false;
  std::vector<std::thread> workers_;
};

struct walkItem {
  std::string name;
  bool dir;
};

// The entries of the open folder `fd` (at `rel`) that the walk takes, in
// name order. With a pool, its files go there, in chunks each holding the
// folder open, and only its folders are returned. Apart from walk, so that
// each level of a deep tree costs walk's small frame only.
lib::base::Result<std::vector<walkItem>> listFolder(const std::string& root, int fd,
                                                    const std::string& rel, statPool* pool,
                                                    std::vector<std::string>* leftOut) {
  auto where = [&](const std::string& r) { return r.empty() ? root : root + "/" + r; };
  int dupd = ::dup(fd);
  if (dupd < 0) return lib::sys::PathErr("open", where(rel), errno);
  DIR* d = ::fdopendir(dupd);
  if (!d) {
    int code = errno;
    ::close(dupd);
    return lib::sys::PathErr("open", where(rel), code);
  }
  std::vector<walkItem> items;
  // errno is cleared before each entry: a stat that fails on the way (a
  // file gone meanwhile) is no failure of the listing.
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (isReservedComponent(name)) {
      // The checkout's .git and the workspace's own .corvane at the top go
      // without a word; any other spelling or place is named.
      bool own = rel.empty() && (name == ".git" || name == kManifestDir);
      if (leftOut && !own) leftOut->push_back(rel.empty() ? name : rel + "/" + name);
      continue;
    }
    // The entry's type, when the folder tells it, spares a stat here; a
    // file's stat, when one is asked for, is the pool's.
    if (e->d_type == DT_DIR || e->d_type == DT_REG) {
      items.push_back({std::move(name), e->d_type == DT_DIR});
      continue;
    }
    // A link, a device, a pipe, a socket.
    if (e->d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    if (S_ISDIR(st.st_mode)) {
      items.push_back({std::move(name), true});
    } else if (S_ISREG(st.st_mode)) {
      if (pool) {
        pool->Known(rel.empty() ? name : rel + "/" + name, statOf(st));
      } else {
        items.push_back({std::move(name), false});
      }
    }
  }
  int code = errno;
  ::closedir(d);
  if (code != 0) return lib::sys::PathErr("readdirent", where(rel), code);
  std::sort(items.begin(), items.end(),
            [](const walkItem& a, const walkItem& b) { return a.name < b.name; });
  if (!pool) return items;
  auto pathOf = [&](const std::string& name) { return rel.empty() ? name : rel + "/" + name; };
  // The folder's files, in chunks each holding it open, before any of its
  // sub-folders is walked: none stays open on the way down.
  std::shared_ptr<lib::sys::FdGuard> shared;
  std::vector<std::string> chunk;
  const size_t nameAt = rel.empty() ? 0 : rel.size() + 1;
  for (const walkItem& it : items) {
    if (it.dir) continue;
    if (!shared) {
      int own = ::dup(fd);
      if (own < 0) return lib::sys::PathErr("open", where(rel), errno);
      shared = std::make_shared<lib::sys::FdGuard>(own);
    }
    chunk.push_back(pathOf(it.name));
    if (chunk.size() >= walkPool.chunk) pool->Add(shared, std::exchange(chunk, {}), nameAt);
  }
  if (!chunk.empty()) pool->Add(std::move(shared), std::move(chunk), nameAt);
  std::erase_if(items, [](const walkItem& it) { return !it.dir; });
  return items;
}

// Lists the regular files below the folder `owned` (relative names with
// "/"), in lexical order, reading entries relative to the open folder so
// that a path of any length can be walked. Folders and files named .git or
// .corvane (in any letter case) are left out at every depth: nothing in them
// is ever saved; `leftOut` (where given) gets those a user should hear of.
// The folder is closed before its last sub-folder is walked. With a pool,
// the files go there instead, folder by folder, for their stats.
lib::base::Status walk(const std::string& root, int owned, const std::string& rel, int depth,
                       std::vector<std::string>& out, statPool* pool,
                       std::vector<std::string>* leftOut) {
  lib::sys::FdGuard self(owned);
  std::vector<walkItem> items = TRY(listFolder(root, self.fd, rel, pool, leftOut));
  size_t lastDir = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].dir) lastDir = i;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    std::string path = rel.empty() ? items[i].name : rel + "/" + items[i].name;
    if (!items[i].dir) {
      out.push_back(std::move(path));
      continue;
    }
    if (self.fd < 0)
      self.fd = TRY(lib::sys::OpenRootedDir(root, rel));  // closed for a deep sub-folder
    int sub =
        ::openat(self.fd, items[i].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return lib::sys::PathErr("open", root + "/" + path, errno);
    if (i == lastDir || depth >= kOpenDirDepth) ::close(self.release());
    TRY(walk(root, sub, path, depth + 1, out, pool, leftOut));
  }
  return lib::base::Ok();
}

}  // namespace

void warn(const std::string& warning, const std::string& note) {
  if (cliio::jsonOutput) {
    cliio::Progressf("Warning: %s", warning);
    if (!note.empty()) cliio::Progressf("%s", note);
  } else {
    cliio::PrintWarning(warning);
    if (!note.empty()) cliio::PrintMuted(note);
  }
}

namespace {

std::string safeList(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const std::string& n : names) shown.push_back(cliio::SafeLine(shownName(n)));
  return lib::base::Join(shown, ", ");
}

}  // namespace

namespace {

// Why a deletion cannot name `path`: only where the service would get
// another name (bytes that are not UTF-8). Any name it holds, however made,
// may go: a deletion is the way out for a name made elsewhere.
std::string unsafeDeletion(std::string_view path) {
  return lib::base::ValidUTF8(path) ? "" : unsafePathReason(path);
}

}  // namespace

Status checkOperations(const std::vector<corvane::FileOperation>& ops,
                       const std::set<std::string>* existing) {
  std::set<std::string> seen;
  std::vector<std::string> added;
  for (const corvane::FileOperation& op : ops) {
    bool deletion = op.Operation == "delete";
    if (std::string why = deletion ? unsafeDeletion(op.Path) : unsafePathReason(op.Path);
        !why.empty()) {
      return Errorf("refusing to save %s: %s", quotedName(op.Path), why);
    }
    if (!seen.insert(op.Path).second) {
      return Errorf("%s is named more than once; a version saves or deletes each path once",
                    shownName(op.Path));
    }
    if (!deletion && !(existing && existing->count(op.Path))) added.push_back(op.Path);
  }
  std::vector<std::string> kept;
  if (existing) {
    for (const std::string& p : *existing) {
      if (!seen.count(p)) kept.push_back(p);
    }
    for (const corvane::FileOperation& op : ops) {
      if (op.Operation != "delete" && existing->count(op.Path)) kept.push_back(op.Path);
    }
  }
  if (auto clash = findNameClash(kept, added)) {
    return Errorf("refusing to save %s: %s", quotedName(clash->path), clashReason(*clash));
  }
  return lib::base::Ok();
}

fileStat statOf(const struct stat& st) {
  auto ns = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return {static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
          static_cast<uint64_t>(st.st_ino)};
}

void fileStat::WriteJSON(lib::json::Writer& w) const {
  // Formatted in place: a manifest writes one per file. Each number leaves
  // room for the space after it.
  char text[4 * 21];
  char* p = text;
  auto number = [&](auto v, bool last) {
    p = std::to_chars(p, text + sizeof text - 1, v).ptr;
    if (!last) *p++ = ' ';
  };
  number(size, false);
  number(mtimeNs, false);
  number(ctimeNs, false);
  number(inode, true);
  w.String(std::string_view(text, static_cast<size_t>(p - text)));
}

std::optional<fileStat> fileStat::Parse(std::string_view text) {
  fileStat st;
  const char* p = text.data();
  const char* end = p + text.size();
  auto field = [&](auto& out, bool last) {
    auto [next, ec] = std::from_chars(p, end, out);
    if (ec != std::errc() || (last ? next != end : (next == end || *next != ' '))) return false;
    p = last ? next : next + 1;
    return true;
  };
  if (!field(st.size, false) || !field(st.mtimeNs, false) || !field(st.ctimeNs, false) ||
      !field(st.inode, true))
    return std::nullopt;
  return st;
}

std::string hashContent(std::string_view content) {
  return lib::base::Sha256Hex(content);
}

std::string singleArchiveRoot(const std::vector<std::string>& names) {
  // The names as stored: a name is never rewritten (a "./" or a backslash
  // is part of it), so "./" is no folder of its own.
  std::optional<std::string> first;
  for (const std::string& name : names) {
    size_t slash = name.find('/');
    if (slash == std::string::npos || slash == 0) return "";
    std::string candidate = name.substr(0, slash + 1);
    if (candidate == "./" || candidate == "../") return "";
    if (!first) {
      first = candidate;
    } else if (*first != candidate) {
      return "";
    }
  }
  return first.value_or("");
}

archiveLimits extractLimits;

namespace {

// An entry of the archive that extraction writes (or skips as a link).
struct archiveFile {
  size_t index;
  std::string name;  // the path below the root
  bool link;
};

// Whether an entry is a plain folder, which a download may pass over: a
// folder entry with no data that the version does not list as a file.
bool plainFolder(const lib::base::ZipEntry& e, const std::string& name,
                 const std::set<std::string>* versionFiles) {
  return e.isDir && !e.isSymlink && e.size == 0 && !(versionFiles && versionFiles->count(name));
}

// Every entry but the plain folders, with its name as the archive stores
// it: nothing is rewritten or dropped, so a name the changeset holds is
// written as it is or refused. (A leading "./" or a backslash read as a
// separator would give the file another name than its changeset's.)
std::vector<std::pair<size_t, std::string>> fileNames(const lib::base::ZipArchive& zip,
                                                      const std::set<std::string>* versionFiles) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < zip.Entries().size(); ++i) {
    const lib::base::ZipEntry& e = zip.Entries()[i];
    if (plainFolder(e, e.name, versionFiles)) continue;
    out.emplace_back(i, e.name);
  }
  return out;
}

// Whether a name leaves the folder it is written in (absolute, or climbing
// out), as opposed to one the folder cannot hold as it is.
bool leavesRoot(std::string_view name) {
  std::string p = lib::base::ReplaceAll(name, "\\", "/");
  if (p.empty() || p[0] == '/') return true;
  std::string clean = lib::sys::CleanPath(p);
  return clean == ".." || HasPrefix(clean, "../");
}

// Why an entry that is not a plain folder cannot be written under its name
// as it is; empty when it can.
std::string unwritableReason(const lib::base::ZipEntry& e, const std::string& name) {
  if (std::string why = unsafePathReason(name); !why.empty()) return why;
  if (e.isDir && !e.isSymlink) return "the archive holds it as a folder, with data in it";
  return "";
}

// Whether the one top folder is a wrapper of the archive: without it, the
// names are exactly the version's own paths.
bool stripsToVersion(const std::vector<std::pair<size_t, std::string>>& names,
                     const std::string& top, const std::set<std::string>& versionFiles) {
  std::set<std::string> stripped;
  for (const auto& [i, name] : names) {
    if (!HasPrefix(name, top)) return false;
    stripped.insert(name.substr(top.size()));
  }
  return stripped == versionFiles;
}

// The folder of the file last written stays open for the next, which
// mostly shares it, and each folder is made once.
class openFolder {
 public:
  explicit openFolder(const std::string& root) : root_(root) {}

  // Opens root/rel (a plain relative path) as OpenRootedFileForWrite does.
  Result<int> OpenFile(const std::string& rel) {
    size_t slash = rel.rfind('/');
    std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    if (!dir_ || folder != folder_) {
      dir_.reset();
      std::vector<std::string> parts = lib::sys::PathComponents(rel);
      if (parts.empty()) return lib::sys::OpenRootedFileForWrite(root_, rel);  // it words why
      bool made = made_.count(folder) > 0;
      dir_.emplace(TRY(lib::sys::OpenRootedParent(root_, rel, parts, !made)));
      for (std::string up = folder; !up.empty() && made_.insert(up).second;) {
        size_t at = up.rfind('/');
        up = at == std::string::npos ? "" : up.substr(0, at);
      }
      folder_ = folder;
    }
    return lib::sys::OpenFileForWriteAt(dir_->fd, rel.substr(slash + 1), root_ + "/" + rel);
  }

 private:
  const std::string& root_;
  std::string folder_;
  std::optional<lib::sys::FdGuard> dir_;
  std::set<std::string> made_;
};

Result<std::vector<std::string>> extractZip(const lib::base::Context& ctx,
                                            Result<lib::base::ZipArchive> opened,
                                            const std::string& root, workspaceManifest& manifest,
                                            const std::set<std::string>* versionFiles) {
  if (!opened.ok()) return Errorf("the downloaded archive could not be read: %w", opened.error());
  const lib::base::ZipArchive& zip = *opened;
  const archiveLimits lim = extractLimits;
  if (zip.Entries().size() > lim.maxEntries) {
    return Errorf("the archive holds %d entries, more than the %d a download takes",
                  static_cast<int64_t>(zip.Entries().size()), static_cast<int64_t>(lim.maxEntries));
  }
  std::vector<std::pair<size_t, std::string>> names = fileNames(zip, versionFiles);
  std::vector<std::string> raw;
  for (const lib::base::ZipEntry& e : zip.Entries()) raw.push_back(e.name);
  std::string archiveRoot = singleArchiveRoot(raw);
  if (!archiveRoot.empty() && versionFiles && !stripsToVersion(names, archiveRoot, *versionFiles))
    archiveRoot.clear();

  // Every name and size is judged before the first byte is written, so a
  // refused archive leaves nothing behind; every refused name is named.
  unwritableFileNames refused;
  auto refuse = [&](refusedName r) {
    if (refused.files.size() < kMaxRefusedNames) refused.files.push_back(std::move(r));
    ++refused.count;
  };
  std::vector<archiveFile> files;
  std::map<std::string, size_t> slot;  // name -> index in files; a repeated name counts once
  uint64_t total = 0;
  for (auto& [i, name] : names) {
    const lib::base::ZipEntry& e = zip.Entries()[i];
    if (!archiveRoot.empty()) name.erase(0, archiveRoot.size());
    if (std::string why = unwritableReason(e, name); !why.empty()) {
      refuse({name, e.name, why, leavesRoot(name), {}});
      continue;
    }
    if (!e.isSymlink) {
      if (e.encrypted) {
        return Errorf("the archive entry %s is encrypted, which a download cannot read",
                      cliio::SafeLine(e.name));
      }
      // Stored bytes are the content: sizes that differ cannot both be true.
      if (e.method == 0 && e.size != e.compressedSize) {
        return Errorf("the archive entry %s claims %d bytes but stores %d", cliio::SafeLine(e.name),
                      static_cast<int64_t>(e.size), static_cast<int64_t>(e.compressedSize));
      }
      if (e.size > lim.ratioFloor &&
          e.size > lim.maxRatio * std::max<uint64_t>(e.compressedSize, 1)) {
        return Errorf(
            "the archive entry %s would inflate to %d bytes from %d, more than %d times its "
            "compressed size",
            cliio::SafeLine(e.name), static_cast<int64_t>(e.size),
            static_cast<int64_t>(e.compressedSize), static_cast<int64_t>(lim.maxRatio));
      }
      total += e.size;
      if (total > lim.maxTotal) {
        return Errorf(
            "the archive's files add up to more than the %d bytes a download takes (at %s)",
            static_cast<int64_t>(lim.maxTotal), cliio::SafeLine(e.name));
      }
    }
    archiveFile f{i, name, e.isSymlink};
    if (auto at = slot.find(name); at != slot.end()) {
      files[at->second] = f;  // the later entry is the one written
    } else {
      slot.emplace(name, files.size());
      files.push_back(f);
    }
  }

  std::vector<std::string> written_names;
  for (const lib::base::ZipEntry& e : zip.Entries()) {
    if (!plainFolder(e, e.name, versionFiles)) continue;
    std::string name = e.name;
    if (!archiveRoot.empty() && HasPrefix(name, archiveRoot)) name.erase(0, archiveRoot.size());
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (!name.empty() && unsafePathReason(name).empty()) written_names.push_back(name + "/");
  }
  for (const archiveFile& f : files) {
    if (!f.link) written_names.push_back(f.name);
  }
  for (nameClash& c : findNameClashes({}, written_names, kMaxRefusedNames)) {
    // A folder entry that meets a file: the file is the one to name.
    std::string path = c.path, other = c.firstPath;
    if (!path.empty() && path.back() == '/') std::swap(path, other);
    while (!other.empty() && other.back() == '/') other.pop_back();
    std::string why = clashReason(c);
    refuse({path, path, std::move(why), false, std::move(other)});
  }
  if (refused.count > 0) {
    const refusedName& first = refused.files.front();
    std::string text =
        refused.count > 1
            ? Sprintf("the changeset holds %d files that a download cannot write as they are",
                      static_cast<int64_t>(refused.count))
        : first.leavesRoot
            ? Sprintf("the archive contains a path outside the download directory: %s",
                      shownName(first.archiveName))
            : Sprintf(
                  "the changeset holds a file named %s, which a download cannot write as it is: %s",
                  quotedName(first.name), first.why);
    return lib::base::Error::WithPayload(text, std::move(refused));
  }

  // A folder this run makes goes again when it fails before any file is
  // written: a refused archive leaves nothing.
  const bool rootExisted = lib::sys::Lstat(root).ok();
  TRY(lib::sys::MkdirAll(root, 0755));
  openFolder folder(root);
  std::vector<std::string> written, links;
  auto failed = [&](const lib::base::Error& err) -> lib::base::Error {
    if (written.empty()) {
      if (!rootExisted) (void)lib::sys::RemoveAll(root);
      return err;
    }
    return Errorf(
        "%w\n%d file(s) extracted before it stay in %s; no manifest was written, so it "
        "is not a workspace",
        err, static_cast<int64_t>(written.size()), root);
  };
  for (const archiveFile& f : files) {
    if (lib::base::Error e = ctx.Err()) return failed(e);
    if (f.link) {
      links.push_back(f.name);
      continue;
    }
    const lib::base::ZipEntry& e = zip.Entries()[f.index];
    auto opened = folder.OpenFile(f.name);
    if (!opened.ok()) return failed(opened.error());
    lib::sys::FdGuard file(*opened);
    std::string target = root + "/" + f.name;
    lib::base::Sha256Hasher hash;
    Status read = zip.ReadTo(f.index, e.size, [&](std::string_view piece) -> Status {
      if (lib::base::Error stop = ctx.Err()) return stop;
      hash.Write(piece);
      return lib::sys::WriteAll(file.fd, piece, target);
    });
    struct stat written_st;
    if (read.ok() && ::fstat(file.fd, &written_st) != 0)
      read = lib::sys::PathErr("stat", target, errno);
    if (read.ok() && ::close(file.release()) != 0) read = lib::sys::PathErr("close", target, errno);
    if (!read.ok()) {
      ::close(file.release());
      lib::sys::RemoveRootedFile(root, f.name);
      lib::base::Error err = read.error();
      if (!lib::base::Is(err, lib::base::ErrCanceled) &&
          !lib::base::Is(err, lib::base::ErrDeadlineExceeded) &&
          !lib::base::As<lib::sys::PathError>(err)) {
        err =
            Errorf("the archive entry %s could not be extracted: %w", cliio::SafeLine(e.name), err);
      }
      return failed(err);
    }
    manifest.Files[f.name] = hash.HexSum();
    manifest.Stats[f.name] = statOf(written_st);
    written.push_back(f.name);
  }
  if (!links.empty()) {
    warn(lib::base::Sprintf("Skipped %d symlink(s): %s", static_cast<int64_t>(links.size()),
                            safeList(links)),
         "    Edit them in the platform, or recreate them before saving.");
  }
  if (written.empty()) return Errorf("the downloaded archive is empty");
  return written;
}

}  // namespace

Result<std::vector<std::string>> extractArchive(const lib::base::Context& ctx, std::string archive,
                                                const std::string& root,
                                                workspaceManifest& manifest,
                                                const std::set<std::string>* versionFiles) {
  return extractZip(ctx, lib::base::ZipArchive::Open(std::move(archive)), root, manifest,
                    versionFiles);
}

Result<std::vector<std::string>> extractArchiveFile(const lib::base::Context& ctx, int fd,
                                                    const std::string& root,
                                                    workspaceManifest& manifest,
                                                    const std::set<std::string>* versionFiles) {
  return extractZip(ctx, lib::base::ZipArchive::OpenFile(fd), root, manifest, versionFiles);
}

namespace {

// Reads the manifest in the form this program writes it (texts of plain
// ASCII without escapes, the known members once each) in one pass; nullopt
// for anything else, which the readers below take or word.
class plainManifestReader {
 public:
  explicit plainManifestReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<workspaceManifest> Read() {
    return Read(
        [](workspaceManifest& m, std::string_view path, std::string_view hash) {
          m.Files.insert_or_assign(m.Files.end(), std::string(path), std::string(hash));
          return true;
        },
        [](workspaceManifest& m, std::string_view path, std::string_view st) {
          // A later entry wins, as in the document: one that does not read
          // takes an earlier stat of its path away.
          if (auto parsed = fileStat::Parse(st))
            m.Stats.insert_or_assign(m.Stats.end(), std::string(path), *parsed);
          else
            m.Stats.erase(std::string(path));
          return true;
        });
  }

  // The manifest with each entry of "files" and "stats" handed to its
  // callback instead of its map; nullopt where a callback refuses one.
  template <class OnFile, class OnStat>
  std::optional<workspaceManifest> Read(OnFile&& onFile, OnStat&& onStat) {
    workspaceManifest m;
    if (!Take('{')) return std::nullopt;
    if (Take('}')) return End(std::move(m));
    unsigned seen = 0;
    do {
      std::optional<std::string_view> key = Text();
      if (!key || !Take(':')) return std::nullopt;
      static constexpr std::string_view kKeys[] = {"projectId", "changesetId", "versionSha",
                                                   "files",     "stats",       "bases"};
      size_t k = 0;
      while (k < std::size(kKeys) && kKeys[k] != *key) ++k;
      if (k == std::size(kKeys) || (seen & (1u << k))) return std::nullopt;
      seen |= 1u << k;
      bool ok = false;
      switch (k) {
        case 0:
          ok = TextOrNull(m.ProjectID);
          break;
        case 1:
          ok = TextOrNull(m.ChangesetID);
          break;
        case 2:
          ok = TextOrNull(m.VersionSha);
          break;
        case 3:
          ok = Map(
              [&](std::string_view path, std::string_view hash) { return onFile(m, path, hash); });
          break;
        case 5:
          ok = Map([&](std::string_view path, std::string_view sha) {
            m.Bases.insert_or_assign(m.Bases.end(), std::string(path), std::string(sha));
            return true;
          });
          break;
        default:
          ok = Map([&](std::string_view path, std::string_view st) { return onStat(m, path, st); });
      }
      if (!ok) return std::nullopt;
    } while (Take(','));
    if (!Take('}')) return std::nullopt;
    return End(std::move(m));
  }

 private:
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Take(char c) {
    Space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Null() {
    Space();
    if (end_ - p_ < 4 || std::string_view(p_, 4) != "null") return false;
    p_ += 4;
    return true;
  }
  std::optional<std::string_view> Text() {
    if (!Take('"')) return std::nullopt;
    const char* start = p_;
    const auto* close = static_cast<const char*>(std::memchr(p_, '"', end_ - p_));
    if (!close) return std::nullopt;
    if (!plain(start, static_cast<size_t>(close - start))) return std::nullopt;
    p_ = close + 1;
    return std::string_view(start, static_cast<size_t>(close - start));
  }
  // Whether no byte of the n at p is a backslash, a control byte or not
  // ASCII, eight bytes at a time: in each word a byte of 0x80 or more shows
  // in its top bit, one below 0x20 borrows there when 0x20 is taken from
  // it, a backslash becomes a zero byte, which borrows when 1 is taken. A
  // borrow into the next byte starts only at a byte that is itself refused,
  // so the test is exact.
  static bool plain(const char* p, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kTops = 0x8080808080808080ULL;
    uint64_t bad = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      uint64_t slash = w ^ (kOnes * '\\');
      bad |= w | ((w - kOnes * 0x20) & ~w) | ((slash - kOnes) & ~slash);
    }
    for (; i < n; ++i) {
      auto c = static_cast<unsigned char>(p[i]);
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
    }
    return (bad & kTops) == 0;
  }
  bool TextOrNull(std::string& out) {
    if (Null()) return true;
    std::optional<std::string_view> t = Text();
    if (t) out = *t;
    return t.has_value();
  }
  // An object of texts, or null.
  template <class F>
  bool Map(F&& add) {
    if (Null()) return true;
    if (!Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::optional<std::string_view> key = Text();
      if (!key || !Take(':')) return false;
      std::optional<std::string_view> value = Text();
      if (!value || !add(*key, *value)) return false;
    } while (Take(','));
    return Take('}');
  }
  std::optional<workspaceManifest> End(workspaceManifest m) {
    Space();
    if (p_ != end_) return std::nullopt;
    return m;
  }

  const char* p_;
  const char* end_;
};

// Reads a well-formed manifest into its record without building a
// document; refuses (returns false) wherever the record would be corrupt.
struct manifestReader : nlohmann::json_sax<nlohmann::json> {
  workspaceManifest m;
  bool done = false;
  std::vector<char> open;  // '{' or '[' per open container
  std::string topKey, entry;
  std::set<std::string> seen;
  enum { none, files, stats, bases } section = none;

  // A scalar value at the current place.
  bool scalar(const std::string* text) {
    if (open.empty()) return false;  // the top is not an object
    if (open.size() == 1) {
      std::string* target = topKey == "projectId"     ? &m.ProjectID
                            : topKey == "changesetId" ? &m.ChangesetID
                            : topKey == "versionSha"  ? &m.VersionSha
                                                      : nullptr;
      if (target) {
        if (text) *target = *text;
        return text || isNull;
      }
      if (topKey == "files" || topKey == "bases") return isNull;
      return true;  // stats of another form
    }
    if (open.size() == 2 && open[1] == '{' && (section == files || section == bases)) {
      if (!text) return false;
      (section == files ? m.Files : m.Bases).insert_or_assign(entry, *text);
    } else if (open.size() == 2 && open[1] == '{' && section == stats) {
      // A later entry wins: one that does not read takes an earlier away.
      std::optional<fileStat> st = text ? fileStat::Parse(*text) : std::nullopt;
      if (st)
        m.Stats.insert_or_assign(m.Stats.end(), entry, *st);
      else
        m.Stats.erase(entry);
    }
    return true;
  }
  bool isNull = false;
  bool null() override {
    isNull = true;
    bool ok = scalar(nullptr);
    isNull = false;
    return ok;
  }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& v) override { return scalar(&v); }
  bool binary(binary_t&) override { return false; }
  bool start(char kind) {
    if (open.empty() && kind != '{') return false;
    if (open.size() == 1) {
      bool text = topKey == "projectId" || topKey == "changesetId" || topKey == "versionSha";
      bool map = topKey == "files" || topKey == "bases";
      if (text || (map && kind != '{')) return false;
      section = kind != '{'         ? none
                : topKey == "files" ? files
                : topKey == "bases" ? bases
                : topKey == "stats" ? stats
                                    : none;
    }
    if (open.size() == 2 && (section == files || section == bases)) return false;
    if (open.size() == 2 && section == stats) m.Stats.erase(entry);  // a stat of another form
    open.push_back(kind);
    return true;
  }
  bool start_object(std::size_t) override { return start('{'); }
  bool start_array(std::size_t) override { return start('['); }
  bool end() {
    open.pop_back();
    if (open.size() == 1) section = none;
    if (open.empty()) done = true;
    return true;
  }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }
  bool key(string_t& k) override {
    if (open.size() == 1) {
      // Members of another name, or twice, are left to the document's rules.
      static const std::set<std::string> known = {"projectId", "changesetId", "versionSha",
                                                  "files",     "stats",       "bases"};
      if (!known.count(k) || !seen.insert(k).second) return false;
      topKey = k;
    } else {
      entry = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

Result<std::optional<manifestFile>> readManifestFile(const std::string& root) {
  std::string rel = manifestRel();
  manifestFile f;
  f.path = root + "/" + rel;
  // Its mtime is taken before it is read: a manifest replaced meanwhile only
  // makes more files count as too new to trust by their stat.
  struct stat self;
  f.writtenNs = ::lstat(f.path.c_str(), &self) == 0 ? statOf(self).mtimeNs : 0;
  auto text = lib::sys::ReadRootedFile(root, rel);
  if (!text.ok()) {
    if (lib::base::Is(text.error(), lib::sys::ErrNotExist)) return std::optional<manifestFile>();
    return text.error();
  }
  f.text = std::move(*text);
  return std::optional<manifestFile>(std::move(f));
}

Result<std::optional<workspaceManifest>> readManifest(const std::string& root) {
  std::optional<manifestFile> f = TRY(readManifestFile(root));
  if (!f) return std::optional<workspaceManifest>();
  return std::optional<workspaceManifest>(TRY(parseManifest(*f)));
}

std::optional<workspaceManifest> unchangedManifest(const manifestFile& f,
                                                   const workspaceWalk& walked) {
  // Each section must list the walked files in their order, once each.
  size_t files = 0, stats = 0;
  const size_t n = walked.paths.size();
  std::optional<workspaceManifest> m = plainManifestReader(f.text).Read(
      [&](workspaceManifest&, std::string_view path, std::string_view) {
        return files < n && walked.paths[files++] == path;
      },
      [&](workspaceManifest&, std::string_view path, std::string_view text) {
        if (stats >= n || walked.paths[stats] != path) return false;
        std::optional<fileStat> st = fileStat::Parse(text);
        const fileStat& now = walked.stats[stats++];
        return st && *st == now && now.mtimeNs < f.writtenNs;
      });
  if (!m || files != n || stats != n) return std::nullopt;
  m->WrittenNs = f.writtenNs;
  return m;
}

std::optional<workspaceManifest> readPlainManifest(std::string_view text) {
  return plainManifestReader(text).Read();
}

std::optional<workspaceManifest> readManifestEvents(std::string_view text) {
  // nlohmann's lexer ends the text at a NUL byte, which would take what
  // comes before one (a zero-filled tail a crash left) for the whole file:
  // such a file goes to the document, which refuses it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  manifestReader fast;
  if (!nlohmann::json::sax_parse(text, &fast) || !fast.done) return std::nullopt;
  return std::move(fast.m);
}

Result<workspaceManifest> parseManifest(const manifestFile& f) {
  // A manifest of thousands of files is read straight into its maps, by
  // hand when it has the form written here; what those readers do not take
  // is read again through the document, which then words the fault.
  std::optional<workspaceManifest> fast = readPlainManifest(f.text);
  if (!fast) fast = readManifestEvents(f.text);
  if (fast) {
    fast->WrittenNs = f.writtenNs;
    return std::move(*fast);
  }
  return readManifestTree(f);
}

Result<workspaceManifest> readManifestTree(const manifestFile& f) {
  const std::string& path = f.path;
  const int64_t written = f.writtenNs;
  const std::string& text = f.text;
  auto doc = lib::json::Parse(text);
  if (!doc.ok()) return Errorf("corrupt workspace manifest %s: %w", path, doc.error());
  if (!doc->is_object()) {
    return Errorf("corrupt workspace manifest %s: %w", path,
                  lib::json::TypeError(lib::json::KindOf(*doc), "workspaceManifest"));
  }
  workspaceManifest m;
  auto text_of = [&](const char* key, std::string& out) -> Status {
    const nlohmann::json* v = lib::json::Find(*doc, key);
    if (!v || v->is_null()) return lib::base::Ok();
    if (!v->is_string()) {
      return Errorf(
          "corrupt workspace manifest %s: %w", path,
          lib::json::TypeError(lib::json::KindOf(*v), "string", "workspaceManifest", key));
    }
    out = v->get<std::string>();
    return lib::base::Ok();
  };
  TRY(text_of("projectId", m.ProjectID));
  TRY(text_of("changesetId", m.ChangesetID));
  TRY(text_of("versionSha", m.VersionSha));
  // A map of texts, or null. Which files are held at an older version
  // guards a save as the hashes do: a malformed record of it is a corrupt
  // manifest, not a file that is not behind.
  auto map_of = [&](const char* key, std::map<std::string, std::string>& out) -> Status {
    const nlohmann::json* v = lib::json::Find(*doc, key);
    if (!v || v->is_null()) return lib::base::Ok();
    if (!v->is_object()) {
      return Errorf("corrupt workspace manifest %s: %w", path,
                    lib::json::TypeError(lib::json::KindOf(*v), "map[string]string",
                                         "workspaceManifest", key));
    }
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it->is_string()) {
        return Errorf(
            "corrupt workspace manifest %s: %w", path,
            lib::json::TypeError(lib::json::KindOf(*it), "string", "workspaceManifest", key));
      }
      // The keys come in order: each goes in at the end.
      out.emplace_hint(out.end(), it.key(), it->get<std::string>());
    }
    return lib::base::Ok();
  };
  TRY(map_of("files", m.Files));
  TRY(map_of("bases", m.Bases));
  // The stats only spare reading a file: one missing or unreadable means
  // that file is hashed, not that the manifest is corrupt.
  const nlohmann::json* stats = lib::json::Find(*doc, "stats");
  if (stats && stats->is_object()) {
    for (auto it = stats->begin(); it != stats->end(); ++it) {
      if (!it->is_string()) continue;
      if (auto st = fileStat::Parse(it->get_ref<const std::string&>()))
        m.Stats.emplace_hint(m.Stats.end(), it.key(), *st);
    }
  }
  m.WrittenNs = written;
  return m;
}

Status writeManifest(const std::string& root, const workspaceManifest& m) {
  // The manifest names the user's own files: it stays as they are named.
  std::string doc = TRY(cliio::EncodeJSON(m, cliio::Secrets::AsGiven));
  return lib::sys::WriteRootedFile(root, manifestRel(), doc);
}

Result<std::vector<std::string>> listWorkspaceFiles(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lib::sys::PathErr("open", root, errno);
  std::vector<std::string> paths;
  TRY(walk(root, fd, "", 0, paths, nullptr, nullptr));
  return paths;
}

Result<workspaceWalk> statWorkspace(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lib::sys::PathErr("open", root, errno);
  workspaceWalk walked;
  {
    size_t threads = walkPool.threads ? walkPool.threads : std::min<size_t>(usableProcessors(), 8);
    statPool pool(threads - 1);
    TRY(walk(root, fd, "", 0, walked.paths, &pool, &walked.leftOut));
    pool.Finish(walked.paths, walked.stats);  // folder by folder: sorted below
  }
  std::sort(walked.leftOut.begin(), walked.leftOut.end());
  // The walk lists each folder in turn; the manifest's maps are in the
  // lexical order of whole paths.
  const size_t n = walked.paths.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return walked.paths[a] < walked.paths[b]; });
  // Put in that order in place (a copy would take as many fresh pages):
  // slot k takes the entry at order[k], each cycle of the order in turn.
  for (size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    std::string path = std::move(walked.paths[start]);
    fileStat st = walked.stats[start];
    size_t k = start;
    for (size_t from = order[k]; from != start; k = from, from = order[k]) {
      walked.paths[k] = std::move(walked.paths[from]);
      walked.stats[k] = walked.stats[from];
      order[k] = k;
    }
    walked.paths[k] = std::move(path);
    walked.stats[k] = st;
    order[k] = k;
  }
  return walked;
}

Result<workspaceScan> scanWorkspace(const std::string& root, const workspaceManifest& m) {
  return scanWorkspace(root, m, TRY(statWorkspace(root)));
}

Result<workspaceScan> scanWorkspace(const std::string& root, const workspaceManifest& m,
                                    workspaceWalk walked) {
  workspaceScan scan;
  scan.paths = std::move(walked.paths);
  std::vector<fileStat> stats = std::move(walked.stats);
  const size_t n = scan.paths.size();
  // The manifest's entries of each file, found in one pass over the files
  // beside the manifest's maps, both in lexical order.
  std::vector<const fileStat*> knownStat(n, nullptr);
  std::vector<const std::string*> knownHash(n, nullptr);
  {
    auto st = m.Stats.begin();
    auto hash = m.Files.begin();
    for (size_t i = 0; i < n; ++i) {
      const std::string& path = scan.paths[i];
      while (st != m.Stats.end() && st->first < path) ++st;
      if (st != m.Stats.end() && st->first == path) knownStat[i] = &st->second;
      while (hash != m.Files.end() && hash->first < path) ++hash;
      if (hash != m.Files.end() && hash->first == path) knownHash[i] = &hash->second;
    }
  }
  // A file is taken as the one hashed when its stat is the recorded one
  // and it was last modified before the manifest was written; one modified
  // in the manifest's own tick may have changed after its stat was taken.
  // Each stat was taken before the file is read.
  std::vector<size_t> toRead;
  for (size_t i = 0; i < n; ++i) {
    if (!(knownStat[i] && *knownStat[i] == stats[i] && stats[i].mtimeNs < m.WrittenNs &&
          knownHash[i]))
      toRead.push_back(i);
  }
  std::atomic<bool> refreshed{false};
  // Reading and hashing thousands of files is most of a save that cannot
  // trust their stats: a few threads share it, each keeping only what
  // differs from its recorded hash.
  std::vector<std::optional<std::string>> contents(toRead.size());
  std::vector<std::optional<lib::base::Error>> errors(toRead.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < toRead.size();) {
      const size_t i = toRead[k];
      auto content = lib::sys::ReadRootedFile(root, scan.paths[i]);
      if (!content.ok()) {
        errors[k] = content.error();
        continue;
      }
      if (!knownHash[i] || *knownHash[i] != hashContent(*content)) {
        contents[k] = std::move(*content);
      } else {
        refreshed = true;
      }
    }
  };
  // More threads than the processors this process may run on only add
  // their start and their switches.
  size_t threads = std::min<size_t>(usableProcessors(), 8);
  threads = std::min(threads, toRead.size() / 256 + 1);
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the rest
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  for (size_t k = 0; k < toRead.size(); ++k) {
    if (errors[k]) return *errors[k];
    if (contents[k]) scan.changed.emplace(scan.paths[toRead[k]], std::move(*contents[k]));
  }
  scan.stats = std::move(stats);
  scan.refreshed = refreshed;
  return scan;
}

std::map<std::string, fileStat> workspaceScan::StatMap() const {
  std::map<std::string, fileStat> out;
  for (size_t i = 0; i < paths.size() && i < stats.size(); ++i)
    out.emplace_hint(out.end(), paths[i], stats[i]);
  return out;
}

Result<std::string> normalizePath(const std::string& root, const std::string& typed) {
  std::string joined = !typed.empty() && typed[0] == '/' ? typed : root + "/" + typed;
  std::string clean = lib::sys::CleanPath(joined);
  std::string prefix = root == "/" ? "/" : root + "/";
  if (clean == root) return std::string(".");
  if (!HasPrefix(clean, prefix)) {
    return Errorf("%s is outside the workspace root %s", typed, root);
  }
  return clean.substr(prefix.size());
}

changeSummary summarize(const std::vector<corvane::FileOperation>& ops) {
  changeSummary s;
  for (const corvane::FileOperation& op : ops) {
    if (op.Operation == "create") {
      s.Created.push_back(op.Path);
    } else if (op.Operation == "update") {
      s.Updated.push_back(op.Path);
    } else if (op.Operation == "delete") {
      s.Deleted.push_back(op.Path);
    }
  }
  std::sort(s.Created.begin(), s.Created.end());
  std::sort(s.Updated.begin(), s.Updated.end());
  std::sort(s.Deleted.begin(), s.Deleted.end());
  return s;
}

void printSummary(const changeSummary& s) {
  std::ostream& out = cliio::Stdout();
  auto group = [&](const char* letter, const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      out << "  " << cliio::ValueStyle.Render(letter) << " " << cliio::SafeLine(shownName(p))
          << "\n";
    }
  };
  group("A", s.Created);
  group("M", s.Updated);
  group("D", s.Deleted);
  out.flush();
}

}  // namespace commands::changeset
