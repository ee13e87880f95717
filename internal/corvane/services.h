#pragma once

// The service bundle of one command run, and the facade clients in it.
//
//   auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
//   std::string user = TRY(svc->Strell->CurrentUser(cmd.Ctx()));
//
// The start-up hook builds the bundle from the loaded settings (NewServices)
// and stores it in the command's context (WithServices). Commands reach the
// platform only through it: the code-project interface `Strell` (and its
// subset `DiscoveryService`), implemented by StrellClient; `Revuz`,
// `AgentManagement` and `MaintainService`, all implemented by the one
// BackendClient, which the bundle also offers directly as `LLM` for the model
// and profile work that is in no interface.
//
// Construction sends nothing and never fails: a wrong URL or key shows at the
// first request. The bundle and its clients are read-only after construction
// and may be used from several threads at once.

#include <cstdint>
#include <memory>
#include <string>

#include "clients/runtime/configuration.h"
#include "internal/cliio/record.h"
#include "internal/config/config.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/net/http.h"

// >>> strell-core
#include "internal/corvane/strell_core.h"
// <<< strell-core
// >>> strell-discovery
#include "internal/corvane/strell_discovery_helpers.h"
#include "internal/corvane/strell_discovery_records.h"
// <<< strell-discovery
// >>> backend
#include "internal/corvane/backend_chat.h"
#include "internal/corvane/backend_maintain.h"
#include "internal/corvane/backend_models.h"
#include "internal/corvane/backend_plan.h"
// <<< backend

namespace corvane {

using lib::base::Context;
using lib::base::Result;

// ---- the service interfaces; each facade Part adds its methods

// Discovery runs, experiments, versions and metrics of the code-project service.
class DiscoveryService {
 public:
  virtual ~DiscoveryService() = default;

  // >>> strell-discovery
  // Runs and their guided set-up. A run operation whose answer holds no run
  // gives no run (std::nullopt). Every optional member is sent only when
  // given, so nothing can be cleared through these operations; failures
  // are the service operation's errors, unwrapped.
  virtual Result<std::optional<DiscoveryRun>> CreateDiscoveryRun(
      const Context& ctx, const CreateDiscoveryRunParams& p) = 0;
  // One page of a project's runs; the project is always sent.
  virtual Result<PaginatedDiscoveryRuns> ListDiscoveryRuns(const Context& ctx,
                                                           const std::string& projectID,
                                                           const ListDiscoveryParams& p) = 0;
  virtual Result<std::optional<DiscoveryRun>> GetDiscoveryRun(const Context& ctx,
                                                              const std::string& runID) = 0;
  virtual Result<std::optional<DiscoveryRun>> UpdateDiscoveryRun(
      const Context& ctx, const std::string& runID, const UpdateDiscoveryRunParams& p) = 0;
  virtual lib::base::Status DeleteDiscoveryRun(const Context& ctx, const std::string& runID) = 0;
  // Restarts a stopped run; an answer without a run or its version count is
  // read again (a failed read is no error: the answer is returned).
  virtual Result<std::optional<DiscoveryRun>> ContinueDiscoveryRun(const Context& ctx,
                                                                   const std::string& runID,
                                                                   int64_t additionalVersions) = 0;
  virtual Result<std::optional<DiscoveryRun>> CompleteDiscoverySetup(const Context& ctx,
                                                                     const std::string& runID) = 0;
  // The prose prompt becomes one AI metric appended to the schema.
  virtual Result<std::optional<DiscoveryRun>> ProposeDiscoveryMetric(const Context& ctx,
                                                                     const std::string& runID,
                                                                     const std::string& prompt) = 0;
  virtual Result<std::optional<DiscoveryRun>> RegenerateDiscoveryMetricsSchema(
      const Context& ctx, const std::string& runID, const RegenerateDiscoveryMetricsParams& p) = 0;
  // Replaces the schema; descriptors go without name, unit and direction.
  virtual Result<std::optional<DiscoveryRun>> UpdateDiscoveryMetricsSchema(
      const Context& ctx, const std::string& runID,
      const std::vector<MetricDescriptor>& schema) = 0;
  virtual Result<std::optional<DiscoveryRun>> UpdateDiscoveryRunBaseline(
      const Context& ctx, const std::string& runID, const BaselineUpdateParams& p) = 0;
  virtual Result<DiscoveryDispatch> ExecuteDiscoveryBaseline(
      const Context& ctx, const std::string& runID, const ExecuteDiscoveryBaselineParams& p) = 0;

  // Versions and experiments.
  virtual Result<PaginatedDiscoveryVersions> ListDiscoveryVersions(
      const Context& ctx, const std::string& runID, const ListDiscoveryParams& p) = 0;
  virtual Result<std::optional<DiscoveryVersion>> GetDiscoveryVersion(
      const Context& ctx, const std::string& versionID) = 0;
  virtual Result<std::optional<DiscoveryVersion>> CreateDiscoveryVersion(
      const Context& ctx, const std::string& runID, const CreateDiscoveryVersionParams& p) = 0;
  virtual Result<std::optional<DiscoveryVersion>> UpdateDiscoveryVersion(
      const Context& ctx, const std::string& versionID, const UpdateDiscoveryVersionParams& p) = 0;
  virtual Result<DiscoveryDispatch> ExecuteDiscoveryVersion(const Context& ctx,
                                                            const std::string& runID,
                                                            const std::string& versionID) = 0;
  virtual Result<DiscoveryVersionScoreDispatch> ScoreDiscoveryVersion(const Context& ctx,
                                                                      const std::string& runID,
                                                                      const std::string& versionID,
                                                                      bool force) = 0;
  virtual Result<PaginatedDiscoveryExperiments> ListDiscoveryExperiments(
      const Context& ctx, const std::string& runID, const ListDiscoveryParams& p) = 0;
  virtual Result<std::optional<DiscoveryExperiment>> GetDiscoveryExperiment(
      const Context& ctx, const std::string& experimentID) = 0;
  virtual Result<std::optional<DiscoveryExperiment>> CreateDiscoveryExperiment(
      const Context& ctx, const std::string& runID, const CreateDiscoveryExperimentParams& p) = 0;
  virtual Result<std::optional<DiscoveryExperiment>> UpdateDiscoveryExperiment(
      const Context& ctx, const std::string& experimentID,
      const UpdateDiscoveryExperimentParams& p) = 0;
  virtual lib::base::Status DeleteDiscoveryExperiment(const Context& ctx,
                                                      const std::string& experimentID) = 0;

