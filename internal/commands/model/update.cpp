// `model update`: changes a registered entry; only the flags passed change.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/model/commands.h"
#include "internal/corvane/services.h"

namespace commands::model {

namespace {

using lib::base::Status;

// Sends the changed fields of one entry in a single request and prints the entry that comes back.
// Parsing fills these three variables and the shared field variables; modelParams joins both sets
// into the parameters. kit::Emit then gives the returned entry as JSON or as a success line with
// the text block.
std::string updateModelID, updateBaseModel, updateName;

Status runUpdate(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Updating model entry...");
  // A run without field flags is accepted: the request goes out with an empty object.
  corvane::LLMModel m = TRY(svc->LLM->UpdateLLMModel(
      ctx, args[0], modelParams(cmd, updateModelID, updateBaseModel, updateName)));
  return kit::Emit(m, [&] {
    cliio::PrintSuccess("Model entry updated");
    printModelEntry(m);
  });
}

}  // namespace

lib::cli::Command* newUpdateCmd() {
  auto* c =
      new lib::cli::Command("update <entry-id>", "Update a configured model entry (admin only)");
  c->long_ = R"(Update a configured model entry, by the entry ID from 'corvane model registry'.

Only the flags you pass change.

Registering a model does not make it usable by agents: that is the presets,
set in the web interface under Settings, Models, Presets.)";
  c->example =
      "  corvane model update <entry-id> --name \"Claude (gateway)\"\n  corvane model update "
      "<entry-id> --max-output-tokens 64000";
  // Exactly one argument gets through, so runUpdate can read args[0] without a check.
  c->args = lib::cli::ExactArgs(1);
  auto& f = c->Flags();
  f.StringVar(&updateModelID, "model-id", "", "New model id at the provider");
  f.StringVar(&updateBaseModel, "base-model", "",
              "New LiteLLM catalogue model id (see https://models.litellm.ai)");
  f.StringVar(&updateName, "name", "", "New display name");
  addModelFieldFlags(*c);
  c->run = runUpdate;
  return c;
}

}  // namespace commands::model
