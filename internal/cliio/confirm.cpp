// Confirmation of destructive actions and one line of piped input within a
// time limit.

#include "internal/cliio/confirm.h"

#include <ostream>

#include "internal/cliio/output.h"
#include "internal/cliio/style.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/sys/tty.h"

namespace cliio {

using lib::base::Context;
using lib::base::Error;

// Gets a typed yes before a destructive action. ConfirmDestructive settles force and JSON mode
// without reading; otherwise ReadAnswer waits for a line, on a terminal until the context ends, on
// piped input also within a time limit. Refusals wrap ErrNotConfirmed, while an ended context
// returns its own error.
const Error ErrNotConfirmed = Error::New("not confirmed");

namespace {

Error NotConfirmed(std::string_view what, std::string_view why) {
  return lib::base::Errorf(
      "%w: %s - nobody was asked, since %s. Ask the user to confirm it; only once they have, run "
      "the command again with --force",
      ErrNotConfirmed, what, why);
}

struct Answer {
  std::string text;
  bool ok = false;
  Error err;  // the context ended while waiting
};

Answer ReadAnswer(const Context& ctx) {
  if (!StdinIsTerminal()) {
    PipedLine piped = ReadPipedLineWithin(ctx, kConfirmPipeWait);
    // A PipedLine carries no error, so the context is asked here; once it has ended, even a line
    // already read is dropped.
    if (Error e = ctx.Err()) return {"", false, e};
    return {piped.line, piped.ok, Error()};
  }
  lib::base::Result<std::string> line = lib::sys::ReadLine(ctx, StdinFd());
  if (line) return {*line, true, Error()};
  if (Error e = ctx.Err()) return {"", false, e};
  return {};  // the end of input, or a read error: no answer
}

}  // namespace

lib::base::Status ConfirmDestructive(const Context& ctx, bool force, std::string_view what) {
  // Tested before JSON mode, so a forced command passes there too.
  if (force) return lib::base::Ok();
  if (jsonOutput) return NotConfirmed(what, "JSON mode has nobody to confirm with");
  PrintWarning(lib::base::Sprintf("%s. This cannot be undone.", what));
  std::ostream& out = Stdout();
  out << "Type 'yes' to confirm: ";
  out.flush();
  Answer answer = ReadAnswer(ctx);
  // Ends the prompt's line even when no answer came, before any error is returned.
  out << '\n';
  out.flush();
  if (answer.err) return answer.err;
  if (!answer.ok) return NotConfirmed(what, "there is no terminal to confirm at");
  // " YES " passes; "y" or an empty line does not.
  if (lib::base::ToLower(lib::base::TrimSpace(answer.text)) == "yes") return lib::base::Ok();
  return lib::base::Errorf("%w: %s", ErrNotConfirmed, what);
}

PipedLine ReadPipedLineWithin(const Context& ctx, lib::base::Duration wait) {
  lib::base::Result<std::string> line = lib::sys::ReadLineWithin(ctx, StdinFd(), wait);
  if (!line) return {};
  return {std::move(*line), true};
}

// The background context never ends, so only the wait limits this read.
PipedLine ReadPipedLineWithin(lib::base::Duration wait) {
  return ReadPipedLineWithin(Context::Background(), wait);
}

}  // namespace cliio
