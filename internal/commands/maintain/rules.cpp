// The `rules` group with its sub-commands in their fixed order, and those
// but `get`: list, create, update, delete, import-defaults and the default
// catalogue, with the shared rule printers.

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/maintain/commands.h"
#include "lib/sys/fs.h"

namespace commands::maintain {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

namespace {

// Builds the `rules` command group and runs its sub-commands. Each newRules...Cmd binds its flags
// to the variables below and sets a run function, which reads them once the command line is
// parsed; they are file-level because they must outlive the builder. The project commands open a
// session with kit::BeginOnProject, for reading or for writing, and pass its projectID to the
// Maintain service, while the default catalogue needs no project. Results go to kit::Emit together
// with a closure that prints them as text, so the printers here hold no fetching logic.
std::string rulesListProjectID, rulesCreateProjectID, rulesCreateMarkdownFile, rulesUpdateProjectID,
    rulesUpdateName, rulesUpdateMarkdownFile, rulesDeleteProjectID, rulesImportProjectID;
// One set for each listing, so paging flags given to one command do not show up in the other.
kit::PageFlags rulesListPage, rulesDefaultsPage;
bool rulesDeleteForce = false;
std::vector<std::string> rulesImportRules;

// {"sql", "db"} becomes "[sql db]". An empty list would give "[]", so both callers test for that
// first.
std::string tagsText(const std::vector<std::string>& tags) {
  return "[" + lib::base::Join(tags, " ") + "]";
}

}  // namespace

// Prints one rule as a heading line, then muted lines for category, tags and ID where there is
// something to show. showDraft is off for the default catalogue, where a draft mark is not wanted
// even if IsDraft is set.
void printRuleLine(const corvane::MaintainRule& r, bool showDraft) {
  std::ostream& out = cliio::Stdout();
  out << cliio::ValueStyle.Render(cliio::SafeLine(displayOrID(r.DisplayID, r.ID))) << "  ";
  if (showDraft && r.IsDraft) out << cliio::WarningStyle.Render("[DRAFT]") << " ";
  out << cliio::SafeLine(r.Name) << "\n";
  // Pushes the heading out before the cliio printers below add their own lines under it.
  out.flush();
  std::string meta;
  if (!r.Category.empty()) meta = "category=" + r.Category;
  // The space is added only after a category: "category=style tags=[sql db]", or just "tags=[sql
  // db]". The std::string around "tags=" is needed, as two character pointers cannot be added.
  if (!r.Tags.empty()) meta += (meta.empty() ? "" : " ") + std::string("tags=") + tagsText(r.Tags);
  if (!meta.empty()) cliio::PrintMuted("  " + meta);
  // Without a display ID the heading had only r.ID to show, so repeating it here would add
  // nothing.
  if (!r.DisplayID.empty()) cliio::PrintLabelValueMuted("  id", r.ID);
}

void printRuleDetails(const corvane::MaintainRule& r) {
  cliio::PrintLabelValue("Rule ID", r.ID);
  if (!r.DisplayID.empty()) cliio::PrintLabelValueMuted("Display ID", r.DisplayID);
  if (r.IsDraft) {
    // SafeLine works on the raw name, before Render adds the styling, and the mark and the name
    // are styled separately.
    cliio::PrintLabelStyled("Name", cliio::WarningStyle.Render("[DRAFT]") + " " +
                                        cliio::ValueStyle.Render(cliio::SafeLine(r.Name)));
  } else {
    cliio::PrintLabelValue("Name", r.Name);
  }
  if (!r.Description.empty()) cliio::PrintLabelValue("Description", r.Description);
  if (!r.Category.empty()) cliio::PrintLabelValue("Category", r.Category);
  if (!r.Tags.empty()) cliio::PrintLabelValue("Tags", tagsText(r.Tags));
  // Works on a copy, as r is const. Trailing line ends are cut so that the output does not finish
  // in empty indented lines.
  std::string md = r.Markdown;
  while (!md.empty() && (md.back() == '\n' || md.back() == '\r')) md.pop_back();
  // Also reached when the markdown held nothing but line ends; the separating blank line is then
  // left out too.
  if (md.empty()) return;
  blankLine();
  size_t start = 0;
  while (true) {
    size_t nl = md.find('\n', start);
    // Each line is printed by itself so that each gets the indent: "a\n\nb" gives three lines, the
    // middle one just the indent. On the last line nl is npos, which makes substr take all that
    // remains.
    cliio::PrintMuted("  " + md.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

namespace {

// Shared by create and update, so both report a failed read with the same prefix in front of the
// underlying error.
lib::base::Result<std::string> readMarkdown(const lib::base::Context& ctx,
                                            const std::string& path) {
  auto got = TRY(Wrapf(cliio::ReadInputFile(ctx, path), "failed to read markdown file: %w"));
  return got;
}

// title is a format string that takes the total as its one argument; empty is printed as it
// stands. The count is TotalDocs, not the number of rules printed: a page of 20 out of 57 is
// headed with 57.
void printRules(const corvane::PaginatedMaintainRules& page, const char* title, const char* empty,
                bool showDraft) {
  if (page.Docs.empty()) {
    cliio::PrintMuted(empty);
    return;
  }
  cliio::PrintTitle(Sprintf(title, page.TotalDocs));
  cliio::Stdout() << "\n";
  for (const auto& r : page.Docs) printRuleLine(r, showDraft);
  blankLine();
  printPageFooter(page.Page, page.TotalPages, page.HasNextPage);
}

Status runRulesList(lib::cli::Command& cmd, const lib::cli::Args&) {
  // Checked before the session is opened, so bad paging values fail without resolving a project.
  TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, rulesListProjectID, kit::ForRead));
  cliio::Progressf("Fetching rules...");
  // fetchListing supplies the page number p; the callback fetches just that page, with the page
  // size taken from the flags.
  auto page = TRY(fetchListing<corvane::PaginatedMaintainRules>(rulesListPage, [&](int64_t p) {
    return s.svc->Maintain->ListRules(ctx, s.projectID, p, rulesListPage.perPage);
  }));
  return kit::Emit(page, [&] { printRules(page, "Rules (%d total)", "No rules found.", true); });
}

Status runRulesDefaults(lib::cli::Command& cmd, const lib::cli::Args&) {
  TRY(cliio::ValidatePaging(cmd, "page", "per-page"));
  const lib::base::Context& ctx = cmd.Ctx();
  // Takes the services straight from the context instead of BeginOnProject, because the catalogue
  // belongs to no project.
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching default rules...");
  auto page = TRY(fetchListing<corvane::PaginatedMaintainRules>(rulesDefaultsPage, [&](int64_t p) {
    return svc->Maintain->ListDefaultRules(ctx, p, rulesDefaultsPage.perPage);
  }));
  return kit::Emit(page, [&] {
    printRules(page, "Default Rules (%d total)", "No default rules found.", false);
  });
}

// Common ending of create and update: the rule as the backend returned it, under a success line in
// the text output.
Status showRule(const corvane::MaintainRule& r, const char* success) {
  return kit::Emit(r, [&] {
    cliio::PrintSuccess(success);
    blankLine();
    printRuleDetails(r);
  });
}

Status runRulesCreate(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, rulesCreateProjectID, kit::ForWrite));
  // Read before the create call, so a file that cannot be read leaves no rule behind.
  std::string markdown = TRY(readMarkdown(ctx, rulesCreateMarkdownFile));
  cliio::Progressf("Creating rule from markdown...");
  auto rule = TRY(s.svc->Maintain->CreateRuleFromMarkdown(ctx, s.projectID, markdown));
  return showRule(rule, "Rule created.");
}

Status runRulesUpdate(lib::cli::Command& cmd, const lib::cli::Args& args) {
  // An empty value counts as not given: --name "" alone is refused here, and next to
  // --markdown-file it just skips the rename. Past this check at least one of the two steps below
  // runs, so rule is filled before it is shown.
  if (rulesUpdateName.empty() && rulesUpdateMarkdownFile.empty()) {
    return Errorf("provide at least one of --name or --markdown-file");
  }
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, rulesUpdateProjectID, kit::ForWrite));
  // Resolved once, so the rename and the rewrite address the same rule whatever form of reference
  // was typed.
  std::string ruleID = TRY(s.svc->Maintain->ResolveRuleID(ctx, s.projectID, args[0]));
  // Read first, so that an unreadable file changes nothing.
  std::string markdown;
  if (!rulesUpdateMarkdownFile.empty()) markdown = TRY(readMarkdown(ctx, rulesUpdateMarkdownFile));
  corvane::MaintainRule rule;
  if (!rulesUpdateName.empty()) {
    cliio::Progressf("Renaming rule...");
    // A separate backend call from the rewrite: if that one fails, its error is returned and
    // nothing here takes the new name back.
    rule = TRY(s.svc->Maintain->UpdateRuleName(ctx, s.projectID, ruleID, rulesUpdateName));
  }
  if (!rulesUpdateMarkdownFile.empty()) {
    cliio::Progressf("Rewriting rule from markdown...");
    // Replaces the result of the rename, so with both flags the rule shown is the one after the
    // rewrite.
    rule = TRY(s.svc->Maintain->UpdateRuleFromMarkdown(ctx, s.projectID, ruleID, markdown));
  }
  return showRule(rule, "Rule updated.");
}

