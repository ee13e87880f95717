// Tests of the command framework.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <tuple>

#include "lib/base/duration.h"
#include "lib/base/text.h"
#include "lib/cli/command.h"
#include "lib/sys/exec.h"

namespace lib::cli {

using lib::base::Context;
using lib::base::Duration;
using lib::base::Error;
using lib::base::Status;
namespace {

using namespace std::chrono_literals;

// A small tree that uses every feature once.
struct Tree {
  // The commands point at one another, their flags point at the fields below, and the run lambdas
  // capture `this`, so a Tree has to stay where it was constructed: copying or moving one would
  // leave the copy writing into the old fields.
  Command root{"app", "The app"};
  Command project{"project", "Manage projects"};
  Command list{"list", "List projects"};
  Command get{"get <id>", "Show one project"};
  Command hidden{"secret", "Hidden command"};
  Command maintain{"maintain", "Maintain things"};

  // Targets of the flags. `force`, `all` and `name` serve two commands: list binds them to
  // --force, --all and --name, get to --yes, --no and --id-from.
  bool debug = false;
  std::string config, outputFormat;
  int page = 0;
  bool force = false, all = false;
  std::string name, localConfig;
  std::vector<std::string> tags, labels;
  Duration wait{};
  double ratio = 0;

  // What ran, in order, as "hook:<command>" and "run:<command>"; an empty log after a run means
  // that it ended before the persistent hook.
  std::vector<std::string> events;
  // The arguments that list or get received; the other run actions leave it alone.
  Args ranWith;
  std::ostringstream out, err;

  // Which lazy children were made, in order.
  std::vector<std::string> made;

