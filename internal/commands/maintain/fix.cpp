// `issues fix`: the platform's fix agent on one or more issues, or, with
// --discovery, one discovery run that proposes and scores competing fixes.

#include <set>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/maintain/commands.h"
#include "internal/corvane/errors.h"
#include "lib/base/text.h"
#include "lib/base/uuid.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Written by the flag parser and read once the command runs. The model and project apply with or
// without --discovery; the other strings reach only the discovery request.
std::string issuesFixModel, issuesFixProjectID, issuesFixFocus, issuesFixRunner, issuesFixScript,
    issuesFixExecutionMode;
bool issuesFixDiscovery = false;
// Zero stands for "flag not given" and is sent on as it is, so the backend can apply its own
// default. A zero that was typed is told apart with cmd.Changed and refused.
int issuesFixVersions = 0, issuesFixRepeats = 0;
lib::base::Duration issuesFixTimeout{};

// The flags that mean something only to a discovery run, in the order they
// are refused without --discovery.
const char* const kDiscoveryOnlyFlags[] = {"focus",  "versions", "repeats",
                                           "runner", "script",   "execution-mode"};

// Decides whether --script is an ID or a name. Text that parses as a UUID is never looked up, so a
// script whose name is itself a UUID can be reached only through its ID.
bool isUUID(const std::string& s) {
  return lib::base::UUID::Parse(s).ok();
}

// The issues as one JSON list, each with its page in the web interface.
lib::base::Result<std::vector<cliio::RawJSON>> issuesWithWebURLs(
    const corvane::Services& svc, const std::vector<corvane::MaintainIssue>& issues) {
  std::vector<cliio::RawJSON> out;
  // TRY leaves the function at the first issue that fails, so the caller gets the whole list or an
  // error, never part of it.
  for (const auto& i : issues) out.push_back(TRY(cliio::WithWebURL(i, issueWebURL(svc, i))));
  return out;
}

// The text-mode counterpart of issuesWithWebURLs. Both build the address with issueWebURL, so the
// two output modes point at the same pages.
void printWebURLs(const corvane::Services& svc, const std::vector<corvane::MaintainIssue>& issues) {
  for (const auto& i : issues) cliio::PrintWebURL(issueWebURL(svc, i));
}

// Takes the first chat ID that is set, in list order, and skips issues without one. An empty
// result tells both callers to leave out their chat line.
std::string firstFixChat(const std::vector<corvane::MaintainIssue>& issues) {
  for (const auto& i : issues) {
    if (!i.FixChatID.empty()) return i.FixChatID;
  }
  return "";
}

// Later repeats dropped, compared without letter case; the first as written.
std::vector<std::string> uniqueIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    // The set holds the lowered keys while the output keeps the original spelling and order.
    // insert(...).second is true only for a key not seen before: AB-1, ab-1, CD-2 gives AB-1,
    // CD-2.
    if (seen.insert(lib::base::ToLower(id)).second) out.push_back(id);
  }
  return out;
}

// Turns --script into the script ID that the request carries. Only a name needs projectID, so the
// caller has to settle the project before calling this with a name; for an empty or UUID ref the
// project may stay empty.
lib::base::Result<std::string> discoveryFixScriptID(const lib::base::Context& ctx,
                                                    const corvane::Services& svc,
                                                    const std::string& projectID,
                                                    const std::string& ref) {
  if (ref.empty() || isUUID(ref)) return ref;
  auto scripts = TRY(svc.Strell->ListValidationScripts(ctx, projectID));
  // Gathers every match instead of stopping at the first, because a name can occur more than once
  // in a project and taking one would run a script the user may not have meant. The comparison is
  // exact, including letter case.
  std::vector<std::string> matches;
  for (const auto& s : scripts) {
    if (s.Name == ref) matches.push_back(s.ID);
  }
  if (matches.size() == 1) return matches[0];
  if (matches.size() > 1) {
    return Errorf(
        "%d scripts are named %q in project %s; pass the one you mean by ID (see 'corvane "
        "project scripts list --project %s')",
        matches.size(), ref, projectID, projectID);
  }
  return Errorf(
      "no script named %q in project %s (see 'corvane project scripts list --project %s')", ref,
      projectID, projectID);
}

