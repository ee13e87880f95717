#pragma once

// The maintenance board of the main backend: issues, their lanes and fix
// runs, scans, syncs and rules, as the MaintainService interface returns
// them, and the display identifiers users type for them (ISS-143, RUL-7,
// FIX-12).
//
//   auto page = TRY(svc->Maintain->ListIssues(ctx, projectID, {.Lane = "todo"}));
//   std::string id = TRY(svc->Maintain->ResolveIssueID(ctx, projectID, "ISS-143"));
//
// Times are UTC RFC 3339 text with whole seconds, left out when the service
// gives none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/pages.h"

namespace corvane {

// ---- options; an empty text or a number of 0 or less is not set

struct ListMaintainIssuesParams {
  std::string DisplayID;
  std::string Search;
  std::string RuleID;
  std::string ScanID;
  std::string Severity;
  std::string Status;
  std::string Validity;
  std::string FixStatus;
  std::string Lane;
  std::string SyncStatus;
  std::string ComplexityOfFix;
  std::string PathPrefix;
  std::string Sort;
  std::string SortOrder;
  int64_t Page = 0;
  int64_t PerPage = 0;
};

// An empty member leaves the issue's value unchanged.
struct UpdateMaintainIssue {
  std::string Status;
  std::string Validity;
  std::string ChangesetID;
  std::string Name;
  std::string Severity;
  std::string SizeOfFix;
  std::string ComplexityOfFix;
};

struct FixInDiscoveryParams {
  std::vector<std::string> IssueIDs;
  std::string Focus;
  int64_t NumVersions = 0;
  std::string ExecutionMode;
  std::string ModelID;
  std::string RunnerName;
  std::string ScriptID;
  int64_t Repeats = 0;  // evaluation repetitions
};

struct CreateMaintainChatParams {
  std::string InitialMessage;
  std::string ModelID;
};

// The rule IDs are sent when the list is not empty; a target count only
// when above 0; the focus becomes the scan's user prompt.
struct CreateMaintainScan {
  std::vector<std::string> RuleIDs;
  int64_t TargetIssueCount = 0;
  std::string ModelID;
  std::string CommitSha;
  std::string Focus;
};

// ---- issues

// Which actions the issue allows now, as the service judges.
struct MaintainIssueAffordances {
  bool CanFix = false;
  bool CanFixAgain = false;
  bool CanRetryFix = false;
  bool CanFixInDiscovery = false;
  bool CanPlanFix = false;
  bool CanConfirm = false;
  bool CanMarkFalsePositive = false;
  bool CanResetTriage = false;
  bool CanArchive = false;
  bool CanUnarchive = false;
  bool CanResync = false;
  bool CanEditSeverity = false;
  bool CanEditComplexity = false;

