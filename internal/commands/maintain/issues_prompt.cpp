// `issues prompt`: the platform's fix prompt for an outside coding agent,
// written raw so that it can be piped on.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"

namespace commands::maintain {

namespace {

using lib::base::Status;

// Fetches one fix prompt covering all the issues named and writes it to standard output for
// another program to read. The target is checked first, then the references are resolved within
// the project and reduced to distinct IDs before the prompt is requested. Progress and the issue
// count go through Progressf, which keeps them out of the piped text.
std::string issuesPromptProjectID, issuesPromptTarget;

Status runIssuesPrompt(lib::cli::Command& cmd, const lib::cli::Args& args) {
  // An empty target is accepted and passed on as it is; only a given one is checked against the
  // list.
  if (!issuesPromptTarget.empty()) {
    TRY(kit::ValidateChoice("--target", issuesPromptTarget, issuePromptTargets));
  }
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, issuesPromptProjectID, kit::ForRead));
  cliio::Progressf("Generating fix prompt...");
  // Duplicates are removed after resolving, because the same issue may be named once by UUID and
  // once by display ID, and the two match only as resolved IDs.
  auto ids = uniqueIssueIDs(TRY(s.svc->Maintain->ResolveIssueIDs(ctx, s.projectID, args)));
  auto prompt = TRY(s.svc->Maintain->IssuesPrompt(ctx, s.projectID, ids, issuesPromptTarget));
  return kit::Emit(prompt, [&] {
    cliio::Progressf("Prompt for %d issue(s):", prompt.IssueCount);
    // As it came: the reader is an agent, not a terminal.
    cliio::Stdout() << prompt.Prompt << "\n";
    cliio::Stdout().flush();
  });
}

}  // namespace

lib::cli::Command* newIssuesPromptCmd() {
  auto* c = new lib::cli::Command("prompt <issue-id>...", "Emit a fix prompt for a coding agent");
  c->long_ = R"(Generate a copy-paste fix prompt for the given issues, the same prompt as
the Web UI's Copy for local agent.

--target says who is going to read it. The default, local_agent, is the prompt
for an agent in your own checkout: it carries the steps for claiming the issue
and reporting back through this CLI. --target platform is what the Web UI's
"Plan a fix" sends - findings only, no CLI steps - for an agent running on
Corvane. There is no plan-a-fix command of its own: feed that prompt to
'plan create' instead, as the last example does.

In text mode the raw prompt is the only thing written to stdout, so it can be
piped straight into another tool; the issue count is reported on stderr.)";
  // The x in the delimiter is needed: the last example contains a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  c->example = R"x(  # Print the prompt
  corvane maintain issues prompt <issue-id> --project <project-id>

  # Pipe it into a coding agent
  corvane maintain issues prompt <issue-id-1> <issue-id-2> --project <p> | my-agent

  # Plan the fix on Corvane instead of fixing it locally
  corvane plan create --project <p> --model atlas-mini-2 \
    --prompt "$(corvane maintain issues prompt <issue-id> -p <p> --target platform)")x";
  c->args = lib::cli::MinimumNArgs(1);
  // The project is required here, unlike in the commands that take it only for display IDs,
  // because the prompt request itself is made per project.
  kit::RequiredProjectFlag(*c, &issuesPromptProjectID);
  c->Flags().StringVar(&issuesPromptTarget, "target", "",
                       "Who the prompt is for (" + lib::base::Join(issuePromptTargets, "|") +
                           "; default: local_agent)");
  c->run = runIssuesPrompt;
  return c;
}

}  // namespace commands::maintain
