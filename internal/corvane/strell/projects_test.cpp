// Tests of the project operations and project resolution.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/strell/testing_test.h"

namespace corvane {
namespace {

using nlohmann::json;

// Checks what the project, key and name-resolution operations send and how they read the answers,
// against a server whose answers each test scripts itself. A test sets the answers, makes a call,
// then looks at the result, the logged requests and at times the progress notes or the printed
// JSON. Answers and log belong to one server, so loops clear the log before each case and a new
// answer for the same method and path takes the place of the old one. Page and P build the small
// project lists that the resolution tests search.
json Page(json docs, bool next) {
  // The totals stay the same whatever docs holds. The search goes by hasNextPage and by whether
  // the page has projects, so next alone decides whether another page is asked for.
  return {{"docs", std::move(docs)}, {"totalDocs", 0},       {"totalPages", 1},    {"page", 1},
          {"pagingCounter", 1},      {"hasPrevPage", false}, {"hasNextPage", next}};
}
// Has no more than an ID, a name and an owner, which is enough for a record to be read and
// matched.
json P(const char* id, const char* name) {
  return {{"id", id}, {"name", name}, {"userId", "u-1"}};
}

class ResolveTest : public StrellCoreTest {};

// Runs each reference through both forms of resolution, the plain one and the one for writing
// commands, which differ when just a part of a name matches.
TEST_F(ResolveTest, Cases) {
  struct Case {
    const char* name;
    std::string ref;
    // The page may hold projects that do not match, such as imgresize for " json". The names are
    // compared again on this side, so such a project is neither chosen nor listed as a candidate.
    json projects;     // the one page the search answers; null: no answer scripted
    std::string id;    // the resolved ID, or
    std::string fail;  // the failure text
    bool progress;
    std::string writeFail;  // ResolveProjectIDForWrite's failure, when it differs
  };
  // The ID cases differ in form (braces, urn prefix, bare hex digits, capitals) and must all come
  // out in lower case with dashes. For names, equality ignoring case wins over containment:
  // "FASTJSON" takes p2 although p1 and p3 contain it too. Two equal names are ambiguous, and the
  // candidates then leave out the merely partial "abcd".
  const Case cases[] = {
      {"blank", "  \t ", nullptr, "", "no project given", false, ""},
      {"uuid in braces", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", nullptr,
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "", false, ""},
      {"urn uuid", "urn:uuid:6BA7B810-9dad-11d1-80b4-00c04fd430c8", nullptr,
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "", false, ""},
      {"hex digits", "6ba7b8109dad11d180b400c04fd430c8 ", nullptr,
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "", false, ""},
      {"exact name beats partial ones", "FASTJSON",
       json::array({P("p1", "fastjson-old"), P("p2", "FastJson"), P("p3", "myfastjson")}), "p2", "",
       false, ""},
      {"one partial match", " json", json::array({P("p1", "FastJSON"), P("p9", "imgresize")}), "p1",
       "", true,
       "\" json\" is part of the name of project \"FastJSON\" (p1), and this command changes the "
       "project it is given; pass the full name or the ID"},
      {"two equal names", "abc", json::array({P("p1", "ABC"), P("p2", "abc"), P("p3", "abcd")}), "",
       "project name \"abc\" is ambiguous, candidates: ABC (p1), abc (p2)", false, ""},
      {"two partial matches", "kv", json::array({P("p1", "kvstore"), P("p2", "KVcache")}), "",
       "project name \"kv\" is ambiguous, candidates: kvstore (p1), KVcache (p2)", false, ""},
      {"no match", "zzz", json::array({P("p1", "kvstore")}), "",
       "no project of yours matching \"zzz\" - see `corvane project list`, or pass the ID for a "
       "project you do not own",
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the request log and the notes are emptied, since the checks below look at what this
    // case alone produced.
    srv->ClearRequests();
    err.str("");
    AnswerMe();
    json page = c.projects.is_null() ? Page(json::array(), false) : Page(c.projects, false);
    Answer("GET", S("/api/code/projects"), 200, page.dump());

    auto got = client->ResolveProjectID(ctx, c.ref);
    if (c.fail.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.id);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.fail);
    }
    // The one case with a note resolves to FastJSON (p1), so name and ID can be fixed here. The
    // reference appears as it was typed, with the leading space of " json" kept.
    std::string note = lib::base::Sprintf("Using project %q (%s) for %q", "FastJSON", "p1", c.ref);
    EXPECT_EQ(err.str().find(note) != std::string::npos, c.progress) << err.str();
    // A blank reference is refused and an ID is accepted without asking the server anything, not
    // even who the user is.
    if (c.projects.is_null()) {
      EXPECT_TRUE(srv->Requests().empty());
    }

    auto write = client->ResolveProjectIDForWrite(ctx, c.ref);
    // An empty writeFail means that writing fares like reading, be it success or the same failure.
    // Just the partial match sets it, as it resolves for reading and is refused for writing.
    std::string writeFail = c.writeFail.empty() ? c.fail : c.writeFail;
    if (writeFail.empty()) {
      ASSERT_TRUE(write.ok()) << write.error().Text();
      EXPECT_EQ(*write, c.id);
    } else {
      ASSERT_FALSE(write.ok());
      EXPECT_EQ(write.error().Text(), writeFail);
    }
  }
}

// Checks the request behind a search by name: the user is looked up first, and that ID then limits
// the search to the user's own projects.
TEST_F(ResolveTest, SearchesTheUsersProjectsByName) {
  AnswerMe("u-77");
  Answer("GET", S("/api/code/projects"), 200,
         Page(json::array({P("p1", "fast json")}), false).dump());
  ASSERT_TRUE(client->ResolveProjectID(ctx, "  fast json ").ok());
  // The lookup of the user went out before this one, but it is not among the requests that Only()
  // looks at.
  auto r = Only();
  EXPECT_EQ(r.Param("page"), "1");
  EXPECT_EQ(r.Param("perPage"), "100");
  EXPECT_EQ(r.Param("search"), "fast json");  // trimmed
  EXPECT_EQ(r.Param("userIds"), "u-77");
  EXPECT_EQ(r.Header("Authorization"), "Bearer key-123");
}

// Checks the two ways a search ends other than by hasNextPage being false: the limit on pages, and
// a page with no projects on it.
TEST_F(ResolveTest, StopsAtTwentyPagesAndAtAnEmptyPage) {
  AnswerMe();
  // The same page is served for each request and claims that another follows, so without a limit
  // the search would never end.
  Answer("GET", S("/api/code/projects"), 200, Page(json::array({P("p1", "other")}), true).dump());
  auto got = client->ResolveProjectID(ctx, "x");
  ASSERT_FALSE(got.ok());
  // The number is the limit of 20 pages times 100 per page, not a count of what was received: the
  // scripted pages hold one project each.
  EXPECT_EQ(got.error().Text(),
            "\"x\" matches more than 2000 projects - narrow the name, or pass the project ID");
  EXPECT_EQ(srv->Count("GET", S("/api/code/projects")), 20u);
  // Pages are counted from 1, so the twentieth request asks for page 20.
  EXPECT_EQ(StrellRequests().back().Param("page"), "20");

  // A page without projects ends the search, whatever it says of the next.
  srv->ClearRequests();
  Answer("GET", S("/api/code/projects"), 200, Page(json::array(), true).dump());
  got = client->ResolveProjectID(ctx, "x");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("no project of yours matching"), std::string::npos);
  EXPECT_EQ(srv->Count("GET", S("/api/code/projects")), 1u);
}

