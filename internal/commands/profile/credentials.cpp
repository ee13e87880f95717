// The credential and connection flags of `profile create` and `update`.
// Credentials are secrets: they go into the request body only, and no error
// text here quotes them.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/profile/commands.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/sys/fs.h"

namespace commands::profile {

namespace {

using lib::base::Errorf;
using lib::base::Wrapf;

std::string apiKey, rawCredentials, credentialsFile, baseURL, sslCertFile, cacheTTL;
bool noAuth = false, sslVerify = true;

// {"api_key": key, "type": "api_key"}, members in name order.
std::string apiKeyCredentials(const std::string& key) {
  lib::json::Writer w(lib::json::Style::Compact);
  w.BeginObject().Key("api_key").String(key).Key("type").String("api_key").EndObject();
  auto text = std::move(w).Finish();
  return text.ok() ? *text : std::string();
}

struct credentialType {
  std::string_view type;
  std::vector<std::string> required;  // after "type", in the order the message lists them
  std::vector<std::string> optional;
};

// The members of each credentials type. The request record of a type keeps
// only these, so a misspelt member would be dropped without a word and an
// empty one sent as "".
const std::vector<credentialType>& credentialTypes() {
  static const std::vector<credentialType> types = {
      {"api_key", {"api_key"}, {}},
      {"aws_api_key", {"api_key", "region"}, {}},
      {"aws_iam", {"access_key", "secret_key", "region"}, {}},
      {"azure_api_key", {"api_key"}, {"api_version"}},
      {"gcp", {"project_id", "location", "service_account_json"}, {}},
      {"none", {}, {}},
  };
  return types;
}

// Refuses a member the type does not have and a required member that is
// missing, null or "". Names keys only, never values. A type outside the
// table is left to the service bundle, which names the types it knows.
lib::base::Status checkMembers(std::string_view text) {
  auto doc = lib::json::Parse(text);
  if (!doc.ok() || !doc->is_object()) return lib::base::Ok();
  auto type = doc->find("type");
  if (type == doc->end() || !type->is_string()) return lib::base::Ok();
  const std::string name = type->get<std::string>();
  for (const credentialType& t : credentialTypes()) {
    if (t.type != name) continue;
    std::vector<std::string> known = {"type"};
    known.insert(known.end(), t.required.begin(), t.required.end());
    known.insert(known.end(), t.optional.begin(), t.optional.end());
    for (const auto& [key, value] : doc->items()) {
      if (std::find(known.begin(), known.end(), key) != known.end()) continue;
      return Errorf("credentials of type %q have no member %q: expected %s", name, key,
                    lib::base::Join(known, ", "));
    }
    for (const std::string& key : t.required) {
      auto v = doc->find(key);
      if (v == doc->end() || v->is_null() || (v->is_string() && v->get<std::string>().empty())) {
        return Errorf("credentials of type %q need a non-empty %q", name, key);
      }
    }
  }
  return lib::base::Ok();
}

lib::base::Result<std::string> checkedCredentials(std::string text) {
  TRY(checkMembers(text));
  return text;
}

lib::base::Result<std::string> credentialsJSON() {
  if (!apiKey.empty()) return apiKeyCredentials(apiKey);
  if (noAuth) return std::string(R"({"type":"none"})");
  if (!rawCredentials.empty()) {
    if (!lib::json::Valid(rawCredentials)) return Errorf("--credentials is not valid JSON");
    return checkedCredentials(rawCredentials);
  }
  if (!credentialsFile.empty()) {
    std::string bytes =
        TRY(Wrapf(lib::sys::ReadRegularFile(credentialsFile, cliio::kMaxInputFileBytes),
                  "failed to read credentials file: %w"));
    if (!lib::json::Valid(bytes)) return Errorf("%s is not valid JSON", credentialsFile);
    return checkedCredentials(std::move(bytes));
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
    c.sslCert = TRY(Wrapf(lib::sys::ReadRegularFile(sslCertFile, cliio::kMaxInputFileBytes),
                          "failed to read certificate file: %w"));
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
