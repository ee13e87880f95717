// Agent records and tool-call data: the unions that route them, the exact
// bytes they write, what the facade sends, and the recursive run tree.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <gtest/gtest.h>

#include "clients/corvane/model_acp_coder_request.h"
#include "clients/corvane/model_agent_chain_link_response.h"
#include "clients/corvane/model_agent_input_types.h"
#include "clients/corvane/model_agent_run_list_response.h"
#include "clients/corvane/model_agent_run_response.h"
#include "clients/corvane/model_agent_run_tree_node_response.h"
#include "clients/corvane/model_any_interrupt_end_data.h"
#include "clients/corvane/model_any_interrupt_start_data.h"
#include "clients/corvane/model_any_resume.h"
#include "clients/corvane/model_any_tool_end.h"
#include "clients/corvane/model_any_tool_end_any_of.h"
#include "clients/corvane/model_any_tool_start.h"
#include "clients/corvane/model_any_tool_start_any_of.h"
#include "clients/corvane/model_assistant_delta_event.h"
#include "clients/corvane/model_assistant_end_payload.h"
#include "clients/corvane/model_assistant_start_event.h"
#include "clients/corvane/model_bundled_answer.h"
#include "clients/corvane/model_changeset_coder_request.h"
#include "clients/corvane/model_changeset_row.h"
#include "clients/corvane/model_changeset_validation.h"
#include "clients/corvane/model_chat_agent_request.h"
#include "clients/corvane/model_chat_config.h"
#include "clients/corvane/model_chat_response.h"
#include "clients/corvane/model_chat_state_count.h"
#include "clients/corvane/model_chat_summary_response.h"
#include "clients/corvane/model_command_log.h"
#include "clients/corvane/model_continue_run_card.h"
#include "clients/corvane/model_create_agent_run_request.h"
#include "clients/corvane/model_create_chat_request.h"
#include "clients/corvane/model_delete_rule_interrupt_end.h"
#include "clients/corvane/model_delete_rule_interrupt_start.h"
#include "clients/corvane/model_discovery_approval_interrupt_start.h"
#include "clients/corvane/model_discovery_chat_config.h"
#include "clients/corvane/model_discovery_request.h"
#include "clients/corvane/model_discovery_settings.h"
#include "clients/corvane/model_edit_rule_interrupt_end.h"
#include "clients/corvane/model_error_details.h"
#include "clients/corvane/model_global_chat_config.h"
#include "clients/corvane/model_input_file_part.h"
#include "clients/corvane/model_interrupt_end_payload.h"
#include "clients/corvane/model_interrupt_start_payload.h"
#include "clients/corvane/model_issue_coder_request.h"
#include "clients/corvane/model_maintain_request.h"
#include "clients/corvane/model_mcp_selection.h"
#include "clients/corvane/model_mcp_selection_update.h"
#include "clients/corvane/model_model_changed_payload.h"
#include "clients/corvane/model_options_bundle_interrupt_end.h"
#include "clients/corvane/model_options_bundle_interrupt_start.h"
#include "clients/corvane/model_paginated_chat_response.h"
#include "clients/corvane/model_paginated_event_response.h"
#include "clients/corvane/model_planning_request.h"
#include "clients/corvane/model_process_start_response.h"
#include "clients/corvane/model_project_chat_config.h"
#include "clients/corvane/model_revuz_coder_request.h"
#include "clients/corvane/model_scan_v_2_request.h"
#include "clients/corvane/model_session_end_payload.h"
#include "clients/corvane/model_session_start_event.h"
#include "clients/corvane/model_start_discovery_fix_interrupt_start.h"
#include "clients/corvane/model_start_fix_interrupt_end.h"
#include "clients/corvane/model_start_fix_issue_item.h"
#include "clients/corvane/model_start_scan_interrupt_end.h"
#include "clients/corvane/model_stream_chat_events_200_response.h"
#include "clients/corvane/model_stream_chat_events_200_response_any_of.h"
#include "clients/corvane/model_task_completed_payload.h"
#include "clients/corvane/model_task_started_payload.h"
#include "clients/corvane/model_tool_end_event.h"
#include "clients/corvane/model_tool_end_payload.h"
#include "clients/corvane/model_tool_start_payload.h"
#include "clients/corvane/model_tool_update_payload.h"
#include "clients/corvane/model_unknown_event.h"
#include "clients/corvane/model_unknown_task_request.h"
#include "clients/corvane/model_unknown_tool_end_data.h"
#include "clients/corvane/model_unknown_tool_start_data.h"
#include "clients/corvane/model_update_agent_run_request.h"
#include "clients/corvane/model_update_chat_request.h"
#include "clients/corvane/model_user_payload.h"
#include "clients/corvane/model_user_prompt.h"
#include "clients/corvane/model_user_response_data.h"
#include "clients/corvane/model_user_response_request.h"
#include "clients/corvane/model_validation_command.h"

