// Tests of the fake deployment itself.

#include "tests/fake/fake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/net/http.h"
#include "tests/fake/data.h"

namespace fake {
namespace {

// Sends HTTP requests to a fake server and checks the status, body and request log that come back,
// and checks the path router by calling it directly. Get sends a plain GET with the headers it is
// given; Send takes any method and body and signs with the key k1, so the tests that use it
// install the default data under that key. RunSteps plays a list of steps through Send against one
// server, where a later step can depend on what an earlier one wrote. Tests that need a server
// start their own, so no state passes between them.
lib::net::Response Get(const std::string& url, const lib::net::Header& h = {}) {
  auto req = lib::net::NewRequest(lib::base::Context(), "GET", url);
  // An ASSERT macro returns without a value and would not compile in a function that returns a
  // Response, so the checks here are EXPECTs.
  EXPECT_TRUE(req.ok());
  req->header = h;
  auto resp = lib::net::Client{}.Do(*req);
  EXPECT_TRUE(resp.ok()) << resp.error().Text();
  return std::move(*resp);
}

TEST(FakeTest, QueueThenHandlerThenFallback) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok()) << srv.error().Text();
  // The first star opens the result, the second follows the pointer inside it; srv has to stay in
  // scope for as long as s is used.
  Server& s = **srv;
  s.Enqueue("GET", "/a", Answer::JSON(503, "first"));
  // Queued for any method, this answer still waits its turn behind the GET one queued before it,
  // which is why the second request gets the 201.
  s.Enqueue("*", "/a", Answer::JSON(201, "any method"));
  // A standing handler is not used up: it answers once the queue for the path is empty, here for
  // requests three and four. The query reaches it without its question mark, giving "standing
  // x=1".
  s.Handle("GET", "/a",
           [](const LoggedRequest& r) { return Answer::JSON(200, "standing " + r.query); });
  struct Case {
    int status;
    std::string body;
  } want[] = {{503, "first"}, {201, "any method"}, {200, "standing x=1"}, {200, "standing x=1"}};
  for (const Case& c : want) {
    // The answers were set up for "/a" alone, so a match here also shows that the query takes no
    // part in choosing one.
    auto resp = Get(s.URL("/a?x=1"));
    EXPECT_EQ(resp.statusCode, c.status);
    EXPECT_EQ(*resp.body->ReadAll(), c.body);
  }
  // With nothing queued and no handler for this path, the server falls back to its own JSON 404.
  auto missing = Get(s.URL("/nothing/here"));
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(*missing.body->ReadAll(), R"({"detail":"Not Found"})");
  // Four requests to "/a" count whether the queue or the handler answered them, and the one served
  // by the "*" entry counts under the method it was sent with.
  EXPECT_EQ(s.Count("GET", "/a"), 4u);
  auto log = s.Requests();
  // The fifth entry is the request that ended in a 404. The ASSERT stops the test before log[0] is
  // read from a log of the wrong size.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].query, "x=1");
  EXPECT_EQ(log[0].Param("x"), "1");
}

TEST(FakeTest, LogKeepsTheRawPath) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  // Decoding anywhere on the way, in the client or the server, would turn this path into
  // "/p/a/b/.." and lose the difference between an escaped slash and a separator.
  Get((*srv)->URL("/p/a%2Fb/%2E%2E"));
  auto log = (*srv)->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/p/a%2Fb/%2E%2E");
}

TEST(FakeTest, DefaultDataAnswersForTheThreeServices) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  // The key given here is the one the data accepts; the header below has to carry the same one.
  InstallDefaultData(**srv, "k1");
  lib::net::Header auth;
  auth.Set("Authorization", "Bearer k1");
  struct Case {
    std::string url;
    // Whether the Authorization header is sent. The users/me URL is listed both ways, 200 with the
    // key and 401 without, while the health pages answer 200 either way.
    bool key;
    int status;
    // A part of the body, enough to tell the right document from another with the same status.
    std::string contains;
  } cases[] = {
      {(*srv)->UserMgmtURL() + "/monitoring/health", false, 200, "ok"},
      {(*srv)->CorvaneAPIURL() + "/api/health/ready", false, 200, "\"checks\""},
      {(*srv)->StrellURL() + "/monitoring/health", false, 200, "ok"},
      {(*srv)->StrellURL(), false, 200, "strell"},
      {(*srv)->UserMgmtURL() + "/api/users/me", true, 200, "\"username\":\"ada\""},
      {(*srv)->UserMgmtURL() + "/api/users/me", false, 401, "Invalid API key"},
      {(*srv)->StrellURL() + "/monitoring/health", true, 200, "ok"},
      {(*srv)->StrellURL() + "/api/code/projects?perPage=2", true, 200, "\"totalDocs\":3"},
      {(*srv)->StrellURL() + "/api/code/projects?search=KV", true, 200, "kvstore"},
      {(*srv)->StrellURL() + "/api/code/projects/6650a1b2-c3d4-4e5f-8102-030100000002", true, 200,
       "imgresize"},
      {(*srv)->StrellURL() + "/api/code/projects/nope", true, 404, "Project not found"},
  };
  for (const Case& c : cases) {
    auto resp = Get(c.url, c.key ? auth : lib::net::Header{});
    EXPECT_EQ(resp.statusCode, c.status) << c.url;
    EXPECT_NE(resp.body->ReadAll()->find(c.contains), std::string::npos) << c.url;
  }
}

