// The global flags and run state, command classes, common flags and output
// steps of the commands.

#include "internal/commands/kit/kit.h"

#include "lib/base/text.h"

namespace commands::kit {

GlobalFlags& globals() {
  static GlobalFlags g;
  return g;
}

namespace {
RunState& runState() {
  static RunState s;
  return s;
}
constexpr const char* kClassAnnotation = "corvane.command-class";
}  // namespace

void SetConfig(std::shared_ptr<config::Config> cfg, lib::base::Error err) {
  if (err) cfg = nullptr;
  runState() = RunState{std::move(cfg), std::move(err)};
}

RunState GetConfig() {
  return runState();
}

void SetClasses(lib::cli::Command& cmd, unsigned classes) {
  cmd.annotations[kClassAnnotation] = std::to_string(classes);
}

unsigned Classes(lib::cli::Command& cmd) {
  for (lib::cli::Command* c = &cmd; c; c = c->Parent()) {
    if (c->builtin == lib::cli::Builtin::Help) return kEnvironmentCreating;
    if (c->builtin == lib::cli::Builtin::Completion) return kCompletion | kEnvironmentCreating;
    if (c->HasParent() || c == &cmd) {
      auto it = c->annotations.find(kClassAnnotation);
      if (it != c->annotations.end()) return static_cast<unsigned>(std::stoul(it->second));
    }
  }
  return 0;
}

void ForceFlag(lib::cli::Command& cmd, bool* force) {
  cmd.Flags().BoolVarP(force, "force", "f", false, kForceUsage);
}

void ForceFlagLong(lib::cli::Command& cmd, bool* force) {
  cmd.Flags().BoolVar(force, "force", false, kForceUsage);
}

void RequiredProjectFlag(lib::cli::Command& cmd, std::string* project) {
  ProjectFlag(cmd, project, "Project ID or name (required)");
  (void)cmd.MarkFlagRequired("project");
}

void ProjectFlag(lib::cli::Command& cmd, std::string* project, std::string usage) {
  cmd.Flags().StringVarP(project, "project", "p", "", std::move(usage));
}

void RegisterPageFlags(lib::cli::Command& cmd, PageFlags* p, int perPageDefault) {
  cmd.Flags().IntVar(&p->page, "page", 1, "Page number");
  cmd.Flags().IntVar(&p->perPage, "per-page", perPageDefault, "Items per page");
  cmd.Flags().BoolVar(&p->all, "all", false,
                      "Fetch every page and aggregate the results (ignores --page)");
}

void RegisterWaitFlags(lib::cli::Command& cmd, WaitFlags* w, lib::base::Duration timeoutDefault,
                       std::string waitUsage, std::string timeoutUsage) {
  cmd.Flags().BoolVar(&w->wait, "wait", false, std::move(waitUsage));
  cmd.Flags().DurationVar(&w->timeout, "timeout", timeoutDefault, std::move(timeoutUsage));
}

lib::base::Status EmitDeleted(std::string_view thing, const std::string& id,
                              std::string_view successLine) {
  if (cliio::jsonOutput) {
    return cliio::EmitJSON(
        cliio::Object().Set(std::string(thing) + "Id", id).Set("status", "deleted"));
  }
  cliio::PrintSuccess(successLine);
  return lib::base::Ok();
}

}  // namespace commands::kit
