// Skills, the agent-instructions document and the context usage: what a
// user's agents know before they are asked anything.

#include "clients/strell/api_context.h"
#include "internal/corvane/strell/client.h"
#include "internal/corvane/strell/discovery_convert.h"
#include "lib/base/uuid.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

// Lists, reads, creates, changes and deletes skills, reads and replaces the agent-instructions
// document, and reads the context usage. The methods share one path: get the API through
// strellAPI, build the request from the parameters, execute it, and hand the outcome to wrapped
// together with a failure format and a converter to the client's own type. DeleteSkill has nothing
// to convert, so it checks the outcome itself. Optional parameters are mostly left out of a
// request when unset, while the instructions document is sent whole.
Result<PaginatedSkills> StrellClient::ListSkills(const Context& ctx, const ListSkillsParams& p) {
  auto api = strellAPI(*this);
  auto req = api->ContextAPI->ListSkills(ctx);
  // Tests whether a filter was given, not its value: an Enabled of false is still sent, and
  // leaving it unset sends no filter.
  if (p.Enabled) req = req.Enabled(*p.Enabled);
  // Zero or negative paging values are not sent, so the server's own defaults apply.
  if (p.Page > 0) req = req.Page(toInt32(p.Page));
  if (p.PerPage > 0) req = req.PerPage(toInt32(p.PerPage));
  return wrapped(req.Execute(), "failed to list skills: %w",
                 [](const auto& a) { return convertSkillList(a); });
}

Result<AgentSkill> StrellClient::GetSkill(const Context& ctx, const std::string& skillIDOrName) {
  auto api = strellAPI(*this);
  auto convert = [](const auto& a) { return convertSkill(a); };
  // A name that looks like a UUID is only ever tried as an ID; the text goes
  // into the path as given, not in a normalised form.
  if (lib::base::UUID::Parse(skillIDOrName)) {
    return wrapped(api->ContextAPI->GetSkill(ctx, skillIDOrName).Execute(),
                   "failed to get skill: %w", convert);
  }
  // Both lookups use the same failure text, so the message doesn't tell which of the two was
  // tried.
  return wrapped(api->ContextAPI->GetSkillByName(ctx, skillIDOrName).Execute(),
                 "failed to get skill: %w", convert);
}

Result<AgentSkill> StrellClient::CreateSkill(const Context& ctx, const CreateSkillParams& p) {
  strell::SkillCreate body;
  body.SetName(p.Name);
  body.SetBody(p.Body);
  // The parameter is the inverse of the field sent, so a caller who leaves Disabled false creates
  // an enabled skill.
  body.SetEnabled(!p.Disabled);
  // An empty source is sent as "user"; other text is passed on as given.
  body.SetSource(strell::SkillSource(p.Source.empty() ? std::string("user") : p.Source));
  if (!p.Description.empty()) body.SetDescription(p.Description);
  if (!p.AgentRunID.empty()) body.SetAgentRunId(p.AgentRunID);
  auto api = strellAPI(*this);
  return wrapped(api->ContextAPI->CreateSkill(ctx).SkillCreate(body).Execute(),
                 "failed to create skill: %w", [](const auto& a) { return convertSkill(a); });
}

Result<AgentSkill> StrellClient::UpdateSkill(const Context& ctx, const std::string& skillID,
                                             const UpdateSkillParams& p) {
  strell::SkillUpdate body;
  // Empty text means "no change", so name, description and body can't be blanked through this
  // method.
  if (!p.Name.empty()) body.SetName(p.Name);
  if (!p.Description.empty()) body.SetDescription(p.Description);
  if (!p.Body.empty()) body.SetBody(p.Body);
  // Enabled is tested for presence, so an explicit false is sent and switches the skill off, while
  // an unset one leaves the state alone.
  if (p.Enabled) body.SetEnabled(*p.Enabled);
  auto api = strellAPI(*this);
  return wrapped(api->ContextAPI->UpdateSkill(ctx, skillID).SkillUpdate(body).Execute(),
                 "failed to update skill: %w", [](const auto& a) { return convertSkill(a); });
}

Status StrellClient::DeleteSkill(const Context& ctx, const std::string& skillID) {
  auto api = strellAPI(*this);
  auto out = api->ContextAPI->DeleteSkill(ctx, skillID).Execute();
  if (out.err) return Errorf("failed to delete skill: %w", out.err);
  return lib::base::Ok();
}

Result<AgentInstructions> StrellClient::GetAgentInstructions(const Context& ctx) {
  auto api = strellAPI(*this);
  return wrapped(api->ContextAPI->GetAgentInstructions(ctx).Execute(),
                 "failed to get agent instructions: %w",
                 [](const auto& a) { return convertAgentInstructions(a); });
}

Result<AgentInstructions> StrellClient::SetAgentInstructions(const Context& ctx,
                                                             const std::string& body,
                                                             bool enabled) {
  strell::AgentInstructionsUpsert doc;
  // Both fields are set without a check, unlike in UpdateSkill: an empty body is sent as an empty
  // body, so callers changing only the enabled flag must pass the current text too.
  doc.SetBody(body);
  doc.SetEnabled(enabled);
  auto api = strellAPI(*this);
  return wrapped(api->ContextAPI->PutAgentInstructions(ctx).AgentInstructionsUpsert(doc).Execute(),
                 "failed to set agent instructions: %w",
                 [](const auto& a) { return convertAgentInstructions(a); });
}

// The method has the same name as its result type, so the type is written with its full namespace
// to keep the two apart.
Result<::corvane::ContextUsage> StrellClient::ContextUsage(const Context& ctx) {
  auto api = strellAPI(*this);
  return wrapped(api->ContextAPI->GetContextSystemSize(ctx).Execute(),
                 "failed to get context usage: %w",
                 [](const auto& a) { return convertContextUsage(a); });
}

}  // namespace corvane
