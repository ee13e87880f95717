// Tests of the changeset operations: lists, files, guarded writes, publishing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/strell/testing_test.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/time.h"

namespace corvane {

using lib::base::Error;
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Path of changeset c1 in project p1. The tests add suffixes such as /versions or /sync to it,
// both to register the fake server's answers and to check the paths the client asked for.
const std::string kCS = "/api/code/projects/p1/changesets/c1";

// A full server answer with the awkward inputs on purpose: null members, a time with an offset, a
// time with a fraction of a second, a member the client does not carry over (totalAdditions), and
// no numberOfCommitsBehind. Many expectations below depend on these exact values, so a change here
// reaches several tests.
const char* const kChangeset = R"({
  "id": "c1", "name": "speedup", "description": null, "projectId": "p1", "status": "published",
  "type": "standalone", "publishedToBranchName": "corvane/speedup", "publishedBranchExists": true,
  "publishedVersionSha": "v2", "baseVersionSha": "b0", "headCommitSha": "v3", "prUrl": null,
  "prStatus": "open", "prBaseBranchName": "main", "createdAt": "2024-06-01T10:00:00+02:00",
  "updatedAt": "2024-06-01T08:30:00.75Z", "createdBy": "u-1", "numberOfCommitsAhead": 2,
  "discoveryRunId": null, "totalAdditions": 9
})";

// Parses a fresh copy on each call, so a test may change or erase members without touching the
// others. The given pairs overwrite or add members; a nullptr value sets JSON null and leaves the
// key in place, which is why the tests for a missing key call erase instead.
json Changeset(std::initializer_list<std::pair<const char*, json>> changes) {
  json c = json::parse(kChangeset);
  for (const auto& [k, v] : changes) c[k] = v;
  return c;
}

class ChangesetsTest : public StrellCoreTest {};

// Checks the mapping from the server's answer to the client's changeset and on to the written
// JSON. The call is repeated with a new answer each time; a later Answer for the same route takes
// the place of the earlier one.
TEST_F(ChangesetsTest, ChangesetConversionAndJSON) {
  Answer("GET", S(kCS), 200, kChangeset);
  auto c = client->GetChangeset(ctx, "p1", "c1");
  ASSERT_TRUE(c.ok()) << c.error().Text();
  // The whole text is compared, so key order, indentation and the final newline count. Nulls are
  // left out, headCommitSha comes out as latestVersionSha, 10:00+02:00 becomes 08:00Z, the .75 is
  // cut off rather than rounded, and the absent numberOfCommitsBehind is written as 0.
  EXPECT_EQ(*cliio::EncodeJSON(*c), R"({
  "id": "c1",
  "name": "speedup",
  "projectId": "p1",
  "status": "published",
  "type": "standalone",
  "publishedToBranchName": "corvane/speedup",
  "publishedBranchExists": true,
  "publishedVersionSha": "v2",
  "baseVersionSha": "b0",
  "latestVersionSha": "v3",
  "prStatus": "open",
  "prBaseBranchName": "main",
  "createdAt": "2024-06-01T08:00:00Z",
  "updatedAt": "2024-06-01T08:30:00Z",
  "createdBy": "u-1",
  "numberOfCommitsAhead": 2,
  "numberOfCommitsBehind": 0
}
)");
  EXPECT_EQ(c->Type, "standalone");
  // Without a type in the answer, none is written.
  json untyped = Changeset({});
  untyped.erase("type");
  Answer("GET", S(kCS), 200, untyped.dump());
  std::string plain = *cliio::EncodeJSON(*client->GetChangeset(ctx, "p1", "c1"));
  EXPECT_EQ(plain.find("\"type\""), std::string::npos) << plain;

  // A head that is the base is no head of its own; a missing flag is false.
  json same = Changeset({{"headCommitSha", "b0"}});
  // The key has to be erased, since the shared answer sets it to true.
  same.erase("publishedBranchExists");
  Answer("GET", S(kCS), 200, same.dump());
  std::string doc = *cliio::EncodeJSON(*client->GetChangeset(ctx, "p1", "c1"));
  EXPECT_EQ(doc.find("latestVersionSha"), std::string::npos) << doc;
  // A false flag is left out of the output, unlike the commit counts, which are written even when
  // 0.
  EXPECT_EQ(doc.find("publishedBranchExists"), std::string::npos) << doc;

  Answer("GET", S(kCS), 404, R"({"detail":"Changeset not found"})");
  c = client->GetChangeset(ctx, "p1", "c1");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(APIStatusCode(c.error()), 404);
  // GetChangeset passes the server's error on without a "failed to ..." prefix, while most
  // operations below add one. Callers that print this error have to supply their own context.
  EXPECT_EQ(c.error().Text().find("failed"), std::string::npos);  // unwrapped
}

