// Tests of the model, preset and profile operations.

#include <gtest/gtest.h>

#include "clients/corvane/model_api_key_credentials.h"
#include "clients/corvane/model_no_auth_credentials.h"
#include "internal/corvane/backend/internal.h"
#include "internal/corvane/backend/testing_test.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace corvane {
namespace {

// The display name is always the model name plus " name", so a test can tell which of the two a
// function used. Effort can be given directly to stand for a list that is already flattened.
ModelPreset Preset(const std::string& id, const std::string& model,
                   const std::string& effort = "") {
  ModelPreset p;
  p.ID = id;
  p.ModelID = model;
  p.DisplayName = model + " name";
  p.Provider = "prov";
  p.Effort = effort;
  return p;
}

// The two IDs differ in a single digit, so a match on a prefix would confuse them. kPresets is
// built from kU1 further down, and constants of one file are initialised in order of definition,
// so these must stay above it.
const std::string kU1 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kU2 = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

TEST(PresetsTest, Flattened) {
  ModelPresets p;
  // One ID in two tiers must become one entry with both labels, "high, medium".
  p.HighEffort = Preset(kU1, "big");
  p.MediumEffort = Preset(kU1, "big");
  p.LowEffort = Preset("low-id", "small");
  // Of these three only "rest-id" adds an entry: "low-id" is already there from its tier, and the
  // last has no ID.
  p.Rest = {Preset("rest-id", "other"), Preset("low-id", "small"), Preset("", "nameless")};
  ModelPreset local = Preset("local-id", "Desk model");
  local.Local = true;
  p.LocalModels = {local};
  auto list = availableModels(p);
  std::vector<std::string> got;
  // ID and label are joined so that one comparison checks order, merging and labels. An entry
  // outside the tiers ends in a bare slash.
  for (const auto& m : list) got.push_back(m.ID + "/" + m.Effort);
  EXPECT_EQ(got, (std::vector<std::string>{"local-id/", kU1 + "/high, medium", "low-id/low",
                                           "rest-id/"}));
  EXPECT_TRUE(list[0].Local);

  // A local model sharing a tier's ID comes first with that tier's label.
  p.LocalModels[0].ID = "low-id";
  // Local and low tier now share "low-id". The merged entry keeps the local model's first place
  // and its Local flag, and takes "low" from the tier.
  EXPECT_EQ(availableModels(p)[0].Effort, "low");
  EXPECT_TRUE(availableModels(p)[0].Local);
}

TEST(PresetsTest, Pick) {
  // Four presets with three distinct model names, hence "big, twin, small (+1 more)" in the error
  // texts: the count is of presets left over, not of names.
  std::vector<ModelPreset> presets = {Preset(kU1, "big", "high"), Preset(kU2, "twin"),
                                      Preset("x-1", "twin"), Preset("x-2", "small")};
  // An empty error means the input must resolve to id. IDs match in any letter case and return the
  // preset's own spelling, while "Big" does not match "big". An unknown input in the form of a
  // UUID gets the longer explanation, other unknown text the short one.
  struct Case {
    std::string input, id, error;
  } cases[] = {
      {"big", kU1, ""},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", kU1, ""},  // the preset's own text
      {"small", "x-2", ""},
      {"Big", "",
       "no model matching \"Big\" - retry with one of: big, twin, small (+1 more) (`corvane "
       "model list` shows them all)"},
      {"twin", "", "model type \"twin\" is ambiguous, candidates: " + kU2 + ", x-1"},
      {"6ba7b812-9dad-11d1-80b4-00c04fd430c8", "",
       "model 6ba7b812-9dad-11d1-80b4-00c04fd430c8 is not one of this deployment's presets or a "
       "model your Corvane Desktop is serving - agents can only run those, and a run dispatched "
       "with it fails at its first model call. Retry with one of: big, twin, small (+1 more) "
       "(`corvane model list` shows them all; `model registry` is the admin listing of "
       "registered models, which are not all usable)"},
  };
  for (const Case& c : cases) {
    auto got = pickPresetModel(presets, c.input);
    if (c.error.empty()) {
      // An unexpected error becomes empty text, which differs from each expected ID, so the case
      // fails with its input shown and the loop goes on.
      EXPECT_EQ(got.value_or(""), c.id) << c.input;
    } else {
      EXPECT_EQ(got.error().Text(), c.error) << c.input;
    }
  }
}

TEST(PresetsTest, Summary) {
  EXPECT_EQ(summarisePresets({}), "(this deployment has no preset models configured)");
  // A preset without a model name has nothing to show, so a list of only such presets reads like
  // an empty one.
  EXPECT_EQ(summarisePresets({Preset("a", "")}),
            "(this deployment has no preset models configured)");
  std::vector<ModelPreset> ten;
  // The names run from m0 to m9. Eight of them are shown, which leaves two for the "(+2 more)".
  for (int i = 0; i < 10; ++i) ten.push_back(Preset(std::to_string(i), "m" + std::to_string(i)));
  // Giving the last preset a tier moves m9 to the front and pushes m7 out of the eight.
  ten[9].Effort = "high";  // tier models come first
  EXPECT_EQ(summarisePresets(ten), "m9, m0, m1, m2, m3, m4, m5, m6 (+2 more)");
  // Equal names are shown once, but the count still goes by presets: two presets less one name
  // shown gives "+1 more".
  EXPECT_EQ(summarisePresets({Preset("a", "same"), Preset("b", "same")}), "same (+1 more)");
}

TEST(PresetsTest, DerivedShapes) {
  // MediumEffort stays empty on purpose of the expectations below: its group is still listed with
  // no modelRefs, and the scoring defaults go straight from "big" to "small".
  ModelPresets p;
  p.HighEffort = Preset("h", "big");
  p.LowEffort = Preset("l", "small");
  // The nameless preset is dropped everywhere. The repeat of "big" stays in the Rest group, which
  // therefore has maxEntries 2, but is not listed a second time among the AI models.
  p.Rest = {Preset("r", ""), Preset("r2", "extra"), Preset("h", "big")};
  auto groups = presetsToGroups(p);
  EXPECT_EQ(JSONOf(groups),
            R"([{"name":"High Effort","maxEntries":1,"modelRefs":["big"],"task":"High Effort"},)"
            R"({"name":"Medium Effort","maxEntries":1,"modelRefs":[],"task":"Medium Effort"},)"
            R"({"name":"Low Effort","maxEntries":1,"modelRefs":["small"],"task":"Low Effort"},)"
            R"({"name":"Rest","maxEntries":2,"modelRefs":["extra","big"],"task":"rest"}])");
  // The three tier groups exist even without models, while the Rest group appears only when there
  // is something in it.
  EXPECT_EQ(presetsToGroups(ModelPresets{}).size(), 3u);
  EXPECT_EQ(JSONOf(presetsToPreferences(p)),
            R"({"defaultLlm":"big","defaultBigAiModel":"big","defaultCodeGenerationLlms":["big"],)"
            R"("defaultScoringLlms":["big","small"],"defaultChatLlm":"big",)"
            R"("defaultPairCoderLlm":"big","defaultExtractionLlm":"big",)"
            R"("defaultPullRequestLlm":"big","defaultReportGenerationLlm":"big"})");
  // With no presets the list members are still written as [], and the single defaults are left
  // out.
  EXPECT_EQ(JSONOf(presetsToGlobalDefaults(ModelPresets{})),
            R"({"defaultCodeGenerationLlms":[],"defaultScoringLlms":[]})");
  EXPECT_EQ(JSONOf(presetsToAIModels(p)),
            R"([{"code":"big","name":"big name","service":"prov"},)"
            R"({"code":"small","name":"small name","service":"prov"},)"
            R"({"code":"extra","name":"extra name","service":"prov"}])");
  // "b" is the model name of the first preset and the ID of the second, and "x" is the model name
  // of two presets, so both kinds of clash are covered.
  auto names = modelsByID({Preset("a", "b"), Preset("b", "x"), Preset("c", "x")});
  EXPECT_EQ(names.at("b").ID, "b");  // a preset ID wins over a model name
  EXPECT_EQ(names.at("x").ID, "b");  // the first preset of a model name
  // The keys are the IDs a, b and c plus the model name x. The model name "b" adds none, since the
  // ID already holds that key.
  EXPECT_EQ(names.size(), 4u);
}

TEST(CredentialsTest, Parse) {
  // Placed in good and bad input alike, so that the checks below can search each error text for
  // it.
  const std::string secret = "sk-very-secret";
  // The good cases fix what is kept: an unknown member such as "extra" is dropped, and an explicit
  // null such as api_version stays. The type is matched exactly, so "API_KEY" is unknown, and a
  // missing type is reported as "".
  struct Case {
    std::string text;
    std::string json;   // the credentials as sent; empty for an error
    std::string error;  // a prefix of the error text
  } cases[] = {
      {R"({"type":"none"})", R"({"type":"none"})", ""},
      {R"({"type":"api_key","api_key":")" + secret + R"(","extra":1})",
       R"({"api_key":")" + secret + R"(","type":"api_key"})", ""},
      {R"({"type":"azure_api_key","api_key":"k","api_version":null})",
       R"({"api_key":"k","api_version":null,"type":"azure_api_key"})", ""},
      {R"({"type":"aws_api_key","api_key":"k","region":"eu-west-1"})",
       R"({"api_key":"k","region":"eu-west-1","type":"aws_api_key"})", ""},
      {"", "", "invalid credentials JSON: "},
      {R"(["type","none"])", "", "invalid credentials JSON: "},
      {R"({"type":3})", "", "invalid credentials JSON: "},
      {R"({"api_key":"k"})", "",
       "unknown credentials type \"\": expected api_key, aws_api_key, aws_iam, azure_api_key, "
       "gcp, or none"},
      {R"({"type":"API_KEY"})", "", "unknown credentials type \"API_KEY\": "},
      {R"({"type":"api_key","api_key":12345})", "", "invalid api_key credentials: "},
      {R"({"type":"aws_iam","access_key":"a","secret_key":")" + secret + R"(","region":7})", "",
       "invalid aws_iam credentials: "},
      {R"({"type":"gcp","project_id":"p","location":{},"service_account_json":")" + secret +
           R"("})",
       "", "invalid gcp credentials: "},
  };
  for (const Case& c : cases) {
    auto creds = parseCredentials(c.text);
    if (c.error.empty()) {
      // This has to stop the test, because the next line reaches into creds.
      ASSERT_TRUE(creds.ok()) << c.text << ": " << creds.error().Text();
      EXPECT_TRUE(SameJSON(creds->MarshalJSON().value_or(""), c.json)) << c.text;
      continue;
    }
    ASSERT_FALSE(creds.ok()) << c.text;
    // Only the start of the text is compared, so the detail that follows it may change freely.
    EXPECT_TRUE(lib::base::HasPrefix(creds.error().Text(), c.error)) << creds.error().Text();
    EXPECT_FALSE(lib::base::Contains(creds.error().Text(), secret)) << creds.error().Text();
    // The number is the value given where a text api_key belongs. A value of the wrong type must
    // not be echoed either, or a mistyped key would end up in the error.
    EXPECT_FALSE(lib::base::Contains(creds.error().Text(), "12345")) << creds.error().Text();
  }
  // The wrong member is named.
  EXPECT_TRUE(lib::base::Contains(
      parseCredentials(R"({"type":"api_key","api_key":1})").error().Text(), "api_key"));
}

