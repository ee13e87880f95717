// BackendClient's maintenance board: issues, lanes and fix runs; scans,
// syncs and rules; and the resolution of display identifiers to UUIDs.

#include <algorithm>
#include <limits>

#include "clients/corvane/api_default_rules.h"
#include "clients/corvane/api_issue_scans.h"
#include "clients/corvane/api_issues.h"
#include "clients/corvane/api_rules.h"
#include "clients/corvane/model_create_maintain_chat_request.h"
#include "clients/corvane/model_create_rule_from_markdown_request.h"
#include "clients/corvane/model_update_rule_from_markdown_request.h"
#include "internal/corvane/backend/internal.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/uuid.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

namespace {

// Sets a builder's page and page size when above 0.
template <class R>
R withPaging(R r, int64_t page, int64_t perPage) {
  // Works on any request builder whose Page and PerPage setters return the builder, so the result
  // of each call has to be assigned back to r. A number of 0 or below leaves its parameter out of
  // the request: page 0 with perPage 100 sends a page size and no page number, and the choice of
  // page is left to the server.
  if (page > 0) r = r.Page(toInt32(page));
  if (perPage > 0) r = r.PerPage(toInt32(perPage));
  return r;
}

// Copies flag by flag, without deriving one from another. A flag added to the API type has to be
// added here as well, or it keeps the default that MaintainIssueAffordances gives it.
MaintainIssueAffordances convertIssueAffordances(const corvaneapi::IssueAffordances& a) {
  MaintainIssueAffordances m;
  m.CanFix = a.CanFix;
  m.CanFixAgain = a.CanFixAgain;
  m.CanRetryFix = a.CanRetryFix;
  m.CanFixInDiscovery = a.CanFixInDiscovery;
  m.CanPlanFix = a.CanPlanFix;
  m.CanConfirm = a.CanConfirm;
  m.CanMarkFalsePositive = a.CanMarkFalsePositive;
  m.CanResetTriage = a.CanResetTriage;
  m.CanArchive = a.CanArchive;
  m.CanUnarchive = a.CanUnarchive;
  m.CanResync = a.CanResync;
  m.CanEditSeverity = a.CanEditSeverity;
  m.CanEditComplexity = a.CanEditComplexity;
  return m;
}

// The one conversion for issues, used for single answers, for pages and, through convertIssues,
// for the lists that the fix calls return. Members that the API may send as null go through
// textOf, timestamps through utcTextOrEmpty, and the rest are copied as they come.
MaintainIssue convertMaintainIssue(const corvaneapi::IssueResponse& r) {
  MaintainIssue i;
  i.ID = r.Id;
  i.DisplayID = r.DisplayId;
  i.ProjectID = r.ProjectId;
  i.RuleID = r.RuleId;
  i.ScanID = r.ScanId;
  i.Name = r.Name;
  i.Description = r.Description;
  i.Severity = r.Severity;
  i.ComplexityOfFix = r.ComplexityOfFix;
  i.SizeOfFix = r.SizeOfFix;
  i.Confidence = r.Confidence;
  i.FilePath = r.FilePath;
  i.LineStart = r.LineStart;
  i.LineEnd = r.LineEnd;
  i.CommitSha = r.CommitSha;
  i.Status = r.Status;
  i.Lane = r.Lane;
  i.Validity = r.Validity;
  i.FixStatus = r.FixStatus;
  i.SyncStatus = r.SyncStatus;
  i.PrStatus = textOf(r.PrStatus);
  i.PrURL = textOf(r.PrUrl);
  i.ChangesetID = textOf(r.ChangesetId);
  i.FixChatID = textOf(r.FixChatId);
  i.DoneSource = textOf(r.DoneSource);
  i.RecommendedFixRoute = r.RecommendedFixRoute;
  i.FixRouteReason = textOf(r.FixRouteReason);
  i.OutdatedReason = textOf(r.OutdatedReason);
  // The API list is optional, and dereferencing it when absent would be undefined behaviour. An
  // absent list leaves the member at its default.
  if (r.AllowedTransitions) i.AllowedTransitions = *r.AllowedTransitions;
  i.Affordances = convertIssueAffordances(r.Affordances);
  i.CreatedAt = utcTextOrEmpty(r.CreatedAt);
  i.UpdatedAt = utcTextOrEmpty(r.UpdatedAt);
  return i;
}

// For answers that carry a bare list of issues, as FixIssues and FixIssuesWithDiscovery get. Paged
// answers go through convertPage with the same per-issue conversion, so both give equal records.
std::vector<MaintainIssue> convertIssues(
    const std::optional<std::vector<corvaneapi::IssueResponse>>& list) {
  return convertEach<MaintainIssue>(list, convertMaintainIssue);
}

// Fills the result by position, so the values must stay in the order in which MaintainTransition
// declares its members. Swapping two text members there would still compile and would exchange,
// say, the lanes.
MaintainTransition convertMaintainTransition(const corvaneapi::IssueTransitionResponse& r) {
  return {r.Id, r.FromLane, r.ToLane, r.Source, utcTextOrEmpty(r.CreatedAt)};
}

// ChangesetID, ChatID and DiscoveryRunID are the nullable links of a run and are read through
// textOf; ID, DisplayID and IssueID are plain members of the answer.
MaintainFixRun convertFixRun(const corvaneapi::FixRunResponse& r) {
  MaintainFixRun f;
  f.ID = r.Id;
  f.DisplayID = r.DisplayId;
  f.IssueID = r.IssueId;
  f.FixStatus = r.FixStatus;
  f.IsActive = r.IsActive;
  f.Kind = r.Kind;
  f.ChangesetID = textOf(r.ChangesetId);
  f.ChatID = textOf(r.ChatId);
  f.DiscoveryRunID = textOf(r.DiscoveryRunId);
  f.CreatedAt = utcTextOrEmpty(r.CreatedAt);
  f.UpdatedAt = utcTextOrEmpty(r.UpdatedAt);
  return f;
}

// Besides copying, this keeps apart the states of the scan's verdict: TargetMet may be missing
// from the answer, present but null, or present with a value. IssuesFound and TargetMet are filled
// according to which of these holds.
MaintainScan convertMaintainScan(const corvaneapi::ScanResponse& r) {
  MaintainScan s;
  s.ID = r.Id;
  s.ProjectID = r.ProjectId;
  s.ChatID = textOf(r.ChatId);
  s.Status = r.Status;
  s.Origin = r.Origin;
  if (r.RuleIds) s.RuleIDs = *r.RuleIds;
  s.ModelID = textOf(r.ModelId);
  s.CommitSha = textOf(r.CommitSha);
  // A missing or null target reads as 0, the same number that makes CreateScan send no target.
  s.TargetIssueCount = valueOf<int64_t>(r.TargetIssueCount).value_or(0);
  // The count means something only beside a verdict member, even a null one.
  if (r.TargetMet.IsSet()) s.IssuesFound = r.IssuesFound;
  // Get gives a null pointer when there is no value, so a null verdict leaves TargetMet at its
  // default while IssuesFound is still filled. With a member of false and 3 issues, both are set:
  // IssuesFound is 3 and TargetMet is false.
  if (const bool* met = r.TargetMet.Get()) s.TargetMet = *met;
  s.CreatedAt = utcTextOrEmpty(r.CreatedAt);
  s.UpdatedAt = utcTextOrEmpty(r.UpdatedAt);
  return s;
}

// The issue IDs are copied only when the answer has the list; otherwise IssueIDs keeps its
// default.
MaintainSync convertMaintainSync(const corvaneapi::IssueSyncResponse& r) {
  MaintainSync s;
  s.ID = r.Id;
  s.ProjectID = r.ProjectId;
  s.AgentRunID = r.AgentRunId;
  if (r.IssueIds) s.IssueIDs = *r.IssueIds;
  s.Status = r.Status;
  s.CreatedAt = utcTextOrEmpty(r.CreatedAt);
  s.UpdatedAt = utcTextOrEmpty(r.UpdatedAt);
  return s;
}

// For rules that belong to a project. Description, Category and Tags are not filled here, so a
// caller should not read their defaults as facts about the rule.
MaintainRule convertMaintainRule(const corvaneapi::RuleResponse& r) {
  MaintainRule m;
  m.ID = r.Id;
  m.DisplayID = r.DisplayId;
  m.ProjectID = r.ProjectId;
  m.Name = r.Name;
  m.Markdown = r.Markdown;
  m.IsDraft = r.Metadata.IsDraft;
  m.IsNew = r.Metadata.IsNew;
  m.CreatedAt = utcTextOrEmpty(r.CreatedAt);
  m.UpdatedAt = utcTextOrEmpty(r.UpdatedAt);
  return m;
}

// Shares the result type with project rules but fills another part of it: DisplayID, ProjectID,
// Markdown, the draft and new flags and the timestamps keep their defaults. The ID is that of the
// default rule.
MaintainRule convertDefaultRule(const corvaneapi::DefaultRuleResponse& r) {
  MaintainRule m;
  m.ID = r.Id;
  m.Name = r.Name;
  m.Description = r.Description;
  m.Category = r.Category;
  if (r.Tags) m.Tags = *r.Tags;
  return m;
}

// Words for the resolvers' messages about an identifier of the wrong kind. It expects the
// normalised kinds that ParseDisplayID returns, in which "RULE" has already become "RUL". The
// resolvers reject an empty kind first, so the last line serves only a kind that was added to the
// parser but not here.
std::string displayIDNoun(std::string_view kind) {
  if (kind == "ISS") return "issue";
  if (kind == "RUL") return "rule";
  if (kind == "FIX") return "fix run";
  return "unknown";
}

}  // namespace

