// Flags: typed values, parsing, persistence and annotations.

#include "lib/cli/flags.h"

#include <algorithm>

#include "lib/base/csv.h"
#include "lib/base/duration.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace lib::cli {

using lib::base::Duration;
using lib::base::Error;
using lib::base::Ok;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;

namespace {

// Splits one occurrence of a slice flag the way a CSV line is read: commas
// separate, double quotes protect commas.
Result<std::vector<std::string>> SplitCSV(std::string_view s) {
  std::vector<std::string> out;
  // Empty text means no items at all, while "a," gives two, "a" and an empty one, because the last
  // field is pushed after the loop even when nothing follows the comma.
  if (s.empty()) return out;
  std::string cur;
  bool quoted = false, wasQuoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote stands for one literal quote: "a""b" reads as a"b. The
        // extra ++i skips the second of the pair, which would otherwise close the field.
        if (i + 1 < s.size() && s[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur += c;
      }
    } else if (c == '"' && cur.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ',') {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next field is
      // collected in it.
      cur.clear();
      wasQuoted = false;
    } else if (c == '"') {
      return Error::New("parse error: bare \" in non-quoted field");
    } else {
      cur += c;
    }
  }
  if (quoted) return Error::New("parse error: extraneous or missing \" in quoted field");
  out.push_back(std::move(cur));
  return out;
}

// The value as one CSV line, without its line break.
std::string JoinCSV(const std::vector<std::string>& v) {
  std::string out;
  lib::base::AppendCSVRecord(out, v);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Writes through a pointer it doesn't own, so the bound variable must outlive the flag. The
// default is copied from the variable at construction, which means the variable must already hold
// it by then; the other bound types here work the same way.
class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p), def_(*p) {}
  void Reset() override { *p_ = def_; }
  Status Set(std::string_view t) override {
    // The text is parsed into a separate result first, so a bad value leaves the bound variable as
    // it was.
    auto r = lib::base::ParseBool(t);
    if (!r) return r.error();
    *p_ = *r;
    return Ok();
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
  bool IsBool() const override { return true; }

 private:
  bool* p_;
  bool def_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p), def_(*p) {}
  void Reset() override { *p_ = def_; }
  Status Set(std::string_view t) override {
    *p_ = std::string(t);
    return Ok();
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
  std::string def_;
};

// One template for the integer flags. The type name is passed in because IsZeroDefault and
// UnquoteUsage choose their case by that text.
template <class T>
class IntValue : public Value {
 public:
  IntValue(T* p, const char* type) : p_(p), type_(type), def_(*p) {}
  void Reset() override { *p_ = def_; }
  Status Set(std::string_view t) override {
    // The width of T goes along as the bit size, 64 for int64_t. The cast below loses nothing only
    // as long as the parsed number fits that width.
    auto r = lib::base::ParseInt(t, 0, sizeof(T) * 8);
    if (!r) return r.error();
    *p_ = static_cast<T>(*r);
    return Ok();
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return type_; }

 private:
  T* p_;
  // Kept as a bare pointer, not a copy, so it must point to text that outlives the flag; IntVarP
  // and Int64Var pass string literals.
  const char* type_;
  T def_;
};

class Float64Value : public Value {
 public:
  explicit Float64Value(double* p) : p_(p), def_(*p) {}
  void Reset() override { *p_ = def_; }
  Status Set(std::string_view t) override {
    auto r = lib::base::ParseFloat(t, 64);
    if (!r) return r.error();
    *p_ = *r;
    return Ok();
  }
  std::string String() const override { return lib::base::FormatFloat(*p_, 'g', -1, 64); }
  std::string Type() const override { return "float64"; }

 private:
  double* p_;
  double def_;
};

