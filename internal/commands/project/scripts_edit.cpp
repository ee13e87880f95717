// `project scripts create|update`: the command list from per-phase flags or
// a JSON file, with the checks that keep a script from silently measuring
// nothing.

#include <nlohmann/json.hpp>

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/shared.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/sys/fs.h"

namespace commands::project {

using lib::base::Errorf;
using lib::base::Result;
using lib::base::Status;
using lib::base::Wrapf;
using Commands = std::vector<corvane::ValidationScriptCommand>;

namespace {

// Turns the phase flags or a JSON file into a command list, checks it, and sends it to the service
// to create or update a script. Both handlers call scriptCommandsFromFlags before they open a
// session, so bad input is refused without any request. The input comes from the flag variables
// defined in scripts.cpp, which phaseFlags and the two command builders bind. Create may follow up
// with a second call that makes the script the default; update may first read the stored script to
// see what it measures.
constexpr const char* kRecord = "ValidationScriptCommand";

// A null entry leaves c at its defaults and is no error here; the empty command text is then
// caught in commandsFromFile, so a file holding [null] fails with 'command 1 in ... has no
// "command"'. Any other non-object is a type error.
Status readCommand(const nlohmann::json& v, corvane::ValidationScriptCommand& c) {
  if (v.is_null()) return lib::base::Ok();
  if (!v.is_object()) {
    return lib::json::TypeError(lib::json::KindOf(v), "corvane.ValidationScriptCommand");
  }
  namespace d = lib::json::detail;
  // Starts at 0, so an entry without "order" carries the same 0 that flag-built commands do.
  int32_t order = 0;
  TRY(d::MemberFrom(v, "id", c.ID, kRecord));
  TRY(d::MemberFrom(v, "order", order, kRecord));
  TRY(d::MemberFrom(v, "command", c.Command, kRecord));
  TRY(d::MemberFrom(v, "category", c.Category, kRecord));
  TRY(d::MemberFrom(v, "measureRuntime", c.MeasureRuntime, kRecord));
  TRY(d::MemberFrom(v, "measureCpu", c.MeasureCPU, kRecord));
  TRY(d::MemberFrom(v, "measureMemory", c.MeasureMemory, kRecord));
  c.Order = order;
  return lib::base::Ok();
}

// Stops at the first entry that fails to decode, so the caller gets either the whole list or an
// error, never part of it.
Result<Commands> decodeCommands(std::string_view text) {
  nlohmann::json doc = TRY(lib::json::Parse(text));
  Commands out;
  // A document that is just null counts as an empty list. Create then refuses it unless --from is
  // given, and update treats it as no change to the commands.
  if (doc.is_null()) return out;
  if (!doc.is_array()) {
    return lib::json::TypeError(lib::json::KindOf(doc), "[]corvane.ValidationScriptCommand");
  }
  for (const nlohmann::json& e : doc) {
    // Declared inside the loop so that fields absent from one entry do not inherit values from the
    // entry before.
    corvane::ValidationScriptCommand c;
    TRY(readCommand(e, c));
    out.push_back(std::move(c));
  }
  return out;
}

// Reads at most cliio::kMaxInputFileBytes from a regular file. Read and decode errors are wrapped
// with the path, so the user can tell an unreadable file from a malformed one.
Result<Commands> commandsFromFile(const std::string& path) {
  auto text = TRY(Wrapf(lib::sys::ReadRegularFile(path, cliio::kMaxInputFileBytes),
                        "failed to read %s: %w", path));
  auto cmds = TRY(Wrapf(decodeCommands(text), "invalid command list in %s: %w", path));
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i].Command.empty()) {
      // Positions count from 1 for the reader: when the second entry lacks its text, i is 1 and
      // the message says command 2.
      return Errorf("command %d in %s has no \"command\"", i + 1, path);
    }
  }
  return cmds;
}

bool phaseFlagsGiven() {
  return !scriptsSetupCmds.empty() || !scriptsBenchCmds.empty() || !scriptsTeardownCmds.empty();
}

