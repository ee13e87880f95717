// Roads a newcomer takes on the fake deployment that used to end where the
// help says they go on: a local fix taken to done, one scale for a metric
// in every comparison, each project's own starting commit, and the help's
// own examples.

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/sys/exec.h"
#include "tests/e2e/fake_world_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

namespace d = fake::data;
using nlohmann::json;

class FakeRoadsTest : public FakeWorldTest {
 protected:
  // The fake's own data, moved on only as it is read.
  void SetUp() override {
    CLITest::SetUp();
    StartAndLogIn(kKey, /*paced=*/true);
  }
  void Git(const std::vector<std::string>& args) {
    std::vector<std::string> full = {
        "-c", "user.name=Ada", "-c", "user.email=ada@example.com", "-c", "commit.gpgsign=false"};
    full.insert(full.end(), args.begin(), args.end());
    lib::sys::Command c("git", full);
    c.dir = work_;
    auto out = lib::sys::Run(lib::base::Context::Background(), c);
    ASSERT_TRUE(out.ok()) << "git " << args[0] << ": " << out.error().Text();
  }
  // A user's discovery run on the project, followed until it finishes; its ID.
  std::string FinishedRun(const std::string& project, const std::string& task) {
    Ok({"discovery", "create", "-p", project, "--task", task, "--model", "atlas-mini-2", "--runner",
        d::kRunnerOnline, "--versions", "2"});
    std::string id;
    const json runs = JSON({"discovery", "list", "--project", project});
    for (const json& r : runs["docs"]) {
      if (r["taskDescription"] == task) id = r["id"];
    }
    if (id.empty()) {
      ADD_FAILURE() << runs.dump(2);
      return id;
    }
    Eventually([&] { return JSON({"discovery", "get", id})["status"] == "completed"; });
    return id;
  }

  static constexpr const char* kKey = "roads-key-0123456789";
};

// The lane an issue is in, by its display ID.
std::string LaneOf(const json& issues, const std::string& display) {
  for (const json& i : issues["docs"]) {
    if (i["displayId"] == display) return i["lane"];
  }
  return "<missing>";
}

// submit-local-fix moves the issue to done as its help says; an issue left
// open with its changeset is taken to done by the fix reporting back as the
// local agent, not by a person's drag.
TEST_F(FakeRoadsTest, ALocalFixTakesTheIssueToDone) {
  // A checkout of the project's files, with a fix in one of them. The fake's
  // commits are not git's, so the upload needs --force.
  WriteFile(work_ + "/README.md", "# fastjson\n");
  WriteFile(work_ + "/Makefile", "all:\n");
  Git({"init", "-q"});
  Git({"add", "-A"});
  Git({"commit", "-q", "-m", "base"});
  WriteFile(work_ + "/README.md", "# fastjson\n\nBounds-checked number lexer.\n");

  Result fixed =
      Ok({"maintain", "issues", "submit-local-fix", "ISS-1", "-p", "fastjson", "--force"});
  EXPECT_TRUE(Contains(fixed.out, "ISS-1 moved to done\n")) << fixed;
  EXPECT_FALSE(Contains(fixed.out, "stayed in")) << fixed;
  json issues = JSON({"maintain", "issues", "list", "-p", "fastjson", "--status", "all"});
  EXPECT_EQ(LaneOf(issues, "ISS-1"), "done") << issues.dump(2);

  Ok({"maintain", "issues", "submit-local-fix", "ISS-2", "-p", "fastjson", "--force",
      "--keep-open"});
  issues = JSON({"maintain", "issues", "list", "-p", "fastjson", "--status", "all"});
  EXPECT_EQ(LaneOf(issues, "ISS-2"), "triaged") << issues.dump(2);
  Result drag =
      Run({"maintain", "issues", "transition", "ISS-2", "-p", "fastjson", "--to", "done"});
  EXPECT_NE(drag.code, 0) << drag;
  EXPECT_TRUE(Contains(drag.err, "has a changeset")) << drag;
  Ok({"maintain", "issues", "transition", "ISS-2", "-p", "fastjson", "--to", "done", "--source",
      "local_agent"});
  issues = JSON({"maintain", "issues", "list", "-p", "fastjson", "--status", "all"});
  EXPECT_EQ(LaneOf(issues, "ISS-2"), "done") << issues.dump(2);
}

// peak_rss has one scale in validations and in discovery: once the starting
// commit is validated, changeset compare of a run's changeset gives each
// version the verdict discovery compare gives it.
TEST_F(FakeRoadsTest, BothComparisonsAgreeOnPeakMemory) {
  const std::string run = FinishedRun("fastjson", "Use less memory");
  const std::string changeset = JSON({"discovery", "get", run})["baselineChangesetId"];
  Ok({"changeset", "validate", changeset, "-p", "fastjson", "--runner", d::kRunnerOnline,
      "--version", d::kShaFastjsonBase, "--wait"});
  auto peaks = [](const json& comparison) {
    std::map<std::string, json> out;
    for (const json& v : comparison["versions"]) {
      if (v["isBaseline"] == true) continue;
      for (const json& m : v["metrics"]) {
        if (m["name"] == "peak_rss") out[v["sha"]] = m;
      }
    }
    return out;
  };
  auto byChangeset = peaks(JSON({"changeset", "compare", changeset, "-p", "fastjson"}));
  auto byRun = peaks(JSON({"discovery", "compare", run}));
  ASSERT_EQ(byRun.size(), 2u);
  for (const auto& [sha, want] : byRun) {
    SCOPED_TRACE(sha);
    ASSERT_TRUE(byChangeset.count(sha));
    const json& got = byChangeset[sha];
    EXPECT_EQ(got["verdict"], want["verdict"]) << got.dump() << "\n" << want.dump();
    ASSERT_TRUE(got["improvementPct"].is_number()) << got.dump();
    EXPECT_LT(std::abs(got["improvementPct"].get<double>() - want["improvementPct"].get<double>()),
              1.0)
        << got.dump() << "\n"
        << want.dump();
  }
}

