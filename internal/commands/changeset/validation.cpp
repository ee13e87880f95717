// `changeset validation get` and `logs`, and the printing of a validation
// that `changeset validate` shares.

#include "internal/cliio/cliio.h"
#include "internal/commands/benchruns/benchruns.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/metricline/metricline.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Reads back an existing validation or its process log, and formats validations as text. Both
// subcommands open a project session and fetch the validation by ID; `get` then adds measurements,
// while `logs` uses the record's process ID for a second lookup. Each ends in kit::Emit, giving it
// the data and a callback that prints the text form. printValidation shows only what is already in
// the record, so attachMeasurements has to run before it. The three durations pace the waiting in
// `validate`.
lib::base::Duration validationPollInterval = std::chrono::seconds(5);
lib::base::Duration validationSettleInterval = std::chrono::seconds(2);
lib::base::Duration validationSettleTimeout = std::chrono::seconds(30);

namespace {

// One string per subcommand, bound to its --project flag when the command is built and read when
// it runs.
std::string validationGetProject, validationLogsProject;

// A missing runtime becomes "-", so it stays distinct from a measured zero, which prints as
// "0.00s".
std::string runtimeText(const std::optional<double>& seconds) {
  return seconds ? Sprintf("%.2fs", *seconds) : std::string("-");
}

}  // namespace

// Gives an empty string when the services hold no configuration. The changeset ID fills the
// "branches" part of the path.
std::string validationsWebURL(const corvane::Services& svc, const std::string& projectID,
                              const std::string& changesetID) {
  if (!svc.Config) return "";
  return svc.Config->WebURL({"projects", projectID, "branches", changesetID, "validations"});
}

// Prints up to two things: a summary when the iteration count is known, and a row for each
// iteration when there are at least two. Converged has three states: absent means just the count,
// true adds that the runs stabilised, and false reports that the cap was hit.
void printPasses(const corvane::ChangesetValidationCommandResult& c) {
  if (c.IterationsTaken) {
    int64_t n = *c.IterationsTaken;
    std::string count = n == 1 ? std::string("1 iteration") : Sprintf("%d iterations", n);
    if (!c.Converged) {
      cliio::PrintMuted(Sprintf("        Ran %s", count));
    } else if (*c.Converged) {
      cliio::PrintMuted(Sprintf("        Ran %s and stabilised", count));
    } else {
      cliio::PrintMuted(
          Sprintf("        Hit the repetition cap after %d iterations without stabilising", n));
    }
  }
  // A single iteration gets no row, since printValidation already shows the command's own exit
  // code and runtime.
  if (c.Iterations.size() < 2) return;
  std::ostream& out = cliio::Stdout();
  for (const corvane::CommandIteration& it : c.Iterations) {
    // An exit code takes precedence. Without one, a finish time tells an iteration that ended with
    // no code from one still running.
    std::string exit = it.ExitCode              ? Sprintf("exit %d", *it.ExitCode)
                       : !it.FinishedAt.empty() ? std::string("no exit code")
                                                : std::string("running");
    // The index is padded to three columns and the runtime to nine, so rows stay aligned up to
    // #999.
    out << Sprintf("        #%-3d %9s  %s\n", it.Index, runtimeText(it.Runtime), exit);
  }
  out.flush();
}

// Prints nothing for an empty list, not even the heading, so a validation without measurements
// simply lacks this section.
void printMeasurements(const std::vector<corvane::MetricStats>& stats) {
  if (stats.empty()) return;
  std::ostream& out = cliio::Stdout();
  out << "\n";
  // Flushed before the cliio helper prints, so the blank line comes first even if the helper
  // writes by another path. The same pattern recurs in printValidation.
  out.flush();
  cliio::PrintMuted("  Measurements (mean over these runs)");
  for (const corvane::MetricStats& m : stats) {
    // The separating space is part of the unit, so a metric without a unit leaves no gap before
    // the next column.
    std::string unit = m.Unit.empty() ? std::string() : " " + m.Unit;
    std::string name = m.DisplayName.empty() ? m.Name : m.DisplayName;
    std::string line = Sprintf("    %s  %s%s  n=%d", metricline::Label(name, m.MetricID),
                               metricline::Value(m.Mean, false), unit, m.Count);
    if (m.Std) line += "  std " + metricline::Value(*m.Std, false) + unit;
    out << cliio::SafeLine(line) << "\n";
  }
  out.flush();
}

void printValidation(const corvane::ChangesetValidationResult& v) {
  cliio::PrintTitle("Changeset Validation");
  cliio::PrintLabelValue("ID", v.ID);
  cliio::PrintLabelValue("Changeset", v.ChangesetID);
  cliio::PrintLabelValue("Version", v.VersionSha);
  if (!v.Status.empty()) {
    cliio::PrintLabelStyled("Status", cliio::StatusBadge(cliio::SafeLine(v.Status)));
  }
  std::string runs = benchruns::Summary(v.EvaluationMode, v.EvaluationRepetitions, v.MaxRepetitions,
                                        v.StabilityTargetPct, "runs");
  if (!runs.empty()) cliio::PrintLabelValue("Benchmark runs", runs);
  std::ostream& out = cliio::Stdout();
  out << "\n";
  out.flush();
  for (const corvane::ChangesetValidationCommandResult& c : v.Commands) {
    std::string exit = c.ExitCode ? Sprintf("exit %d", *c.ExitCode) : std::string("pending");
    out << cliio::SafeLine(Sprintf("  [%d] %s", c.Order, c.Command)) << "\n";
    out.flush();
    // An empty status is shown as "created", so a command with neither status nor exit code reads
    // "created (pending)".
    cliio::PrintLabelValueMuted("      Status",
                                Sprintf("%s (%s)", c.Status.empty() ? "created" : c.Status, exit));
    if (c.Runtime) {
      // The label changes to a mean only when more than one iteration is recorded; with one, or
      // with no count, it is a plain runtime.
      bool repeated = c.IterationsTaken && *c.IterationsTaken > 1;
      cliio::PrintLabelValueMuted(repeated ? "      Mean runtime" : "      Runtime",
                                  Sprintf("%.2fs", *c.Runtime));
    }
    printPasses(c);
  }
  printMeasurements(v.Measurements);
}

