#pragma once

// The service bundle of one command run: the interfaces commands reach the
// platform through, and the facade records they take and give.
//
//   auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
//   std::string user = TRY(svc->Strell->CurrentUser(cmd.Ctx()));
//
// The start-up hook builds the bundle from the loaded settings (NewServices)
// and stores it in the command's context (WithServices). Commands reach the
// platform only through it: the code-project interface `Strell` (and its
// subset `DiscoveryService`), implemented by the StrellClient; `Revuz`,
// `AgentManagement`, `MaintainService` and `LLMService` (models, presets
// and profiles), all implemented by the one BackendClient. The clients
// themselves (clients.h) are the facade's own business.
//
// Construction sends nothing and never fails: a wrong URL or key shows at the
// first request. The bundle and its clients are read-only after construction
// and may be used from several threads at once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/corvane/backend_chat.h"
#include "internal/corvane/backend_maintain.h"
#include "internal/corvane/backend_models.h"
#include "internal/corvane/backend_plan.h"
#include "internal/corvane/changesets.h"
#include "internal/corvane/discovery_helpers.h"
#include "internal/corvane/discovery_metrics.h"
#include "internal/corvane/discovery_runs.h"
#include "internal/corvane/discovery_versions.h"
#include "internal/corvane/keys.h"
#include "internal/corvane/pages.h"
#include "internal/corvane/processes.h"
#include "internal/corvane/projects.h"
#include "internal/corvane/scripts.h"
#include "internal/corvane/skills.h"
#include "internal/corvane/validations.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace corvane {

// Discovery runs, experiments, versions and metrics of the code-project service.
class DiscoveryService {
 public:
  virtual ~DiscoveryService() = default;

  // Runs and their guided set-up. A run operation whose answer holds no run
  // gives no run (std::nullopt). Every optional member is sent only when
  // given, so nothing can be cleared through these operations; failures
  // are the service operation's errors, unwrapped.
  virtual lib::base::Result<std::optional<DiscoveryRun>> CreateDiscoveryRun(
      const lib::base::Context& ctx, const CreateDiscoveryRunParams& p) = 0;
  // One page of a project's runs; the project is always sent.
  virtual lib::base::Result<PaginatedDiscoveryRuns> ListDiscoveryRuns(
      const lib::base::Context& ctx, const std::string& projectID,
      const ListDiscoveryParams& p) = 0;
  virtual lib::base::Result<std::optional<DiscoveryRun>> GetDiscoveryRun(
      const lib::base::Context& ctx, const std::string& runID) = 0;
  virtual lib::base::Result<std::optional<DiscoveryRun>> UpdateDiscoveryRun(
      const lib::base::Context& ctx, const std::string& runID,
      const UpdateDiscoveryRunParams& p) = 0;
  virtual lib::base::Status DeleteDiscoveryRun(const lib::base::Context& ctx,
                                               const std::string& runID) = 0;
  // Restarts a stopped run; an answer without a run or its version count is
  // read again (a failed read is no error: the answer is returned).
  virtual lib::base::Result<std::optional<DiscoveryRun>> ContinueDiscoveryRun(
      const lib::base::Context& ctx, const std::string& runID, int64_t additionalVersions) = 0;
  virtual lib::base::Result<std::optional<DiscoveryRun>> CompleteDiscoverySetup(
      const lib::base::Context& ctx, const std::string& runID) = 0;
  // The prose prompt becomes one AI metric appended to the schema.
  virtual lib::base::Result<std::optional<DiscoveryRun>> ProposeDiscoveryMetric(
      const lib::base::Context& ctx, const std::string& runID, const std::string& prompt) = 0;
  virtual lib::base::Result<std::optional<DiscoveryRun>> RegenerateDiscoveryMetricsSchema(
      const lib::base::Context& ctx, const std::string& runID,
      const RegenerateDiscoveryMetricsParams& p) = 0;
  // Replaces the schema; descriptors go without name, unit and direction.
  virtual lib::base::Result<std::optional<DiscoveryRun>> UpdateDiscoveryMetricsSchema(
      const lib::base::Context& ctx, const std::string& runID,
      const std::vector<MetricDescriptor>& schema) = 0;
  virtual lib::base::Result<std::optional<DiscoveryRun>> UpdateDiscoveryRunBaseline(
      const lib::base::Context& ctx, const std::string& runID, const BaselineUpdateParams& p) = 0;
  virtual lib::base::Result<DiscoveryDispatch> ExecuteDiscoveryBaseline(
      const lib::base::Context& ctx, const std::string& runID,
      const ExecuteDiscoveryBaselineParams& p) = 0;

