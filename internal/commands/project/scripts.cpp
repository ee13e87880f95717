// `project scripts`: the validation scripts of a project. This file holds
// the group, list, get, default and delete; scripts_edit.cpp create and
// update.

#include "internal/commands/project/shared.h"

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "lib/base/text.h"

namespace commands::project {

using lib::base::Sprintf;
using lib::base::Status;

// Builds the `scripts` command group and runs its list, get, default and delete subcommands.
// Parsed flags land in the namespace-level variables here, which the create and update handlers in
// scripts_edit.cpp read too. The handlers here open a session on scriptsProjectID, call the
// service, and pass the result to kit::Emit with a closure that prints it as text. printScript and
// benchmarkMeasures sit outside the unnamed namespaces because create and update use them as well.
std::string scriptsProjectID, scriptsName, scriptsDescription, scriptsFrom, scriptsFile;
std::vector<std::string> scriptsSetupCmds, scriptsBenchCmds, scriptsTeardownCmds, scriptsMeasure;
bool scriptsDefault = false, scriptsForce = false;

namespace {

const char* boolText(bool b) {
  return b ? "true" : "false";
}

// An unset measure counts as off. The order is always runtime, cpu, memory, so the phase line
// reads the same however the flags were given.
std::vector<std::string> measuresOf(const corvane::ValidationScriptCommand& c) {
  std::vector<std::string> out;
  if (c.MeasureRuntime.value_or(false)) out.push_back("runtime");
  if (c.MeasureCPU.value_or(false)) out.push_back("cpu");
  if (c.MeasureMemory.value_or(false)) out.push_back("memory");
  return out;
}

}  // namespace

// Gives the union of what the benchmark commands measure: one measuring runtime and another
// measuring memory yield {runtime, memory}, without duplicates. Update calls it to learn whether
// replacing the benchmarks would drop a measurement.
std::vector<std::string> benchmarkMeasures(const std::vector<corvane::ValidationScriptCommand>& c) {
  bool runtime = false, cpu = false, memory = false;
  for (const auto& cmd : c) {
    // Measure flags on setup and teardown commands do not count towards the result.
    if (cmd.Category != "benchmark") continue;
    runtime = runtime || cmd.MeasureRuntime.value_or(false);
    cpu = cpu || cmd.MeasureCPU.value_or(false);
    memory = memory || cmd.MeasureMemory.value_or(false);
  }
  std::vector<std::string> out;
  if (runtime) out.push_back("runtime");
  if (cpu) out.push_back("cpu");
  if (memory) out.push_back("memory");
  return out;
}

void printScript(const corvane::ValidationScript& s) {
  cliio::PrintLabelValue("ID", s.ID);
  cliio::PrintLabelValue("Name", s.Name);
  // Description and Copied From are left out when empty, so their absence in the output means the
  // script has none.
  if (!s.Description.empty()) cliio::PrintLabelValue("Description", s.Description);
  cliio::PrintLabelValue("Kind", s.Kind);
  cliio::PrintLabelValue("Default", boolText(s.IsDefault));
  cliio::PrintLabelValue("Produces Metrics", boolText(s.ProducesMetrics));
  if (!s.SourceScriptID.empty()) cliio::PrintLabelValueMuted("Copied From", s.SourceScriptID);
  if (s.Commands.empty()) return;
  cliio::Stdout() << "\n";
  cliio::PrintTitle("Commands");
  for (const corvane::ValidationScriptCommand& c : s.Commands) {
    // The number shown is the order stored with the command, not its position in the loop, so gaps
    // such as 1 then 7 stay visible.
    cliio::Stdout() << Sprintf("  [%d] %s", c.Order, cliio::SafeLine(c.Command)) << "\n";
    std::string phase = c.Category;
    // The suffix appears only when something is measured: a benchmark with all three on prints
    // "benchmark, measures runtime/cpu/memory", while a plain setup command prints just "setup".
    if (std::vector<std::string> m = measuresOf(c); !m.empty()) {
      phase += ", measures " + lib::base::Join(m, "/");
    }
    cliio::PrintLabelValueMuted("      Phase", phase);
  }
  cliio::Stdout().flush();
}

namespace {

// An empty list prints a hint on how to add a script instead of a bare title. That is for text
// output only; with JSON output an empty list comes out as [].
void printScripts(const std::vector<corvane::ValidationScript>& scripts) {
  if (scripts.empty()) {
    cliio::PrintMuted("No scripts for this project.");
    cliio::PrintMuted("Use 'corvane project scripts create' to add one.");
    return;
  }
  std::ostream& out = cliio::Stdout();
  out << "\n";
  cliio::PrintTitle("Scripts");
  out << "\n";
  for (const corvane::ValidationScript& s : scripts) {
    // An unnamed script gets a placeholder, so its row still has a heading above the ID.
    out << "  "
        << cliio::ValueStyle.Render(s.Name.empty() ? "Untitled script" : cliio::SafeLine(s.Name));
    // Collected first so that the brackets appear only when there is a tag: both give "[default,
    // metrics]", neither gives nothing.
    std::vector<std::string> tags;
    if (s.IsDefault) tags.push_back("default");
    if (s.ProducesMetrics) tags.push_back("metrics");
    if (!tags.empty())
      out << "  " << cliio::MutedStyle.Render("[" + lib::base::Join(tags, ", ") + "]");
    out << "\n";
    cliio::PrintLabelValueMuted("    ID", s.ID);
    if (!s.Description.empty()) cliio::PrintLabelValueMuted("    Description", s.Description);
    out << "\n";
  }
  out.flush();
}

Status runScriptsList(lib::cli::Command& cmd, const lib::cli::Args&) {
  kit::Session p = TRY(kit::BeginOnProject(cmd.Ctx(), scriptsProjectID, kit::ForRead));
  cliio::Progressf("Fetching scripts...");
  auto scripts = TRY(p.strell().ListValidationScripts(cmd.Ctx(), p.projectID));
  return kit::Emit(scripts, [&] { printScripts(scripts); });
}

// Prints no progress line, unlike its siblings; a test expects stderr to stay empty here.
Status runScriptsGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  kit::Session p = TRY(kit::BeginOnProject(cmd.Ctx(), scriptsProjectID, kit::ForRead));
  auto script = TRY(p.strell().GetValidationScript(cmd.Ctx(), p.projectID, args[0]));
  return kit::Emit(script, [&] { printScript(script); });
}

Status runScriptsDefault(lib::cli::Command& cmd, const lib::cli::Args& args) {
  kit::Session p = TRY(kit::BeginOnProject(cmd.Ctx(), scriptsProjectID, kit::ForWrite));
  cliio::Progressf("Setting default script...");
  // The argument is sent as the script ID unchanged, with no lookup by name. The reply is the
  // script after the change, so the printed Default value comes from the service.
  auto script = TRY(p.strell().SetDefaultValidationScript(cmd.Ctx(), p.projectID, args[0]));
  return kit::Emit(script, [&] {
    cliio::PrintSuccess("Default script updated!");
    cliio::Stdout() << "\n";
    printScript(script);
  });
}

// The session is opened before the question is asked, so a project that cannot be resolved is
// reported without bothering the user for a confirmation.
Status runScriptsDelete(lib::cli::Command& cmd, const lib::cli::Args& args) {
  kit::Session p = TRY(kit::BeginOnProject(cmd.Ctx(), scriptsProjectID, kit::ForWrite));
  const std::string& id = args[0];
  // Has to come before the delete call: when the user does not confirm, TRY returns the error here
  // and nothing is deleted. scriptsForce carries --force, which lets a run go through without the
  // question.
  TRY(cliio::ConfirmDestructive(cmd.Ctx(), scriptsForce,
                                Sprintf("deleting validation script %s", id)));
  TRY(p.strell().DeleteValidationScript(cmd.Ctx(), p.projectID, id));
  // The delete call yields nothing to show, so the result is put together here; JSON output is an
  // object with "id" and "status": "deleted".
  return kit::Emit(cliio::Object().Set("id", id).Set("status", "deleted"),
                   [] { cliio::PrintSuccess("Script deleted."); });
}

}  // namespace