// Passing std::nullopt sends no body at all, which the service tells apart from a JSON body that
// lacks a field: the refusals test expects the location ["body"] for the first and ["body","name"]
// for the second.
lib::net::Response Send(const std::string& method, const std::string& url,
                        std::optional<std::string> body) {
  auto req = lib::net::NewRequest(lib::base::Context(), method, url, std::move(body));
  EXPECT_TRUE(req.ok());
  req->header.Set("Authorization", "Bearer k1");
  if (req->body) req->header.Set("Content-Type", "application/json");
  auto resp = lib::net::Client{}.Do(*req);
  EXPECT_TRUE(resp.ok()) << resp.error().Text();
  return std::move(*resp);
}

TEST(RouterTest, PicksTheMostLiteralPatternAndDecodesParameters) {
  data::Router router;
  // The returned handler writes its route's name and then the parameters in the order p.values
  // yields them. The expected texts have changeset before project although the patterns have them
  // the other way round, so they depend on that order being by name.
  auto echo = [](std::string name) {
    // The name is captured by value because echo's own argument is gone by the time the router
    // calls the handler.
    return [name](const LoggedRequest&, const data::Params& p) {
      std::string out = name;
      for (const auto& [k, v] : p.values) out += " " + k + "=" + v;
      return Answer::Text(200, out);
    };
  };
  router.On("GET", "/c/{project}/changesets/{changeset}", echo("one"));
  // Registered after the {changeset} pattern that also fits its path, so it wins by having more
  // literal segments and not by coming first.
  router.On("GET", "/c/{project}/changesets/validations", echo("validations"));
  // The same position is called {sha} here and {changeset} above; a handler sees the name from the
  // pattern that matched.
  router.On("GET", "/c/{project}/changesets/{sha}/files", echo("files"));
  router.On("POST", "/c/{project}/changesets/{changeset}", echo("post"));
  struct Case {
    std::string method, path;
    int status;  // 0: no route
    std::string body;
  } cases[] = {
      {"GET", "/c/p1/changesets/c1", 200, "one changeset=c1 project=p1"},
      {"GET", "/c/p1/changesets/validations", 200, "validations project=p1"},
      {"GET", "/c/p1/changesets/v1/files", 200, "files project=p1 sha=v1"},
      {"POST", "/c/p1/changesets/c1", 200, "post changeset=c1 project=p1"},
      {"GET", "/c/a%2Fb/changesets/x%20y", 200, "one changeset=x y project=a/b"},
      {"GET", "/c/p1/changesets/%2E%2E", 200, "one changeset=.. project=p1"},
      {"DELETE", "/c/p1/changesets/c1", 405, R"({"detail":"Method Not Allowed"})"},
      {"GET", "/c/p1/changesets/", 0, ""},
      {"GET", "/c/p1/changesets/c1/extra", 0, ""},
  };
  // The escaped cases fix the order of work: the path is split first and its segments decoded
  // afterwards. "/c/a%2Fb/changesets/x%20y" keeps four segments and gives project "a/b", and
  // "%2E%2E" becomes the plain value ".." without climbing a level.
  for (const Case& c : cases) {
    LoggedRequest r;
    r.method = c.method;
    r.path = c.path;
    // There are two kinds of miss. DELETE on a known path yields a 405 answer, while a path that
    // fits no pattern yields no answer, leaving the caller to decide. The trailing slash case
    // shows that an empty segment does not fill a parameter.
    std::optional<Answer> a = router.Dispatch(r, c.path);
    ASSERT_EQ(a.has_value(), c.status != 0) << c.method << " " << c.path;
    // The cases with status 0 end here, as there is no answer to look into.
    if (!a) continue;
    EXPECT_EQ(a->status, c.status) << c.path;
    EXPECT_EQ(a->body, c.body) << c.path;
  }
}

