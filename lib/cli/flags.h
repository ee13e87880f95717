#pragma once

// Command-line flags: typed values bound to variables, long and short forms,
// defaults, hidden and deprecated flags, and the usage listing.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::cli {

// The value of one flag: parses text into the bound variable.
class Value {
 public:
  virtual ~Value() = default;
  virtual lib::base::Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;  // the value as the usage listing shows it
  virtual std::string Type() const = 0;    // "bool", "string", "int", "duration", ...
  // A flag that needs no separate value ("--debug" means true).
  virtual bool IsBool() const { return false; }
  // Puts the bound variable back to the flag's default.
  virtual void Reset() = 0;
  // The texts that, each given to the flag once and in order, set the value
  // it holds now.
  virtual std::vector<std::string> Occurrences() const { return {String()}; }
};

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::string defValue;  // the default as text
  std::unique_ptr<Value> value;
  bool changed = false;  // given on the command line
  bool hidden = false;
  std::string deprecated;  // non-empty: deprecated, with this message
  std::map<std::string, std::vector<std::string>> annotations;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  void BoolVar(bool* p, std::string name, bool def, std::string usage);
  void BoolVarP(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  void StringVar(std::string* p, std::string name, std::string def, std::string usage);
  void StringVarP(std::string* p, std::string name, std::string shorthand, std::string def,
                  std::string usage);
  void IntVar(int* p, std::string name, int def, std::string usage);
  void IntVarP(int* p, std::string name, std::string shorthand, int def, std::string usage);
  void Int64Var(int64_t* p, std::string name, int64_t def, std::string usage);
  void Float64Var(double* p, std::string name, double def, std::string usage);
  void DurationVar(lib::base::Duration* p, std::string name, lib::base::Duration def,
                   std::string usage);
  // Each occurrence is split at commas and appended.
  void StringSliceVar(std::vector<std::string>* p, std::string name, std::vector<std::string> def,
                      std::string usage);
  void StringSliceVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                       std::vector<std::string> def, std::string usage);
  // Each occurrence is one element; commas are kept.
  void StringArrayVar(std::vector<std::string>* p, std::string name, std::vector<std::string> def,
                      std::string usage);
  void StringArrayVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                       std::vector<std::string> def, std::string usage);
  // Any other value type.
  Flag& Var(std::unique_ptr<Value> v, std::string name, std::string shorthand, std::string usage);

  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view shorthand);
  bool Changed(std::string_view name) const;
  // Puts every flag this set owns back to its default, not changed.
  void ResetOwned();
  // Sets a flag as if given on the command line.
  lib::base::Status Set(std::string_view name, std::string_view value);

  lib::base::Status MarkHidden(std::string_view name);
  lib::base::Status MarkDeprecated(std::string_view name, std::string message);
  lib::base::Status SetAnnotation(std::string_view name, const std::string& key,
                                  std::vector<std::string> values);

  // Flags in name order.
  std::vector<Flag*> Sorted() const;
  // Flags in the order they were added.
  const std::vector<Flag*>& InOrder() const { return flags_; }
  bool HasAvailableFlags() const;  // any flag that is not hidden
  bool Empty() const { return flags_.empty(); }

  // The aligned usage listing of the visible flags, each line ending in "\n".
  std::string FlagUsages() const;

  // Adds a flag owned elsewhere (persistent flags of a parent) unless the
  // name is taken. The set does not own it.
  void AddShared(Flag* f);

 private:
  Flag& Add(std::unique_ptr<Value> v, std::string name, std::string shorthand, std::string usage);
  std::vector<std::unique_ptr<Flag>> owned_;
  std::vector<Flag*> flags_;  // owned and shared, in the order added
};

// Parses arguments against a flag set. Positional arguments (and everything
// after "--") are returned in order. Deprecation notices go to `notices`.
struct ParseResult {
  std::vector<std::string> args;
  // Index into args of the first argument after "--", or -1.
  int dashAt = -1;
};
lib::base::Result<ParseResult> ParseFlags(FlagSet& fs, const std::vector<std::string>& argv,
                                          std::string* notices);

}  // namespace lib::cli
