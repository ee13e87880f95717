#pragma once

// The details panel: the record last announced by the focused panel, as
// labelled fields. It fetches nothing.

#include <optional>
#include <string>

#include "internal/tui/messages.h"
#include "internal/tui/styles.h"
#include "lib/tea/tea.h"

namespace tui {

class DetailsModel {
 public:
  DetailsModel() = default;
  explicit DetailsModel(Styles styles) : styles_(std::move(styles)) {}

  lib::tea::Cmd Init() { return {}; }
  lib::tea::Cmd Update(const lib::tea::Msg& msg);
  std::string View() const;
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  DetailType Type() const { return detailType_; }

 private:
  void renderProject(std::string& b) const;
  void renderDiscoveryRun(std::string& b) const;
  void renderChangeset(std::string& b) const;
  void renderPlan(std::string& b) const;
  void renderTask(std::string& b) const;
  void renderField(std::string& b, std::string_view label, std::string_view value) const;
  void row(std::string& b, std::string_view label, std::string_view value) const;
  // The text cleaned, then cut to `limit` bytes (0: whole).
  void textBlock(std::string& b, std::string_view heading, std::string_view text,
                 int limit = 0) const;

  DetailType detailType_ = DetailNone;
  std::optional<corvane::Project> project_;
  std::optional<corvane::DiscoveryRun> discoveryRun_;
  std::optional<corvane::Changeset> changeset_;
  std::optional<corvane::Plan> plan_;
  std::optional<corvane::Task> task_;
  int width_ = 0, height_ = 0;
  Styles styles_;
};

}  // namespace tui