namespace corvaneapi {
namespace {

// The record a one-of holds, by its type name, or "" for none.
template <class OneOf>
std::string HeldName(const OneOf& u) {
  // Visiting the variant lets one helper serve the tool, event and interrupt unions alike. The
  // generic lambda is instantiated once per alternative, so a newly added record type needs no
  // change here as long as it has a kTypeName.
  return std::visit(
      [](auto p) -> std::string {
        // The empty alternative is not a pointer and cannot be dereferenced, so the choice has to
        // be made at compile time. With a plain if, the branch below would have to compile for
        // std::monostate too.
        if constexpr (std::is_same_v<decltype(p), std::monostate>) {
          return "";
        } else {
          // Strips any qualifier up to the last dot: "a.b.Name" gives "Name". For a name without a
          // dot, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name.
          std::string_view n = std::remove_cvref_t<decltype(*p)>::kTypeName;
          return std::string(n.substr(n.rfind('.') + 1));
        }
      },
      u.GetActualInstance());
}

// Reads `input` as T and writes it back; the error texts name the step.
template <class T>
std::string Reencode(std::string_view input) {
  // Starts from a default-constructed record, so a required member that the input leaves out shows
  // up in the result with its default value. Many expected texts below rely on this, such as
  // "startLine":0.
  T v;
  auto st = v.UnmarshalJSON(input);
  // Only the decode step carries its detail. A failed write yields one fixed text, so a row that
  // expects "encode error" can be compared whole, while a decode row can pin as much of the
  // message as it wants.
  if (!st.ok()) return "decode error: " + st.error().Text();
  auto out = v.MarshalJSON();
  if (!out.ok()) return "encode error";
  return *out;
}

// The counterpart of Reencode for records built with setters or constructors: nothing is parsed
// first, so the text shows exactly which members count as set. A refused write becomes the same
// fixed "encode error".
template <class T>
std::string Encode(const T& v) {
  auto out = v.MarshalJSON();
  return out.ok() ? *out : "encode error";
}

// One row of an exact-bytes table. `got` is computed while the table is being initialised, so
// every conversion in a table has already run before ExpectOracles compares the first row.
struct Oracle {
  // Printed when the row fails. The loop reports no index, so this text is what tells one row from
  // another.
  const char* what;
  std::string got;
  // Either the whole expected text or, when it begins with "decode error", just the start of it.
  const char* want;
};

// Taking the array by reference lets N be deduced, so a table can grow without a separate count.
// The checks are EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
template <std::size_t N>
void ExpectOracles(const Oracle (&cases)[N]) {
  // Rows are independent here: their results are finished strings, so their order matters only for
  // the failure output.
  for (const Oracle& c : cases) {
    std::string_view want = c.want;
    // "decode error" is 12 characters long. A row wanting "decode error: " is therefore matched on
    // its 14 characters, and one that spells out the union's message is matched on all of that.
    // substr clamps to the length, so a shorter `got` fails the comparison instead of throwing.
    if (want.substr(0, 12) == "decode error") {
      // Only the start of a decode error is ours; the rest is the reader's.
      EXPECT_EQ(c.got.substr(0, want.size()), want) << c.what;
    } else {
      // "encode error" also lands here, since it does not start with "decode error". It has to
      // match in full, like ordinary JSON.
      EXPECT_EQ(c.got, want) << c.what;
    }
  }
}

// ---- tool-call data

// What a tool-data any-of holds after reading `input`: the typed record's
// name, the catch-all record's name, "" for nothing, or the error.
template <class AnyOf>
std::string Route(std::string_view input) {
  // A new union for every call, so nothing held from an earlier input can be mistaken for the
  // result of this one.
  AnyOf u;
  auto st = u.UnmarshalJSON(input);
  if (!st.ok()) return "error: " + st.error().Text();
  // The start and end unions have differently named members, so the branch must be discarded at
  // compile time. Any type other than AnyToolStart takes the else branch and needs the members of
  // AnyToolEnd.
  if constexpr (std::is_same_v<AnyOf, AnyToolStart>) {
    // The typed slot is asked first, so a typed record is reported even if the catch-all were
    // filled as well. The name comes from the inner one-of, which gives "" if it holds nothing.
    if (u.AnyToolStartAnyOf) return HeldName(*u.AnyToolStartAnyOf);
    if (u.UnknownToolStartData) return "UnknownToolStartData";
  } else {
    // Same order as for start data: typed record first, then the catch-all. Changing the order
    // would change what is reported if both slots were filled.
    if (u.AnyToolEndAnyOf) return HeldName(*u.AnyToolEndAnyOf);
    if (u.UnknownToolEndData) return "UnknownToolEndData";
  }
  // Reached when reading succeeded but filled neither slot. The input null does this, which is why
  // the table of odd inputs expects "" for it and not an error.
  return "";
}

// The smallest object that can be routed: it holds the discriminator and nothing else. The type is
// inserted without escaping, so it must not contain quotes or backslashes; the names in the tool
// table are plain letters and digits.
std::string OnlyToolType(std::string_view type) {
  return "{\"toolType\":\"" + std::string(type) + "\"}";
}

// Every tool type, in byte order, with its typed start and end records.
const struct {
  // The exact discriminator text, including letter case. It also becomes the whole input of the
  // row, by way of OnlyToolType.
  const char* toolType;
  // An empty text means that this tool type has no typed start record and must reach the
  // catch-all. For example, "changesetDiff" has "" here but a typed record for its end.
  const char* start;
  // Same convention as for the start. Four rows are empty on both sides: "options", "planEdit",
  // "planSave" and "unknown".
  const char* end;
} kToolTable[] = {
    {"changesetDiff", "", "ChangesetDiffEndData"},
    {"checkRunners", "CheckRunnersStartData", "CheckRunnersEndData"},
    {"compact", "CompactStartData", "CompactEndData"},
    {"compareValidationMetrics", "CompareValidationMetricsStartData",
     "CompareValidationMetricsEndData"},
    {"createScript", "CreateScriptStartData", "CreateScriptEndData"},
    {"discoveryFinish", "DiscoveryFinishStartData", "DiscoveryFinishEndData"},
    {"discoveryFixCreate", "DiscoveryFixCreateStartData", "DiscoveryFixCreateEndData"},
    {"editRule", "RuleEditStartData", "RuleEditEndData"},
    {"editScript", "EditScriptStartData", "EditScriptEndData"},
    {"fileAdd", "FileAddStartData", "FileAddEndData"},
    {"fileDelete", "FileDeleteStartData", "FileDeleteEndData"},
    {"fileEdit", "FileEditStartData", "FileEditEndData"},
    {"fileList", "FileListStartData", ""},
    {"fileRead", "FileReadStartData", "FileReadEndData"},
    {"fileSearch", "FileSearchStartData", ""},
    {"finish", "FinishStartData", ""},
    {"fixCreate", "FixCreateStartData", "FixCreateEndData"},
    {"gitDiff", "GitDiffStartData", "GitDiffEndData"},
    {"issueAdd", "IssueAddStartData", "IssueAddEndData"},
    {"issueArchive", "IssueArchiveStartData", "IssueArchiveEndData"},
    {"issueList", "IssueListStartData", "IssueListEndData"},
    {"issueRead", "IssueReadStartData", "IssueReadEndData"},
    {"issueSummary", "", "IssueSummaryEndData"},
    {"listChangesets", "ListChangesetsStartData", "ListChangesetsEndData"},
    {"listScripts", "", "ListScriptsEndData"},
    {"listValidations", "ListValidationsStartData", "ListValidationsEndData"},
    {"machineInfo", "", "MachineInfoEndData"},
    {"mcp", "McpCallStartData", "McpCallEndData"},
    {"options", "", ""},
    {"pastDiscoveryList", "", "PastDiscoveryListEndData"},
    {"pastDiscoveryRead", "PastDiscoveryReadStartData", "PastDiscoveryReadEndData"},
    {"planEdit", "", ""},
    {"planSave", "", ""},
    {"prContent", "PRContentStartData", "PRContentEndData"},
    {"prdEdit", "", "PrdEditEndData"},
    {"projectSummary", "", "ProjectSummaryEndData"},
    {"ruleAdd", "RuleAddStartData", "RuleAddEndData"},
    {"ruleDelete", "RuleDeleteStartData", "RuleDeleteEndData"},
    {"ruleImport", "RuleImportStartData", "RuleImportEndData"},
    {"ruleList", "RuleListStartData", "RuleListEndData"},
    {"ruleRead", "RuleReadStartData", "RuleReadEndData"},
    {"runScript", "RunScriptStartData", "RunScriptEndData"},
    {"scanCreate", "ScanCreateStartData", "ScanCreateEndData"},
    {"scanStart", "", "ScanStartEndData"},
    {"scanV2Start", "", "ScanV2StartEndData"},
    {"scanV2Summary", "", "ScanV2SummaryEndData"},
    {"skillList", "SkillListStartData", ""},
    {"skillRead", "SkillReadStartData", ""},
    {"submitReview", "SubmitReviewStartData", ""},
    {"suggestBuildPlan", "", "SuggestBuildPlanEndData"},
    {"suggestCoding", "", "SuggestCodingEndData"},
    {"suggestCommands", "", "SuggestCommandsEndData"},
    {"suggestDiscovery", "", "SuggestDiscoveryEndData"},
    {"suggestDiscoverySettings", "", "SuggestDiscoverySettingsEndData"},
    {"suggestNavigation", "", "SuggestNavigationEndData"},
    {"suggestPlanning", "", "SuggestPlanningEndData"},
    {"suggestPullRequest", "", "SuggestPullRequestEndData"},
    {"think", "ThinkStartData", ""},
    {"todo", "", "TodoEndData"},
    {"unknown", "", ""},
    {"viewValidationLogs", "ViewValidationLogsStartData", "ViewValidationLogsEndData"},
    {"viewValidationMetrics", "ViewValidationMetricsStartData", "ViewValidationMetricsEndData"},
};

// Sends each table row through both unions with the discriminator as the only key. That works for
// typed records because missing members take defaults, so the routing is tested apart from any
// record's contents.
TEST(ToolUnions, EveryToolTypeReachesItsRecord) {
  // Counted while looping, so that the totals at the end check the table itself as well as the
  // unions.
  int starts = 0, ends = 0, rows = 0;
  for (const auto& row : kToolTable) {
    ++rows;
    const std::string input = OnlyToolType(row.toolType);
    // Turns the table's empty cell into the name that Route reports for the catch-all, so both
    // kinds of row share one comparison. Testing the first character is enough to tell an empty
    // cell.
    const std::string start = *row.start ? row.start : "UnknownToolStartData";
    const std::string end = *row.end ? row.end : "UnknownToolEndData";
    // The comparison adds 1 for a filled cell and 0 for an empty one.
    starts += *row.start != 0;
    ends += *row.end != 0;
    EXPECT_EQ(Route<AnyToolStart>(input), start) << input;
    EXPECT_EQ(Route<AnyToolEnd>(input), end) << input;
  }
  // These totals guard the table: a deleted row, or a typed name blanked to silence a failure,
  // would otherwise pass unnoticed. Adding a tool type means raising the row count and the count
  // of each side that has a record.
  EXPECT_EQ(rows, 62);
  // 62 rows less the 23 without a start record.
  EXPECT_EQ(starts, 39);
  // 62 rows less the 11 without an end record.
  EXPECT_EQ(ends, 51);
}

// Covers what the table of known types cannot: a discriminator that is missing, null, of the wrong
// kind or in the wrong letter case, and input that is no object at all. The possible outcomes are
// a typed record, the catch-all, an error or nothing.
TEST(ToolUnions, RoutingOfOddInputs) {
  // One input with two expectations, because the same text can be typed on one side and untyped on
  // the other, as "think" is.
  struct Case {
    const char* input;
    const char* start;
    const char* end;
  };
  // The message names the union and none of the input, so every refused input of one union shares
  // the same text.
  const char* kStartFail = "error: data failed to match schemas in anyOf(AnyToolStart)";
  const char* kEndFail = "error: data failed to match schemas in anyOf(AnyToolEnd)";
  // Mind the line between catch-all and failure. {"toolType":null,"path":"a.txt"} is kept because
  // a key remains besides the null tool type, while {"toolType":null} and {} leave nothing to keep
  // and are refused. A tool type that is a number, a boolean or a list is refused even when other
  // keys are present.
  const Case cases[] = {
      // The three tool types whose records are not named after them.
      {R"({"toolType":"editRule","ruleId":"r1"})", "RuleEditStartData", "RuleEditEndData"},
      {R"({"toolType":"mcp"})", "McpCallStartData", "McpCallEndData"},
      {R"({"toolType":"prContent"})", "PRContentStartData", "PRContentEndData"},
      // "think" has start data only.
      {R"({"toolType":"think","thought":"hm"})", "ThinkStartData", "UnknownToolEndData"},
      // Letter case counts.
      {R"({"toolType":"FileRead","path":"a"})", "UnknownToolStartData", "UnknownToolEndData"},
      {R"({"toolType":"fileread"})", "UnknownToolStartData", "UnknownToolEndData"},
      {R"({"toolType":"noSuchTool","x":1})", "UnknownToolStartData", "UnknownToolEndData"},
      {R"({"path":"a.txt"})", "UnknownToolStartData", "UnknownToolEndData"},
      {R"({"toolType":null,"path":"a.txt"})", "UnknownToolStartData", "UnknownToolEndData"},
      // A typed record that does not fit falls to the catch-all record.
      {R"({"toolType":"fileRead","startLine":"ten"})", "UnknownToolStartData",
       "UnknownToolEndData"},
      {"{}", kStartFail, kEndFail},
      {R"({"toolType":null})", kStartFail, kEndFail},
      {R"({"toolType":5,"path":"a"})", kStartFail, kEndFail},
      {R"({"toolType":true})", kStartFail, kEndFail},
      {R"({"toolType":["fileRead"]})", kStartFail, kEndFail},
      {R"([{"toolType":"fileRead"}])", kStartFail, kEndFail},
      {"[]", kStartFail, kEndFail},
      {R"("fileRead")", kStartFail, kEndFail},
      {"7", kStartFail, kEndFail},
      {"null", "", ""},
  };
  // The input is printed as the label, since the rows carry no name of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(Route<AnyToolStart>(c.input), c.start) << c.input;
    EXPECT_EQ(Route<AnyToolEnd>(c.input), c.end) << c.input;
  }
}

// The inner one-of is stricter and quieter than the any-of around it. It has no catch-all, so an
// unknown type reads without error and leaves it empty, while a known type whose record does not
// fit is an error that names the record.
TEST(ToolUnions, OneOfAloneReportsItsOwnErrors) {
  struct Case {
    const char* input;
    const char* want;  // held record, "" for none, or the error
  };
  // Compare {"toolType":7} and {} with the previous test: here both succeed and hold nothing, and
  // it is the surrounding any-of that turns them into a failure. Only input that is no object, and
  // not null, fails the discriminator lookup itself.
  const Case cases[] = {
      {R"({"toolType":"fileRead","path":"a","startLine":1})", "FileReadStartData"},
      {R"({"toolType":"think"})", "ThinkStartData"},
      {R"({"toolType":"FileRead"})", ""},
      {R"({"toolType":7})", ""},
      {"{}", ""},
      {"null", ""},
      {"[]", "error: failed to unmarshal JSON into map for the discriminator lookup"},
      {R"("fileRead")", "error: failed to unmarshal JSON into map for the discriminator lookup"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that an expected "" means this input filled nothing, not that an
    // earlier one was cleared.
    AnyToolStartAnyOf u;
    auto st = u.UnmarshalJSON(c.input);
    // HeldName is asked only after a successful read, so an error text can never be confused with
    // a record name.
    EXPECT_EQ(st.ok() ? HeldName(u) : "error: " + st.error().Text(), c.want) << c.input;
  }

  // The discriminator is known but startLine is a text, so the chosen record itself refuses the
  // input. Through the any-of the same input ends in the catch-all, which hides this error; here
  // it can be seen.
  AnyToolStartAnyOf u;
  auto st = u.UnmarshalJSON(R"({"toolType":"fileRead","startLine":"ten"})");
  ASSERT_FALSE(st.ok());
  // rfind with position 0 can match only at the very start, so a result of 0 means "starts with".
  // The reader's own wording after the colon is left open.
  EXPECT_EQ(
      st.error().Text().rfind("failed to unmarshal AnyToolStartAnyOf as FileReadStartData: ", 0),
      0u)
      << st.error().Text();
  // A failed read must not leave a half-read record behind, or a caller that looks at the union
  // next would take it for a valid one.
  EXPECT_TRUE(u.IsEmpty());

  // The same check on the end side, with a text where gitDiff end data expects something else for
  // its files. The status variable is reused; the union is new.
  AnyToolEndAnyOf e;
  st = e.UnmarshalJSON(R"({"toolType":"gitDiff","files":"none"})");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text().rfind("failed to unmarshal AnyToolEndAnyOf as GitDiffEndData: ", 0),
            0u)
      << st.error().Text();
}

TEST(ToolUnions, BytesWrittenBack) {
  // The two kinds of record differ in what survives a round trip. The catch-all keeps unknown keys
  // and values of any kind, though 1.50 becomes 1.5 and a null tool type disappears. A typed
  // record drops unknown keys and adds its required members, so {"toolType":"fileRead","extra":1}
  // loses "extra" and gains two zeros.
  const Oracle cases[] = {
      {"catch-all keeps every key, sorted",
       Reencode<AnyToolStart>(R"({"toolType":"noSuchTool","path":"a.txt","limit":10})"),
       R"({"limit":10,"path":"a.txt","toolType":"noSuchTool"})"},
      {"catch-all record alone",
       Reencode<UnknownToolStartData>(R"({"toolType":"fileRead","path":"a","limit":10})"),
       R"({"limit":10,"path":"a","toolType":"fileRead"})"},
      {"catch-all keeps values of every kind",
       Reencode<UnknownToolEndData>(
           R"({"toolType":"think","b":true,"n":1.50,"o":{"z":1,"a":[null]},"s":"<&>"})"),
       R"({"b":true,"n":1.5,"o":{"a":[null],"z":1},"s":"\u003c\u0026\u003e","toolType":"think"})"},
      {"catch-all without a tool type", Reencode<UnknownToolEndData>(R"({"toolType":null,"x":1})"),
       R"({"x":1})"},
      {"catch-all from {}", Reencode<UnknownToolStartData>("{}"), "{}"},
      {"catch-all with a numeric tool type", Reencode<UnknownToolStartData>(R"({"toolType":1})"),
       "decode error"},
      {"typed record drops unknown keys",
       Reencode<AnyToolEnd>(R"({"toolType":"fileRead","extra":1})"),
       R"({"endLine":0,"startLine":0,"toolType":"fileRead"})"},
      {"list changesets start data", Reencode<AnyToolStart>(R"({"toolType":"listChangesets"})"),
       R"({"limit":0,"toolType":"listChangesets"})"},
      {"finish start data with a null reason",
       Reencode<AnyToolStart>(R"({"toolType":"finish","reason":null})"),
       R"({"reason":null,"toolType":"finish"})"},
      {"discovery fix create end data",
       Reencode<AnyToolEnd>(R"({"toolType":"discoveryFixCreate"})"),
       R"({"numVersions":0,"toolType":"discoveryFixCreate"})"},
      {"check runners end data without runners",
       Reencode<AnyToolEnd>(R"({"toolType":"checkRunners"})"),
       R"({"runners":null,"toolType":"checkRunners"})"},
      {"suggest planning end data, every member",
       Reencode<AnyToolEnd>(
           R"({"toolType":"suggestPlanning","rationale":"r","mdFallback":"m","description":"d","ctaLabel":"c"})"),
       R"({"ctaLabel":"c","description":"d","mdFallback":"m","rationale":"r","toolType":"suggestPlanning"})"},
      {"nullable wrapper from null", Reencode<NullableAnyToolEnd>("null"), "null"},
  };
  ExpectOracles(cases);
}

// Looks at single records without a union around them, chiefly at the difference between a member
// that is missing, null or set to an empty value.
TEST(ToolRecords, BytesOfSingleRecords) {
  FileListStartData pattern;
  // Set and then unset: the second call must take the member back to missing, so the result has no
  // "pattern" key at all.
  pattern.SetPattern("*.go");
  pattern.UnsetPattern();
  FileListStartData nullPattern;
  // An explicit null is a third state beside set and unset, and it is written as "pattern":null.
  nullPattern.SetPatternNil();
  UnknownToolEndData replaced;
  replaced.SetToolType("think");
  replaced.AdditionalProperties["toolType"] = ::runtime::JSONValue::String("todo");

  // Null handling depends on the member, not on one general rule. A null contentBefore becomes ""
  // in file delete data but stays null in file edit data. An optional member that is present is
  // written even when it is zero, as messagesCompacted shows, and texts outside an enumeration's
  // list, such as "Manual" or "fast", come back unchanged.
  const Oracle cases[] = {
      {"issue list start data with nothing set", Encode(IssueListStartData()),
       R"({"pathPrefix":null,"severity":null,"status":null,"syncStatus":null})"},
      {"past discovery read end data, every member",
       Reencode<PastDiscoveryReadEndData>(
           R"({"toolType":"pastDiscoveryRead","runId":"r","mdFallback":"m","goal":"g","experiments":[]})"),
       R"({"experiments":[],"goal":"g","mdFallback":"m","runId":"r","toolType":"pastDiscoveryRead"})"},
      {"changeset row from {}", Reencode<ChangesetRow>("{}"),
       R"({"id":"","isCurrent":false,"name":"","status":"","updatedAt":""})"},
      {"command log from {}", Reencode<CommandLog>("{}"), R"({"command":"","log":"","status":""})"},
      {"command log with a null exit code", Reencode<CommandLog>(R"({"exitCode":null})"),
       R"({"command":"","exitCode":null,"log":"","status":""})"},
      {"discovery settings never filled", Encode(DiscoverySettings()),
       R"({"evaluationMode":null,"evaluationRepetitions":null,"executionMode":"","maxRepetitions":null,)"
       R"("numVersions":0,"runnerName":null,"runnerUserId":null,"scriptId":null,"stabilityTargetPct":null,)"
       R"("useLlmMetrics":null})"},
      {"discovery settings with an unknown mode",
       Reencode<DiscoverySettings>(R"({"executionMode":"fast"})"),
       R"({"evaluationMode":null,"evaluationRepetitions":null,"executionMode":"fast",)"
       R"("maxRepetitions":null,"numVersions":0,"runnerName":null,"runnerUserId":null,"scriptId":null,)"
       R"("stabilityTargetPct":null,"useLlmMetrics":null})"},
      {"file delete end data with a null content",
       Reencode<FileDeleteEndData>(R"({"contentBefore":null})"),
       R"({"contentBefore":"","filePath":""})"},
      {"file edit end data with a null content",
       Reencode<FileEditEndData>(R"({"contentBefore":null})"),
       R"({"contentAfter":"","contentBefore":null,"filePath":""})"},
      {"file add start data without a path", Reencode<FileAddStartData>("{}"),
       R"({"filePath":""})"},
      {"file list pattern unset again", Encode(pattern), R"({"path":""})"},
      {"file list pattern set to null", Encode(nullPattern), R"({"path":"","pattern":null})"},
      {"file read start data with a fraction", Reencode<FileReadStartData>(R"({"startLine":1.5})"),
       "decode error"},
      {"compaction without a trigger", Reencode<CompactStartData>(R"({"toolType":"compact"})"),
       R"({"toolType":"compact","trigger":""})"},
      {"compaction with an empty trigger", Reencode<CompactStartData>(R"({"trigger":""})"),
       R"({"trigger":""})"},
      {"compaction trigger in upper case", Reencode<CompactEndData>(R"({"trigger":"Manual"})"),
       R"({"trigger":"Manual"})"},
      {"compaction end data counting zero",
       Reencode<CompactEndData>(R"({"trigger":"manual","messagesCompacted":0})"),
       R"({"messagesCompacted":0,"trigger":"manual"})"},
      {"continue card with null versions",
       Reencode<ContinueRunCard>(R"({"additionalVersions":null})"),
       R"({"additionalVersions":null,"prompt":""})"},
      {"catch-all entry replaces the tool type", Encode(replaced), R"({"toolType":"todo"})"},
  };
  ExpectOracles(cases);
}

// A one-of can have several members filled by hand, although reading fills one. Writing then needs
// a fixed choice, and this test pins it to the order of the slots.
TEST(ToolUnions, EncodingPicksTheFirstMemberInSlotOrder) {
  // Its required members are always written.
  const char* kPRContent =
      R"({"author":"","number":0,"sourceBranch":"","state":"","targetBranch":"","title":"",)"
      R"("toolType":"prContent"})";
  // PastDiscoveryListEndData is filled first and still loses to PRContentEndData, so the order of
  // assignment plays no part.
  AnyToolEndAnyOf u;
  u.PastDiscoveryListEndData = PastDiscoveryListEndData();
  u.PRContentEndData = PRContentEndData();
  // Needed for the expected bytes: a default-constructed record has no tool type set, and the key
  // would be missing from the output.
  u.PRContentEndData->SetToolType("prContent");
  EXPECT_EQ(HeldName(u), "PRContentEndData");
  auto out = u.MarshalJSON();
  ASSERT_TRUE(out.ok());
  // The bytes confirm that MarshalJSON makes the same choice as GetActualInstance, which HeldName
  // relies on. If the two ever differed, a union would report one record and write another.
  EXPECT_EQ(*out, kPRContent);

  // The slot order, not the order in which decoding compares the values.
  AnyToolEndAnyOf rules;
  // The second pair is also filled in the losing order: the edit record goes in first, and the
  // delete record is the one held.
  rules.RuleEditEndData = RuleEditEndData();
  rules.RuleDeleteEndData = RuleDeleteEndData();
  EXPECT_EQ(HeldName(rules), "RuleDeleteEndData");

  // One level up the same rule holds between the typed slot and the catch-all. Both are filled
  // here, and the bytes must be those of the typed record, with no trace of the tool type "x".
  AnyToolEnd both;
  both.AnyToolEndAnyOf = u;
  UnknownToolEndData unknown;
  unknown.SetToolType("x");
  both.UnknownToolEndData = unknown;
  out = both.MarshalJSON();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, kPRContent);

