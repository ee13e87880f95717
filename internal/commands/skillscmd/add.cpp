// `skills add`: stores a new skill; the body comes from a flag, a file or
// standard input.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/skillscmd/commands.h"
#include "internal/corvane/services.h"

namespace commands::skillscmd {

namespace {

using lib::base::Status;

// Binds the flags of `skills add` to variables and turns them into one create request. newAddCmd
// ties each flag to a variable below, parsing fills them, and runAdd reads them, so they hold the
// arguments of a single run. runAdd turns away the retired flag, then settles the body, and only
// then asks for the services, so a bad flag or a missing body ends the run with no skill stored.
std::string addName, addDescription, addBody, addBodyFile, addSource, addAgentRun;
bool addDisabled = false;

Status runAdd(lib::cli::Command& cmd, const lib::cli::Args&) {
  TRY(retiredFlagError(cmd));
  // An empty file passes here but blank standard input does not: `--body-file` on an empty file
  // stores a skill with body "", while piping only spaces ends the command.
  std::string body = TRY(resolveBody(cmd.Ctx(), addBody, addBodyFile));
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Storing skill...");
  corvane::CreateSkillParams p;
  p.Name = addName;
  p.Body = std::move(body);
  p.Description = addDescription;
  // The flag is the negative of what is stored: left at false, the request carries enabled true.
  p.Disabled = addDisabled;
  p.Source = addSource;
  p.AgentRunID = addAgentRun;
  corvane::AgentSkill s = TRY(svc->Strell->CreateSkill(ctx, p));
  return kit::Emit(s, [&] {
    cliio::PrintSuccess("Skill stored");
    cliio::PrintLabelValue("ID", s.ID);
    cliio::PrintLabelValue("Name", s.Name);
    cliio::PrintLabelValue("Offered to agents", yesNo(s.Enabled));
    // This looks at the stored skill that came back, not at the flags. A disabled skill gets no
    // hint, since no agent is offered it.
    if (s.Enabled && s.Description.empty()) {
      cliio::PrintMuted(
          "No description: agents see only the name when deciding whether to read it.");
    }
  });
}

}  // namespace

lib::cli::Command* newAddCmd() {
  auto* c = new lib::cli::Command("add", "Store a new skill");
  c->long_ = R"(Store a new skill.

The body comes from --body, --body-file, or stdin (pipe or redirect).

The name is a kebab-case handle (lower-case letters and digits in groups
joined by single hyphens), unique to you; it becomes the path skills/<name>.md
that an agent opens. Anything else is rejected by the service. The
description is what an agent sees upfront when deciding whether to read the
skill.)";
  c->example =
      "  # A body from a file\n"
      "  corvane skills add --name release-checklist --description \"Steps before tagging\" "
      "--body-file checklist.md\n\n"
      "  # An agent recording what it learned\n"
      "  echo \"$NOTES\" | corvane skills add --name flaky-tests --source agent --agent-run "
      "<agent-run-id>\n\n"
      "  # Stored, but not offered to agents yet\n"
      "  corvane skills add --name draft-notes --body-file notes.md --disabled";
  auto& f = c->Flags();
  f.StringVar(&addName, "name", "", "Skill name: a kebab-case handle, unique to you (required)");
  f.StringVar(&addDescription, "description", "",
              "Short description agents see when choosing whether to read it");
  f.StringVar(&addBody, "body", "", "Skill body");
  f.StringVar(&addBodyFile, "body-file", "",
              "Read the body from a file ('-' or omitted with piped stdin also works)");
  f.BoolVar(&addDisabled, "disabled", false, "Store without offering it to agents");
  f.StringVar(&addSource, "source", "user", "Who wrote it: user or agent");
  f.StringVar(&addAgentRun, "agent-run", "",
              "Agent run this skill originated from (with --source agent)");
  // Without this, Lookup in retiredFlagError finds no --always-on and its explanation is never
  // given.
  addAlwaysOnFlag(*c);
  (void)c->MarkFlagRequired("name");
  c->run = runAdd;
  return c;
}

}  // namespace commands::skillscmd