// Lets the two steps of a search fail one after the other: first the lookup of the user, then the
// search itself. Each failure has its own wording, and both keep the HTTP status readable through
// the wrapping.
TEST_F(ResolveTest, FailedLookups) {
  Answer("GET", Me(), 401, R"({"detail":"Invalid API key"})");
  auto got = client->ResolveProjectID(ctx, "kv");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "cannot tell whose projects to search, so \"kv\" cannot be resolved by name: failed "
            "to fetch current user: status 401, body: {\"detail\":\"Invalid API key\"} (pass the "
            "project ID instead)");
  EXPECT_EQ(APIStatusCode(got.error()), 401);
  // Without a user there is nobody to limit the search to, so no search is sent.
  EXPECT_TRUE(StrellRequests().empty());

  // The same client now gets an answer for the user. That it reaches the search shows that the
  // failed lookup before was not remembered.
  AnswerMe();
  Answer("GET", S("/api/code/projects"), 500, R"({"detail":"boom"})");
  got = client->ResolveProjectID(ctx, "kv");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("resolving project \"kv\": ", 0), 0u) << got.error().Text();
  EXPECT_EQ(APIStatusCode(got.error()), 500);
}

class ProjectOpsTest : public StrellCoreTest {};

// A record with something to convert in most places: nulls, a time with an offset, fields that are
// not carried over, and a provider inside gitInfo. Its key is the project's own (k1 in both
// places) and not the caller's, which is the case that sets KeyOwnedByAnother.
const char* const kProject = R"({
  "id": "p1", "name": "fastjson", "userId": "u-1", "gitUrl": "https://git.example.com/a.git",
  "gitBranch": "main", "gitHash": null, "keyId": "k1", "runnerName": "r1",
  "compileCommand": "make", "unitTestCommand": null, "perfCommand": "make bench",
  "importedStatus": "success", "description": "not carried", "isAutoSyncEnabled": true,
  "createdAt": "2024-05-24T11:12:00+02:00", "updatedAt": null,
  "gitInfo": {"owner": "a", "host": "git.example.com", "repo": "a", "provider": "gitlab",
              "protocol": "https"},
  "keyInfo": {"id": "k1", "isOwner": false, "type": "github_pat"}
})";