// Covers the paged list and the version list. The page answer carries no limit member, which is
// what the check of Limit further down relies on.
TEST_F(ChangesetsTest, ListAndVersions) {
  Answer("GET", S("/api/code/projects/p1/changesets"), 200,
         json{{"docs", json::array({json::parse(kChangeset)})},
              {"totalDocs", 1},
              {"totalPages", 1},
              {"page", 3},
              {"pagingCounter", 1},
              {"hasPrevPage", false},
              {"hasNextPage", false}}
             .dump());
  // The arguments are page, page size and sort key, by position. The first two must reach the
  // query as page and perPage.
  auto list = client->ListProjectChangesets(ctx, "p1", {3, 5, "createdAt"});
  ASSERT_TRUE(list.ok()) << list.error().Text();
  auto r = Only();
  EXPECT_EQ(r.Param("page"), "3");
  EXPECT_EQ(r.Param("perPage"), "5");
  EXPECT_EQ(r.query.find("sortBy"), std::string::npos) << r.query;  // SortBy is not sent
  ASSERT_EQ(list->Docs.size(), 1u);
  EXPECT_EQ(list->Docs[0].LatestVersionSha, "v3");
  // The page size asked for is not copied into the result: 5 was requested, but Limit stays 0
  // because the answer did not state one.
  EXPECT_EQ(list->Limit, 0);

  // The second version has an empty message, an empty author and a null time. Those three are
  // dropped from the output, while the three flags are written for both versions, with false for a
  // flag the answer lacks.
  Answer("GET", S(kCS + "/versions"), 200, R"({"versions":[
      {"sha":"v3","message":"faster","author":"agent","updatedAt":"2024-06-01T10:00:00+02:00","isLastPublished":true},
      {"sha":"b0","message":"","author":"","updatedAt":null,"isOriginal":true}]})");
  auto versions = client->GetChangesetVersions(ctx, "p1", "c1");
  ASSERT_TRUE(versions.ok()) << versions.error().Text();
  EXPECT_EQ(*cliio::EncodeJSON(*versions), R"({
  "versions": [
    {
      "sha": "v3",
      "message": "faster",
      "author": "agent",
      "updatedAt": "2024-06-01T08:00:00Z",
      "isOriginal": false,
      "isLastPublished": true,
      "isLastMerged": false
    },
    {
      "sha": "b0",
      "isOriginal": true,
      "isLastPublished": false,
      "isLastMerged": false
    }
  ]
}
)");
  // An answer without the versions member is not an error. It gives an empty list, written as []
  // and not as null or a missing key, so that readers of the output can loop over it directly.
  Answer("GET", S(kCS + "/versions"), 200, "{}");
  EXPECT_EQ(*cliio::EncodeJSON(*client->GetChangesetVersions(ctx, "p1", "c1")),
            "{\n  \"versions\": []\n}\n");
}

// The create call returns a shape of its own, not the one GetChangeset gives. The answer uses a
// year 1 time, which counts as unset, and a head equal to the base, so neither updatedAt nor a
// head sha may show up in the output.
TEST_F(ChangesetsTest, Create) {
  Answer("POST", S("/api/code/projects/p1/changesets"), 200,
         Changeset({{"createdAt", "2024-06-01T10:00:00+02:00"},
                    {"updatedAt", "0001-01-01T00:00:00Z"},
                    {"headCommitSha", "b0"}})
             .dump());
  auto created = client->CreateChangeset(ctx, "p1", {});
  ASSERT_TRUE(created.ok()) << created.error().Text();
  // A default request still sends the type, filled in as "standalone", and asyncMode as false. The
  // other members are left out rather than sent empty.
  EXPECT_EQ(Body(Only()), json::parse(R"({"type":"standalone","asyncMode":false})"));
  // Here createdAt keeps its +02:00 offset, where GetChangeset turns the same moment into 08:00Z.
  // The type is not written either, although the answer has one.
  EXPECT_EQ(*cliio::EncodeJSON(*created), R"({
  "id": "c1",
  "name": "speedup",
  "projectId": "p1",
  "baseVersionSha": "b0",
  "prBaseBranchName": "main",
  "status": "published",
  "createdAt": "2024-06-01T10:00:00+02:00"
}
)");

  // Empties only the log of requests; the registered answers stay, so the second create is served
  // by the same one. Without this, Only() would be looking at two requests.
  srv->ClearRequests();
  // Filled by position: name, type, description, source ref, discovery run, async flag. The
  // expected body below ties each value to its member, so reordering the struct's fields would
  // show up here.
  CreateChangesetRequest r{"n", "revuz", "d", "main", "run-1", true};
  ASSERT_TRUE(client->CreateChangeset(ctx, "p1", r).ok());
  EXPECT_EQ(Body(Only()), json::parse(R"({"name":"n","type":"revuz","description":"d",
      "sourceRef":"main","asyncMode":true,"discoveryRunId":"run-1"})"));

  Answer("POST", S("/api/code/projects/p1/changesets"), 400, R"({"detail":"bad"})");
  auto failed = client->CreateChangeset(ctx, "p1", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "failed to create changeset: 400 Bad Request");
}