// A project other than fastjson starts its work from its own commit: a
// kvstore run's changeset finds its measured baseline, and its scans and
// fix prompts name kvstore's commit.
TEST_F(FakeRoadsTest, KvstoreWorksFromItsOwnCommit) {
  Ok({"project", "scripts", "create", "--project", "kvstore", "--name", "bench", "--setup-cmd",
      "make", "--benchmark-cmd", "build/kv --bench 1000", "--measure", "runtime", "--default"});
  const std::string run = FinishedRun("kvstore", "Compact in the background");
  EXPECT_EQ(JSON({"discovery", "get", run})["baselineVersionSha"], d::kShaKvstoreBase);
  const std::string changeset = JSON({"discovery", "get", run})["baselineChangesetId"];
  Result compared = Ok({"changeset", "compare", changeset, "-p", "kvstore"});
  EXPECT_FALSE(Contains(compared.err, "no readings for baseline")) << compared;
  json doc = JSON({"changeset", "compare", changeset, "-p", "kvstore"});
  EXPECT_EQ(doc["baselineSha"], d::kShaKvstoreBase) << doc.dump(2);
  ASSERT_FALSE(doc["versions"].empty()) << doc.dump(2);
  EXPECT_EQ(doc["versions"][0]["isBaseline"], true) << doc.dump(2);
  EXPECT_FALSE(doc["versions"][0]["groupIds"].empty()) << doc.dump(2);

  const std::string shortSha = std::string(d::kShaKvstoreBase).substr(0, 7);
  Result prompt = Ok({"maintain", "issues", "prompt", "ISS-1", "--project", "kvstore"});
  EXPECT_TRUE(Contains(prompt.out, "Fix this issue in kvstore (commit " + shortSha + ")."))
      << prompt;
  json scans = JSON({"maintain", "scans", "list", "-p", "kvstore", "--origin", "manual"});
  ASSERT_TRUE(scans.contains("docs")) << scans.dump(2);
  ASSERT_FALSE(scans["docs"].empty()) << scans.dump(2);
  for (const json& s : scans["docs"]) EXPECT_EQ(s["commitSha"], d::kShaKvstoreBase) << s.dump();
  json issues = JSON({"maintain", "issues", "list", "-p", "kvstore"});
  for (const json& i : issues["docs"]) EXPECT_EQ(i["commitSha"], d::kShaKvstoreBase) << i.dump();
}

// The command lines of a help's examples (a trailing backslash continues
// one), split as sh splits them: blanks, and single quotes.
std::vector<std::vector<std::string>> ExampleLines(const std::string& help) {
  std::vector<std::vector<std::string>> out;
  size_t at = help.find("Examples:\n");
  if (at == std::string::npos) return out;
  size_t end = help.find("\n\nFlags:", at);
  std::string text = help.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::string line, joined;
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    line = text.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
    i = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\\') {
      joined += line.substr(0, line.size() - 1);
      continue;
    }
    joined += line;
    size_t start = joined.find_first_not_of(' ');
    if (start != std::string::npos && joined.compare(start, 8, "corvane ") == 0) {
      std::vector<std::string> words;
      std::string word;
      bool quoted = false, any = false;
      for (char c : joined.substr(start + 8)) {
        if (c == '\'') {
          quoted = !quoted;
          any = true;
        } else if (c == ' ' && !quoted) {
          if (any) words.push_back(word);
          word.clear();
          any = false;
        } else {
          word += c;
          any = true;
        }
      }
      if (any) words.push_back(word);
      out.push_back(words);
    }
    joined.clear();
  }
  return out;
}

// Each `profile create` example of the group's and the command's help
// connects a provider the fake lists, once its placeholders are filled in.
TEST_F(FakeRoadsTest, TheProfileExamplesConnect) {
  json providers = JSON({"profile", "providers"});
  int ran = 0;
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"profile", "--help"},
        std::vector<std::string>{"profile", "create", "--help"}}) {
    for (std::vector<std::string> words : ExampleLines(Ok(help).out)) {
      if (words.size() < 2 || words[0] != "profile" || words[1] != "create") continue;
      std::string name, provider;
      for (size_t k = 0; k + 1 < words.size(); ++k) {
        if (words[k] == "--name") name = words[k + 1];
        if (words[k] == "--provider") provider = words[k + 1];
      }
      SCOPED_TRACE(provider);
      bool listed = false;
      for (const json& p : providers) listed = listed || p["id"] == provider;
      EXPECT_TRUE(listed) << providers.dump(2);
      for (std::string& w : words) {
        for (size_t lt; (lt = w.find('<')) != std::string::npos;) {
          size_t gt = w.find('>', lt);
          if (gt == std::string::npos) break;
          w.replace(lt, gt - lt + 1, "example-value");
        }
      }
      // One profile per name: the group's example and the command's may
      // name the same one.
      Result created = Run(words);
      if (created.code != 0 && Contains(created.err, "already exists")) continue;
      EXPECT_EQ(created.code, 0) << created;
      EXPECT_TRUE(Contains(Ok({"profile", "list"}).out, name));
      ++ran;
    }
  }
  EXPECT_GE(ran, 3);
}

}  // namespace
}  // namespace e2e