class DurationValue : public Value {
 public:
  explicit DurationValue(Duration* p) : p_(p), def_(*p) {}
  void Reset() override { *p_ = def_; }
  Status Set(std::string_view t) override {
    auto r = lib::base::ParseDuration(t);
    if (!r) return r.error();
    *p_ = *r;
    return Ok();
  }
  std::string String() const override { return lib::base::FormatDuration(*p_); }
  std::string Type() const override { return "duration"; }

 private:
  Duration* p_;
  Duration def_;
};

// String slices and arrays: the first occurrence replaces the default,
// later ones append.
class ListValue : public Value {
 public:
  ListValue(std::vector<std::string>* p, bool split) : p_(p), split_(split), def_(*p) {}
  void Reset() override {
    *p_ = def_;
    // Without this the next Set would append to the restored default instead of replacing it.
    changed_ = false;
  }
  Status Set(std::string_view t) override {
    // Items are collected apart from the bound list, so when the split fails both the list and
    // changed_ stay untouched.
    std::vector<std::string> items;
    if (split_) {
      auto r = SplitCSV(t);
      if (!r) return r.error();
      items = std::move(*r);
    } else {
      items.emplace_back(t);
    }
    // With the default "a", giving "b,c" and then "d" leaves b, c, d for a slice and the two
    // elements "b,c" and "d" for an array.
    if (!changed_) {
      *p_ = std::move(items);
      changed_ = true;
    } else {
      p_->insert(p_->end(), items.begin(), items.end());
    }
    return Ok();
  }
  // The brackets are for display and don't parse back: Set on a slice would read "[a,b]" as "[a"
  // and "b]". That is why Occurrences is overridden below.
  std::string String() const override { return "[" + JoinCSV(*p_) + "]"; }
  std::string Type() const override { return split_ ? "stringSlice" : "stringArray"; }
  // A slice comes back whole from one CSV line; an array needs one
  // occurrence per element, commas and all.
  std::vector<std::string> Occurrences() const override {
    if (split_) return {JoinCSV(*p_)};
    return *p_;
  }

 private:
  std::vector<std::string>* p_;
  bool split_;
  bool changed_ = false;
  std::vector<std::string> def_;
};

// Decides whether the listing leaves out the "(default ...)" note. It compares the default's text,
// not the current value, so the strings here must match what each type's String returns for its
// zero value.
bool IsZeroDefault(const Flag& f) {
  const std::string t = f.value->Type();
  const std::string& d = f.defValue;
  if (t == "bool") return d == "false";
  if (t == "duration") return d == "0" || d == "0s";
  if (t == "int" || t == "int64" || t == "int32" || t == "float64") return d == "0";
  if (t == "string") return d.empty();
  if (t == "stringSlice" || t == "stringArray") return d == "[]";
  // Reached by type names not listed above, such as those of values added through Var.
  return d.empty() || d == "0" || d == "false" || d == "<nil>";
}

// The placeholder after a flag in the usage listing: a `quoted` word in the
// usage text, else the type's short name.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  // Returns the placeholder and the usage text without the backquotes: "write to `file` now" gives
  // "file" and "write to file now". Only the first pair counts, and a single unmatched backquote
  // stays in the text while the type name is used.
  const std::string& u = f.usage;
  size_t a = u.find('`');
  if (a != std::string::npos) {
    size_t b = u.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = u.substr(a + 1, b - a - 1);
      return {name, u.substr(0, a) + name + u.substr(b + 1)};
    }
  }
  std::string t = f.value->Type();
  // An empty placeholder makes FlagUsages print none, as a boolean needs no value after it.
  if (t == "bool")
    t = "";
  else if (t == "float64")
    t = "float";
  else if (t == "int64")
    t = "int";
  else if (t == "stringSlice")
    t = "strings";
  return {t, u};
}

}  // namespace

