#pragma once

// What the version commands share among their source files.

#include <optional>
#include <string>

#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::discovery {

// The version, or ErrNotFound when the service answered without one.
lib::base::Result<corvane::DiscoveryVersion> requireVersion(
    lib::base::Result<std::optional<corvane::DiscoveryVersion>> got);
// The version a command is about: "failed to fetch version: ..." when it
// cannot be read.
lib::base::Result<corvane::DiscoveryVersion> fetchVersion(const lib::base::Context& ctx,
                                                          corvane::Strell& strell,
                                                          const std::string& id);
// A Composite score with four decimals, or "-".
std::string compositeScoreText(const std::optional<double>& score);

// `versions score`, added to the versions group.
lib::cli::Command* newVersionsScoreCmd();

}  // namespace commands::discovery
