#pragma once

// Terminal tests and reading one line of input without blocking for ever.

#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::sys {

// The end of input before any text: "EOF".
extern const lib::base::Error ErrEOF;

// Whether fd is a terminal (isatty; /dev/null, a character device, is not).
bool IsTerminal(int fd);

// One line from fd, without its line ending ("\n" or "\r\n"). Text at the
// end of input without a line break is a line; the end of input with no text
// is ErrEOF. Returns the context's error when it ends first. Bytes are read
// one at a time, so nothing after the line is consumed, and the wait polls in
// short slices: no thread is left blocked on fd.
lib::base::Result<std::string> ReadLine(const lib::base::Context& ctx, int fd);
// ReadLine within `wait`: lib::base::ErrDeadlineExceeded when no line came in time.
lib::base::Result<std::string> ReadLineWithin(const lib::base::Context& ctx, int fd,
                                              lib::base::Duration wait);

}  // namespace lib::sys
