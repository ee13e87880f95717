#pragma once

// The projects panel: the account's projects, fetched 20 at a time as the
// cursor nears the end of what is loaded.

#include <memory>
#include <string>
#include <vector>

#include "internal/tui/messages.h"
#include "internal/tui/styles.h"
#include "lib/tea/tea.h"

namespace tui {

class ProjectListModel {
 public:
  ProjectListModel() = default;
  ProjectListModel(std::shared_ptr<corvane::Strell> strell, std::string userID, Styles styles);

  // The first page's load; the panel is loading until it answers.
  lib::tea::Cmd Init();
  lib::tea::Cmd Update(const lib::tea::Msg& msg);
  std::string View() const;
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  void SetFocused(bool f) { focused_ = f; }
  const corvane::Project* SelectedProject() const;
  // Whether a result of this generation is the panel's current load.
  bool Current(uint64_t gen) const { return gen == gen_; }

 private:
  lib::tea::Cmd loadProjects(int64_t page, bool append) const;
  lib::tea::Cmd selection() const;

  std::vector<corvane::Project> projects_;
  int cursor_ = 0;
  int64_t page_ = 1;
  int64_t totalPages_ = 0;
  int64_t totalDocs_ = 0;
  bool hasNextPage_ = false;
  bool loading_ = false;
  lib::base::Error err_;
  bool focused_ = false;
  int width_ = 0, height_ = 0;
  Styles styles_;
  std::shared_ptr<corvane::Strell> strell_;
  std::string userID_;
  // Counts the loads that replace the list; a result of an older one
  // (a page appended before a reload) is dropped.
  uint64_t gen_ = 0;
};

}  // namespace tui