// An error has two meanings. If the statistics could not be read, v is unchanged; if only the
// labels failed, v already holds the measurements, named by whatever the statistics carried or by
// ID. Both callers therefore report the error as a note and print v anyway.
Status attachMeasurements(const Context& ctx, corvane::Strell& strell, const std::string& projectID,
                          corvane::ChangesetValidationResult& v) {
  auto stats = TRY(Wrapf(strell.SearchValidationMetricStats(ctx, projectID, v.ID),
                         "the measurements could not be read: %w"));
  // With nothing to label, the request for the labels is skipped.
  if (stats.empty()) return lib::base::Ok();
  auto labels = strell.ListProjectMetricLabels(ctx, projectID);
  for (corvane::MetricStats& m : stats) {
    if (labels.ok()) {
      auto it = labels->find(m.MetricID);
      if (it != labels->end()) {
        m.Name = it->second.Name;
        m.DisplayName = it->second.DisplayName;
        m.Unit = it->second.Unit;
      }
    }
    // Covers a failed label lookup, a metric without a label and a label with an empty name, so
    // each measurement has at least its ID to show, provided that is not empty itself.
    if (m.Name.empty()) m.Name = m.MetricID;
  }
  // Stored before the label error is returned, so callers that continue after the error still have
  // the measurements.
  v.Measurements = std::move(stats);
  if (!labels.ok()) {
    return Errorf("metric labels could not be read, so ids are shown: %w", labels.error());
  }
  return lib::base::Ok();
}

namespace {

Result<corvane::ChangesetValidationResult> fetchValidation(lib::cli::Command& cmd, const session& s,
                                                           const std::string& id) {
  cliio::Progressf("Fetching changeset validation...");
  return s.strell().GetChangesetValidation(cmd.Ctx(), s.projectID, id);
}

Status runValidationGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), validationGetProject, kit::ForRead));
  corvane::ChangesetValidationResult v = TRY(fetchValidation(cmd, s, args[0]));
  Status attached = attachMeasurements(cmd.Ctx(), s.strell(), s.projectID, v);
  if (!attached.ok()) cliio::Progressf("Note: %v", attached.error());
  return kit::Emit(v, [&] {
    printValidation(v);
    // Takes the changeset ID from the fetched record, because the command line names only the
    // validation.
    cliio::PrintWebURL(validationsWebURL(*s.svc, s.projectID, v.ChangesetID));
  });
}

Status runValidationLogs(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), validationLogsProject, kit::ForRead));
  corvane::ChangesetValidationResult v = TRY(fetchValidation(cmd, s, args[0]));
  // A validation without a process counts as success with an empty list, so JSON callers get the
  // same type as when logs exist, and text readers get an explanation.
  if (v.ProcessID.empty()) {
    return kit::Emit(std::vector<corvane::LogEntry>{}, [] {
      cliio::PrintMuted(
          "No process is associated with this validation, so no process logs are available.");
    });
  }
  cliio::Progressf("Fetching process logs...");
  std::vector<corvane::LogEntry> logs = TRY(s.strell().GetProcessLogs(cmd.Ctx(), v.ProcessID));
  return kit::Emit(logs, [&] {
    if (logs.empty()) {
      cliio::PrintMuted("No logs found for this validation's process.");
      return;
    }
    std::ostream& out = cliio::Stdout();
    for (const corvane::LogEntry& e : logs) {
      // Each piece made safe, the key masked, before it is padded.
      out << Sprintf("%s  %-5s  %s", cliio::SafeLine(e.Timestamp), cliio::SafeLine(e.Level),
                     cliio::SafeLine(e.Message))
          << "\n";
    }
    out.flush();
  });
}

lib::cli::Command* newValidationGetCmd() {
  auto* c = new lib::cli::Command("get <validation-id>",
                                  "Show a changeset validation's per-command results and "
                                  "measurements");
  c->long_ = R"(Show a changeset validation's current state: each command's exit code,
runtime, cpu, memory and status, each benchmark run, and per metric the mean
over the runs with its unit, n and std, as the code-project service reports
them. A validation is created with 'corvane changeset validate'.)";
  c->example = "  corvane changeset validation get <validation-id> --project <project-id>";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &validationGetProject);
  c->run = runValidationGet;
  return c;
}

lib::cli::Command* newValidationLogsCmd() {
  auto* c = new lib::cli::Command("logs <validation-id>",
                                  "Show the process log for a changeset validation");
  c->long_ =
      "Fetch and print the process log of a changeset validation. The process ID is\n"
      "resolved automatically.";
  c->example = "  corvane changeset validation logs <validation-id> --project <project-id>";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &validationLogsProject);
  c->run = runValidationLogs;
  return c;
}

}  // namespace

// Only groups the two subcommands; it sets no run callback of its own.
lib::cli::Command* newValidationCmd() {
  auto* c = new lib::cli::Command("validation", "Inspect changeset validations");
  c->AddCommand(newValidationGetCmd());
  c->AddCommand(newValidationLogsCmd());
  return c;
}

}  // namespace commands::changeset