// ---- issues

Result<PaginatedMaintainIssues> BackendClient::ListIssues(const Context& ctx,
                                                          const std::string& projectID,
                                                          const ListMaintainIssuesParams& p) {
  // Only builds the request; nothing is sent before Execute. The builder's type is taken with
  // decltype, so the filter table follows whatever type the generated client returns.
  auto r = api().client->IssuesAPI->ListProjectIssues(ctx, projectID);
  struct Filter {
    const std::string& value;
    decltype(r) (decltype(r)::*set)(std::string) const;
  };
  using R = decltype(r);
  // Pairs each text filter with the builder's setter for it. The entries hold references into p,
  // which outlives the table, so no text is copied here. A new filter needs just one more line,
  // provided its setter takes a string and returns the builder like the others.
  const Filter filters[] = {
      {p.DisplayID, &R::DisplayId},
      {p.Search, &R::Search},
      {p.RuleID, &R::RuleId},
      {p.ScanID, &R::ScanId},
      {p.Severity, &R::Severity},
      {p.Status, &R::Status},
      {p.Validity, &R::Validity},
      {p.FixStatus, &R::FixStatus},
      {p.Lane, &R::Lane},
      {p.SyncStatus, &R::SyncStatus},
      {p.ComplexityOfFix, &R::ComplexityOfFix},
      {p.PathPrefix, &R::PathPrefix},
      {p.Sort, &R::Sort},
      {p.SortOrder, &R::SortOrder},
  };
  // The setters are const and return a new builder, so without the assignment a filter would be
  // lost silently. Empty values are skipped: with only DisplayID "ISS-143" given, the loop calls a
  // single setter. Values are passed on unchecked.
  for (const Filter& f : filters) {
    if (!f.value.empty()) r = (r.*f.set)(f.value);
  }
  auto out = withPaging(r, p.Page, p.PerPage).Execute();
  if (out.err) return Errorf("failed to list issues: %w", out.err);
  return convertPage<PaginatedMaintain<MaintainIssue>>(out.answer, convertMaintainIssue);
}

