// `project get`: one project with its key, default runner and default
// script; --wait waits for a running import.

#include <chrono>
#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "internal/commands/project/commands.h"
#include "internal/commands/project/project.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/services.h"

namespace commands::project {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;

// The JSON view of one project: the project's members, then the runner and
// key, each written once (null when the project has none).
struct projectJSON {
  // Held whole for the text printer, while JSONFields writes out its members one by one.
  corvane::Project Project;
  // Optional so that a missing runner is written as null; a plain empty string would look like a
  // name. KeyID follows the same rule.
  std::optional<std::string> RunnerName;
  std::optional<std::string> KeyID;
  // Empty when the key is not among the user's own or the keys could not be read; JSON then omits
  // it.
  std::string KeyName;

  template <class F>
  void JSONFields(F& field) const {
    const corvane::Project& p = Project;
    field("id", p.ID);
    field("name", p.Name);
    field("gitUrl", p.GitURL, cliio::OmitEmpty);
    field("gitBranch", p.GitBranch, cliio::OmitEmpty);
    field("gitProvider", p.GitProvider, cliio::OmitEmpty);
    field("gitHash", p.GitHash, cliio::OmitEmpty);
    field("createdAt", p.CreatedAt, cliio::OmitEmpty);
    field("updatedAt", p.UpdatedAt, cliio::OmitEmpty);
    field("userId", p.UserID, cliio::OmitEmpty);
    field("compileCommand", p.CompileCommand, cliio::OmitEmpty);
    field("unitTestCommand", p.TestCommand, cliio::OmitEmpty);
    field("perfCommand", p.BenchmarkCommand, cliio::OmitEmpty);
    field("importedStatus", p.ImportedStatus, cliio::OmitEmpty);
    field("runnerName", RunnerName);
    field("keyId", KeyID);
    field("keyName", KeyName, cliio::OmitEmpty);
  }
};

struct defaultScript {
  std::string ID;
  std::string Name;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
  }
};

// Everything gathered about the project for output. The two read flags separate "there is none"
// from "could not find out", which an empty name or script alone cannot tell apart.
struct projectView {
  projectJSON JSON;
  std::optional<defaultScript> DefaultScript;
  bool scriptsRead = false;
  bool keysRead = false;
  bool wait = false;

  template <class F>
  void JSONFields(F& field) const {
    // Called directly rather than as a named field, so the project's members and defaultScript end
    // up side by side in one object.
    JSON.JSONFields(field);
    field("defaultScript", DefaultScript);
  }
};

std::string wayOut(const std::string& id) {
  return Sprintf("delete it ('corvane project delete %s') and import again", id);
}

