// corvane tui in a real terminal: tmux, against the fake deployment.
#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>

#include "lib/base/text.h"
#include "lib/sys/exec.h"
#include "tests/e2e/harness_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= screen.size()) {
    size_t nl = screen.find('\n', at);
    if (nl == std::string::npos) nl = screen.size();
    out.push_back(screen.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// What a screen row holds right of its first `columns` cells.
std::string RightOf(const std::string& row, int columns) {
  size_t at = 0;
  for (int width = 0; at < row.size() && width < columns;) {
    const unsigned char lead = static_cast<unsigned char>(row[at]);
    const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += lib::base::DisplayWidth(row.substr(at, n));
    at += n;
  }
  return row.substr(std::min(at, row.size()));
}

class TUITest : public CLITest {
 protected:
  void TearDown() override {
    if (!socket_.empty()) Tmux({"kill-server"});
    CLITest::TearDown();
  }

  // A tmux command on the test's own server; its standard output.
  std::string Tmux(std::vector<std::string> args) {
    std::vector<std::string> all = {"-S", socket_};
    all.insert(all.end(), args.begin(), args.end());
    auto out = lib::sys::Run(lib::base::Context::Background(), lib::sys::Command("tmux", all));
    return out ? out->out : std::string();
  }

  // Starts the server with corvane in its one pane, in a clean environment.
  void StartTUI(int width, int height) {
    socket_ = root_ + "/tmux.sock";
    WriteFile(root_ + "/tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
    std::vector<std::string> args = {"-i"};
    for (const auto& [k, v] : env_) args.push_back(k + "=" + v);
    args.push_back("TERM=xterm-256color");
    for (const std::string& a :
         {std::string("tmux"), std::string("-S"), socket_, std::string("-f"), root_ + "/tmux.conf",
          std::string("new-session"), std::string("-d"), std::string("-s"), std::string("t"),
          std::string("-x"), std::to_string(width), std::string("-y"), std::to_string(height),
          std::string("-c"), work_}) {
      args.push_back(a);
    }
    // tmux gives the pane a TERM of its own; another goes on the command.
    if (!paneTerm_.empty()) {
      args.push_back("env");
      args.push_back("TERM=" + paneTerm_);
    }
    args.push_back(CORVANE_BIN);
    args.push_back("tui");
    auto out = lib::sys::Run(lib::base::Context::Background(), lib::sys::Command("env", args));
    ASSERT_TRUE(out.ok()) << out.error().Text();
  }

  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "t"}); }
  std::string Format(const std::string& f) {
    std::string s = Tmux({"display-message", "-p", "-t", "t", f});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // Waits until the screen shows every text; the last screen.
  std::string WaitFor(std::initializer_list<std::string> texts) {
    std::string screen;
    bool shown = Eventually([&] {
      screen = Screen();
      return std::all_of(texts.begin(), texts.end(),
                         [&](const std::string& t) { return Contains(screen, t); });
    });
    if (!shown) {
      ADD_FAILURE() << "the screen never showed all of " << testing::PrintToString(texts) << ":\n"
                    << screen;
    }
    return screen;
  }
  void Send(const std::string& key) { Tmux({"send-keys", "-t", "t", key}); }
  // The screen with its escape sequences.
  std::string StyledScreen() { return Tmux({"capture-pane", "-p", "-e", "-t", "t"}); }

  // A dashboard on the fake deployment, showing its projects.
  std::unique_ptr<fake::Server> StartDashboard(int width, int height) {
    auto srv = StartFake("key-tui");
    if (!srv) return srv;
    WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=key-tui\n");
    StartTUI(width, height);
    WaitFor({"Projects (3)", "fastjson", "q quit"});
    return srv;
  }
  // Waits until the details panel, right of a left column `left` cells
  // wide, shows every text of `want` and none of `absent`; the last screen.
  std::string WaitForDetails(int left, std::initializer_list<std::string> want,
                             std::initializer_list<std::string> absent) {
    std::string screen, details;
    bool shown = Eventually([&] {
      screen = Screen();
      details.clear();
      for (const std::string& r : Rows(screen)) details += RightOf(r, left + 1) + "\n";
      return std::all_of(want.begin(), want.end(),
                         [&](const std::string& t) { return Contains(details, t); }) &&
             std::none_of(absent.begin(), absent.end(),
                          [&](const std::string& t) { return Contains(details, t); });
    });
    if (!shown) {
      ADD_FAILURE() << "the details never showed all of " << testing::PrintToString(want)
                    << " and none of " << testing::PrintToString(absent) << ":\n"
                    << screen;
    }
    return screen;
  }
  // Waits for the pane's program to end; whether it did.
  bool WaitForEnd() {
    return Eventually([&] { return Format("#{pane_dead}") == "1"; });
  }

  std::string socket_;
  std::string paneTerm_;  // empty: tmux's own
};

