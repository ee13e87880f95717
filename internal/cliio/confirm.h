#pragma once

// Confirmation of destructive actions, and one line of piped input within
// a time limit.
//
//   TRY(cliio::ConfirmDestructive(cmd.Ctx(), force,
//                                 Sprintf("deleting plan %q removes its tasks", name)));
//
// Scripts and assistants are never left hanging: without --force, JSON mode
// and a standard input that gives no answer fail at once (or after half a
// second of a silent pipe) with an error that explains nobody was asked.

#include <chrono>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace cliio {

// "not confirmed": every refusal wraps it (exit code 7).
extern const lib::base::Error ErrNotConfirmed;

// How long a confirmation answer from a pipe is awaited.
inline constexpr lib::base::Duration kConfirmPipeWait = std::chrono::milliseconds(500);

// No error means go ahead. `force` (the --force flag) goes ahead at once,
// printing nothing. In JSON mode it refuses without asking. Otherwise it
// prints the warning "<what>. This cannot be undone." and the prompt
// "Type 'yes' to confirm: " on standard output, reads one answer (from a
// terminal without a time limit, from a pipe or file within
// kConfirmPipeWait) and goes ahead only for "yes" in any letter case, spaces
// around it allowed. When the context ends while waiting at the terminal
// (Ctrl-C), its error is returned at once.
lib::base::Status ConfirmDestructive(const lib::base::Context& ctx, bool force,
                                     std::string_view what);

struct PipedLine {
  std::string line;  // without its line break
  bool ok = false;   // a line (possibly empty) was read
};

// One line from standard input, or {"", false} when none arrives within
// `wait`, at the end of input, on a read error, or when the context ends
// first. Nothing beyond the line is consumed and no thread is left behind.
PipedLine ReadPipedLineWithin(const lib::base::Context& ctx, lib::base::Duration wait);
PipedLine ReadPipedLineWithin(lib::base::Duration wait);

}  // namespace cliio