// Covers how both ends of a diff are chosen. A given side is used as it is; an empty base falls
// back to the changeset's baseVersionSha, and an empty head is looked up from the published
// version or the version list.
TEST_F(ChangesetsTest, Diff) {
  const std::string compare = S(kCS + "/b0/diff/h1");
  // The answer's diffs come out as files, and the changes and language members are dropped on the
  // way.
  Answer("GET", compare, 200, R"({"baseVersion":"b0","headVersion":"h1","filesChanged":1,
      "additions":3,"deletions":1,"changes":4,"diffs":[{"path":"a.c","status":"modified",
      "additions":3,"deletions":1,"changes":4,"diff":"@@ -1 +1,3 @@","language":"c"}]})");
  auto d = client->GetChangesetDiff(ctx, "p1", "c1", "b0", "h1");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(Only().path, compare);
  EXPECT_EQ(*cliio::EncodeJSON(*d), R"({
  "baseVersion": "b0",
  "headVersion": "h1",
  "filesChanged": 1,
  "additions": 3,
  "deletions": 1,
  "files": [
    {
      "path": "a.c",
      "status": "modified",
      "additions": 3,
      "deletions": 1,
      "diff": "@@ -1 +1,3 @@"
    }
  ]
}
)");

  // Equal sides: no request, no files.
  srv->ClearRequests();
  // Comparing a version with itself is answered locally, as zero counts with the files member left
  // out.
  d = client->GetChangesetDiff(ctx, "p1", "c1", "h1", "h1");
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(srv->Requests().empty());
  EXPECT_EQ(*cliio::EncodeJSON(*d),
            "{\n  \"baseVersion\": \"h1\",\n  \"headVersion\": \"h1\",\n  \"filesChanged\": 0,\n"
            "  \"additions\": 0,\n  \"deletions\": 0\n}\n");

  // No head, not published: the first listed version.
  struct Case {
    // One way of resolving the head when both sides are passed empty.
    const char* name;
    json changeset;
    const char* versions;
    std::string want;  // the compare path's head, or the failure
    // Counts the changeset read, the version list if it was needed, and the compare call if it was
    // reached.
    size_t requests;
  };
  // An unset published version, or one equal to the base, sends the client to the version list:
  // changeset, versions, compare make 3 requests. With h1 published the list is skipped, which
  // makes 2; its empty list would yield no head if it were used. With no published version and no
  // listed one, the call stops after 2 requests, before any compare.
  const Case cases[] = {
      {"unpublished", Changeset({{"publishedVersionSha", nullptr}}),
       R"({"versions":[{"sha":"h1","message":"","author":""},{"sha":"b0","message":"","author":""}]})",
       "h1", 3},
      {"published at the base", Changeset({{"publishedVersionSha", "b0"}}),
       R"({"versions":[{"sha":"h1","message":"","author":""}]})", "h1", 3},
      {"published", Changeset({{"publishedVersionSha", "h1"}}), R"({"versions":[]})", "h1", 2},
      {"nothing to compare", Changeset({{"publishedVersionSha", nullptr}}), R"({"versions":[]})",
       "changeset has no comparable versions (base \"b0\", head \"\")", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv->ClearRequests();
    // The answer for the compare path was registered at the top of the test and still stands, so
    // only the changeset and its versions change from case to case.
    Answer("GET", S(kCS), 200, c.changeset.dump());
    Answer("GET", S(kCS + "/versions"), 200, c.versions);
    d = client->GetChangesetDiff(ctx, "p1", "c1", "", "");
    // The value "h1" doubles as the mark of a case that succeeds; any other text is the exact
    // error expected.
    if (c.want == "h1") {
      ASSERT_TRUE(d.ok()) << d.error().Text();
      EXPECT_EQ(StrellRequests().back().path, compare);
    } else {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().Text(), c.want);
    }
    EXPECT_EQ(StrellRequests().size(), c.requests);
  }

  // A given base at the published version: the head is the newest version,
  // not the published one (which would compare the base with itself).
  srv->ClearRequests();
  // Base and published version are both v2, so the published version is no use as a head and the
  // first listed one, v3, is taken.
  Answer("GET", S(kCS), 200, Changeset({{"publishedVersionSha", "v2"}}).dump());
  Answer(
      "GET", S(kCS + "/versions"), 200,
      R"({"versions":[{"sha":"v3","message":"","author":""},{"sha":"v2","message":"","author":""}]})");
  Answer(
      "GET", S(kCS + "/v2/diff/v3"), 200,
      R"({"baseVersion":"v2","headVersion":"v3","filesChanged":0,"additions":0,"deletions":0,"diffs":[]})");
  d = client->GetChangesetDiff(ctx, "p1", "c1", "v2", "");
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->HeadVersion, "v3");
  EXPECT_EQ(StrellRequests().back().path, S(kCS + "/v2/diff/v3"));

  // Both sides are given, so the compare call itself fails. The error text holds the prefix and
  // the status line but not the server's detail, "boom".
  Answer("GET", compare, 500, R"({"detail":"boom"})");
  d = client->GetChangesetDiff(ctx, "p1", "c1", "b0", "h1");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Text(), "failed to get changeset diff: 500 Internal Server Error");
}

