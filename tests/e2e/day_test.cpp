// A user's day against the fake deployment's own data, start to end, with no
// scripted answers: each row is one command line, checked for its exit code
// and the lines a user relies on; what a row creates, later rows use.
//
// The day runs against an in-process fake whose work finishes as soon as it
// is looked at. With CORVANE_E2E_BASE_URL set it runs against that
// deployment instead, which must hold the default data untouched: for
// example `corvane-fake --pace 0 --port 8085` behind a proxy that checks
// every request and answer, with the proxy's address in CORVANE_E2E_BASE_URL.

#include <cstdlib>
#include <functional>
#include <map>

#include "lib/sys/exec.h"
#include "tests/e2e/harness_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

namespace d = fake::data;

// Drives the command-line program through one long session described by a table. Each row holds
// arguments, an expected exit code, fragments the output must show, and labels whose values are to
// be kept. RunDay takes the rows in order, fills "{name}" placeholders from kept_, runs the
// command, checks the result and stores new values for the rows after it. Order matters: a row
// that uses "{run}" or "{saved}" must follow the row that keeps it, and rows also build on files
// and server state left by earlier ones. SetUp chooses the server before the table is built, and
// Dashboard comes last.
struct Row {
  std::string name;
  std::vector<std::string> args;  // "{name}" is replaced by a value kept by an earlier row
  int code = 0;
  // Each entry is searched for on its own, so the order of entries is not checked. A newline at
  // the end of an entry pins the end of the line: "  quick\n" does not match a line that goes on
  // after "quick".
  std::vector<std::string> out = {};  // lines (or parts of lines) standard output must show
  std::vector<std::string> err = {};  // likewise for standard error
  // Values to keep for later rows: name -> the label whose value (the
  // first word after it on standard output) is kept.
  std::map<std::string, std::string> keep = {};
  Input in = {};
  // Runs just before the row's command, so it can touch files that an earlier row has put on disk.
  // An empty function is skipped.
  std::function<void()> before = {};  // what the user does by hand first

  // The comma operator assigns first and then yields the row, so calls can be chained on the
  // temporary that R returns. That temporary lives until the end of the full expression, by which
  // time the table has its own copy.
  Row& Before(std::function<void()> f) { return before = std::move(f), *this; }
  // Replaces the whole list, as Err does, so a row needs all its fragments in one call. Keep adds
  // to its map instead and can be chained for several values.
  Row& Out(std::vector<std::string> v) { return out = std::move(v), *this; }
  Row& Err(std::vector<std::string> v) { return err = std::move(v), *this; }
  Row& Keep(std::string name, std::string label) {
    return keep[std::move(name)] = std::move(label), *this;
  }
  Row& Stdin(std::string text) {
    in.kind = StdinKind::Text;
    in.text = std::move(text);
    return *this;
  }
};

// A row: the command line and the exit code it must end with.
Row R(std::string name, std::vector<std::string> args, int code = 0) {
  // Sets the first three members only; the others take their "= {}" defaults and are filled in by
  // the chained setters.
  return Row{std::move(name), std::move(args), code};
}

