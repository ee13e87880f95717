#pragma once

// The build values: version, build time and git commit.

namespace commands {
// Fixed when the program is built.
extern const char* const Version;    // e.g. dev-20261215-033000-abc1234
extern const char* const BuildTime;  // YYYY-MM-DD_hh:mm:ss
extern const char* const GitCommit;  // short hash, "unknown" outside a checkout
}  // namespace commands
