// JSON documents on standard output, with the empty-list rule and the web
// link member.

#include "internal/cliio/json.h"

#include <nlohmann/json.hpp>

#include "internal/cliio/output.h"
#include "lib/base/redact.h"
#include "lib/base/sha256.h"

namespace cliio {

// Carries the parts of JSON output that need no template: setting up writers, encoding small
// values and streaming a document. EmitJSON goes through StreamDocument to StreamJSON, whose
// writer drains pieces to standard output while encoding; Finish then yields the rest. A web link
// is instead spliced into compact text, which is emitted as RawJSON. Object members come out in
// key order because members_ is a std::map.
void Object::WriteJSON(lib::json::Writer& w) const {
  w.BeginObject();
  for (const auto& [key, write] : members_) {
    w.Key(key);
    write(w);
  }
  w.EndObject();
}

namespace detail {

void UseSecrets(lib::json::Writer& w, Secrets secrets) {
  if (secrets == Secrets::Masked) w.Masking(lib::base::Redacted());
}

lib::json::Writer NewWriter(lib::json::Style style, Secrets secrets) {
  lib::json::Writer w(style);
  UseSecrets(w, secrets);
  return w;
}

// Empty text, 0 and false inside a DOM value do not count as empty, though IsEmpty counts their
// plain C++ forms.
bool IsEmptyJSONValue(const nlohmann::json& v) {
  return v.is_null() || ((v.is_object() || v.is_array()) && v.empty());
}

void WriteBytes(lib::json::Writer& w, const void* data, size_t size) {
  w.String(lib::base::Base64Encode(std::string_view(static_cast<const char*>(data), size)));
}

void WriteEmptyList(lib::json::Writer& w) {
  w.BeginArray().EndArray();
}

// The callback cannot report an error, so EmitJSON checks values that may fail beforehand.
lib::base::Status StreamDocument(const std::function<void(lib::json::Writer&)>& write) {
  return StreamJSON([&](lib::json::Writer& w) {
    write(w);
    return lib::base::Ok();
  });
}

lib::base::Result<RawJSON> AppendWebURL(std::string compact, std::string_view webURL) {
  if (webURL.empty() || compact.size() <= 1 || compact.front() != '{') {
    return RawJSON{std::move(compact)};
  }
  lib::json::Writer w = NewWriter(lib::json::Style::Compact);
  w.String(webURL);
  lib::base::Result<std::string> address = std::move(w).Finish();
  if (!address) return address.error();
  // {"id":1} loses its brace and gains a comma before the new member; {} must get none, or the
  // result would be invalid JSON.
  bool empty = compact == "{}";
  compact.pop_back();
  if (!empty) compact += ',';
  compact += "\"webUrl\":";
  compact += *address;
  compact += '}';
  return RawJSON{std::move(compact)};
}

}  // namespace detail

lib::base::Status StreamJSON(const std::function<lib::base::Status(lib::json::Writer&)>& write) {
  std::ostream& out = Stdout();
  // The writer masks the key; the stream's masking of text would break
  // the document (a key "1" and the number 1).
  lib::json::Writer w = detail::NewWriter(lib::json::Style::Indented);
  w.DrainTo([&](std::string_view piece) { WriteMasked(out, piece); });
  if (lib::base::Status wrote = write(w); !wrote.ok()) {
    out.flush();  // what was written stays, unfinished
    out.clear();
    return wrote;
  }
  lib::base::Result<std::string> rest = std::move(w).Finish();
  if (!rest) return rest.error();  // a checked value fails only by misuse
  WriteMasked(out, *rest + '\n');
  // Buffered output may fail only when flushed, so the stream is tested afterwards.
  out.flush();
  if (!out) {
    // A stream left in a failed state would drop all later output.
    out.clear();
    return lib::base::Error::New("failed to write the JSON document to standard output");
  }
  return lib::base::Ok();
}

}  // namespace cliio
