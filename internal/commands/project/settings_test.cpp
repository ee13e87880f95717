// Tests of `project commands` and `project runner`.

#include <gtest/gtest.h>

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

// Each test here runs a full command line through the fixture's `Run` and judges the exit code,
// stdout and stderr, while a fake server supplies the answers. A test queues an answer first when
// it needs a particular project or runner list, then runs the command, then inspects the PATCH
// requests the fake recorded. Results are looked for on stdout and progress or warnings on stderr,
// so text that moves between the streams fails a test.
const std::string kRunners = StrellPath("/api/utils/runners");

// Pads label and colon to 20 characters between a two-space indent and a closing space, so values
// start after 23 characters: "Project" is 7 long and gets 12 spaces of padding. A label may have
// at most 19 characters, because the count is unsigned and would wrap for a longer one.
std::string SettingsLabel(const std::string& label) {
  return "  " + label + ":" + std::string(20 - label.size() - 1, ' ') + " ";
}

class SettingsTest : public testing::CommandTest {
 protected:
  // Queues one answer for the project lookup, holding the id and name plus whatever fields `extra`
  // adds or replaces. It has to be called before the `Run` that should receive it.
  void EnqueueFastjson(const json& extra) {
    json p = {{"id", data::kProjectFastjson}, {"name", "fastjson"}};
    // An argument of `{}` arrives as JSON null, not as an empty object, and `update` throws when
    // it is given anything but an object.
    if (extra.is_object()) p.update(extra);
    Fake().Enqueue("GET", kFastjson, fake::Answer::JSON(200, p.dump()));
  }
};

// ---- build commands

