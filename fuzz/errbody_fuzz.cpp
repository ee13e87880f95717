// The readers of an error answer's body: `bodyDetails` (the facade's
// explanation), `detailMessages` (a "detail" text or validation list) and
// the runtime's `PlainDetail`. The input is a JSON value V, read in every
// place an explanation can stand: {"detail": V} explains with V's messages,
// {"message": V}, {"error": {"message": V}}, {"content": {"msg": V}} and
// {"errors": V} with V when it is a text; a "detail" comes before a
// "message", and a "message" that is not a text (nor null) leaves no
// explanation at all; member names match in any letter case. A validation
// list reads as its items' messages, each with where it points, in order.
// The input as a whole body: a plain "detail" text is the explanation.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/runtime/client.h"
#include "fuzz/check.h"
#include "internal/corvane/errors.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace {

std::string TextOf(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : "";
}

// detailMessages read plainly, where the places of a list are texts or whole
// numbers; nullopt for a place of another kind.
std::optional<std::string> Messages(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) return "";
  std::string out;
  for (const nlohmann::json& item : v) {
    const nlohmann::json* msg = item.is_object() ? lib::json::Find(item, "msg") : nullptr;
    if (!msg || TextOf(*msg).empty()) continue;
    std::string m = TextOf(*msg);
    const nlohmann::json* loc = lib::json::Find(item, "loc");
    if (loc && loc->is_array() && !loc->empty()) {
      std::string at;
      for (const nlohmann::json& p : *loc) {
        if (&p != &loc->front()) at += '.';
        if (p.is_string()) {
          at += p.get<std::string>();
        } else if (p.is_number_unsigned()) {
          at += std::to_string(p.get<uint64_t>());
        } else if (p.is_number_integer()) {
          at += std::to_string(p.get<int64_t>());
        } else {
          return std::nullopt;
        }
      }
      m += " (at " + at + ")";
    }
    out += out.empty() ? m : "; " + m;
  }
  return out;
}

void Expect(const nlohmann::json& body, const std::string& want, const char* what) {
  const std::string text = body.dump();
  const std::string got = corvane::bodyDetails(text);
  fuzz::Check(got == want, what, text + "\n" + got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);

  // The input as a whole body.
  const std::string whole = corvane::bodyDetails(input);
  auto doc = lib::json::Parse(input);
  if (!doc.ok() || !doc->is_object())
    fuzz::Check(whole.empty(), "a body that is no object explains");
  if (std::optional<std::string> plain = runtime::PlainDetail(input)) {
    fuzz::Check(doc.ok() && doc->is_object(), "a plain detail from no object");
    const nlohmann::json* message = lib::json::Find(*doc, "message");
    if (!plain->empty() && (!message || message->is_string() || message->is_null())) {
      fuzz::Check(whole == *plain, "a plain detail is not the explanation", *plain + "\n" + whole);
    }
  }
  if (!doc.ok()) {
    fuzz::Check(corvane::detailMessages(input).empty(), "messages from a broken text");
    return 0;
  }

  if (auto want = Messages(*doc)) {
    fuzz::Check(corvane::detailMessages(input) == *want, "a detail's messages read otherwise",
                input);
  }

  // The value as it is written (a number beyond a double's range writes as
  // null) in each place.
  auto written = lib::json::Parse(doc->dump());
  if (!written.ok()) return 0;
  const nlohmann::json& v = *written;
  const std::string messages = corvane::detailMessages(v.dump());
  const std::string text = TextOf(v);
  const bool plainMessage = v.is_string() || v.is_null();
  Expect({{"detail", v}}, messages, "a detail explains otherwise than its messages");
  Expect({{"DETAIL", v}}, messages, "a detail in other letters explains otherwise");
  Expect({{"message", v}}, text, "a message explains otherwise");
  Expect({{"error", {{"message", v}}}}, text, "an error's message explains otherwise");
  Expect({{"content", {{"msg", v}}}}, text, "a content's msg explains otherwise");
  Expect({{"errors", v}}, text, "errors explain otherwise");
  Expect({{"message", "the message"}, {"detail", v}}, messages.empty() ? "the message" : messages,
         "a detail does not come first");
  Expect({{"message", v}, {"detail", "the detail"}}, plainMessage ? "the detail" : "",
         "a message that is no text explains");

  const std::string detailBody = nlohmann::json{{"detail", v}}.dump();
  const std::optional<std::string> plain = runtime::PlainDetail(detailBody);
  fuzz::Check(plain.has_value() == v.is_string() && (!plain || *plain == text),
              "a plain detail read otherwise", detailBody);
  return 0;
}