// Covers the download of a version as raw bytes, including a retry, an empty body and a failure
// that names the version.
TEST_F(ChangesetsTest, Download) {
  const std::string path = S(kCS + "/versions/download");
  // The explicit length of 7 is needed because the bytes contain a zero: built from the literal
  // alone, the string would end after four bytes. The 0xff also shows that the body is not treated
  // as UTF-8 text.
  const std::string zip("PK\x03\x04\x00\xff\x01", 7);
  fake::Answer a = fake::Answer::Text(200, zip);
  a.contentType = "application/zip";
  // Enqueued answers are handed out once each, in order: first the 503, then the zip.
  srv->Enqueue("POST", path, fake::Answer::JSON(503, R"({"detail":"busy"})"));
  srv->Enqueue("POST", path, a);
  auto got = client->DownloadChangesetVersion(ctx, "p1", "c1", "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, zip);
  // Safe to repeat: the busy answer was retried; an empty sha sends an empty object.
  ASSERT_EQ(srv->Count("POST", path), 2u);
  EXPECT_EQ(Body(StrellRequests().back()), json::object());

  srv->ClearRequests();
  // A success status with no bytes is an error here, since there is no archive to return. The push
  // to the git provider, tested below, accepts the same empty answer.
  srv->Enqueue("POST", path, fake::Answer::Empty(200));
  got = client->DownloadChangesetVersion(ctx, "p1", "c1", "v1");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(lib::base::Is(got.error(), ErrEmptyResponse));
  EXPECT_EQ(Body(Only()), json::parse(R"({"versionSha":"v1"})"));

  srv->Enqueue("POST", path, fake::Answer::JSON(404, R"({"detail":"Version not found"})"));
  got = client->DownloadChangesetVersion(ctx, "p1", "c1", "v1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "failed to download version v1: 404 Not Found");
  // The prefix wraps the server's error without hiding it; the status can still be read from the
  // wrapped error.
  EXPECT_EQ(APIStatusCode(got.error()), 404);
}

// For the file list and the file content, the version sha stands in the path where the changeset
// id stands in other routes. Only the delete call uses the changeset id.
TEST_F(ChangesetsTest, FilesContentAndDelete) {
  Answer("GET", S("/api/code/projects/p1/changesets/v1/files"), 200, R"({"files":["b","a/c"]})");
  Answer("GET", S("/api/code/projects/p1/changesets/v1/content"), 200,
         R"({"fileContent":"int main() {}\n"})");
  Answer("DELETE", S(kCS), 200, R"({"status":"deleted"})");

  // The files come back in the server's order, not sorted: "b" stays ahead of "a/c".
  EXPECT_EQ(*client->ListChangesetFiles(ctx, "p1", "v1"), (std::vector<std::string>{"b", "a/c"}));
  srv->ClearRequests();
  EXPECT_EQ(*client->GetChangesetFileContent(ctx, "p1", "v1", "src/main.c"), "int main() {}\n");
  // The file path travels as a query parameter, so its slash cannot split the route into further
  // segments.
  EXPECT_EQ(Only().Param("file_path"), "src/main.c");
  srv->ClearRequests();
  EXPECT_TRUE(client->DeleteChangeset(ctx, "p1", "c1").ok());
  EXPECT_EQ(Only().method, "DELETE");

  // No answer is registered for v2 or c2, so the fake server replies 404 by itself. The messages
  // must name the version, file or changeset that was asked for.
  EXPECT_EQ(client->ListChangesetFiles(ctx, "p1", "v2").error().Text(),
            "failed to list files of version v2: 404 Not Found");
  EXPECT_EQ(client->GetChangesetFileContent(ctx, "p1", "v2", "x.c").error().Text(),
            "failed to fetch x.c at version v2: 404 Not Found");
  EXPECT_EQ(client->DeleteChangeset(ctx, "p1", "c2").error().Text(),
            "failed to delete changeset c2: 404 Not Found");
}

// An id of ".." placed in a path as it is could be resolved away, turning .../p1/changesets/..
// into .../p1/ and reaching another route.
TEST_F(ChangesetsTest, DotSegmentsStayInTheirRoute) {
  for (const char* id : {".", ".."}) {
    srv->ClearRequests();
    (void)client->GetChangeset(ctx, "p1", id);
    auto r = Only();
    // The two checks belong together: the request must stay below the changesets route, and the
    // segment after it must not begin with a plain dot. The call's own result does not matter, as
    // no answer is registered.
    EXPECT_EQ(r.path.rfind(S("/api/code/projects/p1/changesets/"), 0), 0u) << r.path;
    EXPECT_EQ(r.path.find("/changesets/."), std::string::npos) << r.path;
  }
}

// ---- the guarded write

class GuardedWriteTest : public StrellCoreTest {};

// Fixes the body of a guarded write: the operations in order, and the head the caller believes is
// current as expectedHeadSha.
TEST_F(GuardedWriteTest, RequestShape) {
  Answer("POST", S(kCS + "/versions"), 200,
         R"({"sha":"v4","message":"m","author":"me","isOriginal":false})");
  // These 9 bytes are not valid UTF-8 and so cannot stand in a JSON string. They have to go out as
  // base64, 12 characters without padding, with the encoding member set. Text content carries no
  // such member.
  const std::string binary("\x89PNG\r\n\x1a\n\xff", 9);
  std::vector<FileOperation> ops = {
      {"src/a.c", "int x;\n", "update"},
      {"img.png", binary, "create"},
      {"old.txt", "", "delete"},
  };
  auto sha = client->CreateChangesetVersion(ctx, "p1", "c1", "edit", ops, "v3");
  ASSERT_TRUE(sha.ok()) << sha.error().Text();
  EXPECT_EQ(*sha, "v4");
  // The delete operation still sends its content, as an empty string.
  EXPECT_EQ(Body(Only()), json::parse(R"({"message":"edit","expectedHeadSha":"v3","fileOperations":[
      {"path":"src/a.c","content":"int x;\n","operation":"update"},
      {"path":"img.png","content":"iVBORw0KGgr/","operation":"create","encoding":"base64"},
      {"path":"old.txt","content":"","operation":"delete"}]})"));

  // No operations, no guard.
  srv->ClearRequests();
  // An empty expected head leaves expectedHeadSha out, which makes the write unguarded. The empty
  // list of operations is still sent as [].
  ASSERT_TRUE(client->CreateChangesetVersion(ctx, "p1", "c1", "empty", {}, "").ok());
  EXPECT_EQ(Body(Only()), json::parse(R"({"message":"empty","fileOperations":[]})"));
}

// Sorts refused writes into three kinds: a stale head, paths missing from the base version, and
// anything else. A typed error needs both the fitting status and the fitting error code, and for
// missing paths the paths themselves.
TEST_F(GuardedWriteTest, Refusals) {
  const std::string head40 = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;  // the head the save sends
    std::string text;
    int kind;  // 0 ordinary, 1 stale, 2 missing paths
  };
  // The message prefers the expected head the server reports over the one sent: head40 is sent in
  // the third case, but the text says aaaaaaaa. Shas are cut to 8 characters, and a shorter one
  // such as "abc" is shown whole. The same head-moved code under 422 stays an ordinary failure, as
  // do a body that is not JSON and an unknown code.
  const Case cases[] = {
      {"moved, no sideloads", 409, R"({"error_code":"head-moved"})", head40,
       "changeset c1 moved on from 01234567, so nothing was written", 1},
      {"moved, no guard sent", 409, R"({"error_code":"head-moved"})", "",
       "changeset c1 moved on while this was being written, so nothing was written", 1},
      {"moved, with sideloads", 409,
       R"({"error_code":"head-moved","content":{"msg":"stale","stderr":{"sideloads":{"head_sha":"bbbbbbbbbbbb","expected_head_sha":"aaaaaaaaaaaa"}}}})",
       head40, "changeset c1 moved on from aaaaaaaa to bbbbbbbb, so nothing was written", 1},
      {"moved, short head", 409,
       R"({"error_code":"head-moved","content":{"stderr":{"sideloads":{"head_sha":"abc"}}}})", "",
       "changeset c1 moved on to abc while this was being written, so nothing was written", 1},
      {"missing paths", 400,
       R"({"error_code":"path-missing","content":{"stderr":{"sideloads":{"paths":["a.txt","b/c.txt"]}}}})",
       "", "not in the version this save is based on: a.txt, b/c.txt, so nothing was written", 2},
      {"missing, no paths", 400, R"({"error_code":"path-missing"})", "",
       "failed to add a version to changeset c1: 400 Bad Request", 0},
      {"validation error", 422, R"({"error_code":"head-moved","detail":[]})", head40,
       "failed to add a version to changeset c1: 422 Unprocessable Entity", 0},
      {"not JSON", 409, "conflict", head40, "failed to add a version to changeset c1: 409 Conflict",
       0},
      {"another code", 409, R"({"error_code":"locked"})", head40,
       "failed to add a version to changeset c1: 409 Conflict", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued for one use, so that a refusal does not leak into the next case.
    srv->Enqueue("POST", S(kCS + "/versions"), fake::Answer::JSON(c.status, c.body));
    auto got = client->CreateChangesetVersion(ctx, "p1", "c1", "m", {}, c.expected);
    ASSERT_FALSE(got.ok());
    // Compares only the beginning of the message; the error may add more after it.
    EXPECT_EQ(got.error().Text().substr(0, c.text.size()), c.text);
    // Both lookups are made in every case, so a stale write reported as missing paths, or the
    // other way round, fails too.
    const auto* stale = lib::base::As<StaleWriteError>(got.error());
    const auto* missing = lib::base::As<MissingPathError>(got.error());
    EXPECT_EQ(stale != nullptr, c.kind == 1);
    EXPECT_EQ(missing != nullptr, c.kind == 2);
    if (stale) {
      EXPECT_EQ(stale->ChangesetID, "c1");
    }
    if (c.kind == 0) {
      EXPECT_EQ(APIStatusCode(got.error()), c.status);
    }
  }
}

// ---- publishing

class PublishTest : public StrellCoreTest {};

// The same route is reached in two ways: one call returns an optional result and plain errors, the
// raw one a smaller result and wrapped errors.
TEST_F(PublishTest, Push) {
  const std::string path = S(kCS + "/push-to-git-provider");
  Answer("POST", path, 200, R"({"status":"success","branch":"corvane/x","message":null})");
  struct Case {
    PushToGitProviderRequest req;
    std::string body;
  };
  // By position: provider, branch, version, commit message. An empty provider becomes "github" and
  // an empty branch is sent as "", but an empty version or message is left out.
  const Case cases[] = {
      {{"", "", "", ""}, R"({"provider":"github","branchName":""})"},
      {{"gitlab", "b", "v1", "msg"},
       R"({"provider":"gitlab","branchName":"b","versionSha":"v1","commitMessage":"msg"})"},
  };
  for (const Case& c : cases) {
    srv->ClearRequests();
    auto got = client->PushChangesetToGitProvider(ctx, "p1", "c1", c.req);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(Body(Only()), json::parse(c.body));
    ASSERT_TRUE(got->has_value());
    // Not one of the members left out when empty.
    EXPECT_EQ(*cliio::EncodeJSON(**got),
              "{\n  \"status\": \"success\",\n  \"branch\": \"corvane/x\",\n  "
              "\"conflictResolutionPrUrl\": \"\"\n}\n");
  }

  // Takes the place of the earlier answer, and also serves the raw push further down, whose output
  // therefore says "merged".
  Answer("POST", path, 200, R"({"status":"success","branch":"b","mergeConflict":true,
      "mergeConflictFiles":["a.c"],"conflictResolutionPrUrl":"https://pr/1","message":"merged"})");
  EXPECT_EQ(*cliio::EncodeJSON(**client->PushChangesetToGitProvider(ctx, "p1", "c1", {})), R"({
  "status": "success",
  "branch": "b",
  "mergeConflict": true,
  "mergeConflictFiles": [
    "a.c"
  ],
  "conflictResolutionPrUrl": "https://pr/1",
  "message": "merged"
}
)");

  // Queued answers are used before the standing one, which comes back into use once the queue is
  // empty.
  srv->Enqueue("POST", path, fake::Answer::Empty(200));
  auto none = client->PushChangesetToGitProvider(ctx, "p1", "c1", {});
  ASSERT_TRUE(none.ok()) << none.error().Text();
  // An empty body is a success with no result, so callers have to check for a value before they
  // dereference it.
  EXPECT_FALSE(none->has_value());

  srv->Enqueue("POST", path, fake::Answer::JSON(409, R"({"detail":"conflict"})"));
  none = client->PushChangesetToGitProvider(ctx, "p1", "c1", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(APIStatusCode(none.error()), 409);
  EXPECT_EQ(none.error().Text().find("failed"), std::string::npos);  // unwrapped

  // The raw push leaves an empty branch out and wraps its failures.
  srv->ClearRequests();
  // The raw request orders its fields differently: the third is the commit message, where the
  // other push request has the version sha.
  auto raw = client->PushChangesetToGitRaw(ctx, "p1", "c1", {"", "", "m", ""});
  ASSERT_TRUE(raw.ok()) << raw.error().Text();
  EXPECT_EQ(Body(Only()), json::parse(R"({"provider":"github","commitMessage":"m"})"));
  EXPECT_EQ(*cliio::EncodeJSON(*raw),
            "{\n  \"status\": \"success\",\n  \"message\": \"merged\"\n}\n");
  // A push is not sent again after a passing failure.
  srv->ClearRequests();
  // Unlike the download, which repeats after a 503, a push has effects outside the service, so
  // sending it twice could push twice. The count of 1 below holds that rule.
  srv->Enqueue("POST", path, fake::Answer::JSON(502, R"({"detail":"down"})"));
  raw = client->PushChangesetToGitRaw(ctx, "p1", "c1", {});
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().Text().rfind("failed to push to git: ", 0), 0u);
  EXPECT_EQ(APIStatusCode(raw.error()), 502);
  EXPECT_EQ(srv->Count("POST", path), 1u);
}

