// The roads the help and the commands' hints teach, walked on the fake
// deployment as a newcomer walks them: each hint a command prints is pasted
// into sh, and the road must run to its end.

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/fake_world_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

using nlohmann::json;

// One step of a road. Texts may name what earlier steps captured as
// {name}; a hint's placeholders (<runner>) are filled from the road's table.
struct Step {
  enum Kind {
    Sh,          // run `text` through sh; it must succeed
    Follow,      // paste the hint printed after `text` into sh; it must succeed
    Capture,     // keep the word printed after `text` as {name}
    Expect,      // the last output holds `text`
    Eventually,  // run `text` through sh until its output holds `until`
    Fails,       // run `text` through sh; it must fail with `until` in its error
  } kind;
  std::string text;
  std::string name = "";  // Capture: the name; Follow: what standard input gives
  std::string until = "";
};

struct Road {
  std::string name;
  bool paced;  // work moves on a step per read (else it finishes when looked at)
  std::vector<Step> steps;
};

Step Run(std::string line) {
  return {Step::Sh, std::move(line)};
}
Step FollowHint(std::string after, std::string input = "") {
  return {Step::Follow, std::move(after), std::move(input)};
}
Step Keep(std::string name, std::string after) {
  return {Step::Capture, std::move(after), std::move(name)};
}
Step Shows(std::string text) {
  return {Step::Expect, std::move(text)};
}
Step Until(std::string line, std::string text) {
  return {Step::Eventually, std::move(line), "", std::move(text)};
}
Step Refused(std::string line, std::string text) {
  return {Step::Fails, std::move(line), "", std::move(text)};
}

void PrintTo(const Road& r, std::ostream* os) {
  *os << r.name;
}

// The hints' placeholders a user fills in.
const std::map<std::string, std::string> kFill = {{"<runner>", "default"}};

class HelpRoadsTest : public FakeWorldTest, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    StartAndLogIn(kKey, GetParam().paced);
  }

  Result Shell(const std::string& line, const std::string& input = "") {
    Input in;
    in.shell = line;
    if (!input.empty()) {
      in.kind = StdinKind::Text;
      in.text = input;
    }
    return CLITest::Run({}, in);
  }

  std::string Filled(std::string text) const {
    for (const auto& [name, value] : vars_) {
      for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;) {
        text.replace(at, name.size() + 2, value);
      }
    }
    for (const auto& [placeholder, value] : kFill) {
      for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
        text.replace(at, placeholder.size(), value);
      }
    }
    return text;
  }

  // The command printed after `marker` (on its line or the next): from its
  // "corvane" to the end of the line, without a closing quote.
  std::string HintAfter(const std::string& marker) const {
    const std::string& out = last_.out + last_.err;
    size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    at = out.find("corvane ", at + marker.size());
    if (at == std::string::npos) return "";
    std::string hint = out.substr(at, out.find('\n', at) - at);
    while (!hint.empty() && (hint.back() == '\'' || hint.back() == ' ')) hint.pop_back();
    return hint;
  }

  void Walk(const Step& s) {
    switch (s.kind) {
      case Step::Sh:
      case Step::Follow: {
        std::string line = s.kind == Step::Sh ? Filled(s.text) : Filled(HintAfter(s.text));
        ASSERT_FALSE(line.empty()) << "no hint after \"" << s.text << "\" in\n" << last_;
        last_ = Shell(line, s.name);
        ASSERT_EQ(last_.code, 0) << line << "\n" << last_;
        break;
      }
      case Step::Capture: {
        const std::string& out = last_.out + last_.err;
        size_t at = out.find(s.text);
        ASSERT_NE(at, std::string::npos) << "no \"" << s.text << "\" in\n" << last_;
        at += s.text.size();
        vars_[s.name] = out.substr(at, out.find_first_of(" \n'", at) - at);
        break;
      }
      case Step::Expect:
        EXPECT_TRUE(Contains(last_.out, Filled(s.text))) << Filled(s.text) << "\n" << last_;
        break;
      case Step::Eventually: {
        const std::string line = Filled(s.text), want = Filled(s.until);
        Eventually([&] {
          last_ = Shell(line);
          return last_.code == 0 && Contains(last_.out, want);
        });
        EXPECT_TRUE(Contains(last_.out, want)) << line << ": no \"" << want << "\"\n" << last_;
        break;
      }
      case Step::Fails: {
        const std::string line = Filled(s.text);
        last_ = Shell(line);
        EXPECT_NE(last_.code, 0) << line << "\n" << last_;
        EXPECT_TRUE(Contains(last_.err, Filled(s.until))) << Filled(s.until) << "\n" << last_;
        break;
      }
    }
  }

  static constexpr const char* kKey = "help-roads-key-0123456789";
  std::map<std::string, std::string> vars_;
  Result last_;
};