Result<MaintainIssue> BackendClient::GetIssue(const Context& ctx, const std::string& issueID) {
  auto out = api().client->IssuesAPI->GetIssue(ctx, issueID).Execute();
  if (out.err) return Errorf("failed to get issue: %w", out.err);
  return convertOrEmpty<MaintainIssue>(out.answer, convertMaintainIssue);
}

// A partial update: empty members of u are left out of the body, so a caller names just what
// should change. It follows that this call cannot blank a field, because an empty text means "not
// given".
Result<MaintainIssue> BackendClient::UpdateIssue(const Context& ctx, const std::string& issueID,
                                                 const UpdateMaintainIssue& u) {
  corvaneapi::UpdateIssueRequest body;
  setIfNotEmpty(body.Status, u.Status);
  setIfNotEmpty(body.Validity, u.Validity);
  setIfNotEmpty(body.ChangesetId, u.ChangesetID);
  setIfNotEmpty(body.Name, u.Name);
  setIfNotEmpty(body.Severity, u.Severity);
  setIfNotEmpty(body.SizeOfFix, u.SizeOfFix);
  setIfNotEmpty(body.ComplexityOfFix, u.ComplexityOfFix);
  auto out = api()
                 .client->IssuesAPI->UpdateIssue(ctx, issueID)
                 .UpdateIssueRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to update issue: %w", out.err);
  return convertOrEmpty<MaintainIssue>(out.answer, convertMaintainIssue);
}

