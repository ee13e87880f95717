#pragma once

// The pieces the default data set is built from: a router of path patterns
// per service, the answers the services give, and the identities that the
// data of the three services share (the user, the projects).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake/fake.h"

namespace fake::data {

// The one user of the data set and the projects it owns.
inline constexpr const char* kUserID = "64f0c0ffee0000000000a001";
inline constexpr const char* kUserEmail = "ada@example.com";
inline constexpr const char* kProjectFastjson = "6650a1b2-c3d4-4e5f-8102-030100000001";
inline constexpr const char* kProjectImgresize = "6650a1b2-c3d4-4e5f-8102-030100000002";
inline constexpr const char* kProjectKvstore = "6650a1b2-c3d4-4e5f-8102-030100000003";

// Identities that one area defines and another refers to; each area keeps
// its own section.
// -- projects, keys, scripts, changesets, validations (data_projects.cpp)
// Changesets of fastjson: one published with a pull request, one with
// unsaved work (two versions above its base), one just created.
inline constexpr const char* kChangesetFastjsonSIMD = "3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e901";
inline constexpr const char* kChangesetFastjsonArena = "3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e902";
inline constexpr const char* kChangesetFastjsonDocs = "3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e903";
// A changeset of imgresize, unpublished.
inline constexpr const char* kChangesetImgresizeAVX = "3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e904";
// Commits: the projects' base and the versions of the changesets above.
inline constexpr const char* kShaFastjsonBase = "3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10";
inline constexpr const char* kShaFastjsonSIMD = "8c4e1a7f2d9b3c6e5a0f1b8d7c2e4a9f6b3d1e05";
inline constexpr const char* kShaFastjsonArena1 = "a17d3e9c5b2f8a4d6c1e0b7f9a3d5c2e8b4f6a11";
inline constexpr const char* kShaFastjsonArena2 = "b28e4fad6c3a9b5e7d2f1c8a0b4e6d3f9c5a7b22";
inline constexpr const char* kShaImgresizeBase = "5d9b2e7a1c4f8d3b6e0a9c2f5b8d1e4a7c3f6b90";
inline constexpr const char* kShaImgresizeAVX = "c39f5abe7d4b0c6f8e3a2d9b1c5f7e4a0d6b8c33";
inline constexpr const char* kShaKvstoreBase = "0e6c8a2f4b1d9e7c3a5f0b8d2e6a4c1f9b7d3e52";
// Validation scripts (the first of each project is its default).
inline constexpr const char* kScriptFastjsonBench = "7e2d9a41-5c3b-4e8f-a6d1-0b9c8f7e6d01";
inline constexpr const char* kScriptFastjsonQuick = "7e2d9a41-5c3b-4e8f-a6d1-0b9c8f7e6d02";
inline constexpr const char* kScriptImgresizeBench = "7e2d9a41-5c3b-4e8f-a6d1-0b9c8f7e6d03";
// A finished, passed validation of the published fastjson changeset.
inline constexpr const char* kValidationFastjsonSIMD = "d4a8c2e6-1f3b-4d5a-8e7c-9b0a1c2d3e01";
// The process that ran it.
inline constexpr const char* kProcessValidationFastjsonSIMD =
    "5e8b1d3f-2a4c-4b6e-9d0f-7a1c3e5b9d01";
// The user's stored git key, which fastjson uses; imgresize uses a key of
// another user, which the user's key list does not hold.
inline constexpr const char* kKeyGitHub = "9c1e5a3f-7b2d-4c8e-a0f6-d3b5e7a9c101";
inline constexpr const char* kKeyTeammate = "9c1e5a3f-7b2d-4c8e-a0f6-d3b5e7a9c102";
// -- discovery, metrics, skills, logs, processes, runners (data_discovery.cpp)
// A finished discovery run on fastjson (three experiments, five versions,
// measured against kShaFastjsonBase) and a run on imgresize still in its
// guided set-up. The fastjson run keeps its versions in one changeset.
inline constexpr const char* kDiscoveryRunFastjson = "6651d1000000000000000001";
inline constexpr const char* kDiscoveryRunImgresize = "6651d1000000000000000002";
inline constexpr const char* kDiscoveryChangesetFastjson = "5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401";
// The best version of the fastjson run and a process re-measuring it that
// finishes after a few polls.
inline constexpr const char* kDiscoveryVersionBest = "6651f1000000000000000002";
// Its fifth version, which the run's judge is still scoring.
inline constexpr const char* kDiscoveryVersionFiveFastjson = "6651f1000000000000000005";
inline constexpr const char* kProcessRunning = "0e5f2a7c-1d3b-4c8e-9a6f-000000000002";
// The agent that ran the fastjson run, in its chat of the main API.
inline constexpr const char* kDiscoveryChatFastjson = "6653b1000000000000000001";
inline constexpr const char* kDiscoveryAgentRunFastjson = "6653a1000000000000000001";
// Runners of the user: one online (the projects' runner), one offline.
inline constexpr const char* kRunnerOnline = "default";
inline constexpr const char* kRunnerOffline = "gpu-box";
// An enabled skill of the user.
inline constexpr const char* kSkillBenchmarkHygiene = "3f6c2a9e-5b1d-4e8a-9c7f-1a2b3c4d5e01";
// -- chats, runs, plans, maintenance, models, profiles (data_backend.cpp)
// A maintenance chat on fastjson whose turn ends on an "editRule" card,
// a chat on imgresize whose turn completes, and a finished chat on kvstore.
// A new maintenance chat whose message names a kind of card ("deleteRule",
// "startFix", ... any of the seven) ends its turn on that card, about the
// project's rules and open issues; one that talks of scanning or of what to
// do next, on a "startScan" card.
inline constexpr const char* kChatAwaitingID = "6660c4a1e2b3d4f5a6b70001";
inline constexpr const char* kChatAwaitingRunID = "6661c4a1e2b3d4f5a6b70001";
inline constexpr const char* kChatCompletingID = "6660c4a1e2b3d4f5a6b70002";
inline constexpr const char* kChatCompletingRunID = "6661c4a1e2b3d4f5a6b70002";
inline constexpr const char* kChatDoneID = "6660c4a1e2b3d4f5a6b70003";
inline constexpr const char* kChatDoneRunID = "6661c4a1e2b3d4f5a6b70003";
// Plans: one ready to build (fastjson), one built (kvstore), one stopped (imgresize).
inline constexpr const char* kPlanReadyID = "6670d5b2e3c4f5a6b7c80001";
inline constexpr const char* kPlanBuiltID = "6670d5b2e3c4f5a6b7c80002";
inline constexpr const char* kPlanStoppedID = "6670d5b2e3c4f5a6b7c80003";
// fastjson's rules and issues (ISS-1 untriaged, ISS-2 triaged, ISS-4 done).
inline constexpr const char* kRuleBufferReadsID = "2b7e1c0a-4d3f-4a8e-9c21-000000000001";
inline constexpr const char* kRuleUTF8ID = "2b7e1c0a-4d3f-4a8e-9c21-000000000002";
inline constexpr const char* kIssueLexerID = "5c9d2e1b-6a4f-4b7c-8d32-000000000001";
inline constexpr const char* kIssueKeysID = "5c9d2e1b-6a4f-4b7c-8d32-000000000002";
inline constexpr const char* kIssueDoneID = "5c9d2e1b-6a4f-4b7c-8d32-000000000004";
inline constexpr const char* kScanFirstID = "8e1f3a2c-7b5d-4c6e-9f43-000000000001";
// Model profiles and the registered models (the three preset tiers).
inline constexpr const char* kProfileGatewayID = "6690e7d4f5a6b7c8d9e00001";
inline constexpr const char* kProfileLocalID = "6690e7d4f5a6b7c8d9e00002";
inline constexpr const char* kModelHighID = "66a0f8e5a6b7c8d9e0f10001";
inline constexpr const char* kModelMediumID = "66a0f8e5a6b7c8d9e0f10002";
inline constexpr const char* kModelLowID = "66a0f8e5a6b7c8d9e0f10003";

// The values bound by a pattern's "{name}" segments, percent-decoded.
struct Params {
  std::map<std::string, std::string, std::less<>> values;
  // The value bound to `name`; empty when the pattern has no such segment.
  const std::string& operator[](std::string_view name) const;
};

using Route = std::function<Answer(const LoggedRequest&, const Params&)>;

// Routes of one service, matched on the path below the service's prefix.
// A pattern is a path whose segments are literal or "{name}" (one whole
// segment). Among the patterns that match, the one with the most literal
// segments wins, then the first added. A path that matches only under
// another method is answered 405, as the services do.
class Router {
 public:
  void On(std::string method, std::string pattern, Route route);
  // The answer of the route for `rest` (the raw path below the prefix),
  // or nothing when no pattern matches it.
  std::optional<Answer> Dispatch(const LoggedRequest& r, std::string_view rest) const;

