// `profile create`: connects an LLM provider.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/profile/commands.h"
#include "internal/corvane/services.h"

namespace commands::profile {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Turns one command line into a create request and prints the profile that comes back. The flag
// parser fills these two variables, while connectionFlags supplies the rest from the flags that
// addCredentialFlags registers, so newCreateCmd has to register both sets before the handler can
// run. A failure on the way, from an unreadable file to a refusal by the service, returns through
// TRY before the success text is reached.
std::string createName, createProvider;

Status runCreate(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  connection c = TRY(connectionFlags(cmd));
  // Empty means that no credential flag carried a value, and --api-key "" counts as that too.
  // --no-auth passes, since it yields {"type":"none"}. The check stands here and not in
  // connectionFlags because update shares that function and may leave the credentials as they are.
  if (c.credentials.empty()) {
    return Errorf(
        "credentials required: pass --api-key, --no-auth, --credentials, or --credentials-file");
  }
  cliio::Progressf("Creating profile...");
  corvane::CreateLLMProfileParams p;
  p.Name = createName;
  p.Provider = createProvider;
  // Moved out, as is the certificate below, so neither member of c may be read after this point.
  p.CredentialsJSON = std::move(c.credentials);
  p.BaseURL = c.baseURL;
  // Still an optional: it holds a value only when --ssl-verify was given, which keeps "not given"
  // apart from an explicit true.
  p.SSLVerify = c.sslVerify;
  p.SSLCert = std::move(c.sslCert);
  p.CacheTTL = c.cacheTTL;
  corvane::LLMProfile created = TRY(svc->LLM->CreateLLMProfile(ctx, p));
  return kit::Emit(created, [&] {
    cliio::PrintSuccess("Profile created");
    printProfile(created);
    cliio::Stdout() << "\n";
    cliio::Stdout().flush();
    cliio::PrintMuted(
        Sprintf("Browse its catalog: corvane profile catalog %s", cliio::SafeLine(created.ID)));
  });
}

}  // namespace

lib::cli::Command* newCreateCmd() {
  auto* c = new lib::cli::Command("create", "Connect an LLM provider");
  c->long_ = R"(Connect an LLM provider: a profile holds one provider's credentials and
endpoint settings.

Credentials, one of:
  --api-key            a single API key
  --no-auth            no credentials, for unauthenticated endpoints such as a
                       local Ollama
  --credentials        a raw credentials JSON object, for the other schemes
  --credentials-file   the same, read from a file

See 'corvane profile providers' for the credential types each provider
accepts. The credentials JSON is an object with "type" and the type's fields,
for example {"type": "aws_iam", "access_key": "...", "secret_key": "...",
"region": "..."}, or {"type": "gcp", "project_id": "...", "location": "...",
"service_account_json": "..."}.)";
  c->example =
      "  # A provider reached with an API key\n"
      "  corvane profile create --name anthropic --provider anthropic --api-key <provider-key>\n\n"
      "  # Bedrock with IAM credentials\n"
      "  corvane profile create --name bedrock --provider bedrock --credentials \\\n"
      "    '{\"type\":\"aws_iam\",\"access_key\":\"<access-key>\",\"secret_key\":\"<secret-key>\","
      "\"region\":\"us-east-1\"}'\n\n"
      "  # A local Ollama endpoint\n"
      "  corvane profile create --name ollama --provider ollama --no-auth --base-url "
      "http://localhost:11434";
  c->Flags().StringVar(&createName, "name", "", "Profile name (required)");
  c->Flags().StringVar(&createProvider, "provider", "",
                       "Provider id, see 'corvane profile providers' (required)");
  // Binds the same variables that update uses and makes the four credential flags exclude each
  // other, so the fixed order in which they are tested decides nothing between two given flags.
  addCredentialFlags(*c);
  (void)c->MarkFlagRequired("name");
  (void)c->MarkFlagRequired("provider");
  c->run = runCreate;
  return c;
}

}  // namespace commands::profile