  // Versions and experiments.
  virtual lib::base::Result<PaginatedDiscoveryVersions> ListDiscoveryVersions(
      const lib::base::Context& ctx, const std::string& runID, const ListDiscoveryParams& p) = 0;
  virtual lib::base::Result<std::optional<DiscoveryVersion>> GetDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& versionID) = 0;
  virtual lib::base::Result<std::optional<DiscoveryVersion>> CreateDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& runID,
      const CreateDiscoveryVersionParams& p) = 0;
  virtual lib::base::Result<std::optional<DiscoveryVersion>> UpdateDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& versionID,
      const UpdateDiscoveryVersionParams& p) = 0;
  virtual lib::base::Result<DiscoveryDispatch> ExecuteDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& runID, const std::string& versionID) = 0;
  virtual lib::base::Result<DiscoveryVersionScoreDispatch> ScoreDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& runID, const std::string& versionID,
      bool force) = 0;
  virtual lib::base::Result<PaginatedDiscoveryExperiments> ListDiscoveryExperiments(
      const lib::base::Context& ctx, const std::string& runID, const ListDiscoveryParams& p) = 0;
  virtual lib::base::Result<std::optional<DiscoveryExperiment>> GetDiscoveryExperiment(
      const lib::base::Context& ctx, const std::string& experimentID) = 0;
  virtual lib::base::Result<std::optional<DiscoveryExperiment>> CreateDiscoveryExperiment(
      const lib::base::Context& ctx, const std::string& runID,
      const CreateDiscoveryExperimentParams& p) = 0;
  virtual lib::base::Result<std::optional<DiscoveryExperiment>> UpdateDiscoveryExperiment(
      const lib::base::Context& ctx, const std::string& experimentID,
      const UpdateDiscoveryExperimentParams& p) = 0;
  virtual lib::base::Status DeleteDiscoveryExperiment(const lib::base::Context& ctx,
                                                      const std::string& experimentID) = 0;

  // Metric definitions, values, export and comparison.
  // Every page of the project's metrics: metric ID -> its label.
  virtual lib::base::Result<std::map<std::string, MetricLabel>> ListProjectMetricLabels(
      const lib::base::Context& ctx, const std::string& projectID) = 0;
  // Metric ID -> the metric's name (not its display name).
  virtual lib::base::Result<std::map<std::string, std::string>> ListProjectMetricNames(
      const lib::base::Context& ctx, const std::string& projectID) = 0;
  // Every value of one observation group.
  virtual lib::base::Result<std::vector<DiscoveryMetricValue>> SearchVersionMetricValues(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& groupID) = 0;
  // One page of the values of a run's baseline and version groups.
  virtual lib::base::Result<PaginatedDiscoveryMetricValues> SearchDiscoveryMetricValues(
      const lib::base::Context& ctx, const std::string& runID, int64_t page, int64_t perPage) = 0;
  virtual lib::base::Result<std::vector<DiscoveryMetricValue>> SearchAllDiscoveryMetricValues(
      const lib::base::Context& ctx, const std::string& runID) = 0;
  // The distinct validations behind a group's values, in first-seen order.
  virtual lib::base::Result<std::vector<std::string>> ListObservationGroupValidationIDs(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& groupID) = 0;
  // The run with its experiments, versions and every measurement.
  virtual lib::base::Result<DiscoveryExport> ExportDiscovery(const lib::base::Context& ctx,
                                                             const std::string& runID) = 0;
  // The same export read page by page, for a caller that writes as it goes:
  // `head` gets the run, experiments and versions (no measurements) first,
  // then `page` each page's measurements as it arrives with the service's
  // page count. An error of either ends the walk and is returned unchanged.
  virtual lib::base::Status WalkDiscoveryExport(
      const lib::base::Context& ctx, const std::string& runID,
      const std::function<lib::base::Status(const DiscoveryExport&)>& head,
      const std::function<lib::base::Status(std::vector<DiscoveryMeasurement>, int64_t)>& page) = 0;
  // "failed to compare the versions of discovery run %s: %w"
  virtual lib::base::Result<MetricComparison> CompareDiscoveryVersions(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& runID) = 0;
};

