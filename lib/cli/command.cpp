// The command tree: finding a command, the order of a run, help and suggestions.

#include "lib/cli/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace lib::cli {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::TrimRight;

// ---- argument rules

ArgRule NoArgs() {
  // Names just the first surplus word, in the wording of an unknown command, because a stray word
  // after a command without arguments is often meant as a subcommand.
  return [](const Command& cmd, const Args& args) -> Status {
    if (!args.empty()) {
      return Errorf("unknown command %q for %q", args[0], cmd.CommandPath());
    }
    return Ok();
  };
}
ArgRule ArbitraryArgs() {
  // Not the same as having no rule: a rule that is set, even this one, makes RejectUnknownWord
  // step aside, so a command with children then accepts words it does not know.
  return [](const Command&, const Args&) { return Ok(); };
}
ArgRule ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return Errorf("accepts %d arg(s), received %d", n, args.size());
    }
    return Ok();
  };
}
ArgRule MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    // The size is cast so that the comparison is signed; against an unsigned size, a negative `n`
    // would turn into a huge minimum.
    if (static_cast<int>(args.size()) < n) {
      return Errorf("requires at least %d arg(s), only received %d", n, args.size());
    }
    return Ok();
  };
}
ArgRule MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) > n) {
      return Errorf("accepts at most %d arg(s), received %d", n, args.size());
    }
    return Ok();
  };
}
ArgRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Status {
    int n = static_cast<int>(args.size());
    // Both bounds are included: RangeArgs(1, 2) accepts one or two and refuses three.
    if (n < min || n > max) {
      return Errorf("accepts between %d and %d arg(s), received %d", min, max, n);
    }
    return Ok();
  };
}

// ---- tree

Command& Command::AddCommand(Command* child) {
  // Only the pointer is kept, so the child must outlive its use in the tree. onMade is not told
  // here; AddLater reports the children that its function adds.
  child->parent_ = this;
  children_.push_back(child);
  return *child;
}

void Command::AddLazyCommand(std::string name, std::vector<std::string> aliases, Factory make) {
  // The slot is the index the null placeholder is about to take, so the record has to be made
  // before the push. The placeholder keeps the child's place among its siblings, and code that
  // walks children_ directly must expect nulls.
  lazy_.push_back({children_.size(), std::move(name), std::move(aliases), std::move(make)});
  children_.push_back(nullptr);
}

Command* Command::MakeChild(size_t slot) {
  // A filled slot is returned as it is, which is why a factory runs at most once.
  if (Command* made = children_[slot]) return made;
  for (Lazy& l : lazy_) {
    if (l.slot != slot) continue;
    // The factory is moved out before it is called, and `l` is not touched afterwards: a factory
    // that adds lazy commands here may make lazy_ reallocate.
    Factory make = std::move(l.make);
    l.make = nullptr;
    Command& child = make();
    // Parent and slot are set before Made, so the onMade hook sees a child that is already in its
    // place and has its full path.
    child.parent_ = this;
    children_[slot] = &child;
    Made(child);
    return &child;
  }
  return nullptr;
}

void Command::AddCommandsLater(std::function<void(Command&)> add) {
  // Holds a single function: a second call before the first has run replaces it.
  later_ = std::move(add);
}

void Command::AddLater() const {
  if (!later_) return;
  auto* self = const_cast<Command*>(this);
  // Taken out and cleared before it runs, so that a lookup made by `add` on this same command does
  // not start it again.
  auto add = std::move(later_);
  later_ = nullptr;
  size_t before = children_.size();
  add(*self);
  // Reports only what `add` appended. Null slots are lazy children, which MakeChild reports once
  // they are made.
  for (size_t i = before; i < children_.size(); ++i) {
    if (children_[i]) self->Made(*children_[i]);
  }
}

void Command::Made(Command& child) {
  // The hook is looked up on the topmost command, so a child made before this branch is attached
  // is reported to the branch's own top.
  Command& root = Root();
  if (root.onMade) root.onMade(child);
}