TEST_F(ProjectOpsTest, ProjectConversionAndJSON) {
  Answer("GET", S("/api/code/projects/p1"), 200, kProject);
  auto p = client->GetProject(ctx, "p1");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_TRUE(p->KeyOwnedByAnother);
  // Asks the service to include the key's details. Without them there would be no keyInfo to tell
  // whose key it is.
  EXPECT_EQ(Only().Param("populateKey"), "true");
  // Null fields are left out, as gitHash and unitTestCommand show. The time is turned to UTC:
  // 11:12 at +02:00 becomes 09:12Z. Description, the sync flag and KeyOwnedByAnother do not appear
  // in the output.
  EXPECT_EQ(*cliio::EncodeJSON(*p), R"({
  "id": "p1",
  "name": "fastjson",
  "gitUrl": "https://git.example.com/a.git",
  "gitBranch": "main",
  "gitProvider": "gitlab",
  "keyId": "k1",
  "createdAt": "2024-05-24T09:12:00Z",
  "userId": "u-1",
  "runnerName": "r1",
  "compileCommand": "make",
  "perfCommand": "make bench",
  "importedStatus": "success"
}
)");
  // The key is the caller's own, or another than the project's.
  for (const char* info : {R"({"id":"k1","isOwner":true,"type":"github_pat"})",
                           R"({"id":"k2","isOwner":false,"type":"github_pat"})", "null"}) {
    // The flag needs both halves: keyInfo has to be about the project's key and say that the
    // caller is not its owner. The three variants break one half each, or have no key details at
    // all.
    json doc = json::parse(kProject);
    doc["keyInfo"] = json::parse(info);
    Answer("GET", S("/api/code/projects/p1"), 200, doc.dump());
    EXPECT_FALSE(client->GetProject(ctx, "p1")->KeyOwnedByAnother) << info;
  }
}