lib::cli::Command* newScriptsCmd() {
  auto* group = new lib::cli::Command("scripts", "Manage a project's scripts");
  group->long_ = R"(Manage the validation scripts of a project.

A script is an ordered list of shell commands that a Corvane Runner executes
against one version of the code: "setup" commands run once before the
measured work, "benchmark" commands are the ones repeated and measured, and
"teardown" commands run once after. Discovery runs pick a script in the script
step of their set-up and execute every version with it; a benchmark command's
runtime, cpu or memory becomes a metric when the script asks for it to be
measured.)";
  // Persistent, so one registration gives the subcommands, create and update included, the same
  // required --project and -p. The handlers rely on scriptsProjectID being set by the time they
  // run.
  group->PersistentFlags().StringVarP(&scriptsProjectID, "project", "p", "",
                                      "Project ID or name (required)");
  (void)group->MarkFlagRequired("project");

  auto* list = new lib::cli::Command("list", "List a project's scripts");
  list->example = "  corvane project scripts list --project my-repo";
  list->run = runScriptsList;

  auto* get = new lib::cli::Command("get <script-id>", "Show a script and its commands");
  get->example = "  corvane project scripts get <script-id> --project my-repo";
  // Exactly one argument is enforced before the handler runs, which is why runScriptsGet can read
  // args[0] unchecked. Default and delete depend on the same rule.
  get->args = lib::cli::ExactArgs(1);
  get->run = runScriptsGet;

  auto* def = new lib::cli::Command("default <script-id>", "Make a script the project's default");
  def->long_ = R"(Make a script the project's default: the one discovery runs execute with
when they pin none. The previous default is demoted.)";
  def->example = "  corvane project scripts default <script-id> --project my-repo";
  def->args = lib::cli::ExactArgs(1);
  def->run = runScriptsDefault;

  auto* del = new lib::cli::Command("delete <script-id>", "Delete a script");
  del->example =
      "  # Delete a script, asking first\n  corvane project scripts delete <script-id> --project "
      "my-repo\n\n  # Once the user has confirmed\n  corvane project scripts delete <script-id> "
      "--project my-repo --force";
  del->args = lib::cli::ExactArgs(1);
  // Registers the long form only: `delete -f` is refused. On create and update, -f stands for
  // --file.
  kit::ForceFlagLong(*del, &scriptsForce);
  del->run = runScriptsDelete;

  group->AddCommand(list);
  group->AddCommand(get);
  group->AddCommand(newScriptsCreateCmd());
  group->AddCommand(newScriptsUpdateCmd());
  group->AddCommand(def);
  group->AddCommand(del);
  return group;
}

}  // namespace commands::project
