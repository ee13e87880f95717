#pragma once

// Running programs from an argument vector, never through a shell.
//
//   Command git("git", {"-C", dir, "status", "--porcelain"});
//   auto out = Run(ctx, git);
//   if (const ExitError* x = lib::base::As<ExitError>(out.error())) ... x->err ...
//
// The program is found only through absolute PATH entries; a name with a '/'
// is used as given. Failures are worded as Go's os/exec words them:
//   exec: "git": executable file not found in $PATH
//   exit status 128
//   signal: killed

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::sys {

// "executable file not found in $PATH"
extern const lib::base::Error ErrExecNotFound;

enum class Stdin { Null, Inherit };
enum class Output { Capture, Inherit, Discard };

struct Command {
  Command() = default;
  Command(std::string program, std::vector<std::string> arguments = {})  // NOLINT: implicit
      : name(std::move(program)), args(std::move(arguments)) {}

  std::string name;               // looked up in PATH unless it holds a '/'
  std::vector<std::string> args;  // the arguments after the name
  std::string dir;                // working folder; empty: the current one
  std::vector<std::string> env;   // KEY=value entries over the process environment
  Stdin stdinMode = Stdin::Null;
  Output stdoutMode = Output::Capture;
  Output stderrMode = Output::Capture;
};

struct RunOutput {
  std::string out;  // captured standard output
  std::string err;  // captured standard error
};

// The payload of a run that did not exit with status 0.
struct ExitError {
  int exitCode = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

// What no child program inherits from this process's environment: the
// variables whose names start with one of `prefixes`, and those whose value
// holds one of `values` (a secret the program loaded, under whatever name
// and in whatever longer text).
// Each call adds to the rules; empty values are ignored. Entries a Command
// sets in `env` itself are always passed.
struct Withheld {
  std::vector<std::string> prefixes;
  std::vector<std::string> values;
};
void WithholdFromChildren(const Withheld& w);

// The environment a child of Run starts with: the process's own, less what
// is withheld, with `extra` (KEY=value) set over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);

// Go's exec.LookPath, except that relative PATH entries (and empty ones,
// which mean ".") are skipped.
lib::base::Result<std::string> LookPath(std::string_view name);

// Runs the program to its end. The child starts with the default signal
// dispositions and an empty signal mask, in a process group of its own;
// when it inherits the terminal this program has in the foreground, its
// group has the terminal's foreground until it ends (a Ctrl-Z there stops
// this program too). When `ctx` ends first the group is killed (SIGKILL),
// so nothing the child started outlives it; the error is then "signal:
// killed" with the context's error as a cause. A non-zero exit gives "exit
// status N" with ExitError.
lib::base::Result<RunOutput> Run(const lib::base::Context& ctx, const Command& cmd);

}  // namespace lib::sys
