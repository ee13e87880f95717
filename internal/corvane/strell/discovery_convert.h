#pragma once

// Conversions between the generated records of the code-project service and
// the facade's own records, for discovery runs, versions, experiments,
// metric values and the metric pivot, skills and instructions, platform
// logs, processes and runners. Absent or null members become empty text or
// absent optional values, never an error; members without a place in the
// facade record are dropped. Times are written by serviceSeconds: RFC 3339
// with whole seconds in the service's offset, empty for an absent, null or
// zero time.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/runtime/client.h"
#include "clients/strell/model_agent_instructions_response.h"
#include "clients/strell/model_context_system_size_response.h"
#include "clients/strell/model_discovery_baseline_coverage.h"
#include "clients/strell/model_discovery_baseline_execution.h"
#include "clients/strell/model_discovery_experiment_response.h"
#include "clients/strell/model_discovery_run_response.h"
#include "clients/strell/model_discovery_version_response.h"
#include "clients/strell/model_discovery_version_score_response.h"
#include "clients/strell/model_log_group_response.h"
#include "clients/strell/model_log_services_response.h"
#include "clients/strell/model_metric_descriptor.h"
#include "clients/strell/model_metric_pivot_response.h"
#include "clients/strell/model_metric_response.h"
#include "clients/strell/model_paginated_discovery_experiment_response.h"
#include "clients/strell/model_paginated_discovery_run_response.h"
#include "clients/strell/model_paginated_discovery_version_response.h"
#include "clients/strell/model_paginated_metric_value_response.h"
#include "clients/strell/model_paginated_skill_response.h"
#include "clients/strell/model_platform_logs_response.h"
#include "clients/strell/model_process_status_response.h"
#include "clients/strell/model_runners_list_response.h"
#include "clients/strell/model_skill_response.h"
#include "internal/corvane/convert.h"
#include "internal/corvane/discovery_metrics.h"
#include "internal/corvane/discovery_runs.h"
#include "internal/corvane/discovery_versions.h"
#include "internal/corvane/processes.h"
#include "internal/corvane/skills.h"
#include "internal/corvane/strell/projects_convert.h"  // strellAPI, serviceSeconds
#include "lib/base/fmt.h"

namespace corvane {

// The converted answer of an operation, or its failure wrapped in the
// operation's words ("failed to list skills: %w").
template <class T, class Convert>
auto wrapped(const runtime::Outcome<T>& out, const char* words, Convert&& convert)
    -> lib::base::Result<decltype(convert(out.answer))> {
  if (out.err) return lib::base::Errorf(words, out.err);
  return convert(out.answer);
}

// ---- runs

DiscoveryRun convertDiscoveryRun(const strell::DiscoveryRunResponse& r);
std::optional<DiscoveryRun> convertDiscoveryRun(
    const std::optional<strell::DiscoveryRunResponse>& r);
PaginatedDiscoveryRuns convertDiscoveryRunList(
    const std::optional<strell::PaginatedDiscoveryRunResponse>& page);
std::vector<MetricDescriptor> convertMetricDescriptors(
    const std::optional<std::vector<strell::MetricDescriptor>>& descriptors);
// metricId and source always; importance, description and extractionHint
// when not empty; name, unit and direction are never sent.
std::vector<strell::MetricDescriptor> metricDescriptorsToAPI(
    const std::vector<MetricDescriptor>& schema);
DiscoveryBaselineCoverage convertDiscoveryBaselineCoverage(
    const strell::DiscoveryBaselineCoverage& c);
std::optional<DiscoveryNextSteps> convertNextSteps(const strell::NullableDiscoveryNextSteps& n);
DiscoveryDispatch discoveryBaselineDispatchFrom(
    const std::optional<strell::DiscoveryBaselineExecution>& e);
// The free-form answer of a version execution: its text members of the
// dispatch's names.
DiscoveryDispatch discoveryDispatchFrom(
    const std::optional<std::map<std::string, runtime::JSONValue>>& answer);

// ---- versions and experiments

DiscoveryVersion convertDiscoveryVersion(const strell::DiscoveryVersionResponse& v);
std::optional<DiscoveryVersion> convertDiscoveryVersion(
    const std::optional<strell::DiscoveryVersionResponse>& v);
PaginatedDiscoveryVersions convertDiscoveryVersionList(
    const std::optional<strell::PaginatedDiscoveryVersionResponse>& page);
DiscoveryExperiment convertDiscoveryExperiment(const strell::DiscoveryExperimentResponse& e);
std::optional<DiscoveryExperiment> convertDiscoveryExperiment(
    const std::optional<strell::DiscoveryExperimentResponse>& e);
PaginatedDiscoveryExperiments convertDiscoveryExperimentList(
    const std::optional<strell::PaginatedDiscoveryExperimentResponse>& page);
DiscoveryVersionScoreDispatch convertScoreDispatch(
    const std::optional<strell::DiscoveryVersionScoreResponse>& s);

// ---- metric values and the pivot

PaginatedDiscoveryMetricValues convertDiscoveryMetricValueList(
    const std::optional<strell::PaginatedMetricValueResponse>& page);
MetricLabel metricLabelOf(const strell::MetricResponse& m);
// The version sha of the pivot's baseline; empty without one.
std::string pivotBaselineSha(const std::optional<strell::MetricPivotResponse>& pivot);
// Columns become `metrics`, rows `versions`, each row's cells its compared
// metrics named by the column of the same metric ID.
MetricComparison convertMetricComparison(const std::optional<strell::MetricPivotResponse>& pivot,
                                         const std::string& baselineSha);

// ---- skills, instructions, context usage

AgentSkill convertSkill(const std::optional<strell::SkillResponse>& s);
PaginatedSkills convertSkillList(const std::optional<strell::PaginatedSkillResponse>& page);
AgentInstructions convertAgentInstructions(
    const std::optional<strell::AgentInstructionsResponse>& a);
ContextUsage convertContextUsage(const std::optional<strell::ContextSystemSizeResponse>& c);

// ---- logs, processes, runners

std::vector<LogServiceInfo> convertLogServices(const std::optional<strell::LogServicesResponse>& r);
PlatformLogsPage convertPlatformLogs(const std::optional<strell::PlatformLogsResponse>& r);
ProcessStatus convertProcessStatus(const std::optional<strell::ProcessStatusResponse>& p);
std::vector<LogEntry> logEntriesFromGroup(const std::optional<strell::LogGroupResponse>& g);
std::vector<Runner> convertRunners(const std::optional<strell::RunnersListResponse>& r);

}  // namespace corvane
