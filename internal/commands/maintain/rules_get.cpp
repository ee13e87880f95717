// `rules get`: one rule, or its markdown written to a file for editing.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/files.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"
#include "lib/sys/fs.h"

namespace commands::maintain {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

std::string rulesGetProjectID, rulesGetOutput;
bool rulesGetForce = false;

// A new file is created exclusively, never through a symlink. --force
// replaces a regular file whole: a temporary file renamed into place, so a
// hard link keeps what it held; anything else there (a FIFO, a device, a
// folder, a link) is refused and never opened.
lib::base::Result<size_t> writeRuleFile(const std::string& path, const std::string& text,
                                        bool force) {
  return kit::WriteOutputFile(path, text, force, lib::sys::Replace::RegularFile);
}

Status runRulesGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, rulesGetProjectID, kit::ForRead));
  std::string ruleID = TRY(s.svc->Maintain->ResolveRuleID(ctx, s.projectID, args[0]));
  cliio::Progressf("Fetching rule...");
  corvane::MaintainRule rule = TRY(s.svc->Maintain->GetRule(ctx, s.projectID, ruleID));
  if (rulesGetOutput.empty()) return kit::Emit(rule, [&] { printRuleDetails(rule); });

  if (rule.Markdown.empty()) {
    return Errorf(
        "rule %s has no markdown to write yet%s", displayOrID(rule.DisplayID, rule.ID),
        rule.IsDraft ? ": it is still a draft, so the authoring agent has not written it yet" : "");
  }
  // Anything at the path counts, a dangling symlink included.
  if (lib::sys::Lstat(rulesGetOutput).ok() && !rulesGetForce) {
    return Errorf("%s already exists; pass --force to overwrite it", rulesGetOutput);
  }
  const size_t bytes = TRY(writeRuleFile(rulesGetOutput, rule.Markdown, rulesGetForce));
  return kit::Emit(cliio::Object()
                       .Set("bytes", static_cast<int64_t>(bytes))
                       .Set("displayId", rule.DisplayID)
                       .Set("path", rulesGetOutput)
                       .Set("ruleId", rule.ID),
                   [] { cliio::PrintSuccess(Sprintf("Rule written to %s", rulesGetOutput)); });
}

}  // namespace

lib::cli::Command* newRulesGetCmd() {
  auto* c =
      new lib::cli::Command("get <rule-id>", "Show one rule, with the markdown a scan evaluates");
  c->long_ = R"(Read one of a project's rules.

The markdown is the rule: it is what a scan evaluates, and what
'rules create --markdown-file' and 'rules update --markdown-file' write. Until
this command existed it came out of 'rules list --output-format json' only.

--output writes the markdown to a file and nothing else, so a rule can be
edited and sent back:

  corvane maintain rules get RUL-7 -p <p> -o rule.md
  $EDITOR rule.md
  corvane maintain rules update RUL-7 -p <p> --markdown-file rule.md)";
  c->example = R"(  # Show the rule
  corvane maintain rules get RUL-7 --project <project-id>

  # Export its markdown
  corvane maintain rules get <rule-id> --project <project-id> --output rule.md)";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &rulesGetProjectID);
  c->Flags().StringVarP(&rulesGetOutput, "output", "o", "",
                        "Write the rule's markdown to this file instead of showing the rule");
  c->Flags().BoolVar(&rulesGetForce, "force", false,
                     "Overwrite the output file if it already exists");
  c->run = runRulesGet;
  return c;
}

}  // namespace commands::maintain
