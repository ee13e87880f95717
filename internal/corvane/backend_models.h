#pragma once

// Models of the main backend, reached through the bundle's LLM member:
// providers and profiles (the accounts through which the platform reaches
// a provider), the admin registry of models, and the presets that agents
// may run, with the choice of a preset by ID or model name.
//
//   std::string modelID = TRY(svc->LLM->ResolveModelID(ctx, flagValue));
//   auto presets = TRY(svc->LLM->GetAvailableModels(ctx));
//
// Profile credentials and certificates are handed to the request body only;
// no record here carries them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/pages.h"

namespace corvane {

// ---- providers and profiles

struct LLMProvider {
  std::string ID;
  std::string Name;
  std::vector<std::string> SupportedCredentialTypes;
  bool RequiresBaseURL = false;
  std::string ModelCatalogType;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("supportedCredentialTypes", SupportedCredentialTypes);
    field("requiresBaseUrl", RequiresBaseURL);
    field("modelCatalogType", ModelCatalogType, cliio::OmitEmpty);
  }
};

// Times keep the service's offset ("Z" for UTC), whole seconds.
struct LLMProfile {
  std::string ID;
  std::string Name;
  std::string Provider;
  std::string BaseURL;
  bool SSLVerify = false;
  std::string CacheTTL;
  int64_t ModelCount = 0;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("provider", Provider);
    field("baseUrl", BaseURL, cliio::OmitEmpty);
    field("sslVerify", SSLVerify);
    field("cacheTtl", CacheTTL, cliio::OmitEmpty);
    field("modelCount", ModelCount);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

using PaginatedLLMProfiles = PaginatedLLM<LLMProfile>;

// A model the profile's provider offers. Costs stay text as the service sent them.
struct CatalogModel {
  std::string ModelID;
  std::string DisplayName;
  std::string Provider;
  std::optional<int64_t> MaxInputTokens;
  std::optional<int64_t> MaxOutputTokens;
  std::string InputCostPerToken;
  std::string OutputCostPerToken;
  std::string CacheReadCost;
  std::string CacheCreationCost;

  template <class F>
  void JSONFields(F& field) const {
    field("modelId", ModelID);
    field("displayName", DisplayName);
    field("provider", Provider, cliio::OmitEmpty);
    field("maxInputTokens", MaxInputTokens, cliio::OmitEmpty);
    field("maxOutputTokens", MaxOutputTokens, cliio::OmitEmpty);
    field("inputCostPerToken", InputCostPerToken, cliio::OmitEmpty);
    field("outputCostPerToken", OutputCostPerToken, cliio::OmitEmpty);
    field("cacheReadInputTokenCost", CacheReadCost, cliio::OmitEmpty);
    field("cacheCreationInputTokenCost", CacheCreationCost, cliio::OmitEmpty);
  }
};

// CredentialsJSON is the user's credentials as JSON text, {"type": ..., ...};
// an empty text is invalid for a create and means "unchanged" for an update.
struct CreateLLMProfileParams {
  std::string Name;
  std::string Provider;
  std::string CredentialsJSON;
  std::string BaseURL;
  std::optional<bool> SSLVerify;  // unset: verify
  std::string SSLCert;            // a PEM certificate
  std::string CacheTTL;
};

struct UpdateLLMProfileParams {
  std::string Name;
  std::string CredentialsJSON;
  std::string BaseURL;
  std::optional<bool> SSLVerify;
  std::string SSLCert;
  std::string CacheTTL;
};

// ---- the model registry

struct LLMModel {
  std::string ID;
  std::string ModelID;  // the provider's model name
  std::string BaseModelID;
  std::string DisplayName;
  std::string ProfileID;
  std::string ProfileName;
  std::string Provider;
  std::optional<int64_t> MaxInputTokens;
  std::optional<int64_t> MaxOutputTokens;
  std::string InputCostPerToken;
  std::string OutputCostPerToken;
  std::string CacheReadCost;
  std::string CacheCreationCost;
  std::string DefaultReasoningEffort;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("modelId", ModelID);
    field("baseModelId", BaseModelID, cliio::OmitEmpty);
    field("displayName", DisplayName);
    field("profileId", ProfileID, cliio::OmitEmpty);
    field("profileName", ProfileName, cliio::OmitEmpty);
    field("provider", Provider, cliio::OmitEmpty);
    field("maxInputTokens", MaxInputTokens, cliio::OmitEmpty);
    field("maxOutputTokens", MaxOutputTokens, cliio::OmitEmpty);
    field("inputCostPerToken", InputCostPerToken, cliio::OmitEmpty);
    field("outputCostPerToken", OutputCostPerToken, cliio::OmitEmpty);
    field("cacheReadInputTokenCost", CacheReadCost, cliio::OmitEmpty);
    field("cacheCreationInputTokenCost", CacheCreationCost, cliio::OmitEmpty);
    field("defaultReasoningEffort", DefaultReasoningEffort, cliio::OmitEmpty);
  }
};

using PaginatedLLMModels = PaginatedLLM<LLMModel>;

struct ModelValidationResult {
  std::string ModelID;
  std::string Result;  // the service's verdict word
  std::string ErrorReason;

  template <class F>
  void JSONFields(F& field) const {
    field("modelId", ModelID);
    field("result", Result);
    field("errorReason", ErrorReason, cliio::OmitEmpty);
  }
};

struct ListLLMModelsParams {
  int64_t Page = 0;
  int64_t PerPage = 0;
  std::string ProfileID;
  std::string Provider;
};

