// `discovery metrics-schema`: the run's list of metric descriptors, replaced
// from a file, extended from prose or rebuilt from the run's goal; and the
// reader of the schema file that `baseline set` shares.

#include <memory>

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/discovery/commands.h"
#include "internal/commands/discovery/shared.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/sys/fs.h"

namespace commands::discovery {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Status;
using lib::base::Wrapf;

namespace {

// Changes a run's metrics schema in three ways: replacing it from a JSON file, adding a metric
// described in prose, or having it regenerated. The three commands follow one path: get the
// services, check the input, send one request, then pass the changed run to emitChangedRun. For
// the file route, loadMetricsSchema reads the text, decodeSchema turns it into descriptors, and a
// last pass checks the fields, so a bad file is refused before the update is sent. The constant is
// the type name given to the JSON errors.
constexpr const char* kDescriptorRecord = "MetricDescriptor";

// Reads one array element into d, stopping at the first member that fails. A null element succeeds
// and leaves d at its defaults; loadMetricsSchema later refuses it, because its metricId is empty.
Status readDescriptor(const nlohmann::json& v, corvane::MetricDescriptor& d) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return lib::json::TypeError(lib::json::KindOf(v), kDescriptorRecord);
  TRY(lib::json::ReadMember(v, "metricId", d.MetricID, kDescriptorRecord));
  TRY(lib::json::ReadMember(v, "name", d.Name, kDescriptorRecord));
  TRY(lib::json::ReadMember(v, "source", d.Source, kDescriptorRecord));
  TRY(lib::json::ReadMember(v, "unit", d.Unit, kDescriptorRecord));
  TRY(lib::json::ReadMember(v, "higherIsBetter", d.HigherIsBetter, kDescriptorRecord));
  TRY(lib::json::ReadMember(v, "importance", d.Importance, kDescriptorRecord));
  TRY(lib::json::ReadMember(v, "description", d.Description, kDescriptorRecord));
  TRY(lib::json::ReadMember(v, "extractionHint", d.ExtractionHint, kDescriptorRecord));
  return Ok();
}

// Appends the descriptors in file order, which lets the caller report a position in the array. A
// top-level null succeeds with nothing added, so it ends up as the same "metrics schema is empty"
// error as `[]`. On failure `out` may hold the elements read so far, and the caller must not use
// them.
Status decodeSchema(const std::string& text, std::vector<corvane::MetricDescriptor>& out) {
  nlohmann::json doc = TRY(lib::json::Parse(text));
  if (doc.is_null()) return Ok();
  if (!doc.is_array()) {
    return lib::json::TypeError(lib::json::KindOf(doc), std::string("[]") + kDescriptorRecord);
  }
  for (const nlohmann::json& v : doc) {
    corvane::MetricDescriptor d;
    TRY(readDescriptor(v, d));
    out.push_back(std::move(d));
  }
  return Ok();
}

const char* const kSchemaFileHelp =
    R"(The file is a JSON array of metric descriptors, keyed by the project metric's
ID (metricId is required; 'discovery metrics <run-id> --output-format json'
reports each metric's metricId alongside its metricName). Importance is a tier:
high, medium, low or none. "none" keeps a metric measured and reported but out
of the composite score.

  [
    {"metricId": "<metric-id>", "source": "worker", "higherIsBetter": false,
     "importance": "high"},
    {"metricId": "<metric-id>", "source": "agent", "higherIsBetter": true,
     "importance": "low", "description": "How readable the changed code is",
     "extractionHint": "Judge the diff from 0 to 10"}
  ])";

// The file is loaded and checked in full before the request, so an invalid one leaves the run's
// schema as it was. Wrapf sits outside requireFound, which gives a failed request and a missing
// run the same prefix.
Status runMetricsSchema(lib::cli::Command& cmd, const std::string& runID, const std::string& file) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  std::vector<corvane::MetricDescriptor> schema = TRY(loadMetricsSchema(file));
  return emitChangedRun(
      TRY(Wrapf(requireFound(s->Strell->UpdateDiscoveryMetricsSchema(cmd.Ctx(), runID, schema)),
                "failed to update metrics schema: %w")),
      "Metrics schema updated and composite scores recomputed!");
}

