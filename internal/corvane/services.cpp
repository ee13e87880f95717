// The service bundle: built from the settings, carried by the context.

#include "internal/corvane/services.h"

#include <any>

#include "internal/corvane/factory.h"
#include "lib/base/redact.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

namespace {

// The key under which a context carries the bundle.
struct servicesKey {};
const servicesKey kServicesKey{};

}  // namespace

std::shared_ptr<Services> NewServices(std::shared_ptr<config::Config> cfg) {
  // A service may echo the key back (into an error, a record, a dump): from
  // here on nothing the program prints shows it.
  if (cfg) lib::base::SetRedacted(cfg->APIKey);
  ClientFactory factory = NewClientFactory(cfg);
  std::shared_ptr<BackendClient> backend = factory.Backend();
  auto services = std::make_shared<Services>();
  services->Strell = factory.Strell();
  services->Revuz = backend;
  services->Agents = backend;
  services->Maintain = backend;
  services->LLM = backend;
  services->Config = std::move(cfg);
  return services;
}

Context WithServices(const Context& ctx, std::shared_ptr<Services> services) {
  return lib::base::WithValue(ctx, &kServicesKey, std::move(services));
}

Result<std::shared_ptr<Services>> ServicesFrom(const Context& ctx) {
  if (const std::any* v = ctx.Value(&kServicesKey)) {
    if (const auto* s = std::any_cast<std::shared_ptr<Services>>(v); s && *s) return *s;
  }
  return lib::base::Error::New(
      "not logged in - run 'corvane login' to connect to a Corvane deployment");
}

}  // namespace corvane
