// `skills instructions` and `skills instructions set`: the AGENTS.md
// document handed to every agent.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/skillscmd/commands.h"
#include "internal/corvane/services.h"

namespace commands::skillscmd {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// Shows and writes the single AGENTS.md document. `instructions` fetches and prints it; `set`
// fetches it first, works out the new text and the new switch, and sends both back together. The
// variables here belong to `set` and are filled by its flags. The fetch is what lets --enable or
// --disable alone keep the stored text.
std::string setBody, setBodyFile;
bool setEnable = false, setDisable = false;

std::string sizeText(const corvane::AgentInstructions& d) {
  return Sprintf("~%d tokens, %d characters", d.EstimatedTokens, d.CharCount);
}

Status runInstructions(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching AGENTS.md...");
  corvane::AgentInstructions d = TRY(svc->Strell->GetAgentInstructions(ctx));
  return kit::Emit(d, [&] {
    cliio::PrintTitle("AGENTS.md");
    cliio::PrintLabelValue("Injected into every prompt", yesNo(d.Enabled));
    cliio::PrintLabelValueMuted("Size", sizeText(d));
    if (!d.UpdatedAt.empty()) cliio::PrintLabelValueMuted("Updated", d.UpdatedAt);
    cliio::Stdout() << "\n";
    // An empty document still prints its title, switch and size; only the body gives way to a hint
    // on how to write one.
    if (d.Body.empty()) {
      cliio::Stdout().flush();
      cliio::PrintMuted(
          "Empty. Write it with: corvane skills instructions set --body-file AGENTS.md");
    } else {
      cliio::Stdout() << cliio::SafeText(d.Body) << "\n";
      cliio::Stdout().flush();
    }
  });
}

Status runInstructionsSet(lib::cli::Command& cmd, const lib::cli::Args&) {
  // Refused before any request; past this point --enable would simply win, as the choice of
  // `enabled` below tests it first.
  if (setEnable && setDisable) return Errorf("--enable and --disable are mutually exclusive");
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching AGENTS.md...");
  // SetAgentInstructions takes the whole document, so the stored text must be at hand before a
  // lone switch is written; otherwise the switch would wipe the text.
  corvane::AgentInstructions current = TRY(svc->Strell->GetAgentInstructions(ctx));
  std::string body = current.Body;
  bool enabled = setEnable ? true : setDisable ? false : current.Enabled;
  bool noSwitch = !setEnable && !setDisable;
  // A lone switch skips this block, so `set --disable` sends the old text with enabled false and
  // does not read piped input. `set --disable --body x` replaces the text and leaves it off. With
  // no switch a body is required, and a plain `set` at a terminal fails in resolveBody before
  // anything is written.
  if (!setBody.empty() || !setBodyFile.empty() || noSwitch) {
    body = TRY(resolveBody(ctx, setBody, setBodyFile));
    // Writing new text turns injection on.
    if (noSwitch) enabled = true;
  }
  cliio::Progressf("Writing AGENTS.md...");
  corvane::AgentInstructions saved = TRY(svc->Strell->SetAgentInstructions(ctx, body, enabled));
  // The text shows what the service returned, not what was sent.
  return kit::Emit(saved, [&] {
    cliio::PrintSuccess("AGENTS.md saved");
    cliio::PrintLabelValue("Injected into every prompt", yesNo(saved.Enabled));
    cliio::PrintLabelValueMuted("Size", sizeText(saved));
    cliio::PrintMuted("Check the upfront budget with: corvane skills usage");
  });
}

lib::cli::Command* newSetCmd() {
  auto* c = new lib::cli::Command("set", "Write your AGENTS.md");
  c->long_ = R"(Write your AGENTS.md, replacing the whole document.

The body comes from --body, --body-file, or standard input (pipe or
redirect). Passing only --enable or --disable keeps the body already stored,
so the document can be switched off without losing it.)";
  c->example =
      "  corvane skills instructions set --body-file AGENTS.md\n"
      "  corvane skills instructions set --disable";
  auto& f = c->Flags();
  f.StringVar(&setBody, "body", "", "The instructions");
  f.StringVar(&setBodyFile, "body-file", "",
              "Read the instructions from a file ('-' or omitted with piped stdin also works)");
  f.BoolVar(&setEnable, "enable", false, "Inject into every agent's system prompt");
  f.BoolVar(&setDisable, "disable", false, "Keep the text but stop injecting it");
  c->run = runInstructionsSet;
  return c;
}

}  // namespace

lib::cli::Command* newInstructionsCmd() {
  auto* c = new lib::cli::Command("instructions",
                                  "Show your AGENTS.md - the instructions every agent is given");
  c->aliases = {"agents-md"};
  c->long_ = R"(Show your AGENTS.md: the conventions handed to every agent, in full, in its
system prompt. There is one per user, written with 'corvane skills
instructions set'.

Knowledge needed only sometimes belongs in a skill instead, because AGENTS.md
is paid for on every run.)";
  c->example =
      "  corvane skills instructions\n  corvane skills instructions set --body-file AGENTS.md";
  c->run = runInstructions;
  // `set` is added as soon as this command is built; the parent keeps its own run function, so
  // plain `skills instructions` still shows the document.
  c->AddCommand(newSetCmd());
  return c;
}

}  // namespace commands::skillscmd