TEST_F(TUITest, BrowsesTheFakeDeployment) {
  auto srv = StartFake("key-tui");
  ASSERT_NE(srv, nullptr);
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=key-tui\n");
  StartTUI(100, 40);

  std::string s = WaitFor({"Projects (3)", "fastjson", "kvstore", "Project Details", "q quit"});
  std::vector<std::string> rows = Rows(s);
  ASSERT_GE(rows.size(), 40u);
  EXPECT_TRUE(Contains(rows[39], "q quit")) << s;  // the status bar's row

  Send("j");  // imgresize
  WaitFor({fake::data::kProjectImgresize, "Discovery (1)", "Changesets (1)"});

  Send("2");
  WaitFor({"Discovery 1/1", "enter open run"});
  Send("Enter");
  WaitFor({"Experiments (", "Versions (", "switch pane"});
  Send("Escape");
  WaitFor({"Projects (3)", "Discovery 1/1"});

  Send("5");
  WaitFor({"Tasks 1/", "Task Details", "enter view run"});
  Send("Enter");
  WaitFor({"Agent Run - ", "Events (", "top/bottom"});
  Send("Escape");
  WaitFor({"Tasks 1/", "Task Details"});

  const std::string changesets = std::string(fake::kStrellPath) + "/api/code/projects/" +
                                 fake::data::kProjectImgresize + "/changesets";
  size_t before = srv->Count("GET", changesets);
  Send("r");
  Eventually([&] { return srv->Count("GET", changesets) != before; });
  EXPECT_EQ(srv->Count("GET", changesets), before + 1);
  WaitFor({"Tasks 1/", "cached 0s ago"});

  Tmux({"resize-window", "-t", "t", "-x", "120", "-y", "30"});
  s = WaitFor({"Tasks 1/"});
  Eventually([&] {
    rows = Rows(s);
    if (rows.size() >= 30 && Contains(rows[29], "q quit")) return true;
    s = Screen();
    return false;
  });
  rows = Rows(s);
  ASSERT_GE(rows.size(), 30u) << s;
  EXPECT_TRUE(Contains(rows[29], "q quit")) << s;

  Send("q");
  std::string dead;
  auto ended = [&] {
    return (dead = Format("#{pane_dead} #{pane_dead_status}#{pane_dead_signal}"));
  };
  Eventually([&] { return ended().rfind("1 ", 0) == 0; });
  // The status may come a moment after the pane is marked dead.
  Eventually([&] { return ended() == "1 0"; }, std::chrono::seconds(2));
  // tmux may mark the pane dead before it has collected the status; a
  // status it did collect must be 0.
  EXPECT_TRUE(dead == "1 0" || dead == "1 ") << dead;
  EXPECT_EQ(Format("#{alternate_on}"), "0");
  s = Screen();
  EXPECT_FALSE(Contains(s, "Projects (3)")) << s;
}

