#pragma once

// A tree of commands with flags, help, suggestions and shell completion.
//
// Order of one run (Execute): find the command from the words; parse its
// flags; --help/-h (and --version/-v on the root) end the run; the argument
// rule; the root's persistent pre-run hook; required flags; flag groups; the
// action. Nothing is printed for a failure: every error is returned.

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/cli/flags.h"

namespace lib::cli {

class Command;
using Args = std::vector<std::string>;
using Action = std::function<lib::base::Status(Command& cmd, const Args& args)>;
using ArgRule = std::function<lib::base::Status(const Command& cmd, const Args& args)>;

ArgRule NoArgs();
ArgRule ArbitraryArgs();
ArgRule ExactArgs(int n);
ArgRule MinimumNArgs(int n);
ArgRule MaximumNArgs(int n);
ArgRule RangeArgs(int min, int max);

// Completion candidates for a command's positional arguments or a flag's value.
enum class CompDirective { Default = 0, NoFileComp = 4 };
using CompleteFunc = std::function<std::vector<std::string>(
    Command& cmd, const Args& args, std::string_view toComplete, CompDirective* directive)>;

// The commands the tree adds of its own.
enum class Builtin { None, Help, Completion };

struct Group {
  std::string id;
  std::string title;
};

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string shortHelp)
      : use(std::move(use)), short_(std::move(shortHelp)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // ---- description
  std::string use;  // "get <id>": the first word is the name
  std::string short_;
  std::string long_;
  std::string example;
  std::vector<std::string> aliases;
  std::string groupID;
  std::map<std::string, std::string> annotations;
  bool hidden = false;
  // Every word after the command is an argument; flags are not parsed.
  bool disableFlagParsing = false;
  std::string deprecated;   // non-empty: the command prints a notice when run
  ArgRule args;             // none: arbitrary arguments (the root refuses unknown words)
  Action run;               // none: the command shows its help
  Action persistentPreRun;  // honoured on the root only
  // On the root: runs before any usage listing is made, for texts that need
  // the whole tree.
  std::function<void(Command& root)> beforeUsage;
  std::string version;  // on the root: enables --version
  std::string versionTemplate = "{{.Name}} version {{.Version}}\n";
  CompleteFunc validArgsFunction;
  std::vector<std::string> validArgs;
  // Set on the built-in help command and the completion commands.
  Builtin builtin = Builtin::None;

  // ---- tree
  Command& AddCommand(Command* child);
  // A child that is made only when something needs it: a run that names it
  // (by `name` or one of `aliases`, which must be the made command's), or
  // anything that walks the children (help, completion, suggestions), which
  // makes them all. It keeps its place among the children either way.
  using Factory = std::function<Command&()>;
  void AddLazyCommand(std::string name, std::vector<std::string> aliases, Factory make);
  // Sub-commands that `add` adds (with AddCommand) the first time anything
  // needs one: a run that names one of them, or anything that walks the
  // children. A group shown in its parent's help is made without them.
  void AddCommandsLater(std::function<void(Command&)> add);
  // On the root: runs on each command made later below it (a lazy child, or
  // one added by AddCommandsLater), once it has its parent and before
  // anything uses it.
  std::function<void(Command&)> onMade;
  template <class... C>
  void AddCommands(C*... c) {
    (AddCommand(c), ...);
  }
  void AddGroup(std::string id, std::string title);
  const std::vector<Group>& Groups() const { return groups_; }
  bool ContainsGroup(std::string_view id) const;
  // The built-in help and completion commands go into these groups.
  void SetHelpCommandGroupID(std::string id) { helpGroup_ = std::move(id); }
  void SetCompletionCommandGroupID(std::string id) { completionGroup_ = std::move(id); }
  // Every child, in the order added; lazy ones are made first.
  const std::vector<Command*>& Commands() const;
  // The children made so far, in the order added; makes none.
  std::vector<Command*> MadeCommands() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  bool HasParent() const { return parent_ != nullptr; }
  bool HasSubCommands() const { return !children_.empty() || later_ != nullptr; }
  bool HasAvailableSubCommands() const;
  bool IsAvailableCommand() const;

  std::string Name() const;
  std::string CommandPath() const;  // "corvane project list"
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasAlias(std::string_view name) const;

  // ---- flags
  FlagSet& Flags() { return flags_; }  // local flags
  FlagSet& PersistentFlags() { return persistent_; }
  // Every flag that applies to this command: local, its own persistent ones
  // and those inherited from its ancestors; a local flag shadows an inherited
  // one of the same name. Valid after the command was found for a run.
  FlagSet& AllFlags();
  const Flag* LookupFlag(std::string_view name);
  bool Changed(std::string_view name);
  lib::base::Status MarkFlagRequired(std::string_view name);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  void MarkFlagsRequiredTogether(std::vector<std::string> names);
  void MarkFlagsOneRequired(std::vector<std::string> names);
  // Value candidates for one flag in shell completion.
  void RegisterFlagCompletionFunc(std::string flag, CompleteFunc f);

  // ---- running
  // Runs the tree on `argv` (without the program name). Call on the root.
  lib::base::Status Execute(const lib::base::Context& ctx, const std::vector<std::string>& argv);
  const lib::base::Context& Ctx() const { return ctx_; }
  void SetContext(lib::base::Context ctx) { ctx_ = std::move(ctx); }
  // Finds the command that `argv` names, and the words left for it.
  lib::base::Result<std::pair<Command*, Args>> Find(const std::vector<std::string>& argv);
  // The words that run this command again as it was given, once a run has
  // found it: its path, `args`, then every flag set on the command line in
  // its long form (its own flags in the order they were added, then the
  // inherited ones). `set` gives flags the value to have in them, added
  // where not given; a switch set to "true" stands alone. Arguments that
  // look like flags come last, after "--".
  std::vector<std::string> RerunWords(
      const Args& args, const std::vector<std::pair<std::string, std::string>>& set = {});

  std::ostream& Out();
  std::ostream& Err();
  void SetOut(std::ostream* o) { out_ = o; }
  void SetErr(std::ostream* e) { err_ = e; }

  // ---- help
  std::string HelpText();   // long (or short) help, then the usage
  std::string UsageText();  // "Usage:" ... as help shows it
  // Suggestions of sub-command names for a mistyped word.
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;
  int suggestionsMinimumDistance = 2;

 private:
  friend struct Runner;
  friend Command* FindChild(Command& c, const std::string& word);
  Command* MakeChild(size_t slot);
  void AddLater() const;
  void Made(Command& child);
  void ResetFlagsBelow();
  void EnsureHelpFlag();
  void BuildAllFlags();
  lib::base::Status ValidateArgs(const Args& args);
  // The error for a group given a word that names none of its
  // sub-commands; nothing for any other command or words.
  lib::base::Status RejectUnknownWord(const Args& rest);
  lib::base::Status ValidateRequiredFlags();
  lib::base::Status ValidateFlagGroups();
  void InitDefaultCommands();
  std::vector<std::string> Complete(const Args& words, std::string_view toComplete,
                                    CompDirective* directive);

  struct Lazy {
    size_t slot;
    std::string name;
    std::vector<std::string> aliases;
    Factory make;  // empty once made
  };
  // A lazy child's slot holds nullptr until it is made; Commands() makes
  // them, so these change under a const call.
  mutable std::vector<Command*> children_;
  mutable std::vector<Lazy> lazy_;
  mutable std::function<void(Command&)> later_;
  std::vector<std::unique_ptr<Command>> ownedChildren_;
  std::vector<Group> groups_;
  std::string helpGroup_, completionGroup_;
  Command* parent_ = nullptr;
  FlagSet flags_;
  FlagSet persistent_;
  std::unique_ptr<FlagSet> all_;
  std::vector<std::string> required_;
  std::vector<std::vector<std::string>> exclusive_, together_, oneRequired_;
  std::map<std::string, CompleteFunc> flagCompletions_;
  bool helpFlag_ = false, versionFlag_ = false;
  bool helpValue_ = false, versionValue_ = false;
  bool defaultsAdded_ = false;
  lib::base::Context ctx_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Levenshtein distance, optionally ignoring letter case.
int Levenshtein(std::string_view a, std::string_view b, bool ignoreCase);

// The word as a POSIX shell (dash included) reads it back: bare when it is
// made of characters no shell treats specially, else single-quoted, line
// breaks and tabs inside the quotes as they are. Bytes a terminal would act
// on or cannot show (other control characters, invalid UTF-8) are never
// written raw: each run of them is made by "$(printf '\ooo...')" between
// the quoted parts.
std::string ShellQuote(std::string_view word);
// The words quoted, joined by spaces.
std::string ShellLine(const std::vector<std::string>& words);

// The shell scripts of the completion command.
std::string BashCompletion(std::string_view program);
std::string ZshCompletion(std::string_view program);
std::string FishCompletion(std::string_view program);
std::string PowerShellCompletion(std::string_view program);

}  // namespace lib::cli