class DayTest : public CLITest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    // A variable that is set but empty counts as not set and gives the in-process fake.
    if (const char* url = std::getenv("CORVANE_E2E_BASE_URL"); url && *url) {
      base_ = url;
    } else {
      fake::Options o;
      auto s = fake::Server::Start(o);
      // A fatal failure in SetUp keeps the test body from running, so no row runs against an empty
      // address.
      ASSERT_TRUE(s.ok()) << s.error().Text();
      srv_ = std::move(*s);
      fake::DataOptions data;
      // With no pace, a row such as "discovery get" can expect "completed" straight after the row
      // that created the run, without waiting.
      data.pace = std::chrono::milliseconds(0);
      // The data is installed under the same key that the login row passes. An outside deployment
      // must accept that key too, since the row is the same in both modes.
      fake::InstallDefaultData(*srv_, kKey, data);
      base_ = srv_->BaseURL();
    }
  }

  // Replaces every "{name}" whose name is in kept_. With saved kept as "7", "Version: {saved}"
  // becomes "Version: 7". A placeholder whose name has not been kept stays in the text as it is,
  // which shows up in the failure output of the row that used it.
  std::string Expand(const std::string& s) const {
    std::string out = s;
    for (const auto& [k, v] : kept_) {
      std::string key = "{" + k + "}";
      // The search goes on after the inserted value, so a value that contained its own placeholder
      // could not loop forever. With a = "q", "{a}x{a}" first becomes "qx{a}"; the search resumes
      // at 1 and finds the second one at 2.
      for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + v.size())) {
        out.replace(at, key.size(), v);
      }
    }
    return out;
  }

  // Returns the word that follows the first occurrence of the label. "Run ID:   r7\n" with the
  // label "Run ID:" gives "r7". The result is empty when the label is missing or nothing follows
  // it on its line.
  static std::string ValueAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return "";
    // The size is in bytes, so a label that is one multi-byte character, like the circle in the
    // experiments row, is passed over whole. The loop below skips blanks but not a newline, so a
    // missing value is not replaced by the first word of the next line.
    at += label.size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = text.find_first_of(" \t\n", at);
    // Without a blank or newline after the word, the text ends with it and the rest is taken.
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  // The checks do not stop the loop: after a failed row the later ones still run, so the first
  // failure in the log is usually the one to look at, and those after it may only follow from it.
  void RunDay(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      if (row.before) row.before();
      std::vector<std::string> args;
      // Expanded here and not when the table is built, because the values exist only once the
      // earlier rows have run.
      for (const std::string& a : row.args) args.push_back(Expand(a));
      Result r = Run(args, row.in);
      SCOPED_TRACE(row.name);
      EXPECT_EQ(r.code, row.code) << row.name << "\n" << r;
      for (const std::string& want : row.out) {
        // Expected text may hold placeholders too, but only for values kept by earlier rows: this
        // row's own values are stored further down, after its checks.
        EXPECT_TRUE(Contains(r.out, Expand(want))) << row.name << ": " << Expand(want) << "\n" << r;
      }
      for (const std::string& want : row.err) {
        EXPECT_TRUE(Contains(r.err, Expand(want))) << row.name << ": " << Expand(want) << "\n" << r;
      }
      for (const auto& [name, label] : row.keep) {
        std::string v = ValueAfter(r.out, label);
        EXPECT_FALSE(v.empty()) << row.name << ": no " << label << "\n" << r;
        // Stored even when empty, so a later placeholder of that name then expands to nothing. A
        // name kept twice holds the later value.
        kept_[name] = v;
      }
    }
  }

  // The dashboard in a real terminal: the projects panel shows the day's
  // projects, and q leaves it.
  void Dashboard() {
    // A socket of its own gives this test a separate tmux server, apart from any the user has
    // running. Every tmux call here must name it, or it would talk to another server.
    const std::string socket = root_ + "/tmux.sock";
    // Runs one tmux command on that server and returns its standard output, or an empty string
    // when the command could not be run. The polling below takes an empty string as "not ready
    // yet".
    auto tmux = [&](std::vector<std::string> args) {
      std::vector<std::string> all = {"-S", socket};
      all.insert(all.end(), args.begin(), args.end());
      auto out = lib::sys::Run(lib::base::Context::Background(), lib::sys::Command("tmux", all));
      return out ? out->out : std::string();
    };
    // Without remain-on-exit the pane would close together with the program, and with it the
    // session, leaving nothing to ask for pane_dead. Turning the status line off leaves all 32
    // rows of the window to the dashboard.
    WriteFile(root_ + "/tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
    // With -i, env starts from an empty environment, so the dashboard gets the same settings as
    // the rows' commands and nothing from the shell that runs the tests. The NAME=value pairs must
    // come before the command name.
    std::vector<std::string> args = {"-i"};
    for (const auto& [k, v] : env_) args.push_back(k + "=" + v);
    // The session is created detached, so no terminal gives it a size; -x and -y fix it at 120 by
    // 32. The session name "t" is the target of all the later calls.
    for (std::string a :
         {std::string("TERM=xterm-256color"), std::string("tmux"), std::string("-S"), socket,
          std::string("-f"), root_ + "/tmux.conf", std::string("new-session"), std::string("-d"),
          std::string("-s"), std::string("t"), std::string("-x"), std::string("120"),
          std::string("-y"), std::string("32"), std::string("-c"), work_, std::string(CORVANE_BIN),
          std::string("tui")}) {
      args.push_back(a);
    }
    // This returns once the session exists, not once the dashboard has drawn anything, hence the
    // polling that follows.
    auto started = lib::sys::Run(lib::base::Context::Background(), lib::sys::Command("env", args));
    ASSERT_TRUE(started.ok()) << started.error().Text();
    std::string screen;
    Eventually([&] {
      // The capture is kept in screen, so the checks after the wait, and their failure messages,
      // use the last picture taken.
      return Contains(screen = tmux({"capture-pane", "-p", "-t", "t"}), "kvstore");
    });
    EXPECT_TRUE(Contains(screen, "fastjson")) << screen;
    EXPECT_TRUE(Contains(screen, "imgresize")) << screen;
    EXPECT_TRUE(Contains(screen, "kvstore")) << screen;
    tmux({"send-keys", "-t", "t", "q"});
    std::string dead;
    Eventually([&] {
      // tmux ends the answer with a newline, which has to go before the comparison with "1". The
      // value is "1" once the program in the pane has exited.
      dead = tmux({"display-message", "-p", "-t", "t", "#{pane_dead}"});
      while (!dead.empty() && (dead.back() == '\n' || dead.back() == ' ')) dead.pop_back();
      return dead == "1";
    });
    EXPECT_EQ(dead, "1") << "the dashboard did not end on q";
    // The server would otherwise outlive the test, since remain-on-exit keeps the dead pane and
    // its session open.
    tmux({"kill-server"});
  }

  static constexpr const char* kKey = "day-key-0123456789";
  // Held by the fixture so that the fake keeps serving for the whole test. Stays null when an
  // outside deployment is used.
  std::unique_ptr<fake::Server> srv_;
  std::string base_;
  // Values kept by rows so far, by placeholder name without the braces.
  std::map<std::string, std::string> kept_;
};

