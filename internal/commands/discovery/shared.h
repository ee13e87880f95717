#pragma once

// What the discovery commands share: the run's details block, the status
// glyphs, paging lines, runner checks, the evaluation flags of the execution
// commands, the checks of run settings, the module's tables, the baseline's
// checks and the metrics-schema file, and the reads of a version.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace commands::discovery {

// ---- tables (exact, case-sensitive comparisons)

extern const std::vector<std::string> runFinishedStatuses;
extern const std::vector<std::string> discoveryRunFinishedStatuses;
extern const std::vector<std::string> experimentStatuses;
extern const std::vector<std::string> experimentVerdictStatuses;
extern const std::vector<std::string> experimentConclusions;
extern const std::vector<std::string> experimentCreateStatuses;
extern const std::vector<std::string> experimentCreators;
extern const std::vector<std::string> experimentAgentOwnedStatuses;
extern const std::vector<std::string> experimentFinishedStatuses;
// Target status -> the statuses a user may move an experiment from.
extern const std::map<std::string, std::vector<std::string>> experimentStatusMovesFrom;
extern const std::vector<std::string> metricImportanceTiers;

bool contains(const std::vector<std::string>& list, std::string_view s);

// ---- small helpers

// The record (a run, a version, an experiment), or ErrNotFound when the
// service answered without one.
template <class T>
lib::base::Result<T> requireFound(lib::base::Result<std::optional<T>> got) {
  if (!got.ok()) return got.error();
  if (!*got) return corvane::ErrNotFound;
  return std::move(**got);
}
// The run a command is about: "failed to fetch discovery run: ..." when it
// cannot be read.
lib::base::Result<corvane::DiscoveryRun> fetchRun(const lib::base::Context& ctx,
                                                  corvane::Strell& strell, const std::string& id);

// The value when the flag was given on the command line.
std::optional<double> optFloat(lib::cli::Command& cmd, std::string_view flag, double value);
// One styled glyph for a status.
std::string statusIndicator(std::string_view status);
void printPagination(int64_t page, int64_t totalPages, bool hasNextPage);
// An unknown runner fails; an offline one or an unreadable list only warns.
lib::base::Status checkRunnerName(lib::cli::Command& cmd, corvane::Strell& strell,
                                  const std::string& name, const std::string& offlineAdvice);
std::string baselineCoverageSummary(const corvane::DiscoveryBaselineCoverage& c);
void printBaselineProvenance(const corvane::DiscoveryRun& run);
std::string benchmarkRunsSummary(const corvane::DiscoveryRun& run);
// The details block of one run; names maps metric IDs to display names.
void printRunDetailsNotes(const corvane::DiscoveryRun& run, bool fullNotes,
                          const std::map<std::string, std::string>* names);
void printRunDetails(const corvane::DiscoveryRun& run);
// The run's page in the web interface, or empty.
std::string runPage(const config::Config* cfg, const corvane::DiscoveryRun& run);
bool isFinishedRunStatus(std::string_view status);
std::string intOrDash(std::optional<int64_t> v);
// Why a comparison of the run is empty, counting its readings when they can be read.
std::string emptyComparisonNote(const lib::base::Context& ctx, corvane::Strell& strell,
                                const corvane::DiscoveryRun& run);

// ---- checks of run settings

lib::base::Status validExecutionMode(std::string_view mode);
lib::base::Status validSetupStep(std::string_view step);
lib::base::Status validBudget(lib::cli::Command& cmd, std::string_view flag, int64_t value,
                              int64_t min, int64_t max);

// ---- the evaluation flags of the execution commands

struct evalFlags {
  std::string mode;
  int64_t runs = 0;
  int64_t maxRuns = 0;
};

void registerExecuteEvalFlags(lib::cli::Command& cmd, std::string* mode, int64_t* runs,
                              int64_t* maxRuns);
bool executeEvalFlagsChanged(lib::cli::Command& cmd);
lib::base::Result<evalFlags> parseExecuteEval(lib::cli::Command& cmd, const std::string& mode,
                                              int64_t runs, int64_t maxRuns);
lib::base::Status persistExecuteEval(const lib::base::Context& ctx, corvane::Strell& strell,
                                     const std::string& runID, lib::cli::Command& cmd,
                                     const std::string& mode, int64_t runs, int64_t maxRuns);

// ---- experiment status guards

// A verdict is settled: only the same verdict may be written again.
lib::base::Status refuseFinishedStatusWrite(std::string_view current, std::string_view next);

// ---- flag values

// "invalid %s %q - must be one of: %s" unless value is one of allowed; the
// caller decides whether an empty value is tested at all.
lib::base::Status validateChoice(std::string_view flag, std::string_view value,
                                 const std::vector<std::string>& allowed);

// ---- code attached to a run by hand

// The changeset and commit a command sends, and those already stored on the
// record it changes.
struct attachment {
  std::string changesetID;
  std::string versionSha;
  std::string inherited;
  std::string inheritedSha;
};

// Refuses code that is not the run's own: a changeset of another project, a
// commit too short to name one or not on its changeset. Reads nothing when
// neither a changeset nor a commit is sent.
lib::base::Status attachmentIsTheRunsOwn(const lib::base::Context& ctx, corvane::Strell& strell,
                                         const std::string& runID, const attachment& code);
// The same for a baseline, against the run's stored baseline code.
lib::base::Status baselineAttachmentIsTheRunsOwn(const lib::base::Context& ctx,
                                                 corvane::Strell& strell, const std::string& runID,
                                                 const std::string& changesetID,
                                                 const std::string& commit);
// Whether given names the commit known (an abbreviation matches its full name).
bool sameCommit(std::string_view known, std::string_view given);

// ---- the baseline and the metrics schema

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

// ---- versions

// The version a command is about: "failed to fetch version: ..." when it
// cannot be read.
lib::base::Result<corvane::DiscoveryVersion> fetchVersion(const lib::base::Context& ctx,
                                                          corvane::Strell& strell,
                                                          const std::string& id);
// A Composite score with four decimals, or "-".
std::string compositeScoreText(const std::optional<double>& score);

// ---- the run's agent chat

lib::base::Result<std::string> discoveryRunChatID(const corvane::DiscoveryRun& run,
                                                  std::string_view action);
// A response chat absent (null) or naming no agent run.
lib::base::Error errNoServingRun(const std::string& runID, const corvane::Chat* chat);

}  // namespace commands::discovery
