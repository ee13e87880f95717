// Tests of `project scripts`.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/commands/project/project.h"
#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::project {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;

// Runs the `project scripts` subcommands against a fake service and checks exit codes, both output
// streams and the requests sent. The Scripts helper wraps a test's arguments in the command prefix
// and the fastjson project; tests that need global options or another project call Run directly.
// The fake keeps its scripts and its request log for the length of a test, so later steps often
// build on earlier ones and their order matters. Answers queued with Enqueue stand in for the
// fake's own reply to a coming request.
const std::string kScripts =
    StrellPath("/api/code/projects/") + data::kProjectFastjson + "/validation-scripts";
// Must stay below kScripts: variables at namespace scope in one file are initialised in the order
// they are defined.
const std::string kBench = kScripts + "/" + data::kScriptFastjsonBench;
const std::string kQuick = kScripts + "/" + data::kScriptFastjsonQuick;
// Has to match the text in noteUnmeasured word for word, since the tests search stderr for it.
const std::string kUnmeasured =
    "Note: benchmark commands measure nothing by default; pass --measure runtime (or cpu, memory) "
    "unless the benchmark writes its own corvane_results.";

// Rebuilds the label column of the text output: two blanks, the label with its colon padded to 20,
// one more blank. "ID" gets 20 - 2 - 1 = 17 blanks of padding. The subtraction is unsigned, so a
// label may have at most 19 characters.
std::string Label(const std::string& label) {
  return "  " + label + ":" + std::string(20 - label.size() - 1, ' ') + " ";
}

// The shape of a command as it is sent. All three measure keys are present even for setup and
// teardown, so those expect false and not an absent key.
json Cmd(int order, const std::string& command, const std::string& category, bool rt = false,
         bool cpu = false, bool mem = false) {
  return {{"order", order},       {"command", command}, {"category", category},
          {"measureRuntime", rt}, {"measureCpu", cpu},  {"measureMemory", mem}};
}

class ScriptsTest : public testing::CommandTest {
 protected:
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = WorkDir() + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // command reads the path.
    std::ofstream(path) << text;
    return path;
  }
  // Puts "project scripts" in front and "-p fastjson" at the end. Options meant to precede
  // "project", such as --output-format, cannot be given through it.
  testing::RunResult Scripts(std::vector<std::string> args) {
    args.insert(args.begin(), {"project", "scripts"});
    args.insert(args.end(), {"-p", "fastjson"});
    return Run(args);
  }
};

