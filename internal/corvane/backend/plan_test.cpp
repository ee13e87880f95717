// Tests of the plan and task operations.

#include <gtest/gtest.h>

#include <sstream>

#include "internal/cliio/output.h"
#include "internal/corvane/backend/testing_test.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace corvane {
namespace {

// Checks the derived plan state on hand-made tasks, and the backend client against a fake server:
// answers are registered for a method and path, a client call is made, and the converted result,
// the request sent or the error text is compared. PlanAnswer and kPlanning describe the same plan
// q1, whose task t1 is named by a planning item, so they serve together as its two reads. Request
// shapes and failures are tables whose rows hold a call and what to expect of it. The last fixture
// also captures progress output.
Task AgentTask(const std::string& status, const std::string& type = "agent") {
  Task t;
  t.TaskType = type;
  t.AgentStatus = status;
  return t;
}

// Several rows sit where two rules of PlanStateOf meet. Failed with running must give building, so
// moving the running check below the failed one breaks that row, and user tasks alone must give
// not_started even when one of them has failed.
TEST(PlanStateTest, Derived) {
  struct Case {
    std::string name;
    bool canStop;
    std::vector<Task> tasks;
    std::string state;
  } cases[] = {
      {"no tasks", false, {}, "not_started"},
      {"only user tasks",
       false,
       {AgentTask("failed", "user"), AgentTask("running", "user")},
       "not_started"},
      {"all pending", false, {AgentTask("pending"), AgentTask("pending")}, "not_started"},
      {"can stop", true, {AgentTask("agent_done")}, "building"},
      {"done and pending", false, {AgentTask("agent_done"), AgentTask("pending")}, "stopped"},
      {"done and review",
       false,
       {AgentTask("agent_done"), AgentTask("ready_for_review")},
       "completed"},
      {"failed and running", false, {AgentTask("failed"), AgentTask("running")}, "building"},
      {"queued", false, {AgentTask("queued")}, "building"},
      {"failed and done", false, {AgentTask("failed"), AgentTask("agent_done")}, "failed"},
      {"stopped and done", false, {AgentTask("stopped"), AgentTask("agent_done")}, "stopped"},
  };
  for (const Case& c : cases) {
    Plan p;
    // The affordances are optional and have to be filled before CanStop can be set through them.
    // The plan after the loop leaves them unset, which covers the other side of that check.
    p.BuildAffordances = PlanBuildAffordances{};
    // In the "can stop" row this flag decides the result: its single agent_done task would
    // otherwise give completed.
    p.BuildAffordances->CanStop = c.canStop;
    p.Tasks = c.tasks;
    EXPECT_EQ(PlanStateOf(p).String(), c.state) << c.name;
  }
  // Sub-tasks are not looked at.
  Plan p;
  Task parent = AgentTask("pending");
  // If children counted, this running one would make the plan building.
  parent.Children = {AgentTask("running")};
  p.Tasks = {parent};
  EXPECT_EQ(PlanStateOf(p).String(), "not_started");
}

TEST(PlanStateTest, LabelsAndTaskStatuses) {
  EXPECT_EQ(PlanStateBuilding.Label(), "Building");
  EXPECT_EQ(PlanStateNotStarted.Label(), "Not started");
  // A value with no label of its own comes back unchanged.
  EXPECT_EQ(PlanState("paused").Label(), "paused");
  EXPECT_EQ(TaskStatuses(), (std::vector<std::string>{"todo", "complete", "skipped"}));
  EXPECT_TRUE(IsTaskStatus("skipped"));
  // The comparison is case-sensitive.
  EXPECT_FALSE(IsTaskStatus("Skipped"));
  for (const char* s : {"failed", "stopped", "agent_done", "ready_for_review"}) {
    EXPECT_TRUE(IsTerminalAgentStatus(s)) << s;
  }
  EXPECT_FALSE(IsTerminalAgentStatus("running"));
}

// ---- operations

const char* kTask =
    R"({"id":"t1","name":"Parse","taskType":"agent","prompt":"do it","description":null,)"
    R"("taskStatus":"todo","agentStatus":"agent_done","status":"agent_done","errorCode":null,)"
    R"("lastRunId":"r1","pullRequestStatus":"open","projectId":"p1","userId":"u1","size":3,)"
    R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z",)"
    R"("affordances":{"canFocus":true,"canStart":false,"canForceStart":false,"canStop":false,)"
    R"("canEdit":true,"canMarkAsComplete":false,"canCreatePullRequest":false,)"
    R"("canViewPullRequest":false,"canPublish":true,"canRetry":false,"canForceRetry":false,)"
    R"("canResume":false,"canRespond":false}})";

// Gives plan q1 with the one task kTask. That task is agent_done, so canStop alone picks the
// state: true gives building and false gives completed. The null name and the +02:00 offset in
// createdAt exercise the conversion.
std::string PlanAnswer(bool canStop) {
  // %v writes the bool as true or false, which fits into the JSON without quotes.
  return lib::base::Sprintf(
      R"({"id":"q1","userId":"u1","projectId":"p1","name":null,"planningPrompt":"make it fast",)"
      R"("lastAgentRunId":"r7","lastPlanningChatId":"c7","status":"in_progress",)"
      R"("changesetId":"cs","createdAt":"2026-03-01T10:00:00+02:00","updatedAt":"2026-03-01T10:00:00Z",)"
      R"("tasks":[%s],"affordances":{"buildPlan":{"canBuild":true,"canStop":%v,"canRetry":false,)"
      R"("canForceRetry":false,"canResume":false}}})",
      kTask, canStop);
}

// Item 1 is a root with a null parent, and item 2 beneath it carries taskRef, dependsOn and
// humanRequired. The keys updated and position have no counterpart in the converted item.
const char* kPlanning =
    R"({"planStatus":"complete","roots":[{"id":1,"parentId":null,"level":"epic","name":"E",)"
    R"("description":"d","updated":true,"position":4,"children":[{"id":2,"parentId":1,)"
    R"("level":"task","name":"T","description":"","taskRef":"t1","dependsOn":[1],)"
    R"("humanRequired":true}]}]})";

TEST_F(BackendTest, GetPlanConvertsWithItsPlanning) {
  Answer("GET", "/api/v1/quests/q1", 200, PlanAnswer(false));
  Answer("GET", "/api/v1/quests/q1/planning", 200, kPlanning);
  auto plan = client->GetPlan(ctx, "q1");
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  // The whole text is compared, so key order counts too. 10:00+02:00 comes out as 08:00Z, the null
  // name as an empty string, and the state is completed while the status stays in_progress. The
  // plan's changesetId and the task's canPublish are dropped, lastChatId is written as null
  // although the answer lacks it, and the empty description of item 2 is left out.
  EXPECT_EQ(
      JSONOf(*plan),
      R"({"id":"q1","userId":"u1","projectId":"p1","name":"","planningPrompt":"make it fast",)"
      R"("lastAgentRunId":"r7","status":"in_progress","state":"completed","planStatus":"complete",)"
      R"("planningChatId":"c7","buildAffordances":{"canBuild":true,"canStop":false,)"
      R"("canRetry":false,"canForceRetry":false,"canResume":false},)"
      R"("createdAt":"2026-03-01T08:00:00Z","updatedAt":"2026-03-01T10:00:00Z","tasks":[)"
      R"({"id":"t1","name":"Parse","taskType":"agent","prompt":"do it","taskStatus":"todo",)"
      R"("agentStatus":"agent_done","status":"agent_done","errorCode":null,"errorMessage":null,)"
      R"("lastRunId":"r1","lastChatId":null,"changesetId":null,"changesetSha":null,)"
      R"("changesetReviewUrl":null,"pullRequestStatus":"open","projectId":"p1","revuzId":null,)"
      R"("userId":"u1","parentId":null,"size":3,"children":null,"position":0,)"
      R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z",)"
      R"("affordances":{"canFocus":true,"canStart":false,"canForceStart":false,"canStop":false,)"
      R"("canEdit":true,"canMarkAsComplete":false,"canCreatePullRequest":false,)"
      R"("canViewPullRequest":false,"canRetry":false,"canForceRetry":false,"canResume":false,)"
      R"("canRespond":false}}],"planItems":[{"id":1,"children":[{"id":2,"parentId":1,)"
      R"("level":"task","name":"T","taskRef":"t1","dependsOn":[1],"humanRequired":true}],)"
      R"("level":"epic","name":"E","description":"d"}]})");
}

// A failed planning read must leave GetPlan successful, with the failure described in the plan's
// own fields.
TEST_F(BackendTest, GetPlanWithoutItsPlanning) {
  Answer("GET", "/api/v1/quests/q1", 200, PlanAnswer(true));
  Answer("GET", "/api/v1/quests/q1/planning", 404, R"({"detail":"Not Found"})");
  auto plan = client->GetPlan(ctx, "q1");
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  EXPECT_TRUE(plan->PlanStatusUnavailable);
  EXPECT_EQ(plan->PlanStatusError, "failed to read the planning state of q1: 404 Not Found");
  EXPECT_TRUE(plan->PlanItems.empty());
  // The state comes from the tasks and affordances of the first answer, so it is there without the
  // planning.
  EXPECT_EQ(plan->State.String(), "building");

  // Second round with a 400: the text is set again, but the flag stays false because a 404 alone
  // sets it.
  Answer("GET", "/api/v1/quests/q1", 200, PlanAnswer(false));
  Answer("GET", "/api/v1/quests/q1/planning", 400, R"({"detail":"bad"})");
  plan = client->GetPlan(ctx, "q1");
  ASSERT_TRUE(plan.ok());
  EXPECT_FALSE(plan->PlanStatusUnavailable);
  EXPECT_EQ(plan->PlanStatusError, "failed to read the planning state of q1: 400 Bad Request");

  // When the plan itself cannot be read, GetPlan stops before the planning request and adds no
  // prefix to the error.
  Answer("GET", "/api/v1/quests/q2", 404, R"({"detail":"Not Found"})");
  EXPECT_EQ(client->GetPlan(ctx, "q2").error().Text(), "404 Not Found");  // unchanged
}

TEST_F(BackendTest, PlanRequestShapes) {
  // CreatePlan takes just the id from this answer and then reads q1 again, so the create rows also
  // rely on the GET answers set up after the table.
  const std::string created =
      R"({"id":"q1","userId":"u1","projectId":"p1","name":null,)"
      R"("planningPrompt":"x","status":"created",)"
      R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})";
  // A row holds a name, the call, and then the method, path, query and body expected in the
  // request.
  const std::vector<Shape> cases = {
      {"create, bare",
       [&] {
         Answer("POST", "/api/v1/quests", 201, created);
         // The last value, prov, is absent from the expected body because CreatePlan does not read
         // it. The empty name and the unset model type are left out as well.
         return client->CreatePlan(ctx, {"p1", "", "make it fast", false, std::nullopt, "prov"})
             .error();
       },
       "POST", "/api/v1/quests", "",
       R"({"planningPrompt":"make it fast","projectId":"p1","triggerPlanning":false})"},
      {"create, full",
       [&] {
         Answer("POST", "/api/v1/quests", 201, created);
         // An empty model type is still a value, so it is sent as "modelType":"", unlike the unset
         // one in the row before.
         return client->CreatePlan(ctx, {"p1", "Speed", "x", true, std::string(""), std::nullopt})
             .error();
       },
       "POST", "/api/v1/quests", "",
       R"({"planningPrompt":"x","projectId":"p1","triggerPlanning":true,"name":"Speed","modelType":""})"},
      {"list, defaults", [&] { return client->ListPlans(ctx, {}).error(); }, "GET",
       "/api/v1/quests", "page=1&perPage=50", ""},
      {"list, given",
       [&] {
         // Numbers above zero replace the page=1 and perPage=50 of the defaults row.
         return client->ListPlans(ctx, {"p1", 3, 20}).error();
       },
       "GET", "/api/v1/quests", "page=3&perPage=20&projectId=p1", ""},
      {"tasks, user and status not sent",
       [&] {
         return client->ListTasks(ctx, {0, 0, "p1", "u1", "todo"}).error();
       },
       "GET", "/api/v1/tasks", "page=1&perPage=50&projectId=p1", ""},
      {"build, nothing given", [&] { return client->StartPlanBuild(ctx, "q1", {}).error(); },
       "POST", "/api/v1/quests/q1/coding/start", "", "{}"},
      {"build, flags given",
       [&] {
         StartPlanBuildParams p;
         p.RunnerName = "gpu";
         // An explicit false has to reach the server, whereas the validation flags left unset here
         // must not appear in the body at all.
         p.ValidateBenchmark = false;
         p.AutoPublish = true;
         return client->StartPlanBuild(ctx, "q1", p).error();
       },
       "POST", "/api/v1/quests/q1/coding/start", "",
       R"({"runnerName":"gpu","validateBenchmark":false,"autoPublish":true})"},
      {"task update, status only",
       [&] {
         // The three empty strings must be missing from the body; sent as empty values, they would
         // read as new contents for those fields.
         return client->UpdatePlanTask(ctx, "t1", {"", "", "", "skipped"}).error();
       },
       "PATCH", "/api/v1/tasks/t1", "", R"({"taskStatus":"skipped"})"},
      {"title", [&] { return client->GeneratePlanName(ctx, "q1").error(); }, "POST",
       "/api/v1/quests/q1/generate-name", "", "null"},
      {"export", [&] { return client->ExportPlan(ctx, "q1").error(); }, "GET",
       "/api/v1/quests/q1/download", "onlyLeafTasks=false", ""},
  };
  // Standing answers for the calls in the table, beginning with the two reads that CreatePlan
  // makes after its POST.
  Always("GET", "/api/v1/quests/q1", 200, PlanAnswer(false));
  Always("GET", "/api/v1/quests/q1/planning", 200, kPlanning);
  Always(
      "GET", "/api/v1/quests", 200,
      R"({"docs":[],"page":1,"totalPages":0,"totalDocs":0,"hasNextPage":false,"hasPrevPage":false})");
  Always(
      "GET", "/api/v1/tasks", 200,
      R"({"docs":[],"page":1,"totalPages":0,"totalDocs":0,"hasNextPage":false,"hasPrevPage":false})");
  Always("POST", "/api/v1/quests/q1/coding/start", 200,
         R"({"chatId":"c9","agentType":"revuz_coder"})");
  Always("PATCH", "/api/v1/tasks/t1", 200, kTask);
  Always("POST", "/api/v1/quests/q1/generate-name", 200, created);
  // The export is Markdown and not JSON, so its answer is built as plain text.
  srv->Handle("GET", P("/api/v1/quests/q1/download"),
              [](const fake::LoggedRequest&) { return fake::Answer::Text(200, "# Plan\n"); });
  CheckShapes(cases);
  // The table rows have no place for headers, so Accept is checked on the logged request.
  EXPECT_EQ(Sent("GET", "/api/v1/quests/q1/download").at(0).Header("Accept"), "text/markdown");
}

