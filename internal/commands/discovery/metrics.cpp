// `discovery metrics`: what a run measured, as raw samples paged here or as
// the service's statistics per version and metric.

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/metricline/metricline.h"
#include "lib/base/text.h"

namespace commands::discovery {

using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

namespace {

// Shows what a run measured, in one of two views. With --stats, showMetricStats asks the service
// for its comparison and flattens it into one row per version and metric. Otherwise runMetrics
// walks the run's export batch by batch, and either writes samples as they arrive or keeps the
// wanted range and wraps it in a page record. The sample count grows during the walk, so totals
// and the notes about empty or out-of-range pages must come after it. Text views group rows under
// a version heading and align the labels within each block.
struct metricsFlags {
  int64_t page = 1;
  int64_t perPage = 20;
  bool stats = false;
  bool all = false;
};

// One version's block of the statistics view.
struct versionRows {
  // The version's own series IDs, used for the block heading; a row's GroupIDs may be narrower, as
  // they can come from the metric.
  std::vector<std::string> groups;
  std::vector<corvane::DiscoveryMetricStats> rows;
};

const char* const kMetricsLong = R"(List what a discovery run measured.

By default this lists the raw samples: every metric is measured once per
benchmark repetition, so a version has many samples per metric. Each sample is a
measurement row with its baseline, version and experiment join keys, the same
records 'discovery export' writes. Use --all for a complete, unpaginated table.

With --stats it shows strell's summary instead, one row per version and metric:
the headline value with its aggregator, mean, standard deviation, standard
error, min, max and readings - the numbers 'discovery compare' and the web
interface show. The std is pooled within each series, not the sd of all
readings. --stats ignores --page, --per-page and --all.

CSV writes either view as a table: the samples in the columns of 'discovery
export', --stats in the columns of 'discovery compare'. CSV writes every sample
unless --page or --per-page is given.)";

// Multiplies without signed overflow, which would be undefined behaviour, and clamps to the
// largest int64 instead. It expects operands that aren't negative. A huge --per-page with --page 3
// thus gives a range start no sample can reach, and the page simply comes out empty.
int64_t satMul(int64_t a, int64_t b) {
  if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) {
    return std::numeric_limits<int64_t>::max();
  }
  return a * b;
}

// The page record of page p of s measurements out of n, holding `docs`.
corvane::PaginatedDiscoveryMeasurements pageRecord(std::vector<corvane::DiscoveryMeasurement> docs,
                                                   int64_t n, int64_t p, int64_t s) {
  corvane::PaginatedDiscoveryMeasurements page;
  page.Docs = std::move(docs);
  page.TotalDocs = n;
  page.Limit = s;
  page.Page = p;
  // Rounds up: 45 samples at 20 per page give 44 / 20 + 1 = 3 pages. Subtracting first avoids the
  // overflow that n + s - 1 could hit with a very large s. The test for n == 0 also guards the
  // division, since an unpaged caller passes n as s.
  page.TotalPages = n == 0 ? 0 : (n - 1) / s + 1;
  page.HasPrevPage = p > 1;
  page.HasNextPage = p < page.TotalPages;
  return page;
}

// Labels are padded to at least 34 columns, so blocks with short names line up with each other; a
// longer label widens just its own block. The cast is there because the `*` width in the format
// takes an int.
int labelWidth(size_t longest) {
  return static_cast<int>(std::max<size_t>(longest, 34));
}