  template <class F>
  void JSONFields(F& field) const {
    field("canFix", CanFix);
    field("canFixAgain", CanFixAgain);
    field("canRetryFix", CanRetryFix);
    field("canFixInDiscovery", CanFixInDiscovery);
    field("canPlanFix", CanPlanFix);
    field("canConfirm", CanConfirm);
    field("canMarkFalsePositive", CanMarkFalsePositive);
    field("canResetTriage", CanResetTriage);
    field("canArchive", CanArchive);
    field("canUnarchive", CanUnarchive);
    field("canResync", CanResync);
    field("canEditSeverity", CanEditSeverity);
    field("canEditComplexity", CanEditComplexity);
  }
};

struct MaintainIssue {
  std::string ID;
  std::string DisplayID;  // ISS-n
  std::string ProjectID;
  std::string RuleID;
  std::string ScanID;
  std::string Name;
  std::string Description;
  std::string Severity;
  std::string ComplexityOfFix;
  std::string SizeOfFix;
  double Confidence = 0;
  std::string FilePath;
  int64_t LineStart = 0;
  int64_t LineEnd = 0;
  std::string CommitSha;
  std::string Status;
  std::string Lane;
  std::string Validity;
  std::string FixStatus;
  std::string SyncStatus;
  std::string PrStatus;
  std::string PrURL;
  std::string ChangesetID;
  std::string FixChatID;
  std::string DoneSource;
  std::string RecommendedFixRoute;
  std::string FixRouteReason;
  std::string OutdatedReason;
  std::vector<std::string> AllowedTransitions;  // the lanes it may move to next
  MaintainIssueAffordances Affordances;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("displayId", DisplayID);
    field("projectId", ProjectID, cliio::OmitEmpty);
    field("ruleId", RuleID, cliio::OmitEmpty);
    field("scanId", ScanID, cliio::OmitEmpty);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("severity", Severity);
    field("complexityOfFix", ComplexityOfFix, cliio::OmitEmpty);
    field("sizeOfFix", SizeOfFix, cliio::OmitEmpty);
    field("confidence", Confidence, cliio::OmitEmpty);
    field("filePath", FilePath, cliio::OmitEmpty);
    field("lineStart", LineStart, cliio::OmitEmpty);
    field("lineEnd", LineEnd, cliio::OmitEmpty);
    field("commitSha", CommitSha, cliio::OmitEmpty);
    field("status", Status);
    field("lane", Lane, cliio::OmitEmpty);
    field("validity", Validity, cliio::OmitEmpty);
    field("fixStatus", FixStatus, cliio::OmitEmpty);
    field("syncStatus", SyncStatus, cliio::OmitEmpty);
    field("prStatus", PrStatus, cliio::OmitEmpty);
    field("prUrl", PrURL, cliio::OmitEmpty);
    field("changesetId", ChangesetID, cliio::OmitEmpty);
    field("fixChatId", FixChatID, cliio::OmitEmpty);
    field("doneSource", DoneSource, cliio::OmitEmpty);
    field("recommendedFixRoute", RecommendedFixRoute, cliio::OmitEmpty);
    field("fixRouteReason", FixRouteReason, cliio::OmitEmpty);
    field("outdatedReason", OutdatedReason, cliio::OmitEmpty);
    field("allowedTransitions", AllowedTransitions, cliio::OmitEmpty);
    field("affordances", Affordances);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

using PaginatedMaintainIssues = PaginatedMaintain<MaintainIssue>;

// One move on the board.
struct MaintainTransition {
  std::string ID;
  std::string FromLane;
  std::string ToLane;
  std::string Source;
  std::string CreatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("fromLane", FromLane);
    field("toLane", ToLane);
    field("source", Source);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
  }
};

struct PaginatedMaintainTransitions {
  std::vector<MaintainTransition> Transitions;
  int64_t Page = 0;
  int64_t PerPage = 0;
  int64_t Total = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("transitions", Transitions);
    field("page", Page);
    field("perPage", PerPage);
    field("total", Total);
  }
};

// A prompt for an outside coding agent.
struct MaintainPrompt {
  std::string Prompt;
  int64_t IssueCount = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("prompt", Prompt);
    field("issueCount", IssueCount);
  }
};

struct MaintainChat {
  std::string ChatID;
  std::string Status;

  template <class F>
  void JSONFields(F& field) const {
    field("chatId", ChatID);
    field("status", Status);
  }
};

struct DiscoveryFix {
  std::vector<MaintainIssue> Issues;
  std::string DiscoveryRunID;

  template <class F>
  void JSONFields(F& field) const {
    field("issues", Issues);
    field("discoveryRunId", DiscoveryRunID);
  }
};