 private:
  struct Entry {
    std::string method;
    std::vector<std::string> segments;
    int literals = 0;
    Route route;
  };
  std::vector<Entry> entries_;
};

// Answers as the services write them.
Answer JSONAnswer(int status, const nlohmann::json& body);
// {"detail": detail} with the status.
Answer Detail(int status, std::string detail);
Answer NotFound(std::string detail = "Not Found");

// The time now as the services write it: UTC, whole seconds
// ("2024-05-24T09:12:00Z"), from the system clock (the server does not
// follow a clock a test gives the client).
std::string Now();
// A text member of an object; empty when absent, not text, or `obj` is no
// object.
std::string Text(const nlohmann::json& obj, const char* key);
// The element of `list` whose `member` is `id`; null when there is none.
nlohmann::json* FindByID(nlohmann::json& list, const std::string& id, const char* member = "id");
const nlohmann::json* FindByID(const nlohmann::json& list, const std::string& id,
                               const char* member = "id");

// The request's body as JSON; null when it is empty or not JSON.
nlohmann::json BodyJSON(const LoggedRequest& r);
// A positive integer query parameter, else `fallback`.
int IntParam(const LoggedRequest& r, std::string_view name, int fallback);
// Whether `needle` occurs in `hay`, letter case ignored (ASCII).
bool ContainsFold(std::string_view hay, std::string_view needle);

// The paginated envelope of the code-project service's lists: page `page`
// of `perPage` items of `all` (both query parameters of the request, by the
// names given), with docs, totalDocs, limit, totalPages, page,
// pagingCounter, hasPrevPage, hasNextPage, prevPage and nextPage. A
// `maxSize` above 0 caps the page size, whatever the request asks.
nlohmann::json Page(const nlohmann::json& all, const LoggedRequest& r,
                    std::string_view pageParam = "page", std::string_view sizeParam = "perPage",
                    int defaultSize = 10, int maxSize = 0);

// A store of JSON documents guarded by one mutex, for the handlers of an
// area that change what later requests read (the server answers on several
// threads).
struct Store {
  std::mutex mu;
  nlohmann::json docs = nlohmann::json::object();
};

// A process record of the code-project service, and one line of its log.
nlohmann::json ProcessRecord(const std::string& id, const char* type, const char* status,
                             int progress, nlohmann::json details);
nlohmann::json ProcessLogLine(const std::string& logID, int n, const std::string& at,
                              const char* level, const std::string& message);

// Processes that another area starts (a validation's run) are served by the
// processes routes too: they ask these sources for an ID that is not their
// own. Each answers the process record, or its log lines, by ID, or nothing;
// it takes its own area's lock.
struct ProcessSource {
  std::function<std::optional<nlohmann::json>(const std::string& id)> process;
  std::function<std::optional<nlohmann::json>(const std::string& id)> logs;
};
using ProcessSources = std::vector<ProcessSource>;

// How work under way (validations, processes, scans, syncs, chat turns,
// plans, discovery runs) moves on. It always moves one step per read of it;
// a timed pace also moves it one step per `step` of time since the step
// before, so that a user who only waits sees it finish. A step of zero
// finishes everything under way as soon as it is looked at.
struct Pace {
  bool timed = false;
  std::chrono::milliseconds step{0};

