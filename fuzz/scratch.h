#pragma once

// A folder of a target's own under $TMPDIR (else /tmp), removed when the
// run ends (libFuzzer ends a run with exit, which destroys the statics); a
// crashed run leaves it, so fuzz/run points TMPDIR into its scratch.

#include <cstdlib>
#include <string>

#include "lib/sys/fs.h"

namespace fuzz {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(name.data())) std::abort();
    path = name;
  }
  ~ScratchDir() { (void)lib::sys::RemoveAll(path); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path;
};

}  // namespace fuzz
