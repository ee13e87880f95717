// Output modes, the program's streams, progress lines and the checks of the
// global and paging flags.

#include "internal/cliio/output.h"

#include <unistd.h>

#include <iostream>

#include "internal/cliio/safetext.h"
#include "internal/cliio/style.h"
#include "lib/base/strconv.h"
#include "lib/sys/tty.h"

namespace cliio {

bool jsonOutput = false;
bool csvOutput = false;

namespace {

Streams g_streams{&std::cout, &std::cerr, STDIN_FILENO};

}  // namespace

Streams SetStreams(const Streams& s) {
  Streams previous = g_streams;
  g_streams = s;
  return previous;
}

std::ostream& Stdout() {
  return *g_streams.out;
}
std::ostream& Stderr() {
  return *g_streams.err;
}
int StdinFd() {
  return g_streams.in;
}

bool StdinIsTerminal() {
  return lib::sys::IsTerminal(StdinFd());
}
bool StdoutIsTerminal() {
  return lib::sys::IsTerminal(STDOUT_FILENO);
}

namespace detail {

void WriteProgress(std::string_view text) {
  std::ostream& err = Stderr();
  err << MutedStyle.Render(SafeText(text)) << '\n';
  err.flush();
}

lib::base::Status ValidatePaging(lib::cli::Command& cmd,
                                 std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const lib::cli::Flag* f = cmd.LookupFlag(name);
    if (f == nullptr || !f->value || !f->changed) continue;
    std::string type = f->value->Type();
    if (type != "int" && type != "int64") {
      return lib::base::Errorf("trying to get int value of flag of type %s", type);
    }
    lib::base::Result<int64_t> v = lib::base::Atoi(f->value->String());
    if (!v) return v.error();
    if (*v <= 0) return lib::base::Errorf("--%s must be 1 or more, got %d", name, *v);
  }
  return lib::base::Ok();
}

}  // namespace detail

bool DebugFlag(lib::cli::Command& cmd) {
  const lib::cli::Flag* f = cmd.LookupFlag("debug");
  if (f == nullptr || !f->value || !f->value->IsBool()) return false;
  return f->value->String() == "true";
}

}  // namespace cliio