TEST_F(DayTest, AUserDayFromLoginToTheDashboard) {
  // Held as std::string so that the table can join the ids to literals with +.
  const std::string fastjson = d::kProjectFastjson;
  const std::string arena = d::kChangesetFastjsonArena;
  const std::string awaiting = d::kChatAwaitingID;
  // Commands take this id, while their output names the same issue ISS-1.
  const std::string lexer = d::kIssueLexerID;
  const std::string docs = d::kChangesetFastjsonDocs;
  // The whole table is built before the first command runs. Ids from the default data and base_
  // can be put in directly; anything the server makes up during the day has to be a placeholder.
  // Some expectations lean on earlier rows without one: the changeset list shows an entry named
  // after the task of the first discovery run.
  std::vector<Row> day = {
      R("login", {"login", "--url", base_, "--api-key", kKey}),
      R("status", {"status"})
          .Out({"  User Management:     ok\n", "  Corvane API:         ok\n",
                "  Strell:              ok\n"}),
      R("project list", {"project", "list"}).Out({"fastjson", "imgresize", "kvstore"}),
      R("project get", {"project", "get", "fastjson"})
          .Out({"  ID:                  " + fastjson + "\n", "  Import status:       success\n",
                "  Default script:      bench (" + std::string(d::kScriptFastjsonBench) + ")\n"}),
      R("key list", {"key", "list"}).Out({"github-ada", "Total: 1 key"}),
      R("scripts", {"project", "scripts", "list", "-p", "fastjson"})
          .Out({"  bench  [default, metrics]\n", "  quick\n"}),
      // Discovery: a run made now, followed to its end.
      R("discovery create",
        {"discovery", "create", "-p", "fastjson", "--task", "Make number parsing faster", "--model",
         "atlas-mini-2", "--runner", "default", "--versions", "2"})
          .Out({"  Task:                Make number parsing faster\n"})
          .Keep("run", "Run ID:"),
      R("discovery get", {"discovery", "get", "{run}"})
          .Out({"  Status:              completed\n", "  Version Budget:      2 used of 2\n"}),
      R("discovery metrics", {"discovery", "metrics", "{run}"}).Out({"  baseline:", "  v2:"}),
      R("discovery compare", {"discovery", "compare", "{run}"})
          .Out({"Discovery Comparison\n", "  v2  ", "BETTER"}),
      R("discovery export", {"discovery", "export", "{run}", "--dir", "export"})
          .Out({"Exported 1 run, 1 experiment, 2 versions, and 18 measurements to export"}),
      R("discovery continue", {"discovery", "continue", "{run}", "--versions", "0"})
          .Out({"Discovery run continued with no new versions."}),
      R("versions score",
        {"discovery", "versions", "score", d::kDiscoveryVersionFiveFastjson, "--wait"})
          .Out({"Version 5 scored: Composite score "}),
      // The run in set-up: a runner, then its script checked on it.
      R("discovery update",
        {"discovery", "update", d::kDiscoveryRunImgresize, "--runner", "default"})
          .Out({"  Runner:              default\n"}),
      R("setup trial-run", {"discovery", "setup", "trial-run", d::kDiscoveryRunImgresize, "--wait"})
          .Out({"Script check passed.\n", "  Baseline Readings:   2 of 2 readings, covered\n"}),
      // A manual run pauses for its experiments to be reviewed.
      R("discovery create manual",
        {"discovery", "create", "-p", "fastjson", "--task", "Fewer branches", "--model",
         "atlas-mini-2", "--runner", "default", "--versions", "1", "--mode", "manual"})
          .Keep("manual", "Run ID:"),
      R("experiments list", {"discovery", "experiments", "list", "{manual}"})
          .Out({"status=waiting_for_approval"})
          .Keep("proposal", "○"),
      R("discovery resume", {"discovery", "resume", "{manual}", "--queue", "{proposal}"})
          .Out({"Discovery run resumed!\n", "  Queued:              {proposal}\n"}),
      R("discovery steer", {"discovery", "steer", "{manual}", "-m", "Keep the API"}, 1)
          .Err({"is \"completed\" and cannot be steered"}),
      R("discovery cancel", {"discovery", "cancel", d::kDiscoveryRunImgresize})
          .Out({"Discovery run " + std::string(d::kDiscoveryRunImgresize) +
                " cancelled (history preserved)."}),
      // A changeset: downloaded, edited, saved, validated, published, raised.
      R("changeset list", {"changeset", "list", "-p", "fastjson"})
          .Out({"  Arena allocation for parse trees  unpublished\n",
                "  Discovery: Make number parsing faster  unpublished\n", "(6 total)"}),
      R("changeset download", {"changeset", "download", arena, "-p", "fastjson", "--out", "arena"})
          .Out({"Downloaded 10 files to "}),
      R("changeset save", {"changeset", "save", arena, "--project", "fastjson", "--root", "arena",
                           "-m", "Tune the arena"})
          .Before([this] {
            // The download row has written this tree by now, relative to work_, where the commands
            // run. The appended line is the only local change, so the save must report exactly
            // this file as modified.
            std::string file = work_ + "/arena/src/arena.c";
            WriteFile(file, ReadFile(file) + "// tuned\n", 0644);
          })
          .Out({"  M src/arena.c\n"})
          .Keep("saved", "Saved version"),
      R("changeset validate",
        {"changeset", "validate", arena, "-p", "fastjson", "--runner", "default", "--wait"})
          .Out({"  Version:             {saved}\n", "  Status:              success\n",
                "  Measurements (mean over these runs)\n"})
          .Err({"Waiting for validation to complete (timeout 20m0s)..."}),
      R("changeset publish", {"changeset", "publish", arena, "-p", "fastjson"})
          .Out({"Changeset published\n", "  Version:             {saved}\n"}),
      R("changeset pr", {"changeset", "pr", arena, "-p", "fastjson"})
          .Out({"Pull request created\n", "  URL:                 https://git.example.com/"}),
      // A change to a file that main changed too since the project's commit.
      R("changeset save on main's file",
        {"changeset", "save", docs, "--project", "fastjson", "--root", "docs", "-m", "Tokens"})
          .Before([this, docs] {
            // The row itself is the save; the download it needs is done here and must succeed
            // first. The assertion leaves only this function when it fails, not the test.
            Result got = Run({"changeset", "download", docs, "-p", "fastjson", "--out", "docs"});
            ASSERT_EQ(got.code, 0) << got;
            std::string file = work_ + "/docs/src/tokenizer.c";
            WriteFile(file, ReadFile(file) + "// faster\n", 0644);
          })
          .Out({"  M src/tokenizer.c\n"}),
      R("changeset publish conflict", {"changeset", "publish", docs, "-p", "fastjson"}, 1)
          .Out({"The push could not be merged cleanly.\n", "    conflict: src/tokenizer.c\n"})
          .Err({"the branch could not be updated cleanly (conflicts in src/tokenizer.c)"}),
      // Chats: a live one with a suggestion, two more turns, a card answered.
      R("chat create --sync",
        {"chat", "create", "-p", "fastjson", "-m", "Why is number parsing slow? Plan a fix.",
         "--sync", "--skip-interaction"})
          .Out({"Streaming chat output...\n", "[SuggestPlanningSession]\n",
                "I looked into \"Why is number parsing slow? Plan a fix.\" in fastjson"})
          .Keep("chat", "Chat ID:"),
      R("chat suggestions", {"chat", "suggestions", "{chat}"}).Out({"Why is number parsing slow?"}),
      R("chat send 1", {"chat", "send", "{chat}", "-m", "Which function is the hottest?", "--wait"})
          .Out({"I looked into \"Which function is the hottest?\""}),
      R("chat send 2", {"chat", "send", "{chat}", "-m", "How much faster can it get?", "--wait"})
          .Out({"I looked into \"How much faster can it get?\""}),
      // Without a terminal the card is shown and the decision asked for.
      R("chat send fails", {"chat", "send", "{chat}", "-m", "Now please fail.", "--wait"}, 1)
          .Err({"the agent stopped with an error"}),
      R("chat answer shows the card", {"chat", "answer", awaiting}, 1)
          .Err({"The agent proposes this rule:\n", "including the look-ahead reads of the lexer",
                "the agent is waiting on a \"editRule\" decision; pass --approve or --reject"}),
      R("chat answer", {"chat", "answer", awaiting, "--approve"})
          .Out({"Answered; the agent is working again.\n"}),
      // A plan: its question answered, refined, built.
      R("plan create", {"plan", "create", "-p", "fastjson", "--prompt",
                        "Parse numbers without a switch", "--wait", "--answer", "1"})
          .Out({"Planning complete: Parse numbers without a switch\n"})
          .Err({"  1. Should the change keep the public API as it is?\n", "Answering..."})
          .Keep("plan", "Plan ID:"),
      R("plan respond",
        {"plan", "respond", "{plan}", "--answer", "Also cover negative numbers", "--wait"})
          .Out({"Planning complete: Parse numbers without a switch\n"}),
      R("plan build", {"plan", "build", "start", "{plan}", "--wait"})
          .Out({"Build started\n", "  Plan:                {plan}\n"}),
      R("plan get", {"plan", "get", "{plan}"}).Out({"Make the change"}),
      // Maintenance: the board, a triage, a fix published, scans and syncs.
      R("maintain issues list", {"maintain", "issues", "list", "-p", "fastjson"})
          .Out({"high ISS-1  Out-of-bounds read in the number lexer\n", "Issues (4 total)"}),
      R("triage", {"maintain", "issues", "confirm", lexer, "-p", "fastjson"})
          .Out({"ISS-1 confirmed"}),
      R("fix", {"maintain", "issues", "fix", lexer, "-p", "fastjson"}).Out({"Fix Chat ID:"}),
      R("fixed", {"maintain", "issues", "get", lexer, "-p", "fastjson"})
          .Out({"  Fix Status:          done\n"}),
      R("fix publish", {"maintain", "issues", "publish", lexer, "-p", "fastjson"})
          .Out({"  Issue:               ISS-1\n", "  Branch:              corvane/iss-1"}),
      R("fix pr", {"maintain", "issues", "pr", lexer, "-p", "fastjson"})
          .Out({"  Status:              open\n"}),
      R("scans run", {"maintain", "scans", "run", "-p", "fastjson", "--rule", "RUL-1", "--wait"})
          .Out({"Scan done.\n", "  Issues found:        1\n"}),
      R("syncs run", {"maintain", "syncs", "run", "-p", "fastjson", "--wait"})
          .Out({"Sync done.\n", "  Status:              done\n"}),
      R("maintain chat",
        {"maintain", "chat", "-p", "fastjson", "-m", "Which issue is the riskiest?"})
          .Out({"I looked into \"Which issue is the riskiest?\""}),
  };
  RunDay(day);
  // Comes after the rows because it needs the login they stored and the projects they used.
  Dashboard();
}

}  // namespace
}  // namespace e2e