// The code-project service and the user-management lookup. A Strell serves
// wherever a DiscoveryService is asked for.
class Strell : public virtual DiscoveryService {
 public:
  // Who the API key belongs to: the user's display text ("Ada Lovelace
  // <ada@example.com>", or the e-mail, username or ID when that is all).
  virtual lib::base::Result<std::string> CurrentUser(const lib::base::Context& ctx) = 0;
  // The user's `_id`.
  virtual lib::base::Result<std::string> GetCurrentUserID(const lib::base::Context& ctx) = 0;

  // Projects. A reference is a project ID (no request) or (part of) the
  // name of one of the user's projects; a pick by part of a name is
  // announced on the progress stream ("Using project %q (%s) for %q").
  virtual lib::base::Result<std::string> ResolveProjectID(const lib::base::Context& ctx,
                                                          std::string_view ref) = 0;
  // As ResolveProjectID, but a pick by part of a name is refused.
  virtual lib::base::Result<std::string> ResolveProjectIDForWrite(const lib::base::Context& ctx,
                                                                  std::string_view ref) = 0;
  virtual lib::base::Result<PaginatedProjects> ListProjects(const lib::base::Context& ctx,
                                                            const ListProjectsParams& p) = 0;
  virtual lib::base::Result<Project> GetProject(const lib::base::Context& ctx,
                                                const std::string& projectID) = 0;
  virtual lib::base::Status DeleteProject(const lib::base::Context& ctx,
                                          const std::string& projectID) = 0;
  virtual lib::base::Result<Project> ImportProject(const lib::base::Context& ctx,
                                                   const ImportProjectRequest& req) = 0;
  // Sends only the non-empty commands; nothing at all when all are empty.
  virtual lib::base::Status UpdateProjectCommands(const lib::base::Context& ctx,
                                                  const std::string& projectID,
                                                  const ValidationCommands& cmds) = 0;
  // Sends the name even when it is empty.
  virtual lib::base::Status SetProjectRunner(const lib::base::Context& ctx,
                                             const std::string& projectID,
                                             const std::string& runnerName) = 0;
  virtual lib::base::Result<Project> SwitchProjectBranch(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& branch,
                                                         const std::string& baseSha) = 0;
  // Pulls the tracked branch from the remote; the project as read afterwards.
  virtual lib::base::Result<Project> PullProject(const lib::base::Context& ctx,
                                                 const std::string& projectID, bool force) = 0;
  virtual lib::base::Result<ProjectComparison> CompareProject(const lib::base::Context& ctx,
                                                              const std::string& projectID) = 0;
  virtual lib::base::Result<std::vector<std::string>> ListRemoteBranches(
      const lib::base::Context& ctx, const std::string& gitURL, const std::string& keyID) = 0;

  // Validation scripts.
  virtual lib::base::Result<std::vector<ValidationScript>> ListValidationScripts(
      const lib::base::Context& ctx, const std::string& projectID) = 0;
  virtual lib::base::Result<ValidationScript> GetValidationScript(const lib::base::Context& ctx,
                                                                  const std::string& projectID,
                                                                  const std::string& scriptID) = 0;
  virtual lib::base::Result<ValidationScript> CreateValidationScript(
      const lib::base::Context& ctx, const std::string& projectID,
      const CreateValidationScriptParams& p) = 0;
  virtual lib::base::Result<ValidationScript> UpdateValidationScript(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& scriptID,
      const UpdateValidationScriptParams& p) = 0;
  virtual lib::base::Result<ValidationScript> SetDefaultValidationScript(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& scriptID) = 0;
  virtual lib::base::Status DeleteValidationScript(const lib::base::Context& ctx,
                                                   const std::string& projectID,
                                                   const std::string& scriptID) = 0;

