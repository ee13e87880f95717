/*
 * Puts the operations of the code-project service behind the abstract Strell interface, as one
 * final class handed out by shared_ptr. Construction builds one HTTP client from the ClientConfig
 * and then a runtime configuration around that same client; the current-user lookup sends its
 * request through it directly. Errors come back as values in a Result or Status, and where the
 * payload is also optional, a successful answer can still hold nothing. The private helpers
 * collect runs, pages and metric definitions for the discovery operations. The generated client
 * stays behind an opaque struct, so it is only forward-declared here.
 */
#pragma once

// The code-project client behind the Strell interface: its operations live
// beside this header, one source per area, over the generated client.

#include <memory>
#include <string>

#include "internal/corvane/clients.h"
#include "internal/corvane/discovery_helpers.h"
#include "internal/corvane/services.h"
#include "internal/corvane/strell/currentuser.h"

namespace strell {
// A forward declaration is enough because the type is named only inside a shared_ptr, in the
// friend's return type below. A source that calls into the client needs the full definition.
class APIClient;
}

namespace corvane {

// The code-project service, and the user-management service for the
// current user.
class StrellClient final : public Strell {
 public:
  // Makes http_ in the initialiser list and config_ in the body, since the configuration is built
  // from the finished HTTP client. It is explicit so that a ClientConfig does not silently turn
  // into a client.
  explicit StrellClient(const ClientConfig& c);

  // Fetches the user and formats it with currentUser::Display. Nothing is cached, so each call
  // sends its own request.
  lib::base::Result<std::string> CurrentUser(const lib::base::Context& ctx) override;
  // Shares fetchCurrentUser with CurrentUser. On success the ID is not empty, because
  // decodeCurrentUser refuses an answer without one.
  lib::base::Result<std::string> GetCurrentUserID(const lib::base::Context& ctx) override;

