// The details panel: the focused panel's record as labelled fields.

#include "internal/tui/details.h"

#include <iterator>
#include <type_traits>

#include "lib/base/fmt.h"

namespace tui {

using lib::base::Sprintf;

// Adds the colon and the blank itself, so callers pass the bare name. clean() gets the record's
// text before it is styled, so it never works on anything Render adds.
void DetailsModel::renderField(std::string& b, std::string_view l, std::string_view value) const {
  b += label(styles_, std::string(l) + ":");
  b += ' ';
  b += styles_.Value.Render(clean(value));
  b += '\n';
}

// Unlike renderField, this prints the label as given, with no colon or blank after it. Only the
// discovery run's fields use it.
void DetailsModel::row(std::string& b, std::string_view l, std::string_view value) const {
  b += label(styles_, l);
  b += styles_.Value.Render(clean(value));
  b += '\n';
}

// The heading is printed as given, so callers write its colon. What is already in b must end in a
// newline: the one added first then leaves a blank line, as between a task's error and its
// description.
void DetailsModel::textBlock(std::string& b, std::string_view heading, std::string_view text,
                             int limit) const {
  b += '\n';
  b += label(styles_, heading);
  b += '\n';
  // Cut after the cleaning, which masks the key.
  const std::string shown = cleanBlock(text);
  b += styles_.Muted.Render(limit > 0 ? truncate(shown, limit) : shown);
  b += '\n';
}

void DetailsModel::render(std::string& b, const corvane::Project& p) const {
  renderField(b, "Name", p.Name);
  renderField(b, "ID", p.ID);
  if (!p.GitURL.empty()) renderField(b, "Git URL", p.GitURL);
  if (!p.CreatedAt.empty()) renderField(b, "Created", formatTimestamp(p.CreatedAt));
  if (!p.UpdatedAt.empty()) renderField(b, "Updated", formatTimestamp(p.UpdatedAt));
}

void DetailsModel::render(std::string& b, const corvane::Changeset& c) const {
  renderField(b, "Name", c.Name);
  renderField(b, "ID", c.ID);
  renderField(b, "Status", c.Status);
  if (!c.PublishedToBranchName.empty()) renderField(b, "Branch", c.PublishedToBranchName);
  if (!c.PRUrl.empty()) renderField(b, "PR URL", c.PRUrl);
  if (!c.PRStatus.empty()) renderField(b, "PR Status", c.PRStatus);
  if (!c.PRBaseBranchName.empty()) renderField(b, "Base Branch", c.PRBaseBranchName);
  // A count of zero leaves its line out, here and for the commits behind.
  if (c.NumberOfCommitsAhead > 0) {
    renderField(b, "Commits Ahead", Sprintf("%d", c.NumberOfCommitsAhead));
  }
  if (c.NumberOfCommitsBehind > 0) {
    renderField(b, "Commits Behind", Sprintf("%d", c.NumberOfCommitsBehind));
  }
  if (!c.Description.empty()) textBlock(b, "Description:", c.Description);
  renderField(b, "Created", formatTimestamp(c.CreatedAt));
  renderField(b, "Updated", formatTimestamp(c.UpdatedAt));
}

void DetailsModel::render(std::string& b, const corvane::Plan& p) const {
  renderField(b, "Name", p.Name);
  renderField(b, "ID", p.ID);
  renderField(b, "Status", p.Status);
  if (!p.LastAgentRunID.empty()) renderField(b, "Last Agent Run", p.LastAgentRunID);
  if (!p.Tasks.empty()) renderField(b, "Tasks", Sprintf("%d", p.Tasks.size()));
  if (!p.PlanningPrompt.empty()) {
    textBlock(b, "Planning Prompt:", p.PlanningPrompt, 500);
  }
  renderField(b, "Created", formatTimestamp(p.CreatedAt));
  renderField(b, "Updated", formatTimestamp(p.UpdatedAt));
}

void DetailsModel::render(std::string& b, const corvane::Task& t) const {
  renderField(b, "Name", t.Name);
  renderField(b, "ID", t.ID);
  renderField(b, "Type", t.TaskType);
  renderField(b, "Task Status", t.TaskStatus);
  renderField(b, "Agent Status", t.AgentStatus);
  // The dereference is reached only when optional() gives non-empty text, so an unset field has to
  // come out of it as empty. The three checks below rest on the same rule.
  if (!optional(t.LastRunID).empty()) renderField(b, "Last Run ID", *t.LastRunID);
  if (!optional(t.ChangesetID).empty()) renderField(b, "Changeset", *t.ChangesetID);
  if (!optional(t.PullRequestStatus).empty()) renderField(b, "PR Status", *t.PullRequestStatus);
  if (!optional(t.ErrorMessage).empty()) textBlock(b, "Error:", *t.ErrorMessage);
  if (!t.Description.empty()) textBlock(b, "Description:", t.Description, 500);
  std::vector<std::string> actions;
  const corvane::TaskAffordances& a = t.Affordances;
  if (a.CanStart) actions.push_back("start");
  if (a.CanStop) actions.push_back("stop");
  if (a.CanRetry) actions.push_back("retry");
  if (a.CanResume) actions.push_back("resume");
  if (a.CanCreatePullRequest) actions.push_back("create PR");
  b += '\n';
  b += label(styles_, "Actions:");
  b += ' ';
  if (actions.empty()) {
    b += styles_.Muted.Render("none");
  } else {
    std::string joined;
    // The separator goes before each action but the first: with CanStart and CanCreatePullRequest
    // set, the line reads "start, create PR".
    for (size_t i = 0; i < actions.size(); ++i) joined += (i ? ", " : "") + actions[i];
    b += styles_.Value.Render(joined);
  }
  b += '\n';
  renderField(b, "Created", formatTimestamp(t.CreatedAt));
  renderField(b, "Updated", formatTimestamp(t.UpdatedAt));
}

void DetailsModel::render(std::string& b, const corvane::DiscoveryRun& r) const {
  b += styles_.Value.Render(wrap(clean(r.TaskDescription), width_ - 6));
  b += "\n\n";
  // An unset count is drawn as 0, so a run of 10 versions with no count reads "0/10 versions".
  int64_t used = r.VersionCount.value_or(0);
  row(b, "Status", r.Status);
  row(b, "Budget",
      Sprintf("%s %d/%d versions", progressBar(used, r.NumVersions, 20), used, r.NumVersions));
  if (!r.Mode.empty()) row(b, "Mode", r.Mode);
  if (!r.RunnerName.empty()) row(b, "Runner", r.RunnerName);
  // Tests that the count is present, not that it is above zero: a known 0 still gets its row, an
  // unset one gets none.
  if (r.ExperimentCount) row(b, "Experiments", Sprintf("%d", *r.ExperimentCount));
  if (!r.MetricsSchema.empty()) row(b, "Metrics", Sprintf("%d in schema", r.MetricsSchema.size()));
  if (!r.ReviewModels.empty()) row(b, "Reviewers", Sprintf("%d models", r.ReviewModels.size()));
  if (!r.CreatedAt.empty()) row(b, "Created", r.CreatedAt);
  if (!r.RunningContext.empty()) {
    b += '\n';
    b += label(styles_, "Agent notes");
    b += '\n';
    // Cut before wrapping, so that the line breaks wrap() puts in do not count towards the 600.
    b += styles_.Muted.Render(wrap(truncate(clean(r.RunningContext), 600), width_ - 6));
    b += '\n';
  }
  b += '\n';
  b += styles_.Muted.Render("enter: open run (experiments + versions)");
}

namespace {

struct Kind {
  const char* title;
  const char* none;  // where the focused panel has no record under its cursor
};
// By DetailSelection's alternative.
constexpr Kind kKinds[] = {
    {"Details", "Select an item to view details"},
    {"Project Details", "Select an item to view details"},
    {"Discovery Run", "Select a discovery run"},
    {"Changeset Details", "Select a changeset"},
    {"Plan Details", "Select a plan"},
    {"Task Details", "Select a task"},
};
// Checks the number of rows only. Two rows swapped here, or two alternatives swapped in
// DetailSelection, would still compile and put one kind's title over another's record.
static_assert(std::size(kKinds) == std::variant_size_v<DetailSelection>);

}  // namespace

// The variant's index picks the title and the fallback text, while the visit picks the render
// overload from the pointer's type. content ends up with either a record's fields or the fallback,
// not both.
std::string DetailsModel::View(const DetailSelection& shown) const {
  const Kind& kind = kKinds[shown.index()];
  std::string content;
  std::visit(
      [&](const auto& record) {
        // Compiled out for the monostate, which cannot be tested or dereferenced like a pointer. A
        // null record passes this test but not the next, and so reaches the fallback: a null
        // Changeset gives "Select a changeset" under "Changeset Details".
        if constexpr (std::is_pointer_v<std::decay_t<decltype(record)>>) {
          if (record) {
            render(content, *record);
            return;
          }
        }
        content = styles_.Muted.Render(kind.none);
      },
      shown);
  return RenderPanelWithTitle(content, kind.title, width_, height_, true, styles_);
}

}  // namespace tui
