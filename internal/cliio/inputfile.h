#pragma once

// Files named by command-line flags (-f/--file, --patch, --body-file,
// --markdown-file, -m -): a regular file, or standard input for "-".
//
//   std::string text = TRY(cliio::ReadInputFile(cmd.Ctx(), path));
//
// A FIFO, a device or a folder is refused at once instead of blocking or
// reading without end, a file past the ceiling is refused before it is read,
// and standard input is read until its end, the ceiling, or the context's
// end (Ctrl-C), whichever comes first, also from a terminal or a pipe that
// never closes.

#include <cstddef>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace cliio {

inline constexpr size_t kMaxInputFileBytes = size_t{64} << 20;

// "read <path>: not a regular file", "read <path>: larger than 64 MiB", or
// the failure to open it.
lib::base::Result<std::string> ReadInputFile(const lib::base::Context& ctx, const std::string& path,
                                             size_t maxBytes = kMaxInputFileBytes);

// Standard input (StdinFd) to its end: "read /dev/stdin: larger than 64 MiB"
// past the ceiling, the context's error when it ends first.
lib::base::Result<std::string> ReadStdin(const lib::base::Context& ctx,
                                         size_t maxBytes = kMaxInputFileBytes);

}  // namespace cliio
