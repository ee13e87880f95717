// BackendClient's models: providers and profiles, the admin registry of
// models, and the presets agents may run.

#include <algorithm>
#include <limits>

#include "clients/corvane/api_models.h"
#include "clients/corvane/api_profiles.h"
#include "clients/corvane/api_providers.h"
#include "clients/corvane/model_cachecreationinputtokencost.h"
#include "clients/corvane/model_cachereadinputtokencost.h"
#include "clients/corvane/model_inputcostpertoken.h"
#include "clients/corvane/model_outputcostpertoken.h"
#include "clients/corvane/model_profile_update_request_credentials.h"
#include "internal/corvane/backend/internal.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

namespace {

// A cost goes out as the text member of the service's number-or-text choice.
template <class Choice, class Member>
void setCost(Member& member, const std::string& v) {
  // Empty text leaves the member unset, so the request says nothing about that cost. A cost of "0"
  // is not empty and is sent.
  if (v.empty()) return;
  Choice c;
  c.String = v;
  member.Set(std::move(c));
}

// The members create and update fill by one rule.
template <class Req>
void applyLLMModelParams(const LLMModelParams& p, Req& body) {
  // The limits are tested for presence, not for value. A limit of 0 is sent as 0, while an absent
  // one leaves the member out of the body.
  if (p.MaxInputTokens) body.MaxInputTokens.Set(toInt32(*p.MaxInputTokens));
  if (p.MaxOutputTokens) body.MaxOutputTokens.Set(toInt32(*p.MaxOutputTokens));
  // Empty text counts as not given here and in setCost, so an update cannot clear a stored effort
  // or cost this way; the body simply omits it.
  setIfNotEmpty(body.DefaultReasoningEffort, p.DefaultReasoningEffort);
  // The choice type has to be named because it appears in none of setCost's parameters and cannot
  // be deduced. Member is deduced from the body.
  setCost<corvaneapi::Inputcostpertoken>(body.InputCostPerToken, p.InputCostPerToken);
  setCost<corvaneapi::Outputcostpertoken>(body.OutputCostPerToken, p.OutputCostPerToken);
  setCost<corvaneapi::Cachereadinputtokencost>(body.CacheReadInputTokenCost, p.CacheReadCost);
  setCost<corvaneapi::Cachecreationinputtokencost>(body.CacheCreationInputTokenCost,
                                                   p.CacheCreationCost);
}

// The token limits (absent when null) and costs (text as sent) of a
// registered or catalogue model.
template <class In, class Out>
void copyLimitsAndCosts(const In& r, Out& m) {
  // Both answer types must keep the same member names for this template to compile. A limit of 0
  // stays a present 0, distinct from an absent one.
  m.MaxInputTokens = valueOf<int64_t>(r.MaxInputTokens);
  m.MaxOutputTokens = valueOf<int64_t>(r.MaxOutputTokens);
  m.InputCostPerToken = textOf(r.InputCostPerToken);
  m.OutputCostPerToken = textOf(r.OutputCostPerToken);
  m.CacheReadCost = textOf(r.CacheReadInputTokenCost);
  m.CacheCreationCost = textOf(r.CacheCreationInputTokenCost);
}

// Flattens the nested profile of the answer into the model, so that ID is the registry entry's,
// ProfileID the profile's, and Provider comes from the profile because the model has none of its
// own here.
LLMModel convertLLMModel(const corvaneapi::ModelDetailResponse& r) {
  LLMModel m;
  m.ID = r.Id;
  m.ModelID = r.ModelId;
  m.BaseModelID = r.BaseModelId;
  m.DisplayName = r.DisplayName;
  m.ProfileID = r.Profile.Id;
  m.ProfileName = r.Profile.Name;
  m.Provider = r.Profile.Provider;
  copyLimitsAndCosts(r, m);
  m.DefaultReasoningEffort = textOf(r.DefaultReasoningEffort);
  return m;
}

std::vector<LLMModel> convertLLMModels(
    const std::optional<std::vector<corvaneapi::ModelDetailResponse>>& list) {
  // The optional is handed over whole, so the case of an absent list is settled in convertEach and
  // not by the callers.
  return convertEach<LLMModel>(list, convertLLMModel);
}

// Profiles, their details and the create and update answers share these members.
template <class R>
LLMProfile convertLLMProfile(const R& r) {
  // The certificate in the service's answer is not copied, and the profile test expects the result
  // to be without it. A member added here reaches the results of list, get, create and update
  // alike.
  LLMProfile p;
  p.ID = r.Id;
  p.Name = r.Name;
  p.Provider = r.Provider;
  p.BaseURL = textOf(r.BaseUrl);
  p.SSLVerify = r.SslVerify;
  p.CacheTTL = textOf(r.CacheTtl);
  p.ModelCount = r.ModelCount;
  // The times keep their offset and lose the fraction: "2026-03-01T10:00:00.9+02:00" comes out as
  // "2026-03-01T10:00:00+02:00", cut rather than rounded. The year 1 time in the test's answer
  // drops out of the JSON.
  p.CreatedAt = serviceSeconds(r.CreatedAt);
  p.UpdatedAt = serviceSeconds(r.UpdatedAt);
  return p;
}

CatalogModel convertCatalogModel(const corvaneapi::CatalogModelDetailResponse& r) {
  CatalogModel m;
  m.ModelID = r.ModelId;
  m.DisplayName = r.DisplayName;
  // A catalogue entry has no profile to take the provider from, and its own may be null, which
  // then comes out as empty text.
  m.Provider = textOf(r.Provider);
  copyLimitsAndCosts(r, m);
  return m;
}

// Effort stays unset, because the answer for one model does not tell its tier. The tier follows
// from the field of ModelPresets the model is stored in, and availableModels makes the label from
// that.
ModelPreset convertPreset(const corvaneapi::ModelDetailResponse& r) {
  ModelPreset m;
  m.ID = r.Id;
  m.ModelID = r.ModelId;
  m.DisplayName = r.DisplayName;
  m.Provider = r.Profile.Provider;
  return m;
}

// The preset operations at the end of the file all get their data here, directly or through
// GetAvailableModels. No copy is kept, so two operations in a row fetch twice and may see
// different presets.
Result<ModelPresets> fetchModelPresets(const Context& ctx, corvaneapi::APIClient& api) {
  auto out = api.ModelsAPI->GetModelPresets(ctx).Execute();
  // The cause is wrapped with %w so that ModelNames can still find ErrCanceled beneath this text.
  if (out.err) return Errorf("failed to fetch model presets: %w", out.err);
  // A success without a body is read as a default-built answer, which spares the code below a null
  // test and yields empty presets instead of an error.
  corvaneapi::LocalAwareModelPresetsResponse r =
      out.answer ? std::move(*out.answer) : corvaneapi::LocalAwareModelPresetsResponse{};
  ModelPresets p;
  // The tiers are copied as they come, even when one model fills two of them. Merging such repeats
  // is left to availableModels, which labels the single entry "high, medium".
  p.HighEffort = convertPreset(r.HighEffort);
  p.MediumEffort = convertPreset(r.MediumEffort);
  p.LowEffort = convertPreset(r.LowEffort);
  if (r.Rest) {
    for (const auto& m : *r.Rest) p.Rest.push_back(convertPreset(m));
  }
  if (r.LocalModels) {
    for (const auto& m : *r.LocalModels) {
      // With modelId "llama" and displayName "llama name", the preset ends up with ModelID "llama
      // name", and that is the text ResolveModelID then matches. The overwrite must follow the
      // conversion, which sets ModelID from the answer.
      ModelPreset local = convertPreset(m);
      local.ModelID = local.DisplayName;  // a local model is chosen by its display name
      local.Local = true;
      p.LocalModels.push_back(std::move(local));
    }
  }
  p.DefaultModelID = r.DefaultModelId;
  // The format has no fraction, so "10:00:00.5+01:00" is kept as "10:00:00+01:00".
  p.UpdatedAt = r.UpdatedAt.Format(lib::base::kRFC3339);
  return p;
}

}  // namespace

