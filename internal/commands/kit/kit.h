#pragma once

// What every command repeats, written once: the global flags and the run
// state of the shell, the command classes of the start-up hook, the common
// flags with their help texts, and the output steps (JSON or text, deletion
// results, web links).
//
//   auto* c = new lib::cli::Command("delete <key-id>", "Delete a Git key");
//   kit::ForceFlag(*c, &opts->force);
//   c->run = [opts](lib::cli::Command& cmd, const lib::cli::Args& args) -> lib::base::Status {
//     ...
//     return kit::EmitDeleted("key", id, lib::base::Sprintf("Key '%s' deleted.", name));
//   };

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cliio/cliio.h"
#include "internal/config/config.h"
#include "internal/corvane/pager.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::kit {

// ---- the global flags and the run state

// The values of the six global flags of the root command.
struct GlobalFlags {
  bool debug = false;
  std::string configFile;
  std::string outputFormat;
  bool allowInsecureHTTP = false;
  std::string sslCertFile;
  bool sslVerify = true;
};
GlobalFlags& globals();

// The settings the start-up hook loaded, or the load error.
struct RunState {
  std::shared_ptr<config::Config> cfg;  // null when the load failed
  lib::base::Error err;
};
void SetConfig(std::shared_ptr<config::Config> cfg, lib::base::Error err);
RunState GetConfig();

// ---- command classes: how the start-up hook treats a command

enum CommandClass : unsigned {
  kCompletion = 1,           // shell completion: the hook does nothing
  kConfigCreating = 2,       // writes settings: runs with broken or missing ones
  kEnvironmentCreating = 4,  // runs before any environment exists
  kDiagnostic = 8,           // reports on the settings: their faults are warnings
};
// Gives the command (and, unless it is the root, its sub-commands) classes.
void SetClasses(lib::cli::Command& cmd, unsigned classes);
// The classes of the command: its own, else the nearest ancestor's (the
// root's apply to the root alone); the built-in help command is
// environment-creating and the completion commands are completion ones.
unsigned Classes(lib::cli::Command& cmd);
inline bool HasClass(lib::cli::Command& cmd, CommandClass c) {
  return (Classes(cmd) & c) != 0;
}

// ---- run-state predicates: what the start-up hook and the commands it
// relaxes ask of a command and of the settings

// The command classes one at a time.
bool completionCommand(lib::cli::Command& cmd);
bool environmentCreatingCommand(lib::cli::Command& cmd);
bool configCreatingCommand(lib::cli::Command& cmd);
bool diagnosticCommand(lib::cli::Command& cmd);

// --allow-insecure-http when given, else the settings' value (false without).
bool allowInsecureHTTP(lib::cli::Command& cmd, const config::Config* cfg);

// ---- arguments

// Gives every command below root whose use line names an ID argument
// ("get <chat-id>", "pull <project>", "validate <entry-id> [entry-id...]") a
// check after its count rule: an ID given as empty (or blank) text fails
// with "the chat ID is empty" (a project with "no project given") before
// anything is sent, where it would have gone out as an empty path segment.
void RefuseEmptyIDs(lib::cli::Command& root);
// The same for `cmd` and every command below it (a top-level command made
// after the root).
void RefuseEmptyIDsFrom(lib::cli::Command& cmd);

// "<flag> must be one of: a, b" unless the value is one of the allowed ones
// exactly (letter case counts); the caller decides whether an empty value
// is tested at all.
lib::base::Status ValidateChoice(std::string_view flag, std::string_view value,
                                 const std::vector<std::string>& allowed);

// ---- common flags, with their help texts

inline constexpr const char* kForceUsage =
    "Authorise the action without a prompt (needed in JSON mode or with no terminal; pass it "
    "only once the user has confirmed)";

// --force/-f.
void ForceFlag(lib::cli::Command& cmd, bool* force);
// --force without a shorthand.
void ForceFlagLong(lib::cli::Command& cmd, bool* force);

// --project/-p, "Project ID or name (required)", marked required.
void RequiredProjectFlag(lib::cli::Command& cmd, std::string* project);
// --project/-p with a usage text of the command's own, not required.
void ProjectFlag(lib::cli::Command& cmd, std::string* project, std::string usage);

// --page (1), --per-page (20 unless given), --all.
struct PageFlags {
  int page = 1;
  int perPage = 20;
  bool all = false;
};
void RegisterPageFlags(lib::cli::Command& cmd, PageFlags* p, int perPageDefault = 20);
// The page to ask first: 1 with --all, else --page.
inline int FirstPage(const PageFlags& p) {
  return p.all ? 1 : p.page;
}

// One page of a listing (--page), or with --all every page combined.
template <class R, class Fetch>
lib::base::Result<R> FetchListing(const PageFlags& p, Fetch&& fetch) {
  if (p.all) return corvane::FetchAllPages<R>(fetch);
  return fetch(int64_t{p.page});
}

// --wait and --timeout with the command's own texts and default.
struct WaitFlags {
  bool wait = false;
  lib::base::Duration timeout{};
};
void RegisterWaitFlags(lib::cli::Command& cmd, WaitFlags* w, lib::base::Duration timeoutDefault,
                       std::string waitUsage,
                       std::string timeoutUsage =
                           "Maximum time to wait with --wait (exit code 6 "
                           "on expiry)");

// ---- output

// JSON mode: the value as the one document; text mode: text().
template <class T, class Text>
lib::base::Status Emit(const T& value, Text&& text) {
  if (cliio::jsonOutput) return cliio::EmitJSON(value);
  text();
  return lib::base::Ok();
}

// As Emit, with the object's page in the web interface: "webUrl" last in
// JSON; in text mode text() then the "Web UI" row (when there is a page).
template <class T, class Text>
lib::base::Status EmitWithWebURL(const T& value, const std::string& webURL, Text&& text) {
  if (cliio::jsonOutput) return cliio::EmitJSONWithWebURL(value, webURL);
  text();
  cliio::PrintWebURL(webURL);
  return lib::base::Ok();
}

// "Page n of m (t total)", muted, unless --all combined the pages.
template <class R>
void PrintPageTotals(const R& page, bool all) {
  if (all) return;
  cliio::PrintMuted(
      lib::base::Sprintf("Page %d of %d (%d total)", page.Page, page.TotalPages, page.TotalDocs));
}

// The result of a deletion: {"<thing>Id": id, "status": "deleted"} in JSON
// (members in name order), else successLine through PrintSuccess.
lib::base::Status EmitDeleted(std::string_view thing, const std::string& id,
                              std::string_view successLine);

// A deletion the user confirms: the prompt's warning, the progress line
// (none when empty) and the result EmitDeleted reports.
struct Deletion {
  std::string_view thing;
  std::string id;
  std::string reason;
  std::string progress;
  std::string success;
};

// Asks (unless force), announces, runs del() and reports the deletion; a
// refusal calls nothing and a failed del() reports nothing.
template <class Delete>
lib::base::Status ConfirmedDelete(const lib::base::Context& ctx, bool force, const Deletion& d,
                                  Delete&& del) {
  TRY(cliio::ConfirmDestructive(ctx, force, d.reason));
  if (!d.progress.empty()) cliio::Progressf("%s", d.progress);
  TRY(del());
  return EmitDeleted(d.thing, d.id, d.success);
}

}  // namespace commands::kit