TEST(DefaultDataTest, CodeProjectRefusalsAsTheServiceWritesThem) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  InstallDefaultData(**srv, "k1");
  // The head of this changeset is kShaFastjsonArena2; the 409 case below names the older
  // kShaFastjsonArena1 as the expected head and is refused for it.
  const std::string cs = (*srv)->StrellURL() + "/api/code/projects/" + data::kProjectFastjson +
                         "/changesets/" + data::kChangesetFastjsonArena;
  struct Case {
    std::string method, url;
    std::optional<std::string> body;
    int status;
    // Compared in full, so the order of the keys and the absence of spaces matter as well as the
    // values.
    std::string want;  // the whole body
  } cases[] = {
      {"POST", (*srv)->StrellURL() + "/api/code/projects", R"({"gitUrl":"x"})", 422,
       R"({"detail":[{"input":{"gitUrl":"x"},"loc":["body","name"],"msg":"Field required",)"
       R"("type":"missing"}]})"},
      {"POST", cs + "/versions", std::nullopt, 422,
       R"({"detail":[{"input":null,"loc":["body"],"msg":"Field required","type":"missing"}]})"},
      {"POST", cs + "/versions",
       std::string(R"({"message":"m","fileOperations":[],"expectedHeadSha":")") +
           data::kShaFastjsonArena1 + "\"}",
       409,
       std::string(R"({"content":{"msg":"The changeset has moved on since a17d3e9c; nothing was )"
                   R"(written","stderr":{"sideloads":{"expected_head_sha":")") +
           data::kShaFastjsonArena1 + R"(","head_sha":")" + data::kShaFastjsonArena2 +
           R"("}}},"error_code":"head-moved"})"},
      {"POST", cs + "/versions",
       R"({"message":"m","fileOperations":[{"path":"a.c","content":"","operation":"delete"}]})",
       400,
       std::string(R"({"content":{"msg":"Some paths are not in the version this save is based )"
                   R"(on; nothing was written","stderr":{"sideloads":{"head_sha":")") +
           data::kShaFastjsonArena2 + R"(","paths":["a.c"]}}},"error_code":"path-missing"})"},
      {"PUT", cs, std::nullopt, 405, R"({"detail":"Method Not Allowed"})"},
      {"GET", (*srv)->StrellURL() + "/api/code/projects/nope/changesets", std::nullopt, 404,
       R"({"detail":"Project not found"})"},
      {"GET", cs + "/%2E%2E/diff/" + data::kShaFastjsonArena1, std::nullopt, 404,
       R"({"detail":"Version not found"})"},
  };
  // The cases share one server and run in order. The 400 case still reports kShaFastjsonArena2 as
  // the head after the 409 before it, so a refused save must leave the changeset as it was.
  for (const Case& c : cases) {
    auto resp = Send(c.method, c.url, c.body);
    EXPECT_EQ(resp.statusCode, c.status) << c.method << " " << c.url;
    EXPECT_EQ(*resp.body->ReadAll(), c.want) << c.method << " " << c.url;
  }
}

// Steps of one user against the default data, each answered from what the
// steps before it left behind.
struct Step {
  std::string method, path;  // below the base URL
  std::optional<std::string> body;
  int status;
  // Looked for as a plain substring, so a fragment has to match the body's JSON spacing, with no
  // space after a colon.
  std::string contains;
};

// A failed step does not stop the run, so one early failure can bring down later steps that build
// on it; read the first one reported.
void RunSteps(Server& s, const std::vector<Step>& steps) {
  for (const Step& st : steps) {
    auto resp = Send(st.method, s.URL(st.path), st.body);
    EXPECT_EQ(resp.statusCode, st.status) << st.method << " " << st.path;
    // Read once and kept, since both the search and the failure message need the text.
    std::string body = *resp.body->ReadAll();
    EXPECT_NE(body.find(st.contains), std::string::npos)
        << st.method << " " << st.path << ": " << body;
  }
}