  // Changesets, versions, files and diffs.
  virtual lib::base::Result<PaginatedChangesets> ListProjectChangesets(
      const lib::base::Context& ctx, const std::string& projectID,
      const ListChangesetsParams& p) = 0;
  virtual lib::base::Result<Changeset> GetChangeset(const lib::base::Context& ctx,
                                                    const std::string& projectID,
                                                    const std::string& changesetID) = 0;
  virtual lib::base::Result<ChangesetVersionsResponse> GetChangesetVersions(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& changesetID) = 0;
  // The version's files as a zip archive; an empty answer is ErrEmptyResponse.
  virtual lib::base::Result<std::string> DownloadChangesetVersion(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& versionSha) = 0;
  // The same archive handed to `write` a piece at a time as it arrives, so
  // that it is never held whole; the bytes written. A failure of `write`
  // ends the download as a failed read.
  virtual lib::base::Result<uint64_t> DownloadChangesetVersionTo(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& versionSha,
      const std::function<lib::base::Status(std::string_view)>& write) = 0;
  virtual lib::base::Result<ChangesetResponse> CreateChangeset(
      const lib::base::Context& ctx, const std::string& projectID,
      const CreateChangesetRequest& req) = 0;
  // An empty base is the changeset's base, an empty head its published
  // version or else its newest version.
  virtual lib::base::Result<ChangesetDiff> GetChangesetDiff(const lib::base::Context& ctx,
                                                            const std::string& projectID,
                                                            const std::string& changesetID,
                                                            const std::string& baseSha,
                                                            const std::string& headSha) = 0;
  virtual lib::base::Status DeleteChangeset(const lib::base::Context& ctx,
                                            const std::string& projectID,
                                            const std::string& changesetID) = 0;
  virtual lib::base::Result<std::vector<std::string>> ListChangesetFiles(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& versionSha) = 0;
  virtual lib::base::Result<std::string> GetChangesetFileContent(const lib::base::Context& ctx,
                                                                 const std::string& projectID,
                                                                 const std::string& versionSha,
                                                                 const std::string& path) = 0;

  // The guarded write: one new version, refused with StaleWriteError or
  // MissingPathError when the service says so. An empty expected head
  // means no guard. The new version's sha.
  virtual lib::base::Result<std::string> CreateChangesetVersion(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& message, const std::vector<FileOperation>& ops,
      const std::string& expectedHead) = 0;

  // Publishing. No result when a successful answer carries none.
  virtual lib::base::Result<std::optional<GitProviderPushResult>> PushChangesetToGitProvider(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const PushToGitProviderRequest& req) = 0;
  virtual lib::base::Result<PushToGitResponse> PushChangesetToGitRaw(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const PushToGitRequest& req) = 0;
  // Re-syncs the changeset's commit status with the git provider.
  virtual lib::base::Status SyncChangeset(const lib::base::Context& ctx,
                                          const std::string& projectID,
                                          const std::string& changesetID) = 0;
  // Opens the pull request, then reads the changeset again.
  virtual lib::base::Result<Changeset> CreatePullRequest(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& changesetID,
                                                         const CreatePullRequestRequest& req) = 0;
  virtual lib::base::Result<CreatePRResponse> CreatePullRequestRaw(const lib::base::Context& ctx,
                                                                   const std::string& projectID,
                                                                   const std::string& changesetID,
                                                                   const CreatePRRequest& req) = 0;
  // Polls the changeset every 2 seconds until its published branch exists;
  // asks once for a re-sync at the third unpublished reading.
  virtual ChangesetPublishedWait AwaitChangesetPublished(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& changesetID,
                                                         lib::base::Duration timeout) = 0;

  // Validations.
  virtual lib::base::Result<ChangesetValidationResult> CreateChangesetValidation(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& versionSha, const CreateChangesetValidationRequest& req) = 0;
  virtual lib::base::Result<ChangesetValidationResult> GetChangesetValidation(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& validationID) = 0;
  // Every page; ErrStatsNotPerValidation when the service pools across
  // validations.
  virtual lib::base::Result<std::vector<MetricStats>> SearchValidationMetricStats(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& validationID) = 0;

  // Git keys.
  virtual lib::base::Result<std::vector<Key>> ListKeys(const lib::base::Context& ctx) = 0;
  virtual lib::base::Result<Key> CreateKey(const lib::base::Context& ctx,
                                           const CreateKeyRequest& req) = 0;
  virtual lib::base::Status DeleteKey(const lib::base::Context& ctx, const std::string& keyID) = 0;

  // "failed to compare changeset %s against %s: %w"
  virtual lib::base::Result<MetricComparison> CompareChangesetVersions(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& baselineSha, const std::string& scriptID) = 0;

  // Skills, agent instructions and context usage; failures wrapped as
  // "failed to list skills: %w" and so on.
  virtual lib::base::Result<PaginatedSkills> ListSkills(const lib::base::Context& ctx,
                                                        const ListSkillsParams& p) = 0;
  // By ID when the text is a UUID, else by name.
  virtual lib::base::Result<AgentSkill> GetSkill(const lib::base::Context& ctx,
                                                 const std::string& skillIDOrName) = 0;
  virtual lib::base::Result<AgentSkill> CreateSkill(const lib::base::Context& ctx,
                                                    const CreateSkillParams& p) = 0;
  virtual lib::base::Result<AgentSkill> UpdateSkill(const lib::base::Context& ctx,
                                                    const std::string& skillID,
                                                    const UpdateSkillParams& p) = 0;
  virtual lib::base::Status DeleteSkill(const lib::base::Context& ctx,
                                        const std::string& skillID) = 0;
  virtual lib::base::Result<AgentInstructions> GetAgentInstructions(
      const lib::base::Context& ctx) = 0;
  // Replaces the whole document.
  virtual lib::base::Result<AgentInstructions> SetAgentInstructions(const lib::base::Context& ctx,
                                                                    const std::string& body,
                                                                    bool enabled) = 0;
  virtual lib::base::Result<::corvane::ContextUsage> ContextUsage(
      const lib::base::Context& ctx) = 0;