// Covers the query built from the parameters, the printed page, an empty list, and two answers
// that have to count as failures.
TEST_F(ProjectOpsTest, ListProjects) {
  Answer("GET", S("/api/code/projects"), 200,
         json{{"docs", json::array({json::parse(kProject)})},
              {"totalDocs", 11},
              {"totalPages", 2},
              {"page", 2},
              {"pagingCounter", 11},
              {"hasPrevPage", true},
              {"hasNextPage", false},
              {"prevPage", 1}}
             .dump());
  ListProjectsParams p;
  p.Page = 2;
  p.PerPage = 10;
  p.Search = "fast";
  p.UserIDs = {"u-1", "u-2"};
  p.IDs = {"x"};
  p.GitURLExists = true;
  auto got = client->ListProjects(ctx, p);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  auto r = Only();
  EXPECT_EQ(r.Param("page"), "2");
  EXPECT_EQ(r.Param("perPage"), "10");
  EXPECT_EQ(r.Param("search"), "fast");
  // Several users go out as the same parameter repeated, not as one joined value.
  EXPECT_NE(r.query.find("userIds=u-1&userIds=u-2"), std::string::npos) << r.query;
  EXPECT_EQ(r.query.find("ids=x"), std::string::npos) << r.query;  // IDs is not sent
  EXPECT_EQ(r.query.find("gitUrlExists"), std::string::npos) << r.query;
  ASSERT_EQ(got->Docs.size(), 1u);
  std::string doc = *cliio::EncodeJSON(*got);
  // The answer has no limit, yet the field is printed with 0. The previous page, which the answer
  // does have, is not printed.
  EXPECT_NE(doc.find(R"("limit": 0,)"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("prevPage"), std::string::npos) << doc;
  EXPECT_EQ(doc.substr(doc.find("\"totalDocs\"")), R"("totalDocs": 11,
  "limit": 0,
  "totalPages": 2,
  "hasPrevPage": true,
  "hasNextPage": false,
  "page": 2,
  "pagingCounter": 11
}
)");

  // Nothing given: the operation's own defaults; no projects: an empty list.
  srv->ClearRequests();
  // Here docs is null and not an empty array. It has to read as no projects and still print as [].
  Answer("GET", S("/api/code/projects"), 200, Page(nullptr, false).dump());
  got = client->ListProjects(ctx, {});
  ASSERT_TRUE(got.ok());
  r = Only();
  // A plain listing asks for 10 per page, while the search by name above asks for 100.
  EXPECT_EQ(r.Param("page"), "1");  // the operation's defaults
  EXPECT_EQ(r.Param("perPage"), "10");
  EXPECT_EQ(r.query.find("search"), std::string::npos) << r.query;
  EXPECT_EQ(r.query.find("userIds"), std::string::npos) << r.query;
  EXPECT_TRUE(got->Docs.empty());
  EXPECT_EQ(cliio::EncodeJSON(*got)->rfind("{\n  \"docs\": [],", 0), 0u);

  Answer("GET", S("/api/code/projects"), 404, R"({"detail":"Not Found"})");
  got = client->ListProjects(ctx, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "404 Not Found");  // unwrapped

  // No content is not an empty list: nothing says there are no projects.
  srv->Handle("GET", S("/api/code/projects"),
              [](const fake::LoggedRequest&) { return fake::Answer::Empty(204); });
  got = client->ListProjects(ctx, {});
  ASSERT_FALSE(got.ok());
  // An empty 204 gives its own error, which callers can recognize by ErrEmptyResponse, so it
  // cannot be taken for a user without projects.
  EXPECT_TRUE(lib::base::Is(got.error(), ErrEmptyResponse)) << got.error().Text();
  EXPECT_NE(got.error().Text().find("answered 204 No Content"), std::string::npos)
      << got.error().Text();
}