  // Metric definitions, values, export and comparison.
  // Every page of the project's metrics: metric ID -> its label.
  virtual Result<std::map<std::string, MetricLabel>> ListProjectMetricLabels(
      const Context& ctx, const std::string& projectID) = 0;
  // Metric ID -> the metric's name (not its display name).
  virtual Result<std::map<std::string, std::string>> ListProjectMetricNames(
      const Context& ctx, const std::string& projectID) = 0;
  // Every value of one observation group.
  virtual Result<std::vector<DiscoveryMetricValue>> SearchVersionMetricValues(
      const Context& ctx, const std::string& projectID, const std::string& groupID) = 0;
  // One page of the values of a run's baseline and version groups.
  virtual Result<PaginatedDiscoveryMetricValues> SearchDiscoveryMetricValues(
      const Context& ctx, const std::string& runID, int64_t page, int64_t perPage) = 0;
  virtual Result<std::vector<DiscoveryMetricValue>> SearchAllDiscoveryMetricValues(
      const Context& ctx, const std::string& runID) = 0;
  // The distinct validations behind a group's values, in first-seen order.
  virtual Result<std::vector<std::string>> ListObservationGroupValidationIDs(
      const Context& ctx, const std::string& projectID, const std::string& groupID) = 0;
  // The run with its experiments, versions and every measurement.
  virtual Result<DiscoveryExport> ExportDiscovery(const Context& ctx, const std::string& runID) = 0;
  // "failed to compare the versions of discovery run %s: %w"
  virtual Result<MetricComparison> CompareDiscoveryVersions(const Context& ctx,
                                                            const std::string& projectID,
                                                            const std::string& runID) = 0;
  // <<< strell-discovery
};

// The code-project service and the user-management lookup. A Strell serves
// wherever a DiscoveryService is asked for.
class Strell : public virtual DiscoveryService {
 public:
  // Who the API key belongs to: the user's display text ("Ada Lovelace
  // <ada@example.com>", or the e-mail, username or ID when that is all).
  virtual Result<std::string> CurrentUser(const Context& ctx) = 0;
  // The user's `_id`.
  virtual Result<std::string> GetCurrentUserID(const Context& ctx) = 0;

  // >>> strell-core
  // Projects. A reference is a project ID (no request) or (part of) the
  // name of one of the user's projects; a pick by part of a name is
  // announced on the progress stream ("Using project %q (%s) for %q").
  virtual Result<std::string> ResolveProjectID(const Context& ctx, std::string_view ref) = 0;
  // As ResolveProjectID, but a pick by part of a name is refused.
  virtual Result<std::string> ResolveProjectIDForWrite(const Context& ctx,
                                                       std::string_view ref) = 0;
  virtual Result<PaginatedProjects> ListProjects(const Context& ctx,
                                                 const ListProjectsParams& p) = 0;
  virtual Result<Project> GetProject(const Context& ctx, const std::string& projectID) = 0;
  virtual lib::base::Status DeleteProject(const Context& ctx, const std::string& projectID) = 0;
  virtual Result<Project> ImportProject(const Context& ctx, const ImportProjectRequest& req) = 0;
  // Sends only the non-empty commands; nothing at all when all are empty.
  virtual lib::base::Status UpdateProjectCommands(const Context& ctx, const std::string& projectID,
                                                  const ValidationCommands& cmds) = 0;
  // Sends the name even when it is empty.
  virtual lib::base::Status SetProjectRunner(const Context& ctx, const std::string& projectID,
                                             const std::string& runnerName) = 0;
  virtual Result<Project> SwitchProjectBranch(const Context& ctx, const std::string& projectID,
                                              const std::string& branch,
                                              const std::string& baseSha) = 0;
  // Pulls the tracked branch from the remote; the project as read afterwards.
  virtual Result<Project> PullProject(const Context& ctx, const std::string& projectID,
                                      bool force) = 0;
  virtual Result<ProjectComparison> CompareProject(const Context& ctx,
                                                   const std::string& projectID) = 0;
  virtual Result<std::vector<std::string>> ListRemoteBranches(const Context& ctx,
                                                              const std::string& gitURL,
                                                              const std::string& keyID) = 0;

  // Validation scripts.
  virtual Result<std::vector<ValidationScript>> ListValidationScripts(
      const Context& ctx, const std::string& projectID) = 0;
  virtual Result<ValidationScript> GetValidationScript(const Context& ctx,
                                                       const std::string& projectID,
                                                       const std::string& scriptID) = 0;
  virtual Result<ValidationScript> CreateValidationScript(
      const Context& ctx, const std::string& projectID, const CreateValidationScriptParams& p) = 0;
  virtual Result<ValidationScript> UpdateValidationScript(
      const Context& ctx, const std::string& projectID, const std::string& scriptID,
      const UpdateValidationScriptParams& p) = 0;
  virtual Result<ValidationScript> SetDefaultValidationScript(const Context& ctx,
                                                              const std::string& projectID,
                                                              const std::string& scriptID) = 0;
  virtual lib::base::Status DeleteValidationScript(const Context& ctx, const std::string& projectID,
                                                   const std::string& scriptID) = 0;

  // Changesets, versions, files and diffs.
  virtual Result<PaginatedChangesets> ListProjectChangesets(const Context& ctx,
                                                            const std::string& projectID,
                                                            const ListChangesetsParams& p) = 0;
  virtual Result<Changeset> GetChangeset(const Context& ctx, const std::string& projectID,
                                         const std::string& changesetID) = 0;
  virtual Result<ChangesetVersionsResponse> GetChangesetVersions(
      const Context& ctx, const std::string& projectID, const std::string& changesetID) = 0;
  // The version's files as a zip archive; an empty answer is ErrEmptyResponse.
  virtual Result<std::string> DownloadChangesetVersion(const Context& ctx,
                                                       const std::string& projectID,
                                                       const std::string& changesetID,
                                                       const std::string& versionSha) = 0;
  virtual Result<ChangesetResponse> CreateChangeset(const Context& ctx,
                                                    const std::string& projectID,
                                                    const CreateChangesetRequest& req) = 0;
  // An empty base is the changeset's base, an empty head its published
  // version or else its newest version.
  virtual Result<ChangesetDiff> GetChangesetDiff(const Context& ctx, const std::string& projectID,
                                                 const std::string& changesetID,
                                                 const std::string& baseSha,
                                                 const std::string& headSha) = 0;
  virtual lib::base::Status DeleteChangeset(const Context& ctx, const std::string& projectID,
                                            const std::string& changesetID) = 0;
  virtual Result<std::vector<std::string>> ListChangesetFiles(const Context& ctx,
                                                              const std::string& projectID,
                                                              const std::string& versionSha) = 0;
  virtual Result<std::string> GetChangesetFileContent(const Context& ctx,
                                                      const std::string& projectID,
                                                      const std::string& versionSha,
                                                      const std::string& path) = 0;

  // The guarded write: one new version, refused with StaleWriteError or
  // MissingPathError when the service says so. An empty expected head
  // means no guard. The new version's sha.
  virtual Result<std::string> CreateChangesetVersion(const Context& ctx,
                                                     const std::string& projectID,
                                                     const std::string& changesetID,
                                                     const std::string& message,
                                                     const std::vector<FileOperation>& ops,
                                                     const std::string& expectedHead) = 0;

