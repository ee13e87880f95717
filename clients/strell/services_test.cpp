// One call of each service of the code-project client over real HTTP, to the
// fake deployment, as the facade would make it.

#include <any>
#include <memory>
#include <string>
#include <string_view>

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
#include "clients/strell/model_http_validation_error.h"
#include "lib/base/context.h"
#include "tests/fake/fake.h"

namespace strell {
namespace {

using lib::base::Context;

// Each test gets its own fake server and a client that talks to it through the default HTTP
// transport. A test first registers a canned reply with Answer, then builds one request and sends
// it with Execute, which hands back the decoded answer, the error and the raw response together.
// What went over the wire is checked afterwards through Only, from the server's log, so a wrong
// request shows up there and not in the handler. The reply has to be registered before Execute,
// since the handler must exist when the request arrives.
class StrellServices : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = fake::MustStart();
    auto cfg = NewConfiguration();
    // The whole server list is replaced by one entry, so the fake's URL is the sole address in the
    // configuration.
    cfg->Servers = {{srv->StrellURL(), "", {}}};
    client = NewAPIClient(cfg);  // the default HTTP client and its curl transport
  }

  // Puts the fake's prefix before a service path, so a test can write the path as the service
  // defines it, already percent-encoded.
  static std::string S(std::string_view path) {
    return std::string(fake::kStrellPath) + std::string(path);
  }
  // The lambda holds its own copy of the reply, because it runs during Execute, long after this
  // parameter is gone. It ignores the request and gives the same reply however often it is called.
  void Answer(const std::string& method, const std::string& path, fake::Answer a) {
    srv->Handle(method, S(path), [a](const fake::LoggedRequest&) { return a; });
  }
  // A function that returns a value cannot use the ASSERT macros, so a wrong count is recorded as
  // a failure and the code goes on. The empty request returned when nothing was logged avoids
  // calling back() on an empty list; with several requests the last one is returned.
  fake::LoggedRequest Only() const {
    auto all = srv->Requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? fake::LoggedRequest{} : all.back();
  }

  // Members are destroyed in reverse order, so the fixture lets go of the client before the server
  // object is destroyed.
  std::unique_ptr<fake::Server> srv;
  std::shared_ptr<APIClient> client;
  Context ctx;
};

TEST_F(StrellServices, CodeProjectsGetProject) {
  // The project id "p 1" must reach the server as one escaped path segment, its space written as
  // %20.
  Answer("GET", "/api/code/projects/p%201",
         fake::Answer::JSON(200, R"({"id":"p 1","name":"app","userId":"u","gitInfo":null})"));
  auto o = client->CodeProjectsAPI->GetProject(ctx, "p 1").PopulateKey(true).Execute();
  // This has to be an ASSERT: it ends the test on an error, before the answer is dereferenced
  // below.
  ASSERT_FALSE(o.err) << o.err.Text();
  ASSERT_TRUE(o.answer.has_value());
  EXPECT_EQ(o.answer->GetName(), "app");
  // A member sent as null still counts as present; Has tells it apart from one left out.
  EXPECT_TRUE(o.answer->HasGitInfo());
  EXPECT_EQ(o.response->statusCode, 200);
  auto r = Only();
  EXPECT_EQ(r.method, "GET");
  // Only populateKey was set; the other two flags go out with their default of false, and the
  // names are in alphabetical order.
  EXPECT_EQ(r.query, "includeCounters=false&includeGitInfo=false&populateKey=true");
  EXPECT_EQ(r.Header("Accept"), "application/json");
}

