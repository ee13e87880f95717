#pragma once

// The details panel: the record under the focused panel's cursor, as
// labelled fields. It fetches nothing and holds no record: the top model
// hands it the focused panel's selection each time it is drawn, so it can
// never show a record the panel has since let go of (another row, another
// project, a list reloaded or emptied).

#include <string>
#include <variant>

#include "internal/tui/messages.h"
#include "internal/tui/styles.h"

namespace tui {

// What the details show: the kind of the focused panel and the record under
// its cursor, or a null record where the panel has none there (its list is
// empty or still loading); the monostate where nothing is selected. A project
// is never null (no project is the monostate).
using DetailSelection =
    std::variant<std::monostate, const corvane::Project*, const corvane::DiscoveryRun*,
                 const corvane::Changeset*, const corvane::Plan*, const corvane::Task*>;

class DetailsModel {
 public:
  DetailsModel() = default;
  explicit DetailsModel(Styles styles) : styles_(std::move(styles)) {}

  std::string View(const DetailSelection& shown) const;
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }

 private:
  void render(std::string& b, const corvane::Project& p) const;
  void render(std::string& b, const corvane::DiscoveryRun& r) const;
  void render(std::string& b, const corvane::Changeset& c) const;
  void render(std::string& b, const corvane::Plan& p) const;
  void render(std::string& b, const corvane::Task& t) const;
  void renderField(std::string& b, std::string_view label, std::string_view value) const;
  void row(std::string& b, std::string_view label, std::string_view value) const;
  // The text cleaned, then cut to `limit` bytes (0: whole).
  void textBlock(std::string& b, std::string_view heading, std::string_view text,
                 int limit = 0) const;

  int width_ = 0, height_ = 0;
  Styles styles_;
};

}  // namespace tui
