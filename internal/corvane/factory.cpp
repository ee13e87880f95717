// The factory that builds the facade clients from the settings.

#include "internal/corvane/factory.h"

namespace corvane {

ClientConfig ClientFactory::clientConfig(const std::string& baseURL) const {
  ClientConfig c;
  c.BaseURL = baseURL;
  c.Timeout = cfg_->Timeout;
  c.RetryAttempts = cfg_->RetryAttempts;
  c.RetryDelay = cfg_->RetryDelay;
  c.Debug = cfg_->Debug;
  c.APIKey = cfg_->APIKey;
  return c;
}

std::shared_ptr<BackendClient> ClientFactory::Backend() const {
  return NewBackendClient(clientConfig(cfg_->CorvaneAPIURL));
}

// The user-management address is part of the client's construction, so its
// transport sends the key there too.
std::shared_ptr<StrellClient> ClientFactory::Strell() const {
  ClientConfig c = clientConfig(cfg_->StrellURL);
  c.UserMgmtURL = cfg_->UserMgmtURL;
  return NewStrellClient(c);
}

ClientFactory NewClientFactory(std::shared_ptr<config::Config> cfg) {
  return ClientFactory(std::move(cfg));
}

}  // namespace corvane