// Groups the page's samples by observation and prints one block for each. The groups hold pointers
// into page.Docs, so the page must stay unchanged while they are in use. Grouping sees this page
// alone: an observation that straddles a page break shows up in part on both pages.
void printMeasurements(const corvane::PaginatedDiscoveryMeasurements& page) {
  std::ostream& out = cliio::Stdout();
  cliio::PrintTitle(Sprintf("Metric Values (%d total)", page.TotalDocs));
  out << "\n";
  std::vector<std::string> order;
  std::map<std::string, std::vector<const corvane::DiscoveryMeasurement*>> groups;
  for (const corvane::DiscoveryMeasurement& m : page.Docs) {
    auto& members = groups[m.ObservationGroupID];
    // The map sorts by ID, so the order of first appearance is recorded separately. A group enters
    // `order` just as it gets its first member, which is why members[0] exists for each group
    // printed below.
    if (members.empty()) order.push_back(m.ObservationGroupID);
    members.push_back(&m);
  }
  for (const std::string& group : order) {
    const auto& members = groups[group];
    cliio::PrintLabelStyled(
        metricline::VersionLabel(members[0]->IsBaseline, members[0]->VersionNumber, ""),
        cliio::MutedStyle.Render(cliio::SafeLine("observation " + group)));
    // The labels made safe, the key masked, before they are measured.
    std::vector<std::string> labels;
    size_t longest = 0;
    for (const auto* m : members) {
      labels.push_back(cliio::SafeLine(metricline::Label(m->MetricName, m->MetricID)));
      longest = std::max(longest, labels.back().size());
    }
    for (size_t i = 0; i < members.size(); ++i) {
      out << Sprintf("    %-*s %.4f", labelWidth(longest), labels[i], members[i]->Value) << "\n";
    }
    out << "\n";
  }
  out.flush();
  printPagination(page.Page, page.TotalPages, page.HasNextPage);
}

