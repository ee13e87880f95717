// The entry point: runs the command line under a context that the first
// interrupt or termination signal cancels, and turns a failure into one
// report on standard error and the exit code.
#include <string>
#include <vector>

#include "internal/commands/exit.h"
#include "internal/commands/root.h"
#include "lib/base/context.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  lib::base::SignalWatch watch = lib::base::NotifyContext(lib::base::Context::Background());
  lib::base::Status status = commands::ExecuteContext(watch.ctx, args);
  if (status.ok()) {
    watch.stop();
    return 0;
  }
  // The watch stays until the report is written, so a second signal cannot
  // cut it short.
  int code = commands::reportFailure(status.error(), args);
  watch.stop();
  return code;
}