  // The reference arrives as a string_view: code that has to keep it, or needs a terminated
  // string, must copy it first.
  lib::base::Result<std::string> ResolveProjectID(const lib::base::Context& ctx,
                                                  std::string_view ref) override;
  // Has the same parameters and result as ResolveProjectID, so the compiler cannot tell a caller
  // that it picked the wrong one of the two.
  lib::base::Result<std::string> ResolveProjectIDForWrite(const lib::base::Context& ctx,
                                                          std::string_view ref) override;
  // Answers with a page, not with the whole list, so a caller that needs every project has to go
  // on through the pages.
  lib::base::Result<PaginatedProjects> ListProjects(const lib::base::Context& ctx,
                                                    const ListProjectsParams& p) override;
  lib::base::Result<Project> GetProject(const lib::base::Context& ctx,
                                        const std::string& projectID) override;
  lib::base::Status DeleteProject(const lib::base::Context& ctx,
                                  const std::string& projectID) override;
  lib::base::Result<Project> ImportProject(const lib::base::Context& ctx,
                                           const ImportProjectRequest& req) override;
  // Reports only success or failure. A caller that needs the project as it stands afterwards reads
  // it with GetProject.
  lib::base::Status UpdateProjectCommands(const lib::base::Context& ctx,
                                          const std::string& projectID,
                                          const ValidationCommands& cmds) override;
  lib::base::Status SetProjectRunner(const lib::base::Context& ctx, const std::string& projectID,
                                     const std::string& runnerName) override;
  // Answers with a Project again, so a caller holding an older copy can replace it without another
  // GetProject. The three strings are of one type, and a swapped pair compiles.
  lib::base::Result<Project> SwitchProjectBranch(const lib::base::Context& ctx,
                                                 const std::string& projectID,
                                                 const std::string& branch,
                                                 const std::string& baseSha) override;
  // The force flag has no default in this declaration, so a call through this class has to state
  // its choice.
  lib::base::Result<Project> PullProject(const lib::base::Context& ctx,
                                         const std::string& projectID, bool force) override;
  lib::base::Result<ProjectComparison> CompareProject(const lib::base::Context& ctx,
                                                      const std::string& projectID) override;
  // Takes a repository URL and a key ID instead of a project ID, so it can be asked before any
  // project exists.
  lib::base::Result<std::vector<std::string>> ListRemoteBranches(const lib::base::Context& ctx,
                                                                 const std::string& gitURL,
                                                                 const std::string& keyID) override;
  // Returns a plain vector, unlike the paged ListProjects: there is no page to ask for.
  lib::base::Result<std::vector<ValidationScript>> ListValidationScripts(
      const lib::base::Context& ctx, const std::string& projectID) override;
  lib::base::Result<ValidationScript> GetValidationScript(const lib::base::Context& ctx,
                                                          const std::string& projectID,
                                                          const std::string& scriptID) override;
  lib::base::Result<ValidationScript> CreateValidationScript(
      const lib::base::Context& ctx, const std::string& projectID,
      const CreateValidationScriptParams& p) override;
  // Needs both the project and the script ID, as the other operations on a single script do.
  // Creation and update have separate parameter types, so one cannot be passed for the other.
  lib::base::Result<ValidationScript> UpdateValidationScript(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& scriptID,
      const UpdateValidationScriptParams& p) override;
  lib::base::Result<ValidationScript> SetDefaultValidationScript(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& scriptID) override;
  lib::base::Status DeleteValidationScript(const lib::base::Context& ctx,
                                           const std::string& projectID,
                                           const std::string& scriptID) override;
  lib::base::Result<PaginatedChangesets> ListProjectChangesets(
      const lib::base::Context& ctx, const std::string& projectID,
      const ListChangesetsParams& p) override;
  lib::base::Result<Changeset> GetChangeset(const lib::base::Context& ctx,
                                            const std::string& projectID,
                                            const std::string& changesetID) override;
  lib::base::Result<ChangesetVersionsResponse> GetChangesetVersions(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& changesetID) override;
  // Three adjacent strings name the version: project, changeset, SHA. Keep this order at the call,
  // as the compiler cannot see a mix-up.
  lib::base::Result<std::string> DownloadChangesetVersion(const lib::base::Context& ctx,
                                                          const std::string& projectID,
                                                          const std::string& changesetID,
                                                          const std::string& versionSha) override;
  // Passes the content to a callback instead of returning it as one string, as
  // DownloadChangesetVersion does. The view given to the callback does not own its bytes, so a
  // callback that keeps them must copy. The callback returns a Status, which lets it report its
  // own failure, such as a failed write.
  lib::base::Result<uint64_t> DownloadChangesetVersionTo(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& versionSha,
      const std::function<lib::base::Status(std::string_view)>& write) override;
  lib::base::Result<ChangesetResponse> CreateChangeset(const lib::base::Context& ctx,
                                                       const std::string& projectID,
                                                       const CreateChangesetRequest& req) override;
  // The base comes before the head. Both are plain strings, so the reversed order compiles as
  // well.
  lib::base::Result<ChangesetDiff> GetChangesetDiff(const lib::base::Context& ctx,
                                                    const std::string& projectID,
                                                    const std::string& changesetID,
                                                    const std::string& baseSha,
                                                    const std::string& headSha) override;
  lib::base::Status DeleteChangeset(const lib::base::Context& ctx, const std::string& projectID,
                                    const std::string& changesetID) override;
  // Addressed by project and version SHA, without a changeset ID. GetChangesetFileContent takes
  // the same pair plus one path.
  lib::base::Result<std::vector<std::string>> ListChangesetFiles(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& versionSha) override;
  lib::base::Result<std::string> GetChangesetFileContent(const lib::base::Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& versionSha,
                                                         const std::string& path) override;
  // The file operations travel as one batch with one message. The vector stands between message
  // and expectedHead, so those two cannot be swapped unnoticed, but projectID, changesetID and
  // message can.
  lib::base::Result<std::string> CreateChangesetVersion(const lib::base::Context& ctx,
                                                        const std::string& projectID,
                                                        const std::string& changesetID,
                                                        const std::string& message,
                                                        const std::vector<FileOperation>& ops,
                                                        const std::string& expectedHead) override;
  // The optional sits inside the Result, so check twice: an error means the call failed, while
  // nullopt is a success that carries no push result.
  lib::base::Result<std::optional<GitProviderPushResult>> PushChangesetToGitProvider(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const PushToGitProviderRequest& req) override;
  // Uses request and response types of its own, and its success always holds a response, unlike
  // the optional of PushChangesetToGitProvider.
  lib::base::Result<PushToGitResponse> PushChangesetToGitRaw(const lib::base::Context& ctx,
                                                             const std::string& projectID,
                                                             const std::string& changesetID,
                                                             const PushToGitRequest& req) override;
  lib::base::Status SyncChangeset(const lib::base::Context& ctx, const std::string& projectID,
                                  const std::string& changesetID) override;
  lib::base::Result<Changeset> CreatePullRequest(const lib::base::Context& ctx,
                                                 const std::string& projectID,
                                                 const std::string& changesetID,
                                                 const CreatePullRequestRequest& req) override;
  // Differs from CreatePullRequest in both types: this one returns a CreatePRResponse, the other
  // the Changeset.
  lib::base::Result<CreatePRResponse> CreatePullRequestRaw(const lib::base::Context& ctx,
                                                           const std::string& projectID,
                                                           const std::string& changesetID,
                                                           const CreatePRRequest& req) override;
  // Returned without a Result around it, so whatever came of the wait, a failure included, has to
  // be read from the value itself.
  ChangesetPublishedWait AwaitChangesetPublished(const lib::base::Context& ctx,
                                                 const std::string& projectID,
                                                 const std::string& changesetID,
                                                 lib::base::Duration timeout) override;
  // Creation names the changeset and the version. Later lookups need only the project and the
  // validation ID, so keep that ID from the result.
  lib::base::Result<ChangesetValidationResult> CreateChangesetValidation(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& versionSha, const CreateChangesetValidationRequest& req) override;
  lib::base::Result<ChangesetValidationResult> GetChangesetValidation(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& validationID) override;
  lib::base::Result<std::vector<MetricStats>> SearchValidationMetricStats(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& validationID) override;
  lib::base::Result<std::vector<Key>> ListKeys(const lib::base::Context& ctx) override;
  lib::base::Result<Key> CreateKey(const lib::base::Context& ctx,
                                   const CreateKeyRequest& req) override;
  lib::base::Status DeleteKey(const lib::base::Context& ctx, const std::string& keyID) override;