// The one place where owned flags are created; the Var methods end here. The value must already
// hold its default, since its text is recorded at this point.
Flag& FlagSet::Add(std::unique_ptr<Value> v, std::string name, std::string shorthand,
                   std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  // Has to come before the move below, which leaves v null.
  f->defValue = v->String();
  f->value = std::move(v);
  // The Flag lives on the heap, so this reference stays good when the unique_ptr moves into owned_
  // and when that vector grows.
  Flag& ref = *f;
  // A later definition of the same name replaces the earlier one.
  flags_.erase(
      std::remove_if(flags_.begin(), flags_.end(), [&](Flag* g) { return g->name == ref.name; }),
      flags_.end());
  flags_.push_back(&ref);
  // A replaced flag leaves flags_ but stays in owned_, so pointers to it remain valid and
  // ResetOwned still resets it. If both definitions share a variable, the later one is reset last
  // and its default wins.
  owned_.push_back(std::move(f));
  return ref;
}

void FlagSet::BoolVar(bool* p, std::string name, bool def, std::string usage) {
  BoolVarP(p, std::move(name), "", def, std::move(usage));
}
void FlagSet::BoolVarP(bool* p, std::string name, std::string sh, bool def, std::string usage) {
  *p = def;
  // The assignment must come first: BoolValue copies *p as the default to return to, and Add
  // records its text. The other typed methods keep the same order.
  Add(std::make_unique<BoolValue>(p), std::move(name), std::move(sh), std::move(usage));
}
void FlagSet::StringVar(std::string* p, std::string name, std::string def, std::string usage) {
  StringVarP(p, std::move(name), "", std::move(def), std::move(usage));
}
void FlagSet::StringVarP(std::string* p, std::string name, std::string sh, std::string def,
                         std::string usage) {
  *p = std::move(def);
  Add(std::make_unique<StringValue>(p), std::move(name), std::move(sh), std::move(usage));
}
void FlagSet::IntVar(int* p, std::string name, int def, std::string usage) {
  IntVarP(p, std::move(name), "", def, std::move(usage));
}
void FlagSet::IntVarP(int* p, std::string name, std::string sh, int def, std::string usage) {
  *p = def;
  Add(std::make_unique<IntValue<int>>(p, "int"), std::move(name), std::move(sh), std::move(usage));
}
void FlagSet::Int64Var(int64_t* p, std::string name, int64_t def, std::string usage) {
  *p = def;
  Add(std::make_unique<IntValue<int64_t>>(p, "int64"), std::move(name), "", std::move(usage));
}
void FlagSet::Float64Var(double* p, std::string name, double def, std::string usage) {
  *p = def;
  Add(std::make_unique<Float64Value>(p), std::move(name), "", std::move(usage));
}
void FlagSet::DurationVar(Duration* p, std::string name, Duration def, std::string usage) {
  *p = def;
  Add(std::make_unique<DurationValue>(p), std::move(name), "", std::move(usage));
}
void FlagSet::StringSliceVar(std::vector<std::string>* p, std::string name,
                             std::vector<std::string> def, std::string usage) {
  StringSliceVarP(p, std::move(name), "", std::move(def), std::move(usage));
}
void FlagSet::StringSliceVarP(std::vector<std::string>* p, std::string name, std::string sh,
                              std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  Add(std::make_unique<ListValue>(p, true), std::move(name), std::move(sh), std::move(usage));
}
void FlagSet::StringArrayVar(std::vector<std::string>* p, std::string name,
                             std::vector<std::string> def, std::string usage) {
  StringArrayVarP(p, std::move(name), "", std::move(def), std::move(usage));
}
void FlagSet::StringArrayVarP(std::vector<std::string>* p, std::string name, std::string sh,
                              std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  Add(std::make_unique<ListValue>(p, false), std::move(name), std::move(sh), std::move(usage));
}
// The default shown in the listing is whatever v->String() returns now, so v must be non-null and
// already hold it.
Flag& FlagSet::Var(std::unique_ptr<Value> v, std::string name, std::string sh, std::string usage) {
  return Add(std::move(v), std::move(name), std::move(sh), std::move(usage));
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (Flag* f : flags_) {
    if (f->name == name) return f;
  }
  return nullptr;
}
const Flag* FlagSet::Lookup(std::string_view name) const {
  // The cast lets both overloads share one search; the other Lookup changes nothing, and the
  // result becomes const again on return.
  return const_cast<FlagSet*>(this)->Lookup(name);
}
Flag* FlagSet::ShorthandLookup(std::string_view sh) {
  // Flags without a short form store an empty shorthand, so an empty query would otherwise match
  // the first of them.
  if (sh.empty()) return nullptr;
  for (Flag* f : flags_) {
    if (f->shorthand == sh) return f;
  }
  return nullptr;
}
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f && f->changed;
}

