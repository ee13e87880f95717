#pragma once

// The constructors of the `maintain` sub-groups and sub-commands, one
// source file per area, and the helpers the areas share; maintain.cpp adds
// the sub-groups in their fixed order.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/text.h"
#include "lib/cli/command.h"

namespace commands::maintain {

// The most rules one scan may be run against.
inline constexpr size_t kMaxScanRules = 20;

// ---- commands

// The sub-groups, each in its area's file with its sub-commands in order.
lib::cli::Command* newIssuesCmd();
lib::cli::Command* newScansCmd();
lib::cli::Command* newSyncsCmd();
lib::cli::Command* newRulesCmd();
lib::cli::Command* newChatCmd();
lib::cli::Command* newIssuesListCmd();
lib::cli::Command* newIssuesGetCmd();
lib::cli::Command* newIssuesConfirmCmd();
lib::cli::Command* newIssuesFalsePositiveCmd();
lib::cli::Command* newIssuesArchiveCmd();
lib::cli::Command* newIssuesUnarchiveCmd();
lib::cli::Command* newIssuesFixCmd();
lib::cli::Command* newIssuesPromptCmd();
lib::cli::Command* newIssuesPublishCmd();
lib::cli::Command* newIssuesPRCmd();
lib::cli::Command* newIssuesFixRunsCmd();
lib::cli::Command* newIssuesTransitionCmd();
lib::cli::Command* newIssuesTransitionsCmd();
lib::cli::Command* newIssuesLocalFixCmd();
lib::cli::Command* newIssuesCancelCmd();
lib::cli::Command* newIssuesEditCmd();
lib::cli::Command* newIssuesResetTriageCmd();
lib::cli::Command* newScansRunCmd();
lib::cli::Command* newScansListCmd();
lib::cli::Command* newScansGetCmd();
lib::cli::Command* newScansCancelCmd();
lib::cli::Command* newSyncsRunCmd();
lib::cli::Command* newSyncsListCmd();
lib::cli::Command* newRulesListCmd();
lib::cli::Command* newRulesCreateCmd();
lib::cli::Command* newRulesUpdateCmd();
lib::cli::Command* newRulesDeleteCmd();
lib::cli::Command* newRulesImportDefaultsCmd();
lib::cli::Command* newRulesDefaultsCmd();
lib::cli::Command* newRulesGetCmd();

// ---- vocabularies, in the order usage texts and refusals list them

extern const std::vector<std::string> boardLanes;
extern const std::vector<std::string> issueSeverities;
extern const std::vector<std::string> issueFixSizes;
extern const std::vector<std::string> fixComplexities;
extern const std::vector<std::string> issuePromptTargets;
extern const std::vector<std::string> scanOrigins;
extern const std::vector<std::string> transitionSources;

// ---- rendering

// ✓ done, ✗ failed, ● in_progress, ○ anything else; styled.
std::string runStatusGlyph(std::string_view status);
// The severity word in the style of its weight.
std::string severityGlyph(std::string_view severity);
// An empty line on standard output, flushed before any later error line.
void blankLine();
// "Page n of m" and the hint to the next page, when there are two pages or more.
void printPageFooter(int64_t page, int64_t totalPages, bool hasNext);
std::string displayOrID(const std::string& displayID, const std::string& id);
// Whether a scan, a sync or a fix attempt has ended.
bool runEnded(std::string_view status);

// One page of a listing, or with --all every page from the first (each
// later one announced), reported as page 1 of 1.
template <class R, class Fetch>
lib::base::Result<R> fetchListing(const kit::PageFlags& p, Fetch&& fetch) {
  if (!p.all) return fetch(int64_t{p.page});
  lib::base::Result<R> all = corvane::FetchAllPages<R>([&](int64_t page) {
    if (page > 1) cliio::Progressf("Fetching page %d...", page);
    return fetch(page);
  });
  if (all.ok()) all->TotalPages = 1;
  return all;
}

// ---- issue references (UUIDs or display IDs such as ISS-143)

// The --project of the single-issue commands; one variable for all of them.
extern std::string issueRefProject;
inline constexpr const char* kIssuesRefUsage =
    "Project the issues belong to (ID or name). Only needed to resolve a display id like ISS-143";
inline constexpr const char* kIssueRefUsage =
    "Project the issue belongs to (ID or name). Only needed to resolve a display id like ISS-143";

// The project the references' display IDs are looked up in: resolved (for
// `access`) only when a reference is a display ID and a project was given;
// else empty.
lib::base::Result<std::string> issueRefProjectID(const lib::base::Context& ctx,
                                                 const corvane::Services& svc,
                                                 kit::ProjectAccess access,
                                                 const std::string& projectRef,
                                                 const std::vector<std::string>& refs);
lib::base::Result<std::string> resolveIssue(const lib::base::Context& ctx,
                                            const corvane::Services& svc, kit::ProjectAccess access,
                                            const std::string& projectRef, const std::string& ref);

struct ResolvedIssues {
  std::vector<std::string> ids;              // without repeats, in order
  std::map<std::string, std::string> typed;  // ID -> the first reference naming it
  // The reference the user typed for the ID, else the ID.
  std::string Name(const std::string& id) const;
};
lib::base::Result<ResolvedIssues> resolveIssueRefsForWriteTyped(
    const lib::base::Context& ctx, const corvane::Services& svc, const std::string& projectRef,
    const std::vector<std::string>& refs);
std::vector<std::string> uniqueIssueIDs(const std::vector<std::string>& ids);

// ---- rules

// One rule of a listing: display ID (or ID), the draft tag when asked, the
// name; the category and tags; the ID under a display ID.
void printRuleLine(const corvane::MaintainRule& r, bool showDraft);
// One rule in full, its markdown indented below.
void printRuleDetails(const corvane::MaintainRule& r);

// ---- scans and syncs

// The last record a wait saw, and why it ended badly.
template <class R>
struct waitedRun {
  std::optional<R> last;
  lib::base::Error err;
};

// Follows a scan or a sync (`what`) on the first page of its listing,
// `list(ctx)`, until it ends; a failed or cancelled end is an error too.
template <class R, class List>
waitedRun<R> waitForRun(const lib::base::Context& ctx, const char* what, const std::string& id,
                        lib::base::Duration timeout, List&& list) {
  cliio::Progressf("Waiting for %s to complete (timeout %s)...", what,
                   lib::base::FormatDuration(timeout));
  waitedRun<R> w;
  w.err = corvane::WaitFor(
              ctx, timeout, std::chrono::seconds(5),
              [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                auto page = TRY(list(c));
                for (const R& r : page.Docs) {
                  if (r.ID != id) continue;
                  w.last = r;
                  return runEnded(r.Status);
                }
                return false;  // not on the first page (yet)
              },
              corvane::WaitTarget{what, id, false})
              .error();
  if (w.err) {
    if (lib::base::Is(w.err, corvane::ErrWaitTimeout) && w.last) {
      w.err = lib::base::Errorf("%w (last seen %s)", w.err, w.last->Status);
    }
    return w;
  }
  if (w.last && (w.last->Status == "failed" || w.last->Status == "cancelled")) {
    w.err = lib::base::Errorf("%s %s", what, w.last->Status);
  }
  return w;
}

// With --wait, follows a started scan or sync (`what`) to its end and leaves
// its last state in `run`. A failed wait shows that state, as the JSON
// document or as "<label> <id>: <error>" with its web page, and is returned.
template <class R, class List>
lib::base::Status followRun(const lib::base::Context& ctx, const kit::WaitFlags& wait,
                            const char* what, const char* label, R& run, const std::string& webURL,
                            List&& list) {
  if (!wait.wait) return lib::base::Ok();
  waitedRun<R> w = waitForRun<R>(ctx, what, run.ID, wait.timeout, list);
  if (w.last) run = *w.last;
  if (!w.err) return lib::base::Ok();
  if (cliio::jsonOutput) {
    TRY(webURL.empty() ? cliio::EmitJSON(run) : cliio::EmitJSONWithWebURL(run, webURL));
  } else {
    cliio::PrintErrorf("%s %s: %s", label, run.ID, w.err.Text());
    cliio::PrintWebURL(webURL);
  }
  return w.err;
}

// A page of scans or syncs: a glyph-and-ID line each with its muted meta(r)
// line (and its creation time), then the page footer; none when it is empty.
template <class Page, class Meta>
void printRunPage(const Page& page, std::string_view none, const std::string& title, Meta&& meta) {
  if (page.Docs.empty()) {
    cliio::PrintMuted(none);
    return;
  }
  cliio::PrintTitle(title);
  std::ostream& out = cliio::Stdout();
  out << "\n";
  for (const auto& r : page.Docs) {
    out << runStatusGlyph(r.Status) << " " << cliio::ValueStyle.Render(cliio::SafeLine(r.ID))
        << "\n";
    out.flush();
    std::string line = meta(r);
    if (!r.CreatedAt.empty()) line += " " + r.CreatedAt;
    cliio::PrintMuted("  " + line);
  }
  out << "\n";
  out.flush();
  printPageFooter(page.Page, page.TotalPages, page.HasNextPage);
}

// A scan's rows, and the hint to its issues once it found some.
void printScan(const corvane::MaintainScan& s);

// ---- shared by the issue commands

// The issue's page in the web interface; empty without a project or address.
std::string issueWebURL(const corvane::Services& svc, const corvane::MaintainIssue& issue);
// A refused discovery fix, with the flag that mends it.
lib::base::Error withDiscoveryFixRemedy(const lib::base::Error& err);

// ---- fixes and their publishing

// The branch-name slug of an issue's name: lower-case ASCII letters and
// digits, every other run of characters one "-"; "issue" when nothing is left.
std::string sanitiseBranchSlug(std::string_view text);
// The pull-request body of an issue's fix: what it fixes, its description
// and location, and the closing line.
std::string buildIssuePRBody(const corvane::MaintainIssue& issue);

// ---- the maintenance chat; tests replace the terminal checks

// Whether the user can be asked: text output and a terminal on stdin.
extern std::function<bool()> canAskUser;
extern std::function<bool()> stdinIsTerminal;
extern std::function<bool()> stdoutIsTerminal;
// How often a turn's events are read; how long, and how often, the chat is
// read for the card a turn stopped on before the feed's card stands.
extern lib::base::Duration chatPollInterval;
extern lib::base::Duration cardSettleGrace;
extern lib::base::Duration cardSettlePoll;

}  // namespace commands::maintain
