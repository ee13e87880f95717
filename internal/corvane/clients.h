#pragma once

// The settings of one facade client and the HTTP client and generated-client
// configuration every client builds from them. Only the facade and its tests
// include this header; commands reach the clients through services.h.

#include <memory>
#include <string>

#include "clients/runtime/configuration.h"
#include "lib/base/time.h"
#include "lib/net/http.h"

namespace corvane {

// The settings of one facade client.
struct ClientConfig {
  std::string BaseURL;
  lib::base::Duration Timeout{0};
  int RetryAttempts = 0;
  lib::base::Duration RetryDelay{0};
  bool Debug = false;
  std::string APIKey;
  // The user-management service, which the code-project client calls with
  // the same key; empty for the main backend client.
  std::string UserMgmtURL;
};

// The client's HTTP stack: time-out, retry and bearer over the shared transport.
std::shared_ptr<lib::net::Client> httpClientFor(const ClientConfig& c);
// The generated client's configuration: a single server, the debug switch
// and the HTTP client of the stack. The key is never a default header; only
// the bearer layer adds it, so the debug dumps never show it.
std::shared_ptr<runtime::Configuration> configurationFor(const ClientConfig& c,
                                                         const char* description,
                                                         std::shared_ptr<lib::net::Client> http);

}  // namespace corvane