TEST_F(StrellServices, UtilsGetRunners) {
  Answer(
      "GET", "/api/utils/runners",
      fake::Answer::JSON(
          200,
          R"({"runners":[{"name":"gpu","userId":null,"status":"online","numRegistered":2,"numOnline":1}]})"));
  auto o = client->UtilsAPI->GetRunners(ctx).Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  ASSERT_EQ(o.answer->GetRunners().size(), 1u);
  const RunnerInfo& runner = o.answer->GetRunners()[0];
  EXPECT_EQ(runner.GetName(), "gpu");
  EXPECT_EQ(runner.GetStatus().String(), "online");
  EXPECT_TRUE(runner.HasUserId());
  EXPECT_EQ(runner.GetNumOnline(), 1);
  EXPECT_EQ(Only().query, "");
}

TEST_F(StrellServices, UtilitiesGetGitBranches) {
  Answer(
      "POST", "/api/code/git/branches",
      fake::Answer::JSON(
          200,
          R"({"mainBranch":"main","branches":[{"name":"main","commit":"abc","isDefault":true}]})"));
  GitInfoRequest req;
  req.SetGitUrl("https://git.test/a.git");
  auto o = client->UtilitiesAPI->GetGitBranches(ctx).GitInfoRequest(req).Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  ASSERT_EQ(o.answer->GetBranches().size(), 1u);
  EXPECT_EQ(o.answer->GetBranches()[0].GetCommit(), "abc");
  auto r = Only();
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // Only the member that was set is written, and the encoded body ends with a line feed.
  EXPECT_EQ(r.body, "{\"gitUrl\":\"https://git.test/a.git\"}\n");
}

TEST_F(StrellServices, GitAuthenticationValidateGitCredentials) {
  Answer("POST", "/api/code/git-auth/validate-credentials",
         fake::Answer::JSON(200, R"({"isValid":true})"));
  GitCredentialValidationRequest req;
  req.SetProvider(GitProviderEnum("gitlab"));
  req.SetToken("glpat-secret");
  auto o = client->GitAuthenticationAPI->ValidateGitCredentials(ctx)
               .GitCredentialValidationRequest(req)
               .Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_TRUE(o.answer->GetIsValid());
  // The token travels in the body; only dumps mask it.
  EXPECT_EQ(Only().body, "{\"provider\":\"gitlab\",\"token\":\"glpat-secret\"}\n");
}

TEST_F(StrellServices, ChangesetsCreateChangeset) {
  Answer("POST", "/api/code/projects/p/changesets",
         fake::Answer::JSON(200, R"({"id":"c1","name":"fix","status":"creating",)"
                                 R"("createdAt":"2024-05-01T10:00:00"})"));
  // The New function fills in defaults: only the name is set here, yet the body below also carries
  // asyncMode and type.
  ChangesetCreateRequest req = NewChangesetCreateRequest();
  req.SetName("fix");
  auto o = client->ChangesetsAPI->CreateChangeset(ctx, "p").ChangesetCreateRequest(req).Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.answer->GetId(), "c1");
  EXPECT_EQ(o.answer->GetStatus().String(), "creating");
  // A time without a zone in an answer reads as UTC.
  EXPECT_EQ(*o.answer->GetCreatedAt().FormatRFC3339Nano(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(Only().body, "{\"asyncMode\":false,\"name\":\"fix\",\"type\":\"standalone\"}\n");
}

TEST_F(StrellServices, ValidationScriptsDeleteAnswered204) {
  // The slash in the id "s/1" is sent as %2F, otherwise it would split the id into two path
  // segments.
  Answer("DELETE", "/api/code/projects/p/validation-scripts/s%2F1", fake::Answer::Empty(204));
  auto o = client->ValidationScriptsAPI->DeleteValidationScript(ctx, "p", "s/1").Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  ASSERT_NE(o.response, nullptr);
  EXPECT_EQ(o.response->statusCode, 204);
  EXPECT_EQ(Only().method, "DELETE");
}

TEST_F(StrellServices, ContextGetSkillByNameAnswered422) {
  const std::string body =
      R"({"detail":[{"loc":["path","name"],"msg":"String too long","type":"string_too_long"}]})";
  Answer("GET", "/api/context/skills/by-name/my%20skill", fake::Answer::JSON(422, body));
  auto o = client->ContextAPI->GetSkillByName(ctx, "my skill").Execute();
  ASSERT_TRUE(o.err);
  EXPECT_FALSE(o.answer.has_value());
  // The text joins the status line with the decoded detail: loc ["path","name"] becomes [path
  // name], followed by the message and the type.
  EXPECT_EQ(o.err.Text(),
            "422 Unprocessable Entity  ([{[path name] String too long string_too_long}])");
  const auto* g = lib::base::As<GenericOpenAPIError>(o.err);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Body(), body);
  // Given a pointer, any_cast returns null on another type instead of throwing, so this checks
  // that the 422 body was decoded into the validation model.
  EXPECT_NE(std::any_cast<HTTPValidationError>(&g->Model()), nullptr);
  // The response comes back alongside the error, so a caller can still read the status.
  EXPECT_EQ(o.response->statusCode, 422);
}