TEST_P(HelpRoadsTest, RunsToItsEnd) {
  int n = 0;
  for (const Step& s : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + ": " + s.text);
    Walk(s);
    if (HasFatalFailure()) return;
  }
}

// The lines of the last road to a pull request in the help's "FROM ONE
// OBJECT TO THE NEXT" section, a trailing backslash joining a line to the
// next, placeholders as the help writes them.
std::vector<std::string> RoadToPullRequest(const std::string& help) {
  size_t at = help.find("FROM ONE OBJECT TO THE NEXT");
  size_t end = help.find("'get' on", at);
  std::vector<std::string> lines;
  if (at == std::string::npos || end == std::string::npos) return lines;
  std::string section = help.substr(at, end - at), joined;
  bool inRoad = false;
  for (size_t i = 0; i < section.size();) {
    size_t nl = section.find('\n', i);
    std::string line = section.substr(i, nl - i);
    i = nl == std::string::npos ? section.size() : nl + 1;
    // A road's first line names where it goes: "from -> to: ...".
    size_t arrow = line.find("-> ");
    if (arrow != std::string::npos && line.find(':', arrow) != std::string::npos) {
      std::string to = line.substr(arrow, line.find(':', arrow) - arrow);
      inRoad = Contains(to, "pull request") || Contains(to, "PR");
      if (inRoad) lines.clear();
      line = line.substr(line.find(':', arrow) + 1);
    }
    if (!inRoad) continue;
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (!joined.empty()) {
      joined += line;
    } else if (line.rfind("corvane ", 0) == 0) {
      joined = line;
    } else {
      continue;
    }
    if (joined.back() == '\\') {
      joined.pop_back();
      continue;
    }
    // A remark in parentheses after the command is the help's, not sh's.
    if (size_t remark = joined.find("  ("); remark != std::string::npos) joined.resize(remark);
    lines.push_back(joined);
    joined.clear();
  }
  return lines;
}

