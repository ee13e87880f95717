/*
 * One object serves four service interfaces over a shared HTTP stack, so code that holds any one
 * interface can reach the same connection settings. The constructor turns a ClientConfig into an
 * HTTP client and a generated-client configuration that uses it, while the generated client itself
 * is built only when an operation first calls api(). The accessors expose the configuration, the
 * HTTP client and the base URL for code that builds requests by hand. Operations take a Context
 * first and report failure through their return value: Status where there is nothing to hand back,
 * Result where there is.
 */
#pragma once

// The main backend client behind the Revuz, AgentManagement, MaintainService
// and LLMService interfaces: its operations live beside this header, one
// source per area, over the generated client.

#include <memory>
#include <string>

#include "internal/corvane/clients.h"
#include "internal/corvane/services.h"

namespace corvane {

// The main backend API: chats, agent runs, maintenance, plans and tasks,
// model presets and model administration.
class BackendClient final : public Revuz,
                            public AgentManagement,
                            public MaintainService,
                            public LLMService {
 public:
  // Members are initialised in declaration order, whatever order the initialiser list uses:
  // config_ (null), baseURL_, apiKey_, http_, debug_, generated_, and then the body runs. The body
  // assigns config_ because configurationFor needs http_, which does not exist yet when config_ is
  // initialised. The generated client is not built here; that waits for api(). The constructor is
  // explicit, so a ClientConfig never turns into a client by implicit conversion.
  explicit BackendClient(const ClientConfig& c);

  // The generated client's configuration: one server (the main API URL),
  // the debug switch and the HTTP client below.
  const std::shared_ptr<runtime::Configuration>& Configuration() const { return config_; }
  // Every request, generated or hand-made, goes through this client: the
  // time-out, the retry layer and the bearer layer over the shared transport.
  const std::shared_ptr<lib::net::Client>& HTTP() const { return http_; }
  // Returned by reference to the member, so a caller that outlives this client must copy the
  // string.
  const std::string& BaseURL() const { return baseURL_; }
  bool Debug() const { return debug_; }

 private:
  // Null from the start of construction until the constructor body assigns it, so no member
  // initialiser may read it. api() passes this same shared object to the generated client.
  // Replacing the pointer after the first api() call would leave the generated client with the old
  // configuration.
  std::shared_ptr<runtime::Configuration> config_;
  // A copy of ClientConfig::BaseURL exactly as given; the constructor does not trim or check it,
  // so code that appends a path must allow for either form of ending.
  std::string baseURL_;
  // Copied from ClientConfig::APIKey. Unlike the other constructor-set members it has no public
  // accessor, which keeps the key out of reach of code that only holds the client.
  std::string apiKey_;
  // Must stay initialised before the constructor body, which passes it to configurationFor. That
  // order makes the generated client's configuration and HTTP() share one client instead of two
  // with separate settings.
  std::shared_ptr<lib::net::Client> http_;
  // The constructor overwrites this default with ClientConfig::Debug; the initialiser only matters
  // for a constructor that leaves the member out.
  bool debug_ = false;

 public:
  // AgentManagement
  lib::base::Status CancelAgentRun(const lib::base::Context& ctx,
                                   const std::string& runID) override;
  // Takes a chat ID where CancelAgentRun takes a run ID. Both are plain strings, so the compiler
  // cannot catch one passed for the other.
  lib::base::Status CancelChat(const lib::base::Context& ctx, const std::string& chatID) override;
  lib::base::Result<Chat> CreateChat(const lib::base::Context& ctx,
                                     const CreateChatRequest& req) override;
  lib::base::Result<AgentRun> GetAgentRun(const lib::base::Context& ctx,
                                          const std::string& runID) override;
  // The parameter name allows a chat ID or a run ID, while most of the neighbouring chat
  // operations name a chat ID alone. Keep that difference in mind when passing an ID on from one
  // call to another.
  lib::base::Result<Chat> GetChat(const lib::base::Context& ctx,
                                  const std::string& chatOrRunID) override;
  lib::base::Result<PaginatedChats> ListChats(const lib::base::Context& ctx,
                                              const ListChatsParams& p) override;
  lib::base::Result<std::string> ResolveChatID(const lib::base::Context& ctx,
                                               const std::string& id) override;
  lib::base::Result<Chat> SendChatMessage(const lib::base::Context& ctx, const std::string& chatID,
                                          const std::string& message) override;
  lib::base::Result<std::vector<AgentRunEvent>> ChatEvents(
      const lib::base::Context& ctx, const std::string& chatID,
      const std::string& afterEventID) override;
  // Has the same parameter types as ChatEvents, but the last string plays another part: there it
  // names the event to start after, here the point to stop at. Swapping the two method names still
  // compiles, so check the direction at each call.
  lib::base::Result<std::vector<AgentRunEvent>> ChatEventsBack(const lib::base::Context& ctx,
                                                               const std::string& chatID,
                                                               const std::string& stopAt) override;
  // The leading ::corvane:: is needed because this method has the same name as its result type.
  // Inside the class the bare name ChatTurn means the method, so an unqualified return type would
  // not compile.
  lib::base::Result<::corvane::ChatTurn> ChatTurn(const lib::base::Context& ctx,
                                                  const std::string& chatID) override;
  // The card and the answer are separate arguments: the first says which pending interrupt is
  // meant, the second what to reply. Both are read through const references and so are not changed
  // for the caller.
  lib::base::Status ResolveInterrupt(const lib::base::Context& ctx, const std::string& chatID,
                                     const PendingInterrupt& card,
                                     const InterruptAnswer& answer) override;
  lib::base::Result<Chat> RespondToChat(const lib::base::Context& ctx, const std::string& chatID,
                                        const RespondToChatParams& p) override;

  // Revuz
  lib::base::Result<Plan> CreatePlan(const lib::base::Context& ctx,
                                     const CreatePlanRequest& req) override;
  lib::base::Status DeletePlan(const lib::base::Context& ctx, const std::string& planID) override;
  lib::base::Status DeletePlanTask(const lib::base::Context& ctx,
                                   const std::string& taskID) override;
  lib::base::Result<std::string> ExportPlan(const lib::base::Context& ctx,
                                            const std::string& planID) override;
  lib::base::Result<std::string> GeneratePlanName(const lib::base::Context& ctx,
                                                  const std::string& planID) override;
  lib::base::Result<Plan> GetPlan(const lib::base::Context& ctx,
                                  const std::string& planID) override;
  // Takes a query ID, whereas RunQuery takes the query itself. Both are strings, so a mix-up shows
  // only at run time.
  lib::base::Result<QueryStatus> GetQueryStatus(const lib::base::Context& ctx,
                                                const std::string& queryID) override;
  lib::base::Result<PaginatedPlans> ListPlans(const lib::base::Context& ctx,
                                              const ListPlansParams& p) override;
  lib::base::Result<PaginatedTasks> ListTasks(const lib::base::Context& ctx,
                                              const ListTasksParams& p) override;
  lib::base::Result<PlanningStateResult> PlanningState(const lib::base::Context& ctx,
                                                       const std::string& planID) override;
  lib::base::Result<std::string> ResumePlanBuild(const lib::base::Context& ctx,
                                                 const std::string& planID) override;
  lib::base::Result<QueryResponse> RunQuery(const lib::base::Context& ctx,
                                            const std::string& query) override;
  // Build options travel in StartPlanBuildParams, while ResumePlanBuild takes only the plan ID. An
  // option added to the struct therefore does not reach a resumed build through its signature.
  lib::base::Result<std::string> StartPlanBuild(const lib::base::Context& ctx,
                                                const std::string& planID,
                                                const StartPlanBuildParams& p) override;
  lib::base::Status StopPlanBuild(const lib::base::Context& ctx,
                                  const std::string& planID) override;
  lib::base::Result<Task> UpdatePlanTask(const lib::base::Context& ctx, const std::string& taskID,
                                         const UpdatePlanTaskParams& p) override;

  // MaintainService
  lib::base::Result<MaintainChat> CreateMaintainChat(const lib::base::Context& ctx,
                                                     const std::string& projectID,
                                                     const CreateMaintainChatParams& p) override;
  lib::base::Result<std::vector<MaintainIssue>> FixIssues(const lib::base::Context& ctx,
                                                          const std::vector<std::string>& issueIDs,
                                                          const std::string& modelID) override;
  // Everything is carried in the parameter struct, unlike FixIssues with its separate issue list
  // and model ID, and the result is one DiscoveryFix instead of a list of issues.
  lib::base::Result<DiscoveryFix> FixIssuesWithDiscovery(const lib::base::Context& ctx,
                                                         const FixInDiscoveryParams& p) override;
  // An issue is addressed by its own ID alone, while GetRule and GetScan also need the project ID
  // in front.
  lib::base::Result<MaintainIssue> GetIssue(const lib::base::Context& ctx,
                                            const std::string& issueID) override;
  lib::base::Result<MaintainPrompt> IssuesPrompt(const lib::base::Context& ctx,
                                                 const std::string& projectID,
                                                 const std::vector<std::string>& issueIDs,
                                                 const std::string& target) override;
  lib::base::Result<std::vector<MaintainFixRun>> ListIssueFixRuns(
      const lib::base::Context& ctx, const std::string& issueID) override;
  // page and perPage are neighbouring int64_t values here and in the other paged calls, so
  // swapping them compiles: page 2 with 50 per page would become page 50 with 2 per page. Keep the
  // order page, then perPage.
  lib::base::Result<PaginatedMaintainTransitions> ListIssueTransitions(
      const lib::base::Context& ctx, const std::string& issueID, int64_t page,
      int64_t perPage) override;
  lib::base::Result<PaginatedMaintainIssues> ListIssues(const lib::base::Context& ctx,
                                                        const std::string& projectID,
                                                        const ListMaintainIssuesParams& p) override;
  // The issue ID, the lane and the source are three strings in a row. The compiler checks neither
  // their order nor whether the lane is a known one.
  lib::base::Result<MaintainIssue> TransitionIssue(const lib::base::Context& ctx,
                                                   const std::string& issueID,
                                                   const std::string& toLane,
                                                   const std::string& source) override;
  lib::base::Result<MaintainIssue> UpdateIssue(const lib::base::Context& ctx,
                                               const std::string& issueID,
                                               const UpdateMaintainIssue& u) override;
  lib::base::Result<MaintainScan> CancelScan(const lib::base::Context& ctx,
                                             const std::string& projectID,
                                             const std::string& scanID) override;
  lib::base::Result<MaintainRule> CreateRuleFromMarkdown(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& markdown) override;
  lib::base::Result<MaintainScan> CreateScan(const lib::base::Context& ctx,
                                             const std::string& projectID,
                                             const CreateMaintainScan& s) override;
  lib::base::Status DeleteRule(const lib::base::Context& ctx, const std::string& projectID,
                               const std::string& ruleID) override;
  lib::base::Result<MaintainRule> GetRule(const lib::base::Context& ctx,
                                          const std::string& projectID,
                                          const std::string& ruleID) override;
  lib::base::Result<MaintainScan> GetScan(const lib::base::Context& ctx,
                                          const std::string& projectID,
                                          const std::string& scanID) override;
  lib::base::Result<std::vector<MaintainRule>> ImportDefaultRules(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<std::string>& defaultRuleIDs) override;
  // Takes no project ID, unlike ListRules, though both return the same page type. The project
  // enters with ImportDefaultRules, which takes it together with the default rule IDs.
  lib::base::Result<PaginatedMaintainRules> ListDefaultRules(const lib::base::Context& ctx,
                                                             int64_t page,
                                                             int64_t perPage) override;
  lib::base::Result<PaginatedMaintainRules> ListRules(const lib::base::Context& ctx,
                                                      const std::string& projectID, int64_t page,
                                                      int64_t perPage) override;
  // origin stands between the project and the page numbers; ListRules and ListSyncs have no such
  // argument, so a call copied from them needs it added.
  lib::base::Result<PaginatedMaintainScans> ListScans(const lib::base::Context& ctx,
                                                      const std::string& projectID,
                                                      const std::string& origin, int64_t page,
                                                      int64_t perPage) override;
  lib::base::Result<PaginatedMaintainSyncs> ListSyncs(const lib::base::Context& ctx,
                                                      const std::string& projectID, int64_t page,
                                                      int64_t perPage) override;
  lib::base::Result<MaintainSync> SyncIssues(const lib::base::Context& ctx,
                                             const std::string& projectID,
                                             const std::vector<std::string>& issueIDs) override;
  lib::base::Result<MaintainRule> UpdateRuleFromMarkdown(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& ruleID,
                                                         const std::string& markdown) override;
  // Has the same parameter types as UpdateRuleFromMarkdown, so passing markdown to this method, or
  // a name to that one, compiles without a warning.
  lib::base::Result<MaintainRule> UpdateRuleName(const lib::base::Context& ctx,
                                                 const std::string& projectID,
                                                 const std::string& ruleID,
                                                 const std::string& name) override;
  lib::base::Result<std::string> ResolveIssueID(const lib::base::Context& ctx,
                                                const std::string& projectID,
                                                const std::string& ref) override;
  // The batch form of ResolveIssueID: one project ID applies to the whole list of refs, so refs
  // from different projects need separate calls.
  lib::base::Result<std::vector<std::string>> ResolveIssueIDs(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<std::string>& refs) override;
  lib::base::Result<std::string> ResolveRuleID(const lib::base::Context& ctx,
                                               const std::string& projectID,
                                               const std::string& ref) override;

  // LLMService
  // Providers and profiles. Credential errors come before any request:
  // "invalid credentials JSON: %w", "invalid %s credentials: %w", "unknown
  // credentials type %q: ...".
  lib::base::Result<std::vector<LLMModel>> AddProfileModelsFromCatalog(
      const lib::base::Context& ctx, const std::string& profileID,
      const std::vector<std::string>& modelIDs) override;
  lib::base::Result<LLMProfile> CreateLLMProfile(const lib::base::Context& ctx,
                                                 const CreateLLMProfileParams& p) override;
  lib::base::Status DeleteLLMProfile(const lib::base::Context& ctx,
                                     const std::string& profileID) override;
  lib::base::Result<LLMProfile> GetLLMProfile(const lib::base::Context& ctx,
                                              const std::string& profileID) override;
  // Yields CatalogModel entries, a different type from the LLMModel that
  // AddProfileModelsFromCatalog returns, so a catalog entry cannot be passed where a registered
  // model is expected.
  lib::base::Result<std::vector<CatalogModel>> GetProfileModelCatalog(
      const lib::base::Context& ctx, const std::string& profileID) override;
  lib::base::Result<PaginatedLLMProfiles> ListLLMProfiles(const lib::base::Context& ctx,
                                                          int64_t page, int64_t perPage) override;
  lib::base::Result<std::vector<LLMProvider>> ListLLMProviders(
      const lib::base::Context& ctx) override;
  lib::base::Result<LLMProfile> UpdateLLMProfile(const lib::base::Context& ctx,
                                                 const std::string& profileID,
                                                 const UpdateLLMProfileParams& p) override;

  // The model registry (administrators).
  lib::base::Result<LLMModel> CreateLLMModel(const lib::base::Context& ctx,
                                             const std::string& profileID,
                                             const LLMModelParams& p) override;
  lib::base::Status DeleteLLMModel(const lib::base::Context& ctx,
                                   const std::string& modelID) override;
  lib::base::Result<LLMModel> GetLLMModel(const lib::base::Context& ctx,
                                          const std::string& modelID) override;
  lib::base::Result<PaginatedLLMModels> ListLLMModels(const lib::base::Context& ctx,
                                                      const ListLLMModelsParams& p) override;
  // Shares LLMModelParams with CreateLLMModel, so a change to that struct affects both operations.
  // The first string differs, though: a model ID here, a profile ID there.
  lib::base::Result<LLMModel> UpdateLLMModel(const lib::base::Context& ctx,
                                             const std::string& modelID,
                                             const LLMModelParams& p) override;
  lib::base::Result<std::vector<ModelValidationResult>> ValidateLLMModels(
      const lib::base::Context& ctx, const std::vector<std::string>& modelIDs) override;

  // The presets agents may run; each call reads them anew.
  lib::base::Result<std::vector<ModelPreset>> GetAvailableModels(
      const lib::base::Context& ctx) override;
  lib::base::Result<GlobalDefaultModels> GetGlobalDefaultModels(
      const lib::base::Context& ctx) override;
  // Takes the same task string as ListTaskModels but returns ModelGroup entries, where that call
  // returns a list of AIModel.
  lib::base::Result<std::vector<ModelGroup>> GetModelGroups(const lib::base::Context& ctx,
                                                            const std::string& task) override;
  lib::base::Result<ModelPreferences> GetModelPreferences(const lib::base::Context& ctx) override;
  lib::base::Result<ModelPresets> GetModelPresets(const lib::base::Context& ctx) override;
  lib::base::Result<std::vector<AIModel>> ListTaskModels(const lib::base::Context& ctx,
                                                         const std::string& task) override;
  lib::base::Result<ModelNamesResult> ModelNames(const lib::base::Context& ctx) override;
  // A preset ID or model name to the preset ID agent runs start with; empty
  // stays empty, without a request.
  lib::base::Result<std::string> ResolveModelID(const lib::base::Context& ctx,
                                                const std::string& idOrType) override;

 private:
  // The generated main-API client, made at its first use.
  struct generatedAPI;
  // Static because it runs as the initialiser of generated_, before the constructor body, and
  // needs nothing from the object. Its definition belongs where generatedAPI is a complete type,
  // since make_shared must know the size and destructor.
  static std::shared_ptr<generatedAPI> newGeneratedAPI();
  // Operations must reach the generated client through here, because generated_->client is not set
  // until the call_once has run. Concurrent first callers wait for the one that builds it, and if
  // building throws, the flag stays unset and the next call tries again. It can be const and still
  // fill in the client because constness of a shared_ptr does not extend to what it points to.
  generatedAPI& api() const;
  // Points to the holder from construction on, so api() dereferences it without a null check; only
  // the client inside comes later. A shared_ptr remembers its deleter when created, so this class
  // can be destroyed in sources that see only the forward declaration of generatedAPI. A
  // unique_ptr would need a destructor defined where the type is complete.
  std::shared_ptr<generatedAPI> generated_ = newGeneratedAPI();
};

// Returns the concrete type, so the caller can convert the pointer to a shared_ptr of any of the
// four interfaces. Those copies share one reference count, and the client lives until the last of
// them is gone.
std::shared_ptr<BackendClient> NewBackendClient(const ClientConfig& c);

}  // namespace corvane