Result<MaintainIssue> BackendClient::TransitionIssue(const Context& ctx, const std::string& issueID,
                                                     const std::string& toLane,
                                                     const std::string& source) {
  corvaneapi::IssueTransitionRequest body;
  body.ToLane = toLane;
  // Callers that do not say what caused the move get "manual", so the request carries a source
  // either way.
  body.Source = source.empty() ? "manual" : source;
  auto out = api()
                 .client->IssuesAPI->TransitionIssue(ctx, issueID)
                 .IssueTransitionRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to move issue %s to %s: %w", issueID, toLane, out.err);
  return convertOrEmpty<MaintainIssue>(out.answer, convertMaintainIssue);
}

// Builds its page by hand, since this answer keeps its records under Transitions and not in the
// form that convertPage fills. Page, PerPage and Total are passed through for the caller to work
// out whether more follows: with a Total of 45 and 20 per page, page 3 is the last and holds 5.
Result<PaginatedMaintainTransitions> BackendClient::ListIssueTransitions(const Context& ctx,
                                                                         const std::string& issueID,
                                                                         int64_t page,
                                                                         int64_t perPage) {
  auto out = withPaging(api().client->IssuesAPI->ListIssueTransitions(ctx, issueID), page, perPage)
                 .Execute();
  if (out.err) return Errorf("failed to list transitions for issue %s: %w", issueID, out.err);
  PaginatedMaintainTransitions res;
  // No error and no answer counts as an empty page, not as a failure. The check must come before
  // the reads below, which dereference the answer.
  if (!out.answer) return res;
  if (out.answer->Transitions) {
    for (const auto& t : *out.answer->Transitions) {
      res.Transitions.push_back(convertMaintainTransition(t));
    }
  }
  res.Page = out.answer->Page;
  res.PerPage = out.answer->PerPage;
  res.Total = out.answer->Total;
  return res;
}

// The ID list goes into the body as given, also when empty, and must hold UUIDs or whatever else
// the server takes: display identifiers are not resolved here. ResolveIssueIDs does that
// beforehand.
Result<std::vector<MaintainIssue>> BackendClient::FixIssues(
    const Context& ctx, const std::vector<std::string>& issueIDs, const std::string& modelID) {
  corvaneapi::FixIssueRequest body;
  body.IssueIds = issueIDs;
  setIfNotEmpty(body.ModelId, modelID);
  auto out = api().client->IssuesAPI->FixIssues(ctx).FixIssueRequest(std::move(body)).Execute();
  if (out.err) return Errorf("failed to fix issues: %w", out.err);
  if (!out.answer) return std::vector<MaintainIssue>{};
  return convertIssues(out.answer->Issues);
}

Result<DiscoveryFix> BackendClient::FixIssuesWithDiscovery(const Context& ctx,
                                                           const FixInDiscoveryParams& p) {
  corvaneapi::DiscoveryFixRequest body;
  body.IssueIds = p.IssueIDs;
  setIfNotEmpty(body.Focus, p.Focus);
  // Only 0 stands for "not given" here and for Repeats below, unlike the paging numbers and the
  // scan's target, where a negative number is dropped too.
  if (p.NumVersions != 0) body.NumVersions = toInt32(p.NumVersions);
  setIfNotEmpty(body.ExecutionMode, p.ExecutionMode);
  setIfNotEmpty(body.ModelId, p.ModelID);
  setIfNotEmpty(body.RunnerName, p.RunnerName);
  setIfNotEmpty(body.ScriptId, p.ScriptID);
  if (p.Repeats != 0) body.EvaluationRepetitions.Set(toInt32(p.Repeats));
  auto out = api()
                 .client->IssuesAPI->FixIssuesWithDiscovery(ctx)
                 .DiscoveryFixRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to start a discovery fix: %w", out.err);
  // The run's ID and the issues come from the same answer, so without one the caller gets both at
  // their defaults and no error. Code that goes on to follow the run should check DiscoveryRunID
  // first.
  DiscoveryFix fix;
  if (!out.answer) return fix;
  fix.Issues = convertIssues(out.answer->Issues);
  fix.DiscoveryRunID = out.answer->DiscoveryRunId;
  return fix;
}

