// The code-project client's construction over the transport stack.

#include "internal/corvane/strell/client.h"

namespace corvane {

StrellClient::StrellClient(const ClientConfig& c)
    : baseURL_(c.BaseURL), userMgmtURL_(c.UserMgmtURL), http_(httpClientFor(c)) {
  config_ = configurationFor(c, "Strell API", http_);
}

std::shared_ptr<StrellClient> NewStrellClient(const ClientConfig& c) {
  return std::make_shared<StrellClient>(c);
}

}  // namespace corvane
