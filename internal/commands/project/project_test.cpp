// Tests of `project list`, `get` and `delete`.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/commands/project/project.h"
#include "internal/commands/project/project_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::project {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using namespace fixture;  // NOLINT

// Gives the list, get and delete tests short polling and two helpers for answering with a fastjson
// record of their choice.
class ProjectTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // At the normal five seconds, a test that polls twice would take at least ten.
    importPollInterval = std::chrono::milliseconds(1);
  }
  // A project record as the service sends it.
  static json ProjectAnswer(const std::string& status, bool runnerAndKey = true) {
    json p = {{"id", data::kProjectFastjson},
              {"name", "fastjson"},
              {"gitUrl", "https://git.example.com/ada/fastjson.git"},
              {"gitBranch", "main"},
              {"importedStatus", status}};
    // With runnerAndKey false the two members are absent from the record, not null, which is how
    // the tests describe a project with neither.
    if (runnerAndKey) {
      p["runnerName"] = "default";
      p["keyId"] = data::kKeyGitHub;
    }
    return p;
  }
  // Each queued answer serves one read of the project. Once they are used up, the fake answers
  // with its own fastjson record, whose import has succeeded.
  void EnqueueProject(const json& p, int times = 1) {
    for (int i = 0; i < times; ++i)
      Fake().Enqueue("GET", kFastjson, fake::Answer::JSON(200, p.dump()));
  }
};

// ---- list

