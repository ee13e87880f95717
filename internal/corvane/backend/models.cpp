// Models without requests: the flattened preset list, the choice of a
// preset, its summary and the derived shapes of the preset answer, and the
// typed credentials of a profile.

#include <nlohmann/json.hpp>

#include <set>

#include "clients/corvane/model_api_key_credentials.h"
#include "clients/corvane/model_aws_apikey_credentials.h"
#include "clients/corvane/model_aws_iam_credentials.h"
#include "clients/corvane/model_azure_api_key_credentials.h"
#include "clients/corvane/model_gcp_credentials.h"
#include "clients/corvane/model_no_auth_credentials.h"
#include "internal/corvane/backend/internal.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace corvane {

using lib::base::Errorf;
using lib::base::Result;

namespace {

// Keeps the order and any repeats: when two tiers share a model, its name appears twice in the
// result.
std::vector<std::string> nonEmpty(std::initializer_list<std::string> texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::string firstNonEmpty(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts) {
    if (!t.empty()) return t;
  }
  return "";
}

// The name serves as the task too. A tier without a model still gives a group, with no references
// and MaxEntries at 1.
ModelGroup tierGroup(const std::string& name, const ModelPreset& tier) {
  ModelGroup g;
  g.Name = name;
  g.Task = name;
  g.MaxEntries = 1;
  g.ModelRefs = nonEmpty({tier.ModelID});
  return g;
}

}  // namespace

// Local models come first, then the three tiers, then the rest, and the first preset with a given
// ID is kept. Labels are gathered beforehand, so a preset used for both high and low appears once
// with the effort "high, low". The pointers refer into p; only the presets kept are copied.
std::vector<ModelPreset> availableModels(const ModelPresets& p) {
  std::map<std::string, std::vector<std::string>> labels;
  const std::pair<const ModelPreset*, const char*> tiers[] = {
      {&p.HighEffort, "high"}, {&p.MediumEffort, "medium"}, {&p.LowEffort, "low"}};
  for (const auto& [tier, label] : tiers) {
    if (!tier->ID.empty()) labels[tier->ID].push_back(label);
  }
  std::vector<const ModelPreset*> order;
  for (const ModelPreset& m : p.LocalModels) order.push_back(&m);
  for (const auto& [tier, label] : tiers) order.push_back(tier);
  for (const ModelPreset& m : p.Rest) order.push_back(&m);

  std::vector<ModelPreset> out;
  std::set<std::string> taken;
  for (const ModelPreset* m : order) {
    // insert reports false for an ID already taken. Presets without an ID are skipped before that,
    // so they never reach the set.
    if (m->ID.empty() || !taken.insert(m->ID).second) continue;
    ModelPreset copy = *m;
    auto it = labels.find(m->ID);
    // Effort is replaced in every copy, so a value the preset brought along is lost unless its ID
    // belongs to a tier.
    copy.Effort = it == labels.end() ? "" : lib::base::Join(it->second, ", ");
    out.push_back(std::move(copy));
  }
  return out;
}

// Names at most eight models, those with an effort first. Ten presets with ten different model
// names give eight names and " (+2 more)".
std::string summarisePresets(const std::vector<ModelPreset>& presets) {
  constexpr size_t kMaxNames = 8;
  std::vector<std::string> names;
  std::set<std::string> seen;
  auto add = [&](const ModelPreset& m) {
    if (names.size() >= kMaxNames || m.ModelID.empty() || !seen.insert(m.ModelID).second) return;
    names.push_back(m.ModelID);
  };
  for (const ModelPreset& m : presets) {
    if (!m.Effort.empty()) add(m);
  }
  // Runs over all presets again to fill the places left; seen keeps the names from the first pass
  // from being repeated.
  for (const ModelPreset& m : presets) add(m);
  if (names.empty()) return "(this deployment has no preset models configured)";
  std::string out = lib::base::Join(names, ", ");
  if (presets.size() > names.size()) {
    out += lib::base::Sprintf(" (+%d more)", presets.size() - names.size());
  }
  return out;
}