Status runRulesDelete(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, rulesDeleteProjectID, kit::ForWrite));
  // Resolved ahead of the confirmation, so the prompt data and the success message carry the
  // resolved ID and not the typed reference.
  std::string ruleID = TRY(s.svc->Maintain->ResolveRuleID(ctx, s.projectID, args[0]));
  // The delete call is passed as a closure, leaving it to ConfirmedDelete whether it runs. The
  // success text is formatted beforehand but belongs to the outcome after the deletion.
  return kit::ConfirmedDelete(
      ctx, rulesDeleteForce,
      {"rule", ruleID, "deleting this rule also removes its issues and scans", "Deleting rule...",
       Sprintf("Rule %s deleted.", ruleID)},
      [&] { return s.svc->Maintain->DeleteRule(ctx, s.projectID, ruleID); });
}

// Suggests a scan command for the rules just imported. Drafts are left out, as a scan does not use
// them yet; if all are drafts, nothing is printed.
void printScanHint(const std::vector<corvane::MaintainRule>& created) {
  std::vector<std::string> ready;
  for (const auto& r : created) {
    if (!r.IsDraft) ready.push_back(displayOrID(r.DisplayID, r.ID));
  }
  if (ready.empty()) return;
  // The minimum keeps the end iterator inside ready when there are fewer rules than the limit.
  std::vector<std::string> named(ready.begin(),
                                 ready.begin() + std::min(ready.size(), kMaxScanRules));
  // Repeats the project as the user typed it, not the resolved ID. The first --rule comes from the
  // format and the others from the separator: A and B give "--rule A --rule B".
  cliio::PrintMuted(Sprintf("Scan with them: corvane maintain scans run --project %s --rule %s",
                            rulesImportProjectID, lib::base::Join(named, " --rule ")));
  if (ready.size() > kMaxScanRules) {
    cliio::PrintMuted(Sprintf(
        "  (a scan takes at most %d rules, so the first %d are named; 'corvane maintain rules "
        "list' has the rest)",
        kMaxScanRules, kMaxScanRules));
  }
}

