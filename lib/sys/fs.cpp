// Files and folders: the configuration folder, reads, atomic writes,
// listings.

#include "lib/sys/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lib::sys {

using lib::base::Error;
using lib::base::Result;
using lib::base::Status;

// PathErr attaches these as causes, so a caller can test for the kind of failure with Is and need
// not know the errno or the wording.
const Error ErrNotExist = Error::New("file does not exist");
const Error ErrExist = Error::New("file already exists");
const Error ErrPermission = Error::New("permission denied");

std::string ErrnoText(int code) {
  char buf[256];
  // GNU strerror_r: returns the text, possibly not in buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  // Lowers a leading capital so the text reads on after a colon, unless a second capital follows:
  // "No such file" becomes "no such file", while a text that opens with an acronym keeps it.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Gives "op path: reason" as text, the three parts as a PathError payload, and a sentinel cause
// for the codes listed. ENOENT on /x with "open" reads "open /x: no such file or directory" and
// satisfies Is for ErrNotExist. Other codes get no cause.
Error PathErr(std::string op, std::string path, int code) {
  std::vector<Error> causes;
  switch (code) {
    case ENOENT:
      causes.push_back(ErrNotExist);
      break;
    case EEXIST:
    case ENOTEMPTY:
      causes.push_back(ErrExist);
      break;
    case EACCES:
    case EPERM:
      causes.push_back(ErrPermission);
      break;
    default:
      break;
  }
  // Built first, because the next statement moves op and path away.
  std::string text = op + " " + path + ": " + ErrnoText(code);
  return Error::WithPayload(std::move(text), PathError{std::move(op), std::move(path), code},
                            std::move(causes));
}

namespace {

std::string Getenv(const char* name) {
  // An unset variable and an empty one look the same to the callers.
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the result can be opened as a
// folder in each case.
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Trailing slashes are dropped first, so "/a/b/" gives "b".
std::string BaseOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// write may take only part of the data, so the rest is offered again. On false, errno is still
// that of the failed write, and callers read it straight away. Empty data succeeds without a
// write.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// isSymlink can be set only when `st` came from a call that does not follow links; after a plain
// stat the fields describe the link's target.
FileInfo InfoOf(const std::string& path, const struct stat& st) {
  FileInfo fi;
  fi.name = BaseOf(path);
  fi.size = st.st_size;
  fi.mode = st.st_mode;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isSymlink = S_ISLNK(st.st_mode);
  return fi;
}

// Six bytes become twelve hex digits, so the result needs no escaping in a file name.
std::string RandomSuffix() {
  unsigned char b[6];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    // Uniqueness comes from O_EXCL; the name only has to vary between tries.
    static unsigned counter = 0;
    unsigned v = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    // The fallback fills the first four bytes; the last two are set to zero so that none is left
    // uninitialized.
    std::memcpy(b, &v, sizeof v);
    b[4] = b[5] = 0;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += kHex[c >> 4];
    s += kHex[c & 0xf];
  }
  return s;
}

}  // namespace

Result<std::string> UserHomeDir() {
  std::string home = Getenv("HOME");
  // HOME is the only source; the user database is not asked.
  if (home.empty()) return Error::New("$HOME is not defined");
  return home;
}

Result<std::string> UserConfigDir() {
  std::string xdg = Getenv("XDG_CONFIG_HOME");
  // An absolute XDG_CONFIG_HOME wins and is returned as it stands, without a look at HOME or at
  // whether the folder exists.
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules ask.
  std::string home = Getenv("HOME");
  if (home.empty()) {
    // Both variables are named only when both are empty. With a relative XDG_CONFIG_HOME and no
    // HOME, the message is about HOME alone.
    if (xdg.empty()) return Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return Error::New("$HOME is not defined");
  }
  return home + "/.config";
}

const Error ErrNotRegular = Error::New("not a regular file");
const Error ErrTooLarge = Error::New("file too large");

namespace {

// Declared ahead for TooLargeErr. The unnamed namespaces of one source file are the same
// namespace, so the definition below matches.
std::string SizeText(size_t n);

}  // namespace

Error TooLargeErr(const std::string& path, size_t maxBytes) {
  // The payload's code is 0 because no system call failed; callers recognize this case by the
  // ErrTooLarge cause.
  return Error::WithPayload("read " + path + ": larger than " + SizeText(maxBytes),
                            PathError{"read", path, 0}, {ErrTooLarge});
}

namespace {

std::string SizeText(size_t n) {
  // A larger unit is used only when it divides evenly, so the printed limit is exact: 1048576
  // gives "1 MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
  if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

// Reads an open file to its end and closes it; past `maxBytes` (the file
// may grow while it is read: one byte more tells) it fails.
Result<std::string> ReadOpened(int fd, const std::string& path, size_t reserve, size_t maxBytes) {
  std::string out;
  // Only a hint to avoid regrowing the string. A file of another length is still read to its end.
  out.reserve(std::min(reserve, maxBytes));
  char buf[64 * 1024];
  for (;;) {
    // Asks for at most one byte past the limit. With maxBytes 10 and 10 bytes already read, `want`
    // is 1: a byte arriving makes 11 and fails, while 0 means the file ended exactly at the limit.
    // The subtraction cannot wrap, because a larger `out` has already returned below.
    size_t want = std::min(sizeof buf, maxBytes - out.size() + 1);
    ssize_t n = read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      int code = errno;
      close(fd);
      return PathErr("read", path, code);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) {
      close(fd);
      return TooLargeErr(path, maxBytes);
    }
  }
  close(fd);
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathErr("open", path, errno);
  size_t size = 0;
  struct stat st {};
  // The size is only the reserve hint, so a failed fstat or a size of 0, as files in /proc report,
  // does no harm.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    size = static_cast<size_t>(st.st_size);
  }
  // SIZE_MAX itself would not do as "no limit": the one extra byte would wrap the read size to 0,
  // and that looks like the end of the file. ReadRegularFile's maxBytes has to stay below SIZE_MAX
  // for the same reason.
  return ReadOpened(fd, path, size, SIZE_MAX - 1);
}

Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, before the type can be
    // checked; it does not change how a regular file is read. O_NOCTTY stops a terminal from
    // becoming the controlling one.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathErr("open", path, errno);
  struct stat st {};
  // Asks the descriptor, not the path, so the file checked is the file read even if the name
  // changes in between.
  if (fstat(fd, &st) != 0) {
    int code = errno;
    close(fd);
    return PathErr("stat", path, code);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Error::WithPayload("read " + path + ": not a regular file", PathError{"read", path, 0},
                              {ErrNotRegular});
  }
  // Refuses early without reading. ReadOpened counts again, because the file may grow after this.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    close(fd);
    return TooLargeErr(path, maxBytes);
  }
  return ReadOpened(fd, path, static_cast<size_t>(st.st_size), maxBytes);
}

