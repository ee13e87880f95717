// git run from an argument vector with what a checkout could make it run
// turned off, and the readers of its output.

#include "lib/sys/git.h"

#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace lib::sys {

using lib::base::Context;
using lib::base::Error;
using lib::base::Result;

// Builds the command with the fixed options ahead of the caller's arguments, since git accepts
// them only before the sub-command. The loop skips leading -C and -c pairs to find it: for {"-C",
// "/repo", "diff"} it stops at index 2.
Command GitCommand(std::vector<std::string> args) {
  std::vector<std::string> all = {"--no-pager", "-c", "core.fsmonitor=false", "-c",
                                  "core.hooksPath=/dev/null"};
  // The sub-command follows git's own leading options.
  size_t sub = 0;
  while (sub + 1 < args.size() && (args[sub] == "-C" || args[sub] == "-c")) sub += 2;
  for (size_t i = 0; i < args.size(); ++i) {
    all.push_back(std::move(args[i]));
    // The argument has been moved out of args by now, so the test reads it from its new place. The
    // two flags go right after "diff", ahead of any revisions or paths.
    if (i == sub && all.back() == "diff") {
      all.push_back("--no-ext-diff");
      all.push_back("--no-textconv");
    }
  }
  Command c("git", std::move(all));
  c.stdinMode = Stdin::Null;
  // Paths are matched literally, so a file name containing '*' or a leading ':' selects only
  // itself.
  c.env = {"GIT_LITERAL_PATHSPECS=1"};
  return c;
}

lib::base::Result<std::string> RunGit(const Context& ctx, std::vector<std::string> args,
                                      const std::string& dir, std::vector<std::string> env) {
  Command c = GitCommand(std::move(args));
  c.dir = dir;
  c.env.insert(c.env.end(), env.begin(), env.end());
  auto out = Run(ctx, c);
  if (out.ok()) return std::move(out->out);
  // Killed because the run ended: "signal: killed" would read as a crash.
  if (lib::base::Is(out.error(), lib::base::ErrCanceled)) {
    return Error::Wrap("git was stopped because the command was cancelled", {out.error()});
  }
  if (lib::base::Is(out.error(), lib::base::ErrDeadlineExceeded)) {
    return Error::Wrap("git was stopped because the command ran out of time", {out.error()});
  }
  // Only a real exit status gets git's own message added; other failures go back unchanged. Of the
  // error output just the first line is kept, so "fatal: x\nhint: y\n" adds "fatal: x".
  const ExitError* x = lib::base::As<ExitError>(out.error());
  if (x == nullptr || x->exitCode < 0) return out.error();
  std::string_view reason = x->err;
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.remove_suffix(1);
  if (size_t nl = reason.find('\n'); nl != std::string_view::npos) reason = reason.substr(0, nl);
  if (reason.empty()) return out.error();
  return Error::Wrap(out.error().Text() + ": " + std::string(reason), {out.error()});
}

std::vector<std::string> SplitNUL(std::string_view out) {
  std::vector<std::string> names;
  // The length is given because a view made from the bare literal would be empty. Output "a\0b\0"
  // splits into "a", "b" and an empty tail, which is dropped.
  for (std::string& s : lib::base::Split(out, std::string_view("\0", 1))) {
    if (!s.empty()) names.push_back(std::move(s));
  }
  return names;
}

std::vector<StatusEntry> ReadStatusZ(const std::vector<std::string>& names) {
  std::vector<StatusEntry> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& e = names[i];
    // An entry is two status letters, a space and a path, so three bytes or fewer carry no path.
    if (e.size() <= 3) continue;
    const char x = e[0], y = e[1];
    if (x == '!' && y == '!') continue;
    StatusEntry s{x, y, e.substr(3), ""};
    // A rename or copy puts its source path in the next element. Taking it here with ++i keeps the
    // loop from reading it as an entry: "R  new", "old" becomes one entry with from "old".
    if ((x == 'R' || x == 'C') && i + 1 < names.size()) s.from = names[++i];
    out.push_back(std::move(s));
  }
  return out;
}

std::string GitValue(std::string out) {
  // Removes one newline only, the one git adds, because a path may itself end in a newline.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Result<std::string> Git::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> all;
  if (!dir.empty()) all = {"-C", dir};
  all.insert(all.end(), args.begin(), args.end());
  auto out = RunGit(*ctx, std::move(all));
  if (!out.ok() && nameFailedCommand) {
    // The message shows the caller's arguments without the added -C, and %w keeps the cause
    // reachable for Is and As.
    return lib::base::Errorf("git %s failed: %w", lib::base::Join(args, " "), out.error());
  }
  return out;
}

Result<std::vector<std::string>> Git::List(const std::vector<std::string>& args) const {
  return SplitNUL(TRY(Run(args)));
}

Result<std::string> Git::Value(const std::vector<std::string>& args) const {
  return GitValue(TRY(Run(args)));
}

Result<GitCheckout> FindGitCheckout(const Git& git) {
  GitCheckout co;
  co.top = TRY(git.Value({"rev-parse", "--show-toplevel"}));
  // The prefix is empty when git runs at the top of the checkout, which is a valid result and not
  // a failure.
  co.prefix = TRY(git.Value({"rev-parse", "--show-prefix"}));
  return co;
}

}  // namespace lib::sys
