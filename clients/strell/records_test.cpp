// What the code-project records write: key order, which members appear when
// set, unset or null, constructor defaults, and what reading keeps. Each row
// is a record built in code or read from JSON, and the exact text written.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/strell/api_changesets.h"
#include "clients/strell/api_code_projects.h"
#include "clients/strell/api_context.h"
#include "clients/strell/api_discovery.h"
#include "clients/strell/api_git_authentication.h"
#include "clients/strell/api_logs.h"
#include "clients/strell/api_metrics.h"
#include "clients/strell/api_utilities.h"
#include "clients/strell/api_utils.h"
#include "clients/strell/api_validation_scripts.h"
#include "clients/strell/client.h"
#include "clients/strell/model_body_set_project_auto_sync.h"
#include "clients/strell/model_body_update_process_progress.h"
#include "clients/strell/model_command_iteration_create_request.h"
#include "clients/strell/model_commit_diff_file_change.h"
#include "clients/strell/model_discovery_baseline_coverage.h"
#include "clients/strell/model_discovery_experiment_review_request.h"
#include "clients/strell/model_discovery_generate_experiments_request.h"
#include "clients/strell/model_discovery_next_step_selection.h"
#include "clients/strell/model_discovery_next_steps.h"
#include "clients/strell/model_git_auth_patch_request.h"
#include "clients/strell/model_git_credential_validation_request.h"
#include "clients/strell/model_git_hub_app_key_request.h"
#include "clients/strell/model_git_info.h"
#include "clients/strell/model_metric_create_item.h"
#include "clients/strell/model_metric_pivot_cell.h"
#include "clients/strell/model_metric_update.h"
#include "clients/strell/model_metric_value_bulk_create.h"
#include "clients/strell/model_metric_value_pooled_stats.h"
#include "clients/strell/model_metric_value_stats_compare_request.h"
#include "clients/strell/model_options_inner.h"
#include "clients/strell/model_paginated_skill_response.h"
#include "clients/strell/model_project_file_search_request.h"
#include "clients/strell/model_validation_result_update_request.h"