// Prints the note once when a benchmark command measures nothing.
void noteUnmeasured(const Commands& cmds) {
  for (const auto& c : cmds) {
    if (c.Category != "benchmark") continue;
    // Unset and false are treated alike. The note needs all three to be off; one measure is enough
    // to skip this command.
    if (!c.MeasureRuntime.value_or(false) && !c.MeasureCPU.value_or(false) &&
        !c.MeasureMemory.value_or(false)) {
      cliio::Progressf(
          "Note: benchmark commands measure nothing by default; pass --measure runtime (or cpu, "
          "memory) unless the benchmark writes its own corvane_results.");
      return;
    }
  }
}

}  // namespace

// Builds the list both handlers send. measureGiven must say whether --measure was typed, because
// scriptsMeasure holds "none" by default and cannot show it. No commands at all is not an error
// here: the result is empty, and create and update each decide what that means.
Result<Commands> scriptCommandsFromFlags(bool measureGiven) {
  if (!scriptsFile.empty()) {
    // Both conflicts are checked before the file is opened, so a wrong flag mix is reported even
    // when the path does not exist.
    if (phaseFlagsGiven()) {
      return Errorf("--file cannot be combined with --setup-cmd/--benchmark-cmd/--teardown-cmd");
    }
    if (measureGiven) {
      return Errorf(
          "--measure cannot be combined with --file; set measureRuntime, measureCpu or "
          "measureMemory on each command in the file");
    }
    return commandsFromFile(scriptsFile);
  }

  // named records that a known word was seen, "none" included, which the three booleans alone
  // cannot tell.
  bool runtime = false, cpu = false, memory = false, named = false;
  for (const std::string& m : scriptsMeasure) {
    // Case and surrounding blanks are ignored: " Runtime " counts as runtime.
    std::string word = lib::base::ToLower(lib::base::TrimSpace(m));
    // Blank entries are skipped instead of rejected; if nothing else was named, the check after
    // the loop refuses the flag.
    if (word.empty()) continue;
    if (word == "runtime") {
      runtime = true;
    } else if (word == "cpu") {
      cpu = true;
    } else if (word == "memory") {
      memory = true;
    } else if (word != "none") {
      // Quotes the value as typed, not the trimmed word, so a stray blank shows up in the message.
      return Errorf("invalid --measure %q: expected runtime, cpu, memory or none", m);
    }
    // "none" gets here without switching anything on. Alone it means measure nothing; next to
    // another word it does not cancel it, so "none,cpu" still measures cpu.
    named = true;
  }
  if (measureGiven && !named)
    return Errorf("--measure needs a value: runtime, cpu, memory or none");
  // `--measure none` without a benchmark command passes, since it asks for nothing; only a real
  // measure needs something to apply to.
  if (measureGiven && scriptsBenchCmds.empty() && (runtime || cpu || memory)) {
    return Errorf("--measure applies to benchmark commands: pass --benchmark-cmd with it");
  }

  Commands out;
  // The list follows the phases, whatever order the flags were typed in, and keeps the typed order
  // within a phase. ID stays empty and order 0. With one setup, two benchmarks and a teardown, the
  // tests see them sent as orders 1 to 4.
  for (const std::string& s : scriptsSetupCmds) out.push_back({"", 0, s, "setup", {}, {}, {}});
  for (const std::string& b : scriptsBenchCmds) {
    // The same measures go on all benchmark commands; measuring them differently takes --file. The
    // values are set even when false, while setup and teardown leave them unset.
    out.push_back({"", 0, b, "benchmark", runtime, cpu, memory});
  }
  for (const std::string& t : scriptsTeardownCmds) {
    out.push_back({"", 0, t, "teardown", {}, {}, {}});
  }
  return out;
}