Status WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode) {
  // O_EXCL fails with EEXIST when the name is taken, even by a dangling symlink. That return comes
  // before `fail` can run, so a file someone else made is not unlinked. The umask applies to
  // `mode` here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return PathErr("open", path, errno);
  // The file is ours from here: a failure removes it, so a full disk or a
  // file-size limit leaves no half of it.
  auto fail = [&](const char* op, int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return PathErr(op, path, code);
  };
  if (!WriteAll(fd, data)) return fail("write", errno);
  int rc = ::close(fd);
  // The descriptor is gone even when close reports an error, so `fail` must not close it again:
  // the number could belong to another file by then.
  fd = -1;
  if (rc != 0) return fail("close", errno);
  return lib::base::Ok();
}

// Writes a temporary file beside the target and renames it over `name`, so readers see the old
// content or the new, not a mixture. Both steps go through `dir`, which stays open and the
// caller's to close. `target` is used only in error texts. With no `mode` the file gets 0644 less
// the umask. The folder itself is not synced here.
Status ReplaceFileAt(int dir, const std::string& name, std::string_view data,
                     std::optional<mode_t> mode, const std::string& target) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = "." + name + ".tmp-" + RandomSuffix();
    fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode ? *mode & 07777 : 0644);
    // A taken name or an interrupted call gets another try with a new suffix; other errors would
    // only repeat.
    if (fd < 0 && errno != EEXIST && errno != EINTR) return PathErr("open", target, errno);
  }
  if (fd < 0) return PathErr("open", target, EEXIST);

  auto fail = [&](const char* op, int code) {
    if (fd >= 0) close(fd);
    unlinkat(dir, tmp.c_str(), 0);
    return PathErr(op, target, code);
  };
  // The mode is exact, whatever the umask.
  if (mode && fchmod(fd, *mode & 07777) != 0) return fail("chmod", errno);
  if (!WriteAll(fd, data)) return fail("write", errno);
  // The data must be on disk before the rename. Otherwise a crash could leave the new name on a
  // file whose content never arrived.
  if (fsync(fd) != 0) return fail("sync", errno);
  int rc = close(fd);
  fd = -1;
  if (rc != 0) return fail("close", errno);
  // rename replaces a symlink at the name with the file; it never writes through it.
  if (renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return fail("rename", errno);
  return lib::base::Ok();
}

