// A small program over the command framework, for the shell-completion tests.
#include "lib/cli/command.h"

// Builds a small tree, with list and get under project, and runs it once on the arguments after
// the program name; a failed run prints its error and exits with 1. The commands and flag
// variables are locals of main, so they outlive the Execute call that uses them.
int main(int argc, char** argv) {
  using lib::cli::Command;
  Command root("cli_demo", "Demo program");
  Command project("project", "Manage projects");
  Command list("list", "List projects");
  Command get("get <id>", "Show a project");
  int page = 0;
  bool force = false;
  std::string out;
  list.Flags().IntVar(&page, "page", 1, "Page number");
  list.Flags().BoolVarP(&force, "force", "f", false, "Skip confirmation");
  auto ok = [](Command&, const lib::cli::Args&) { return lib::base::Status(); };
  list.run = ok;
  get.run = ok;
  // Completing "project get" with the prefix "a" offers only alpha.
  get.validArgs = {"alpha", "beta"};
  get.Flags().StringVar(&out, "out", "", "File to write");
  project.AddCommands(&list, &get);
  root.AddCommand(&project);
  auto st = root.Execute(lib::base::Context::Background(),
                         std::vector<std::string>(argv + 1, argv + argc));
  if (!st.ok()) {
    fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  return 0;
}