  // Publishing. No result when a successful answer carries none.
  virtual Result<std::optional<GitProviderPushResult>> PushChangesetToGitProvider(
      const Context& ctx, const std::string& projectID, const std::string& changesetID,
      const PushToGitProviderRequest& req) = 0;
  virtual Result<PushToGitResponse> PushChangesetToGitRaw(const Context& ctx,
                                                          const std::string& projectID,
                                                          const std::string& changesetID,
                                                          const PushToGitRequest& req) = 0;
  // Re-syncs the changeset's commit status with the git provider.
  virtual lib::base::Status SyncChangeset(const Context& ctx, const std::string& projectID,
                                          const std::string& changesetID) = 0;
  // Opens the pull request, then reads the changeset again.
  virtual Result<Changeset> CreatePullRequest(const Context& ctx, const std::string& projectID,
                                              const std::string& changesetID,
                                              const CreatePullRequestRequest& req) = 0;
  virtual Result<CreatePRResponse> CreatePullRequestRaw(const Context& ctx,
                                                        const std::string& projectID,
                                                        const std::string& changesetID,
                                                        const CreatePRRequest& req) = 0;
  // Polls the changeset every 2 seconds until its published branch exists;
  // asks once for a re-sync at the third unpublished reading.
  virtual ChangesetPublishedWait AwaitChangesetPublished(const Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& changesetID,
                                                         lib::base::Duration timeout) = 0;

  // Validations.
  virtual Result<ChangesetValidationResult> CreateChangesetValidation(
      const Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& versionSha, const CreateChangesetValidationRequest& req) = 0;
  virtual Result<ChangesetValidationResult> GetChangesetValidation(
      const Context& ctx, const std::string& projectID, const std::string& validationID) = 0;
  // Every page; ErrStatsNotPerValidation when the service pools across
  // validations.
  virtual Result<std::vector<MetricStats>> SearchValidationMetricStats(
      const Context& ctx, const std::string& projectID, const std::string& validationID) = 0;

  // Git keys.
  virtual Result<std::vector<Key>> ListKeys(const Context& ctx) = 0;
  virtual Result<Key> CreateKey(const Context& ctx, const CreateKeyRequest& req) = 0;
  virtual lib::base::Status DeleteKey(const Context& ctx, const std::string& keyID) = 0;
  // <<< strell-core

  // >>> strell-discovery
  // "failed to compare changeset %s against %s: %w"
  virtual Result<MetricComparison> CompareChangesetVersions(const Context& ctx,
                                                            const std::string& projectID,
                                                            const std::string& changesetID,
                                                            const std::string& baselineSha,
                                                            const std::string& scriptID) = 0;

  // Skills, agent instructions and context usage; failures wrapped as
  // "failed to list skills: %w" and so on.
  virtual Result<PaginatedSkills> ListSkills(const Context& ctx, const ListSkillsParams& p) = 0;
  // By ID when the text is a UUID, else by name.
  virtual Result<AgentSkill> GetSkill(const Context& ctx, const std::string& skillIDOrName) = 0;
  virtual Result<AgentSkill> CreateSkill(const Context& ctx, const CreateSkillParams& p) = 0;
  virtual Result<AgentSkill> UpdateSkill(const Context& ctx, const std::string& skillID,
                                         const UpdateSkillParams& p) = 0;
  virtual lib::base::Status DeleteSkill(const Context& ctx, const std::string& skillID) = 0;
  virtual Result<AgentInstructions> GetAgentInstructions(const Context& ctx) = 0;
  // Replaces the whole document.
  virtual Result<AgentInstructions> SetAgentInstructions(const Context& ctx,
                                                         const std::string& body, bool enabled) = 0;
  virtual Result<::corvane::ContextUsage> ContextUsage(const Context& ctx) = 0;

  // Platform logs (administrators only), processes and runners.
  virtual Result<std::vector<LogServiceInfo>> ListLogServices(const Context& ctx) = 0;
  // The level and direction are checked before anything is sent.
  virtual Result<PlatformLogsPage> GetPlatformLogs(const Context& ctx,
                                                   const PlatformLogsParams& p) = 0;
  virtual Result<ProcessStatus> GetDirectProcessStatus(const Context& ctx,
                                                       const std::string& processID) = 0;
  virtual lib::base::Status CancelProcess(const Context& ctx, const std::string& processID) = 0;
  virtual Result<std::vector<LogEntry>> GetProcessLogs(const Context& ctx,
                                                       const std::string& processID) = 0;
  // Serves as the runner lister of CheckRunner and CheckRunnerForStart.
  virtual Result<std::vector<Runner>> ListRunners(const Context& ctx) = 0;
  // <<< strell-discovery
};

// Plans and tasks of the main backend.
class Revuz {
 public:
  virtual ~Revuz() = default;

  // >>> backend
  // Creates a plan and returns it as GetPlan reads it.
  virtual Result<Plan> CreatePlan(const Context& ctx, const CreatePlanRequest& req) = 0;
  virtual lib::base::Status DeletePlan(const Context& ctx, const std::string& planID) = 0;
  // "failed to delete task %s: %w"
  virtual lib::base::Status DeletePlanTask(const Context& ctx, const std::string& taskID) = 0;
  // The plan as Markdown; "failed to export %s: %w".
  virtual Result<std::string> ExportPlan(const Context& ctx, const std::string& planID) = 0;
  // A title the service made up; empty when it gave none.
  virtual Result<std::string> GeneratePlanName(const Context& ctx, const std::string& planID) = 0;
  // The plan with its planning tree; a planning state that cannot be read
  // is reported in the plan (PlanStatusError, PlanStatusUnavailable).
  virtual Result<Plan> GetPlan(const Context& ctx, const std::string& planID) = 0;
  // Not offered by this deployment: always fails.
  virtual Result<QueryStatus> GetQueryStatus(const Context& ctx, const std::string& queryID) = 0;
  virtual Result<PaginatedPlans> ListPlans(const Context& ctx, const ListPlansParams& p) = 0;
  virtual Result<PaginatedTasks> ListTasks(const Context& ctx, const ListTasksParams& p) = 0;
  // "failed to read the planning state of %s: %w"
  virtual Result<PlanningStateResult> PlanningState(const Context& ctx,
                                                    const std::string& planID) = 0;
  // The new agent run's ID; "failed to resume the build of %s: %w".
  virtual Result<std::string> ResumePlanBuild(const Context& ctx, const std::string& planID) = 0;
  // Not offered by this deployment: always fails.
  virtual Result<QueryResponse> RunQuery(const Context& ctx, const std::string& query) = 0;
  // The build chat's ID; "failed to start the build of %s: %w".
  virtual Result<std::string> StartPlanBuild(const Context& ctx, const std::string& planID,
                                             const StartPlanBuildParams& p) = 0;
  // "failed to stop the build of %s: %w"
  virtual lib::base::Status StopPlanBuild(const Context& ctx, const std::string& planID) = 0;
  // "failed to update task %s: %w"
  virtual Result<Task> UpdatePlanTask(const Context& ctx, const std::string& taskID,
                                      const UpdatePlanTaskParams& p) = 0;
  // <<< backend
};

// Agent runs and chats of the main backend.
class AgentManagement {
 public:
  virtual ~AgentManagement() = default;