Status runRulesImportDefaults(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, rulesImportProjectID, kit::ForWrite));
  cliio::Progressf("Importing default rules...");
  // The list is passed on as it is; without --rule it is empty, which asks for the whole
  // catalogue, and nothing here expands it.
  auto created = TRY(s.svc->Maintain->ImportDefaultRules(ctx, s.projectID, rulesImportRules));
  // The structured result carries the count beside the rules, so an empty import still reports
  // imported as 0.
  return kit::Emit(cliio::Object()
                       .Set("imported", static_cast<int64_t>(created.size()))
                       .Set("rules", created)
                       .Set("status", "imported"),
                   [&] {
                     cliio::PrintSuccess(Sprintf("Imported %d rule(s).", created.size()));
                     for (const auto& r : created) printRuleLine(r, true);
                     // With nothing imported, the line "Imported 0 rule(s)." is the whole text
                     // output.
                     if (created.empty()) return;
                     blankLine();
                     for (const auto& r : created) {
                       if (r.IsDraft) {
                         cliio::PrintMuted(
                             "A rule marked [DRAFT] is still being written, and a scan will not "
                             "use it yet.");
                         // The note explains the mark in general, so one is enough however many
                         // drafts there are.
                         break;
                       }
                     }
                     printScanHint(created);
                   });
}

}  // namespace

lib::cli::Command* newRulesListCmd() {
  auto* c = new lib::cli::Command("list", "List a project's rules");
  c->long_ = "List the rules a project's scans evaluate against.";
  c->example =
      "  corvane maintain rules list --project <project-id>\n  corvane maintain rules list "
      "--project <project-id> --all";
  kit::RequiredProjectFlag(*c, &rulesListProjectID);
  kit::RegisterPageFlags(*c, &rulesListPage);
  c->run = runRulesList;
  return c;
}

lib::cli::Command* newRulesCreateCmd() {
  auto* c = new lib::cli::Command("create", "Create a rule from a markdown definition");
  c->long_ = R"(Create a project rule from a markdown file.

The file is the rule: a name and the sections describing what to scan for,
how to fix it and what to check on review. It is stored as written - nothing
interprets or rewrites it.

To arrive at a rule by describing what you want instead, talk to the maintain
agent: 'corvane maintain chat --project <p> -m "create a rule that ..."'. It
reads the project's code, writes the rule and puts it on the board.)";
  // In a raw string the backslash at the line end is kept and printed, so the example can be
  // pasted into a shell as one command.
  c->example = R"(  # From a markdown definition
  corvane maintain rules create --project <project-id> --markdown-file rule.md

  # Or have the agent write one from a description
  corvane maintain chat --project <project-id> \
    -m "create a rule that flags SQL built by string concatenation")";
  kit::RequiredProjectFlag(*c, &rulesCreateProjectID);
  // Marked as required just below; runRulesCreate relies on that and has no check of its own for
  // an empty path.
  c->Flags().StringVar(&rulesCreateMarkdownFile, "markdown-file", "",
                       "Path to a markdown file defining the rule (required)");
  (void)c->MarkFlagRequired("markdown-file");
  c->run = runRulesCreate;
  return c;
}

