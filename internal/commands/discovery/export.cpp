// `discovery export`: complete, joinable data of one or more runs (runs,
// experiments, versions, raw measurements), to standard output as one JSON
// object or as CSV, and/or into a folder of files.

#include <functional>
#include <memory>
#include <set>

#include "internal/cliio/cliio.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/files.h"
#include "internal/commands/metricline/metricline.h"
#include "internal/corvane/pager.h"
#include "lib/base/fmt.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands::discovery {

namespace {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// "1 version", "2 versions".
std::string counted(size_t n, const char* noun) {
  // Adds a plain "s" for any number but 1, so 0 gives "0 versions". It suits only nouns with a
  // regular plural, as the four table names used here are.
  return Sprintf("%d %s%s", n, noun, n == 1 ? "" : "s");
}

struct exportFlags {
  std::string dir;
  std::string projectID;
  bool all = false;
};

// Keeps the first occurrence of each id and the order given: b, a, b becomes b, a. Without it a
// repeated id would put the same rows into the stacked tables twice.
std::vector<std::string> uniqueRunIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Turns a project id or name into the ids of its runs, reading the listing to its end. The result
// may be empty, and callers must cope with that: a project without runs is not an error here.
lib::base::Result<std::vector<std::string>> projectRunIDs(lib::cli::Command& cmd,
                                                          corvane::Strell& strell,
                                                          const std::string& project) {
  const lib::base::Context& ctx = cmd.Ctx();
  std::string projectID = TRY(strell.ResolveProjectID(ctx, project));
  cliio::Progressf("Listing discovery runs in project %s...", project);
  std::vector<std::string> ids;
  corvane::ListDiscoveryParams p;
  p.PerPage = 20;
  corvane::PageWalk walk("discovery runs");
  for (int64_t page = 1;; ++page) {
    p.Page = page;
    const corvane::PaginatedDiscoveryRuns got = TRY(
        Wrapf(strell.ListDiscoveryRuns(ctx, projectID, p), "failed to list discovery runs: %w"));
    // Falls back to the requested page number when the reply has none, and stops with the walk's
    // error before the page's ids are added.
    TRY(walk.Page(got.Page > 0 ? got.Page : page, "", got.Docs));
    for (const corvane::DiscoveryRun& r : got.Docs) ids.push_back(r.ID);
    // An empty page ends the listing whatever HasNextPage says, so the loop cannot go on
    // collecting nothing.
    if (!got.HasNextPage || got.Docs.empty()) break;
  }
  // Runs can shift between pages while the listing is being read, so one may turn up twice; it is
  // kept once.
  return uniqueRunIDs(ids);
}

template <class T>
Status writeJSONFile(kit::WriteUndo& undo, const std::string& folder, const std::string& name,
                     const T& value) {
  // The same indented document EmitJSON writes, with its line feed.
  std::string text = TRY(cliio::EncodeJSON(value));
  // The text is complete before this point, so a value that cannot be encoded fails without
  // touching the file.
  return undo.Write(folder, name, text);
}

// The four tables in the folder; a failure leaves nothing the export made.
template <class Run>
Status writeDiscoveryExport(const std::string& folder, const std::string& runFile, const Run& run,
                            const std::vector<corvane::DiscoveryExperiment>& exps,
                            const std::vector<corvane::DiscoveryVersion>& versions,
                            const std::vector<corvane::DiscoveryMeasurement>& measurements) {
  // Tracks the folder and files made below. Each TRY that fails returns before Done is reached,
  // and that is what makes the undo take effect. New files should be written through this object
  // too, or they would stay behind after a failure.
  kit::WriteUndo undo;
  TRY(undo.Mkdir(folder));
  // A folder never holds both run files.
  for (const char* other : {"run.json", "runs.json"}) {
    if (runFile == other) continue;
    Status st = lib::sys::Remove(folder + "/" + other);
    if (!st.ok() && !lib::base::Is(st.error(), lib::sys::ErrNotExist)) return st;
  }
  TRY(writeJSONFile(undo, folder, runFile, run));
  TRY(writeJSONFile(undo, folder, "experiments.json", exps));
  TRY(writeJSONFile(undo, folder, "versions.json", versions));
  // One compact JSON object per line. The indented form used for the other tables would spread a
  // record over several lines and break the line-by-line format.
  std::string lines;
  for (const corvane::DiscoveryMeasurement& m : measurements) {
    lines += TRY(cliio::EncodeCompactJSON(m));
    lines += '\n';
  }
  TRY(undo.Write(folder, "measurements.jsonl", lines));
  // Must stay after the last write: once this is called, the files are meant to remain.
  undo.Done();
  return Ok();
}

template <class Export>
Status finishExport(const std::string& dir, const Export& value,
                    const std::vector<corvane::DiscoveryMeasurement>& measurements,
                    const std::vector<corvane::DiscoveryExport>& exports,
                    const std::string& summary) {
  // Runs without measurements are reported through Progressf, not on standard output, where the
  // note would end up inside the CSV or JSON data.
  for (const corvane::DiscoveryExport& e : exports) {
    if (e.Measurements.empty()) cliio::Progressf("%s", metricline::NoValuesNote(e.Run));
  }
  // With a folder and an output format both chosen, the data goes to standard output as well, and
  // the summary moves to the progress messages to keep that data parseable. The summary names the
  // folder, so it is skipped when there is none.
  if (cliio::csvOutput) {
    if (!dir.empty()) cliio::Progressf("%s", summary);
    return metricline::WriteMeasurementsCSV(cliio::Stdout(), measurements);
  }
  if (cliio::jsonOutput) {
    if (!dir.empty()) cliio::Progressf("%s", summary);
    return cliio::EmitJSON(value);
  }
  // Text mode is reached only with a folder, because runExport refuses a call with neither a
  // format nor --dir. The summary therefore has a folder name to end with.
  cliio::PrintSuccess(summary);
  return Ok();
}

// Without a folder, CSV and a single run's JSON are written as each page of
// measurements arrives, never holding them all. A run that fails part way
// leaves what was written before it, and an error; the JSON document is then
// left unfinished, so it cannot pass for a whole export.
Status streamExport(lib::cli::Command& cmd, corvane::Strell& strell,
                    const std::vector<std::string>& ids) {
  using Measurements = std::vector<corvane::DiscoveryMeasurement>;
  // The walk passes callback errors back as its own, so the result alone does not tell who failed.
  // Setting this from inside the callbacks makes the difference visible in walkRun.
  lib::base::Error own;  // a failure of this command's output, not of the walk
  auto mine = [&](Status st) {
    if (!st.ok()) own = st.error();
    return st;
  };
  // Walks one run: head gets the run with its experiments and versions, page gets the measurements
  // batch by batch. CSV and JSON differ only in the two functions they pass in.
  auto walkRun = [&](const std::string& id,
                     const std::function<Status(const corvane::DiscoveryExport&)>& head,
                     const std::function<Status(const Measurements&)>& page) -> Status {
    cliio::Progressf("Exporting discovery run %s...", id);
    // Kept from the head callback because the note about missing values is written after the walk,
    // when the header record is gone.
    corvane::DiscoveryRun run;
    size_t count = 0;
    Status walked = strell.WalkDiscoveryExport(
        cmd.Ctx(), id,
        [&](const corvane::DiscoveryExport& h) {
          run = h.Run;
          return mine(head(h));
        },
        [&](Measurements ms, int64_t) {
          count += ms.size();
          return mine(page(ms));
        });
    // A failure to write output, such as a closed pipe, is returned as it is. Only errors from
    // reading the run get the "failed to export discovery run" prefix below.
    if (!walked.ok() && own) return walked;
    TRY(Wrapf(std::move(walked), "failed to export discovery run %s: %w", id));
    // Decided after the walk, since the count is known only once the last batch has arrived.
    if (count == 0) cliio::Progressf("%s", metricline::NoValuesNote(run));
    return Ok();
  };

  if (cliio::csvOutput) {
    // The header comes with the first run that can be read.
    bool header = false;
    // Called at the head of each run, but the flag lets it write once: for runs a and b the header
    // comes before the rows of a and is not repeated before b.
    auto writeHeader = [&] {
      if (header) return Ok();
      header = true;
      return metricline::WriteMeasurementsCSVHeader(cliio::Stdout());
    };
    for (const std::string& id : ids) {
      TRY(walkRun(
          id, [&](const corvane::DiscoveryExport&) { return writeHeader(); },
          [](const Measurements& ms) {
            return metricline::WriteMeasurementsCSVRows(cliio::Stdout(), ms);
          }));
    }
    // Covers an empty list of ids, as with --all on a project without runs: the output is then a
    // header with no rows, still a valid table. After a successful run the header is already out
    // and this does nothing.
    return writeHeader();
  }
  // The single-run shape, its members in the record's order: the
  // measurements come last, so they can stream.
  return cliio::StreamJSON([&](lib::json::Writer& w) -> Status {
    w.BeginObject();
    // Taking the first id is enough: runExport sends JSON here only when there is exactly one run,
    // so the list is not empty and nothing is dropped.
    TRY(walkRun(
        ids.front(),
        [&](const corvane::DiscoveryExport& h) -> Status {
          w.Key("run");
          TRY(cliio::WriteJSONValue(w, h.Run));
          w.Key("experiments");
          TRY(cliio::WriteJSONValue(w, h.Experiments));
          w.Key("versions");
          TRY(cliio::WriteJSONValue(w, h.Versions));
          // The array is opened in the head callback and closed after the walk, so the batches in
          // between just append elements. A run without measurements gives an empty array, not a
          // missing member.
          w.Key("measurements").BeginArray();
          return Ok();
        },
        [&](const Measurements& ms) -> Status {
          for (const corvane::DiscoveryMeasurement& m : ms) TRY(cliio::WriteJSONValue(w, m));
          return Ok();
        }));
    // Reached only when the walk has succeeded; a failure returns at the TRY above and leaves the
    // array and the object open.
    w.EndArray().EndObject();
    return Ok();
  });
}

// Checks the flags, collects the run ids, then picks one of two paths: streaming, or reading the
// runs in full first. The flag checks come before the services are set up, so a wrong combination
// costs no request.
Status runExport(lib::cli::Command& cmd, const lib::cli::Args& args, const exportFlags& f) {
  if (f.all && !args.empty()) return Errorf("give run ids or --all, not both");
  if (!f.all && args.empty()) {
    return Errorf("give at least one run id, or --all for every run in the project");
  }
  // Asks whether the flag was given, not whether it has a value, so an explicit empty --project
  // next to run ids is refused too.
  if (!args.empty() && cmd.Changed("project")) return Errorf("--project is only used with --all");
  if (f.all && f.projectID.empty()) {
    return Errorf("--all needs --project to say which project's runs to export");
  }
  if (f.dir.empty() && !cliio::jsonOutput && !cliio::csvOutput) {
    return Errorf("choose --output-format json or csv, or provide --dir");
  }
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  const lib::base::Context& ctx = cmd.Ctx();
  std::vector<std::string> ids =
      f.all ? TRY(projectRunIDs(cmd, *s->Strell, f.projectID))
            : uniqueRunIDs(std::vector<std::string>(args.begin(), args.end()));

  // Decided after duplicates are removed, so naming the same run twice still counts as single.
  // With --all it is false even if the project has one run, which keeps the shape of the output
  // independent of how many runs exist.
  const bool single = !f.all && ids.size() == 1;
  // CSV can be streamed for any number of runs because their rows simply follow each other. JSON
  // can be streamed only for a single run: the stacked document groups its tables across runs, so
  // no table is complete until the last run has been read.
  if (f.dir.empty() && (cliio::csvOutput || (cliio::jsonOutput && single))) {
    return streamExport(cmd, *s->Strell, ids);
  }

  // The stacked JSON document and the folder need every run first: they are
  // read before anything is written or printed.
  std::vector<corvane::DiscoveryExport> exports;
  // The first run that fails ends the whole export, and since nothing has been written yet, no
  // partial folder or document results.
  for (const std::string& id : ids) {
    cliio::Progressf("Exporting discovery run %s...", id);
    exports.push_back(TRY(
        Wrapf(s->Strell->ExportDiscovery(ctx, id), "failed to export discovery run %s: %w", id)));
  }

  // Testing f.all as well sends a project with one run here, to the stacked shape. It also catches
  // a project with no runs, where the tables stay empty and exports.front() below would have
  // nothing to return.
  if (f.all || exports.size() != 1) {
    corvane::DiscoveryMultiExport multi;
    // CSV without a folder needs the measurements alone.
    bool tables = !f.dir.empty() || !cliio::csvOutput;
    for (corvane::DiscoveryExport& e : exports) {
      // Copied, not moved, because finishExport still looks at each run's own measurements to
      // decide which runs had none.
      multi.Measurements.insert(multi.Measurements.end(), e.Measurements.begin(),
                                e.Measurements.end());
      if (!tables) continue;
      multi.Runs.push_back(e.Run);
      multi.Experiments.insert(multi.Experiments.end(), e.Experiments.begin(), e.Experiments.end());
      multi.Versions.insert(multi.Versions.end(), e.Versions.begin(), e.Versions.end());
    }
    if (!f.dir.empty()) {
      TRY(Wrapf(writeDiscoveryExport(f.dir, "runs.json", multi.Runs, multi.Experiments,
                                     multi.Versions, multi.Measurements),
                "failed to write discovery export: %w"));
    }
    std::string summary = Sprintf(
        "Exported %s, %s, %s, and %s to %s", counted(multi.Runs.size(), "run"),
        counted(multi.Experiments.size(), "experiment"), counted(multi.Versions.size(), "version"),
        counted(multi.Measurements.size(), "measurement"), f.dir);
    // Passes the data in three forms: the stacked record for JSON, its measurements for CSV, and
    // the separate runs for the notes about missing values.
    return finishExport(f.dir, multi, multi.Measurements, exports, summary);
  }

  // Exactly one export is left at this point, so its record can be written as it is, without
  // stacking.
  const corvane::DiscoveryExport& one = exports.front();
  if (!f.dir.empty()) {
    TRY(Wrapf(writeDiscoveryExport(f.dir, "run.json", one.Run, one.Experiments, one.Versions,
                                   one.Measurements),
              "failed to write discovery export: %w"));
  }
  std::string summary =
      Sprintf("Exported 1 run, %s, %s, and %s to %s", counted(one.Experiments.size(), "experiment"),
              counted(one.Versions.size(), "version"),
              counted(one.Measurements.size(), "measurement"), f.dir);
  return finishExport(f.dir, one, one.Measurements, exports, summary);
}

}  // namespace

