// The credential and connection flags of `profile create` and `update`.
// Credentials are secrets: they go into the request body only, and no error
// text here quotes them.

#include "internal/cliio/cliio.h"
#include "internal/commands/profile/commands.h"
#include "lib/base/fmt.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/sys/fs.h"

namespace commands::profile {

namespace {

using lib::base::Errorf;

std::string apiKey, rawCredentials, credentialsFile, baseURL, sslCertFile, cacheTTL;
bool noAuth = false, sslVerify = true;

// {"api_key": key, "type": "api_key"}, members in name order.
std::string apiKeyCredentials(const std::string& key) {
  lib::json::Writer w(lib::json::Style::Compact);
  w.BeginObject().Key("api_key").String(key).Key("type").String("api_key").EndObject();
  auto text = std::move(w).Finish();
  return text.ok() ? *text : std::string();
}

lib::base::Result<std::string> credentialsJSON() {
  if (!apiKey.empty()) return apiKeyCredentials(apiKey);
  if (noAuth) return std::string(R"({"type":"none"})");
  if (!rawCredentials.empty()) {
    if (!lib::json::Valid(rawCredentials)) return Errorf("--credentials is not valid JSON");
    return rawCredentials;
  }
  if (!credentialsFile.empty()) {
    auto bytes = lib::sys::ReadFile(credentialsFile);
    if (!bytes.ok()) return Errorf("failed to read credentials file: %w", bytes.error());
    if (!lib::json::Valid(*bytes)) return Errorf("%s is not valid JSON", credentialsFile);
    return std::move(*bytes);
  }
  return std::string();
}

}  // namespace

void addCredentialFlags(lib::cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.StringVar(&apiKey, "api-key", "", "Provider API key (api_key credential type)");
  f.StringVar(&rawCredentials, "credentials", "", "Raw credentials JSON object");
  f.StringVar(&credentialsFile, "credentials-file", "", "Path to a credentials JSON file");
  f.BoolVar(&noAuth, "no-auth", false, "No credentials (local/unauthenticated endpoints)");
  f.StringVar(&baseURL, "base-url", "", "Provider base URL (required by some providers)");
  f.BoolVar(&sslVerify, "ssl-verify", true, "Verify the provider's TLS certificate");
  f.StringVar(&sslCertFile, "ssl-cert-file", "",
              "Path to a PEM certificate for the provider connection");
  f.StringVar(&cacheTTL, "cache-ttl", "", "Prompt-cache TTL hint (e.g. 5m, 1h)");
  cmd.MarkFlagsMutuallyExclusive({"api-key", "credentials", "credentials-file", "no-auth"});
}

lib::base::Result<connection> connectionFlags(lib::cli::Command& cmd) {
  connection c;
  c.credentials = TRY(credentialsJSON());
  if (!sslCertFile.empty()) {
    auto pem = lib::sys::ReadFile(sslCertFile);
    if (!pem.ok()) return Errorf("failed to read certificate file: %w", pem.error());
    c.sslCert = std::move(*pem);
  }
  c.baseURL = baseURL;
  if (cmd.Changed("ssl-verify")) c.sslVerify = sslVerify;
  c.cacheTTL = cacheTTL;
  return c;
}

void printProfile(const corvane::LLMProfile& p) {
  cliio::PrintTitle(p.Name);
  cliio::PrintLabelValue("ID", p.ID);
  cliio::PrintLabelValue("Provider", p.Provider);
  if (!p.BaseURL.empty()) cliio::PrintLabelValue("Base URL", p.BaseURL);
  cliio::PrintLabelValue("SSL verify", p.SSLVerify ? "true" : "false");
  if (!p.CacheTTL.empty()) cliio::PrintLabelValue("Cache TTL", p.CacheTTL);
  cliio::PrintLabelValue("Models", std::to_string(p.ModelCount));
  if (!p.CreatedAt.empty()) cliio::PrintLabelValueMuted("Created", p.CreatedAt);
}

}  // namespace commands::profile