  // A steady-clock reading, in milliseconds, to measure steps from.
  static int64_t Mark();
  // The steps that time has made since `mark` (0 when not timed).
  int Steps(int64_t mark) const;
};

// What one area of the data set asks of another. Each area fills in its
// own members as it is installed; an area calls another's only while
// holding no lock but its own, and only downwards in the order discovery,
// main API, projects, so that no two locks are ever taken the other way
// round.
struct World {
  Pace pace;
  int extraProjects = 0;  // plain projects beyond the three
  int branchReads = 0;    // the read that shows a pushed branch; 0: the pace's
  // The projects area: stores validation `id` of `sha` in `changeset` by
  // the project's default script, its run being process `process` (of the
  // asking area), under way or `finished` (passed); false when the project
  // has no default script.
  std::function<bool(const std::string& project, const std::string& changeset,
                     const std::string& sha, const std::string& id, const std::string& process,
                     bool finished)>
      startValidation;
  // The projects area: a changeset on the project's current commit, made
  // by an agent of the platform, with one version holding `files` (path to
  // content) above it; its ID and the version's commit.
  std::function<std::pair<std::string, std::string>(
      const std::string& project, const std::string& name,
      const std::map<std::string, std::string>& files)>
      createChangeset;
  // The projects area: the validations of the project that have passed,
  // each with its "id", "changesetId", "versionSha", "scriptId",
  // "createdAt" and the "readings" it took (each a "metricId" and a
  // "value"), in the order they were started.
  std::function<nlohmann::json(const std::string& project)> passedValidations;
  // The projects area: a version above the newest of `changeset` (or its
  // starting commit), made by an agent of the platform with `message`,
  // changing one source file; its commit, or empty when there is no such
  // changeset.
  std::function<std::string(const std::string& project, const std::string& changeset,
                            const std::string& message)>
      addVersion;
  // The projects area: why a comparison of `changeset` against `baseline`
  // with `script` (either may be empty) is refused, as the service's error
  // code ("script-not-found", "baseline-not-in-history"), or empty.
  std::function<std::string(const std::string& project, const std::string& changeset,
                            const std::string& baseline, const std::string& script)>
      comparisonRefusal;
  // The projects area: the commit the project is on now (its gitHash), or
  // empty when there is no such project.
  std::function<std::string(const std::string& project)> projectCommit;
  // The projects area: the project's name, or empty when there is no such
  // project (a project made by any road is known to every area).
  std::function<std::string(const std::string& project)> projectName;
  // The projects area: the project's validation script `script`, or its
  // default script when `script` is empty; null when there is none.
  std::function<nlohmann::json(const std::string& project, const std::string& script)> scriptOf;
  // The projects area: every validation script of every project.
  std::function<nlohmann::json()> allScripts;
  // The main API area: a chat of an agent the platform runs on the
  // project, under way now; its ID and its agent run's ID.
  std::function<std::pair<std::string, std::string>(
      const std::string& project, const std::string& agentType, const std::string& title)>
      startChat;
  // The main API area: the chat's turn ends as done (its agent finished).
  std::function<void(const std::string& chat)> endChat;
  // The main API area: discovery run `run` has ended, its work in
  // `changeset` (empty when it made none) when it completed.
  std::function<void(const std::string& run, bool completed, const std::string& changeset)>
      discoveryRunEnded;

