#pragma once

// A streaming JSON writer that writes what Go's encoding/json writes:
//
//   lib::json::Writer w(lib::json::Style::Indented);
//   w.BeginObject();
//   w.Key("name").String("a<b");          // "name": "a\u003cb"
//   w.Key("tags");
//   lib::json::WriteList(w, tags, [](lib::json::Writer& w, const std::string& t) { w.String(t); });
//   w.EndObject();
//   lib::base::Result<std::string> text = std::move(w).Finish();
//
// Members are written in the order the caller gives them (records keep their
// declared order); Value() writes an nlohmann::json with object keys in byte
// order (maps). Strings: \" \\ \n \r \t, other control characters as \u00XX,
// < > & as \u003c \u003e \u0026, U+2028 and U+2029 escaped, each invalid UTF-8
// byte as \ufffd. Floats: the shortest digits that read back the same, plain
// from 1e-6 up to 1e21, exponent form outside (1e-7, 1e+21); NaN and the
// infinities fail ("json: unsupported value: NaN"). Indented output is Go's
// MarshalIndent with two spaces: {} and [] for empty containers, "key": value.
//
// The first error sticks: later calls do nothing and Finish returns it. This
// header stays free of the nlohmann headers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::json {

enum class Style {
  Compact,   // no blanks between tokens (json.Marshal)
  Indented,  // two spaces per level (json.MarshalIndent(v, "", "  "))
};

namespace detail {
// Whether a byte of a text is written escaped in a string: the controls, the
// quote and the backslash, < > &, and DEL and every byte from 0x80 up (a
// document shown on a terminal must not drive it).
constexpr bool EscapedInText(unsigned char c) {
  return c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}
}  // namespace detail

// A member key written as it stands: one the program spells out, checked
// when it is built to hold no byte that is written escaped.
class PlainKey {
 public:
  template <std::size_t N>
  consteval PlainKey(const char (&key)[N]) : text_(key, N - 1) {  // NOLINT: implicit
    for (char c : text_) {
      if (detail::EscapedInText(static_cast<unsigned char>(c))) {
        throw "a key that is written escaped";  // stops the build
      }
    }
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Writer {
 public:
  explicit Writer(Style style = Style::Compact);
  // A writer that keeps no text: it finds whether the values given would be
  // written without error (an unsupported number, a bad Raw fragment, a
  // misuse), at a fraction of the cost. Finish then gives "" or the error.
  static Writer Checker(Style style = Style::Compact);

  // Hands the text written so far to `drain` whenever it has passed `chunk`
  // bytes at the end of an object or array, so a document of many megabytes
  // is never held whole; Finish gives what is left.
  void DrainTo(std::function<void(std::string_view)> drain, std::size_t chunk = 64 * 1024);

  // Masks `secret` (lib/base/redact.h) in all that is written from here on,
  // so that the document stays valid JSON whatever the secret: inside every
  // text and member key (but a PlainKey), before it is escaped and whatever
  // escapes a Raw fragment spelled it with; a number that holds a secret of
  // kMinSecretBytes or more becomes the text "****", one holding a shorter
  // secret is left as it is. For documents shown or saved, never for a
  // request: an empty secret masks nothing.
  Writer& Masking(std::string secret);

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The next member's key; only inside an object, followed by its value.
  Writer& Key(std::string_view key);

  Writer& String(std::string_view s);
  // Key(key).String(value) in one step.
  Writer& StringMember(std::string_view key, std::string_view value);
  // StringMember under a key the program spells out (checked when built).
  Writer& TextMember(PlainKey key, std::string_view value);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Double(double v);  // Go's float64 form
  Writer& Float(float v);    // Go's float32 form
  Writer& Bool(bool v);
  Writer& Null();
  // An already encoded JSON value (Go's json.RawMessage, or the output of a
  // MarshalJSON method): checked, compacted, and indented like the rest.
  // Strings and numbers keep their spelling; < > & U+2028 U+2029 get escaped
  // and invalid UTF-8 becomes \ufffd. A bad fragment fails with
  // "json: error calling MarshalJSON for type <typeName>: <reason>".
  Writer& Raw(std::string_view fragment, std::string_view typeName = "json.RawMessage");
  // A DOM value: object keys in byte order, integers as integers, floats in
  // Go's float64 form.
  Writer& Value(const nlohmann::json& v);

  bool ok() const { return !err_; }
  const base::Error& error() const { return err_; }

  // The text of the one complete value written, or the first error.
  base::Result<std::string> Finish() &&;

 private:
  Writer& StringMemberOf(std::string_view key, bool plainKey, std::string_view value);
  // A text as Masking shows it: `s`, or the masked copy kept in `buf`.
  std::string_view Masked(std::string_view s, std::string& buf) const;
  // Writes a number's text, or "****" when Masking says so.
  void AppendNumber(std::string_view text);
  // Double and Float: Go's form of a finite number of that width.
  template <class T>
  Writer& FloatValue(T v);
  // Whether a key may come now; a misuse fails the writer.
  bool KeyAllowed();
  struct Frame {
    bool object;
    bool empty = true;
    bool afterKey = false;
  };
  bool BeforeValue();
  bool BeforeKey();
  // A line break and the indent of `depth`, after a comma when asked.
  void Newline(std::size_t depth, bool comma);
  void Separate(Frame& f);
  bool Fail(base::Error err);
  Writer& Open(bool object);
  Writer& Close(bool object);
  friend struct RawEmitter;

  void MaybeDrain();

  Style style_;
  bool keep_ = true;  // false for a checker
  std::string secret_;
  std::function<void(std::string_view)> drain_;
  std::size_t chunk_ = 0;
  std::string out_;
  std::vector<Frame> stack_;
  bool done_ = false;  // a top-level value has been started
  base::Error err_;
};

// An absent list (nullopt) is written as null, a present one as an array,
// empty or not: the two stay different values. each(Writer&, const T&).
template <class T, class F>
Writer& WriteList(Writer& w, const std::optional<std::vector<T>>& list, F&& each) {
  if (!list) return w.Null();
  w.BeginArray();
  for (const T& item : *list) each(w, item);
  return w.EndArray();
}

// A list that always exists: written as an array ([] when empty).
template <class T, class F>
Writer& WriteList(Writer& w, const std::vector<T>& list, F&& each) {
  w.BeginArray();
  for (const T& item : list) each(w, item);
  return w.EndArray();
}

// json.Marshal and json.MarshalIndent(v, "", "  ") of a DOM value (no final line break).
base::Result<std::string> Marshal(const nlohmann::json& v);
base::Result<std::string> MarshalIndent(const nlohmann::json& v);

// One document as the program writes it (Go's Encoder.Encode): the value,
// then a line break. Indented by default; Compact gives one line.
base::Result<std::string> EncodeDocument(const nlohmann::json& v, Style style = Style::Indented);

// The same for a value written by a function: write(Writer&).
template <class F>
base::Result<std::string> EncodeDocumentWith(F&& write, Style style = Style::Indented) {
  Writer w(style);
  write(w);
  base::Result<std::string> text = std::move(w).Finish();
  if (text) text.value() += '\n';
  return text;
}

// json.Compact and json.Indent(dst, src, "", "  ") of encoded JSON, with the
// writer's escaping; a bad input fails with the reader's error text.
base::Result<std::string> Compact(std::string_view text);
base::Result<std::string> Indent(std::string_view text);

// The Go float64 form of a finite number (as Double writes it); false for NaN
// and the infinities.
bool AppendFloat64(std::string& out, double v);

}  // namespace lib::json