// ---- providers and profiles

Result<std::vector<LLMProvider>> BackendClient::ListLLMProviders(const Context& ctx) {
  auto out = api().client->ProvidersAPI->ListProviders(ctx).Execute();
  if (out.err) return Errorf("failed to list providers: %w", out.err);
  std::vector<LLMProvider> providers;
  // A missing body or list gives an empty result and not an error, so callers cannot tell it from
  // a service without providers.
  if (out.answer && out.answer->Items) {
    for (const auto& r : *out.answer->Items) {
      LLMProvider p;
      p.ID = r.Id;
      p.Name = r.Name;
      if (r.SupportedCredentialTypes) p.SupportedCredentialTypes = *r.SupportedCredentialTypes;
      p.RequiresBaseURL = r.RequiresBaseUrl;
      p.ModelCatalogType = r.ModelCatalogType;
      providers.push_back(std::move(p));
    }
  }
  return providers;
}

Result<PaginatedLLMProfiles> BackendClient::ListLLMProfiles(const Context& ctx, int64_t page,
                                                            int64_t perPage) {
  // Each setter returns the request to go on with, so its result is assigned back to r. A page or
  // size of 0 or less is not set, and the query then carries page=1 and perPage=50.
  auto r = api().client->ProfilesAPI->ListProfiles(ctx);
  if (page > 0) r = r.Page(toInt32(page));
  if (perPage > 0) r = r.PerPage(toInt32(perPage));
  auto out = r.Execute();
  if (out.err) return Errorf("failed to list profiles: %w", out.err);
  // convertLLMProfile is a template and its bare name cannot be passed as a callable. The generic
  // lambda picks the instance from the type of the element.
  return convertPage<PaginatedLLMProfiles>(out.answer,
                                           [](const auto& d) { return convertLLMProfile(d); });
}

