// A JSON object held exactly as the server sent it.

#include "internal/corvane/jsonmap.h"

#include <nlohmann/json.hpp>

#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace corvane {

// The object is copied once into shared const storage, so copies of a JSONMap share it and cannot
// change it.
JSONMap::JSONMap(const nlohmann::json& v) {
  if (v.is_object()) v_ = std::make_shared<const nlohmann::json>(v);
}

// Text that parses to another kind, such as [1], also gives nothing, through the constructor.
JSONMap JSONMap::FromText(std::string_view json) {
  auto doc = lib::json::Parse(json);
  if (!doc.ok()) return JSONMap();
  return JSONMap(*doc);
}

bool JSONMap::empty() const {
  return v_ == nullptr || v_->empty();
}

const nlohmann::json& JSONMap::JSON() const {
  // Static, so the returned reference outlives the call.
  static const nlohmann::json null;
  return v_ ? *v_ : null;
}

std::string JSONMap::String(std::string_view key) const {
  if (!v_) return "";
  return lib::json::StringMember(*v_, key).value_or("");
}

void JSONMap::WriteJSON(lib::json::Writer& w) const {
  // Tests for absence, not emptiness: an empty object is still written as {}.
  if (!v_) {
    w.Null();
  } else {
    w.Value(*v_);
  }
}

}  // namespace corvane
