// `model delete`: removes a registered entry, after a confirmation.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/model/commands.h"
#include "internal/corvane/services.h"

namespace commands::model {

namespace {

using lib::base::Sprintf;
using lib::base::Status;

// Deletes one registered entry through the LLM service, leaving the question and the result
// message to kit::ConfirmedDelete. The --force flag fills this variable, and runDelete reads it
// twice: to decide whether to look the entry up, and to tell the helper whether to ask. The
// deletion itself is handed over as a callback.
bool forceDelete = false;

Status runDelete(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  std::string reason = "deleting this model entry";
  // The entry is read first so that the question can name it, as in: deleting model entry "Atlas
  // Nano 2" (atlas-nano-2). With --force or in JSON mode that request is spared and the general
  // reason stands.
  if (!forceDelete && !cliio::jsonOutput) {
    corvane::LLMModel m = TRY(svc->LLM->GetLLMModel(ctx, args[0]));
    reason = Sprintf("deleting model entry %q (%s)", m.DisplayName, cliio::SafeLine(m.ModelID));
  }
  return kit::ConfirmedDelete(
      ctx, forceDelete,
      {"model", args[0], reason, "Deleting model entry...", "Model entry deleted"},
      [&] { return svc->LLM->DeleteLLMModel(ctx, args[0]); });
}

}  // namespace

lib::cli::Command* newDeleteCmd() {
  auto* c =
      new lib::cli::Command("delete <entry-id>", "Delete a configured model entry (admin only)");
  c->long_ = R"(Delete a configured model entry, by the entry ID from 'corvane model registry'.

This cannot be undone. Without --force the command asks for confirmation, and
it refuses when nobody can be asked (JSON mode, or no terminal).)";
  c->example = "  corvane model delete <entry-id>\n  corvane model delete <entry-id> --force";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, &forceDelete);
  c->run = runDelete;
  return c;
}

}  // namespace commands::model