lib::cli::Command* newExportCmd() {
  auto* c = new lib::cli::Command("export <run-id> [<run-id>...]",
                                  "Export complete, joinable discovery data");
  c->long_ =
      "Export complete, joinable discovery data: four tables (runs, experiments, versions and\n"
      "raw measurements), one measurement row per recorded sample, with no rankings, winners,\n"
      "verdicts or other analysis computed.\n\n"
      "Several run ids, or --all, export runs together: each table is then stacked across the\n"
      "runs, every row carries its run's discoveryRunId, and the run table becomes \"runs\".\n"
      "--all always gives this shape, while a single run id keeps the single-run shape. A\n"
      "baseline reading two runs share is listed under each run with the same id, so\n"
      "measurements are keyed on discoveryRunId and id.\n\n"
      "The json output format writes one JSON object to standard output; the csv format\n"
      "writes the measurements table, with the run id on every row. --dir writes run.json\n"
      "(runs.json for several runs), experiments.json, versions.json and measurements.jsonl.";
  c->example =
      "  corvane discovery export <run-id> --output-format json\n"
      "  corvane discovery export <run-id> --output-format csv > measurements.csv\n"
      "  corvane discovery export <run-id> --dir ./export\n"
      "  corvane discovery export <run-id> <other-run-id> --dir ./export\n"
      "  corvane discovery export --project <project-id> --all --dir ./export";
  c->annotations["corvane.csv-output"] = "true";
  // No argument rule is set on this command, because how many run ids are allowed depends on
  // --all; runExport checks that once the flags are parsed.
  auto f = std::make_shared<exportFlags>();
  c->Flags().StringVar(&f->dir, "dir", "", "Write export tables to this directory");
  c->Flags().StringVarP(&f->projectID, "project", "p", "",
                        "Project ID or name (required with --all)");
  c->Flags().BoolVar(&f->all, "all", false, "Export every run in the project (needs --project)");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) {
    return runExport(cmd, args, *f);
  };
  return c;
}

}  // namespace commands::discovery
