// Running a command line: the built-in commands, the order of a run and
// shell completion.
#include <algorithm>

#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/cli/command.h"

namespace lib::cli {

using lib::base::Context;
using lib::base::Error;
using lib::base::Status;

using lib::base::Errorf;
using lib::base::HasPrefix;
using lib::base::Sprintf;

namespace detail {
// Adds the built-in commands to a root, runs a command line against the command tree, and answers
// shells that ask for completion candidates. A run resets flag values, finds the command, parses
// its flags, deals with help and version, validates, and only then calls the command's run
// function. Completion takes the same road: a script runs __complete, whose run function hands its
// words to Complete, and that resolves them from the root again and looks at flag definitions
// rather than parsed values. Commands are linked by plain pointers, and ownedChildren_ keeps alive
// the ones made here.
Command* FindNext(Command& c, const std::string& word);
}
using detail::FindNext;

namespace {

// The replacements run one after another on the growing text, so a placeholder inside the version
// string is replaced too. "{{.Name}} {{.Version}}" with name cli_demo and version 1.2 gives
// "cli_demo 1.2".
std::string ApplyVersionTemplate(const Command& root) {
  std::string out = lib::base::ReplaceAll(root.versionTemplate, "{{.Version}}", root.version);
  out = lib::base::ReplaceAll(out, "{{.Name}}", root.Name());
  return lib::base::ReplaceAll(out, "{{.DisplayName}}", root.Name());
}

}  // namespace

void Command::InitDefaultCommands() {
  // Only a root gets the built-ins, and the first call settles it: the flag is set before the
  // subcommand check, so a root that has no subcommands yet gets none from later calls either.
  if (defaultsAdded_ || parent_) return;
  defaultsAdded_ = true;
  if (!HasSubCommands()) return;
  std::string prog = Name();

  // A help command the program defined itself is kept; completion below is guarded the same way,
  // while __complete is added without such a check.
  if (!FindNext(*this, "help")) {
    auto help = std::make_unique<Command>("help [command]", "Help about any command");
    help->long_ = "Help provides help for any command in the application.\nSimply type " + prog +
                  " help [path to command] for full details.";
    help->groupID = helpGroup_;
    help->builtin = Builtin::Help;
    help->validArgsFunction = [](Command& c, const Args& args, std::string_view tc,
                                 CompDirective* d) {
      *d = CompDirective::NoFileComp;
      std::vector<std::string> out;
      // The words already typed are a path from the root, and the candidates are the children of
      // the command it leads to: "help project" with the prefix "l" offers list. An unknown path
      // offers nothing, and file names stay off because the directive is set first.
      auto found = c.Root().Find(args);
      if (!found) return out;
      for (Command* sub : found->first->Commands()) {
        if (sub->IsAvailableCommand() && HasPrefix(sub->Name(), tc)) out.push_back(sub->Name());
      }
      return out;
    };
    help->run = [](Command& c, const Args& args) -> Status {
      Command& root = c.Root();
      auto found = root.Find(args);
      if (!found) {
        std::string topics;
        for (const auto& a : args) topics += (topics.empty() ? "`" : " `") + a + "`";
        // For the words a and b the message reads "Unknown help topic [`a` `b`]". It goes to Err
        // with the usage text, but the status is still success.
        c.Err() << "Unknown help topic [" << topics << "]\n" << root.UsageText();
        return Status();
      }
      c.Out() << found->first->HelpText();
      return Status();
    };
    help->args = ArbitraryArgs();
    // AddCommand takes the plain pointer, so it must come before the move, which leaves help null.
    // The object itself stays at the same address.
    AddCommand(help.get());
    ownedChildren_.push_back(std::move(help));
  }

  if (!FindNext(*this, "completion")) {
    auto comp = std::make_unique<Command>(
        "completion", "Generate the autocompletion script for the specified shell");
    comp->long_ =
        "Generate the autocompletion script for " + prog +
        " for the specified shell.\nSee each sub-command's help for details on how to use "
        "the generated script.\n";
    comp->groupID = completionGroup_;
    comp->builtin = Builtin::Completion;
    comp->args = NoArgs();
    struct Shell {
      const char* name;
      std::string (*script)(std::string_view);
      const char* howto;
    };
    // @PROG@ stands for the program's name.
    static const Shell shells[] = {
        {"bash", BashCompletion,
         "To load completions in your current shell session:\n\n"
         "\tsource <(@PROG@ completion bash)\n"},
        {"zsh", ZshCompletion,
         "To load completions in your current shell session:\n\n"
         "\tsource <(@PROG@ completion zsh)\n\n"
         "The script needs zsh's completion system. In a shell where compinit has not\n"
         "run, the sourced script runs 'autoload -Uz compinit && compinit -i' first\n"
         "(-i leaves out insecure folders of $fpath instead of asking about them).\n\n"
         "To load completions in every new session, add the line above to ~/.zshrc,\n"
         "after your own compinit if it has one: a compinit that runs later drops\n"
         "what was registered before it.\n"},
        {"fish", FishCompletion,
         "To load completions in your current shell session:\n\n"
         "\t@PROG@ completion fish | source\n"},
        {"powershell", PowerShellCompletion,
         "To load completions in your current shell session:\n\n"
         "\t@PROG@ completion powershell | Out-String | Invoke-Expression\n"},
    };
    for (const Shell& sh : shells) {
      auto sub = std::make_unique<Command>(
          sh.name, std::string("Generate the autocompletion script for ") + sh.name);
      sub->long_ = std::string("Generate the autocompletion script for the ") + sh.name +
                   " shell.\n\n" + lib::base::ReplaceAll(sh.howto, "@PROG@", prog);
      sub->args = NoArgs();
      auto script = sh.script;
      // The script function is captured by value because the closure runs long after this loop.
      // The program name is read from the root at that time, unlike the one already written into
      // long_.
      sub->run = [script](Command& c, const Args&) -> Status {
        c.Out() << script(c.Root().Name());
        return Status();
      };
      comp->AddCommand(sub.get());
      comp->ownedChildren_.push_back(std::move(sub));
    }
    AddCommand(comp.get());
    ownedChildren_.push_back(std::move(comp));
  }

  // The protocol the completion scripts speak: candidates one a line, then
  // ":<directive>".
  auto proto =
      std::make_unique<Command>("__complete [command-line]",
                                "Request shell completion choices for the specified command-line");
  // Being hidden also keeps it out of the subcommands that Complete offers.
  proto->hidden = true;
  proto->builtin = Builtin::Completion;
  // The words belong to another command's line, so a flag such as --page must arrive here
  // untouched instead of being parsed as a flag of __complete.
  proto->disableFlagParsing = true;
  proto->args = ArbitraryArgs();
  proto->run = [](Command& c, const Args& args) -> Status {
    Args words = args;
    std::string toComplete;
    if (!words.empty()) {
      // The last word is the one being typed, and it may be empty: "project list --page" followed
      // by an empty word gives three finished words and an empty prefix.
      toComplete = words.back();
      words.pop_back();
    }
    CompDirective d = CompDirective::Default;
    auto out = c.Root().Complete(words, toComplete, &d);
    for (const auto& s : out) c.Out() << s << "\n";
    c.Out() << ":" << static_cast<int>(d) << "\n";
    return Status();
  };
  AddCommand(proto.get());
  ownedChildren_.push_back(std::move(proto));
}

std::vector<std::string> Command::Complete(const Args& words, std::string_view toComplete,
                                           CompDirective* directive) {
  std::vector<std::string> out;
  auto found = Find(words);
  if (!found) return out;
  Command* c = found->first;
  FlagSet& fs = c->AllFlags();
  const Args& rest = found->second;

  // A value for the flag just before the word being completed.
  if (!rest.empty()) {
    const std::string& prev = rest.back();
    // A word like --page=3 already carries its value, and "--" is no flag, so neither makes the
    // next word a flag's value.
    if (HasPrefix(prev, "-") && prev.find('=') == std::string::npos && prev != "--") {
      const Flag* f =
          HasPrefix(prev, "--") ? fs.Lookup(prev.substr(2)) : fs.ShorthandLookup(prev.substr(1, 1));
      // A boolean flag takes no separate value, so the word after it is completed as an ordinary
      // one.
      if (f && !f->value->IsBool()) {
        // The nearest command that registered a completion for this flag answers, searching from
        // the found command up to the root, but the function is handed the found command. If none
        // did, the result is empty and the directive is left as the caller set it.
        for (Command* p = c; p; p = p->parent_) {
          auto it = p->flagCompletions_.find(f->name);
          if (it != p->flagCompletions_.end()) return it->second(*c, rest, toComplete, directive);
        }
        return out;
      }
    }
  }
  if (HasPrefix(toComplete, "-")) {
    *directive = CompDirective::NoFileComp;
    for (Flag* f : fs.Sorted()) {
      if (f->hidden) continue;
      std::string longName = "--" + f->name;
      if (HasPrefix(longName, toComplete)) out.push_back(longName);
      // For a flag with both forms, such as --force and -f, the prefix "-" offers both while "--"
      // offers only the long one.
      if (!f->shorthand.empty() && toComplete.size() <= 2 &&
          HasPrefix("-" + f->shorthand, toComplete)) {
        out.push_back("-" + f->shorthand);
      }
    }
    return out;
  }
  auto positional = lib::cli::Args();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (!HasPrefix(rest[i], "-")) positional.push_back(rest[i]);
  }
  // Subcommands are offered only until a positional word is present, since after that the word
  // being typed can no longer name one.
  if (c->HasSubCommands() && positional.empty()) {
    *directive = CompDirective::NoFileComp;
    std::vector<Command*> subs = c->Commands();
    std::sort(subs.begin(), subs.end(),
              [](Command* a, Command* b) { return a->Name() < b->Name(); });
    for (Command* sub : subs) {
      // help is let through even if it does not count as available, though the hidden check below
      // still applies to it.
      if (!sub->IsAvailableCommand() && sub->Name() != "help") continue;
      if (sub->hidden) continue;
      if (HasPrefix(sub->Name(), toComplete)) out.push_back(sub->Name());
    }
  }
  for (const auto& v : c->validArgs) {
    if (HasPrefix(v, toComplete)) out.push_back(v);
  }
  if (c->validArgsFunction) {
    // The function's results are appended without a prefix check, so it has to filter by
    // toComplete itself. It can also replace the directive chosen above.
    auto more = c->validArgsFunction(*c, positional, toComplete, directive);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Every run starts from the defaults, so two runs in one process never share
// flag values. A child not made yet has its defaults.
void Command::ResetFlagsBelow() {
  flags_.ResetOwned();
  persistent_.ResetOwned();
  for (Command* sub : children_) {
    if (sub) sub->ResetFlagsBelow();
  }
}

Status Command::Execute(const Context& ctx, const std::vector<std::string>& argv) {
  // Called on a child, this still runs from the root, so argv must hold the full path of the
  // command.
  Command& root = Root();
  root.ctx_ = ctx;
  // The reset must come before parsing, or it would wipe the values just read. It covers the whole
  // tree because the command is not known yet.
  root.ResetFlagsBelow();
  auto found = root.Find(argv);
  if (!found) return found.error();
  Command* c = found->first;
  c->ctx_ = ctx;
  const Args& rest = found->second;

  if (!c->deprecated.empty()) {
    c->Err() << Sprintf("Command %q is deprecated, %s\n", c->Name(), c->deprecated);
  }
  std::string notices;
  auto parsed = c->disableFlagParsing ? lib::base::Result<ParseResult>(ParseResult{rest, -1})
                                      : ParseFlags(c->AllFlags(), rest, &notices);
  // Notices are printed before the parse result is looked at, so they appear even when parsing
  // failed.
  if (!notices.empty()) c->Err() << notices;
  if (!parsed) {
    // A group given a word it does not know: the word is the fault, not
    // the flags meant for the command the user had in mind.
    TRY(c->RejectUnknownWord(rest));
    return parsed.error();
  }

  bool help = !c->Runnable();
  // Changed alone is not enough, since --help=false also changes the flag. Help wins over version,
  // but a root that cannot run still answers --version, because that branch returns before help is
  // printed.
  if (c->AllFlags().Changed("help") && c->AllFlags().Lookup("help")->value->String() == "true") {
    help = true;
  } else if (!c->parent_ && !c->version.empty() && c->AllFlags().Changed("version") &&
             c->AllFlags().Lookup("version")->value->String() == "true") {
    c->Out() << ApplyVersionTemplate(*c);
    return Status();
  }
  // Help returns before the checks below, so it works with wrong arguments or missing required
  // flags.
  if (help) {
    c->Out() << c->HelpText();
    return Status();
  }

  TRY(c->ValidateArgs(parsed->args));
  // Only the nearest hook runs, from the command itself upwards; those of commands further up are
  // skipped. It comes after the argument check but before the flag checks, and its failure ends
  // the run.
  for (Command* p = c; p; p = p->parent_) {
    if (p->persistentPreRun) {
      Status s = p->persistentPreRun(*c, parsed->args);
      if (!s) return s;
      break;
    }
  }
  TRY(c->ValidateRequiredFlags());
  TRY(c->ValidateFlagGroups());
  return c->run(*c, parsed->args);
}

}  // namespace lib::cli