  // Platform logs (administrators only), processes and runners.
  virtual lib::base::Result<std::vector<LogServiceInfo>> ListLogServices(
      const lib::base::Context& ctx) = 0;
  // The level and direction are checked before anything is sent.
  virtual lib::base::Result<PlatformLogsPage> GetPlatformLogs(const lib::base::Context& ctx,
                                                              const PlatformLogsParams& p) = 0;
  virtual lib::base::Result<ProcessStatus> GetDirectProcessStatus(const lib::base::Context& ctx,
                                                                  const std::string& processID) = 0;
  virtual lib::base::Status CancelProcess(const lib::base::Context& ctx,
                                          const std::string& processID) = 0;
  virtual lib::base::Result<std::vector<LogEntry>> GetProcessLogs(const lib::base::Context& ctx,
                                                                  const std::string& processID) = 0;
  // Serves as the runner lister of CheckRunner and CheckRunnerForStart.
  virtual lib::base::Result<std::vector<Runner>> ListRunners(const lib::base::Context& ctx) = 0;
};

// Plans and tasks of the main backend.
class Revuz {
 public:
  virtual ~Revuz() = default;

  // Creates a plan and returns it as GetPlan reads it.
  virtual lib::base::Result<Plan> CreatePlan(const lib::base::Context& ctx,
                                             const CreatePlanRequest& req) = 0;
  virtual lib::base::Status DeletePlan(const lib::base::Context& ctx,
                                       const std::string& planID) = 0;
  // "failed to delete task %s: %w"
  virtual lib::base::Status DeletePlanTask(const lib::base::Context& ctx,
                                           const std::string& taskID) = 0;
  // The plan as Markdown; "failed to export %s: %w".
  virtual lib::base::Result<std::string> ExportPlan(const lib::base::Context& ctx,
                                                    const std::string& planID) = 0;
  // A title the service made up; empty when it gave none.
  virtual lib::base::Result<std::string> GeneratePlanName(const lib::base::Context& ctx,
                                                          const std::string& planID) = 0;
  // The plan with its planning tree; a planning state that cannot be read
  // is reported in the plan (PlanStatusError, PlanStatusUnavailable).
  virtual lib::base::Result<Plan> GetPlan(const lib::base::Context& ctx,
                                          const std::string& planID) = 0;
  // Not offered by this deployment: always fails.
  virtual lib::base::Result<QueryStatus> GetQueryStatus(const lib::base::Context& ctx,
                                                        const std::string& queryID) = 0;
  virtual lib::base::Result<PaginatedPlans> ListPlans(const lib::base::Context& ctx,
                                                      const ListPlansParams& p) = 0;
  virtual lib::base::Result<PaginatedTasks> ListTasks(const lib::base::Context& ctx,
                                                      const ListTasksParams& p) = 0;
  // "failed to read the planning state of %s: %w"
  virtual lib::base::Result<PlanningStateResult> PlanningState(const lib::base::Context& ctx,
                                                               const std::string& planID) = 0;
  // The new agent run's ID; "failed to resume the build of %s: %w".
  virtual lib::base::Result<std::string> ResumePlanBuild(const lib::base::Context& ctx,
                                                         const std::string& planID) = 0;
  // Not offered by this deployment: always fails.
  virtual lib::base::Result<QueryResponse> RunQuery(const lib::base::Context& ctx,
                                                    const std::string& query) = 0;
  // The build chat's ID; "failed to start the build of %s: %w".
  virtual lib::base::Result<std::string> StartPlanBuild(const lib::base::Context& ctx,
                                                        const std::string& planID,
                                                        const StartPlanBuildParams& p) = 0;
  // "failed to stop the build of %s: %w"
  virtual lib::base::Status StopPlanBuild(const lib::base::Context& ctx,
                                          const std::string& planID) = 0;
  // "failed to update task %s: %w"
  virtual lib::base::Result<Task> UpdatePlanTask(const lib::base::Context& ctx,
                                                 const std::string& taskID,
                                                 const UpdatePlanTaskParams& p) = 0;
};

