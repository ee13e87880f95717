// The validation-script operations of StrellClient.

#include "clients/strell/api_validation_scripts.h"
#include "internal/corvane/strell/projects_convert.h"
#include "lib/base/fmt.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;

namespace {

// The script of an answer, or an empty one when a successful answer has none.
Result<ValidationScript> scriptOf(const runtime::Outcome<strell::ValidationScriptResponse>& out,
                                  const char* failure) {
  // The error is checked before the answer is looked at, so a failed call never reaches the
  // conversion. The prefix goes in front of the cause, as in "failed to get script: 404 Not
  // Found", and %w keeps the cause wrapped inside, so the HTTP status can still be read from the
  // result.
  if (out.err) return Errorf("%s: %w", failure, out.err);
  return convertOrEmpty<ValidationScript>(out.answer, convertValidationScript);
}

}  // namespace

// Does its own unpacking instead of using scriptOf, because the answer holds an array and not a
// single script. The order of the answer is kept.
Result<std::vector<ValidationScript>> StrellClient::ListValidationScripts(
    const Context& ctx, const std::string& projectID) {
  auto api = strellAPI(*this);
  auto out = api->ValidationScriptsAPI->ListValidationScripts(ctx, projectID).Execute();
  if (out.err) return Errorf("failed to list scripts: %w", out.err);
  std::vector<ValidationScript> scripts;
  // Both the answer and its Scripts field may be absent. A successful reply of {} therefore gives
  // an empty list and no error.
  if (out.answer && out.answer->Scripts) {
    for (const auto& s : *out.answer->Scripts) scripts.push_back(convertValidationScript(s));
  }
  return scripts;
}

Result<ValidationScript> StrellClient::GetValidationScript(const Context& ctx,
                                                           const std::string& projectID,
                                                           const std::string& scriptID) {
  auto api = strellAPI(*this);
  return scriptOf(
      api->ValidationScriptsAPI->GetValidationScript(ctx, projectID, scriptID).Execute(),
      "failed to get script");
}

Result<ValidationScript> StrellClient::CreateValidationScript(
    const Context& ctx, const std::string& projectID, const CreateValidationScriptParams& p) {
  strell::ValidationScriptCreateRequest body;
  // The kind is fixed here and is not taken from the parameters, so a script created through this
  // method is always sent as a template.
  body.Kind = strell::ValidationScriptKind("template");
  body.Name = p.Name;
  // Empty parameters are left out of the body instead of being sent as empty strings or arrays.
  // With only the name "n" set, the body is {"kind":"template","name":"n"}.
  if (!p.Description.empty()) body.SetDescription(p.Description);
  if (!p.SourceScriptID.empty()) body.SetSourceScriptId(p.SourceScriptID);
  if (!p.Commands.empty()) body.Commands = validationCommandRequests(p.Commands);
  auto api = strellAPI(*this);
  return scriptOf(api->ValidationScriptsAPI->CreateValidationScript(ctx, projectID)
                      .ValidationScriptCreateRequest(std::move(body))
                      .Execute(),
                  "failed to create script");
}

Result<ValidationScript> StrellClient::UpdateValidationScript(
    const Context& ctx, const std::string& projectID, const std::string& scriptID,
    const UpdateValidationScriptParams& p) {
  strell::ValidationScriptUpdateRequest body;
  // A field is sent only when it has something to say, so an empty name means "no change" and
  // can't be used to blank the name.
  if (!p.Name.empty()) body.SetName(p.Name);
  // Since an empty Description means "no change", clearing needs its own flag. The flag wins over
  // the text: with ClearDescription set and Description "ignored", the body is {"description":""}.
  if (p.ClearDescription) {
    body.SetDescription("");
  } else if (!p.Description.empty()) {
    body.SetDescription(p.Description);
  }
  // An empty list also means "no change", so this method can't remove all the commands of a
  // script.
  if (!p.Commands.empty()) body.Commands = validationCommandRequests(p.Commands);
  auto api = strellAPI(*this);
  return scriptOf(api->ValidationScriptsAPI->UpdateValidationScript(ctx, projectID, scriptID)
                      .ValidationScriptUpdateRequest(std::move(body))
                      .Execute(),
                  "failed to update script");
}

Result<ValidationScript> StrellClient::SetDefaultValidationScript(const Context& ctx,
                                                                  const std::string& projectID,
                                                                  const std::string& scriptID) {
  auto api = strellAPI(*this);
  return scriptOf(
      api->ValidationScriptsAPI->SetDefaultValidationScript(ctx, projectID, scriptID).Execute(),
      "failed to set default script");
}

// Returns only a status; whatever a successful answer carries is dropped.
lib::base::Status StrellClient::DeleteValidationScript(const Context& ctx,
                                                       const std::string& projectID,
                                                       const std::string& scriptID) {
  auto api = strellAPI(*this);
  auto out = api->ValidationScriptsAPI->DeleteValidationScript(ctx, projectID, scriptID).Execute();
  if (out.err) return Errorf("failed to delete script: %w", out.err);
  return lib::base::Ok();
}

}  // namespace corvane
