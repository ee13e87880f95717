#pragma once

// Output modes, the program's streams, progress lines and the checks of the
// global and paging flags.
//
// Streams: a command's result, its hints and its own warnings go to
// standard output; progress lines and errors to standard error. Standard
// output is written in blocks of 64 KiB (line by line on a terminal) and
// whenever it is flushed: before a prompt, before every write to standard
// error (so neither stream waits behind the other), where a command flushes
// before a wait, and at the exit. Both mask the process-wide secret
// (lib/base/redact.h) as in the whole text, whatever the cut into writes.

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "lib/base/fmt.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace cliio {

// The process-wide output mode, both false at start. The start-up hook sets
// at most one of them, once, before any command runs; everything else only
// reads them. JSON mode: standard output carries exactly one JSON document.
// CSV mode: the command writes CSV to standard output itself.
extern bool jsonOutput;
extern bool csvOutput;

// Where the output functions write and read. Tests and command harnesses
// replace them; SetStreams returns the previous ones.
struct Streams {
  std::ostream* out;  // standard output
  std::ostream* err;  // standard error
  int in;             // descriptor of standard input
};
Streams SetStreams(const Streams& s);

// For the entry point, before anything is written: std::cout and std::cerr
// write to descriptors 1 and 2 through buffers that keep the first failed
// write. On a terminal, outside JSON mode, both show bidirectional controls
// as <U+202E> rather than let them reorder a line.
void UseCheckedStandardStreams();
// Ends standard output's text (what was held back as a possible start of
// the secret is decided) and flushes it; any write to descriptor 1 that
// failed, now or earlier, gives "write error: <reason>" ("no space left on
// device"). For the end of the program's output.
lib::base::Status FlushStdout();
std::ostream& Stdout();
std::ostream& Stderr();
int StdinFd();
// Writes text that its writer has masked already (lib::json::Writer's
// Masking, lib::base::AppendCSVRecord with the secret) to Stdout() or
// Stderr() without masking it again as text, which could break the
// document (a key "1" is masked in text, not in the number 1); any other
// stream gets it as it is.
void WriteMasked(std::ostream& out, std::string_view text);

// Whether standard input (the descriptor of Streams::in) is a terminal.
bool StdinIsTerminal();
// Whether standard output (descriptor 1) is a terminal; the null device,
// files and pipes are not.
bool StdoutIsTerminal();

namespace detail {
void WriteProgress(std::string_view text);
lib::base::Status ValidatePaging(lib::cli::Command& cmd,
                                 std::initializer_list<std::string_view> names);
}  // namespace detail

// One progress line on standard error, in the muted style, in every output
// mode. The format carries no line break of its own.
template <class... A>
void Progressf(std::string_view format, const A&... args) {
  detail::WriteProgress(lib::base::Sprintf(format, args...));
}

// Checks the named whole-number flags that the user gave on the command
// line: each must be 1 or more ("--%s must be 1 or more, got %d"). Flags the
// command does not have, and flags left at their defaults, are skipped; the
// first failure ends the check.
//   TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
template <class... N>
lib::base::Status ValidatePaging(lib::cli::Command& cmd, const N&... names) {
  return detail::ValidatePaging(cmd, {std::string_view(names)...});
}

// Whether the command's "debug" flag reads true.
bool DebugFlag(lib::cli::Command& cmd);

// Turns the settings' Debug on when --debug is set; a false or absent flag
// never turns a stored setting off. For the start-up hook, after a
// successful load. `Settings` is the settings record (config::Config).
template <class Settings>
void ApplyGlobalFlags(lib::cli::Command& cmd, Settings& settings) {
  if (DebugFlag(cmd)) settings.Debug = true;
}

}  // namespace cliio
