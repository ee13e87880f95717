#pragma once

// The one polling function behind every wait of the program.
//
//   TRY(corvane::WaitFor(ctx, std::chrono::minutes(10), std::chrono::seconds(2),
//                        [&](const lib::base::Context& c) -> lib::base::Result<bool> {
//                          auto scan = TRY(svc.GetScan(c, id));
//                          return scan.Finished();
//                        }));
//
// The clock and the waits are lib::base::GetClock()'s, so tests replace them.

#include <functional>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace corvane {

// Asks once; true when the awaited state has been reached.
using PollFunc = std::function<lib::base::Result<bool>(const lib::base::Context&)>;

// What a wait waits for ("scan" and its ID). A wait that times out or is
// interrupted names it, so the user can look again: its error reads
// "<kind> <id>: ..." and carries this record (As<WaitTarget>).
struct WaitTarget {
  std::string kind;
  std::string id;
  // False where the caller's own error text names it already: then only the
  // record is attached.
  bool inText = true;
};

// Polls at once and then every `interval` until `poll` says done, fails for
// good, the context ends, or `timeout` has passed (ErrWaitTimeout, with the
// last tolerated failure attached). Each poll runs under a context that ends
// with the time left, so a stalled answer, its retries and their back-off
// cannot outlast the wait; between polls it sleeps the interval or the time
// left, whichever is less, and gives up once no poll can start before the
// deadline. A passing failure is tolerated and reported once per run of
// failures with the progress note "Could not check progress, still waiting: %v".
lib::base::Status WaitFor(const lib::base::Context& ctx, lib::base::Duration timeout,
                          lib::base::Duration interval, const PollFunc& poll,
                          const WaitTarget& target = {});

// Whether a failed poll is tolerated.
bool transientPollError(const lib::base::Context& ctx, const lib::base::Error& err);

}  // namespace corvane
