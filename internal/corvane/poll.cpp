// WaitFor: polling an operation until it is done, with a replaceable clock.

#include "internal/corvane/poll.h"

#include "internal/cliio/output.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "lib/net/http.h"

namespace corvane {

using lib::base::Error;
using lib::base::Is;

bool transientPollError(const lib::base::Context& ctx, const Error& err) {
  if (ctx.Done()) return false;
  if (permanentTransportError(err)) return false;
  if (int code = APIStatusCode(err); code != 0) return retriableStatus(code);
  if (Is(err, ErrEmptyResponse)) return true;
  if (Is(err, lib::net::ErrUnexpectedEOF)) return true;
  if (const auto* ue = lib::base::As<lib::net::URLError>(err)) {
    // A request URL that does not parse never will; any other failure of
    // the exchange (refused, reset, the client's time-out) may pass.
    return ue->op != "parse";
  }
  return false;
}

lib::base::Status WaitFor(const lib::base::Context& ctx, lib::base::Duration timeout,
                          lib::base::Duration interval, const PollFunc& poll) {
  lib::base::Clock& clock = lib::base::GetClock();
  const lib::base::Time deadline = clock.Now().Add(timeout);
  Error last;
  for (;;) {
    auto done = poll(ctx);
    if (!done.ok()) {
      Error err = done.error();
      if (!transientPollError(ctx, err)) return err;
      if (!last) cliio::Progressf("Could not check progress, still waiting: %v", err);
      last = err;
    } else if (*done) {
      return lib::base::Ok();
    } else {
      last = Error();
    }
    if (!clock.Now().Before(deadline)) break;
    TRY(clock.Sleep(ctx, interval));
  }
  if (!last) return ErrWaitTimeout;
  return lib::base::Errorf("%w (the last check failed: %w)", ErrWaitTimeout, last);
}

}  // namespace corvane