// The help's road from a run's best version to a pull request: the pull
// request carries that version's code.
TEST_F(FakeWorldTest, TheHelpsRoadRaisesThePullRequestOfTheChosenVersion) {
  StartAndLogIn("help-roads-key-0123456789");
  // The best version of a finished run: its number, changeset and commit.
  json versions = JSON({"discovery", "versions", "list", fake::data::kDiscoveryRunFastjson});
  json best;
  for (const json& v : versions["docs"]) {
    if (v["fitnessScore"].is_number() &&
        (best.is_null() || v["fitnessScore"].get<double>() > best["fitnessScore"].get<double>())) {
      best = v;
    }
  }
  ASSERT_FALSE(best.is_null()) << versions.dump(2);
  const std::string changeset = best["changesetId"], sha = best["versionSha"];
  json shas = JSON({"changeset", "versions", changeset, "--project", "fastjson"});
  ASSERT_NE(shas["versions"][0]["sha"], sha) << "the best version is the newest already";

  std::vector<std::string> road = RoadToPullRequest(Ok({"--help"}).out);
  ASSERT_FALSE(road.empty());
  std::string pr;
  for (std::string line : road) {
    for (const auto& [placeholder, value] : std::map<std::string, std::string>{
             {"<changeset-id>", changeset}, {"<project-id>", "fastjson"}, {"<sha>", sha}}) {
      for (size_t at; (at = line.find(placeholder)) != std::string::npos;) {
        line.replace(at, placeholder.size(), value);
      }
    }
    Input in;
    in.shell = line;
    Result r = Run({}, in);
    ASSERT_EQ(r.code, 0) << line << "\n" << r;
    if (Contains(line, "changeset pr ")) pr = r.out;
  }
  ASSERT_TRUE(Contains(pr, "Pull request created")) << pr;
  size_t at = pr.find("Version:");
  ASSERT_NE(at, std::string::npos) << pr;
  std::string raised = pr.substr(at + 8);
  raised = raised.substr(raised.find_first_not_of(' '));
  raised = raised.substr(0, raised.find('\n'));
  Result same = Ok(
      {"changeset", "diff", changeset, "--project", "fastjson", "--base", sha, "--head", raised});
  EXPECT_TRUE(Contains(same.out, "No changes between"))
      << "the pull request's " << raised << " is not " << sha << ":\n"
      << same;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, HelpRoadsTest,
    ::testing::Values(
        // The road of 'corvane --help' and 'project --help' for a project of
        // one's own: every service knows the imported project, and a run
        // measures what the user's default script declares.
        Road{"ImportToAFinishedRun",
             false,
             {Run("corvane key add --name my-key --provider github --token "
                  "ghp_0123456789abcdefghij"),
              Keep("key", "--key-id "),
              Run("corvane project import --git-url https://github.com/ada/widget --key-id {key}"),
              Keep("project", "corvane project get "), FollowHint("Wait for it with: "),
              Shows("Import status:       success"),
              Run("corvane project scripts create --project {project} --name bench "
                  "--setup-cmd 'make -j4' --benchmark-cmd ./bench --measure runtime --default"),
              Run("corvane discovery create --project {project} --task 'Speed up the parser' "
                  "--model atlas-mini-2"),
              Keep("run", "corvane discovery get "), FollowHint("View run:"),
              Run("corvane discovery list --project {project}"), Shows("{run}"),
              Until("corvane discovery get {run}", "Status:              completed"),
              Shows("Baseline Readings:   2 of 2 readings, covered"),
              Keep("baseline", "Baseline Changeset:  "), Run("corvane discovery compare {run}"),
              Shows("runtime ("), Shows(", 2 readings"),
              // The user's script measures what it declares in a validation too.
              Run("corvane changeset validate {baseline} --project {project} --runner default "
                  "--wait"),
              Shows("Measurements (mean over these runs)"), Shows("    Runtime ("),
              Run("corvane chat create --project {project} --message 'How is it built?'"),
              FollowHint("View details:"),
              Run("corvane plan create --project {project} --prompt 'Add rate limiting'"),
              Run("corvane maintain issues list --project {project}")}},
        // A pull moves the project to a commit with a tree: a changeset on
        // it has its version, files, download, validation, and a local fix.
        Road{"PullThenWorkOnTheNewCommit",
             false,
             {Run("corvane project pull fastjson"),
              Run("corvane changeset create --project fastjson --name 'After the pull'"),
              Keep("changeset", "corvane changeset validate "),
              FollowHint("Validate the starting commit:"), FollowHint("Check later with:"),
              Shows("Status:              success"), Shows("Measurements"),
              Run("corvane changeset versions {changeset} --project fastjson"),
              Shows("(starting commit)"),
              Run("corvane changeset files {changeset} --project fastjson"),
              Shows("src/tokenizer.c"),
              Run("corvane changeset download {changeset} --project fastjson --out copy"),
              Run("corvane changeset validate {changeset} --project fastjson --runner default "
                  "--wait"),
              Shows("Measurements"),
              Run("mkdir checkout && cd checkout && git init -q && echo '# fastjson' > README.md "
                  "&& git add -A && git -c user.name=Ada -c user.email=ada@example.com -c "
                  "commit.gpgsign=false commit -qm base && echo 'Bounds-checked.' >> README.md "
                  "&& corvane maintain issues submit-local-fix ISS-1 --project fastjson --force"),
              Shows("ISS-1 moved to done")}},
        // A fix in discovery hands out a run the run service answers, and
        // the issue moves on with the run.
        Road{"FixInDiscovery",
             false,
             {Run("corvane maintain issues fix ISS-3 --project fastjson --discovery"),
              Keep("run", "corvane discovery get "), FollowHint("Follow the run with:"),
              Shows("Run ID:              {run}"),
              Until("corvane maintain issues get ISS-3 --project fastjson",
                    "Lane:                done")}},
        // While that run works, cancelling the fix names the run and the
        // command that stops it.
        Road{"CancelAFixInDiscovery",
             true,
             {Run("corvane maintain issues fix ISS-3 --project fastjson --discovery"),
              Keep("run", "corvane discovery get "),
              Refused("corvane maintain issues cancel ISS-3 --project fastjson --force",
                      "the attempt on ISS-3 is discovery run {run}, which this cannot stop: "
                      "cancel the run with 'corvane discovery cancel {run}'"),
              FollowHint("cancel the run with ", "yes\n"),
              Until("corvane maintain issues get ISS-3 --project fastjson",
                    "Fix Status:          cancelled")}}),
    [](const ::testing::TestParamInfo<Road>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// What the fake's data says in one place it says in every other.
class FakeAgreesTest : public FakeWorldTest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    StartAndLogIn("agrees-key-0123456789");
  }
};

