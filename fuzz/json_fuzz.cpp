// The JSON reader: no crash on any input; an error never quotes the input;
// a value read, written by our writer and read again is the same value; the
// deferred reading of list elements and the token tape agree with the plain
// one; the schemaless member readers give exactly the members of their kind.
// With the services' time rule as suffix, what the record readers use of a
// tape (whole numbers, texts written over a string or viewed in place, the
// members as written, the bytes of a value, the memory check of a list, the
// deferred elements loaded onto a tape) agrees with the tree's answer.
// Held to a reading of its own: where nlohmann's parser (a reader written
// apart from ours) reads the text too, both give the same value: every
// escape, surrogate pair, key and structure; numbers by their float64. It
// refuses a surrogate escape that is not half of a pair, which ours reads as
// U+FFFD: such an escape is spelled \ufffd for it first, so that lone
// surrogates and pairs are compared too.

#include <cmath>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clients/runtime/codec.h"
#include "fuzz/check.h"
#include "lib/json/reader.h"
#include "lib/json/tape.h"
#include "lib/json/writer.h"

namespace {

// The value a tape node stands for, from the tape's own walk.
nlohmann::json Walk(const lib::json::Node& n) {
  if (n.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : n.items()) {
      fuzz::Check(!out.contains(k), "a tape gives a key twice", std::string(k));
      out[std::string(k)] = Walk(v);
    }
    return out;
  }
  if (n.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (lib::json::Node e : n) out.push_back(Walk(e));
    return out;
  }
  auto v = n.ToJson();
  fuzz::Check(v.ok(), "a tape's scalar does not read");
  return *v;
}

// What the record readers take from a tape node, against the tree's value.
void Against(const lib::json::Node& n, const nlohmann::json& v, size_t textBytes) {
  fuzz::Check(lib::json::KindOf(n) == lib::json::KindOf(v), "a node of another kind");
  const size_t bytes = n.TextBytes();
  if (n.is_object() || n.is_array()) {
    // Its text with brackets and the comma after it.
    fuzz::Check(bytes >= 3 && bytes <= textBytes + 1, "a container's bytes out of the text",
                std::to_string(bytes) + " of " + std::to_string(textBytes));
  } else {
    fuzz::Check(bytes == 3, "a scalar's bytes are not 3");
  }
  if (std::optional<int64_t> i = n.Int()) {
    fuzz::Check(v.is_number_integer() && v == *i, "a whole number the tree reads otherwise",
                std::to_string(*i));
  } else if (v.is_number_integer()) {
    // Only a number past 64 bits signed, or one written with a fraction or
    // an exponent, has no Int.
    fuzz::Check(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{INT64_MAX},
                "a whole number without Int");
  }
  if (n.is_string()) {
    const std::string& want = v.get_ref<const std::string&>();
    std::string over = "left over from before, longer than most texts";
    n.AssignText(over);
    fuzz::Check(over == want, "AssignText gives another text", want);
    std::string scratch;
    fuzz::Check(n.View(scratch) == want, "View gives another text", want);
    fuzz::Check(n.Text() == want, "Text gives another text", want);
  }
  if (n.is_array()) {
    fuzz::Check(n.size() == v.size(), "a list of another size");
    size_t i = 0;
    for (lib::json::Node e : n) Against(e, v[i++], textBytes);
    // The memory check gives one verdict on either form.
    const lib::base::Status a = lib::json::CheckListMemory(n, 64, "t.R", size_t{1} << 16);
    const lib::base::Status b = lib::json::CheckListMemory(v, 64, "t.R", size_t{1} << 16);
    fuzz::Check(a.ok() == b.ok() && (a.ok() || a.error().Text() == b.error().Text()),
                "the list memory check differs between tape and tree");
  }
  if (n.is_object()) {
    // A key written twice is one member, the later, as in the tree; the
    // node's size counts the members as written.
    const lib::json::Node::Members members = n.items();
    fuzz::Check(members.list.size() == v.size(), "an object of another size");
    for (const auto& [k, e] : members) {
      auto it = v.find(std::string(k));
      fuzz::Check(it != v.end(), "a member the tree lacks", k);
      Against(e, *it, textBytes);
    }
    size_t written = 0;
    n.EachMemberAsWritten([&](std::string_view key, bool plain, const lib::json::Node&) {
      ++written;
      if (plain) fuzz::Check(v.contains(std::string(key)), "a plain key the tree lacks", key);
      return true;
    });
    fuzz::Check(written >= v.size(), "fewer members as written than the tree holds");
    fuzz::Check(n.size() == written, "an object's size is not its members as written");
  }
}

// The same text read with the time rule: onto a tape, into a tree, into a
// tree with deferred list elements, each loaded onto a tape of its own.
void WithTimeRule(std::string_view text) {
  lib::json::ParseOptions o;
  o.suffix = runtime::ZoneSuffix;
  auto tree = lib::json::ParseWith(text, o);
  lib::json::Tape tape;
  const lib::base::Status taped = tape.Load(text, o);
  if (!tree.ok()) {
    if (lib::base::As<lib::json::SyntaxError>(tree.error())) {
      fuzz::Check(!taped.ok() && taped.error().Text() == tree.error().Text(),
                  "the tape fails otherwise than the tree with the time rule");
    }
    return;
  }
  fuzz::Check(taped.ok(), "the tape refuses what the tree reads with the time rule");
  Against(tape.Root(), *tree, text.size());

  o.deferInArrays = true;
  auto deferred = lib::json::ParseWith(text, o);
  fuzz::Check(deferred.ok(), "deferring fails with the time rule");
  if (!deferred->is_array()) return;
  for (size_t i = 0; i < deferred->size(); ++i) {
    const nlohmann::json& x = (*deferred)[i];
    if (!lib::json::IsDeferred(x)) continue;
    lib::json::Tape one;
    fuzz::Check(one.LoadDeferred(x).ok(), "a deferred element does not load onto a tape");
    Against(one.Root(), (*tree)[i], text.size());
  }
}

