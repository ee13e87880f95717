// The `discovery` group: its help, its waits and the order of its sub-commands.

#include "internal/commands/discovery/discovery.h"

#include <chrono>

#include "internal/commands/discovery/commands.h"

namespace commands::discovery {

// Assembles the discovery command group and defines the polling intervals and time limits declared
// in its header. Build makes the group object at once but hands the sub-command constructors to
// AddCommandsLater, so they do not run while the group itself is being built. Cmd wraps Build in a
// function-local static, so callers get one and the same group. The durations are plain mutable
// globals: a change made to one affects whatever reads it afterwards.
lib::base::Duration cancelStopInterval = std::chrono::seconds(2);
// With a check every 2 seconds, a 30 second limit leaves room for about 15 checks, fewer when the
// checks themselves are slow.
lib::base::Duration cancelStopTimeout = std::chrono::seconds(30);
lib::base::Duration steerStatusSettleInterval = std::chrono::seconds(2);
lib::base::Duration steerStatusSettleTimeout = std::chrono::seconds(30);
lib::base::Duration validationSettleInterval = std::chrono::seconds(2);
lib::base::Duration validationSettleTimeout = std::chrono::seconds(30);
// The last two are intervals alone: no matching limit is defined here for either.
lib::base::Duration versionScorePollInterval = std::chrono::seconds(5);
lib::base::Duration trialRunPollInterval = std::chrono::seconds(5);

namespace {

// The command table below is written by hand and is not derived from the AddCommand calls in
// Build, so a sub-command that is added, renamed or removed must be changed in both places. In
// this raw string the backslash at the end of a line is printed, not treated as a line
// continuation, and a closing bracket directly followed by a double quote would end the text.
const char* const kDiscoveryLong = R"(Run AI-driven evolutionary code discovery on a project.

A discovery run's agent proposes Experiments (testable hypotheses), implements
each attempt as a code Version, executes it on a runner and scores it against
the run's metrics schema, until the run's version budget is spent.

ENTITIES
========
  run         A discovery run: the top-level optimisation loop for a task
  experiment  A testable hypothesis, concluded validated / refuted / inconclusive
  version     A generated code variant, executed and given a composite score
  baseline    The unmodified code, executed once to anchor metric comparisons
  metrics     Recorded metric values for the run's executed versions

COMMANDS
========
  create          Create and start a new discovery run
  steer           Redirect an active discovery agent
  resume          Resume a manual run paused for experiment review
  list            List discovery runs for a project
  get             Show a discovery run
  compare         Show each version against the run's baseline, per metric
  setup           Drive a run created with --setup through its steps
  update          Update a discovery run
  cancel          Cancel a discovery run (history is kept)
  delete          Delete a discovery run and its history
  continue        Restart a stopped run, with new versions or none
  versions        Inspect and manage generated versions
  experiments     Inspect and manage experiments
  baseline        Set or execute the run baseline
  metrics-schema  Manage the run's metrics schema
  metrics         List recorded metric values for a run
  export          Export complete, joinable discovery data

EXAMPLES
========
  # Start a run
  corvane discovery create --project <project-id> --task "Make parsing faster" \
    --model <model-id> --script <script-id> --versions 10 --runner <runner>

  # List a project's runs
  corvane discovery list --project <project-id>

  # Redirect an active run
  corvane discovery steer <run-id> --message "Focus on the allocation in the hot loop"

  # Approve a manual run's proposals and resume it
  corvane discovery resume <run-id> --queue <experiment-id>

  # Inspect a run and its versions
  corvane discovery get <run-id>
  corvane discovery versions list <run-id>

  # Extend a finished run
  corvane discovery continue <run-id> --versions 5)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("discovery", "Run AI-driven evolutionary code discovery");
  c->aliases = {"disco"};
  c->long_ = kDiscoveryLong;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    // The group receives its sub-commands in the order of these calls, which differs from the
    // order of the table in the help text.
    group.AddCommand(newCreateCmd());
    group.AddCommand(newSetupCmd());
    group.AddCommand(newSteerCmd());
    group.AddCommand(newResumeCmd());
    group.AddCommand(newListCmd());
    group.AddCommand(newGetCmd());
    group.AddCommand(newUpdateCmd());
    group.AddCommand(newCancelCmd());
    group.AddCommand(newDeleteCmd());
    group.AddCommand(newContinueCmd());
    group.AddCommand(newVersionsCmd());
    group.AddCommand(newExperimentsCmd());
    group.AddCommand(newBaselineCmd());
    group.AddCommand(newMetricsSchemaCmd());
    group.AddCommand(newMetricsCmd());
    group.AddCommand(newExportCmd());
    group.AddCommand(newCompareCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  // C++ runs this initialiser once, even if several threads make the first call together.
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands::discovery