Result<LLMProfile> BackendClient::GetLLMProfile(const Context& ctx, const std::string& profileID) {
  auto out = api().client->ProfilesAPI->GetProfile(ctx, profileID).Execute();
  if (out.err) return Errorf("failed to get profile: %w", out.err);
  return convertOrEmpty<LLMProfile>(out.answer, [](const auto& r) { return convertLLMProfile(r); });
}

Result<LLMProfile> BackendClient::CreateLLMProfile(const Context& ctx,
                                                   const CreateLLMProfileParams& p) {
  // TRY returns the parse error at once, so malformed credentials never lead to a request. Empty
  // text is an error here, unlike in UpdateLLMProfile.
  corvaneapi::Credentials creds = TRY(parseCredentials(p.CredentialsJSON));
  corvaneapi::ProfileCreateRequest body =
      corvaneapi::NewProfileCreateRequest(p.Name, p.Provider, std::move(creds));
  // A new profile states the switch in every case, with true when the caller gave none. An update
  // leaves it out instead.
  body.SslVerify = p.SSLVerify.value_or(true);
  setIfNotEmpty(body.BaseUrl, p.BaseURL);
  setIfNotEmpty(body.SslCert, p.SSLCert);
  setIfNotEmpty(body.CacheTtl, p.CacheTTL);
  auto out =
      api().client->ProfilesAPI->CreateProfile(ctx).ProfileCreateRequest(std::move(body)).Execute();
  if (out.err) return Errorf("failed to create profile: %w", out.err);
  return convertOrEmpty<LLMProfile>(out.answer, [](const auto& r) { return convertLLMProfile(r); });
}

// Sends only what the caller filled in. Empty text means "leave as it is", so no text member can
// be cleared here, and params with nothing set still send a PATCH with the body {}.
Result<LLMProfile> BackendClient::UpdateLLMProfile(const Context& ctx, const std::string& profileID,
                                                   const UpdateLLMProfileParams& p) {
  corvaneapi::ProfileUpdateRequest body = corvaneapi::NewProfileUpdateRequest();
  if (!p.Name.empty()) body.Name = p.Name;
  if (!p.CredentialsJSON.empty()) {
    corvaneapi::Credentials parsed = TRY(parseCredentials(p.CredentialsJSON));
    // The update request has a credentials type of its own, so the alternatives are moved over one
    // by one. An alternative added to Credentials must be added here as well, or an update would
    // send credentials without it.
    corvaneapi::ProfileUpdateRequestCredentials creds;
    creds.ApiKeyCredentials = std::move(parsed.ApiKeyCredentials);
    creds.AwsApikeyCredentials = std::move(parsed.AwsApikeyCredentials);
    creds.AwsIamCredentials = std::move(parsed.AwsIamCredentials);
    creds.AzureApiKeyCredentials = std::move(parsed.AzureApiKeyCredentials);
    creds.GcpCredentials = std::move(parsed.GcpCredentials);
    creds.NoAuthCredentials = std::move(parsed.NoAuthCredentials);
    body.Credentials.Set(std::move(creds));
  }
  setIfNotEmpty(body.BaseUrl, p.BaseURL);
  // The switch has three states: absent is not sent, while true and false both are. Testing the
  // value instead of its presence would lose an explicit false.
  if (p.SSLVerify) body.SslVerify = *p.SSLVerify;
  setIfNotEmpty(body.SslCert, p.SSLCert);
  setIfNotEmpty(body.CacheTtl, p.CacheTTL);
  auto out = api()
                 .client->ProfilesAPI->UpdateProfile(ctx, profileID)
                 .ProfileUpdateRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to update profile: %w", out.err);
  return convertOrEmpty<LLMProfile>(out.answer, [](const auto& r) { return convertLLMProfile(r); });
}

