// The pieces the skill and AGENTS.md commands share: the retired flags and
// the sources of a body.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/skillscmd/commands.h"
#include "lib/base/text.h"
#include "lib/sys/fs.h"

namespace commands::skillscmd {

namespace {

using lib::base::Errorf;
using lib::base::Wrapf;

// Decides two things for the sub-commands: whether a retired flag was given, and which text is the
// body. A command registers its retired flag while it is built and calls retiredFlagError first in
// its run; the variables here only give those flags a place to store their value. resolveBody
// takes one source, in the order --body, named file, standard input, and ends in an error when the
// last of them has nothing to give.
std::string availability;
bool alwaysOn = false;

// Standard input counts as a terminal when it is a character device; when
// its kind cannot be told it does not.
bool isTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

}  // namespace

void addAvailabilityFlag(lib::cli::Command& cmd) {
  cmd.Flags().StringVar(&availability, "availability", "", "");
  (void)cmd.Flags().MarkHidden("availability");
}

void addAlwaysOnFlag(lib::cli::Command& cmd) {
  // retiredFlagError asks whether the flag was given, not what it holds, so --always-on=false is
  // refused too.
  cmd.Flags().BoolVar(&alwaysOn, "always-on", false, "");
  (void)cmd.Flags().MarkHidden("always-on");
}

lib::base::Status retiredFlagError(lib::cli::Command& cmd) {
  // Lookup guards Changed because a command has just one of the two flags: add has --always-on,
  // list and update have --availability.
  if (cmd.Flags().Lookup("always-on") && cmd.Changed("always-on")) {
    return Errorf(
        "--always-on is gone: instructions that apply to every agent are now AGENTS.md; write "
        "them with 'corvane skills instructions set'");
  }
  if (cmd.Flags().Lookup("availability") && cmd.Changed("availability")) {
    if (availability == "disabled") {
      return Errorf(
          "--availability disabled is gone: use --disabled (list, add) or --disable (update)");
    }
    if (availability == "always_on") {
      return Errorf(
          "--availability always_on is gone: instructions that apply to every agent are now "
          "AGENTS.md; write them with 'corvane skills instructions set'");
    }
    if (availability == "on_demand") {
      return Errorf(
          "--availability on_demand is gone: every skill is on demand now, so use --enabled "
          "(list) or --enable (update)");
    }
    return Errorf(
        "--availability is gone: skills are on demand and either enabled or not; use "
        "--enabled/--disabled on list, --enable/--disable on update");
  }
  return lib::base::Ok();
}

lib::base::Result<std::string> readBodyFile(const lib::base::Context& ctx,
                                            const std::string& path) {
  return Wrapf(cliio::ReadInputFile(ctx, path), "failed to read body file: %w");
}

lib::base::Result<std::string> resolveBody(const lib::base::Context& ctx, const std::string& body,
                                           const std::string& bodyFile) {
  // An empty --body counts as not given, so `--body "" --body-file notes.md` reads the file
  // instead of reporting a clash.
  if (!body.empty()) {
    if (!bodyFile.empty()) return Errorf("--body and --body-file are mutually exclusive");
    return body;
  }
  if (!bodyFile.empty() && bodyFile != "-") return readBodyFile(ctx, bodyFile);
  // "-" asks for standard input outright and reads it even at a terminal; without it a terminal is
  // skipped, so the command does not sit waiting for typed text.
  if (bodyFile == "-" || !isTerminal(cliio::StdinFd())) {
    std::string in = TRY(Wrapf(cliio::ReadStdin(ctx), "failed to read body from stdin: %w"));
    // Trimming serves the test only: " \n\t\n" falls through to the error, while "# Piped\nbody\n"
    // is returned with its last newline.
    if (!lib::base::TrimSpace(in).empty()) return in;
  }
  return Errorf("a body is required: use --body, --body-file, or pipe it on stdin");
}

std::string enabledBadge(bool enabled) {
  return enabled ? cliio::SuccessStyle.Render("on-demand") : cliio::MutedStyle.Render("disabled");
}

}  // namespace commands::skillscmd
