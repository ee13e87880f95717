// The flows the help describes, run as a newcomer runs them against the fake
// deployment's own data: each ends where the help says it does. With
// CORVANE_E2E_BASE_URL set they run against that deployment instead (as the
// day does), whose default data other lines may have moved on.

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/e2e/fake_world_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

namespace d = fake::data;
using nlohmann::json;

class FakeFlowsTest : public FakeWorldTest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    if (const char* url = std::getenv("CORVANE_E2E_BASE_URL"); url && *url) {
      LogIn(url, kKey);
    } else {
      StartAndLogIn(kKey);
    }
  }

  static constexpr const char* kKey = "flows-key-0123456789";
};

// Validate, then compare: the measured versions stand beside the starting
// commit with their verdicts.
TEST_F(FakeFlowsTest, CompareSeesTheValidations) {
  const std::string arena = d::kChangesetFastjsonArena;
  const std::string start = std::string(d::kShaFastjsonBase).substr(0, 8);
  for (const char* version : {"original", "latest"}) {
    Result v = Ok({"changeset", "validate", arena, "-p", "fastjson", "--runner", "default",
                   "--version", version, "--wait"});
    EXPECT_TRUE(Contains(v.out, "  Status:              success\n")) << v;
  }
  const std::string head =
      JSON({"changeset", "versions", arena, "-p", "fastjson"})["versions"][0]["sha"];
  Result r = Ok({"changeset", "compare", arena, "-p", "fastjson"});
  EXPECT_TRUE(Contains(r.out, "  " + start + " (baseline)\n")) << r;
  EXPECT_TRUE(Contains(
      r.out, "\n  " + head.substr(0, 8) + "\n      parse_time (6652e1000000000000000001): +"))
      << r;
  EXPECT_TRUE(Contains(r.out, "BETTER")) << r;
  EXPECT_FALSE(Contains(r.err, "no verdicts")) << r;

  // A version's row pools the readings of every validation of it, and
  // --script keeps only that script's.
  auto row = [&](const json& comparison) {
    for (const json& v : comparison["versions"]) {
      if (v["sha"] == head) return v;
    }
    return json();
  };
  json before = row(JSON({"changeset", "compare", arena, "-p", "fastjson"}));
  ASSERT_TRUE(before.is_object());
  Ok({"changeset", "validate", arena, "-p", "fastjson", "--runner", "default", "--wait"});
  json after = row(JSON({"changeset", "compare", arena, "-p", "fastjson"}));
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after["groupIds"].size(), before["groupIds"].size() + 1) << after.dump(2);
  EXPECT_EQ(after["metrics"][0]["readings"].get<int>(),
            before["metrics"][0]["readings"].get<int>() + 2)
      << after.dump(2);
  EXPECT_TRUE(row(JSON({"changeset", "compare", arena, "-p", "fastjson", "--script",
                        d::kScriptFastjsonQuick}))
                  .is_null());
}

// The board's fix statuses are the documented ones: the help's own example
// finds what it describes.
TEST_F(FakeFlowsTest, TheBoardsFiltersFindWhatTheHelpSays) {
  Result example = Ok({"maintain", "issues", "list", "--project", "fastjson", "--validity",
                       "true_positive", "--fix-status", "not_set", "--sort", "size_of_fix"});
  EXPECT_TRUE(Contains(example.out, "ISS-2  Object keys are copied without UTF-8 validation"))
      << example;
  EXPECT_FALSE(Contains(example.out, "No issues found.")) << example;
  Result untriaged =
      Ok({"maintain", "issues", "list", "--project", "fastjson", "--validity", "not_set"});
  EXPECT_TRUE(Contains(untriaged.out, "ISS-1  Out-of-bounds read in the number lexer"))
      << untriaged;
  // Every status and verdict on the board is one the help lists.
  json issues = JSON({"maintain", "issues", "list", "--project", "fastjson", "--status", "all"});
  ASSERT_TRUE(issues.contains("docs")) << issues.dump(2);
  ASSERT_FALSE(issues["docs"].empty());
  const std::vector<std::string> fixes = {"not_set", "pending", "in_progress",
                                          "done",    "failed",  "cancelled"};
  const std::vector<std::string> verdicts = {"true_positive", "false_positive", "not_set"};
  for (const json& i : issues["docs"]) {
    EXPECT_NE(std::find(fixes.begin(), fixes.end(), i["fixStatus"]), fixes.end()) << i.dump();
    EXPECT_NE(std::find(verdicts.begin(), verdicts.end(), i["validity"]), verdicts.end())
        << i.dump();
  }
  Result gone =
      Ok({"maintain", "issues", "list", "--project", "fastjson", "--fix-status", "not_started"});
  EXPECT_TRUE(Contains(gone.out, "No issues found.")) << gone;
}

// A run the user starts: from each version to its changeset, and on to
// what the changeset commands read of it.
TEST_F(FakeFlowsTest, AVersionOfAUsersRunLeadsToItsChangeset) {
  Result created = Ok({"discovery", "create", "-p", "fastjson", "--task", "Parse faster", "--model",
                       "atlas-mini-2", "--runner", "default", "--versions", "2"});
  json run = JSON({"discovery", "list", "--project", "fastjson"});
  std::string runID;
  for (const json& r : run["docs"]) {
    if (r["taskDescription"] == "Parse faster") runID = r["id"];
  }
  ASSERT_FALSE(runID.empty()) << run.dump(2);
  Ok({"discovery", "get", runID});  // the run moves on as it is looked at
  json versions = JSON({"discovery", "versions", "list", runID});
  ASSERT_EQ(versions["docs"].size(), 2u) << versions.dump(2);
  std::string changeset;
  for (const json& v : versions["docs"]) {
    const std::string id = v["id"];
    Result got = Ok({"discovery", "versions", "get", id});
    json doc = JSON({"discovery", "versions", "get", id});
    ASSERT_TRUE(doc["changesetId"].is_string()) << doc.dump(2);
    const std::string cs = doc["changesetId"], sha = doc["versionSha"];
    EXPECT_TRUE(Contains(got.out, "  Changeset:           " + cs + "\n")) << got;
    if (changeset.empty()) changeset = cs;
    EXPECT_EQ(cs, changeset);  // one changeset holds the run's versions
    // The version is one of the changeset's, with its files.
    Result listed = Ok({"changeset", "versions", cs, "-p", "fastjson"});
    EXPECT_TRUE(Contains(listed.out, sha.substr(0, 8))) << listed;
    Result files = Ok({"changeset", "files", cs, "-p", "fastjson", "--version", sha});
    EXPECT_TRUE(Contains(files.out, "src/")) << files;
  }
  Result shown = Ok({"changeset", "get", changeset, "-p", "fastjson"});
  EXPECT_TRUE(Contains(shown.out, "Discovery: Parse faster")) << shown;
}

}  // namespace
}  // namespace e2e