// Agent runs and chats of the main backend.
class AgentManagement {
 public:
  virtual ~AgentManagement() = default;

  virtual lib::base::Status CancelAgentRun(const lib::base::Context& ctx,
                                           const std::string& runID) = 0;
  // Sent again after a passing failure: cancelling twice is harmless.
  virtual lib::base::Status CancelChat(const lib::base::Context& ctx,
                                       const std::string& chatID) = 0;
  virtual lib::base::Result<Chat> CreateChat(const lib::base::Context& ctx,
                                             const CreateChatRequest& req) = 0;
  virtual lib::base::Result<AgentRun> GetAgentRun(const lib::base::Context& ctx,
                                                  const std::string& runID) = 0;
  // The chat of that ID, else the chat of the agent run of that ID.
  virtual lib::base::Result<Chat> GetChat(const lib::base::Context& ctx,
                                          const std::string& chatOrRunID) = 0;
  virtual lib::base::Result<PaginatedChats> ListChats(const lib::base::Context& ctx,
                                                      const ListChatsParams& p) = 0;
  // The chat ID for a chat or agent-run ID: "no chat or agent run %s: %w",
  // "run %s has no chat to use".
  virtual lib::base::Result<std::string> ResolveChatID(const lib::base::Context& ctx,
                                                       const std::string& id) = 0;
  // "failed to send chat message: %w"
  virtual lib::base::Result<Chat> SendChatMessage(const lib::base::Context& ctx,
                                                  const std::string& chatID,
                                                  const std::string& message) = 0;

  // The chat's events after `afterEventID` (all when empty, none when the
  // feed does not hold it), oldest first.
  virtual lib::base::Result<std::vector<AgentRunEvent>> ChatEvents(
      const lib::base::Context& ctx, const std::string& chatID,
      const std::string& afterEventID) = 0;
  // The events of the feed's pages from the newest back to the one that
  // holds `stopAt`, or the newest page alone where it is empty (all pages
  // where the feed does not hold it), oldest first: what a wait needs of
  // the feed around its cursor, and no more.
  virtual lib::base::Result<std::vector<AgentRunEvent>> ChatEventsBack(
      const lib::base::Context& ctx, const std::string& chatID, const std::string& stopAt) = 0;
  // The chat's turn state and, when it awaits input, the card it waits on.
  virtual lib::base::Result<::corvane::ChatTurn> ChatTurn(const lib::base::Context& ctx,
                                                          const std::string& chatID) = 0;
  // Answers a card; card types without a structured answer are refused
  // before any request.
  virtual lib::base::Status ResolveInterrupt(const lib::base::Context& ctx,
                                             const std::string& chatID,
                                             const PendingInterrupt& card,
                                             const InterruptAnswer& answer) = 0;
  // "failed to respond to chat: %w"
  virtual lib::base::Result<Chat> RespondToChat(const lib::base::Context& ctx,
                                                const std::string& chatID,
                                                const RespondToChatParams& p) = 0;
};

// Issues, scans, syncs and rules of the main backend.
class MaintainService {
 public:
  virtual ~MaintainService() = default;

  // Issues, their lanes and fix runs.
  virtual lib::base::Result<MaintainChat> CreateMaintainChat(const lib::base::Context& ctx,
                                                             const std::string& projectID,
                                                             const CreateMaintainChatParams& p) = 0;
  virtual lib::base::Result<std::vector<MaintainIssue>> FixIssues(
      const lib::base::Context& ctx, const std::vector<std::string>& issueIDs,
      const std::string& modelID) = 0;
  virtual lib::base::Result<DiscoveryFix> FixIssuesWithDiscovery(const lib::base::Context& ctx,
                                                                 const FixInDiscoveryParams& p) = 0;
  virtual lib::base::Result<MaintainIssue> GetIssue(const lib::base::Context& ctx,
                                                    const std::string& issueID) = 0;
  // An empty target is "local_agent".
  virtual lib::base::Result<MaintainPrompt> IssuesPrompt(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::vector<std::string>& issueIDs,
                                                         const std::string& target) = 0;
  virtual lib::base::Result<std::vector<MaintainFixRun>> ListIssueFixRuns(
      const lib::base::Context& ctx, const std::string& issueID) = 0;
  virtual lib::base::Result<PaginatedMaintainTransitions> ListIssueTransitions(
      const lib::base::Context& ctx, const std::string& issueID, int64_t page, int64_t perPage) = 0;
  virtual lib::base::Result<PaginatedMaintainIssues> ListIssues(
      const lib::base::Context& ctx, const std::string& projectID,
      const ListMaintainIssuesParams& p) = 0;
  // An empty source is "manual"; "failed to move issue %s to %s: %w".
  virtual lib::base::Result<MaintainIssue> TransitionIssue(const lib::base::Context& ctx,
                                                           const std::string& issueID,
                                                           const std::string& toLane,
                                                           const std::string& source) = 0;
  virtual lib::base::Result<MaintainIssue> UpdateIssue(const lib::base::Context& ctx,
                                                       const std::string& issueID,
                                                       const UpdateMaintainIssue& u) = 0;

