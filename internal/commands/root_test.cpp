// Tests of the root command: the output formats, unknown sub-commands and
// the command classes of the start-up hook.

#include "internal/commands/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "internal/cliio/output.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/text.h"

namespace commands {
namespace {

using lib::cli::Command;

// A small tree shaped like the program's: corvane with groups and leaves.
struct Tree {
  Command root{"corvane", "root"};
  Command project{"project", "projects"};
  Command list{"list", "List projects"};
  Command get{"get <id>", "Get a project"};
  Command discovery{"discovery", "runs"};
  Command compare{"compare", "Compare"};
  Command exportCmd{"export", "Export"};
  Command metrics{"metrics", "Metrics"};
  Command changeset{"changeset", "changesets"};
  Command csCompare{"compare", "Compare changesets"};
  Command validation{"validation", "Validations"};
  Command env{"env", "environments"};
  Command envAdd{"add <name>", "Create"};
  Command configCmd{"config", "config"};
  Command configSet{"set", "set"};
  Command empty{"model", "no sub-commands yet"};

  Tree() {
    auto ok = [](Command&, const lib::cli::Args&) { return lib::base::Ok(); };
    for (Command* c :
         {&list, &get, &compare, &exportCmd, &metrics, &csCompare, &envAdd, &configSet}) {
      c->run = ok;
    }
    for (Command* c : {&metrics, &exportCmd, &compare, &csCompare}) {
      c->annotations["corvane.csv-output"] = "true";
    }
    project.AddCommands(&list, &get);
    discovery.AddCommands(&metrics, &exportCmd, &compare);
    changeset.AddCommands(&validation, &csCompare);
    env.AddCommand(&envAdd);
    configCmd.AddCommand(&configSet);
    root.AddCommands(&project, &discovery, &changeset, &env, &configCmd, &empty);
  }
};

TEST(RootTest, JoinCommands) {
  EXPECT_EQ(joinCommands({}), "");
  EXPECT_EQ(joinCommands({"a"}), "a");
  EXPECT_EQ(joinCommands({"a", "b"}), "a and b");
  EXPECT_EQ(joinCommands({"a", "b", "c"}), "a, b and c");
}

TEST(RootTest, CSVCommandsDepthFirstInNameOrder) {
  Tree t;
  EXPECT_EQ(csvCommands(t.root),
            (std::vector<std::string>{"changeset compare", "discovery compare", "discovery export",
                                      "discovery metrics"}));
}

TEST(RootTest, OutputFormatUsageNamesTheCSVCommands) {
  Tree t;
  std::string format;
  t.root.PersistentFlags().StringVar(&format, "output-format", "", "compiled in");
  setOutputFormatUsage(t.root);
  EXPECT_EQ(
      t.root.PersistentFlags().Lookup("output-format")->usage,
      "Output format: text (default), json, or csv (changeset compare, discovery compare, "
      "discovery export and discovery metrics). JSON mode emits raw API structures on stdout; "
      "progress and errors go to stderr");
}

TEST(RootTest, ApplyOutputFormat) {
  Tree t;
  struct Case {
    Command* cmd;
    std::string format;
    std::string err;
    bool json, csv;
  } cases[] = {
      {&t.list, "", "", false, false},
      {&t.list, "text", "", false, false},
      {&t.list, "json", "", true, false},
      {&t.compare, "csv", "", false, true},
      {&t.list, "csv",
       "csv output is supported by changeset compare, discovery compare, discovery export and "
       "discovery metrics only",
       false, false},
      {&t.list, "JSON", "unsupported output format \"JSON\" (supported: text, json, csv)", false,
       false},
      {&t.list, " json", "unsupported output format \" json\" (supported: text, json, csv)", false,
       false},
  };
  for (const auto& c : cases) {
    cliio::jsonOutput = cliio::csvOutput = false;
    auto s = applyOutputFormat(*c.cmd, c.format);
    if (c.err.empty()) {
      EXPECT_TRUE(s.ok()) << c.format << ": " << s.error().Text();
    } else {
      ASSERT_FALSE(s.ok()) << c.format;
      EXPECT_EQ(s.error().Text(), c.err);
    }
    EXPECT_EQ(cliio::jsonOutput, c.json) << c.format;
    EXPECT_EQ(cliio::csvOutput, c.csv) << c.format;
  }
  cliio::jsonOutput = cliio::csvOutput = false;
}

TEST(RootTest, GroupsShowHelpOrRejectUnknownWords) {
  Tree t;
  rejectUnknownSubcommands(t.root);
  EXPECT_FALSE(t.root.Runnable());  // the root keeps its own behaviour
  ASSERT_TRUE(t.project.Runnable());
  ASSERT_TRUE(t.validation.Runnable());  // nested groups too
  ASSERT_TRUE(t.empty.Runnable());       // a group whose sub-commands are still to come

  std::ostringstream out;
  t.root.SetOut(&out);
  EXPECT_TRUE(t.project.run(t.project, {}).ok());
  EXPECT_NE(out.str().find("Usage:"), std::string::npos);
  EXPECT_NE(out.str().find("list"), std::string::npos);

  struct Case {
    Command* group;
    std::string word;
    std::string err;
  } cases[] = {
      {&t.project, "lisst",
       "unknown command \"lisst\" for \"corvane project\"\n\nDid you mean this?\n\tlist"},
      {&t.project, "frobnicate", "unknown command \"frobnicate\" for \"corvane project\""},
      {&t.changeset, "validatoin",
       "unknown command \"validatoin\" for \"corvane changeset\"\n\nDid you mean "
       "this?\n\tvalidation"},
      {&t.validation, "x", "unknown command \"x\" for \"corvane changeset validation\""},
  };
  for (const auto& c : cases) {
    auto s = c.group->run(*c.group, {c.word, "more"});
    ASSERT_FALSE(s.ok()) << c.word;
    EXPECT_EQ(s.error().Text(), c.err);
  }
}

TEST(RootTest, CommandClasses) {
  Command& root = RootCmd();
  auto find = [&](std::vector<std::string> words) -> Command& {
    auto found = root.Find(words);
    EXPECT_TRUE(found.ok());
    return *found->first;
  };
  struct Case {
    std::vector<std::string> words;
    bool completion, envCreating, configCreating, diagnostic;
  } cases[] = {
      {{"__complete"}, true, true, false, false},
      {{"completion"}, true, true, false, false},
      {{"completion", "bash"}, true, true, false, false},
      {{}, false, true, false, false},
      {{"help"}, false, true, false, false},
      {{"version"}, false, true, false, true},
      {{"login"}, false, true, true, false},
      {{"config"}, false, true, true, false},
      {{"config", "set"}, false, true, true, false},
      {{"env"}, false, true, false, true},
      {{"env", "add"}, false, true, false, true},
      {{"status"}, false, false, false, true},
      {{"logout"}, false, false, false, true},
      {{"project"}, false, false, false, false},
      {{"project", "list"}, false, false, false, false},
  };
  for (const auto& c : cases) {
    Command& cmd = find(c.words);
    std::string path = cmd.CommandPath();
    EXPECT_EQ(kit::completionCommand(cmd), c.completion) << path;
    EXPECT_EQ(kit::environmentCreatingCommand(cmd), c.envCreating) << path;
    EXPECT_EQ(kit::configCreatingCommand(cmd), c.configCreating) << path;
    EXPECT_EQ(kit::diagnosticCommand(cmd), c.diagnostic) << path;
  }
}

// Each row of the root's table names the command its maker builds, with its
// aliases, in the root's order; each name and alias finds that command.
TEST(RootTest, TopLevelTableNamesItsCommands) {
  Command& root = RootCmd();
  std::span<const TopLevel> rows = topLevelCommands();
  ASSERT_GE(root.Commands().size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TopLevel& row = rows[i];
    Command* cmd = root.Commands()[i];
    EXPECT_EQ(cmd->Name(), row.name);
    EXPECT_EQ(cmd->aliases, lib::base::Fields(row.aliases)) << row.name;
    EXPECT_EQ(cmd->groupID, row.group) << row.name;
    EXPECT_EQ(&row.make(), cmd) << row.name;
    std::vector<std::string> words = lib::base::Fields(row.aliases);
    words.emplace_back(row.name);
    for (const std::string& w : words) {
      auto found = root.Find({w});
      ASSERT_TRUE(found.ok()) << w;
      EXPECT_EQ(found->first, cmd) << w;
    }
  }
}

// The CSV commands that the usage and the refusal name without building the
// groups are the ones the tree marks.
TEST(RootTest, KnownCSVCommandsAreTheTreesOwn) {
  EXPECT_EQ(knownCSVCommands(), csvCommands(RootCmd()));
}

// In a fresh process: the root's help makes the top-level commands but none
// of their sub-commands, a run makes only those of the group it names, and
// a group's help and completion see all of them.
TEST(RootDeathTest, AGroupsSubCommandsAreMadeWhenARunNamesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Command& root = RootCmd();
        std::ostringstream out;
        root.SetOut(&out);
        auto fail = [&](const char* why) {
          fprintf(stderr, "%s\n%s", why, out.str().c_str());
          std::_Exit(1);
        };
        auto made = [&](std::string_view name) -> std::vector<Command*> {
          for (Command* c : root.MadeCommands()) {
            if (c->Name() == name) return c->MadeCommands();
          }
          return {};
        };
        auto run = [&](std::vector<std::string> args) {
          out.str("");
          if (!ExecuteContext(lib::base::Context::Background(), args).ok()) fail("run failed");
        };
        run({"--help"});
        if (out.str().find("  discovery ") == std::string::npos) fail("no discovery in the help");
        if (root.MadeCommands().size() < topLevelCommands().size()) fail("top level not listed");
        for (Command* c : root.MadeCommands()) {
          if (c->builtin == lib::cli::Builtin::None && !c->MadeCommands().empty()) {
            fprintf(stderr, "%s: ", c->Name().c_str());
            fail("the root's help made sub-commands");
          }
        }
        run({"key", "list", "--help"});
        if (made("key").size() != 3) fail("key's sub-commands not made");
        if (!made("discovery").empty()) fail("a run of key made discovery's sub-commands");
        run({"discovery", "--help"});
        if (out.str().find("experiments") == std::string::npos) fail("discovery's help");
        run({"__complete", "project", ""});
        if (out.str().find("\nscripts\n") == std::string::npos) fail("project's completion");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The command lines of the root's help, split into words; a double-quoted
// text is one word, and a line that goes on with flags on the next line is
// joined with it.
std::vector<std::vector<std::string>> HelpCommandLines() {
  std::vector<std::string> texts;
  bool inCommand = false, continued = false;
  for (const std::string& raw : lib::base::Split(RootCmd().long_, "\n")) {
    std::string text = lib::base::TrimSpace(raw);
    // A trailing backslash continues the command on the next line, as in sh.
    const bool continues = lib::base::HasSuffix(text, "\\");
    if (continues) text = lib::base::TrimSpace(text.substr(0, text.size() - 1));
    if (inCommand && (continued || lib::base::HasPrefix(text, "--"))) {
      texts.back() += " " + text;
      continued = continues;
      continue;
    }
    size_t at = text.find("corvane ");
    inCommand = at != std::string::npos && !lib::base::HasPrefix(text, "See ");
    continued = inCommand && continues;
    if (inCommand) texts.push_back(text.substr(at + std::string("corvane ").size()));
  }
  // Each command of a pipe on its own.
  for (size_t i = 0; i < texts.size(); ++i) {
    if (size_t pipe = texts[i].find(" | corvane "); pipe != std::string::npos) {
      texts.insert(texts.begin() + static_cast<long>(i) + 1,
                   texts[i].substr(pipe + std::string(" | corvane ").size()));
      texts[i].resize(pipe);
    }
  }
  std::vector<std::vector<std::string>> lines;
  for (std::string text : texts) {
    if (size_t note = text.find(" ("); note != std::string::npos) text = text.substr(0, note);
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : text) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ' ' && !quoted) {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(word);
    lines.push_back(words);
  }
  return lines;
}

class RootHelpTest : public commands::testing::ClockedCommandTest {};

// Every command line the root's help shows gets past the parser: its command
// exists, its flags too, its required flags are there and its arguments fit.
// The placeholders may still name nothing on the deployment.
TEST_F(RootHelpTest, ItsCommandLinesParse) {
  const char* const parserErrors[] = {"unknown command",           "unknown flag",
                                      "unknown shorthand flag",    "flag needs an",
                                      "required flag(s)",          "accepts ",
                                      "requires at least",         "invalid argument",
                                      "if any flags in the group", "at least one of the flags"};
  auto lines = HelpCommandLines();
  ASSERT_GE(lines.size(), 20u);
  for (const auto& words : lines) {
    auto r = Run(words);
    std::string line = lib::base::Join(words, " ");
    for (const char* e : parserErrors) {
      EXPECT_FALSE(commands::testing::Has(r.err, e)) << "corvane " << line << "\n" << r;
    }
  }
}

// Every command that takes an ID refuses an empty one before anything is
// sent: it would go out as an empty path segment.
TEST_F(RootHelpTest, EveryIDArgumentRefusesAnEmptyValue) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"discovery", "delete", "", "--force"}, "the run ID is empty"},
      {{"discovery", "continue", " "}, "the run ID is empty"},
      {{"discovery", "export", "x", ""}, "the run ID is empty"},
      {{"model", "validate", "a", "b", ""}, "the entry ID is empty"},
      {{"skills", "get", ""}, "the skill ID or name is empty"},
      {{"project", "delete", "", "-f"}, "no project given"},
      {{"project", "get", "  "}, "no project given"},
  };
  // And every other command whose use line names an ID, with an empty one
  // in each place its use line gives.
  std::vector<Command*> stack = {&RootCmd()};
  size_t walked = 0;
  while (!stack.empty()) {
    Command* c = stack.back();
    stack.pop_back();
    for (Command* sub : c->Commands()) stack.push_back(sub);
    std::vector<std::string> words = lib::base::Fields(c->use);
    std::vector<std::string> args;
    bool anyID = false, project = false;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      bool id = w.find("id") != std::string::npos || w == "<project>";
      if (id && !anyID) project = lib::base::HasPrefix(w, "<project");
      anyID = anyID || id;
      args.push_back(id ? "" : "x");
    }
    if (!anyID) continue;
    ++walked;
    std::vector<std::string> line = lib::base::Split(c->CommandPath(), " ");
    line.erase(line.begin());
    line.insert(line.end(), args.begin(), args.end());
    cases.push_back({line, project ? "no project given" : " is empty"});
  }
  EXPECT_GE(walked, 90u);
  for (const Case& c : cases) {
    Fake().ClearRequests();
    auto r = Run(c.args);
    std::string line = lib::base::Join(c.args, "|");
    EXPECT_EQ(r.code, 1) << line << "\n" << r;
    EXPECT_TRUE(commands::testing::Has(r.err, c.err)) << line << "\n" << r;
    EXPECT_TRUE(Fake().Requests().empty()) << line;
  }
}

// A text of several lines reaches the terminal line by line: no line ends
// in blanks that pad it to the widest.
TEST_F(RootHelpTest, MultiLineErrorsCarryNoPadding) {
  const std::vector<std::vector<std::string>> lines = {
      {"config", "set", "corvane_debug", "1"},
      {"project", "lisst"},
  };
  for (const auto& args : lines) {
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    std::vector<std::string> got = lib::base::Split(r.err, "\n");
    EXPECT_GE(got.size(), 3u) << r;
    for (const std::string& l : got) {
      EXPECT_TRUE(l.empty() || l.back() != ' ') << "[" << l << "]";
    }
  }
}

}  // namespace
}  // namespace commands