Result<MaintainPrompt> BackendClient::IssuesPrompt(const Context& ctx, const std::string& projectID,
                                                   const std::vector<std::string>& issueIDs,
                                                   const std::string& target) {
  corvaneapi::IssuePromptRequest body;
  body.IssueIds = issueIDs;
  // Without a target the prompt is asked for as "local_agent".
  body.Target = target.empty() ? "local_agent" : target;
  auto out = api()
                 .client->IssuesAPI->GenerateIssuePrompt(ctx, projectID)
                 .IssuePromptRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to generate issue prompt: %w", out.err);
  if (!out.answer) return MaintainPrompt{};
  // Filled by position, like the chat below: the text first, then the number of issues as the
  // server reports it, which is not compared with the number of IDs sent.
  return MaintainPrompt{out.answer->Prompt, out.answer->IssueCount};
}

Result<MaintainChat> BackendClient::CreateMaintainChat(const Context& ctx,
                                                       const std::string& projectID,
                                                       const CreateMaintainChatParams& p) {
  // Starts from the generated constructor and not from an empty struct, so the defaults it sets
  // stay in place unless overwritten here. AutoStart is fixed to true, and callers have no
  // parameter for it.
  corvaneapi::CreateMaintainChatRequest body = corvaneapi::NewCreateMaintainChatRequest();
  body.AutoStart = true;
  setIfNotEmpty(body.InitialMessage, p.InitialMessage);
  setIfNotEmpty(body.ModelId, p.ModelID);
  auto out = api()
                 .client->IssuesAPI->CreateMaintainChat(ctx, projectID)
                 .CreateMaintainChatRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to create maintain chat: %w", out.err);
  if (!out.answer) return MaintainChat{};
  return MaintainChat{out.answer->ChatId, out.answer->Status};
}

// Reads no paging from the answer and returns the runs in the order in which they arrive. An
// absent answer or an absent list gives an empty vector.
Result<std::vector<MaintainFixRun>> BackendClient::ListIssueFixRuns(const Context& ctx,
                                                                    const std::string& issueID) {
  auto out = api().client->IssuesAPI->ListIssueFixRuns(ctx, issueID).Execute();
  if (out.err) return Errorf("failed to list fix runs: %w", out.err);
  std::vector<MaintainFixRun> runs;
  if (out.answer && out.answer->Runs) {
    for (const auto& r : *out.answer->Runs) runs.push_back(convertFixRun(r));
  }
  return runs;
}

// ---- scans and syncs

Result<MaintainScan> BackendClient::CreateScan(const Context& ctx, const std::string& projectID,
                                               const CreateMaintainScan& s) {
  // Options that were not given stay out of the body, so the server can tell "no rules named" from
  // a list. A TargetIssueCount of 0 or below counts as not given. The caller's Focus travels as
  // UserPrompt, the only member here whose name changes on the way.
  corvaneapi::CreateScanRequest body;
  if (!s.RuleIDs.empty()) body.RuleIds = s.RuleIDs;
  if (s.TargetIssueCount > 0) body.TargetIssueCount.Set(toInt32(s.TargetIssueCount));
  setIfNotEmpty(body.ModelId, s.ModelID);
  setIfNotEmpty(body.CommitSha, s.CommitSha);
  setIfNotEmpty(body.UserPrompt, s.Focus);
  auto out = api()
                 .client->IssueScansAPI->CreateProjectScan(ctx, projectID)
                 .CreateScanRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to create scan: %w", out.err);
  return convertOrEmpty<MaintainScan>(out.answer, convertMaintainScan);
}

Result<MaintainScan> BackendClient::GetScan(const Context& ctx, const std::string& projectID,
                                            const std::string& scanID) {
  auto out = api().client->IssueScansAPI->GetProjectScan(ctx, projectID, scanID).Execute();
  if (out.err) {
    // A 404 may mean an unknown scan or a server without this route, and the status alone cannot
    // tell them apart, so the message names both. It wraps ErrNotFound in place of the client's
    // error, which lets callers test for that one value; other failures keep the original error as
    // their cause.
    if (APIStatusCode(out.err) == 404) {
      return Errorf(
          "%w: scan %s - or this deployment does not serve single-scan reads yet, in which case "
          "use 'maintain scans list'",
          ErrNotFound, scanID);
    }
    return Errorf("failed to fetch scan %s: %w", scanID, out.err);
  }
  return convertOrEmpty<MaintainScan>(out.answer, convertMaintainScan);
}