namespace {

void printChanged(std::string_view success, const corvane::ValidationScript& s) {
  cliio::PrintSuccess(success);
  cliio::Stdout() << "\n";
  printScript(s);
}

Status runScriptsCreate(lib::cli::Command& cmd, const lib::cli::Args&) {
  bool measureGiven = cmd.Changed("measure");
  Commands cmds = TRY(scriptCommandsFromFlags(measureGiven));
  // An empty list is fine with --from, because the service then copies that script's commands.
  if (cmds.empty() && scriptsFrom.empty()) {
    return Errorf(
        "no commands given: pass --setup-cmd/--benchmark-cmd/--teardown-cmd, --file or "
        "--from");
  }
  kit::Session p = TRY(kit::BeginOnProject(cmd.Ctx(), scriptsProjectID, kit::ForWrite));
  const lib::base::Context& ctx = cmd.Ctx();
  cliio::Progressf("Creating script...");
  corvane::ValidationScript script = TRY(p.strell().CreateValidationScript(
      ctx, p.projectID, {scriptsName, scriptsDescription, scriptsFrom, cmds}));
  // Said only after the create succeeded, and only for phase flags: an explicit --measure, even
  // none, or a file means the choice was already made.
  if (!measureGiven && scriptsFile.empty()) noteUnmeasured(cmds);
  // The service may have made the script the default by itself, as it does for a project's first
  // one; the second call is then skipped.
  if (scriptsDefault && !script.IsDefault) {
    // The script already exists when this step fails, so the message carries its ID and the user
    // can run `scripts default` on it instead of creating another.
    auto made = TRY(Wrapf(p.strell().SetDefaultValidationScript(ctx, p.projectID, script.ID),
                          "script %s created but could not be made the default: %w", script.ID));
    // Takes over the newer copy so that the output shows Default as true.
    script = made;
  }
  return kit::Emit(script, [&] { printChanged("Script created!", script); });
}

Status runScriptsUpdate(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const std::string& scriptID = args[0];
  bool measureGiven = cmd.Changed("measure");
  Commands cmds = TRY(scriptCommandsFromFlags(measureGiven));
  // An empty description alone is ambiguous: it may mean the flag was not given or that it was
  // given empty to clear the text. Changed tells the two apart, and the result is passed on as a
  // field of its own.
  bool clearDescription = cmd.Changed("description") && scriptsDescription.empty();
  // An empty command list means "leave the commands alone". An empty --name cannot clear the name,
  // so given by itself it counts as nothing to change.
  if (scriptsName.empty() && scriptsDescription.empty() && !clearDescription && cmds.empty()) {
    return Errorf("nothing to change: pass --name, --description, or a new command list");
  }
  kit::Session p = TRY(kit::BeginOnProject(cmd.Ctx(), scriptsProjectID, kit::ForWrite));
  const lib::base::Context& ctx = cmd.Ctx();
  // Replacing commands drops the old measure flags with them, so the stored script is read first.
  // Commands from --file skip this, as scriptsBenchCmds is empty then and the file states the
  // measures itself.
  if (!scriptsBenchCmds.empty() && !measureGiven) {
    auto stored = TRY(Wrapf(p.strell().GetValidationScript(ctx, p.projectID, scriptID),
                            "reading the script to check what its benchmarks measure: %w"));
    // Joined with commas so the suggestion can be typed back as it stands: stored benchmarks
    // measuring runtime and memory give `--measure runtime,memory`. Returning here leaves the
    // script untouched.
    if (std::vector<std::string> m = benchmarkMeasures(stored.Commands); !m.empty()) {
      std::string names = lib::base::Join(m, ",");
      return Errorf(
          "the script's benchmark commands measure %s: pass --measure %s to keep measuring, or "
          "--measure none to stop",
          names, names);
    }
  }
  cliio::Progressf("Updating script...");
  corvane::ValidationScript script = TRY(p.strell().UpdateValidationScript(
      ctx, p.projectID, scriptID, {scriptsName, scriptsDescription, clearDescription, cmds}));
  return kit::Emit(script, [&] { printChanged("Script updated!", script); });
}

// Shared by the long help of create and update, so both describe one file format.
const char* const kFileHelp =
    R"(The --file format is a JSON list of commands; per command "command" is
required, "category" is "setup" (the default), "benchmark" or "teardown", and
measureRuntime, measureCpu and measureMemory say what a benchmark measures:

  [
    {"command": "make -j4", "category": "setup"},
    {"command": "./bench --iterations 200", "category": "benchmark",
     "measureRuntime": true, "measureMemory": true}
  ])";