// Adds to ReplaceFileAt the opening of the folder and the sync that makes the rename last through
// a crash. One descriptor serves both, so the folder synced is the one written to.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = DirOf(path);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return PathErr("open", path, errno);
  Status written = ReplaceFileAt(dfd, BaseOf(path), data, mode, path);
  if (!written.ok()) {
    close(dfd);
    return written;
  }
  int rc = fsync(dfd);
  // Taken before close can overwrite it; it counts only when rc is not 0.
  int code = errno;
  close(dfd);
  // Some file systems cannot sync a folder; the rename stands either way.
  if (rc != 0 && code != EINVAL && code != ENOTSUP) return PathErr("sync", dir, code);
  return lib::base::Ok();
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    // Gives up the lock held so far before taking over the other one. The check for
    // self-assignment above keeps this from closing the very descriptor being moved.
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    // The source must forget the descriptor, or its destructor would release the lock now held
    // here.
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
}

Result<FileLock> LockFile(const std::string& path) {
  int fd;
  do {
    // Creates the file when it is missing, readable by its owner alone, and nothing here removes
    // it afterwards. O_NONBLOCK concerns only the open; the flock below still waits.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathErr("open", path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Error::WithPayload("lock " + path + ": not a regular file", PathError{"lock", path, 0},
                              {ErrNotRegular});
  }
  int rc;
  do {
    // Waits without a time limit. The lock belongs to this open of the file, so a second LockFile
    // on the same path waits even within one process, and a thread that already holds the lock
    // would block on itself.
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int code = errno;
    close(fd);
    return PathErr("lock", path, code);
  }
  return FileLock(fd);
}

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  // stat follows links, so a symlink to a folder counts as the folder.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return lib::base::Ok();
    return PathErr("mkdir", path, ENOTDIR);
  }
  // Finds the parent by hand. For "/a/b/" the trailing slash leaves i at 4, the last element
  // starts at j = 3, and the parent is "/a".
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;  // trailing separators
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;  // the last element
  // A j of 0 (a bare name) or 1 (directly under "/") leaves no parent to create, which ends the
  // recursion.
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (Status s = MkdirAll(parent, mode); !s.ok()) return s;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    // Kept because the lstat below may change errno, and the caller should learn why mkdir failed.
    int code = errno;
    // "foo/." and a racing creator: it is fine when a folder is there now.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return lib::base::Ok();
    return PathErr("mkdir", path, code);
  }
  return lib::base::Ok();
}

