// The colour decision, taken once per process from standard output.

#include "lib/term/color.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "lib/sys/tty.h"

namespace lib::term {

namespace {

// Settles which escape sequences styles may write and keeps the answer in one atomic that any
// thread can read. The first query detects it from standard output and the environment; later ones
// only load it. An explicit setting stores over it at any time, before or after detection.
std::atomic<int> g_profile{-1};  // -1: not decided yet
std::once_flag g_detect;

}  // namespace

std::string ProcessEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

ColorProfile DetectColorProfile(bool stdoutIsTerminal, const EnvLookup& env) {
  if (!env("NO_COLOR").empty()) return ColorProfile::None;
  std::string force = env("CLICOLOR_FORCE");
  // Stands before the terminal test so that it also works on a pipe. With the value 0 the pipe
  // falls through to None.
  if (!force.empty() && force != "0") return ColorProfile::ANSI256;
  if (!stdoutIsTerminal) return ColorProfile::None;
  if (env("TERM") == "dumb") return ColorProfile::None;
  if (env("CLICOLOR") == "0") return ColorProfile::None;
  return ColorProfile::ANSI256;
}

ColorProfile FullScreenColorProfile(ColorProfile current, const EnvLookup& env) {
  if (current != ColorProfile::None) return current;
  if (env("NO_COLOR").empty() || env("TERM") == "dumb") return current;
  return ColorProfile::Attributes;
}

ColorProfile CurrentColorProfile() {
  int p = g_profile.load(std::memory_order_acquire);
  if (p >= 0) return static_cast<ColorProfile>(p);
  std::call_once(g_detect, [] {
    int expected = -1;
    int detected =
        static_cast<int>(DetectColorProfile(lib::sys::IsTerminal(STDOUT_FILENO), ProcessEnv));
    // Stores only while the value is still -1, so a profile set by another thread during detection
    // is kept; the load below then returns that one.
    g_profile.compare_exchange_strong(expected, detected, std::memory_order_acq_rel);
  });
  return static_cast<ColorProfile>(g_profile.load(std::memory_order_acquire));
}

bool ColorEnabled() {
  return CurrentColorProfile() == ColorProfile::ANSI256;
}

bool AttributesEnabled() {
  return CurrentColorProfile() != ColorProfile::None;
}

void SetColorProfile(ColorProfile p) {
  g_profile.store(static_cast<int>(p), std::memory_order_release);
}

}  // namespace lib::term