// Checks method, path and body of each changing operation and of a few reads. The answers are
// scripted once for all cases, since the table is about what is sent.
TEST_F(ProjectOpsTest, RequestShapes) {
  Answer("*", S("/api/code/projects"), 200, kProject);
  Answer("*", S("/api/code/projects/p1"), 200, kProject);
  Answer("POST", S("/api/code/projects/p1/reset-base-branch"), 200, kProject);
  Answer("POST", S("/api/code/projects/p1/update"), 200, "{}");
  Answer("GET", S("/api/code/projects/p1/compare"), 200,
         R"({"commitsBehind":3,"headCommitSha":null})");
  Answer(
      "POST", S("/api/code/git/branches"), 200,
      R"({"mainBranch":"main","branches":[{"name":"main","commit":"a"},{"name":"dev","commit":"b","isDefault":false}]})");

  struct Case {
    const char* name;
    // Kept as a function so that the call is made inside the loop, after the log was cleared.
    // Calls made while the table is built would all land in one log.
    std::function<lib::base::Error()> call;
    std::string method, path, body;  // body: JSON, or empty for none
  };
  // The cases show which empty values are sent. Empty texts of an import, empty commands, an empty
  // base and an empty key are left out of the body, while the flags of an import go out even when
  // false and an empty runner is sent as "".
  const Case cases[] = {
      {"delete", [&] { return client->DeleteProject(ctx, "p1").error(); }, "DELETE",
       "/api/code/projects/p1", ""},
      {"import",
       [&] {
         ImportProjectRequest r;
         r.Name = "n";
         r.GitURL = "https://g/x.git";
         r.Description = "";
         r.AutoPublish = true;
         return client->ImportProject(ctx, r).error();
       },
       "POST", "/api/code/projects",
       R"({"name":"n","gitUrl":"https://g/x.git","isAutoSyncEnabled":false,"agentValidateCompilation":false,"agentValidateUnitTest":false,"agentValidateBenchmark":false,"autoPublish":true})"},
      {"import with all",
       [&] {
         // Filled by position: name, URL, branch, key and description, then the flags for sync,
         // compilation, unit test, benchmark and publishing. A change to the order of the struct's
         // members would shift these values.
         ImportProjectRequest r{"n", "u", "b", "k", "d", true, true, true, true, false};
         return client->ImportProject(ctx, r).error();
       },
       "POST", "/api/code/projects",
       R"({"name":"n","gitUrl":"u","gitBranch":"b","keyId":"k","description":"d","isAutoSyncEnabled":true,"agentValidateCompilation":true,"agentValidateUnitTest":true,"agentValidateBenchmark":true,"autoPublish":false})"},
      {"commands",
       [&] {
         return client->UpdateProjectCommands(ctx, "p1", {"", "make test", ""}).error();
       },
       "PATCH", "/api/code/projects/p1", R"({"unitTestCommand":"make test"})"},
      {"empty runner", [&] { return client->SetProjectRunner(ctx, "p1", "").error(); }, "PATCH",
       "/api/code/projects/p1", R"({"runnerName":""})"},
      {"branch", [&] { return client->SwitchProjectBranch(ctx, "p1", "dev", "").error(); }, "POST",
       "/api/code/projects/p1/reset-base-branch",
       R"({"branchName":"dev","resetCorvaneGitBase":true})"},
      {"branch with base",
       [&] { return client->SwitchProjectBranch(ctx, "p1", "dev", "abc").error(); }, "POST",
       "/api/code/projects/p1/reset-base-branch",
       R"({"branchName":"dev","baseSha":"abc","resetCorvaneGitBase":true})"},
      {"compare",
       [&] {
         auto c = client->CompareProject(ctx, "p1");
         // The answer's headCommitSha is null, so just the count is printed.
         EXPECT_EQ(*cliio::EncodeJSON(*c), "{\n  \"commitsBehind\": 3\n}\n");
         return c.error();
       },
       "GET", "/api/code/projects/p1/compare", ""},
      {"branches",
       [&] {
         auto b = client->ListRemoteBranches(ctx, "https://g/x.git", "");
         // From each branch record the name is taken, in the order of the answer.
         EXPECT_EQ(*b, (std::vector<std::string>{"main", "dev"}));
         return b.error();
       },
       "POST", "/api/code/git/branches", R"({"gitUrl":"https://g/x.git"})"},
      {"branches with key", [&] { return client->ListRemoteBranches(ctx, "u", "k").error(); },
       "POST", "/api/code/git/branches", R"({"gitUrl":"u","keyId":"k"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv->ClearRequests();
    lib::base::Error e = c.call();
    EXPECT_FALSE(e) << e.Text();
    auto r = Only();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, S(c.path));
    // Compared as parsed JSON, so the order of members does not matter. A request without a body
    // has to equal a null value.
    EXPECT_EQ(Body(r), c.body.empty() ? json() : json::parse(c.body)) << r.body;
  }

  // All three commands empty: nothing is sent.
  srv->ClearRequests();
  EXPECT_TRUE(client->UpdateProjectCommands(ctx, "p1", {}).ok());
  EXPECT_TRUE(srv->Requests().empty());
}

// Failures of four operations get a prefix that says what was tried, while reading a project
// passes the failure on as it is. The status has to stay readable in both forms.
TEST_F(ProjectOpsTest, WrappedFailures) {
  Answer("*", S("/api/code/projects/p1"), 404, R"({"detail":"Project not found"})");
  Answer("*", S("/api/code/projects/p1/reset-base-branch"), 409, R"({"detail":"busy"})");
  Answer("*", S("/api/code/projects/p1/compare"), 502, R"({"detail":"down"})");
  struct Case {
    // Holds the result of a call made while the table is built, so the answers have to be scripted
    // before it.
    lib::base::Error err;
    std::string prefix;
    int status;
  };
  const Case cases[] = {
      {client->UpdateProjectCommands(ctx, "p1", {"make", "", ""}).error(),
       "failed to update project commands: ", 404},
      {client->SetProjectRunner(ctx, "p1", "r").error(), "failed to set project runner: ", 404},
      {client->SwitchProjectBranch(ctx, "p1", "b", "").error(),
       "failed to switch project branch: ", 409},
      {client->CompareProject(ctx, "p1").error(), "failed to compare project: ", 502},
      {client->GetProject(ctx, "p1").error(), "404 Not Found", 404},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.err);
    EXPECT_EQ(c.err.Text().rfind(c.prefix, 0), 0u) << c.err.Text();
    EXPECT_EQ(APIStatusCode(c.err), c.status) << c.err.Text();
  }
}

// A pull is three requests: read the project for its branch, post the update with that branch, and
// read the project again for the result. The test covers a project without a branch, both values
// of force, and a refused update.
TEST_F(ProjectOpsTest, Pull) {
  // Without a tracked branch only the first read is made.
  json doc = json::parse(kProject);
  doc["gitBranch"] = nullptr;
  Answer("GET", S("/api/code/projects/p1"), 200, doc.dump());
  auto got = client->PullProject(ctx, "p1", false);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "project has no tracked branch to pull; set one with 'project branch'");
  EXPECT_EQ(StrellRequests().size(), 1u);

  srv->ClearRequests();
  doc["gitBranch"] = "main";
  // A queued answer is used up by the first read, and the standing answer set below serves the
  // reads after it. In the first round the hash is therefore null before the update and "new"
  // after it, so the result must come from the second read. The dump is a copy, so changing doc
  // afterwards does not touch it.
  srv->Enqueue("GET", S("/api/code/projects/p1"), fake::Answer::JSON(200, doc.dump()));
  doc["gitHash"] = "new";
  Answer("GET", S("/api/code/projects/p1"), 200, doc.dump());
  Answer("POST", S("/api/code/projects/p1/update"), 200, "{}");
  for (bool force : {false, true}) {
    srv->ClearRequests();
    got = client->PullProject(ctx, "p1", force);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->GitHash, "new");  // the second read
    auto reqs = StrellRequests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].path, S("/api/code/projects/p1/update"));
    // force is sent in both rounds, also when it is false.
    EXPECT_EQ(Body(reqs[1]), (json{{"branch", "main"}, {"force", force}}));
  }

  Answer("POST", S("/api/code/projects/p1/update"), 409, R"({"detail":"dirty"})");
  got = client->PullProject(ctx, "p1", false);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("failed to pull project: ", 0), 0u);
}

