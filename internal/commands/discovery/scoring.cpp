// `discovery versions score`: the run's own AI judge scores one version;
// with --wait the command follows the judging to its end and fails when the
// version ended unscored.

#include <algorithm>
#include <chrono>
#include <memory>

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/discovery.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/metricline/metricline.h"
#include "internal/corvane/discovery_helpers.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;

struct versionScoreFlags {
  kit::WaitFlags wait;
  bool force = false;
};

// One row of the judged table. Name stays empty when the names could not be read or hold no entry
// for the metric, and is then left out of the JSON, so MetricID is the field a consumer can rely
// on.
struct judgedValue {
  std::string MetricID;
  std::string Name;
  double Value = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("metricId", MetricID);
    field("name", Name, cliio::OmitEmpty);
    field("value", Value);
  }
};

// Version starts as the copy read before the dispatch and is replaced by later reads, so it
// reflects the last state seen. Judged is filled only after a wait that ended scored or awaiting
// the run; without --wait it stays empty.
struct versionScoreResult {
  corvane::DiscoveryVersionScoreDispatch Dispatch;
  corvane::DiscoveryVersion Version;
  std::vector<judgedValue> Judged;

  template <class F>
  void JSONFields(F& field) const {
    field("dispatch", Dispatch);
    field("version", Version);
    field("judged", Judged);
  }
};

// Sorting, column width and printing share this label, so the rows are ordered and aligned by
// exactly the text the user sees.
std::string judgedLabel(const judgedValue& j) {
  return metricline::Label(j.Name, j.MetricID);
}

// The version's values of the run's AI-judged metrics. Never fails: what
// cannot be read is noted and left out.
std::vector<judgedValue> judgedValues(const lib::base::Context& ctx, corvane::Strell& strell,
                                      const corvane::DiscoveryVersion& v) {
  std::vector<judgedValue> out;
  // Metric values are looked up by observation group, so a version without one has nothing to read
  // and the run is not fetched at all.
  if (v.ObservationGroupID.empty()) return out;
  auto run = requireFound(strell.GetDiscoveryRun(ctx, v.DiscoveryRunID));
  if (!run.ok()) {
    cliio::Progressf("Could not read the run's metrics, so the judged values are left out: %v",
                     run.error());
    return out;
  }
  // The schema decides which values count as judged, because the search below asks for the
  // version's whole group. With metrics m1 from "worker" and m2 from another source, the set holds
  // m2 alone and a value for m1 is dropped in the loop further down.
  std::set<std::string> judged;
  for (const corvane::MetricDescriptor& d : run->MetricsSchema) {
    if (d.Source != "worker") judged.insert(d.MetricID);  // the runner measures "worker" ones
  }
  auto values = strell.SearchVersionMetricValues(ctx, run->ProjectID, v.ObservationGroupID);
  if (!values.ok()) {
    cliio::Progressf("Could not read the judged values, so they are left out: %v", values.error());
    return out;
  }
  // Names are only decoration, so this failure does not return early as the two reads above do.
  // The map stays empty, each lookup misses and the values are still reported under their IDs.
  std::map<std::string, std::string> names;
  if (auto got = strell.ListProjectMetricNames(ctx, run->ProjectID); got.ok()) {
    names = std::move(*got);
  } else {
    cliio::Progressf("Could not read the metric names, so metrics are shown by ID: %v",
                     got.error());
  }
  for (const corvane::DiscoveryMetricValue& m : *values) {
    if (!judged.count(m.MetricID)) continue;
    auto name = names.find(m.MetricID);
    out.push_back({m.MetricID, name == names.end() ? "" : name->second, m.Value});
  }
  // Ordering by label makes the output independent of the order in which the search returned the
  // values. The stable sort keeps two metrics with the same label in their returned order.
  std::stable_sort(out.begin(), out.end(), [](const judgedValue& a, const judgedValue& b) {
    return judgedLabel(a) < judgedLabel(b);
  });
  return out;
}