TEST_F(BackendTest, PlanResultsAndFailures) {
  Answer("POST", "/api/v1/quests/q1/coding/start", 200, R"({"chatId":"c9","agentType":"x"})");
  // c9 is the chatId of the start answer, and r5 below is the id of the continue answer. value_or
  // turns a failed call into an empty string, which then fails the comparison.
  EXPECT_EQ(client->StartPlanBuild(ctx, "q1", {}).value_or(""), "c9");
  Answer("POST", "/api/v1/quests/q1/coding/continue", 200,
         R"({"id":"r5","agentType":"x","status":"running"})");
  EXPECT_EQ(client->ResumePlanBuild(ctx, "q1").value_or(""), "r5");
  srv->Handle("GET", P("/api/v1/quests/q1/download"), [](const fake::LoggedRequest&) {
    return fake::Answer::Text(200, "# Plan\n- task\n");
  });
  EXPECT_EQ(client->ExportPlan(ctx, "q1").value_or(""), "# Plan\n- task\n");

  // A row holds a method, a path, the call and the full error text. The build, export and task
  // calls name the plan or task in front of the cause; DeletePlan adds nothing, so the bare status
  // is expected.
  const std::vector<Failure> cases = {
      {"POST", "/api/v1/quests/q1/coding/start",
       [&] { return client->StartPlanBuild(ctx, "q1", {}).error(); },
       "failed to start the build of q1: 409 Conflict"},
      {"POST", "/api/v1/quests/q1/coding/cancel",
       [&] { return client->StopPlanBuild(ctx, "q1").error(); },
       "failed to stop the build of q1: 409 Conflict"},
      {"POST", "/api/v1/quests/q1/coding/continue",
       [&] { return client->ResumePlanBuild(ctx, "q1").error(); },
       "failed to resume the build of q1: 409 Conflict"},
      {"GET", "/api/v1/quests/q1/download", [&] { return client->ExportPlan(ctx, "q1").error(); },
       "failed to export q1: 409 Conflict"},
      {"PATCH", "/api/v1/tasks/t1",
       [&] {
         return client->UpdatePlanTask(ctx, "t1", {"n", "", "", ""}).error();
       },
       "failed to update task t1: 409 Conflict"},
      {"DELETE", "/api/v1/tasks/t1", [&] { return client->DeletePlanTask(ctx, "t1").error(); },
       "failed to delete task t1: 409 Conflict"},
      {"DELETE", "/api/v1/quests/q1", [&] { return client->DeletePlan(ctx, "q1").error(); },
       "409 Conflict"},
  };
  // The detail "busy" is in no expected text: the errors show the HTTP status and not the body.
  CheckFailures(cases, 409, R"({"detail":"busy"})");
  // An empty success is no plan and no build.
  srv->Enqueue("POST", P("/api/v1/quests"), fake::Answer::Empty(201));
  // CreatePlan returns ErrEmptyResponse itself, so == is enough here. The resume error further
  // down wraps it and has to be matched with Is.
  EXPECT_TRUE(client->CreatePlan(ctx, {"p1", "", "x", false, {}, {}}).error() == ErrEmptyResponse);
  srv->Enqueue("POST", P("/api/v1/quests/q1/coding/start"), fake::Answer::Empty(200));
  EXPECT_EQ(client->StartPlanBuild(ctx, "q1", {}).error().Text(),
            "failed to start the build of q1: the server returned no data");
  srv->Enqueue("POST", P("/api/v1/quests/q1/coding/continue"), fake::Answer::Empty(200));
  EXPECT_TRUE(lib::base::Is(client->ResumePlanBuild(ctx, "q1").error(), ErrEmptyResponse));

  // Both query calls fail before any request, so no answer is set up for them.
  EXPECT_EQ(client->RunQuery(ctx, "x").error().Text(),
            "RunQuery not implemented in autogenerated client");
  EXPECT_EQ(client->GetQueryStatus(ctx, "x").error().Text(),
            "GetQueryStatus not implemented in autogenerated client");
}