  // >>> backend
  virtual lib::base::Status CancelAgentRun(const Context& ctx, const std::string& runID) = 0;
  // Sent again after a passing failure: cancelling twice is harmless.
  virtual lib::base::Status CancelChat(const Context& ctx, const std::string& chatID) = 0;
  virtual Result<Chat> CreateChat(const Context& ctx, const CreateChatRequest& req) = 0;
  virtual Result<AgentRun> GetAgentRun(const Context& ctx, const std::string& runID) = 0;
  // The chat of that ID, else the chat of the agent run of that ID.
  virtual Result<Chat> GetChat(const Context& ctx, const std::string& chatOrRunID) = 0;
  virtual Result<PaginatedChats> ListChats(const Context& ctx, const ListChatsParams& p) = 0;
  // The chat ID for a chat or agent-run ID: "no chat or agent run %s: %w",
  // "run %s has no chat to use".
  virtual Result<std::string> ResolveChatID(const Context& ctx, const std::string& id) = 0;
  // "failed to send chat message: %w"
  virtual Result<Chat> SendChatMessage(const Context& ctx, const std::string& chatID,
                                       const std::string& message) = 0;

  // The chat's events after `afterEventID` (all when empty, none when the
  // feed does not hold it), oldest first.
  virtual Result<std::vector<AgentRunEvent>> ChatEvents(const Context& ctx,
                                                        const std::string& chatID,
                                                        const std::string& afterEventID) = 0;
  // The chat's turn state and, when it awaits input, the card it waits on.
  virtual Result<::corvane::ChatTurn> ChatTurn(const Context& ctx, const std::string& chatID) = 0;
  // Answers a card; card types without a structured answer are refused
  // before any request.
  virtual lib::base::Status ResolveInterrupt(const Context& ctx, const std::string& chatID,
                                             const PendingInterrupt& card,
                                             const InterruptAnswer& answer) = 0;
  // "failed to respond to chat: %w"
  virtual Result<Chat> RespondToChat(const Context& ctx, const std::string& chatID,
                                     const RespondToChatParams& p) = 0;
  // <<< backend
};

// Issues, scans, syncs and rules of the main backend.
class MaintainService {
 public:
  virtual ~MaintainService() = default;

  // >>> backend
  // Issues, their lanes and fix runs.
  virtual Result<MaintainChat> CreateMaintainChat(const Context& ctx, const std::string& projectID,
                                                  const CreateMaintainChatParams& p) = 0;
  virtual Result<std::vector<MaintainIssue>> FixIssues(const Context& ctx,
                                                       const std::vector<std::string>& issueIDs,
                                                       const std::string& modelID) = 0;
  virtual Result<DiscoveryFix> FixIssuesWithDiscovery(const Context& ctx,
                                                      const FixInDiscoveryParams& p) = 0;
  virtual Result<MaintainIssue> GetIssue(const Context& ctx, const std::string& issueID) = 0;
  // An empty target is "local_agent".
  virtual Result<MaintainPrompt> IssuesPrompt(const Context& ctx, const std::string& projectID,
                                              const std::vector<std::string>& issueIDs,
                                              const std::string& target) = 0;
  virtual Result<std::vector<MaintainFixRun>> ListIssueFixRuns(const Context& ctx,
                                                               const std::string& issueID) = 0;
  virtual Result<PaginatedMaintainTransitions> ListIssueTransitions(const Context& ctx,
                                                                    const std::string& issueID,
                                                                    int64_t page,
                                                                    int64_t perPage) = 0;
  virtual Result<PaginatedMaintainIssues> ListIssues(const Context& ctx,
                                                     const std::string& projectID,
                                                     const ListMaintainIssuesParams& p) = 0;
  // An empty source is "manual"; "failed to move issue %s to %s: %w".
  virtual Result<MaintainIssue> TransitionIssue(const Context& ctx, const std::string& issueID,
                                                const std::string& toLane,
                                                const std::string& source) = 0;
  virtual Result<MaintainIssue> UpdateIssue(const Context& ctx, const std::string& issueID,
                                            const UpdateMaintainIssue& u) = 0;

  // Scans, syncs and rules. A 404 of GetScan or CancelScan wraps ErrNotFound.
  virtual Result<MaintainScan> CancelScan(const Context& ctx, const std::string& projectID,
                                          const std::string& scanID) = 0;
  virtual Result<MaintainRule> CreateRuleFromMarkdown(const Context& ctx,
                                                      const std::string& projectID,
                                                      const std::string& markdown) = 0;
  virtual Result<MaintainScan> CreateScan(const Context& ctx, const std::string& projectID,
                                          const CreateMaintainScan& s) = 0;
  virtual lib::base::Status DeleteRule(const Context& ctx, const std::string& projectID,
                                       const std::string& ruleID) = 0;
  virtual Result<MaintainRule> GetRule(const Context& ctx, const std::string& projectID,
                                       const std::string& ruleID) = 0;
  virtual Result<MaintainScan> GetScan(const Context& ctx, const std::string& projectID,
                                       const std::string& scanID) = 0;
  // No IDs: the whole catalogue.
  virtual Result<std::vector<MaintainRule>> ImportDefaultRules(
      const Context& ctx, const std::string& projectID,
      const std::vector<std::string>& defaultRuleIDs) = 0;
  virtual Result<PaginatedMaintainRules> ListDefaultRules(const Context& ctx, int64_t page,
                                                          int64_t perPage) = 0;
  virtual Result<PaginatedMaintainRules> ListRules(const Context& ctx, const std::string& projectID,
                                                   int64_t page, int64_t perPage) = 0;
  virtual Result<PaginatedMaintainScans> ListScans(const Context& ctx, const std::string& projectID,
                                                   const std::string& origin, int64_t page,
                                                   int64_t perPage) = 0;
  virtual Result<PaginatedMaintainSyncs> ListSyncs(const Context& ctx, const std::string& projectID,
                                                   int64_t page, int64_t perPage) = 0;
  // No IDs: every outdated issue.
  virtual Result<MaintainSync> SyncIssues(const Context& ctx, const std::string& projectID,
                                          const std::vector<std::string>& issueIDs) = 0;
  virtual Result<MaintainRule> UpdateRuleFromMarkdown(const Context& ctx,
                                                      const std::string& projectID,
                                                      const std::string& ruleID,
                                                      const std::string& markdown) = 0;
  virtual Result<MaintainRule> UpdateRuleName(const Context& ctx, const std::string& projectID,
                                              const std::string& ruleID,
                                              const std::string& name) = 0;

