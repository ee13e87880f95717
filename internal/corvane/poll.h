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

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace corvane {

// Asks once; true when the awaited state has been reached.
using PollFunc = std::function<lib::base::Result<bool>(const lib::base::Context&)>;

// Polls at once and then every `interval` until `poll` says done, fails for
// good, the context ends, or `timeout` has passed (ErrWaitTimeout, with the
// last tolerated failure attached). A passing failure is tolerated and
// reported once per run of failures with the progress note
// "Could not check progress, still waiting: %v".
lib::base::Status WaitFor(const lib::base::Context& ctx, lib::base::Duration timeout,
                          lib::base::Duration interval, const PollFunc& poll);

// Whether a failed poll is tolerated.
bool transientPollError(const lib::base::Context& ctx, const lib::base::Error& err);

}  // namespace corvane