Status BackendClient::DeleteLLMProfile(const Context& ctx, const std::string& profileID) {
  auto out = api().client->ProfilesAPI->DeleteProfile(ctx, profileID).Execute();
  if (out.err) return Errorf("failed to delete profile: %w", out.err);
  return lib::base::Ok();
}

// Lists what the profile's provider offers for it, as catalogue entries without a registry ID. An
// answer without items gives an empty list.
Result<std::vector<CatalogModel>> BackendClient::GetProfileModelCatalog(
    const Context& ctx, const std::string& profileID) {
  auto out = api().client->ProfilesAPI->GetProfileModelCatalog(ctx, profileID).Execute();
  if (out.err) return Errorf("failed to get model catalog: %w", out.err);
  std::vector<CatalogModel> models;
  if (out.answer && out.answer->Items) {
    for (const auto& m : *out.answer->Items) models.push_back(convertCatalogModel(m));
  }
  return models;
}

Result<std::vector<LLMModel>> BackendClient::AddProfileModelsFromCatalog(
    const Context& ctx, const std::string& profileID, const std::vector<std::string>& modelIDs) {
  // The IDs go out in one request, in the caller's order and unchecked, so duplicates or an empty
  // list reach the service as given.
  auto out =
      api()
          .client->ProfilesAPI->BulkCreateProfileModelsFromCatalog(ctx, profileID)
          .ProfileModelsBulkCreateRequest(corvaneapi::NewProfileModelsBulkCreateRequest(modelIDs))
          .Execute();
  if (out.err) return Errorf("failed to add models from catalog: %w", out.err);
  // Guards the dereference below. An answer that is there but has no Items goes on to
  // convertLLMModels.
  if (!out.answer) return std::vector<LLMModel>{};
  return convertLLMModels(out.answer->Items);
}

// ---- the model registry

Result<PaginatedLLMModels> BackendClient::ListLLMModels(const Context& ctx,
                                                        const ListLLMModelsParams& p) {
  auto r = api().client->ModelsAPI->ListModels(ctx);
  if (p.Page > 0) r = r.Page(toInt32(p.Page));
  if (p.PerPage > 0) r = r.PerPage(toInt32(p.PerPage));
  // An empty filter is left out of the query and not sent as an empty value, so it does not narrow
  // the list.
  if (!p.ProfileID.empty()) r = r.ProfileId(p.ProfileID);
  if (!p.Provider.empty()) r = r.Provider(p.Provider);
  auto out = r.Execute();
  if (out.err) return Errorf("failed to list models: %w", out.err);
  return convertPage<PaginatedLLMModels>(out.answer, convertLLMModel);
}

Result<LLMModel> BackendClient::GetLLMModel(const Context& ctx, const std::string& modelID) {
  auto out = api().client->ModelsAPI->GetModel(ctx, modelID).Execute();
  if (out.err) return Errorf("failed to get model: %w", out.err);
  return convertOrEmpty<LLMModel>(out.answer, convertLLMModel);
}

Result<LLMModel> BackendClient::CreateLLMModel(const Context& ctx, const std::string& profileID,
                                               const LLMModelParams& p) {
  // These four are sent even when empty: default params produce "modelId":"" and so on, and the
  // service is left to judge them. UpdateLLMModel omits the empty ones.
  corvaneapi::ModelCreateRequest body =
      corvaneapi::NewModelCreateRequest(profileID, p.ModelID, p.BaseModelID, p.DisplayName);
  applyLLMModelParams(p, body);
  auto out =
      api().client->ModelsAPI->CreateModel(ctx).ModelCreateRequest(std::move(body)).Execute();
  if (out.err) return Errorf("failed to create model: %w", out.err);
  return convertOrEmpty<LLMModel>(out.answer, convertLLMModel);
}

Result<LLMModel> BackendClient::UpdateLLMModel(const Context& ctx, const std::string& modelID,
                                               const LLMModelParams& p) {
  corvaneapi::ModelUpdateRequest body = corvaneapi::NewModelUpdateRequest();
  setIfNotEmpty(body.ModelId, p.ModelID);
  setIfNotEmpty(body.BaseModelId, p.BaseModelID);
  setIfNotEmpty(body.DisplayName, p.DisplayName);
  applyLLMModelParams(p, body);
  auto out = api()
                 .client->ModelsAPI->UpdateModel(ctx, modelID)
                 .ModelUpdateRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to update model: %w", out.err);
  return convertOrEmpty<LLMModel>(out.answer, convertLLMModel);
}