  // Scans, syncs and rules. A 404 of GetScan or CancelScan wraps ErrNotFound.
  virtual lib::base::Result<MaintainScan> CancelScan(const lib::base::Context& ctx,
                                                     const std::string& projectID,
                                                     const std::string& scanID) = 0;
  virtual lib::base::Result<MaintainRule> CreateRuleFromMarkdown(const lib::base::Context& ctx,
                                                                 const std::string& projectID,
                                                                 const std::string& markdown) = 0;
  virtual lib::base::Result<MaintainScan> CreateScan(const lib::base::Context& ctx,
                                                     const std::string& projectID,
                                                     const CreateMaintainScan& s) = 0;
  virtual lib::base::Status DeleteRule(const lib::base::Context& ctx, const std::string& projectID,
                                       const std::string& ruleID) = 0;
  virtual lib::base::Result<MaintainRule> GetRule(const lib::base::Context& ctx,
                                                  const std::string& projectID,
                                                  const std::string& ruleID) = 0;
  virtual lib::base::Result<MaintainScan> GetScan(const lib::base::Context& ctx,
                                                  const std::string& projectID,
                                                  const std::string& scanID) = 0;
  // No IDs: the whole catalogue.
  virtual lib::base::Result<std::vector<MaintainRule>> ImportDefaultRules(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<std::string>& defaultRuleIDs) = 0;
  virtual lib::base::Result<PaginatedMaintainRules> ListDefaultRules(const lib::base::Context& ctx,
                                                                     int64_t page,
                                                                     int64_t perPage) = 0;
  virtual lib::base::Result<PaginatedMaintainRules> ListRules(const lib::base::Context& ctx,
                                                              const std::string& projectID,
                                                              int64_t page, int64_t perPage) = 0;
  virtual lib::base::Result<PaginatedMaintainScans> ListScans(const lib::base::Context& ctx,
                                                              const std::string& projectID,
                                                              const std::string& origin,
                                                              int64_t page, int64_t perPage) = 0;
  virtual lib::base::Result<PaginatedMaintainSyncs> ListSyncs(const lib::base::Context& ctx,
                                                              const std::string& projectID,
                                                              int64_t page, int64_t perPage) = 0;
  // No IDs: every outdated issue.
  virtual lib::base::Result<MaintainSync> SyncIssues(const lib::base::Context& ctx,
                                                     const std::string& projectID,
                                                     const std::vector<std::string>& issueIDs) = 0;
  virtual lib::base::Result<MaintainRule> UpdateRuleFromMarkdown(const lib::base::Context& ctx,
                                                                 const std::string& projectID,
                                                                 const std::string& ruleID,
                                                                 const std::string& markdown) = 0;
  virtual lib::base::Result<MaintainRule> UpdateRuleName(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& ruleID,
                                                         const std::string& name) = 0;

  // UUIDs or display IDs (ISS-143, RUL-7) to UUIDs; a display ID is looked
  // up in the project.
  virtual lib::base::Result<std::string> ResolveIssueID(const lib::base::Context& ctx,
                                                        const std::string& projectID,
                                                        const std::string& ref) = 0;
  virtual lib::base::Result<std::vector<std::string>> ResolveIssueIDs(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<std::string>& refs) = 0;
  virtual lib::base::Result<std::string> ResolveRuleID(const lib::base::Context& ctx,
                                                       const std::string& projectID,
                                                       const std::string& ref) = 0;
};

// Model providers, profiles, the model registry and the presets agents run,
// of the main backend.
class LLMService {
 public:
  virtual ~LLMService() = default;