// Binds the same variables for create and update; only the help texts differ, as update has to
// warn that the whole list is replaced.
void phaseFlags(lib::cli::Command& c, const char* setup, const char* bench, const char* teardown) {
  lib::cli::FlagSet& f = c.Flags();
  // The command flags are arrays, not slices, so a comma stays part of the command: "make, then
  // more" is one command. --measure below is a slice and does split, so "runtime,cpu" gives two
  // words.
  f.StringArrayVar(&scriptsSetupCmds, "setup-cmd", {}, setup);
  f.StringArrayVar(&scriptsBenchCmds, "benchmark-cmd", {}, bench);
  f.StringArrayVar(&scriptsTeardownCmds, "teardown-cmd", {}, teardown);
  f.StringSliceVar(&scriptsMeasure, "measure", {"none"}, "runtime, cpu, memory, none");
}

}  // namespace

lib::cli::Command* newScriptsCreateCmd() {
  auto* c = new lib::cli::Command("create", "Create a script");
  // Wrapped in std::string because two C strings cannot be joined with +.
  c->long_ = std::string(R"(Create a validation script for the project.

Commands are given per phase and run in the order setup, benchmark, teardown,
each phase in the order given. Benchmark commands are measured as --measure
says: nothing by default, as in the web interface. A benchmark that publishes
its own corvane_results metrics needs no --measure. --file takes the full
command list as JSON, for control per command; --from copies the commands of
an existing script when none are given.

)") + kFileHelp;
  c->example =
      "  # Build, then benchmark measuring runtime\n"
      "  corvane project scripts create --project my-repo --name bench \\\n"
      "    --setup-cmd \"make -j4\" --benchmark-cmd \"./bench\" --measure runtime\n\n"
      "  # From a file, as the project's default\n"
      "  corvane project scripts create --project my-repo --name bench --file commands.json "
      "--default";
  lib::cli::FlagSet& f = c->Flags();
  f.StringVar(&scriptsName, "name", "", "Script name (required)");
  f.StringVar(&scriptsDescription, "description", "", "What the script checks");
  f.StringVar(&scriptsFrom, "from", "", "Script ID whose commands to copy when none are given");
  phaseFlags(*c, "Setup command, run once before the benchmark (repeatable)",
             "Benchmark command (repeatable)", "Teardown command, run once after (repeatable)");
  f.StringVarP(&scriptsFile, "file", "f", "", "JSON file with the full command list (see --help)");
  f.BoolVar(&scriptsDefault, "default", false, "Make it the project's default script");
  (void)c->MarkFlagRequired("name");
  c->run = runScriptsCreate;
  return c;
}

// Unlike create, --name is optional here: a value left out means the stored one is kept.
lib::cli::Command* newScriptsUpdateCmd() {
  auto* c = new lib::cli::Command("update <script-id>", "Edit a script");
  c->long_ = std::string(R"(Edit a validation script in place.

The script keeps its ID, so discovery runs that reference it follow the change
(deleting and recreating it would leave them pointing at a missing script).
Commands, when given, replace the existing list wholesale: give every phase
again, or --file. --name and --description alone leave the commands as they
are. Replacing benchmark commands needs --measure when
the script's benchmarks measure something, so the replacement never stops
measuring by accident.

)") + kFileHelp;
  c->example =
      "  # Rename it\n  corvane project scripts update <script-id> --project my-repo --name "
      "nightly\n\n"
      "  # Replace its commands, still measuring runtime\n"
      "  corvane project scripts update <script-id> --project my-repo \\\n"
      "    --setup-cmd \"make -j4\" --benchmark-cmd \"./bench\" --measure runtime";
  c->args = lib::cli::ExactArgs(1);
  lib::cli::FlagSet& f = c->Flags();
  f.StringVar(&scriptsName, "name", "", "New script name");
  f.StringVar(&scriptsDescription, "description", "", "New description (an empty value clears it)");
  phaseFlags(*c, "Setup command, run once before the benchmark (repeatable; replaces all commands)",
             "Benchmark command, repeatable; replaces all",
             "Teardown command, run once after (repeatable; replaces all commands)");
  f.StringVarP(&scriptsFile, "file", "f", "",
               "JSON file with the full command list (replaces all commands)");
  c->run = runScriptsUpdate;
  return c;
}

}  // namespace commands::project