// The details show the focused panel's row under its cursor, or that it has
// none, never a row it has left nor one of another project: kvstore's empty
// changesets after fastjson's at 200x50, and the discovery cursor's second
// run at 80x24.
TEST_F(TUITest, TheDetailsFollowTheSelection) {
  auto srv = StartDashboard(200, 50);
  ASSERT_NE(srv, nullptr);
  WaitFor({"Changesets (", "Project Details"});  // fastjson's
  Send("Down");
  Send("Down");
  WaitFor({"No changesets", "No discovery runs", "Tasks ("});  // kvstore's
  WaitForDetails(48, {"Project Details", "kvstore"}, {});
  Send("3");
  // No changeset of any project: no ID row, and none of the fixture's IDs.
  WaitForDetails(48, {"Changeset Details", "Select a changeset"},
                 {"ID:", "3b1f6c2e-", fake::data::kDiscoveryChangesetFastjson});
  Send("q");
  ASSERT_TRUE(WaitForEnd());
  Tmux({"kill-server"});

  // A second run in fastjson, newer than the fixture's.
  Result created = Run({"discovery", "create", "-p", "fastjson", "--task", "Parse faster",
                        "--model", "atlas-mini-2", "--runner", "default", "--versions", "2"});
  ASSERT_EQ(created.code, 0) << created;
  StartTUI(80, 24);
  WaitFor({"Projects (3)", "Discovery (2)", "q quit"});
  Send("2");
  WaitFor({"Discovery 1/2"});
  WaitForDetails(26, {"Discovery Run", "Parse faster"}, {"Project Details", "Make number"});
  Send("Down");
  WaitFor({"Discovery 2/2"});
  WaitForDetails(26, {"Discovery Run", "Make number parsing"}, {"Project Details", "Parse faster"});
  Send("q");
  EXPECT_TRUE(WaitForEnd());
}

// With NO_COLOR the row under the cursor is still marked, in reverse video,
// and nothing is coloured.
TEST_F(TUITest, NoColorStillMarksTheSelection) {
  SetEnv("NO_COLOR", "1");
  auto srv = StartDashboard(100, 30);
  ASSERT_NE(srv, nullptr);
  std::string styled = StyledScreen();
  std::string row;
  for (const std::string& r : Rows(styled)) {
    if (r.rfind("│ \x1b[", 0) == 0 && Contains(r, "fastjson ")) row = r;
  }
  EXPECT_TRUE(Contains(row, "\x1b[7m") || Contains(row, ";7m") || Contains(row, "[7;"))
      << testing::PrintToString(row);
  // No colour in any style sequence (39 and 49 are the terminal's defaults).
  std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(styled.begin(), styled.end(), sgr);
       it != std::sregex_iterator(); ++it) {
    std::stringstream params((*it)[1].str());
    for (std::string p; std::getline(params, p, ';');) {
      int n = p.empty() ? 0 : std::stoi(p);
      bool colour = (n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) ||
                    (n >= 100 && n <= 107);
      EXPECT_FALSE(colour) << testing::PrintToString(it->str());
    }
  }
  Send("q");
  EXPECT_TRUE(WaitForEnd());
}

// However small the window, the projects panel shows the row under the
// cursor and marks it: in the selection's colours, or, on a terminal that
// draws no attributes (TERM=dumb), with a marker column.
TEST_F(TUITest, TheSelectionIsShownAndMarkedAtEverySize) {
  for (const char* term : {"", "dumb"}) {
    SCOPED_TRACE(term);
    paneTerm_ = term;
    auto srv = StartDashboard(100, 30);
    ASSERT_NE(srv, nullptr);
    Tmux({"resize-window", "-t", "t", "-x", "60", "-y", "14"});
    WaitFor({"Projects (3)"});
    const bool dumb = paneTerm_ == "dumb";
    // The projects panel is three rows high there: its one body row is the
    // screen's second.
    auto projectRow = [&](const std::string& name) {
      std::string plain, styled;
      bool shown = Eventually([&] {
        std::vector<std::string> rows = Rows(Screen());
        std::vector<std::string> styledRows = Rows(StyledScreen());
        if (rows.size() < 14 || styledRows.size() < 14) return false;
        plain = rows[1];
        styled = styledRows[1];
        return Contains(plain, name + " ");
      });
      EXPECT_TRUE(shown) << name << " never shown:\n" << Screen();
      if (dumb) {
        EXPECT_TRUE(Contains(plain, "│ > " + name + " ")) << plain;
        for (const char* attribute : {"[7m", ";7m", "[7;", "48;5;"})
          EXPECT_FALSE(Contains(styled, attribute)) << testing::PrintToString(styled);
      } else {
        EXPECT_TRUE(Contains(styled, "48;5;236")) << testing::PrintToString(styled);
      }
    };
    projectRow("fastjson");
    Send("Down");
    projectRow("imgresize");
    Send("Down");
    projectRow("kvstore");
    Send("q");
    EXPECT_TRUE(WaitForEnd());
    Tmux({"kill-server"});
  }
}

