// Tests of the maintenance board operations.

#include <gtest/gtest.h>

#include "internal/corvane/backend/testing_test.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace corvane {

using lib::base::Error;
namespace {

// ParseDisplayID answers with a kind and a canonical id, and both are empty when the text is
// refused. Outer blanks are dropped, letter case is ignored and the prefix Rule is accepted for
// RUL, but digits are kept as written, so ISS-007 does not become ISS-7. The whole text has to
// fit: a tail such as the x in ISS-42x, or a second number, refuses it.
TEST(DisplayIDTest, Parse) {
  struct Case {
    std::string ref, kind, id;
  } cases[] = {
      {"ISS-143", "ISS", "ISS-143"},
      {"  iss-42\t", "ISS", "ISS-42"},
      {"Rule-7", "RUL", "RUL-7"},
      {"rul-7", "RUL", "RUL-7"},
      {"FIX-12", "FIX", "FIX-12"},
      {"ISS-007", "ISS", "ISS-007"},
      {"ISS-42x", "", ""},
      {"ISS42", "", ""},
      {"ISS-", "", ""},
      {"XYZ-1", "", ""},
      {"xISS-1", "", ""},
      {"ISS-1-2", "", ""},
      {"ISS-١", "", ""},  // digits are ASCII only
  };
  for (const Case& c : cases) {
    auto [kind, id] = ParseDisplayID(c.ref);
    EXPECT_EQ(kind, c.kind) << c.ref;
    EXPECT_EQ(id, c.id) << c.ref;
  }
}

// The mapping is many to one: running and awaiting_input both read as in_progress. An empty state
// stays empty, while a state outside the known words, here paused, turns into unknown instead of
// being passed through.
TEST(DisplayIDTest, MaintainChatStatusForState) {
  struct Case {
    std::string state, word;
  } cases[] = {
      {"", ""},
      {"pending", "pending"},
      {"running", "in_progress"},
      {"awaiting_input", "in_progress"},
      {"success", "done"},
      {"failed", "failed"},
      {"cancelled", "cancelled"},
      {"paused", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaintainChatStatusForState(c.state), c.word) << c.state;
}

// ---- operations

std::string Issue(const std::string& id, const std::string& displayID) {
  // %q puts the two arguments in as quoted JSON strings. Several fixed values are there for
  // IssueConverts: a zero lineEnd, an empty description, null doneSource and prUrl, a year 1
  // updatedAt, and a createdAt with both a fraction and an offset. Changing one of them changes
  // what that test proves.
  return lib::base::Sprintf(
      R"({"id":%q,"displayId":%q,"ruleId":"r1","scanId":"s1","projectId":"p1","name":"Leak",)"
      R"("severity":"high","sizeOfFix":"small","complexityOfFix":"low","confidence":0.75,)"
      R"("filePath":"a.c","lineStart":3,"lineEnd":0,"commitSha":"abc","description":"",)"
      R"("status":"open","validity":"unknown","fixStatus":"none","lane":"triage",)"
      R"("allowedTransitions":["todo","done"],"doneSource":null,"prUrl":null,)"
      R"("affordances":{"canFix":true,"canFixAgain":false,"canRetryFix":false,)"
      R"("canFixInDiscovery":true,"canPlanFix":false,"canConfirm":true,)"
      R"("canMarkFalsePositive":true,"canResetTriage":false,"canArchive":true,)"
      R"("canUnarchive":false,"canResync":false,"canEditSeverity":true,"canEditComplexity":true},)"
      R"("recommendedFixRoute":"agent","syncStatus":"current",)"
      R"("createdAt":"2026-03-01T10:00:00.75-05:00","updatedAt":"0001-01-01T00:00:00Z"})",
      id, displayID);
}

// The entries must already be JSON texts, since they are joined without quoting. With an empty
// list the result holds nothing particular to issues, which is why the tests also use it as the
// reply for scans, syncs and rules.
std::string IssuePage(const std::vector<std::string>& docs) {
  return R"({"docs":[)" + lib::base::Join(docs, ",") + R"(],"page":1,"totalPages":1,"totalDocs":)" +
         std::to_string(docs.size()) + R"(,"hasNextPage":false,"hasPrevPage":false})";
}

// Compares the complete output text, so member order counts too. lineEnd, description, doneSource,
// prUrl and updatedAt vanish because they are zero, empty, null or the year 1 time, while false
// affordances stay. The time 10:00:00.75-05:00 comes out as 15:00:00Z: moved to UTC, with the
// fraction cut.
TEST_F(BackendTest, IssueConverts) {
  Answer("GET", "/api/v1/issues/i1", 200, Issue("i1", "ISS-1"));
  auto issue = client->GetIssue(ctx, "i1");
  // This has to be an ASSERT, as the next statement dereferences the result and there is no issue
  // to read after a failure.
  ASSERT_TRUE(issue.ok()) << issue.error().Text();
  EXPECT_EQ(JSONOf(*issue),
            R"({"id":"i1","displayId":"ISS-1","projectId":"p1","ruleId":"r1","scanId":"s1",)"
            R"("name":"Leak","severity":"high","complexityOfFix":"low","sizeOfFix":"small",)"
            R"("confidence":0.75,"filePath":"a.c","lineStart":3,"commitSha":"abc",)"
            R"("status":"open","lane":"triage","validity":"unknown","fixStatus":"none",)"
            R"("syncStatus":"current","recommendedFixRoute":"agent",)"
            R"("allowedTransitions":["todo","done"],"affordances":{"canFix":true,)"
            R"("canFixAgain":false,"canRetryFix":false,"canFixInDiscovery":true,)"
            R"("canPlanFix":false,"canConfirm":true,"canMarkFalsePositive":true,)"
            R"("canResetTriage":false,"canArchive":true,"canUnarchive":false,"canResync":false,)"
            R"("canEditSeverity":true,"canEditComplexity":true},)"
            R"("createdAt":"2026-03-01T15:00:00Z"})");
}

// Pins what goes over the wire for each call: method, path, query and body. The replies only need
// to be good enough to decode; their contents are not checked here.
TEST_F(BackendTest, MaintainRequestShapes) {
  // Several rows below share a route, for instance the three that list issues, so these replies
  // must serve more than one request.
  Always("GET", "/api/v1/projects/p1/issues", 200, IssuePage({}));
  Always("PATCH", "/api/v1/issues/i1", 200, Issue("i1", "ISS-1"));
  Always("POST", "/api/v1/issues/i1/transitions", 200, Issue("i1", "ISS-1"));
  // Same path as the POST above, told apart by the method. This list has its own envelope, with
  // transitions, perPage and total in place of docs and totalDocs.
  Always("GET", "/api/v1/issues/i1/transitions", 200,
         R"({"transitions":[],"page":1,"perPage":50,"total":0})");
  Always("POST", "/api/v1/issues/fix", 200, R"({"issues":[]})");
  Always("POST", "/api/v1/issues/fix/discovery", 200, R"({"issues":[],"discoveryRunId":"d1"})");
  Always("POST", "/api/v1/projects/p1/issues/prompt", 200, R"({"prompt":"Fix","issueCount":1})");
  Always("POST", "/api/v1/projects/p1/maintain-chats", 200,
         R"({"chatId":"c1","status":"pending"})");
  const std::string scan =
      R"({"id":"s1","projectId":"p1","origin":"user","status":"queued","issuesFound":0,)"
      R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})";
  Always("POST", "/api/v1/projects/p1/issue-scans", 200, scan);
  // An empty docs array lets the issue page stand in for a page of scans, because no entry has to
  // be decoded as a scan.
  Always("GET", "/api/v1/projects/p1/issue-scans", 200, IssuePage({}));
  Always("POST", "/api/v1/projects/p1/issue-syncs", 200,
         R"({"id":"y1","projectId":"p1","agentRunId":"r1","status":"queued",)"
         R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})");
  Always("GET", "/api/v1/projects/p1/issue-syncs", 200, IssuePage({}));
  Always("GET", "/api/v1/projects/p1/rules", 200, IssuePage({}));
  Always("GET", "/api/v1/default-rules", 200, IssuePage({}));
  const std::string rule =
      R"({"id":"r1","projectId":"p1","displayId":"RUL-1","name":"N","markdown":"# N",)"
      R"("metadata":{"isNew":false,"isDraft":false},"createdAt":"2026-03-01T10:00:00Z",)"
      R"("updatedAt":"2026-03-01T10:00:00Z"})";
  Always("POST", "/api/v1/projects/p1/rules/markdown", 200, rule);
  Always("PATCH", "/api/v1/projects/p1/rules/r1", 200, rule);
  Always("PATCH", "/api/v1/projects/p1/rules/r1/markdown", 200, rule);
  Always("POST", "/api/v1/projects/p1/rules/import-defaults", 200, R"({"created":[]})");

  // The values are positional and follow the member order of the struct, not the order of the
  // query. Most are strings, so a reordered struct would still compile and only show up as swapped
  // values in the expected query, whose keys are in alphabetical order. The slash in src/ checks
  // escaping, as it must arrive as src%2F.
  ListMaintainIssuesParams all{"ISS-1",     "leak", "r1",     "s1",      "high", "open",
                               "valid",     "none", "triage", "current", "low",  "src/",
                               "createdAt", "desc", 2,        5};
  ListMaintainIssuesParams paging;
  // Sets a valid page size beside an invalid page number, to show that they are handled apart: -3
  // is sent as page=1 while perPage=50 goes out unchanged.
  paging.PerPage = 50;
  paging.Page = -3;
  // Positional again. The expected body of the full discovery row gives the mapping: issueIds,
  // focus, numVersions, executionMode, modelId, runnerName, scriptId, evaluationRepetitions.
  FixInDiscoveryParams disco{{"i1", "i2"}, "speed", 4, "parallel", "m1", "gpu", "sc1", 3};
  // The lambdas capture by reference, so client, all, paging and disco must stay alive until the
  // check at the end. A page size of 0 becomes 10 for issues, scans, syncs and project rules, but
  // 50 for transitions and default rules. Empty optional values are mostly left out of the body;
  // the exceptions are an empty source, sent as manual, an empty prompt target, sent as
  // local_agent, and an empty rule name, sent as it is.
  const std::vector<Shape> cases = {
      {"issues, nothing set", [&] { return client->ListIssues(ctx, "p1", {}).error(); }, "GET",
       "/api/v1/projects/p1/issues", "page=1&perPage=10", ""},
      {"issues, every filter", [&] { return client->ListIssues(ctx, "p1", all).error(); }, "GET",
       "/api/v1/projects/p1/issues",
       "complexityOfFix=low&displayId=ISS-1&fixStatus=none&lane=triage&page=2&pathPrefix=src%2F&"
       "perPage=5&ruleId=r1&scanId=s1&search=leak&severity=high&sort=createdAt&sortOrder=desc&"
       "status=open&syncStatus=current&validity=valid",
       ""},
      {"issues, negative page", [&] { return client->ListIssues(ctx, "p1", paging).error(); },
       "GET", "/api/v1/projects/p1/issues", "page=1&perPage=50", ""},
      {"update, two members",
       [&] {
         // Of the seven positional values only the second, validity, and the fifth, severity, are
         // filled. The other five must not appear in the body, since a PATCH carrying empty
         // strings would ask for those members to be changed.
         return client->UpdateIssue(ctx, "i1", {"", "false_positive", "", "", "low", "", ""})
             .error();
       },
       "PATCH", "/api/v1/issues/i1", "", R"({"validity":"false_positive","severity":"low"})"},
      {"move, no source", [&] { return client->TransitionIssue(ctx, "i1", "todo", "").error(); },
       "POST", "/api/v1/issues/i1/transitions", "", R"({"toLane":"todo","source":"manual"})"},
      {"move, source",
       [&] { return client->TransitionIssue(ctx, "i1", "done", "local_agent").error(); }, "POST",
       "/api/v1/issues/i1/transitions", "", R"({"toLane":"done","source":"local_agent"})"},
      {"transitions, defaults",
       [&] { return client->ListIssueTransitions(ctx, "i1", 0, 0).error(); }, "GET",
       "/api/v1/issues/i1/transitions", "page=1&perPage=50", ""},
      {"fix, no model", [&] { return client->FixIssues(ctx, {"i1"}, "").error(); }, "POST",
       "/api/v1/issues/fix", "", R"({"issueIds":["i1"]})"},
      {"fix, model",
       [&] {
         // Seen with the row before it, this shows that modelId is present only when a model was
         // given; an empty one is omitted, not sent as an empty string.
         return client->FixIssues(ctx, {"i1", "i2"}, "m1").error();
       },
       "POST", "/api/v1/issues/fix", "", R"({"issueIds":["i1","i2"],"modelId":"m1"})"},
      {"discovery fix, bare",
       [&] {
         // Zero counts are treated like empty strings: numVersions and evaluationRepetitions of 0
         // are left out, so the body is reduced to issueIds.
         return client->FixIssuesWithDiscovery(ctx, {{"i1"}, "", 0, "", "", "", "", 0}).error();
       },
       "POST", "/api/v1/issues/fix/discovery", "", R"({"issueIds":["i1"]})"},
      {"discovery fix, full", [&] { return client->FixIssuesWithDiscovery(ctx, disco).error(); },
       "POST", "/api/v1/issues/fix/discovery", "",
       R"({"issueIds":["i1","i2"],"focus":"speed","numVersions":4,"executionMode":"parallel",)"
       R"("modelId":"m1","runnerName":"gpu","scriptId":"sc1","evaluationRepetitions":3})"},
      {"prompt, no target", [&] { return client->IssuesPrompt(ctx, "p1", {"i1"}, "").error(); },
       "POST", "/api/v1/projects/p1/issues/prompt", "",
       R"({"issueIds":["i1"],"target":"local_agent"})"},
      {"maintain chat, bare", [&] { return client->CreateMaintainChat(ctx, "p1", {}).error(); },
       "POST", "/api/v1/projects/p1/maintain-chats", "", R"({"autoStart":true})"},
      {"maintain chat, full",
       [&] {
         // The arguments are the first message and the model. autoStart is not among them, yet it
         // is expected as true both here and in the bare row.
         return client->CreateMaintainChat(ctx, "p1", {"hello", "m1"}).error();
       },
       "POST", "/api/v1/projects/p1/maintain-chats", "",
       R"({"autoStart":true,"initialMessage":"hello","modelId":"m1"})"},
      {"scan, bare", [&] { return client->CreateScan(ctx, "p1", {}).error(); }, "POST",
       "/api/v1/projects/p1/issue-scans", "", "{}"},
      {"scan, full",
       [&] {
         // The order is rule ids, target count, model, commit and prompt. The bare row before it
         // expects {} and not an empty body, so a request without options still carries a JSON
         // object.
         return client->CreateScan(ctx, "p1", {{"r1"}, 5, "m1", "abc", "perf"}).error();
       },
       "POST", "/api/v1/projects/p1/issue-scans", "",
       R"({"ruleIds":["r1"],"targetIssueCount":5,"modelId":"m1","commitSha":"abc","userPrompt":"perf"})"},
      {"scans, defaults", [&] { return client->ListScans(ctx, "p1", "", 0, 0).error(); }, "GET",
       "/api/v1/projects/p1/issue-scans", "page=1&perPage=10", ""},
      {"scans, origin", [&] { return client->ListScans(ctx, "p1", "manual", 2, 0).error(); }, "GET",
       "/api/v1/projects/p1/issue-scans", "origin=manual&page=2&perPage=10", ""},
      {"sync, all", [&] { return client->SyncIssues(ctx, "p1", {}).error(); }, "POST",
       "/api/v1/projects/p1/issue-syncs", "", "{}"},
      {"sync, some", [&] { return client->SyncIssues(ctx, "p1", {"i1"}).error(); }, "POST",
       "/api/v1/projects/p1/issue-syncs", "", R"({"issueIds":["i1"]})"},
      {"syncs", [&] { return client->ListSyncs(ctx, "p1", 0, 0).error(); }, "GET",
       "/api/v1/projects/p1/issue-syncs", "page=1&perPage=10", ""},
      {"rules", [&] { return client->ListRules(ctx, "p1", 0, 0).error(); }, "GET",
       "/api/v1/projects/p1/rules", "page=1&perPage=10", ""},
      {"default rules", [&] { return client->ListDefaultRules(ctx, 0, 0).error(); }, "GET",
       "/api/v1/default-rules", "page=1&perPage=50", ""},
      {"rule from markdown",
       [&] { return client->CreateRuleFromMarkdown(ctx, "p1", "# Rule").error(); }, "POST",
       "/api/v1/projects/p1/rules/markdown", "", R"({"mdDescription":"# Rule"})"},
      {"rule name, empty", [&] { return client->UpdateRuleName(ctx, "p1", "r1", "").error(); },
       "PATCH", "/api/v1/projects/p1/rules/r1", "", R"({"name":""})"},
      {"rule markdown",
       [&] { return client->UpdateRuleFromMarkdown(ctx, "p1", "r1", "# New").error(); }, "PATCH",
       "/api/v1/projects/p1/rules/r1/markdown", "", R"({"mdDescription":"# New"})"},
      {"import, all", [&] { return client->ImportDefaultRules(ctx, "p1", {}).error(); }, "POST",
       "/api/v1/projects/p1/rules/import-defaults", "", "{}"},
      {"import, some", [&] { return client->ImportDefaultRules(ctx, "p1", {"d1"}).error(); },
       "POST", "/api/v1/projects/p1/rules/import-defaults", "", R"({"defaultRuleIds":["d1"]})"},
  };
  // Must stay in this scope, because the lambdas in the table refer to locals of this test.
  CheckShapes(cases);
}

// Every operation puts its own words before the status, and these texts are compared literally.
// Some name the object, such as the issue and the lane of a move, and others, such as getting an
// issue or deleting a rule, do not, so a change of wording has to be made here as well.
TEST_F(BackendTest, MaintainErrorTexts) {
  // A row gives the method and route that are to fail, the call that uses them and the text
  // expected from it.
  const std::vector<Failure> cases = {
      {"GET", "/api/v1/projects/p1/issues",
       [&] { return client->ListIssues(ctx, "p1", {}).error(); },
       "failed to list issues: 403 Forbidden"},
      {"GET", "/api/v1/issues/i1", [&] { return client->GetIssue(ctx, "i1").error(); },
       "failed to get issue: 403 Forbidden"},
      {"POST", "/api/v1/issues/i1/transitions",
       [&] { return client->TransitionIssue(ctx, "i1", "done", "").error(); },
       "failed to move issue i1 to done: 403 Forbidden"},
      {"GET", "/api/v1/issues/i1/transitions",
       [&] { return client->ListIssueTransitions(ctx, "i1", 0, 0).error(); },
       "failed to list transitions for issue i1: 403 Forbidden"},
      {"GET", "/api/v1/issues/i1/fix-runs",
       [&] { return client->ListIssueFixRuns(ctx, "i1").error(); },
       "failed to list fix runs: 403 Forbidden"},
      {"GET", "/api/v1/projects/p1/issue-scans/s1",
       [&] { return client->GetScan(ctx, "p1", "s1").error(); },
       "failed to fetch scan s1: 403 Forbidden"},
      {"POST", "/api/v1/projects/p1/issue-scans/s1/cancel",
       [&] { return client->CancelScan(ctx, "p1", "s1").error(); },
       "failed to cancel scan s1: 403 Forbidden"},
      {"GET", "/api/v1/projects/p1/rules/r1",
       [&] { return client->GetRule(ctx, "p1", "r1").error(); },
       "failed to get rule r1: 403 Forbidden"},
      {"DELETE", "/api/v1/projects/p1/rules/r1",
       [&] { return client->DeleteRule(ctx, "p1", "r1").error(); },
       "failed to delete rule: 403 Forbidden"},
      {"POST", "/api/v1/projects/p1/rules/import-defaults",
       [&] { return client->ImportDefaultRules(ctx, "p1", {}).error(); },
       "failed to import default rules: 403 Forbidden"},
  };
  CheckFailures(cases, 403, R"({"detail":"not yours"})");

  // A 404 of a single scan or its cancel: not found, without the service's body.
  Answer("GET", "/api/v1/projects/p1/issue-scans/s1", 404, R"({"detail":"Not Found"})");
  // A 404 can mean an unknown scan or a deployment without this route, so the message names both
  // possibilities and offers another command. It replaces the usual prefix and status text seen in
  // the table above.
  auto err = client->GetScan(ctx, "p1", "s1").error();
  EXPECT_EQ(err.Text(),
            "not found: scan s1 - or this deployment does not serve single-scan reads yet, in "
            "which case use 'maintain scans list'");
  // The text is meant for people; code recognises the case through ErrNotFound, which must
  // therefore remain in the error chain whatever the wording.
  EXPECT_TRUE(lib::base::Is(err, ErrNotFound));
  Answer("POST", "/api/v1/projects/p1/issue-scans/s1/cancel", 404, R"({"detail":"Not Found"})");
  err = client->CancelScan(ctx, "p1", "s1").error();
  EXPECT_EQ(err.Text(),
            "not found: scan s1 - or this deployment does not serve cancel-by-scan yet, in which "
            "case cancel its chat");
  EXPECT_TRUE(lib::base::Is(err, ErrNotFound));
}

// Covers two things about scans: how targetMet in the reply decides which results are shown, and
// that a cancel answered with 503 is sent again.
TEST_F(BackendTest, ScanOutcomeAndCancelRetry) {
  // The argument is pasted between ruleIds and createdAt, so it must be empty or a complete member
  // with its trailing comma; otherwise the reply is not valid JSON.
  auto scan = [](const std::string& targetMet) {
    return R"({"id":"s1","projectId":"p1","origin":"user","status":"done","issuesFound":5,)"
           R"("targetIssueCount":null,"chatId":null,"ruleIds":["r1"],)" +
           targetMet + R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})";
  };
  // What counts is whether targetMet is present, not only its value. Without the member,
  // issuesFound is withheld although the reply says 5. With null, issuesFound appears but
  // targetMet does not. With false, both appear, so false is not taken for a missing value.
  struct Case {
    std::string member;
    std::string tail;
  } cases[] = {
      {"", R"("ruleIds":["r1"],"createdAt")"},
      {R"("targetMet":null,)", R"("ruleIds":["r1"],"issuesFound":5,"createdAt")"},
      {R"("targetMet":false,)",
       R"("ruleIds":["r1"],"issuesFound":5,"targetMet":false,"createdAt")"},
  };
  for (const Case& c : cases) {
    Answer("GET", "/api/v1/projects/p1/issue-scans/s1", 200, scan(c.member));
    auto s = client->GetScan(ctx, "p1", "s1");
    ASSERT_TRUE(s.ok()) << s.error().Text();
    // The expected piece runs from ruleIds to the createdAt key without a gap, so it also proves
    // that no further member, such as an unwanted issuesFound, stands between them.
    EXPECT_TRUE(lib::base::Contains(JSONOf(*s), c.tail)) << JSONOf(*s);
  }

  // Two replies are queued on the same route and used in order: the first attempt meets the 503,
  // the second gets the scan.
  Answer("POST", "/api/v1/projects/p1/issue-scans/s1/cancel", 503, "{}");
  Answer("POST", "/api/v1/projects/p1/issue-scans/s1/cancel", 200, scan(""));
  auto cancelled = client->CancelScan(ctx, "p1", "s1");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().Text();
  EXPECT_EQ(cancelled->ID, "s1");
  // A successful result alone would not show how it came about; the count of two requests proves
  // that the POST was repeated once and no more.
  EXPECT_EQ(Sent("POST", "/api/v1/projects/p1/issue-scans/s1/cancel").size(), 2u);
}

