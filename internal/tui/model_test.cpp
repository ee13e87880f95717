// Tests of the dashboard against the fake deployment: layout, loading,
// caching and keys.

#include "internal/tui/model.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/tui/driver_test.h"
#include "lib/term/color.h"
#include "lib/term/text.h"

namespace tui {

using lib::base::Error;
namespace {

using namespace std::chrono_literals;

// No WindowSizeMsg has been sent, so there is no size to lay out in; the placeholder is the whole
// screen.
TEST_F(DashboardTest, LoadingBeforeTheFirstWindowSize) {
  EXPECT_EQ(Screen(), "Loading...");
}

// Checks the arithmetic of a frame: the left and right widths plus one column make up the window
// (33 + 66 + 1 = 100), and the five panel heights plus the status bar make up its rows (27 + 4 * 3
// + 1 = 40). At 16 rows five panels of 3 just fit; at 15 the tasks panel drops to 2.
TEST_F(DashboardTest, LayoutFollowsTheWindowSize) {
  struct Row {
    int w, h;
    int left, right, focused, tasks;
  };
  // Below 16 rows the panels' least heights do not fit: the last ones give
  // up rows, so that the frame stays within the window.
  for (Row r : {Row{100, 40, 33, 66, 27, 3}, Row{200, 60, 48, 151, 47, 3},
                Row{100, 16, 33, 66, 3, 3}, Row{100, 15, 33, 66, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
    Send(lib::tea::WindowSizeMsg{r.w, r.h});
    EXPECT_EQ(model.SizeOf(PanelProjects).width, r.left);
    EXPECT_EQ(model.SizeOf(PanelProjects).height, r.focused);
    EXPECT_EQ(model.SizeOf(PanelTasks).height, r.tasks);
    EXPECT_EQ(model.DetailsSize().width, r.right);
    EXPECT_EQ(model.DetailsSize().height, r.h - 1);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(static_cast<int>(lines.size()), r.h);
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lib::term::Width(lines[i]), r.w) << i << ": " << lines[i];
    EXPECT_NE(lines.back().find("q quit"), std::string::npos);
  }
}

// However low the window, the screen is no taller than it, the status bar
// keeps the last row, and the focused panel stays in sight while it fits.
TEST_F(DashboardTest, LowWindowsKeepTheStatusBar) {
  Start();
  Settle();
  struct Focus {
    std::string key, title;
  };
  for (Focus f : {Focus{"1", "Projects"}, Focus{"5", "Tasks"}, Focus{"3", "Changesets"}}) {
    Key(f.key);
    for (int h : {15, 12, 8, 5, 4, 3, 2, 1}) {
      SCOPED_TRACE(testing::Message() << f.key << " at " << h << " rows");
      Send(lib::tea::WindowSizeMsg{90, h});
      std::vector<std::string> lines = Lines();
      ASSERT_EQ(static_cast<int>(lines.size()), h) << Screen();
      EXPECT_NE(lines.back().find("q quit"), std::string::npos) << lines.back();
      for (const std::string& l : lines) EXPECT_EQ(lib::term::Width(l), 90) << l;
      // From 4 rows up, the status bar leaves at least three, the least height at which a panel is
      // expected to show its title; below that only the frame's size and the bar are checked.
      if (h >= 4) {
        EXPECT_TRUE(Shows(f.title)) << Screen();
      }
    }
  }
}

// The full-screen views keep their hint line on low windows too.
TEST_F(DashboardTest, LowWindowsKeepTheViewsHintLines) {
  auto lowWindows = [this] {
    for (int h : {12, 6, 3, 2, 1}) {
      SCOPED_TRACE(h);
      Send(lib::tea::WindowSizeMsg{90, h});
      std::vector<std::string> lines = Lines();
      EXPECT_LE(static_cast<int>(lines.size()), h) << Screen();
      EXPECT_NE(lines.back().find("quit"), std::string::npos) << Screen();
    }
  };
  Start();
  Keys({"j", "j"});  // kvstore: a task that ran
  Settle();
  Key("5");
  Key("enter");
  ASSERT_EQ(model.Mode(), ViewAgentRun);
  lowWindows();
  Key("esc");
  Keys({"1", "k", "k"});  // fastjson: a discovery run
  Settle();
  Key("2");
  Key("enter");
  ASSERT_EQ(model.Mode(), ViewDiscoveryRun);
  lowWindows();
}

// The moves to p01 and p02 are overtaken within kDebounce, so their lists are never asked for; p03
// gets four requests, one for each list that depends on the project.
TEST_F(DashboardTest, ThreeQuickMovesLoadOnlyTheLastProject) {
  ServeProjects(25);
  Start();
  Keys({"j", "j", "j"});  // p01, p02, p03 within the debounce
  srv->ClearRequests();
  Settle();
  std::map<std::string, int> loads;
  for (const fake::LoggedRequest& r : srv->Requests()) {
    for (int i = 0; i < 4; ++i) {
      std::string id = ProjectID(i);
      // The changesets path holds the project ID, while a path such as /api/v1/tasks has no place
      // for it, so the query is searched too.
      if (r.path.find(id) != std::string::npos || r.query.find(id) != std::string::npos) {
        ++loads[id];
      }
    }
  }
  EXPECT_EQ(loads, (std::map<std::string, int>{{ProjectID(3), 4}}));
}

// The details row of a field, as drawn.
std::string FieldRow(const std::vector<std::string>& lines, const std::string& label) {
  for (const std::string& l : lines) {
    if (l.find(label + ":") != std::string::npos) return l;
  }
  return {};
}

// Keys that arrive together are handled in order, and so is what each one
// announces: the pending project, the details, the loads, "r" and "enter"
// follow the cursor's last place.
TEST_F(DashboardTest, KeysSentTogetherAreFollowedInOrder) {
  struct Row {
    std::string typed;
    int want;  // the project under the cursor at the end
  };
  // Traced from index 0: "jjkk" goes 1, 2, 1, 0 and "jkj" goes 1, 0, 1. The cursor turns back in
  // each row, so an announcement handled out of order would leave the wrong project pending.
  for (Row r : {Row{"jjkk", 0}, Row{"jjjk", 2}, Row{"jkj", 1}, Row{"jjkkj", 1}}) {
    SCOPED_TRACE(r.typed);
    Restart();
    ServeProjects(5);
    Start();
    Settle();
    srv->ClearRequests();
    Typed(r.typed);
    EXPECT_EQ(model.PendingProjectID(), ProjectID(r.want));
    EXPECT_NE(FieldRow(Lines(), "Name").find(ProjectName(r.want)), std::string::npos)
        << FieldRow(Lines(), "Name");
    Settle();
    srv->ClearRequests();
    // The panel answers "r" by returning its cursor to the first row, yet the reload has to name
    // the project selected before, as index 2 after "jjjk". No Settle follows, so that only the
    // requests of the refresh itself are counted.
    Typed("r");
    size_t other = 0, wanted = 0;
    for (const fake::LoggedRequest& q : srv->Requests()) {
      if (q.path.find("/changesets") == std::string::npos) continue;
      (q.path.find(ProjectID(r.want)) != std::string::npos ? wanted : other)++;
    }
    EXPECT_EQ(wanted, 1u);
    EXPECT_EQ(other, 0u);
  }
}

// kvstore has two tasks, so "jjk" goes 2, 2, 1: the second "j" stops at the end and the cursor is
// back on the first task, whose name the details must show again.
TEST_F(DashboardTest, TaskMovesAndFocusKeysSentTogetherAreFollowedInOrder) {
  Start();
  Keys({"j", "j"});  // kvstore: two tasks
  Settle();
  Key("5");
  const std::string first = FieldRow(Lines(), "Name");
  ASSERT_FALSE(first.empty());
  Typed("jjk");
  EXPECT_TRUE(Shows("Tasks 1/2"));
  EXPECT_EQ(FieldRow(Lines(), "Name"), first);
  Typed("j");
  EXPECT_TRUE(Shows("Tasks 2/2"));
  EXPECT_NE(FieldRow(Lines(), "Name"), first);

  Together({"4", "5"});
  EXPECT_EQ(model.Focused(), PanelTasks);
  EXPECT_TRUE(Shows("Task Details"));
  Together({"5", "4"});
  EXPECT_EQ(model.Focused(), PanelPlans);
  EXPECT_TRUE(Shows("Plan Details"));
}

TEST_F(DashboardTest, CachedListsAreServedAndRefreshReloadsThem) {
  Start();
  Settle();  // fastjson's four lists
  const std::string changesets =
      "/projects/" + std::string(fake::data::kProjectFastjson) + "/changesets";
  EXPECT_EQ(Requests(changesets), 1u);
  EXPECT_EQ(model.ListCache()->Size(), 4u);
  Key("j");
  Settle();
  Key("k");
  Settle();  // back on fastjson: from the cache
  EXPECT_EQ(Requests(changesets), 1u);
  EXPECT_EQ(Requests("/api/code/projects"), 1u);
  Key("r");  // the projects panel is focused: the projects reload too
  EXPECT_EQ(Requests(changesets), 2u);
  EXPECT_EQ(Requests("/api/code/projects"), 2u);
  // Three task loads in all: fastjson at the start, imgresize after the move, fastjson again by
  // the refresh. The return to fastjson added none.
  EXPECT_EQ(Requests("/api/v1/tasks"), 3u);
}

// Until the first page or its error arrives, the projects panel is loading,
// not empty.
TEST_F(DashboardTest, ProjectsLoadUntilTheFirstAnswer) {
  struct Row {
    bool fails;
    std::string after;
  };
  for (Row r : {Row{false, "No projects found"}, Row{true, "Error: "}}) {
    SCOPED_TRACE(r.after);
    Restart();
    ServeProjects(0);
    if (r.fails) {
      srv->Enqueue("GET", std::string(fake::kStrellPath) + "/api/code/projects",
                   fake::Answer::JSON(500, R"({"detail":"boom"})"));
    }
    // Holds back either answer, so the screen can be looked at while the request is still open;
    // otherwise the answer would be handled within Start.
    hold = [](const lib::tea::Msg& m) {
      return std::any_cast<ProjectsLoadedMsg>(&m) || std::any_cast<ProjectsErrorMsg>(&m);
    };
    // The row before has left its message here, which would break the count of one below.
    held.clear();
    Start();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(Shows("Loading...")) << Screen();
    EXPECT_FALSE(Shows("No projects found"));
    hold = nullptr;
    Send(held[0]);
    EXPECT_TRUE(Shows(r.after)) << Screen();
    EXPECT_FALSE(Shows("Loading..."));
  }
}

TEST_F(DashboardTest, RefreshBeforeAnyProjectOnlyReloadsTheProjects) {
  ServeProjects(0);
  Start();
  EXPECT_TRUE(Shows("No projects found"));
  Key("r");
  EXPECT_EQ(Requests("/api/code/projects"), 2u);
  EXPECT_EQ(Requests("/api/v1/tasks"), 0u);
  EXPECT_EQ(Requests("/changesets"), 0u);
}

TEST_F(DashboardTest, FocusWraps) {
  struct Row {
    std::vector<std::string> keys;
    Panel want;
  };
  const std::vector<Row> rows = {
      {{"tab"}, PanelDiscovery},
      {{"shift+tab"}, PanelTasks},
      {{"5", "tab"}, PanelProjects},
      {{"3"}, PanelChangesets},
      {{"l", "l", "h"}, PanelDiscovery},
      {{"right", "right", "right", "right", "right"}, PanelProjects},
      {{"1", "left"}, PanelTasks},
  };
  Start();
  for (const Row& r : rows) {
    // The rows share one model, so each begins by putting the focus back on the projects panel.
    // Five "right" from there pass discovery, changesets, plans and tasks and wrap to projects.
    Key("1");
    for (const std::string& k : r.keys) Key(k);
    EXPECT_EQ(model.Focused(), r.want) << testing::PrintToString(r.keys);
  }
}

TEST_F(DashboardTest, FocusPicksWhatTheDetailsShow) {
  Start();
  Settle();
  EXPECT_TRUE(Shows("Project Details"));
  EXPECT_TRUE(Shows("fastjson"));
  Key("3");
  EXPECT_TRUE(Shows("Changeset Details"));
  EXPECT_TRUE(Shows("Changesets 1/"));
  Key("4");
  EXPECT_TRUE(Shows("Plan Details"));
  EXPECT_TRUE(Shows("SIMD string scanning"));
}

// Without colours the row under the cursor is drawn in reverse video; the
// other rows are not, and nothing is coloured.
TEST_F(DashboardTest, WithoutColoursTheSelectionIsReversed) {
  lib::term::SetColorProfile(lib::term::ColorProfile::Attributes);
  Restart();
  Start();
  Settle();
  const std::string raw = model.View();
  // The colour profile is shared by the process, so it goes back to None before the checks; raw
  // was drawn earlier and keeps its escape codes.
  lib::term::SetColorProfile(lib::term::ColorProfile::None);
  std::string selected, other;
  for (std::string_view l : lib::term::Lines(raw)) {
    const std::string plain = lib::term::Strip(l);
    // The prefix match picks the project's row in the left column; the border and the trailing
    // space keep out lines that merely mention the name, such as those of the details.
    if (plain.rfind("│ fastjson ", 0) == 0) selected = std::string(l);
    if (plain.rfind("│ imgresize ", 0) == 0) other = std::string(l);
  }
  // 1 is bold and 7 is reverse video, sent as one sequence. The checks on the other row cover 7
  // both as a later parameter and as the only one; 38;5 would start a 256-colour foreground.
  EXPECT_NE(selected.find("\x1b[1;7m"), std::string::npos) << testing::PrintToString(selected);
  EXPECT_EQ(other.find(";7m"), std::string::npos) << testing::PrintToString(other);
  EXPECT_EQ(other.find("[7m"), std::string::npos) << testing::PrintToString(other);
  EXPECT_EQ(raw.find("38;5"), std::string::npos);
}

// At every size the projects panel shows the row under the cursor, however
// far down it is, and marks it; without attributes (as here) by "> ".
TEST_F(DashboardTest, TheSelectedRowIsShownAndMarkedAtEverySize) {
  ServeProjects(15);
  struct Size {
    int w, h;
  };
  for (Size size : {Size{60, 14}, Size{90, 15}, Size{100, 20}, Size{100, 40}}) {
    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
    Restart();
    Start(size.w, size.h);
    Settle();
    const int panel = model.SizeOf(PanelProjects).height;
    for (int i = 0; i < 15; ++i) {
      SCOPED_TRACE(i);
      std::vector<std::string> lines = Lines();
      std::vector<int> marked;
      for (int at = 0; at < static_cast<int>(lines.size()); ++at) {
        if (lines[static_cast<size_t>(at)].find("> p") != std::string::npos) marked.push_back(at);
      }
      // Exactly one marker: none would mean the cursor has scrolled out of sight, two that a row
      // kept its mark. It must also lie within the projects panel, which is at the top of the
      // screen, so its line index is below the panel's height.
      ASSERT_EQ(marked.size(), 1u) << Screen();
      EXPECT_LT(marked[0], panel) << Screen();
      EXPECT_NE(lines[static_cast<size_t>(marked[0])].find("│ > " + ProjectName(i) + " "),
                std::string::npos)
          << Screen();
      Key("down");
    }
  }
}

// While the help box is open, "j" leaves it open and the first "q" just closes it; had "j" closed
// it, that "q" would have quit. The second "q" reaches the dashboard.
TEST_F(DashboardTest, HelpSwallowsTheQuitKey) {
  Start();
  Key("?");
  EXPECT_TRUE(model.HelpShown());
  EXPECT_TRUE(Shows("Keybindings"));
  EXPECT_FALSE(Shows("Projects"));
  Key("j");
  Key("q");
  EXPECT_FALSE(quit);
  EXPECT_FALSE(model.HelpShown());
  Key("q");
  EXPECT_TRUE(quit);
}

TEST_F(DashboardTest, CacheAgeInTheStatusBar) {
  struct Row {
    std::chrono::nanoseconds age;
    std::string want;  // "" for no age shown
  };
  Start();
  Settle();  // the changesets entry is stored now
  SteadyTime stored = now;
  // The rows sit on the edges: 59s is still told in seconds, 60s turns to minutes, 10 minutes is
  // exactly kCacheTTL and still counts as cached, and one nanosecond more drops the age from the
  // bar.
  for (Row r : {Row{0s, "cached 0s ago"}, Row{59s, "cached 59s ago"}, Row{60s, "cached 1m ago"},
                Row{10min, "cached 10m ago"}, Row{10min + 1ns, ""}}) {
    // Ages count from the time of storing while Advance takes a step, so the step is the
    // difference: from 59s to 60s it is one second.
    Advance(stored + r.age - now);
    std::string bar = Lines().back();
    if (r.want.empty()) {
      EXPECT_EQ(bar.find("cached"), std::string::npos) << bar;
    } else {
      EXPECT_NE(bar.find(r.want), std::string::npos) << bar;
    }
  }
}

TEST_F(DashboardTest, LateResultsOfAnotherProjectAreDropped) {
  // fastjson's changesets fail; the failure is held back until imgresize is shown.
  const std::string path = std::string(fake::kStrellPath) + "/api/code/projects/" +
                           fake::data::kProjectFastjson + "/changesets";
  srv->Enqueue("GET", path, fake::Answer::JSON(500, R"({"detail":"boom"})"));
  hold = [](const lib::tea::Msg& m) { return std::any_cast<ChangesetsErrorMsg>(&m) != nullptr; };
  Start();
  Settle();
  ASSERT_EQ(held.size(), 1u);
  hold = nullptr;
  Key("j");
  Settle();
  Key("3");
  EXPECT_TRUE(Shows("AVX2 bilinear kernel"));
  // The held failure belongs to fastjson while imgresize is shown, so it must neither replace the
  // list nor reach the status bar.
  Send(held[0]);
  EXPECT_TRUE(Shows("AVX2 bilinear kernel"));
  EXPECT_FALSE(Shows("Error"));
}

TEST_F(DashboardTest, AnOldAppendedPageIsNeverAppendedAfterARefresh) {
  ServeProjects(25);
  hold = [](const lib::tea::Msg& m) {
    const auto* p = std::any_cast<ProjectsLoadedMsg>(&m);
    return p && p->Append;
  };
  Start();
  // Page 1 holds p00 to p19, and the next page is asked for from index 17 on, so the 17th "j"
  // starts it.
  for (int i = 0; i < 17; ++i) Key("j");
  ASSERT_EQ(held.size(), 1u);  // page 2, on its way
  EXPECT_TRUE(Shows("Loading more..."));
  hold = nullptr;
  Key("r");
  // The refresh has begun a new generation, so the old page 2 no longer counts: appended now, it
  // would add p20 to a list that was just replaced by page 1.
  Send(held[0]);
  EXPECT_TRUE(Shows("p19"));
  EXPECT_FALSE(Shows("p20"));
  EXPECT_FALSE(Shows("Loading more..."));
}

TEST_F(DashboardTest, AppendedPagesFollowTheCursor) {
  ServeProjects(25);
  Start();
  for (int i = 0; i < 16; ++i) Key("j");
  EXPECT_EQ(Requests("/api/code/projects"), 1u);
  Key("j");  // index 17 of 20
  // Page 2 has come and was the last, so this move asks for nothing and the count stays at two.
  Key("j");
  EXPECT_EQ(Requests("/api/code/projects"), 2u);
  for (int i = 0; i < 10; ++i) Key("j");
  EXPECT_TRUE(Shows("p24"));
  EXPECT_TRUE(Shows("Projects (25)"));
}

TEST_F(DashboardTest, ResultsReachThePanelsWhileAViewIsOpen) {
  Start();
  Settle();
  Key("2");
  Key("j");  // a run under the cursor
  Key("enter");
  ASSERT_EQ(model.Mode(), ViewDiscoveryRun);
  Key("1");  // for the view, not the focus
  EXPECT_EQ(model.Focused(), PanelDiscovery);
  corvane::Project img;
  img.ID = fake::data::kProjectImgresize;
  img.Name = "imgresize";
  // Stands for a selection whose message arrives after the view was opened; its debounce and its
  // loads must still reach the panels behind the view.
  Send(ProjectSelectedMsg{img});
  Settle();
  Key("esc");
  ASSERT_EQ(model.Mode(), ViewDashboard);
  Key("3");
  EXPECT_TRUE(Shows("AVX2 bilinear kernel"));
  EXPECT_FALSE(Shows("Loading..."));
}

TEST_F(DashboardTest, TheStatusBarStaysOneRow) {
  const std::string path = std::string(fake::kStrellPath) + "/api/code/projects/" +
                           fake::data::kProjectFastjson + "/changesets";
  srv->Enqueue("GET", path, fake::Answer::JSON(500, R"({"detail":"boom"})"));
  hold = [](const lib::tea::Msg& m) { return std::any_cast<ChangesetsErrorMsg>(&m) != nullptr; };
  Start(60, 30);
  Settle();
  ASSERT_EQ(held.size(), 1u);
  // Editing a copy of the held message keeps the rest of it as the real load filled it, so that
  // the dashboard still takes it as current; only the error text becomes long and gains control
  // characters.
  auto late = std::any_cast<ChangesetsErrorMsg>(held[0]);
  late.Err = Error::New(std::string(200, 'x') + "\x1b[31m\tred");
  hold = nullptr;
  Send(late);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 30u);
  const std::string& bar = lines.back();
  EXPECT_EQ(lib::term::Width(bar), 60);
  EXPECT_NE(bar.find("Error: " + std::string(20, 'x') + "..."), std::string::npos) << bar;
  EXPECT_EQ(model.View().find("\x1b[31m"), std::string::npos);
}

TEST_F(DashboardTest, ServiceTextIsCleanedBeforeItIsDrawn) {
  srv->Handle("GET", std::string(fake::kStrellPath) + "/api/code/projects",
              [](const fake::LoggedRequest&) {
                // The name holds a clear-screen sequence, a tab, a bell and U+009B, the
                // one-character form of ESC [. Only the control characters go: the tab turns into
                // a space and the printable rest of the sequence, "[2J", stays as text.
                nlohmann::json docs = {{{"id", "p-1"}, {"name", "evil\x1b[2Jname\tX\x07\xc2\x9b"}}};
                return fake::Answer::JSON(
                    200, nlohmann::json{{"docs", docs}, {"totalDocs", 1}, {"page", 1}}.dump());
              });
  Start();
  std::string raw = model.View();
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(raw.find('\a'), std::string::npos);
  EXPECT_EQ(raw.find("\xc2\x9b"), std::string::npos);
  EXPECT_TRUE(Shows("evil[2Jname X"));
}

TEST_F(DashboardTest, AgentRunOfATask) {
  Start();
  Key("j");
  Key("j");  // kvstore, whose built plan's tasks ran
  Settle();
  Key("5");
  Key("enter");
  ASSERT_EQ(model.Mode(), ViewAgentRun);
  EXPECT_TRUE(Shows("Agent Run - "));
  EXPECT_TRUE(Shows(" | Chat: "));
  EXPECT_TRUE(Shows("Events ("));
  EXPECT_TRUE(Shows("esc back"));
  Key("backspace");
  EXPECT_EQ(model.Mode(), ViewDashboard);
}

}  // namespace
}  // namespace tui