TEST_F(BackendTest, ListPlansConvertsWithoutPlanning) {
  Answer("GET", "/api/v1/quests", 200,
         R"({"docs":[)" + PlanAnswer(true) +
             R"(],"page":2,"totalPages":3,"totalDocs":41,"hasNextPage":true,"hasPrevPage":true})");
  auto page = client->ListPlans(ctx, {});
  ASSERT_TRUE(page.ok()) << page.error().Text();
  ASSERT_EQ(page->Docs.size(), 1u);
  // The document was made with canStop true, which outweighs its agent_done task.
  EXPECT_EQ(page->Docs[0].State.String(), "building");
  EXPECT_TRUE(page->Docs[0].BuildAffordances.has_value());
  EXPECT_TRUE(page->Docs[0].PlanStatus.empty());
  // q1 is in the list, yet its planning must not be asked for; otherwise a page of 50 plans would
  // cost 50 more requests.
  EXPECT_EQ(Sent("GET", "/api/v1/quests/q1/planning").size(), 0u);
  // Just the end of the JSON is checked, which covers the paging fields that follow the documents;
  // a plan's own fields are compared in full in GetPlanConvertsWithItsPlanning.
  EXPECT_TRUE(lib::base::HasSuffix(
      JSONOf(*page),
      R"(],"totalDocs":41,"page":2,"totalPages":3,"hasPrevPage":true,"hasNextPage":true})"));
}