  // Empty unions write nothing; an any-of around an empty one-of cannot be written.
  EXPECT_EQ(AnyToolEndAnyOf().MarshalJSON().value_or("?"), "");
  // Success with an empty text, not null and not {}. Code that places a union inside a larger
  // object has to deal with this case, since an empty text is no JSON value.
  EXPECT_EQ(AnyToolEnd().MarshalJSON().value_or("?"), "");
  // A filled outer slot around an empty inner union is not the same as an empty outer union. The
  // first is refused, whereas the second writes nothing and succeeds.
  AnyToolEnd hollow;
  hollow.AnyToolEndAnyOf = AnyToolEndAnyOf();
  EXPECT_FALSE(hollow.MarshalJSON().ok());
}

// The payload and the data inside it each carry a tool type. The record is chosen by the inner
// one, and the outer one is stored without influencing the choice.
TEST(ToolUnions, PayloadsReadTheToolTypeInsideTheData) {
  // The two tool types disagree on purpose: "fileRead" outside, "mcp" inside. With matching values
  // the test could not show which of them decides.
  ToolStartPayload start;
  ASSERT_TRUE(
      start
          .UnmarshalJSON(R"({"id":"t1","internalToolName":"read_file","toolType":"fileRead",)"
                         R"("input":{"toolType":"mcp","server":"s"}})")
          .ok());
  // The pointer must be present before the getter's value is worth looking at. ASSERT stops the
  // test here, so the dereference below is not reached with an empty slot.
  ASSERT_NE(start.GetInputOk().first, nullptr);
  ASSERT_TRUE(start.GetInput().AnyToolStartAnyOf);
  EXPECT_EQ(HeldName(*start.GetInput().AnyToolStartAnyOf), "McpCallStartData");

  // Now both members are given as null, to show that null counts as present.
  ToolEndPayload end;
  ASSERT_TRUE(
      end.UnmarshalJSON(
             R"({"id":"t1","internalToolName":"x","status":"ok","toolType":null,"output":null})")
          .ok());
  // Has... answers whether the key was there, so it is true for a null value.
  EXPECT_TRUE(end.HasToolType());
  EXPECT_TRUE(end.HasOutput());
  // The pointer from GetOutputOk is null although HasOutput is true. Code that needs a value must
  // therefore test the pointer and not rely on Has... alone.
  EXPECT_EQ(end.GetOutputOk().first, nullptr);
  auto out = end.MarshalJSON();
  ASSERT_TRUE(out.ok());
  // Because the nulls count as present, they are written back as nulls rather than dropped, and
  // the text returns unchanged apart from key order.
  EXPECT_EQ(*out,
            R"({"id":"t1","internalToolName":"x","output":null,"status":"ok","toolType":null})");

  // The payload's own tool type is kept as it came, inside the list or not.
  auto st = start.UnmarshalJSON(R"({"id":"t1","internalToolName":"x","toolType":"FileRead"})");
  // Reads into the payload that was already filled above, so the checks below also show that the
  // new tool type replaced "fileRead".
  ASSERT_TRUE(st.ok()) << st.error().Text();
  // The text survives exactly, in its odd letter case; IsValid is the separate question of whether
  // it is on the list. Reading does not reject a value the client does not know, so a caller that
  // depends on a known tool type has to ask.
  EXPECT_EQ(start.GetToolType().String(), "FileRead");
  EXPECT_FALSE(start.GetToolType().IsValid());
}