TEST(DefaultDataTest, APulledCommitHasATreeToWriteOver) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  InstallDefaultData(**srv, "k1");
  // A path and not a full URL, because RunSteps puts the server's base in front of it.
  const std::string project =
      std::string(kStrellPath) + "/api/code/projects/" + data::kProjectFastjson;
  // The pull moves fastjson to the remote's commit: its files are the
  // project's with what the remote changed.
  RunSteps(**srv, {{"POST", project + "/update", R"({"branch":"main"})", 200, "Project updated"},
                   {"POST", project + "/changesets", R"({"name":"after pull"})", 200,
                    "\"name\":\"after pull\""}});
  // The server picks the new changeset's id, so the steps are split in two and the id is read from
  // the list in between.
  auto list = Send("GET", (*srv)->URL(project + "/changesets"), std::nullopt);
  // Taking docs[0] relies on the list putting the changeset just made first, ahead of those in the
  // default data.
  auto created = nlohmann::json::parse(*list.body->ReadAll())["docs"][0]["id"].get<std::string>();
  // The changeset must already hold an original version before anything is saved to it; the second
  // step then writes a file on top of that one.
  RunSteps(**srv, {{"GET", project + "/changesets/" + created + "/versions", std::nullopt, 200,
                    "\"isOriginal\":true"},
                   {"POST", project + "/changesets/" + created + "/versions",
                    R"({"message":"m","fileOperations":[{"path":"x.c","content":"int x;",)"
                    R"("operation":"create"}]})",
                    200, "\"sha\""},
                   {"GET", project, std::nullopt, 200, "fastjson"}});
}

// The roads a user rarely takes, each from the default data alone.
TEST(DefaultDataTest, RoadsOffTheUsualDay) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  InstallDefaultData(**srv, "k1");
  // Ends in a slash so that a project id can follow; the import step, which posts to the
  // collection itself, cuts that slash off again.
  const std::string strell = std::string(kStrellPath) + "/api/code/projects/";
  const std::string fastjson = strell + data::kProjectFastjson;
  const std::string api = std::string(kCorvaneAPIPath) + "/api/v1/";
  // Some steps only hold in this order: the fix run is listed because the transition before it
  // created it, the discovery run reads as completed after the continue that set it running, and
  // the push conflicts because of the version saved just before.
  RunSteps(
      **srv,
      {
          // The readiness document names each check's time and latency.
          {"GET", std::string(kCorvaneAPIPath) + "/api/health/ready", std::nullopt, 200,
           "\"latencyMs\":2"},
          // A move to the lane an issue is in is refused.
          {"POST", api + "issues/" + data::kIssueKeysID + "/transitions", R"({"toLane":"triaged"})",
           409, "ISS-2 is already in triaged"},
          // The user's own agent taking an issue on is a fix attempt.
          {"POST", api + "issues/" + data::kIssueKeysID + "/transitions",
           R"({"toLane":"in_progress","source":"local_agent"})", 200, "\"lane\":\"in_progress\""},
          {"GET", api + "issues/" + data::kIssueKeysID + "/fix-runs", std::nullopt, 200,
           "\"kind\":\"local_agent\""},
          // A script made from another starts with its commands.
          {"POST", fastjson + "/validation-scripts",
           std::string(R"({"name":"bench copy","sourceScriptId":")") + data::kScriptFastjsonBench +
               "\"}",
           200, "./build/bench_parse --iterations 200"},
          // An import is under way until it is read again.
          {"POST", strell.substr(0, strell.size() - 1),
           R"({"name":"yajl","gitUrl":"https://git.example.com/ada/yajl.git"})", 200,
           "\"importedStatus\":\"importing\""},
          // A discovery fix takes the execution mode as given.
          {"POST", api + "issues/fix/discovery",
           std::string(R"({"issueIds":[")") + data::kIssueKeysID +
               R"("],"executionMode":"benchmark"})",
           200, "\"discoveryRunId\""},
          // A finished run continues with no more versions, and completes again.
          {"POST",
           std::string(kStrellPath) + "/api/code/discovery/runs/" + data::kDiscoveryRunFastjson +
               "/continue",
           R"({"additionalVersions":0})", 200, "\"status\":\"running\""},
          {"GET",
           std::string(kStrellPath) + "/api/code/discovery/runs/" + data::kDiscoveryRunFastjson,
           std::nullopt, 200, "\"status\":\"completed\""},
          // The finished run's agent and its baseline are records of their own.
          {"GET", api + "chats/" + data::kDiscoveryChatFastjson, std::nullopt, 200,
           "\"status\":\"success\""},
          {"GET", api + "agents/runs/" + data::kDiscoveryAgentRunFastjson, std::nullopt, 200,
           data::kDiscoveryChatFastjson},
          {"GET", fastjson + "/changesets/validations/6652d1000000000000000000", std::nullopt, 200,
           "\"status\":\"success\""},
          // A changeset's comparison refuses a script or a baseline it does not have.
          {"GET",
           fastjson + "/metric/pivot?rowsBy=versionSha&changesetId=" +
               data::kChangesetFastjsonArena + "&scriptId=nope",
           std::nullopt, 404, "\"error_code\":\"script-not-found\""},
          {"GET",
           fastjson + "/metric/pivot?rowsBy=versionSha&changesetId=" +
               data::kChangesetFastjsonArena + "&baselineVersionSha=" + data::kShaImgresizeBase,
           std::nullopt, 400, "\"error_code\":\"baseline-not-in-history\""},
          {"GET",
           fastjson + "/metric/pivot?rowsBy=versionSha&changesetId=" +
               data::kChangesetFastjsonArena + "&baselineVersionSha=" + data::kShaFastjsonBase,
           std::nullopt, 200, "\"rows\""},
          // A push that changes a file the moved-on main branch changed too
          // does not merge cleanly.
          {"POST", fastjson + "/changesets/" + data::kChangesetFastjsonDocs + "/versions",
           R"({"message":"m","fileOperations":[{"path":"src/tokenizer.c","content":"int t;",)"
           R"("operation":"update"}]})",
           200, "\"sha\""},
          {"POST",
           fastjson + "/changesets/" + data::kChangesetFastjsonDocs + "/push-to-git-provider",
           R"({"branchName":"docs"})", 200, "\"mergeConflictFiles\":[\"src/tokenizer.c\"]"},
      });
}

