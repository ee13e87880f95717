// The local workspace: a folder holding one version's files and the manifest
// that remembers where they came from. Every file below the root is reached
// component by component with O_NOFOLLOW, so no read or write goes through a
// symbolic link, whatever the archive or the folder holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/internal.h"
#include "lib/base/fmt.h"
#include "lib/base/sha256.h"
#include "lib/base/text.h"
#include "lib/base/zip.h"
#include "lib/json/reader.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands::changeset {

using lib::base::Result;
using lib::base::Status;

namespace {

using lib::base::Errorf;
using lib::base::HasPrefix;

// Closes a descriptor at the end of its scope.
struct fdGuard {
  int fd = -1;
  explicit fdGuard(int f) : fd(f) {}
  fdGuard(const fdGuard&) = delete;
  fdGuard& operator=(const fdGuard&) = delete;
  ~fdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::vector<std::string> components(const std::string& rel) {
  std::vector<std::string> out;
  for (std::string& part : lib::base::Split(rel, "/")) {
    if (!part.empty() && part != ".") out.push_back(std::move(part));
  }
  return out;
}

// Whether the relative path stays below its root, lexically.
bool isLocal(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string_view::npos) return false;
  std::string clean = lib::sys::CleanPath(name);
  return clean != ".." && !HasPrefix(clean, "../") && clean != ".";
}

// Opens the folder of `parts` (all but the last) below root without
// following a link; with `create`, missing folders are made (0755).
lib::base::Result<int> openParent(const std::string& root, const std::string& rel,
                                  const std::vector<std::string>& parts, bool create) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lib::sys::PathErr("open", root, errno);
  fdGuard dir(fd);
  std::string walked;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    walked += (walked.empty() ? "" : "/") + parts[i];
    if (create && ::mkdirat(dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return lib::sys::PathErr("mkdir", root + "/" + walked, errno);
    }
    int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int code = errno;
      struct stat st;
      if (::fstatat(dir.fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return Errorf("refusing to use %s: %s is a symbolic link", rel, walked);
      }
      return lib::sys::PathErr("open", root + "/" + walked, code);
    }
    ::close(dir.release());
    dir.fd = next;
  }
  return dir.release();
}

// Lists the regular files below dir (relative names with "/"), in lexical
// order; the root's .corvane and .git folders are left out.
lib::base::Status walk(const std::string& root, const std::string& rel,
                       std::vector<std::string>& out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  auto entries = TRY(lib::sys::ReadDir(dir));
  for (const lib::sys::FileInfo& e : entries) {
    std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.isSymlink) continue;
    if (e.isDir) {
      if (rel.empty() && (e.name == kManifestDir || e.name == ".git")) continue;
      TRY(walk(root, path, out));
    } else if (e.isRegular) {
      out.push_back(path);
    }
  }
  return lib::base::Ok();
}

}  // namespace

void warn(const std::string& warning, const std::string& note) {
  if (cliio::jsonOutput) {
    cliio::Progressf("Warning: %s", warning);
    cliio::Progressf("%s", note);
  } else {
    cliio::PrintWarning(warning);
    cliio::PrintMuted(note);
  }
}

namespace {

std::string safeList(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const std::string& n : names) shown.push_back(cliio::SafeLine(n));
  return lib::base::Join(shown, ", ");
}

}  // namespace

Status checkNoSymlinkParents(const std::string& root, const std::string& rel) {
  std::vector<std::string> parts = components(rel);
  if (parts.empty()) return Errorf("%s is not a file path", rel);
  int fd = TRY(openParent(root, rel, parts, false));
  ::close(fd);
  return lib::base::Ok();
}