// ---- operations

const char* kProfile =
    R"({"id":"pr1","name":"Main","provider":"openai","baseUrl":null,"sslVerify":false,)"
    R"("sslCert":"-----BEGIN CERTIFICATE-----","cacheTtl":null,"modelCount":0,)"
    R"("createdAt":"2026-03-01T10:00:00.9+02:00","updatedAt":"0001-01-01T00:00:00Z"})";

// extra goes in right after the profile object, so it must be empty or begin with a comma. %q
// supplies the quotes around the other values.
std::string Model(const std::string& id, const std::string& model, const std::string& extra = "") {
  return lib::base::Sprintf(R"({"id":%q,"modelId":%q,"baseModelId":"","displayName":%q,)"
                            R"("profile":{"id":"pr1","name":"Main","provider":"openai"}%s})",
                            id, model, model + " name", extra);
}

TEST_F(BackendTest, ProfileConvertsWithoutSecrets) {
  Answer("GET", "/api/v1/profiles/pr1", 200, kProfile);
  auto p = client->GetLLMProfile(ctx, "pr1");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // The answer's sslCert must not appear. The null baseUrl and cacheTtl and the year 1 updatedAt
  // are left out too, while sslVerify false and modelCount 0 are real values and stay.
  EXPECT_EQ(JSONOf(*p),
            R"({"id":"pr1","name":"Main","provider":"openai","sslVerify":false,"modelCount":0,)"
            R"("createdAt":"2026-03-01T10:00:00+02:00"})");

  Answer("GET", "/api/v1/profiles/pr1/model-catalog", 200,
         R"({"items":[{"modelId":"gpt","displayName":"GPT","provider":null,"maxInputTokens":null,)"
         R"("maxOutputTokens":0,"inputCostPerToken":"0.000003"}]})");
  auto catalog = client->GetProfileModelCatalog(ctx, "pr1");
  ASSERT_TRUE(catalog.ok());
  // The null maxInputTokens vanishes and the maxOutputTokens of 0 remains, which shows that absent
  // and zero are kept apart. The cost keeps its exact text.
  EXPECT_EQ(JSONOf(*catalog), R"([{"modelId":"gpt","displayName":"GPT","maxOutputTokens":0,)"
                              R"("inputCostPerToken":"0.000003"}])");

  Answer("GET", "/api/v1/models", 200,
         R"({"docs":[)" +
             Model("e1", "gpt", R"(,"maxInputTokens":0,"defaultReasoningEffort":null)") +
             R"(],"page":1,"totalPages":1,"totalDocs":1,"hasNextPage":false,"hasPrevPage":false})");
  auto models = client->ListLLMModels(ctx, {});
  ASSERT_TRUE(models.ok());
  // The nested profile has become three flat members. The empty baseModelId and the null effort
  // are left out, and hasPrevPage is not carried over.
  EXPECT_EQ(JSONOf(*models),
            R"({"docs":[{"id":"e1","modelId":"gpt","displayName":"gpt name","profileId":"pr1",)"
            R"("profileName":"Main","provider":"openai","maxInputTokens":0}],"page":1,)"
            R"("totalPages":1,"totalDocs":1,"hasNextPage":false})");

  Answer("GET", "/api/v1/providers", 200,
         R"({"items":[{"id":"openai","name":"OpenAI","supportedCredentialTypes":["api_key"],)"
         R"("requiresBaseUrl":false,"modelCatalogType":"","adminConfigurable":true}]})");
  // adminConfigurable is not part of the converted provider, and the empty modelCatalogType is
  // left out.
  EXPECT_EQ(JSONOf(*client->ListLLMProviders(ctx)),
            R"([{"id":"openai","name":"OpenAI","supportedCredentialTypes":["api_key"],)"
            R"("requiresBaseUrl":false}])");

  Answer(
      "POST", "/api/v1/models/validate", 200,
      R"([{"modelId":"e1","result":"valid"},{"modelId":"e2","result":"error","errorReason":"401"}])");
  // The call succeeds although e2 did not validate. The "401" is the reason text reported for that
  // model, not the status of this request.
  EXPECT_EQ(
      JSONOf(*client->ValidateLLMModels(ctx, {"e1", "e2"})),
      R"([{"modelId":"e1","result":"valid"},{"modelId":"e2","result":"error","errorReason":"401"}])");
}