// ---- the event union

// What one event decodes to: the typed event, "UnknownEvent", "" or the error.
std::string RouteEvent(std::string_view input) {
  // The event counterpart of Route. It needs no compile-time branch, because there is a single
  // event union.
  StreamChatEvents200Response u;
  auto st = u.UnmarshalJSON(input);
  if (!st.ok()) return "error: " + st.error().Text();
  // The typed slot is tested before the untyped one, in the same order in which the union itself
  // prefers them when writing.
  if (u.StreamChatEvents200ResponseAnyOf) return HeldName(*u.StreamChatEvents200ResponseAnyOf);
  if (u.UnknownEvent) return "UnknownEvent";
  // Left for an input that reads without error and fills nothing, which is what null does.
  return "";
}

// Wraps a payload in a complete event so that the rows differ only in what they test. Both
// arguments are inserted as raw JSON, so a caller passes the type with its quotes. This is what
// allows a row to pass 7 and get an event whose type is a number.
std::string Event(std::string_view type, std::string_view payload) {
  return R"({"eventId":"e1","agentRunId":"r1","type":)" + std::string(type) +
         R"(,"timestamp":"2024-05-01T10:00:00Z","payload":)" + std::string(payload) + "}";
}

// Checks both fallbacks of the event union: a typed event that does not fit is kept as an untyped
// one, and an event that even the untyped record cannot read is an error.
TEST(EventUnion, RoutesByType) {
  const char* kFail = "error: data failed to match schemas in anyOf(StreamChatEvents200Response)";
  struct Case {
    // Owns its text, unlike the tables of literals above, because Event builds most of the inputs
    // at run time.
    std::string input;
    const char* want;
  };
  // Two rows that look alike end differently. A finishReason of "later" is merely an unlisted
  // text, so the typed event stands; a contextUsedPct of 12.5 does not fit its member, so the
  // whole event becomes untyped. An unknown or missing type is no failure either, but an eventId
  // of 5 or a payload that is a list is.
  const Case cases[] = {
      {Event(R"("assistant.delta")", R"({"id":"m1","delta":"He"})"), "AssistantDeltaEvent"},
      {Event(R"("assistant.end")", R"({"id":"m1","costUsd":0.25})"), "AssistantEndEvent"},
      {Event(R"("assistant.start")", R"({"id":"m1"})"), "AssistantStartEvent"},
      {Event(
           R"("interrupt.end")",
           R"({"id":"i1","data":{"interruptType":"startFix","interruptId":"i1","approved":true}})"),
       "InterruptEndEvent"},
      {Event(R"("interrupt.start")",
             R"({"id":"i1","data":{"interruptType":"startFix","issues":[]}})"),
       "InterruptStartEvent"},
      {Event(R"("model.changed")", R"({"modelId":"m2","previousModelId":"m1"})"),
       "ModelChangedEvent"},
      {Event(R"("session.end")", R"({"status":"done","finishReason":"done"})"), "SessionEndEvent"},
      {Event(R"("session.start")", R"({"anything":[1,2]})"), "SessionStartEvent"},
      {Event(R"("task.completed")", R"({"taskId":"t1"})"), "TaskCompletedEvent"},
      {Event(R"("task.started")", R"({"taskId":"t1"})"), "TaskStartedEvent"},
      {Event(R"("tool.end")",
             R"({"id":"t1","internalToolName":"read","toolType":"fileRead","status":"ok",)"
             R"("output":{"toolType":"fileRead","content":"x"}})"),
       "ToolEndEvent"},
      {Event(
           R"("tool.start")",
           R"({"id":"t1","internalToolName":"read","toolType":"fileRead","input":{"toolType":"fileRead"}})"),
       "ToolStartEvent"},
      {Event(R"("tool.update")",
             R"({"id":"t1","internalToolName":"read","data":{"mdFallback":"…"}})"),
       "ToolUpdateEvent"},
      {Event(R"("user")", R"({"id":"u1","message":"hi","parts":[]})"), "UserEvent"},
      // Types outside the table, and typed events that do not fit, are kept untyped.
      {Event(R"("assistant.thinking")", "{}"), "UnknownEvent"},
      {Event(R"("TOOL.END")", R"({"id":"t1"})"), "UnknownEvent"},
      {R"({"eventId":"e1","agentRunId":"r1","payload":{},"timestamp":null})", "UnknownEvent"},
      // A value outside an enumeration's list no longer unseats the typed event.
      {Event(R"("tool.start")", R"({"id":"t1","internalToolName":"x","toolType":"fileread"})"),
       "ToolStartEvent"},
      {Event(R"("session.end")", R"({"status":"done","finishReason":"later"})"), "SessionEndEvent"},
      {Event(R"("assistant.end")", R"({"id":"m1","contextUsedPct":12.5})"), "UnknownEvent"},
      // Malformed events.
      {R"({"eventId":5,"agentRunId":"r1","type":"user","payload":{}})", kFail},
      {R"({"eventId":"e1","type":"x","payload":[1]})", kFail},
      {"[]", kFail},
      {R"("user")", kFail},
      {"3", kFail},
      {Event("7", "{}"), kFail},  // the untyped event takes only a text type
      {"{", kFail},
      {"null", ""},
  };
  // The inputs are complete events, so printing the input on failure is enough to identify the
  // row.
  for (const auto& c : cases) EXPECT_EQ(RouteEvent(c.input), c.want) << c.input;
}

// First reads through the inner one-of alone, where errors are not hidden by the untyped fallback,
// then checks the bytes of events and of event pages.
TEST(EventUnion, OneOfAloneAndPages) {
  // One object is kept for all three reads, so the checks also show that it can be used again
  // after a failure.
  StreamChatEvents200ResponseAnyOf one;
  auto st = one.UnmarshalJSON(
      Event(R"("tool.start")", R"({"id":"t","internalToolName":"x","toolType":5})"));
  ASSERT_FALSE(st.ok());
  // The whole message is compared here, including the reader's part. It names the kinds of value
  // involved, a number and a text, and does not repeat the input.
  EXPECT_EQ(st.error().Text(),
            "failed to unmarshal StreamChatEvents200ResponseAnyOf as ToolStartEvent: json: cannot "
            "read a number into a text");
  // As with the tool unions, the failed record is not kept.
  EXPECT_TRUE(one.IsEmpty());
  st = one.UnmarshalJSON("[]");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "failed to unmarshal JSON into map for the discriminator lookup");
  // An unknown event type is a success that holds nothing. It takes the any-of to place such an
  // event in its untyped record.
  ASSERT_TRUE(one.UnmarshalJSON(Event(R"("other")", "{}")).ok());
  EXPECT_TRUE(one.IsEmpty());

  // The row with "EventId" shows two rules at once. The member is matched without regard to letter
  // case, so eventId becomes "e1", but the key counts as consumed only in its exact spelling, so
  // "EventId" also stays as an extra key. In a page, one bad element fails the whole page. An
  // interrupt of unknown type can be read but not written, since its data union is empty.
  const Oracle cases[] = {
      {"typed event, keys sorted",
       Reencode<StreamChatEvents200Response>(
           R"({"type":"assistant.delta","timestamp":null,"payload":{"delta":"He","id":"m1"},"eventId":"e1","agentRunId":"r1"})"),
       R"({"agentRunId":"r1","eventId":"e1","payload":{"delta":"He","id":"m1"},"timestamp":null,"type":"assistant.delta"})"},
      {"untyped event keeps its extra keys",
       Reencode<StreamChatEvents200Response>(
           R"({"type":"custom","eventId":"e1","agentRunId":"r1","payload":{"k":1},"extra":true})"),
       R"({"agentRunId":"r1","eventId":"e1","extra":true,"payload":{"k":1},"timestamp":null,"type":"custom"})"},
      {"untyped event, a key in other letter case stays an extra key",
       Reencode<UnknownEvent>(
           R"({"EventId":"e1","agentRunId":"r","type":"t","payload":{},"timestamp":null})"),
       R"({"EventId":"e1","agentRunId":"r","eventId":"e1","payload":{},"timestamp":null,"type":"t"})"},
      {"page", Reencode<PaginatedEventResponse>(R"({"docs":[],"hasMore":false})"),
       R"({"docs":[],"hasMore":false})"},
      {"page without docs", Reencode<PaginatedEventResponse>(R"({"nextCursor":null})"),
       R"({"docs":null,"nextCursor":null})"},
      {"page with a bad event", Reencode<PaginatedEventResponse>(R"({"docs":["x"]})"),
       "decode error: data failed to match schemas in anyOf(StreamChatEvents200Response)"},
      {"an interrupt card of no kind cannot be written again",
       Reencode<StreamChatEvents200Response>(
           Event(R"("interrupt.start")", R"({"id":"i1","data":{"interruptType":"later"}})")),
       "encode error"},
  };
  ExpectOracles(cases);

  // The same clash rule as for the catch-all tool record: an extra key named like a member
  // replaces the member's value. Members never set are still written, with "" or null.
  UnknownEvent ev;
  ev.SetType("t");
  ev.AdditionalProperties["type"] = ::runtime::JSONValue::String("over");
  EXPECT_EQ(Encode(ev),
            R"({"agentRunId":"","eventId":"","payload":null,"timestamp":null,"type":"over"})");
}

// ---- the interrupt unions

template <class U>
std::string RouteCard(std::string_view input) {
  // The interrupt unions are plain one-ofs without a catch-all, so success leaves just two
  // outcomes: a record's name, or "" for a type outside the table.
  U u;
  auto st = u.UnmarshalJSON(input);
  if (!st.ok()) return "error: " + st.error().Text();
  return HeldName(u);
}

