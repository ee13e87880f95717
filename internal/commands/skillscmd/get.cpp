// `skills get`: one skill with its body, by ID or name.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/skillscmd/commands.h"
#include "internal/corvane/services.h"

namespace commands::skillscmd {

namespace {

using lib::base::Sprintf;

// Fetches one skill and shows it with its body. runGet passes the argument on as it was typed,
// then gives the skill to kit::Emit along with a lambda that calls printSkill for the text form.
// printSkill leaves out the description and the update time when they are empty, and puts the body
// last, after a blank line.
void printSkill(const corvane::AgentSkill& s) {
  cliio::PrintTitle(s.Name);
  cliio::PrintLabelValue("ID", s.ID);
  cliio::PrintLabelValue("File", s.File);
  cliio::PrintLabelValue("Offered to agents", yesNo(s.Enabled));
  if (!s.Description.empty()) cliio::PrintLabelValue("Description", s.Description);
  cliio::PrintLabelValue("Source", s.Source);
  cliio::PrintLabelValueMuted(
      "Tokens", Sprintf("%d upfront, %d when read", s.DescriptorTokens, s.BodyTokens));
  if (!s.UpdatedAt.empty()) cliio::PrintLabelValueMuted("Updated", s.UpdatedAt);
  cliio::Stdout() << "\n" << cliio::SafeText(s.Body) << "\n";
  cliio::Stdout().flush();
}

lib::base::Status runGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching skill...");
  // GetSkill takes both forms; a name such as `benchmark-hygiene` is fetched from the by-name
  // path.
  corvane::AgentSkill s = TRY(svc->Strell->GetSkill(ctx, args[0]));
  return kit::Emit(s, [&] { printSkill(s); });
}

}  // namespace

lib::cli::Command* newGetCmd() {
  auto* c = new lib::cli::Command("get <skill-id-or-name>", "Show a skill, including its body");
  c->long_ = R"(Show a skill, including its body.

A skill is addressable by its ID or by its name, a handle unique to you.)";
  c->example = "  corvane skills get benchmark-hygiene\n  corvane skills get <skill-id>";
  c->args = lib::cli::ExactArgs(1);
  c->run = runGet;
  return c;
}

}  // namespace commands::skillscmd
