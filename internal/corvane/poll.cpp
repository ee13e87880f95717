// WaitFor: polling an operation until it is done, with a replaceable clock.

#include "internal/corvane/poll.h"

#include <algorithm>
#include <chrono>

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

namespace {

// A wait of no time still asks once, and that one poll gets this long.
constexpr lib::base::Duration kFirstPollFloor = std::chrono::seconds(1);

// Names the target in a wait's own ending (time-out, interrupt).
Error Named(const Error& err, const WaitTarget& target) {
  if (target.id.empty()) return err;
  if (!target.inText) return Error::WithPayload(err.Text(), target, {err});
  std::string kind = target.kind.empty() ? "operation" : target.kind;
  return Error::WithPayload(lib::base::Sprintf("%s %s: %s", kind, target.id, err.Text()), target,
                            {err});
}

}  // namespace

lib::base::Status WaitFor(const lib::base::Context& ctx, lib::base::Duration timeout,
                          lib::base::Duration interval, const PollFunc& poll,
                          const WaitTarget& target) {
  lib::base::Clock& clock = lib::base::GetClock();
  const lib::base::Time deadline = clock.Now().Add(timeout);
  auto left = [&] { return deadline.Sub(clock.Now()); };
  Error last;
  for (bool first = true;; first = false) {
    lib::base::Duration budget = left();
    if (first) budget = std::max(budget, kFirstPollFloor);
    auto [pollCtx, release] = lib::base::WithTimeout(ctx, budget);
    auto done = poll(pollCtx);
    const bool outOfTime = !ctx.Done() && pollCtx.Done();
    release();
    if (!done.ok()) {
      Error err = done.error();
      if (ctx.Done()) return Named(ctx.Err(), target);
      if (outOfTime) {
        // The poll ran into the deadline: a time-out, not its failure; but
        // when it was waiting to retry a failed answer, that answer is the
        // last check.
        if (const auto* cut = lib::base::As<RetryCutShort>(err); cut && cut->last) {
          last = cut->last;
        }
        break;
      }
      if (!transientPollError(ctx, err)) return err;
      if (!last) cliio::Progressf("Could not check progress, still waiting: %v", err);
      last = err;
    } else if (*done) {
      return lib::base::Ok();
    } else {
      last = Error();
    }
    lib::base::Duration rest = left();
    if (rest <= lib::base::Duration::zero()) break;
    if (auto slept = clock.Sleep(ctx, std::min(interval, rest)); !slept.ok()) {
      return Named(slept.error(), target);
    }
    if (left() <= lib::base::Duration::zero()) break;  // no poll can start in time
  }
  Error timedOut = last ? lib::base::Errorf("%w (the last check failed: %w)", ErrWaitTimeout, last)
                        : ErrWaitTimeout;
  return Named(timedOut, target);
}

}  // namespace corvane
