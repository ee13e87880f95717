// `skills update`: changes a skill; only what is passed changes.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/skillscmd/commands.h"
#include "internal/corvane/services.h"

namespace commands::skillscmd {

namespace {

using lib::base::Errorf;
using lib::base::Status;
using lib::base::Wrapf;

// Changes an existing skill, sending only the fields that were passed. The variables are filled by
// the flags that newUpdateCmd binds. runUpdate checks the flags and reads the body file before it
// asks for the services, then turns the argument into an ID and sends the change to that ID. An
// empty text stands for "not passed" all the way through, from the flag defaults to the request.
std::string updateName, updateDescription, updateBody, updateBodyFile;
bool updateEnable = false, updateDisable = false;

Status runUpdate(lib::cli::Command& cmd, const lib::cli::Args& args) {
  TRY(retiredFlagError(cmd));
  if (updateEnable && updateDisable) {
    return Errorf("--enable and --disable are mutually exclusive");
  }
  // The file wins over --body; standard input is never read here.
  std::string body = updateBody;
  if (!updateBodyFile.empty()) body = TRY(readBodyFile(cmd.Ctx(), updateBodyFile));
  // body is tested after the file was read, so `--body-file` on an empty file with no other flag
  // ends here, and so does a lone `--description ""`.
  if (updateName.empty() && updateDescription.empty() && body.empty() && !updateEnable &&
      !updateDisable) {
    return Errorf(
        "nothing to update: pass at least one of --name, --description, --body/--body-file, "
        "--enable/--disable");
  }
  corvane::UpdateSkillParams p;
  // Empty fields stay out of the request: `update benchmark-hygiene --disable` sends just
  // {"enabled": false}.
  p.Name = updateName;
  p.Description = updateDescription;
  p.Body = std::move(body);
  // With neither switch Enabled stays unset, and the skill keeps the state it has.
  if (updateEnable) p.Enabled = true;
  if (updateDisable) p.Enabled = false;

  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // The update goes by ID even when the user gave a name. A failed lookup is reported with the
  // argument in quotes, as in `resolve skill "x": ...`, and nothing is changed.
  const std::string id =
      TRY(Wrapf(svc->Strell->GetSkill(ctx, args[0]), "resolve skill %q: %w", args[0])).ID;
  cliio::Progressf("Updating skill...");
  corvane::AgentSkill s = TRY(svc->Strell->UpdateSkill(ctx, id, p));
  return kit::Emit(s, [&] {
    cliio::PrintSuccess("Skill updated");
    cliio::PrintLabelValue("ID", s.ID);
    cliio::PrintLabelValue("Name", s.Name);
    cliio::PrintLabelValue("Offered to agents", yesNo(s.Enabled));
  });
}

}  // namespace

lib::cli::Command* newUpdateCmd() {
  auto* c = new lib::cli::Command("update <skill-id-or-name>", "Update a skill");
  c->example =
      "  # Rewrite the body from a file\n  corvane skills update benchmark-hygiene --body-file "
      "hygiene.md\n\n  # Stop offering a skill without deleting it\n  corvane skills update "
      "benchmark-hygiene --disable";
  c->args = lib::cli::ExactArgs(1);
  auto& f = c->Flags();
  f.StringVar(&updateName, "name", "", "New name (kebab-case)");
  f.StringVar(&updateDescription, "description", "", "New description");
  f.StringVar(&updateBody, "body", "", "New body");
  f.StringVar(&updateBodyFile, "body-file", "", "Read the new body from a file");
  f.BoolVar(&updateEnable, "enable", false, "Offer the skill to agents");
  f.BoolVar(&updateDisable, "disable", false, "Stop offering the skill to agents");
  addAvailabilityFlag(*c);
  c->run = runUpdate;
  return c;
}

}  // namespace commands::skillscmd