void printProject(const corvane::Services& svc, const projectView& v) {
  const corvane::Project& p = v.JSON.Project;
  cliio::Stdout() << "\n";
  cliio::PrintTitle(p.Name);
  cliio::PrintLabelValue("ID", p.ID);
  cliio::PrintLabelValue("Git URL", p.GitURL);
  cliio::PrintLabelValue("Branch", p.GitBranch);
  if (!p.GitHash.empty()) cliio::PrintLabelValue("Commit", p.GitHash);
  if (!p.ImportedStatus.empty()) {
    cliio::PrintLabelStyled("Import status", cliio::StatusBadge(p.ImportedStatus));
  }
  std::string key;
  // The cases run from most to least certain. For key ID k1, a found name "deploy" gives "deploy
  // (k1)", and another user's key gives "k1 (another user's key)". If the list was read without a
  // match it is "k1 (not in your Git keys)", and if the list could not be read it is plain "k1".
  if (!v.JSON.KeyName.empty()) {
    key = Sprintf("%s (%s)", v.JSON.KeyName, p.KeyID);
  } else if (p.KeyID.empty()) {
    key = "none";
  } else if (p.KeyOwnedByAnother) {
    key = Sprintf("%s (another user's key)", p.KeyID);
  } else if (v.keysRead) {
    key = Sprintf("%s (not in your Git keys)", p.KeyID);
  } else {
    key = p.KeyID;
  }
  cliio::PrintLabelValue("Git key", key);
  cliio::PrintLabelValue(
      "Default runner",
      p.RunnerName.empty()
          ? Sprintf("none (set with 'corvane project runner set --project %s --runner <name>')",
                    p.ID)
          : p.RunnerName);
  std::string script;
  // "none" is claimed only after the scripts were read; a failed read shows "unknown" so that it
  // is not mistaken for a missing default.
  if (v.DefaultScript) {
    script = Sprintf("%s (%s)", v.DefaultScript->Name, v.DefaultScript->ID);
  } else if (v.scriptsRead) {
    script =
        Sprintf("none (set with 'corvane project scripts default <script-id> --project %s')", p.ID);
  } else {
    script = "unknown";
  }
  cliio::PrintLabelValue("Default script", script);
  if (svc.Config) cliio::PrintWebURL(svc.Config->WebURL({"projects", p.ID}));
  // With --wait, runGet reports an unfinished or failed import as an error after printing, so
  // these hints would repeat it.
  if (v.wait) return;
  if (p.ImportedStatus == "importing") {
    cliio::Stdout() << "\n";
    cliio::PrintMuted(
        Sprintf("Still being cloned. Wait for it with: corvane project get %s --wait", p.ID));
  } else if (p.ImportedStatus == "failed") {
    cliio::Stdout() << "\n";
    cliio::PrintMuted("Import failed. To start over, " + wayOut(p.ID) + ".");
  }
}

// Gathers the view in stages: project, optional wait, key name, default script, output, and last
// the verdict on the import. Failing to read keys or scripts costs a detail and not the command,
// while a failure to read the project ends it.
Status runGet(const lib::base::Context& ctx, const std::string& ref, bool wait,
              lib::base::Duration timeout) {
  auto st = TRY(kit::BeginOnProject(ctx, ref, kit::ForRead));
  cliio::Progressf("Fetching project...");
  corvane::Project project = TRY(st.strell().GetProject(ctx, st.projectID));

  // Stays empty unless the wait runs out. It is kept for later so that the project is still
  // printed before the command fails.
  lib::base::Error timedOut;
  // An import that has already ended needs no polling, so --wait then falls straight through to
  // the output.
  if (wait && project.ImportedStatus == "importing") {
    cliio::Progressf("Waiting for the import to finish (timeout %s)...",
                     lib::base::FormatDuration(timeout));
    lib::base::Error err = corvane::WaitFor(
                               ctx, timeout, importPollInterval,
                               [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                                 // Each poll overwrites the outer project, so the code below sees
                                 // the latest state, also after a timeout. A failed fetch leaves
                                 // the closure as an error and not as "not done yet".
                                 project = TRY(st.strell().GetProject(c, st.projectID));
                                 // Any status other than "importing" ends the wait, "failed"
                                 // included; success and failure are told apart at the end of the
                                 // function.
                                 return project.ImportedStatus != "importing";
                               },
                               corvane::WaitTarget{"project", st.projectID, false})
                               .error();
    if (err) {
      // Just the timeout is survivable; cancellation or a service error returns at once with no
      // project printed.
      if (!lib::base::Is(err, corvane::ErrWaitTimeout)) {
        return Errorf("waiting for the import of %s: %w", project.Name, err);
      }
      timedOut = err;
    }
  }

  projectView v;
  v.JSON.Project = project;
  if (!project.RunnerName.empty()) v.JSON.RunnerName = project.RunnerName;
  if (!project.KeyID.empty()) v.JSON.KeyID = project.KeyID;
  v.wait = wait;

  // The project carries the key's ID but the name comes from the user's key list, so the list is
  // fetched only when there is a key to look up.
  if (!project.KeyID.empty()) {
    auto keys = st.strell().ListKeys(ctx);
    if (!keys.ok()) {
      // A cancelled or expired context ends the command, since it is not a problem with the keys
      // alone. Other failures become a note, and keysRead stays false.
      if (ctx.Err()) return ctx.Err();
      cliio::Progressf("Note: could not read your Git keys (%v)",
                       corvane::HumanizeError(keys.error()));
    } else {
      v.keysRead = true;
      for (const corvane::Key& k : *keys) {
        if (k.ID == project.KeyID) {
          v.JSON.KeyName = k.Name;
          break;
        }
      }
    }
  }

  // Treated like the keys: cancellation ends the command, and another failure leaves scriptsRead
  // false with a note.
  auto scripts = st.strell().ListValidationScripts(ctx, st.projectID);
  if (!scripts.ok()) {
    if (ctx.Err()) return ctx.Err();
    cliio::Progressf("Note: could not read the project's scripts (%v)", scripts.error());
  } else {
    v.scriptsRead = true;
    for (const corvane::ValidationScript& s : *scripts) {
      // The first script marked as default wins, and the search stops there.
      if (s.IsDefault) {
        v.DefaultScript = defaultScript{s.ID, s.Name};
        break;
      }
    }
  }

  if (cliio::jsonOutput) {
    // With the scripts read, defaultScript is written, as null if there is none. Otherwise the
    // inner view is emitted, which has no such member, so a reader can tell "none" from "not
    // known".
    if (v.scriptsRead) {
      TRY(cliio::EmitJSON(v));
    } else {
      TRY(cliio::EmitJSON(v.JSON));
    }
  } else {
    printProject(*st.svc, v);
  }

  // Comes after the output, so the caller gets the last known state as well as an error. %w keeps
  // the timeout recognisable to callers.
  if (timedOut) {
    return Errorf(
        "%w: project %s is still importing; keep waiting with 'corvane project get %s --wait'",
        timedOut, project.ID, project.ID);
  }
  // Without --wait a failed import is simply shown and the command succeeds, because reading the
  // project worked.
  if (wait && project.ImportedStatus == "failed") {
    return Errorf("the import of %s failed; %s", project.Name, wayOut(project.ID));
  }
  return lib::base::Ok();
}

}  // namespace

