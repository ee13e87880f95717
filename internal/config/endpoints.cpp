// Deployment addresses: named deployments, the plain-HTTP rule, web links.

#include "internal/config/endpoints.h"

#include "internal/config/config.h"
#include "internal/config/helpers.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/net/url.h"

#ifndef CORVANE_DEPLOYMENT_DEV
#error "CORVANE_DEPLOYMENT_DEV must be set by the build"
#endif
#ifndef CORVANE_DEPLOYMENT_TESTING
#error "CORVANE_DEPLOYMENT_TESTING must be set by the build"
#endif
#ifndef CORVANE_DEPLOYMENT_STAGING
#error "CORVANE_DEPLOYMENT_STAGING must be set by the build"
#endif
#ifndef CORVANE_DEPLOYMENT_PRODUCTION
#error "CORVANE_DEPLOYMENT_PRODUCTION must be set by the build"
#endif

namespace config {

using lib::base::Errorf;
using lib::base::Status;

using detail::valueOf;
using detail::withoutTrailingSlash;

Lookup EnvLookup() {
  return [](const std::string& name) { return detail::getEnv(name); };
}

const std::map<std::string, std::string>& NamedEnvironments() {
  static const std::map<std::string, std::string> named = {
      {"dev", CORVANE_DEPLOYMENT_DEV},         {"testing", CORVANE_DEPLOYMENT_TESTING},
      {"stg", CORVANE_DEPLOYMENT_STAGING},     {"staging", CORVANE_DEPLOYMENT_STAGING},
      {"prod", CORVANE_DEPLOYMENT_PRODUCTION}, {"production", CORVANE_DEPLOYMENT_PRODUCTION},
  };
  return named;
}

lib::base::Result<std::string> ResolveBaseURL(std::string_view input) {
  std::string base = lib::base::TrimSpace(input);
  const auto& named = NamedEnvironments();
  if (auto it = named.find(lib::base::ToLower(base)); it != named.end()) base = it->second;
  base = withoutTrailingSlash(base);
  if (lib::base::HasPrefix(base, "http://") || lib::base::HasPrefix(base, "https://")) {
    return base;
  }
  return Errorf("invalid base URL %q: must start with http:// or https:// (or be one of: %s)",
                input, kNamedEnvironmentList);
}

std::map<std::string, std::string> ServiceURLs(std::string_view base) {
  std::string b = withoutTrailingSlash(base);
  return {
      {std::string(kUserMgmtURLVar), b + std::string(kUserMgmtPath)},
      {std::string(kAPIURLVar), b + std::string(kCorvaneAPIPath)},
      {std::string(kStrellURLVar), b + std::string(kStrellPath)},
  };
}

std::string baseFromServiceURL(std::string_view url) {
  std::string u = lib::base::TrimSpace(url);
  for (std::string_view suffix : legacyServiceSuffixes) {
    if (u.size() > suffix.size() && lib::base::HasSuffix(u, suffix)) {
      return u.substr(0, u.size() - suffix.size());
    }
  }
  return "";
}

RecoveredBase recoverBaseURL(const std::map<std::string, std::string>& urls, const Lookup& lookup) {
  for (std::string_view var : serviceURLVariables) {
    if (std::string b = baseFromServiceURL(valueOf(urls, var)); !b.empty()) {
      return {b, std::string(var)};
    }
  }
  for (std::string_view var : retiredURLVariables) {
    if (std::string b = baseFromServiceURL(lookup(std::string(var))); !b.empty()) {
      return {b, std::string(var)};
    }
  }
  return {};
}

endpoints resolveEndpoints(const Lookup& lookup) {
  endpoints e;
  e.Base = withoutTrailingSlash(lookup(std::string(kBaseURLVar)));
  std::map<std::string, std::string> derived;
  if (!e.Base.empty()) derived = ServiceURLs(e.Base);
  for (std::string_view v : serviceURLVariables) {
    std::string var(v);
    if (std::string value = lookup(var); !value.empty()) {
      e.URL[var] = value;
      e.From[var] = var;
    } else if (!e.Base.empty()) {
      e.URL[var] = derived[var];
      e.From[var] = std::string(kBaseURLVar);
    }
  }
  if (valueOf(e.URL, kAPIURLVar).empty() || valueOf(e.URL, kUserMgmtURLVar).empty()) {
    RecoveredBase found = recoverBaseURL(e.URL, lookup);
    if (!found.base.empty()) {
      auto fromBase = ServiceURLs(found.base);
      for (std::string_view v : serviceURLVariables) {
        std::string var(v);
        if (valueOf(e.URL, var).empty()) {
          e.URL[var] = fromBase[var];
          e.From[var] = found.variable;
        }
      }
    }
  }
  return e;
}

namespace {

std::string deploymentKey(std::string_view raw) {
  std::string s = withoutTrailingSlash(lib::base::TrimSpace(raw));
  auto parsed = lib::net::ParseURL(s);
  if (parsed.ok() && !parsed->host.empty()) {
    return lib::base::ToLower(parsed->scheme + "://" + parsed->host);
  }
  return lib::base::ToLower(s);
}

}  // namespace

bool SameDeployment(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return deploymentKey(a) == deploymentKey(b);
}

bool IsInsecureURL(std::string_view url) {
  if (!lib::base::HasPrefix(lib::base::ToLower(url), "http://")) return false;
  // The host comes from a real parse: a "#" or "?" ends the authority, so
  // "http://evil.example#@localhost/" names evil.example, not localhost.
  auto parsed = lib::net::ParseURL(url);
  if (!parsed.ok()) return true;
  std::string host = lib::base::ToLower(parsed->Hostname());
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0") {
    return false;
  }
  return !lib::base::HasSuffix(host, ".localhost");
}

Status AssertURLAllowed(std::string_view url, bool allowed) {
  if (allowed || !IsInsecureURL(url)) return lib::base::Ok();
  return Errorf(
      "%s sends your API key unencrypted; pass --%s (or set %s=true) if that is what you want", url,
      "allow-insecure-http", kAllowInsecureVar);
}

std::string Config::InsecureURL() const {
  for (const std::string* u : {&BaseURL, &CorvaneAPIURL, &UserMgmtURL, &StrellURL}) {
    if (IsInsecureURL(*u)) return *u;
  }
  return "";
}

std::string Config::DeploymentURL() const {
  if (!BaseURL.empty()) return BaseURL;
  std::map<std::string, std::string> urls = {
      {std::string(kAPIURLVar), CorvaneAPIURL},
      {std::string(kStrellURLVar), StrellURL},
      {std::string(kUserMgmtURLVar), UserMgmtURL},
  };
  return recoverBaseURL(urls, EnvLookup()).base;
}

std::string Config::WebURL(const std::vector<std::string>& segments) const {
  for (const std::string& s : segments) {
    if (s.empty()) return "";
  }
  std::string base = lib::base::TrimRight(DeploymentURL(), "/");
  if (base.empty()) return "";
  return base + "/" + lib::base::Join(segments, "/");
}

std::string RedactedURL(std::string_view url) {
  auto u = lib::net::ParseURL(url);
  if (!u.ok() || !u->hasPassword) return std::string(url);
  return u->Redacted();
}

}  // namespace config