// Runs each input through three unions that share one discriminator. A start card describes the
// question; the end and resume unions take the answer.
TEST(InterruptUnions, RouteByInterruptType) {
  struct Case {
    const char* input;
    const char* start;
    const char* end;
    const char* resume;
  };
  // Used for input that is no object, where the discriminator cannot even be looked up. An object
  // without a usable discriminator is no error and gives "".
  const char* kMap = "error: failed to unmarshal JSON into map for the discriminator lookup";
  // The resume column repeats the end column, because both unions hold the same answer records.
  // The exception is "userPrompt", which the resume union alone accepts; a plain chat message sent
  // to a waiting agent uses that route.
  const Case cases[] = {
      {R"({"interruptType":"deleteRule","interruptId":"i1","rules":[]})",
       "DeleteRuleInterruptStart", "DeleteRuleInterruptEnd", "DeleteRuleInterruptEnd"},
      {R"({"interruptType":"discoveryApproval"})", "DiscoveryApprovalInterruptStart",
       "DiscoveryApprovalInterruptEnd", "DiscoveryApprovalInterruptEnd"},
      {R"({"interruptType":"editRule"})", "EditRuleInterruptStart", "EditRuleInterruptEnd",
       "EditRuleInterruptEnd"},
      {R"({"interruptType":"optionsBundle"})", "OptionsBundleInterruptStart",
       "OptionsBundleInterruptEnd", "OptionsBundleInterruptEnd"},
      {R"({"interruptType":"startDiscoveryFix"})", "StartDiscoveryFixInterruptStart",
       "StartDiscoveryFixInterruptEnd", "StartDiscoveryFixInterruptEnd"},
      {R"({"interruptType":"startFix"})", "StartFixInterruptStart", "StartFixInterruptEnd",
       "StartFixInterruptEnd"},
      {R"({"interruptType":"startScan"})", "StartScanInterruptStart", "StartScanInterruptEnd",
       "StartScanInterruptEnd"},
      {R"({"interruptType":"userPrompt"})", "", "", "UserResponseData"},
      {R"({"interruptType":"DeleteRule"})", "", "", ""},
      {R"({"interruptType":3})", "", "", ""},
      {"{}", "", "", ""},
      {"null", "", "", ""},
      {"[]", kMap, kMap, kMap},
      {R"("startFix")", kMap, kMap, kMap},
  };
  // Three independent checks per row, so a type missing from one union is reported without hiding
  // the state of the other two.
  for (const auto& c : cases) {
    EXPECT_EQ(RouteCard<AnyInterruptStartData>(c.input), c.start) << c.input;
    EXPECT_EQ(RouteCard<AnyInterruptEndData>(c.input), c.end) << c.input;
    EXPECT_EQ(RouteCard<AnyResume>(c.input), c.resume) << c.input;
  }

  // Once the type has picked a record there is no second choice: "yes" where a boolean belongs
  // fails the union. The tool and event any-ofs would fall back to an untyped record at this
  // point.
  EXPECT_EQ(
      RouteCard<AnyInterruptEndData>(R"({"interruptType":"deleteRule","approved":"yes"})")
          .rfind("error: failed to unmarshal AnyInterruptEndData as DeleteRuleInterruptEnd: ", 0),
      0u);
  // An unlisted text in parentToolType is accepted, in keeping with the other enumerations.
  EXPECT_EQ(RouteCard<AnyInterruptStartData>(
                R"({"interruptType":"discoveryApproval","parentToolType":"noTool"})"),
            "DiscoveryApprovalInterruptStart");
  // A value of the wrong kind is still refused. Together with the check above this draws the line:
  // any text passes, anything that is no text fails.
  EXPECT_EQ(RouteCard<AnyInterruptStartData>(
                R"({"interruptType":"discoveryApproval","parentToolType":[]})"),
            "error: failed to unmarshal AnyInterruptStartData as DiscoveryApprovalInterruptStart: "
            "json: cannot read an array into a text");
  // The error grows by one prefix per level. UserPrompt is itself an any-of and refuses the
  // number, and AnyResume puts the name of its chosen record in front of that message.
  EXPECT_EQ(RouteCard<AnyResume>(R"({"interruptType":"userPrompt","user_prompt":5})"),
            "error: failed to unmarshal AnyResume as UserResponseData: "
            "data failed to match schemas in anyOf(UserPrompt)");
}

// ---- exact bytes of the chat and agent-run records

TEST(AgentRecords, KeyOrderOracles) {
  // Details that are easy to break: a date keeps its offset but loses trailing zeros, so
  // 02.500+02:00 becomes 02.5+02:00. A date missing from a required member is written as year 1,
  // not left out. 1e21 is written as 1e+21 while 1000000 stays in plain digits. A chat without an
  // agent type reads well but cannot be written, because that member is a union left empty.
  const Oracle cases[] = {
      {"chat with every member",
       Reencode<ChatResponse>(
           R"({"id":"c1","title":"T","agentType":"chat","modelType":"m","status":"running",)"
           R"("state":"awaiting_input","finishReason":"interrupt_pending","createdAt":"2024-05-01T10:00:00Z",)"
           R"("updatedAt":"2024-05-01T10:00:02.500+02:00","completedAt":null,"lastEventId":"e9",)"
           R"("run":{"id":"r1","agentType":"chat","status":"running","inputData":{"user_prompt":"hi"},)"
           R"("createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:01Z","chatId":"c1"}})"),
       R"({"agentType":"chat","completedAt":null,"createdAt":"2024-05-01T10:00:00Z",)"
       R"("finishReason":"interrupt_pending","id":"c1","lastEventId":"e9","modelType":"m",)"
       R"("run":{"agentType":"chat","chatId":"c1","createdAt":"2024-05-01T10:00:00Z","id":"r1",)"
       R"("inputData":{"user_prompt":"hi"},"status":"running","updatedAt":"2024-05-01T10:00:01Z"},)"
       R"("state":"awaiting_input","status":"running","title":"T","updatedAt":"2024-05-01T10:00:02.5+02:00"})"},
      {"chat with another agent type and a null state",
       Reencode<ChatResponse>(
           R"({"id":"c1","agentType":"custom","status":"pending","state":null})"),
       R"({"agentType":"custom","createdAt":"0001-01-01T00:00:00Z","id":"c1","state":null,)"
       R"("status":"pending","updatedAt":"0001-01-01T00:00:00Z"})"},
      {"chat without an agent type cannot be written",
       Reencode<ChatResponse>(R"({"id":"c1","status":"running"})"), "encode error"},
      {"chat with a numeric agent type",
       Reencode<ChatResponse>(R"({"id":"c1","agentType":5,"status":"running"})"),
       "decode error: data failed to match schemas in anyOf(Agenttype)"},
      {"chat state outside the list",
       Reencode<ChatResponse>(R"({"agentType":"chat","state":"asleep"})"),
       R"({"agentType":"chat","createdAt":"0001-01-01T00:00:00Z","id":"","state":"asleep",)"
       R"("status":"","updatedAt":"0001-01-01T00:00:00Z"})"},
      {"run status of a chat only", Reencode<AgentRunResponse>(R"({"status":"awaiting_input"})"),
       R"({"agentType":"","chatId":"","createdAt":"0001-01-01T00:00:00Z","id":"","inputData":null,)"
       R"("status":"awaiting_input","updatedAt":"0001-01-01T00:00:00Z"})"},
      {"agent run with every member",
       Reencode<AgentRunResponse>(
           R"({"id":"r1","projectId":"p1","agentType":"chat","status":"success","parentId":null,"rootId":"r0",)"
           R"("hasChildren":false,"processId":"p9","title":"T","inputData":{"b":2,"a":1},"outputData":{},)"
           R"("threadId":"t1","checkpointId":"k1","checkpointNs":"ns","createdAt":"2024-05-01T10:00:00Z",)"
           R"("updatedAt":"2024-05-01T10:00:01Z","completedAt":null,"userId":"u1","maxAgentSteps":10,)"
           R"("maxAgentBudget":2.5,"maxAgentTokens":1e21,"chatId":"c1"})"),
       R"({"agentType":"chat","chatId":"c1","checkpointId":"k1","checkpointNs":"ns","completedAt":null,)"
       R"("createdAt":"2024-05-01T10:00:00Z","hasChildren":false,"id":"r1","inputData":{"a":1,"b":2},)"
       R"("maxAgentBudget":2.5,"maxAgentSteps":10,"maxAgentTokens":1e+21,"outputData":{},"parentId":null,)"
       R"("processId":"p9","projectId":"p1","rootId":"r0","status":"success","threadId":"t1","title":"T",)"
       R"("updatedAt":"2024-05-01T10:00:01Z","userId":"u1"})"},
      {"agent run without input data",
       Reencode<AgentRunResponse>(R"({"id":"r1","status":"failed","maxAgentTokens":1000000})"),
       R"({"agentType":"","chatId":"","createdAt":"0001-01-01T00:00:00Z","id":"r1","inputData":null,)"
       R"("maxAgentTokens":1000000,"status":"failed","updatedAt":"0001-01-01T00:00:00Z"})"},
      {"agent run steps with a fraction", Reencode<AgentRunResponse>(R"({"maxAgentSteps":10.5})"),
       "decode error: "},
      {"chain link without a position",
       Reencode<AgentChainLinkResponse>(R"({"id":"r1","status":"running"})"),
       R"({"agentType":"","chatId":"","createdAt":"0001-01-01T00:00:00Z","id":"r1","inputData":null,)"
       R"("position":0,"status":"running","updatedAt":"0001-01-01T00:00:00Z"})"},
      {"run page",
       Reencode<AgentRunListResponse>(
           R"({"docs":[],"totalDocs":0,"limit":20,"totalPages":0,"hasPrevPage":false,"hasNextPage":false,)"
           R"("page":1,"pagingCounter":1,"prevPage":null})"),
       R"({"docs":[],"hasNextPage":false,"hasPrevPage":false,"limit":20,"page":1,"pagingCounter":1,)"
       R"("prevPage":null,"totalDocs":0,"totalPages":0})"},
      {"run page without docs", Reencode<AgentRunListResponse>("{}"),
       R"({"docs":null,"hasNextPage":false,"hasPrevPage":false,"page":0,"pagingCounter":0,"totalDocs":0,"totalPages":0})"},
      {"chat page", Reencode<PaginatedChatResponse>(R"({"docs":[],"page":1})"),
       R"({"docs":[],"hasNextPage":false,"hasPrevPage":false,"page":1,"totalDocs":0,"totalPages":0})"},
      {"chat state count",
       Reencode<ChatStateCount>(R"({"state":"running","count":2,"agentType":"chat"})"),
       R"({"agentType":"chat","count":2,"state":"running"})"},
      {"chat state count with a fraction", Reencode<ChatStateCount>(R"({"count":2.5})"),
       "decode error: "},
      {"discovery chat config",
       Reencode<DiscoveryChatConfig>(
           R"({"project_id":"p","mode":"discovery","discovery_run_id":"d","discovery_experiment_id":null,"discovery_version_id":"v"})"),
       R"({"discovery_experiment_id":null,"discovery_run_id":"d","discovery_version_id":"v","mode":"discovery","project_id":"p"})"},
      {"chat config of the discovery mode without a run",
       Reencode<ChatConfig>(R"({"mode":"discovery","project_id":"p"})"),
       R"({"discovery_run_id":"","mode":"discovery","project_id":"p"})"},
      {"project chat config without a project",
       Reencode<ProjectChatConfig>(R"({"mode":"project"})"),
       R"({"mode":"project","project_id":""})"},
      {"assistant delta event",
       Reencode<AssistantDeltaEvent>(
           R"({"type":"assistant.delta","eventId":"e","agentRunId":"r","timestamp":null,"payload":{"id":"m","delta":"d"}})"),
       R"({"agentRunId":"r","eventId":"e","payload":{"delta":"d","id":"m"},"timestamp":null,"type":"assistant.delta"})"},
      {"assistant end payload", Reencode<AssistantEndPayload>(R"({"id":"m","costUsd":0.25})"),
       R"({"costUsd":0.25,"id":"m"})"},
      {"assistant end payload with a null share",
       Reencode<AssistantEndPayload>(R"({"id":"m","costUsd":0.25,"contextUsedPct":null})"),
       R"({"contextUsedPct":null,"costUsd":0.25,"id":"m"})"},
      {"process start", Reencode<ProcessStartResponse>(R"({"processId":"p"})"),
       R"({"agentRunId":"","processId":"p"})"},
      {"user response data, every member",
       Reencode<UserResponseData>(
           R"({"user_prompt":"u","skip_interaction":true,"model_type":"t","model_id":"m","message":"x",)"
           R"("interruptType":"userPrompt","initial_message":"i"})"),
       R"({"initial_message":"i","interruptType":"userPrompt","message":"x","model_id":"m","model_type":"t",)"
       R"("skip_interaction":true,"user_prompt":"u"})"},
      {"bundled answer without a selection", Reencode<BundledAnswer>(R"({"index":0})"),
       R"({"index":0})"},
      {"validation command", Reencode<ValidationCommand>(R"({"command":"make"})"),
       R"({"command":"make","order":0})"},
      {"unknown task keeps its keys",
       Reencode<UnknownTaskRequest>(R"({"task_type":"x","version":2,"b":[1],"a":"s"})"),
       R"({"a":"s","b":[1],"task_type":"x","version":2})"},
      {"unknown task from {}", Reencode<UnknownTaskRequest>("{}"), R"({"task_type":""})"},
  };
  ExpectOracles(cases);
}