  // UUIDs or display IDs (ISS-143, RUL-7) to UUIDs; a display ID is looked
  // up in the project.
  virtual Result<std::string> ResolveIssueID(const Context& ctx, const std::string& projectID,
                                             const std::string& ref) = 0;
  virtual Result<std::vector<std::string>> ResolveIssueIDs(
      const Context& ctx, const std::string& projectID, const std::vector<std::string>& refs) = 0;
  virtual Result<std::string> ResolveRuleID(const Context& ctx, const std::string& projectID,
                                            const std::string& ref) = 0;
  // <<< backend
};

// ---- clients

struct currentUser;  // currentuser.h

// The settings of one facade client.
struct ClientConfig {
  std::string BaseURL;
  lib::base::Duration Timeout{0};
  int RetryAttempts = 0;
  lib::base::Duration RetryDelay{0};
  bool Debug = false;
  std::string APIKey;
  // The user-management service, which the code-project client calls with
  // the same key; empty for the main backend client.
  std::string UserMgmtURL;
};

// The main backend API: chats, agent runs, maintenance, plans and tasks,
// model presets and model administration.
class BackendClient final : public Revuz, public AgentManagement, public MaintainService {
 public:
  explicit BackendClient(const ClientConfig& c);

  // The generated client's configuration: one server (the main API URL),
  // the debug switch and the HTTP client below.
  const std::shared_ptr<runtime::Configuration>& Configuration() const { return config_; }
  // Every request, generated or hand-made, goes through this client: the
  // time-out, the retry layer and the bearer layer over the shared transport.
  const std::shared_ptr<lib::net::Client>& HTTP() const { return http_; }
  const std::string& BaseURL() const { return baseURL_; }
  bool Debug() const { return debug_; }

 private:
  std::shared_ptr<runtime::Configuration> config_;
  std::string baseURL_;
  std::string apiKey_;
  std::shared_ptr<lib::net::Client> http_;
  bool debug_ = false;

  // >>> backend
 public:
  // AgentManagement
  lib::base::Status CancelAgentRun(const Context& ctx, const std::string& runID) override;
  lib::base::Status CancelChat(const Context& ctx, const std::string& chatID) override;
  Result<Chat> CreateChat(const Context& ctx, const CreateChatRequest& req) override;
  Result<AgentRun> GetAgentRun(const Context& ctx, const std::string& runID) override;
  Result<Chat> GetChat(const Context& ctx, const std::string& chatOrRunID) override;
  Result<PaginatedChats> ListChats(const Context& ctx, const ListChatsParams& p) override;
  Result<std::string> ResolveChatID(const Context& ctx, const std::string& id) override;
  Result<Chat> SendChatMessage(const Context& ctx, const std::string& chatID,
                               const std::string& message) override;
  Result<std::vector<AgentRunEvent>> ChatEvents(const Context& ctx, const std::string& chatID,
                                                const std::string& afterEventID) override;
  Result<::corvane::ChatTurn> ChatTurn(const Context& ctx, const std::string& chatID) override;
  lib::base::Status ResolveInterrupt(const Context& ctx, const std::string& chatID,
                                     const PendingInterrupt& card,
                                     const InterruptAnswer& answer) override;
  Result<Chat> RespondToChat(const Context& ctx, const std::string& chatID,
                             const RespondToChatParams& p) override;

  // Revuz
  Result<Plan> CreatePlan(const Context& ctx, const CreatePlanRequest& req) override;
  lib::base::Status DeletePlan(const Context& ctx, const std::string& planID) override;
  lib::base::Status DeletePlanTask(const Context& ctx, const std::string& taskID) override;
  Result<std::string> ExportPlan(const Context& ctx, const std::string& planID) override;
  Result<std::string> GeneratePlanName(const Context& ctx, const std::string& planID) override;
  Result<Plan> GetPlan(const Context& ctx, const std::string& planID) override;
  Result<QueryStatus> GetQueryStatus(const Context& ctx, const std::string& queryID) override;
  Result<PaginatedPlans> ListPlans(const Context& ctx, const ListPlansParams& p) override;
  Result<PaginatedTasks> ListTasks(const Context& ctx, const ListTasksParams& p) override;
  Result<PlanningStateResult> PlanningState(const Context& ctx, const std::string& planID) override;
  Result<std::string> ResumePlanBuild(const Context& ctx, const std::string& planID) override;
  Result<QueryResponse> RunQuery(const Context& ctx, const std::string& query) override;
  Result<std::string> StartPlanBuild(const Context& ctx, const std::string& planID,
                                     const StartPlanBuildParams& p) override;
  lib::base::Status StopPlanBuild(const Context& ctx, const std::string& planID) override;
  Result<Task> UpdatePlanTask(const Context& ctx, const std::string& taskID,
                              const UpdatePlanTaskParams& p) override;

  // MaintainService
  Result<MaintainChat> CreateMaintainChat(const Context& ctx, const std::string& projectID,
                                          const CreateMaintainChatParams& p) override;
  Result<std::vector<MaintainIssue>> FixIssues(const Context& ctx,
                                               const std::vector<std::string>& issueIDs,
                                               const std::string& modelID) override;
  Result<DiscoveryFix> FixIssuesWithDiscovery(const Context& ctx,
                                              const FixInDiscoveryParams& p) override;
  Result<MaintainIssue> GetIssue(const Context& ctx, const std::string& issueID) override;
  Result<MaintainPrompt> IssuesPrompt(const Context& ctx, const std::string& projectID,
                                      const std::vector<std::string>& issueIDs,
                                      const std::string& target) override;
  Result<std::vector<MaintainFixRun>> ListIssueFixRuns(const Context& ctx,
                                                       const std::string& issueID) override;
  Result<PaginatedMaintainTransitions> ListIssueTransitions(const Context& ctx,
                                                            const std::string& issueID,
                                                            int64_t page, int64_t perPage) override;
  Result<PaginatedMaintainIssues> ListIssues(const Context& ctx, const std::string& projectID,
                                             const ListMaintainIssuesParams& p) override;
  Result<MaintainIssue> TransitionIssue(const Context& ctx, const std::string& issueID,
                                        const std::string& toLane,
                                        const std::string& source) override;
  Result<MaintainIssue> UpdateIssue(const Context& ctx, const std::string& issueID,
                                    const UpdateMaintainIssue& u) override;
  Result<MaintainScan> CancelScan(const Context& ctx, const std::string& projectID,
                                  const std::string& scanID) override;
  Result<MaintainRule> CreateRuleFromMarkdown(const Context& ctx, const std::string& projectID,
                                              const std::string& markdown) override;
  Result<MaintainScan> CreateScan(const Context& ctx, const std::string& projectID,
                                  const CreateMaintainScan& s) override;
  lib::base::Status DeleteRule(const Context& ctx, const std::string& projectID,
                               const std::string& ruleID) override;
  Result<MaintainRule> GetRule(const Context& ctx, const std::string& projectID,
                               const std::string& ruleID) override;
  Result<MaintainScan> GetScan(const Context& ctx, const std::string& projectID,
                               const std::string& scanID) override;
  Result<std::vector<MaintainRule>> ImportDefaultRules(
      const Context& ctx, const std::string& projectID,
      const std::vector<std::string>& defaultRuleIDs) override;
  Result<PaginatedMaintainRules> ListDefaultRules(const Context& ctx, int64_t page,
                                                  int64_t perPage) override;
  Result<PaginatedMaintainRules> ListRules(const Context& ctx, const std::string& projectID,
                                           int64_t page, int64_t perPage) override;
  Result<PaginatedMaintainScans> ListScans(const Context& ctx, const std::string& projectID,
                                           const std::string& origin, int64_t page,
                                           int64_t perPage) override;
  Result<PaginatedMaintainSyncs> ListSyncs(const Context& ctx, const std::string& projectID,
                                           int64_t page, int64_t perPage) override;
  Result<MaintainSync> SyncIssues(const Context& ctx, const std::string& projectID,
                                  const std::vector<std::string>& issueIDs) override;
  Result<MaintainRule> UpdateRuleFromMarkdown(const Context& ctx, const std::string& projectID,
                                              const std::string& ruleID,
                                              const std::string& markdown) override;
  Result<MaintainRule> UpdateRuleName(const Context& ctx, const std::string& projectID,
                                      const std::string& ruleID, const std::string& name) override;
  Result<std::string> ResolveIssueID(const Context& ctx, const std::string& projectID,
                                     const std::string& ref) override;
  Result<std::vector<std::string>> ResolveIssueIDs(const Context& ctx, const std::string& projectID,
                                                   const std::vector<std::string>& refs) override;
  Result<std::string> ResolveRuleID(const Context& ctx, const std::string& projectID,
                                    const std::string& ref) override;