// Whether our value is the reference's: the same kinds, texts and members,
// numbers equal as float64 (a whole number past 64 bits, kept by its digits,
// is a number).
bool SameAsReference(const nlohmann::json& ours, const nlohmann::json& ref) {
  const bool big = lib::json::BigIntegerDigits(ours).has_value();
  if (big || ours.is_number()) {
    if (!ref.is_number()) return false;
    if (big) return true;
    const double a = ours.get<double>(), b = ref.get<double>();
    return !std::isfinite(b) || a == b;
  }
  if (ours.type() != ref.type()) return false;
  if (ours.is_object()) {
    if (ours.size() != ref.size()) return false;
    for (const auto& [k, v] : ours.items()) {
      auto it = ref.find(k);
      if (it == ref.end() || !SameAsReference(v, *it)) return false;
    }
    return true;
  }
  if (ours.is_array()) {
    if (ours.size() != ref.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (!SameAsReference(ours[i], ref[i])) return false;
    }
    return true;
  }
  return ours == ref;
}

// The text with every \u escape of a surrogate that is not half of a pair
// (a high one, D800-DBFF, then a low one, DC00-DFFF) spelled \ufffd.
std::string LoneSurrogatesReplaced(std::string_view text) {
  auto hex4 = [&](size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    const std::string digits(text.substr(at + 2, 4));
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
    return std::stol(digits, nullptr, 16);
  };
  auto high = [](long v) { return v >= 0 && (v & 0xFC00) == 0xD800; };
  auto low = [](long v) { return v >= 0 && (v & 0xFC00) == 0xDC00; };
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      out += c;
      continue;
    }
    const long v = hex4(i);
    if (high(v) && low(hex4(i + 6))) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (high(v) || low(v)) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(text.substr(i, 2));  // any other escape
      i += 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  auto parsed = lib::json::Parse(text);
  fuzz::Check(parsed.ok() == lib::json::Valid(text), "Valid disagrees with Parse");
  lib::json::Tape tape;
  const lib::base::Status taped = tape.Load(text, lib::json::ParseOptions{});
  // A tape takes less room than a DOM: only a DOM may be refused as too dense.
  if (parsed.ok()) {
    fuzz::Check(taped.ok(), "the tape refuses what Parse reads", taped.error().Text());
    fuzz::Check(Walk(tape.Root()) == *parsed, "the tape gives another value");
  } else if (lib::base::As<lib::json::SyntaxError>(parsed.error())) {
    fuzz::Check(!taped.ok() && taped.error().Text() == parsed.error().Text(),
                "the tape fails otherwise than Parse");
  }
  WithTimeRule(text);
  if (auto marked = lib::json::Parse(fuzz::WithSecrets(text)); !marked.ok()) {
    fuzz::CheckNoSecret(marked.error().Text());
  }
  if (!parsed.ok()) return 0;
  const nlohmann::json ref = nlohmann::json::parse(LoneSurrogatesReplaced(text), nullptr, false);
  if (!ref.is_discarded()) {
    fuzz::Check(SameAsReference(*parsed, ref), "another value than the reference reading",
                ref.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  }
  if (parsed->is_object()) {
    for (const auto& [key, value] : parsed->items()) {
      fuzz::Check(lib::json::Member(*parsed, key) == &value, "Member misses an exact key", key);
      auto text = lib::json::StringMember(*parsed, key);
      fuzz::Check(text.has_value() == value.is_string(), "StringMember disagrees with the kind");
      auto number = lib::json::NumberMember(*parsed, key);
      fuzz::Check(!number || ((value.is_number() || lib::json::BigIntegerDigits(value)) &&
                              std::isfinite(*number)),
                  "NumberMember reads what is no finite number");
      fuzz::Check((lib::json::ObjectMember(*parsed, key) != nullptr) == value.is_object(),
                  "ObjectMember disagrees with the kind");
    }
  }
  lib::json::Writer w;
  w.Value(*parsed);
  auto written = std::move(w).Finish();
  if (!written.ok()) return 0;  // numbers the writer refuses (NaN cannot be read anyway)
  auto again = lib::json::Parse(*written);
  fuzz::Check(again.ok(), "our own output does not read back", *written);
  fuzz::Check(*again == *parsed, "round trip changed the value", *written);

  lib::json::ParseOptions o;
  o.deferInArrays = true;
  auto deferred = lib::json::ParseWith(text, o);
  fuzz::Check(deferred.ok(), "deferred reading fails where the plain one does not");
  auto resolved = lib::json::Resolve(*deferred);
  fuzz::Check(resolved.ok(), "deferred elements do not resolve");
  fuzz::Check(*resolved == *parsed, "deferred reading gives another value");
  return 0;
}
