// The entry point: runs the command line under a context that the first
// interrupt or termination signal cancels, and turns a failure into one
// report on standard error and the exit code.
#include <signal.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "internal/cliio/output.h"
#include "internal/commands/exit.h"
#include "internal/commands/root.h"
#include "lib/base/context.h"

namespace {

int run(const std::vector<std::string>& args) {
  lib::base::SignalWatch watch = lib::base::NotifyContext(lib::base::Context::Background());
  lib::base::Status status;
  try {
    status = commands::ExecuteContext(watch.ctx, args);
  } catch (const std::bad_alloc&) {
    // What failed to fit is gone once the stack has unwound: the report fits.
    status = lib::base::Error::New("out of memory");
  }
  // Output that did not arrive is the first failure, whatever came of it.
  if (lib::base::Status wrote = cliio::FlushStdout(); !wrote.ok()) status = wrote;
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

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails with its error, which names the
  // file, and the temporary files are removed; the signal would end the
  // program on the spot.
  signal(SIGXFSZ, SIG_IGN);
  cliio::UseCheckedStandardStreams();
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return run(args);
  } catch (const std::bad_alloc&) {
    static constexpr char kText[] = "Error: out of memory\n";
    (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
    return 1;
  }
}