// Covers the event payloads, the interrupt cards and the requests that are not covered by the
// other tables. The objects prepared first are those that cannot be produced by reading JSON, or
// whose steps matter.
TEST(AgentRecords, EventsPayloadsAndCards) {
  UpdateChatRequest title;
  title.SetTitleNil();
  // The copy is made while the title is null and then changed. That gives two records one step
  // apart: `title` writes "title":null and `untitled` writes {}.
  UpdateChatRequest untitled = title;
  untitled.UnsetTitle();
  MCPSelectionUpdate servers;
  // An empty map counts as set, so it is written as "servers":{}. A selection update on which
  // nothing was set leaves the key out.
  servers.SetServers({});
  MCPSelectionUpdate hollow;
  // The map has an entry, but that entry's value is a union with nothing in it. There is no JSON
  // for such a value, so writing the whole record fails instead of dropping the entry.
  hollow.SetServers({{"s", MCPSelectionServersValue()}});

  // Builds the nested request from the inside out. Each setter is given a finished value: commands
  // first, then the validation, then the request that carries it.
  ChangesetValidation validation;
  ValidationCommand build, test;
  build.SetOrder(1);
  build.SetCommand("make");
  test.SetOrder(2);
  test.SetCommand("make test");
  validation.SetCommands({build, test});
  RevuzCoderRequest revuz;
  revuz.SetChangesetValidation(validation);

  // A required list that was never set is written as null, as in "questions":null, while an empty
  // list that was read stays []. A single prompt part without the surrounding list is refused, and
  // a part of unknown type reads but cannot be written.
  const Oracle cases[] = {
      {"assistant start event never stamped", Encode(AssistantStartEvent()),
       R"({"agentRunId":"","eventId":"","payload":{"id":""},"timestamp":null,"type":""})"},
      {"session start event without a payload", Encode(SessionStartEvent()),
       R"({"agentRunId":"","eventId":"","payload":null,"timestamp":null,"type":""})"},
      {"session start event keeps its payload",
       Reencode<SessionStartEvent>(
           R"({"type":"session.start","payload":{"b":[1],"a":{"c":null}}})"),
       R"({"agentRunId":"","eventId":"","payload":{"a":{"c":null},"b":[1]},"timestamp":null,"type":"session.start"})"},
      {"tool end event of another type", Reencode<ToolEndEvent>(R"({"type":"user","payload":{}})"),
       R"({"agentRunId":"","eventId":"","payload":{"id":"","internalToolName":"","status":""},"timestamp":null,"type":"user"})"},
      {"tool update payload without a fallback", Reencode<ToolUpdatePayload>(R"({"data":{}})"),
       R"({"data":{},"id":"","internalToolName":""})"},
      {"user payload with no parts",
       Reencode<UserPayload>(R"({"id":"u","message":"m","parts":[]})"),
       R"({"id":"u","message":"m","parts":[]})"},
      {"task started payload from {}", Reencode<TaskStartedPayload>("{}"), R"({"taskId":""})"},
      {"task completed payload from {}", Reencode<TaskCompletedPayload>("{}"), R"({"taskId":""})"},
      {"model change with a null previous model",
       Reencode<ModelChangedPayload>(R"({"modelId":"m","previousModelId":null})"),
       R"({"modelId":"m","previousModelId":null})"},
      {"session end with a status only", Reencode<SessionEndPayload>(R"({"status":"done"})"),
       R"({"status":"done"})"},
      {"session end with null details", Reencode<SessionEndPayload>(R"({"details":null})"),
       R"({"details":null,"status":""})"},
      {"session end with a null finish reason",
       Reencode<SessionEndPayload>(R"({"finishReason":null})"),
       R"({"finishReason":null,"status":""})"},
      {"error details with nothing present", Encode(ErrorDetails()), "{}"},
      {"error details keep their body",
       Reencode<ErrorDetails>(R"({"body":{"k":[1,"x"]},"steps":null})"),
       R"({"body":{"k":[1,"x"]},"steps":null})"},
      {"interrupt start payload of no card",
       Reencode<InterruptStartPayload>(R"({"id":"i","data":{}})"), "encode error"},
      {"interrupt end payload without data", Reencode<InterruptEndPayload>(R"({"id":"i"})"),
       "encode error"},
      {"options card without questions", Reencode<OptionsBundleInterruptStart>("{}"),
       R"({"questions":null})"},
      {"discovery fix card without versions",
       Reencode<StartDiscoveryFixInterruptStart>(R"({"executionMode":"any text"})"),
       R"({"executionMode":"any text","issues":null,"numVersions":0})"},
      {"rule deletion card",
       Reencode<DeleteRuleInterruptStart>(
           R"({"interruptType":"deleteRule","interruptId":"i1","rules":[{"ruleId":"r","displayId":"R-1","name":"n","description":"d"}]})"),
       R"({"interruptId":"i1","interruptType":"deleteRule","rules":[{"description":"d","displayId":"R-1","name":"n","ruleId":"r"}]})"},
      {"discovery approval card with empty lists",
       Reencode<DiscoveryApprovalInterruptStart>(
           R"({"pendingExperimentIds":[],"parentToolType":null})"),
       R"({"parentToolType":null,"pendingExperimentIds":[]})"},
      {"fix card issue with an unknown severity",
       Reencode<StartFixIssueItem>(R"({"severity":"urgent","complexityOfFix":"small"})"),
       R"({"complexityOfFix":"small","displayId":"","filePath":"","issueId":"","lineEnd":0,)"
       R"("lineStart":0,"name":"","severity":"urgent"})"},
      {"file prompt part", Reencode<InputFilePart>(R"({"type":"input_file","filename":null})"),
       R"({"file_data":"","filename":null,"type":"input_file"})"},
      {"prompt of parts", Reencode<UserPrompt>(R"([{"type":"input_text","text":"a"}])"),
       R"([{"text":"a","type":"input_text"}])"},
      {"prompt part of no kind cannot be written",
       Reencode<UserPrompt>(R"([{"type":"input_audio"}])"), "encode error"},
      {"prompt part with a numeric text",
       Reencode<UserPrompt>(R"([{"type":"input_text","text":1}])"),
       "decode error: data failed to match schemas in anyOf(UserPrompt)"},
      {"prompt that is one part", Reencode<UserPrompt>(R"({"type":"input_text","text":"a"})"),
       "decode error: data failed to match schemas in anyOf(UserPrompt)"},
      {"update chat with a null title", Encode(title), R"({"title":null})"},
      {"update chat with the title unset", Encode(untitled), "{}"},
      {"global chat config without a mode", Encode(GlobalChatConfig()), "{}"},
      {"chat summary without summaries", Encode(ChatSummaryResponse()), R"({"summaries":null})"},
      {"chat summary with no projects", Reencode<ChatSummaryResponse>(R"({"summaries":{}})"),
       R"({"summaries":{}})"},
      {"selection update never set", Encode(MCPSelectionUpdate()), "{}"},
      {"selection update with no servers", Encode(servers), R"({"servers":{}})"},
      {"selection update with an empty server value", Encode(hollow), "encode error"},
      {"selection with a text server value", Reencode<MCPSelection>(R"({"servers":{"s":"x"}})"),
       "decode error: data failed to match schemas in anyOf(MCPSelectionServersValue)"},
      {"revuz coder with validation commands", Encode(revuz),
       R"({"changeset_id":"","changeset_validation":{"commands":[{"command":"make","order":1},)"
       R"({"command":"make test","order":2}]},"project_id":"","revuz_id":"","user_prompt":""})"},
      {"planning with a null revuz", Reencode<PlanningRequest>(R"({"revuz_id":null})"),
       R"({"changeset_id":"","project_id":"","revuz_id":null})"},
      {"issue coder with a null effort",
       Reencode<IssueCoderRequest>(R"({"effort":null,"issue_ids":[]})"),
       R"({"changeset_id":"","effort":null,"issue_ids":[],"project_id":""})"},
      {"issue coder effort in another letter case",
       Reencode<IssueCoderRequest>(R"({"effort":"High"})"),
       R"({"changeset_id":"","effort":"High","issue_ids":null,"project_id":""})"},
  };
  ExpectOracles(cases);
}

