// Conversions of discovery, skills, logs, processes and runners records.

#include "internal/corvane/strell/discovery_convert.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "clients/runtime/codec.h"

namespace corvane {

namespace {

// A log time read as text: in `layout` (in UTC when asked) when it reads,
// else as it came, so one odd entry never fails its list.
std::string logTimeText(const std::string& text, std::string_view layout, bool utc) {
  // A text that does not parse is returned unchanged, so callers must not assume the result is in
  // the requested layout.
  lib::base::Result<lib::base::Time> at = runtime::ParseServiceTime(text);
  if (!at) return text;
  // With utc set, 12:00 at +02:00 is written as 10:00Z; without it, the time is formatted as it
  // was parsed.
  return (utc ? at->UTC() : *at).Format(layout);
}

}  // namespace

// ---- runs

std::vector<MetricDescriptor> convertMetricDescriptors(
    const std::optional<std::vector<strell::MetricDescriptor>>& descriptors) {
  std::vector<MetricDescriptor> out;
  // An absent list and an empty one both come out as an empty vector; the difference is not kept.
  if (!descriptors) return out;
  for (const strell::MetricDescriptor& d : *descriptors) {
    MetricDescriptor m;
    m.MetricID = d.MetricId;
    m.Source = d.Source;
    m.Importance = textOf(d.Importance);
    m.Description = textOf(d.Description);
    m.ExtractionHint = textOf(d.ExtractionHint);
    m.HigherIsBetter = valueOf<bool>(d.HigherIsBetter);
    out.push_back(std::move(m));
  }
  return out;
}

// The way back from convertMetricDescriptors. The ID and source are required by the constructor
// function; the optional texts are set only when not empty, so an empty text means "not given" and
// is never set as "".
std::vector<strell::MetricDescriptor> metricDescriptorsToAPI(
    const std::vector<MetricDescriptor>& schema) {
  std::vector<strell::MetricDescriptor> out;
  out.reserve(schema.size());
  for (const MetricDescriptor& d : schema) {
    strell::MetricDescriptor m = strell::NewMetricDescriptor(d.MetricID, d.Source);
    if (!d.Importance.empty()) m.SetImportance(strell::MetricImportance(d.Importance));
    if (!d.Description.empty()) m.SetDescription(d.Description);
    if (!d.ExtractionHint.empty()) m.SetExtractionHint(d.ExtractionHint);
    out.push_back(std::move(m));
  }
  return out;
}

DiscoveryBaselineCoverage convertDiscoveryBaselineCoverage(
    const strell::DiscoveryBaselineCoverage& c) {
  DiscoveryBaselineCoverage out;
  out.Readings = c.Readings;
  out.PendingReadings = c.PendingReadings;
  out.TargetReadings = valueOf<int64_t>(c.TargetReadings);
  out.MissingReadings = c.MissingReadings;
  out.Covered = c.Covered;
  return out;
}

// Keeps two cases apart: null steps give nullopt, while steps without options give a value whose
// Options is empty.
std::optional<DiscoveryNextSteps> convertNextSteps(const strell::NullableDiscoveryNextSteps& n) {
  const strell::DiscoveryNextSteps* steps = n.Get();
  if (!steps) return std::nullopt;
  DiscoveryNextSteps out;
  if (steps->Options) {
    for (const strell::OptionsInner& option : *steps->Options) {
      // An option of a kind this client does not know encodes to nothing: null.
      lib::base::Result<std::string> text = option.MarshalJSON();
      // A failed option is still pushed, so the list keeps the length and order of the service's
      // list. If the second of three fails, the third stays at index 2 instead of moving to 1.
      out.Options.push_back(cliio::RawJSON{text ? *text : std::string()});
    }
  }
  out.Selected = valueOf<int64_t>(steps->Selected);
  return out;
}

DiscoveryRun convertDiscoveryRun(const strell::DiscoveryRunResponse& r) {
  DiscoveryRun out;
  out.ID = r.Id;
  out.ProjectID = r.ProjectId;
  out.UserID = r.UserId;
  // Enums are stored as their text, so the client's record does not depend on the generated enum
  // types.
  out.Status = r.Status.String();
  out.DisplayStatus = textOf(r.DisplayStatus);
  out.TaskDescription = r.TaskDescription;
  out.TargetFiles = listOf(r.TargetFiles);
  out.NumVersions = r.NumVersions;
  out.CompileCommand = textOf(r.CompileCommand);
  out.UnitTestCommand = textOf(r.UnitTestCommand);
  out.BenchmarkCommand = textOf(r.BenchmarkCommand);
  out.ExecutionMode = textOf(r.ExecutionMode);
  out.EvaluationMode = textOf(r.EvaluationMode);
  out.EvaluationRepetitions = valueOf<int64_t>(r.EvaluationRepetitions);
  out.MaxRepetitions = valueOf<int64_t>(r.MaxRepetitions);
  out.StabilityTargetPct = valueOf<double>(r.StabilityTargetPct);
  out.SetupStep = textOf(r.SetupStep);
  out.RunnerName = textOf(r.RunnerName);
  out.RunnerUserID = textOf(r.RunnerUserId);
  out.ModelID = textOf(r.ModelId);
  out.ReviewModels = listOf(r.ReviewModels);
  out.UseLlmMetrics = r.UseLlmMetrics;
  out.ScriptID = textOf(r.ScriptId);
  out.SourceBranch = textOf(r.SourceBranch);
  out.SourceChangesetID = textOf(r.SourceChangesetId);
  out.SourceChangesetSha = textOf(r.SourceChangesetSha);
  out.RunningContext = textOf(r.RunningContext);
  out.AgentRunID = textOf(r.AgentRunId);
  out.ChatID = textOf(r.ChatId);
  out.BaselineGroupID = textOf(r.BaselineGroupId);
  out.BaselineChangesetID = textOf(r.BaselineChangesetId);
  out.BaselineVersionSha = textOf(r.BaselineVersionSha);
  out.BaselineValidationID = textOf(r.BaselineValidationId);
  // Get returns a pointer that is null when the service sent no value; the field of out then keeps
  // its default.
  if (const strell::DiscoveryBaselineCoverage* c = r.BaselineCoverage.Get()) {
    out.BaselineCoverage = convertDiscoveryBaselineCoverage(*c);
  }
  if (const strell::DiscoveryBaselineSource* s = r.BaselineReusedFrom.Get()) {
    // Filled by position, so the order must match the fields of DiscoveryBaselineSource. Most of
    // them are texts, and a swapped pair would still compile.
    out.BaselineReusedFrom = DiscoveryBaselineSource{
        s->ValidationId, s->ChangesetId, textOf(s->ChangesetName), s->VersionSha, s->Status};
  }
  out.Mode = textOf(r.Mode);
  out.VersionCount = valueOf<int64_t>(r.VersionCount);
  out.ExperimentCount = valueOf<int64_t>(r.ExperimentCount);
  out.MetricsSchema = convertMetricDescriptors(r.MetricsSchema);
  out.NextSteps = convertNextSteps(r.NextSteps);
  out.CreatedAt = serviceSeconds(r.CreatedAt);
  out.UpdatedAt = serviceSeconds(r.UpdatedAt);
  return out;
}

std::optional<DiscoveryRun> convertDiscoveryRun(
    const std::optional<strell::DiscoveryRunResponse>& r) {
  if (!r) return std::nullopt;
  // The dereferenced value is the plain record, so this picks the overload above and does not call
  // itself.
  return convertDiscoveryRun(*r);
}

PaginatedDiscoveryRuns convertDiscoveryRunList(
    const std::optional<strell::PaginatedDiscoveryRunResponse>& page) {
  // The lambda is needed because convertDiscoveryRun is overloaded: its bare name would not tell
  // the template which one to take.
  return convertPage<DiscoveryPage<DiscoveryRun>>(
      page, [](const strell::DiscoveryRunResponse& r) { return convertDiscoveryRun(r); });
}

DiscoveryDispatch discoveryBaselineDispatchFrom(
    const std::optional<strell::DiscoveryBaselineExecution>& e) {
  DiscoveryDispatch out;
  // Without an answer, the dispatch keeps its defaults and has an empty ProcessID.
  if (!e) return out;
  out.RunID = e->RunId;
  // Has to be set before Dispatched, which is worked out from it: a false flag with process "p1"
  // still gives true.
  out.ProcessID = textOf(e->ProcessId);
  out.ValidationID = textOf(e->ValidationId);
  out.ObservationGroupID = textOf(e->ObservationGroupId);
  // A process that came back was dispatched, whatever the flag says.
  out.Dispatched = e->Dispatched || !out.ProcessID.empty();
  if (const strell::DiscoveryBaselineCoverage* c = e->BaselineCoverage.Get()) {
    out.BaselineCoverage = convertDiscoveryBaselineCoverage(*c);
  }
  return out;
}

// The answer is a loose JSON map and not a typed record, so each member is looked up by its key
// and checked. Fields of DiscoveryDispatch that are not read here keep their defaults.
DiscoveryDispatch discoveryDispatchFrom(
    const std::optional<std::map<std::string, runtime::JSONValue>>& answer) {
  DiscoveryDispatch out;
  if (!answer) return out;
  // A missing key and a value that is not a string both give an empty text: "processId": 12 is
  // read as no process ID. The type check comes first because get would throw on another type.
  auto text = [&](const char* key) -> std::string {
    auto it = answer->find(key);
    if (it == answer->end() || !it->second.Json().is_string()) return {};
    return it->second.Json().get<std::string>();
  };
  out.ProcessID = text("processId");
  out.RunID = text("runId");
  out.VersionID = text("versionId");
  out.ValidationID = text("validationId");
  out.TaskName = text("taskName");
  return out;
}

// ---- versions and experiments

DiscoveryVersion convertDiscoveryVersion(const strell::DiscoveryVersionResponse& v) {
  DiscoveryVersion out;
  out.ID = v.Id;
  out.DiscoveryRunID = v.DiscoveryRunId;
  out.VersionNumber = v.VersionNumber;
  out.Lifecycle = v.Lifecycle.String();
  out.ExecutionStatus = v.ExecutionStatus.String();
  out.DisplayStatus = textOf(v.DisplayStatus);
  out.FitnessScore = valueOf<double>(v.FitnessScore);
  out.ProcessID = textOf(v.ProcessId);
  out.LlmRationale = textOf(v.LlmRationale);
  out.FailureReason = textOf(v.FailureReason);
  out.ScoreState = textOf(v.ScoreState);
  out.ChangesetID = textOf(v.ChangesetId);
  out.VersionSha = textOf(v.VersionSha);
  out.ValidationID = textOf(v.ValidationId);
  out.ObservationGroupID = textOf(v.ObservationGroupId);
  out.ExperimentID = v.ExperimentId;
  out.CreatedBy = textOf(v.CreatedBy);
  if (v.MetricValues) {
    // Only numbers: a judge's text or null is no value.
    for (const auto& [id, value] : *v.MetricValues) {
      // Integers count as numbers and are widened, so 3 becomes 3.0; true is a boolean and is
      // skipped. A skipped metric gets no entry at all, so look values up with find and do not
      // read a missing one as zero.
      if (value.Json().is_number()) out.MetricValues[id] = value.Json().get<double>();
    }
  }
  out.TotalAdditions = valueOf<int64_t>(v.TotalAdditions);
  out.TotalDeletions = valueOf<int64_t>(v.TotalDeletions);
  out.FilesAdded = valueOf<int64_t>(v.FilesAdded);
  out.FilesModified = valueOf<int64_t>(v.FilesModified);
  out.FilesDeleted = valueOf<int64_t>(v.FilesDeleted);
  out.CreatedAt = serviceSeconds(v.CreatedAt);
  return out;
}

std::optional<DiscoveryVersion> convertDiscoveryVersion(
    const std::optional<strell::DiscoveryVersionResponse>& v) {
  if (!v) return std::nullopt;
  // Resolves to the record overload above, as with runs.
  return convertDiscoveryVersion(*v);
}

PaginatedDiscoveryVersions convertDiscoveryVersionList(
    const std::optional<strell::PaginatedDiscoveryVersionResponse>& page) {
  // Wrapped in a lambda for the same overload reason as the run list.
  return convertPage<DiscoveryPage<DiscoveryVersion>>(
      page, [](const strell::DiscoveryVersionResponse& v) { return convertDiscoveryVersion(v); });
}

DiscoveryExperiment convertDiscoveryExperiment(const strell::DiscoveryExperimentResponse& e) {
  DiscoveryExperiment out;
  out.ID = e.Id;
  out.DiscoveryRunID = e.DiscoveryRunId;
  out.Number = e.Number;
  out.DisplayID = e.DisplayId;
  out.Title = e.Title;
  out.Hypothesis = e.Hypothesis;
  out.Status = e.Status.String();
  out.Conclusion = textOf(e.Conclusion);
  out.Results = textOf(e.Results);
  out.ParentExperimentIDs = listOf(e.ParentExperimentIds);
  out.MetricFocus = listOf(e.MetricFocus);
  out.Confidence = valueOf<double>(e.Confidence);
  if (e.ReviewNotes) {
    for (const strell::ExperimentReviewNote& n : *e.ReviewNotes) {
      // Model, confidence and critique go in by position, in the order of the fields of
      // ExperimentReviewNote.
      out.ReviewNotes.push_back(
          ExperimentReviewNote{n.Model, valueOf<double>(n.Confidence), textOf(n.Critique)});
    }
  }
  out.CreatedBy = textOf(e.CreatedBy);
  out.VersionCount = valueOf<int64_t>(e.VersionCount);
  out.CreatedAt = serviceSeconds(e.CreatedAt);
  out.UpdatedAt = serviceSeconds(e.UpdatedAt);
  return out;
}

std::optional<DiscoveryExperiment> convertDiscoveryExperiment(
    const std::optional<strell::DiscoveryExperimentResponse>& e) {
  if (!e) return std::nullopt;
  return convertDiscoveryExperiment(*e);
}

PaginatedDiscoveryExperiments convertDiscoveryExperimentList(
    const std::optional<strell::PaginatedDiscoveryExperimentResponse>& page) {
  return convertPage<DiscoveryPage<DiscoveryExperiment>>(
      page,
      [](const strell::DiscoveryExperimentResponse& e) { return convertDiscoveryExperiment(e); });
}

DiscoveryVersionScoreDispatch convertScoreDispatch(
    const std::optional<strell::DiscoveryVersionScoreResponse>& s) {
  // No answer gives a dispatch with default fields. Otherwise run, version and agent run are
  // filled by position, so keep this order.
  if (!s) return {};
  return DiscoveryVersionScoreDispatch{s->DiscoveryRunId, s->VersionId, s->AgentRunId};
}

// ---- metric values and the pivot

PaginatedDiscoveryMetricValues convertDiscoveryMetricValueList(
    const std::optional<strell::PaginatedMetricValueResponse>& page) {
  // Flattens each record: the group and validation IDs sit in the nested Observation and are
  // lifted next to the value.
  return convertPage<DiscoveryPage<DiscoveryMetricValue>>(
      page, [](const strell::MetricValueResponse& v) {
        DiscoveryMetricValue out;
        out.ID = v.Id;
        out.MetricID = v.MetricId;
        out.ObservationID = v.ObservationId;
        out.ObservationGroupID = v.Observation.GroupId;
        out.ValidationID = textOf(v.Observation.ValidationId);
        out.Value = v.Value;
        out.CreatedAt = serviceSeconds(v.CreatedAt);
        return out;
      });
}

MetricLabel metricLabelOf(const strell::MetricResponse& m) {
  return MetricLabel{m.Name, textOf(m.DisplayName), textOf(m.Unit)};
}

// Empty in two cases: there is no pivot, or the pivot names no baseline.
std::string pivotBaselineSha(const std::optional<strell::MetricPivotResponse>& pivot) {
  if (!pivot) return {};
  const strell::MetricPivotBaseline* b = pivot->Baseline.Get();
  return b ? textOf(b->VersionSha) : std::string();
}

// Takes the baseline SHA from the caller and does not read the pivot's own baseline, which
// pivotBaselineSha extracts. The columns are handled first, then one ComparedVersion is built per
// row and one ComparedMetric per cell.
MetricComparison convertMetricComparison(const std::optional<strell::MetricPivotResponse>& pivot,
                                         const std::string& baselineSha) {
  MetricComparison out;
  // Set before the early return, so the SHA is kept even when no pivot came back.
  out.BaselineSha = baselineSha;
  if (!pivot) return out;
  // Cells reach their metric's name only through the columns.
  std::map<std::string, std::string> names;
  if (pivot->Metrics) {
    for (const strell::MetricPivotColumn& c : *pivot->Metrics) {
      // If two columns share an ID, the later name wins for the cells, while both columns stay in
      // out.Metrics.
      names[c.MetricId] = c.Name;
      out.Metrics.push_back(ComparisonMetric{c.MetricId, c.Name, textOf(c.Unit),
                                             c.Aggregator.String(), c.HigherIsBetter});
    }
  }
  // A pivot with columns but no rows still returns its metrics, with no versions.
  if (!pivot->Rows) return out;
  for (const strell::MetricPivotRow& row : *pivot->Rows) {
    ComparedVersion v;
    v.Sha = textOf(row.VersionSha);
    // A row that does not say whether it is the baseline counts as not being it.
    v.IsBaseline = row.IsBaseline.value_or(false);
    v.RunnerNames = listOf(row.RunnerNames);
    v.GroupIDs = listOf(row.GroupIds);
    v.VersionNumber = valueOf<int64_t>(row.VersionNumber);
    v.FitnessScore = valueOf<double>(row.FitnessScore);
    if (const strell::MetricPivotOverallVerdict* o = row.OverallVerdict.Get()) {
      // Verdict, lower bound, upper bound and provisional flag go in by position; the two bounds
      // have the same type, so their order matters.
      v.Verdict = OverallVerdict{o->Verdict.String(), valueOf<double>(o->CiLo),
                                 valueOf<double>(o->CiHi), o->Provisional};
    }
    if (row.Cells) {
      for (const strell::MetricPivotCell& cell : *row.Cells) {
        ComparedMetric m;
        m.MetricID = cell.MetricId;
        // A cell whose metric has no column keeps an empty name but is not dropped. With a column
        // only for "m1", a cell for "m2" comes out with its ID and values alone. Using find avoids
        // adding an entry for the unknown ID.
        if (auto it = names.find(cell.MetricId); it != names.end()) m.Name = it->second;
        m.Value = cell.Value;
        // Readings comes from the cell's Count and is separate from ObservationCount below; do not
        // take one for the other.
        m.Readings = cell.Count;
        m.Aggregator = cell.Aggregator.String();
        m.Mean = cell.Mean;
        m.Min = cell.Min;
        m.Max = cell.Max;
        m.ObservationCount = cell.ObservationCount;
        m.Std = valueOf<double>(cell.Std);
        m.Ste = valueOf<double>(cell.Ste);
        m.GroupIDs = listOf(cell.GroupIds);
        m.ImprovementPct = valueOf<double>(cell.ImprovementPct);
        m.ImprovementLowPct = valueOf<double>(cell.ImprovementCiLo);
        m.ImprovementHighPct = valueOf<double>(cell.ImprovementCiHi);
        // Without a verdict the text keeps its default, so no judgement is made up for the cell.
        if (const auto* verdict = cell.Verdict.Get()) m.Verdict = verdict->String();
        m.RecommendedReadings = valueOf<int64_t>(cell.RecommendedReadings);
        if (const auto* reason = cell.RecommendedReadingsReason.Get()) {
          m.RecommendedReadingsReason = reason->String();
        }
        m.SpreadPct = valueOf<double>(cell.SpreadPct);
        m.ReferenceReadings = valueOf<int64_t>(cell.ReferenceReadings);
        v.Metrics.push_back(std::move(m));
      }
    }
    out.Versions.push_back(std::move(v));
  }
  return out;
}

// ---- skills, instructions, context usage

AgentSkill convertSkill(const std::optional<strell::SkillResponse>& s) {
  AgentSkill out;
  // No answer gives a default skill with an empty ID, not an error, so a caller that must tell the
  // two apart has to check.
  if (!s) return out;
  out.ID = s->Id;
  out.Name = s->Name;
  out.File = s->File;
  out.Description = textOf(s->Description);
  out.Body = s->Body;
  out.Enabled = s->Enabled;
  out.Source = s->Source.String();
  out.AgentRunID = textOf(s->AgentRunId);
  out.DescriptorTokens = s->DescriptorTokens;
  out.BodyTokens = s->BodyTokens;
  out.CreatedAt = serviceSeconds(s->CreatedAt);
  out.UpdatedAt = serviceSeconds(s->UpdatedAt);
  return out;
}

PaginatedSkills convertSkillList(const std::optional<strell::PaginatedSkillResponse>& page) {
  // convertSkill takes an optional, so each record is wrapped in a temporary one that holds a
  // copy; inside this lambda the optional always has a value.
  return convertPage<PaginatedSkills>(
      page, [](const strell::SkillResponse& s) { return convertSkill(s); });
}

AgentInstructions convertAgentInstructions(
    const std::optional<strell::AgentInstructionsResponse>& a) {
  AgentInstructions out;
  // Without an answer the body is empty and the other fields keep their defaults.
  if (!a) return out;
  out.Body = a->Body;
  out.Enabled = a->Enabled;
  out.CharCount = a->CharCount;
  out.EstimatedTokens = a->EstimatedTokens;
  out.CreatedAt = serviceSeconds(a->CreatedAt);
  out.UpdatedAt = serviceSeconds(a->UpdatedAt);
  return out;
}

ContextUsage convertContextUsage(const std::optional<strell::ContextSystemSizeResponse>& c) {
  if (!c) return {};
  // Filled by position: tokens, characters, skills, limit, proportion. Reordering the fields of
  // ContextUsage would shift the numbers without an error where the types agree.
  return ContextUsage{c->EstimatedTokens, c->CharCount, c->SkillCount, c->TokenLimit,
                      c->ProportionUsed};
}

// ---- logs, processes, runners

std::vector<LogServiceInfo> convertLogServices(
    const std::optional<strell::LogServicesResponse>& r) {
  std::vector<LogServiceInfo> out;
  // A missing answer and an answer without a list both give an empty result.
  if (!r || !r->Services) return out;
  for (const strell::LogServiceEntry& s : *r->Services) {
    out.push_back(LogServiceInfo{s.Id, s.Name, textOf(s.Description)});
  }
  return out;
}

PlatformLogsPage convertPlatformLogs(const std::optional<strell::PlatformLogsResponse>& r) {
  PlatformLogsPage out;
  if (!r) return out;
  // Copied from the answer and not counted from the entries, so it is set even when the entry list
  // is absent.
  out.Count = r->Count;
  out.NextCursor = textOf(r->NextCursor);
  if (r->Entries) {
    for (const strell::PlatformLogEntry& e : *r->Entries) {
      // Platform log times are put in UTC and keep fractions of a second, so entries within the
      // same second can still be told apart.
      out.Entries.push_back(PlatformLogEntry{
          logTimeText(e.Timestamp, lib::base::kRFC3339Nano, true), textOf(e.Level), e.Line});
    }
  }
  return out;
}

ProcessStatus convertProcessStatus(const std::optional<strell::ProcessStatusResponse>& p) {
  ProcessStatus out;
  if (!p) return out;
  out.ID = p->Id;
  out.Status = textOf(p->Status);
  out.TaskType = p->Type;
  out.Executor = textOf(p->Executor);
  out.Progress = p->Progress;
  if (p->ProgressDetails) {
    for (const auto& [key, value] : *p->ProgressDetails) {
      lib::base::Result<std::string> text = value.MarshalJSON();
      // A value that cannot be encoded becomes the JSON text null, so its key stays visible and
      // the raw text remains valid JSON.
      out.ProgressDetails[key] = cliio::RawJSON{text ? *text : std::string("null")};
    }
  }
  out.LogID = textOf(p->LogId);
  return out;
}

std::vector<LogEntry> logEntriesFromGroup(const std::optional<strell::LogGroupResponse>& g) {
  std::vector<LogEntry> out;
  if (!g || !g->Logs) return out;
  for (const strell::LogEntryBaseRequestResponse& e : *g->Logs) {
    // Unlike platform logs, these times are not moved to UTC and are written to the whole second.
    out.push_back(
        LogEntry{logTimeText(e.Timestamp, lib::base::kRFC3339, false), e.Level, e.Message});
  }
  return out;
}

std::vector<Runner> convertRunners(const std::optional<strell::RunnersListResponse>& r) {
  std::vector<Runner> out;
  if (!r || !r->Runners) return out;
  for (const strell::RunnerInfo& info : *r->Runners) {
    // NumOnline comes before NumRegistered; both are filled by position, so keep the order in step
    // with the fields of Runner.
    out.push_back(Runner{info.Name, textOf(info.UserId), info.Status.String(), info.NumOnline,
                         info.NumRegistered});
  }
  return out;
}

}  // namespace corvane
