// `key add`: registers a git token. The token is the user's secret: it is
// sent once and never printed, neither in the result nor in an error.

#include <memory>

#include "internal/cliio/cliio.h"
#include "internal/commands/key/commands.h"
#include "internal/commands/kit/kit.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/services.h"
#include "lib/base/redact.h"

namespace commands::key {

namespace {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Registers a key from flags to printed result. newAddCmd binds the flags to one shared addOptions
// and hands it to runAdd, which looks up the services, checks the extra flag that two of the
// providers need, and only then makes the call. A created key goes to kit::Emit with printKey as
// its text form; a failed call goes through withoutSecret first, because the service's answer may
// repeat the token.
struct addOptions {
  std::string name, provider, token, email, organization;
};

// The failure as the user would see it, with every occurrence of the token
// masked (a service may quote what it was sent). The exit code stays: the
// status and the sentinels of the original chain are kept as causes.
Error withoutSecret(const Error& err, const std::string& secret) {
  // The masking works on the humanized text, since that is the wording the user gets to read.
  const std::string humanized = corvane::HumanizeError(err);
  std::string text = lib::base::Redact(humanized, secret);
  // Nothing was masked, so the original error goes back with its whole chain; only a text that
  // held the token is rebuilt below.
  if (text == humanized) return err;
  std::vector<Error> causes;
  if (int status = corvane::APIStatusCode(err); status != 0) {
    // The status is packed into a fresh cause instead of keeping `err` itself, whose own text
    // could still hold the token. A 401 stays a 401 this way, although the message is new.
    causes.push_back(
        Error::WithPayload(Sprintf("status %d", status), corvane::statusError{"", status, ""}));
  }
  for (const Error& sentinel : {corvane::ErrUnauthorized, corvane::ErrNotFound,
                                corvane::ErrEmptyResponse, corvane::ErrWaitTimeout}) {
    // Pushes the constant sentinel, not the link of the chain that matched it, so no text of the
    // service comes along and later Is checks still match.
    if (lib::base::Is(err, sentinel)) causes.push_back(sentinel);
  }
  return Error::Wrap(std::move(text), std::move(causes));
}

void printKey(const corvane::Key& k) {
  cliio::PrintSuccess("Key registered successfully!");
  cliio::Stdout() << "\n";
  cliio::PrintLabelValue("ID", k.ID);
  cliio::PrintLabelValue("Name", k.Name);
  cliio::PrintLabelValue("Provider", k.Provider);
  if (!k.CreatedAt.empty()) cliio::PrintLabelValueMuted("Created At", k.CreatedAt);
  cliio::Stdout() << "\n";
  cliio::PrintMuted(Sprintf("Use this key ID when importing projects: --key-id %s", k.ID));
}

Status runAdd(lib::cli::Command& cmd, const addOptions& o) {
  const lib::base::Context& ctx = cmd.Ctx();
  // Comes before the flag checks, so a user who is not logged in hears about that first, even when
  // --email is missing too.
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // The comparison is exact: "Bitbucket" passes here without an email, and the tests show it
  // registered as a GitHub token.
  if (o.provider == "bitbucket" && o.email.empty()) {
    return Errorf("--email is required for Bitbucket tokens");
  }
  if (o.provider == "azure" && o.organization.empty()) {
    return Errorf("--organization is required for Azure DevOps tokens");
  }
  cliio::Progressf("Registering key...");
  // The fields are filled by position, so their order has to follow the request type's
  // declaration.
  auto key = svc->Strell->CreateKey(ctx, {o.name, o.provider, o.token, o.email, o.organization});
  if (!key.ok()) {
    // %w keeps the cause in the chain, which is where withoutSecret looks for the status and the
    // sentinels.
    return withoutSecret(Errorf("failed to register key: %w", key.error()), o.token);
  }
  return kit::Emit(*key, [&] { printKey(*key); });
}

}  // namespace

lib::cli::Command* newAddCmd() {
  // The flags store through raw pointers into this object after newAddCmd has returned; the copy
  // of the pointer captured by `run` keeps it alive for them.
  auto opts = std::make_shared<addOptions>();
  auto* c = new lib::cli::Command("add", "Register a new Git authentication key");
  c->long_ =
      "Register a new Git authentication key (PAT, token) for accessing private "
      "repositories.\n\nThe key will be stored securely in Strell and can be referenced by its "
      "ID\nwhen importing projects.";
  c->example =
      "  # A GitHub personal access token\n"
      "  corvane key add --name my-github --provider github --token ghp_<token>\n\n"
      "  # A GitLab personal access token\n"
      "  corvane key add --name my-gitlab --provider gitlab --token glpat-<token>\n\n"
      "  # A Bitbucket API token (requires --email)\n"
      "  corvane key add --name my-bitbucket --provider bitbucket --token <api-token> --email "
      "<you@example.com>\n\n"
      "  # An Azure DevOps personal access token (requires --organization)\n"
      "  corvane key add --name my-azure --provider azure --token <pat> --organization <org>";
  lib::cli::FlagSet& f = c->Flags();
  f.StringVar(&opts->name, "name", "", "Descriptive name for the key (required)");
  f.StringVar(&opts->provider, "provider", "github",
              "Git provider (github, gitlab, bitbucket, azure)");
  f.StringVar(&opts->token, "token", "",
              "Personal Access Token or authentication token (required)");
  f.StringVar(&opts->email, "email", "", "Email address (required for Bitbucket)");
  f.StringVar(&opts->organization, "organization", "",
              "Organization name (required for Azure DevOps)");
  (void)c->MarkFlagRequired("name");
  (void)c->MarkFlagRequired("token");
  c->run = [opts](lib::cli::Command& cmd, const lib::cli::Args&) -> Status {
    return runAdd(cmd, *opts);
  };
  return c;
}

}  // namespace commands::key
