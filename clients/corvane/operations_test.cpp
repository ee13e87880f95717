// The main API client's operations of runs, chats, plans and tasks,
// maintenance, and models and accounts: requests as they leave the client
// and answers as the caller receives them.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/corvane/api_agents.h"
#include "clients/corvane/api_balances_admin_scope.h"
#include "clients/corvane/api_balances_transactions_admin_scope.h"
#include "clients/corvane/api_balances_transactions_user_scope.h"
#include "clients/corvane/api_balances_user_scope.h"
#include "clients/corvane/api_chat.h"
#include "clients/corvane/api_chats.h"
#include "clients/corvane/api_default_rules.h"
#include "clients/corvane/api_health.h"
#include "clients/corvane/api_internal.h"
#include "clients/corvane/api_internal_coding_notes.h"
#include "clients/corvane/api_internal_review_notes.h"
#include "clients/corvane/api_issue_scans.h"
#include "clients/corvane/api_issues.h"
#include "clients/corvane/api_issues_internal.h"
#include "clients/corvane/api_mcp.h"
#include "clients/corvane/api_models.h"
#include "clients/corvane/api_models_internal.h"
#include "clients/corvane/api_profiles.h"
#include "clients/corvane/api_projects_internal.h"
#include "clients/corvane/api_providers.h"
#include "clients/corvane/api_quests.h"
#include "clients/corvane/api_root.h"
#include "clients/corvane/api_rules.h"
#include "clients/corvane/api_rules_internal.h"
#include "clients/corvane/api_streaming.h"
#include "clients/corvane/api_tasks.h"
#include "clients/corvane/api_tunnel_gateway_internal.h"
#include "clients/corvane/api_user_rules.h"
#include "clients/corvane/api_version.h"
#include "clients/corvane/client.h"
#include "clients/corvane/model_amount.h"
#include "clients/corvane/model_api_key_credentials.h"
#include "clients/corvane/model_aws_apikey_credentials.h"
#include "clients/corvane/model_aws_iam_credentials.h"
#include "clients/corvane/model_chat_agent_request.h"
#include "clients/corvane/model_chat_completion_request.h"
#include "clients/corvane/model_chat_config.h"
#include "clients/corvane/model_connection_create.h"
#include "clients/corvane/model_connection_patch.h"
#include "clients/corvane/model_copy_project_rules_to_library_request.h"
#include "clients/corvane/model_create_chat_request.h"
#include "clients/corvane/model_create_maintain_chat_request.h"
#include "clients/corvane/model_create_rule_from_markdown_request.h"
#include "clients/corvane/model_create_scan_request.h"
#include "clients/corvane/model_credentials.h"
#include "clients/corvane/model_discovery_fix_request.h"
#include "clients/corvane/model_fix_issue_request.h"
#include "clients/corvane/model_gateway_body.h"
#include "clients/corvane/model_http_validation_error.h"
#include "clients/corvane/model_import_default_rules_request.h"
#include "clients/corvane/model_issue_prompt_request.h"
#include "clients/corvane/model_issue_transition_request.h"
#include "clients/corvane/model_model_create_request.h"
#include "clients/corvane/model_model_update_request.h"
#include "clients/corvane/model_model_validation_request.h"
#include "clients/corvane/model_o_auth_callback_request.h"
#include "clients/corvane/model_profile_create_request.h"
#include "clients/corvane/model_profile_models_bulk_create_request.h"
#include "clients/corvane/model_profile_update_request.h"
#include "clients/corvane/model_project_chat_config.h"
#include "clients/corvane/model_readiness_response.h"
#include "clients/corvane/model_region.h"
#include "clients/corvane/model_review_note_update_request.h"
#include "clients/corvane/model_revuz_create_request.h"
#include "clients/corvane/model_revuz_start_coding_request.h"
#include "clients/corvane/model_set_user_balance_request.h"
#include "clients/corvane/model_sync_issues_request.h"
#include "clients/corvane/model_task_update_request.h"
#include "clients/corvane/model_tunnel_gateway_catalog_request.h"
#include "clients/corvane/model_tunnel_gateway_model.h"
#include "clients/corvane/model_tunnel_gateway_profile_request.h"
#include "clients/corvane/model_update_issue_request.h"
#include "clients/corvane/model_update_rule_from_markdown_request.h"
#include "clients/corvane/model_update_rule_internal_request.h"
#include "clients/corvane/model_update_rule_request.h"
#include "clients/corvane/model_update_user_rule_request.h"
#include "clients/corvane/model_user_response_data.h"
#include "clients/corvane/model_user_response_request.h"
#include "clients/testing/expect.h"
#include "clients/testing/recorder.h"
#include "lib/base/context.h"
#include "lib/net/http.h"
#include "lib/net/multipart.h"

