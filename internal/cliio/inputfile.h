#pragma once

// Files named by command-line flags (-f/--file, --patch, --body-file,
// --markdown-file, -m -): a regular file, standard input for "-", and what
// a shell hands over in a file's place (<(git diff), /dev/stdin, /dev/null).
//
//   std::string text = TRY(cliio::ReadInputFile(cmd.Ctx(), path));
//
// A regular file past the ceiling is refused before it is read, a folder is
// refused; a FIFO, a pipe or a character device is read like standard
// input: until its end, the ceiling, or the context's end (Ctrl-C),
// whichever comes first, also from a terminal or a pipe that never closes.

#include <cstddef>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace cliio {

inline constexpr size_t kMaxInputFileBytes = size_t{64} << 20;

// "read <path>: not a regular file" (a folder), "read <path>: larger than
// 64 MiB", the failure to open it, or the context's error.
lib::base::Result<std::string> ReadInputFile(const lib::base::Context& ctx, const std::string& path,
                                             size_t maxBytes = kMaxInputFileBytes);

// Standard input (StdinFd) to its end: "read /dev/stdin: larger than 64 MiB"
// past the ceiling, the context's error when it ends first.
lib::base::Result<std::string> ReadStdin(const lib::base::Context& ctx,
                                         size_t maxBytes = kMaxInputFileBytes);

}  // namespace cliio