// CreatePullRequest works in two steps, a POST and then a fresh read of the changeset, whose value
// it returns. The raw form makes only the POST and returns that answer.
TEST_F(PublishTest, PullRequests) {
  const std::string path = S(kCS + "/create-git-provider-pr");
  Answer("POST", path, 200, R"({"status":"created","pullRequestUrl":"https://pr/7"})");
  Answer("GET", S(kCS), 200, Changeset({{"prUrl", "https://pr/7"}}).dump());
  // The third value here is the head branch; in the raw request below the third is the base and
  // the fourth the head. The empty base is left out of the body, the provider falls back to
  // "github", and the final flag does not appear in the body.
  auto cs = client->CreatePullRequest(ctx, "p1", "c1", {"T", "B", "h", "", "", true});
  ASSERT_TRUE(cs.ok()) << cs.error().Text();
  EXPECT_EQ(cs->PRUrl, "https://pr/7");
  auto reqs = StrellRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Body(reqs[0]),
            json::parse(R"({"title":"T","body":"B","head":"h","provider":"github"})"));
  EXPECT_EQ(reqs[1].method, "GET");

  srv->ClearRequests();
  auto raw = client->CreatePullRequestRaw(ctx, "p1", "c1", {"T", "B", "main", "h", "gitlab"});
  ASSERT_TRUE(raw.ok()) << raw.error().Text();
  EXPECT_EQ(
      Body(Only()),
      json::parse(R"({"title":"T","body":"B","head":"h","base":"main","provider":"gitlab"})"));
  // The answer's pullRequestUrl is written as prUrl.
  EXPECT_EQ(*cliio::EncodeJSON(*raw),
            "{\n  \"prUrl\": \"https://pr/7\",\n  \"status\": \"created\"\n}\n");

  // A failed re-read is the error of the pull request; failures of the raw form are wrapped.
  Answer("GET", S(kCS), 503, R"({"detail":"down"})");
  // The POST still succeeds in this case, so the error does not mean that no pull request was
  // created.
  cs = client->CreatePullRequest(ctx, "p1", "c1", {"T", "B", "h", "", "", false});
  ASSERT_FALSE(cs.ok());
  EXPECT_EQ(APIStatusCode(cs.error()), 503);
  Answer("POST", path, 422, R"({"detail":[]})");
  EXPECT_EQ(client->CreatePullRequestRaw(ctx, "p1", "c1", {})
                .error()
                .Text()
                .rfind("failed to create PR: 422 Unprocessable Entity", 0),
            0u);
}

