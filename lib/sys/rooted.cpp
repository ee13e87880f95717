// Files below a root reached without following a link, and new files that
// replace only what they are allowed to.

#include "lib/sys/rooted.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace lib::sys {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Status;

const Error ErrSymlink = Error::New("symbolic link");
const Error ErrOutsideRoot = Error::New("outside the root");

FdGuard::~FdGuard() {
  if (fd >= 0) ::close(fd);
}

std::vector<std::string> PathComponents(std::string_view rel) {
  std::vector<std::string> out;
  for (std::string& part : lib::base::Split(rel, "/")) {
    if (!part.empty() && part != ".") out.push_back(std::move(part));
  }
  return out;
}

bool IsLocalPath(std::string_view rel) {
  if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string_view::npos) return false;
  std::string clean = CleanPath(rel);
  return clean != ".." && !lib::base::HasPrefix(clean, "../") && clean != ".";
}

namespace {

Error outsideRoot(const std::string& root, const std::string& rel) {
  return Error::Wrap(lib::base::Sprintf("%s is outside the root %s", rel, root), {ErrOutsideRoot});
}

// The elements of a local path once cleaned: no ".." is ever opened.
Result<std::vector<std::string>> localParts(const std::string& root, const std::string& rel) {
  if (!IsLocalPath(rel)) return outsideRoot(root, rel);
  return PathComponents(CleanPath(rel));
}

}  // namespace

Result<int> OpenRootedParent(const std::string& root, const std::string& rel,
                             const std::vector<std::string>& parts, bool create) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathErr("open", root, errno);
  FdGuard dir(fd);
  std::string walked;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "..") return outsideRoot(root, rel);
    walked += (walked.empty() ? "" : "/") + parts[i];
    if (create && ::mkdirat(dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return PathErr("mkdir", root + "/" + walked, errno);
    }
    int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int code = errno;
      struct stat st;
      if (::fstatat(dir.fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return Error::Wrap(
            lib::base::Sprintf("refusing to use %s: %s is a symbolic link", rel, walked),
            {ErrSymlink});
      }
      return PathErr("open", root + "/" + walked, code);
    }
    ::close(dir.release());
    dir.fd = next;
  }
  return dir.release();
}

Result<int> OpenRootedDir(const std::string& root, const std::string& rel) {
  std::vector<std::string> parts = PathComponents(rel);
  parts.emplace_back("x");  // OpenRootedParent opens all but the last
  return OpenRootedParent(root, rel, parts, false);
}

Status CheckNoSymlinkParents(const std::string& root, const std::string& rel) {
  if (PathComponents(rel).empty()) return Errorf("%s is not a file path", rel);
  std::vector<std::string> parts = TRY(localParts(root, rel));
  ::close(TRY(OpenRootedParent(root, rel, parts, false)));
  return lib::base::Ok();
}

Result<int> OpenRootedFileForWrite(const std::string& root, const std::string& rel) {
  std::vector<std::string> parts = TRY(localParts(root, rel));
  FdGuard dir(TRY(OpenRootedParent(root, rel, parts, true)));
  return OpenFileForWriteAt(dir.fd, parts.back(), root + "/" + CleanPath(rel));
}

Result<int> OpenFileForWriteAt(int dir, const std::string& name, const std::string& target) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) return PathErr("remove", target, errno);
  }
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return PathErr("open", target, errno);
  return fd;
}

Status WriteAll(int fd, std::string_view data, const std::string& name) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErr("write", name, errno);
    }
    done += static_cast<size_t>(n);
  }
  return lib::base::Ok();
}

Status WriteRootedFile(const std::string& root, const std::string& rel, std::string_view content) {
  std::vector<std::string> parts = TRY(localParts(root, rel));
  FdGuard dir(TRY(OpenRootedParent(root, rel, parts, true)));
  const std::string& name = parts.back();
  const std::string target = root + "/" + CleanPath(rel);
  // Written beside the file and renamed over it, so a failed write (a full
  // disk) leaves the file as it was; the rename replaces a link, never
  // follows it.
  struct stat st;
  const bool existing =
      ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  return ReplaceFileAt(dir.fd, name, content,
                       existing ? std::optional<mode_t>(st.st_mode) : std::nullopt, target);
}

namespace {

// Makes the whole pages of [p, p + n) present and writable in one call
// (where the kernel can), for a buffer about to be filled; smaller buffers
// are left to fault as they are written.
void prefaultForWrite(char* p, size_t n) {
  constexpr size_t kWorthIt = 256 * 1024;
  if (n < kWorthIt) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

Result<std::string> ReadRootedFile(const std::string& root, const std::string& rel) {
  if (PathComponents(rel).empty()) return PathErr("read", root, EISDIR);
  std::vector<std::string> parts = TRY(localParts(root, rel));
  std::string target = root + "/" + rel;
  FdGuard dir(TRY(OpenRootedParent(root, rel, parts, false)));
  // Without blocking: a FIFO put in a file's place would hang in open.
  int fd = ::openat(dir.fd, parts.back().c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      return Error::Wrap(lib::base::Sprintf("%s is a symbolic link, which is not read", rel),
                         {ErrSymlink});
    }
    return PathErr("open", target, errno);
  }
  FdGuard file(fd);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return PathErr("stat", target, errno);
  if (S_ISDIR(st.st_mode)) return PathErr("read", target, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return Error::WithPayload("read " + target + ": not a regular file",
                              PathError{"read", target, 0}, {ErrNotRegular});
  }
  // Read straight into a buffer of the size the stat tells (and a byte, to
  // see the end), its pages made present at once: a fault per page of a
  // large file costs more than the read.
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size) + 1);
  prefaultForWrite(out.data(), out.capacity());
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);  // it grew since its stat
    ssize_t n = ::read(file.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErr("read", target, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

void RemoveRootedFile(const std::string& root, const std::string& rel) {
  auto parts = localParts(root, rel);
  if (!parts.ok() || parts->empty()) return;
  auto dir = OpenRootedParent(root, rel, *parts, false);
  if (!dir.ok()) return;
  FdGuard d(*dir);
  ::unlinkat(d.fd, parts->back().c_str(), 0);
}

Status WriteNewFile(const std::string& path, std::string_view data, mode_t mode, Replace replace) {
  if (replace == Replace::Nothing) return WriteFileExclusive(path, data, mode);
  if (replace == Replace::RegularFile) {
    if (auto st = Lstat(path); st.ok()) {
      if (st->isSymlink) {
        return Error::Wrap(lib::base::Sprintf("%s is a symbolic link", path), {ErrSymlink});
      }
      if (!st->isRegular) {
        return Error::Wrap(lib::base::Sprintf("%s is not a regular file", path), {ErrNotRegular});
      }
    }
  }
  return WriteFileAtomic(path, data, mode);
}

}  // namespace lib::sys