class KeysTest : public StrellCoreTest {};

// Lists the keys with one request and checks the printed form, including a record that has neither
// an ID nor a time.
TEST_F(KeysTest, List) {
  Answer("GET", S("/api/utils/keys"), 200, R"({"docs":[
      {"id":"k1","name":"work","userId":"u-1","type":"github_pat","createdAt":"2024-03-01T12:00:00+02:00","updatedAt":"2024-03-02T00:00:00Z"},
      {"name":"old","userId":"u-1","type":"gitlab_pat","createdAt":null}],
      "totalDocs":2,"totalPages":1,"page":1,"pagingCounter":1,"hasPrevPage":false,"hasNextPage":false})");
  auto keys = client->ListKeys(ctx);
  ASSERT_TRUE(keys.ok()) << keys.error().Text();
  auto r = Only();
  EXPECT_EQ(r.Param("page"), "1");
  // A page size this large stands in for paging: one request is made and no second page is asked
  // for.
  EXPECT_EQ(r.Param("perPage"), "999999");
  EXPECT_EQ(r.Param("include_ssh"), "true");
  EXPECT_EQ(r.query.find("provider"), std::string::npos);
  // A missing ID is printed as an empty string, while a null time is left out. The first time is
  // turned to UTC, from 12:00 at +02:00 to 10:00Z, and updatedAt is not carried over.
  EXPECT_EQ(*cliio::EncodeJSON(*keys), R"([
  {
    "id": "k1",
    "name": "work",
    "provider": "github_pat",
    "userId": "u-1",
    "createdAt": "2024-03-01T10:00:00Z"
  },
  {
    "id": "",
    "name": "old",
    "provider": "gitlab_pat",
    "userId": "u-1"
  }
]
)");

  Answer("GET", S("/api/utils/keys"), 503, R"({"detail":"down"})");
  keys = client->ListKeys(ctx);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().Text().rfind("failed to fetch keys: ", 0), 0u);
  EXPECT_EQ(APIStatusCode(keys.error()), 503);
}