Status Remove(const std::string& path) {
  if (unlink(path.c_str()) == 0) return lib::base::Ok();
  int code = errno;
  if (rmdir(path.c_str()) == 0) return lib::base::Ok();
  // ENOTDIR from rmdir only says the path is no folder, so unlink's error is the telling one.
  // Otherwise rmdir's is: a folder that still has entries reports ENOTEMPTY, which PathErr links
  // to ErrExist.
  if (errno != ENOTDIR) code = errno;
  return PathErr("remove", path, code);
}

namespace {
// A non-zero return stops the walk and becomes nftw's result, so the errno is passed back that
// way. An entry that has vanished meanwhile counts as removed.
int RemoveOne(const char* p, const struct stat*, int type, struct FTW*) {
  int rc = type == FTW_DP ? rmdir(p) : unlink(p);
  return rc != 0 && errno != ENOENT ? errno : 0;
}
}  // namespace

Status RemoveAll(const std::string& path) {
  struct stat st {};
  // lstat, so a dangling symlink is still found and removed. A path that does not exist is a
  // success.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return lib::base::Ok();
    return PathErr("unlinkat", path, errno);
  }
  // FTW_DEPTH visits a folder after its contents, when rmdir can succeed. FTW_PHYS does not follow
  // symlinks, so a link is unlinked and its target left alone. 16 caps the folders held open at
  // once, not the depth.
  int code = nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  // A positive code is the errno from RemoveOne; -1 means nftw itself failed and left its reason
  // in errno.
  if (code != 0) return PathErr("unlinkat", path, code > 0 ? code : errno);
  return lib::base::Ok();
}

Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern) {
  std::string base = dir;
  if (base.empty()) {
    const char* t = getenv("TMPDIR");
    base = t != nullptr && *t != '\0' ? t : "/tmp";
  }
  if (base.back() != '/') base += '/';
  // The random part takes the place of the last '*': "a-*.d" gives "a-", twelve hex digits, then
  // ".d". Without a '*' it goes at the end.
  std::string_view head = pattern, tail;
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    head = pattern.substr(0, star);
    tail = pattern.substr(star + 1);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p = base + std::string(head) + RandomSuffix() + std::string(tail);
    // mkdir both tests the name and claims it, so two callers cannot get the same folder. Mode
    // 0700 keeps other users out.
    if (mkdir(p.c_str(), 0700) == 0) return p;
    if (errno != EEXIST) return PathErr("mkdirtemp", base + std::string(pattern), errno);
  }
  return PathErr("mkdirtemp", base + std::string(pattern), EEXIST);
}

// Follows symlinks, so a dangling one is an error here, while Lstat describes the link itself.
Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return PathErr("stat", path, errno);
  return InfoOf(path, st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return PathErr("lstat", path, errno);
  return InfoOf(path, st);
}

Result<std::vector<FileInfo>> ReadDir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return PathErr("open", path, errno);
  std::vector<FileInfo> out;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno that was cleared
    // beforehand tells them apart.
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FileInfo fi;
    fi.name = name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // Some file systems do not report the type, so it is looked up, without following links. If
      // that fails, the entry stays in the list with its name alone.
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        fi = InfoOf(name, st);
      }
    } else {
      // Only the name and the type flags are filled on this path; size and mode keep their
      // defaults, so a caller that needs them has to call Stat or Lstat.
      fi.isDir = type == DT_DIR;
      fi.isRegular = type == DT_REG;
      fi.isSymlink = type == DT_LNK;
    }
    out.push_back(std::move(fi));
  }
  // Read before closedir can change it. An error part way through discards the entries gathered so
  // far.
  int code = errno;
  closedir(d);
  if (code != 0) return PathErr("readdirent", path, code);
  // readdir promises no order; sorting by the bytes of the name makes the listing repeatable.
  std::sort(out.begin(), out.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace lib::sys
