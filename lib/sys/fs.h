#pragma once

// Files and folders: the user configuration folder, whole-file reads,
// atomic replacement, folder creation and listings. Failures are Go's
// *PathError texts ("open /x/.env: permission denied") and match the
// sentinels below with lib::base::Is.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::sys {

extern const lib::base::Error ErrNotExist;    // "file does not exist" (ENOENT)
extern const lib::base::Error ErrExist;       // "file already exists" (EEXIST, ENOTEMPTY)
extern const lib::base::Error ErrPermission;  // "permission denied" (EACCES, EPERM)

// The payload of a failed file operation.
struct PathError {
  std::string op;
  std::string path;
  int code = 0;  // errno
};

// "<op> <path>: <errno text>", carrying PathError and the matching sentinel.
lib::base::Error PathErr(std::string op, std::string path, int code);
// The errno's text as Go writes it ("no such file or directory").
std::string ErrnoText(int code);

// $HOME; "$HOME is not defined" when empty.
lib::base::Result<std::string> UserHomeDir();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
lib::base::Result<std::string> UserConfigDir();

lib::base::Result<std::string> ReadFile(const std::string& path);

// A regular file of at most `maxBytes`, for files a user or a checked-out
// repository may have replaced: it is opened without blocking (a FIFO cannot
// hang the program) and anything but a regular file is refused ("read
// <path>: not a regular file"), as is one past the ceiling ("read <path>:
// larger than 1 MiB"). Refusals carry ErrNotRegular or ErrTooLarge.
extern const lib::base::Error ErrNotRegular;
extern const lib::base::Error ErrTooLarge;
lib::base::Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes);
// The refusal of a file past `maxBytes`: "read <path>: larger than 1 MiB".
lib::base::Error TooLargeErr(const std::string& path, size_t maxBytes);

// Replaces `path` with `data` atomically: a temporary file in the same folder,
// created with exactly `mode`, written, synced and renamed over `path`, then
// the folder is synced. A symlink at `path` is replaced, never followed. On
// failure `path` is untouched and the temporary file removed.
lib::base::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);
// The same for the file `name` in the open folder `dir`, without the folder's
// sync: `mode` exact when given, else a new file's 0644 as the umask leaves
// it; `target` is the path failures name.
lib::base::Status ReplaceFileAt(int dir, const std::string& name, std::string_view data,
                                std::optional<mode_t> mode, const std::string& target);

// Creates `path` with `mode` and writes `data`, exclusively: anything
// already there (a file, or a symlink pointing anywhere) fails with
// ErrExist and is never opened or followed. On a failure to write it the
// new file is removed.
lib::base::Status WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode);

// An exclusive lock (flock) on a lock file, held until the object goes.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  int fd_ = -1;
};
// Waits for the lock on `path`, creating it (mode 0600) when missing; a
// symlink there is refused, never followed.
lib::base::Result<FileLock> LockFile(const std::string& path);

// Go's os.MkdirAll: the folder and its missing parents, with `mode` (less the
// umask); an existing folder is no error, an existing file is.
lib::base::Status MkdirAll(const std::string& path, mode_t mode);

// Go's os.Remove: a file or an empty folder.
lib::base::Status Remove(const std::string& path);
// Go's os.RemoveAll: the path and everything below it, never following a
// symlink; a missing path is no error.
lib::base::Status RemoveAll(const std::string& path);

// Go's os.MkdirTemp: a new folder (mode 0700) in `dir` ($TMPDIR or /tmp when
// empty) named by `pattern`, whose last '*' is replaced by a random part (or
// the part is appended).
lib::base::Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern);

struct FileInfo {
  std::string name;  // last element of the path
  int64_t size = 0;
  mode_t mode = 0;  // st_mode
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;
};

lib::base::Result<FileInfo> Stat(const std::string& path);   // follows symlinks
lib::base::Result<FileInfo> Lstat(const std::string& path);  // does not

// The folder's entries but . and .., sorted by name. Only name and the
// kind flags are filled (from the entry, else from lstat).
lib::base::Result<std::vector<FileInfo>> ReadDir(const std::string& path);

}  // namespace lib::sys