Status writeWorkspaceFile(const std::string& root, const std::string& rel,
                          std::string_view content) {
  if (!isLocal(rel)) return Errorf("%s is outside the workspace root %s", rel, root);
  std::vector<std::string> parts = components(lib::sys::CleanPath(rel));
  fdGuard dir(TRY(openParent(root, rel, parts, true)));
  const char* name = parts.back().c_str();
  std::string target = root + "/" + lib::sys::CleanPath(rel);
  struct stat st;
  // A link at the target is replaced, never followed.
  if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlinkat(dir.fd, name, 0) != 0) return lib::sys::PathErr("remove", target, errno);
  }
  int fd = ::openat(dir.fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return lib::sys::PathErr("open", target, errno);
  fdGuard file(fd);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(file.fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lib::sys::PathErr("write", target, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(file.release()) != 0) return lib::sys::PathErr("close", target, errno);
  return lib::base::Ok();
}

Result<std::string> readWorkspaceFile(const std::string& root, const std::string& rel) {
  std::vector<std::string> parts = components(rel);
  if (parts.empty()) return lib::sys::PathErr("read", root, EISDIR);
  std::string target = root + "/" + rel;
  fdGuard dir(TRY(openParent(root, rel, parts, false)));
  int fd = ::openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Errorf("%s is a symbolic link, which is not read", rel);
    return lib::sys::PathErr("open", target, errno);
  }
  fdGuard file(fd);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return lib::sys::PathErr("stat", target, errno);
  if (!S_ISREG(st.st_mode)) return lib::sys::PathErr("read", target, EISDIR);
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lib::sys::PathErr("read", target, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string hashContent(std::string_view content) {
  return lib::base::Sha256Hex(content);
}

std::string singleArchiveRoot(const std::vector<std::string>& names) {
  std::optional<std::string> first;
  for (std::string name : names) {
    name = lib::base::ReplaceAll(name, "\\", "/");
    if (HasPrefix(name, "./")) name.erase(0, 2);
    if (name.empty()) continue;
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

Result<std::vector<std::string>> extractArchive(std::string archive, const std::string& root,
                                                workspaceManifest& manifest) {
  auto opened = lib::base::ZipArchive::Open(std::move(archive));
  if (!opened.ok()) return Errorf("the downloaded archive could not be read: %w", opened.error());
  const lib::base::ZipArchive& zip = *opened;
  TRY(lib::sys::MkdirAll(root, 0755));
  std::vector<std::string> names;
  for (const lib::base::ZipEntry& e : zip.Entries()) names.push_back(e.name);
  std::string archiveRoot = singleArchiveRoot(names);

  std::vector<std::string> written, links, unsafe;
  for (size_t i = 0; i < zip.Entries().size(); ++i) {
    const lib::base::ZipEntry& e = zip.Entries()[i];
    std::string name = lib::base::ReplaceAll(e.name, "\\", "/");
    if (HasPrefix(name, "./")) name.erase(0, 2);
    if (name.empty() || name.back() == '/' || e.isDir) continue;
    if (!archiveRoot.empty() && HasPrefix(name, archiveRoot)) {
      name.erase(0, archiveRoot.size());
      if (name.empty()) continue;
    }
    // Names that leave the root, or that would plant git settings or a
    // manifest, are not written.
    if (!isLocal(name)) {
      unsafe.push_back(e.name);
      continue;
    }
    name = lib::sys::CleanPath(name);
    std::string top = name.substr(0, name.find('/'));
    if (top == ".git" || top == kManifestDir) {
      unsafe.push_back(e.name);
      continue;
    }
    if (e.isSymlink) {
      links.push_back(name);
      continue;
    }
    std::string content = TRY(zip.Read(i));
    TRY(writeWorkspaceFile(root, name, content));
    manifest.Files[name] = hashContent(content);
    written.push_back(name);
  }
  if (!links.empty()) {
    warn(lib::base::Sprintf("Skipped %d symlink(s): %s", static_cast<int64_t>(links.size()),
                            safeList(links)),
         "    Edit them in the platform, or recreate them before saving.");
  }
  if (!unsafe.empty()) {
    warn(lib::base::Sprintf("Skipped %d unsafe path(s): %s", static_cast<int64_t>(unsafe.size()),
                            safeList(unsafe)),
         "    They would land outside the download directory or in its .git or .corvane folder.");
  }
  if (written.empty()) return Errorf("the downloaded archive is empty");
  return written;
}

Result<std::optional<workspaceManifest>> readManifest(const std::string& root) {
  std::string rel = std::string(kManifestDir) + "/" + kManifestFile;
  std::string path = root + "/" + rel;
  auto text = readWorkspaceFile(root, rel);
  if (!text.ok()) {
    if (lib::base::Is(text.error(), lib::sys::ErrNotExist)) {
      return std::optional<workspaceManifest>();
    }
    return text.error();
  }
  auto doc = lib::json::Parse(*text);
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
  const nlohmann::json* files = lib::json::Find(*doc, "files");
  if (files && !files->is_null()) {
    if (!files->is_object()) {
      return Errorf("corrupt workspace manifest %s: %w", path,
                    lib::json::TypeError(lib::json::KindOf(*files), "map[string]string",
                                         "workspaceManifest", "files"));
    }
    for (auto it = files->begin(); it != files->end(); ++it) {
      if (!it->is_string()) {
        return Errorf(
            "corrupt workspace manifest %s: %w", path,
            lib::json::TypeError(lib::json::KindOf(*it), "string", "workspaceManifest", "files"));
      }
      m.Files[it.key()] = it->get<std::string>();
    }
  }
  return std::optional<workspaceManifest>(std::move(m));
}

Status writeManifest(const std::string& root, const workspaceManifest& m) {
  std::string doc = TRY(cliio::EncodeJSON(m));
  return writeWorkspaceFile(root, std::string(kManifestDir) + "/" + kManifestFile, doc);
}

Result<std::vector<std::string>> listWorkspaceFiles(const std::string& root) {
  std::vector<std::string> paths;
  TRY(walk(root, "", paths));
  return paths;
}

Result<workspaceScan> scanWorkspace(const std::string& root,
                                    const std::map<std::string, std::string>& recorded) {
  workspaceScan scan;
  scan.paths = TRY(listWorkspaceFiles(root));
  const size_t n = scan.paths.size();
  // Reading and hashing thousands of files is most of a save: a few threads
  // share it, each keeping only what differs from its recorded hash.
  std::vector<std::optional<std::string>> contents(n);
  std::vector<std::optional<lib::base::Error>> errors(n);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      auto content = readWorkspaceFile(root, scan.paths[i]);
      if (!content.ok()) {
        errors[i] = content.error();
        continue;
      }
      auto known = recorded.find(scan.paths[i]);
      if (known == recorded.end() || known->second != hashContent(*content)) {
        contents[i] = std::move(*content);
      }
    }
  };
  size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  threads = std::min(threads, n / 64 + 1);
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
  for (size_t i = 0; i < n; ++i) {
    if (errors[i]) return *errors[i];
    if (contents[i]) scan.changed.emplace(scan.paths[i], std::move(*contents[i]));
  }
  std::sort(scan.paths.begin(), scan.paths.end());
  return scan;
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
      out << "  " << cliio::ValueStyle.Render(letter) << " " << cliio::SafeLine(p) << "\n";
    }
  };
  group("A", s.Created);
  group("M", s.Updated);
  group("D", s.Deleted);
  out.flush();
}

}  // namespace commands::changeset