// Flattens one version into rows that carry the version's identity next to each metric's figures.
// Direction and unit aren't on the compared metric, so they come from the lookup by metric ID; a
// metric missing there keeps the record's defaults for both.
std::vector<corvane::DiscoveryMetricStats> metricStatsRows(
    const corvane::ComparedVersion& v,
    const std::map<std::string, const corvane::ComparisonMetric*>& lookup) {
  std::vector<corvane::DiscoveryMetricStats> rows;
  for (const corvane::ComparedMetric& m : v.Metrics) {
    corvane::DiscoveryMetricStats r;
    r.IsBaseline = v.IsBaseline;
    r.VersionNumber = v.VersionNumber;
    r.Sha = v.Sha;
    // A metric without series of its own takes the version's. The first ID then stands as the
    // observation group, or an empty string if neither has one.
    r.GroupIDs = m.GroupIDs.empty() ? v.GroupIDs : m.GroupIDs;
    r.ObservationGroupID = r.GroupIDs.empty() ? "" : r.GroupIDs[0];
    r.MetricID = m.MetricID;
    r.MetricName = m.Name;
    if (auto it = lookup.find(m.MetricID); it != lookup.end()) {
      r.HigherIsBetter = it->second->HigherIsBetter;
      if (!it->second->Unit.empty()) r.Unit = it->second->Unit;
    }
    r.Aggregator = m.Aggregator;
    r.Value = m.Value;
    r.Mean = m.Mean;
    r.Std = m.Std;
    r.Ste = m.Ste;
    r.Min = m.Min;
    r.Max = m.Max;
    r.Count = m.Readings;
    r.ObservationCount = m.ObservationCount;
    r.SpreadPct = m.SpreadPct;
    r.ImprovementPct = m.ImprovementPct;
    r.ImprovementLowPct = m.ImprovementLowPct;
    r.ImprovementHighPct = m.ImprovementHighPct;
    r.Verdict = m.Verdict;
    r.RecommendedReadings = m.RecommendedReadings;
    r.RecommendedReadingsReason = m.RecommendedReadingsReason;
    r.ReferenceReadings = m.ReferenceReadings;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Counts distinct metric IDs, not rows: three rows over two metrics, with one version and a
// baseline, give "2 metrics across 1 version and the baseline". With zero versions and a baseline
// it says just "the baseline".
std::string metricStatsTitle(const std::vector<corvane::DiscoveryMetricStats>& rows,
                             int64_t versions, bool baseline) {
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.MetricID);
  const int64_t n = static_cast<int64_t>(ids.size());
  std::string across = Sprintf("%d %s", versions, versions == 1 ? "version" : "versions");
  if (baseline) across = versions == 0 ? "the baseline" : across + " and the baseline";
  return Sprintf("Metric Stats (%s across %s)", Sprintf("%d %s", n, n == 1 ? "metric" : "metrics"),
                 across);
}

std::string formatStats(const corvane::DiscoveryMetricStats& r) {
  std::vector<std::string> parts = {Sprintf("%.4f (%s)", r.Value, r.Aggregator)};
  // The headline value already is the mean when the aggregator is "mean", so it isn't printed
  // twice. Std and Ste are optional and are dropped when unset, not shown as zero.
  if (r.Aggregator != "mean") parts.push_back(Sprintf("mean %.4f", r.Mean));
  if (r.Std) parts.push_back(Sprintf("std %.4f", *r.Std));
  if (r.Ste) parts.push_back(Sprintf("ste %.4f", *r.Ste));
  parts.push_back(Sprintf("min %.4f", r.Min));
  parts.push_back(Sprintf("max %.4f", r.Max));
  parts.push_back(Sprintf("readings=%d", r.Count));
  return lib::base::Join(parts, "  ");
}

// Fetches the run first, since the comparison request needs its project ID. Rows are then built
// twice over: `all` is the flat list handed to Emit, and `blocks` keeps them per version for the
// text view.
Status showMetricStats(lib::cli::Command& cmd, corvane::Strell& strell, const std::string& runID) {
  const lib::base::Context& ctx = cmd.Ctx();
  const corvane::DiscoveryRun run = TRY(fetchRun(ctx, strell, runID));
  corvane::MetricComparison c = TRY(strell.CompareDiscoveryVersions(ctx, run.ProjectID, runID));
  if (metricline::Unjudged(c)) {
    cliio::Progressf(
        "Note: no verdicts, because strell has no baseline readings for run %s. Measure it with "
        "'corvane discovery baseline execute %s'.",
        runID, runID);
  }
  std::map<std::string, const corvane::ComparisonMetric*> lookup;
  // These pointers refer to elements of c.Metrics, so c must not be changed while the lookup is in
  // use.
  for (const corvane::ComparisonMetric& m : c.Metrics) lookup[m.ID] = &m;
  std::vector<versionRows> blocks;
  std::vector<corvane::DiscoveryMetricStats> all;
  for (const corvane::ComparedVersion& v : c.Versions) {
    std::vector<corvane::DiscoveryMetricStats> rows = metricStatsRows(v, lookup);
    // Versions without metrics are skipped, so each block has at least one row and rows[0] can be
    // read further down.
    if (rows.empty()) continue;
    // The copy into `all` must come before the move into `blocks`, which leaves rows emptied.
    all.insert(all.end(), rows.begin(), rows.end());
    blocks.push_back({v.GroupIDs, std::move(rows)});
  }
  if (all.empty()) cliio::Progressf("%s", emptyComparisonNote(ctx, strell, run));
  // CSV is written from the comparison itself rather than from the flattened rows, and has to
  // return before Emit.
  if (cliio::csvOutput) return metricline::WriteCSV(cliio::Stdout(), "run_id", runID, c);
  return kit::Emit(all, [&] {
    // The note for an empty comparison has already been given above, so the text view adds
    // nothing.
    if (all.empty()) return;

    int64_t versions = 0;
    bool baseline = false;
    for (const versionRows& b : blocks) {
      if (b.rows[0].IsBaseline) {
        baseline = true;
      } else {
        ++versions;
      }
    }
    std::ostream& out = cliio::Stdout();
    cliio::PrintTitle(metricStatsTitle(all, versions, baseline));
    out << "\n";
    for (const versionRows& b : blocks) {
      const corvane::DiscoveryMetricStats& first = b.rows[0];
      std::string series =
          b.groups.empty() ? "no series" : "series " + lib::base::Join(b.groups, ", ");
      cliio::PrintLabelStyled(
          metricline::VersionLabel(first.IsBaseline, first.VersionNumber, first.Sha),
          cliio::MutedStyle.Render(cliio::SafeLine(series)));
      std::vector<std::string> labels;
      size_t longest = 0;
      for (const auto& r : b.rows) {
        labels.push_back(cliio::SafeLine(metricline::Label(r.MetricName, r.MetricID)));
        longest = std::max(longest, labels.back().size());
      }
      for (size_t i = 0; i < b.rows.size(); ++i) {
        out << Sprintf("    %-*s %s", labelWidth(longest), labels[i],
                       cliio::SafeLine(formatStats(b.rows[i])))
            << "\n";
      }
      out << "\n";
    }
    out.flush();
  });
}

// Picks between three ways to deliver samples. Unpaged CSV and unpaged JSON are streamed; a paged
// view keeps just its range; an --all text view keeps all the samples, since they are grouped
// before printing. CSV is unpaged unless a paging flag was given, and Changed looks at whether it
// was set, not at its value, so an explicit `--page 1` does page it.
Status runMetrics(lib::cli::Command& cmd, const std::string& runID, const metricsFlags& f) {
  // --stats and --all don't use these two values, so they aren't checked there.
  if (!f.stats && !f.all) TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  if (f.stats) return showMetricStats(cmd, *s->Strell, runID);

  // The measurements are read page by page and never held whole: CSV rows
  // and the elements of an unpaged JSON document are written as they
  // arrive, and a paged view keeps only its own page.
  const bool paged =
      !f.all && (!cliio::csvOutput || cmd.Changed("page") || cmd.Changed("per-page"));
  const bool streamed = !paged && (cliio::csvOutput || cliio::jsonOutput);
  // The half-open range of sample positions to keep. Page 3 at 20 per page gives 40 up to but not
  // including 60; an unpaged view takes everything from 0.
  const int64_t from = paged ? satMul(f.perPage, f.page - 1) : 0;
  const int64_t to = paged ? satMul(f.perPage, f.page) : std::numeric_limits<int64_t>::max();
  corvane::DiscoveryRun run;
  int64_t n = 0;
  std::vector<corvane::DiscoveryMeasurement> kept;
  lib::base::Error own;  // a failure of this command's output, not of the walk

  // Runs the export once, filling `run` and `n` as a side effect, and passes batches to `take`
  // when streaming. Being a single pass over shared counters, it is meant to be called once per
  // command.
  auto walk = [&](const std::function<Status(std::vector<corvane::DiscoveryMeasurement>)>& take) {
    Status walked = s->Strell->WalkDiscoveryExport(
        cmd.Ctx(), runID,
        [&](const corvane::DiscoveryExport& head) {
          run = head.Run;
          if (cliio::csvOutput && streamed) {
            // The header is written from the head callback rather than with the first rows, so it
            // doesn't depend on there being any samples.
            if (Status wrote = metricline::WriteMeasurementsCSVHeader(cliio::Stdout());
                !wrote.ok()) {
              own = wrote.error();
              return wrote;
            }
          }
          return Ok();
        },
        [&](std::vector<corvane::DiscoveryMeasurement> ms, int64_t) {
          const int64_t first = n;
          n += static_cast<int64_t>(ms.size());
          if (!streamed) {
            // Keeps the part of this batch that falls in the range. With a range of 40 to 60 and
            // batches of 50, the first batch gives positions 40 to 49 and the second 50 to 59, at
            // indexes 0 to 9. Later batches keep nothing but still add to n, which the page totals
            // need.
            for (int64_t i = std::max(first, from); i < std::min(n, to); ++i) {
              kept.push_back(std::move(ms[static_cast<size_t>(i - first)]));
            }
            return Ok();
          }
          Status wrote = take(std::move(ms));
          if (!wrote.ok()) own = wrote.error();
          return wrote;
        });
    // A failed write to the output is returned as it is; the "failed to fetch" prefix would blame
    // the service for it.
    if (own) return walked;
    return Wrapf(std::move(walked), "failed to fetch discovery measurements: %w");
  };
  auto noValues = [&] {
    if (n != 0) return;
    // The walk may leave the run without an ID, so the argument fills it in before the note is
    // made from the run.
    if (run.ID.empty()) run.ID = runID;
    cliio::Progressf("%s", metricline::NoValuesNote(run));
  };

  if (streamed && cliio::csvOutput) {
    TRY(walk([&](std::vector<corvane::DiscoveryMeasurement> ms) {
      return metricline::WriteMeasurementsCSVRows(cliio::Stdout(), ms);
    }));
    noValues();
    return Ok();
  }
  if (streamed) {
    // The record of every measurement on one page, its members in the
    // record's order; the list comes first, so its elements can stream.
    TRY(cliio::StreamJSON([&](lib::json::Writer& w) -> Status {
      w.BeginObject().Key("docs").BeginArray();
      TRY(walk([&](std::vector<corvane::DiscoveryMeasurement> ms) -> Status {
        for (const corvane::DiscoveryMeasurement& m : ms) TRY(cliio::WriteJSONValue(w, m));
        return Ok();
      }));
      w.EndArray();
      // n is final just after the walk, so the totals have to follow the array. One page is
      // reported even for zero samples, matching the unpaged record built further down.
      w.Key("totalDocs").Int(n).Key("limit").Int(n).Key("totalPages").Int(1);
      w.Key("page").Int(1).Key("hasPrevPage").Bool(false).Key("hasNextPage").Bool(false);
      w.EndObject();
      return Ok();
    }));
    noValues();
    return Ok();
  }

  // No `take` is needed: when not streaming, the batch callback returns before it would call it.
  // Calling an empty std::function would throw, so that early return must stay.
  TRY(walk(nullptr));
  corvane::PaginatedDiscoveryMeasurements page =
      paged ? pageRecord(std::move(kept), n, f.page, f.perPage)
            : pageRecord(std::move(kept), n, 1, n);
  // pageRecord gives zero pages for zero samples, but an unpaged listing counts as one page, as in
  // the streamed JSON.
  if (!paged) {
    page.Limit = n;
    page.TotalPages = 1;
  }
  // The order of the tests matters: with no samples at all the docs are empty too, and the note
  // about a page past the end would be the wrong one. The hint about a next page is for CSV, as
  // the text view prints its own pagination.
  if (n == 0) {
    noValues();
  } else if (page.Docs.empty()) {
    cliio::Progressf("Page %d is past the last page (%d).", page.Page, page.TotalPages);
  } else if (cliio::csvOutput && page.HasNextPage) {
    cliio::Progressf("Page %d of %d. Use --page %d for the next page, or --all for every sample.",
                     page.Page, page.TotalPages, page.Page + 1);
  }
  // Just paged CSV gets here, because unpaged CSV has already been streamed and returned.
  if (cliio::csvOutput) return metricline::WriteMeasurementsCSV(cliio::Stdout(), page.Docs);
  return kit::Emit(page, [&] {
    if (!page.Docs.empty()) printMeasurements(page);
  });
}

}  // namespace

lib::cli::Command* newMetricsCmd() {
  auto f = std::make_shared<metricsFlags>();
  auto* c = new lib::cli::Command("metrics <run-id>", "List recorded metric values for a run");
  c->long_ = kMetricsLong;
  c->example =
      "  corvane discovery metrics <run-id>\n"
      "  corvane discovery metrics <run-id> --stats\n"
      "  corvane discovery metrics <run-id> --output-format csv > samples.csv";
  c->args = lib::cli::ExactArgs(1);
  c->annotations["corvane.csv-output"] = "true";
  auto& fl = c->Flags();
  fl.Int64Var(&f->page, "page", 1, "Page number; a CSV pages only if this is set");
  fl.Int64Var(&f->perPage, "per-page", 20, "Items per page; a CSV pages only if set");
  fl.BoolVar(&f->all, "all", false, "Fetch every page and aggregate the results (ignores --page)");
  fl.BoolVar(&f->stats, "stats", false, "Show strell's summary per version and metric");
  // Capturing the shared pointer keeps the struct alive for the flag set, which was given raw
  // pointers to its fields.
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runMetrics(cmd, args[0], *f);
  };
  return c;
}

}  // namespace commands::discovery