namespace strell {
namespace {

using lib::base::Result;
using Writer = std::function<Result<std::string>()>;

// A record read from `input` and written again.
template <class T>
Writer Read(std::string input) {
  // The lambda holds its own copy of the text, because the row outlives this call: nothing is
  // parsed until the test invokes the stored writer. The text is a std::string, so the literal
  // passed in need not be tracked further.
  return [input]() -> Result<std::string> {
    T t;
    // The record starts from its default constructor, not from its New function, so a member that
    // the text leaves out shows up as the type's own initial state. That is why reading
    // {"branchName":"b","other":1} below writes no resetCorvaneGitBase, although the New function
    // would set it to true.
    lib::base::Status st = t.UnmarshalJSON(input);
    // A parse failure becomes the result of the row, so the test reports it under the row's name
    // in the same way as a failure to write.
    if (!st.ok()) return st.error();
    return t.MarshalJSON();
  };
}

// A record built by `build` and written.
template <class T>
Writer Built(std::function<T()> build) {
  // The builder runs when the row is tested, not when the table is made. Rows must spell out T, as
  // in Built<GitInfo>, since a lambda argument cannot be deduced as std::function<T()> but does
  // convert to it once T is known.
  return [build]() -> Result<std::string> { return build().MarshalJSON(); };
}

// One row of the table. The name is used only in failure messages, so it should say which rule the
// row pins down. Both char pointers are kept as they are, so they have to point at text that lives
// as long as the table, which the string literals do.
struct Case {
  const char* name;
  Writer write;
  const char* want;
};

// The members are set in an order that differs from the sorted one: owner comes first here, while
// branchUrl comes first in the written text. A writer that followed the order of the calls would
// therefore fail the row. The unset row starts from this record too, so a change here alters two
// expected texts.
GitInfo FullGitInfo() {
  GitInfo g;
  g.SetOwner("o");
  g.SetHost("h");
  g.SetRepo("r");
  g.SetProvider(GitProviderEnum("github"));
  g.SetProtocol("https");
  g.SetBranchUrl("u");
  return g;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays good. The builders in the rows capture nothing, which means they can be stored this long
// without pointing at dead locals.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Shared records and the record rules.
      {"GitInfo with all six members: keys in byte order", Built<GitInfo>(FullGitInfo),
       R"({"branchUrl":"u","host":"h","owner":"o","protocol":"https","provider":"github","repo":"r"})"},
      {"GitInfo provider outside the list is written unchecked", Built<GitInfo>([] {
         // Four members are left untouched and still appear as empty strings, whereas branchUrl,
         // also untouched, does not appear. This shows the two kinds of member: a required one is
         // written whatever it holds, an optional one only after it was set.
         GitInfo g;
         g.SetProvider(GitProviderEnum("foo"));
         return g;
       }),
       R"({"host":"","owner":"","protocol":"","provider":"foo","repo":""})"},
      {"GitInfo branchUrl read as null is written as null",
       Read<GitInfo>(R"({"owner":"o","branchUrl":null})"),
       R"({"branchUrl":null,"host":"","owner":"o","protocol":"","provider":"","repo":""})"},
      {"GitInfo key in other letter case fills the member; unknown keys dropped",
       Read<GitInfo>(R"({"Owner":"o","extra":1})"),
       R"({"host":"","owner":"o","protocol":"","provider":"","repo":""})"},
      {"GitInfo after unsetting branchUrl", Built<GitInfo>([] {
         GitInfo g = FullGitInfo();
         // The record passes through three states: branchUrl holds "u", then an explicit null,
         // then nothing. Null counts as set and would be written as "branchUrl":null, so the unset
         // call has to come last for the key to disappear.
         g.SetBranchUrlNil();
         g.UnsetBranchUrl();
         return g;
       }),
       R"({"host":"h","owner":"o","protocol":"https","provider":"github","repo":"r"})"},
      {"new BodySetProjectAutoSync writes its required boolean",
       Built<BodySetProjectAutoSync>([] { return BodySetProjectAutoSync(); }),
       R"({"enabled":false})"},
      {"progress 0.5", Built<BodyUpdateProcessProgress>([] {
         BodyUpdateProcessProgress b;
         // A fraction is kept as it stands. The next row gives the same floating-point member a
         // whole value, and the text then is 50, not 50.0.
         b.SetProgress(0.5);
         return b;
       }),
       R"({"progress":0.5})"},
      {"progress 50 has no fraction", Built<BodyUpdateProcessProgress>([] {
         BodyUpdateProcessProgress b;
         b.SetProgress(50);
         return b;
       }),
       R"({"progress":50})"},
      {"CommitDiffFileChange without diff; text escapes", Built<CommitDiffFileChange>([] {
         CommitDiffFileChange c;
         c.SetPath("a<b&c>");
         return c;
       }),
       R"({"path":"a\u003cb\u0026c\u003e","status":""})"},
      {"CommitDiffFileChange with an empty diff list", Built<CommitDiffFileChange>([] {
         CommitDiffFileChange c;
         // A list that was set counts as present even when it holds nothing, so [] is written. The
         // row above never sets it and gets no key, and the row below reads a null, which for this
         // member is the same as never set.
         c.SetDiff({});
         return c;
       }),
       R"({"diff":[],"path":"","status":""})"},
      {"CommitDiffFileChange diff read as null stays absent",
       Read<CommitDiffFileChange>(R"({"path":"a","diff":null})"), R"({"path":"a","status":""})"},

      // Git keys and credentials.
      {"AddGitAuthKey without default", Built<AddGitAuthKey>([] {
         GitLabPATAuthParams g;
         // This record becomes the single filled member of the Params union below. Its fields are
         // written directly as the value of params, giving {"token":"t"} with no extra level that
         // names the chosen member.
         g.SetToken("t");
         Params p;
         p.GitLabPATAuthParams = g;
         AddGitAuthKey k;
         k.SetName("k");
         // The type is a separate member that the builder sets by itself; nothing in this row
         // derives it from the union member chosen above. A caller that changes one has to change
         // the other.
         k.SetType(GitAuthTypeEnum("gitlab_pat"));
         k.SetParams(p);
         return k;
       }),
       R"({"name":"k","params":{"token":"t"},"type":"gitlab_pat"})"},
      {"GitAuthPatchRequest default, null name and empty params", Built<GitAuthPatchRequest>([] {
         GitAuthPatchRequest r;
         // Three kinds of presence meet in this record: a plain value, an explicit null for the
         // name, and an empty params that is still written as {}. None of them may be dropped,
         // since a patch with the key absent is a different text.
         r.SetDefault(true);
         r.SetNameNil();
         r.SetParams({});
         return r;
       }),
       R"({"default":true,"name":null,"params":{}})"},
      {"GitHubAppKeyRequest installation 0 without account login",
       Built<GitHubAppKeyRequest>([] { return GitHubAppKeyRequest(); }), R"({"installationId":0})"},
      {"GitCredentialValidationRequest with only a provider",
       Built<GitCredentialValidationRequest>([] {
         GitCredentialValidationRequest r;
         // Here the provider stands alone in the output. In this record the other members are
         // optional, unlike GitInfo, where setting only the provider still writes four empty
         // strings beside it.
         r.SetProvider(GitProviderEnum("github"));
         return r;
       }),
       R"({"provider":"github"})"},
      {"GitAuthKeysModel createdAt read as null",
       Read<GitAuthKeysModel>(R"({"name":"k","userId":"u","type":"github_pat","createdAt":null})"),
       R"({"createdAt":null,"name":"k","type":"github_pat","userId":"u"})"},

      // Projects.
      {"project with name, id and userId only",
       Read<ProjectInfoResponse>(R"({"userId":"u","name":"n","id":"i"})"),
       R"({"id":"i","name":"n","userId":"u"})"},
      {"project gitInfo null; empty filterResults; metadata counters null",
       Read<ProjectInfoResponse>(
           R"({"id":"i","name":"n","userId":"u","gitInfo":null,"filterResults":{},"metadata":{"counters":null}})"),
       R"({"filterResults":{},"gitInfo":null,"id":"i","metadata":{},"name":"n","userId":"u"})"},
      {"project filterResults null is left out",
       Read<ProjectInfoResponse>(R"({"name":"n","filterResults":null})"),
       R"({"id":"","name":"n","userId":""})"},
      {"counters: optional null absent, nullable null kept",
       Read<ProjectCounters>(R"({"discoveries":null,"plans":null,"changesets":0})"),
       R"({"changesets":0,"plans":null})"},
      {"project page without docs, prevPage null",
       Read<PaginatedProjectInfoResponse>(R"({"prevPage":null})"),
       R"({"docs":null,"hasNextPage":false,"hasPrevPage":false,"page":0,"pagingCounter":0,"prevPage":null,"totalDocs":0,"totalPages":0})"},
      {"project page with empty docs",
       Read<PaginatedProjectInfoResponse>(R"({"docs":[],"page":1,"limit":10})"),
       R"({"docs":[],"hasNextPage":false,"hasPrevPage":false,"limit":10,"page":1,"pagingCounter":0,"totalDocs":0,"totalPages":0})"},
      {"file search request: empty globs, null key", Built<ProjectFileSearchRequest>([] {
         ProjectFileSearchRequest r;
         // The empty list and the null both have to survive. With neither call made, the record
         // writes {}, as the next row shows, so presence is tracked apart from the value.
         r.SetIncludeGlobs({});
         r.SetKeyIdNil();
         return r;
       }),
       R"({"includeGlobs":[],"keyId":null})"},
      {"file search request with nothing set",
       Built<ProjectFileSearchRequest>([] { return ProjectFileSearchRequest(); }), "{}"},
      {"ProjectInfoRequest with an empty name",
       Built<ProjectInfoRequest>([] { return NewProjectInfoRequest(""); }), R"({"name":""})"},
      {"ProjectInfoRequest description null", Built<ProjectInfoRequest>([] {
         // The New function takes the required name and the builder then adds a null description.
         // The output puts description before name because keys are sorted, not because of when
         // they were set.
         ProjectInfoRequest r = NewProjectInfoRequest("n");
         r.SetDescriptionNil();
         return r;
       }),
       R"({"description":null,"name":"n"})"},
      {"ProjectPatchRequest with nothing present",
       Built<ProjectPatchRequest>([] { return ProjectPatchRequest(); }), "{}"},
      {"ProjectPatchRequest from its constructor",
       Built<ProjectPatchRequest>(NewProjectPatchRequest), R"({"name":""})"},
      {"ProjectUpdateRequest from its constructor",
       Built<ProjectUpdateRequest>(NewProjectUpdateRequest), R"({"force":false})"},
      {"ProjectUpdateRequest never given force",
       Built<ProjectUpdateRequest>([] { return ProjectUpdateRequest(); }), "{}"},
      {"ResetProjectInfoRequest from its constructor",
       Built<ResetProjectInfoRequest>([] { return NewResetProjectInfoRequest("main"); }),
       R"({"branchName":"main","resetCorvaneGitBase":true})"},
      {"ResetProjectInfoRequest baseSha sent unchecked", Built<ResetProjectInfoRequest>([] {
         ResetProjectInfoRequest r = NewResetProjectInfoRequest("main");
         // The text is passed on as given, although its content is plainly not hexadecimal, so a
         // caller gets no error from writing. The true for resetCorvaneGitBase comes from the New
         // function and is unaffected by this call.
         r.SetBaseSha("not-hex");
         return r;
       }),
       R"({"baseSha":"not-hex","branchName":"main","resetCorvaneGitBase":true})"},
      {"ResetProjectInfoRequest read applies no default",
       Read<ResetProjectInfoRequest>(R"({"branchName":"b","other":1})"), R"({"branchName":"b"})"},

      // Processes and logs.
      {"process status: null status absent, empty details kept",
       Read<ProcessStatusResponse>(R"({"id":"p","type":"t","status":null,"progressDetails":{}})"),
       R"({"id":"p","progressDetails":{},"type":"t"})"},
      {"log batch never given lines",
       Built<LogBatchAdditionRequest>([] { return LogBatchAdditionRequest(); }),
       R"({"logs":null})"},
      {"log batch with an empty list", Built<LogBatchAdditionRequest>([] {
         LogBatchAdditionRequest r;
         // A list set to empty gives [], while the row above, which never sets it, gives null. The
         // key itself is there in both, because logs is required; a reader can still tell the two
         // apart.
         r.SetLogs({});
         return r;
       }),
       R"({"logs":[]})"},
      {"log line with no timestamp writes the zero time",
       Built<LogAdditionRequest>([] { return LogAdditionRequest(); }),
       R"({"level":"","message":"","timestamp":"0001-01-01T00:00:00Z"})"},
      {"log line time keeps its offset and drops trailing zeros",
       Read<LogAdditionRequest>(R"({"message":"m","timestamp":"2024-05-01T10:00:00.500+02:00"})"),
       R"({"level":"","message":"m","timestamp":"2024-05-01T10:00:00.5+02:00"})"},

      // Changesets.
      {"ChangesetCreateRequest read from {}", Read<ChangesetCreateRequest>("{}"), "{}"},
      {"ChangesetCreateRequest from its constructor",
       Built<ChangesetCreateRequest>(NewChangesetCreateRequest),
       R"({"asyncMode":false,"type":"standalone"})"},
      {"ChangesetCreateRequest with a null name only", Built<ChangesetCreateRequest>([] {
         // Built by the default constructor on purpose: the New function would add asyncMode false
         // and type standalone, as the previous row shows. Only the null that is set here may then
         // reach the text.
         ChangesetCreateRequest r;
         r.SetNameNil();
         return r;
       }),
       R"({"name":null})"},
      {"version updatedAt null, isOriginal false",
       Read<ChangesetVersionResponse>(
           R"({"sha":"s","message":"m","author":"a","updatedAt":null,"isOriginal":false})"),
       R"({"author":"a","isOriginal":false,"message":"m","sha":"s","updatedAt":null})"},
      {"ChangesetValidationRequestBody from its constructor",
       Built<ChangesetValidationRequestBody>(NewChangesetValidationRequestBody),
       R"({"evaluationMode":"fixed"})"},
      {"ChangesetValidationRequestBody read from {}", Read<ChangesetValidationRequestBody>("{}"),
       "{}"},
      {"ChangesetValidationRequestBody null user, no evaluation mode",
       Built<ChangesetValidationRequestBody>([] {
         ChangesetValidationRequestBody b;
         // Starting without the New function keeps evaluationMode out of the text. With it,
         // "evaluationMode":"fixed" would stand beside the null user.
         b.SetUserIdNil();
         return b;
       }),
       R"({"userId":null})"},
      {"command iteration index only", Built<CommandIterationCreateRequest>([] {
         CommandIterationCreateRequest r;
         // The index is the one member given, and no null or zero is written for the others. The
         // following row adds a null exit code to the same record for comparison.
         r.SetIndex(3);
         return r;
       }),
       R"({"index":3})"},
      {"command iteration null exit code sorts first", Built<CommandIterationCreateRequest>([] {
         CommandIterationCreateRequest r;
         r.SetIndex(3);
         // The exit code is set after the index but written before it, because e sorts before i.
         // The null must be explicit, since an exit code that was never set leaves no key at all.
         r.SetExitCodeNil();
         return r;
       }),
       R"({"exitCode":null,"index":3})"},
      {"script create with one command", Built<ValidationScriptCreateRequest>([] {
         // Records nest: the command is written by the same rules inside the list, so its keys are
         // sorted too. It was given order first and command second, and the text has command
         // first.
         ValidationScriptCommandRequest c;
         c.SetOrder(1);
         c.SetCommand("make");
         ValidationScriptCreateRequest s;
         s.SetName("build");
         // The kind is wrapped from plain text. It lands between commands and name in the output,
         // again by sorting and not by the order of these calls.
         s.SetKind(ValidationScriptKind("template"));
         s.SetCommands({c});
         return s;
       }),
       R"({"commands":[{"command":"make","order":1}],"kind":"template","name":"build"})"},
      {"script command with all six members", Built<ValidationScriptCommandRequest>([] {
         ValidationScriptCommandRequest c;
         c.SetOrder(2);
         c.SetCommand("bench");
         c.SetCategory(ValidationCommandCategory("benchmark"));
         c.SetMeasureRuntime(true);
         // False is a value like another here and is written. Dropping false members would make
         // this the same as a command whose measureCpu was never set, which the row before shows
         // as an absent key.
         c.SetMeasureCpu(false);
         c.SetMeasureMemory(true);
         return c;
       }),
       R"({"category":"benchmark","command":"bench","measureCpu":false,"measureMemory":true,"measureRuntime":true,"order":2})"},
      {"script update: empty description", Built<ValidationScriptUpdateRequest>([] {
         ValidationScriptUpdateRequest r;
         // An empty string is a real value for an optional member. Together with the next row this
         // gives three distinct updates: "" writes an empty description, null writes null, and no
         // call writes no key.
         r.SetDescription("");
         return r;
       }),
       R"({"description":""})"},
      {"script update: null description", Built<ValidationScriptUpdateRequest>([] {
         ValidationScriptUpdateRequest r;
         r.SetDescriptionNil();
         return r;
       }),
       R"({"description":null})"},
      {"validation result: zero exit code, null runtime", Built<ValidationResultUpdateRequest>([] {
         ValidationResultUpdateRequest r;
         // Zero must appear as "exitCode":0. The row checks it next to a null runtime, so that
         // neither a zero value nor a null is mistaken for a member that was not set.
         r.SetExitCode(0);
         r.SetRuntimeNil();
         r.SetStatus(ExecutionStatusEnum("failed"));
         return r;
       }),
       R"({"exitCode":0,"runtime":null,"status":"failed"})"},
      {"validation result without status",
       Built<ValidationResultUpdateRequest>([] { return ValidationResultUpdateRequest(); }),
       R"({"status":""})"},
      {"download request with nothing set",
       Built<DownloadChangesetVersionRequest>([] { return DownloadChangesetVersionRequest(); }),
       "{}"},
      {"pull-request request without base and provider", Built<CreateGitProviderPRRequest>([] {
         CreateGitProviderPRRequest r;
         // Title, body and head are the required members, which the next row confirms by leaving
         // them out and getting three empty strings. Base and provider are optional and leave no
         // trace when not set.
         r.SetTitle("t");
         r.SetBody("b");
         r.SetHead("h");
         return r;
       }),
       R"({"body":"b","head":"h","title":"t"})"},
      {"pull-request provider written unchecked", Built<CreateGitProviderPRRequest>([] {
         CreateGitProviderPRRequest r;
         // The letter case is kept, so "GitHub" is not folded to the "github" used in other rows.
         // The wrapper carries text and does not compare it with a list when writing.
         r.SetProvider(GitProviderEnum("GitHub"));
         return r;
       }),
       R"({"body":"","head":"","provider":"GitHub","title":""})"},

      // Context, logs and metrics.
      {"page envelope with every member",
       Read<PaginatedSkillResponse>(
           R"({"totalPages":1,"docs":[],"totalDocs":1,"limit":10,"hasPrevPage":false,"hasNextPage":true,"page":1,"pagingCounter":1,"prevPage":null,"nextPage":2})"),
       R"({"docs":[],"hasNextPage":true,"hasPrevPage":false,"limit":10,"nextPage":2,"page":1,"pagingCounter":1,"prevPage":null,"totalDocs":1,"totalPages":1})"},
      {"skill update that only disables", Built<SkillUpdate>([] {
         SkillUpdate s;
         // The update holds a single false. If false were treated as nothing to send, the text
         // would be {} and the update would no longer say that it disables the skill.
         s.SetEnabled(false);
         return s;
       }),
       R"({"enabled":false})"},
      {"skill create with name and body", Built<SkillCreate>([] {
         SkillCreate s;
         s.SetName("Deploy_Runbook");
         s.SetBody("b");
         return s;
       }),
       R"({"body":"b","name":"Deploy_Runbook"})"},
      {"empty instructions upsert",
       Built<AgentInstructionsUpsert>([] { return AgentInstructionsUpsert(); }),
       R"({"body":"","enabled":false})"},
      {"metric update with a null unit", Built<MetricUpdate>([] {
         MetricUpdate u;
         // Null and absent differ for an update: this text names the unit with a null value, while
         // the next row, which does not touch the unit, does not name it.
         u.SetUnitNil();
         return u;
       }),
       R"({"unit":null})"},
      {"metric update aggregator only", Built<MetricUpdate>([] {
         MetricUpdate u;
         u.SetAggregator(MetricAggregator("median"));
         return u;
       }),
       R"({"aggregator":"median"})"},
      {"metric create item name only, null higherIsBetter", Built<MetricCreateItem>([] {
         MetricCreateItem m;
         m.SetName("n");
         // The member takes true, false or null, and the null is written. Since h sorts before n,
         // it comes ahead of the name that was set first.
         m.SetHigherIsBetterNil();
         return m;
       }),
       R"({"higherIsBetter":null,"name":"n"})"},
      {"metric value filter: empty group list", Built<MetricValueFilter>([] {
         MetricValueFilter f;
         // An empty group list is sent as [] and is not the same as a filter without one, which
         // writes {} as the empty filters in the stats compare row do.
         f.SetGroupIds({});
         return f;
       }),
       R"({"groupIds":[]})"},
      {"metric bulk create never given items",
       Built<MetricValueBulkCreate>([] { return MetricValueBulkCreate(); }), R"({"items":null})"},
      {"pooled stats with only required members",
       Built<MetricValuePooledStats>([] { return MetricValuePooledStats(); }),
       R"({"aggregator":"","count":0,"max":0,"mean":0,"metricId":"","min":0,"observationCount":0,"value":0})"},
      {"stats compare request with filters never set",
       Built<MetricValueStatsCompareRequest>([] { return MetricValueStatsCompareRequest(); }),
       R"({"reference":{},"subject":{}})"},
      {"pivot cell with nothing set", Built<MetricPivotCell>([] { return MetricPivotCell(); }),
       R"({"aggregator":"","count":0,"max":0,"mean":0,"metricId":"","min":0,"observationCount":0,"value":0})"},

      // Discovery.
      {"baseline coverage key order", Built<DiscoveryBaselineCoverage>([] {
         DiscoveryBaselineCoverage c;
         // The five members are set in scrambled order and come out sorted. The zero for
         // missingReadings and the false for covered have to be present as well, so the row also
         // guards against dropping zero values.
         c.SetReadings(3);
         c.SetPendingReadings(1);
         c.SetMissingReadings(0);
         c.SetCovered(false);
         c.SetTargetReadings(5);
         return c;
       }),
       R"({"covered":false,"missingReadings":0,"pendingReadings":1,"readings":3,"targetReadings":5})"},
      {"new-run option read through the union",
       Read<OptionsInner>(R"({"taskDescription":"t","numVersions":3,"action":"new_run"})"),
       R"({"action":"new_run","numVersions":3,"taskDescription":"t"})"},
      {"next steps: null selection, options never set", Built<DiscoveryNextSteps>([] {
         DiscoveryNextSteps n;
         // Selected is optional and appears only because of this call. Options was never set
         // either, yet it is written as null, because it is a required list with no value.
         n.SetSelectedNil();
         return n;
       }),
       R"({"options":null,"selected":null})"},
      {"DiscoveryRunCreate from its constructor",
       Built<DiscoveryRunCreate>([] { return NewDiscoveryRunCreate("p"); }),
       R"({"executionMode":"benchmark","mode":"automatic","numVersions":10,"projectId":"p","setup":false})"},
      {"DiscoveryRunCreate with an empty project",
       Built<DiscoveryRunCreate>([] { return NewDiscoveryRunCreate(""); }),
       R"({"executionMode":"benchmark","mode":"automatic","numVersions":10,"projectId":"","setup":false})"},
      {"DiscoveryMetricsRegenerate from its constructor",
       Built<DiscoveryMetricsRegenerate>(NewDiscoveryMetricsRegenerate), R"({"source":"agent"})"},
      {"baseline execute with a null evaluation mode", Built<DiscoveryBaselineExecute>([] {
         DiscoveryBaselineExecute b;
         // The null is written under its key. A default-constructed record without this call would
         // have no evaluationMode to write.
         b.SetEvaluationModeNil();
         return b;
       }),
       R"({"evaluationMode":null})"},
      {"next-step selection 0",
       Built<DiscoveryNextStepSelection>([] { return DiscoveryNextStepSelection(); }),
       R"({"selected":0})"},
      {"metrics-schema update never given a list",
       Built<DiscoveryMetricsSchemaUpdate>([] { return DiscoveryMetricsSchemaUpdate(); }),
       R"({"metricsSchema":null})"},
      {"experiment create without its constructor", Built<DiscoveryExperimentCreate>([] {
         DiscoveryExperimentCreate e;
         // Only the two texts are set and the New function is bypassed.
         // NewDiscoveryExperimentCreate also fills createdBy with "agent" and status with "draft",
         // so those keys must not appear here.
         e.SetTitle("t");
         e.SetHypothesis("h");
         return e;
       }),
       R"({"hypothesis":"h","title":"t"})"},
      {"experiment review request never given ids",
       Built<DiscoveryExperimentReviewRequest>([] { return DiscoveryExperimentReviewRequest(); }),
       R"({"experimentIds":null})"},
      {"generate request: zero count, null source", Built<DiscoveryGenerateExperimentsRequest>([] {
         DiscoveryGenerateExperimentsRequest r;
         r.SetDiscoveryRunId("r");
         r.SetDescription("d");
         // A count of 0 is kept as a number and the source experiment as null. The two texts are
         // there because the expected line covers the whole record.
         r.SetCount(0);
         r.SetSourceExperimentIdNil();
         return r;
       }),
       R"({"count":0,"description":"d","discoveryRunId":"r","sourceExperimentId":null})"},
      {"DiscoveryVersionCreate with an empty experiment",
       Built<DiscoveryVersionCreate>([] { return NewDiscoveryVersionCreate(""); }),
       R"({"createdBy":"agent","experimentId":""})"},
      {"version update with a null score", Built<DiscoveryVersionUpdate>([] {
         DiscoveryVersionUpdate u;
         // The score can be a number or null. Setting null writes the key, so it can be told from
         // an update that leaves the score out.
         u.SetFitnessScoreNil();
         return u;
       }),
       R"({"fitnessScore":null})"},
  };
  return cases;
}

// A row that cannot be written ends the test at once, since there would be no text to compare. A
// row whose text differs is reported and the loop goes on, so one run shows the differences of
// many rows.
TEST(StrellRecords, WrittenText) {
  for (const auto& c : Cases()) {
    Result<std::string> got = c.write();
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    // The comparison is on exact text, so key order, spacing and escapes count; two texts that
    // mean the same JSON can still fail here.
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The counterpart of the table: values for which there is no text to write. Each check looks only
// at whether the write failed, not at the message, so the wording of the error can change freely.
TEST(StrellRecords, WritingFails) {
  BodyUpdateProcessProgress nan;
  // JSON has no way to write a number that is not a number, so writing must fail instead of
  // producing text that a reader would reject.
  nan.SetProgress(std::nan(""));
  EXPECT_FALSE(nan.MarshalJSON().ok());

  // A union with no member cannot be written, nor the record holding it.
  AddGitAuthKey k;
  // The name is set but params keeps its empty union. The union's failure has to travel out
  // through the record that holds it, otherwise a key without credentials would be written.
  k.SetName("k");
  EXPECT_FALSE(k.MarshalJSON().ok());

  DiscoveryNextSteps n;
  // The list holds one element whose union is empty. It is this element that fails, not the list:
  // the table shows that options never set is written as null.
  n.SetOptions({OptionsInner()});
  EXPECT_FALSE(n.MarshalJSON().ok());
}

// The wrapper knows three states, and two of them write the same text. An unset wrapper and one
// that read null both give "null", so the text alone cannot tell them apart; IsSet is what does.
TEST(StrellRecords, NullableWrappers) {
  NullableGitInfo unset;
  EXPECT_EQ(*unset.MarshalJSON(), "null");
  NullableGitInfo fromNull;
  ASSERT_TRUE(fromNull.UnmarshalJSON("null").ok());
  // Reading null counts as setting the wrapper. Get returning a null pointer alongside it means
  // set, but without a value, so callers need to check the pointer even when IsSet is true.
  EXPECT_TRUE(fromNull.IsSet());
  EXPECT_EQ(fromNull.Get(), nullptr);
  EXPECT_EQ(*fromNull.MarshalJSON(), "null");
}

}  // namespace
}  // namespace strell