// One fix attempt of an issue. ListIssueFixRuns leaves ModelID,
// RanOnModelID and AgentRunStatus empty; the commands fill them from the
// fix's chat.
struct MaintainFixRun {
  std::string ID;
  std::string DisplayID;  // FIX-n
  std::string IssueID;
  std::string FixStatus;
  bool IsActive = false;
  std::string Kind;
  std::string ChangesetID;
  std::string DiscoveryRunID;
  std::string ChatID;
  std::string ModelID;
  std::string RanOnModelID;
  std::string AgentRunStatus;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("displayId", DisplayID, cliio::OmitEmpty);
    field("issueId", IssueID, cliio::OmitEmpty);
    field("fixStatus", FixStatus);
    field("isActive", IsActive);
    field("kind", Kind, cliio::OmitEmpty);
    field("changesetId", ChangesetID, cliio::OmitEmpty);
    field("discoveryRunId", DiscoveryRunID, cliio::OmitEmpty);
    field("chatId", ChatID, cliio::OmitEmpty);
    field("modelId", ModelID, cliio::OmitEmpty);
    field("ranOnModelId", RanOnModelID, cliio::OmitEmpty);
    field("agentRunStatus", AgentRunStatus, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

// ---- scans, syncs and rules

struct MaintainScan {
  std::string ID;
  std::string ProjectID;
  std::string ChatID;
  std::string Status;
  std::string Origin;
  std::vector<std::string> RuleIDs;
  std::string ModelID;
  std::string CommitSha;
  int64_t TargetIssueCount = 0;
  // Reported only when the service gives a verdict member (a value or null).
  std::optional<int64_t> IssuesFound;
  // Reported only with a value.
  std::optional<bool> TargetMet;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("projectId", ProjectID);
    field("chatId", ChatID, cliio::OmitEmpty);
    field("status", Status);
    field("origin", Origin, cliio::OmitEmpty);
    field("ruleIds", RuleIDs, cliio::OmitEmpty);
    field("modelId", ModelID, cliio::OmitEmpty);
    field("commitSha", CommitSha, cliio::OmitEmpty);
    field("targetIssueCount", TargetIssueCount, cliio::OmitEmpty);
    field("issuesFound", IssuesFound, cliio::OmitEmpty);
    field("targetMet", TargetMet, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

struct MaintainSync {
  std::string ID;
  std::string ProjectID;
  std::string AgentRunID;
  std::vector<std::string> IssueIDs;
  std::string Status;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("projectId", ProjectID);
    field("agentRunId", AgentRunID, cliio::OmitEmpty);
    field("issueIds", IssueIDs, cliio::OmitEmpty);
    field("status", Status);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

// A project's rule, or a default rule of the catalogue (which fills only
// ID, Name, Description, Category and Tags).
struct MaintainRule {
  std::string ID;
  std::string DisplayID;  // RUL-n
  std::string ProjectID;
  std::string Name;
  std::string Markdown;
  bool IsDraft = false;
  bool IsNew = false;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string Description;
  std::string Category;
  std::vector<std::string> Tags;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("displayId", DisplayID, cliio::OmitEmpty);
    field("projectId", ProjectID, cliio::OmitEmpty);
    field("name", Name);
    field("markdown", Markdown, cliio::OmitEmpty);
    field("isDraft", IsDraft, cliio::OmitEmpty);
    field("isNew", IsNew, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("description", Description, cliio::OmitEmpty);
    field("category", Category, cliio::OmitEmpty);
    field("tags", Tags, cliio::OmitEmpty);
  }
};

using PaginatedMaintainScans = PaginatedMaintain<MaintainScan>;
using PaginatedMaintainSyncs = PaginatedMaintain<MaintainSync>;
using PaginatedMaintainRules = PaginatedMaintain<MaintainRule>;

// ---- display identifiers

// A display identifier's kind ("ISS", "RUL" or "FIX"; RULE reads as RUL)
// and its canonical form ("ISS-143"); both empty when the trimmed text is
// not one.
struct DisplayID {
  std::string Kind;
  std::string ID;
};
DisplayID ParseDisplayID(std::string_view ref);

// The status word of the maintenance chat for a turn state: empty for
// empty, "pending", "in_progress" (running, awaiting_input), "done"
// (success), "failed", "cancelled", else "unknown".
std::string MaintainChatStatusForState(std::string_view state);

}  // namespace corvane