  // Discovery operations that answer with an optional have three outcomes: an error, a run, or a
  // success without a run. Test the optional before using it; requireDiscoveryRun turns the empty
  // case into an error.
  lib::base::Result<std::optional<DiscoveryRun>> CreateDiscoveryRun(
      const lib::base::Context& ctx, const CreateDiscoveryRunParams& p) override;
  lib::base::Result<PaginatedDiscoveryRuns> ListDiscoveryRuns(
      const lib::base::Context& ctx, const std::string& projectID,
      const ListDiscoveryParams& p) override;
  lib::base::Result<std::optional<DiscoveryRun>> GetDiscoveryRun(const lib::base::Context& ctx,
                                                                 const std::string& runID) override;
  lib::base::Result<std::optional<DiscoveryRun>> UpdateDiscoveryRun(
      const lib::base::Context& ctx, const std::string& runID,
      const UpdateDiscoveryRunParams& p) override;
  lib::base::Status DeleteDiscoveryRun(const lib::base::Context& ctx,
                                       const std::string& runID) override;
  lib::base::Result<std::optional<DiscoveryRun>> ContinueDiscoveryRun(
      const lib::base::Context& ctx, const std::string& runID, int64_t additionalVersions) override;
  lib::base::Result<std::optional<DiscoveryRun>> CompleteDiscoverySetup(
      const lib::base::Context& ctx, const std::string& runID) override;
  lib::base::Result<std::optional<DiscoveryRun>> ProposeDiscoveryMetric(
      const lib::base::Context& ctx, const std::string& runID, const std::string& prompt) override;
  lib::base::Result<std::optional<DiscoveryRun>> RegenerateDiscoveryMetricsSchema(
      const lib::base::Context& ctx, const std::string& runID,
      const RegenerateDiscoveryMetricsParams& p) override;
  // Takes the schema as a whole vector of the client's own descriptors, the type that
  // metricDescriptorsToAPI turns into service records.
  lib::base::Result<std::optional<DiscoveryRun>> UpdateDiscoveryMetricsSchema(
      const lib::base::Context& ctx, const std::string& runID,
      const std::vector<MetricDescriptor>& schema) override;
  lib::base::Result<std::optional<DiscoveryRun>> UpdateDiscoveryRunBaseline(
      const lib::base::Context& ctx, const std::string& runID,
      const BaselineUpdateParams& p) override;
  // The result describes the dispatch, with its process, run and validation IDs, and not the
  // outcome of the baseline. An empty ProcessID is possible and means that no process came back.
  lib::base::Result<DiscoveryDispatch> ExecuteDiscoveryBaseline(
      const lib::base::Context& ctx, const std::string& runID,
      const ExecuteDiscoveryBaselineParams& p) override;
  lib::base::Result<PaginatedDiscoveryVersions> ListDiscoveryVersions(
      const lib::base::Context& ctx, const std::string& runID,
      const ListDiscoveryParams& p) override;
  // The version ID alone is enough here and in UpdateDiscoveryVersion, while executing or scoring
  // a version also needs its run ID.
  lib::base::Result<std::optional<DiscoveryVersion>> GetDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& versionID) override;
  lib::base::Result<std::optional<DiscoveryVersion>> CreateDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& runID,
      const CreateDiscoveryVersionParams& p) override;
  lib::base::Result<std::optional<DiscoveryVersion>> UpdateDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& versionID,
      const UpdateDiscoveryVersionParams& p) override;
  lib::base::Result<DiscoveryDispatch> ExecuteDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& runID,
      const std::string& versionID) override;
  lib::base::Result<DiscoveryVersionScoreDispatch> ScoreDiscoveryVersion(
      const lib::base::Context& ctx, const std::string& runID, const std::string& versionID,
      bool force) override;
  lib::base::Result<PaginatedDiscoveryExperiments> ListDiscoveryExperiments(
      const lib::base::Context& ctx, const std::string& runID,
      const ListDiscoveryParams& p) override;
  // Addressed by the experiment's own ID, as are updating and deleting it. Only listing and
  // creating experiments start from the run.
  lib::base::Result<std::optional<DiscoveryExperiment>> GetDiscoveryExperiment(
      const lib::base::Context& ctx, const std::string& experimentID) override;
  lib::base::Result<std::optional<DiscoveryExperiment>> CreateDiscoveryExperiment(
      const lib::base::Context& ctx, const std::string& runID,
      const CreateDiscoveryExperimentParams& p) override;
  lib::base::Result<std::optional<DiscoveryExperiment>> UpdateDiscoveryExperiment(
      const lib::base::Context& ctx, const std::string& experimentID,
      const UpdateDiscoveryExperimentParams& p) override;
  lib::base::Status DeleteDiscoveryExperiment(const lib::base::Context& ctx,
                                              const std::string& experimentID) override;
  // Each label holds a name, a display name and a unit. The std::map iterates in key order, so
  // walking it twice gives the same sequence.
  lib::base::Result<std::map<std::string, MetricLabel>> ListProjectMetricLabels(
      const lib::base::Context& ctx, const std::string& projectID) override;
  lib::base::Result<std::map<std::string, std::string>> ListProjectMetricNames(
      const lib::base::Context& ctx, const std::string& projectID) override;
  // Starts from a project and one observation group, whereas the two searches below start from a
  // run.
  lib::base::Result<std::vector<DiscoveryMetricValue>> SearchVersionMetricValues(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& groupID) override;
  // The page number comes before the page size, and both are int64_t: (2, 50) and (50, 2) both
  // compile.
  lib::base::Result<PaginatedDiscoveryMetricValues> SearchDiscoveryMetricValues(
      const lib::base::Context& ctx, const std::string& runID, int64_t page,
      int64_t perPage) override;
  // Gathers the values into one vector, so memory grows with the run. SearchDiscoveryMetricValues
  // gives a single page instead.
  lib::base::Result<std::vector<DiscoveryMetricValue>> SearchAllDiscoveryMetricValues(
      const lib::base::Context& ctx, const std::string& runID) override;
  lib::base::Result<std::vector<std::string>> ListObservationGroupValidationIDs(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::string& groupID) override;
  lib::base::Result<DiscoveryExport> ExportDiscovery(const lib::base::Context& ctx,
                                                     const std::string& runID) override;
  // Hands the export over through callbacks, where ExportDiscovery returns it in one value. The
  // measurements are passed by value, so the page callback owns its vector and may move from it.
  // Both callbacks return a Status, so each can report a failure of its own.
  lib::base::Status WalkDiscoveryExport(
      const lib::base::Context& ctx, const std::string& runID,
      const std::function<lib::base::Status(const DiscoveryExport&)>& head,
      const std::function<lib::base::Status(std::vector<DiscoveryMeasurement>, int64_t)>& page)
      override;
  lib::base::Result<MetricComparison> CompareDiscoveryVersions(const lib::base::Context& ctx,
                                                               const std::string& projectID,
                                                               const std::string& runID) override;
  // Yields the same MetricComparison type as CompareDiscoveryVersions, so code that displays one
  // can display the other. Here the baseline is named by the caller.
  lib::base::Result<MetricComparison> CompareChangesetVersions(
      const lib::base::Context& ctx, const std::string& projectID, const std::string& changesetID,
      const std::string& baselineSha, const std::string& scriptID) override;
  lib::base::Result<PaginatedSkills> ListSkills(const lib::base::Context& ctx,
                                                const ListSkillsParams& p) override;
  // The one skill operation that accepts a name as well as an ID. A caller with only a name gets
  // the skill here first and passes its ID to UpdateSkill or DeleteSkill.
  lib::base::Result<AgentSkill> GetSkill(const lib::base::Context& ctx,
                                         const std::string& skillIDOrName) override;
  lib::base::Result<AgentSkill> CreateSkill(const lib::base::Context& ctx,
                                            const CreateSkillParams& p) override;
  lib::base::Result<AgentSkill> UpdateSkill(const lib::base::Context& ctx,
                                            const std::string& skillID,
                                            const UpdateSkillParams& p) override;
  lib::base::Status DeleteSkill(const lib::base::Context& ctx, const std::string& skillID) override;
  lib::base::Result<AgentInstructions> GetAgentInstructions(const lib::base::Context& ctx) override;
  // The body and the flag are set together. To change just one, read the current pair with
  // GetAgentInstructions and pass the other back unchanged.
  lib::base::Result<AgentInstructions> SetAgentInstructions(const lib::base::Context& ctx,
                                                            const std::string& body,
                                                            bool enabled) override;
  // The type needs its full qualification: inside the class, the method's name hides the type of
  // the same name.
  lib::base::Result<::corvane::ContextUsage> ContextUsage(const lib::base::Context& ctx) override;
  lib::base::Result<std::vector<LogServiceInfo>> ListLogServices(
      const lib::base::Context& ctx) override;
  // The page carries a NextCursor besides its entries, so further entries are reached by cursor
  // and not by page number.
  lib::base::Result<PlatformLogsPage> GetPlatformLogs(const lib::base::Context& ctx,
                                                      const PlatformLogsParams& p) override;
  lib::base::Result<ProcessStatus> GetDirectProcessStatus(const lib::base::Context& ctx,
                                                          const std::string& processID) override;
  // Success here carries no state of the process. GetDirectProcessStatus tells what became of it.
  lib::base::Status CancelProcess(const lib::base::Context& ctx,
                                  const std::string& processID) override;
  lib::base::Result<std::vector<LogEntry>> GetProcessLogs(const lib::base::Context& ctx,
                                                          const std::string& processID) override;
  lib::base::Result<std::vector<Runner>> ListRunners(const lib::base::Context& ctx) override;

 private:
  // The run of an operation that needs one; an answer without a run is
  // ErrEmptyResponse.
  lib::base::Result<DiscoveryRun> requireDiscoveryRun(const lib::base::Context& ctx,
                                                      const std::string& runID);
  // The run's project and its observation groups (baseline, then versions).
  lib::base::Result<std::pair<std::string, std::vector<std::string>>> discoveryObservationGroups(
      const lib::base::Context& ctx, const std::string& runID);
  // Returns the versions in one vector, for work that needs the full set, where
  // ListDiscoveryVersions gives a page.
  lib::base::Result<std::vector<DiscoveryVersion>> listAllDiscoveryVersions(
      const lib::base::Context& ctx, const std::string& runID);
  // The counterpart of listAllDiscoveryVersions for experiments, with the same cost: the full set
  // is held in memory.
  lib::base::Result<std::vector<DiscoveryExperiment>> listAllDiscoveryExperiments(
      const lib::base::Context& ctx, const std::string& runID);
  // One page of the values of the groups (safe to repeat).
  lib::base::Result<PaginatedDiscoveryMetricValues> searchMetricValuesByGroup(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<std::string>& groups, int64_t page, int64_t perPage);
  // Every page of the values of the groups, each handed to take(values, totalPages).
  lib::base::Status forEachMetricValuePage(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<std::string>& groups,
      const std::function<lib::base::Status(std::vector<DiscoveryMetricValue>, int64_t)>& take);
  // Collects into one vector what forEachMetricValuePage hands out page by page. Prefer the latter
  // where the values can be dropped after each page.
  lib::base::Result<std::vector<DiscoveryMetricValue>> searchAllMetricValues(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<std::string>& groups);
  // The schema's metrics with the project's definitions; on failure, what
  // was gathered so far together with the error.
  std::pair<metricMetadata, lib::base::Error> listProjectMetricMetadata(
      const lib::base::Context& ctx, const std::string& projectID,
      const std::vector<MetricDescriptor>& schema);

 public:
  // These accessors return references to members, which end with the client; copy the shared_ptr
  // or the string to keep it longer. The const covers the pointer only, so the object behind it
  // can still be changed through it.
  const std::shared_ptr<runtime::Configuration>& Configuration() const { return config_; }
  const std::shared_ptr<lib::net::Client>& HTTP() const { return http_; }
  const std::string& BaseURL() const { return baseURL_; }
  const std::string& UserMgmtURL() const { return userMgmtURL_; }

 private:
  // Sends GET /api/users/me and decodes the answer. It fails before any request when no
  // user-management URL is configured.
  lib::base::Result<currentUser> fetchCurrentUser(const lib::base::Context& ctx);

  // Declared before http_ and therefore initialised before it. That is why the constructor assigns
  // it in the body: moved into the initialiser list, it would be built from an http_ that does not
  // exist yet.
  std::shared_ptr<runtime::Configuration> config_;
  std::string baseURL_;
  // May be empty, which means that no user-management service is configured.
  std::string userMgmtURL_;
  // Shared with the configuration, so both send through the same transport and its rule about
  // which origins receive the key.
  std::shared_ptr<lib::net::Client> http_;

  // The generated code-project client, made at its first use.
  struct generatedAPI;
  // Defined in a source where generatedAPI is complete. The shared_ptr remembers there how to
  // delete it, so other sources can destroy a StrellClient while knowing only the forward
  // declaration.
  static std::shared_ptr<generatedAPI> newGeneratedAPI();
  // Const, yet returns a mutable reference: the state lives behind the shared_ptr, to which the
  // constness of the client does not extend.
  generatedAPI& api() const;
  // This initialiser runs before the constructor body, when config_ is still null, so the holder
  // cannot take the configuration at that point. A copy of the client would share the same holder.
  std::shared_ptr<generatedAPI> generated_ = newGeneratedAPI();
  // A friend because it is a free function that has to reach the private holder from a const
  // client.
  friend std::shared_ptr<strell::APIClient> strellAPI(const StrellClient& client);
};

// Its HTTP client sends the key to the code-project service and to
// `c.UserMgmtURL` (none when empty), and to no other origin.
std::shared_ptr<StrellClient> NewStrellClient(const ClientConfig& c);

}  // namespace corvane
