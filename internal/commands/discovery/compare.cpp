// `discovery compare`: each version of a run against its baseline, metric by
// metric, as the service's metric pivot judges them.

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/metricline/metricline.h"
#include "lib/base/redact.h"

namespace commands::discovery {

namespace {

using lib::base::Sprintf;

// Fetches a run, asks the service to compare its versions and writes the result as text, JSON or
// CSV. newCompareCmd builds the command; its run function reads the run first, because the
// comparison call needs the run's project id. Notes about missing verdicts or versions go out
// before the result and do not stop it. printComparison renders the text form only, with
// metricline supplying the labels, units, scores and metric lines.
void printComparison(const std::string& runID, const corvane::MetricComparison& c) {
  std::ostream& out = cliio::Stdout();
  cliio::PrintTitle("Discovery Comparison");
  cliio::PrintLabelValue("Run", runID);
  if (!c.BaselineSha.empty()) cliio::PrintLabelValue("Baseline", metricline::Short(c.BaselineSha));
  out << "\n";
  // Both lookups are built once from the whole comparison, before the loop, and are then asked by
  // metric id, so a metric keeps its unit and notation from one version to the next.
  auto units = metricline::Units(c);
  auto scientific = metricline::Scientific(c);
  for (const corvane::ComparedVersion& v : c.Versions) {
    out << "  " << cliio::SafeLine(metricline::VersionLabel(v.IsBaseline, v.VersionNumber, v.Sha))
        << "\n";
    // A version without a verdict gets no overall line; its score and metrics still follow.
    if (v.Verdict) {
      out << "      overall: " << lib::base::MaskAndUpper(cliio::SafeLine(v.Verdict->Verdict))
          << metricline::Interval(v.Verdict->ImprovementLowPct, v.Verdict->ImprovementHighPct)
          << "\n";
    }
    // The baseline shows a dash even if it carries a score; the other versions go through
    // metricline::Score.
    out << "      composite score: "
        << (v.IsBaseline ? std::string("-") : metricline::Score(v.FitnessScore)) << "\n";
    out.flush();
    for (const corvane::ComparedMetric& m : v.Metrics) {
      metricline::Print(m, units[m.MetricID], scientific.count(m.MetricID) > 0);
    }
  }
}

}  // namespace

lib::cli::Command* newCompareCmd() {
  auto* c = new lib::cli::Command("compare <run-id>",
                                  "Show each version against the run's baseline, per metric");
  c->long_ =
      "Show each version of a run against the run's baseline, metric by metric: the\n"
      "improvement, its 95% interval and the verdict (better, worse, noise, or pending\n"
      "when there are too few repeats to tell), and an overall verdict per version.\n\n"
      "The numbers are the code-project service's, from the same metrics pivot the web\n"
      "interface reads. The composite score is the agent's own score, shown for\n"
      "reference only; the verdicts do not use it.";
  c->example =
      "  corvane discovery compare <run-id>\n"
      "  corvane discovery compare <run-id> --output-format json\n"
      "  corvane discovery compare <run-id> --output-format csv";
  c->args = lib::cli::ExactArgs(1);
  c->annotations["corvane.csv-output"] = "true";
  c->run = [](lib::cli::Command& cmd, const lib::cli::Args& args) -> lib::base::Status {
    auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
    const lib::base::Context& ctx = cmd.Ctx();
    const corvane::DiscoveryRun run = TRY(fetchRun(ctx, *s->Strell, args[0]));
    cliio::Progressf("Comparing the versions of run %s against its baseline...", args[0]);
    corvane::MetricComparison c =
        TRY(s->Strell->CompareDiscoveryVersions(ctx, run.ProjectID, args[0]));
    // The note only informs: the comparison is still written below. The run id is passed twice,
    // once per placeholder.
    if (metricline::Unjudged(c)) {
      cliio::Progressf(
          "Note: no verdicts, because strell has no baseline readings for run %s. Measure it "
          "with 'corvane discovery baseline execute %s'.",
          args[0], args[0]);
    }
    if (c.Versions.empty()) cliio::Progressf("%s", emptyComparisonNote(ctx, *s->Strell, run));
    // CSV has to be handled before kit::Emit, which is given only the comparison and the text
    // printer, not the run_id column and its value.
    if (cliio::csvOutput) return metricline::WriteCSV(cliio::Stdout(), "run_id", args[0], c);
    return kit::Emit(c, [&] { printComparison(args[0], c); });
  };
  return c;
}

}  // namespace commands::discovery
