// The debug dumps' masking of a body (`MaskBodyForDump`): a secret planted
// under a secret member's name (in any letter case, as a text, an object or
// a list), as a value of a secret map or in the query of a secret URL, or as
// the value of a secret form field (its name percent-encoded or not), never
// shows in the dump; a JSON body's dump is JSON.
//
// The first byte picks the content type; the rest is a JSON value whose
// members named "$" and one byte are the planted ones, or for a form body
// the fields, where a field named "$" and one byte is planted. The same
// body with a harmless value in the secret's place gives the count of the
// secret's text the input holds of itself.

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "clients/runtime/client.h"
#include "fuzz/check.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace {

constexpr std::string_view kHarmless = "zq9PUBLICzq9";
static_assert(kHarmless.size() == fuzz::kSecret.size());

// The members the dumps mask, and two a client registers: a map of header
// values and a URL whose query is masked.
const char* const kSecretNames[] = {"token",
                                    "credentials",
                                    "sslCert",
                                    "credential",
                                    "password",
                                    "privateKey",
                                    "clientSecret",
                                    "api_key",
                                    "access_key",
                                    "secret_key",
                                    "service_account_json"};
constexpr size_t kNames = sizeof kSecretNames / sizeof kSecretNames[0];

std::string Cased(std::string name, unsigned variant) {
  for (size_t i = 0; i < name.size(); ++i) {
    char& c = name[i];
    if (variant == 1 || (variant == 2 && i == 0)) c = static_cast<char>(std::toupper(c));
  }
  return name;
}

// A planted member: its name and its value holding `secret`.
std::pair<std::string, nlohmann::json> Planted(unsigned char pick, std::string_view secret) {
  const std::string s(secret);
  const unsigned kind = pick % (kNames + 2);
  const unsigned variant = pick / (kNames + 2) % 3;
  if (kind == kNames) return {Cased("headers", variant), {{"X-Api-Key", s}, {"Accept", s}}};
  if (kind == kNames + 1) return {Cased("url", variant), "https://mcp.example/sse?key=" + s};
  const std::string name = Cased(kSecretNames[kind], variant);
  switch (pick / (kNames + 2) / 3 % 4) {
    case 0:
      return {name, s};
    case 1:
      return {name, {{"inner", s}}};
    case 2:
      return {name, nlohmann::json::array({s})};
    default:
      return {name, nlohmann::json::array({{{"deep", {s}}}})};
  }
}

nlohmann::json Plant(const nlohmann::json& v, std::string_view secret) {
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& x : v) out.push_back(Plant(x, secret));
    return out;
  }
  if (!v.is_object()) return v;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, x] : v.items()) {
    if (k.size() == 2 && k[0] == '$') {
      auto [name, value] = Planted(static_cast<unsigned char>(k[1]), secret);
      out[name] = std::move(value);
    } else {
      out[k] = Plant(x, secret);
    }
  }
  return out;
}

std::string PlantForm(std::string_view body, std::string_view secret) {
  std::string out;
  bool first = true;
  for (const std::string& field : lib::base::Split(body, "&")) {
    if (!first) out += '&';
    first = false;
    if (field.size() == 2 && field[0] == '$') {
      const auto pick = static_cast<unsigned char>(field[1]);
      std::string name = Cased(kSecretNames[pick % kNames], pick / kNames % 3);
      // Now and then a letter of the name percent-encoded.
      if (pick / kNames / 3 % 2) {
        static const char* const hex = "0123456789ABCDEF";
        const auto c = static_cast<unsigned char>(name[1]);
        name = name.substr(0, 1) + "%" + hex[c >> 4] + hex[c & 15] + name.substr(2);
      }
      out += name + "=" + std::string(secret);
    } else {
      out += field;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    runtime::RegisterSecretKeys({{}, {"headers"}, {"url"}});
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  static const char* const kTypes[] = {"application/json",
                                       "application/problem+json",
                                       "Application/JSON; charset=utf-8",
                                       "text/plain",
                                       "",
                                       "application/x-www-form-urlencoded"};
  const std::string_view contentType = kTypes[data[0] % 6];
  const std::string_view rest = fuzz::Text(data + 1, size - 1);
  // The input as it came, for what only a broken body reaches.
  (void)runtime::MaskBodyForDump(rest, contentType);

  std::string withSecret, harmless;
  const bool form = data[0] % 6 == 5;
  if (form) {
    // A form body that looks like JSON is read as JSON, where the fields are no members.
    const size_t lead = rest.find_first_not_of(" \t\r\n");
    if (lead != std::string_view::npos && (rest[lead] == '{' || rest[lead] == '[')) return 0;
    withSecret = PlantForm(rest, fuzz::kSecret);
    harmless = PlantForm(rest, kHarmless);
  } else {
    auto doc = lib::json::Parse(rest);
    if (!doc.ok() || !(doc->is_object() || doc->is_array())) return 0;
    const std::string lead = data[0] / 6 % 2 ? " \r\n\t" : "";
    withSecret = lead + Plant(*doc, fuzz::kSecret).dump();
    harmless = lead + Plant(*doc, kHarmless).dump();
  }
  const std::string masked = runtime::MaskBodyForDump(withSecret, contentType);
  const std::string plain = runtime::MaskBodyForDump(harmless, contentType);
  fuzz::Check(fuzz::Count(masked, fuzz::kSecret) == fuzz::Count(plain, fuzz::kSecret),
              "a planted secret shows in the dump", withSecret + "\n" + masked);
  if (!form) {
    fuzz::Check(lib::json::Parse(masked).ok() == lib::json::Parse(withSecret).ok(),
                "a JSON body's dump is not JSON", masked);
  }
  return 0;
}