// Walks owned_ rather than flags_, so flags added by AddShared are left to the set that owns them.
void FlagSet::ResetOwned() {
  for (auto& f : owned_) {
    f->value->Reset();
    f->changed = false;
  }
}

Status FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (!f) return Error::New(Sprintf("no such flag -%s", name));
  // TRY returns early on a bad value, so changed is set only after the value was accepted. Unlike
  // SetFlag, this path writes no deprecation notice.
  TRY(f->value->Set(value));
  f->changed = true;
  return Ok();
}

// Hiding affects the listing and HasAvailableFlags; the flag can still be looked up and parsed.
Status FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (!f) return Error::New(Sprintf("flag %q does not exist", name));
  f->hidden = true;
  return Ok();
}
Status FlagSet::MarkDeprecated(std::string_view name, std::string message) {
  Flag* f = Lookup(name);
  if (!f) return Error::New(Sprintf("flag %q does not exist", name));
  // An empty message is refused because an empty deprecated field is how a flag counts as not
  // deprecated.
  if (message.empty())
    return Error::New(Sprintf("deprecated message for flag %q must be set", name));
  f->deprecated = std::move(message);
  f->hidden = true;
  return Ok();
}
Status FlagSet::SetAnnotation(std::string_view name, const std::string& key,
                              std::vector<std::string> values) {
  Flag* f = Lookup(name);
  if (!f) return Error::New(Sprintf("no such flag -%s", name));
  f->annotations[key] = std::move(values);
  return Ok();
}

std::vector<Flag*> FlagSet::Sorted() const {
  // Sorts a copy, since flags_ must keep the order of adding that InOrder exposes.
  std::vector<Flag*> v = flags_;
  std::sort(v.begin(), v.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return v;
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](Flag* f) { return !f->hidden; });
}

// Here the existing name wins, the reverse of Add. The Flag object itself is shared, so setting it
// through this set also changes it for its owner, and it must outlive this set.
void FlagSet::AddShared(Flag* f) {
  if (Lookup(f->name)) return;
  flags_.push_back(f);
}

