// The root command `corvane`: its global flags and help groups, the
// start-up hook, the refusal of unknown sub-commands and the entry point that
// runs a command line.

#include "internal/commands/root.h"

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/build_info.h"
#include "internal/commands/changeset/changeset.h"
#include "internal/commands/chat/chat.h"
#include "internal/commands/discovery/discovery.h"
#include "internal/commands/envcmd/envcmd.h"
#include "internal/commands/key/key.h"
#include "internal/commands/logs/logs.h"
#include "internal/commands/maintain/maintain.h"
#include "internal/commands/model/model.h"
#include "internal/commands/plan/plan.h"
#include "internal/commands/process/process.h"
#include "internal/commands/profile/profile.h"
#include "internal/commands/project/project.h"
#include "internal/commands/runner/runner.h"
#include "internal/commands/shell.h"
#include "internal/commands/skillscmd/skillscmd.h"
#include "internal/commands/tls.h"
#include "internal/config/config.h"
#include "internal/corvane/services.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Status;
using lib::cli::Command;

// ---- output format

namespace {

// Builds one command tree on first use and runs command lines through it. Top-level commands come
// from a table and are made lazily; each is then readied so that a group without an action of its
// own prints help or refuses an unknown name. Before a command's own action, the start-up hook
// reads the parsed global flags, loads the configuration, applies output format and TLS settings,
// checks the deployment URL and puts the services into the command's context. The flag variables
// and the output switches in `cliio` are process-wide state, so the hook has to finish before
// anything prints results or sends requests.
std::vector<Command*> SortedByName(const Command& c) {
  std::vector<Command*> v = c.Commands();
  std::stable_sort(v.begin(), v.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return v;
}

// An annotation that is present but empty counts the same as none.
bool HasCSVAnnotation(const Command& c) {
  auto it = c.annotations.find(std::string(kCSVAnnotation));
  return it != c.annotations.end() && !it->second.empty();
}

// Depth first, with a command ahead of its sub-commands and siblings in name order, so the result
// doesn't depend on the order of registration. The root is skipped because it has no parent.
// Trimming the prefix "corvane " turns "corvane discovery export" into "discovery export".
void collectCSV(Command& c, const std::string& rootPrefix, std::vector<std::string>& out) {
  if (c.HasParent() && HasCSVAnnotation(c)) {
    out.push_back(lib::base::TrimPrefix(c.CommandPath(), rootPrefix));
  }
  for (Command* sub : SortedByName(c)) collectCSV(*sub, rootPrefix, out);
}

}  // namespace

// Reads the annotations of the actual tree, whereas `knownCSVCommands` returns a fixed list.
std::vector<std::string> csvCommands(Command& root) {
  std::vector<std::string> out;
  collectCSV(root, root.Name() + " ", out);
  return out;
}

// Three names give "a, b and c", two give "a and b". The empty list has to return early, since
// `names.end() - 1` needs at least one element.
std::string joinCommands(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  if (names.size() == 1) return names[0];
  std::vector<std::string> head(names.begin(), names.end() - 1);
  return lib::base::Join(head, ", ") + " and " + names.back();
}

// These names only feed the usage text and the refusal message; `applyOutputFormat` decides by the
// annotation. A new CSV command therefore needs both the annotation and an entry here, or the
// messages will leave it out.
std::vector<std::string> knownCSVCommands() {
  return {"changeset compare", "discovery compare", "discovery export", "discovery metrics"};
}

void setOutputFormatUsage(Command& root) {
  if (lib::cli::Flag* f = root.PersistentFlags().Lookup("output-format")) {
    f->usage = "Output format: text (default), json, or csv (" + joinCommands(knownCSVCommands()) +
               "). JSON mode emits raw API structures on stdout; progress and errors go to stderr";
  }
}

// Empty means text. The switches are only ever turned on here, so a second command line in the
// same process keeps the format of an earlier one unless something else resets them. CSV needs the
// annotation on `cmd` itself; one on its parent doesn't count.
Status applyOutputFormat(Command& cmd, std::string_view format) {
  if (format.empty() || format == "text") return Ok();
  if (format == "json") {
    cliio::jsonOutput = true;
    return Ok();
  }
  if (format == "csv") {
    if (!HasCSVAnnotation(cmd)) {
      return Errorf("csv output is supported by %s only", joinCommands(knownCSVCommands()));
    }
    cliio::csvOutput = true;
    return Ok();
  }
  return Errorf("unsupported output format %q (supported: text, json, csv)", format);
}

// ---- command groups

namespace {

// `cmd` and the groups below it. A top-level command is readied before it
// has its parent, so whether `cmd` is the root is told, not asked.
// Only the commands made so far: those made later are readied as they are.
void rejectUnknownFrom(Command& cmd, bool isRoot) {
  // Descendants are never the root, whatever the caller said about `cmd`.
  for (Command* sub : cmd.MadeCommands()) rejectUnknownFrom(*sub, false);
  // A group whose sub-commands are still to come is treated as a group too.
  if (isRoot || cmd.Runnable()) return;
  // A command with its own action never gets this far, so its arguments stay its own. A bare group
  // prints its help and succeeds; `corvane discovery foo` fails with: unknown command "foo" for
  // "corvane discovery", followed by any similar names.
  cmd.run = [](Command& c, const lib::cli::Args& args) -> Status {
    if (args.empty()) {
      c.Out() << c.HelpText();
      return Ok();
    }
    std::string text = lib::base::Sprintf("unknown command %q for %q", args[0], c.CommandPath());
    std::vector<std::string> suggestions = c.SuggestionsFor(args[0]);
    if (!suggestions.empty()) {
      text += "\n\nDid you mean this?\n\t" + lib::base::Join(suggestions, "\n\t");
    }
    return Error::New(text);
  };
}

}  // namespace

// For a command already linked into its tree: one without a parent is taken for the root and keeps
// its own behaviour. A command that isn't attached yet must go through `rejectUnknownFrom` with
// false instead, as `readyMade` does.
void rejectUnknownSubcommands(Command& cmd) {
  rejectUnknownFrom(cmd, !cmd.HasParent());
}

// ---- the start-up hook

namespace {

// Holds a finding made early in `startupHook` until the format, TLS and URL checks have run. `was`
// is the destination named in the old file and `now` the one this command would use; `now` may be
// empty, in which case the message says "the configuration in use".
struct ignoredEnvRedirect {
  std::string file, variable, was, now;
  Error err() const {
    return Errorf(
        "%s is no longer read as Corvane configuration, and it names a different deployment (%s "
        "is %s there) than this command would use (%s). Delete it, or rename it to %s if you "
        "still want those settings; 'corvane login' records the choice, and --config picks a "
        "file explicitly",
        file, variable, was, now.empty() ? "the configuration in use" : now, config::kProjectFile);
  }
};

// A check that only warns for the commands that must run with broken settings.
Status warnOr(bool relaxed, const Error& err) {
  // Strict callers get the error back and stop through TRY. For relaxed ones it becomes a progress
  // line and an Ok status, and start-up carries on.
  if (!relaxed) return err;
  cliio::Progressf("Warning: %v", err);
  return Ok();
}

// The order matters: a load error is kept rather than returned, so that output format, TLS and URL
// problems are dealt with first. Several paths return Ok without creating services, so a command
// that is allowed to run with broken settings can't count on finding them in its context.
Status startupHook(Command& cmd, const lib::cli::Args&) {
  // Completion skips everything below, including the notes and warnings.
  if (kit::completionCommand(cmd)) return Ok();
  const kit::GlobalFlags& g = kit::globals();
  // Covers faults in the settings themselves. A missing active environment is judged by a separate
  // class, `environmentCreatingCommand`, so a command can be lenient about one and strict about
  // the other.
  bool settingsRelaxed = kit::configCreatingCommand(cmd) || kit::diagnosticCommand(cmd);

  // An explicit --config bypasses the selected environment, so it doesn't matter whether that one
  // exists. The checks of the ignored env file and the project file below are skipped for the same
  // reason.
  if (g.configFile.empty()) {
    if (Status s = config::AssertActiveEnvExists(); !s.ok()) {
      TRY(warnOr(kit::environmentCreatingCommand(cmd), s.error()));
    }
  }

  auto loaded = config::LoadFrom(g.configFile);
  std::shared_ptr<config::Config> cfg;
  Error loadErr;
  if (loaded.ok()) {
    cfg = std::make_shared<config::Config>(std::move(*loaded));
  } else {
    loadErr = loaded.error();
  }
  // Called for success and failure alike. Exactly one of the two carries something: `cfg` stays
  // null when loading failed, and `loadErr` stays empty when it worked.
  kit::SetConfig(cfg, loadErr);

  std::optional<ignoredEnvRedirect> redirect;
  if (g.configFile.empty()) {
    auto ours = config::ourSettings(std::string(config::kIgnoredEnvFile));
    // Only a file that really holds Corvane settings matters; an ordinary env file of the user's
    // project gives no message.
    if (ours && !ours->empty()) {
      // `cfg` may be null from here on. A file pointing at another deployment is kept as
      // `redirect` and can stop the command later. Otherwise a note appears only if the file
      // disagrees with the configuration and no acknowledgement is recorded, and a failed load
      // counts as not acknowledged.
      config::IgnoredEnvRedirect r = config::RedirectedByIgnoredEnv(cfg.get());
      if (!r.variable.empty()) {
        redirect = ignoredEnvRedirect{std::string(config::kIgnoredEnvFile), r.variable,
                                      r.wasPointingAt, r.nowPointingAt};
      } else if ((!cfg || cfg->IgnoredEnvAck.empty()) && !config::IgnoredEnvAgrees(cfg.get())) {
        cliio::Progressf(
            "Note: %s is no longer read as Corvane configuration. Rename it to %s for project "
            "settings, or run 'corvane login'.",
            config::kIgnoredEnvFile, config::kProjectFile);
      }
    }
  }

  // The flag beats the configuration: --output-format json wins over a configured csv. A format
  // taken from the configuration passes through the same checks as one given by flag.
  std::string format = g.outputFormat;
  if (format.empty() && cfg) format = cfg->OutputFormat;
  TRY(applyOutputFormat(cmd, format));

  if (g.configFile.empty()) {
    std::vector<std::string> ignored = config::IgnoredProjectSettings();
    if (!ignored.empty()) {
      cliio::Progressf(
          "Note: %s in %s ignored: a project file cannot set them. Set them in %s or the shell.",
          lib::base::Join(ignored, ", "), config::kProjectFile, config::EnvPath());
    }
  }

  // TLS settings have to be in place before the services are created at the end. A failure here
  // stops the relaxed commands too, because it doesn't go through `warnOr`.
  TRY(applyTLS(cmd));
  if (auto verify = sslVerify(cmd); verify.ok() && !*verify) {
    cliio::Progressf(
        "Warning: TLS certificate verification is off (%s); anyone on the path can pose as the "
        "server and read your API key. Trust your CA with --ssl-cert-file instead.",
        sslVerifyOffSource(cmd));
  }

  // Three outcomes: a refused plain-HTTP URL is an error, or a warning for relaxed commands; an
  // allowed one still warns on each run; an empty `insecure` means there is nothing to report.
  // Without a configuration there is no URL to check.
  if (cfg) {
    std::string insecure = cfg->InsecureURL();
    Status allowed = config::AssertURLAllowed(insecure, kit::allowInsecureHTTP(cmd, cfg.get()));
    if (!allowed.ok()) {
      TRY(warnOr(settingsRelaxed, allowed.error()));
    } else if (!insecure.empty()) {
      cliio::Progressf("Warning: %s is plain HTTP; your API key is sent unencrypted.", insecure);
    }
  }

  if (redirect) TRY(warnOr(settingsRelaxed, redirect->err()));

  // From the most specific case to the general one, so the final `warnOr` sees only what no
  // earlier test claimed. Each path returns, which is why `cfg` can be dereferenced after this
  // block.
  if (loadErr) {
    // A --config file is the command's own input; a broken default file is
    // a load error like the others, so that status, version and logout still run.
    if (lib::base::As<config::ConfigFileError>(loadErr) && !g.configFile.empty() &&
        !kit::configCreatingCommand(cmd)) {
      return loadErr;
    }
    // These two come before the `Incomplete` test, so they are always reported and never pass
    // silently as missing settings.
    if (lib::base::As<config::MixedSourceError>(loadErr) ||
        lib::base::As<config::ProjectDestinationError>(loadErr)) {
      return warnOr(settingsRelaxed, loadErr);
    }
    // Missing settings aren't reported at this point, even for strict commands. The command starts
    // without services, and the error already handed to `kit::SetConfig` remains available.
    if (config::Incomplete(loadErr)) return Ok();
    // The commands that run all the same (login, config, status) say so
    // themselves where they would say "not logged in".
    if (settingsRelaxed && config::LinkToNothing(loadErr)) return Ok();
    return warnOr(settingsRelaxed, loadErr);
  }

  cliio::ApplyGlobalFlags(cmd, *cfg);
  // The services share ownership of the configuration, and the command's action reaches them
  // through its context.
  cmd.SetContext(corvane::WithServices(cmd.Ctx(), corvane::NewServices(cfg)));
  return Ok();
}

// Printed as it stands in the root help. Command names, flags, exit codes and defaults are written
// out by hand, so a change to any of them elsewhere has to be repeated here.
const char* const kRootLong =
    R"(Corvane CLI is a command-line interface for the Corvane AI code optimization platform.
It automates code analysis, optimization and validation through AI agents that work on
your repositories, and hands you the results as branches and pull requests.

TYPICAL WORKFLOW
================