  // lazy: the root's children are made when needed.
  explicit Tree(bool lazy = false) {
    // A version on a command without a parent is what makes EnsureHelpFlag add --version and -v.
    root.version = "1.2.3";
    root.versionTemplate = "App {{.Version}}\n";
    root.long_ = "The app does things.";
    // Set on the root alone: Out() and Err() climb from the running command to the nearest
    // ancestor with a stream, so the output of the whole tree is caught here.
    root.SetOut(&out);
    root.SetErr(&err);
    // Persistent flags of the root join the flag set of each command below it, so --debug is also
    // accepted after "project get".
    root.PersistentFlags().BoolVar(&debug, "debug", false, "Enable debug output");
    root.PersistentFlags().StringVar(&config, "config", "", "Path to config file");
    root.PersistentFlags().StringVar(&outputFormat, "output-format", "", "Output format");
    // The hook is set on the root but is handed the command being run, so `project list` logs
    // "hook:list" and an empty command line logs "hook:app".
    root.persistentPreRun = [this](Command& c, const Args&) -> Status {
      events.push_back("hook:" + c.Name());
      return Status();
    };
    // With an action of its own the root is runnable, which gives its help the line "app [flags]"
    // beside "app [command]".
    root.run = [this](Command&, const Args&) -> Status {
      events.push_back("run:root");
      return Status();
    };
    // Help prints the groups in the order they are added here, with the titles exactly as written,
    // colon included.
    root.AddGroup("start", "Getting Started:");
    root.AddGroup("work", "Work:");
    root.SetHelpCommandGroupID("start");

    // project gets no run action: it is a pure group, and naming it alone prints its help.
    project.groupID = "work";
    project.aliases = {"projects", "proj"};
    maintain.groupID = "work";
    maintain.run = [this](Command&, const Args&) -> Status {
      events.push_back("run:maintain");
      return Status();
    };
    // The action is copied from maintain, so this must come after maintain.run is set. Being
    // runnable, the command is kept out of help, suggestions and completion by the hidden mark
    // alone.
    hidden.hidden = true;
    hidden.run = maintain.run;

    // The default given at registration is what a run without the flag leaves behind: `page`
    // starts at 0 in the struct, yet the tests read 1.
    list.Flags().IntVar(&page, "page", 1, "Page number");
    list.Flags().BoolVarP(&force, "force", "f", false, "Skip confirmation");
    list.Flags().BoolVarP(&all, "all", "a", false, "All of them");
    // The backquoted word becomes the value's name in help, and the quotes are dropped: "-n,
    // --name text           Filter by text".
    list.Flags().StringVarP(&name, "name", "n", "", "Filter by `text`");
    // The two list kinds differ at commas: --tags a,b gives two values, --label a,b gives the
    // single value "a,b".
    list.Flags().StringSliceVar(&tags, "tags", {}, "Tags");
    list.Flags().StringArrayVar(&labels, "label", {}, "Labels");
    list.Flags().DurationVar(&wait, "wait", 2min, "How long to wait");
    list.Flags().Float64Var(&ratio, "ratio", 0, "Ratio");
    list.Flags().StringVar(&localConfig, "config", "local",
                           "A local flag shadowing the global one");
    list.args = NoArgs();
    list.run = [this](Command&, const Args& a) -> Status {
      events.push_back("run:list");
      ranWith = a;
      return Status();
    };

    get.args = ExactArgs(1);
    // These flags share fields with list's flags. Their defaults equal list's, so it makes no
    // difference which command registers last.
    get.Flags().BoolVar(&force, "yes", false, "Yes");
    get.Flags().BoolVar(&all, "no", false, "No");
    // Defined before it is marked as required: MarkFlagRequired refuses a name it cannot find, and
    // its status is dropped here.
    get.Flags().StringVar(&name, "id-from", "", "Where the id comes from");
    (void)get.MarkFlagRequired("id-from");
    // The order matters to the error text, which prints the group as declared, [yes no], but the
    // flags that were set in sorted order, [no yes].
    get.MarkFlagsMutuallyExclusive({"yes", "no"});
    (void)get.Flags().MarkDeprecated("no", "use --yes=false");
    get.run = [this](Command&, const Args& a) -> Status {
      events.push_back("run:get");
      ranWith = a;
      return Status();
    };

    // list and get are attached directly in both modes; only the root's children can be lazy.
    project.AddCommands(&list, &get);
    if (!lazy) {
      root.AddCommands(&project, &maintain, &hidden);
      return;
    }
    for (Command* c : {&project, &maintain, &hidden}) {
      // Name and aliases are handed over up front so that a word can be matched without calling
      // the factory. `c` is captured by value because the loop variable changes with each pass.
      // The command itself already exists as a member; the factory only logs that it was asked
      // for.
      root.AddLazyCommand(c->Name(), c->aliases, [this, c]() -> Command& {
        made.push_back(c->Name());
        return *c;
      });
    }
  }

