// `logs <service-id>`: pages through a platform service's logs, or follows
// them live with --follow.

#include "internal/commands/logs/logs.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "internal/cliio/cliio.h"
#include "internal/commands/logs/commands.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/services.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace commands::logs {

lib::base::Duration followInterval = std::chrono::seconds(2);

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Time;

std::string logsLevel, logsSearch, logsStart, logsEnd, logsCursor;
lib::base::Duration logsSince{};
int logsLimit = 100;
bool logsAll = false, logsFollow = false;

// One entry with its parsed time (the zero time when it does not parse).
struct timed {
  corvane::PlatformLogEntry entry;
  Time at;
};

// Prints the entries oldest first (equal times keep the service's order)
// and returns the newest time printed.
Time printChronological(const std::vector<corvane::PlatformLogEntry>& entries) {
  std::vector<timed> all;
  all.reserve(entries.size());
  for (const auto& e : entries) {
    auto t = lib::base::ParseRFC3339(e.Timestamp);
    all.push_back({e, t.ok() ? *t : Time()});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const timed& a, const timed& b) { return a.at.Before(b.at); });
  std::ostream& out = cliio::Stdout();
  Time newest;
  for (const timed& t : all) {
    // In capitals once safe: the controls dropped and the key masked, so
    // that neither a control inside the key nor the capitals hide it.
    std::string level =
        t.entry.Level.empty() ? "-" : lib::base::MaskAndUpper(cliio::SafeLine(t.entry.Level));
    std::string line = lib::base::TrimRight(t.entry.Line, "\r\n");
    out << cliio::MutedStyle.Render(cliio::SafeLine(t.entry.Timestamp))
        << Sprintf("  %-8s %s", level, cliio::SafeText(line)) << "\n";
    if (t.at.After(newest)) newest = t.at;
  }
  out.flush();
  return newest;
}

// What tells log lines apart when a page repeats the one before.
std::vector<std::string> lineKeys(const std::vector<corvane::PlatformLogEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(e.Timestamp + '\n' + e.Level + '\n' + e.Line);
  return keys;
}

// Polls for lines newer than the last one printed until the context ends
// (an interrupt: the follow ends without an error) or a request fails.
Status follow(const lib::base::Context& ctx, corvane::Strell& strell,
              const corvane::PlatformLogsParams& first, Time lastSeen) {
  corvane::PlatformLogsParams p;
  p.Service = first.Service;
  p.Level = first.Level;
  p.Search = first.Search;
  p.Limit = first.Limit;
  p.Direction = "forward";
  // Stopping is how a follow ends: an interrupt while waiting or during a
  // poll is not a failure.
  auto wait = [&]() -> bool { return lib::base::GetClock().Sleep(ctx, followInterval).ok(); };
  for (;;) {
    if (!wait()) return lib::base::Ok();
    p.Start = lastSeen;
    p.Cursor.clear();
    corvane::PageWalk walk("log lines");
    for (;;) {
      auto page = strell.GetPlatformLogs(ctx, p);
      if (!page.ok()) {
        if (ctx.Err()) return lib::base::Ok();
        return humanizeLogsErr(page.error());
      }
      std::vector<corvane::PlatformLogEntry> fresh;
      for (const auto& e : page->Entries) {
        auto t = lib::base::ParseRFC3339(e.Timestamp);
        if (t.ok() && t->After(lastSeen)) fresh.push_back(e);
      }
      Time newest = printChronological(fresh);
      if (newest.After(lastSeen)) lastSeen = newest;
      // A page that brings nothing ends the walk as well and the loop
      // goes back to waiting; the walk's guard stops one without end.
      if (page->NextCursor.empty() || page->Entries.empty()) break;
      TRY(walk.Page(0, page->NextCursor, lineKeys(page->Entries)));
      p.Cursor = page->NextCursor;
      // The next page waits its turn like every poll.
      if (!wait()) return lib::base::Ok();
    }
  }
}