// Covers the text and JSON forms of both reading commands, with queued answers for states the
// stored data does not have.
TEST_F(ScriptsTest, ListAndGet) {
  auto r = Scripts({"list"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Fetching scripts..."), std::string::npos);
  // One long match, so it also pins the order of the rows and the blank lines between scripts. The
  // script after bench has no tags, hence nothing but its name on the line.
  EXPECT_NE(r.out.find(std::string("\nScripts\n\n  bench  [default, metrics]\n") +
                       "      ID:" + std::string(13, ' ') + " " + data::kScriptFastjsonBench +
                       "\n" + "      Description:" + std::string(4, ' ') +
                       " Build, then parse the benchmark corpus 200 times\n\n  quick\n"),
            std::string::npos)
      << r.out;

  json unnamed = {
      {"scripts", {{{"id", "s1"}, {"name", ""}, {"isDefault", true}, {"producesMetrics", true}}}}};
  // Queued anew before each run that needs it: the later `get` calls see the fake's own data
  // again.
  Fake().Enqueue("GET", kScripts, fake::Answer::JSON(200, unnamed.dump()));
  r = Scripts({"list"});
  EXPECT_NE(r.out.find("  Untitled script  [default, metrics]\n"), std::string::npos) << r.out;

  Fake().Enqueue("GET", kScripts, fake::Answer::JSON(200, R"({"scripts":[]})"));
  r = Scripts({"list"});
  EXPECT_EQ(r.out,
            "No scripts for this project.\nUse 'corvane project scripts create' to add one.\n");
  Fake().Enqueue("GET", kScripts, fake::Answer::JSON(200, R"({"scripts":[]})"));
  // JSON output of an empty list must stay parseable, so the hint shown in text mode may not
  // appear.
  r = Run({"--output-format", "json", "project", "scripts", "list", "-p", "fastjson"});
  EXPECT_EQ(r.out, "[]\n");

  r = Scripts({"get", data::kScriptFastjsonBench});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "");
  // Each text is searched for on its own, so a failure names the part that is absent. The last two
  // tie a command to the phase line right below it.
  for (std::string want :
       {Label("ID") + data::kScriptFastjsonBench + "\n", Label("Kind") + "template\n",
        Label("Default") + "true\n", Label("Produces Metrics") + "true\n",
        std::string("\nCommands\n  [1] make -j4\n") + Label("      Phase") + "setup\n",
        "  [2] ./build/bench_parse --iterations 200\n" + Label("      Phase") +
            "benchmark, measures runtime/cpu/memory\n"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("Copied From"), std::string::npos);

  r = Run({"--output-format", "json", "project", "scripts", "get", data::kScriptFastjsonQuick, "-p",
           "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["name"], "quick");
  EXPECT_EQ(doc["commands"][0]["category"], "setup");
}

// Each case gives flags, the commands expected in the request and whether the note should appear.
// Together they cover numbering across phases, commas kept inside a command, measures given by
// repeating the flag or with a comma, and copying with --from.
TEST_F(ScriptsTest, CreateFromPhaseFlags) {
  struct Case {
    std::vector<std::string> flags;
    json commands;  // sent; null: none sent
    bool note;
  } cases[] = {
      {{"--benchmark-cmd", "./bench"}, json::array({Cmd(1, "./bench", "benchmark")}), true},
      {{"--setup-cmd", "make, then more", "--benchmark-cmd", "./a", "--benchmark-cmd", "./b",
        "--teardown-cmd", "rm -rf out", "--measure", " Runtime ", "--measure", "memory"},
       json::array(
           {Cmd(1, "make, then more", "setup"), Cmd(2, "./a", "benchmark", true, false, true),
            Cmd(3, "./b", "benchmark", true, false, true), Cmd(4, "rm -rf out", "teardown")}),
       false},
      {{"--benchmark-cmd", "./a", "--measure", "runtime,cpu"},
       json::array({Cmd(1, "./a", "benchmark", true, true, false)}),
       false},
      {{"--setup-cmd", "make", "--measure", "none"}, json::array({Cmd(1, "make", "setup")}), false},
      {{"--from", data::kScriptFastjsonQuick}, nullptr, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "--name", "s"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Scripts(args);
    ASSERT_EQ(r.code, 0) << r;
    // The log still holds the requests of earlier cases, so only the last one belongs to this run.
    json body = json::parse(RequestsTo("POST", kScripts).back().body);
    json want = {{"kind", "template"}, {"name", "s"}};
    // The body is compared as a whole: with --from it must carry sourceScriptId and no "commands"
    // key at all, and without it the reverse.
    if (!c.commands.is_null()) want["commands"] = c.commands;
    if (c.commands.is_null()) want["sourceScriptId"] = data::kScriptFastjsonQuick;
    EXPECT_EQ(body, want);
    EXPECT_NE(r.err.find("Creating script..."), std::string::npos);
    // Checks both directions: the note must appear where expected and stay away elsewhere,
    // including for an explicit `--measure none`.
    EXPECT_EQ(r.err.find(kUnmeasured) != std::string::npos, c.note) << r.err;
    EXPECT_NE(r.out.find("Script created!\n\n" + Label("ID")), std::string::npos) << r.out;
  }
}

// The first entry has no category and no order and is sent as setup with order 1; the second keeps
// its own order 7. The unknown key "extra" is ignored without an error.
TEST_F(ScriptsTest, CreateFromAFile) {
  std::string path = WriteFile("cmds.json", R"([
    {"command": "make", "extra": 1},
    {"command": "./bench", "category": "benchmark", "measureRuntime": true, "order": 7}
  ])");
  auto r = Run({"--output-format", "json", "project", "scripts", "create", "-p", "fastjson",
                "--name", "f", "-f", path, "--description", "from a file"});
  ASSERT_EQ(r.code, 0) << r;
  json body = json::parse(RequestsTo("POST", kScripts).back().body);
  EXPECT_EQ(body["description"], "from a file");
  EXPECT_EQ(body["commands"],
            json::array({Cmd(1, "make", "setup"), Cmd(7, "./bench", "benchmark", true)}));
  EXPECT_EQ(r.err.find("Note:"), std::string::npos) << "no note for a file";
  EXPECT_EQ(json::parse(r.out)["name"], "f");
}

// Looks at when --default leads to a second request, and at what the user hears if that request
// fails.
TEST_F(ScriptsTest, CreateAsTheDefault) {
  auto r = Scripts({"create", "--name", "d", "--setup-cmd", "make", "--default"});
  ASSERT_EQ(r.code, 0) << r;
  auto defaults = Fake().Requests();
  size_t calls = 0;
  // Counts the calls that set a default anywhere in the log, not only for this project.
  for (const auto& q : defaults)
    calls += q.method == "POST" && q.path.find("/default") != std::string::npos;
  EXPECT_EQ(calls, 1u);
  EXPECT_NE(r.out.find(Label("Default") + "true\n"), std::string::npos) << r.out;

  // The service made it the default already (first script of a project): no second call.
  r = Run({"project", "scripts", "create", "-p", "kvstore", "--name", "first", "--setup-cmd",
           "make", "--default"});
  ASSERT_EQ(r.code, 0) << r;
  // The recount covers the whole log, the first run included. A total still at 1 therefore shows
  // that the second create sent no such call.
  calls = 0;
  for (const auto& q : Fake().Requests())
    calls += q.method == "POST" && q.path.find("/default") != std::string::npos;
  EXPECT_EQ(calls, 1u);

  // The trailing slash matters: the create itself posts to kScripts without one and still
  // succeeds, so only the call that sets the default is answered with 400.
  Fake().HandlePrefix("POST", kScripts + "/", [](const fake::LoggedRequest&) {
    return fake::Answer::JSON(400, R"({"detail":"cannot"})");
  });
  r = Scripts({"create", "--name", "e", "--setup-cmd", "make", "--default"});
  // The exit code is 1 although the script was created; the message has to say both.
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("created but could not be made the default: failed to set default script: "),
            std::string::npos)
      << r.err;
}

// Each case is turned down from its arguments or its file alone. The counts after the loop prove
// that no create or update reached the service.
TEST_F(ScriptsTest, LocalRefusalsSendNothing) {
  std::string noCommand = WriteFile("bad.json", R"([{"command":"make"},{"category":"setup"}])");
  std::string notJSON = WriteFile("notjson.json", "[{\"command\": ");
  // Not created on purpose. Cases that combine this path with another flag expect the flag error,
  // which shows that the conflict is checked before the file is read.
  std::string missing = WorkDir() + "/missing.json";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "--name", "s", "--measure", "cpu", "--setup-cmd", "make"},
       "--measure applies to benchmark commands: pass --benchmark-cmd with it"},
      {{"create", "--name", "s", "--benchmark-cmd", "b", "--measure", "fast "},
       "invalid --measure \"fast \": expected runtime, cpu, memory or none"},
      {{"create", "--name", "s", "--benchmark-cmd", "b", "--measure", ""},
       "--measure needs a value: runtime, cpu, memory or none"},
      {{"create", "--name", "s", "-f", noCommand},
       "command 2 in " + noCommand + " has no \"command\""},
      {{"create", "--name", "s", "-f", notJSON}, "invalid command list in " + notJSON + ": "},
      {{"create", "--name", "s", "-f", missing},
       "failed to read " + missing + ": open " + missing + ": no such file or directory"},
      {{"create", "--name", "s", "-f", missing, "--measure", "runtime"},
       "--measure cannot be combined with --file; set measureRuntime, measureCpu or measureMemory "
       "on each command in the file"},
      {{"create", "--name", "s", "-f", missing, "--setup-cmd", "x"},
       "--file cannot be combined with --setup-cmd/--benchmark-cmd/--teardown-cmd"},
      {{"create", "--name", "s"},
       "no commands given: pass --setup-cmd/--benchmark-cmd/--teardown-cmd, --file or --from"},
      {{"create", "--setup-cmd", "x"}, "required flag(s) \"name\" not set"},
      {{"update", data::kScriptFastjsonQuick},
       "nothing to change: pass --name, --description, or a new command list"},
      {{"get"}, "accepts 1 arg(s), received 0"},
      {{"update", "a", "b", "--name", "x"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    auto r = Scripts(c.args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.err << "\n" << r.err;
  }
  EXPECT_EQ(RequestsTo("POST", kScripts).size(), 0u);
  EXPECT_EQ(Fake().Count("PATCH", kQuick), 0u);

  // Uses Run because the Scripts helper would add the very flag whose absence is tested.
  auto r = Run({"project", "scripts", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("required flag(s) \"project\" not set"), std::string::npos) << r.err;
  // Part of a project name is not accepted as the name; the error points to the project it seems
  // to mean. It stands after the request counts, so those do not cover it.
  r = Run({"project", "scripts", "create", "-p", "json", "--name", "x", "--setup-cmd", "m"});
  EXPECT_NE(r.err.find("\"json\" is part of the name of project \"fastjson\""), std::string::npos);
}

// The bench script measures all three, so new benchmark commands need an explicit --measure; the
// same flags on quick go straight through.
TEST_F(ScriptsTest, UpdateKeepsMeasuring) {
  // New benchmarks without --measure on a script that measures: refused, nothing changed.
  auto r = Scripts({"update", data::kScriptFastjsonBench, "--benchmark-cmd", "./new"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("the script's benchmark commands measure runtime,cpu,memory: pass --measure "
                       "runtime,cpu,memory to keep measuring, or --measure none to stop"),
            std::string::npos)
      << r.err;
  // The refusal must come before the write, so the count is still 0 here and the next run is the
  // first to send a PATCH.
  EXPECT_EQ(Fake().Count("PATCH", kBench), 0u);

  r = Scripts(
      {"update", data::kScriptFastjsonBench, "--benchmark-cmd", "./new", "--measure", "none"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Updating script..."), std::string::npos);
  // Only the commands are sent: name and description were not given and must not appear, or the
  // service could take them for changes.
  EXPECT_EQ(json::parse(RequestsTo("PATCH", kBench).back().body),
            json({{"commands", json::array({Cmd(1, "./new", "benchmark")})}}));
  EXPECT_NE(r.out.find("Script updated!\n\n"), std::string::npos);

  // The quick script measures nothing: no --measure needed.
  r = Scripts({"update", data::kScriptFastjsonQuick, "--benchmark-cmd", "./b"});
  ASSERT_EQ(r.code, 0) << r;

  // The order counts: the first case sets a description, so the second one has something to clear.
  struct Case {
    std::vector<std::string> flags;
    json body;
  } cases[] = {
      {{"--name", "renamed", "--description", "d"}, {{"name", "renamed"}, {"description", "d"}}},
      {{"--description", ""}, {{"description", ""}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"update", data::kScriptFastjsonQuick};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = Scripts(args);
    ASSERT_EQ(r.code, 0) << r;
    // An empty description has to be sent as such, while the absent name leaves no key behind.
    EXPECT_EQ(json::parse(RequestsTo("PATCH", kQuick).back().body), c.body);
  }
  // Reads the script back to show that the description is gone from the stored script too, not
  // just from the request.
  EXPECT_EQ(Scripts({"get", data::kScriptFastjsonQuick}).out.find("Description:"),
            std::string::npos);
}

// Quick becomes the default first, and the later refusal to delete it depends on that.
TEST_F(ScriptsTest, DefaultAndDelete) {
  auto r = Scripts({"default", data::kScriptFastjsonQuick});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Setting default script..."), std::string::npos);
  EXPECT_NE(r.out.find("Default script updated!\n\n" + Label("ID") + data::kScriptFastjsonQuick),
            std::string::npos);

  // The three cases try the delete without an answer, with -f, which has no meaning here, and with
  // a typed "yes". Only the last may succeed, so it comes last; after it the bench script is gone.
  struct Case {
    std::vector<std::string> args;
    testing::Stdin in;
    int code;
    std::string out;
  } cases[] = {
      {{"delete", data::kScriptFastjsonBench},
       {},
       7,
       std::string("deleting validation script ") + data::kScriptFastjsonBench +
           ". This cannot be undone."},
      {{"delete", data::kScriptFastjsonBench, "-f"}, {}, 1, ""},  // no shorthand
      {{"delete", data::kScriptFastjsonBench}, testing::Stdin::Of("yes\n"), 0, "Script deleted.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"project", "scripts"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-p", "fastjson"});
    r = Run(args, c.in);
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  // One request for three attempts: the unconfirmed and the misspelt one never reached the
  // service.
  EXPECT_EQ(Fake().Count("DELETE", kBench), 1u);
  r = Run({"--output-format", "json", "project", "scripts", "delete", data::kScriptFastjsonQuick,
           "-p", "fastjson"});
  // Asking for JSON output does not stand in for a confirmation: without --force the exit code is
  // 7, as in text mode.
  EXPECT_EQ(r.code, 7) << r;
  // quick is the default now: the service refuses, with its own words.
  r = Run({"--output-format", "json", "project", "scripts", "delete", data::kScriptFastjsonQuick,
           "-p", "fastjson", "--force"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("failed to delete script: "), std::string::npos) << r.err;
  // Overrides the refusal for one request, so that the JSON printed after a successful delete can
  // be checked.
  Fake().Enqueue("DELETE", kQuick, fake::Answer::JSON(200, "{}"));
  r = Run({"--output-format", "json", "project", "scripts", "delete", data::kScriptFastjsonQuick,
           "-p", "fastjson", "--force"});
  ASSERT_EQ(r.code, 0) << r;
  // Compared in full, so progress or success text leaking into stdout would fail the test.
  EXPECT_EQ(r.out, std::string("{\n  \"id\": \"") + data::kScriptFastjsonQuick +
                       "\",\n  \"status\": \"deleted\"\n}\n");
}

}  // namespace
}  // namespace commands::project
