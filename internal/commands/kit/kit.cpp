// The global flags and run state, command classes, common flags and output
// steps of the commands.

#include "internal/commands/kit/kit.h"

#include <algorithm>
#include <vector>

#include "lib/base/text.h"

namespace commands::kit {

// Holds what the commands share: flag values and run state in function-local statics, class bits
// stored as an annotation on each command, a blank-ID check wrapped around argument rules, and the
// registration of common flags. SetClasses writes the annotation and Classes reads it back by
// walking up the parents; the class predicates are thin calls over that walk. SetConfig has to run
// before GetConfig, which otherwise gives an empty state with neither settings nor error. Flags
// are bound to the caller's variables by pointer, so those must live as long as the command.
GlobalFlags& globals() {
  static GlobalFlags g;
  return g;
}

namespace {
RunState& runState() {
  static RunState s;
  return s;
}
constexpr const char* kClassAnnotation = "corvane.command-class";
}  // namespace

void SetConfig(std::shared_ptr<config::Config> cfg, lib::base::Error err) {
  // An error wins over settings passed along with it, so readers can take a non-null cfg as a
  // successful load.
  if (err) cfg = nullptr;
  runState() = RunState{std::move(cfg), std::move(err)};
}

RunState GetConfig() {
  // Returned by value: a later SetConfig does not change a state already fetched, though both
  // share one Config object.
  return runState();
}

// ---- run-state predicates

bool completionCommand(lib::cli::Command& cmd) {
  return HasClass(cmd, kCompletion);
}
bool environmentCreatingCommand(lib::cli::Command& cmd) {
  return HasClass(cmd, kEnvironmentCreating);
}
bool configCreatingCommand(lib::cli::Command& cmd) {
  return HasClass(cmd, kConfigCreating);
}
bool diagnosticCommand(lib::cli::Command& cmd) {
  return HasClass(cmd, kDiagnostic);
}

bool allowInsecureHTTP(lib::cli::Command& cmd, const config::Config* cfg) {
  // Asks whether the flag was given, not whether it is true, so an explicit false on the command
  // line beats a true in the settings.
  if (cmd.Root().PersistentFlags().Changed("allow-insecure-http")) {
    return globals().allowInsecureHTTP;
  }
  return cfg && cfg->AllowInsecureHTTP;
}

namespace {

// The placeholders of a use line's arguments, in order: "<chat-id>" gives
// "chat-id"; "[entry-id...]" and "<issue-id>..." repeat for the rest.
std::vector<std::string> argPlaceholders(const std::string& use) {
  std::vector<std::string> out;
  std::vector<std::string> words = lib::base::Fields(use);
  // Word 0 is the command's own name, so the arguments start at 1.
  for (size_t i = 1; i < words.size(); ++i) {
    std::string w = words[i];
    size_t open = w.find('<');
    size_t close = w.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
      // For "<issue-id>..." open is 0 and close is 9, so substr(1, 8) gives "issue-id" and the
      // dots after '>' fall away.
      out.push_back(w.substr(open + 1, close - open - 1));
    } else {
      // "[entry-id...]" becomes "entry-id..." here and "entry-id" after the cut at the dots; a
      // word made of brackets and dots alone leaves nothing and is skipped.
      w.erase(std::remove_if(w.begin(), w.end(), [](char c) { return c == '[' || c == ']'; }),
              w.end());
      if (size_t dots = w.find("..."); dots != std::string::npos) w.erase(dots);
      if (!w.empty()) out.push_back(w);
    }
  }
  return out;
}

// An ID placeholder: one of its words is "id" ("skill-id-or-name"), or it
// is a project (named by ID or name).
bool isIDPlaceholder(const std::string& p) {
  if (p == "project") return true;
  for (const std::string& word : lib::base::Split(p, "-")) {
    // Whole words are compared: "entry-id" matches, "grid" does not.
    if (word == "id") return true;
  }
  return false;
}

// A project named by ID or name: "project", "project-id-or-name".
bool isProjectPlaceholder(const std::string& p) {
  return p == "project" || lib::base::HasPrefix(p, "project-");
}

// "chat-id" reads "chat ID", "skill-id-or-name" "skill ID or name".
std::string describePlaceholder(const std::string& p) {
  std::vector<std::string> words = lib::base::Split(p, "-");
  for (std::string& w : words) {
    if (w == "id") w = "ID";
  }
  return lib::base::Join(words, " ");
}

// Only the commands made so far; the root readies those made later.
void refuseEmptyIDs(lib::cli::Command& cmd) {
  // Sub-commands come first because the return below would skip them when a group's own use line
  // has no ID.
  for (lib::cli::Command* c : cmd.MadeCommands()) refuseEmptyIDs(*c);
  std::vector<std::string> names = argPlaceholders(cmd.use);
  // Past this point names has at least one entry, which the names.size() - 1 in the new rule
  // relies on.
  if (std::none_of(names.begin(), names.end(), isIDPlaceholder)) return;
  lib::cli::ArgRule count = cmd.args;
  cmd.args = [count, names](const lib::cli::Command& c,
                            const lib::cli::Args& args) -> lib::base::Status {
    // The count rule keeps its precedence: a wrong number of arguments is reported before a blank
    // one.
    if (count) TRY(count(c, args));
    for (size_t i = 0; i < args.size(); ++i) {
      // Arguments beyond the last placeholder take its name: with names {"entry-id", "entry-id"}
      // the third argument has i = 2, and min(2, 1) picks the last.
      const std::string& name = names[std::min(i, names.size() - 1)];
      if (isIDPlaceholder(name) && lib::base::TrimSpace(args[i]).empty()) {
        // A project reference has its own refusal, the one its resolution gives.
        if (isProjectPlaceholder(name)) return lib::base::Errorf("no project given");
        return lib::base::Errorf("the %s is empty", describePlaceholder(name));
      }
    }
    return lib::base::Ok();
  };
}

}  // namespace

