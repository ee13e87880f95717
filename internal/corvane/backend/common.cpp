// What every BackendClient source shares: the nullable request members,
// UUID text and the generated client of one BackendClient.

#include "internal/corvane/backend/internal.h"
#include "lib/base/uuid.h"

namespace corvane {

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
  std::call_once(generated_->once,
                 [this] { generated_->client = corvaneapi::NewAPIClient(config_); });
  return *generated_;
}

}  // namespace corvane