// Replaces the output streams with string buffers so that a test can read what TitlePlan prints.
// SetUp keeps the replaced streams in saved_ and TearDown puts them back, because the buffers are
// destroyed with the fixture and must not stay in use after it.
class TitlePlanTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    saved_ = cliio::SetStreams(cliio::Streams{&out_, &err_, 0});
  }
  void TearDown() override { cliio::SetStreams(saved_); }
  std::ostringstream out_, err_;
  cliio::Streams saved_{nullptr, nullptr, 0};
};

// One plan goes through three calls in turn: a title, a refusal and a cancelled context. The
// second step rests on the name set by the first.
TEST_F(TitlePlanTest, TitlesOrNotes) {
  Plan plan;
  plan.ID = "q1";
  plan.Name = "from the prompt";
  Answer(
      "POST", "/api/v1/quests/q1/generate-name", 200,
      R"({"id":"q1","userId":"u","projectId":"p","name":"Faster parser","planningPrompt":"x",)"
      R"("status":"created","createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})");
  EXPECT_TRUE(TitlePlan(ctx, *client, plan).ok());
  EXPECT_EQ(plan.Name, "Faster parser");
  EXPECT_EQ(err_.str(), "Titling the plan...\n");

  // Emptied so that the next comparison sees the output of the second call alone.
  err_.str("");
  Answer("POST", "/api/v1/quests/q1/generate-name", 400, R"({"detail":"no"})");
  // A refused title is no failure for the caller: the status is ok and the plan keeps the name it
  // had, here the one from the first call. The note's wording is fixed, so it speaks of the prompt
  // even so.
  EXPECT_TRUE(TitlePlan(ctx, *client, plan).ok());
  EXPECT_EQ(plan.Name, "Faster parser");
  EXPECT_EQ(err_.str(),
            "Titling the plan...\nNote: could not title the plan, so it keeps the name taken "
            "from its prompt: 400 Bad Request\n");

  // The context is cancelled before the call, so TitlePlan must return the context's error instead
  // of printing the note and reporting success.
  auto [cancelled, cancel] = lib::base::WithCancel(ctx);
  cancel();
  lib::base::Error err = TitlePlan(cancelled, *client, plan).error();
  EXPECT_TRUE(lib::base::Is(err, lib::base::ErrCanceled)) << err.Text();
}

}  // namespace
}  // namespace corvane