// Runs the wait for publication on a fake clock, so minutes of waiting take no real time and the
// elapsed time can be checked exactly.
class AwaitTest : public StrellCoreTest {
 protected:
  lib::base::FakeClock clock_;
  // Built from clock_, so it has to be declared after it: members are constructed in this order
  // and destroyed in reverse.
  lib::base::ScopedClock scoped_{clock_};
  // The changeset answers: published from the `n`-th read on (0: never).
  void PublishedFrom(int n) {
    // The handler outlives this function, so the count lives on the heap and is shared with it.
    // With n = 5, reads 1 to 4 say unpublished and the fifth and later ones say published.
    auto reads = std::make_shared<int>(0);
    srv->Handle("GET", S(kCS), [reads, n](const fake::LoggedRequest&) {
      ++*reads;
      bool published = n > 0 && *reads >= n;
      return fake::Answer::JSON(200, Changeset({{"publishedBranchExists", published}}).dump());
    });
  }
  // The order of reads (R) and re-syncs (S).
  std::string Trace() const {
    std::string t;
    // Anything other than a GET counts as a re-sync, the only other request these tests expect.
    for (auto& r : StrellRequests()) t += r.method == "GET" ? "R" : "S";
    return t;
  }
};

// The first look comes before any wait, so an already published changeset costs one read and no
// re-sync.
TEST_F(AwaitTest, PublishedAtOnce) {
  PublishedFrom(1);
  Answer("PATCH", S(kCS + "/sync"), 200, kChangeset);
  auto wait = client->AwaitChangesetPublished(ctx, "p1", "c1", 2min);
  EXPECT_FALSE(wait.Err) << wait.Err.Text();
  ASSERT_TRUE(wait.Last);
  EXPECT_TRUE(wait.Last->PublishedBranchExists);
  EXPECT_EQ(Trace(), "R");
}