Result<MaintainScan> BackendClient::CancelScan(const Context& ctx, const std::string& projectID,
                                               const std::string& scanID) {
  // The only request in these operations whose context passes through safeToRepeat. The wrapped
  // context is a temporary used for this call alone, so other requests made with ctx are not
  // affected. Creating calls such as CreateScan pass ctx plain, since sending them twice could
  // create two records.
  auto out = api()
                 .client->IssueScansAPI->CancelProjectScan(safeToRepeat(ctx), projectID, scanID)
                 .Execute();
  if (out.err) {
    if (APIStatusCode(out.err) == 404) {
      return Errorf(
          "%w: scan %s - or this deployment does not serve cancel-by-scan yet, in which case "
          "cancel its chat",
          ErrNotFound, scanID);
    }
    return Errorf("failed to cancel scan %s: %w", scanID, out.err);
  }
  return convertOrEmpty<MaintainScan>(out.answer, convertMaintainScan);
}

// The origin filter has to be applied before withPaging and Execute, and an empty origin lists
// scans without that filter.
Result<PaginatedMaintainScans> BackendClient::ListScans(const Context& ctx,
                                                        const std::string& projectID,
                                                        const std::string& origin, int64_t page,
                                                        int64_t perPage) {
  auto r = api().client->IssueScansAPI->ListProjectScans(ctx, projectID);
  if (!origin.empty()) r = r.Origin(origin);
  auto out = withPaging(r, page, perPage).Execute();
  if (out.err) return Errorf("failed to list scans: %w", out.err);
  return convertPage<PaginatedMaintain<MaintainScan>>(out.answer, convertMaintainScan);
}

Result<MaintainSync> BackendClient::SyncIssues(const Context& ctx, const std::string& projectID,
                                               const std::vector<std::string>& issueIDs) {
  corvaneapi::SyncIssuesRequest body;
  // An empty list is left out and not sent as an empty array, so the request then names no issues
  // at all and the scope is the server's to decide. FixIssues differs: it sends its list in either
  // case.
  if (!issueIDs.empty()) body.IssueIds = issueIDs;
  auto out = api()
                 .client->IssuesAPI->SyncProjectIssues(ctx, projectID)
                 .SyncIssuesRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to sync issues: %w", out.err);
  return convertOrEmpty<MaintainSync>(out.answer, convertMaintainSync);
}

Result<PaginatedMaintainSyncs> BackendClient::ListSyncs(const Context& ctx,
                                                        const std::string& projectID, int64_t page,
                                                        int64_t perPage) {
  auto out =
      withPaging(api().client->IssuesAPI->ListProjectIssueSyncs(ctx, projectID), page, perPage)
          .Execute();
  if (out.err) return Errorf("failed to list issue syncs: %w", out.err);
  return convertPage<PaginatedMaintain<MaintainSync>>(out.answer, convertMaintainSync);
}

// ---- rules

Result<PaginatedMaintainRules> BackendClient::ListRules(const Context& ctx,
                                                        const std::string& projectID, int64_t page,
                                                        int64_t perPage) {
  auto out =
      withPaging(api().client->RulesAPI->ListProjectRules(ctx, projectID), page, perPage).Execute();
  if (out.err) return Errorf("failed to list rules: %w", out.err);
  return convertPage<PaginatedMaintain<MaintainRule>>(out.answer, convertMaintainRule);
}

Result<MaintainRule> BackendClient::CreateRuleFromMarkdown(const Context& ctx,
                                                           const std::string& projectID,
                                                           const std::string& markdown) {
  // The text is sent as it is, without parsing it or checking for an empty one; what the server
  // makes of it comes back as the converted rule.
  auto out =
      api()
          .client->RulesAPI->CreateProjectRuleFromMarkdown(ctx, projectID)
          .CreateRuleFromMarkdownRequest(corvaneapi::NewCreateRuleFromMarkdownRequest(markdown))
          .Execute();
  if (out.err) return Errorf("failed to create rule: %w", out.err);
  return convertOrEmpty<MaintainRule>(out.answer, convertMaintainRule);
}

