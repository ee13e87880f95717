#pragma once

// The factory that builds the facade clients of one settings record; the
// bundle (services.cpp) is its one user.

#include <memory>
#include <string>

#include "internal/config/config.h"
#include "internal/corvane/backend/client.h"
#include "internal/corvane/clients.h"
#include "internal/corvane/strell/client.h"

namespace corvane {

// Builds the clients of one settings record; each call a new client.
class ClientFactory {
 public:
  explicit ClientFactory(std::shared_ptr<config::Config> cfg) : cfg_(std::move(cfg)) {}
  std::shared_ptr<BackendClient> Backend() const;
  std::shared_ptr<StrellClient> Strell() const;

 private:
  ClientConfig clientConfig(const std::string& baseURL) const;
  std::shared_ptr<config::Config> cfg_;
};
ClientFactory NewClientFactory(std::shared_ptr<config::Config> cfg);

}  // namespace corvane