// The members of a create or update; an empty text or an absent count is
// not sent. Costs are decimal texts as the user typed them, sent as JSON
// strings.
struct LLMModelParams {
  std::string ModelID;
  std::string BaseModelID;
  std::string DisplayName;
  std::optional<int64_t> MaxInputTokens;
  std::optional<int64_t> MaxOutputTokens;
  std::string InputCostPerToken;
  std::string OutputCostPerToken;
  std::string CacheReadCost;
  std::string CacheCreationCost;
  std::string DefaultReasoningEffort;
};

// ---- presets

// One model agents may run.
struct ModelPreset {
  std::string ID;       // the preset's ID; agent runs start with it
  std::string ModelID;  // the model's name (a local model: its display name)
  std::string DisplayName;
  std::string Provider;
  std::string Effort;  // the tiers it fills: "high", "medium", "low" joined by ", "
  bool Local = false;  // served by the user's desktop application

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("modelId", ModelID);
    field("displayName", DisplayName);
    field("provider", Provider);
    field("effort", Effort, cliio::OmitEmpty);
    field("local", Local, cliio::OmitEmpty);
  }
};

struct ModelPresets {
  ModelPreset HighEffort;
  ModelPreset MediumEffort;
  ModelPreset LowEffort;
  std::vector<ModelPreset> Rest;
  std::vector<ModelPreset> LocalModels;
  std::string DefaultModelID;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("highEffort", HighEffort);
    field("mediumEffort", MediumEffort);
    field("lowEffort", LowEffort);
    field("rest", Rest);
    field("localModels", LocalModels, cliio::OmitEmpty);
    field("defaultModelId", DefaultModelID);
    field("updatedAt", UpdatedAt);
  }
};

struct ModelGroup {
  std::string ID;  // never filled
  std::string Name;
  int64_t Order = 0;  // never filled
  int64_t MaxEntries = 0;
  std::vector<std::string> ModelRefs;  // model names
  std::string Task;

  template <class F>
  void JSONFields(F& field) const {
    field("_id", ID, cliio::OmitEmpty);
    field("name", Name);
    field("order", Order, cliio::OmitEmpty);
    field("maxEntries", MaxEntries);
    field("modelRefs", ModelRefs);
    field("task", Task);
  }
};

struct ModelPreferences {
  std::string DefaultLlm;
  std::string DefaultBigAiModel;
  std::vector<std::string> DefaultCodeGenerationLlms;
  std::vector<std::string> DefaultScoringLlms;
  std::string DefaultChatLlm;
  std::string DefaultPairCoderLlm;
  std::string DefaultExtractionLlm;
  std::string DefaultPullRequestLlm;
  std::string DefaultReportGenerationLlm;

  template <class F>
  void JSONFields(F& field) const {
    field("defaultLlm", DefaultLlm, cliio::OmitEmpty);
    field("defaultBigAiModel", DefaultBigAiModel, cliio::OmitEmpty);
    field("defaultCodeGenerationLlms", DefaultCodeGenerationLlms, cliio::OmitEmpty);
    field("defaultScoringLlms", DefaultScoringLlms, cliio::OmitEmpty);
    field("defaultChatLlm", DefaultChatLlm, cliio::OmitEmpty);
    field("defaultPairCoderLlm", DefaultPairCoderLlm, cliio::OmitEmpty);
    field("defaultExtractionLlm", DefaultExtractionLlm, cliio::OmitEmpty);
    field("defaultPullRequestLlm", DefaultPullRequestLlm, cliio::OmitEmpty);
    field("defaultReportGenerationLlm", DefaultReportGenerationLlm, cliio::OmitEmpty);
  }
};

struct GlobalDefaultModels {
  std::string DefaultLlm;
  std::string DefaultBig;
  std::vector<std::string> DefaultCodeGenerationLlms;  // always written
  std::vector<std::string> DefaultScoringLlms;         // always written
  std::string DefaultChatLlm;
  std::string DefaultPairCoderLlm;
  std::string DefaultExtractionLlm;
  std::string DefaultPullRequestLlm;
  std::string DefaultReportGenerationLlm;

  template <class F>
  void JSONFields(F& field) const {
    field("defaultLlm", DefaultLlm, cliio::OmitEmpty);
    field("defaultBig", DefaultBig, cliio::OmitEmpty);
    field("defaultCodeGenerationLlms", DefaultCodeGenerationLlms);
    field("defaultScoringLlms", DefaultScoringLlms);
    field("defaultChatLlm", DefaultChatLlm, cliio::OmitEmpty);
    field("defaultPairCoderLlm", DefaultPairCoderLlm, cliio::OmitEmpty);
    field("defaultExtractionLlm", DefaultExtractionLlm, cliio::OmitEmpty);
    field("defaultPullRequestLlm", DefaultPullRequestLlm, cliio::OmitEmpty);
    field("defaultReportGenerationLlm", DefaultReportGenerationLlm, cliio::OmitEmpty);
  }
};

struct AIModel {
  std::string Code;
  std::string Name;
  std::string Service;
  std::string Description;  // never filled
  double InputCost = 0;     // never filled
  double OutputCost = 0;    // never filled

  template <class F>
  void JSONFields(F& field) const {
    field("code", Code);
    field("name", Name);
    field("service", Service, cliio::OmitEmpty);
    field("description", Description, cliio::OmitEmpty);
    field("input_cost", InputCost, cliio::OmitEmpty);
    field("output_cost", OutputCost, cliio::OmitEmpty);
  }
};

// Display names of the models agents run: keyed by preset ID, and by model
// name where no preset ID is the same text. A failed read other than a
// cancellation gives no names and a Note to show instead.
struct ModelNamesResult {
  std::map<std::string, ModelPreset> Names;
  std::string Note;
};

}  // namespace corvane