// A validation's summary counts the readings a comparison of its commit
// counts.
TEST_F(FakeAgreesTest, AValidationCountsWhatTheComparisonCounts) {
  Ok({"project", "scripts", "create", "--project", "kvstore", "--name", "bench", "--setup-cmd",
      "make", "--benchmark-cmd", "build/kv --bench 1000", "--measure", "runtime", "--default"});
  const std::string cs =
      JSON({"changeset", "create", "--project", "kvstore", "--name", "base"})["id"];
  json validation =
      JSON({"changeset", "validate", cs, "--project", "kvstore", "--runner", "default", "--wait"});
  json compared = JSON({"changeset", "compare", cs, "--project", "kvstore"});
  ASSERT_EQ(validation["measurements"].size(), 1u) << validation.dump(2);
  ASSERT_FALSE(compared["versions"].empty()) << compared.dump(2);
  const json& reading = compared["versions"][0]["metrics"][0];
  EXPECT_EQ(validation["measurements"][0]["metricId"], reading["metricId"]);
  EXPECT_EQ(validation["measurements"][0]["count"], reading["readings"])
      << validation.dump(2) << "\n"
      << compared.dump(2);
}

// The baseline a set-up's trial run measured is the run's baseline once the
// set-up is complete.
TEST_F(FakeAgreesTest, ATrialRunsBaselineStaysCoveredAfterTheSetUp) {
  const std::string run = JSON({"discovery", "create", "--project", "fastjson", "--setup"})["id"];
  Ok({"discovery", "update", run, "--task", "Parse faster", "--model", "atlas-mini-2"});
  Ok({"discovery", "setup", "trial-run", run, "--wait"});
  EXPECT_EQ(JSON({"discovery", "get", run})["baselineCoverage"]["covered"], true);
  Ok({"discovery", "setup", "complete", run});
  json after = JSON({"discovery", "get", run});
  EXPECT_EQ(after["baselineCoverage"]["covered"], true) << after.dump(2);
  EXPECT_EQ(after["baselineCoverage"]["readings"], 2) << after.dump(2);
}