// A name cut inside an emoji sequence joined with ZWJ left a dangling
// joiner, which the terminal drew as a short row: the cut keeps the
// sequence whole, and the row keeps its width.
TEST_F(TUITest, CutsKeepEmojiSequencesWhole) {
  auto srv = StartFake("key-tui");
  ASSERT_NE(srv, nullptr);
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string name = "abcdefg" + family + "xyz";  // 28 bytes; the cut falls at 24
  srv->Handle("GET", std::string(fake::kStrellPath) + "/api/code/projects",
              [name](const fake::LoggedRequest&) {
                std::string body = R"({"docs":[{"id":"p-1","name":")" + name +
                                   R"("},{"id":"p-2","name":"plain"}],"totalDocs":2,"page":1})";
                return fake::Answer::JSON(200, body);
              });
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=key-tui\n");
  StartTUI(100, 30);
  std::string s = WaitFor({"abcdefg...", "plain", "q quit"});
  std::vector<std::string> rows = Rows(s);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_FALSE(Contains(rows[1].substr(0, rows[1].find("│", 3)), "\u200D")) << s;
  // The list rows end in the panel's right border at the same column, and
  // the details row of the whole name is drawn to its own border, with no
  // cell of an older frame left after it.
  auto border = [](const std::string& row) {
    size_t second = row.find("│", row.find("│") + 1);
    return second == std::string::npos ? -1 : lib::base::DisplayWidth(row.substr(0, second));
  };
  EXPECT_EQ(border(rows[1]), 32) << s;
  EXPECT_EQ(border(rows[2]), 32) << s;
  size_t borders = 0;
  for (size_t at = rows[1].find("│"); at != std::string::npos; at = rows[1].find("│", at + 1)) {
    ++borders;
  }
  EXPECT_EQ(borders, 4u) << rows[1];
  EXPECT_TRUE(rows[1].size() >= 3 && rows[1].substr(rows[1].size() - 3) == "│") << rows[1];
  Send("q");
  EXPECT_TRUE(WaitForEnd());
}

// A service that echoes the key it is sent: the dashboard's screen shows it
// masked, a long key and a short one alike, in the list and the details.
TEST_F(TUITest, AnEchoedKeyIsMaskedOnTheScreen) {
  for (const std::string key : {"sk-SECRETKEY-777", "demo"}) {
    SCOPED_TRACE(key);
    auto srv = StartFake(key);
    ASSERT_NE(srv, nullptr);
    srv->Handle("GET", std::string(fake::kStrellPath) + "/api/code/projects",
                [key](const fake::LoggedRequest&) {
                  std::string body = R"({"docs":[{"id":"p-1","name":"x )" + key +
                                     R"( y"}],"totalDocs":1,"page":1})";
                  return fake::Answer::JSON(200, body);
                });
    WriteFile(DefaultFile(),
              "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=" + key + "\n");
    StartTUI(100, 30);
    std::string s = WaitFor({"x **** y", "Project Details", "q quit"});
    EXPECT_FALSE(Contains(s, "x " + key + " y")) << s;
    EXPECT_NE(s.find("x **** y", s.find("x **** y") + 1), std::string::npos) << s;
    Send("q");
    EXPECT_TRUE(WaitForEnd());
    Tmux({"kill-server"});
    socket_.clear();
  }
}

// A hang-up or a quit signal ends the dashboard after the screen is given
// back.
TEST_F(TUITest, HangUpAndQuitSignalsRestoreTheScreen) {
  for (const char* sig : {"HUP", "QUIT"}) {
    SCOPED_TRACE(sig);
    auto srv = StartDashboard(100, 30);
    ASSERT_NE(srv, nullptr);
    ASSERT_EQ(Format("#{alternate_on}"), "1");
    std::string pid = Format("#{pane_pid}");
    auto kill = lib::sys::Run(lib::base::Context::Background(),
                              lib::sys::Command("kill", {std::string("-") + sig, pid}));
    ASSERT_TRUE(kill.ok());
    // (How it died the runtime's own tests tell: tmux does not always
    // collect it in time.)
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    Tmux({"kill-server"});
  }
}

}  // namespace
}  // namespace e2e
