// The `scans` group. `scans run` starts a scan (and with --wait follows it
// to its end); `scans list` lists a project's scans of one origin.

#include <chrono>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "lib/base/text.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Size of the one page runScansRun asks for each time the wait lists scans. Only page 1 is
// requested there, so that callback sees at most 50 scans.
constexpr int64_t kWaitPageSize = 50;

// Flag targets live at file scope because the run functions take only the command and its
// arguments. newScansRunCmd binds them and runScansRun reads them.
std::string scansRunProjectID, scansRunModel, scansRunCommit, scansRunFocus;
std::vector<std::string> scansRunRules;
// The default of 5 is repeated where --count is registered, so change both together.
int scansRunCount = 5;
bool scansRunNoLimit = false;
kit::WaitFlags scansRunWait;

std::string scansListProjectID, scansListOrigin;
kit::PageFlags scansListPage;

// Starts a scan in stages: checks on the flags alone, then the project, then the model and rule
// references, and only then CreateScan. A failure in an earlier stage therefore leaves no scan
// behind. followRun comes after creation, so an error from it returns while the scan already
// exists on the service.
Status runScansRun(lib::cli::Command& cmd, const lib::cli::Args&) {
  // The limit is inclusive: exactly kMaxScanRules values pass and one more is refused. Repeated
  // values count each time.
  if (scansRunRules.size() > kMaxScanRules) {
    return Errorf("too many rules: %d (max %d)", scansRunRules.size(), kMaxScanRules);
  }
  // This runs with --no-limit too. The two flags exclude each other, so the count is then still
  // its default of 5 and passes.
  if (scansRunCount < 1 || scansRunCount > 100) {
    return Errorf("invalid --count %d (must be 1-100)", scansRunCount);
  }
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, scansRunProjectID, kit::ForWrite));
  std::string model = TRY(s.svc->LLM->ResolveModelID(ctx, scansRunModel));
  corvane::CreateMaintainScan req;
  // References are resolved one at a time in the order given, and the first that fails ends the
  // command before anything is created. Duplicates are not removed: naming one rule twice puts its
  // ID in the request twice.
  for (const std::string& ref : scansRunRules) {
    req.RuleIDs.push_back(TRY(s.svc->Maintain->ResolveRuleID(ctx, s.projectID, ref)));
  }
  if (scansRunNoLimit)
    cliio::Progressf("Warning: no limit on the number of issues may use many tokens");
  // Zero stands for no limit in the request, and the printing code reads a target of zero or less
  // the same way. Otherwise the value is within 1-100 from the check above.
  req.TargetIssueCount = scansRunNoLimit ? 0 : scansRunCount;
  req.ModelID = model;
  req.CommitSha = scansRunCommit;
  req.Focus = std::string(lib::base::TrimSpace(scansRunFocus));
  cliio::Progressf("Starting scan...");
  corvane::MaintainScan scan = TRY(s.svc->Maintain->CreateScan(ctx, s.projectID, req));
  // Config may be null; the web address is then an empty string.
  std::string web =
      s.svc->Config ? s.svc->Config->WebURL({"projects", s.projectID, "maintain"}) : "";

  // The callback lists with the context it is handed, c, and not with the command's ctx, so a
  // deadline or cancellation set on c also covers the request. The empty origin is what `scans
  // list` sends when --origin is not given.
  TRY(followRun(ctx, scansRunWait, "scan", "Scan", scan, web, [&](const lib::base::Context& c) {
    return s.svc->Maintain->ListScans(c, s.projectID, "", 1, kWaitPageSize);
  }));
  // JSON output ends here, so none of the text below is mixed into it.
  if (cliio::jsonOutput) return cliio::EmitJSONWithWebURL(scan, web);
  cliio::PrintSuccess(scansRunWait.wait ? Sprintf("Scan %s.", scan.Status) : "Scan started.");
  blankLine();
  printScan(scan);
  cliio::PrintWebURL(web);
  // The tracking hint is for a scan left running in the background. After --wait there is nothing
  // more to follow.
  if (scansRunWait.wait) return lib::base::Ok();
  blankLine();
  cliio::PrintMuted("Track it with:");
  cliio::PrintMuted(Sprintf("  corvane maintain scans get %s --project %s", scan.ID, s.projectID));
  return lib::base::Ok();
}

// Text form of a listing; runScansList passes it to kit::Emit. printRunPage does the layout and
// the callback supplies the details of each scan.
void printScans(const corvane::PaginatedMaintainScans& page) {
  printRunPage(page, "No scans found.", Sprintf("Scans (%d total)", page.TotalDocs),
               [](const corvane::MaintainScan& s) {
                 // A scan of two rules with a target of 0 gives "status=done rules=2
                 // target=no-limit"; with a target of 10 it ends in "target=10".
                 std::string meta = Sprintf("status=%s rules=%d", s.Status, s.RuleIDs.size());
                 meta += s.TargetIssueCount <= 0 ? std::string(" target=no-limit")
                                                 : Sprintf(" target=%d", s.TargetIssueCount);
                 return meta;
               });
}

