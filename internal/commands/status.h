#pragma once

// `corvane status`: whether the settings load, whether the deployment takes
// the stored key, and whether each service answers its health probe.

#include <string>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/config/config.h"
#include "lib/base/context.h"
#include "lib/base/error.h"

namespace commands {

// One probe's result.
struct serviceStatus {
  std::string Name;
  std::string URL;
  std::string ProbeURL;
  bool Reachable = false;
  int HTTPStatus = 0;
  std::string HealthStatus;
  bool AnsweredJSON = false;
  std::string Error;
  lib::base::Error err;
  // Whether the answer came from the probed origin itself: after a redirect
  // elsewhere the key was not sent, so the answer says nothing of it.
  bool sameOrigin = true;

  // "ok", "degraded", "unhealthy", "unauthorized", "unreachable" or "no health endpoint".
  std::string verdict() const;

  template <class F>
  void JSONFields(F& field) const {
    field("name", Name);
    field("url", URL);
    field("probeUrl", ProbeURL, cliio::OmitEmpty);
    field("reachable", Reachable);
    field("httpStatus", HTTPStatus, cliio::OmitEmpty);
    field("healthStatus", HealthStatus, cliio::OmitEmpty);
    field("answeredJson", AnsweredJSON);
    field("error", Error, cliio::OmitEmpty);
  }
};

// One GET of url (trailing "/" removed) + path with a 5-second time-out over
// the shared TLS transport; the key, when given, as a bearer token. It ends
// at once when `ctx` does.
serviceStatus checkServiceHealth(const std::string& name, const std::string& url,
                                 const std::string& path, const std::string& apiKey,
                                 const lib::base::Context& ctx = lib::base::Context());

// "ok", "rejected", "unverified" or "missing" ("not sent" is decided by the caller).
std::string authVerdict(const config::Config* cfg, const std::vector<serviceStatus>& probes);
// The names of the probes that refused the key, or "No service".
std::string rejectedBy(const std::vector<serviceStatus>& probes);
// Whether the load error is about the missing service URLs.
bool notConfigured(const lib::base::Error& err);

}  // namespace commands
