// `project commands get|set`: the compile, test and benchmark commands a
// runner executes for the project.

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

using lib::base::Errorf;
using lib::base::Status;
using lib::base::Wrapf;

// Shows and changes the three shell commands a project keeps for compiling, testing and
// benchmarking. newCommandsCmd builds a group with a get and a set sub-command and binds their
// flags to these strings, which the run functions read after parsing. Both sub-commands first
// resolve the project through kit::BeginOnProject, one for reading and one for writing. Each has
// its own project string, so the two --project flags do not share storage.
std::string cmdGetProjectID, cmdSetProjectID, cmdCompile, cmdTest, cmdBenchmark;

std::string orNotSet(const std::string& command) {
  return command.empty() ? "(not set)" : command;
}

// With all three commands empty it prints a hint and stops. Otherwise all three lines appear, so a
// project with just a test command "make test" shows Compile "(not set)", Test "make test" and
// Benchmark "(not set)".
void printBuildCommands(const corvane::Project& p) {
  cliio::Stdout() << "\n";
  cliio::PrintTitle("Build Commands");
  cliio::PrintLabelValue("Project", p.Name);
  cliio::Stdout() << "\n";
  if (p.CompileCommand.empty() && p.TestCommand.empty() && p.BenchmarkCommand.empty()) {
    cliio::PrintMuted("No build commands set for this project.");
    cliio::PrintMuted("Use 'corvane project commands set' to configure them.");
    return;
  }
  cliio::PrintLabelValue("Compile", orNotSet(p.CompileCommand));
  cliio::PrintLabelValue("Test", orNotSet(p.TestCommand));
  cliio::PrintLabelValue("Benchmark", orNotSet(p.BenchmarkCommand));
}

Status runCommandsGet(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto s = TRY(kit::BeginOnProject(ctx, cmdGetProjectID, kit::ForRead));
  cliio::Progressf("Fetching project information...");
  // Wrapf adds the context to a failure, and %w keeps the original error inside it for callers
  // that test its kind.
  auto p = TRY(Wrapf(s.strell().GetProject(ctx, s.projectID), "failed to get project: %w"));
  return kit::Emit(p, [&] { printBuildCommands(p); });
}

Status runCommandsSet(lib::cli::Command& cmd, const lib::cli::Args&) {
  // Tests the values, not whether the flags were passed: --test "" on its own ends here as if no
  // flag had been given. The check comes first so that a useless call never opens a session.
  if (cmdCompile.empty() && cmdTest.empty() && cmdBenchmark.empty()) {
    return Errorf("at least one command must be specified (--compile, --test, or --benchmark)");
  }
  const lib::base::Context& ctx = cmd.Ctx();
  auto st = TRY(kit::BeginOnProject(ctx, cmdSetProjectID, kit::ForWrite));
  cliio::Progressf("Updating build commands...");
  // The initialiser is positional: compile, test, benchmark. All three are strings, so a swapped
  // pair would still compile and store the wrong command. Commands that were not given go in as
  // empty strings.
  corvane::ValidationCommands commands{cmdCompile, cmdTest, cmdBenchmark};
  TRY(Wrapf(st.strell().UpdateProjectCommands(ctx, st.projectID, commands),
            "failed to update commands: %w"));
  // The result is built from the flag values, not from a fresh read of the project. A command that
  // was left out is therefore empty here even when the project has one stored.
  return kit::Emit(cliio::Object()
                       .Set("benchmark", cmdBenchmark)
                       .Set("compile", cmdCompile)
                       .Set("projectId", st.projectID)
                       .Set("status", "updated")
                       .Set("test", cmdTest),
                   [] {
                     // The closure needs no capture because the command strings live at file
                     // level. It lists the commands given in this call and skips the rest.
                     cliio::PrintSuccess("Build commands updated!");
                     cliio::Stdout() << "\n";
                     if (!cmdCompile.empty()) cliio::PrintLabelValue("Compile", cmdCompile);
                     if (!cmdTest.empty()) cliio::PrintLabelValue("Test", cmdTest);
                     if (!cmdBenchmark.empty()) cliio::PrintLabelValue("Benchmark", cmdBenchmark);
                   });
}

}  // namespace

lib::cli::Command* newCommandsCmd() {
  auto* group = new lib::cli::Command("commands", "View and set a project's build commands");
  group->long_ = R"(View and set a project's build commands.

Build commands are the shell commands a Corvane Runner executes to compile,
test and benchmark the project's code. They are kept under the project's
settings and used by validation, optimisation and discovery runs.)";

  auto* get = new lib::cli::Command("get", "Show a project's build commands");
  get->long_ = "Show the compile, test and benchmark commands of a project.";
  get->example = "  corvane project commands get --project my-repo";
  kit::RequiredProjectFlag(*get, &cmdGetProjectID);
  get->run = runCommandsGet;

  auto* set = new lib::cli::Command("set", "Set a project's build commands");
  set->long_ = R"(Set a project's compile, test and/or benchmark commands.

Only the commands given are changed; the others stay as they are.)";
  set->example =
      "  # Set the test command\n  corvane project commands set --project my-repo --test "
      "\"make test\"\n\n"
      "  # Set all three\n  corvane project commands set --project my-repo --compile \"make\" "
      "--test \"make test\" --benchmark \"make bench\"";
  kit::RequiredProjectFlag(*set, &cmdSetProjectID);
  set->Flags().StringVar(&cmdCompile, "compile", "", "Compile command");
  set->Flags().StringVar(&cmdTest, "test", "", "Test command");
  set->Flags().StringVar(&cmdBenchmark, "benchmark", "", "Benchmark command");
  set->run = runCommandsSet;

  group->AddCommand(get);
  group->AddCommand(set);
  return group;
}

}  // namespace commands::project