TEST_F(ProjectTest, ListShowsTheUsersProjectsWithTheFooter) {
  auto r = Run({"project", "list"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Projects\n\n  fastjson\n"), std::string::npos) << r.out;
  // In the list the label carries its own four spaces of indentation, and these count towards the
  // 20 characters: "    ID:" has 7, so 13 spaces follow.
  EXPECT_NE(r.out.find(std::string("    ID:") + std::string(13, ' ') + " " + data::kProjectKvstore),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("https://git.example.com/ada/imgresize.git"), std::string::npos);
  EXPECT_NE(r.out.find("Page 1 of 1 (3 total projects)\n"), std::string::npos) << r.out;
  // With one page in total there is nothing to point to, so the hint must be absent.
  EXPECT_EQ(r.out.find("Use --page"), std::string::npos);
  EXPECT_NE(r.err.find("Fetching projects..."), std::string::npos);
  auto reqs = RequestsTo("GET", kProjects);
  ASSERT_EQ(reqs.size(), 1u);
  // The user filter comes from the lookup in runList; no flag was given for it.
  EXPECT_EQ(reqs[0].Param("userIds"), data::kUserID);
  EXPECT_EQ(reqs[0].Param("page"), "1");
  // The page size used when --per-page is not given.
  EXPECT_EQ(reqs[0].Param("perPage"), "20");
}

TEST_F(ProjectTest, ListPageHintAndSearch) {
  auto r = Run({"project", "list", "--per-page", "2", "--search", "s"});
  ASSERT_EQ(r.code, 0) << r;
  // Three projects at two per page make two pages, so the first one has a successor and the hint
  // names page 2.
  EXPECT_NE(r.out.find("Page 1 of 2 (3 total projects)\nUse --page 2 to see more\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(RequestsTo("GET", kProjects).at(0).Param("search"), "s");
}

TEST_F(ProjectTest, ListAllCombinesEveryPage) {
  // --page 3 is given on purpose: --all must ignore it and start from the first page.
  auto r = Run(
      {"--output-format", "json", "project", "list", "--all", "--per-page", "1", "--page", "3"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc["docs"].size(), 3u);
  EXPECT_EQ(doc["docs"][0]["name"], "fastjson");
  EXPECT_EQ(doc["docs"][2]["name"], "kvstore");
  // The combined result describes itself as one full page: page 1 of 1, with the limit equal to
  // the 3 records it holds and no neighbours.
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["limit"], 3);
  EXPECT_EQ(doc["pagingCounter"], 1);
  EXPECT_EQ(doc["totalDocs"], 3);
  EXPECT_EQ(doc["hasNextPage"], false);
  EXPECT_EQ(doc["hasPrevPage"], false);
  // Left out altogether when there is no next page, not written as null.
  EXPECT_FALSE(doc.contains("nextPage"));
  auto reqs = RequestsTo("GET", kProjects);
  ASSERT_EQ(reqs.size(), 3u);
  for (size_t i = 0; i < reqs.size(); ++i) {
    // Pages are numbered from 1 and fetched in order, so request 0 asks for page 1 and request 2
    // for page 3.
    EXPECT_EQ(reqs[i].Param("page"), std::to_string(i + 1));
    EXPECT_EQ(reqs[i].Param("perPage"), "1");
  }
}

TEST_F(ProjectTest, ListAllWithNothingFound) {
  auto r = Run({"--output-format", "json", "project", "list", "--all", "--search", "nomatch"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  // Scripts that loop over docs need an empty array here, not null or a missing member.
  EXPECT_EQ(doc["docs"], json::array());
  // Nothing found means zero pages, although the page number stays 1.
  EXPECT_EQ(doc["totalPages"], 0);
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["limit"], 0);

  r = Run({"project", "list", "--all", "--search", "nomatch"});
  ASSERT_EQ(r.code, 0) << r;
  // The whole output is compared, so a title or a page footer would fail the test.
  EXPECT_EQ(r.out, "No projects found.\n");
}

TEST_F(ProjectTest, ListAllStopsAtAnEmptyPage) {
  // Both answers claim nine pages and a next one. If the loop trusted hasNextPage alone, it would
  // go on asking after the empty second page. The braces around the single record make it an array
  // of one.
  json first = {{"docs", {ProjectAnswer("success")}},
                {"totalDocs", 9},
                {"page", 1},
                {"totalPages", 9},
                {"hasNextPage", true}};
  json empty = {{"docs", json::array()},
                {"totalDocs", 9},
                {"page", 2},
                {"totalPages", 9},
                {"hasNextPage", true}};
  Fake().Enqueue("GET", kProjects, fake::Answer::JSON(200, first.dump()));
  Fake().Enqueue("GET", kProjects, fake::Answer::JSON(200, empty.dump()));
  auto r = Run({"--output-format", "json", "project", "list", "--all"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(RequestsTo("GET", kProjects).size(), 2u);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"].size(), 1u);
  // The total stays what the service reported, even though just one record was collected.
  EXPECT_EQ(doc["totalDocs"], 9);
}

TEST_F(ProjectTest, ListWithoutTheUserIsUnfiltered) {
  // Makes the user lookup fail, which must cost the filter but not the listing.
  Fake().Enqueue("GET", std::string(fake::kUserMgmtPath) + "/api/users/me",
                 fake::Answer::JSON(500, R"({"detail":"down"})"));
  auto r = Run({"project", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // Looks at the raw query text, so a userIds parameter with an empty value would be caught as
  // well.
  EXPECT_FALSE(RequestsTo("GET", kProjects).at(0).query.find("userIds") != std::string::npos);
}

TEST_F(ProjectTest, ListFailureIsWrapped) {
  Fake().Enqueue("GET", kProjects, fake::Answer::JSON(404, R"({"detail":"no such thing"})"));
  auto r = Run({"project", "list"});
  // A 404 from the service ends in exit code 4, whereas the 400 in ImportFailureIsWrapped ends in
  // 1.
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_NE(r.err.find("failed to list projects: "), std::string::npos) << r.err;
}

// ---- get

TEST_F(ProjectTest, GetShowsKeyRunnerScriptAndLink) {
  // Uses the name, where many other tests use the ID, so resolving the name is part of what is
  // tested.
  auto r = Run({"project", "get", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  // The key and the script are shown as a name with the ID in parentheses. The padding follows the
  // label: "Git key:" has 8 characters, so 12 spaces fill it up to 20.
  for (std::string want : {
           std::string("\nfastjson\n"),
           "  ID:" + std::string(17, ' ') + " " + data::kProjectFastjson + "\n",
           std::string("  Branch:") + std::string(13, ' ') + " main\n",
           std::string("  Import status:") + std::string(6, ' ') + " success\n",
           std::string("  Git key:") + std::string(12, ' ') + " github-ada (" + data::kKeyGitHub +
               ")\n",
           std::string("  Default runner:") + std::string(5, ' ') + " default\n",
           std::string("  Default script:") + std::string(5, ' ') + " bench (" +
               data::kScriptFastjsonBench + ")\n",
           "  Web UI:" + std::string(13, ' ') + " " + Fake().BaseURL() + "/projects/" +
               data::kProjectFastjson + "\n",
       }) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

TEST_F(ProjectTest, GetJSONMembersInOrder) {
  auto r = Run({"--output-format", "json", "project", "get", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  // The parsed object sorts its keys: the order is checked on the text.
  size_t id = r.out.find("\"id\""), runner = r.out.find("\"runnerName\""),
         key = r.out.find("\"keyId\""), keyName = r.out.find("\"keyName\""),
         script = r.out.find("\"defaultScript\""), status = r.out.find("\"importedStatus\"");
  // A member that is missing gives npos, the largest size_t, and breaks the chain wherever it
  // stands on the left of a comparison. Only defaultScript never does, and its name is checked
  // below.
  EXPECT_LT(id, status);
  EXPECT_LT(status, runner);
  EXPECT_LT(runner, key);
  EXPECT_LT(key, keyName);
  EXPECT_LT(keyName, script);
  EXPECT_EQ(doc["keyName"], "github-ada");
  EXPECT_EQ(doc["defaultScript"]["name"], "bench");
  // The search starts one character after the first match, so it can find only a second
  // occurrence.
  EXPECT_EQ(r.out.find("\"runnerName\"", runner + 1), std::string::npos) << "written twice";
}

TEST_F(ProjectTest, GetJSONNullsAndMissingParts) {
  // Without a key or a runner in the record, and with no scripts in the answer queued next, each
  // optional part of the output is put to the test.
  EnqueueProject(ProjectAnswer("success", false));
  Fake().Enqueue("GET", kFastjson + "/validation-scripts",
                 fake::Answer::JSON(200, R"({"docs":[],"totalDocs":0})"));
  auto r = Run({"--output-format", "json", "project", "get", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_TRUE(doc["runnerName"].is_null());
  EXPECT_TRUE(doc["keyId"].is_null());
  EXPECT_FALSE(doc.contains("keyName"));
  // Asked first because operator[] on a non-const json object inserts a null for a missing key,
  // and the null check after it would then pass without the member being there.
  ASSERT_TRUE(doc.contains("defaultScript"));
  EXPECT_TRUE(doc["defaultScript"].is_null()) << r.out;
}

TEST_F(ProjectTest, GetWithUnreadableScripts) {
  // Enough refusals for both runs below, so that neither of them gets the fake's own list of
  // scripts.
  for (int i = 0; i < 4; ++i) {
    Fake().Enqueue("GET", kFastjson + "/validation-scripts",
                   fake::Answer::JSON(403, R"({"detail":"forbidden"})"));
  }
  auto r = Run({"--output-format", "json", "project", "get", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  // Absent and null mean different things: the member is left out when the scripts could not be
  // read, and null when the project has none.
  EXPECT_FALSE(json::parse(r.out).contains("defaultScript")) << r.out;
  EXPECT_NE(r.err.find("Note: could not read the project's scripts ("), std::string::npos);

  r = Run({"project", "get", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  // The text output makes the same distinction by writing "unknown".
  EXPECT_NE(r.out.find(" unknown\n"), std::string::npos) << r.out;
}

TEST_F(ProjectTest, GetKeyOfAnotherUserAndNoRunner) {
  auto r = Run({"project", "get", "imgresize"});
  ASSERT_EQ(r.code, 0) << r;
  // The key belongs to a teammate, so its ID is shown with a remark in the place where a name
  // would stand.
  EXPECT_NE(r.out.find(std::string(data::kKeyTeammate) + " (another user's key)"),
            std::string::npos)
      << r.out;

  EnqueueProject(ProjectAnswer("success", false));
  r = Run({"project", "get", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find(std::string("  Git key:") + std::string(12, ' ') + " none\n"),
            std::string::npos);
  // The hint has the project's ID filled in, so that the user needs to supply just the runner.
  EXPECT_NE(r.out.find(std::string("none (set with 'corvane project runner set --project ") +
                       data::kProjectFastjson + " --runner <name>')"),
            std::string::npos);
}

TEST_F(ProjectTest, GetHintsWithoutWait) {
  // One answer is enough: without --wait the status is shown as it was read, together with advice
  // on what to do next.
  EnqueueProject(ProjectAnswer("importing"));
  auto r = Run({"project", "get", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find(std::string("\nStill being cloned. Wait for it with: corvane project get ") +
                       data::kProjectFastjson + " --wait\n"),
            std::string::npos)
      << r.out;

  EnqueueProject(ProjectAnswer("failed"));
  r = Run({"project", "get", data::kProjectFastjson});
  // Without --wait a failed import is just a state to report, so the exit code is 0; GetWaitEnds
  // expects 1 for the same status.
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find(std::string("Import failed. To start over, delete it ('corvane project "
                                   "delete ") +
                       data::kProjectFastjson + "') and import again.\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ProjectTest, GetWaitsForTheImport) {
  EnqueueProject(ProjectAnswer("importing"), 3);  // the first read and two polls
  auto r = Run({"project", "get", data::kProjectFastjson, "--wait"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Waiting for the import to finish (timeout 30m0s)..."), std::string::npos);
  // The three queued answers say "importing"; the fourth read gets the fake's own record with
  // "success" and ends the wait.
  EXPECT_EQ(Fake().Count("GET", kFastjson), 4u);
  EXPECT_NE(r.out.find(" success\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Still being cloned"), std::string::npos);
}

TEST_F(ProjectTest, GetWaitEnds) {
  // Both ways a wait can end badly. The 20ms limit is well above the 1 ms poll interval, so the
  // second row runs into the timeout while polling.
  struct Case {
    std::string status;
    std::vector<std::string> extra;
    int code;
    std::string err;
  } cases[] = {
      // A project that has already failed: shown, then the failure.
      {"failed",
       {},
       1,
       std::string("the import of fastjson failed; delete it ('corvane project delete ") +
           data::kProjectFastjson + "') and import again"},
      // Still importing when the time is up: shown, then exit code 6.
      {"importing",
       {"--timeout", "20ms"},
       6,
       std::string("timed out waiting for operation to complete: project ") +
           data::kProjectFastjson + " is still importing; keep waiting with 'corvane project get " +
           data::kProjectFastjson + " --wait'"},
  };
  for (const auto& c : cases) {
    // Handle answers each read in the same way, where Enqueue would run out and let the fake
    // report success. The record is captured by value, so the handler does not depend on a
    // temporary.
    Fake().Handle("GET", kFastjson, [p = ProjectAnswer(c.status)](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, p.dump());
    });
    std::vector<std::string> args = {"project", "get", data::kProjectFastjson, "--wait"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("fastjson"), std::string::npos) << "shown before the error";
    // The hint would advise the very --wait that has just been used.
    EXPECT_EQ(r.out.find("Still being cloned"), std::string::npos);
  }
}

TEST_F(ProjectTest, GetArgumentCount) {
  auto r = Run({"project", "get"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("accepts 1 arg(s), received 0"), std::string::npos) << r.err;
  // The error has to name the output format, although "x" is not a known project either.
  r = Run({"--output-format", "csv", "project", "get", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("csv output is supported by "), std::string::npos) << r.err;
}

// ---- delete

TEST_F(ProjectTest, DeleteWithForceInJSON) {
  // --force takes the place of the confirmation, so no input is supplied.
  auto r = Run({"--output-format", "json", "project", "delete", "kvstore", "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, std::string("{\n  \"projectId\": \"") + data::kProjectKvstore +
                       "\",\n  \"status\": \"deleted\"\n}\n");
  EXPECT_EQ(Fake().Count("DELETE", kProjects + "/" + data::kProjectKvstore), 1u);
}

TEST_F(ProjectTest, DeleteAsksFirst) {
  // Exit code 7 stands for a deletion that was not confirmed, whether the answer was "no" or there
  // was no input. " YES " with its spaces and capitals counts as a yes.
  struct Case {
    std::vector<std::string> args;
    testing::Stdin in;
    int code;
    std::string out;
    bool deleted;
  } cases[] = {
      {{"project", "delete", "kvstore"},
       testing::Stdin::Of("no\n"),
       7,
       "deleting project \"kvstore\" removes everything in it. This cannot be undone.\n",
       false},
      {{"project", "delete", "kvstore"}, {}, 7, "Type 'yes' to confirm: ", false},
      {{"--output-format", "json", "project", "delete", "kvstore"}, {}, 7, "", false},
      // Last: it deletes the project.
      {{"project", "delete", "kvstore"},
       testing::Stdin::Of(" YES \n"),
       0,
       "Project 'kvstore' deleted successfully.\n",
       true},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args, c.in);
    EXPECT_EQ(r.code, c.code) << r;
    // An empty string is found in any output, so the JSON row relies on the exit code, the request
    // count and the message in err.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // The count covers the whole test, so a request sent by an earlier, unconfirmed row would show
    // up here.
    EXPECT_EQ(Fake().Count("DELETE", kProjects + "/" + data::kProjectKvstore), c.deleted ? 1u : 0u)
        << r;
    if (!c.deleted) {
      EXPECT_NE(r.err.find("not confirmed"), std::string::npos) << r.err;
    }
  }
}

TEST_F(ProjectTest, DeleteRefusesPartOfAName) {
  // "json" is part of "fastjson". --force skips the question but must not loosen how the name is
  // matched.
  auto r = Run({"project", "delete", "json", "--force"});
  EXPECT_NE(r.code, 0) << r;
  // The refusal has to come before the project itself is read, not merely before it is deleted.
  EXPECT_EQ(Fake().Count("GET", kFastjson), 0u);
  EXPECT_EQ(Fake().Count("DELETE", kFastjson), 0u);
}

TEST_F(ProjectTest, RunsDoNotShareFlagValues) {
  // The flag variables in list.cpp outlive a run, so the 1 given here would reach the second run
  // if nothing reset it.
  auto first = Run({"project", "list", "--per-page", "1"});
  ASSERT_EQ(first.code, 0) << first;
  auto second = Run({"project", "list"});
  ASSERT_EQ(second.code, 0) << second;
  auto reqs = RequestsTo("GET", kProjects);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Param("perPage"), "20");
  // With 20 per page again, the three projects fit on one page and the hint disappears.
  EXPECT_EQ(second.out.find("Use --page"), std::string::npos);
}

}  // namespace
}  // namespace commands::project