// Flags, model, project, issue IDs, script and runner are all settled before the one call that
// starts the run, so a bad value or reference ends the command with nothing started. The order
// matters: the script lookup needs the project, which may itself come from the first resolved
// issue.
Status runIssuesFixDiscovery(lib::cli::Command& cmd, const corvane::Services& svc,
                             const std::vector<std::string>& refs) {
  const lib::base::Context& ctx = cmd.Ctx();
  for (auto [name, value] :
       {std::pair{"versions", issuesFixVersions}, std::pair{"repeats", issuesFixRepeats}}) {
    // Changed separates an omitted flag, whose 0 is passed on, from a typed one: "--versions 0"
    // and "--repeats -1" are refused, while leaving both out is fine.
    if (cmd.Changed(name) && value <= 0) {
      return Errorf("--%s must be 1 or more, got %d", name, value);
    }
  }
  std::string model = TRY(svc.LLM->ResolveModelID(ctx, issuesFixModel));
  std::string project = TRY(issueRefProjectID(ctx, svc, kit::ForWrite, issuesFixProjectID, refs));
  // Only a name needs a project to be looked up in. This decides both the wording of the note
  // below and whether the first issue is read.
  const bool scriptByName = !issuesFixScript.empty() && !isUUID(issuesFixScript);
  if (project.empty() && !issuesFixProjectID.empty()) {
    cliio::Progressf("Note: -p is not used: issues named by UUID are fixed in their own project%s.",
                     scriptByName ? Sprintf(", and --script %q is looked up there", issuesFixScript)
                                  : std::string());
  }
  // Repeats are dropped after resolving, not before, since two different references, such as a
  // display ID and a UUID, can lead to the same issue. The counts and the request then use
  // distinct issues.
  auto ids = uniqueIDs(TRY(svc.Maintain->ResolveIssueIDs(ctx, project, refs)));
  // With no project known, the first issue supplies the one in which the script name is looked up.
  // A script given by ID, or none at all, avoids this extra read.
  if (project.empty() && scriptByName && !ids.empty()) {
    auto issue = TRY(Wrapf(svc.Maintain->GetIssue(ctx, ids[0]),
                           "reading issue %s to find the project --script %q is in: %w", ids[0],
                           issuesFixScript));
    // Stops here because the name lookup would otherwise go ahead with an empty project ID.
    if (issue.ProjectID.empty()) {
      return Errorf(
          "issue %s has no project, so --script %q can't be looked up by name; pass the "
          "script's ID",
          ids[0], issuesFixScript);
    }
    project = issue.ProjectID;
  }
  std::string script = TRY(discoveryFixScriptID(ctx, svc, project, issuesFixScript));
  if (!issuesFixRunner.empty()) {
    // Two outcomes: an error ends the command through TRY, while a warning is only printed and the
    // run is still started.
    std::string warning = TRY(corvane::CheckRunnerForStart(
        ctx, *svc.Strell, issuesFixRunner,
        "start it now: the baseline waits about 5 minutes for a runner, then the run fails."));
    if (!warning.empty()) cliio::Progressf("%s", warning);
  }
  cliio::Progressf("Starting a discovery run to fix %d issue(s)...", ids.size());
  corvane::FixInDiscoveryParams p;
  // Settings that were not given travel as empty strings or zeros. The number of issues is not
  // checked on this side; a refusal by the backend comes back as the error below.
  p.IssueIDs = ids;
  p.Focus = issuesFixFocus;
  p.NumVersions = issuesFixVersions;
  p.ExecutionMode = issuesFixExecutionMode;
  p.ModelID = model;
  p.RunnerName = issuesFixRunner;
  p.ScriptID = script;
  p.Repeats = issuesFixRepeats;
  auto fix = svc.Maintain->FixIssuesWithDiscovery(ctx, p);
  // Handled by hand instead of with TRY so that the error passes through withDiscoveryFixRemedy on
  // its way out.
  if (!fix.ok()) return withDiscoveryFixRemedy(fix.error());
  // JSON mode returns from this block, so none of the text output below follows the object.
  if (cliio::jsonOutput) {
    auto issues = TRY(issuesWithWebURLs(svc, fix->Issues));
    return cliio::EmitJSON(
        cliio::Object().Set("discoveryRunId", fix->DiscoveryRunID).Set("issues", issues));
  }
  cliio::PrintSuccess(Sprintf("Discovery run started for %d issue(s).", fix->Issues.size()));
  blankLine();
  printWebURLs(svc, fix->Issues);
  cliio::PrintLabelValue("Discovery Run ID", fix->DiscoveryRunID);
  std::string chat = firstFixChat(fix->Issues);
  if (!chat.empty()) cliio::PrintLabelValue("Fix Chat ID", chat);
  blankLine();
  cliio::PrintMuted("Follow the run with:");
  cliio::PrintMuted("  corvane discovery get " + fix->DiscoveryRunID);
  return lib::base::Ok();
}