TEST_F(StrellServices, LogsGetPlatformLogs) {
  Answer("GET", "/api/logs",
         fake::Answer::JSON(200, R"({"entries":[{"timestamp":"2024-05-01T10:00:00.5Z",)"
                                 R"("line":"up","level":"info"}],"count":1,"nextCursor":null})"));
  auto o = client->LogsAPI->GetPlatformLogs(ctx).Service("api").Search("a b").Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  ASSERT_EQ(o.answer->GetEntries().size(), 1u);
  EXPECT_EQ(o.answer->GetEntries()[0].GetLine(), "up");
  EXPECT_TRUE(o.answer->HasNextCursor());
  // In the query a space becomes "+", unlike the %20 of a path. Direction and limit are defaults,
  // and the order is by name, not by the order of the calls.
  EXPECT_EQ(Only().query, "direction=backward&limit=100&search=a+b&service=api");
}

TEST_F(StrellServices, MetricsSearchMetricValues) {
  Answer("POST", "/api/code/projects/p/metric/values/search",
         fake::Answer::JSON(200, R"({"docs":[],"totalDocs":0,"totalPages":0,"page":2,)"
                                 R"("hasPrevPage":true,"hasNextPage":false,"pagingCounter":11})"));
  MetricValueFilter f;
  f.SetChangesetIds({"c1"});
  auto o = client->MetricsAPI->SearchMetricValues(ctx, "p").MetricValueFilter(f).Page(2).Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.answer->GetPage(), 2);
  EXPECT_TRUE(o.answer->GetHasPrevPage());
  auto r = Only();
  // Paging travels in the query even though this is a POST: page is the value set, perPage the
  // default, and the filter alone makes up the body.
  EXPECT_EQ(r.query, "page=2&perPage=10");
  EXPECT_EQ(r.body, "{\"changesetIds\":[\"c1\"]}\n");
}

TEST_F(StrellServices, DiscoveryCreateDiscoveryRun) {
  Answer("POST", "/api/code/discovery/runs",
         fake::Answer::JSON(200, R"({"id":"r1","projectId":"p","userId":"u","status":"created",)"
                                 R"("taskDescription":"speed up","numVersions":10})"));
  DiscoveryRunCreate req = NewDiscoveryRunCreate("p");
  // The description is wrapped in a type of its own, but is written to the body as a plain JSON
  // text.
  Taskdescription task;
  task.String = "speed up";
  req.SetTaskDescription(task);
  auto o = client->DiscoveryAPI->CreateDiscoveryRun(ctx).DiscoveryRunCreate(req).Execute();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.answer->GetId(), "r1");
  EXPECT_EQ(o.answer->GetStatus().String(), "created");
  // Just projectId and taskDescription come from the test; the other four members are defaults,
  // sent explicitly.
  EXPECT_EQ(Only().body,
            "{\"executionMode\":\"benchmark\",\"mode\":\"automatic\",\"numVersions\":10,"
            "\"projectId\":\"p\",\"setup\":false,\"taskDescription\":\"speed up\"}\n");
}

}  // namespace
}  // namespace strell