  // Providers and profiles. Credential errors come before any request:
  // "invalid credentials JSON: %w", "invalid %s credentials: %w", "unknown
  // credentials type %q: ...".
  Result<std::vector<LLMModel>> AddProfileModelsFromCatalog(
      const Context& ctx, const std::string& profileID, const std::vector<std::string>& modelIDs);
  Result<LLMProfile> CreateLLMProfile(const Context& ctx, const CreateLLMProfileParams& p);
  lib::base::Status DeleteLLMProfile(const Context& ctx, const std::string& profileID);
  Result<LLMProfile> GetLLMProfile(const Context& ctx, const std::string& profileID);
  Result<std::vector<CatalogModel>> GetProfileModelCatalog(const Context& ctx,
                                                           const std::string& profileID);
  Result<PaginatedLLMProfiles> ListLLMProfiles(const Context& ctx, int64_t page, int64_t perPage);
  Result<std::vector<LLMProvider>> ListLLMProviders(const Context& ctx);
  Result<LLMProfile> UpdateLLMProfile(const Context& ctx, const std::string& profileID,
                                      const UpdateLLMProfileParams& p);

  // The model registry (administrators).
  Result<LLMModel> CreateLLMModel(const Context& ctx, const std::string& profileID,
                                  const LLMModelParams& p);
  lib::base::Status DeleteLLMModel(const Context& ctx, const std::string& modelID);
  Result<LLMModel> GetLLMModel(const Context& ctx, const std::string& modelID);
  Result<PaginatedLLMModels> ListLLMModels(const Context& ctx, const ListLLMModelsParams& p);
  Result<LLMModel> UpdateLLMModel(const Context& ctx, const std::string& modelID,
                                  const LLMModelParams& p);
  Result<std::vector<ModelValidationResult>> ValidateLLMModels(
      const Context& ctx, const std::vector<std::string>& modelIDs);

  // The presets agents may run; each call reads them anew.
  Result<std::vector<ModelPreset>> GetAvailableModels(const Context& ctx);
  Result<GlobalDefaultModels> GetGlobalDefaultModels(const Context& ctx);
  Result<std::vector<ModelGroup>> GetModelGroups(const Context& ctx, const std::string& task);
  Result<ModelPreferences> GetModelPreferences(const Context& ctx);
  Result<ModelPresets> GetModelPresets(const Context& ctx);
  Result<std::vector<AIModel>> ListTaskModels(const Context& ctx, const std::string& task);
  Result<ModelNamesResult> ModelNames(const Context& ctx);
  // A preset ID or model name to the preset ID agent runs start with; empty
  // stays empty, without a request.
  Result<std::string> ResolveModelID(const Context& ctx, const std::string& idOrType);

 private:
  // The generated main-API client, made at its first use.
  struct generatedAPI;
  static std::shared_ptr<generatedAPI> newGeneratedAPI();
  generatedAPI& api() const;
  std::shared_ptr<generatedAPI> generated_ = newGeneratedAPI();
  // <<< backend
};

// The code-project service, and the user-management service for the
// current user.
class StrellClient final : public Strell {
 public:
  explicit StrellClient(const ClientConfig& c);

  Result<std::string> CurrentUser(const Context& ctx) override;
  Result<std::string> GetCurrentUserID(const Context& ctx) override;

