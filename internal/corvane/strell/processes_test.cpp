// Skills, instructions, context usage, platform logs, processes and runners
// against the fake deployment.

#include "internal/corvane/strell/discovery_testing_test.h"

#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"

namespace corvane {

using lib::base::Context;
namespace {

using nlohmann::json;

// Drives the client's context and platform calls against the fake deployment and looks at them
// from three sides. Tables given to CheckShapes pin the request that goes out, failing answers pin
// the error text and status code, and sample answers are encoded back to JSON to pin the
// conversion. An answer set with Answer stays on its route until it is replaced, and later steps
// of a test rely on that. The class adds nothing to StrellDiscoveryTest except a suite name of its
// own.
class DiscoveryPlatformTest : public StrellDiscoveryTest {};

// Serves both as the answer of the single-skill routes and as the one document of the list pages.
// SkillAnswersAreConverted repeats its values in the expected output, so the two must change
// together.
const char* kSkill =
    R"({"id": "s-1", "name": "go-style", "file": "skills/go-style.md", "body": "# Go",
        "enabled": true, "source": "user", "descriptorTokens": 12, "bodyTokens": 40})";
// Answers both the get and the set of the instructions; the shape tests look at the request and
// need only an answer that converts.
const char* kInstructions =
    R"({"body": "", "enabled": false, "charCount": 0, "estimatedTokens": 0})";