TEST_F(SettingsTest, CommandsGet) {
  EnqueueFastjson({{"perfCommand", "make bench"}});
  auto r = Run({"project", "commands", "get", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Fetching project information..."), std::string::npos);
  // The one command that is set still brings up all three rows, with "(not set)" for the others;
  // the shorter hint checked next is for a project that has none.
  EXPECT_NE(r.out.find("\nBuild Commands\n" + SettingsLabel("Project") + "fastjson\n\n" +
                       SettingsLabel("Compile") + "(not set)\n" + SettingsLabel("Test") +
                       "(not set)\n" + SettingsLabel("Benchmark") + "make bench\n"),
            std::string::npos)
      << r.out;

  EnqueueFastjson({});
  r = Run({"project", "commands", "get", "--project", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("No build commands set for this project.\nUse 'corvane project commands "
                       "set' to configure them.\n"),
            std::string::npos)
      << r.out;

  EnqueueFastjson({{"compileCommand", "make"}});
  r = Run({"--output-format", "json", "project", "commands", "get", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  // JSON mode must pass on the project as it was answered: the two unset commands stay absent
  // instead of appearing as empty or null fields.
  EXPECT_EQ(
      json::parse(r.out),
      json({{"id", data::kProjectFastjson}, {"name", "fastjson"}, {"compileCommand", "make"}}));
}

// An omitted flag must be left out of the PATCH body altogether. Giving only --test has to send
// `unitTestCommand` and nothing else, and the printed result must name only that command.
TEST_F(SettingsTest, CommandsSetSendsOnlyWhatIsGiven) {
  struct Case {
    std::vector<std::string> flags;
    json body;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  } cases[] = {
      {{"--test", "make test"},
       {{"unitTestCommand", "make test"}},
       {"Build commands updated!\n\n" + SettingsLabel("Test") + "make test\n"},
       {"Compile", "Benchmark"}},
      {{"--compile", "make", "--benchmark", "./bench"},
       {{"compileCommand", "make"}, {"perfCommand", "./bench"}},
       {SettingsLabel("Compile") + "make\n" + SettingsLabel("Benchmark") + "./bench\n"},
       {"Test"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"project", "commands", "set", "-p", "fastjson"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_NE(r.err.find("Updating build commands..."), std::string::npos);
    // The fake keeps the requests of earlier iterations, so the last PATCH is the one this run
    // sent. The whole body is compared, which also catches extra fields.
    EXPECT_EQ(json::parse(RequestsTo("PATCH", kFastjson).back().body), c.body);
    for (const auto& l : c.lines) EXPECT_NE(r.out.find(l), std::string::npos) << r.out;
    // The indent and the colon make this match a printed row only, not the same word inside a
    // heading or a command.
    for (const auto& a : c.absent) EXPECT_EQ(r.out.find("  " + a + ":"), std::string::npos);
  }
  auto r = Run({"--output-format", "json", "project", "commands", "set", "-p", "fastjson", "--test",
                "ctest"});
  ASSERT_EQ(r.code, 0) << r;
  // Unlike the PATCH body, the JSON result carries all three commands, with an empty string for
  // those not given. Comparing raw text also fixes the key order and the indentation.
  EXPECT_EQ(r.out, std::string("{\n  \"benchmark\": \"\",\n  \"compile\": \"\",\n  \"projectId\": "
                               "\"") +
                       data::kProjectFastjson +
                       "\",\n  \"status\": \"updated\",\n  \"test\": \"ctest\"\n}\n");
}

// The cases cover missing flags, a project given by only part of its name ("json" for "fastjson")
// and a runner missing from a list that could be read.
TEST_F(SettingsTest, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"project", "commands", "set", "-p", "fastjson"},
       "at least one command must be specified (--compile, --test, or --benchmark)"},
      {{"project", "commands", "get"}, "required flag(s) \"project\" not set"},
      {{"project", "commands", "set", "-p", "json", "--test", "t"},
       "\"json\" is part of the name of project \"fastjson\""},
      {{"project", "runner", "set", "-p", "fastjson"}, "required flag(s) \"runner\" not set"},
      {{"project", "runner", "set", "-p", "json", "--runner", "default"},
       "\"json\" is part of the name of project \"fastjson\""},
      {{"project", "runner", "set", "-p", "fastjson", "--runner", "nope"},
       "unknown runner \"nope\" - registered runners: default, gpu-box (see 'corvane runner "
       "list')"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.err << "\n" << r.err;
  }
  // Checked once after the loop, so it covers all the cases: a refusal has to come before anything
  // is written.
  EXPECT_EQ(RequestsTo("PATCH", kFastjson).size(), 0u);
}

// ---- default runner

TEST_F(SettingsTest, RunnerGet) {
  // Nothing is queued for this run, so the expected runner "default" comes from the fake's
  // standing project data. The two runs below queue a project without a runner.
  auto r = Run({"project", "runner", "get", "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("\nDefault Runner\n" + SettingsLabel("Project") + "fastjson\n\n" +
                       SettingsLabel("Runner") + "default\n"),
            std::string::npos)
      << r.out;

  EnqueueFastjson({});
  r = Run({"project", "runner", "get", "-p", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("No default runner set for this project.\nUse 'corvane project runner set' "
                       "to configure one.\n"),
            std::string::npos);

  EnqueueFastjson({});
  r = Run({"--output-format", "json", "project", "runner", "get", "-p", data::kProjectFastjson});
  ASSERT_EQ(r.code, 0) << r;
  // An unset runner is an explicit null in JSON, so the key is present whether or not a runner is
  // set.
  EXPECT_EQ(r.out, std::string("{\n  \"projectId\": \"") + data::kProjectFastjson +
                       "\",\n  \"runnerName\": null\n}\n");
}

// An offline runner, another user's runner and an unreadable runner list each produce a note but
// still let the update through with exit code 0. Only a readable list that lacks the name leads to
// a refusal, as "nope" shows in `Refusals`.
TEST_F(SettingsTest, RunnerSetWarnsAndUpdates) {
  json theirs = json::array({{{"name", "shared"},
                              {"userId", "someone-else"},
                              {"status", "online"},
                              {"numOnline", 1},
                              {"numRegistered", 1}}});
  struct Case {
    std::string runner;
    fake::Answer runners;  // answer of the runner list
    std::string note;      // progress expected
  } cases[] = {
      {data::kRunnerOffline, fake::Answer::JSON(200, ""),
       "Warning: runner \"gpu-box\" is registered but offline (0/2 online); start it before "
       "running on it."},
      {"shared", fake::Answer::JSON(200, json({{"runners", theirs}}).dump()),
       "Warning: runner \"shared\" belongs to another user; runs you start dispatch to your own "
       "runner of that name, not theirs."},
      {"anything", fake::Answer::JSON(404, R"({"detail":"fleet down"})"),
       "Could not verify runner name (could not list runners"},
  };
  for (const auto& c : cases) {
    // An empty body marks the case that relies on the fake's own runner list, where "gpu-box" has
    // 0 of 2 online; queuing it would replace that list with an empty answer.
    if (!c.runners.body.empty()) Fake().Enqueue("GET", kRunners, c.runners);
    auto r = Run({"project", "runner", "set", "-p", "fastjson", "--runner", c.runner});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_NE(r.err.find("Checking runner..."), std::string::npos);
    EXPECT_NE(r.err.find(c.note), std::string::npos) << c.note << "\n" << r.err;
    EXPECT_NE(r.err.find("Setting default runner..."), std::string::npos);
    EXPECT_EQ(json::parse(RequestsTo("PATCH", kFastjson).back().body),
              json({{"runnerName", c.runner}}));
    EXPECT_NE(r.out.find("Default runner updated!\n\n" + SettingsLabel("Runner") + c.runner + "\n"),
              std::string::npos)
        << r.out;
  }
  auto r = Run({"--output-format", "json", "project", "runner", "set", "-p", "fastjson", "--runner",
                "default"});
  ASSERT_EQ(r.code, 0) << r;
  // The counterpart to the loop: setting the registered runner "default" must give no warning at
  // all.
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, std::string("{\n  \"projectId\": \"") + data::kProjectFastjson +
                       "\",\n  \"runnerName\": \"default\",\n  \"status\": \"updated\"\n}\n");
}

}  // namespace
}  // namespace commands::project