// The prompt is passed on as typed, with no check here. The reply is the whole run, so the details
// printed afterwards show the schema with the new metric in it.
Status runMetricsSchemaPropose(lib::cli::Command& cmd, const std::string& runID,
                               const std::string& prompt) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  cliio::Progressf("Proposing metric...");
  return emitChangedRun(
      TRY(Wrapf(requireFound(s->Strell->ProposeDiscoveryMetric(cmd.Ctx(), runID, prompt)),
                "failed to propose metric: %w")),
      "Metric added to the schema.");
}

struct metricsRegenerateFlags {
  std::string source;
  std::string prompt;
};

Status runMetricsSchemaRegenerate(lib::cli::Command& cmd, const std::string& runID,
                                  const metricsRegenerateFlags& f) {
  auto s = TRY(corvane::ServicesFrom(cmd.Ctx()));
  // Checked here so that a typo such as `--source agents` fails with the accepted values listed,
  // before progress is shown or a request is made. An empty source passes, since the flag is
  // optional.
  if (!f.source.empty() && f.source != "both" && f.source != "agent" && f.source != "worker") {
    return Errorf("invalid --source %q: expected %s, %s or %s", f.source, "agent", "worker",
                  "both");
  }
  cliio::Progressf("Regenerating metrics schema...");
  corvane::RegenerateDiscoveryMetricsParams p;
  // An omitted --source is sent on as an empty string, not replaced by "both".
  p.Source = f.source;
  p.Prompt = f.prompt;
  return emitChangedRun(
      TRY(Wrapf(requireFound(s->Strell->RegenerateDiscoveryMetricsSchema(cmd.Ctx(), runID, p)),
                "failed to regenerate metrics schema: %w")),
      "Metrics schema regenerated.");
}

lib::cli::Command* newMetricsSchemaSetCmd() {
  // The flag set gets the raw pointer, and the run closure's copy keeps the string alive once this
  // function has returned. The other two subcommands hold their flags the same way.
  auto file = std::make_shared<std::string>();
  auto* c = new lib::cli::Command("set <run-id>", "Replace the run's metrics schema");
  c->long_ = std::string(
                 "Replace the metrics schema for a run and recompute version composite "
                 "scores.\n\n") +
             kSchemaFileHelp;
  c->example = "  corvane discovery metrics-schema set <run-id> --file schema.json";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVarP(file.get(), "file", "f", "", "Path to metrics schema JSON file (required)");
  (void)c->MarkFlagRequired("file");
  c->run = [file](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runMetricsSchema(cmd, args[0], *file);
  };
  return c;
}

lib::cli::Command* newMetricsSchemaProposeCmd() {
  auto prompt = std::make_shared<std::string>();
  auto* c = new lib::cli::Command("propose <run-id>", "Add an AI metric described in prose");
  c->long_ =
      "Turn a prose description into one AI metric and append it to the run's metrics\n"
      "schema, keeping the existing metrics. The model turns the prompt into a metric\n"
      "descriptor (name, direction, extraction hint); the command fails when it cannot\n"
      "turn the prompt into a metric.";
  c->example =
      "  corvane discovery metrics-schema propose <run-id> \\\n"
      "    --prompt \"How idiomatic the Rust error handling is\"";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVar(prompt.get(), "prompt", "", "What the metric should capture (required)");
  (void)c->MarkFlagRequired("prompt");
  c->run = [prompt](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runMetricsSchemaPropose(cmd, args[0], *prompt);
  };
  return c;
}

