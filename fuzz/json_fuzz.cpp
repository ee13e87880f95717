// The JSON reader: no crash on any input; an error never quotes the input;
// a value read, written by our writer and read again is the same value; the
// deferred reading of list elements and the token tape agree with the plain
// one; the schemaless member readers give exactly the members of their kind.

#include <cmath>

#include <nlohmann/json.hpp>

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
  if (auto marked = lib::json::Parse(fuzz::WithSecrets(text)); !marked.ok()) {
    fuzz::CheckNoSecret(marked.error().Text());
  }
  if (!parsed.ok()) return 0;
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
