#pragma once

// Cancellation, deadlines and request-scoped values, in the manner of Go's
// context package. Every call that can block takes `const Context&`.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::base {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// The errors of a finished context. They are distinct sentinels.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  // Background(): never cancelled, no deadline, no values.
  Context();
  static Context Background() { return Context(); }

  // No error while the context is live; ErrCanceled or ErrDeadlineExceeded after.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The earliest deadline of this context and its ancestors.
  std::optional<SteadyTime> Deadline() const;
  // The value stored under `key` by WithValue here or in an ancestor; nullptr when none.
  // Keys are addresses of objects owned by the module that defines them.
  const std::any* Value(const void* key) const;

  // Sleeps for `d`, waking early when the context ends; fails with the
  // context's error when it ended, succeeds when the time passed.
  Status Sleep(Duration d) const;
  // Waits until `until` or the end of the context, whichever comes first.
  Status SleepUntil(SteadyTime until) const;

  struct Node;

 private:
  explicit Context(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  std::shared_ptr<Node> node_;

  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, SteadyTime);
  friend Context WithValue(const Context&, const void*, std::any);
};

using CancelFunc = std::function<void()>;

// A child that ends when `cancel` is called or the parent ends.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends at `deadline` with ErrDeadlineExceeded.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
// The steady clock's instant `d` from now, held at the clock's last instant
// where the sum would pass it: a time-out of any length is a deadline.
SteadyTime SteadyAfter(Duration d);
// A child carrying `value` under `key`.
Context WithValue(const Context& parent, const void* key, std::any value);

// The signal watch of the entry point: a context that the first SIGINT or
// SIGTERM cancels. Later signals are absorbed (they never kill the process)
// until the process exits. `stop` ends the watch of cancellation; the
// handlers stay installed so a late signal is still absorbed. The handlers go
// in at once; the thread that wakes sleepers starts at the first sleep, and a
// signal that came before it is seen by the next look at the context.
struct SignalWatch {
  Context ctx;
  CancelFunc stop;
};
SignalWatch NotifyContext(const Context& parent);

}  // namespace lib::base
