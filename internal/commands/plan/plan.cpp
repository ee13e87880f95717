// The `plan` group: its help, the order of its sub-commands and the waits
// its commands share.

#include "internal/commands/plan/plan.h"

#include <chrono>

#include "internal/commands/plan/commands.h"

namespace commands::plan {

// Holds the timing of the group's waits and builds its command tree. Cmd calls Build once and
// returns the same group from then on; the sub-commands are made later, by a callback the group
// keeps. The durations are mutable globals, so a change to one acts on whatever wait reads it.
lib::base::Duration planPollInterval = std::chrono::seconds(5);
lib::base::Duration cardPollInterval = std::chrono::seconds(2);
// At one re-read every 2 s, 10 s leaves room for about five more looks.
lib::base::Duration cardPollGrace = std::chrono::seconds(10);
lib::base::Duration buildPollInterval = std::chrono::seconds(10);
// A build that has not begun by then ends the wait with an error. At the 10 s interval, 120 s is
// about twelve looks.
lib::base::Duration buildLandGrace = std::chrono::seconds(120);

namespace {

// This text is fixed, so its COMMANDS list is kept by hand: a sub-command added in Build has to be
// added here as well.
const char* const kPlanLong =
    R"(Create feature plans with AI assistance for breaking down complex work.

HOW PLANNING WORKS
  1. Describe the feature you want built (--prompt).
  2. The planning agent asks questions; you answer them.
  3. The agent analyses the codebase.
  4. It generates a plan: an ordered list of tasks.
  5. Review the plan with 'corvane plan get <plan-id>'.
  6. Build it with 'corvane plan build start <plan-id>'.

WHAT A PLAN CONTAINS
  The planning prompt and an ordered list of tasks, each with the prompt an
  agent builds it from.

COMMANDS
  create   Create an interactive plan with agent-assisted planning
  respond  Answer a question an existing plan is waiting on
  list     List plans for a project
  get      Get details for a specific plan
  delete   Delete a plan
  build    Build a finished plan
  tasks    Edit the tasks of a plan
  export   Export a plan as markdown

PLANNING MODES
  Interactive (default): the agent's questions are asked at the terminal.
  Answers up front: pass --answer (repeatable) for scripts and agents; no
  terminal is needed.

EXAMPLES
  corvane plan create --project <project-id> --prompt "Add rate limiting to the API"
  corvane plan create --project <project-id> --prompt "..." --wait
  corvane plan create --project <project-id> --prompt "..." --answer 2 --answer "Redis"

CLEAR AND VAGUE PROMPTS
  Clear: "Add per-user rate limiting to the REST API, 100 requests a minute,
          with a 429 answer and a Retry-After header"
  Vague: "Make the API better"

TYPICAL WORKFLOW
  1. corvane plan create --project <project-id> --prompt "..." --wait
  2. If the agent asks something, answer the same plan:
       corvane plan respond <plan-id> --answer <choice> --wait
     Running 'plan create' again to answer starts a second plan.
  3. corvane plan get <plan-id>
  4. corvane plan build start <plan-id> --wait)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command(
      "plan", "Create feature plans with AI assistance for breaking down complex work");
  c->long_ = kPlanLong;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    // The same order as the COMMANDS list in kPlanLong.
    group.AddCommand(newCreateCmd());
    group.AddCommand(newRespondCmd());
    group.AddCommand(newListCmd());
    group.AddCommand(newGetCmd());
    group.AddCommand(newDeleteCmd());
    group.AddCommand(newBuildCmd());
    group.AddCommand(newTasksCmd());
    group.AddCommand(newExportCmd());
  });
  return c;
}

}  // namespace

// C++ initialises a static local once, even when threads race to the first call, so each caller
// gets the same group.
lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::plan
