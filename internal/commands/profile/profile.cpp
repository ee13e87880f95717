// The `profile` group: the platform's LLM provider connections.

#include "internal/commands/profile/profile.h"

#include "internal/commands/profile/commands.h"

namespace commands::profile {

namespace {

const char* const kProfileLong =
    R"(Manage the platform's LLM provider connections ("profiles"). Each holds one
provider's credentials and endpoint settings, through which agents reach
providers such as Anthropic, OpenAI, Azure, Bedrock or a local Ollama.

The models a profile exposes are managed with 'corvane model'.)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("profile", "Manage the platform's LLM provider connections");
  c->long_ = kProfileLong;
  c->example =
      "  # The provider types\n  corvane profile providers\n\n"
      "  # Connect a provider with an API key\n"
      "  corvane profile create --name anthropic --provider anthropic --api-key <provider-key>\n\n"
      "  # Browse its catalogue and register models from it\n"
      "  corvane profile catalog <profile-id>\n"
      "  corvane model add --profile <profile-id> --from-catalog <model-id>";
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    group.AddCommand(newListCmd());
    group.AddCommand(newGetCmd());
    group.AddCommand(newCreateCmd());
    group.AddCommand(newUpdateCmd());
    group.AddCommand(newDeleteCmd());
    group.AddCommand(newProvidersCmd());
    group.AddCommand(newCatalogCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::profile
