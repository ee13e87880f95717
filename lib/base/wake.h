#pragma once

// Waking a wait that is not a Context sleep (a poll on descriptors) when its
// context is cancelled or a signal comes.

#include <functional>

#include "lib/base/context.h"

namespace lib::base {

// Calls `wake` once `ctx` is cancelled (by its own cancel, an ancestor's or
// the signal watch's), at once when it has ended already, and never after the
// returned function was called. It runs on the thread that cancels, so it
// must be quick and must not cancel contexts itself. A deadline calls
// nothing: a waiter bounds its wait by Deadline().
CancelFunc OnCancel(const Context& ctx, std::function<void()> wake);

// The descriptor that turns readable when a signal came, -1 while no watch is
// armed. A wait on descriptors adds it and calls DeliverSignals once it is
// readable, so that a signal handled on another thread ends the wait too.
int SignalDescriptor();
// Empties that descriptor and hands the signals that came to the watch.
void DeliverSignals();

// A descriptor that another thread makes readable to end a wait on
// descriptors (an eventfd). Without one (the process is out of descriptors)
// fd() is -1 and a waiter must look at its context on a timer instead.
class WakeDescriptor {
 public:
  WakeDescriptor();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;

  int fd() const { return fd_; }
  // Makes the descriptor readable; safe on any thread.
  void Wake() const;
  // Makes it unreadable again, once the wait has seen it.
  void Drain() const;

 private:
  int fd_ = -1;
};

}  // namespace lib::base
