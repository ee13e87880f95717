// The main backend client's construction over the transport stack.

#include "internal/corvane/backend/client.h"

namespace corvane {

BackendClient::BackendClient(const ClientConfig& c)
    : baseURL_(c.BaseURL), apiKey_(c.APIKey), http_(httpClientFor(c)), debug_(c.Debug) {
  config_ = configurationFor(c, "Corvane Backend API", http_);
}

std::shared_ptr<BackendClient> NewBackendClient(const ClientConfig& c) {
  return std::make_shared<BackendClient>(c);
}

}  // namespace corvane
