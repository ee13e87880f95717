// The details panel in the dashboard: whatever the road through the panels
// and projects, it shows the focused panel's row under the cursor, of the
// project under the projects cursor, or says that there is none.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "internal/tui/driver_test.h"

namespace tui {
namespace {

struct Kind {
  const char* panel;  // the panel's title
  const char* title;  // the details' title
  const char* none;   // the details' text where the panel has no row
};
// By Panel.
const Kind kKinds[] = {
    {"Projects", "Project Details", ""},
    {"Discovery", "Discovery Run", "Select a discovery run"},
    {"Changesets", "Changeset Details", "Select a changeset"},
    {"Plans", "Plan Details", "Select a plan"},
    {"Tasks", "Task Details", "Select a task"},
};

class DetailsTest : public DashboardTest {
 protected:
  // A second run in fastjson, so that the discovery cursor can move there;
  // then each fixture project's lists, read from the services as the panels
  // read them, each record by a text only its details show.
  void SetUp() override {
    DashboardTest::SetUp();
    corvane::CreateDiscoveryRunParams p;
    p.ProjectID = fake::data::kProjectFastjson;
    p.TaskDescription = "Parse faster";
    p.NumVersions = 2;
    p.Model = "atlas-mini-2";
    p.RunnerName = "default";
    ASSERT_TRUE(strell->CreateDiscoveryRun(ctx_, p).ok());
    for (int i = 0; i < 3; ++i) {
      const std::string id = ProjectID(i);
      names_[i][PanelProjects] = {id};
      auto runs = DiscoveryTraits::Fetch(ctx_, *strell, id);
      auto changesets = ChangesetTraits::Fetch(ctx_, *strell, id);
      auto plans = PlanTraits::Fetch(ctx_, *backend, id);
      auto tasks = TaskTraits::Fetch(ctx_, *backend, id);
      ASSERT_TRUE(runs.ok() && changesets.ok() && plans.ok() && tasks.ok());
      // (A run's description is wrapped: its first words.)
      for (const auto& r : *runs) {
        names_[i][PanelDiscovery].push_back(r.TaskDescription.substr(0, 20));
      }
      for (const auto& c : *changesets) names_[i][PanelChangesets].push_back(c.ID);
      for (const auto& p : *plans) names_[i][PanelPlans].push_back(p.ID);
      for (const auto& t : *tasks) names_[i][PanelTasks].push_back(t.ID);
    }
    // Roads that move inside lists need lists of more than one row.
    ASSERT_EQ(names_[0][PanelDiscovery].size(), 2u);
    ASSERT_GE(names_[0][PanelChangesets].size(), 2u);
    ASSERT_GE(names_[2][PanelTasks].size(), 2u);
    ASSERT_TRUE(names_[2][PanelChangesets].empty());
  }

  // The focused panel's cursor as its title in `screen` shows it
  // ("Changesets 2/3"), and the length of its list; {0, 0} where the title
  // shows none.
  std::pair<size_t, size_t> CursorShown(const std::vector<std::string>& screen, Panel p) {
    const int left = model.SizeOf(PanelProjects).width;
    const std::string title = std::string("─ ") + kKinds[p].panel + " ";
    for (const std::string& l : screen) {
      const std::string column = lib::term::Truncate(l, left);
      size_t at = column.find(title);
      if (at == std::string::npos) continue;
      size_t cursor = 0, of = 0;
      if (std::sscanf(column.c_str() + at + title.size(), "%zu/%zu ", &cursor, &of) == 2) {
        return {cursor, of};
      }
    }
    return {0, 0};
  }