  1. CONNECT
     corvane login --url <url>
     corvane status

  2. IMPORT PROJECT
     corvane key add --name my-key --provider github --token <token>
     corvane project import --git-url https://github.com/<org>/<repo> --key-id <key-id>
     corvane project scripts create --project <project-id> --name bench --file scripts.json

  3. DISCOVER
     corvane discovery create --project <project-id> --task "Speed up the parser" --model <model-id>
     corvane discovery list --project <project-id>
     corvane discovery versions list <run-id>

  4. INSPECT
     corvane discovery get <run-id>
     corvane discovery experiments list <run-id>
     corvane discovery metrics <run-id>

  5. SHIP
     corvane changeset list --project <project-id>
     corvane changeset validate <changeset-id> --project <project-id> --runner <runner> --wait
     corvane changeset pr <changeset-id> --project <project-id>

  6. MAINTAIN
     corvane maintain scans run --project <project-id> --rule <rule-id>
     corvane maintain issues fix <issue-id>

BUILD WITH AI
=============

  corvane plan create --project <project-id> --prompt "Add rate limiting to the API"
  corvane chat create --project <project-id> --message "How is the cache invalidated?"

FROM ONE OBJECT TO THE NEXT
===========================

  project    -> discovery runs:  corvane discovery list --project <project-id>
                                 (the ID that opens each run)
  run        -> best version:    corvane discovery versions list <run-id>
                                 (the highest composite_score)
  version    -> its changeset:   corvane discovery versions get <version-id> (the "Changeset" row)
  changeset  -> validation:      corvane changeset validate <changeset-id> --project <project-id>
                                   --runner <runner> (the "ID" row of "Changeset Validation")
  changeset  -> pull request:    corvane changeset pr <changeset-id> --project <project-id>
                                 (the "URL" row; the PR carries the newest version)
  best version -> its PR:        a run keeps its versions in one changeset, so make the
                                 chosen one (its "SHA" row) the newest first, then raise the PR:
                                 corvane changeset diff <changeset-id> --project <project-id> \
                                   --base latest --head <sha> | corvane changeset apply \
                                   <changeset-id> --project <project-id> --patch - -m "Chosen version"
                                 corvane changeset pr <changeset-id> --project <project-id>
                                 (skip diff and apply when it is the newest already)

