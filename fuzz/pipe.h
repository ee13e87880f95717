#pragma once

// A pipe that holds given bytes, its writing end closed: a reader of a
// descriptor sees them, then the end of input.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace fuzz {

// The reading end; up to 1 MiB fits.
inline int PipeOf(std::string_view bytes) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  close(fds[1]);
  return fds[0];
}

}  // namespace fuzz
