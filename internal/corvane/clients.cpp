// The facade clients' construction over the transport stack, and the
// factory that builds them from the settings.

#include "internal/corvane/clients.h"

#include "internal/corvane/transport.h"

namespace corvane {

namespace {

std::shared_ptr<lib::net::Client> httpClientFor(const ClientConfig& c) {
  HTTPClientSettings s;
  s.serviceURL = c.BaseURL;
  s.apiKey = c.APIKey;
  s.timeout = c.Timeout;
  s.attempts = c.RetryAttempts;
  s.delay = c.RetryDelay;
  if (!c.UserMgmtURL.empty()) s.moreServiceURLs.push_back(c.UserMgmtURL);
  return NewHTTPClient(s);
}

// The generated client's configuration: a single server, the debug switch
// and the HTTP client of the stack. The key is never a default header; only
// the bearer layer adds it, so the debug dumps never show it.
std::shared_ptr<runtime::Configuration> configurationFor(const ClientConfig& c,
                                                         const char* description,
                                                         std::shared_ptr<lib::net::Client> http) {
  auto cfg = runtime::NewConfiguration("corvane-cli");
  cfg->Servers =
      runtime::ServerConfigurations{runtime::ServerConfiguration{c.BaseURL, description, {}}};
  cfg->Debug = c.Debug;
  cfg->HTTPClient = std::move(http);
  return cfg;
}

}  // namespace

BackendClient::BackendClient(const ClientConfig& c)
    : baseURL_(c.BaseURL), apiKey_(c.APIKey), http_(httpClientFor(c)), debug_(c.Debug) {
  config_ = configurationFor(c, "Corvane Backend API", http_);
}

StrellClient::StrellClient(const ClientConfig& c)
    : baseURL_(c.BaseURL), userMgmtURL_(c.UserMgmtURL), http_(httpClientFor(c)) {
  config_ = configurationFor(c, "Strell API", http_);
}

std::shared_ptr<BackendClient> NewBackendClient(const ClientConfig& c) {
  return std::make_shared<BackendClient>(c);
}

std::shared_ptr<StrellClient> NewStrellClient(const ClientConfig& c) {
  return std::make_shared<StrellClient>(c);
}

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
