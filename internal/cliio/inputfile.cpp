// Reading the files named on the command line, and standard input.

#include "internal/cliio/inputfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/cliio/output.h"
#include "lib/sys/fs.h"
#include "lib/sys/rooted.h"

namespace cliio {

namespace {

// How often a read of a pipe or a terminal looks at the context.
constexpr int kCancelCheckMs = 50;

// Reads fd to its end, waiting in poll rather than in read, so that an
// interrupt ends the wait at once even on a terminal in the middle of a
// line or a FIFO that no one writes; `name` is the path errors name.
lib::base::Result<std::string> readPolled(const lib::base::Context& ctx, int fd,
                                          const std::string& name, size_t maxBytes) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    if (lib::base::Error e = ctx.Err()) return e;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kCancelCheckMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return lib::sys::PathErr("read", name, errno);
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return lib::sys::PathErr("read", name, errno);
    }
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > maxBytes)
      return lib::sys::TooLargeErr(name, maxBytes);
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

lib::base::Result<std::string> ReadStdin(const lib::base::Context& ctx, size_t maxBytes) {
  return readPolled(ctx, StdinFd(), "/dev/stdin", maxBytes);
}

lib::base::Result<std::string> ReadInputFile(const lib::base::Context& ctx, const std::string& path,
                                             size_t maxBytes) {
  if (path == "-") return ReadStdin(ctx, maxBytes);
  // Opened without blocking: a FIFO without a writer would hang in open.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lib::sys::PathErr("open", path, errno);
  lib::sys::FdGuard file(fd);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return lib::sys::PathErr("stat", path, errno);
  // What a shell hands over (<(git diff), /dev/stdin, /dev/null) is read
  // like standard input; a regular file, a folder or a disk as before.
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
    return readPolled(ctx, file.fd, path, maxBytes);
  }
  return lib::sys::ReadRegularFile(path, maxBytes);
}

}  // namespace cliio