// A run whose script measures nothing has no baseline readings, and says so.
TEST_F(FakeAgreesTest, AScriptThatMeasuresNothingCoversNoBaseline) {
  Ok({"project", "scripts", "create", "--project", "kvstore", "--name", "build", "--setup-cmd",
      "make", "--default"});
  const std::string run =
      JSON({"discovery", "create", "--project", "kvstore", "--task", "Compact faster", "--model",
            "atlas-mini-2", "--versions", "1"})["id"];
  Eventually([&] { return JSON({"discovery", "get", run})["status"] == "completed"; });
  json got = JSON({"discovery", "get", run});
  EXPECT_EQ(got["baselineCoverage"]["readings"], 0) << got.dump(2);
  EXPECT_EQ(got["baselineCoverage"]["covered"], false) << got.dump(2);
}

// A version a run measured ran on the runner, so it has a log.
TEST_F(FakeAgreesTest, AVersionThatRanHasALog) {
  const std::string run =
      JSON({"discovery", "create", "--project", "fastjson", "--task", "Parse faster", "--model",
            "atlas-mini-2", "--versions", "1"})["id"];
  Eventually([&] { return JSON({"discovery", "get", run})["status"] == "completed"; });
  json versions = JSON({"discovery", "versions", "list", run});
  ASSERT_FALSE(versions["docs"].empty()) << versions.dump(2);
  Result logs = Ok({"discovery", "versions", "logs", versions["docs"][0]["id"]});
  EXPECT_TRUE(Contains(logs.out, "Readings stored")) << logs;
}

// An issue points at a line of a file its project's code holds.
TEST_F(FakeAgreesTest, AnIssuePointsIntoItsProjectsCode) {
  json issue = JSON({"maintain", "issues", "get", "ISS-1", "--project", "fastjson"});
  const std::string path = issue["filePath"];
  const std::string cs =
      JSON({"changeset", "create", "--project", "fastjson", "--name", "current"})["id"];
  Result code = Ok({"changeset", "cat", cs, path, "--project", "fastjson"});
  EXPECT_GE(std::count(code.out.begin(), code.out.end(), '\n'), issue["lineStart"].get<int>())
      << path << "\n"
      << code.out;
}

// The models the helps name by example are models the deployment has.
TEST_F(FakeAgreesTest, TheHelpsModelExamplesAreModelsItHas) {
  std::vector<std::string> have;
  for (const json& m : JSON({"model", "list"})) have.push_back(m["modelId"]);
  int named = 0;
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"discovery", "create", "--help"},
        {"plan", "create", "--help"},
        {"maintain", "issues", "fix", "--help"},
        {"maintain", "issues", "fix-runs", "--help"},
        {"maintain", "issues", "prompt", "--help"},
        {"maintain", "scans", "run", "--help"},
        {"config", "--help"}}) {
    const std::string text = Ok(help).out;
    for (const std::string& marker :
         {std::string("e.g. "), std::string("e.g., "), std::string("--model ")}) {
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        size_t start = at + marker.size();
        std::string word = text.substr(start, text.find_first_of(" )\n;,", start) - start);
        if (word.empty() || word[0] == '<' || word[0] == '-' || !std::isalpha(word[0])) continue;
        // A name of a model: a code with dashes (not a flag's type or a word).
        if (word.find('-') == std::string::npos) continue;
        SCOPED_TRACE(help[0] + " " + help[1] + ": " + word);
        EXPECT_NE(std::find(have.begin(), have.end(), word), have.end());
        ++named;
      }
    }
  }
  EXPECT_GE(named, 7);
}

// A group given a word it lacks blames the word, not the flags after it.
TEST_F(FakeAgreesTest, AMissingSubcommandIsNamed) {
  Result r = Run(
      {"changeset", "validation", "list", fake::data::kChangesetFastjsonArena, "-p", "fastjson"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "unknown command \"list\" for \"corvane changeset validation\""))
      << r;
  EXPECT_FALSE(Contains(r.err, "unknown shorthand flag")) << r;
}

}  // namespace
}  // namespace e2e