lib::cli::Command* newMetricsSchemaRegenerateCmd() {
  auto f = std::make_shared<metricsRegenerateFlags>();
  auto* c = new lib::cli::Command("regenerate <run-id>",
                                  "Rebuild the metrics schema from the run's goal");
  c->long_ =
      "Rebuild the run's metrics schema from its task description.\n\n"
      "--source limits the rebuild to one side: \"agent\" replaces the AI metrics,\n"
      "\"worker\" re-ranks the benchmark metrics from the project's metric catalogue,\n"
      "\"both\" does both. --prompt steers the generation (for example to emphasise\n"
      "memory over latency).";
  c->example =
      "  corvane discovery metrics-schema regenerate <run-id>\n"
      "  corvane discovery metrics-schema regenerate <run-id> --source agent --prompt \"Focus on "
      "readability\"";
  c->args = lib::cli::ExactArgs(1);
  c->Flags().StringVar(&f->source, "source", "",
                       "Side of the schema to rebuild: agent, worker or both (default: both)");
  c->Flags().StringVar(&f->prompt, "prompt", "", "Guidance for the generation");
  c->run = [f](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runMetricsSchemaRegenerate(cmd, args[0], *f);
  };
  return c;
}

}  // namespace

// Reads, decodes and checks a schema file, and returns a list that has at least one descriptor, a
// metricId in each, and an importance that is either empty or one of the known tiers. Reading is
// capped at kMaxInputFileBytes. Checking stops at the first problem, so a file with several
// mistakes reports them one run at a time.
lib::base::Result<std::vector<corvane::MetricDescriptor>> loadMetricsSchema(
    const std::string& path) {
  const std::string text = TRY(Wrapf(lib::sys::ReadRegularFile(path, cliio::kMaxInputFileBytes),
                                     "failed to read metrics schema file: %w"));
  std::vector<corvane::MetricDescriptor> schema;
  if (Status st = decodeSchema(text, schema); !st.ok()) {
    const auto* typeErr = lib::base::As<lib::json::UnmarshalTypeError>(st.error());
    // A number in place of a tier, such as `"importance": 0.5`, is a likely mistake and gets a
    // message that names the tiers. The match is on the exact field name; other decoding errors
    // fall through to the general message with the cause wrapped in it.
    if (typeErr && typeErr->field == "importance") {
      return Errorf(
          "invalid metrics schema: importance is a tier, not a weight - must be one of: %s",
          lib::base::Join(metricImportanceTiers, ", "));
    }
    return Errorf("failed to parse metrics schema JSON: %w", st.error());
  }
  if (schema.empty()) return Errorf("metrics schema is empty");
  for (size_t i = 0; i < schema.size(); ++i) {
    const corvane::MetricDescriptor& d = schema[i];
    // Positions are reported from 1, so a descriptor at index 1 without an ID is named as metric
    // 2. The position is used because there is no ID to quote.
    if (d.MetricID.empty()) {
      return Errorf(
          "invalid metrics schema: metric %d has no metricId - each descriptor is keyed by the "
          "project metric's ID ('discovery metrics <run-id> --output-format json' reports "
          "metricId alongside metricName)",
          i + 1);
    }
    // Importance is optional: an empty one is accepted and passed on as it is, and just a given
    // value is held against the tiers.
    if (!d.Importance.empty()) {
      TRY(Wrapf(validateChoice("importance", d.Importance, metricImportanceTiers),
                "invalid metrics schema: metric %q: %w", d.Name));
    }
  }
  return schema;
}

// Shared ending for commands that change a run. Emit gets the record itself, while the success
// line and the details belong to the text renderer. Both the run and the message are borrowed by
// reference or view, so they have to outlive this call; the callers pass a string literal and the
// run from their own request.
Status emitChangedRun(const corvane::DiscoveryRun& run, std::string_view success) {
  return kit::Emit(run, [&] {
    cliio::PrintSuccess(success);
    cliio::Stdout() << "\n";
    printRunDetails(run);
  });
}

// The parent has no run function of its own; the work is done by the three subcommands added here.
lib::cli::Command* newMetricsSchemaCmd() {
  auto* c = new lib::cli::Command("metrics-schema", "Manage the run's metrics schema");
  c->long_ = "Manage the metrics schema for a discovery run.";
  c->AddCommand(newMetricsSchemaSetCmd());
  c->AddCommand(newMetricsSchemaProposeCmd());
  c->AddCommand(newMetricsSchemaRegenerateCmd());
  return c;
}

}  // namespace commands::discovery