  'get' on a project, run, version, experiment, branch, validation, plan, chat or issue
  prints a "Web UI" row: the same object in the platform's web interface.

GLOBAL FLAGS
============

  --debug                 Print every request and answer to stderr (the API key masked)
  --config <file>         Read settings from this file instead of the selected environment
  --output-format <fmt>   text (default) or json: JSON mode writes exactly one JSON document
                          per command to stdout and progress to stderr; a failure prints one
                          error object as the last line there. Some commands also take csv
  --allow-insecure-http   Allow a plain-HTTP deployment URL (the API key travels unencrypted)
  --ssl-cert-file <file>  Also trust the CA certificates of this PEM file
  --ssl-verify=false      Skip TLS certificate verification (not recommended)

EXIT CODES
==========

  0  success
  1  generic error
  3  auth (HTTP 401/3)
  4  not found (HTTP 404)
  5  server error (HTTP 5xx)
  6  timed out waiting (--wait)
  7  not confirmed (pass --force)
  8  waiting for your answer
  9  write refused, nothing saved

ENVIRONMENT VARIABLES
=====================

  CORVANE_BASE_URL             Deployment base URL every service address derives from
  CORVANE_API_KEY              API key sent as a bearer token
  CORVANE_TIMEOUT              Request timeout (default: 120s)
  CORVANE_DEBUG                Debug output (true/false); --debug turns it on
  CORVANE_ALLOW_INSECURE_HTTP  Allow a plain-HTTP deployment; --allow-insecure-http wins
  CORVANE_SSL_CERT_FILE        PEM file of extra CA certificates; --ssl-cert-file wins
  CORVANE_SSL_VERIFY           true, false, or the path of a CA bundle; --ssl-verify wins

See 'corvane <command> --help' for more information on a specific command.)";

// Each row gives name, space-separated aliases, help group, class bits and the function that makes
// the command. The group must be one that `BuildRoot` adds. The class bits decide which start-up
// failures become warnings: "login" may run without an existing environment, while "project" has 0
// and gets no such leniency.
constexpr TopLevel kTopLevel[] = {
    {"login", "", "start", kit::kConfigCreating | kit::kEnvironmentCreating, loginCmd},
    {"logout", "", "start", kit::kDiagnostic, logoutCmd},
    {"status", "", "start", kit::kDiagnostic, statusCmd},
    {"config", "", "start", kit::kConfigCreating | kit::kEnvironmentCreating, configCmd},
    {"env", "", "start", kit::kEnvironmentCreating | kit::kDiagnostic, envcmd::Cmd},
    {"tui", "", "start", 0, tuiCmd},
    {"project", "", "optimise", 0, project::Cmd},
    {"changeset", "", "optimise", 0, changeset::Cmd},
    {"plan", "", "build", 0, plan::Cmd},
    {"chat", "", "build", 0, chat::Cmd},
    {"discovery", "disco", "build", 0, discovery::Cmd},
    {"maintain", "", "maintain", 0, maintain::Cmd},
    {"skills", "context", "resources", 0, skillscmd::Cmd},
    {"logs", "", "resources", 0, logs::Cmd},
    {"profile", "", "resources", 0, profile::Cmd},
    {"key", "", "resources", 0, key::Cmd},
    {"runner", "runners worker workers", "resources", 0, runner::Cmd},
    {"model", "", "resources", 0, model::Cmd},
    {"process", "", "resources", 0, process::Cmd},
    {"version", "", "resources", kit::kEnvironmentCreating | kit::kDiagnostic, versionCmd},
};

// Runs only when the lazy command is needed. A row with 0 leaves the command's classes untouched.
Command& makeTopLevel(const TopLevel& row) {
  Command& cmd = row.make();
  cmd.groupID = row.group;
  if (row.classes != 0) kit::SetClasses(cmd, row.classes);
  return cmd;
}

// Each command made below the root, a top-level one or a group's, is readied
// as the whole tree once was at start.
void readyMade(Command& cmd) {
  rejectUnknownFrom(cmd, false);
  kit::RefuseEmptyIDsFrom(cmd);
}

// Nothing below the root is built here; the table rows are registered by name and alias only.
// `readyMade` is installed as a hook because commands made later would miss a single pass over the
// tree.
Command* BuildRoot() {
  auto* root = new Command("corvane", "Corvane CLI - AI-Powered Code Optimization Platform");
  root->long_ = kRootLong;
  root->version = Version;
  root->versionTemplate = "Corvane CLI {{.Version}}\n";
  root->persistentPreRun = startupHook;
  root->onMade = readyMade;
  // The --output-format usage names the CSV commands: it is written only when
  // a usage listing is made.
  root->beforeUsage = setOutputFormatUsage;
  kit::SetClasses(*root, kit::kEnvironmentCreating);
  // `corvane` without a sub-command prints its help. The root has an action of its own and is left
  // out of the unknown-command refusal.
  root->run = [](Command& c, const lib::cli::Args&) -> Status {
    c.Out() << c.HelpText();
    return Ok();
  };

  // The flags write straight into the shared `kit::globals()` object, which is how `startupHook`
  // sees the parsed values without looking them up.
  kit::GlobalFlags& g = kit::globals();
  lib::cli::FlagSet& pf = root->PersistentFlags();
  pf.BoolVar(&g.debug, "debug", false, "Enable verbose debug output");
  pf.StringVar(&g.configFile, "config", "",
               "Path to config file (default: corvane/.env or corvane/envs/<name>.env in your user "
               "config directory, plus ./.corvane.env; ./.env is not read)");
  // The default is empty rather than "text", so the hook can tell that the flag wasn't given and
  // fall back to the configured format.
  pf.StringVar(&g.outputFormat, "output-format", "",
               "Output format: text (default), json, or csv (the commands are named when the CLI "
               "starts)");
  pf.BoolVar(&g.allowInsecureHTTP, "allow-insecure-http", false,
             "Allow a plain-HTTP deployment URL, which sends the API key unencrypted");
  pf.StringVar(&g.sslCertFile, "ssl-cert-file", "",
               "PEM file of CA certificates to trust for the Corvane connection, in addition to "
               "the system roots");
  pf.BoolVar(&g.sslVerify, "ssl-verify", true,
             "Verify the Corvane server's TLS certificate; use --ssl-verify=false to skip");

  root->AddGroup("start", "Getting Started:");
  root->AddGroup("optimise", "Optimise:");
  root->AddGroup("build", "Build with AI:");
  root->AddGroup("maintain", "Maintain:");
  root->AddGroup("resources", "Resources:");
  root->SetHelpCommandGroupID("resources");
  root->SetCompletionCommandGroupID("resources");

  // The lambda keeps a reference to its row and may run long after this loop. That works because
  // `kTopLevel` has static storage; a local copy of the row would dangle. `Fields` splits the
  // aliases, so "runners worker workers" gives three and an empty string none.
  for (const TopLevel& row : kTopLevel) {
    root->AddLazyCommand(std::string(row.name), lib::base::Fields(row.aliases),
                         [&row]() -> Command& { return makeTopLevel(row); });
  }
  return root;
}

}  // namespace

// The span views the static table and stays valid for the whole run.
std::span<const TopLevel> topLevelCommands() {
  return kTopLevel;
}

Command& RootCmd() {
  // Built on the first call and never freed. Later calls return the same tree, so command lines
  // run one after another in a process share its commands and flag variables.
  static Command* root = BuildRoot();  // lives as long as the program
  return *root;
}

// Runs one command line on the shared tree and returns its status; turning a failure into an exit
// code is left to the caller.
Status ExecuteContext(const lib::base::Context& ctx, const std::vector<std::string>& args) {
  return RootCmd().Execute(ctx, args);
}

}  // namespace commands