Status runLogs(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  if (logsFollow && cliio::jsonOutput) {
    return Errorf("--follow requires text output; in JSON mode paginate with --cursor instead");
  }
  corvane::PlatformLogsParams p;
  p.Service = args[0];
  p.Level = logsLevel;
  p.Search = logsSearch;
  p.Limit = logsLimit;
  p.Cursor = logsCursor;
  if (logsSince > lib::base::Duration::zero()) p.Start = lib::base::Now().Add(-logsSince);
  if (!logsStart.empty()) p.Start = TRY(parseRFC3339(logsStart, "--start"));
  if (!logsEnd.empty()) p.End = TRY(parseRFC3339(logsEnd, "--end"));

  cliio::Progressf("Fetching %s logs...", p.Service);
  auto got = svc->Strell->GetPlatformLogs(ctx, p);
  if (!got.ok()) return humanizeLogsErr(got.error());
  corvane::PlatformLogsPage page = std::move(*got);
  if (logsAll) {
    // Like every --all walk, this one stops at a page that brings nothing
    // (the merged page then reports no next cursor). Each page is counted
    // with the cursor it hands out, so a cursor that comes again, repeated
    // lines or a walk past the caps stop it with an error.
    corvane::PlatformLogsParams next = p;
    corvane::PageWalk walk("log lines");
    TRY(walk.Page(0, page.NextCursor, lineKeys(page.Entries)));
    bool brought = !page.Entries.empty();
    while (brought && !page.NextCursor.empty()) {
      next.Cursor = page.NextCursor;
      auto more = svc->Strell->GetPlatformLogs(ctx, next);
      if (!more.ok()) return humanizeLogsErr(more.error());
      brought = !more->Entries.empty();
      if (brought) TRY(walk.Page(0, more->NextCursor, lineKeys(more->Entries)));
      for (auto& e : more->Entries) page.Entries.push_back(std::move(e));
      page.Count += more->Count;
      page.NextCursor = more->NextCursor;
    }
    if (!brought) page.NextCursor.clear();
  }

  if (cliio::jsonOutput) return cliio::EmitJSON(page);
  if (page.Entries.empty() && !logsFollow) {
    cliio::PrintMuted("No log lines in this window.");
    return lib::base::Ok();
  }
  Time newest = printChronological(page.Entries);
  if (!logsFollow) {
    if (!page.NextCursor.empty()) {
      cliio::Stdout() << "\n";
      cliio::PrintMuted(Sprintf("More lines available: --cursor %s (or --all)",
                                cliio::SafeLine(page.NextCursor)));
    }
    return lib::base::Ok();
  }

  cliio::Progressf("Following %s logs (Ctrl-C to stop)...", p.Service);
  Time lastSeen = newest;
  if (lastSeen.IsZero()) lastSeen = p.Start;
  if (lastSeen.IsZero()) lastSeen = lib::base::Now().Add(-std::chrono::hours(1));
  return follow(ctx, *svc->Strell, p, lastSeen);
}

const char* const kLogsLong =
    R"(Browse the logs of the platform's own services: its APIs, its workers, and
infrastructure such as postgres or kafka. The logs are restricted to admin
users; everyone else gets a permission error.

By default the window is the last hour, newest first. Text output prints the
lines in chronological order; JSON output emits the raw page (newest first)
with "nextCursor" for paging.)";

lib::cli::Command* Build() {
  auto* c =
      new lib::cli::Command("logs <service-id>", "Browse the platform's service logs (admin-only)");
  c->long_ = kLogsLong;
  c->example =
      "  # The services whose logs can be read\n  corvane logs services\n\n"
      "  # Errors of the code-project service\n  corvane logs strell --level error\n\n"
      "  # Search the last six hours\n  corvane logs strell --since 6h --search timeout\n\n"
      "  # Follow live\n  corvane logs strell --follow";
  c->args = lib::cli::ExactArgs(1);
  auto& f = c->Flags();
  f.StringVar(&logsLevel, "level", "",
              "Filter by level: trace, debug, info, warn, error, fatal, critical");
  f.StringVar(&logsSearch, "search", "", "Filter lines containing this text");
  f.DurationVar(&logsSince, "since", lib::base::Duration::zero(),
                "Look back this far from now (e.g. 30m, 6h; default 1h)");
  f.StringVar(&logsStart, "start", "", "Window start (RFC 3339, e.g. 2026-08-07T09:00:00Z)");
  f.StringVar(&logsEnd, "end", "", "Window end (RFC 3339)");
  f.IntVar(&logsLimit, "limit", 100, "Lines per page (max 1000)");
  f.StringVar(&logsCursor, "cursor", "", "Continuation cursor from a previous page");
  f.BoolVar(&logsAll, "all", false, "Fetch every page of the window");
  f.BoolVarP(&logsFollow, "follow", "f", false, "Keep polling for new lines (Ctrl-C to stop)");
  c->MarkFlagsMutuallyExclusive({"since", "start"});
  c->MarkFlagsMutuallyExclusive({"follow", "cursor"});
  c->MarkFlagsMutuallyExclusive({"follow", "all"});
  c->MarkFlagsMutuallyExclusive({"follow", "end"});
  c->run = runLogs;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) { group.AddCommand(newServicesCmd()); });
  return c;
}

}  // namespace

lib::base::Error humanizeLogsErr(const lib::base::Error& err) {
  if (corvane::APIStatusCode(err) == 403) {
    return Errorf("platform logs are restricted to admin users: %w", err);
  }
  return err;
}

lib::base::Result<Time> parseRFC3339(const std::string& value, const std::string& flag) {
  auto t = lib::base::ParseRFC3339(value);
  if (!t.ok()) {
    return Errorf("invalid %s %q: expected RFC 3339, e.g. 2026-08-07T09:00:00Z", flag, value);
  }
  return *t;
}

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::logs