// Checks the paging flags and the origin before the project is opened, so a mistyped flag is
// reported without fetching anything.
Status runScansList(lib::cli::Command& cmd, const lib::cli::Args&) {
  TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
  // An empty origin means the flag was not given. It skips the check and goes to the service as it
  // is.
  if (!scansListOrigin.empty()) TRY(kit::ValidateChoice("--origin", scansListOrigin, scanOrigins));
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, scansListProjectID, kit::ForRead));
  cliio::Progressf("Fetching scans...");
  // The page number comes from fetchListing and not from the flags, so the callback must use p for
  // a listing that spans several pages.
  auto page = TRY(fetchListing<corvane::PaginatedMaintainScans>(scansListPage, [&](int64_t p) {
    return s.svc->Maintain->ListScans(ctx, s.projectID, scansListOrigin, p, scansListPage.perPage);
  }));
  return kit::Emit(page, [&] { printScans(page); });
}

}  // namespace

// Binds the flags of `scans run` to the variables above. Each call allocates a new command, but
// the variables are shared, so two such commands would write to the same values.
lib::cli::Command* newScansRunCmd() {
  auto* c = new lib::cli::Command("run", "Run an issue scan");
  c->long_ = R"(Run an issue scan against one or more of a project's rules.

The scan runs in the background; pass --wait to block until it reaches a
terminal state (done, failed or cancelled).)";
  c->example = R"(  # Scan against a single rule
  corvane maintain scans run --project <project-id> --rule <rule-id>

  # Scan against several rules, targeting 10 issues, and wait for it
  corvane maintain scans run --project <project-id> \
    --rule <rule-id-1> --rule <rule-id-2> --count 10 --wait

  # Point the scan at part of the code, at a specific commit
  corvane maintain scans run --project <project-id> --rule <rule-id> \
    --focus "error handling in src/auth" --commit <sha>)";
  kit::RequiredProjectFlag(*c, &scansRunProjectID);
  auto& f = c->Flags();
  // The help text takes its maximum from the constant that runScansRun checks, so the two cannot
  // disagree.
  f.StringArrayVar(
      &scansRunRules, "rule", {},
      Sprintf("Rule ID to scan against (repeatable, required, max %d)", kMaxScanRules));
  (void)c->MarkFlagRequired("rule");
  f.IntVar(&scansRunCount, "count", 5, "About how many issues to surface (1-100)");
  f.BoolVar(&scansRunNoLimit, "no-limit", false,
            "No issue limit, as in the Web UI (uses more tokens)");
  // Without this, --count 10 --no-limit would be accepted and the count silently ignored, since
  // runScansRun looks at no-limit first.
  c->MarkFlagsMutuallyExclusive({"count", "no-limit"});
  f.StringVar(&scansRunModel, "model", "",
              "Model to run the scan with: catalogue UUID or model-type code (e.g. "
              "atlas-mini-2); omit to let the backend choose");
  f.StringVar(&scansRunCommit, "commit", "", "Commit SHA to scan (defaults to the project head)");
  f.StringVar(&scansRunFocus, "focus", "",
              "What the scan should concentrate on, like the Web UI's \"What to focus on\" box");
  kit::RegisterWaitFlags(*c, &scansRunWait, std::chrono::minutes(20),
                         "Block until the scan finishes, fails or is cancelled");
  c->run = runScansRun;
  return c;
}

// Binds the flags of `scans list`, which takes the shared paging flags as well as an origin.
lib::cli::Command* newScansListCmd() {
  auto* c = new lib::cli::Command("list", "List a project's scans");
  c->long_ = R"(List the issue scans that have run against a project.

By default this lists the scans an agent ran over the project's rules. Issues
raised directly - in a maintain chat, or by hand - are recorded against a
manual scan instead, and those are listed only with --origin manual. The route
takes one kind or the other, so there is no listing that holds both.)";
  c->example = R"(  corvane maintain scans list --project <project-id>
  corvane maintain scans list --project <project-id> --all

  # The scans holding directly-raised issues
  corvane maintain scans list --project <project-id> --origin manual)";
  kit::RequiredProjectFlag(*c, &scansListProjectID);
  kit::RegisterPageFlags(*c, &scansListPage);
  // The choices shown are joined from scanOrigins, the same list runScansList validates against,
  // so a new origin appears in both.
  c->Flags().StringVar(
      &scansListOrigin, "origin", "",
      "Which kind of scan to list (" + lib::base::Join(scanOrigins, "|") + "; default: agentic)");
  c->run = runScansList;
  return c;
}

// Builds the group. The get and cancel commands are defined in scans_get.cpp, and their run
// functions share printScan with `scans run`.
lib::cli::Command* newScansCmd() {
  auto* c = new lib::cli::Command("scans", "Run and list issue scans");
  c->long_ = "Run a scan against a project's rules and list past scan runs.";
  c->AddCommand(newScansRunCmd());
  c->AddCommand(newScansListCmd());
  c->AddCommand(newScansGetCmd());
  c->AddCommand(newScansCancelCmd());
  return c;
}

}  // namespace commands::maintain
