#pragma once

// Files below a root folder, for paths that come from outside (an archive,
// a listing, a checkout): every folder on the way is opened relative to the
// one before with O_NOFOLLOW, so no read or write below the root goes
// through a symbolic link, whatever the folder holds; a path that leaves the
// root is refused. And single files that must not replace what is there.
//
//   TRY(WriteRootedFile(root, "src/a.txt", text));  // folders made; a link at a.txt replaced
//   std::string s = TRY(ReadRootedFile(root, "src/a.txt"));  // a link anywhere: refused
//
// Failures of the system calls are PathErr texts ("open /r/a.txt: no such
// file or directory"); a link on the way carries ErrSymlink, a path outside
// the root ErrOutsideRoot.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::sys {

extern const lib::base::Error ErrSymlink;      // "symbolic link"
extern const lib::base::Error ErrOutsideRoot;  // "outside the root"

// Closes a descriptor at the end of its scope.
struct FdGuard {
  int fd = -1;
  explicit FdGuard(int f) : fd(f) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard();
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The elements of a "/"-separated path, empty and "." ones left out.
std::vector<std::string> PathComponents(std::string_view rel);

// Whether a relative path stays below its root, lexically: not empty, not
// absolute, no NUL, and not the root itself or above it once cleaned.
bool IsLocalPath(std::string_view rel);

// Opens the folder that holds the last of `parts` below root (all but the
// last, each without following a link); with `create`, missing folders are
// made (0755). A link on the way fails "refusing to use <rel>: <folder> is
// a symbolic link". The caller owns the descriptor.
lib::base::Result<int> OpenRootedParent(const std::string& root, const std::string& rel,
                                        const std::vector<std::string>& parts, bool create);
// Opens the folder `rel` below root, no link followed.
lib::base::Result<int> OpenRootedDir(const std::string& root, const std::string& rel);

// Refuses rel when a folder on its way under root is a symlink, when it
// names no file ("<rel> is not a file path") or when it leaves the root.
lib::base::Status CheckNoSymlinkParents(const std::string& root, const std::string& rel);

// Opens root/rel for writing: folders made on the way (0755), a new file
// 0644, an existing one truncated and keeping its mode; a link at the target
// is replaced, never followed. A path that leaves the root fails "<rel> is
// outside the root <root>".
lib::base::Result<int> OpenRootedFileForWrite(const std::string& root, const std::string& rel);
// The same for the file `name` in the open folder `dir` (a writer of many
// files keeps their folder open); `target` is the path failures name.
lib::base::Result<int> OpenFileForWriteAt(int dir, const std::string& name,
                                          const std::string& target);
// Writes all of `data` to fd; `name` is the path failures name.
lib::base::Status WriteAll(int fd, std::string_view data, const std::string& name);
// Writes content to root/rel below the root as OpenRootedFileForWrite does,
// but whole or not at all: a temporary file beside it is renamed over it,
// so a failed write leaves what was there.
lib::base::Status WriteRootedFile(const std::string& root, const std::string& rel,
                                  std::string_view content);
// The regular file root/rel; a link at it fails "<rel> is a symbolic link,
// which is not read", a folder "read <path>: is a directory", anything else
// (a FIFO, a device: opened without blocking, never read) "read <path>: not
// a regular file" with ErrNotRegular.
lib::base::Result<std::string> ReadRootedFile(const std::string& root, const std::string& rel);
// Removes root/rel if it can be reached without a link; failures are ignored
// (a partial write being cleaned up).
void RemoveRootedFile(const std::string& root, const std::string& rel);

// What a new file may replace.
enum class Replace {
  Nothing,      // created exclusively: anything there fails with ErrExist
  RegularFile,  // a regular file is replaced whole; a symlink (ErrSymlink) or anything
                // else (ErrNotRegular) is refused and never opened
  Anything,     // whatever is there is replaced, a symlink without following it
};
// Writes `data` to `path` with `mode`; a replacement is atomic (a temporary
// file renamed into place, so a hard link keeps what it held).
lib::base::Status WriteNewFile(const std::string& path, std::string_view data, mode_t mode,
                               Replace replace);

}  // namespace lib::sys
