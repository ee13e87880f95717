// `changeset compare`: whether each measured version of a changeset beats a
// baseline version, metric by metric, as the service's metric pivot judges.

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/metricline/metricline.h"
#include "internal/corvane/errors.h"
#include "lib/cli/command.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Status;

namespace {

using lib::base::Errorf;

std::string compareProject, compareBaseline, compareScript;

const char* const kCompareLong =
    R"(Show whether each measured version of a changeset beats a baseline version
(the starting commit unless --baseline names another), metric by metric: the
improvement, its 95% interval and the verdict - better, worse, noise, or
pending when there are too few repeats to tell.

A --baseline SHA must be one of the changeset's versions or a commit it was
built on, such as the project's commit for a branch started from a discovery
version.

The numbers are the code-project service's, from the same metrics pivot that
the branch's Scripts tab of the web interface reads; --script matches that
tab. Measure both versions first with 'corvane changeset validate', the same
number of times on the same runner. Where the service can size it, each
unsettled metric shows the total readings per side, those already taken
included, that would settle its verdict.)";

const char* const kCompareExample = R"(  # Each version against the starting commit
  corvane changeset compare <changeset-id> --project <project-id>

  # Only the readings of one script
  corvane changeset compare <changeset-id> --project <project-id> --script <script-id>

  # For a spreadsheet
  corvane changeset compare <changeset-id> --project <project-id> --output-format csv > compare.csv)";

// The service's two known refusals, with where to look next.
lib::base::Error compareHint(const lib::base::Error& err, const std::string& changesetID,
                             const std::string& projectID) {
  const std::string code = corvane::APIErrorCode(err);
  if (code == "script-not-found") {
    return Errorf("%w\n\nThe project's scripts: corvane project scripts list --project %s", err,
                  projectID);
  }
  if (code == "baseline-not-in-history") {
    return Errorf("%w\n\nThe branch's versions: corvane changeset versions %s --project %s", err,
                  changesetID, projectID);
  }
  return err;
}

// Where the baseline should be measured: the runner that measured the
// versions, else the project's default runner, and which of the two it is;
// an empty name when neither is known.
struct measuringRunner {
  std::string name, why;
};

measuringRunner runnerFor(const Context& ctx, session& s, const corvane::MetricComparison& c) {
  for (const corvane::ComparedVersion& v : c.Versions) {
    for (const std::string& r : v.RunnerNames) {
      if (!r.empty()) return {r, "the one that measured the versions"};
    }
  }
  auto project = s.strell().GetProject(ctx, s.projectID);
  if (project.ok() && !project->RunnerName.empty()) {
    return {project->RunnerName, "the project's default"};
  }
  return {};
}

// Says why nothing was judged, and how to measure the baseline: a
// validation on a line of its own that runs when pasted into a shell, with
// the project, the script compared and the runner. A baseline that is no
// full SHA is a prefix no version starts with: only the commit's full SHA
// can name it, and a validation cannot measure a prefix.
void noteUnjudged(const Context& ctx, session& s, const std::string& id,
                  const std::string& baseline, const corvane::MetricComparison& c) {
  using lib::cli::ShellQuote;
  const std::string why =
      "Note: no verdicts, because strell found no readings for baseline " + short_(baseline) + ". ";
  if (!isFullSha(baseline)) {
    cliio::Progressf(
        "%sPass its full SHA with --baseline: no version of changeset %s starts "
        "with it.",
        why, id);
    return;
  }
  std::string validate = "corvane changeset validate " + ShellQuote(id) + " --project " +
                         ShellQuote(s.projectID) + " --version " + ShellQuote(baseline);
  if (!compareScript.empty()) validate += " --script " + ShellQuote(compareScript);
  const measuringRunner runner = runnerFor(ctx, s, c);
  if (!runner.name.empty()) {
    cliio::Progressf("%sMeasure it on runner %q (%s) with:", why, runner.name, runner.why);
    cliio::Progressf("  %s --runner %s", validate, ShellQuote(runner.name));
    return;
  }
  cliio::Progressf(
      "%sMeasure it: set RUNNER to the runner that measured the versions ('corvane runner "
      "list' lists them), then run:",
      why);
  cliio::Progressf("  %s --runner \"$RUNNER\"", validate);
}

void printComparison(const std::string& changesetID, const std::string& baseline,
                     const corvane::MetricComparison& c) {
  std::ostream& out = cliio::Stdout();
  cliio::PrintTitle("Changeset Comparison");
  cliio::PrintLabelValue("Changeset", changesetID);
  cliio::PrintLabelValue("Baseline", short_(baseline));
  out << "\n";
  out.flush();
  if (c.Versions.empty()) return;
  auto units = metricline::Units(c);
  for (const corvane::ComparedVersion& v : c.Versions) {
    std::string label = short_(v.Sha) + (v.IsBaseline ? " (baseline)" : "");
    out << "  " << cliio::SafeLine(label) << "\n";
    out.flush();
    for (const corvane::ComparedMetric& m : v.Metrics) {
      auto unit = units.find(m.MetricID);
      metricline::Print(m, unit == units.end() ? std::string() : unit->second, false);
    }
  }
}

Status runCompare(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const Context& ctx = cmd.Ctx();
  const std::string& id = args[0];
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), compareProject, kit::ForRead));
  std::string baseline =
      TRY(resolveValidateVersion(ctx, s.strell(), s.projectID, id, compareBaseline, false));
  cliio::Progressf("Comparing versions against %s...", short_(baseline));
  auto got = s.strell().CompareChangesetVersions(ctx, s.projectID, id, baseline, compareScript);
  if (!got.ok()) return compareHint(got.error(), id, s.projectID);
  const corvane::MetricComparison& c = *got;
  if (metricline::Unjudged(c)) {
    noteUnjudged(ctx, s, id, baseline, c);
  }
  if (c.Versions.empty()) cliio::Progressf("%s", metricline::ChangesetNoValuesNote(id));
  if (cliio::csvOutput) return metricline::WriteCSV(cliio::Stdout(), "changeset_id", id, c);
  return kit::Emit(c, [&] { printComparison(id, baseline, c); });
}

}  // namespace

lib::cli::Command* newCompareCmd() {
  auto* c = new lib::cli::Command("compare <changeset-id>",
                                  "Whether each version beats the starting commit, per metric");
  c->long_ = kCompareLong;
  c->example = kCompareExample;
  c->args = lib::cli::ExactArgs(1);
  c->annotations["corvane.csv-output"] = "true";
  kit::RequiredProjectFlag(*c, &compareProject);
  c->Flags().StringVar(&compareBaseline, "baseline", "",
                       "\"original\" (default), \"latest\" or a SHA in its history");
  c->Flags().StringVar(&compareScript, "script", "", "Only count readings from this script");
  c->run = runCompare;
  return c;
}

}  // namespace commands::changeset