// Compares requests with nothing set to requests with a few members set. What an empty request
// writes shows which of its members are required.
TEST(AgentRecords, EmptyRecordsAndRequests) {
  UpdateAgentRunRequest update;
  update.SetStatus(AgentRunStatus("running"));
  update.SetMaxAgentSteps(10);
  // Brings every state together in one record: a title set and unset again (no key), a null
  // checkpoint, an empty map and a number. Three keys remain in the output.
  UpdateAgentRunRequest partial;
  partial.SetTitle("t");
  partial.UnsetTitle();
  partial.SetCheckpointIdNil();
  // An empty object is a value like any other here and is written as {}, not omitted.
  partial.SetOutputData(::runtime::JSONObject{});
  partial.SetMaxAgentBudget(1.5);

  IssueCoderRequest issue;
  issue.SetProjectId("p");
  issue.SetChangesetId("c");

  CreateAgentRunRequest run;
  MaintainRequest maintain;
  maintain.SetProjectId("p");
  // The input union is filled by assigning to one of its slots directly; there is no setter that
  // would clear the others. A run with no slot filled cannot be written at all, as a row below
  // shows.
  run.InputData.MaintainRequest = maintain;
  run.SetMaxAgentTokens(1e21);
  // Copied after the input is in place, so both runs share the same task. The later setters change
  // the copy alone, and `run` keeps its 1e21.
  CreateAgentRunRequest full = run;
  full.SetMaxAgentTokens(1000000);
  full.SetMaxAgentBudget(1.5);
  full.SetMaxAgentSteps(3);
  full.SetParentId("par");
  full.SetProjectId("p");
  full.SetQueueSuffix("q");
  full.SetTitle("t");

  // AgentInputTypes has no discriminator, so a text is given to the first member that can read it.
  // {} therefore becomes the record with "project_path", although nothing in the input asks for
  // it. A version given as text fits none of the members and is refused.
  const Oracle cases[] = {
      {"update with a status and steps", Encode(update),
       R"({"maxAgentSteps":10,"status":"running"})"},
      {"update with nulls and an empty map", Encode(partial),
       R"({"checkpointId":null,"maxAgentBudget":1.5,"outputData":{}})"},
      {"empty update", Encode(UpdateAgentRunRequest()), "{}"},
      {"issue coder with project and changeset", Encode(issue),
       R"({"changeset_id":"c","issue_ids":null,"project_id":"p"})"},
      {"empty issue coder", Encode(IssueCoderRequest()),
       R"({"changeset_id":"","issue_ids":null,"project_id":""})"},
      {"empty maintain", Encode(MaintainRequest()), R"({"project_id":""})"},
      {"empty scan", Encode(ScanV2Request()), R"({"project_id":"","user_prompt":""})"},
      {"empty planning", Encode(PlanningRequest()), R"({"changeset_id":"","project_id":""})"},
      {"empty revuz coder", Encode(RevuzCoderRequest()),
       R"({"changeset_id":"","project_id":"","revuz_id":"","user_prompt":""})"},
      {"empty changeset coder", Encode(ChangesetCoderRequest()),
       R"({"changeset_id":"","project_id":""})"},
      {"empty discovery", Encode(DiscoveryRequest()), R"({"discovery_run_id":"","project_id":""})"},
      {"empty acp coder", Encode(AcpCoderRequest()), R"({"project_path":""})"},
      {"empty chat agent", Encode(ChatAgentRequest()), "{}"},
      {"run with only its input", Encode(run),
       R"({"inputData":{"project_id":"p"},"maxAgentTokens":1e+21})"},
      {"run with every member", Encode(full),
       R"({"inputData":{"project_id":"p"},"maxAgentBudget":1.5,"maxAgentSteps":3,"maxAgentTokens":1000000,)"
       R"("parentId":"par","projectId":"p","queueSuffix":"q","title":"t"})"},
      {"run with an empty input", Encode(CreateAgentRunRequest()), "encode error"},
      {"task input from {}", Reencode<AgentInputTypes>("{}"), R"({"project_path":""})"},
      // An effort outside the list no longer rules out the first member.
      {"task input with an effort outside the list",
       Reencode<AgentInputTypes>(R"({"effort":"max"})"), R"({"effort":"max","project_path":""})"},
      {"task input with a text version", Reencode<AgentInputTypes>(R"({"version":"2"})"),
       "decode error: data failed to match schemas in anyOf(AgentInputTypes)"},
      {"task input from a list", Reencode<AgentInputTypes>("[]"),
       "decode error: data failed to match schemas in anyOf(AgentInputTypes)"},
  };
  ExpectOracles(cases);

  // Walks the choice forward by ruling out members one at a time. A number for project_path
  // excludes the record that won for {}.
  AgentInputTypes input;
  ASSERT_TRUE(input.UnmarshalJSON(R"({"project_path":7})").ok());
  EXPECT_TRUE(input.ChangesetCoderRequest);
  // Adding a numeric version moves the choice on again, to BasicChatRequest. Reordering or
  // loosening a member changes which record such inputs reach.
  ASSERT_TRUE(input.UnmarshalJSON(R"({"project_path":7,"version":2})").ok());
  EXPECT_TRUE(input.BasicChatRequest);
  // The same object held a record a moment ago, so this shows that null clears the union and does
  // not just leave it as it was.
  ASSERT_TRUE(input.UnmarshalJSON("null").ok());
  EXPECT_TRUE(input.IsEmpty());
}

// ---- what the facade sends

// The chat-creation body as the facade builds it.
CreateChatRequest FacadeChat(const std::string& project, const std::string& message,
                             bool withModel) {
  // Sets only what is meant to be sent. A member left untouched produces no key, so adding a
  // setter here changes the exact bytes expected below.
  ChatAgentRequest input;
  UserPrompt prompt;
  // The prompt is a union; filling its text slot writes a plain JSON string, where a list of parts
  // would be written as an array.
  prompt.String = message;
  input.SetUserPrompt(prompt);
  input.SetTaskType("chat");
  input.SetVersion(1);
  // Written as "compact":false although false is also the empty value, because calling the setter
  // marks the member as present.
  input.SetCompact(false);
  ChatConfig config;
  // The constructor fills in "mode":"project" along with the project, so the mode need not be set
  // here.
  config.ProjectChatConfig = NewProjectChatConfig(project);
  input.SetChatConfig(config);
  // The three model members go in together. Without a model none of their keys appears, rather
  // than three empty texts.
  if (withModel) {
    input.SetModelId("m1");
    input.SetModelType("high");
    input.SetModelProviderId("prov");
  }
  CreateChatRequest body;
  body.InputData.ChatAgentRequest = input;
  // The project is sent twice: inside the chat config as "project_id" and at the top level as
  // "projectId". Both come from the same argument and so agree.
  body.SetProjectId(project);
  return body;
}

// A chat message as the facade answers a waiting agent.
UserResponseRequest FacadeMessage(const std::string& message, std::optional<bool> skip,
                                  const std::string& model) {
  // The constructor supplies "interruptType":"userPrompt", the discriminator by which the answer
  // is recognised when it is read back. A default-constructed record would lack it.
  UserResponseData data = NewUserResponseData();
  UserPrompt prompt;
  prompt.String = message;
  data.SetUserPrompt(prompt);
  // Three cases: no value leaves the key out, false is written as false, and true as true. Testing
  // *skip instead of skip would lose the middle one.
  if (skip) data.SetSkipInteraction(*skip);
  // An empty model name means that no model was chosen, and the key is then left out instead of
  // being sent as "".
  if (!model.empty()) data.SetModelId(model);
  UserResponseRequest body;
  body.InputData.UserResponseData = data;
  return body;
}

// Fills one of the four yes-or-no answers. The record comes in by value, already carrying its
// interrupt type from its constructor, and the id and the decision are added to that copy.
template <class End>
UserResponseRequest FacadeApproval(End end, const std::string& id, bool approved) {
  end.SetInterruptId(id);
  end.SetApproved(approved);
  UserResponseRequest body;
  // Each answer type has its own slot in the union, and a slot accepts its own type, so the choice
  // must be made at compile time. A type without a line here would compile but leave the union
  // empty, and encoding the body would then give "encode error".
  if constexpr (std::is_same_v<End, EditRuleInterruptEnd>)
    body.InputData.EditRuleInterruptEnd = end;
  if constexpr (std::is_same_v<End, StartFixInterruptEnd>)
    body.InputData.StartFixInterruptEnd = end;
  if constexpr (std::is_same_v<End, StartScanInterruptEnd>)
    body.InputData.StartScanInterruptEnd = end;
  if constexpr (std::is_same_v<End, DeleteRuleInterruptEnd>)
    body.InputData.DeleteRuleInterruptEnd = end;
  return body;
}

