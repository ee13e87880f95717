// Terminal tests and reading one line of input within a deadline.

#include "lib/sys/tty.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/sys/fs.h"

namespace lib::sys {

using lib::base::Context;
using lib::base::Error;
using lib::base::Result;

// Lines are gathered byte by byte: ReadLine polls fd in slices of at most 50 ms, checks the
// context before each slice, and stops at a line break, an error or the end of input.
// ReadLineWithin only puts a deadline on the context and leaves the waiting to ReadLine.
const Error ErrEOF = Error::New("EOF");

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

namespace {

std::string FdName(int fd) {
  return fd == 0 ? "/dev/stdin" : "fd " + std::to_string(fd);
}

std::string WithoutLineEnd(std::string line) {
  // The '\n' was never added to the line, so only the '\r' of a "\r\n" can remain here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::string> ReadLine(const Context& ctx, int fd) {
  constexpr int kSliceMs = 50;  // how soon a cancellation is noticed
  std::string line;
  for (;;) {
    if (Error e = ctx.Err()) return e;
    int timeout = kSliceMs;
    if (auto dl = ctx.Deadline()) {
      // Rounded up: with 0.3 ms left, rounding down would give poll a timeout of 0 and spin until
      // the deadline. A deadline already past clamps to 0.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kSliceMs));
    }
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno != EINTR) return PathErr("read", FdName(fd), errno);
    if (ready <= 0) continue;
    // poll reports a closed descriptor as ready and leaves errno alone, so EBADF is named by hand.
    if (p.revents & POLLNVAL) return PathErr("read", FdName(fd), EBADF);
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return PathErr("read", FdName(fd), errno);
    }
    if (n == 0) {
      if (line.empty()) return ErrEOF;
      return line;
    }
    if (c == '\n') return WithoutLineEnd(std::move(line));
    line += c;
  }
}

Result<std::string> ReadLineWithin(const Context& ctx, int fd, lib::base::Duration wait) {
  auto [child, cancel] = lib::base::WithTimeout(ctx, wait);
  auto r = ReadLine(child, fd);
  cancel();
  return r;
}

}  // namespace lib::sys
