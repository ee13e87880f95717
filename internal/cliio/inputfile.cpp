// Reading the files named on the command line, and standard input.

#include "internal/cliio/inputfile.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "internal/cliio/output.h"
#include "lib/sys/fs.h"

namespace cliio {

namespace {

// How often a read of standard input looks at the context.
constexpr int kCancelCheckMs = 50;

}  // namespace

lib::base::Result<std::string> ReadStdin(const lib::base::Context& ctx, size_t maxBytes) {
  const int fd = StdinFd();
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    if (lib::base::Error e = ctx.Err()) return e;
    // Wait for input without blocking in read, so that an interrupt ends
    // the wait at once even on a terminal in the middle of a line.
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kCancelCheckMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return lib::sys::PathErr("read", "/dev/stdin", errno);
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return lib::sys::PathErr("read", "/dev/stdin", errno);
    }
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > maxBytes)
      return lib::sys::TooLargeErr("/dev/stdin", maxBytes);
    out.append(buf, static_cast<size_t>(n));
  }
}

lib::base::Result<std::string> ReadInputFile(const lib::base::Context& ctx, const std::string& path,
                                             size_t maxBytes) {
  if (path == "-") return ReadStdin(ctx, maxBytes);
  return lib::sys::ReadRegularFile(path, maxBytes);
}

}  // namespace cliio
