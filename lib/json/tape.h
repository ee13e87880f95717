#pragma once

// A JSON text read once into a flat list of its tokens, and a view of one
// value in it, for reading records straight from the text: nothing is built
// but the records, and skipping a value costs nothing.
//
//   lib::json::Tape tape;
//   TRY(tape.Load(text, options));     // the checks and errors of ParseWith
//   for (lib::json::Node item : tape.Root()) ...
//
// Members come as a parsed object keeps them: in byte order of their keys,
// a repeated key once with its last value. The text must outlive the tape,
// and the tape every node taken from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/json/reader.h"

namespace lib::json {

class Tape;

class Node {
 public:
  // The kinds of token a tape holds.
  enum Kinds : std::uint8_t { kObject, kArray, kEnd, kString, kNumber, kTrue, kFalse, kNull };

  bool is_null() const { return Kind() == kNull; }
  bool is_object() const { return Kind() == kObject; }
  bool is_array() const { return Kind() == kArray; }
  bool is_string() const { return Kind() == kString; }
  bool is_boolean() const { return Kind() == kTrue || Kind() == kFalse; }
  bool Bool() const { return Kind() == kTrue; }
  // A whole number written without a fraction or an exponent, when it fits
  // 64 bits signed.
  std::optional<std::int64_t> Int() const;
  // Elements of an array or members of an object; 0 for any other value.
  std::size_t size() const;

  // A string's text, escapes resolved and the tape's suffix rule applied.
  std::string Text() const;
  // The same text written over `out`, in the room it has.
  void AssignText(std::string& out) const;
  // The same text, viewed where the document holds it as it is, else
  // decoded into `scratch`.
  std::string_view View(std::string& scratch) const;
  // The value as Parse would give it (a scalar built at once, a container
  // parsed from its text with its list elements deferred).
  base::Result<nlohmann::json> ToJson() const;
  // The bytes of the value's text (brackets included); 3 for a scalar, as
  // the smallest text a value of its own takes with its comma.
  std::size_t TextBytes() const;

  // An array's elements in order.
  class Iterator {
   public:
    Node operator*() const { return Node(tape_, at_); }
    Iterator& operator++();
    bool operator!=(const Iterator& o) const { return at_ != o.at_; }

   private:
    friend class Node;
    Iterator(const Tape* t, std::uint32_t at) : tape_(t), at_(at) {}
    const Tape* tape_;
    std::uint32_t at_;
  };
  Iterator begin() const;
  Iterator end() const;

  // An object's members, as a parsed object keeps them.
  struct Members {
    std::vector<std::pair<std::string_view, Node>> list;
    std::vector<std::string> keys;  // the keys that differ from their text
    auto begin() const { return list.begin(); }
    auto end() const { return list.end(); }
  };
  Members items() const;
  // An object's members in the order the text gives them, without building
  // a list: f(key, plain, value) for each, where the key is viewed as the
  // text holds it, and plain says that is its text (no escape, no suffix
  // rule). f returns false to stop, and this returns false then.
  template <class F>
  bool EachMemberAsWritten(F&& f) const;

 private:
  friend class Tape;
  friend std::string_view KindOf(const Node& v);
  Node(const Tape* t, std::uint32_t at) : tape_(t), at_(at) {}
  std::uint8_t Kind() const;

  const Tape* tape_;
  std::uint32_t at_;
};

class Tape {
 public:
  // Reads a text with ParseWith's checks and errors (deferInArrays aside,
  // which a tape has no need of). The room of an earlier text is kept.
  base::Status Load(std::string_view text, const ParseOptions& options);
  // Reads the text a deferred element of a ParseWith DOM stands for, with
  // the options it was deferred with.
  base::Status LoadDeferred(const nlohmann::json& deferred);
  Node Root() const { return Node(this, 0); }

  struct Token {
    std::size_t at;     // strings: the first byte inside the quotes; containers: the bracket
    std::uint32_t n;    // strings, numbers: their length; a container: its end token;
                        // an end token: the elements or members before it
    std::uint8_t kind;  // Node::Kinds
    std::uint8_t flags;
  };
  enum Flags : std::uint8_t { kPlain = 1, kInteger = 2, kSuffixed = 4 };
  // Whether a string token's text is its bytes in the document as they are.
  static bool AsWritten(const Token& t) { return (t.flags & kPlain) && !(t.flags & kSuffixed); }

 private:
  friend class Node;
  // The token after the value at `at`.
  std::uint32_t Next(std::uint32_t at) const {
    const Token& t = tokens_[at];
    return (t.kind == Node::kObject || t.kind == Node::kArray) ? t.n + 1 : at + 1;
  }
  std::string TextAt(std::uint32_t at) const;

  std::string_view text_;
  std::string_view (*suffix_)(std::string_view) = nullptr;
  std::vector<Token> tokens_;
};

inline std::uint8_t Node::Kind() const {
  return tape_->tokens_[at_].kind;
}

template <class F>
bool Node::EachMemberAsWritten(F&& f) const {
  const std::vector<Tape::Token>& tokens = tape_->tokens_;
  const std::uint32_t end = tokens[at_].n;
  for (std::uint32_t k = at_ + 1; k < end; k = tape_->Next(k + 1)) {
    const Tape::Token& key = tokens[k];
    if (!f(tape_->text_.substr(key.at, key.n), Tape::AsWritten(key), Node(tape_, k + 1))) {
      return false;
    }
  }
  return true;
}

// Go's word for the kind of a value, as KindOf of a DOM value gives it.
std::string_view KindOf(const Node& v);

// CheckListMemory of a list read from a tape.
base::Status CheckListMemory(const Node& list, std::size_t recordBytes, std::string_view type,
                             std::size_t maxBytes = kMaxParsedBytes);

}  // namespace lib::json