// Text output for a finished wait. A scored version gets the success line, one awaiting its run
// gets its FailureReason as a warning, and any other outcome gets no headline here because
// notScored turns it into the command's error. The table follows whenever there are values.
void printVersionScore(const corvane::DiscoveryVersion& v, const std::vector<judgedValue>& judged,
                       bool scored, bool waiting) {
  if (scored) {
    cliio::PrintSuccess(Sprintf("Version %d scored: Composite score %s", v.VersionNumber,
                                compositeScoreText(v.FitnessScore)));
  } else if (waiting) {
    cliio::PrintWarning(Sprintf("Version %d: %s", v.VersionNumber, v.FailureReason));
  }
  if (judged.empty()) return;
  cliio::PrintTitle("Judged by the run's model (the baseline's score moved by the change)");
  // Width is counted in characters, not bytes, so a label with accents still lines up. With labels
  // "cost" and "latency" the width is 7 and "cost" gets 3 spaces. The subtraction below cannot go
  // under zero, as the width is the maximum over these same labels.
  size_t width = 0;
  for (const judgedValue& j : judged) width = std::max(width, lib::base::RuneCount(judgedLabel(j)));
  std::ostream& out = cliio::Stdout();
  for (const judgedValue& j : judged) {
    std::string label = judgedLabel(j);
    label.append(width - lib::base::RuneCount(label), ' ');
    out << cliio::SafeLine(Sprintf("  %s  %.3f", label, j.Value)) << "\n";
  }
  out.flush();
}

// Prefers the reason recorded on the version. Without one it reports the raw lifecycle and score
// state, quoting the latter so that an empty value is still visible in the message.
lib::base::Error notScored(const corvane::DiscoveryVersion& v) {
  if (!v.FailureReason.empty()) return Errorf("version %d: %s", v.VersionNumber, v.FailureReason);
  return Errorf("version %d was not scored (lifecycle %s, score state %q)", v.VersionNumber,
                v.Lifecycle, v.ScoreState);
}

Status runVersionsScore(lib::cli::Command& cmd, const lib::cli::Args& args,
                        const versionScoreFlags& f) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  const std::string& id = args[0];
  const corvane::DiscoveryVersion got = TRY(fetchVersion(ctx, *s->Strell, id));
  // The scoring request is addressed through the discovery run, and judgedValues later reads the
  // metrics schema from it, so a version without that ID cannot go further.
  if (got.DiscoveryRunID.empty()) {
    return Errorf("version %s does not identify its discovery run", id);
  }
  auto dispatch = s->Strell->ScoreDiscoveryVersion(ctx, got.DiscoveryRunID, id, f.force);
  if (!dispatch.ok()) {
    // A missing route means the server does not offer scoring at all, which is worth telling apart
    // from a failed request: trying again would not help, updating the deployment would.
    if (corvane::IsMissingRoute(dispatch.error())) {
      return Errorf(
          "this Corvane deployment can't score versions yet: its Strell has no version scoring. "
          "It needs updating before 'versions score' can be used");
    }
    return Errorf("failed to score version: %w", dispatch.error());
  }
  versionScoreResult result{*dispatch, got, {}};

  if (!f.wait.wait) {
    // A best-effort refresh, so that the output can show the version as it is after the dispatch.
    // The scoring has already been requested by now, so a failed read keeps the earlier copy
    // instead of failing the command.
    if (auto again = requireFound(s->Strell->GetDiscoveryVersion(ctx, id)); again.ok()) {
      result.Version = std::move(*again);
    }
    return kit::Emit(result, [&] {
      cliio::PrintSuccess(
          Sprintf("The run's judge is scoring version %d.", result.Version.VersionNumber));
      cliio::PrintLabelValue("Agent Run", result.Dispatch.AgentRunID);
      cliio::PrintMuted(
          Sprintf("Check on it: corvane discovery versions get %s (it is 'scoring' until the "
                  "judge finishes)",
                  id));
    });
  }

  cliio::Progressf("Waiting for the run's judge to score version %d (timeout %s)...",
                   got.VersionNumber, f.wait.timeout);
  // The reads after the wait (the judged values, the metric names) end
  // with it: --timeout bounds the whole command.
  auto [bounded, release] = lib::base::WithTimeout(ctx, f.wait.timeout);
  // Each poll stores the version it read in result, so when the wait ends the final state is
  // already there and needs no further fetch. The bounded context was created before polling
  // began: with a timeout of 10 minutes and a judge that takes 9, about one minute is left for
  // reading the judged values.
  lib::base::Error err = corvane::WaitFor(
                             ctx, f.wait.timeout, versionScorePollInterval,
                             [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                               corvane::DiscoveryVersion v =
                                   TRY(requireFound(s->Strell->GetDiscoveryVersion(c, id)));
                               result.Version = std::move(v);
                               return !corvane::IsVersionBeingScored(result.Version);
                             },
                             corvane::WaitTarget{"version", id, false})
                             .error();
  if (err) {
    // Only the timeout gets the longer advice, since the judge may still be working after the
    // command gives up. The original error is wrapped with %w, so a caller can still recognise it
    // as a wait timeout.
    if (lib::base::Is(err, corvane::ErrWaitTimeout)) {
      return Errorf(
          "version %d is still being judged after %s; check later with 'corvane discovery "
          "versions get %s'. Only if its judge has stopped, score it again with --force: if it "
          "is still running, both judge it and the last to finish wins: %w",
          got.VersionNumber, f.wait.timeout, id, err);
    }
    return err;
  }
  const corvane::DiscoveryVersion& final = result.Version;
  // The wait ends when the version is no longer being scored, which does not say how it went.
  // These two flags split the outcomes: scored, judged but still awaiting its run, or neither,
  // which is a failure.
  bool scored = corvane::IsVersionScored(final);
  bool waiting = corvane::IsVersionAwaitingRun(final);
  if (scored || waiting) result.Judged = judgedValues(bounded, *s->Strell, final);
  release();
  // Emitted before the outcome is turned into an exit status, so a version that ended unscored
  // still has its result written and the error follows it. Awaiting the run counts as success,
  // because the judge has done its part and the score comes once the run succeeds.
  TRY(kit::Emit(result, [&] { printVersionScore(final, result.Judged, scored, waiting); }));
  if (scored || waiting) return Ok();
  return notScored(final);
}

}  // namespace