// Checks the requests built by the helpers above byte for byte, then the constructors alone, and
// last that each answer can be read back.
TEST(FacadeBodies, ExactBytes) {
  OptionsBundleInterruptEnd options = NewOptionsBundleInterruptEnd();
  options.SetInterruptId("int-2");
  // The first answer has a selection with characters that need escaping; the second, made with
  // index 1, keeps the constructor's empty selection, which is still written as "selected":"".
  BundledAnswer first = NewBundledAnswer(0);
  first.SetSelected("Yes <please>");
  options.SetAnswers({first, NewBundledAnswer(1)});
  UserResponseRequest optionsBody;
  optionsBody.InputData.OptionsBundleInterruptEnd = options;

  // Two bodies that differ only in the agent type. Null is a legal value and is written; an agent
  // type union with nothing in it has no JSON form, so the whole body is refused.
  CreateChatRequest nullAgent = FacadeChat("p1", "hi", false);
  nullAgent.SetAgentTypeNil();
  CreateChatRequest emptyAgent = FacadeChat("p1", "hi", false);
  emptyAgent.SetAgentType(Agenttype1());

  DeleteRuleInterruptEnd withNullPrompt = NewDeleteRuleInterruptEnd();
  withNullPrompt.SetUserPromptNil();
  // Null first, then unset, so the key must vanish again. The record above stops at null and
  // writes "userPrompt":null.
  EditRuleInterruptEnd unsetAgain = NewEditRuleInterruptEnd();
  unsetAgain.SetUserPromptNil();
  unsetAgain.UnsetUserPrompt();

  // Constructors and default construction are not the same: NewEditRuleInterruptEnd() already
  // writes approved, interruptId and interruptType, while EditRuleInterruptEnd() writes {}. The
  // chat input read back through AgentInputTypes lands in the first member that fits, so it comes
  // back with "project_path" and without its chat config.
  const Oracle cases[] = {
      {"chat creation", Encode(FacadeChat("p1", "Fix <this> & that", false)),
       R"({"inputData":{"chat_config":{"mode":"project","project_id":"p1"},"compact":false,"task_type":"chat",)"
       R"("user_prompt":"Fix \u003cthis\u003e \u0026 that","version":1},"projectId":"p1"})"},
      {"chat creation with a model", Encode(FacadeChat("p1", "hi", true)),
       R"({"inputData":{"chat_config":{"mode":"project","project_id":"p1"},"compact":false,"model_id":"m1",)"
       R"("model_provider_id":"prov","model_type":"high","task_type":"chat","user_prompt":"hi","version":1},)"
       R"("projectId":"p1"})"},
      {"chat creation with a null agent type", Encode(nullAgent),
       R"({"agentType":null,"inputData":{"chat_config":{"mode":"project","project_id":"p1"},"compact":false,)"
       R"("task_type":"chat","user_prompt":"hi","version":1},"projectId":"p1"})"},
      {"chat creation with an empty agent type", Encode(emptyAgent), "encode error"},
      {"chat creation read back takes the first task input",
       Reencode<AgentInputTypes>(Encode(FacadeChat("p1", "hi", false).InputData)),
       R"({"compact":false,"project_path":"","task_type":"chat","user_prompt":"hi","version":1})"},
      {"chat message", Encode(FacadeMessage("hello", std::nullopt, "")),
       R"({"inputData":{"interruptType":"userPrompt","user_prompt":"hello"}})"},
      {"reply with options", Encode(FacadeMessage("go", false, "")),
       R"({"inputData":{"interruptType":"userPrompt","skip_interaction":false,"user_prompt":"go"}})"},
      {"reply with options and a model", Encode(FacadeMessage("go", true, "m1")),
       R"({"inputData":{"interruptType":"userPrompt","model_id":"m1","skip_interaction":true,"user_prompt":"go"}})"},
      {"rule change approved", Encode(FacadeApproval(NewEditRuleInterruptEnd(), "int-1", true)),
       R"({"inputData":{"approved":true,"interruptId":"int-1","interruptType":"editRule"}})"},
      {"fix rejected", Encode(FacadeApproval(NewStartFixInterruptEnd(), "int-3", false)),
       R"({"inputData":{"approved":false,"interruptId":"int-3","interruptType":"startFix"}})"},
      {"scan approved", Encode(FacadeApproval(NewStartScanInterruptEnd(), "int-4", true)),
       R"({"inputData":{"approved":true,"interruptId":"int-4","interruptType":"startScan"}})"},
      {"rule deletion approved", Encode(FacadeApproval(NewDeleteRuleInterruptEnd(), "int-5", true)),
       R"({"inputData":{"approved":true,"interruptId":"int-5","interruptType":"deleteRule"}})"},
      {"options answered", Encode(optionsBody),
       R"({"inputData":{"answers":[{"index":0,"selected":"Yes \u003cplease\u003e"},{"index":1,"selected":""}],)"
       R"("interruptId":"int-2","interruptType":"optionsBundle"}})"},
      {"empty answer", Encode(UserResponseRequest()), "encode error"},
      // The constructors alone.
      {"new user response", Encode(NewUserResponseData()), R"({"interruptType":"userPrompt"})"},
      {"new rule change answer", Encode(NewEditRuleInterruptEnd()),
       R"({"approved":false,"interruptId":"","interruptType":"editRule"})"},
      {"new fix answer", Encode(NewStartFixInterruptEnd()),
       R"({"approved":false,"interruptId":"","interruptType":"startFix"})"},
      {"new scan answer", Encode(NewStartScanInterruptEnd()),
       R"({"approved":false,"interruptId":"","interruptType":"startScan"})"},
      {"new rule deletion answer", Encode(NewDeleteRuleInterruptEnd()),
       R"({"approved":false,"interruptId":"","interruptType":"deleteRule"})"},
      {"new options answer", Encode(NewOptionsBundleInterruptEnd()),
       R"({"interruptId":"","interruptType":"optionsBundle"})"},
      {"new bundled answer", Encode(NewBundledAnswer(2)), R"({"index":2,"selected":""})"},
      {"new project chat config", Encode(NewProjectChatConfig("p")),
       R"({"mode":"project","project_id":"p"})"},
      {"answer with a null prompt", Encode(withNullPrompt),
       R"({"approved":false,"interruptId":"","interruptType":"deleteRule","userPrompt":null})"},
      {"answer with the prompt unset again", Encode(unsetAgain),
       R"({"approved":false,"interruptId":"","interruptType":"editRule"})"},
      {"empty answer record", Encode(EditRuleInterruptEnd()), "{}"},
  };
  ExpectOracles(cases);

  // What the facade sends reads back as the same answer.
  const struct {
    // Holds the body, not its text, so that the loop can encode it and compare the re-encoded
    // result with the same bytes.
    UserResponseRequest body;
    const char* held;
  } sent[] = {
      {FacadeMessage("hello", true, "m"), "UserResponseData"},
      {FacadeApproval(NewEditRuleInterruptEnd(), "i", true), "EditRuleInterruptEnd"},
      {FacadeApproval(NewStartFixInterruptEnd(), "i", true), "StartFixInterruptEnd"},
      {FacadeApproval(NewStartScanInterruptEnd(), "i", true), "StartScanInterruptEnd"},
      {FacadeApproval(NewDeleteRuleInterruptEnd(), "i", true), "DeleteRuleInterruptEnd"},
      {optionsBody, "OptionsBundleInterruptEnd"},
  };
  // Unlike the chat input, answers carry a discriminator, so each one must return to the very
  // record it was written from.
  for (const auto& s : sent) {
    std::string bytes = Encode(s.body);
    UserResponseRequest back;
    // The bytes are added to the message because a failure here would otherwise not show which
    // answer could not be read.
    ASSERT_TRUE(back.UnmarshalJSON(bytes).ok()) << bytes;
    // Checks the record type separately from the bytes below: a wrong type that happened to write
    // the same keys would pass the byte comparison.
    EXPECT_EQ(HeldName(back.InputData), s.held) << bytes;
    EXPECT_EQ(Encode(back), bytes);
  }
}

// ---- the recursive run tree

// A chain of `depth` nodes, each the only child of the one above.
std::string Chain(int depth, const char* leafStatus = "running") {
  // Builds the opening and closing halves side by side in one loop, without recursion, so that a
  // depth of 100000 is no problem for the helper. Chain(3) gives n1, holding n2, holding the leaf;
  // Chain(1) is the leaf alone.
  std::string open, close;
  // Runs depth - 1 times, since the leaf is the last of the nodes.
  for (int i = 1; i < depth; ++i) {
    open += R"({"id":"n)" + std::to_string(i) + R"(","status":"running","children":[)";
    // Each level closes with the same two characters, so appending is fine although the levels
    // close in reverse order.
    close += "]}";
  }
  // The leaf has no "children" key at all. Its status is inserted without escaping, so it has to
  // be a plain word.
  return open + R"({"id":"leaf","status":")" + leafStatus + "\"}" + close;
}

// The chain with its leaf's status a number, which no status reads.
std::string WrongKindLeaf(std::string chain) {
  // Must match the text that Chain writes for its default status. If it is not found, find returns
  // npos and replace throws, so a change in Chain's wording shows up at once instead of leaving
  // the input valid.
  const std::string leaf = R"("leaf","status":"running")";
  return chain.replace(chain.find(leaf), leaf.size(), R"("leaf","status":5)");
}

// Follows the first child at each level and counts the nodes, including the root. It works for a
// chain, not for the depth of a tree with branches. The id of the last node goes to leafId, which
// must not be null.
int Depth(const AgentRunTreeNodeResponse& root, std::string* leafId) {
  int depth = 1;
  const AgentRunTreeNodeResponse* node = &root;
  // Both tests are needed: a leaf may lack the list or have an empty one, and front() on an empty
  // list is undefined.
  while (node->HasChildNodes() && !node->GetChildNodes().empty()) {
    node = &node->GetChildNodes().front();
    ++depth;
  }
  *leafId = node->GetId();
  // For a single node the loop body does not run, so the result is 1 and the root itself is the
  // leaf.
  return depth;
}

// Pins how nested nodes are written: a child has the same key order and the same required members
// as its parent.
TEST(AgentRunTree, TwoLevelsExactBytes) {
  // The inner node was given an empty list, and it comes back as "children":[], so present but
  // empty is kept.
  EXPECT_EQ(
      Reencode<AgentRunTreeNodeResponse>(
          R"({"id":"a","status":"running","hasChildren":true,"children":[{"id":"b","status":"success","children":[]}]})"),
      R"({"agentType":"","chatId":"","children":[{"agentType":"","chatId":"","children":[],)"
      R"("createdAt":"0001-01-01T00:00:00Z","id":"b","inputData":null,"status":"success",)"
      R"("updatedAt":"0001-01-01T00:00:00Z"}],"createdAt":"0001-01-01T00:00:00Z","hasChildren":true,)"
      R"("id":"a","inputData":null,"status":"running","updatedAt":"0001-01-01T00:00:00Z"})");
  // A null list, by contrast, is treated as missing and the key is dropped. Many other members in
  // these records keep their null.
  EXPECT_EQ(
      Reencode<AgentRunTreeNodeResponse>(R"({"id":"a","status":"running","children":null})"),
      R"({"agentType":"","chatId":"","createdAt":"0001-01-01T00:00:00Z","id":"a","inputData":null,)"
      R"("status":"running","updatedAt":"0001-01-01T00:00:00Z"})");
}

// Reads the deepest chain that is allowed, writes it and reads it again, so that both directions
// are known to cope with the same depth.
TEST(AgentRunTree, DecodesWithinTheNestingLimit) {
  // Each level is an object inside a list: 500 nodes nest 999 deep.
  AgentRunTreeNodeResponse root;
  // 500 objects with 499 lists between them make the 999 levels.
  ASSERT_TRUE(root.UnmarshalJSON(Chain(500)).ok());
  std::string leaf;
  // Counting the nodes shows that nothing was cut off on the way down, which a successful status
  // alone would not prove.
  EXPECT_EQ(Depth(root, &leaf), 500);
  EXPECT_EQ(leaf, "leaf");

  // Writing has to manage the same nesting as reading, or a tree could be received and not passed
  // on.
  auto text = root.MarshalJSON();
  ASSERT_TRUE(text.ok());
  AgentRunTreeNodeResponse again;
  ASSERT_TRUE(again.UnmarshalJSON(*text).ok());
  EXPECT_EQ(Depth(again, &leaf), 500);
  // The first text already has sorted keys and filled-in defaults, so a second round must not
  // change it further.
  EXPECT_EQ(again.MarshalJSON().value_or(""), *text);
}

// A failure anywhere in the tree, at the top or several levels down, has to leave the receiving
// record as it was.
TEST(AgentRunTree, FailsCleanlyBeyondTheLimitOrOnADeepFault) {
  struct Case {
    const char* what;
    std::string input;
  };
  // One node more makes 501 objects and 500 lists, 1001 levels. The huge chain must end in an
  // ordinary error as well, however deep the input goes. The last row is shallow and well-formed;
  // its fault is a numeric status in the leaf, which is reached only after two parents have begun
  // to read.
  const Case cases[] = {
      {"one node beyond the limit", Chain(501)},
      {"far beyond the limit", Chain(100000)},
      {"a status of the wrong kind on the third level", WrongKindLeaf(Chain(3))},
  };
  for (const auto& c : cases) {
    AgentRunTreeNodeResponse root;
    // Gives the record known contents first. On an empty record, the checks below could not tell
    // "left alone" from "cleared".
    ASSERT_TRUE(root.UnmarshalJSON(R"({"id":"before","status":"success"})").ok());
    auto st = root.UnmarshalJSON(c.input);
    // Ends the test if a bad input is accepted, since the error text read next exists only after a
    // failure.
    ASSERT_FALSE(st.ok()) << c.what;
    // The input is never quoted back, and the record keeps what it held.
    EXPECT_EQ(st.error().Text().find("n2"), std::string::npos)
        << c.what << ": " << st.error().Text();
    // With the missing child list below, this shows that the nodes read before the fault were not
    // put into the record piece by piece.
    EXPECT_EQ(root.GetId(), "before") << c.what;
    EXPECT_FALSE(root.HasChildNodes()) << c.what;
  }
  // A status outside the list is kept as it came, at any depth.
  AgentRunTreeNodeResponse root;
  // The same shape as the failing third row, with an unlisted text in place of a number. Only the
  // kind of value separates the two outcomes.
  auto st = root.UnmarshalJSON(Chain(3, "asleep"));
  ASSERT_TRUE(st.ok()) << st.error().Text();
}

}  // namespace
}  // namespace corvaneapi
