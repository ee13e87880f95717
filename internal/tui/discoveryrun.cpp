// The discovery-run view: one run's experiments and versions with the
// detail of the item under the cursor.

#include "internal/tui/discoveryrun.h"

#include <algorithm>

#include "internal/tui/listrows.h"
#include "internal/tui/recordlist.h"
#include "lib/base/fmt.h"
#include "lib/term/layout.h"

namespace tui {

using lib::base::Error;

using lib::base::Sprintf;
using lib::tea::Cmd;
using lib::tea::Msg;

namespace {
// The page size for both lists. load() asks for page 1 alone, so experiments or versions beyond
// the first 200 are not shown.
constexpr int kMostItems = 200;
}

// Takes the view back to its start for the given run. The caller's record fills the detail's
// header until the loaded one replaces it. metricName_ is not reset: it is read only when a
// version is drawn, and versions_ stays empty until a load replaces both. The returned command has
// to be run, or the panes stay at "Loading...".
Cmd DiscoveryRunModel::SetRun(const corvane::DiscoveryRun& run) {
  run_ = run;
  experiments_.clear();
  versions_.clear();
  pane_ = paneExperiments;
  expCursor_ = 0;
  verCursor_ = 0;
  loading_ = true;
  err_ = Error();
  return load(run_);
}

// The command captures the service pointer and the run's ID by value, not the model, which may
// have gone on to another run by the time it ends. The requests run one after the other and the
// first failure ends them, keeping what came before: if the versions fail, the message holds the
// run, the experiments and the error.
Cmd DiscoveryRunModel::load(const corvane::DiscoveryRun& run) const {
  std::shared_ptr<corvane::Strell> strell = strell_;
  std::string runID = run.ID;
  return Cmd::Func([strell, runID](const lib::base::Context& ctx) -> Msg {
    discoveryRunLoadedMsg m;
    m.runID = runID;
    auto fresh = strell->GetDiscoveryRun(ctx, runID);
    if (!fresh) {
      m.err = fresh.error();
      return m;
    }
    m.run = *fresh;
    const corvane::DiscoveryRun* r = m.run ? &*m.run : nullptr;
    corvane::ListDiscoveryParams p;
    p.Page = 1;
    p.PerPage = kMostItems;
    auto exps = strell->ListDiscoveryExperiments(ctx, runID, p);
    if (!exps) {
      m.err = exps.error();
      return m;
    }
    m.experiments = std::move(exps->Docs);
    auto vers = strell->ListDiscoveryVersions(ctx, runID, p);
    if (!vers) {
      m.err = vers.error();
      return m;
    }
    m.versions = std::move(vers->Docs);
    if (r) {
      // A failure here sets no error: metricName stays unset and the versions show metric ids in
      // place of names.
      auto names = strell->ListProjectMetricNames(ctx, r->ProjectID);
      if (names) m.metricName = std::move(*names);
    }
    return m;
  });
}

Cmd DiscoveryRunModel::Update(const Msg& msg) {
  if (const auto* m = std::any_cast<discoveryRunLoadedMsg>(&msg)) {
    // A load begun for an earlier run can end after SetRun chose another. Its result is dropped
    // before loading_ is touched, since that flag now stands for the current run's load.
    if (m->runID != run_.ID) return {};
    loading_ = false;
    err_ = m->err;
    // When the run itself could not be fetched, the record at hand stays. The lists have no such
    // guard and take what the message holds, even if that is nothing.
    if (m->run) run_ = *m->run;
    experiments_ = m->experiments;
    versions_ = m->versions;
    metricName_ = m->metricName.value_or(std::map<std::string, std::string>{});
    // A reload keeps the cursor's position if the list still reaches it, otherwise it goes back to
    // the top: cursor 4 with three experiments left becomes 0. An empty list also gives 0, so the
    // cursor needs a bounds check before it is used as an index.
    if (expCursor_ >= static_cast<int>(experiments_.size())) expCursor_ = 0;
    if (verCursor_ >= static_cast<int>(versions_.size())) verCursor_ = 0;
    return {};
  }
  const std::string* key = lib::tea::AsKey(msg);
  if (!key) return {};
  // A reference, so the movement keys change the active pane's own cursor and the other pane keeps
  // its place. With an empty list count - 1 is -1, and the cursor stays at 0.
  int& cursor = pane_ == paneExperiments ? expCursor_ : verCursor_;
  int count = static_cast<int>(pane_ == paneExperiments ? experiments_.size() : versions_.size());
  const std::string& k = *key;
  if (k == "j" || k == "down") {
    if (cursor < count - 1) ++cursor;
  } else if (k == "k" || k == "up") {
    if (cursor > 0) --cursor;
  } else if (k == "h" || k == "l" || k == "left" || k == "right" || k == "tab" ||
             k == "shift+tab") {
    // With two panes, left and right come to the same: each of these keys switches to the other
    // pane.
    pane_ = pane_ == paneExperiments ? paneVersions : paneExperiments;
  } else if (k == "r") {
    // The old lists stay during the reload: the two panes say "Loading...", but the detail still
    // draws the item under the cursor.
    loading_ = true;
    return load(run_);
  } else if (k == "esc") {
    return Cmd::Send(CloseDiscoveryRunMsg{});
  }
  return {};
}

std::string DiscoveryRunModel::renderExperiments(int w, int h) const {
  std::string title = Sprintf("Experiments (%d)", experiments_.size());
  std::string content;
  if (loading_) {
    content = styles_.Muted.Render("Loading...");
  } else if (err_) {
    content = styles_.Muted.Render("Error: " + clean(err_.Text()));
  } else if (experiments_.empty()) {
    content = styles_.Muted.Render("No experiments yet");
  } else {
    const int visible = visibleListRows(h);
    const int n = static_cast<int>(experiments_.size());
    const int first = firstListRow(expCursor_, visible);
    // Exclusive, and held to the list's end: with first 4, visible 8 and 10 experiments, min(12,
    // 10) gives 10.
    const int last = std::min(first + visible, n);
    const int marker = selectionMarkerWidth();
    for (int i = first; i < last; ++i) {
      const corvane::DiscoveryExperiment& e = experiments_[static_cast<size_t>(i)];
      bool hl = i == expCursor_ && pane_ == paneExperiments;
      // A missing confidence becomes four blanks, as wide as 0.85 printed as " 85%", so the titles
      // stay in line.
      std::string conf = e.Confidence ? Sprintf("%3.0f%%", *e.Confidence * 100) : "    ";
      std::string line = std::string(selectionMarker(hl)) + statusGlyph(e.Status, hl, styles_) +
                         " " + styles_.Muted.Render(conf) + " " +
                         truncate(clean(e.Title), std::max(w - 14 - marker, 4));
      // Padded before it is styled, so that the row's style covers the blanks after the text too.
      content +=
          renderRow(hl ? styles_.SelectedItem : styles_.UnselectedItem, padRight(line, w - 4));
      if (i + 1 < last) content += '\n';
    }
  }
  return RenderPanelWithTitle(content, title, w, h, pane_ == paneExperiments, styles_);
}

std::string DiscoveryRunModel::renderVersions(int w, int h) const {
  std::string title = Sprintf("Versions (%d)", versions_.size());
  std::string content;
  if (loading_) {
    // Also taken after a failed load, which leaves versions_ empty: no row is drawn and the pane
    // stays blank instead of saying "No versions yet". The error's text appears in the experiments
    // pane.
    content = styles_.Muted.Render("Loading...");
  } else if (!versions_.empty() || err_) {
    const int visible = visibleListRows(h);
    const int n = static_cast<int>(versions_.size());
    const int first = firstListRow(verCursor_, visible);
    const int last = std::min(first + visible, n);
    const int marker = selectionMarkerWidth();
    for (int i = first; i < last; ++i) {
      const corvane::DiscoveryVersion& v = versions_[static_cast<size_t>(i)];
      bool hl = i == verCursor_ && pane_ == paneVersions;
      // Six blanks match a score such as "+0.500"; one that prints as "+10.250" is a column wider
      // and shifts the rest of its row.
      std::string fit = v.FitnessScore ? Sprintf("%+.3f", *v.FitnessScore) : "      ";
      std::string line = Sprintf("%s%s v%-3d %s %s", selectionMarker(hl),
                                 statusGlyph(v.ExecutionStatus, hl, styles_), v.VersionNumber,
                                 styles_.Muted.Render(fit),
                                 truncate(clean(v.Lifecycle), std::max(w - 20 - marker, 4)));
      content +=
          renderRow(hl ? styles_.SelectedItem : styles_.UnselectedItem, padRight(line, w - 4));
      if (i + 1 < last) content += '\n';
    }
  } else {
    content = styles_.Muted.Render("No versions yet");
  }
  return RenderPanelWithTitle(content, title, w, h, pane_ == paneVersions, styles_);
}

void DiscoveryRunModel::renderExperimentDetail(std::string& b,
                                               const corvane::DiscoveryExperiment& e,
                                               int dw) const {
  const int ww = dw - 6;
  b += styles_.PanelTitle.Render("Experiment") + "\n";
  b += styles_.Value.Render(clean(e.Title)) + "\n";
  b += styles_.Muted.Render(
      Sprintf("%s · by %s", clean(corvane::ExperimentStatusLabel(e.Status)), clean(e.CreatedBy)));
  b += "\n\n";
  b += label(styles_, "Hypothesis") + "\n";
  b += styles_.Value.Render(wrap(clean(e.Hypothesis), ww)) + "\n";
  // The reviewers' notes hang on the overall confidence: without it they are not drawn either.
  if (e.Confidence) {
    b += '\n';
    b += label(styles_, "Review confidence: ");
    b += styles_.Value.Render(
        Sprintf("%.0f%% (median of %d reviewer(s))", *e.Confidence * 100, e.ReviewNotes.size()));
    b += '\n';
    for (const corvane::ExperimentReviewNote& n : e.ReviewNotes) {
      // The line grows by the parts the note has and is wrapped as a whole: model "m", confidence
      // 0.7 and critique "too broad" give "  · m 70% · too broad".
      std::string line = "  · " + clean(n.Model);
      if (n.Confidence) line += Sprintf(" %.0f%%", *n.Confidence * 100);
      if (!n.Critique.empty()) line += " · " + clean(n.Critique);
      b += styles_.Muted.Render(wrap(line, ww)) + "\n";
    }
  }
  if (!e.Conclusion.empty()) {
    b += '\n';
    b += label(styles_, "Conclusion") + "\n";
    b += styles_.Value.Render(wrap(clean(e.Conclusion), ww)) + "\n";
  }
}

void DiscoveryRunModel::renderVersionDetail(std::string& b, const corvane::DiscoveryVersion& v,
                                            int dw) const {
  const int ww = dw - 6;
  b += styles_.PanelTitle.Render(Sprintf("Version %d", v.VersionNumber)) + "\n";
  b += styles_.Muted.Render(
      Sprintf("%s · execution %s", clean(v.Lifecycle), clean(v.ExecutionStatus)));
  b += "\n\n";
  if (v.FitnessScore) {
    b += label(styles_, "Composite Score: ");
    b += styles_.Value.Render(Sprintf("%+.4f", *v.FitnessScore)) + "\n";
  }
  if (!v.LlmRationale.empty()) {
    b += '\n';
    b += label(styles_, "Rationale") + "\n";
    b += styles_.Value.Render(wrap(clean(v.LlmRationale), ww)) + "\n";
  }
  if (!v.MetricValues.empty()) {
    b += '\n';
    b += label(styles_, "Metrics") + "\n";
    for (const auto& [id, value] : v.MetricValues) {
      auto it = metricName_.find(id);
      // Falls back to the id when the name is unknown or empty, which covers a load whose metric
      // names failed.
      std::string name = it != metricName_.end() && !it->second.empty() ? it->second : id;
      b += styles_.Muted.Render(Sprintf("  %s: %.4g", clean(name), value)) + "\n";
    }
  }
}

std::string DiscoveryRunModel::renderDetail(int dw, int h) const {
  std::string b;
  b += styles_.PanelTitleActive.Render(truncate(clean(run_.TaskDescription), std::max(dw - 6, 4)));
  b += "\n\n";
  auto field = [&](std::string_view key, const std::string& value) {
    b += label(styles_, std::string(key) + ":");
    b += styles_.Value.Render(clean(value));
    b += '\n';
  };
  field("Status", run_.Status);
  field("Budget",
        Sprintf("%s of %d versions", run_.VersionCount ? std::to_string(*run_.VersionCount) : "-",
                run_.NumVersions));
  if (!run_.Mode.empty()) field("Mode", run_.Mode);
  if (!run_.RunnerName.empty()) field("Runner", run_.RunnerName);
  b += '\n';
  // The bounds checks also cover an empty list, where the cursor is 0 and the size 0: the detail
  // then ends after the run's own fields.
  if (pane_ == paneExperiments && expCursor_ < static_cast<int>(experiments_.size())) {
    renderExperimentDetail(b, experiments_[static_cast<size_t>(expCursor_)], dw);
  } else if (pane_ == paneVersions && verCursor_ < static_cast<int>(versions_.size())) {
    renderVersionDetail(b, versions_[static_cast<size_t>(verCursor_)], dw);
  }
  return RenderPanelWithTitle(b, "Detail", dw, h, false, styles_);
}

std::string DiscoveryRunModel::View() const {
  if (width_ == 0 || height_ == 0) return "Loading...";
  int leftWidth = width_ / 3;
  int expHeight = height_ / 2;
  // Takes the odd row: a height of 25 splits into 12 and 13.
  int verHeight = height_ - height_ / 2;
  std::string left = lib::term::JoinVertical(
      lib::term::Left,
      {renderExperiments(leftWidth, expHeight), renderVersions(leftWidth, verHeight)});
  // One column is kept for the blank between the halves: width 100 gives 33 + 1 + 66.
  std::string detail = renderDetail(width_ - leftWidth - 1, height_);
  return lib::term::JoinHorizontal(lib::term::Top, {left, " ", detail});
}

}  // namespace tui