// A UUID is compared with preset IDs only, ignoring case, and the answer is the ID as the preset
// spells it. Other text is compared with ModelID exactly, including case.
Result<std::string> pickPresetModel(const std::vector<ModelPreset>& presets,
                                    const std::string& idOrType) {
  if (isUUID(idOrType)) {
    for (const ModelPreset& m : presets) {
      if (lib::base::EqualFold(m.ID, idOrType)) return m.ID;
    }
    return Errorf(
        "model %s is not one of this deployment's presets or a model your Corvane Desktop is "
        "serving - agents can only run those, and a run dispatched with it fails at its first "
        "model call. Retry with one of: %s (`corvane model list` shows them all; `model "
        "registry` is the admin listing of registered models, which are not all usable)",
        idOrType, summarisePresets(presets));
  }
  // All matches are collected, not just the first, because several presets may share a ModelID.
  // The error then lists their IDs, each of which picks one preset when passed instead.
  std::vector<std::string> matches;
  for (const ModelPreset& m : presets) {
    if (m.ModelID == idOrType) matches.push_back(m.ID);
  }
  if (matches.size() == 1) return matches.front();
  if (matches.size() > 1) {
    return Errorf("model type %q is ambiguous, candidates: %s", idOrType,
                  lib::base::Join(matches, ", "));
  }
  return Errorf(
      "no model matching %q - retry with one of: %s (`corvane model list` shows them all)",
      idOrType, summarisePresets(presets));
}

// Two passes are needed so that all IDs are in place before any ModelID is added. emplace does not
// overwrite, so of several presets with the same ModelID the first is found under it.
std::map<std::string, ModelPreset> modelsByID(const std::vector<ModelPreset>& presets) {
  std::map<std::string, ModelPreset> byID;
  for (const ModelPreset& m : presets) byID[m.ID] = m;
  for (const ModelPreset& m : presets) {
    if (!m.ModelID.empty()) byID.emplace(m.ModelID, m);  // a preset ID keeps its place
  }
  return byID;
}

// The three tier groups are always present, even without a model. The Rest group is added only
// when p.Rest has entries.
std::vector<ModelGroup> presetsToGroups(const ModelPresets& p) {
  std::vector<ModelGroup> groups = {tierGroup("High Effort", p.HighEffort),
                                    tierGroup("Medium Effort", p.MediumEffort),
                                    tierGroup("Low Effort", p.LowEffort)};
  if (!p.Rest.empty()) {
    ModelGroup rest;
    rest.Name = "Rest";
    rest.Task = "rest";
    for (const ModelPreset& m : p.Rest) {
      if (!m.ModelID.empty()) rest.ModelRefs.push_back(m.ModelID);
    }
    // Counted after presets without a ModelID were left out, so the limit equals the number of
    // references listed.
    rest.MaxEntries = static_cast<int64_t>(rest.ModelRefs.size());
    groups.push_back(std::move(rest));
  }
  return groups;
}

// Most roles use the high tier. Extraction and reports prefer medium and fall back to high; low
// serves only for scoring. With no tier configured the texts and lists are empty.
ModelPreferences presetsToPreferences(const ModelPresets& p) {
  const std::string& high = p.HighEffort.ModelID;
  const std::string& medium = p.MediumEffort.ModelID;
  const std::string& low = p.LowEffort.ModelID;
  ModelPreferences m;
  m.DefaultLlm = high;
  m.DefaultBigAiModel = high;
  m.DefaultCodeGenerationLlms = nonEmpty({high});
  m.DefaultScoringLlms = nonEmpty({high, medium, low});
  m.DefaultChatLlm = high;
  m.DefaultPairCoderLlm = high;
  m.DefaultExtractionLlm = firstNonEmpty({medium, high});
  m.DefaultPullRequestLlm = high;
  m.DefaultReportGenerationLlm = firstNonEmpty({medium, high});
  return m;
}