lib::cli::Command* newGetCmd() {
  // Shared ownership keeps the flag values alive after this function returns: the flags are
  // registered through a raw pointer to them, and the run closure holds the copy that keeps that
  // pointer valid.
  auto opts = std::make_shared<kit::WaitFlags>();
  auto* c = new lib::cli::Command("get <project-id-or-name>",
                                  "Show one project; --wait waits for its import");
  c->long_ = R"(Show one project: its repository, branch, tracked commit, Git key, import
status, default runner and default script, with a link to the project in the
web interface.

'corvane project import' returns while the repository is still being cloned.
--wait blocks until the import succeeds or fails; a failed import exits
non-zero. The platform marks an import that has not finished about two hours
after it started as failed; --timeout 2h waits that long.

In JSON, runnerName is null when the project has no default runner, and
keyId when it has no Git key; keyName is left out when the key is not one of
yours or the keys could not be read. defaultScript is null when the project
has none, and left out when its scripts could not be read.)";
  c->example =
      "  # Show a project\n  corvane project get my-repo\n\n  # Wait for its import\n  "
      "corvane project get <project-id> --wait";
  c->args = lib::cli::ExactArgs(1);
  // The default timeout is 30 minutes, shorter than the two hours or so after which the platform
  // gives up on an import, so a slow one can time out here while still running.
  kit::RegisterWaitFlags(*c, opts.get(), std::chrono::minutes(30),
                         "Block until the project's import succeeds or fails");
  c->run = [opts](lib::cli::Command& cmd, const lib::cli::Args& args) -> Status {
    return runGet(cmd.Ctx(), args[0], opts->wait, opts->timeout);
  };
  return c;
}

}  // namespace commands::project
