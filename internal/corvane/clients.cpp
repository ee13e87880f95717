// What every facade client builds from its settings: the HTTP stack and the
// generated client's configuration.

#include "internal/corvane/clients.h"

#include "internal/corvane/transport.h"

namespace corvane {

std::shared_ptr<lib::net::Client> httpClientFor(const ClientConfig& c) {
  HTTPClientSettings s;
  s.serviceURL = c.BaseURL;
  s.apiKey = c.APIKey;
  s.timeout = c.Timeout;
  s.attempts = c.RetryAttempts;
  s.delay = c.RetryDelay;
  // Without a user-management URL nothing is added, so an empty string never stands in the list as
  // if it were a service.
  if (!c.UserMgmtURL.empty()) s.moreServiceURLs.push_back(c.UserMgmtURL);
  return NewHTTPClient(s);
}

std::shared_ptr<runtime::Configuration> configurationFor(const ClientConfig& c,
                                                         const char* description,
                                                         std::shared_ptr<lib::net::Client> http) {
  auto cfg = runtime::NewConfiguration("corvane-cli");
  // This assignment replaces the whole server list, so the configuration offers the one base URL
  // and no other.
  cfg->Servers =
      runtime::ServerConfigurations{runtime::ServerConfiguration{c.BaseURL, description, {}}};
  cfg->Debug = c.Debug;
  // Moving the by-value pointer hands on the caller's share without touching the reference count
  // again.
  cfg->HTTPClient = std::move(http);
  return cfg;
}

}  // namespace corvane