// Derived from the preferences and not from the tiers, so the fallback to high is decided in one
// place for both shapes.
GlobalDefaultModels presetsToGlobalDefaults(const ModelPresets& p) {
  ModelPreferences m = presetsToPreferences(p);
  GlobalDefaultModels g;
  g.DefaultLlm = m.DefaultLlm;
  g.DefaultBig = m.DefaultBigAiModel;
  g.DefaultCodeGenerationLlms = m.DefaultCodeGenerationLlms;
  g.DefaultScoringLlms = m.DefaultScoringLlms;
  g.DefaultChatLlm = m.DefaultChatLlm;
  g.DefaultPairCoderLlm = m.DefaultPairCoderLlm;
  g.DefaultExtractionLlm = m.DefaultExtractionLlm;
  g.DefaultPullRequestLlm = m.DefaultPullRequestLlm;
  g.DefaultReportGenerationLlm = m.DefaultReportGenerationLlm;
  return g;
}

// Duplicates are judged by ModelID here, not by preset ID as in availableModels, and local models
// are not included. As the tiers come first, their display name and provider win over an entry of
// the rest with the same model.
std::vector<AIModel> presetsToAIModels(const ModelPresets& p) {
  std::vector<const ModelPreset*> order = {&p.HighEffort, &p.MediumEffort, &p.LowEffort};
  for (const ModelPreset& m : p.Rest) order.push_back(&m);
  std::vector<AIModel> out;
  std::set<std::string> seen;
  for (const ModelPreset* m : order) {
    if (m->ModelID.empty() || !seen.insert(m->ModelID).second) continue;
    AIModel a;
    a.Code = m->ModelID;
    a.Name = m->DisplayName;
    a.Service = m->Provider;
    out.push_back(std::move(a));
  }
  return out;
}

// ---- credentials

namespace {

// Decodes the whole text into the typed record of its scheme; the
// decoder's errors name members and positions, not values.
template <class T>
Result<T> typedCredentials(std::string_view text, const std::string& type) {
  T creds;
  if (lib::base::Status st = creds.UnmarshalJSON(text); !st) {
    return Errorf("invalid %s credentials: %w", type, st.error());
  }
  return creds;
}

}  // namespace

// The text is read twice: first as plain JSON to learn the type, then by the decoder of that type,
// which gets the original text.
Result<corvaneapi::Credentials> parseCredentials(std::string_view text) {
  auto doc = lib::json::Parse(text);
  if (!doc.ok()) return Errorf("invalid credentials JSON: %w", doc.error());
  // null passes this check but leaves the type empty, so it ends in the unknown type error below
  // and not in a type mismatch.
  if (!doc->is_object() && !doc->is_null()) {
    return Errorf("invalid credentials JSON: %w",
                  lib::json::TypeError(lib::json::KindOf(*doc), "corvane.credentialsType"));
  }
  std::string type;
  if (doc->is_object()) {
    if (lib::base::Status st = lib::json::ReadMember(*doc, "type", type, "credentialsType"); !st) {
      return Errorf("invalid credentials JSON: %w", st.error());
    }
  }
  corvaneapi::Credentials c;
  // One branch runs, so a successful result has exactly one member set. A decoding failure leaves
  // through TRY before anything is returned in c.
  if (type == "gcp") {
    c.GcpCredentials = TRY(typedCredentials<corvaneapi::GcpCredentials>(text, type));
  } else if (type == "none") {
    c.NoAuthCredentials = TRY(typedCredentials<corvaneapi::NoAuthCredentials>(text, type));
  } else if (type == "api_key") {
    c.ApiKeyCredentials = TRY(typedCredentials<corvaneapi::ApiKeyCredentials>(text, type));
  } else if (type == "aws_iam") {
    c.AwsIamCredentials = TRY(typedCredentials<corvaneapi::AwsIamCredentials>(text, type));
  } else if (type == "aws_api_key") {
    c.AwsApikeyCredentials = TRY(typedCredentials<corvaneapi::AwsApikeyCredentials>(text, type));
  } else if (type == "azure_api_key") {
    c.AzureApiKeyCredentials =
        TRY(typedCredentials<corvaneapi::AzureApiKeyCredentials>(text, type));
  } else {
    // Also reached when type is empty. Only the type is quoted in the message, not the rest of the
    // text, which may hold secrets.
    return Errorf(
        "unknown credentials type %q: expected api_key, aws_api_key, aws_iam, azure_api_key, gcp, "
        "or none",
        type);
  }
  return c;
}

}  // namespace corvane