  // >>> strell-core
  Result<std::string> ResolveProjectID(const Context& ctx, std::string_view ref) override;
  Result<std::string> ResolveProjectIDForWrite(const Context& ctx, std::string_view ref) override;
  Result<PaginatedProjects> ListProjects(const Context& ctx, const ListProjectsParams& p) override;
  Result<Project> GetProject(const Context& ctx, const std::string& projectID) override;
  lib::base::Status DeleteProject(const Context& ctx, const std::string& projectID) override;
  Result<Project> ImportProject(const Context& ctx, const ImportProjectRequest& req) override;
  lib::base::Status UpdateProjectCommands(const Context& ctx, const std::string& projectID,
                                          const ValidationCommands& cmds) override;
  lib::base::Status SetProjectRunner(const Context& ctx, const std::string& projectID,
                                     const std::string& runnerName) override;
  Result<Project> SwitchProjectBranch(const Context& ctx, const std::string& projectID,
                                      const std::string& branch,
                                      const std::string& baseSha) override;
  Result<Project> PullProject(const Context& ctx, const std::string& projectID,
                              bool force) override;
  Result<ProjectComparison> CompareProject(const Context& ctx,
                                           const std::string& projectID) override;
  Result<std::vector<std::string>> ListRemoteBranches(const Context& ctx, const std::string& gitURL,
                                                      const std::string& keyID) override;
  Result<std::vector<ValidationScript>> ListValidationScripts(
      const Context& ctx, const std::string& projectID) override;
  Result<ValidationScript> GetValidationScript(const Context& ctx, const std::string& projectID,
                                               const std::string& scriptID) override;
  Result<ValidationScript> CreateValidationScript(const Context& ctx, const std::string& projectID,
                                                  const CreateValidationScriptParams& p) override;
  Result<ValidationScript> UpdateValidationScript(const Context& ctx, const std::string& projectID,
                                                  const std::string& scriptID,
                                                  const UpdateValidationScriptParams& p) override;
  Result<ValidationScript> SetDefaultValidationScript(const Context& ctx,
                                                      const std::string& projectID,
                                                      const std::string& scriptID) override;
  lib::base::Status DeleteValidationScript(const Context& ctx, const std::string& projectID,
                                           const std::string& scriptID) override;
  Result<PaginatedChangesets> ListProjectChangesets(const Context& ctx,
                                                    const std::string& projectID,
                                                    const ListChangesetsParams& p) override;
  Result<Changeset> GetChangeset(const Context& ctx, const std::string& projectID,
                                 const std::string& changesetID) override;
  Result<ChangesetVersionsResponse> GetChangesetVersions(const Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& changesetID) override;
  Result<std::string> DownloadChangesetVersion(const Context& ctx, const std::string& projectID,
                                               const std::string& changesetID,
                                               const std::string& versionSha) override;
  Result<ChangesetResponse> CreateChangeset(const Context& ctx, const std::string& projectID,
                                            const CreateChangesetRequest& req) override;
  Result<ChangesetDiff> GetChangesetDiff(const Context& ctx, const std::string& projectID,
                                         const std::string& changesetID, const std::string& baseSha,
                                         const std::string& headSha) override;
  lib::base::Status DeleteChangeset(const Context& ctx, const std::string& projectID,
                                    const std::string& changesetID) override;
  Result<std::vector<std::string>> ListChangesetFiles(const Context& ctx,
                                                      const std::string& projectID,
                                                      const std::string& versionSha) override;
  Result<std::string> GetChangesetFileContent(const Context& ctx, const std::string& projectID,
                                              const std::string& versionSha,
                                              const std::string& path) override;
  Result<std::string> CreateChangesetVersion(const Context& ctx, const std::string& projectID,
                                             const std::string& changesetID,
                                             const std::string& message,
                                             const std::vector<FileOperation>& ops,
                                             const std::string& expectedHead) override;
  Result<std::optional<GitProviderPushResult>> PushChangesetToGitProvider(
      const Context& ctx, const std::string& projectID, const std::string& changesetID,
      const PushToGitProviderRequest& req) override;
  Result<PushToGitResponse> PushChangesetToGitRaw(const Context& ctx, const std::string& projectID,
                                                  const std::string& changesetID,
                                                  const PushToGitRequest& req) override;
  lib::base::Status SyncChangeset(const Context& ctx, const std::string& projectID,
                                  const std::string& changesetID) override;
  Result<Changeset> CreatePullRequest(const Context& ctx, const std::string& projectID,
                                      const std::string& changesetID,
                                      const CreatePullRequestRequest& req) override;
  Result<CreatePRResponse> CreatePullRequestRaw(const Context& ctx, const std::string& projectID,
                                                const std::string& changesetID,
                                                const CreatePRRequest& req) override;
  ChangesetPublishedWait AwaitChangesetPublished(const Context& ctx, const std::string& projectID,
                                                 const std::string& changesetID,
                                                 lib::base::Duration timeout) override;
  Result<ChangesetValidationResult> CreateChangesetValidation(
      const Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& versionSha, const CreateChangesetValidationRequest& req) override;
  Result<ChangesetValidationResult> GetChangesetValidation(
      const Context& ctx, const std::string& projectID, const std::string& validationID) override;
  Result<std::vector<MetricStats>> SearchValidationMetricStats(
      const Context& ctx, const std::string& projectID, const std::string& validationID) override;
  Result<std::vector<Key>> ListKeys(const Context& ctx) override;
  Result<Key> CreateKey(const Context& ctx, const CreateKeyRequest& req) override;
  lib::base::Status DeleteKey(const Context& ctx, const std::string& keyID) override;
  // <<< strell-core

  // >>> strell-discovery
  Result<std::optional<DiscoveryRun>> CreateDiscoveryRun(
      const Context& ctx, const CreateDiscoveryRunParams& p) override;
  Result<PaginatedDiscoveryRuns> ListDiscoveryRuns(const Context& ctx, const std::string& projectID,
                                                   const ListDiscoveryParams& p) override;
  Result<std::optional<DiscoveryRun>> GetDiscoveryRun(const Context& ctx,
                                                      const std::string& runID) override;
  Result<std::optional<DiscoveryRun>> UpdateDiscoveryRun(
      const Context& ctx, const std::string& runID, const UpdateDiscoveryRunParams& p) override;
  lib::base::Status DeleteDiscoveryRun(const Context& ctx, const std::string& runID) override;
  Result<std::optional<DiscoveryRun>> ContinueDiscoveryRun(const Context& ctx,
                                                           const std::string& runID,
                                                           int64_t additionalVersions) override;
  Result<std::optional<DiscoveryRun>> CompleteDiscoverySetup(const Context& ctx,
                                                             const std::string& runID) override;
  Result<std::optional<DiscoveryRun>> ProposeDiscoveryMetric(const Context& ctx,
                                                             const std::string& runID,
                                                             const std::string& prompt) override;
  Result<std::optional<DiscoveryRun>> RegenerateDiscoveryMetricsSchema(
      const Context& ctx, const std::string& runID,
      const RegenerateDiscoveryMetricsParams& p) override;
  Result<std::optional<DiscoveryRun>> UpdateDiscoveryMetricsSchema(
      const Context& ctx, const std::string& runID,
      const std::vector<MetricDescriptor>& schema) override;
  Result<std::optional<DiscoveryRun>> UpdateDiscoveryRunBaseline(
      const Context& ctx, const std::string& runID, const BaselineUpdateParams& p) override;
  Result<DiscoveryDispatch> ExecuteDiscoveryBaseline(
      const Context& ctx, const std::string& runID,
      const ExecuteDiscoveryBaselineParams& p) override;
  Result<PaginatedDiscoveryVersions> ListDiscoveryVersions(const Context& ctx,
                                                           const std::string& runID,
                                                           const ListDiscoveryParams& p) override;
  Result<std::optional<DiscoveryVersion>> GetDiscoveryVersion(
      const Context& ctx, const std::string& versionID) override;
  Result<std::optional<DiscoveryVersion>> CreateDiscoveryVersion(
      const Context& ctx, const std::string& runID, const CreateDiscoveryVersionParams& p) override;
  Result<std::optional<DiscoveryVersion>> UpdateDiscoveryVersion(
      const Context& ctx, const std::string& versionID,
      const UpdateDiscoveryVersionParams& p) override;
  Result<DiscoveryDispatch> ExecuteDiscoveryVersion(const Context& ctx, const std::string& runID,
                                                    const std::string& versionID) override;
  Result<DiscoveryVersionScoreDispatch> ScoreDiscoveryVersion(const Context& ctx,
                                                              const std::string& runID,
                                                              const std::string& versionID,
                                                              bool force) override;
  Result<PaginatedDiscoveryExperiments> ListDiscoveryExperiments(
      const Context& ctx, const std::string& runID, const ListDiscoveryParams& p) override;
  Result<std::optional<DiscoveryExperiment>> GetDiscoveryExperiment(
      const Context& ctx, const std::string& experimentID) override;
  Result<std::optional<DiscoveryExperiment>> CreateDiscoveryExperiment(
      const Context& ctx, const std::string& runID,
      const CreateDiscoveryExperimentParams& p) override;
  Result<std::optional<DiscoveryExperiment>> UpdateDiscoveryExperiment(
      const Context& ctx, const std::string& experimentID,
      const UpdateDiscoveryExperimentParams& p) override;
  lib::base::Status DeleteDiscoveryExperiment(const Context& ctx,
                                              const std::string& experimentID) override;
  Result<std::map<std::string, MetricLabel>> ListProjectMetricLabels(
      const Context& ctx, const std::string& projectID) override;
  Result<std::map<std::string, std::string>> ListProjectMetricNames(
      const Context& ctx, const std::string& projectID) override;
  Result<std::vector<DiscoveryMetricValue>> SearchVersionMetricValues(
      const Context& ctx, const std::string& projectID, const std::string& groupID) override;
  Result<PaginatedDiscoveryMetricValues> SearchDiscoveryMetricValues(const Context& ctx,
                                                                     const std::string& runID,
                                                                     int64_t page,
                                                                     int64_t perPage) override;
  Result<std::vector<DiscoveryMetricValue>> SearchAllDiscoveryMetricValues(
      const Context& ctx, const std::string& runID) override;
  Result<std::vector<std::string>> ListObservationGroupValidationIDs(
      const Context& ctx, const std::string& projectID, const std::string& groupID) override;
  Result<DiscoveryExport> ExportDiscovery(const Context& ctx, const std::string& runID) override;
  Result<MetricComparison> CompareDiscoveryVersions(const Context& ctx,
                                                    const std::string& projectID,
                                                    const std::string& runID) override;
  Result<MetricComparison> CompareChangesetVersions(const Context& ctx,
                                                    const std::string& projectID,
                                                    const std::string& changesetID,
                                                    const std::string& baselineSha,
                                                    const std::string& scriptID) override;
  Result<PaginatedSkills> ListSkills(const Context& ctx, const ListSkillsParams& p) override;
  Result<AgentSkill> GetSkill(const Context& ctx, const std::string& skillIDOrName) override;
  Result<AgentSkill> CreateSkill(const Context& ctx, const CreateSkillParams& p) override;
  Result<AgentSkill> UpdateSkill(const Context& ctx, const std::string& skillID,
                                 const UpdateSkillParams& p) override;
  lib::base::Status DeleteSkill(const Context& ctx, const std::string& skillID) override;
  Result<AgentInstructions> GetAgentInstructions(const Context& ctx) override;
  Result<AgentInstructions> SetAgentInstructions(const Context& ctx, const std::string& body,
                                                 bool enabled) override;
  Result<::corvane::ContextUsage> ContextUsage(const Context& ctx) override;
  Result<std::vector<LogServiceInfo>> ListLogServices(const Context& ctx) override;
  Result<PlatformLogsPage> GetPlatformLogs(const Context& ctx,
                                           const PlatformLogsParams& p) override;
  Result<ProcessStatus> GetDirectProcessStatus(const Context& ctx,
                                               const std::string& processID) override;
  lib::base::Status CancelProcess(const Context& ctx, const std::string& processID) override;
  Result<std::vector<LogEntry>> GetProcessLogs(const Context& ctx,
                                               const std::string& processID) override;
  Result<std::vector<Runner>> ListRunners(const Context& ctx) override;