// Changes the name and nothing else, since no other member of the body is set. The name is set
// directly and not through setIfNotEmpty, so an empty one reaches the server and is not silently
// dropped.
Result<MaintainRule> BackendClient::UpdateRuleName(const Context& ctx, const std::string& projectID,
                                                   const std::string& ruleID,
                                                   const std::string& name) {
  corvaneapi::UpdateRuleRequest body;
  body.Name.Set(name);  // also when empty
  auto out = api()
                 .client->RulesAPI->UpdateProjectRule(ctx, projectID, ruleID)
                 .UpdateRuleRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to update rule: %w", out.err);
  return convertOrEmpty<MaintainRule>(out.answer, convertMaintainRule);
}

Result<MaintainRule> BackendClient::UpdateRuleFromMarkdown(const Context& ctx,
                                                           const std::string& projectID,
                                                           const std::string& ruleID,
                                                           const std::string& markdown) {
  auto out =
      api()
          .client->RulesAPI->UpdateProjectRuleFromMarkdown(ctx, projectID, ruleID)
          .UpdateRuleFromMarkdownRequest(corvaneapi::NewUpdateRuleFromMarkdownRequest(markdown))
          .Execute();
  if (out.err) return Errorf("failed to update rule: %w", out.err);
  return convertOrEmpty<MaintainRule>(out.answer, convertMaintainRule);
}

Result<MaintainRule> BackendClient::GetRule(const Context& ctx, const std::string& projectID,
                                            const std::string& ruleID) {
  auto out = api().client->RulesAPI->GetProjectRule(ctx, projectID, ruleID).Execute();
  if (out.err) return Errorf("failed to get rule %s: %w", ruleID, out.err);
  return convertOrEmpty<MaintainRule>(out.answer, convertMaintainRule);
}

// Has no record to return, so success is a plain Ok. A rule that is already gone gets no special
// treatment: whatever error the client reports is passed on as the cause.
Status BackendClient::DeleteRule(const Context& ctx, const std::string& projectID,
                                 const std::string& ruleID) {
  auto out = api().client->RulesAPI->DeleteProjectRule(ctx, projectID, ruleID).Execute();
  if (out.err) return Errorf("failed to delete rule: %w", out.err);
  return lib::base::Ok();
}

Result<std::vector<MaintainRule>> BackendClient::ImportDefaultRules(
    const Context& ctx, const std::string& projectID,
    const std::vector<std::string>& defaultRuleIDs) {
  corvaneapi::ImportDefaultRulesRequest body;
  // As with syncs, an empty selection is left out of the body rather than sent as an empty list.
  if (!defaultRuleIDs.empty()) body.DefaultRuleIds = defaultRuleIDs;
  auto out = api()
                 .client->RulesAPI->ImportDefaultRules(ctx, projectID)
                 .ImportDefaultRulesRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to import default rules: %w", out.err);
  std::vector<MaintainRule> rules;
  // Only the rules listed under Created are returned, so the result can be shorter than the list
  // asked for. These are project rules by now, hence convertMaintainRule and not the conversion
  // for default rules.
  if (out.answer && out.answer->Created) {
    for (const auto& r : *out.answer->Created) rules.push_back(convertMaintainRule(r));
  }
  return rules;
}

Result<PaginatedMaintainRules> BackendClient::ListDefaultRules(const Context& ctx, int64_t page,
                                                               int64_t perPage) {
  auto out =
      withPaging(api().client->DefaultRulesAPI->ListDefaultRules(ctx), page, perPage).Execute();
  if (out.err) return Errorf("failed to list default rules: %w", out.err);
  return convertPage<PaginatedMaintain<MaintainRule>>(out.answer, convertDefaultRule);
}

// ---- display identifiers to UUIDs