// Covers the skill, instruction and context usage calls. The rows that use the parameter objects
// below capture them by reference, which works because CheckShapes runs the rows before this test
// ends.
TEST_F(DiscoveryPlatformTest, ContextRequestShapes) {
  CreateSkillParams minimal;
  minimal.Name = "go-style";
  minimal.Body = "# Go";
  // Copied from minimal, so the name and body carry over and the expected body differs only by the
  // fields set next.
  CreateSkillParams full = minimal;
  full.Description = "how we write Go";
  // The parameter is the reverse of the field sent: Disabled = true becomes "enabled": false, and
  // the untouched default in minimal becomes "enabled": true.
  full.Disabled = true;
  full.Source = "agent";
  full.AgentRunID = "ar-1";
  UpdateSkillParams enabledOnly;
  // False must still be sent here. If the client tested the value and not its presence, the body
  // would be empty, as in the "update with nothing" row.
  enabledOnly.Enabled = false;
  UpdateSkillParams texts;
  texts.Name = "go";
  texts.Description = "d";
  texts.Body = "b";

  // Page derives hasPrevPage from the page number, so page 1 gives false; the last two arguments
  // say that no page follows and that there is one page in total.
  const std::string page = Page(json::array({json::parse(kSkill)}), 1, false, 1);
  // The first row shows that empty list parameters still send page=1 and perPage=10. The get rows
  // show how one argument picks between two routes: a UUID goes to the id route, other text to
  // by-name. Dots are escaped as %2E, since a bare "." or ".." is a relative path segment and
  // could be resolved away, leading to a different route.
  CheckShapes({
      {"list with nothing",
       [](StrellClient& c, const Context& x) { return errorOf(c.ListSkills(x, {})); }, "GET",
       "/api/context/skills", "page=1&perPage=10", std::nullopt, page},
      {"list the disabled ones",
       [](StrellClient& c, const Context& x) {
         // Filled by position as enabled, page and page size. The false is a real filter and
         // appears as enabled=false, whereas the row before leaves it unset and sends no such key.
         return errorOf(c.ListSkills(x, {false, 2, 25}));
       },
       "GET", "/api/context/skills", "enabled=false&page=2&perPage=25", std::nullopt, page},
      {"get by UUID",
       [](StrellClient& c, const Context& x) {
         // Capital letters still count as a UUID, and the path keeps them as typed.
         return errorOf(c.GetSkill(x, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
       },
       "GET", "/api/context/skills/6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "", std::nullopt, kSkill},
      {"get by a UUID in braces, kept as given",
       [](StrellClient& c, const Context& x) {
         // The braces do not stop the text from counting as a UUID. They are not stripped either,
         // but escaped as %7B and %7D.
         return errorOf(c.GetSkill(x, "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
       },
       "GET", "/api/context/skills/%7B6ba7b810-9dad-11d1-80b4-00c04fd430c8%7D", "", std::nullopt,
       kSkill},
      {"get by name",
       [](StrellClient& c, const Context& x) { return errorOf(c.GetSkill(x, "go-style")); }, "GET",
       "/api/context/skills/by-name/go-style", "", std::nullopt, kSkill},
      {"a name of a dot stays on the by-name route",
       [](StrellClient& c, const Context& x) { return errorOf(c.GetSkill(x, ".")); }, "GET",
       "/api/context/skills/by-name/%2E", "", std::nullopt, kSkill},
      {"a name of two dots stays on the by-name route",
       [](StrellClient& c, const Context& x) { return errorOf(c.GetSkill(x, "..")); }, "GET",
       "/api/context/skills/by-name/%2E%2E", "", std::nullopt, kSkill},
      {"create with a name and a body",
       [&](StrellClient& c, const Context& x) { return errorOf(c.CreateSkill(x, minimal)); },
       "POST", "/api/context/skills", "",
       json{{"name", "go-style"}, {"body", "# Go"}, {"enabled", true}, {"source", "user"}}, kSkill},
      {"create with everything",
       [&](StrellClient& c, const Context& x) { return errorOf(c.CreateSkill(x, full)); }, "POST",
       "/api/context/skills", "",
       json{{"name", "go-style"},
            {"body", "# Go"},
            {"enabled", false},
            {"source", "agent"},
            {"description", "how we write Go"},
            {"agentRunId", "ar-1"}},
       kSkill},
      {"update only the switch",
       [&](StrellClient& c, const Context& x) {
         // The id goes into the path only; the body holds the one changed field and no empty name,
         // description or body.
         return errorOf(c.UpdateSkill(x, "s-1", enabledOnly));
       },
       "PATCH", "/api/context/skills/s-1", "", json{{"enabled", false}}, kSkill},
      {"update the texts",
       [&](StrellClient& c, const Context& x) { return errorOf(c.UpdateSkill(x, "s-1", texts)); },
       "PATCH", "/api/context/skills/s-1", "",
       json{{"name", "go"}, {"description", "d"}, {"body", "b"}}, kSkill},
      {"update with nothing",
       [](StrellClient& c, const Context& x) { return errorOf(c.UpdateSkill(x, "s-1", {})); },
       "PATCH", "/api/context/skills/s-1", "", json::object(), kSkill},
      {"delete", [](StrellClient& c, const Context& x) { return c.DeleteSkill(x, "s-1").error(); },
       "DELETE", "/api/context/skills/s-1", "", std::nullopt, R"({"deleted": true})"},
      {"get the instructions",
       [](StrellClient& c, const Context& x) { return errorOf(c.GetAgentInstructions(x)); }, "GET",
       "/api/context/agents-md", "", std::nullopt, kInstructions},
      {"set empty, disabled instructions",
       [](StrellClient& c, const Context& x) {
         // Both arguments are sent even though one is empty and the other false. Setting the
         // instructions states the whole value, while a skill update leaves out what was not
         // given.
         return errorOf(c.SetAgentInstructions(x, "", false));
       },
       "PUT", "/api/context/agents-md", "", json{{"body", ""}, {"enabled", false}}, kInstructions},
      {"context usage",
       [](StrellClient& c, const Context& x) { return errorOf(c.ContextUsage(x)); }, "GET",
       "/api/context/system-prompt/size", "", std::nullopt,
       R"({"estimatedTokens": 1, "charCount": 4, "skillCount": 0, "tokenLimit": 4, "proportionUsed": 0.25})"},
  });
}

// Goes through the skill, instruction and usage calls once more, now with a failing route for
// each, to pin the words a command would show.
TEST_F(DiscoveryPlatformTest, ContextFailuresAreWrapped) {
  struct Case {
    const char* words;
    std::string method, path;
    // Takes no arguments, unlike the call in Shape, because the lambdas reach client and ctx
    // through the fixture.
    std::function<lib::base::Error()> call;
  } cases[] = {
      {"failed to list skills: ", "GET", "/api/context/skills",
       [&] { return errorOf(client->ListSkills(ctx, {})); }},
      {"failed to get skill: ", "GET", "/api/context/skills/by-name/nope",
       [&] { return errorOf(client->GetSkill(ctx, "nope")); }},
      {"failed to create skill: ", "POST", "/api/context/skills",
       [&] { return errorOf(client->CreateSkill(ctx, {})); }},
      {"failed to update skill: ", "PATCH", "/api/context/skills/s-1",
       [&] { return errorOf(client->UpdateSkill(ctx, "s-1", {})); }},
      {"failed to delete skill: ", "DELETE", "/api/context/skills/s-1",
       [&] { return client->DeleteSkill(ctx, "s-1").error(); }},
      {"failed to get agent instructions: ", "GET", "/api/context/agents-md",
       [&] { return errorOf(client->GetAgentInstructions(ctx)); }},
      {"failed to set agent instructions: ", "PUT", "/api/context/agents-md",
       [&] { return errorOf(client->SetAgentInstructions(ctx, "x", true)); }},
      {"failed to get context usage: ", "GET", "/api/context/system-prompt/size",
       [&] { return errorOf(client->ContextUsage(ctx)); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.words);
    // The path in a row has to be the one its call really requests, or this 404 would not be the
    // answer it gets. "nope" is not a UUID, hence the by-name path in its row.
    Answer(c.method, S(c.path), 404, R"({"detail": "Skill not found"})");
    lib::base::Error err = c.call();
    // A call that succeeds by mistake ends the test here, before the error's text is read;
    // SCOPED_TRACE names the row.
    ASSERT_TRUE(err);
    // The whole text is compared, which also shows that the "detail" of the answer is not part of
    // it.
    EXPECT_EQ(err.Text(), std::string(c.words) + "404 Not Found");
    // The status code must survive the wrapping, since callers read it from the error and not from
    // the text.
    EXPECT_EQ(APIStatusCode(err), 404);
  }
}

TEST_F(DiscoveryPlatformTest, SkillAnswersAreConverted) {
  // One document on page 1 of 3 with more to follow, so the flags and counts in the output differ
  // from one another and a mix-up would show.
  Answer("GET", S("/api/context/skills"), 200,
         Page(json::array({json::parse(kSkill)}), 1, true, 3));
  auto page = client->ListSkills(ctx, {});
  // Asserted, because the page is dereferenced next and an error holds no page.
  ASSERT_TRUE(page.ok()) << page.error().Text();
  // Compared as text, so key order, indentation and the final newline count too. The limit and
  // pagingCounter that Page writes do not appear; totalDocs is 1 from the size of the array, and
  // hasPrevPage is false as 1 > 1 does not hold.
  EXPECT_EQ(*cliio::EncodeJSON(*page), R"({
  "docs": [
    {
      "id": "s-1",
      "name": "go-style",
      "file": "skills/go-style.md",
      "body": "# Go",
      "enabled": true,
      "source": "user",
      "descriptorTokens": 12,
      "bodyTokens": 40
    }
  ],
  "page": 1,
  "totalPages": 3,
  "totalDocs": 1,
  "hasNextPage": true,
  "hasPrevPage": false
}
)");
}

// Covers the log, process and runner calls. The expected queries list their keys in byte order, so
// "cursor" comes first and "start" last, whatever order the client sets them in.
TEST_F(DiscoveryPlatformTest, PlatformRequestShapes) {
  PlatformLogsParams onlyService;
  onlyService.Service = "strell";
  PlatformLogsParams all;
  all.Service = "strell";
  all.Level = "error";
  all.Search = "timeout 5s";
  // The last argument is the zone offset in seconds: 3600 is one hour, sent as +01:00. The offset
  // is kept and not turned into UTC, so the hour stays 14.
  all.Start = lib::base::Time::Date(2026, 11, 2, 14, 0, 0, 0, 3600);
  // Half a second in nanoseconds with offset 0, which is written as 15:00:00.5Z: the fraction
  // loses its trailing zeros.
  all.End = lib::base::Time::Date(2026, 11, 2, 15, 0, 0, 500000000, 0);
  all.Limit = 20;
  all.Direction = "forward";
  all.Cursor = "c-9";
  // Left without a service on purpose; its row shows that the key is still sent, with nothing
  // after the equals sign.
  PlatformLogsParams emptyService;

  const std::string logs = R"({"entries": [], "count": 0})";
  // Rows that set neither direction nor limit still expect direction=backward and limit=100. In
  // the full row the space of "timeout 5s" becomes a plus sign, so the real plus of the zone
  // offset has to be escaped as %2B to stay distinct.
  CheckShapes({
      {"logs of a service",
       [&](StrellClient& c, const Context& x) {
         return errorOf(c.GetPlatformLogs(x, onlyService));
       },
       "GET", "/api/logs", "direction=backward&limit=100&service=strell", std::nullopt, logs},
      {"logs with everything",
       [&](StrellClient& c, const Context& x) { return errorOf(c.GetPlatformLogs(x, all)); }, "GET",
       "/api/logs",
       "cursor=c-9&direction=forward&end=2026-11-02T15%3A00%3A00.5Z&level=error&limit=20&search="
       "timeout+5s&service=strell&start=2026-11-02T14%3A00%3A00%2B01%3A00",
       std::nullopt, logs},
      {"logs of an empty service",
       [&](StrellClient& c, const Context& x) {
         return errorOf(c.GetPlatformLogs(x, emptyService));
       },
       "GET", "/api/logs", "direction=backward&limit=100&service=", std::nullopt, logs},
      {"log services",
       [](StrellClient& c, const Context& x) { return errorOf(c.ListLogServices(x)); }, "GET",
       "/api/logs/services", "", std::nullopt, R"({"services": []})"},
      {"process status",
       [](StrellClient& c, const Context& x) {
         // The answer of this row has only an id and a type, so it also shows that a status
         // without the other fields converts without an error.
         return errorOf(c.GetDirectProcessStatus(x, "proc-1"));
       },
       "GET", "/api/utils/process/proc-1", "", std::nullopt,
       R"({"id": "proc-1", "type": "validation"})"},
      {"cancel a process",
       [](StrellClient& c, const Context& x) { return c.CancelProcess(x, "proc-1").error(); },
       "DELETE", "/api/utils/process/proc-1/cancel", "", std::nullopt, R"({"cancelled": true})"},
      {"process logs",
       [](StrellClient& c, const Context& x) { return errorOf(c.GetProcessLogs(x, "proc-1")); },
       "GET", "/api/utils/process/proc-1/logs", "", std::nullopt, R"({"logs": []})"},
      {"runners", [](StrellClient& c, const Context& x) { return errorOf(c.ListRunners(x)); },
       "GET", "/api/utils/runners", "", std::nullopt, R"({"runners": []})"},
  });
}

// No route is given an answer here, because both calls are expected to fail inside the client.
TEST_F(DiscoveryPlatformTest, BadLogParametersSendNothing) {
  PlatformLogsParams p;
  p.Service = "strell";
  // Differs from the accepted "warn" only in case, which shows that levels are matched exactly.
  p.Level = "WARN";
  auto page = client->GetPlatformLogs(ctx, p);
  ASSERT_FALSE(page.ok());
  // The names stand in the order of the enum's list, so a level added or moved there changes this
  // text.
  EXPECT_EQ(page.error().Text(),
            "invalid level \"WARN\": expected one of [trace debug info warn error fatal critical "
            "unknown]");
  // The level has to be cleared first: it is checked before the direction, and its error would
  // hide the one wanted here.
  p.Level = "";
  p.Direction = "sideways";
  page = client->GetPlatformLogs(ctx, p);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().Text(), "invalid direction \"sideways\": expected backward or forward");
  // Looked at once after both calls, so it covers the refused level and the refused direction
  // together.
  EXPECT_TRUE(StrellRequests().empty());
}

// Walks through converted answers first and failures last. The steps share one fake deployment, so
// their order matters: the runner check uses the list set just before it, and the failing rows
// replace answers set above.
TEST_F(DiscoveryPlatformTest, PlatformAnswersAndFailures) {
  // One description is null and the other is given: the first must vanish from the output and not
  // show up as null or an empty string.
  Answer("GET", S("/api/logs/services"), 200,
         R"({"services": [{"id": "strell", "name": "Strell", "description": null},
                          {"id": "pg", "name": "postgres", "description": "database"}]})");
  auto services = client->ListLogServices(ctx);
  ASSERT_TRUE(services.ok()) << services.error().Text();
  EXPECT_EQ(*cliio::EncodeJSON(*services), R"([
  {
    "id": "strell",
    "name": "Strell"
  },
  {
    "id": "pg",
    "name": "postgres",
    "description": "database"
  }
]
)");

  // A process that runs and then finishes.
  const std::string status = S("/api/utils/process/proc-1");
  // A queued answer is used up by one request and goes before the standing one, so the first
  // status call sees "running" and the second sees "success" from the same path.
  srv->Enqueue("GET", status, fake::Answer::JSON(200, R"({"id": "proc-1", "type": "validation",
      "status": "running", "progress": 40, "executor": "ray"})"));
  Answer("GET", status, 200, R"({"id": "proc-1", "type": "validation", "status": "success",
      "progress": 100, "progressDetails": {"items": [{"ok": true}]}, "logId": "log-1"})");
  auto running = client->GetDirectProcessStatus(ctx, "proc-1");
  // Progress and executor are read from the first answer only; the second names no executor, and
  // its output below has none.
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->Status, "running");
  EXPECT_EQ(running->Executor, "ray");
  EXPECT_EQ(running->Progress, 40);
  auto done = client->GetDirectProcessStatus(ctx, "proc-1");
  ASSERT_TRUE(done.ok());
  // The service's "type" comes out as "taskType", and the nested progressDetails pass through with
  // their structure intact.
  EXPECT_EQ(*cliio::EncodeJSON(*done), R"({
  "id": "proc-1",
  "status": "success",
  "taskType": "validation",
  "progress": 100,
  "progressDetails": {
    "items": [
      {
        "ok": true
      }
    ]
  },
  "logId": "log-1"
}
)");

  // The null userId and the list of instances are in the answer to show that neither reaches the
  // encoded runner.
  Answer("GET", S("/api/utils/runners"), 200,
         R"({"runners": [{"name": "Runner-A", "userId": null, "status": "online",
                          "numRegistered": 2, "numOnline": 1, "instances": [{"id": "i"}]}]})");
  auto runners = client->ListRunners(ctx);
  ASSERT_TRUE(runners.ok()) << runners.error().Text();
  EXPECT_EQ(*cliio::EncodeJSON(*runners), R"([
  {
    "name": "Runner-A",
    "status": "online",
    "numOnline": 1,
    "numRegistered": 2
  }
]
)");
  // The client itself serves as the runner lister.
  auto checked = CheckRunner(ctx, *client, "runner-a");
  // The runner list from above is still being served. "runner-a" does not match "Runner-A", so
  // names are compared with regard to case, and the message lists the registered spelling.
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(
      checked.error().Text(),
      "unknown runner \"runner-a\" - registered runners: Runner-A (see 'corvane runner list')");

  // The rows use process p-9, not the proc-1 from above. The log row passes empty parameters,
  // which the client's own check accepts, so that request does reach the service and gets its
  // failure from there.
  struct Case {
    const char* words;
    std::string method, path;
    std::function<lib::base::Error()> call;
  } cases[] = {
      {"failed to list log services: ", "GET", "/api/logs/services",
       [&] { return errorOf(client->ListLogServices(ctx)); }},
      {"failed to get platform logs: ", "GET", "/api/logs",
       [&] { return errorOf(client->GetPlatformLogs(ctx, {})); }},
      {"failed to fetch process status: ", "GET", "/api/utils/process/p-9",
       [&] { return errorOf(client->GetDirectProcessStatus(ctx, "p-9")); }},
      {"failed to cancel process: ", "DELETE", "/api/utils/process/p-9/cancel",
       [&] { return client->CancelProcess(ctx, "p-9").error(); }},
      {"failed to fetch process logs: ", "GET", "/api/utils/process/p-9/logs",
       [&] { return errorOf(client->GetProcessLogs(ctx, "p-9")); }},
      {"failed to fetch runners: ", "GET", "/api/utils/runners",
       [&] { return errorOf(client->ListRunners(ctx)); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.words);
    // This replaces the good answers that the log service and runner routes still had, so their
    // calls now fail as well.
    Answer(c.method, S(c.path), 403, R"({"detail": "admins only"})");
    lib::base::Error err = c.call();
    ASSERT_TRUE(err);
    // The status line ends the text; the "admins only" detail of the answer is left out.
    EXPECT_EQ(err.Text(), std::string(c.words) + "403 Forbidden");
    EXPECT_EQ(APIStatusCode(err), 403);
  }
}