// Reads fall at 0, 2, 4, 6 and 8 seconds, with the re-sync right after the third. Its failure
// neither ends the wait nor causes another attempt, so the trace holds a single S.
TEST_F(AwaitTest, OneResyncAtTheThirdLook) {
  PublishedFrom(5);
  Answer("PATCH", S(kCS + "/sync"), 500, R"({"detail":"provider down"})");  // ignored
  lib::base::Time start = clock_.Now();
  auto wait = client->AwaitChangesetPublished(ctx, "p1", "c1", 2min);
  EXPECT_FALSE(wait.Err) << wait.Err.Text();
  ASSERT_TRUE(wait.Last);
  EXPECT_TRUE(wait.Last->PublishedBranchExists);
  EXPECT_EQ(Trace(), "RRRSRR");
  EXPECT_EQ(clock_.Now().Sub(start), 8s);        // four waits of 2 seconds
  // Index 3 is the S in the trace above.
  EXPECT_EQ(Body(StrellRequests()[3]), json());  // the re-sync sends no body
}

TEST_F(AwaitTest, TimeOutKeepsTheLastRead) {
  PublishedFrom(0);
  Answer("PATCH", S(kCS + "/sync"), 200, kChangeset);
  // The result carries an error and the last changeset read side by side, so a caller can report
  // the state at the time-out.
  auto wait = client->AwaitChangesetPublished(ctx, "p1", "c1", 5s);
  EXPECT_TRUE(lib::base::Is(wait.Err, ErrWaitTimeout)) << wait.Err.Text();
  ASSERT_TRUE(wait.Last);
  EXPECT_FALSE(wait.Last->PublishedBranchExists);
  // Reads at 0, 2 and 4 seconds; none can start before the deadline after that.
  EXPECT_EQ(Trace(), "RRRS");

  // A read that fails for good ends the wait with nothing read.
  srv->ClearRequests();
  // Replaces the counting handler. The 404 is returned as it is instead of being polled until the
  // time-out, and Last stays empty because no read succeeded.
  Answer("GET", S(kCS), 404, R"({"detail":"Changeset not found"})");
  wait = client->AwaitChangesetPublished(ctx, "p1", "c1", 5s);
  EXPECT_EQ(APIStatusCode(wait.Err), 404);
  EXPECT_FALSE(wait.Last);
}

}  // namespace
}  // namespace corvane
