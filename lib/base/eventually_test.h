#pragma once

// Waiting in tests for something another thread or process does.

#include <chrono>
#include <functional>
#include <thread>

namespace lib::base::testing {

// Asks `done` every few milliseconds until it holds, or `limit` has passed;
// whether it held. The limit is far off, so that a loaded machine gets
// there too; it costs nothing where the condition soon holds.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lib::base::testing