lib::cli::Command* newRulesUpdateCmd() {
  auto* c = new lib::cli::Command("update <rule-id>", "Update a rule");
  c->long_ = R"(Update a project rule.

Two things can change: --name renames the rule, and --markdown-file rewrites
its definition from a markdown file (the authoring agent re-processes it, so the
rule may return to a [DRAFT] state until generation finishes).

Provide at least one of --name or --markdown-file. If both are given, the rule
is renamed and then rewritten.)";
  c->example = R"(  # Rename a rule
  corvane maintain rules update <rule-id> --project <project-id> --name "No raw SQL"

  # Rewrite a rule's definition from markdown
  corvane maintain rules update <rule-id> --project <project-id> --markdown-file rule.md)";
  // runRulesUpdate reads args[0] without looking at the size, so this limit has to stay.
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &rulesUpdateProjectID);
  // Neither this flag nor the next is marked required, because either one will do; runRulesUpdate
  // enforces that rule.
  c->Flags().StringVar(&rulesUpdateName, "name", "", "New rule name");
  c->Flags().StringVar(&rulesUpdateMarkdownFile, "markdown-file", "",
                       "Path to a markdown file to rewrite the rule definition from");
  c->run = runRulesUpdate;
  return c;
}

lib::cli::Command* newRulesDeleteCmd() {
  auto* c = new lib::cli::Command("delete <rule-id>", "Delete a rule");
  c->long_ = R"(Delete a project rule.

This cascades: the rule's issues and scans are removed along with it. This
action cannot be undone. Without --force it asks for confirmation, and refuses
when there is nobody to ask (JSON mode, or no terminal). Pass --force only once
the user has confirmed.)";
  c->example = R"(  # Confirm at the prompt
  corvane maintain rules delete <rule-id> --project <project-id>

  # Once the user has confirmed, authorise it with --force
  corvane maintain rules delete <rule-id> --project <project-id> --force)";
  // Guards the unchecked args[0] in runRulesDelete.
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &rulesDeleteProjectID);
  // Bound to the variable that runRulesDelete hands to ConfirmedDelete, the one place where it has
  // an effect.
  kit::ForceFlag(*c, &rulesDeleteForce);
  c->run = runRulesDelete;
  return c;
}

lib::cli::Command* newRulesImportDefaultsCmd() {
  auto* c = new lib::cli::Command("import-defaults", "Import default rules into a project");
  c->long_ = R"(Import rules from the platform default catalogue into a project.

With no --rule flags, every default rule is imported. Pass --rule with a
default rule ID (repeatable) to import only specific rules.

Importing a default rule it already has gives the project a second copy,
which is allowed: the rules a run created are listed by id, since that is
the only way to tell this run's copies from the ones already there.)";
  c->example = R"(  # Import the whole default catalogue
  corvane maintain rules import-defaults --project <project-id>

  # Import specific default rules
  corvane maintain rules import-defaults --project <project-id> \
    --rule <default-rule-id-1> --rule <default-rule-id-2>)";
  kit::RequiredProjectFlag(*c, &rulesImportProjectID);
  // Repeating the flag collects the values: --rule A --rule B leaves {A, B}.
  c->Flags().StringArrayVar(&rulesImportRules, "rule", {},
                            "Default rule ID to import (repeatable; imports all when omitted)");
  c->run = runRulesImportDefaults;
  return c;
}

lib::cli::Command* newRulesDefaultsCmd() {
  auto* c = new lib::cli::Command("defaults", "List the default rule catalogue");
  c->long_ = "List the platform's default rule catalogue (the rules import-defaults draws from).";
  c->example = "  corvane maintain rules defaults\n  corvane maintain rules defaults --all";
  kit::RegisterPageFlags(*c, &rulesDefaultsPage);
  c->run = runRulesDefaults;
  return c;
}

// Builds the whole group and hands it back as a raw pointer. The sub-commands are new objects on
// each call, but their flags point at the same file-level variables, so two groups built in one
// process would share flag values.
lib::cli::Command* newRulesCmd() {
  auto* c = new lib::cli::Command("rules", "Manage the rules a scan runs against");
  c->long_ = "Author, import, list, and delete the rules that scans evaluate.";
  c->AddCommand(newRulesListCmd());
  c->AddCommand(newRulesCreateCmd());
  c->AddCommand(newRulesUpdateCmd());
  c->AddCommand(newRulesDeleteCmd());
  c->AddCommand(newRulesImportDefaultsCmd());
  c->AddCommand(newRulesDefaultsCmd());
  c->AddCommand(newRulesGetCmd());
  return c;
}

}  // namespace commands::maintain
