#pragma once

// A pseudo-terminal pair for tests of what only a terminal shows.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace lib::sys::testing {

struct PtyPair {
  int master = -1;
  int slave = -1;
};

// Opens a pair; both are -1 when the system gives none.
inline PtyPair OpenPty() {
  PtyPair p;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return p;
  int slave = -1;
  if (grantpt(master) == 0 && unlockpt(master) == 0)
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    close(master);
    return p;
  }
  p.master = master;
  p.slave = slave;
  return p;
}

}  // namespace lib::sys::testing