 private:
  // The run of an operation that needs one; an answer without a run is
  // ErrEmptyResponse.
  Result<DiscoveryRun> requireDiscoveryRun(const Context& ctx, const std::string& runID);
  // The run's project and its observation groups (baseline, then versions).
  Result<std::pair<std::string, std::vector<std::string>>> discoveryObservationGroups(
      const Context& ctx, const std::string& runID);
  Result<std::vector<DiscoveryVersion>> listAllDiscoveryVersions(const Context& ctx,
                                                                 const std::string& runID);
  Result<std::vector<DiscoveryExperiment>> listAllDiscoveryExperiments(const Context& ctx,
                                                                       const std::string& runID);
  // One page of the values of the groups (safe to repeat).
  Result<PaginatedDiscoveryMetricValues> searchMetricValuesByGroup(
      const Context& ctx, const std::string& projectID, const std::vector<std::string>& groups,
      int64_t page, int64_t perPage);
  Result<std::vector<DiscoveryMetricValue>> searchAllMetricValues(
      const Context& ctx, const std::string& projectID, const std::vector<std::string>& groups);
  // The schema's metrics with the project's definitions; on failure, what
  // was gathered so far together with the error.
  std::pair<strelldisc::metricMetadata, lib::base::Error> listProjectMetricMetadata(
      const Context& ctx, const std::string& projectID,
      const std::vector<MetricDescriptor>& schema);

 public:
  // <<< strell-discovery

  const std::shared_ptr<runtime::Configuration>& Configuration() const { return config_; }
  const std::shared_ptr<lib::net::Client>& HTTP() const { return http_; }
  const std::string& BaseURL() const { return baseURL_; }
  const std::string& UserMgmtURL() const { return userMgmtURL_; }

 private:
  Result<currentUser> fetchCurrentUser(const Context& ctx);

  std::shared_ptr<runtime::Configuration> config_;
  std::string baseURL_;
  std::string userMgmtURL_;
  std::shared_ptr<lib::net::Client> http_;
};

std::shared_ptr<BackendClient> NewBackendClient(const ClientConfig& c);
// Its HTTP client sends the key to the code-project service and to
// `c.UserMgmtURL` (none when empty), and to no other origin.
std::shared_ptr<StrellClient> NewStrellClient(const ClientConfig& c);

// Builds the clients of one settings record; each call a new client.
class ClientFactory {
 public:
  explicit ClientFactory(std::shared_ptr<config::Config> cfg) : cfg_(std::move(cfg)) {}
  std::shared_ptr<BackendClient> Backend() const;
  std::shared_ptr<StrellClient> Strell() const;

 private:
  ClientConfig clientConfig(const std::string& baseURL) const;
  std::shared_ptr<config::Config> cfg_;
};
ClientFactory NewClientFactory(std::shared_ptr<config::Config> cfg);

// ---- the bundle

struct Services {
  std::shared_ptr<::corvane::Strell> Strell;       // the StrellClient
  std::shared_ptr<::corvane::Revuz> Revuz;         // the BackendClient
  std::shared_ptr<AgentManagement> Agents;         // the same BackendClient
  std::shared_ptr<MaintainService> Maintain;       // the same BackendClient
  std::shared_ptr<BackendClient> LLM;              // the same BackendClient
  std::shared_ptr<config::Config> Config;          // the settings it was built from
};

std::shared_ptr<Services> NewServices(std::shared_ptr<config::Config> cfg);
Context WithServices(const Context& ctx, std::shared_ptr<Services> services);
// The bundle of the context, or "not logged in - run 'corvane login' to
// connect to an Corvane deployment" when it carries none.
Result<std::shared_ptr<Services>> ServicesFrom(const Context& ctx);

// ---- the page description shared by several paginated lists

struct PaginationInfo {
  int64_t TotalDocs = 0;
  int64_t Limit = 0;
  int64_t TotalPages = 0;
  int64_t Page = 0;
  bool HasPrevPage = false;
  bool HasNextPage = false;

  template <class F>
  void JSONFields(F& field) const {
    field("totalDocs", TotalDocs);
    field("limit", Limit);
    field("totalPages", TotalPages);
    field("page", Page);
    field("hasPrevPage", HasPrevPage);
    field("hasNextPage", HasNextPage);
  }
};

}  // namespace corvane