// The same failed listing has two outcomes: CheckRunnerForStart turns it into a warning and lets
// the start go on, while CheckRunner returns it as an error.
TEST_F(DiscoveryPlatformTest, AnUnavailableRunnerListOnlyWarns) {
  Answer("GET", S("/api/utils/runners"), 503, R"({"detail": "busy"})");
  auto warning = CheckRunnerForStart(ctx, *client, "gpu-box", "start it first");
  // The result is a success whose value is the warning text, so a caller has to look at the value
  // to notice that the name was not verified.
  ASSERT_TRUE(warning.ok()) << warning.error().Text();
  // Two layers show in the text: ListRunners adds "failed to fetch runners", and the runner check
  // puts "could not list runners" around it. The "start it first" argument does not appear in this
  // case.
  EXPECT_EQ(*warning,
            "Could not verify runner name (could not list runners: failed to fetch runners: 503 "
            "Service Unavailable); proceeding.");
  // Through the bundle's interface, as commands hold it.
  Strell& strell = *client;
  auto checked = CheckRunner(ctx, strell, "gpu-box");
  ASSERT_FALSE(checked.ok());
  // The error matches the fleet sentinel and still carries the HTTP status, so callers can test
  // for either one without reading the text.
  EXPECT_TRUE(lib::base::Is(checked.error(), ErrRunnerFleetUnavailable));
  EXPECT_EQ(APIStatusCode(checked.error()), 503);
}

}  // namespace
}  // namespace corvane
