#pragma once

// git, run so that a checkout cannot make it run anything, and its output
// read without quoting, splitting or trimming a name.
//
//   lib::sys::Git git{&ctx, dir};
//   lib::sys::GitCheckout co = TRY(lib::sys::FindGitCheckout(git));
//   std::vector<std::string> gone = TRY(git.List({"diff", "HEAD", "--name-only", "-z"}));
//
// Every run has fsmonitor, hooks, the pager and, for diff, external diff
// and text conversion off; standard input is /dev/null, and paths after
// "--" name files, never patterns (GIT_LITERAL_PATHSPECS).

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/sys/exec.h"

namespace lib::sys {

// The command that runs git with `args`, git's own (for example {"-C", dir,
// "status", "-z"}).
Command GitCommand(std::vector<std::string> args);

// Runs GitCommand(args) and gives its standard output. A non-zero exit
// carries git's own reason after the status ("exit status 128: fatal: not a
// git repository ..."). A run the context ended says so ("git was stopped
// because the command was cancelled", or ran out of time), and still matches
// the context's error. `env` (KEY=value) is set over what GitCommand sets.
lib::base::Result<std::string> RunGit(const lib::base::Context& ctx, std::vector<std::string> args,
                                      const std::string& dir = "",
                                      std::vector<std::string> env = {});

// The NUL-separated names of a -z listing, empty ones skipped.
std::vector<std::string> SplitNUL(std::string_view out);
// One entry of `git status --porcelain -z`: its two status letters, its
// path, and for a rename or copy the path it came from.
struct StatusEntry {
  char x, y;
  std::string path;
  std::string from;
};
// The entries of such a listing's names (SplitNUL); ignored files and names
// too short to hold a path are skipped.
std::vector<StatusEntry> ReadStatusZ(const std::vector<std::string>& names);
// A single value git printed (a path, a prefix): only the line break git
// ends it with removed, since a folder name may end in a blank or a CR.
std::string GitValue(std::string out);

// git in one folder (-C), under one context, which an interrupt ends.
struct Git {
  const lib::base::Context* ctx;
  std::string dir;                 // empty: the current folder
  bool nameFailedCommand = false;  // a failure reads "git <args> failed: <why>"

  lib::base::Result<std::string> Run(const std::vector<std::string>& args) const;
  // A -z listing, through SplitNUL.
  lib::base::Result<std::vector<std::string>> List(const std::vector<std::string>& args) const;
  // A single value, through GitValue.
  lib::base::Result<std::string> Value(const std::vector<std::string>& args) const;
};

// The checkout a folder is in: the top of its tree, and the folder relative
// to that top ("" or "src/").
struct GitCheckout {
  std::string top;
  std::string prefix;
};
// `rev-parse --show-toplevel` and `--show-prefix` in git.dir.
lib::base::Result<GitCheckout> FindGitCheckout(const Git& git);

}  // namespace lib::sys
