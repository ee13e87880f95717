#pragma once

// The dashboard against the fake deployment, driven as the runtime would
// drive it but inline: a sent message comes right after the update that
// sent it; the workers' functions run once the queue is empty, and finish
// last-first (workers end in any order, and this is the order that shows a
// dependence on it); a timer waits for the test's clock to pass its time;
// the view is read with its escape sequences stripped.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cliio/output.h"
#include "internal/corvane/backend/client.h"
#include "internal/corvane/clients.h"
#include "internal/corvane/strell/client.h"
#include "internal/tui/model.h"
#include "lib/term/text.h"
#include "tests/fake/data.h"
#include "tests/fake/fake.h"

namespace tui {

class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = fake::MustStart();
    fake::InstallDefaultData(*srv);
    corvane::ClientConfig c;
    c.Timeout = std::chrono::seconds(10);
    c.RetryAttempts = 1;
    c.RetryDelay = std::chrono::milliseconds(1);
    c.BaseURL = srv->StrellURL();
    c.UserMgmtURL = srv->UserMgmtURL();
    strell = corvane::NewStrellClient(c);
    c.BaseURL = srv->CorvaneAPIURL();
    c.UserMgmtURL.clear();
    backend = corvane::NewBackendClient(c);
    saved_ = cliio::SetStreams({&out_, &err_, 0});
    model = NewModel(strell, backend, backend, "", [this] { return now; });
  }
  void TearDown() override { cliio::SetStreams(saved_); }

  // Serves `n` projects named p00, p01, ... in place of the fixture's
  // (the first three keep the fixture's IDs, so their records load).
  void ServeProjects(int n) {
    srv->Handle("GET", std::string(fake::kStrellPath) + "/api/code/projects",
                [n](const fake::LoggedRequest& r) {
                  int page = std::max(1, std::atoi(r.Param("page").c_str()));
                  int per = std::max(1, std::atoi(r.Param("perPage").c_str()));
                  nlohmann::json docs = nlohmann::json::array();
                  for (int i = (page - 1) * per; i < std::min(n, page * per); ++i) {
                    docs.push_back({{"id", ProjectID(i)}, {"name", ProjectName(i)}});
                  }
                  int pages = (n + per - 1) / per;
                  nlohmann::json body = {{"docs", docs},
                                         {"totalDocs", n},
                                         {"limit", per},
                                         {"totalPages", pages},
                                         {"page", page},
                                         {"hasNextPage", page < pages},
                                         {"hasPrevPage", page > 1},
                                         {"pagingCounter", 1}};
                  return fake::Answer::JSON(200, body.dump());
                });
  }
  static std::string ProjectID(int i) {
    const char* fixture[] = {fake::data::kProjectFastjson, fake::data::kProjectImgresize,
                             fake::data::kProjectKvstore};
    if (i < 3) return fixture[i];
    char id[48];
    std::snprintf(id, sizeof id, "p-%04d", i);
    return id;
  }
  static std::string ProjectName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d", i);
    return name;
  }

  // ---- driving

  // A new dashboard over the same deployment, nothing queued or pending.
  void Restart() {
    queue_.clear();
    timers_.clear();
    working_.clear();
    quit = false;
    model = NewModel(strell, backend, backend, "", [this] { return now; });
  }

  void Start(int width = 100, int height = 40) {
    std::vector<lib::tea::Msg> sent;
    run(model.Init(), sent);
    for (lib::tea::Msg& m : sent) queue_.push_back(std::move(m));
    Send(lib::tea::WindowSizeMsg{width, height});
  }
  void Send(lib::tea::Msg m) {
    queue_.push_back(std::move(m));
    pump();
  }
  void Key(const std::string& k) { Send(lib::tea::KeyMsg{k}); }
  void Keys(std::initializer_list<std::string> ks) {
    for (const std::string& k : ks) Key(k);
  }
  // Keys that arrive at once, as one read of the terminal gives them: all
  // are queued before the first is handled.
  void Together(const std::vector<std::string>& ks) {
    for (const std::string& k : ks) queue_.push_back(lib::tea::KeyMsg{k});
    pump();
  }
  // Each character of `typed` as a key, all at once.
  void Typed(std::string_view typed) {
    for (char c : typed) queue_.push_back(lib::tea::KeyMsg{std::string(1, c)});
    pump();
  }
  // Moves the clock on; the timers whose time came fire in order.
  void Advance(std::chrono::nanoseconds d) {
    now += d;
    std::stable_sort(timers_.begin(), timers_.end(),
                     [](const Timer& a, const Timer& b) { return a.at < b.at; });
    while (!timers_.empty() && timers_.front().at <= now) {
      Timer t = timers_.front();
      timers_.erase(timers_.begin());
      deliver(t.cmd.Call());
      pump();
    }
  }
  // A project announced, confirmed after the debounce and loaded.
  void Settle() { Advance(kDebounce); }

  // The screen as text.
  std::string Screen() { return lib::term::Strip(model.View()); }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    const std::string screen = Screen();
    for (std::string_view l : lib::term::Lines(screen)) out.emplace_back(l);
    return out;
  }
  bool Shows(const std::string& text) { return Screen().find(text) != std::string::npos; }
  // The details panel's rows: each row of the screen right of the left
  // column and its gap, the status bar left out.
  std::vector<std::string> DetailsLines() { return DetailsLines(Lines()); }
  std::vector<std::string> DetailsLines(std::vector<std::string> out) {
    if (!out.empty()) out.pop_back();
    const int left = model.SizeOf(PanelProjects).width + 1;
    for (std::string& l : out) l.erase(0, lib::term::Truncate(l, left).size());
    return out;
  }

  // Requests whose path ends with `suffix`.
  size_t Requests(const std::string& suffix) const {
    size_t n = 0;
    for (const fake::LoggedRequest& r : srv->Requests()) {
      if (r.path.size() >= suffix.size() &&
          r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ++n;
      }
    }
    return n;
  }

  std::unique_ptr<fake::Server> srv;
  std::shared_ptr<corvane::StrellClient> strell;
  std::shared_ptr<corvane::BackendClient> backend;
  Model model;
  SteadyTime now{};
  bool quit = false;
  // Results for which `hold` says so are kept in `held` instead of delivered.
  std::function<bool(const lib::tea::Msg&)> hold;
  std::vector<lib::tea::Msg> held;

 private:
  struct Timer {
    SteadyTime at;
    lib::tea::Cmd cmd;
  };
  void run(const lib::tea::Cmd& c, std::vector<lib::tea::Msg>& sent) {
    switch (c.kind()) {
      case lib::tea::Cmd::Kind::None:
        return;
      case lib::tea::Cmd::Kind::Quit:
        quit = true;
        return;
      case lib::tea::Cmd::Kind::Send:
        sent.push_back(c.Call());
        return;
      case lib::tea::Cmd::Kind::Batch:
        for (const lib::tea::Cmd& e : c.Entries()) run(e, sent);
        return;
      case lib::tea::Cmd::Kind::Tick:
        timers_.push_back({now + c.Delay(), c});
        return;
      case lib::tea::Cmd::Kind::Func:
        working_.push_back(c);
        return;
    }
  }
  void deliver(lib::tea::Msg m) {
    if (!m.has_value()) return;
    if (hold && hold(m)) {
      held.push_back(std::move(m));
      return;
    }
    queue_.push_back(std::move(m));
  }
  void pump() {
    while (true) {
      while (!queue_.empty()) {
        lib::tea::Msg m = std::move(queue_.front());
        queue_.pop_front();
        std::vector<lib::tea::Msg> sent;
        run(model.Update(m), sent);
        queue_.insert(queue_.begin(), std::make_move_iterator(sent.begin()),
                      std::make_move_iterator(sent.end()));
      }
      if (working_.empty()) return;
      std::vector<lib::tea::Cmd> done;
      done.swap(working_);
      for (auto c = done.rbegin(); c != done.rend(); ++c) deliver(c->Call());
    }
  }

  std::deque<lib::tea::Msg> queue_;
  std::vector<lib::tea::Cmd> working_;  // functions whose workers have not ended
  std::vector<Timer> timers_;
  std::ostringstream out_, err_;
  cliio::Streams saved_{};
};

}  // namespace tui