  // Discovery runs the main API has asked for (a fix in discovery), under
  // their own lock, which is taken last and alone: the discovery area
  // starts them at its next request.
  struct RunRequest {
    std::string id, project, task;
  };
  void RequestRun(RunRequest r) {
    std::lock_guard<std::mutex> hold(requestsMu_);
    requests_.push_back(std::move(r));
  }
  std::vector<RunRequest> TakeRunRequests() {
    std::lock_guard<std::mutex> hold(requestsMu_);
    return std::exchange(requests_, {});
  }

 private:
  std::mutex requestsMu_;
  std::vector<RunRequest> requests_;
};

// The commit the project's work starts from now (trial runs, scans, fix
// prompts): the projects area's, else the seeded project's.
std::string StartingCommit(const World& world, const std::string& project);
// Whether `script` is one of the data set's own scripts, whose readings are
// the metrics the data set seeds for its project.
bool SeededScript(const std::string& script);
inline constexpr const char* kScriptMetricPrefix = "6652e2";
// The worker metrics (records as the metrics routes answer them) that a
// user's script measures: one per measure (runtime, cpu, memory) that one
// of its benchmark commands declares, its ID beginning with
// kScriptMetricPrefix; none for a seeded script.
nlohmann::json ScriptMetrics(const nlohmann::json& script);
// A worker metric's reading on a project's starting commit, on the one
// scale every area records it in (peak_rss in KiB, parse_time in ns/op);
// 100 for a metric the data set does not seed.
double StartingReading(std::string_view metricName);

// The areas of the data set, each in its own file.
// Projects, keys, scripts, changesets, validations; adds the validations'
// processes to `processes`.
void InstallStrellProjects(Router& strell, ProcessSources& processes, std::shared_ptr<World> world);
// Discovery, metrics, skills, logs, processes, runners.
void InstallStrellDiscovery(Router& strell, std::shared_ptr<const ProcessSources> processes,
                            std::shared_ptr<World> world);
// Chats, runs, plans, maintenance, models, profiles.
void InstallBackend(Router& api, std::shared_ptr<World> world);

// A chat as the main API answers it, with its run on `project`, for tests
// that script a chat's answers.
nlohmann::json ChatDocument(const std::string& id, const std::string& status,
                            const std::string& project);

}  // namespace fake::data