// Works in two passes: the first builds the heads and finds the widest, the second pads each to
// that width, which isn't known until all heads are built.
std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (Flag* f : Sorted()) {
    if (f->hidden) continue;
    // Six spaces take the place of "  -x, ", so the long names line up with or without a
    // one-letter short form.
    std::string head =
        f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) head += " " + varname;
    if (!IsZeroDefault(*f)) {
      if (f->value->Type() == "string") {
        usage += Sprintf(" (default %q)", f->defValue);
      } else {
        usage += Sprintf(" (default %s)", f->defValue);
      }
    }
    maxlen = std::max(maxlen, head.size());
    lines.push_back({std::move(head), std::move(usage)});
  }
  std::string out;
  for (const Line& l : lines) {
    out += l.head;
    // With a widest head of 20, a head of 12 gets 20 - 12 + 3 = 11 spaces, so its text starts at
    // column 23. The subtraction can't wrap, as maxlen is at least the size of each head.
    out.append(maxlen - l.head.size() + 3, ' ');
    // Usage texts of several lines are indented under the first.
    for (char c : l.usage) {
      out += c;
      if (c == '\n') out.append(maxlen + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

namespace {

std::string FlagName(const Flag& f) {
  return f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
}

// Shared by the long and short forms in ParseFlags. A rejected value returns before the flag is
// marked changed or a notice is written; with notices null, the notice is dropped.
Status SetFlag(Flag& f, std::string_view value, std::string* notices) {
  if (Status set = f.value->Set(value); !set.ok()) {
    return lib::base::Errorf("invalid argument %q for %q flag: %v", value, FlagName(f),
                             set.error());
  }
  f.changed = true;
  if (!f.deprecated.empty() && notices) {
    *notices += Sprintf("Flag --%s has been deprecated, %s\n", f.name, f.deprecated);
  }
  return Ok();
}

}  // namespace

// Flags take effect as they are reached and may be mixed with positional arguments. An error stops
// the parse but doesn't undo flags already set.
Result<ParseResult> ParseFlags(FlagSet& fs, const std::vector<std::string>& argv,
                               std::string* notices) {
  ParseResult out;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Empty words and a lone "-" count as positional arguments.
    if (a.size() < 2 || a[0] != '-') {
      out.args.push_back(a);
      continue;
    }
    if (a == "--") {
      // For "a -- b c" the args are a, b, c and dashAt is 1. The rest is copied unparsed, so a
      // later "--" is kept as an ordinary argument.
      out.dashAt = static_cast<int>(out.args.size());
      out.args.insert(out.args.end(), argv.begin() + i + 1, argv.end());
      break;
    }
    if (a[1] == '-') {
      std::string_view body = std::string_view(a).substr(2);
      // Splits at the first '=', so "--set=a=b" gives the name "set" and the value "a=b". Without
      // one, eq is npos and the name is the whole body.
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = fs.Lookup(name);
      if (!f) return Error::New(Sprintf("unknown flag: --%s", name));
      if (eq != std::string_view::npos) {
        TRY(SetFlag(*f, body.substr(eq + 1), notices));
      } else if (f->value->IsBool()) {
        // A boolean doesn't take the next word: in "--debug false" the "false" becomes a
        // positional argument, and "--debug=false" is needed to turn it off.
        TRY(SetFlag(*f, "true", notices));
      } else if (i + 1 < argv.size()) {
        // The next word is taken as the value even if it starts with '-' or is "--"; the increment
        // keeps the loop from reading it again.
        TRY(SetFlag(*f, argv[++i], notices));
      } else {
        return Error::New(Sprintf("flag needs an argument: --%s", name));
      }
      continue;
    }
    // Short forms: -f v, -fv, -f=v, and grouped booleans -abc.
    std::string_view shorts = std::string_view(a).substr(1);
    // Takes one letter per round. With a and b boolean and n an int, "-abn5" sets a and b to true
    // and n to 5.
    while (!shorts.empty()) {
      std::string_view c = shorts.substr(0, 1);
      Flag* f = fs.ShorthandLookup(c);
      if (!f) return Error::New(Sprintf("unknown shorthand flag: %q in -%s", c[0], shorts));
      std::string_view rest = shorts.substr(1);
      // Tested before the boolean case, which would otherwise go on to look up '=' as a flag. In
      // "-ab=false", a becomes true and b false.
      if (!rest.empty() && rest[0] == '=') {
        TRY(SetFlag(*f, rest.substr(1), notices));
        break;
      }
      if (f->value->IsBool()) {
        TRY(SetFlag(*f, "true", notices));
        shorts = rest;
        continue;
      }
      if (!rest.empty()) {
        TRY(SetFlag(*f, rest, notices));
      } else if (i + 1 < argv.size()) {
        TRY(SetFlag(*f, argv[++i], notices));
      } else {
        return Error::New(Sprintf("flag needs an argument: %q in -%s", c[0], c));
      }
      // A flag that takes a value uses up the rest of the word, so the group ends here; this
      // leaves only the inner loop.
      break;
    }
  }
  return out;
}

}  // namespace lib::cli