Result<std::string> BackendClient::ResolveIssueID(const Context& ctx, const std::string& projectID,
                                                  const std::string& ref) {
  // UUIDs are tried first because they need neither a project nor a request. The parsed value is
  // written out again, so the result has the library's standard form and not the user's spelling.
  // Whether such an issue exists is not checked here.
  if (auto id = lib::base::UUID::Parse(lib::base::TrimSpace(ref)); id.ok()) return id->String();
  DisplayID d = ParseDisplayID(ref);
  if (d.Kind.empty()) {
    return Errorf("%q is neither an issue UUID nor a display id like ISS-143", ref);
  }
  // The kind is checked before the project, so "rul-7" is reported as a rule id even when no
  // project was given. No request has been sent up to this point.
  if (d.Kind != "ISS") return Errorf("%s is a %s id, not an issue id", ref, displayIDNoun(d.Kind));
  if (lib::base::TrimSpace(projectID).empty()) {
    return Errorf("resolving %s needs a project: pass -p <project-id-or-name>", d.ID);
  }
  // The server does the search, through the DisplayID filter, with the normalised form: " iss-143
  // " is looked up as "ISS-143". Two per page is the smallest size that can tell a single match
  // from several, and the records themselves are not needed beyond that.
  ListMaintainIssuesParams p;
  p.DisplayID = d.ID;
  p.Page = 1;
  p.PerPage = 2;
  auto page = ListIssues(ctx, projectID, p);
  // The causes nest, so a failed lookup reads "failed to look up ISS-143: failed to list issues:
  // ..." and stays distinct from the ErrNotFound of an empty page.
  if (!page.ok()) return Errorf("failed to look up %s: %w", d.ID, page.error());
  if (page->Docs.empty()) return Errorf("%w: no issue %s in this project", ErrNotFound, d.ID);
  // Refuses to choose between several matches, because the caller may go on to change the issue
  // and the first one could be the wrong one.
  if (page->Docs.size() > 1) {
    return Errorf("%s matched %d issues; use the UUID", d.ID, page->Docs.size());
  }
  return page->Docs.front().ID;
}

Result<std::vector<std::string>> BackendClient::ResolveIssueIDs(
    const Context& ctx, const std::string& projectID, const std::vector<std::string>& refs) {
  std::vector<std::string> ids;
  ids.reserve(refs.size());
  // TRY returns at the first reference that fails, and the IDs resolved so far are dropped, so a
  // caller gets either the full list or an error. Order and duplicates are kept: result n belongs
  // to refs[n]. Each display identifier costs one request, a UUID none.
  for (const std::string& ref : refs) ids.push_back(TRY(ResolveIssueID(ctx, projectID, ref)));
  return ids;
}

Result<std::string> BackendClient::ResolveRuleID(const Context& ctx, const std::string& projectID,
                                                 const std::string& ref) {
  std::string trimmed = lib::base::TrimSpace(ref);
  // Returns the user's spelling, trimmed but not rewritten, where ResolveIssueID returns the
  // standard form. Compare the two kinds of result with that in mind.
  if (isUUID(trimmed)) return trimmed;
  DisplayID d = ParseDisplayID(ref);
  if (d.Kind.empty()) return Errorf("%q is neither a rule UUID nor a display id like RUL-7", ref);
  if (d.Kind != "RUL") return Errorf("%s is a %s id, not a rule id", ref, displayIDNoun(d.Kind));
  // ListRules has no filter for display identifiers, so the rules are read page by page until one
  // matches. The walk object lives across the whole loop because it is shown every page in turn.
  PageWalk walk("rules");
  for (int64_t page = 1;; ++page) {
    auto rules = ListRules(ctx, projectID, page, 100);
    if (!rules.ok()) return Errorf("failed to look up %s: %w", d.ID, rules.error());
    // The walk gets the page number that the server reports, or the requested one when the server
    // gives none, and an empty cursor since this list is paged by number. It runs before the rules
    // are searched, and its error ends the loop, which has no limit of its own.
    if (auto st = walk.Page(rules->Page > 0 ? rules->Page : page, "", rules->Docs); !st.ok()) {
      return Errorf("failed to look up %s: %w", d.ID, st.error());
    }
    for (const MaintainRule& r : rules->Docs) {
      // Letter case is ignored because only the user's side was put into upper case. The digits
      // are compared as text, so "RUL-07" does not match "RUL-7".
      if (lib::base::EqualFold(r.DisplayID, d.ID)) return r.ID;
    }
    // An empty page ends the search even when the server says that more follow; otherwise the loop
    // would go on asking. With 250 rules at 100 per page, a missing identifier takes three
    // requests.
    if (!rules->HasNextPage || rules->Docs.empty()) break;
  }
  // Reached only once the pages have run out without a match. A failed request or walk returns
  // earlier with its own cause, so ErrNotFound here means that the search was completed.
  return Errorf("%w: no rule %s in this project", ErrNotFound, d.ID);
}

}  // namespace corvane