  // `argv` holds the words after the program name, so "app" is not part of it.
  Status Run(std::vector<std::string> argv) { return root.Execute(Context::Background(), argv); }
};

// Covers the ways to give a value: "--page=3", "--page 4", "-nfoo" and "-n=bar", where the '=' is
// not part of the value. Switches can be clustered, as in "-fa". In "-n -dash" the next word is
// the value although it starts with a dash.
TEST(CliParse, FlagSyntaxTable) {
  struct Case {
    // Every row spells out all the checked results, defaults included, so a word that ends up in
    // the wrong flag shows as well as one that is lost.
    std::vector<std::string> argv;
    int page;
    bool force, all;
    std::string name;
    std::vector<std::string> tags, labels;
    Duration wait;
    Args args;
  } cases[] = {
      {{"project", "list", "--page=3"}, 3, false, false, "", {}, {}, 2min, {}},
      {{"project", "list", "--page", "4", "-n", "x"}, 4, false, false, "x", {}, {}, 2min, {}},
      {{"project", "list", "-nfoo"}, 1, false, false, "foo", {}, {}, 2min, {}},
      {{"project", "list", "-n=bar"}, 1, false, false, "bar", {}, {}, 2min, {}},
      {{"project", "list", "-fa"}, 1, true, true, "", {}, {}, 2min, {}},
      {{"project", "list", "--force=false", "-a"}, 1, false, true, "", {}, {}, 2min, {}},
      {{"project", "list", "-n", "-dash"}, 1, false, false, "-dash", {}, {}, 2min, {}},
      {{"project", "list", "--tags", "a,b", "--tags=c"},
       1,
       false,
       false,
       "",
       {"a", "b", "c"},
       {},
       2min,
       {}},
      {{"project", "list", "--label", "a,b", "--label=c"},
       1,
       false,
       false,
       "",
       {},
       {"a,b", "c"},
       2min,
       {}},
      {{"project", "list", "--wait", "1h30m"}, 1, false, false, "", {}, {}, 90min, {}},
      {{"proj", "list", "--page", "2"}, 2, false, false, "", {}, {}, 2min, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    // A fresh tree for each row, since flag values stay in its fields after a run and would carry
    // over into the next row.
    Tree t;
    Status s = t.Run(c.argv);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_EQ(t.page, c.page);
    EXPECT_EQ(t.force, c.force);
    EXPECT_EQ(t.all, c.all);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.tags, c.tags);
    EXPECT_EQ(t.labels, c.labels);
    EXPECT_EQ(t.wait, c.wait);
    EXPECT_EQ(t.ranWith, c.args);
  }
}

// --debug is a switch, so the search for a command goes on to "get", while --id-from uses up "x"
// and leaves "abc" as the argument. After "--" a word with dashes is an argument too, and the "--"
// itself is not passed on.
TEST(CliParse, ArgumentsBetweenFlagsAndAfterDashes) {
  Tree t;
  ASSERT_TRUE(t.Run({"project", "--debug", "get", "--id-from", "x", "abc"}).ok());
  EXPECT_TRUE(t.debug);
  EXPECT_EQ(t.ranWith, Args{"abc"});
  Tree u;
  ASSERT_TRUE(u.Run({"project", "get", "--id-from", "x", "--", "--not-a-flag"}).ok());
  EXPECT_EQ(u.ranWith, Args{"--not-a-flag"});
}

// "false" is not read as the value of --force but left over as an argument, and list's NoArgs rule
// refuses it. Switching off needs --force=false.
TEST(CliParse, BoolNeverTakesSeparateValue) {
  Tree t;
  Status s = t.Run({"project", "list", "--force", "false"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "unknown command \"false\" for \"app project list\"");
}

// Both list and the root define --config. The nearer flag takes the value, the root's field stays
// empty, and Changed() asks about the nearer one.
TEST(CliParse, LocalFlagShadowsPersistent) {
  Tree t;
  ASSERT_TRUE(t.Run({"project", "list", "--config", "mine"}).ok());
  EXPECT_EQ(t.localConfig, "mine");
  EXPECT_EQ(t.config, "");
  EXPECT_TRUE(t.list.Changed("config"));
}

// Pins the exact wording. Names match by case but suggestions ignore it, so "PROJECT" is unknown
// yet suggests project. "projetc" is two substitutions away, within the default distance of 2;
// "main" is four insertions from maintain and is suggested as its prefix.
TEST(CliErrors, TextsTable) {
  struct Case {
    std::vector<std::string> argv;
    std::string text;
  } cases[] = {
      {{"project", "list", "--nope"}, "unknown flag: --nope"},
      {{"project", "list", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"project", "list", "--page"}, "flag needs an argument: --page"},
      {{"project", "list", "--page", "x"},
       "invalid argument \"x\" for \"--page\" flag: strconv.ParseInt: parsing \"x\": invalid "
       "syntax"},
      {{"project", "list", "--wait", "5"},
       "invalid argument \"5\" for \"--wait\" flag: time: missing unit in duration \"5\""},
      {{"project", "list", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"project", "get", "--id-from", "x"}, "accepts 1 arg(s), received 0"},
      {{"project", "get", "a"}, "required flag(s) \"id-from\" not set"},
      {{"project", "get", "a", "--id-from", "x", "--yes", "--no"},
       "if any flags in the group [yes no] are set none of the others can be; [no yes] were all "
       "set"},
      {{"projetc"}, "unknown command \"projetc\" for \"app\"\n\nDid you mean this?\n\tproject"},
      {{"PROJECT"}, "unknown command \"PROJECT\" for \"app\"\n\nDid you mean this?\n\tproject"},
      {{"main"}, "unknown command \"main\" for \"app\"\n\nDid you mean this?\n\tmaintain"},
      {{"zzz"}, "unknown command \"zzz\" for \"app\""},
      // A group given a word it lacks blames the word, not the flags that
      // follow it.
      {{"project", "lis", "abc", "-x", "y"},
       "unknown command \"lis\" for \"app project\"\n\nDid you mean this?\n\tlist"},
      {{"project", "nope", "--nope"}, "unknown command \"nope\" for \"app project\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Tree t;
    Status s = t.Run(c.argv);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), c.text);
  }
}

// Calls the rules directly, without a run. The command is there only because the signature asks
// for one. The last row shows that the upper bound is included, and expects the empty text that an
// OK status gives.
TEST(CliErrors, ArgRules) {
  Command c{"x", ""};
  struct Case {
    ArgRule rule;
    size_t n;
    std::string text;
  } cases[] = {
      {ExactArgs(2), 1, "accepts 2 arg(s), received 1"},
      {MinimumNArgs(2), 1, "requires at least 2 arg(s), only received 1"},
      {RangeArgs(1, 2), 3, "accepts between 1 and 2 arg(s), received 3"},
      {RangeArgs(1, 2), 2, ""},
  };
  for (const auto& k : cases) {
    // Parentheses, not braces: this makes k.n copies of "a".
    Status s = k.rule(c, Args(k.n, "a"));
    EXPECT_EQ(s.error().Text(), k.text);
  }
}

// Help and version end the run with success before the hook. With no words at all, the root itself
// runs, hook first.
TEST(CliRun, OrderOfARun) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> events;
    bool ok;
  } cases[] = {
      {{"project", "list"}, {"hook:list", "run:list"}, true},
      {{"project", "list", "--help"}, {}, true},
      {{"--version"}, {}, true},
      {{"-v"}, {}, true},
      // The argument rule comes before the hook; required flags after it.
      {{"project", "get"}, {}, false},
      {{"project", "get", "a"}, {"hook:get"}, false},
      {{}, {"hook:app", "run:root"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Tree t;
    EXPECT_EQ(t.Run(c.argv).ok(), c.ok);
    EXPECT_EQ(t.events, c.events);
  }
}

// The version goes to the output stream, formed by the root's template. The deprecation notice
// goes to the error stream, and the run still succeeds.
TEST(CliRun, VersionTemplateAndDeprecationNotice) {
  Tree t;
  ASSERT_TRUE(t.Run({"--version"}).ok());
  EXPECT_EQ(t.out.str(), "App 1.2.3\n");
  Tree u;
  ASSERT_TRUE(u.Run({"project", "get", "a", "--id-from", "x", "--no"}).ok());
  EXPECT_EQ(u.err.str(), "Flag --no has been deprecated, use --yes=false\n");
}

// Groups come in the order added, the commands inside them by name. completion has no group and so
// falls under "Additional Commands"; the hidden command is missing. The name column is 11 wide
// plus a space, so "help" is followed by eight spaces.
TEST(CliHelp, GroupLayout) {
  Tree t;
  ASSERT_TRUE(t.Run({"--help"}).ok());
  EXPECT_EQ(t.out.str(),
            "The app does things.\n"
            "\n"
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n"
            "\n"
            "Getting Started:\n"
            "  help        Help about any command\n"
            "\n"
            "Work:\n"
            "  maintain    Maintain things\n"
            "  project     Manage projects\n"
            "\n"
            "Additional Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "\n"
            "Flags:\n"
            "      --config string          Path to config file\n"
            "      --debug                  Enable debug output\n"
            "  -h, --help                   help for app\n"
            "      --output-format string   Output format\n"
            "  -v, --version                version for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// `help project list` prints the page of the command it names. The root's --config is absent from
// "Global Flags" because list's own flag shadows it. Defaults that are false, zero or empty are
// not printed, unlike "(default 1)".
TEST(CliHelp, SubCommandLayout) {
  Tree t;
  ASSERT_TRUE(t.Run({"help", "project", "list"}).ok());
  EXPECT_EQ(
      t.out.str(),
      "List projects\n"
      "\n"
      "Usage:\n"
      "  app project list [flags]\n"
      "\n"
      "Flags:\n"
      "  -a, --all                 All of them\n"
      "      --config string       A local flag shadowing the global one (default \"local\")\n"
      "  -f, --force               Skip confirmation\n"
      "  -h, --help                help for list\n"
      "      --label stringArray   Labels\n"
      "  -n, --name text           Filter by text\n"
      "      --page int            Page number (default 1)\n"
      "      --ratio float         Ratio\n"
      "      --tags strings        Tags\n"
      "      --wait duration       How long to wait (default 2m0s)\n"
      "\n"
      "Global Flags:\n"
      "      --debug                  Enable debug output\n"
      "      --output-format string   Output format\n");
}

TEST(CliHelp, GroupWithoutActionShowsHelpWithAliases) {
  Tree t;
  ASSERT_TRUE(t.Run({"project"}).ok());
  const std::string out = t.out.str();
  EXPECT_NE(out.find("Aliases:\n  project, projects, proj\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find(
          "Available Commands:\n  get         Show one project\n  list        List projects\n"),
      std::string::npos)
      << out;
  // Not even the hook runs when a group answers with its help.
  EXPECT_TRUE(t.events.empty());
}

TEST(CliComplete, ProtocolCandidates) {
  // The last word is the one being completed, and an empty one asks for whatever fits there.
  // Candidates come one to a line, then a closing line with a colon and a number, which is printed
  // even when nothing matches.
  struct Case {
    std::vector<std::string> argv;
    std::string out;
  } cases[] = {
      {{"__complete", "pro"}, "project\n:4\n"},
      {{"__complete", "project", ""}, "get\nlist\n:4\n"},
      {{"__complete", "project", "list", "--pa"}, "--page\n:4\n"},
      {{"__complete", "se"}, ":4\n"},  // hidden commands are not offered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Tree t;
    ASSERT_TRUE(t.Run(c.argv).ok());
    EXPECT_EQ(t.out.str(), c.out);
    // The hook sees the protocol command and can tell it apart.
    EXPECT_EQ(t.events, std::vector<std::string>{"hook:__complete"});
  }
}

// Lazy children: a run makes only the child it names; help, completion and
// suggestions make them all; every command line gives what the eager tree gives.
TEST(CliTree, LazyChildrenAreMadeWhenNeeded) {
  // `made` is the exact list of factories called, in order. A word that matches nothing, like
  // "projec", needs all of them, since suggestions compare it with each child; "--debug" names no
  // child and needs none.
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> made;
  } cases[] = {
      {{"--version"}, {}},
      {{"--debug"}, {}},
      {{"proj", "list", "--page", "2"}, {"project"}},
      {{"maintain"}, {"maintain"}},
      {{"project", "--help"}, {"project"}},
      {{"--help"}, {"project", "maintain", "secret"}},
      {{"help", "maintain"}, {"maintain"}},
      {{"__complete", ""}, {"project", "maintain", "secret"}},
      {{"__complete", "project", ""}, {"project"}},
      {{"projec"}, {"project", "maintain", "secret"}},
  };
  for (const Case& c : cases) {
    std::string line = lib::base::Join(c.argv, " ");
    // The eager tree supplies the expected results, so a row lists only what the lazy tree should
    // have made.
    Tree eager, lazy(true);
    Status want = eager.Run(c.argv), got = lazy.Run(c.argv);
    EXPECT_EQ(got.ok(), want.ok()) << line;
    if (!want.ok()) {
      EXPECT_EQ(got.error().Text(), want.error().Text()) << line;
    }
    EXPECT_EQ(lazy.out.str(), eager.out.str()) << line;
    EXPECT_EQ(lazy.err.str(), eager.err.str()) << line;
    EXPECT_EQ(lazy.events, eager.events) << line;
    EXPECT_EQ(lazy.made, c.made) << line;
  }
}

// The root's hook runs before each usage listing, and only then.
TEST(CliHelp, BeforeUsageRunsForUsageListingsOnly) {
  // Lazy, so that the test can also show which runs leave children unmade. The hook rewrites a
  // flag's usage text and counts the commands, which makes all of them.
  Tree t(true);
  int calls = 0;
  t.root.beforeUsage = [&](Command& root) {
    ++calls;
    root.PersistentFlags().Lookup("output-format")->usage =
        "Format, " + std::to_string(root.Commands().size()) + " commands";
  };
  // One tree serves all three runs, because `calls` and `made` have to add up across them.
  ASSERT_TRUE(t.Run({"--version"}).ok());
  ASSERT_TRUE(t.Run({"maintain"}).ok());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(t.made, std::vector<std::string>{"maintain"});
  ASSERT_TRUE(t.Run({"project", "list", "--help"}).ok());
  EXPECT_EQ(calls, 1);
  // Six are the tree's three commands and the three the framework has added by then.
  EXPECT_NE(t.out.str().find("--output-format string   Format, 6 commands\n"), std::string::npos)
      << t.out.str();
}

// ---- a run written back out

// What a run of the tree left behind.
auto StateOf(const Tree& t) {
  // make_tuple copies the values, so the result does not depend on the tree. It covers the flag
  // fields, the events and the arguments, but not the printed output or `made`.
  return std::make_tuple(t.debug, t.config, t.outputFormat, t.page, t.force, t.all, t.name,
                         t.localConfig, t.tags, t.labels, t.wait, t.ratio, t.events, t.ranWith);
}

TEST(CliRerun, WordsRunTheCommandAgainAsGiven) {
  using Set = std::vector<std::pair<std::string, std::string>>;
  // `ran` picks the command whose RerunWords is asked, `set` lists flag values to override, and
  // `want` starts with the root's name. The rows show the order: command path, arguments, then
  // flags in order of definition, the command's own before the root's. An argument that starts
  // with a dash moves to the end behind "--". Values are rewritten, "90s" as "1m30s", and two
  // --tags are merged into one.
  struct Case {
    std::vector<std::string> argv;
    Command Tree::*ran;
    Set set;
    std::vector<std::string> want;
  } cases[] = {
      {{"project",  "list",
        "-fa",      "--page=3",
        "-n",       "-dash",
        "--tags",   "a,b",
        "--tags",   "c",
        "--label",  "x,y",
        "--label",  "z",
        "--wait",   "90s",
        "--ratio",  "0.25",
        "--config", "mine",
        "--debug",  "--output-format",
        "json"},
       &Tree::list,
       {},
       {"app",     "project",         "list",   "--page",  "3",       "--force",  "--all",
        "--name",  "-dash",           "--tags", "a,b,c",   "--label", "x,y",      "--label",
        "z",       "--wait",          "1m30s",  "--ratio", "0.25",    "--config", "mine",
        "--debug", "--output-format", "json"}},
      // The name replaces an alias; a switch given off says so.
      {{"proj", "list", "--force=false", "--name", ""},
       &Tree::list,
       {},
       {"app", "project", "list", "--force=false", "--name", ""}},
      {{"project", "get", "--id-from", "it's", "two words"},
       &Tree::get,
       {},
       {"app", "project", "get", "two words", "--id-from", "it's"}},
      {{"project", "get", "--id-from", "x", "--", "-weird"},
       &Tree::get,
       {},
       {"app", "project", "get", "--id-from", "x", "--", "-weird"}},
      // What `set` names is put in or replaced.
      {{"project", "list", "--page", "3"},
       &Tree::list,
       {{"page", "7"}, {"force", "true"}},
       {"app", "project", "list", "--page", "7", "--force"}},
      {{"project", "get", "--id-from", "x", "abc"},
       &Tree::get,
       {{"yes", "true"}, {"no", "false"}},
       {"app", "project", "get", "abc", "--yes", "--no=false", "--id-from", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Tree first;
    Status s = first.Run(c.argv);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    std::vector<std::string> words = (first.*c.ran).RerunWords(first.ranWith, c.set);
    EXPECT_EQ(words, c.want);
    // With overrides the second run is meant to differ, so only rows without them are run again
    // and compared.
    if (!c.set.empty()) continue;
    Tree again;
    // The first word is the program's name, which Execute does not expect.
    s = again.Run(std::vector<std::string>(words.begin() + 1, words.end()));
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_EQ(StateOf(again), StateOf(first));
  }
}

TEST(CliRerun, ShellQuotedWordsReadBackAsTheyWere) {
  // An empty `want` leaves the exact form unchecked; such a word still has to survive the round
  // trip through the shells. A quote inside a word closes the quoting, is escaped, and reopens it.
  // Control bytes and invalid UTF-8 become octal for printf, so a carriage return is \015.
  // Newlines stay literal: a command substitution would drop them at its end.
  struct {
    std::string word;
    std::string want;
  } cases[] = {
      {"plain-word_1.2/x:y@z%+=,", "plain-word_1.2/x:y@z%+=,"},
      {"-dash", "-dash"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"*.c", "'*.c'"},
      {"~", "'~'"},
      {"$HOME `id` \"q\" *; #! ~ & | < > ( ) { } [ ] ? ^", ""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "'caf\xc3\xa9 \xe2\x9c\x93'"},
      {"line\nbreak\ttab", "'line\nbreak\ttab'"},
      {"it's\n\\", "'it'\\''s\n\\'"},
      {"cr\r", "'cr'\"$(printf '\\015')\"''"},
      {"\x1b[31mred", "''\"$(printf '\\033')\"'[31mred'"},
      {"\xff\xfe bytes", "''\"$(printf '\\377\\376')\"' bytes'"},
      {"next\xc2\x85line \x7f", "'next'\"$(printf '\\302\\205')\"'line '\"$(printf '\\177')\"''"},
      {"$x\x01\n", "'$x'\"$(printf '\\001')\"'\n'"},
  };
  std::vector<std::string> words;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.word));
    std::string quoted = ShellQuote(c.word);
    if (!c.want.empty()) {
      EXPECT_EQ(quoted, c.want);
    }
    words.push_back(c.word);
  }
  // A POSIX sh (dash, where it is installed) and bash read the line back
  // into the same words; the line holds no byte a terminal acts on.
  const std::string line = ShellLine(words);
  for (char b : line) {
    // As a plain char, a byte above 0x7f may be negative and would fail the comparison, although
    // UTF-8 text is allowed.
    const unsigned char c = static_cast<unsigned char>(b);
    EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) << static_cast<int>(c);
  }
  for (const char* shell : {"sh", "dash", "bash"}) {
    // Only dash is optional; sh and bash are run without a check and have to be present.
    if (std::string(shell) == "dash" && system("command -v dash >/dev/null 2>&1") != 0) continue;
    SCOPED_TRACE(shell);
    // printf repeats its format for each argument and ends each with a NUL, the one byte an
    // argument cannot contain, so words with newlines stay whole.
    auto out = lib::sys::Run(Context::Background(),
                             lib::sys::Command(shell, {"-c", "printf '%s\\0' " + line}));
    ASSERT_TRUE(out.ok()) << out.error().Text();
    std::vector<std::string> read;
    // Each NUL ends one word, so the empty word comes back as an empty piece instead of vanishing.
    for (size_t at = 0, end; (end = out->out.find('\0', at)) != std::string::npos; at = end + 1)
      read.push_back(out->out.substr(at, end - at));
    EXPECT_EQ(read, words);
  }
}

}  // namespace
}  // namespace lib::cli
