// What every BackendClient source shares: the JSON objects passed through,
// the nullable request members, UUID text and the generated client of one
// BackendClient.

#include <nlohmann/json.hpp>

#include "internal/corvane/backend_internal.h"
#include "lib/base/uuid.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace corvane {

JSONMap::JSONMap(const nlohmann::json& v) {
  // Any array, scalar or null leaves v_ unset, so the other methods can take a held value to be an
  // object.
  if (v.is_object()) v_ = std::make_shared<const nlohmann::json>(v);
}

JSONMap JSONMap::FromText(std::string_view json) {
  auto doc = lib::json::Parse(json);
  if (!doc.ok()) return JSONMap();
  return JSONMap(*doc);
}

bool JSONMap::empty() const {
  return v_ == nullptr || v_->empty();
}

const nlohmann::json& JSONMap::JSON() const {
  // Static, so the reference returned for an absent object outlives the call.
  static const nlohmann::json null;
  return v_ ? *v_ : null;
}

std::string JSONMap::String(std::string_view key) const {
  if (!v_) return "";
  return lib::json::StringMember(*v_, key).value_or("");
}

void JSONMap::WriteJSON(lib::json::Writer& w) const {
  // An absent object is written as null but a held {} as {}, though empty() is true for both.
  if (!v_) {
    w.Null();
  } else {
    w.Value(*v_);
  }
}

void setIfNotEmpty(runtime::NullableString& member, const std::string& v) {
  if (!v.empty()) member.Set(v);
}

bool isUUID(std::string_view s) {
  return lib::base::UUID::Parse(s).ok();
}

std::shared_ptr<BackendClient::generatedAPI> BackendClient::newGeneratedAPI() {
  return std::make_shared<generatedAPI>();
}

BackendClient::generatedAPI& BackendClient::api() const {
  // The client is built from config_ on the first call only; concurrent first callers wait for it,
  // and later changes to config_ do not reach it.
  std::call_once(generated_->once,
                 [this] { generated_->client = corvaneapi::NewAPIClient(config_); });
  return *generated_;
}

}  // namespace corvane