Status BackendClient::DeleteLLMModel(const Context& ctx, const std::string& modelID) {
  auto out = api().client->ModelsAPI->DeleteModel(ctx, modelID).Execute();
  if (out.err) return Errorf("failed to delete model: %w", out.err);
  return lib::base::Ok();
}

// A model that fails its validation is not an error of this call. It comes back as an entry with
// its result and reason, and the error is kept for a request that failed as a whole.
Result<std::vector<ModelValidationResult>> BackendClient::ValidateLLMModels(
    const Context& ctx, const std::vector<std::string>& modelIDs) {
  auto out = api()
                 .client->ModelsAPI->ValidateModels(ctx)
                 .ModelValidationRequest(corvaneapi::NewModelValidationRequest(modelIDs))
                 .Execute();
  if (out.err) return Errorf("failed to validate models: %w", out.err);
  std::vector<ModelValidationResult> results;
  if (out.answer) {
    for (const auto& e : *out.answer) {
      // The members are filled by position, so the order here must follow the declaration of
      // ModelValidationResult. A model without a reason gets empty text.
      results.push_back({e.ModelId, e.Result, e.ErrorReason.value_or("")});
    }
  }
  return results;
}

// ---- presets

Result<ModelPresets> BackendClient::GetModelPresets(const Context& ctx) {
  return fetchModelPresets(ctx, *api().client);
}

Result<std::vector<ModelPreset>> BackendClient::GetAvailableModels(const Context& ctx) {
  // Flattening puts local models first, then the tiers, then the rest, with one entry for each ID
  // and none for presets without an ID.
  ModelPresets p = TRY(fetchModelPresets(ctx, *api().client));
  return availableModels(p);
}

Result<ModelNamesResult> BackendClient::ModelNames(const Context& ctx) {
  auto models = GetAvailableModels(ctx);
  ModelNamesResult res;
  if (!models.ok()) {
    // An interrupt of the command ends it; any other failure only costs the names.
    if (lib::base::Is(models.error(), lib::base::ErrCanceled)) {
      // %w keeps the cancellation recognisable to the caller, who can test this error with Is.
      return Errorf("failed to read the model catalogue: %w", models.error());
    }
    // The result is still a success, with Names empty and Note set, so callers should look at Note
    // and not only at ok(). The cause is put in as plain text.
    res.Note = lib::base::Sprintf("Note: showing model IDs, not names (%v)", models.error());
    return res;
  }
  res.Names = modelsByID(*models);
  return res;
}

Result<std::string> BackendClient::ResolveModelID(const Context& ctx, const std::string& idOrType) {
  // No model asked for is a valid choice: the empty ID is returned as a success, before any
  // request is made.
  if (idOrType.empty()) return std::string();
  auto models = GetAvailableModels(ctx);
  if (!models.ok()) return Errorf("resolving model %q: %w", idOrType, models.error());
  // A miss or an ambiguous name is returned with pickPresetModel's own text, without the
  // "resolving model" prefix that a failed fetch gets.
  return pickPresetModel(*models, idOrType);
}

Result<std::vector<ModelGroup>> BackendClient::GetModelGroups(const Context& ctx,
                                                              const std::string&) {
  // The groups are worked out from the presets, and the unnamed parameter has no effect on them.
  ModelPresets p = TRY(fetchModelPresets(ctx, *api().client));
  return presetsToGroups(p);
}

Result<ModelPreferences> BackendClient::GetModelPreferences(const Context& ctx) {
  ModelPresets p = TRY(fetchModelPresets(ctx, *api().client));
  return presetsToPreferences(p);
}

Result<GlobalDefaultModels> BackendClient::GetGlobalDefaultModels(const Context& ctx) {
  // Preferences and global defaults come from the same presets answer as the groups, so a change
  // in that answer shows in all of them.
  ModelPresets p = TRY(fetchModelPresets(ctx, *api().client));
  return presetsToGlobalDefaults(p);
}

Result<std::vector<AIModel>> BackendClient::ListTaskModels(const Context& ctx, const std::string&) {
  // The unnamed parameter is ignored here too, so the list is the same for whatever text is
  // passed.
  ModelPresets p = TRY(fetchModelPresets(ctx, *api().client));
  return presetsToAIModels(p);
}

}  // namespace corvane