  // Holds the details to the focused panel's selection in `project`; the
  // road so far names the failure.
  void Check(int project, Panel focused, const std::string& road) {
    SCOPED_TRACE("after " + road);
    ASSERT_EQ(model.Focused(), focused);
    const std::vector<std::string> screen = Lines();
    const std::vector<std::string> rows = DetailsLines(screen);
    ASSERT_FALSE(rows.empty());
    std::string details;
    for (const std::string& r : rows) details += r + "\n";
    const Kind& kind = kKinds[focused];
    EXPECT_NE(rows[0].find(std::string(" ") + kind.title + " "), std::string::npos) << Screen();

    const std::vector<std::string>& names = names_[project][focused];
    std::string want;  // what names the record the details must show; empty: none
    if (focused == PanelProjects) {
      want = names[0];
    } else {
      auto [at, of] = CursorShown(screen, focused);
      if (of > 0) {
        ASSERT_EQ(of, names.size()) << "the panel holds another project's list\n" << Screen();
        ASSERT_TRUE(at >= 1 && at <= of) << at << "/" << of;
        want = names[at - 1];
      }
    }
    if (want.empty()) {
      EXPECT_NE(details.find(kind.none), std::string::npos) << Screen();
    } else {
      EXPECT_NE(details.find(want), std::string::npos) << "want " << want << "\n" << Screen();
    }
    // No other record of the kind, of any project.
    for (const auto& lists : names_) {
      for (const std::string& other : lists[focused]) {
        if (other == want) continue;
        EXPECT_EQ(details.find(other), std::string::npos)
            << "shows " << other << ", want " << (want.empty() ? "none" : want) << "\n"
            << Screen();
      }
    }
  }