  // Providers and profiles. Credential errors come before any request:
  // "invalid credentials JSON: %w", "invalid %s credentials: %w", "unknown
  // credentials type %q: ...".
  virtual lib::base::Result<std::vector<LLMModel>> AddProfileModelsFromCatalog(
      const lib::base::Context& ctx, const std::string& profileID,
      const std::vector<std::string>& modelIDs) = 0;
  virtual lib::base::Result<LLMProfile> CreateLLMProfile(const lib::base::Context& ctx,
                                                         const CreateLLMProfileParams& p) = 0;
  virtual lib::base::Status DeleteLLMProfile(const lib::base::Context& ctx,
                                             const std::string& profileID) = 0;
  virtual lib::base::Result<LLMProfile> GetLLMProfile(const lib::base::Context& ctx,
                                                      const std::string& profileID) = 0;
  virtual lib::base::Result<std::vector<CatalogModel>> GetProfileModelCatalog(
      const lib::base::Context& ctx, const std::string& profileID) = 0;
  virtual lib::base::Result<PaginatedLLMProfiles> ListLLMProfiles(const lib::base::Context& ctx,
                                                                  int64_t page,
                                                                  int64_t perPage) = 0;
  virtual lib::base::Result<std::vector<LLMProvider>> ListLLMProviders(
      const lib::base::Context& ctx) = 0;
  virtual lib::base::Result<LLMProfile> UpdateLLMProfile(const lib::base::Context& ctx,
                                                         const std::string& profileID,
                                                         const UpdateLLMProfileParams& p) = 0;

  // The model registry (administrators).
  virtual lib::base::Result<LLMModel> CreateLLMModel(const lib::base::Context& ctx,
                                                     const std::string& profileID,
                                                     const LLMModelParams& p) = 0;
  virtual lib::base::Status DeleteLLMModel(const lib::base::Context& ctx,
                                           const std::string& modelID) = 0;
  virtual lib::base::Result<LLMModel> GetLLMModel(const lib::base::Context& ctx,
                                                  const std::string& modelID) = 0;
  virtual lib::base::Result<PaginatedLLMModels> ListLLMModels(const lib::base::Context& ctx,
                                                              const ListLLMModelsParams& p) = 0;
  virtual lib::base::Result<LLMModel> UpdateLLMModel(const lib::base::Context& ctx,
                                                     const std::string& modelID,
                                                     const LLMModelParams& p) = 0;
  virtual lib::base::Result<std::vector<ModelValidationResult>> ValidateLLMModels(
      const lib::base::Context& ctx, const std::vector<std::string>& modelIDs) = 0;

  // The presets agents may run; each call reads them anew.
  virtual lib::base::Result<std::vector<ModelPreset>> GetAvailableModels(
      const lib::base::Context& ctx) = 0;
  virtual lib::base::Result<GlobalDefaultModels> GetGlobalDefaultModels(
      const lib::base::Context& ctx) = 0;
  virtual lib::base::Result<std::vector<ModelGroup>> GetModelGroups(const lib::base::Context& ctx,
                                                                    const std::string& task) = 0;
  virtual lib::base::Result<ModelPreferences> GetModelPreferences(
      const lib::base::Context& ctx) = 0;
  virtual lib::base::Result<ModelPresets> GetModelPresets(const lib::base::Context& ctx) = 0;
  virtual lib::base::Result<std::vector<AIModel>> ListTaskModels(const lib::base::Context& ctx,
                                                                 const std::string& task) = 0;
  virtual lib::base::Result<ModelNamesResult> ModelNames(const lib::base::Context& ctx) = 0;
  // A preset ID or model name to the preset ID agent runs start with; empty
  // stays empty, without a request.
  virtual lib::base::Result<std::string> ResolveModelID(const lib::base::Context& ctx,
                                                        const std::string& idOrType) = 0;
};

struct Services {
  std::shared_ptr<::corvane::Strell> Strell;  // the StrellClient
  std::shared_ptr<::corvane::Revuz> Revuz;    // the BackendClient
  std::shared_ptr<AgentManagement> Agents;    // the same BackendClient
  std::shared_ptr<MaintainService> Maintain;  // the same BackendClient
  std::shared_ptr<LLMService> LLM;            // the same BackendClient
  std::shared_ptr<config::Config> Config;     // the settings it was built from
};

std::shared_ptr<Services> NewServices(std::shared_ptr<config::Config> cfg);
lib::base::Context WithServices(const lib::base::Context& ctx, std::shared_ptr<Services> services);
// The bundle of the context, or "not logged in - run 'corvane login' to
// connect to a Corvane deployment" when it carries none.
lib::base::Result<std::shared_ptr<Services>> ServicesFrom(const lib::base::Context& ctx);

}  // namespace corvane