namespace corvaneapi {
namespace {

using clients_testing::Recorder;
using lib::base::Context;
using lib::base::Error;

// Runs client operations against a recorder instead of a server: a test builds a Fixture, calls
// operations on its client, and then either compares the recorded request with exact text or
// plants an answer in rec->answer and checks what the caller gets back. Request rows go through
// RunRequestTable, which sees their outcome through Err; answer rows go through See. Both reduce
// outcomes of different types to one type, so that unlike operations fit in one table. The tables
// build a new fixture for each row, so the request count and the planted answer belong to a single
// call. An answer has to be planted before the call that is to receive it. The last two tests look
// for secrets in the debug dump and in error texts.
struct Fixture : clients_testing::RecordedClient<APIClient, Configuration> {
  Fixture() : RecordedClient(NewConfiguration(), "http://api.test", &NewAPIClient) {}
};

// The error of an operation's outcome, whatever its answer type.
template <class O>
Error Err(const O& o) {
  // Only the member err is used, so any outcome type fits. The fixed return type lets the rows
  // share std::function<Error(APIClient&)>, and returning by value matters because callers mostly
  // pass the temporary that Execute() yields, which is gone at the end of the expression.
  return o.err;
}

// Bodies as the service facade builds them.

CreateChatRequest ProjectChat() {
  // The body is built from the inside out: prompt and project first, then the configuration, then
  // the input, and the request last. Each part is complete when it is assigned to the next one, so
  // keep that order when adding a member.
  ChatAgentRequest input;
  UserPrompt prompt;
  // A union is filled by setting one of its members. The encoded form adds no level for it: String
  // "hi" comes out as "user_prompt":"hi", and ProjectChatConfig below as the object under
  // chat_config.
  prompt.String = "hi";
  input.UserPrompt.Set(prompt);
  input.TaskType = "chat";
  input.Version = 1;
  input.Compact = false;
  ProjectChatConfig project;
  // The project ID goes into the body twice, here as project_id inside chat_config and below as
  // projectId beside inputData. The CreateChat row expects both.
  project.ProjectId = "p1";
  project.Mode = "project";
  ChatConfig config;
  config.ProjectChatConfig = project;
  input.ChatConfig = config;
  CreateChatRequest body;
  body.InputData.ChatAgentRequest = input;
  body.ProjectId.Set("p1");
  return body;
}

// Builds the answer to a chat's question. It starts from NewUserResponseData() and not from a
// plain UserResponseData, because the bodies expected in the RespondToChat rows also hold
// "interruptType":"userPrompt", which nothing in this function sets.
UserResponseRequest Message(const std::string& text) {
  UserResponseData data = NewUserResponseData();
  UserPrompt prompt;
  prompt.String = text;
  data.UserPrompt.Set(prompt);
  UserResponseRequest body;
  body.InputData.UserResponseData = data;
  return body;
}

// Wraps one API key in the credentials union by setting its ApiKeyCredentials member alone. With
// the key "sk-1" the CreateProfile row expects {"api_key":"sk-1","type":"api_key"}. The debug dump
// test uses it too, with a key that is easy to search for.
Credentials KeyCredentials(const std::string& key) {
  ApiKeyCredentials k;
  k.SetType("api_key");
  k.SetApiKey(key);
  Credentials c;
  c.ApiKeyCredentials = k;
  return c;
}

// Joins n copies of s and gives the empty string for n of zero or less. The length in bytes is n
// times that of s, so a two-byte character makes byte count and character count differ: the
// revision tests use 64 copies for 128 bytes and 32 copies for 64 bytes.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One operation call and the single request it has to produce. URL and body are compared as whole
// text, so a row fixes the order of query names and JSON keys as well as their values.
struct RequestCase {
  const char* name;
  // Takes the client as a parameter because the row exists before its fixture does;
  // RunRequestTable passes in the client it has just built.
  std::function<Error(APIClient&)> call;
  const char* method;
  // A std::string, unlike the other texts, because the DeleteMcpConnection row joins its URL at
  // run time from a literal and 64 copies of an escaped character.
  std::string url;
  std::vector<std::pair<const char*, const char*>> headers;  // value nullptr: absent
  const char* body;                                          // nullptr: no body
};

// Serves both as the expected Accept value in rows and as the exact Content-Type of encoded
// bodies, so a charset parameter added to that header would fail the rows with a body.
constexpr const char* kJSON = "application/json";

// Runs each row on its own client and compares the recorded request. The ASSERT macros return from
// this function, not just from the loop pass, so a row that fails one of them keeps the later rows
// from running. The EXPECT checks let the table go on.
void RunRequestTable(const std::vector<RequestCase>& cases) {
  for (const auto& c : cases) {
    // Has to stay inside the loop: the count of exactly one request below would fail from the
    // second row on if rows shared a recorder.
    Fixture f;
    Error err = c.call(*f.client);
    // Rows here must end without an error, with whatever the recorder answers when nothing is
    // planted. Calls that are meant to fail belong in ChecksSendNothing or in the answer tables.
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    // Exactly one request also rules out a repeated call. It has to be checked before Last(),
    // which needs a recorded request to return.
    ASSERT_EQ(f.rec->requests.size(), 1u) << c.name;
    const lib::net::Request& r = f.Last();
    EXPECT_EQ(r.method, c.method) << c.name;
    // Compares the URL as text and not by its parts, which is how the rows catch a change of
    // escaping or of the order of query names.
    EXPECT_EQ(r.url.String(), c.url) << c.name;
    // No row sets the user override, as the facade never does.
    EXPECT_FALSE(r.header.Has("x-user-override")) << c.name;
    clients_testing::ExpectHeaders(r, c.headers, c.name);
    // A row with a body demands its bytes and the JSON content type together. The presence check
    // is an ASSERT because the next line dereferences the body.
    if (c.body) {
      ASSERT_TRUE(r.body) << c.name;
      EXPECT_EQ(*r.body, c.body) << c.name;
      EXPECT_EQ(r.header.Get("Content-Type"), kJSON) << c.name;
    } else {
      // A request without a body may be recorded with no body or with an empty one; both count. It
      // must not name a content type either, which tells these calls from those that send the text
      // null.
      EXPECT_TRUE(!r.body || r.body->empty()) << c.name;
      EXPECT_FALSE(r.header.Has("Content-Type")) << c.name;
    }
  }
}

// Shared by the calls of all tests. Being at namespace scope it can be used in lambdas without a
// capture, which is why nearly all rows begin with an empty [].
const Context ctx;

// Agent runs, chats, quests and tasks.
TEST(CorvaneapiRequests, RunsChatsPlansAndTasks) {
  // Query names stand in byte order whatever the order of the setters: page before perPage,
  // because 'a' is below 'e', and projectId after both. A parameter with a default is written out
  // even when the caller does not set it; one without a default is left out. The default page size
  // depends on the operation: 15 for runs and chats here, 50 for quests and tasks.
  RunRequestTable({
      {"GetAgentRuns sends its defaults, names in byte order",
       [](APIClient& c) { return Err(c.AgentsAPI->GetAgentRuns(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/agents/runs?onlyLeaves=false&onlyParentRuns=false&page=1"
       "&perPage=15",
       {{"Accept", kJSON}},
       nullptr},
      {"GetAgentRuns repeats list values in list order; free status text",
       [](APIClient& c) {
         // A list becomes one name=value pair per element, and the elements keep the caller's
         // order while the names are sorted. So {"r1","r2"} gives ids=r1&ids=r2. The status goes
         // out as given, with no check against known values.
         return Err(c.AgentsAPI->GetAgentRuns(ctx)
                        .AgentTypes({"plan", "chat"})
                        .Ids({"r1", "r2"})
                        .Status("not-a-status")
                        .Execute());
       },
       "GET",
       "http://api.test/api/v1/agents/runs?agentTypes=plan&agentTypes=chat&ids=r1&ids=r2"
       "&onlyLeaves=false&onlyParentRuns=false&page=1&perPage=15&status=not-a-status",
       {},
       nullptr},
      {"GetAgentRuns with empty lists adds nothing",
       [](APIClient& c) {
         // An empty list has no element to write, so its name is missing from the URL. A number is
         // different: Page(0) counts as set and replaces the default of 1, so page=0 is sent.
         return Err(c.AgentsAPI->GetAgentRuns(ctx).Ids({}).AgentTypes({}).Page(0).Execute());
       },
       "GET",
       "http://api.test/api/v1/agents/runs?onlyLeaves=false&onlyParentRuns=false&page=0"
       "&perPage=15",
       {},
       nullptr},
      {"GetAgentRun escapes its ID as one segment",
       [](APIClient& c) { return Err(c.AgentsAPI->GetAgentRun(ctx, "a/b c").Execute()); },
       "GET",
       "http://api.test/api/v1/agents/runs/a%2Fb%20c",
       {{"Accept", kJSON}},
       nullptr},
      {"CancelAgentRun has no body",
       [](APIClient& c) { return Err(c.AgentsAPI->CancelAgentRun(ctx, "r1").Execute()); },
       "POST",
       "http://api.test/api/v1/agents/runs/r1/cancel",
       {{"Accept", kJSON}},
       nullptr},
      {"ContinueAgentRun without body sends null and autoStart true",
       [](APIClient& c) { return Err(c.AgentsAPI->ContinueAgentRun(ctx, "r1").Execute()); },
       "POST",
       "http://api.test/api/v1/agents/runs/r1/continue?autoStart=true",
       {},
       "null\n"},
      {"GetAgentRunTree without MaxDepth sends no query",
       [](APIClient& c) { return Err(c.AgentsAPI->GetAgentRunTree(ctx, "r1").Execute()); },
       "GET",
       "http://api.test/api/v1/agents/runs/r1/tree",
       {},
       nullptr},
      {"ListChats sends its three defaults",
       [](APIClient& c) { return Err(c.ChatsAPI->ListChats(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/chats?globalOnly=false&page=1&perPage=15",
       {{"Accept", kJSON}},
       nullptr},
      {"ListChats with union, enumeration and text values",
       [](APIClient& c) {
         // Each element of the list is a union, and whichever member is set supplies the text: the
         // TaskType gives agentType=chat, the String gives agentType=my+agent. In the query a
         // space becomes a plus sign and & becomes %26, whereas the path of GetAgentRun above
         // writes a space as %20.
         ListChatsAgentTypeParameterInner task;
         task.TaskType = TaskType("chat");
         ListChatsAgentTypeParameterInner text;
         text.String = "my agent";
         return Err(c.ChatsAPI->ListChats(ctx)
                        .AgentType({task, text})
                        .Status({AgentRunStatus("running"), AgentRunStatus("failed")})
                        .State({ChatState("awaiting_input")})
                        .ProjectId("p1")
                        .Search("a&b")
                        .Page(2)
                        .PerPage(5)
                        .Execute());
       },
       "GET",
       "http://api.test/api/v1/chats?agentType=chat&agentType=my+agent&globalOnly=false&page=2"
       "&perPage=5&projectId=p1&search=a%26b&state=awaiting_input&status=running"
       "&status=failed",
       {},
       nullptr},
      {"ListChats with a union holding nothing sends an empty value",
       [](APIClient& c) {
         // An element with no member set still takes its place in the list and is sent as
         // agentType= with nothing behind it. In a JSON body an empty union is an error instead,
         // as the end of ChecksSendNothing shows.
         return Err(
             c.ChatsAPI->ListChats(ctx).AgentType({ListChatsAgentTypeParameterInner()}).Execute());
       },
       "GET",
       "http://api.test/api/v1/chats?agentType=&globalOnly=false&page=1&perPage=15",
       {},
       nullptr},
      {"GetChat",
       [](APIClient& c) { return Err(c.ChatsAPI->GetChat(ctx, "c1").Execute()); },
       "GET",
       "http://api.test/api/v1/chats/c1",
       {},
       nullptr},
      {"CreateChat with the facade's project chat; autoStart false by default",
       [](APIClient& c) {
         // Creating a chat sends autoStart=false unless told otherwise, while continuing a run and
         // answering a chat send true. The keys of the body are sorted at each level, so
         // chat_config comes before compact, and the expected text ends with a newline after the
         // JSON.
         return Err(c.ChatsAPI->CreateChat(ctx).CreateChatRequest(ProjectChat()).Execute());
       },
       "POST",
       "http://api.test/api/v1/chats?autoStart=false",
       {{"Accept", kJSON}},
       R"({"inputData":{"chat_config":{"mode":"project","project_id":"p1"},"compact":false,"task_type":"chat","user_prompt":"hi","version":1},"projectId":"p1"})"
       "\n"},
      {"RespondToChat with a message; autoStart true by default",
       [](APIClient& c) {
         // The chat ID is part of the path, and the query consists of autoStart alone. The value
         // true comes from the operation, since the call does not set it; the next row sets false
         // to show that the default can be replaced.
         return Err(
             c.ChatsAPI->RespondToChat(ctx, "c1").UserResponseRequest(Message("ok")).Execute());
       },
       "POST",
       "http://api.test/api/v1/chats/c1/respond?autoStart=true",
       {},
       R"({"inputData":{"interruptType":"userPrompt","user_prompt":"ok"}})"
       "\n"},
      {"RespondToChat with AutoStart false",
       [](APIClient& c) {
         return Err(c.ChatsAPI->RespondToChat(ctx, "c1")
                        .UserResponseRequest(Message("<b>"))
                        .AutoStart(false)
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/chats/c1/respond?autoStart=false",
       {},
       R"({"inputData":{"interruptType":"userPrompt","user_prompt":"\u003cb\u003e"}})"
       "\n"},
      {"CancelChat",
       [](APIClient& c) { return Err(c.ChatsAPI->CancelChat(ctx, "c1").Execute()); },
       "POST",
       "http://api.test/api/v1/chats/c1/cancel",
       {},
       nullptr},
      {"GetChatsByIds without IDs sends no query",
       [](APIClient& c) { return Err(c.ChatsAPI->GetChatsByIds(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/chats/by-ids",
       {},
       nullptr},
      {"GetQuests sends page 1 and perPage 50",
       [](APIClient& c) { return Err(c.QuestsAPI->GetQuests(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/quests?page=1&perPage=50",
       {},
       nullptr},
      {"GetQuests of a project",
       [](APIClient& c) {
         // Replacing one default leaves the other in place: perPage becomes 10 and page stays 1.
         // The space in the project ID shows the query form of escaping, p+1.
         return Err(c.QuestsAPI->GetQuests(ctx).ProjectId("p 1").PerPage(10).Execute());
       },
       "GET",
       "http://api.test/api/v1/quests?page=1&perPage=10&projectId=p+1",
       {},
       nullptr},
      {"CreateRevuz from its constructor",
       [](APIClient& c) {
         // The call gives the constructor only a prompt and a project ID, yet the body also holds
         // "triggerPlanning":true, so a request built this way asks for planning unless the caller
         // changes it.
         Planningprompt prompt;
         prompt.String = "build it";
         return Err(c.QuestsAPI->CreateRevuz(ctx)
                        .RevuzCreateRequest(NewRevuzCreateRequest(prompt, "p1"))
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/quests",
       {{"Accept", kJSON}},
       R"({"planningPrompt":"build it","projectId":"p1","triggerPlanning":true})"
       "\n"},
      {"GetRevuz",
       [](APIClient& c) { return Err(c.QuestsAPI->GetRevuz(ctx, "q1").Execute()); },
       "GET",
       "http://api.test/api/v1/quests/q1",
       {},
       nullptr},
      {"GetRevuzPlanning",
       [](APIClient& c) { return Err(c.QuestsAPI->GetRevuzPlanning(ctx, "q1").Execute()); },
       "GET",
       "http://api.test/api/v1/quests/q1/planning",
       {},
       nullptr},
      {"GenerateRevuzName without body sends null",
       [](APIClient& c) { return Err(c.QuestsAPI->GenerateRevuzName(ctx, "q1").Execute()); },
       "POST",
       "http://api.test/api/v1/quests/q1/generate-name",
       {},
       "null\n"},
      {"DeleteRevuz",
       [](APIClient& c) { return Err(c.QuestsAPI->DeleteRevuz(ctx, "q1").Execute()); },
       "DELETE",
       "http://api.test/api/v1/quests/q1",
       {},
       nullptr},
      {"DownloadPlan chooses application/json and sends onlyLeafTasks false",
       [](APIClient& c) { return Err(c.QuestsAPI->DownloadPlan(ctx, "q1").Execute()); },
       "GET",
       "http://api.test/api/v1/quests/q1/download?onlyLeafTasks=false",
       {{"Accept", kJSON}},
       nullptr},
      {"DownloadPlan Accept override replaces the choice whole",
       [](APIClient& c) {
         // The override stands alone in the header; application/json is not kept beside it. It
         // changes nothing else, so the query still carries onlyLeafTasks=false.
         return Err(c.QuestsAPI->DownloadPlan(ctx, "q1").Accept("text/markdown").Execute());
       },
       "GET",
       "http://api.test/api/v1/quests/q1/download?onlyLeafTasks=false",
       {{"Accept", "text/markdown"}},
       nullptr},
      {"StartCoding with a null member",
       [](APIClient& c) {
         // A member can be absent, null or a value. SetValidateUnitTestNil() makes it an explicit
         // null in the body, and members that are never touched do not appear at all. The keys are
         // sorted, so runnerName comes first although it is set last.
         RevuzStartCodingRequest body = NewRevuzStartCodingRequest();
         body.SetValidateUnitTestNil();
         body.SetRunnerName("r1");
         return Err(c.QuestsAPI->StartCoding(ctx, "q1").RevuzStartCodingRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/quests/q1/coding/start",
       {},
       R"({"runnerName":"r1","validateUnitTest":null})"
       "\n"},
      {"ContinueRevuzCoding has no body",
       [](APIClient& c) { return Err(c.QuestsAPI->ContinueRevuzCoding(ctx, "q1").Execute()); },
       "POST",
       "http://api.test/api/v1/quests/q1/coding/continue",
       {{"Accept", kJSON}},
       nullptr},
      {"CancelRevuzCoding",
       [](APIClient& c) { return Err(c.QuestsAPI->CancelRevuzCoding(ctx, "q1").Execute()); },
       "POST",
       "http://api.test/api/v1/quests/q1/coding/cancel",
       {},
       nullptr},
      {"GetRevuzTasks with its second quest ID",
       [](APIClient& c) {
         // The operation has two quest IDs: q1 from the call goes into the path, and the value of
         // RevuzId2 goes into the query as revuzId. Mixing them up would ask for the tasks of
         // another quest.
         return Err(c.QuestsAPI->GetRevuzTasks(ctx, "q1")
                        .Page(2)
                        .Ids({"a", "b"})
                        .RevuzId2("q2")
                        .Execute());
       },
       "GET",
       "http://api.test/api/v1/quests/q1/tasks?ids=a&ids=b&page=2&perPage=50&revuzId=q2",
       {},
       nullptr},
      {"GetTasks sends page 1 and perPage 50",
       [](APIClient& c) { return Err(c.TasksAPI->GetTasks(ctx).ProjectId("p1").Execute()); },
       "GET",
       "http://api.test/api/v1/tasks?page=1&perPage=50&projectId=p1",
       {},
       nullptr},
      {"UpdateTask with the members set",
       [](APIClient& c) {
         // A patch names just what is to change. Only the two members set here are in the body,
         // and the status is written as its plain text.
         TaskUpdateRequest body = NewTaskUpdateRequest();
         body.SetName("n");
         body.SetTaskStatus(TaskStatus("complete"));
         return Err(c.TasksAPI->UpdateTask(ctx, "t1").TaskUpdateRequest(body).Execute());
       },
       "PATCH",
       "http://api.test/api/v1/tasks/t1",
       {},
       R"({"name":"n","taskStatus":"complete"})"
       "\n"},
      {"DeleteTask",
       [](APIClient& c) { return Err(c.TasksAPI->DeleteTask(ctx, "t1").Execute()); },
       "DELETE",
       "http://api.test/api/v1/tasks/t1",
       {},
       nullptr},
  });
}

// Covers issues, scans and rules. The default page sizes differ within this group: 50 for default
// rules and issue transitions, 10 for a project's issues, issue syncs, scans and rules. A size
// copied from a neighbouring row may therefore be wrong.
TEST(CorvaneapiRequests, Maintenance) {
  RunRequestTable({
      {"ListDefaultRules sends page 1 and perPage 50",
       [](APIClient& c) { return Err(c.DefaultRulesAPI->ListDefaultRules(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/default-rules?page=1&perPage=50",
       {{"Accept", kJSON}},
       nullptr},
      {"CreateMaintainChat from its constructor",
       [](APIClient& c) {
         // The constructor alone gives a body that can be sent: autoStart is true and the optional
         // members are left out. The project ID travels in the path and is not repeated in the
         // body.
         return Err(c.IssuesAPI->CreateMaintainChat(ctx, "p1")
                        .CreateMaintainChatRequest(NewCreateMaintainChatRequest())
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/maintain-chats",
       {},
       R"({"autoStart":true})"
       "\n"},
      {"FixIssues",
       [](APIClient& c) {
         // Plain members are assigned directly and optional ones go through Set(), which marks
         // them as present. If ModelId were left alone, modelId would be missing from the body.
         FixIssueRequest body;
         body.IssueIds = {"i1", "i2"};
         body.ModelId.Set("m1");
         return Err(c.IssuesAPI->FixIssues(ctx).FixIssueRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/issues/fix",
       {},
       R"({"issueIds":["i1","i2"],"modelId":"m1"})"
       "\n"},
      {"FixIssuesWithDiscovery",
       [](APIClient& c) {
         // The keys are in byte order, not in the order of the assignments, so focus comes first
         // although it is set last. The version count is written as a number without quotes.
         DiscoveryFixRequest body;
         body.IssueIds = {"i1"};
         body.NumVersions = 2;
         body.Focus.Set("speed");
         return Err(c.IssuesAPI->FixIssuesWithDiscovery(ctx).DiscoveryFixRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/issues/fix/discovery",
       {},
       R"({"focus":"speed","issueIds":["i1"],"numVersions":2})"
       "\n"},
      {"GenerateIssuePrompt",
       [](APIClient& c) {
         // The target is a free text in this call and is sent as it stands. The project comes from
         // the path alone, and the body names just the issues and the target.
         IssuePromptRequest body;
         body.IssueIds = {"i1"};
         body.Target = "local_agent";
         return Err(c.IssuesAPI->GenerateIssuePrompt(ctx, "p1").IssuePromptRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/issues/prompt",
       {},
       R"({"issueIds":["i1"],"target":"local_agent"})"
       "\n"},
      {"GetIssue",
       [](APIClient& c) { return Err(c.IssuesAPI->GetIssue(ctx, "i;1").Execute()); },
       "GET",
       "http://api.test/api/v1/issues/i%3B1",
       {},
       nullptr},
      {"ListIssueFixRuns",
       [](APIClient& c) { return Err(c.IssuesAPI->ListIssueFixRuns(ctx, "i1").Execute()); },
       "GET",
       "http://api.test/api/v1/issues/i1/fix-runs",
       {},
       nullptr},
      {"ListIssueTransitions sends page 1 and perPage 50",
       [](APIClient& c) { return Err(c.IssuesAPI->ListIssueTransitions(ctx, "i1").Execute()); },
       "GET",
       "http://api.test/api/v1/issues/i1/transitions?page=1&perPage=50",
       {},
       nullptr},
      {"ListProjectIssues sends page 1 and perPage 10",
       [](APIClient& c) { return Err(c.IssuesAPI->ListProjectIssues(ctx, "p1").Execute()); },
       "GET",
       "http://api.test/api/v1/projects/p1/issues?page=1&perPage=10",
       {},
       nullptr},
      {"ListProjectIssues with the facade's filters",
       [](APIClient& c) {
         // Sets many filters in a mixed order to show that the URL does not depend on it:
         // pathPrefix falls between page and perPage because "pag" is below "pat" and "pa" below
         // "pe". The slash in src/ is escaped as %2F, as a query value and not as a path.
         return Err(c.IssuesAPI->ListProjectIssues(ctx, "p1")
                        .DisplayId("ISS-1")
                        .Severity("high")
                        .Lane("triage")
                        .PathPrefix("src/")
                        .Sort("severity")
                        .SortOrder("desc")
                        .Page(3)
                        .Execute());
       },
       "GET",
       "http://api.test/api/v1/projects/p1/issues?displayId=ISS-1&lane=triage&page=3"
       "&pathPrefix=src%2F&perPage=10&severity=high&sort=severity&sortOrder=desc",
       {},
       nullptr},
      {"ListProjectIssueSyncs sends page 1 and perPage 10",
       [](APIClient& c) { return Err(c.IssuesAPI->ListProjectIssueSyncs(ctx, "p1").Execute()); },
       "GET",
       "http://api.test/api/v1/projects/p1/issue-syncs?page=1&perPage=10",
       {},
       nullptr},
      {"SyncProjectIssues with no member set sends the empty object",
       [](APIClient& c) {
         // Passing an empty request is not the same as passing none. The setter has been called,
         // so a body is sent, and with no member set it is the object {}.
         return Err(c.IssuesAPI->SyncProjectIssues(ctx, "p1")
                        .SyncIssuesRequest(SyncIssuesRequest())
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/issue-syncs",
       {},
       "{}\n"},
      {"TransitionIssue",
       [](APIClient& c) {
         // Source is assigned after ToLane but written before it, since the keys are sorted. Both
         // are plain members and not optional ones, so there is no Set() call.
         IssueTransitionRequest body;
         body.ToLane = "done";
         body.Source = "manual";
         return Err(c.IssuesAPI->TransitionIssue(ctx, "i1").IssueTransitionRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/issues/i1/transitions",
       {},
       R"({"source":"manual","toLane":"done"})"
       "\n"},
      {"UpdateIssue writes only the members set",
       [](APIClient& c) {
         // The status is set before the severity and still comes second in the body. Title, lane
         // or other members are not mentioned, so the request cannot overwrite them by accident.
         UpdateIssueRequest body;
         body.Status.Set("open");
         body.Severity.Set("low");
         return Err(c.IssuesAPI->UpdateIssue(ctx, "i1").UpdateIssueRequest(body).Execute());
       },
       "PATCH",
       "http://api.test/api/v1/issues/i1",
       {},
       R"({"severity":"low","status":"open"})"
       "\n"},
      {"CancelProjectScan is a POST without body",
       [](APIClient& c) {
         // Takes two IDs, and their order matters: the project comes first and the scan second,
         // both in the call and in the path.
         return Err(c.IssueScansAPI->CancelProjectScan(ctx, "p1", "s1").Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/issue-scans/s1/cancel",
       {{"Accept", kJSON}},
       nullptr},
      {"CreateProjectScan",
       [](APIClient& c) {
         // The list is a plain member and the count an optional one. The members that are not set
         // here leave no trace in the body; a row in OtherOperations sets five of them to show the
         // full key order.
         CreateScanRequest body;
         body.RuleIds = {"r1"};
         body.TargetIssueCount.Set(3);
         return Err(
             c.IssueScansAPI->CreateProjectScan(ctx, "p1").CreateScanRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/issue-scans",
       {},
       R"({"ruleIds":["r1"],"targetIssueCount":3})"
       "\n"},
      {"GetProjectScan",
       [](APIClient& c) { return Err(c.IssueScansAPI->GetProjectScan(ctx, "p1", "s1").Execute()); },
       "GET",
       "http://api.test/api/v1/projects/p1/issue-scans/s1",
       {},
       nullptr},
      {"ListProjectScans with an origin",
       [](APIClient& c) {
         // One filter beside the two defaults. The origin sorts before page, so it opens the
         // query.
         return Err(c.IssueScansAPI->ListProjectScans(ctx, "p1").Origin("cli").Execute());
       },
       "GET",
       "http://api.test/api/v1/projects/p1/issue-scans?origin=cli&page=1&perPage=10",
       {},
       nullptr},
      {"CreateProjectRuleFromMarkdown",
       [](APIClient& c) {
         // Two kinds of \n meet in the expected text. The one inside the raw literal is a
         // backslash and an n, the JSON escape for the line end in "# R\n"; the separate "\n"
         // after it is the real newline that closes each encoded body.
         return Err(c.RulesAPI->CreateProjectRuleFromMarkdown(ctx, "p1")
                        .CreateRuleFromMarkdownRequest(NewCreateRuleFromMarkdownRequest("# R\n"))
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/rules/markdown",
       {},
       R"({"mdDescription":"# R\n"})"
       "\n"},
      {"DeleteProjectRule",
       [](APIClient& c) { return Err(c.RulesAPI->DeleteProjectRule(ctx, "p1", "r1").Execute()); },
       "DELETE",
       "http://api.test/api/v1/projects/p1/rules/r1",
       {},
       nullptr},
      {"GetProjectRule",
       [](APIClient& c) { return Err(c.RulesAPI->GetProjectRule(ctx, "p1", "r1").Execute()); },
       "GET",
       "http://api.test/api/v1/projects/p1/rules/r1",
       {},
       nullptr},
      {"ImportDefaultRules",
       [](APIClient& c) {
         // The IDs keep the order in which they are listed. JSON writes them as one array, unlike
         // the query form, which repeats the name for each element.
         ImportDefaultRulesRequest body;
         body.DefaultRuleIds = {"d1", "d2"};
         return Err(
             c.RulesAPI->ImportDefaultRules(ctx, "p1").ImportDefaultRulesRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/rules/import-defaults",
       {},
       R"({"defaultRuleIds":["d1","d2"]})"
       "\n"},
      {"ListProjectRules sends page 1 and perPage 10",
       [](APIClient& c) { return Err(c.RulesAPI->ListProjectRules(ctx, "p1").Execute()); },
       "GET",
       "http://api.test/api/v1/projects/p1/rules?page=1&perPage=10",
       {},
       nullptr},
      {"UpdateProjectRule writes an empty name",
       [](APIClient& c) {
         // An optional member set to the empty text is still a set member. The body holds
         // "name":"", so the caller can blank a name, which would be impossible if empty values
         // were dropped.
         UpdateRuleRequest body;
         body.Name.Set("");
         return Err(
             c.RulesAPI->UpdateProjectRule(ctx, "p1", "r1").UpdateRuleRequest(body).Execute());
       },
       "PATCH",
       "http://api.test/api/v1/projects/p1/rules/r1",
       {},
       R"({"name":""})"
       "\n"},
      {"UpdateProjectRuleFromMarkdown",
       [](APIClient& c) {
         // Uses its own path ending in /markdown, beside the plain update of the same rule above.
         // The text is the constructor's argument and is sent under mdDescription.
         return Err(c.RulesAPI->UpdateProjectRuleFromMarkdown(ctx, "p1", "r1")
                        .UpdateRuleFromMarkdownRequest(NewUpdateRuleFromMarkdownRequest("x"))
                        .Execute());
       },
       "PATCH",
       "http://api.test/api/v1/projects/p1/rules/r1/markdown",
       {},
       R"({"mdDescription":"x"})"
       "\n"},
      {"BulkGetRulesByDisplayIdInternal repeats the display IDs",
       [](APIClient& c) {
         // R-2 stays before R-1: elements are not sorted, only names are. Both parameters are
         // required here, and ChecksSendNothing holds the calls that leave one out or pass an
         // empty list.
         return Err(c.RulesInternalAPI->BulkGetRulesByDisplayIdInternal(ctx)
                        .ProjectId("p1")
                        .DisplayIds({"R-2", "R-1"})
                        .Execute());
       },
       "GET",
       "http://api.test/internal/rules/bulk-get-by-display-id?displayIds=R-2&displayIds=R-1"
       "&projectId=p1",
       {},
       nullptr},
  });
}

// Covers models, profiles, providers, tool connections and health. Models and profiles use a page
// size of 50, the tool catalog 100. Most answers are asked for as application/json; the readiness
// call asks for application/health+json instead.
TEST(CorvaneapiRequests, ModelsAndAccounts) {
  const std::string revision64 = Repeat("\xC3\xA9", 64);  // 64 characters, 128 bytes
  RunRequestTable({
      {"ListModels sends page 1 and perPage 50",
       [](APIClient& c) { return Err(c.ModelsAPI->ListModels(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/models?page=1&perPage=50",
       {{"Accept", kJSON}},
       nullptr},
      {"ListModels of a profile and provider",
       [](APIClient& c) {
         // Two filters join the defaults. profileId comes before provider because the names first
         // differ at 'f' and 'v'.
         return Err(c.ModelsAPI->ListModels(ctx).ProfileId("p1").Provider("x").Execute());
       },
       "GET",
       "http://api.test/api/v1/models?page=1&perPage=50&profileId=p1&provider=x",
       {},
       nullptr},
      {"GetModel escapes its ID",
       [](APIClient& c) { return Err(c.ModelsAPI->GetModel(ctx, "a/b c").Execute()); },
       "GET",
       "http://api.test/api/v1/models/a%2Fb%20c",
       {},
       nullptr},
      {"CreateModel with a text cost and a token limit",
       [](APIClient& c) {
         // The cost is a union, and setting its String keeps the digits exactly as typed: it is
         // sent as the quoted text "0.000001". The token limit is a number and has no quotes. The
         // constructor's first two arguments are the profile and the model, as the body shows.
         ModelCreateRequest body = NewModelCreateRequest("p1", "m1", "base", "Model");
         body.SetMaxInputTokens(1000);
         Inputcostpertoken cost;
         cost.String = "0.000001";
         body.InputCostPerToken.Set(cost);
         return Err(c.ModelsAPI->CreateModel(ctx).ModelCreateRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/models",
       {},
       R"({"baseModelId":"base","displayName":"Model","inputCostPerToken":"0.000001","maxInputTokens":1000,"modelId":"m1","profileId":"p1"})"
       "\n"},
      {"UpdateModel writes only the members set",
       [](APIClient& c) {
         // Mixes the two ways of setting an optional member, Set() on the member and the setter of
         // the request. Both mark it as present and give the same kind of entry in the body.
         ModelUpdateRequest body = NewModelUpdateRequest();
         body.DisplayName.Set("New");
         body.SetDefaultReasoningEffort("high");
         return Err(c.ModelsAPI->UpdateModel(ctx, "m1").ModelUpdateRequest(body).Execute());
       },
       "PATCH",
       "http://api.test/api/v1/models/m1",
       {},
       R"({"defaultReasoningEffort":"high","displayName":"New"})"
       "\n"},
      {"DeleteModel",
       [](APIClient& c) { return Err(c.ModelsAPI->DeleteModel(ctx, "m1").Execute()); },
       "DELETE",
       "http://api.test/api/v1/models/m1",
       {{"Accept", kJSON}},
       nullptr},
      {"ValidateModels",
       [](APIClient& c) {
         // The constructor takes the list of model IDs, and the body wraps it in an object under
         // modelIds instead of sending a bare array.
         return Err(c.ModelsAPI->ValidateModels(ctx)
                        .ModelValidationRequest(NewModelValidationRequest({"m1", "m2"}))
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/models/validate",
       {},
       R"({"modelIds":["m1","m2"]})"
       "\n"},
      {"GetModelPresets sends no parameters",
       [](APIClient& c) { return Err(c.ModelsAPI->GetModelPresets(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/models/presets",
       {},
       nullptr},
      {"ListProfiles sends page 1 and perPage 50",
       [](APIClient& c) { return Err(c.ProfilesAPI->ListProfiles(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/profiles?page=1&perPage=50",
       {},
       nullptr},
      {"GetProfile",
       [](APIClient& c) { return Err(c.ProfilesAPI->GetProfile(ctx, "pr1").Execute()); },
       "GET",
       "http://api.test/api/v1/profiles/pr1",
       {},
       nullptr},
      {"CreateProfile from its constructor",
       [](APIClient& c) {
         // The body has "sslVerify":true although the call does not set it, so the constructor's
         // request turns certificate checks on. Turning them off takes an explicit false, as in
         // the update below.
         return Err(c.ProfilesAPI->CreateProfile(ctx)
                        .ProfileCreateRequest(
                            NewProfileCreateRequest("main", "openai", KeyCredentials("sk-1")))
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/profiles",
       {},
       R"({"credentials":{"api_key":"sk-1","type":"api_key"},"name":"main","provider":"openai","sslVerify":true})"
       "\n"},
      {"UpdateProfile writes only the members set",
       [](APIClient& c) {
         // An explicit false is sent like any other value. Were false treated as unset, the body
         // would be {} and the setting could not be turned off.
         ProfileUpdateRequest body = NewProfileUpdateRequest();
         body.SetSslVerify(false);
         return Err(c.ProfilesAPI->UpdateProfile(ctx, "pr1").ProfileUpdateRequest(body).Execute());
       },
       "PATCH",
       "http://api.test/api/v1/profiles/pr1",
       {},
       R"({"sslVerify":false})"
       "\n"},
      {"DeleteProfile",
       [](APIClient& c) { return Err(c.ProfilesAPI->DeleteProfile(ctx, "pr1").Execute()); },
       "DELETE",
       "http://api.test/api/v1/profiles/pr1",
       {},
       nullptr},
      {"GetProfileModelCatalog",
       [](APIClient& c) {
         return Err(c.ProfilesAPI->GetProfileModelCatalog(ctx, "pr1").Execute());
       },
       "GET",
       "http://api.test/api/v1/profiles/pr1/model-catalog",
       {},
       nullptr},
      {"BulkCreateProfileModelsFromCatalog",
       [](APIClient& c) {
         // The profile is named in the path and the models in the body. At least the request
         // object is required; the call without it is in ChecksSendNothing.
         return Err(c.ProfilesAPI->BulkCreateProfileModelsFromCatalog(ctx, "pr1")
                        .ProfileModelsBulkCreateRequest(NewProfileModelsBulkCreateRequest({"m1"}))
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/profiles/pr1/models/from-catalog",
       {},
       R"({"modelIds":["m1"]})"
       "\n"},
      {"ListProviders",
       [](APIClient& c) { return Err(c.ProvidersAPI->ListProviders(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/providers",
       {{"Accept", kJSON}},
       nullptr},
      {"DeleteMcpConnection with 64 characters in 128 bytes",
       [revision64](APIClient& c) {
         // The length check counts characters, not bytes: 64 copies of a two-byte character pass
         // although they take 128 bytes. Each byte is escaped by itself in the query, giving
         // %C3%A9 64 times. The slash in the connection ID becomes %2F, so it stays one path
         // segment.
         return Err(
             c.MCPAPI->DeleteMcpConnection(ctx, "c/1").ExpectedRevision(revision64).Execute());
       },
       "DELETE",
       "http://api.test/api/v1/mcp/connections/c%2F1?expectedRevision=" + Repeat("%C3%A9", 64),
       {},
       nullptr},
      {"GetMcpCatalog sends its three defaults",
       [](APIClient& c) { return Err(c.MCPAPI->GetMcpCatalog(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/mcp/catalog?page=1&perPage=100&visibleOnly=true",
       {},
       nullptr},
      {"GetMcpCatalog sends a set but empty search",
       [](APIClient& c) {
         // Search("") is a set parameter and is sent as search= with no value; in the row above,
         // where it is not set, the name is absent. VisibleOnly(false) replaces a default of true.
         return Err(c.MCPAPI->GetMcpCatalog(ctx).Search("").VisibleOnly(false).Execute());
       },
       "GET",
       "http://api.test/api/v1/mcp/catalog?page=1&perPage=100&search=&visibleOnly=false",
       {},
       nullptr},
      {"TestMcpConnection is a POST without body",
       [](APIClient& c) { return Err(c.MCPAPI->TestMcpConnection(ctx, "c1").Execute()); },
       "POST",
       "http://api.test/api/v1/mcp/connections/c1/test",
       {},
       nullptr},
      {"GetReadiness asks for health JSON",
       [](APIClient& c) { return Err(c.HealthAPI->GetReadiness(ctx).Execute()); },
       "GET",
       "http://api.test/api/health/ready",
       {{"Accept", "application/health+json"}},
       nullptr},
      {"ListCompletionModelsInternal",
       [](APIClient& c) { return Err(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       "GET",
       "http://api.test/internal/openai/models",
       {{"Accept", kJSON}},
       nullptr},
  });
}

// Operations the facade does not call, at the edges their descriptions name.
TEST(CorvaneapiRequests, OtherOperations) {
  // Many rows here look at edges: empty IDs, explicit nulls, empty lists and texts, and values out
  // of range. In these rows the client passes on what it is given, and judging the values is left
  // to the server.
  RunRequestTable({
      {"GetChatEvents sends perPage 100 and the cursors set",
       [](APIClient& c) {
         // The two cursors are independent parameters, and setting both sends both; the client
         // does not choose between them. eventsBefore comes first because it is the beginning of
         // the longer name.
         return Err(c.ChatsAPI->GetChatEvents(ctx, "c1")
                        .EventsBefore("e1")
                        .EventsBeforeIncluding("e2")
                        .Execute());
       },
       "GET",
       "http://api.test/api/v1/chats/c1/events?eventsBefore=e1&eventsBeforeIncluding=e2"
       "&perPage=100",
       {},
       nullptr},
      {"StreamChatEvents asks for JSON and 100 past events",
       [](APIClient& c) { return Err(c.ChatsAPI->StreamChatEvents(ctx, "c1").Execute()); },
       "GET",
       "http://api.test/api/v1/chats/c1/events/stream?maxHistoricalEvents=100",
       {{"Accept", kJSON}, {"Last-Event-ID", nullptr}},
       nullptr},
      {"StreamAgentEvents resumes after an event",
       [](APIClient& c) {
         // The event to resume after goes into the Last-Event-ID header and not into the query.
         // The row above expects that header to be absent when it is not set. The number of past
         // events defaults to 0 here and to 100 for the chat stream.
         return Err(c.StreamingAPI->StreamAgentEvents(ctx, "r1").LastEventID("ev-9").Execute());
       },
       "GET",
       "http://api.test/api/v1/agents/runs/r1/events/stream?maxHistoricalEvents=0",
       {{"Accept", kJSON}, {"Last-Event-ID", "ev-9"}},
       nullptr},
      {"GetAgentMessages sends its two defaults",
       [](APIClient& c) { return Err(c.StreamingAPI->GetAgentMessages(ctx, "r1").Execute()); },
       "GET",
       "http://api.test/api/v1/agents/runs/r1/messages?includeHistoricalEvents=false"
       "&perPage=100",
       {},
       nullptr},
      {"GetQuestsSummary repeats the project IDs",
       [](APIClient& c) {
         // ProjectId takes a list here, though its name is singular and other operations take one
         // text under the same name. Each element repeats projectId in the query.
         return Err(c.QuestsAPI->GetQuestsSummary(ctx).ProjectId({"p1", "p2"}).Execute());
       },
       "GET",
       "http://api.test/api/v1/quests/summary?projectId=p1&projectId=p2",
       {},
       nullptr},
      {"GetPlanContent lies under the internal path",
       [](APIClient& c) { return Err(c.InternalAPI->GetPlanContent(ctx, "q1").Execute()); },
       "GET",
       "http://api.test/internal/quests/q1/plan-content?onlyLeafTasks=false",
       {},
       nullptr},
      {"UpdateTask with a null name",
       [](APIClient& c) {
         // Sends "name":null, which differs from leaving the name out. The UpdateTask row with
         // values shows the third case, a member with a text.
         TaskUpdateRequest body = NewTaskUpdateRequest();
         body.SetNameNil();
         return Err(c.TasksAPI->UpdateTask(ctx, "t1").TaskUpdateRequest(body).Execute());
       },
       "PATCH",
       "http://api.test/api/v1/tasks/t1",
       {},
       R"({"name":null})"
       "\n"},
      {"GetTasks repeats its IDs",
       [](APIClient& c) {
         return Err(c.TasksAPI->GetTasks(ctx).Ids({"a", "b"}).Execute());
       },
       "GET",
       "http://api.test/api/v1/tasks?ids=a&ids=b&page=1&perPage=50",
       {},
       nullptr},
      {"ListProjectIssues sends a set but empty search and page 0",
       [](APIClient& c) {
         // Neither an empty text nor a zero is taken for unset: search= and page=0 are both sent,
         // while perPage keeps its default of 10.
         return Err(c.IssuesAPI->ListProjectIssues(ctx, "p1").Search("").Page(0).Execute());
       },
       "GET",
       "http://api.test/api/v1/projects/p1/issues?page=0&perPage=10&search=",
       {},
       nullptr},
      {"CancelIssueFix is a POST without body",
       [](APIClient& c) { return Err(c.IssuesAPI->CancelIssueFix(ctx, "i1").Execute()); },
       "POST",
       "http://api.test/api/v1/issues/i1/fix/cancel",
       {{"Accept", kJSON}},
       nullptr},
      {"UpdateIssue with nothing set sends the empty object",
       [](APIClient& c) {
         // Setting an empty request sends {}. Without the setter the same operation fails before
         // sending, as in ChecksSendNothing, so what counts is whether a body was given and not
         // whether it holds anything.
         return Err(c.IssuesAPI->UpdateIssue(ctx, "i1")
                        .UpdateIssueRequest(UpdateIssueRequest())
                        .Execute());
       },
       "PATCH",
       "http://api.test/api/v1/issues/i1",
       {},
       "{}\n"},
      {"GetIssue with an empty ID",
       [](APIClient& c) { return Err(c.IssuesAPI->GetIssue(ctx, "").Execute()); },
       "GET",
       "http://api.test/api/v1/issues/",
       {},
       nullptr},
      {"CreateScanRequest with every member, keys in byte order",
       [](APIClient& c) {
         // The members are set in an order far from the expected one, so the row would fail if the
         // encoder kept the order of assignment. Sorted by bytes they read commitSha, modelId,
         // ruleIds, targetIssueCount, userPrompt.
         CreateScanRequest body;
         body.UserPrompt.Set("u");
         body.ModelId.Set("m");
         body.CommitSha.Set("c");
         body.RuleIds = {"r"};
         body.TargetIssueCount.Set(1);
         return Err(
             c.IssueScansAPI->CreateProjectScan(ctx, "p1").CreateScanRequest(body).Execute());
       },
       "POST",
       "http://api.test/api/v1/projects/p1/issue-scans",
       {},
       R"({"commitSha":"c","modelId":"m","ruleIds":["r"],"targetIssueCount":1,"userPrompt":"u"})"
       "\n"},
      {"CreateProjectRule is a POST without body",
       [](APIClient& c) { return Err(c.RulesAPI->CreateProjectRule(ctx, "p1").Execute()); },
       "POST",
       "http://api.test/api/v1/projects/p1/rules",
       {{"Accept", kJSON}},
       nullptr},
      {"ListProjectRules sends what is set, unchecked",
       [](APIClient& c) {
         // The client has no range check on these parameters. A page of 0, a page size of -1 and
         // an empty display ID reach the URL unchanged.
         return Err(
             c.RulesAPI->ListProjectRules(ctx, "p1").DisplayId("").Page(0).PerPage(-1).Execute());
       },
       "GET",
       "http://api.test/api/v1/projects/p1/rules?displayId=&page=0&perPage=-1",
       {},
       nullptr},
      {"GetDefaultRule with an empty ID",
       [](APIClient& c) { return Err(c.DefaultRulesAPI->GetDefaultRule(ctx, "").Execute()); },
       "GET",
       "http://api.test/api/v1/default-rules/",
       {},
       nullptr},
      {"ListDefaultRules with a page",
       [](APIClient& c) { return Err(c.DefaultRulesAPI->ListDefaultRules(ctx).Page(3).Execute()); },
       "GET",
       "http://api.test/api/v1/default-rules?page=3&perPage=50",
       {},
       nullptr},
      {"ListUserRules sends page 1 and perPage 10",
       [](APIClient& c) { return Err(c.UserRulesAPI->ListUserRules(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/user-rules?page=1&perPage=10",
       {},
       nullptr},
      {"UpdateUserRule with a null name",
       [](APIClient& c) {
         // Same rule as for tasks: the Nil setter writes null, so the server can tell a cleared
         // name from one that is not mentioned.
         UpdateUserRuleRequest body;
         body.SetNameNil();
         return Err(
             c.UserRulesAPI->UpdateUserRule(ctx, "u1").UpdateUserRuleRequest(body).Execute());
       },
       "PATCH",
       "http://api.test/api/v1/user-rules/u1",
       {},
       R"({"name":null})"
       "\n"},
      {"CopyProjectRulesToLibrary writes an unset required list as null",
       [](APIClient& c) {
         // The rule IDs are deliberately left alone. A required list that was never assigned is
         // written as null and not dropped or turned into []. The catalog row further down assigns
         // an empty list and gets [].
         CopyProjectRulesToLibraryRequest body;
         body.ProjectId = "p1";
         return Err(c.UserRulesAPI->CopyProjectRulesToLibrary(ctx)
                        .CopyProjectRulesToLibraryRequest(body)
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/user-rules/copy-from-project",
       {},
       R"({"projectId":"p1","ruleIds":null})"
       "\n"},
      {"ListIssuesInternal repeats its issue IDs",
       [](APIClient& c) {
         // A list of three gives issueIds three times, next to the usual two page defaults.
         // issueIds sorts first, and projectId last.
         return Err(c.IssuesInternalAPI->ListIssuesInternal(ctx)
                        .ProjectId("p1")
                        .IssueIds({"a", "b", "c"})
                        .Execute());
       },
       "GET",
       "http://api.test/internal/issues?issueIds=a&issueIds=b&issueIds=c&page=1&perPage=10"
       "&projectId=p1",
       {},
       nullptr},
      {"BulkGetRulesInternal with an empty list sends no query",
       [](APIClient& c) {
         // This operation accepts an empty list and then sends no query at all, not even a
         // question mark. The lookup by display ID is stricter and refuses an empty list before
         // sending.
         return Err(c.RulesInternalAPI->BulkGetRulesInternal(ctx).RuleIds({}).Execute());
       },
       "GET",
       "http://api.test/internal/rules/bulk-get",
       {},
       nullptr},
      {"ListRulesInternal sends page 1 and perPage 10",
       [](APIClient& c) { return Err(c.RulesInternalAPI->ListRulesInternal(ctx).Execute()); },
       "GET",
       "http://api.test/internal/rules?page=1&perPage=10",
       {},
       nullptr},
      {"UpdateRuleInternal with nothing set",
       [](APIClient& c) {
         // The slash in the rule ID is escaped, so a/b cannot reach into another path. The body is
         // the empty object, as for other updates with nothing set.
         return Err(c.RulesInternalAPI->UpdateRuleInternal(ctx, "a/b")
                        .UpdateRuleInternalRequest(UpdateRuleInternalRequest())
                        .Execute());
       },
       "PATCH",
       "http://api.test/internal/rules/a%2Fb",
       {},
       "{}\n"},
      {"GetProjectsSummaryInternal repeats the project IDs",
       [](APIClient& c) {
         return Err(c.ProjectsInternalAPI->GetProjectsSummaryInternal(ctx)
                        .ProjectId({"p1", "p2"})
                        .Execute());
       },
       "GET",
       "http://api.test/internal/projects/summary?projectId=p1&projectId=p2",
       {},
       nullptr},
      {"ListProjectsWithRulesInternal with a page",
       [](APIClient& c) {
         return Err(c.ProjectsInternalAPI->ListProjectsWithRulesInternal(ctx).Page(3).Execute());
       },
       "GET",
       "http://api.test/internal/projects/with-rules?page=3&perPage=10",
       {},
       nullptr},
      {"SeedProjectRulesInternal is a POST without body",
       [](APIClient& c) {
         return Err(c.ProjectsInternalAPI->SeedProjectRulesInternal(ctx, "p1").Execute());
       },
       "POST",
       "http://api.test/internal/projects/p1/rules/seed",
       {},
       nullptr},
      {"GetCodingNotesByIssue sends a set but empty issue",
       [](APIClient& c) {
         // A set but empty issue ID gives issueId= and not a missing name, the same rule as for
         // the empty search texts above.
         return Err(c.InternalCodingNotesAPI->GetCodingNotesByIssue(ctx).IssueId("").Execute());
       },
       "GET",
       "http://api.test/internal/coding-notes?issueId=",
       {},
       nullptr},
      {"UpdateReviewNote with a null status",
       [](APIClient& c) {
         // Two edges in one row: the note's ID is escaped to n%2F1 in the path, and the status is
         // an explicit null in the body.
         ReviewNoteUpdateRequest body;
         body.SetStatusNil();
         return Err(c.InternalReviewNotesAPI->UpdateReviewNote(ctx, "n/1")
                        .ReviewNoteUpdateRequest(body)
                        .Execute());
       },
       "PATCH",
       "http://api.test/internal/review-notes/n%2F1",
       {},
       R"({"status":null})"
       "\n"},
      {"ListModelsInternal repeats its model IDs",
       [](APIClient& c) {
         return Err(c.ModelsInternalAPI->ListModelsInternal(ctx).ModelIds({"a", "b"}).Execute());
       },
       "GET",
       "http://api.test/internal/models?modelIds=a&modelIds=b&page=1&perPage=50",
       {},
       nullptr},
      {"GetModelInternal escapes its ID",
       [](APIClient& c) {
         return Err(c.ModelsInternalAPI->GetModelInternal(ctx, "a/b").Execute());
       },
       "GET",
       "http://api.test/internal/models/a%2Fb",
       {},
       nullptr},
      {"UpsertTunnelGatewayProfileInternal with an empty credential",
       [](APIClient& c) {
         // An empty credential is still sent as "credential":"", since it has been set. The keys
         // of this body use underscores, base_url, unlike the mixed-case keys of most other
         // requests.
         TunnelGatewayProfileRequest body;
         body.BaseUrl = "https://gw.test";
         body.SetCredential("");
         return Err(c.TunnelGatewayInternalAPI->UpsertTunnelGatewayProfileInternal(ctx)
                        .TunnelGatewayProfileRequest(body)
                        .Execute());
       },
       "PUT",
       "http://api.test/internal/tunnel-gateway/profile",
       {},
       R"({"base_url":"https://gw.test","credential":""})"
       "\n"},
      {"UpsertTunnelGatewayCatalogInternal with an empty removed list",
       [](APIClient& c) {
         // Three outcomes in one body: an assigned but empty list is written as [], a member set
         // through its Nil setter as null, and an assigned text as itself. Members that are not
         // assigned do not appear.
         TunnelGatewayModel model;
         model.ModelId = "m1";
         model.SetDisplayNameNil();
         TunnelGatewayCatalogRequest body;
         body.Models = std::vector<TunnelGatewayModel>{model};
         body.Removed = std::vector<std::string>{};
         return Err(c.TunnelGatewayInternalAPI->UpsertTunnelGatewayCatalogInternal(ctx)
                        .TunnelGatewayCatalogRequest(body)
                        .Execute());
       },
       "POST",
       "http://api.test/internal/tunnel-gateway/catalog",
       {},
       R"({"models":[{"display_name":null,"model_id":"m1"}],"removed":[]})"
       "\n"},
      {"ListBalances repeats its user IDs",
       [](APIClient& c) {
         return Err(c.BalancesAdminScopeAPI->ListBalances(ctx).UserIds({"a", "b"}).Execute());
       },
       "GET",
       "http://api.test/api/v1/balances?page=1&perPage=50&userIds=a&userIds=b",
       {},
       nullptr},
      {"GetTransactions sends its type under the key type",
       [](APIClient& c) {
         // The underscore belongs to the C++ name alone; the query says type=credit.
         return Err(
             c.BalancesTransactionsUserScopeAPI->GetTransactions(ctx).Type_("credit").Execute());
       },
       "GET",
       "http://api.test/api/v1/me/transactions?page=1&perPage=50&type=credit",
       {},
       nullptr},
      {"GetTransactionsGraph sends its defaults",
       [](APIClient& c) {
         return Err(c.BalancesTransactionsUserScopeAPI->GetTransactionsGraph(ctx).Execute());
       },
       "GET",
       "http://api.test/api/v1/me/transactions/graph?granularity=daily&period=7d",
       {},
       nullptr},
      {"GetGlobalTransactionsGraph sends its defaults",
       [](APIClient& c) {
         return Err(c.BalancesTransactionsAdminScopeAPI->GetGlobalTransactionsGraph(ctx).Execute());
       },
       "GET",
       "http://api.test/api/v1/transactions/graph?granularity=daily&period=7d",
       {},
       nullptr},
      {"SetUserBalance with a number",
       [](APIClient& c) {
         // The amount is a union of number and text, and the member that is set decides how it
         // looks: Float64 gives the bare number 12.5. The user ID a/b is escaped to a%2Fb.
         SetUserBalanceRequest body;
         body.Amount.Float64 = 12.5;
         return Err(c.BalancesAdminScopeAPI->SetUserBalance(ctx, "a/b")
                        .SetUserBalanceRequest(body)
                        .Execute());
       },
       "PATCH",
       "http://api.test/api/v1/balances/a%2Fb",
       {},
       R"({"amount":12.5})"
       "\n"},
      {"SetUserBalance with a text and a reference",
       [](APIClient& c) {
         // The same amount given as String is sent in quotes, "12.5". A caller who needs the
         // digits kept exactly can therefore choose the text form.
         SetUserBalanceRequest body;
         body.Amount.String = "12.5";
         body.Reference.Set("r1");
         return Err(c.BalancesAdminScopeAPI->SetUserBalance(ctx, "u1")
                        .SetUserBalanceRequest(body)
                        .Execute());
       },
       "PATCH",
       "http://api.test/api/v1/balances/u1",
       {},
       R"({"amount":"12.5","reference":"r1"})"
       "\n"},
      {"GetAccountBalance sends no query",
       [](APIClient& c) { return Err(c.BalancesUserScopeAPI->GetAccountBalance(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/me/balances",
       {},
       nullptr},
      {"GetMcpConnectionTools without search sends no query",
       [](APIClient& c) { return Err(c.MCPAPI->GetMcpConnectionTools(ctx, "c1").Execute()); },
       "GET",
       "http://api.test/api/v1/mcp/connections/c1/tools",
       {},
       nullptr},
      {"GetMcpConnection with an empty name",
       [](APIClient& c) { return Err(c.MCPAPI->GetMcpConnection(ctx, "").Execute()); },
       "GET",
       "http://api.test/api/v1/mcp/connections/",
       {},
       nullptr},
      {"TestMcpConnectionFromGitKey is a POST without body",
       [](APIClient& c) { return Err(c.MCPAPI->TestMcpConnectionFromGitKey(ctx, "k1").Execute()); },
       "POST",
       "http://api.test/api/v1/mcp/connections/from-git-key/k1/test",
       {},
       nullptr},
      {"CompleteMcpOauth sends empty texts unchanged",
       [](APIClient& c) {
         // Plain text members have no unset state, so a request with nothing assigned still writes
         // both of them as "". That is unlike the unassigned list above, which becomes null.
         return Err(c.MCPAPI->CompleteMcpOauth(ctx)
                        .OAuthCallbackRequest(OAuthCallbackRequest())
                        .Execute());
       },
       "POST",
       "http://api.test/api/v1/mcp/oauth/callback",
       {},
       R"({"code":"","state":""})"
       "\n"},
      {"GetLiveness asks for health JSON",
       [](APIClient& c) { return Err(c.HealthAPI->GetLiveness(ctx).Execute()); },
       "GET",
       "http://api.test/api/health/live",
       {{"Accept", "application/health+json"}},
       nullptr},
      {"GetVersion",
       [](APIClient& c) { return Err(c.VersionAPI->GetVersion(ctx).Execute()); },
       "GET",
       "http://api.test/version",
       {{"Accept", kJSON}},
       nullptr},
      {"GetAgentsApiVersion",
       [](APIClient& c) { return Err(c.RootAPI->GetAgentsApiVersion(ctx).Execute()); },
       "GET",
       "http://api.test/api/v1/version",
       {{"Accept", kJSON}},
       nullptr},
  });
}

// A header parameter follows the same rule as a query parameter: setting it is what counts.
// RunRequestTable checks the other side, that the header is absent when nobody sets it.
TEST(CorvaneapiRequests, HeaderParameterSetEmptyIsSent) {
  Fixture f;
  ASSERT_FALSE(f.client->AgentsAPI->GetAgentRun(ctx, "r1").XUserOverride("").Execute().err);
  // Has() and Get() are both needed, because the value read back is empty and the comparison alone
  // might not tell an empty header from a missing one.
  EXPECT_TRUE(f.Last().header.Has("x-user-override"));
  EXPECT_EQ(f.Last().header.Get("x-user-override"), "");
  // Reuses the fixture on purpose: Last() now returns the second request. The value "u 1" keeps
  // its space, so header values are not escaped the way query values are.
  ASSERT_FALSE(f.client->ChatsAPI->CancelChat(ctx, "c1").XUserOverride("u 1").Execute().err);
  EXPECT_EQ(f.Last().header.Get("x-user-override"), "u 1");
}

// Checks that fail before anything is sent: missing bodies and required
// parameters, minimum counts and lengths.
TEST(CorvaneapiRequests, ChecksSendNothing) {
  struct Case {
    std::function<Error(APIClient&)> call;
    // Both the exact error text and the label of the row in failure messages, which is why there
    // is no separate name.
    const char* want;
  };
  // The texts name the parameter with a small first letter, whatever its C++ setter is called:
  // CreateChatRequest gives createChatRequest, and an initial run of capitals changes only its
  // first letter, mCPSelectionUpdate.
  const Case cases[] = {
      {[](APIClient& c) { return Err(c.AgentsAPI->CreateAgentRun(ctx).Execute()); },
       "createAgentRunRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.AgentsAPI->SendUserResponse(ctx, "r1").Execute()); },
       "userResponseRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.AgentsAPI->UpdateAgentRun(ctx, "r1").Execute()); },
       "updateAgentRunRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ChatsAPI->CreateChat(ctx).AutoStart(true).Execute()); },
       "createChatRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ChatsAPI->RespondToChat(ctx, "c1").Execute()); },
       "userResponseRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ChatsAPI->UpdateChatMcpSelection(ctx, "c1").Execute()); },
       "mCPSelectionUpdate is required and must be specified"},
      {[](APIClient& c) { return Err(c.QuestsAPI->CreateRevuz(ctx).Execute()); },
       "revuzCreateRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.QuestsAPI->StartCoding(ctx, "q1").Execute()); },
       "revuzStartCodingRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.QuestsAPI->UploadPlanCreate(ctx).Execute()); },
       "projectId is required and must be specified"},
      {[](APIClient& c) {
         // With both parameters missing, the row above reports projectId; once that is given, file
         // is reported. The checks run in a fixed order and stop at the first failure.
         return Err(c.QuestsAPI->UploadPlanCreate(ctx).ProjectId("p1").Execute());
       },
       "file is required and must be specified"},
      {[](APIClient& c) { return Err(c.TasksAPI->UpdateTask(ctx, "t1").Execute()); },
       "taskUpdateRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.IssueScansAPI->CreateProjectScan(ctx, "p1").Execute()); },
       "createScanRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.IssuesAPI->UpdateIssue(ctx, "i1").Execute()); },
       "updateIssueRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.RulesAPI->UpdateProjectRule(ctx, "p1", "r1").Execute()); },
       "updateRuleRequest is required and must be specified"},
      {[](APIClient& c) {
         // Neither parameter is set, and the error names projectId alone. The following rows set
         // one more each time to reach the next check.
         return Err(c.RulesInternalAPI->BulkGetRulesByDisplayIdInternal(ctx).Execute());
       },
       "projectId is required and must be specified"},
      {[](APIClient& c) {
         return Err(
             c.RulesInternalAPI->BulkGetRulesByDisplayIdInternal(ctx).ProjectId("p1").Execute());
       },
       "displayIds is required and must be specified"},
      {[](APIClient& c) {
         // The list is set but empty, so the required check passes and the minimum count fails.
         // Compare the texts of this row and the one before: "is required" against "must have at
         // least 1 elements".
         return Err(c.RulesInternalAPI->BulkGetRulesByDisplayIdInternal(ctx)
                        .ProjectId("p1")
                        .DisplayIds({})
                        .Execute());
       },
       "displayIds must have at least 1 elements"},
      {[](APIClient& c) { return Err(c.ModelsAPI->CreateModel(ctx).Execute()); },
       "modelCreateRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ModelsAPI->UpdateModel(ctx, "m1").Execute()); },
       "modelUpdateRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ModelsAPI->ValidateModels(ctx).Execute()); },
       "modelValidationRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ProfilesAPI->CreateProfile(ctx).Execute()); },
       "profileCreateRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ProfilesAPI->UpdateProfile(ctx, "pr1").Execute()); },
       "profileUpdateRequest is required and must be specified"},
      {[](APIClient& c) {
         return Err(c.ProfilesAPI->BulkCreateProfileModelsFromCatalog(ctx, "pr1").Execute());
       },
       "profileModelsBulkCreateRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.ChatAPI->CreateChatCompletionInternal(ctx).Execute()); },
       "chatCompletionRequest is required and must be specified"},
      {[](APIClient& c) { return Err(c.MCPAPI->DeleteMcpConnection(ctx, "c1").Execute()); },
       "expectedRevision is required and must be specified"},
      {[](APIClient& c) {
         // One character short of the limit. Together with the row of 65 characters below and the
         // accepted 64 in ModelsAndAccounts, it pins the only length that passes.
         return Err(
             c.MCPAPI->DeleteMcpConnection(ctx, "c1").ExpectedRevision(Repeat("a", 63)).Execute());
       },
       "expectedRevision must have at least 64 elements"},
      {[](APIClient& c) {
         // One character over the limit. Here the texts are plain ASCII, so bytes and characters
         // agree; the next row separates them.
         return Err(
             c.MCPAPI->DeleteMcpConnection(ctx, "c1").ExpectedRevision(Repeat("a", 65)).Execute());
       },
       "expectedRevision must have less than 64 elements"},
      {[](APIClient& c) {
         // 64 bytes, but 32 characters.
         return Err(c.MCPAPI->DeleteMcpConnection(ctx, "c1")
                        .ExpectedRevision(Repeat("\xC3\xA9", 32))
                        .Execute());
       },
       "expectedRevision must have at least 64 elements"},
      {[](APIClient& c) { return Err(c.MCPAPI->CreateMcpConnection(ctx).Execute()); },
       "connectionCreate is required and must be specified"},
  };
  for (const auto& c : cases) {
    // A new recorder per row, so that the empty request list below speaks for this call alone.
    Fixture f;
    Error err = c.call(*f.client);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Text(), c.want);
    // These errors are plain ones and not GenericOpenAPIError, the type that carries an answer's
    // body and model. A caller can use that to tell a call that was never sent from one that the
    // server answered.
    EXPECT_EQ(lib::base::As<GenericOpenAPIError>(err), nullptr) << c.want;
    EXPECT_TRUE(f.rec->requests.empty()) << c.want;
  }

  // A body holding an empty union cannot be encoded and is not sent.
  Fixture f;
  // The request passes the required check, because the setter was called, and fails later when it
  // is encoded: its inputData union has no member set. The text of the error is left open here.
  auto o = f.client->ChatsAPI->CreateChat(ctx).CreateChatRequest(CreateChatRequest()).Execute();
  EXPECT_TRUE(o.err);
  EXPECT_TRUE(f.rec->requests.empty());
}

// Checks the one request here that is a form and not JSON, so it cannot go through
// RunRequestTable, which demands the JSON content type of each body.
TEST(CorvaneapiRequests, UploadPlanCreate) {
  // The boundary has to be known in advance, since it appears both in the Content-Type header and
  // around the part, and the body is compared byte for byte.
  lib::net::SetMultipartBoundaryForTest("BOUNDARY");
  Fixture f;
  // The project ID goes into the query and the file alone into the form. The file's name loses its
  // directory: "plans/my plan.md" is sent as filename="my plan.md", with the space left as it is.
  auto o = f.client->QuestsAPI->UploadPlanCreate(ctx)
               .ProjectId("p1")
               .File(File::FromBytes("plans/my plan.md", "# Plan\n"))
               .Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  ASSERT_EQ(f.rec->requests.size(), 1u);
  const lib::net::Request& r = f.Last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url.String(), "http://api.test/api/v1/quests/upload?projectId=p1");
  EXPECT_EQ(r.header.Get("Content-Type"), "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(r.header.Get("Accept"), kJSON);
  ASSERT_TRUE(r.body);
  // The file content is "# Plan\n", and the "\r\n" after it belongs to the closing boundary and
  // not to the file. That is why the two line ends stand next to each other.
  EXPECT_EQ(*r.body,
            "--BOUNDARY\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"my plan.md\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            "# Plan\n\r\n--BOUNDARY--\r\n");

  // An empty file gives a form without any part.
  Fixture e;
  // An empty file passes the required check, unlike a missing one, so the request is sent.
  ASSERT_FALSE(e.client->QuestsAPI->UploadPlanCreate(ctx)
                   .ProjectId("p1")
                   .File(File::FromBytes("empty.md", ""))
                   .Execute()
                   .err);
  ASSERT_EQ(e.rec->requests.size(), 1u);
  // Content-Disposition opens a part, so its absence shows that the form has none. The request
  // count is asserted first, because Last() needs a request.
  EXPECT_EQ(e.Last().body->find("Content-Disposition"), std::string::npos);
  lib::net::SetMultipartBoundaryForTest("");

  // A file that cannot be read fails the operation; nothing is sent.
  Fixture g;
  // Opening a directory succeeds but reading from it fails, which gives a file whose error shows
  // up only when the form is built. It depends on a system where "/" can be opened this way.
  auto dir = File::Open("/");
  ASSERT_TRUE(dir.ok());
  auto failed = g.client->QuestsAPI->UploadPlanCreate(ctx).ProjectId("p1").File(*dir).Execute();
  EXPECT_TRUE(failed.err);
  // No request left the client, so there is no response for the caller to look at. The pointer
  // must be tested before use after a failed call.
  EXPECT_EQ(failed.response, nullptr);
  EXPECT_TRUE(g.rec->requests.empty());
}

// What the caller sees of an answer.
struct Seen {
  // A copy, so that the error can still be examined after the operation's own outcome is gone.
  Error err;
  // Stays false for operations whose outcome has no answer member at all, as well as for those
  // whose answer is not set.
  bool answered = false;
  // Points at the value held by the error and is not a copy. The table compares it with nullptr
  // and does not read through it; tests that need the model's content fetch it from the error
  // themselves.
  const std::any* model = nullptr;
  std::string body;  // the error's body
};

// Reduces an outcome of any operation to Seen, so that AnswerCase rows can cover operations with
// records, lists, texts or no answer.
template <class O>
Seen See(const O& o) {
  Seen s;
  s.err = o.err;
  // Some outcomes have no answer member, such as that of CancelAgentRun. The check is made at
  // compile time for each outcome type, and for those the line after it is dropped instead of
  // failing to compile.
  if constexpr (requires { o.answer; }) s.answered = o.answer.has_value();
  if (const auto* g = lib::base::As<GenericOpenAPIError>(o.err)) {
    // The error always has a Model() to ask, but it may be empty. An empty one is turned into
    // nullptr, so a row can treat "no model" as a single case.
    s.model = g->Model().has_value() ? &g->Model() : nullptr;
    s.body = g->Body();
  }
  return s;
}

// One planted answer and what the caller should see of it. err and hasModel are read together:
// nullptr with hasModel false demands success, while nullptr with hasModel true demands an error
// whose text the row leaves open.
struct AnswerCase {
  const char* name;
  std::function<Seen(APIClient&)> call;
  // Status, content type and body, in that order in the rows. The content type matters as much as
  // the body, since several rows differ only in whether the client is willing to decode it.
  Recorder::Answer answer;
  const char* err;  // nullptr: no error; kSomeError: an error of any text
  // Compared only when there is no error or the status is 300 or more. For a 2xx answer that fails
  // to decode the value in the row has no effect.
  bool answered;
  // Compared in each row, also in those that succeed, where it is false.
  bool hasModel;
};

// The decoder's own wording is not fixed.
const char* const kSomeError = "(the decoder's message)";

// A well-formed validation body with one entry. Rows use it for a 422 that decodes to a model and
// also for statuses and operations where the same body must be left undecoded.
const char* const kValidation =
    R"({"detail":[{"loc":["body","name"],"msg":"Field required","type":"missing"}]})";

// Pins how status, content type and body decide between answer, model and error. A 2xx body that
// is empty or null gives neither answer nor error; a status of 300 or more gives an error, with a
// model only where the operation has one for that status.
TEST(CorvaneapiAnswers, Table) {
  // Shared by the rows that need some operation with a record as its answer and do not care which.
  // getRun below serves the same purpose with another record type.
  auto getModel = [](APIClient& c) { return See(c.ModelsAPI->GetModel(ctx, "m1").Execute()); };
  auto getRun = [](APIClient& c) { return See(c.AgentsAPI->GetAgentRun(ctx, "r1").Execute()); };
  // An unknown enumeration text is accepted: the run with status "paused" decodes. An empty 422
  // still yields a model, with an empty list, so its text ends in ([]). The texts " is not a valid
  // ErrorCode" and " is not a valid NoteStatus" begin with a space because the null they report
  // reads as an empty value.
  const AnswerCase cases[] = {
      {"empty 2xx body", getModel, {200, kJSON, ""}, nullptr, false, false},
      {"null 2xx body", getRun, {200, kJSON, "null"}, nullptr, false, false},
      {"no answer record: 204",
       [](APIClient& c) { return See(c.AgentsAPI->CancelAgentRun(ctx, "r1").Execute()); },
       {204, "", ""},
       nullptr,
       false,
       false},
      {"no answer record: any 200 body",
       [](APIClient& c) { return See(c.ModelsAPI->DeleteModel(ctx, "m1").Execute()); },
       {200, "text/html", "<html>"},
       nullptr,
       false,
       false},
      {"no answer record: 404",
       [](APIClient& c) { return See(c.AgentsAPI->CancelAgentRun(ctx, "r1").Execute()); },
       {404, kJSON, R"({"detail":"gone"})"},
       "404 Not Found",
       false,
       false},
      {"text answer keeps CSV",
       [](APIClient& c) { return See(c.QuestsAPI->DownloadPlan(ctx, "q1").Execute()); },
       {200, "text/csv", "a,b"},
       nullptr,
       true,
       false},
      {"text answer of a JSON string keeps its quotes",
       [](APIClient& c) {
         // The body is the caller's text even when its type is application/json: it is not
         // decoded, so the quotes stay part of it. The check is an EXPECT because ASSERT cannot be
         // used in a lambda that returns a value.
         auto o = c.QuestsAPI->DownloadPlan(ctx, "q1").Execute();
         EXPECT_EQ(o.answer.value_or(""), "\"# Plan\"");
         return See(o);
       },
       {200, kJSON, "\"# Plan\""},
       nullptr,
       true,
       false},
      {"text answer of an empty body",
       [](APIClient& c) {
         // value_or("") gives the same text for an unset answer and for an empty one. What settles
         // it is the false in the row: an empty body leaves the answer unset.
         auto o = c.QuestsAPI->DownloadPlan(ctx, "q1").Execute();
         EXPECT_EQ(o.answer.value_or(""), "");
         return See(o);
       },
       {200, "text/markdown", ""},
       nullptr,
       false,
       false},
      {"text answer of 300 or more",
       [](APIClient& c) { return See(c.QuestsAPI->DownloadPlan(ctx, "q1").Execute()); },
       {404, "text/plain", "no plan"},
       "404 Not Found",
       false,
       false},
      {"2xx text/plain to a record",
       getModel,
       {200, "text/plain", "ok"},
       "undefined response type",
       false,
       false},
      {"2xx without content type",
       getRun,
       {200, "", "{}"},
       "undefined response type",
       false,
       false},
      {"404", getModel, {404, "text/plain", "not here"}, "404 Not Found", false, false},
      {"422 with a validation body", getModel, {422, kJSON, kValidation}, nullptr, false, true},
      {"422 with an empty body",
       getRun,
       {422, kJSON, ""},
       "422 Unprocessable Entity  ([])",
       false,
       true},
      {"422 that is not JSON",
       getModel,
       {422, "text/html", "<html>"},
       "undefined response type",
       false,
       false},
      {"409 decodes no model", getModel, {409, kJSON, kValidation}, "409 Conflict", false, false},
      {"enumeration outside its list",
       getRun,
       {200, kJSON, R"({"id":"r1","status":"paused"})"},
       nullptr,
       true,
       false},
      {"readiness 200",
       [](APIClient& c) { return See(c.HealthAPI->GetReadiness(ctx).Execute()); },
       {200, "application/health+json", R"({"status":"ok","checks":{}})"},
       nullptr,
       true,
       false},
      {"readiness 503 with an empty body",
       [](APIClient& c) { return See(c.HealthAPI->GetReadiness(ctx).Execute()); },
       {503, "application/health+json", ""},
       "503 Service Unavailable",
       false,
       true},
      {"liveness 503 decodes no model",
       [](APIClient& c) { return See(c.HealthAPI->GetLiveness(ctx).Execute()); },
       {503, "application/health+json", R"({"status":"down"})"},
       "503 Service Unavailable",
       false,
       false},
      {"gateway code outside the list",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {429, kJSON, R"({"error":{"code":"SLOW_DOWN","message":"m"}})"},
       "429 Too Many Requests",
       false,
       true},
      {"gateway code in another letter case",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {502, kJSON, R"({"error":{"code":"provider_unavailable","message":"m"}})"},
       "502 Bad Gateway",
       false,
       true},
      {"gateway code null",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {500, kJSON, R"({"error":{"code":null,"message":"m"}})"},
       " is not a valid ErrorCode",
       false,
       false},
      {"gateway code missing",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {500, kJSON, R"({"error":{"message":"m"}})"},
       "500 Internal Server Error",
       false,
       true},
      {"gateway status with an empty body",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {503, kJSON, ""},
       "503 Service Unavailable",
       false,
       true},
      {"empty list answer",
       [](APIClient& c) {
         // An empty list is an answer and is set, which is checked here together with its being
         // empty. The next row shows that null leaves the answer unset.
         auto o = c.AgentsAPI->GetAgentRunChain(ctx, "r1").Execute();
         EXPECT_TRUE(o.answer && o.answer->empty());
         return See(o);
       },
       {200, kJSON, "[]"},
       nullptr,
       true,
       false},
      {"list answer of null",
       [](APIClient& c) {
         // The body is there only to get past the required check; without it the call would fail
         // before the planted answer is ever read.
         return See(c.ModelsAPI->ValidateModels(ctx)
                        .ModelValidationRequest(NewModelValidationRequest({"m"}))
                        .Execute());
       },
       {200, kJSON, "null"},
       nullptr,
       false,
       false},
      {"list answer of an object",
       [](APIClient& c) {
         // An object where a list is expected is an error even with status 200. The row uses
         // kSomeError, so it demands an error and leaves its text open.
         return See(c.ModelsAPI->ValidateModels(ctx)
                        .ModelValidationRequest(NewModelValidationRequest({"m"}))
                        .Execute());
       },
       {200, kJSON, R"({"modelId":"m"})"},
       kSomeError,
       false,
       false},
      {"free-form answer",
       [](APIClient& c) {
         // The answer is a map of free content, so the test looks for the key and ignores what the
         // value holds.
         auto o = c.AgentsAPI->GetAgentRunLangchainTrace(ctx, "r1").Execute();
         EXPECT_TRUE(o.answer && o.answer->count("spans") == 1);
         return See(o);
       },
       {200, kJSON, R"({"spans":[1,{"a":null}]})"},
       nullptr,
       true,
       false},
      {"free-form answer of null",
       [](APIClient& c) {
         // Null leaves a free-form answer unset, just as it does for records and lists.
         return See(c.AgentsAPI->GetAgentRunLangchainTrace(ctx, "r1").Execute());
       },
       {200, kJSON, "null"},
       nullptr,
       false,
       false},
      {"no answer record: a JSON body is not decoded",
       [](APIClient& c) {
         // The revision has 64 characters because the length check runs before sending. A JSON
         // body in the answer is ignored here, since the operation has no answer to decode it
         // into.
         return See(
             c.MCPAPI->DeleteMcpConnection(ctx, "c1").ExpectedRevision(Repeat("f", 64)).Execute());
       },
       {200, kJSON, R"({"revision":5})"},
       nullptr,
       false,
       false},
      {"no answer record: 404 keeps its body",
       [](APIClient& c) { return See(c.TasksAPI->DeleteTask(ctx, "t1").Execute()); },
       {404, kJSON, R"({"detail":"Task not found"})"},
       "404 Not Found",
       false,
       false},
      {"an operation whose 422 has no model",
       [](APIClient& c) {
         // The body is the same as in the 422 rows of other operations, but this one has no model
         // for that status. The text is then the bare status line, without the part in brackets.
         return See(c.ModelsInternalAPI->GetModelPresetsConfigInternal(ctx).Execute());
       },
       {422, kJSON, kValidation},
       "422 Unprocessable Entity",
       false,
       false},
      {"a gateway operation's 422 is a validation error",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {422, kJSON, kValidation},
       nullptr,
       false,
       true},
      {"event stream answer",
       [](APIClient& c) { return See(c.ChatsAPI->StreamChatEvents(ctx, "c1").Execute()); },
       {200, "text/event-stream", "id: 1\ndata: {\"type\":\"x\"}\n\n"},
       "undefined response type",
       false,
       false},
      {"event stream answer with an empty body",
       [](APIClient& c) { return See(c.ChatsAPI->StreamChatEvents(ctx, "c1").Execute()); },
       {200, "text/event-stream", ""},
       nullptr,
       false,
       false},
      {"note status outside its list",
       [](APIClient& c) {
         // "open" is not in the list of statuses and is accepted all the same. The rows after it
         // show that another letter case is accepted too, that a missing status is no error, and
         // that null is the one form refused.
         return See(c.InternalReviewNotesAPI->GetReviewNote(ctx, "n1").Execute());
       },
       {200, kJSON, R"({"id":"n1","status":"open"})"},
       nullptr,
       true,
       false},
      {"note status in another letter case",
       [](APIClient& c) {
         return See(c.InternalReviewNotesAPI->GetReviewNote(ctx, "n1").Execute());
       },
       {200, kJSON, R"({"id":"n1","status":"Solved"})"},
       nullptr,
       true,
       false},
      {"note status null",
       [](APIClient& c) {
         // Null is not treated as missing: it fails, while the row without any status succeeds.
         return See(c.InternalReviewNotesAPI->GetReviewNote(ctx, "n1").Execute());
       },
       {200, kJSON, R"({"id":"n1","status":null})"},
       " is not a valid NoteStatus",
       false,
       false},
      {"note status in its list",
       [](APIClient& c) {
         return See(c.InternalReviewNotesAPI->GetReviewNote(ctx, "n1").Execute());
       },
       {200, kJSON, R"({"id":"n1","status":"solved"})"},
       nullptr,
       true,
       false},
      {"note without status",
       [](APIClient& c) {
         return See(c.InternalReviewNotesAPI->GetReviewNote(ctx, "n1").Execute());
       },
       {200, kJSON, R"({"id":"n1"})"},
       nullptr,
       true,
       false},
      {"gateway body that is not an object",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {400, kJSON, "[1]"},
       kSomeError,
       false,
       false},
      {"409 is no gateway status",
       [](APIClient& c) { return See(c.ChatAPI->ListCompletionModelsInternal(ctx).Execute()); },
       {409, kJSON, R"({"error":{"code":"HTTP_ERROR","message":"m"}})"},
       "409 Conflict",
       false,
       false},
  };
  // Rows that expect success leave the loop at the continue below; the rest go on to the checks of
  // the error. An ASSERT that fails ends the whole test, so later rows are not run.
  for (const auto& c : cases) {
    Fixture f;
    // Has to come before the call, because the recorder answers from this member while the
    // operation runs.
    f.rec->answer = c.answer;
    Seen s = c.call(*f.client);
    // Beside an error the answer is whatever the decoding left; never one
    // for a status of 300 or more.
    if (!s.err || c.answer.status >= 300) {
      EXPECT_EQ(s.answered, c.answered) << c.name;
    }
    // Runs for successful rows too, where See leaves the pointer null, so a model beside a success
    // would be impossible to miss.
    EXPECT_EQ(s.model != nullptr, c.hasModel) << c.name;
    // Both conditions are needed. "422 with a validation body" has no expected text but a model,
    // so it must not be taken for a success; it goes on, and its text is checked in
    // ValidationErrorModel instead.
    if (!c.err && !c.hasModel) {
      EXPECT_FALSE(s.err) << c.name << ": " << s.err.Text();
      continue;
    }
    ASSERT_TRUE(s.err) << c.name;
    // An error after an answer has to be a GenericOpenAPIError, also when the status was 200 and
    // only the decoding failed. The plain errors of ChecksSendNothing are the opposite case.
    ASSERT_NE(lib::base::As<GenericOpenAPIError>(s.err), nullptr) << c.name;
    // The raw body is kept whatever went wrong, so a caller can still read an HTML page or a text
    // that could not be decoded.
    EXPECT_EQ(s.body, c.answer.body) << c.name;
    // Compares pointers, not texts: a row leaves the wording open by naming kSomeError itself. A
    // literal with the same words would be compared as the expected text.
    if (c.err && c.err != kSomeError) {
      EXPECT_EQ(s.err.Text(), c.err) << c.name;
    }
  }
}

// Looks inside the model that the table only tests for presence, and at the three ways a 422 body
// can be shaped: a list of entries, a plain text, and something else.
TEST(CorvaneapiAnswers, ValidationErrorModel) {
  Fixture f;
  f.rec->answer = {422, kJSON, kValidation};
  auto o = f.client->ModelsAPI->GetModel(ctx, "m1").Execute();
  ASSERT_TRUE(o.err);
  const std::string text = o.err.Text();
  // rfind with position 0 tests whether the text starts with the prefix. The status line is
  // followed by two spaces and an opening bracket; the content of the brackets is left open here
  // apart from the closing one.
  EXPECT_EQ(text.rfind("422 Unprocessable Entity  (", 0), 0u) << text;
  EXPECT_EQ(text.back(), ')') << text;
  const auto* g = lib::base::As<GenericOpenAPIError>(o.err);
  ASSERT_NE(g, nullptr);
  // The pointer form of any_cast gives nullptr when the model is of another type, so the next line
  // fails the test instead of an exception ending it.
  const auto* model = std::any_cast<HTTPValidationError>(&g->Model());
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->GetDetail().size(), 1u);
  EXPECT_EQ(model->GetDetail()[0].Msg, "Field required");
  // A model inside the error does not count as an answer; the two are kept apart.
  EXPECT_FALSE(o.answer.has_value());

  // A 422 whose detail is a plain text: the status line and that text.
  f.rec->answer = {422, kJSON, R"({"detail":"bad"})"};
  // The plain text is shown in brackets, but no model is made of it, so a caller that wants the
  // details must read the body.
  auto bad = f.client->ModelsAPI->GetModel(ctx, "m1").Execute();
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), "422 Unprocessable Entity  (bad)");
  EXPECT_FALSE(lib::base::As<GenericOpenAPIError>(bad.err)->Model().has_value());

  // The answer body can be read again after the operation.
  EXPECT_EQ(*bad.response->body->ReadAll(), R"({"detail":"bad"})");

  // A 422 body of another wrong shape: the decoder's message, in our words.
  f.rec->answer = {422, kJSON, R"({"detail":{"msg":"bad"}})"};
  // Here neither a list nor a text is found, and the error is about decoding. It names the place,
  // HTTPValidationError.detail, and the kind of value found, without quoting the body.
  auto odd = f.client->ModelsAPI->GetModel(ctx, "m1").Execute();
  ASSERT_TRUE(odd.err);
  EXPECT_EQ(odd.err.Text(),
            "json: cannot read an object into HTTPValidationError.detail, a list of "
            "ValidationError");
}

// Runs two operations over the statuses that carry a gateway body. The table above holds the
// neighbours that do not: 409 gives no model and 422 gives a validation error.
TEST(CorvaneapiAnswers, GatewayBodyOnItsTenStatuses) {
  const std::pair<int, const char*> statuses[] = {
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {402, "402 Payment Required"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
  };
  // The provider is an optional member and is present here, so the loop can test that it is read
  // and not just tolerated.
  const std::string body =
      R"({"error":{"code":"PROVIDER_UNAVAILABLE","message":"try later","provider":"x"}})";
  for (const auto& [status, line] : statuses) {
    // Runs the same answer through both operations: 0 lists the models and 1 creates a completion.
    // Each has its own handling of the statuses, so a list changed in one of them alone shows up
    // with its op in the failure message.
    for (int op = 0; op < 2; ++op) {
      Fixture f;
      f.rec->answer = {status, kJSON, body};
      // The completion call needs a request object to get past its required check. An empty one
      // will do, as the error text compared below shows that the planted answer was reached.
      Error err = op == 0 ? f.client->ChatAPI->ListCompletionModelsInternal(ctx).Execute().err
                          : f.client->ChatAPI->CreateChatCompletionInternal(ctx)
                                .ChatCompletionRequest(ChatCompletionRequest())
                                .Execute()
                                .err;
      ASSERT_TRUE(err) << status;
      // The text is the status line alone, even though a model was decoded. The message of the
      // gateway is in the model, and a caller who wants it must take it from there.
      EXPECT_EQ(err.Text(), line) << op;
      const auto* g = lib::base::As<GenericOpenAPIError>(err);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->Body(), body);
      const auto* gateway = std::any_cast<GatewayBody>(&g->Model());
      ASSERT_NE(gateway, nullptr) << status;
      EXPECT_EQ(gateway->Error.Code.String(), "PROVIDER_UNAVAILABLE");
      EXPECT_EQ(gateway->Error.Message, "try later");
      // An optional member is read through Get(), which gives nullptr when it is absent, so the
      // pointer is asserted before the next line follows it.
      ASSERT_NE(gateway->Error.Provider.Get(), nullptr);
      EXPECT_EQ(*gateway->Error.Provider.Get(), "x");
    }
  }

  // A gateway body that is not JSON: the decoder's message and no model.
  Fixture f;
  // The status alone does not bring a model; the content type must be one the client decodes. The
  // error then says so and no longer shows the 502, which remains readable in the body.
  f.rec->answer = {502, "text/html", "<html>bad gateway</html>"};
  auto o = f.client->ChatAPI->ListCompletionModelsInternal(ctx).Execute();
  ASSERT_TRUE(o.err);
  EXPECT_EQ(o.err.Text(), "undefined response type");
  EXPECT_FALSE(lib::base::As<GenericOpenAPIError>(o.err)->Model().has_value());
}

// A 503 from the readiness call still carries the full report, so it comes back as the error's
// model. The same body with 200 becomes the answer instead.
TEST(CorvaneapiAnswers, ReadinessModel) {
  // The two checks differ on purpose: one time has no zone and the other ends in Z, one latency is
  // a fraction and the other a whole number, and only db has an output.
  const std::string body =
      R"({"status":"degraded","checks":{"db":{"status":"fail","time":"2024-05-01T10:00:00","latencyMs":12.5,"output":"timeout"},"queue":{"status":"pass","time":"2024-05-01T10:00:01Z","latencyMs":1}}})";
  Fixture f;
  f.rec->answer = {503, "application/health+json", body};
  auto o = f.client->HealthAPI->GetReadiness(ctx).Execute();
  ASSERT_TRUE(o.err);
  EXPECT_EQ(o.err.Text(), "503 Service Unavailable");
  // The report is not also offered as the answer, so a caller who looks only at the answer cannot
  // mistake a failing service for a ready one.
  EXPECT_FALSE(o.answer.has_value());
  const auto* g = lib::base::As<GenericOpenAPIError>(o.err);
  ASSERT_NE(g, nullptr);
  const auto* ready = std::any_cast<ReadinessResponse>(&g->Model());
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->GetStatus(), "degraded");
  ASSERT_EQ(ready->GetChecks().size(), 2u);
  const ComponentCheck& db = ready->GetChecks().at("db");
  EXPECT_EQ(db.Status, "fail");
  EXPECT_EQ(db.LatencyMs, 12.5);
  // A time without a zone is read as UTC: 2024-05-01T10:00:00 comes back with a Z added and the
  // hour unchanged.
  EXPECT_EQ(*db.Time.FormatRFC3339Nano(), "2024-05-01T10:00:00Z");
  ASSERT_NE(db.Output.Get(), nullptr);
  EXPECT_EQ(*db.Output.Get(), "timeout");
  // The queue entry has no output, and an absent optional member reads as nullptr and not as an
  // empty text.
  EXPECT_EQ(ready->GetChecks().at("queue").Output.Get(), nullptr);

  // The same body with 200 is the answer.
  f.rec->answer = {200, "application/health+json", body};
  // The fixture is used again with another planted answer, so only the status changes between the
  // two calls.
  auto ok = f.client->HealthAPI->GetReadiness(ctx).Execute();
  ASSERT_FALSE(ok.err) << ok.err.Text();
  ASSERT_TRUE(ok.answer.has_value());
  EXPECT_EQ(ok.answer->GetChecks().size(), 2u);

  // A 503 body that is not JSON: the decoder's message and no model.
  f.rec->answer = {503, "text/plain", "down"};
  // Content type text/plain is not decoded, so the error names the decoding and not the 503.
  auto bad = f.client->HealthAPI->GetReadiness(ctx).Execute();
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), "undefined response type");
  EXPECT_FALSE(lib::base::As<GenericOpenAPIError>(bad.err)->Model().has_value());
}

// Secrets: masked in the debug dump of requests and answers, never quoted
// in an error text.
std::string DumpOf(Fixture& f, const std::function<Error(APIClient&)>& call, Error* err) {
  // The client was built before this line, so the flag takes effect only because f.cfg is the
  // configuration the client reads, and reads at the time of the call.
  f.cfg->Debug = true;
  // GoogleTest allows one capture of stderr at a time. It starts right before the call and has to
  // be ended by the matching GetCapturedStderr() below, or the next capture fails.
  testing::internal::CaptureStderr();
  *err = call(*f.client);
  // Ends the capture and hands over what was written. The call's own error goes out through err,
  // since the return value is taken by the dump.
  return testing::internal::GetCapturedStderr();
}

// Checks both sides for each secret: the request really contains it, and the dump does not. The
// texts in shown guard against a dump that hides a secret merely by being empty.
TEST(CorvaneapiSecrets, MaskedInDebugDumps) {
  struct Case {
    const char* name;
    std::function<Error(APIClient&)> call;
    // Texts that must be in the request body and must not be anywhere in the dump. They are
    // made-up words that occur nowhere else, so a plain search is enough.
    std::vector<const char*> secrets;
    std::vector<const char*> shown;  // what the dump still shows
  };
  const Case cases[] = {
      {"profile credentials and certificate",
       [](APIClient& c) {
         // The credentials are masked as one value, "credentials":"****", so not even their type
         // or their keys show. The name beside them stays readable.
         ProfileCreateRequest body =
             NewProfileCreateRequest("main", "openai", KeyCredentials("KEY-SECRET"));
         // The certificate is a member of its own, outside the credentials, and therefore needs
         // its own masking.
         body.SetSslCert("CERT-SECRET");
         return Err(c.ProfilesAPI->CreateProfile(ctx).ProfileCreateRequest(body).Execute());
       },
       {"KEY-SECRET", "CERT-SECRET"},
       {"\"name\":\"main\"", "\"credentials\":\"****\""}},
      {"profile update credentials",
       [](APIClient& c) {
         // The region is a union and needs its String set: credentials with an empty union cannot
         // be encoded, as the end of the next test shows, and there would be no request to dump.
         AwsIamCredentials iam;
         iam.SetType("aws_iam");
         iam.SetAccessKey("ACCESS-SECRET");
         iam.SetSecretKey("SECRET-SECRET");
         Region region;
         region.String = "eu-west-1";
         iam.SetRegion(region);
         ProfileUpdateRequestCredentials creds;
         creds.AwsIamCredentials = iam;
         ProfileUpdateRequest body = NewProfileUpdateRequest();
         body.Credentials.Set(creds);
         return Err(c.ProfilesAPI->UpdateProfile(ctx, "pr1").ProfileUpdateRequest(body).Execute());
       },
       {"ACCESS-SECRET", "SECRET-SECRET"},
       {"PATCH /api/v1/profiles/pr1 HTTP/1.1"}},
      {"tunnel-gateway credential",
       [](APIClient& c) {
         // The gateway's address stays readable while the credential beside it is masked, which
         // the two lists of the row check together.
         TunnelGatewayProfileRequest body;
         body.BaseUrl = "https://gw.test";
         body.Credential.Set("GATEWAY-SECRET");
         return Err(c.TunnelGatewayInternalAPI->UpsertTunnelGatewayProfileInternal(ctx)
                        .TunnelGatewayProfileRequest(body)
                        .Execute());
       },
       {"GATEWAY-SECRET"},
       {"https://gw.test"}},
      {"tool-server URL query and header values",
       [](APIClient& c) {
         ConnectionCreate body;
         body.Name = "tools";
         body.Url = "https://tools.test/mcp?token=QUERY-SECRET";
         // Header names stay visible and each value is masked whole, including the word Bearer and
         // including X-Key, which is not a standard name for a secret. Masking by known names
         // alone would miss it.
         body.Headers = std::map<std::string, std::string>{
             {"Authorization", "Bearer HEADER-SECRET"}, {"X-Key", "XKEY-SECRET"}};
         body.ExpectedRevision = Repeat("0", 64);
         return Err(c.MCPAPI->CreateMcpConnection(ctx).ConnectionCreate(body).Execute());
       },
       {"QUERY-SECRET", "HEADER-SECRET", "XKEY-SECRET"},
       {"https://tools.test/mcp?****", "\"Authorization\":\"****\"", "\"X-Key\":\"****\""}},
      {"tool-server patch",
       [](APIClient& c) {
         // The URL is an optional member in the patch and a plain one in the creation above, so
         // the masking has to work for both forms.
         ConnectionPatch body;
         body.ExpectedRevision = Repeat("0", 64);
         body.Url.Set("https://tools.test/mcp?key=PATCH-SECRET");
         return Err(c.MCPAPI->PatchMcpConnection(ctx, "tools").ConnectionPatch(body).Execute());
       },
       {"PATCH-SECRET"},
       {"https://tools.test/mcp?****"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    // An empty object satisfies the answer types of the operations in these rows, so the calls
    // succeed and the test can demand that there is no error.
    f.rec->answer = {200, kJSON, "{}"};
    Error err;
    const std::string dump = DumpOf(f, c.call, &err);
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    ASSERT_EQ(f.rec->requests.size(), 1u) << c.name;
    for (const char* secret : c.secrets) {
      // The request carries the secret; the dump never does.
      EXPECT_NE(f.Last().body->find(secret), std::string::npos) << c.name << ": " << secret;
      // Searches the whole dump, the request line and headers included, and prints it when the
      // check fails. That is harmless only because the secrets are made up; keep real ones out of
      // the rows.
      EXPECT_EQ(dump.find(secret), std::string::npos) << c.name << ": " << secret << "\n" << dump;
    }
    for (const char* shown : c.shown) {
      EXPECT_NE(dump.find(shown), std::string::npos) << c.name << ": " << shown << "\n" << dump;
    }
  }

  // Answers are dumped masked too, and the caller still reads them whole.
  Fixture f;
  // The request of GetProfile has no body, so whatever the dump shows of these members can come
  // only from the answer.
  f.rec->answer = {
      200, kJSON,
      R"({"id":"pr1","name":"main","provider":"openai","credentials":{"type":"api_key","api_key":"ANSWER-SECRET"},"sslCert":"ANSWER-CERT"})"};
  Error err;
  const std::string dump = DumpOf(
      f, [](APIClient& c) { return Err(c.ProfilesAPI->GetProfile(ctx, "pr1").Execute()); }, &err);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(dump.find("ANSWER-SECRET"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("ANSWER-CERT"), std::string::npos) << dump;
  // Shows that the answer's body was dumped at all; without it the two checks above would pass for
  // an empty dump.
  EXPECT_NE(dump.find("\"provider\":\"openai\""), std::string::npos) << dump;
}

// A decoding error tends to quote the value it stumbled over, and here that value is a secret.
// Each body puts a secret at or next to the place where decoding fails.
TEST(CorvaneapiSecrets, NeverQuotedInErrorTexts) {
  struct Case {
    const char* name;
    std::function<Error(APIClient&)> call;
    const char* body;
    const char* secret;
  };
  // The wrong kinds are a list where a text belongs, an object in place of a region or a header
  // value, and a body cut off in the middle. The last one fails in the parser, before any member
  // is known.
  const Case cases[] = {
      {"credential of the wrong kind",
       [](APIClient& c) { return Err(c.ProfilesAPI->GetProfile(ctx, "pr1").Execute()); },
       R"({"id":"pr1","credentials":{"type":"api_key","api_key":["LIST-SECRET"]}})", "LIST-SECRET"},
      {"credential region of the wrong kind",
       [](APIClient& c) { return Err(c.ProfilesAPI->GetProfile(ctx, "pr1").Execute()); },
       R"({"credentials":{"type":"aws_iam","secret_key":"IAM-SECRET","region":{"r":"IAM-SECRET"}}})",
       "IAM-SECRET"},
      {"tool-server header value of the wrong kind",
       [](APIClient& c) { return Err(c.MCPAPI->GetMcpConfiguration(ctx).Execute()); },
       R"({"mcpServers":{"t":{"url":"https://t.test/?k=URL-SECRET","headers":{"Authorization":{"v":"HDR-SECRET"}}}}})",
       "HDR-SECRET"},
      {"tool-server URL of the wrong kind",
       [](APIClient& c) { return Err(c.MCPAPI->GetMcpConnection(ctx, "t").Execute()); },
       R"({"revision":"r","connection":{"name":"t","url":["https://t.test/?k=URL-SECRET"]}})",
       "URL-SECRET"},
      {"not JSON at all",
       [](APIClient& c) { return Err(c.ProfilesAPI->GetProfile(ctx, "pr1").Execute()); },
       R"({"credentials":{"api_key":"TRUNC-SECRET")", "TRUNC-SECRET"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Status 200 and the JSON type make sure the client tries to decode the body, so the error
    // comes from the decoding and not from the status.
    f.rec->answer = {200, kJSON, c.body};
    Error err = c.call(*f.client);
    ASSERT_TRUE(err) << c.name;
    // The failure message prints the error text, secret included if there is one, which is what
    // someone needs to find the place that quoted it.
    EXPECT_EQ(err.Text().find(c.secret), std::string::npos) << c.name << ": " << err.Text();
    // The raw body stays available to the caller.
    const auto* g = lib::base::As<GenericOpenAPIError>(err);
    ASSERT_NE(g, nullptr) << c.name;
    // Only the text is kept clear of secrets. The error's body still holds them as received, so
    // code that logs an error should use Text() and not Body().
    EXPECT_EQ(g->Body(), c.body) << c.name;
  }

  // A body that cannot be encoded fails before sending, without quoting it.
  Fixture f;
  // Turns to the other direction, encoding. The region is a union left without a member, which
  // cannot be written as JSON, and the key is already set at that point and must not appear in the
  // message.
  AwsApikeyCredentials aws;
  aws.SetType("aws_api_key");
  aws.SetApiKey("ENCODE-SECRET");  // its region holds no text
  Credentials creds;
  creds.AwsApikeyCredentials = aws;
  ProfileCreateRequest body = NewProfileCreateRequest("main", "bedrock", creds);
  // A second secret outside the credentials, so that the test also catches a message that quotes
  // the request as a whole.
  body.SetSslCert("ENCODE-CERT");
  Error err = f.client->ProfilesAPI->CreateProfile(ctx).ProfileCreateRequest(body).Execute().err;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().find("ENCODE-SECRET"), std::string::npos) << err.Text();
  EXPECT_EQ(err.Text().find("ENCODE-CERT"), std::string::npos) << err.Text();
  // The failure comes before sending, so no request with half-written credentials reaches the
  // recorder.
  EXPECT_TRUE(f.rec->requests.empty());
}

}  // namespace
}  // namespace corvaneapi