const std::vector<Command*>& Command::Commands() const {
  // Completes the tree first: the late function runs, then the factories, so the returned list has
  // no null left in it. That can be costly; FindChild makes just one child, and MadeCommands makes
  // none.
  AddLater();
  auto* self = const_cast<Command*>(this);
  for (const Lazy& l : lazy_) self->MakeChild(l.slot);
  return children_;
}

std::vector<Command*> Command::MadeCommands() const {
  std::vector<Command*> made;
  for (Command* c : children_) {
    if (c) made.push_back(c);
  }
  return made;
}

void Command::AddGroup(std::string id, std::string title) {
  groups_.push_back({std::move(id), std::move(title)});
}

bool Command::ContainsGroup(std::string_view id) const {
  return std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.id == id; });
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::Name() const {
  // `use` may go on with placeholders: "get <id>" gives "get".
  size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  // Built from names, so a command reached by the alias "proj" still reads "app project".
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  // A command without an action counts if something below it does. Runnable is asked first because
  // the other question makes the lazy children.
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  const std::vector<Command*>& children = Commands();
  return std::any_of(children.begin(), children.end(),
                     [](Command* c) { return c->IsAvailableCommand(); });
}

std::string Command::UseLine() const {
  // Keeps the whole of `use` for this command but only names for its ancestors, as in "app project
  // get <id> [flags]".
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  auto* self = const_cast<Command*>(this);
  if (self->AllFlags().HasAvailableFlags() && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

// ---- flags

void Command::EnsureHelpFlag() {
  // A "help" flag the command defined itself is left alone; the mark is set either way, so this is
  // decided once.
  if (!helpFlag_ && !flags_.Lookup("help")) {
    std::string name = Name().empty() ? "this command" : Name();
    flags_.BoolVarP(&helpValue_, "help", "h", false, "help for " + name);
  }
  helpFlag_ = true;
  if (!parent_ && !version.empty() && !versionFlag_ && !flags_.Lookup("version")) {
    std::string name = Name().empty() ? "this command" : Name();
    flags_.BoolVarP(&versionValue_, "version", "v", false, "version for " + name);
    versionFlag_ = true;
  }
}

void Command::BuildAllFlags() {
  // The help flag has to exist before the flags are gathered, or it would be missing from the set.
  EnsureHelpFlag();
  all_ = std::make_unique<FlagSet>();
  // Own flags go in first, then the persistent ones from here up to the root; with this order a
  // local --config wins over the root's. The set shares the Flag objects, so a value or `changed`
  // mark is seen from either side.
  for (Flag* f : flags_.Sorted()) all_->AddShared(f);
  for (Command* c = this; c; c = c->parent_) {
    for (Flag* f : c->persistent_.Sorted()) all_->AddShared(f);
  }
}

FlagSet& Command::AllFlags() {
  // Built on first use and kept, so a flag defined later is not seen until the set is built again.
  if (!all_) BuildAllFlags();
  return *all_;
}

const Flag* Command::LookupFlag(std::string_view name) {
  return AllFlags().Lookup(name);
}

bool Command::Changed(std::string_view name) {
  const Flag* f = LookupFlag(name);
  // Inherited flags count too; an unknown name reads as not changed.
  return f && f->changed;
}

Status Command::MarkFlagRequired(std::string_view name) {
  // Looks only at this command's own sets: the flag must be defined first, and on the command that
  // defines it.
  if (!flags_.Lookup(name) && !persistent_.Lookup(name)) {
    return Errorf("no such flag -%s", name);
  }
  required_.emplace_back(name);
  return Ok();
}
void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  // The names are not checked against the flags here, unlike in MarkFlagRequired.
  exclusive_.push_back(std::move(names));
}
void Command::MarkFlagsRequiredTogether(std::vector<std::string> names) {
  together_.push_back(std::move(names));
}
void Command::MarkFlagsOneRequired(std::vector<std::string> names) {
  oneRequired_.push_back(std::move(names));
}
void Command::RegisterFlagCompletionFunc(std::string flag, CompleteFunc f) {
  flagCompletions_[std::move(flag)] = std::move(f);
}

std::ostream& Command::Out() {
  for (Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}
std::ostream& Command::Err() {
  for (Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return std::cerr;
}

// ---- suggestions

int Levenshtein(std::string_view a, std::string_view b, bool ignoreCase) {
  const std::string x = ignoreCase ? lib::base::ToLower(a) : std::string(a);
  const std::string y = ignoreCase ? lib::base::ToLower(b) : std::string(b);
  // Two rows are enough: prev[j] is the distance from the first i-1 bytes of x to the first j
  // bytes of y, and cur is the row for i.
  std::vector<int> prev(y.size() + 1), cur(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      int cost = x[i - 1] == y[j - 1] ? 0 : 1;
      // The cheapest of dropping a byte, inserting one, or replacing one, which is free if they
      // are equal. "projetc" against "project" costs two replacements, so 2.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row ends up in prev, so the result is read from there; an empty x skips the
    // loop and gives the length of y.
    std::swap(prev, cur);
  }
  return prev[y.size()];
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  // Zero or less means the default of 2, so zero cannot ask for exact matches only.
  int dist = suggestionsMinimumDistance <= 0 ? 2 : suggestionsMinimumDistance;
  const std::string lower = lib::base::ToLower(typed);
  std::vector<std::string> out;
  for (Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = c->Name();
    const std::string lname = lib::base::ToLower(name);
    // Either test is enough: "main" is 4 away from "maintain" but is its prefix.
    if (Levenshtein(typed, name, true) <= dist || lname.rfind(lower, 0) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

namespace {

std::string SuggestionText(const Command& c, std::string_view typed) {
  auto s = c.SuggestionsFor(typed);
  if (s.empty()) return "";
  // Begins with blank space so that it can be appended straight to an error text; with no
  // suggestion nothing is added.
  std::string out = "\n\nDid you mean this?\n\t";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) out += "\n\t";
    out += s[i];
  }
  return out;
}

// Whether a word names a flag of `fs` that takes no separate value.
bool NoValueFlag(FlagSet& fs, std::string_view word) {
  if (word.rfind("--", 0) == 0) {
    const Flag* f = fs.Lookup(word.substr(2));
    return f && f->value->IsBool();
  }
  // Looks at the first letter only, so "-fa" is judged by "f". An unknown flag gives false and is
  // therefore taken to need a value. The word must not be empty.
  const Flag* f = fs.ShorthandLookup(word.substr(1, 1));
  return f && f->value->IsBool();
}

// The words of argv that are not flags or flag values.
std::vector<std::string> StripFlags(const Args& argv, Command& c) {
  std::vector<std::string> out;
  FlagSet& fs = c.AllFlags();
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& s = argv[i];
    if (s == "--") break;
    // A lone "-" is not a flag and counts as a word.
    if (s.size() > 1 && s[0] == '-') {
      // The next word is the value unless this one carries it: "-n x" and "--page 4" skip a word,
      // "-nfoo" and "--page=3" do not.
      bool takesNext =
          s.find('=') == std::string::npos && !NoValueFlag(fs, s) && (s[1] == '-' || s.size() == 2);
      if (takesNext) ++i;
      continue;
    }
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

Args WithoutFirst(const Args& argv, Command& c, const std::string& word) {
  // Must step over flags and their values just as StripFlags does, or it would remove a different
  // word from the one found. With "--config project project" at the root, the first "project" is
  // the flag's value and stays; the second is removed.
  FlagSet& fs = c.AllFlags();
  Args out;
  bool removed = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& s = argv[i];
    if (removed) {
      out.push_back(s);
      continue;
    }
    if (s == "--") {
      out.insert(out.end(), argv.begin() + i, argv.end());
      break;
    }
    if (s.size() > 1 && s[0] == '-') {
      out.push_back(s);
      bool takesNext =
          s.find('=') == std::string::npos && !NoValueFlag(fs, s) && (s[1] == '-' || s.size() == 2);
      // Here the value is kept, and a flag that ends the line has none to copy.
      if (takesNext && i + 1 < argv.size()) out.push_back(argv[++i]);
      continue;
    }
    if (s == word) {
      removed = true;
      continue;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<Command*> SortedChildren(const Command& c) {
  // Works on a copy, so children_ keeps the order in which commands were added.
  std::vector<Command*> v = c.Commands();
  std::stable_sort(v.begin(), v.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return v;
}

}  // namespace

// The child that `word` names, made if it is lazy; no other child is made.
Command* FindChild(Command& c, const std::string& word) {
  // Late commands are added first, or their names would not be found. A made child is matched by
  // its own name and aliases, an unmade one by those in its record, and the first match in order
  // of adding wins.
  c.AddLater();
  for (size_t i = 0; i < c.children_.size(); ++i) {
    if (Command* child = c.children_[i]) {
      if (child->Name() == word || child->HasAlias(word)) return child;
      continue;
    }
    for (const Command::Lazy& l : c.lazy_) {
      if (l.slot == i && (l.name == word ||
                          std::find(l.aliases.begin(), l.aliases.end(), word) != l.aliases.end())) {
        return c.MakeChild(i);
      }
    }
  }
  return nullptr;
}

namespace detail {
Command* FindNext(Command& c, const std::string& word) {
  return FindChild(c, word);
}
}  // namespace detail
using detail::FindNext;

Result<std::pair<Command*, Args>> Command::Find(const std::vector<std::string>& argv) {
  InitDefaultCommands();
  Command* c = this;
  Args rest = argv;
  for (;;) {
    // Each level reads the line with the flags known there, so a subcommand's flag belongs after
    // its name. For "project --debug get --id-from x abc" the root finds "project", project finds
    // "get", and get finds no child "abc"; what is left is "--debug --id-from x abc".
    auto words = StripFlags(rest, *c);
    if (words.empty()) break;
    Command* next = FindNext(*c, words[0]);
    if (!next) break;
    rest = WithoutFirst(rest, *c, words[0]);
    c = next;
  }
  // Without a rule of its own, the root refuses words it does not know.
  if (!c->parent_) TRY(c->RejectUnknownWord(rest));
  return std::make_pair(c, rest);
}

Status Command::RejectUnknownWord(const Args& rest) {
  // With a rule set, ValidateArgs decides instead; without children, a leftover word is an
  // argument.
  if (args || !HasSubCommands()) return Ok();
  auto words = StripFlags(rest, *this);
  if (words.empty()) return Ok();
  return Error::New(Sprintf("unknown command %q for %q", words[0], CommandPath()) +
                    SuggestionText(*this, words[0]));
}

Status Command::ValidateArgs(const Args& args) {
  if (!this->args) return Ok();
  return this->args(*this, args);
}

Status Command::ValidateRequiredFlags() {
  FlagSet& fs = AllFlags();
  // A set, so a flag marked twice is named once and the message lists the names in sorted order.
  std::set<std::string> req;
  for (Command* c = this; c; c = c->parent_) {
    for (const auto& n : c->required_) {
      // Persistent requirements of ancestors apply; local ones only here.
      if (c == this || c->persistent_.Lookup(n)) req.insert(n);
    }
  }
  std::vector<std::string> missing;
  for (const auto& n : req) {
    const Flag* f = fs.Lookup(n);
    if (f && !f->changed) missing.push_back(n);
  }
  if (missing.empty()) return Ok();
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) {
    // Only the separators are added here; the outer quotes come with the message, giving "a", "b".
    if (i) names += "\", \"";
    names += missing[i];
  }
  return Error::New("required flag(s) \"" + names + "\" not set");
}

Status Command::ValidateFlagGroups() {
  FlagSet& fs = AllFlags();
  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
    return s;
  };
  // Sorts a copy, so which broken group is reported first does not depend on the order of
  // declaration. Names inside a group keep theirs.
  auto sortedGroups = [&](std::vector<std::vector<std::string>> g) {
    std::sort(g.begin(), g.end(),
              [&](const auto& a, const auto& b) { return joined(a) < joined(b); });
    return g;
  };
  auto isSet = [&](const std::string& n) { return fs.Changed(n); };
  for (const auto& g : sortedGroups(together_)) {
    std::vector<std::string> unset;
    for (const auto& n : g) {
      if (!isSet(n)) unset.push_back(n);
    }
    // Setting none of the group is as good as setting all of it.
    if (unset.empty() || unset.size() == g.size()) continue;
    std::sort(unset.begin(), unset.end());
    return Errorf("if any flags in the group [%s] are set they must all be set; missing %v",
                  joined(g), unset);
  }
  for (const auto& g : sortedGroups(oneRequired_)) {
    if (std::none_of(g.begin(), g.end(), isSet)) {
      return Errorf("at least one of the flags in the group [%s] is required", joined(g));
    }
  }
  for (const auto& g : sortedGroups(exclusive_)) {
    std::vector<std::string> set;
    for (const auto& n : g) {
      if (isSet(n)) set.push_back(n);
    }
    if (set.size() <= 1) continue;
    std::sort(set.begin(), set.end());
    return Errorf(
        "if any flags in the group [%s] are set none of the others can be; %v were all set",
        joined(g), set);
  }
  return Ok();
}

// ---- help

namespace {

constexpr std::string_view kTrailingSpace = " \t\r\n";

std::string Pad(const std::string& s, size_t n) {
  return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}

bool ShownInHelp(const Command* c) {
  // The help command is listed even when it would not count as available.
  return c->IsAvailableCommand() || c->Name() == "help";
}

}  // namespace

std::string Command::UsageText() {
  // Runs before anything is collected, so that the hook can still change flags or commands and
  // have this listing show it.
  if (Command& root = Root(); root.beforeUsage) root.beforeUsage(root);
  InitDefaultCommands();
  FlagSet& all = AllFlags();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool subs = HasAvailableSubCommands();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : aliases) out += ", " + a;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (subs) {
    auto cmds = SortedChildren(*this);
    // The column is at least 11 wide and grows with the longest name that is shown; hidden names
    // do not widen it.
    size_t pad = 11;
    for (Command* c : cmds) {
      if (ShownInHelp(c)) pad = std::max(pad, c->Name().size());
    }
    auto line = [&](Command* c) { return "\n  " + Pad(c->Name(), pad) + " " + c->short_; };
    if (groups_.empty()) {
      out += "\n\nAvailable Commands:";
      for (Command* c : cmds) {
        if (ShownInHelp(c)) out += line(c);
      }
    } else {
      for (const Group& g : groups_) {
        out += "\n\n" + g.title;
        for (Command* c : cmds) {
          // A child whose group id matches no group of this command appears under no heading, so
          // the ids must agree with those given to AddGroup.
          if (c->groupID == g.id && ShownInHelp(c)) out += line(c);
        }
      }
      bool allGrouped = std::all_of(cmds.begin(), cmds.end(), [](Command* c) {
        return !ShownInHelp(c) || !c->groupID.empty();
      });
      if (!allGrouped) {
        out += "\n\nAdditional Commands:";
        for (Command* c : cmds) {
          if (c->groupID.empty() && ShownInHelp(c)) out += line(c);
        }
      }
    }
  }
  // Local flags: this command's own (and its own persistent ones).
  FlagSet local, inherited;
  for (Flag* f : all.Sorted()) {
    // Compares the flag objects and not just the names: a flag counts as local only if it is the
    // very one held in this command's own sets.
    bool own = flags_.Lookup(f->name) == f || persistent_.Lookup(f->name) == f;
    (own ? local : inherited).AddShared(f);
  }
  if (local.HasAvailableFlags())
    out += "\n\nFlags:\n" + TrimRight(local.FlagUsages(), kTrailingSpace);
  if (inherited.HasAvailableFlags()) {
    out += "\n\nGlobal Flags:\n" + TrimRight(inherited.FlagUsages(), kTrailingSpace);
  }
  bool topics = false;
  for (Command* c : SortedChildren(*this)) {
    // Commands that carry only text, with neither an action nor usable children, are listed as
    // help topics.
    if (!c->Runnable() && !c->HasAvailableSubCommands() && !c->hidden && c->deprecated.empty()) {
      if (!topics) out += "\n\nAdditional help topics:";
      topics = true;
      out += "\n  " + Pad(c->CommandPath(), 0) + " " + c->short_;
    }
  }
  if (subs) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

std::string Command::HelpText() {
  std::string out;
  const std::string& text = long_.empty() ? short_ : long_;
  // Trimming first leaves exactly one blank line before the usage, however the text ends.
  if (!text.empty()) out += TrimRight(text, kTrailingSpace) + "\n\n";
  // A pure help topic prints its text alone.
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

}  // namespace lib::cli
