// `model validate`: probes registered entries with a real request.

#include "internal/cliio/cliio.h"
#include "internal/commands/model/commands.h"
#include "internal/corvane/services.h"
#include "lib/base/text.h"

namespace commands::model {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Compares without regard to case, so "Success" and "VALID" both pass. Anything else, an empty
// result included, is counted as failed by runValidate.
bool passed(const std::string& result) {
  return lib::base::EqualFold(result, "success") || lib::base::EqualFold(result, "valid");
}

Status runValidate(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Validating %d model entr%s...", args.size(), args.size() == 1 ? "y" : "ies");
  std::vector<corvane::ModelValidationResult> results = TRY(svc->LLM->ValidateLLMModels(ctx, args));
  if (cliio::jsonOutput) return cliio::EmitJSON(results);
  std::ostream& out = cliio::Stdout();
  size_t failed = 0;
  for (const auto& r : results) {
    // The ID, result and reason come from the backend, so each goes through SafeLine before it is
    // styled or printed.
    out << "  " << cliio::SafeLine(r.ModelID) << "  "
        << cliio::StatusBadge(cliio::SafeLine(r.Result));
    if (!r.ErrorReason.empty()) {
      out << "  " << cliio::MutedStyle.Render(cliio::SafeLine(r.ErrorReason));
    }
    out << "\n";
    if (!passed(r.Result)) ++failed;
  }
  // Pushes the rows out before the error is returned, so they do not sit in the buffer while the
  // caller deals with the failure.
  out.flush();
  if (failed > 0) {
    // The total is the number of results that came back, not of IDs given: three IDs with two
    // results, one of them bad, read "1 of 2".
    return Errorf("%d of %d model(s) failed validation", failed, results.size());
  }
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newValidateCmd() {
  auto* c = new lib::cli::Command("validate <entry-id> [entry-id...]",
                                  "Validate configured model entries end-to-end (admin only)");
  c->long_ = R"(Validate configured model entries end-to-end: the backend probes each entry
with a real request, verifying its credentials, endpoint and model ID
together.)";
  c->example = "  corvane model validate <entry-id> <entry-id>";
  c->args = lib::cli::MinimumNArgs(1);
  c->run = runValidate;
  return c;
}

}  // namespace commands::model