TEST_F(BackendTest, ModelRequestShapes) {
  Always(
      "GET", "/api/v1/profiles", 200,
      R"({"docs":[],"page":1,"totalPages":0,"totalDocs":0,"hasNextPage":false,"hasPrevPage":false})");
  Always("POST", "/api/v1/profiles", 201, kProfile);
  Always("PATCH", "/api/v1/profiles/pr1", 200, kProfile);
  Always("POST", "/api/v1/profiles/pr1/models/from-catalog", 200,
         R"({"items":[)" + Model("e1", "gpt") + "]}");
  Always(
      "GET", "/api/v1/models", 200,
      R"({"docs":[],"page":1,"totalPages":0,"totalDocs":0,"hasNextPage":false,"hasPrevPage":false})");
  Always("POST", "/api/v1/models", 201, Model("e1", "gpt"));
  Always("PATCH", "/api/v1/models/e1", 200, Model("e1", "gpt"));
  Always("POST", "/api/v1/models/validate", 200, "[]");

  LLMModelParams full;
  full.ModelID = "gpt";
  full.BaseModelID = "gpt-base";
  full.DisplayName = "GPT";
  // A zero that is present must be sent, so this would catch a change from testing presence to
  // testing the value.
  full.MaxInputTokens = 0;
  full.MaxOutputTokens = 4096;
  full.InputCostPerToken = "0.000003";
  // The notation has to survive as typed. CacheCreationCost is left empty, and the expected body
  // has no member for it.
  full.CacheReadCost = "1e-7";
  full.DefaultReasoningEffort = "high";
  // Used for an update, where the expected body holds the display name and nothing else.
  LLMModelParams nameOnly;
  nameOnly.DisplayName = "New name";
  // Each case gives a label, the call, and the method, path, query and body it must send. The
  // lambdas capture by reference, so full and nameOnly must be declared before this list and
  // outlive it.
  const std::vector<Shape> cases = {
      {"profiles, defaults", [&] { return client->ListLLMProfiles(ctx, 0, 0).error(); }, "GET",
       "/api/v1/profiles", "page=1&perPage=50", ""},
      {"profiles, given", [&] { return client->ListLLMProfiles(ctx, 2, 10).error(); }, "GET",
       "/api/v1/profiles", "page=2&perPage=10", ""},
      {"create profile, bare",
       [&] {
         // The params are filled by position: name, provider, credentials JSON, base URL, SSL
         // switch, certificate, cache TTL. The {} is an absent switch, which a create sends as
         // true.
         return client
             ->CreateLLMProfile(ctx, {"Main", "openai", R"({"type":"none"})", "", {}, "", ""})
             .error();
       },
       "POST", "/api/v1/profiles", "",
       R"({"name":"Main","provider":"openai","credentials":{"type":"none"},"sslVerify":true})"},
      {"create profile, full",
       [&] {
         // The unknown member x in the credentials must not reach the service. The explicit false
         // must win over the default of true.
         return client
             ->CreateLLMProfile(ctx, {"Main", "openai", R"({"type":"api_key","api_key":"k","x":1})",
                                      "https://llm", false, "PEM", "1h"})
             .error();
       },
       "POST", "/api/v1/profiles", "",
       R"({"name":"Main","provider":"openai","credentials":{"type":"api_key","api_key":"k"},)"
       R"("sslVerify":false,"baseUrl":"https://llm","sslCert":"PEM","cacheTtl":"1h"})"},
      {"update profile, name",
       [&] {
         // Update params have no provider, so the credentials JSON comes second here and not
         // third. Everything left empty must be missing from the body.
         return client->UpdateLLMProfile(ctx, "pr1", {"New", "", "", {}, "", ""}).error();
       },
       "PATCH", "/api/v1/profiles/pr1", "", R"({"name":"New"})"},
      {"update profile, nothing", [&] { return client->UpdateLLMProfile(ctx, "pr1", {}).error(); },
       "PATCH", "/api/v1/profiles/pr1", "", "{}"},
      {"update profile, credentials and switch",
       [&] {
         // Credentials go through the update request's own type, so this also checks that they
         // arrive in the same form as on a create.
         return client->UpdateLLMProfile(ctx, "pr1", {"", R"({"type":"none"})", "", true, "", ""})
             .error();
       },
       "PATCH", "/api/v1/profiles/pr1", "", R"({"credentials":{"type":"none"},"sslVerify":true})"},
      {"catalog models",
       [&] {
         return client->AddProfileModelsFromCatalog(ctx, "pr1", {"a", "b"}).error();
       },
       "POST", "/api/v1/profiles/pr1/models/from-catalog", "", R"({"modelIds":["a","b"]})"},
      {"models, defaults", [&] { return client->ListLLMModels(ctx, {}).error(); }, "GET",
       "/api/v1/models", "page=1&perPage=50", ""},
      {"models, filters",
       [&] {
         // By position these are page, page size, profile and provider, as the expected query
         // shows.
         return client->ListLLMModels(ctx, {3, 5, "pr1", "openai"}).error();
       },
       "GET", "/api/v1/models", "page=3&perPage=5&profileId=pr1&provider=openai", ""},
      {"create model, bare", [&] { return client->CreateLLMModel(ctx, "pr1", {}).error(); }, "POST",
       "/api/v1/models", "",
       R"({"profileId":"pr1","modelId":"","baseModelId":"","displayName":""})"},
      {"create model, full", [&] { return client->CreateLLMModel(ctx, "pr1", full).error(); },
       "POST", "/api/v1/models", "",
       R"({"profileId":"pr1","modelId":"gpt","baseModelId":"gpt-base","displayName":"GPT",)"
       R"("maxInputTokens":0,"maxOutputTokens":4096,"inputCostPerToken":"0.000003",)"
       R"("cacheReadInputTokenCost":"1e-7","defaultReasoningEffort":"high"})"},
      {"update model, name", [&] { return client->UpdateLLMModel(ctx, "e1", nameOnly).error(); },
       "PATCH", "/api/v1/models/e1", "", R"({"displayName":"New name"})"},
      {"validate", [&] { return client->ValidateLLMModels(ctx, {"e1"}).error(); }, "POST",
       "/api/v1/models/validate", "", R"({"modelIds":["e1"]})"},
  };
  CheckShapes(cases);
  // A cost goes out as the text typed, not as a number.
  srv->ClearRequests();
  // The requests were cleared just before, so the first one recorded for this path is the one from
  // this call.
  ASSERT_FALSE(client->CreateLLMModel(ctx, "pr1", full).error());
  EXPECT_TRUE(lib::base::Contains(Sent("POST", "/api/v1/models")[0].body,
                                  R"("inputCostPerToken":"0.000003")"));

  // Credentials are judged before anything is sent.
  srv->ClearRequests();
  // Empty credentials are an error for a create. The update below needs an unknown type to fail,
  // because empty text there means no change.
  auto bad = client->CreateLLMProfile(ctx, {"Main", "openai", "", "", {}, "", ""});
  EXPECT_TRUE(lib::base::HasPrefix(bad.error().Text(), "invalid credentials JSON: "));
  auto badUpdate = client->UpdateLLMProfile(ctx, "pr1", {"", R"({"type":"x"})", "", {}, "", ""});
  EXPECT_TRUE(lib::base::HasPrefix(badUpdate.error().Text(), "unknown credentials type \"x\""));
  // Covers both calls above: neither the create nor the update may have sent anything.
  EXPECT_TRUE(srv->Requests().empty());
}

// Pins the prefix each operation puts before the status. Callers show these texts, so a changed
// wording has to be changed here too.
TEST_F(BackendTest, ModelErrorTexts) {
  // Each case gives the method and path to fail, the call, and the text expected. ResolveModelID
  // goes through two wrappings, so its text carries its own prefix and then that of the presets
  // fetch.
  const std::vector<Failure> cases = {
      {"GET", "/api/v1/providers", [&] { return client->ListLLMProviders(ctx).error(); },
       "failed to list providers: 403 Forbidden"},
      {"GET", "/api/v1/profiles", [&] { return client->ListLLMProfiles(ctx, 0, 0).error(); },
       "failed to list profiles: 403 Forbidden"},
      {"GET", "/api/v1/profiles/pr1", [&] { return client->GetLLMProfile(ctx, "pr1").error(); },
       "failed to get profile: 403 Forbidden"},
      {"POST", "/api/v1/profiles",
       [&] {
         // The credentials have to be valid, or the parse error would come first and the request
         // would never be made.
         return client->CreateLLMProfile(ctx, {"a", "b", R"({"type":"none"})", "", {}, "", ""})
             .error();
       },
       "failed to create profile: 403 Forbidden"},
      {"PATCH", "/api/v1/profiles/pr1",
       [&] { return client->UpdateLLMProfile(ctx, "pr1", {}).error(); },
       "failed to update profile: 403 Forbidden"},
      {"DELETE", "/api/v1/profiles/pr1",
       [&] { return client->DeleteLLMProfile(ctx, "pr1").error(); },
       "failed to delete profile: 403 Forbidden"},
      {"GET", "/api/v1/profiles/pr1/model-catalog",
       [&] { return client->GetProfileModelCatalog(ctx, "pr1").error(); },
       "failed to get model catalog: 403 Forbidden"},
      {"POST", "/api/v1/profiles/pr1/models/from-catalog",
       [&] { return client->AddProfileModelsFromCatalog(ctx, "pr1", {"a"}).error(); },
       "failed to add models from catalog: 403 Forbidden"},
      {"GET", "/api/v1/models", [&] { return client->ListLLMModels(ctx, {}).error(); },
       "failed to list models: 403 Forbidden"},
      {"GET", "/api/v1/models/e1", [&] { return client->GetLLMModel(ctx, "e1").error(); },
       "failed to get model: 403 Forbidden"},
      {"POST", "/api/v1/models", [&] { return client->CreateLLMModel(ctx, "p", {}).error(); },
       "failed to create model: 403 Forbidden"},
      {"PATCH", "/api/v1/models/e1", [&] { return client->UpdateLLMModel(ctx, "e1", {}).error(); },
       "failed to update model: 403 Forbidden"},
      {"DELETE", "/api/v1/models/e1", [&] { return client->DeleteLLMModel(ctx, "e1").error(); },
       "failed to delete model: 403 Forbidden"},
      {"POST", "/api/v1/models/validate",
       [&] { return client->ValidateLLMModels(ctx, {"e1"}).error(); },
       "failed to validate models: 403 Forbidden"},
      {"GET", "/api/v1/models/presets", [&] { return client->GetModelPresets(ctx).error(); },
       "failed to fetch model presets: 403 Forbidden"},
      {"GET", "/api/v1/models/presets", [&] { return client->ResolveModelID(ctx, "gpt").error(); },
       "resolving model \"gpt\": failed to fetch model presets: 403 Forbidden"},
  };
  // The detail in the body is not part of the expected texts, which end with the status.
  CheckFailures(cases, 403, R"({"detail":"admins only"})");
}

// One model fills the high and medium tiers, the low one is repeated in the rest, and there is one
// local model. The six entries thus have four distinct IDs.
const std::string kPresets =
    R"({"highEffort":)" + Model(kU1, "big") + R"(,"mediumEffort":)" + Model(kU1, "big") +
    R"(,"lowEffort":)" + Model("l1", "small") + R"(,"rest":[)" + Model("r1", "other") + "," +
    Model("l1", "small") + R"(],"localModels":[)" + Model("d1", "llama") +
    R"(],"updatedAt":"2026-03-01T10:00:00.5+01:00","defaultModelId":"l1"})";

TEST_F(BackendTest, Presets) {
  Always("GET", "/api/v1/models/presets", 200, kPresets);
  auto presets = client->GetModelPresets(ctx);
  ASSERT_TRUE(presets.ok()) << presets.error().Text();
  // The half second is cut off and the +01:00 offset is kept.
  EXPECT_EQ(presets->UpdatedAt, "2026-03-01T10:00:00+01:00");
  // Stops the test before the element is read below if the local model is missing.
  ASSERT_EQ(presets->LocalModels.size(), 1u);
  // The modelId in the answer was "llama". It has been replaced by the display name, and the
  // preset is marked as local.
  EXPECT_EQ(
      JSONOf(presets->LocalModels[0]),
      R"({"id":"d1","modelId":"llama name","displayName":"llama name","provider":"openai","local":true})");

  auto models = client->GetAvailableModels(ctx);
  ASSERT_TRUE(models.ok());
  std::vector<std::string> ids;
  for (const auto& m : *models) ids.push_back(m.ID);
  // The local model leads, then the tiers with high and medium merged, then what the rest adds.
  // The second "l1" is gone.
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", kU1, "l1", "r1"}));

  srv->ClearRequests();
  // The fallback "x" tells an error from the empty ID, which is the right answer here. The check
  // that follows needs the cleared request list to show that nothing was fetched.
  EXPECT_EQ(client->ResolveModelID(ctx, "").value_or("x"), "");
  EXPECT_TRUE(srv->Requests().empty());
  // Found by its display name, since that has taken the place of its modelId.
  EXPECT_EQ(client->ResolveModelID(ctx, "llama name").value_or(""), "d1");
  EXPECT_EQ(client->ResolveModelID(ctx, "other").value_or(""), "r1");

  auto names = client->ModelNames(ctx);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->Note, "");
  EXPECT_EQ(names->Names.at("small").ID, "l1");

  auto groups = client->GetModelGroups(ctx, "ignored");
  ASSERT_TRUE(groups.ok());
  // Three tiers and the rest. The local model gets no group of its own.
  EXPECT_EQ(groups->size(), 4u);
  EXPECT_EQ(client->GetModelPreferences(ctx)->DefaultExtractionLlm, "big");
  EXPECT_EQ(client->GetGlobalDefaultModels(ctx)->DefaultBig, "big");
  // These are big, small and other. The local model is not among them, although GetAvailableModels
  // lists it.
  EXPECT_EQ(client->ListTaskModels(ctx, "")->size(), 3u);
}

TEST_F(BackendTest, ModelNamesFallsBackToANote) {
  Answer("GET", "/api/v1/models/presets", 400, R"({"detail":"bad"})");
  auto names = client->ModelNames(ctx);
  // A refused request still counts as a success here, with no names and the reason in the note.
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names->Names.empty());
  EXPECT_EQ(names->Note,
            "Note: showing model IDs, not names (failed to fetch model presets: 400 Bad Request)");

  auto [cancelled, cancel] = lib::base::WithCancel(ctx);
  // Cancelled before the call, so the failure is certain to be the cancellation and the test needs
  // no timing.
  cancel();
  auto err = client->ModelNames(cancelled).error();
  EXPECT_TRUE(lib::base::HasPrefix(err.Text(), "failed to read the model catalogue: "))
      << err.Text();
  // The cause must be found beneath two wrappings, that of the presets fetch and that of
  // ModelNames. Using %v in either place would break this.
  EXPECT_TRUE(lib::base::Is(err, lib::base::ErrCanceled));
}

}  // namespace
}  // namespace corvane