// Feeds service replies through four calls and compares the output text, to fix which members are
// dropped, flattened or unwrapped on the way.
TEST_F(BackendTest, RulesSyncsAndFixRunsConvert) {
  Answer("GET", "/api/v1/default-rules", 200,
         R"({"docs":[{"id":"d1","name":"No globals","description":"Avoid them","category":"style",)"
         R"("markdown":"# No globals"},{"id":"d2","name":"T","description":"","category":"c",)"
         R"("tags":["a"],"markdown":""}],"page":1,"totalPages":1,"totalDocs":2,)"
         R"("hasNextPage":false,"hasPrevPage":false})");
  auto defaults = client->ListDefaultRules(ctx, 0, 0);
  ASSERT_TRUE(defaults.ok());
  // The list leaves out markdown even where it has text, as for d1. For d2 the empty description
  // goes too, while tags are shown only for the entry that has them.
  EXPECT_EQ(JSONOf(*defaults),
            R"({"docs":[{"id":"d1","name":"No globals","description":"Avoid them",)"
            R"("category":"style"},{"id":"d2","name":"T","category":"c","tags":["a"]}],)"
            R"("page":1,"totalPages":1,"totalDocs":2,"hasNextPage":false,"hasPrevPage":false})");

  Answer("GET", "/api/v1/projects/p1/rules/r1", 200,
         R"({"id":"r1","projectId":"p1","displayId":"RUL-1","name":"N","markdown":"# N",)"
         R"("metadata":{"isNew":true,"isDraft":false},"createdAt":"2026-03-01T10:00:00Z",)"
         R"("updatedAt":"2026-03-01T10:00:00Z"})");
  // The flags move out of metadata to the top level. isNew is true and shown, isDraft is false and
  // omitted, so for these two a missing member means false.
  EXPECT_EQ(
      JSONOf(*client->GetRule(ctx, "p1", "r1")),
      R"({"id":"r1","displayId":"RUL-1","projectId":"p1","name":"N","markdown":"# N",)"
      R"("isNew":true,"createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"})");

  Answer("GET", "/api/v1/issues/i1/fix-runs", 200,
         R"({"runs":[{"id":"f1","displayId":"FIX-1","issueId":"i1","fixStatus":"running",)"
         R"("kind":"agent","isActive":false,"changesetId":null,"chatId":"c1",)"
         R"("createdAt":"2026-03-01T10:00:00Z","updatedAt":"2026-03-01T10:00:00Z"}]})");
  auto runs = client->ListIssueFixRuns(ctx, "i1");
  ASSERT_TRUE(runs.ok());
  // The runs envelope is removed and a bare array remains. The null changesetId disappears but
  // isActive stays although it is false, unlike the flags of a rule.
  EXPECT_EQ(JSONOf(*runs),
            R"([{"id":"f1","displayId":"FIX-1","issueId":"i1","fixStatus":"running",)"
            R"("isActive":false,"kind":"agent","chatId":"c1","createdAt":"2026-03-01T10:00:00Z",)"
            R"("updatedAt":"2026-03-01T10:00:00Z"}])");

  Answer("GET", "/api/v1/issues/i1/transitions", 200,
         R"({"transitions":[{"id":"t1","fromLane":"triage","toLane":"todo","source":"manual",)"
         R"("createdAt":"2026-03-01T10:00:00+01:00"}],"page":1,"perPage":50,"total":1})");
  // The envelope is kept here, unlike that of the fix runs. The offset is applied to the time:
  // 10:00 at +01:00 becomes 09:00Z.
  EXPECT_EQ(JSONOf(*client->ListIssueTransitions(ctx, "i1", 0, 0)),
            R"({"transitions":[{"id":"t1","fromLane":"triage","toLane":"todo","source":"manual",)"
            R"("createdAt":"2026-03-01T09:00:00Z"}],"page":1,"perPage":50,"total":1})");
}