TEST_F(KeysTest, Create) {
  // One answer serves all the cases, so the created key prints as github_pat even when gitlab was
  // asked for: the provider is taken from the answer and not from the request.
  Answer(
      "POST", S("/api/utils/keys"), 200,
      R"({"id":"k9","name":"n","userId":"u-1","type":"github_pat","createdAt":"2024-03-01T12:00:00Z"})");
  struct Case {
    const char* provider;
    std::string body;
  };
  // The provider is matched ignoring case, and an empty one counts as github. Each type takes its
  // own parameters: email goes out for bitbucket alone and organization for azure alone.
  const Case cases[] = {
      {"github", R"({"name":"n","type":"github_pat","params":{"token":"T"},"default":false})"},
      {"GitHub", R"({"name":"n","type":"github_pat","params":{"token":"T"},"default":false})"},
      {"", R"({"name":"n","type":"github_pat","params":{"token":"T"},"default":false})"},
      {"gitlab", R"({"name":"n","type":"gitlab_pat","params":{"token":"T"},"default":false})"},
      {"bitbucket",
       R"({"name":"n","type":"bitbucket_api_token","params":{"email":"e@x","token":"T"},"default":false})"},
      {"azure",
       R"({"name":"n","type":"azure_devops_pat","params":{"organization":"org","token":"T"},"default":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    srv->ClearRequests();
    // Email and organization are given for all providers, so their absence from the other bodies
    // shows that they are dropped there and not just missing from the input.
    auto key = client->CreateKey(ctx, {"n", c.provider, "T", "e@x", "org"});
    ASSERT_TRUE(key.ok()) << key.error().Text();
    EXPECT_EQ(Body(Only()), json::parse(c.body));
    // A created key carries no user ID, whatever the answer says.
    EXPECT_EQ(*cliio::EncodeJSON(*key),
              "{\n  \"id\": \"k9\",\n  \"name\": \"n\",\n  \"provider\": \"github_pat\",\n  "
              "\"createdAt\": \"2024-03-01T12:00:00Z\"\n}\n");
  }

  Answer("POST", S("/api/utils/keys"), 422,
         R"({"detail":[{"loc":["body","name"],"msg":"bad","type":"x"}]})");
  auto key = client->CreateKey(ctx, {"n", "github", "SECRET-TOKEN", "", ""});
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().Text().rfind("failed to create key: ", 0), 0u);
  // The message may carry what the service answered, but the token from the request must not end
  // up in it, as error texts are shown to the user.
  EXPECT_EQ(key.error().Text().find("SECRET-TOKEN"), std::string::npos);
}

TEST_F(KeysTest, Delete) {
  Answer("DELETE", S("/api/utils/keys/k1"), 200,
         R"({"name":"n","userId":"u","type":"github_pat"})");
  EXPECT_TRUE(client->DeleteKey(ctx, "k1").ok());
  EXPECT_EQ(Only().method, "DELETE");
  // No answer is scripted for k2, so the server replies 404. The message has the prefix, and the
  // status can still be read from the wrapped error.
  auto gone = client->DeleteKey(ctx, "k2");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "failed to delete key: 404 Not Found");
  EXPECT_EQ(APIStatusCode(gone.error()), 404);
}

}  // namespace
}  // namespace corvane
