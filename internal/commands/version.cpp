// `corvane version`: the build values, in text or JSON.

#include "internal/cliio/cliio.h"
#include "internal/commands/build_info.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/shell.h"
#include "lib/base/fmt.h"

namespace commands {

using lib::base::Sprintf;
using lib::base::Status;
using lib::cli::Command;

namespace {

Status runVersion(Command&, const lib::cli::Args&) {
  // Emit receives both forms of the output, an object with the fields and a function that writes
  // the text lines. A new build value has to be added to each of them.
  return kit::Emit(cliio::Object()
                       .Set("buildTime", BuildTime)
                       .Set("gitCommit", GitCommit)
                       .Set("version", Version),
                   [] {
                     cliio::Stdout() << Sprintf("Corvane CLI %s\n", Version)
                                     << Sprintf("Build Time: %s\n", BuildTime)
                                     << Sprintf("Git Commit: %s\n", GitCommit);
                   });
}

}  // namespace

Command& versionCmd() {
  // The initializer runs once, on the first call. Later calls return the same object, so a change
  // made through the reference is seen by every holder.
  static Command* cmd = [] {
    auto* c = new Command("version", "Print version information");
    c->args = lib::cli::NoArgs();
    c->run = runVersion;
    return c;
  }();
  return *cmd;
}

}  // namespace commands