  lib::base::Context ctx_ = lib::base::Context::Background();
  std::vector<std::string> names_[3][kPanelCount];
};

// The two roads where the details showed another item: kvstore's empty
// changesets beside a fastjson changeset, and the discovery cursor moving
// under details that stayed on the project.
TEST_F(DetailsTest, TheRoadsWhereTheDetailsShowedAnotherItem) {
  Start(200, 50);
  Settle();
  Check(0, PanelProjects, "start");
  Keys({"down", "down"});
  Settle();
  Key("3");
  EXPECT_TRUE(Shows("No changesets")) << Screen();
  Check(2, PanelChangesets, "down down 3");

  Restart();
  Start(80, 24);
  Settle();
  Key("2");
  EXPECT_TRUE(Shows("Discovery 1/2")) << Screen();
  Check(0, PanelDiscovery, "2");
  Key("down");
  EXPECT_TRUE(Shows("Discovery 2/2")) << Screen();
  Check(0, PanelDiscovery, "2 down");
}

// Every way a panel's selection changes: a move, a focus change, another
// project, a list that loads, reloads or comes empty, a load that ends after
// the cursor went on, and one that ends while a full-screen view is open.
TEST_F(DetailsTest, FollowEveryChangeOfTheSelection) {
  Start(200, 50);
  Settle();
  Key("3");
  Check(0, PanelChangesets, "3");
  Key("down");
  Check(0, PanelChangesets, "3 down");
  Key("1");
  Key("down");  // imgresize: its lists are on their way
  Key("3");
  EXPECT_TRUE(Shows("Loading...")) << Screen();
  Check(1, PanelChangesets, "3 down 1 down 3");
  Settle();
  Check(1, PanelChangesets, "... settled");

  // fastjson's lists are held back while the cursor goes on to kvstore:
  // they come late, and kvstore's in the other order.
  hold = [](const lib::tea::Msg& m) {
    return std::any_cast<ChangesetsLoadedMsg>(&m) || std::any_cast<DiscoveryRunsLoadedMsg>(&m);
  };
  Keys({"1", "up", "3"});
  Settle();
  Check(0, PanelChangesets, "fastjson held");
  Keys({"1", "down", "down"});
  Settle();
  Key("3");
  Check(2, PanelChangesets, "kvstore held");
  hold = nullptr;
  ASSERT_EQ(held.size(), 4u);
  std::vector<lib::tea::Msg> late;
  late.swap(held);
  std::reverse(late.begin(), late.end());
  for (const lib::tea::Msg& m : late) {
    Send(m);
    Check(2, PanelChangesets, "kvstore, a late list");
  }
  EXPECT_TRUE(Shows("No changesets")) << Screen();

  // A reload of a list under the cursor's second row: the first row's
  // details once it is in.
  Keys({"1", "up", "up"});
  Settle();
  Keys({"3", "down"});
  Check(0, PanelChangesets, "fastjson 3 down");
  Key("r");
  EXPECT_TRUE(Shows("Changesets 1/")) << Screen();
  Check(0, PanelChangesets, "r");

  // A reload that ends while the discovery-run view is open, on the
  // second run: the details follow the cursor, back on the first.
  Keys({"2", "down"});
  hold = [](const lib::tea::Msg& m) { return std::any_cast<DiscoveryRunsLoadedMsg>(&m); };
  Key("r");
  hold = nullptr;
  ASSERT_EQ(held.size(), 1u);
  Key("enter");
  ASSERT_EQ(model.Mode(), ViewDiscoveryRun);
  auto reloaded = std::any_cast<DiscoveryRunsLoadedMsg>(held[0]);
  auto one = std::make_shared<std::vector<corvane::DiscoveryRun>>(*reloaded.Runs);
  one->pop_back();  // the older run is gone meanwhile
  reloaded.Runs = one;
  Send(reloaded);
  Key("esc");
  ASSERT_EQ(model.Mode(), ViewDashboard);
  EXPECT_TRUE(Shows("Discovery 1/1")) << Screen();
  std::string details;
  for (const std::string& r : DetailsLines()) details += r + "\n";
  EXPECT_NE(details.find(names_[0][PanelDiscovery][0]), std::string::npos) << Screen();
  EXPECT_EQ(details.find(names_[0][PanelDiscovery][1]), std::string::npos) << Screen();
}

// Random roads: single keys and keys that arrive together, debounce ticks
// that come or not, refreshes, the two views opened and closed, and list
// results held back, then let in late in any order. After every step the
// details show the focused panel's selection.
TEST_F(DetailsTest, HoldToTheSelectionOnRandomRoads) {
  const std::vector<std::string> keys = {"1",         "2", "3", "4", "5",   "tab",
                                         "l",         "h", "j", "k", "up",  "down",
                                         "shift+tab", "r", "j", "k", "down"};
  bool holding = false;
  hold = [&holding](const lib::tea::Msg& m) {
    return holding &&
           (std::any_cast<DiscoveryRunsLoadedMsg>(&m) || std::any_cast<ChangesetsLoadedMsg>(&m) ||
            std::any_cast<PlansLoadedMsg>(&m) || std::any_cast<TasksLoadedMsg>(&m));
  };
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Restart();
    held.clear();
    holding = false;
    std::mt19937 rng(seed);
    auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    Start(120, 30);
    int project = 0;
    Panel focus = PanelProjects;
    std::string road;
    // What a key does to the focus and the projects cursor.
    auto follow = [&](const std::string& k) {
      road += k + " ";
      if (k.size() == 1 && k[0] >= '1' && k[0] <= '5') {
        focus = panelOrder[k[0] - '1'];
      } else if (k == "tab" || k == "l") {
        focus = panelOrder[(focus + 1) % kPanelCount];
      } else if (k == "shift+tab" || k == "h") {
        focus = panelOrder[(focus + kPanelCount - 1) % kPanelCount];
      } else if (focus == PanelProjects) {
        if (k == "j" || k == "down") project = std::min(project + 1, 2);
        if (k == "k" || k == "up") project = std::max(project - 1, 0);
        if (k == "r") project = 0;
      }
    };
    auto letIn = [&] {
      std::vector<lib::tea::Msg> late;
      late.swap(held);
      std::shuffle(late.begin(), late.end(), rng);
      for (const lib::tea::Msg& m : late) Send(m);
      road += "<late " + std::to_string(late.size()) + "> ";
    };
    for (int step = 0; step < 50 && !HasFailure(); ++step) {
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: {
          const std::string& k = keys[pick(keys.size())];
          follow(k);
          Key(k);
          break;
        }
        case 3: {
          std::vector<std::string> together(2 + pick(2));
          for (std::string& k : together) {
            k = keys[pick(keys.size())];
            follow(k);
          }
          road += "(together) ";
          Together(together);
          break;
        }
        case 4: {
          const bool half = pick(2);
          road += half ? "<half a debounce> " : "<debounce> ";
          Advance(half ? kDebounce / 2 : kDebounce);
          break;
        }
        case 5:
          holding = !holding;
          road += holding ? "<hold> " : "<pass> ";
          break;
        case 6:
          letIn();
          break;
        case 7:
          road += "enter ";
          Key("enter");
          if (model.Mode() != ViewDashboard) {
            if (pick(2)) letIn();
            road += "esc ";
            Key("esc");
            ASSERT_EQ(model.Mode(), ViewDashboard);
          }
          break;
      }
      Check(project, focus, road);
    }
  }
}

}  // namespace
}  // namespace tui
