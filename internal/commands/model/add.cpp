// `model add`: registers models under a provider connection, from its
// catalogue or by hand (administrators).

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/model/commands.h"
#include "internal/corvane/services.h"

namespace commands::model {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Builds the `add` subcommand and runs it in one of two modes, bulk registration from a catalogue
// or a single model described by hand. newAddCmd binds the flags to these file-level variables,
// and runAdd reads them once the command line is parsed. Any catalogue ID selects the bulk path;
// otherwise all three manual values must be present. Both paths call the service first and report
// through kit::Emit only when that succeeded.
std::string addProfile, addModelID, addBaseModel, addName;
std::vector<std::string> addFromCatalog;

Status runAdd(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  // TRY returns the error to the caller at once, so no progress text appears when the services
  // can't be obtained.
  auto svc = TRY(corvane::ServicesFrom(ctx));
  if (!addFromCatalog.empty()) {
    cliio::Progressf("Registering %d catalog model(s)...", addFromCatalog.size());
    std::vector<corvane::LLMModel> added =
        TRY(svc->LLM->AddProfileModelsFromCatalog(ctx, addProfile, addFromCatalog));
    // The callback holds the text for people, and the records go to Emit separately. It captures
    // added by reference, so it must not outlive this call.
    return kit::Emit(added, [&] {
      cliio::PrintSuccess(Sprintf("%d model(s) registered", added.size()));
      for (const auto& m : added) {
        cliio::Stdout() << "\n";
        cliio::Stdout().flush();
        printModelEntry(m);
      }
    });
  }
  // Checked here because marking these flags as required would also demand them in catalogue mode.
  // One missing value stops the run before the create call.
  if (addModelID.empty() || addBaseModel.empty() || addName.empty()) {
    return Errorf(
        "pass --from-catalog, or all of --model-id, --base-model, and --name for manual "
        "registration");
  }
  cliio::Progressf("Registering model...");
  corvane::LLMModel m = TRY(svc->LLM->CreateLLMModel(
      ctx, addProfile, modelParams(cmd, addModelID, addBaseModel, addName)));
  return kit::Emit(m, [&] {
    cliio::PrintSuccess("Model registered");
    printModelEntry(m);
    cliio::Stdout() << "\n";
    cliio::Stdout().flush();
    // The ID comes from the service, so it passes through SafeLine before being shown inside a
    // command to copy.
    cliio::PrintMuted(Sprintf("Validate it: corvane model validate %s", cliio::SafeLine(m.ID)));
  });
}

}  // namespace

// Returns a heap-allocated command that the caller takes over. The flags are defined before they
// are marked, since the marks refer to them by name.
lib::cli::Command* newAddCmd() {
  auto* c =
      new lib::cli::Command("add", "Register models under a provider connection (admin only)");
  c->long_ = R"(Register models under a provider connection (a profile), in one of two ways:

  From the provider's catalog (repeatable, bulk):
    --profile <profile-id> with one or more --from-catalog <model-id>

  Manually, for models the catalog does not list:
    --profile <profile-id> --model-id <id> --base-model <id> --name <name>

--base-model takes a model ID from the LiteLLM model catalogue
(https://models.litellm.ai). When the provider serves the model under a
custom name that is no catalogue ID, the base model tells the platform which
catalogue entry to inherit capabilities, token limits and pricing from. When
the provider's name is a catalogue ID, pass the same value for both.)";
  c->example =
      "  corvane model add --profile <profile-id> --from-catalog <model-id> --from-catalog "
      "<model-id>\n  corvane model add --profile <profile-id> --model-id my-deployment "
      "--base-model <catalogue-id> --name \"My model\"";
  auto& f = c->Flags();
  f.StringVar(&addProfile, "profile", "", "Profile ID to register the models under (required)");
  f.StringSliceVar(&addFromCatalog, "from-catalog", {},
                   "Catalog model id to register (repeatable)");
  f.StringVar(&addModelID, "model-id", "", "Model id at the provider (manual registration)");
  f.StringVar(&addBaseModel, "base-model", "",
              "LiteLLM catalogue model id to inherit capabilities and pricing from (see "
              "https://models.litellm.ai)");
  f.StringVar(&addName, "name", "", "Display name (manual registration)");
  addModelFieldFlags(*c);
  (void)c->MarkFlagRequired("profile");
  // This rejects a run that asks for both modes; a run that asks for neither passes here and gets
  // its error from runAdd.
  c->MarkFlagsMutuallyExclusive({"from-catalog", "model-id"});
  c->run = runAdd;
  return c;
}

}  // namespace commands::model