TEST(DefaultDataTest, ExtraProjectsMakeListsToPageThrough) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  DataOptions options;
  // Added to the three projects the default data has, which makes the total of 15 expected below;
  // at 10 to a page, the second page holds the last five.
  options.extraProjects = 12;
  InstallDefaultData(**srv, "k1", options);
  const std::string projects = std::string(kStrellPath) + "/api/code/projects";
  RunSteps(**srv,
           {{"GET", projects + "?perPage=10&page=2", std::nullopt, 200, "\"totalDocs\":15"},
            {"GET", projects + "?search=sample-012", std::nullopt, 200, "\"name\":\"sample-012\""},
            {"GET", projects + "/6650a1b2-c3d4-4e5f-8102-030200000012", std::nullopt, 200,
             "\"importedStatus\":\"success\""}});
}

TEST(DefaultDataTest, BranchReadsHoldAPushedBranchBackWhateverThePace) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  DataOptions options;
  // With no pace to wait for, the count of reads is what keeps the branch hidden.
  options.pace = std::chrono::milliseconds(0);
  // The third read is the first to show the branch: after the push, two GETs see false and the
  // next sees true.
  options.branchReads = 3;
  InstallDefaultData(**srv, "k1", options);
  const std::string changesets =
      std::string(kStrellPath) + "/api/code/projects/" + data::kProjectFastjson + "/changesets/";
  const std::string arena = changesets + data::kChangesetFastjsonArena;
  const std::string docs = changesets + data::kChangesetFastjsonDocs;
  // Matched as substrings by RunSteps, so both spell the field as it stands in the compact JSON.
  const char* hidden = "\"publishedBranchExists\":false";
  const char* shown = "\"publishedBranchExists\":true";
  // The docs changeset is read once after its push, which alone would leave it hidden for another
  // read; the sync shows the branch without waiting for the count to run out.
  RunSteps(**srv, {{"POST", arena + "/push-to-git-provider", "{}", 200, "\"success\""},
                   {"GET", arena, std::nullopt, 200, hidden},
                   {"GET", arena, std::nullopt, 200, hidden},
                   {"GET", arena, std::nullopt, 200, shown},
                   // A re-sync shows it at once.
                   {"POST", docs + "/versions",
                    R"({"message":"m","fileOperations":[{"path":"README.md","content":"# d",)"
                    R"("operation":"update"}]})",
                    200, "\"sha\""},
                   {"POST", docs + "/push-to-git-provider", "{}", 200, "\"success\""},
                   {"GET", docs, std::nullopt, 200, hidden},
                   {"PATCH", docs + "/sync", std::nullopt, 200, shown}});
}

}  // namespace
}  // namespace fake
