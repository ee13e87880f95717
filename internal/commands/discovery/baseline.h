#pragma once

// What the set-up, baseline and metrics-schema commands share: the checks a
// run's baseline already holds and the metrics-schema file.

#include <string>
#include <string_view>
#include <vector>

#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace commands::discovery {

// The validations behind the baseline's readings, in the order its metric
// values name them, then the run's own script check when not among them.
lib::base::Result<std::vector<std::string>> baselineCheckIDs(const lib::base::Context& ctx,
                                                             corvane::Strell& strell,
                                                             const corvane::DiscoveryRun& run);

// Reads a metrics-schema file: a JSON array of metric descriptors, each
// with its metric ID and, when given, an importance tier.
lib::base::Result<std::vector<corvane::MetricDescriptor>> loadMetricsSchema(
    const std::string& path);

// The run a command changed: its JSON document, or the success line and the
// run's details block.
lib::base::Status emitChangedRun(const corvane::DiscoveryRun& run, std::string_view success);

}  // namespace commands::discovery