// A reference takes one of two ways. A UUID, whether upper case, in braces or without hyphens, is
// rewritten to the lower case hyphenated form without a request, so it needs no project. A display
// id is looked up in the project. For ISS-007 the single issue returned is accepted although its
// display id is written ISS-7.
TEST_F(BackendTest, ResolveIssueID) {
  const std::string route = "/api/v1/projects/p1/issues";
  struct Case {
    std::string project, ref;
    std::string page;  // the answer of the look-up; empty: no request expected
    std::string id, error;
  } cases[] = {
      {"", " 6BA7B810-9DAD-11D1-80B4-00C04FD430C8 ", "", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       ""},
      {"", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       ""},
      {"", "6ba7b8109dad11d180b400c04fd430c8", "", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
      {"p1", " iss-42 ", IssuePage({Issue("i42", "ISS-42")}), "i42", ""},
      {"p1", "ISS-007", IssuePage({Issue("i7", "ISS-7")}), "i7", ""},
      {"p1", "ISS-42x", "", "",
       R"("ISS-42x" is neither an issue UUID nor a display id like ISS-143)"},
      {"p1", "XYZ-1", "", "", R"("XYZ-1" is neither an issue UUID nor a display id like ISS-143)"},
      {"p1", "FIX-3", "", "", "FIX-3 is a fix run id, not an issue id"},
      {"p1", "rule-3", "", "", "rule-3 is a rule id, not an issue id"},
      {"  ", "ISS-9", "", "", "resolving ISS-9 needs a project: pass -p <project-id-or-name>"},
      {"p1", "ISS-9", IssuePage({}), "", "not found: no issue ISS-9 in this project"},
      {"p1", "ISS-9", IssuePage({Issue("a", "ISS-9"), Issue("b", "ISS-9")}), "",
       "ISS-9 matched 2 issues; use the UUID"},
  };
  for (const Case& c : cases) {
    // Forgets the requests of earlier rows, since the count further down must cover this row only.
    srv->ClearRequests();
    if (!c.page.empty()) Answer("GET", route, 200, c.page);
    auto id = client->ResolveIssueID(ctx, c.project, c.ref);
    if (c.error.empty()) {
      ASSERT_TRUE(id.ok()) << c.ref << ": " << id.error().Text();
      EXPECT_EQ(*id, c.id) << c.ref;
    } else {
      ASSERT_FALSE(id.ok()) << c.ref;
      EXPECT_EQ(id.error().Text(), c.error);
    }
    auto sent = Sent("GET", route);
    // References that are UUIDs, malformed, of the wrong kind or without a project must be settled
    // before any request goes out; the others cost exactly one.
    ASSERT_EQ(sent.size(), c.page.empty() ? 0u : 1u) << c.ref;
    if (!sent.empty()) {
      auto [kind, canonical] = ParseDisplayID(c.ref);
      // The filter carries the canonical id, so " iss-42 " is sent as ISS-42. Two entries are
      // enough to tell one match from several, which is why no larger page is requested.
      EXPECT_EQ(sent[0].query, "displayId=" + canonical + "&page=1&perPage=2");
    }
  }
  // The failure is wrapped twice, by the look-up and by the listing, and both prefixes show in the
  // text. The status must still be found through both layers.
  Answer("GET", route, 401, R"({"detail":"bad key"})");
  auto failed = client->ResolveIssueID(ctx, "p1", "ISS-1");
  EXPECT_EQ(failed.error().Text(),
            "failed to look up ISS-1: failed to list issues: 401 Unauthorized");
  EXPECT_EQ(APIStatusCode(failed.error()), 401);
  srv->ClearRequests();
  Answer("GET", route, 200, IssuePage({}));
  // Here the service answered 200 with an empty page, so ErrNotFound also stands for a look-up
  // without a match and not just for a 404.
  EXPECT_TRUE(lib::base::Is(client->ResolveIssueID(ctx, "p1", "ISS-1").error(), ErrNotFound));

  // Several references: in order, the first failure alone.
  srv->ClearRequests();
  // The replies are used in the order of the references: ISS-1 is found, ISS-2 gets the empty
  // page. The error names ISS-2 alone, and the id already resolved is not returned.
  Answer("GET", route, 200, IssuePage({Issue("i1", "ISS-1")}));
  Answer("GET", route, 200, IssuePage({}));
  auto ids = client->ResolveIssueIDs(ctx, "p1",
                                     {"ISS-1", "ISS-2", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"});
  EXPECT_EQ(ids.error().Text(), "not found: no issue ISS-2 in this project");
  // Mixes a looked-up reference with a UUID that needs no request; one reply is enough, and the
  // result keeps the order of the input.
  Answer("GET", route, 200, IssuePage({Issue("i1", "ISS-1")}));
  ids = client->ResolveIssueIDs(ctx, "p1", {"ISS-1", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"});
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::string>{"i1", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}));
  // The fallback {"x"} is not empty, so the check fails if the call does. An empty list must
  // therefore succeed and give an empty list.
  EXPECT_TRUE(client->ResolveIssueIDs(ctx, "p1", {}).value_or({"x"}).empty());
}

// page and more are set by the caller, independent of the rules, so a test can build a page that
// contradicts itself. totalPages and totalDocs are fixed at 3 and 250 whatever the page holds.
std::string RulePage(const std::vector<std::pair<std::string, std::string>>& rules, int page,
                     bool more) {
  std::vector<std::string> docs;
  for (const auto& [id, display] : rules) {
    docs.push_back(lib::base::Sprintf(
        R"({"id":%q,"projectId":"p1","displayId":%q,"name":"N","markdown":"","metadata":)"
        R"({"isNew":false,"isDraft":false},"createdAt":"2026-03-01T10:00:00Z",)"
        R"("updatedAt":"2026-03-01T10:00:00Z"})",
        id, display));
  }
  return lib::base::Sprintf(
      R"({"docs":[%s],"page":%d,"totalPages":3,"totalDocs":250,"hasNextPage":%v,"hasPrevPage":false})",
      lib::base::Join(docs, ","), page, more);
}

// Rules are searched by reading page after page and comparing display ids on this side, whereas
// issues are filtered by the service. The test fixes where that walk stops and which rule wins.
TEST_F(BackendTest, ResolveRuleID) {
  const std::string route = "/api/v1/projects/p1/rules";
  // Found on the third page, compared ignoring case.
  Answer("GET", route, 200, RulePage({{"a", "RUL-1"}}, 1, true));
  Answer("GET", route, 200, RulePage({{"b", "RUL-2"}}, 2, true));
  // Both entries equal RUL-7 when case is ignored. The first one, c, is taken, and there is no
  // complaint about several matches as there is for issues.
  Answer("GET", route, 200, RulePage({{"c", "rul-7"}, {"d", "RUL-7"}}, 3, false));
  auto id = client->ResolveRuleID(ctx, "p1", "Rule-7");
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, "c");
  auto sent = Sent("GET", route);
  // Three requests for three pages: hasNextPage led past the first two, and nothing is fetched
  // after the match.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].query, "page=1&perPage=100");
  EXPECT_EQ(sent[2].query, "page=3&perPage=100");

  // The number of pages is also the number of requests expected. A UUID is trimmed but keeps its
  // upper case here, unlike an issue UUID. RUL-007 does not find RUL-7, since the digits are
  // compared as text.
  struct Case {
    std::string ref;
    std::vector<std::string> pages;
    std::string id, error;
  } cases[] = {
      {" 6BA7B810-9DAD-11D1-80B4-00C04FD430C8 ", {}, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", ""},
      {"RUL-007",
       {RulePage({{"a", "RUL-7"}}, 1, false)},
       "",
       "not found: no rule RUL-007 in this project"},
      // a page that promises more but holds nothing ends the search
      {"RUL-7", {RulePage({}, 1, true)}, "", "not found: no rule RUL-7 in this project"},
      {"ISS-9", {}, "", "ISS-9 is a issue id, not a rule id"},
      {"FIX-9", {}, "", "FIX-9 is a fix run id, not a rule id"},
      {"rules", {}, "", R"("rules" is neither a rule UUID nor a display id like RUL-7)"},
  };
  for (const Case& c : cases) {
    srv->ClearRequests();
    for (const std::string& p : c.pages) Answer("GET", route, 200, p);
    auto got = client->ResolveRuleID(ctx, "p1", c.ref);
    if (c.error.empty()) {
      // On failure value_or gives an empty text, which differs from the expected id, so the row
      // fails without reading a missing value.
      EXPECT_EQ(got.value_or(""), c.id) << c.ref;
    } else {
      EXPECT_EQ(got.error().Text(), c.error) << c.ref;
    }
    // For the empty page that announces more, a count of one shows that the walk ended there; for
    // refused references and the UUID the count is zero.
    EXPECT_EQ(Sent("GET", route).size(), c.pages.size()) << c.ref;
  }
  // A failing page ends the search with an error that names the reference, so an outage is not
  // reported as a rule that does not exist.
  Answer("GET", route, 500, R"({"detail":"down"})");
  auto failed = client->ResolveRuleID(ctx, "p1", "RUL-1");
  EXPECT_EQ(failed.error().Text(),
            "failed to look up RUL-1: failed to list rules: 500 Internal Server Error");
}

}  // namespace
}  // namespace corvane
