#pragma once

// Deployment addresses: named deployments, the three service URLs under a
// base, finding a base again from service URLs, deployment identity and the
// plain-HTTP rule.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace config {

// Answers a variable's value; empty when it has none.
using Lookup = std::function<std::string(const std::string&)>;

// The process environment as a Lookup.
Lookup EnvLookup();

inline constexpr std::string_view kBaseURLVar = "CORVANE_BASE_URL";
inline constexpr std::string_view kAPIURLVar = "CORVANE_API_URL";
inline constexpr std::string_view kStrellURLVar = "STRELL_URL";
inline constexpr std::string_view kUserMgmtURLVar = "USER_MGMT_URL";
inline constexpr std::string_view kAllowInsecureVar = "CORVANE_ALLOW_INSECURE_HTTP";

inline constexpr std::array<std::string_view, 4> urlVariables = {
    "CORVANE_BASE_URL", "CORVANE_API_URL", "USER_MGMT_URL", "STRELL_URL"};
inline constexpr std::array<std::string_view, 3> serviceURLVariables = {
    "CORVANE_API_URL", "STRELL_URL", "USER_MGMT_URL"};
// Services that no longer exist; their URLs still tell where a deployment is.
inline constexpr std::array<std::string_view, 4> retiredURLVariables = {
    "REVUZ_URL", "AGENT_MGMT_URL", "LLM_API_BASE_URL", "CODE_TOLVAR_URL"};
inline constexpr std::array<std::string_view, 8> everyURLVariable = {
    "CORVANE_BASE_URL", "CORVANE_API_URL", "USER_MGMT_URL",    "STRELL_URL",
    "REVUZ_URL",        "AGENT_MGMT_URL",  "LLM_API_BASE_URL", "CODE_TOLVAR_URL"};

inline constexpr std::string_view kUserMgmtPath = "/quillmont-users-api";
inline constexpr std::string_view kCorvaneAPIPath = "/quillmont-corvane-api";
inline constexpr std::string_view kStrellPath = "/quillmont-strell";

// Path suffixes of current and past services, tried in this order.
inline constexpr std::array<std::string_view, 8> legacyServiceSuffixes = {
    "/quillmont-corvane-api",      "/quillmont-strell",
    "/quillmont-users-api",        "/quillmont-quest-api",
    "/quillmont-agent-management", "/quillmont-llm-api",
    "/quillmont-code-tolvar-api",  "/llm-api"};

// Lower-case name -> base URL ("dev", "testing", "stg", "staging", "prod",
// "production"). The addresses are fixed when the program is built.
const std::map<std::string, std::string>& NamedEnvironments();

// The named deployments as login and env add list them.
inline constexpr std::string_view kNamedEnvironmentList = "dev, testing, stg, prod";

// A named deployment or an http(s) address, one trailing "/" removed.
lib::base::Result<std::string> ResolveBaseURL(std::string_view input);

// Service variable -> URL under `base` (one trailing "/" removed first).
std::map<std::string, std::string> ServiceURLs(std::string_view base);

// Resolved addresses. URL and From hold only the services that have a URL.
struct endpoints {
  std::string Base;                         // CORVANE_BASE_URL, one trailing "/" removed
  std::map<std::string, std::string> URL;   // service variable -> URL
  std::map<std::string, std::string> From;  // service variable -> variable that supplied it
};

endpoints resolveEndpoints(const Lookup& lookup);

struct RecoveredBase {
  std::string base;      // empty when none was found
  std::string variable;  // the variable whose URL gave it
};

// A base from the service URLs found so far, else from the retired variables.
RecoveredBase recoverBaseURL(const std::map<std::string, std::string>& urls, const Lookup& lookup);

// The URL without a known service suffix; empty when it ends in none.
std::string baseFromServiceURL(std::string_view url);

// Same scheme, host and port (letter case, path and a trailing "/" aside).
bool SameDeployment(std::string_view a, std::string_view b);

// Plain HTTP to a host other than this machine.
bool IsInsecureURL(std::string_view url);
// An address as the program shows it: a password in it reads "xxxxx", as the
// transport's own texts write it; any other text is left as it stands.
std::string RedactedURL(std::string_view url);

lib::base::Status AssertURLAllowed(std::string_view url, bool allowed);

}  // namespace config