// Entry point for both ways of fixing. Without --discovery it sends all the issues to the fix
// agent in one call and reports the changeset and chat they came back with.
Status runIssuesFix(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // Has to come before the loop below, which would refuse the very flags that a discovery run
  // accepts.
  if (issuesFixDiscovery) return runIssuesFixDiscovery(cmd, *svc, args);
  for (const char* name : kDiscoveryOnlyFlags) {
    // Looks at whether the flag was typed, not at its value, so "--versions 0" is refused too.
    // With both --script and --focus given, the error names --focus, which comes first in the
    // list.
    if (cmd.Changed(name)) return Errorf("--%s only applies with --discovery", name);
  }
  std::string model = TRY(svc->LLM->ResolveModelID(ctx, issuesFixModel));
  auto resolved = TRY(resolveIssueRefsForWriteTyped(ctx, *svc, issuesFixProjectID, args));
  cliio::Progressf("Dispatching fix agent for %d issue(s)...", resolved.ids.size());
  auto issues = TRY(svc->Maintain->FixIssues(ctx, resolved.ids, model));
  if (cliio::jsonOutput) return cliio::EmitJSON(TRY(issuesWithWebURLs(*svc, issues)));
  cliio::PrintSuccess(Sprintf("Fix agent dispatched for %d issue(s).", issues.size()));
  blankLine();
  printWebURLs(*svc, issues);
  // Prints one changeset ID and stops, since the fixes share a single changeset. Issues that carry
  // none are passed over.
  for (const auto& i : issues) {
    if (i.ChangesetID.empty()) continue;
    cliio::PrintLabelValue("Changeset ID", i.ChangesetID);
    break;
  }
  std::string chat = firstFixChat(issues);
  // Without a chat there is nothing to follow, but the dispatch itself worked, so the command
  // still ends in success.
  if (chat.empty()) return lib::base::Ok();
  cliio::PrintLabelValue("Fix Chat ID", chat);
  blankLine();
  cliio::PrintMuted("Follow the fix agent with:");
  cliio::PrintMuted("  corvane chat messages " + chat);
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newIssuesFixCmd() {
  auto* c =
      new lib::cli::Command("fix <issue-id>...", "Fix issues with the fix agent, or in Discovery");
  c->long_ = R"(Dispatch the fix agent to resolve one or more issues.

All the fixes land in a single changeset, and the agent's work streams into
one chat that you can follow with 'corvane chat messages <fix-chat-id>'.

With --discovery the issues are fixed in Discovery instead (the Web UI's
Fix in Discovery): one discovery run proposes competing fixes, implements each
as its own version and scores them against the run's baseline. The run starts
from the board in one call, which records a fix attempt on each issue and
moves them into the In Progress lane. Settings left unset take the project's
configuration (its default script and runner) and the backend's default
version budget. Up to 5 issues per run, and only issues that share one goal;
the backend refuses more.)";
  c->example = R"(  corvane maintain issues fix <issue-id>
  corvane maintain issues fix ISS-143 --project <project-id>
  corvane maintain issues fix <issue-id-1> <issue-id-2> --model <model-id>

  # Fix in Discovery with the project's script and runner
  corvane maintain issues fix ISS-143 --discovery --project <project-id>

  # Fix in Discovery with the settings decided up front
  corvane maintain issues fix ISS-143 --discovery --project <project-id> \
    --versions 5 --execution-mode benchmark --repeats 3 --focus "reduce p95 latency")";
  c->args = lib::cli::MinimumNArgs(1);
  // Each flag is bound to a file-level variable, which is how the parsed values reach
  // runIssuesFix. The empty and zero defaults must stay, as the run code takes them to mean "not
  // set".
  auto& f = c->Flags();
  f.StringVar(&issuesFixModel, "model", "",
              "Model to run the fix agent (or, with --discovery, the discovery run) with: "
              "catalogue UUID or model-type code (e.g. atlas-mini-2); omit to let the backend "
              "choose");
  f.BoolVar(&issuesFixDiscovery, "discovery", false, "Fix in Discovery instead (see above)");
  kit::ProjectFlag(*c, &issuesFixProjectID,
                   "Project ID or name: needed to fix by display ID (ISS-143)");
  f.StringVar(&issuesFixFocus, "focus", "",
              "With --discovery: extra steer for the run's goal - the metric to improve, or an "
              "approach worth trying");
  f.IntVar(&issuesFixVersions, "versions", 0,
           "With --discovery: how many code versions the run may implement and measure "
           "(default: the backend's)");
  f.StringVar(&issuesFixRunner, "runner", "",
              "With --discovery: runner group the run builds and measures on (use "
              "--execution-mode skip for \"Skip runner\")");
  f.StringVar(&issuesFixScript, "script", "",
              "With --discovery: script the run executes, by ID or by name in the issues' "
              "project");
  f.StringVar(&issuesFixExecutionMode, "execution-mode", "",
              "With --discovery: benchmark|test|skip; leave unset to take the project's "
              "configuration; skip means no runner");
  f.IntVar(&issuesFixRepeats, "repeats", 0,
           "With --discovery: how many times each version's benchmark is run (the run's "
           "evaluationRepetitions); leave unset when nothing is measured");
  f.DurationVar(&issuesFixTimeout, "timeout", lib::base::Duration{},
                "No longer used: --discovery starts the run in one call");
  (void)f.MarkDeprecated("timeout", "--discovery no longer waits on an agent turn");
  c->run = runIssuesFix;
  return c;
}

}  // namespace commands::maintain