void RefuseEmptyIDs(lib::cli::Command& root) {
  // Starts at the children, so the root's own argument rule stays as it is.
  for (lib::cli::Command* c : root.Commands()) refuseEmptyIDs(*c);
}

void RefuseEmptyIDsFrom(lib::cli::Command& cmd) {
  refuseEmptyIDs(cmd);
}

lib::base::Status ValidateChoice(std::string_view flag, std::string_view value,
                                 const std::vector<std::string>& allowed) {
  // An empty allowed list refuses each value, with a message that ends after "one of: ".
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return lib::base::Ok();
  return lib::base::Errorf("%s must be one of: %s", flag, lib::base::Join(allowed, ", "));
}

void SetClasses(lib::cli::Command& cmd, unsigned classes) {
  // Annotations hold text, so the bits are stored in decimal: kConfigCreating | kDiagnostic is 2 +
  // 8, stored as "10". A second call replaces the first.
  cmd.annotations[kClassAnnotation] = std::to_string(classes);
}

unsigned Classes(lib::cli::Command& cmd) {
  for (lib::cli::Command* c = &cmd; c; c = c->Parent()) {
    // Built-in commands are tested at each step up, so a sub-command of completion gets the
    // completion classes too.
    if (c->builtin == lib::cli::Builtin::Help) return kEnvironmentCreating;
    if (c->builtin == lib::cli::Builtin::Completion) return kCompletion | kEnvironmentCreating;
    // False just for a root reached from one of its sub-commands, which keeps the root's classes
    // from spreading to the whole tree.
    if (c->HasParent() || c == &cmd) {
      auto it = c->annotations.find(kClassAnnotation);
      // The nearest annotation is taken whole, not merged with those above it; a stored "0"
      // therefore lets a command opt out of its parent's classes.
      if (it != c->annotations.end()) return static_cast<unsigned>(std::stoul(it->second));
    }
  }
  return 0;
}

void ForceFlag(lib::cli::Command& cmd, bool* force) {
  cmd.Flags().BoolVarP(force, "force", "f", false, kForceUsage);
}

void ForceFlagLong(lib::cli::Command& cmd, bool* force) {
  cmd.Flags().BoolVar(force, "force", false, kForceUsage);
}

void RequiredProjectFlag(lib::cli::Command& cmd, std::string* project) {
  // Registered first, since the flag must exist before it can be marked required.
  ProjectFlag(cmd, project, "Project ID or name (required)");
  (void)cmd.MarkFlagRequired("project");
}

void ProjectFlag(lib::cli::Command& cmd, std::string* project, std::string usage) {
  cmd.Flags().StringVarP(project, "project", "p", "", std::move(usage));
}

void RegisterPageFlags(lib::cli::Command& cmd, PageFlags* p, int perPageDefault) {
  cmd.Flags().IntVar(&p->page, "page", 1, "Page number");
  cmd.Flags().IntVar(&p->perPage, "per-page", perPageDefault, "Items per page");
  cmd.Flags().BoolVar(&p->all, "all", false,
                      "Fetch every page and aggregate the results (ignores --page)");
}

void RegisterWaitFlags(lib::cli::Command& cmd, WaitFlags* w, lib::base::Duration timeoutDefault,
                       std::string waitUsage, std::string timeoutUsage) {
  cmd.Flags().BoolVar(&w->wait, "wait", false, std::move(waitUsage));
  cmd.Flags().DurationVar(&w->timeout, "timeout", timeoutDefault, std::move(timeoutUsage));
}

lib::base::Status EmitDeleted(std::string_view thing, const std::string& id,
                              std::string_view successLine) {
  if (cliio::jsonOutput) {
    // The member name is built from thing: "key" gives "keyId".
    return cliio::EmitJSON(
        cliio::Object().Set(std::string(thing) + "Id", id).Set("status", "deleted"));
  }
  cliio::PrintSuccess(successLine);
  return lib::base::Ok();
}

}  // namespace commands::kit
