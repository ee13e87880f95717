// Tests of the `maintain` issue, rule, scan and sync commands and the shared
// rendering.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/cliio/cliio.h"
#include "internal/commands/maintain/commands.h"
#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::maintain {
namespace {

using nlohmann::json;
using testing::BackendPath;
namespace data = fake::data;

const std::string kFastjson = data::kProjectFastjson;
// The path alone: the fake logs the query apart from it, so RequestsTo finds the requests for all
// pages under this one name.
const std::string kIssues = BackendPath("/api/v1/projects/" + kFastjson + "/issues");
const std::string kRules = BackendPath("/api/v1/projects/" + kFastjson + "/rules");
// The commands turn a display id such as ISS-1 into the UUID before they ask for the issue, so the
// tests pass the UUID here even when the command line had the display id.
std::string IssuePath(const std::string& id) {
  return BackendPath("/api/v1/issues/" + id);
}

// ---- the pure pieces

TEST(MaintainHelpers, ValidateChoiceAgainstEachTable) {
  // Checks the tables the commands themselves use. The match is exact, so "Done" and "Critical"
  // are refused although their lower-case forms are listed, and an empty value is refused like any
  // other that is not in the table.
  struct Row {
    const char* flag;
    // Points at the command's own table, so a value added or reordered there shows up in the error
    // text below.
    const std::vector<std::string>* table;
    std::string value;
    std::string err;  // empty: accepted
  } rows[] = {
      {"--lane", &boardLanes, "done", ""},
      {"--to", &boardLanes, "Done", "--to must be one of: untriaged, triaged, in_progress, done"},
      {"--severity", &issueSeverities, "Critical",
       "--severity must be one of: critical, high, medium, low, info"},
      {"--size", &issueFixSizes, "huge", "--size must be one of: small, medium, large"},
      {"--complexity", &fixComplexities, "large", ""},
      {"--target", &issuePromptTargets, "cloud", "--target must be one of: local_agent, platform"},
      {"--origin", &scanOrigins, "manual", ""},
      {"--source", &transitionSources, "", "--source must be one of: manual, local_agent"},
  };
  for (const Row& r : rows) {
    lib::base::Status s = kit::ValidateChoice(r.flag, r.value, *r.table);
    // Compares the whole message, in which the choices stand in table order. An accepted value
    // gives an empty string and matches an empty `err`.
    EXPECT_EQ(s.ok() ? std::string() : s.error().Text(), r.err) << r.flag << " " << r.value;
  }
}

TEST(MaintainHelpers, GlyphsAndSeverities) {
  struct Row {
    // `status` also holds the severity in the second table.
    std::string status, want;
  } glyphs[] = {{"done", cliio::SuccessStyle.Render("✓")},
                {"failed", cliio::ErrorStyle.Render("✗")},
                {"in_progress", cliio::WarningStyle.Render("●")},
                {"cancelled", cliio::MutedStyle.Render("○")},
                {"", cliio::MutedStyle.Render("○")}};
  // The last row is an empty status: it gets the same muted circle as a cancelled run, so a
  // missing value still prints something.
  for (const Row& r : glyphs) EXPECT_EQ(runStatusGlyph(r.status), r.want) << r.status;
  Row severities[] = {{"critical", cliio::ErrorStyle.Render("critical")},
                      {"high", cliio::ErrorStyle.Render("high")},
                      {"medium", cliio::WarningStyle.Render("medium")},
                      {"info", cliio::MutedStyle.Render("info")},
                      {"High", cliio::ValueStyle.Render("High")}};
  // A severity is matched by its exact spelling. "High" is not "high", so it is shown as a plain
  // value and not as an error.
  for (const Row& r : severities) EXPECT_EQ(severityGlyph(r.status), r.want) << r.status;
}

TEST(MaintainHelpers, PageFooter) {
  // A single page prints no footer at all. Page 2 of 5 with more to come names page 3 as the next
  // one, and the last page gives its position without a hint.
  struct Row {
    int64_t page, total;
    bool next;
    std::string want;
  } rows[] = {{1, 1, false, ""},
              {2, 5, true, "Page 2 of 5\nUse --page 3 (or --all) to see more\n"},
              {5, 5, false, "Page 5 of 5\n"}};
  for (const Row& r : rows) {
    std::ostringstream out, err;
    // The streams point at locals of this loop, so the old ones have to be put back before the end
    // of the round.
    auto old = cliio::SetStreams({&out, &err, 0});
    printPageFooter(r.page, r.total, r.next);
    cliio::SetStreams(old);
    EXPECT_EQ(out.str(), r.want);
  }
}

// ---- commands against the fake deployment

class MaintainTest : public testing::CommandTest {
 protected:
  // Parses the whole of stdout, so progress text or a second document mixed into it makes the
  // parse throw and the test fail.
  json JSONOf(const testing::RunResult& r) { return json::parse(r.out); }
};

// One command takes an exact number of arguments and the other a minimum, and each has its own
// wording.
TEST_F(MaintainTest, ArgumentCountsAreCheckedBeforeAnyRequest) {
  auto r = Run({"maintain", "issues", "get", "a", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("accepts 1 arg(s), received 2"), std::string::npos) << r;
  r = Run({"maintain", "issues", "confirm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("requires at least 1 arg(s), only received 0"), std::string::npos) << r;
  // The star counts requests of any method, so this shows that the surplus arguments were refused
  // before the issue was looked up.
  EXPECT_EQ(Fake().Count("*", IssuePath("a")), 0u);
}

// Shows which forms of an issue id are understood. Display ids match in either case and need a
// project, while a UUID is used as it is: the third row passes with a project that does not exist.
TEST_F(MaintainTest, IssueReferencesResolve) {
  struct Row {
    std::vector<std::string> args;
    // An id that is well formed but unknown gives 4, like a 404 from the service; one that cannot
    // be used at all gives 1.
    int code;
    // Parts of stdout and stderr. An empty one is found in any text, so it checks nothing.
    std::string inOut, inErr;
  } rows[] = {
      {{"ISS-1", "-p", "fastjson"}, 0, "Issue ISS-1\n", "Resolving project..."},
      {{"iss-1", "-p", "fastjson"}, 0, "Issue ISS-1\n", ""},
      {{std::string(data::kIssueLexerID), "-p", "no-such-project"}, 0, "Issue ISS-1\n", ""},
      {{"ISS-1"}, 1, "", "resolving ISS-1 needs a project: pass -p <project-id-or-name>"},
      {{"ISS-99", "-p", "fastjson"}, 4, "", "no issue ISS-99 in this project"},
      {{"RULE-1", "-p", "fastjson"}, 1, "", "is a rule id, not an issue id"},
      {{"nonsense", "-p", "fastjson"},
       1,
       "",
       "\"nonsense\" is neither an issue UUID nor a display id like ISS-143"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"maintain", "issues", "get"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, row.code) << r;
    EXPECT_NE(r.out.find(row.inOut), std::string::npos) << r;
    EXPECT_NE(r.err.find(row.inErr), std::string::npos) << r;
  }
}

// --rule takes the display id RUL-1, but the request must carry the rule's own id, so the command
// looks it up before it lists.
TEST_F(MaintainTest, ListSendsFiltersAndPrintsIssues) {
  auto r = Run({"maintain", "issues", "list", "-p", "fastjson", "--rule", "RUL-1", "--severity",
                "high", "--sort", "severity", "--lane", "untriaged"});
  ASSERT_EQ(r.code, 0) << r;
  auto reqs = RequestsTo("GET", kIssues);
  ASSERT_EQ(reqs.size(), 1u);
  // Compared whole, which also pins the defaults: page=1, perPage=20, sortOrder=desc and
  // status=open were not given on the command line.
  EXPECT_EQ(reqs[0].query,
            "lane=untriaged&page=1&perPage=20&ruleId=" + std::string(data::kRuleBufferReadsID) +
                "&severity=high&sort=severity&sortOrder=desc&status=open");
  // The header, the blank line and the first lines of the entry are matched as one piece, so a
  // change in spacing fails here too.
  EXPECT_NE(r.out.find("Issues (1 total)\n\nhigh ISS-1  Out-of-bounds read in the number lexer\n"
                       "  status=open lane=untriaged"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" src/number.c:6\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RUL-1: No unchecked buffer reads"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Fetching issues..."), std::string::npos);
}

// An empty --status differs from leaving the flag out: without the flag the list asks for open
// issues, and with an empty value it asks for no status.
TEST_F(MaintainTest, ListStatusAndPagingRules) {
  auto r = Run({"maintain", "issues", "list", "-p", "fastjson", "--status", "", "--order", "asc"});
  ASSERT_EQ(r.code, 0) << r;
  auto q = RequestsTo("GET", kIssues).at(0);
  EXPECT_EQ(q.Param("status"), "");
  EXPECT_EQ(q.Param("sortOrder"), "asc");
  // --order is passed on even when there is no --sort to go with it.
  EXPECT_EQ(q.Param("sort"), "");

  // Bad values must be refused before a request is sent. A page of 0 is an error even next to
  // --all, which does not use the page number.
  struct Row {
    std::vector<std::string> flags;
    std::string err;
  } refusals[] = {
      {{"--status", "archived"}, "--status must be one of: open, closed, all"},
      {{"--lane", "todo"}, "--lane must be one of: untriaged, triaged, in_progress, done"},
      {{"--all", "--page", "0"}, "--page must be 1 or more, got 0"},
  };
  for (const Row& row : refusals) {
    std::vector<std::string> args = {"maintain", "issues", "list", "-p", "fastjson"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto bad = Run(args);
    EXPECT_EQ(bad.code, 1) << bad;
    EXPECT_NE(bad.err.find(row.err), std::string::npos) << bad;
  }
  // Still the one request of the first run, so none of the refusals reached the service.
  EXPECT_EQ(RequestsTo("GET", kIssues).size(), 1u);
}

// Fetches all pages and prints them as if they were one. The --page 3 on the command line has no
// effect, because --all starts at page 1.
TEST_F(MaintainTest, ListAllAggregatesAsOnePage) {
  auto r = Run({"--output-format", "json", "maintain", "issues", "list", "-p", "fastjson",
                "--status", "all", "--all", "--per-page", "2", "--page", "3"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = JSONOf(r);
  // Five issues at two per page make three requests, of 2, 2 and 1.
  EXPECT_EQ(doc["docs"].size(), 5u);
  // The merged document describes itself as page 1 of 1 with nothing after it, so a script that
  // follows hasNextPage stops here.
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["hasNextPage"], false);
  auto reqs = RequestsTo("GET", kIssues);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Param("page"), "1");
  EXPECT_EQ(reqs[2].Param("page"), "3");
  EXPECT_NE(r.err.find("Fetching page 3..."), std::string::npos);
}

TEST_F(MaintainTest, GetShowsTheIssueInFull) {
  auto r = Run({"maintain", "issues", "get", "ISS-4", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  // Builds one line of the table. The blanks fill the label up to 19 characters, so "ID" gets 17
  // and "Severity" 11 and the values line up. A label longer than 19 would make the unsigned
  // subtraction wrap round, so none may be added here.
  auto row = [](const std::string& label, const std::string& value) {
    return "  " + label + ":" + std::string(19 - label.size(), ' ') + " " + value + "\n";
  };
  // ISS-4 has a value in each of these fields. The link to the web page is built from the UUID,
  // not from the display id the user typed.
  for (const std::string& want :
       {row("ID", data::kIssueDoneID), row("Display ID", "ISS-4"), row("Severity", "high"),
        row("Lane", "done"), row("Completed By", "fix agent"),
        row("Location", "src/string.c:77-89"), row("Rule", "RUL-1: No unchecked buffer reads"),
        row("PR", "https://git.example.com/ada/fastjson/pull/42"),
        row("Web UI", Fake().BaseURL() + "/projects/" + kFastjson + "/maintain/issues/id/" +
                          data::kIssueDoneID)}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << r.out;
  }
  // The rule look-up stops at the page holding the rule.
  EXPECT_EQ(RequestsTo("GET", kRules).at(0).Param("perPage"), "100");

  // A UUID needs no -p. In JSON mode the fields of the issue, affordances included, come through
  // under the service's names.
  r = Run({"--output-format", "json", "maintain", "issues", "get", data::kIssueDoneID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(JSONOf(r)["displayId"], "ISS-4");
  EXPECT_TRUE(JSONOf(r)["affordances"].contains("canFix"));
}

// A rule that is not found may be called removed only if the whole list of rules was read. The
// first run reads it and says so; in the second the list fails, so the bare id is shown with a
// note.
TEST_F(MaintainTest, DeletedRuleLabelDependsOnCompleteness) {
  // The ruleId "gone" is in none of the fake's rules. The confidence of 0.875 is 87.5 percent and
  // must be printed rounded, as 88%.
  json issue = {{"id", data::kIssueLexerID}, {"displayId", "ISS-1"}, {"projectId", kFastjson},
                {"ruleId", "gone"},          {"name", "n"},          {"severity", "low"},
                {"status", "open"},          {"confidence", 0.875}};
  Fake().Enqueue("GET", IssuePath(data::kIssueLexerID), fake::Answer::JSON(200, issue.dump()));
  auto r = Run({"maintain", "issues", "get", data::kIssueLexerID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Rule removed (gone)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 88%\n"), std::string::npos) << r.out;

  // The first copy was used up by the first run, so the issue has to be queued again.
  Fake().Enqueue("GET", IssuePath(data::kIssueLexerID), fake::Answer::JSON(200, issue.dump()));
  Fake().Enqueue("GET", kRules, fake::Answer::JSON(500, R"({"detail":"down"})"));
  r = Run({"maintain", "issues", "get", data::kIssueLexerID});
  // Failing to read the rules costs only the name, so the command still succeeds.
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find(" gone\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Note: showing rule IDs, not names ("), std::string::npos) << r.err;
}

// ---- triage and lanes

TEST_F(MaintainTest, TriageAndLaneMovesOverTheBoard) {
  // The display id and the UUID name the same issue. Duplicates are dropped after the ids are
  // resolved, so there is one PATCH and one line of output.
  auto r = Run({"maintain", "issues", "confirm", "ISS-1", data::kIssueLexerID, "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "ISS-1 confirmed\n");
  auto patches = RequestsTo("PATCH", IssuePath(data::kIssueLexerID));
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(json::parse(patches[0].body), json({{"validity", "true_positive"}}));

  // The fake keeps the lane between runs, so the moves build on each other and the order of the
  // lanes matters.
  for (const char* lane : {"triaged", "in_progress", "done"}) {
    r = Run({"maintain", "issues", "transition", "ISS-1", "-p", "fastjson", "--to", lane});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, std::string("ISS-1 moved to ") + lane + "\n");
  }
  auto moves = RequestsTo("POST", IssuePath(data::kIssueLexerID) + "/transitions");
  ASSERT_EQ(moves.size(), 3u);
  // moves[2] is the third pass of the loop. A move made by this command is marked "manual", while
  // submit-local-fix marks its own as "local_agent".
  EXPECT_EQ(json::parse(moves[2].body), json({{"toLane", "done"}, {"source", "manual"}}));

  // Already there: the service's conflict, the lane read back, success.
  Fake().Enqueue("POST", IssuePath(data::kIssueLexerID) + "/transitions",
                 fake::Answer::JSON(409, R"({"detail":"already done"})"));
  // The loop left ISS-1 in done. The conflict alone does not tell why the move was refused, so the
  // command reads the lane again and reports success because it is the one asked for.
  r = Run({"maintain", "issues", "transition", "ISS-1", "-p", "fastjson", "--to", "done"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "ISS-1 is already in done\n");

  // A fixed issue cannot be dragged out of done.
  r = Run({"maintain", "issues", "transition", "ISS-4", "-p", "fastjson", "--to", "triaged"});
  // Here the lane that is read back is not the one asked for, so the refusal stands and the
  // command fails.
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("failed to move issue"), std::string::npos) << r.err;

  r = Run({"maintain", "issues", "transitions", data::kIssueLexerID, "--limit", "2"});
  ASSERT_EQ(r.code, 0) << r;
  // Three moves are on record, those of the loop; the one answered with 409 added none. With a
  // limit of 2, two are shown and the hint below repeats the limit, so the next page starts where
  // this one ended.
  EXPECT_NE(r.out.find("Moves (2 of 3)\n\n  untriaged → triaged  manual\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("More moves: --page 2 --limit 2\n"), std::string::npos) << r.out;
}

// The command reads each issue first and changes only those that need it. In JSON mode the
// document lists just the changed ones, and the skipped ones are named on stderr.
TEST_F(MaintainTest, ArchiveSkipsWhatIsAlreadyArchived) {
  auto r = Run({"--output-format", "json", "maintain", "issues", "archive", "ISS-5", "ISS-2", "-p",
                "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = JSONOf(r);
  // Only ISS-2 is in the document, although ISS-5 was given first.
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["displayId"], "ISS-2");
  EXPECT_EQ(doc[0]["status"], "closed");
  EXPECT_NE(r.err.find("ISS-5 is already archived, so it was left as it is."), std::string::npos);

  r = Run(
      {"--output-format", "json", "maintain", "issues", "unarchive", "ISS-1", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  // With nothing to change the output is an empty array, not empty text, so a script can still
  // parse it.
  EXPECT_EQ(JSONOf(r), json::array());
  EXPECT_NE(r.err.find("ISS-1 is not archived, so it was left as it is."), std::string::npos);
}

// The first read only saves a needless update, so what happens when it fails depends on the
// failure: after a server error the update goes ahead, and after a refusal of access it does not.
TEST_F(MaintainTest, ArchiveReadFailures) {
  Fake().Enqueue("GET", IssuePath(data::kIssueLexerID), fake::Answer::JSON(500, "{}"));
  auto r = Run({"maintain", "issues", "archive", data::kIssueLexerID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Couldn't check " + std::string(data::kIssueLexerID) +
                       " first, so updating it anyway."),
            std::string::npos);
  // The update was sent although the state of the issue is not known.
  EXPECT_EQ(RequestsTo("PATCH", IssuePath(data::kIssueLexerID)).size(), 1u);

  Fake().Enqueue("GET", IssuePath(data::kIssueKeysID), fake::Answer::JSON(403, "{}"));
  r = Run({"maintain", "issues", "archive", data::kIssueKeysID});
  // A 403 ends the command with its own exit code, 3, and the check below shows that no update was
  // tried.
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_EQ(RequestsTo("PATCH", IssuePath(data::kIssueKeysID)).size(), 0u);
}

// Three issues are updated in the order given and the second fails. The first stays changed, the
// third is not touched, and the exit code 5 comes from the 500.
TEST_F(MaintainTest, BatchStopsAtTheFirstFailure) {
  Fake().Enqueue("PATCH", IssuePath(data::kIssueKeysID), fake::Answer::JSON(500, "{}"));
  auto r = Run({"--output-format", "json", "maintain", "issues", "reset-triage", "ISS-1", "ISS-2",
                "ISS-4", "-p", "fastjson"});
  EXPECT_EQ(r.code, 5) << r;
  // In JSON mode nothing is printed to stdout after a failure, so a partial list cannot be taken
  // for a full result. What was done before it is told on stderr.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("failed to update issue ISS-2: failed to update issue: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ISS-1 triage cleared"), std::string::npos) << r.err;
  // ISS-4 comes after the failure, so no request for it may be sent.
  EXPECT_EQ(RequestsTo("PATCH", IssuePath(data::kIssueDoneID)).size(), 0u);
  EXPECT_EQ(json::parse(RequestsTo("PATCH", IssuePath(data::kIssueLexerID)).at(0).body),
            json({{"validity", "not_set"}}));
}

// The flags are checked before anything is sent. An empty --name counts as no edit, and one bad
// value refuses the whole edit even if the other flag is right, as with size large and complexity
// tiny.
TEST_F(MaintainTest, EditChecksItsFlags) {
  struct Row {
    std::vector<std::string> flags;
    int code;
    std::string err;
  } rows[] = {
      {{"--name", ""},
       1,
       "nothing to edit: pass at least one of --name, --severity, --size or --complexity"},
      {{"--severity", "Critical"},
       1,
       "--severity must be one of: critical, high, medium, low, info"},
      {{"--size", "large", "--complexity", "tiny"},
       1,
       "--complexity must be one of: small, medium, large"},
      {{"--severity", "critical", "--size", "large"}, 0, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"maintain", "issues", "edit", data::kIssueLexerID};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, row.code) << r;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r;
  }
  auto patches = RequestsTo("PATCH", IssuePath(data::kIssueLexerID));
  // Only the last of the four rows is accepted, so one PATCH in all shows that the other three
  // sent nothing.
  ASSERT_EQ(patches.size(), 1u);
  // Only the fields that were given are in the body, so the rest of the issue is left as it was.
  EXPECT_EQ(json::parse(patches[0].body), json({{"severity", "critical"}, {"sizeOfFix", "large"}}));
}

TEST_F(MaintainTest, PromptIsWrittenRaw) {
  // "cloud" is not one of the targets, so this is refused before the prompt is asked for.
  auto r = Run({"maintain", "issues", "prompt", "ISS-1", "-p", "fastjson", "--target", "cloud"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("--target must be one of: local_agent, platform"), std::string::npos);

  std::string route = BackendPath("/api/v1/projects/" + kFastjson + "/issues/prompt");
  Fake().Enqueue("POST", route,
                 fake::Answer::JSON(200, R"({"prompt":"Fix it.\n\u001b[2J","issueCount":1})"));
  r = Run({"maintain", "issues", "prompt", "ISS-1", data::kIssueLexerID, "-p", "fastjson",
           "--target", "platform"});
  ASSERT_EQ(r.code, 0) << r;
  // The prompt comes out byte for byte with one newline added at its end, where the text had none.
  // The heading goes to stderr, so stdout can be piped on as it is.
  EXPECT_EQ(r.out, "Fix it.\n\x1b[2J\n");
  EXPECT_NE(r.err.find("Prompt for 1 issue(s):"), std::string::npos);
  json sent = json::parse(RequestsTo("POST", route).at(0).body);
  // Two names for the same issue were given, and its id is sent once.
  EXPECT_EQ(sent["issueIds"], json({data::kIssueLexerID}));
  EXPECT_EQ(sent["target"], "platform");
}

// ---- rules

TEST_F(MaintainTest, RulesListAndDefaults) {
  auto r = Run({"maintain", "rules", "list", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Rules (3 total)\n\nRUL-1  No unchecked buffer reads\n"), std::string::npos)
      << r.out;
  // A page in the middle of a longer list, with a draft rule: it tests the [DRAFT] mark and the
  // footer, which the fake's own three rules do not bring up.
  json page = {{"docs",
                {{{"id", "r3"},
                  {"displayId", "RUL-3"},
                  {"name", "No raw SQL"},
                  {"metadata", {{"isDraft", true}}}}}},
               {"page", 2},
               {"totalPages", 5},
               {"totalDocs", 9},
               {"hasNextPage", true}};
  Fake().Enqueue("GET", kRules, fake::Answer::JSON(200, page.dump()));
  r = Run({"maintain", "rules", "list", "-p", "fastjson", "--page", "2"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("RUL-3  [DRAFT] No raw SQL\n    id:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Page 2 of 5\nUse --page 3 (or --all) to see more\n"), std::string::npos);
  // Default rules belong to no project, so no -p is needed.
  r = Run({"maintain", "rules", "defaults"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Default Rules (3 total)"), std::string::npos) << r.out;
  // The id is not given a line of its own in this list, unlike in the list of a project's rules.
  EXPECT_EQ(r.out.find("  id:"), std::string::npos) << r.out;
  // This entry has no displayId, so its line starts with the plain id. It also has the category
  // and the tags, which are printed together on the second line.
  json defaults = {
      {"docs",
       {{{"id", "d1"}, {"name", "No raw SQL"}, {"category", "security"}, {"tags", {"sql", "db"}}}}},
      {"page", 1},
      {"totalPages", 1},
      {"totalDocs", 1}};
  Fake().Enqueue("GET", BackendPath("/api/v1/default-rules"),
                 fake::Answer::JSON(200, defaults.dump()));
  r = Run({"maintain", "rules", "defaults"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("d1  No raw SQL\n  category=security tags=[sql db]\n\n"), std::string::npos)
      << r.out;
}

TEST_F(MaintainTest, RulesCreateUpdateDelete) {
  std::string md = WorkDir() + "/rule.md";
  { std::ofstream(md) << "# No raw SQL\n\nQueries are built with parameters.\n"; }
  auto r = Run({"--output-format", "json", "maintain", "rules", "create", "-p", "fastjson",
                "--markdown-file", md});
  ASSERT_EQ(r.code, 0) << r;
  // The file is sent unchanged, with its heading and its final newline, and the command does not
  // cut a title out of it.
  EXPECT_EQ(json::parse(RequestsTo("POST", kRules + "/markdown").at(0).body)["mdDescription"],
            "# No raw SQL\n\nQueries are built with parameters.\n");

  // An unreadable file changes nothing, not even the name.
  r = Run({"maintain", "rules", "update", "RUL-1", "-p", "fastjson", "--name", "x",
           "--markdown-file", WorkDir() + "/missing.md"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("failed to read markdown file: "), std::string::npos) << r.err;
  // The file must be read before the first request. In the other order the rule would have its new
  // name while the command reports a failure.
  EXPECT_EQ(RequestsTo("PATCH", kRules + "/" + data::kRuleBufferReadsID).size(), 0u);

  r = Run({"maintain", "rules", "update", "RUL-1", "-p", "fastjson", "--name", "Bounded reads",
           "--markdown-file", md});
  ASSERT_EQ(r.code, 0) << r;
  // The name and the text are changed by two separate requests, one to the rule and one to its
  // markdown route.
  EXPECT_EQ(RequestsTo("PATCH", kRules + "/" + data::kRuleBufferReadsID).size(), 1u);
  EXPECT_EQ(RequestsTo("PATCH", kRules + "/" + data::kRuleBufferReadsID + "/markdown").size(), 1u);
  EXPECT_NE(r.out.find("Rule updated.\n\n"), std::string::npos);

  r = Run({"--output-format", "json", "maintain", "rules", "delete", "RUL-1", "-p", "fastjson"});
  // Without --force a delete in JSON mode is not carried out and ends with exit code 7. RUL-1 is
  // still there for the next run to delete.
  EXPECT_EQ(r.code, 7) << r;
  r = Run({"--output-format", "json", "maintain", "rules", "delete", "RUL-1", "-p", "fastjson",
           "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(JSONOf(r), json({{"ruleId", data::kRuleBufferReadsID}, {"status", "deleted"}}));
}

TEST_F(MaintainTest, RulesImportDefaultsHint) {
  // A single default rule is picked by its id, and only that id is sent.
  auto r = Run({"maintain", "rules", "import-defaults", "-p", "fastjson", "--rule",
                "d3f40000-1a2b-4c3d-8e4f-000000000002"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(RequestsTo("POST", kRules + "/import-defaults").at(0).body),
            json({{"defaultRuleIds", {"d3f40000-1a2b-4c3d-8e4f-000000000002"}}}));
  EXPECT_NE(r.out.find("Imported 1 rule(s).\n"), std::string::npos) << r.out;
  // The hint uses the display id the service gave the new rule, so it can be pasted as it stands.
  // The project already had three rules, which is why this one is RUL-4.
  EXPECT_NE(
      r.out.find("Scan with them: corvane maintain scans run --project fastjson --rule RUL-4\n"),
      std::string::npos)
      << r.out;

  json created = json::array();
  // With 25 rules the hint goes past the 20 a scan accepts, so it has to name RUL-1 to RUL-20 and
  // say that there are more.
  for (int i = 1; i <= 25; ++i) {
    created.push_back({{"id", "r" + std::to_string(i)},
                       {"displayId", "RUL-" + std::to_string(i)},
                       {"name", "n"}});
  }
  Fake().Enqueue("POST", kRules + "/import-defaults",
                 fake::Answer::JSON(200, json({{"created", created}}).dump()));
  // No --rule this time. The queued answer, and not the request, decides how many rules were
  // imported.
  r = Run({"maintain", "rules", "import-defaults", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Scan with them: corvane maintain scans run --project fastjson --rule "
                       "RUL-1 --rule RUL-2 --rule"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--rule RUL-20\n  (a scan takes at most 20 rules, so the first 20 are "
                       "named; 'corvane maintain rules list' has the rest)\n"),
            std::string::npos)
      << r.out;
}

// With -o the markdown goes to the file and stdout tells about it: in JSON mode a document with
// the path and size, otherwise one line.
TEST_F(MaintainTest, RulesGetToAFile) {
  std::string out = WorkDir() + "/rule.md";
  auto r = Run({"--output-format", "json", "maintain", "rules", "get", "RUL-1", "-p", "fastjson",
                "-o", out});
  ASSERT_EQ(r.code, 0) << r;
  json doc = JSONOf(r);
  EXPECT_EQ(doc["displayId"], "RUL-1");
  EXPECT_EQ(doc["path"], out);
  std::stringstream written;
  written << std::ifstream(out).rdbuf();
  // The size reported must be the number of bytes on disk, so the file is read back whole and not
  // only searched for the name.
  EXPECT_EQ(doc["bytes"], written.str().size());
  EXPECT_NE(written.str().find("No unchecked buffer reads"), std::string::npos);

  // The file of the first run is still there, so this one must be refused; the next passes --force
  // and takes its place.
  r = Run({"maintain", "rules", "get", "RUL-1", "-p", "fastjson", "-o", out});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find(out + " already exists; pass --force to overwrite it"), std::string::npos);
  r = Run({"maintain", "rules", "get", "RUL-2", "-p", "fastjson", "-o", out, "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Rule written to " + out + "\n");

  // A symlink is never written through, even with --force.
  std::string target = WorkDir() + "/target.txt", link = WorkDir() + "/link.md";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Run both ways because --force allows replacing a file but not following a link. The target
  // must still read "keep" after each.
  for (bool force : {false, true}) {
    std::vector<std::string> args = {"maintain", "rules",    "get", "RUL-1",
                                     "-p",       "fastjson", "-o",  link};
    if (force) args.push_back("--force");
    r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    std::stringstream kept;
    kept << std::ifstream(target).rdbuf();
    EXPECT_EQ(kept.str(), "keep");
  }
}

TEST_F(MaintainTest, RulesGetForcedWritesReplaceTheFile) {
  // A hard link keeps what it held: the new file is renamed into place.
  std::string out = WorkDir() + "/rule.md", other = WorkDir() + "/other.md";
  { std::ofstream(out) << "old"; }
  // Both names now share one inode, so writing over the file in place would change other.md too.
  // "old" can survive there only if the new content went to another file.
  ASSERT_EQ(::link(out.c_str(), other.c_str()), 0);
  auto r = Run({"maintain", "rules", "get", "RUL-1", "-p", "fastjson", "-o", out, "--force"});
  ASSERT_EQ(r.code, 0) << r;
  std::stringstream linked, written;
  linked << std::ifstream(other).rdbuf();
  written << std::ifstream(out).rdbuf();
  EXPECT_EQ(linked.str(), "old");
  EXPECT_NE(written.str().find("No unchecked buffer reads"), std::string::npos);

  // A FIFO is not a file to write: refused at once, never opened.
  std::string fifo = WorkDir() + "/fifo.md";
  // Opening a FIFO for writing waits until someone reads from it, and nobody does here, so a
  // command that opened it would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  r = Run({"maintain", "rules", "get", "RUL-1", "-p", "fastjson", "-o", fifo, "--force"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("failed to write " + fifo + ": it is not a regular file"), std::string::npos)
      << r.err;
}

// ---- scans and syncs

TEST_F(MaintainTest, ScansRunRefusalsBeforeAnyRequest) {
  std::vector<std::string> args = {"maintain", "scans", "run", "-p", "fastjson"};
  // The same rule 21 times still counts as 21: the limit is on the flags as given, before any
  // duplicates could be dropped.
  for (int i = 0; i < 21; ++i) args.insert(args.end(), {"--rule", "RUL-1"});
  auto r = Run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("too many rules: 21 (max 20)"), std::string::npos) << r;
  r = Run({"maintain", "scans", "run", "-p", "fastjson", "--rule", "RUL-1", "--count", "0"});
  EXPECT_NE(r.err.find("invalid --count 0 (must be 1-100)"), std::string::npos) << r;
  // A count and no limit contradict each other, so giving both is an error and neither wins.
  r = Run({"maintain", "scans", "run", "-p", "fastjson", "--rule", "RUL-1", "--count", "3",
           "--no-limit"});
  EXPECT_EQ(r.code, 1) << r;
  // Covers all three refusals above: no scan was started by any of them.
  EXPECT_EQ(Fake().Count("POST", BackendPath("/api/v1/projects/" + kFastjson + "/issue-scans")),
            0u);
}

class MaintainWaitTest : public MaintainTest {
 protected:
  // A wait between polls passes on this clock and not in real time. It has to be declared before
  // scoped_, which installs it and must be destroyed first.
  lib::base::FakeClock clock_;
  lib::base::ScopedClock scoped_{clock_};
  const std::string kScans = BackendPath("/api/v1/projects/" + kFastjson + "/issue-scans");
  // The wait follows a scan through the list of scans, so each poll is answered with a page. Its
  // one entry has the id s1, which must match the scan the POST returned or the wait would not
  // find it.
  std::string ScansPage(const std::string& status) {
    return json({{"docs",
                  {{{"id", "s1"},
                    {"projectId", kFastjson},
                    {"status", status},
                    {"ruleIds", {"r"}},
                    {"targetIssueCount", 5}}}},
                 {"page", 1},
                 {"totalPages", 1},
                 {"totalDocs", 1}})
        .dump();
  }
};

// The scan is created as pending, seen in progress at the first poll and done at the second, which
// ends the wait.
TEST_F(MaintainWaitTest, ScanSettlesOverPolls) {
  Fake().Enqueue(
      "POST", kScans,
      fake::Answer::JSON(
          200, json({{"id", "s1"}, {"projectId", kFastjson}, {"status", "pending"}}).dump()));
  Fake().Enqueue("GET", kScans, fake::Answer::JSON(200, ScansPage("in_progress")));
  Fake().Enqueue("GET", kScans, fake::Answer::JSON(200, ScansPage("done")));
  auto r = Run({"--output-format", "json", "maintain", "scans", "run", "-p", "fastjson", "--rule",
                "RUL-1", "--rule", "RUL-1", "--focus", "  error handling  ", "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  json sent = json::parse(RequestsTo("POST", kScans).at(0).body);
  // A rule given twice is sent twice; unlike issues, rules are not reduced to one of each.
  EXPECT_EQ(sent["ruleIds"], json({data::kRuleBufferReadsID, data::kRuleBufferReadsID}));
  // No --count was given, so this is the default.
  EXPECT_EQ(sent["targetIssueCount"], 5);
  // The blanks around the --focus text are trimmed, but the one between the words stays.
  EXPECT_EQ(sent["userPrompt"], "error handling");
  json doc = JSONOf(r);
  // The document shows the scan as last polled, not the pending one the POST returned.
  EXPECT_EQ(doc["status"], "done");
  EXPECT_EQ(doc["webUrl"], Fake().BaseURL() + "/projects/" + kFastjson + "/maintain");
  EXPECT_EQ(RequestsTo("GET", kScans).at(0).query, "page=1&perPage=50");
}

TEST_F(MaintainWaitTest, ScanWaitEndsOnFailureAndTimeout) {
  Fake().Enqueue(
      "POST", kScans,
      fake::Answer::JSON(
          200, json({{"id", "s1"}, {"projectId", kFastjson}, {"status", "pending"}}).dump()));
  Fake().Enqueue("GET", kScans, fake::Answer::JSON(200, ScansPage("failed")));
  auto r = Run({"maintain", "scans", "run", "-p", "fastjson", "--rule", "RUL-1", "--wait"});
  // A failed scan ends the wait at once and makes the command fail, although each request
  // succeeded.
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("Scan s1: scan failed"), std::string::npos) << r.err;

  Fake().Enqueue(
      "POST", kScans,
      fake::Answer::JSON(
          200, json({{"id", "s1"}, {"projectId", kFastjson}, {"status", "pending"}}).dump()));
  // A standing answer and not a queued one, since the number of polls before the timeout depends
  // on the delays between them.
  Fake().Handle("GET", kScans, [&](const fake::LoggedRequest&) {
    return fake::Answer::JSON(200, ScansPage("in_progress"));
  });
  r = Run({"maintain", "scans", "run", "-p", "fastjson", "--rule", "RUL-1", "--wait", "--timeout",
           "10s"});
  // Running out of time has an exit code of its own, 6, so a script can tell it from a failed
  // scan. The message gives the last status seen.
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_NE(r.err.find(" (last seen in_progress)"), std::string::npos) << r.err;
}

TEST_F(MaintainTest, ScansListGetAndCancel) {
  auto r = Run({"maintain", "scans", "list", "-p", "fastjson", "--origin", "agentic"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find(std::string("✓ ") + data::kScanFirstID +
                       "\n  status=done rules=3 "
                       "target=5 2026-02-26T10:00:00Z"),
            std::string::npos)
      << r.out;
  // back() is the newest request, so the listing must be the last thing the command sends.
  EXPECT_EQ(Fake().Requests().back().Param("origin"), "agentic");
  r = Run({"maintain", "scans", "list", "-p", "fastjson", "--origin", "user"});
  EXPECT_NE(r.err.find("--origin must be one of: agentic, manual"), std::string::npos);

  r = Run({"maintain", "scans", "get", data::kScanFirstID, "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("  Target:"), std::string::npos) << r.out;

  std::string scan = BackendPath("/api/v1/projects/" + kFastjson + "/issue-scans/s9");
  // s9 is not one of the fake's scans; it exists only in this queued answer, which is why it is
  // queued again for the second run.
  Fake().Enqueue(
      "GET", scan,
      fake::Answer::JSON(
          200, json({{"id", "s9"}, {"projectId", kFastjson}, {"status", "done"}}).dump()));
  // Cancel reads the scan first. One that has already ended is no error: the command succeeds and
  // prints the scan as it is.
  r = Run({"--output-format", "json", "maintain", "scans", "cancel", "s9", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(JSONOf(r)["status"], "done");
  Fake().Enqueue(
      "GET", scan,
      fake::Answer::JSON(
          200, json({{"id", "s9"}, {"projectId", kFastjson}, {"status", "done"}}).dump()));
  r = Run({"maintain", "scans", "cancel", "s9", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Scan is already done; nothing to cancel.\n  Scan ID:"), std::string::npos)
      << r.out;
  // Both runs together sent no cancel request.
  EXPECT_EQ(Fake().Count("POST", scan + "/cancel"), 0u);
}

TEST_F(MaintainTest, SyncsRunAndList) {
  std::string syncs = BackendPath("/api/v1/projects/" + kFastjson + "/issue-syncs");
  auto r = Run({"maintain", "syncs", "run", "-p", "fastjson", "ISS-2", data::kIssueKeysID});
  ASSERT_EQ(r.code, 0) << r;
  // ISS-2 and the UUID are the same issue, so one id is sent and the progress line counts one.
  EXPECT_EQ(json::parse(RequestsTo("POST", syncs).at(0).body),
            json({{"issueIds", {data::kIssueKeysID}}}));
  EXPECT_NE(r.err.find("Starting sync for 1 issue(s)..."), std::string::npos);
  EXPECT_NE(r.out.find("Sync started.\n\n  Sync ID:"), std::string::npos) << r.out;

  // Without any ids the command does not fail for lack of arguments but syncs all the issues that
  // are outdated.
  r = Run({"maintain", "syncs", "run", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Starting sync for all outdated issues..."), std::string::npos);

  r = Run({"maintain", "syncs", "list", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Syncs (3 total)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace commands::maintain
