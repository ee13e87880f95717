#pragma once

// The discovery-run view: one run full screen, its experiments and versions
// in two panes on the left and the detail of the item under the active
// pane's cursor on the right.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/tui/messages.h"
#include "internal/tui/styles.h"
#include "lib/tea/tea.h"

namespace tui {

enum discoveryPane { paneExperiments = 0, paneVersions = 1 };

class DiscoveryRunModel {
 public:
  DiscoveryRunModel() = default;
  DiscoveryRunModel(std::shared_ptr<corvane::Strell> strell, Styles styles)
      : styles_(std::move(styles)), strell_(std::move(strell)) {}

  lib::tea::Cmd Init() { return {}; }
  lib::tea::Cmd SetRun(const corvane::DiscoveryRun& run);
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  lib::tea::Cmd Update(const lib::tea::Msg& msg);
  std::string View() const;

 private:
  lib::tea::Cmd load(const corvane::DiscoveryRun& run) const;
  std::string renderExperiments(int w, int h) const;
  std::string renderVersions(int w, int h) const;
  std::string renderDetail(int dw, int h) const;
  void renderExperimentDetail(std::string& b, const corvane::DiscoveryExperiment& e, int dw) const;
  void renderVersionDetail(std::string& b, const corvane::DiscoveryVersion& v, int dw) const;

  corvane::DiscoveryRun run_;
  std::vector<corvane::DiscoveryExperiment> experiments_;
  std::vector<corvane::DiscoveryVersion> versions_;
  int pane_ = paneExperiments;
  int expCursor_ = 0;
  int verCursor_ = 0;
  bool loading_ = false;
  lib::base::Error err_;
  std::map<std::string, std::string> metricName_;
  int width_ = 0, height_ = 0;
  Styles styles_;
  std::shared_ptr<corvane::Strell> strell_;
};

}  // namespace tui