lib::cli::Command* newVersionsScoreCmd() {
  auto* c =
      new lib::cli::Command("score <version-id>", "Score a version with the run's own AI judge");
  c->long_ =
      "Have the run's own AI judge score one version: the run's model judges the version on\n"
      "the run's AI-judged metrics and gives it a Composite score, the way the discovery agent\n"
      "scores its own versions. Use it for a version added from outside the run ('versions\n"
      "create') and to judge a version again (the new judgement replaces the old one and may\n"
      "differ a little from it); a version the agent made can be judged again once the run\n"
      "has finished.\n\n"
      "In a benchmark or test run the version is scored once its run succeeds, so it may be\n"
      "judged before or after 'versions execute'.\n\n"
      "With --wait the command prints the score and the judged values, and exits non-zero if\n"
      "the version was not scored.\n\n"
      "--force takes over a version left 'scoring' when its judge has stopped. The command\n"
      "cannot tell a stopped judge from a slow one: a judge still running and the forced one\n"
      "both judge the version and the last to finish wins, even a late failure after the\n"
      "other scored it. Use it only once the judge has had its time.";
  c->example =
      "  corvane discovery versions score <version-id> --wait\n"
      "  # a version left 'scoring' by a judge that has stopped\n"
      "  corvane discovery versions score <version-id> --force --wait";
  c->args = lib::cli::ExactArgs(1);
  // Shared between the flag bindings, which point into it, and the run callback, which holds a
  // copy of the pointer and so keeps it alive after this function returns.
  auto f = std::make_shared<versionScoreFlags>();
  kit::RegisterWaitFlags(*c, &f->wait, std::chrono::minutes(10), "Wait for the judging to finish");
  c->Flags().BoolVar(&f->force, "force", false,
                     "Score a version left 'scoring' by a judge that has stopped (if it is still "
                     "running, both judge it and the last to finish wins)");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) {
    return runVersionsScore(cmd, args, *f);
  };
  return c;
}

}  // namespace commands::discovery
