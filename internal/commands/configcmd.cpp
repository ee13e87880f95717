// The `config` command group: show, set and edit the settings of the
// selected environment.
#include <cstdlib>
#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/commands/configcmd.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/shell.h"
#include "internal/commands/tls.h"
#include "internal/config/config.h"
#include "lib/base/duration.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/sys/exec.h"
#include "lib/sys/path.h"

namespace commands {

using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::cli::Args;
using lib::cli::Command;

namespace {

// Builds the `config` command group and runs its subcommands. The group itself and `show` share
// runShow, which prints the settings as text or hands configReport's object to the JSON writer;
// URLs are redacted in both forms. `set` checks the key, then the value, and only then writes.
// `edit` makes the settings file from the template when it is missing and then gives the terminal
// to the user's editor.
std::string sslCertFileSummary(Command& cmd) {
  std::string path = sslCertFilePath(cmd);
  return path.empty() ? "system roots only" : path;
}

// The order of the cases matters: a value that cannot be read is reported first, then a bundle
// path, then the plain flag. A value of "maybe" is shown as true, with the raw text quoted so that
// the user can see why it was not used.
std::string sslVerifySummary(Command& cmd) {
  auto verify = sslVerify(cmd);
  if (!verify.ok()) {
    const char* raw = std::getenv("CORVANE_SSL_VERIFY");
    // The variable may be unset, and a null pointer must not reach the formatter.
    return Sprintf("true (CORVANE_SSL_VERIFY=%q is neither true, false, nor a path)",
                   raw ? raw : "");
  }
  if (std::string path = sslVerifyPath(); !path.empty()) {
    return Sprintf("true (trusting the bundle at %s, from CORVANE_SSL_VERIFY)", path);
  }
  return *verify ? "true" : "false";
}

// The JSON counterpart of the text in runShow; a setting added to one usually belongs in the
// other. The base URL and the model type are left out when empty, while the remaining settings
// keep their keys.
cliio::Object configReport(Command& cmd, const config::Config& cfg) {
  using lib::base::FormatDuration;
  cliio::Object doc;
  using config::RedactedURL;
  if (!cfg.BaseURL.empty()) doc.Set("baseUrl", RedactedURL(cfg.BaseURL));
  doc.Set("corvaneApiUrl", RedactedURL(cfg.CorvaneAPIURL)).Set("debug", cfg.Debug);
  // This part appears only when the ignored file holds settings of the CLI. It tells the user that
  // the file was not read.
  auto ours = config::ourSettings(std::string(config::kIgnoredEnvFile));
  if (ours && !ours->empty()) {
    cliio::Object ignored;
    ignored.Set("file", std::string(config::kIgnoredEnvFile)).Set("read", false);
    config::IgnoredEnvRedirect r = config::RedirectedByIgnoredEnv(&cfg);
    // A named variable means the ignored file would have led to another address, so both addresses
    // are given: the one in use and the one in the file.
    if (!r.variable.empty()) {
      ignored.Set("inUse", RedactedURL(r.nowPointingAt))
          .Set("itsValue", RedactedURL(r.wasPointingAt))
          .Set("pointsElsewhere", true)
          .Set("variable", r.variable);
    }
    doc.Set("ignoredProjectEnv", ignored);
  }
  if (!cfg.ModelType.empty()) doc.Set("modelType", cfg.ModelType);
  // An empty list is passed as an unset optional, not as an empty array, and the "sourceFiles" key
  // is set either way.
  std::optional<std::vector<std::string>> sources;
  if (!cfg.SourceFiles.empty()) sources = cfg.SourceFiles;
  doc.Set("outputFormat", cfg.OutputFormat)
      .Set("retryAttempts", cfg.RetryAttempts)
      .Set("retryDelay", FormatDuration(cfg.RetryDelay))
      .Set("sourceFiles", sources)
      .Set("sslCertFile", sslCertFilePath(cmd))
      .Set("sslVerify", sslVerifySummary(cmd))
      .Set("strellUrl", RedactedURL(cfg.StrellURL))
      .Set("timeout", FormatDuration(cfg.Timeout))
      .Set("userMgmtUrl", RedactedURL(cfg.UserMgmtURL));
  return doc;
}

// A null cfg means loading failed and state.err holds the reason, so the pointer is followed only
// after this check.
Status runShow(Command& cmd, const Args&) {
  kit::RunState state = kit::GetConfig();
  if (!state.cfg) return Errorf("configuration invalid: %w", state.err);
  const config::Config& cfg = *state.cfg;
  // Returns before any text is printed, so that JSON output is not mixed with the lines below.
  if (cliio::jsonOutput) return cliio::EmitJSON(configReport(cmd, cfg));
  using lib::base::FormatDuration;
  cliio::PrintSuccess("Configuration: OK");
  cliio::Stdout() << "\n";
  cliio::PrintTitle("API Endpoints");
  cliio::PrintLabelValue("User Management", config::RedactedURL(cfg.UserMgmtURL));
  cliio::PrintLabelValue("Corvane API", config::RedactedURL(cfg.CorvaneAPIURL));
  cliio::PrintLabelValue("Strell", config::RedactedURL(cfg.StrellURL));
  cliio::Stdout() << "\n";
  cliio::PrintTitle("Preferences");
  cliio::PrintLabelValue("Debug", cfg.Debug ? "true" : "false");
  cliio::PrintLabelValue("Output Format", cfg.OutputFormat);
  cliio::PrintLabelValue("Timeout", FormatDuration(cfg.Timeout));
  cliio::PrintLabelValue("Retry Attempts", lib::base::Itoa(cfg.RetryAttempts));
  cliio::PrintLabelValue("Retry Delay", FormatDuration(cfg.RetryDelay));
  // The text says "system roots only" for an empty path, where the JSON report gives the empty
  // path itself.
  cliio::PrintLabelValue("SSL Cert File", sslCertFileSummary(cmd));
  cliio::PrintLabelValue("SSL Verify", sslVerifySummary(cmd));
  if (!cfg.ModelType.empty()) cliio::PrintLabelValue("Model Type", cfg.ModelType);
  return Ok();
}

Status runSet(Command&, const Args& args) {
  const std::string& key = args[0];
  const std::string& value = args[1];
  // The key must be checked first: validateConfigValue looks it up with at(), which throws for a
  // key missing from the table. Both checks come before the write, so a refused value leaves the
  // file as it was.
  TRY(validateConfigKey(key));
  TRY(validateConfigValue(key, value));
  if (Status s = setConfigValue(key, value); !s.ok()) {
    return Errorf("failed to set configuration: %w", s.error());
  }
  // The value goes through displayConfigValue because echoing it as given would put the whole API
  // key on the screen.
  cliio::PrintSuccess(Sprintf("Set %s = %s", key, displayConfigValue(key, value)));
  cliio::PrintMuted(Sprintf("Written to %s", getEnvPath()));
  if (key == "CORVANE_API_KEY") {
    cliio::PrintMuted("Next time: 'corvane login' prompts for the key without echoing it.");
  }
  return Ok();
}

Status runEdit(Command& cmd, const Args&) {
  std::string path = TRY(writablePath());
  // The template is written only when no file exists; without this test, opening the editor would
  // replace the user's settings.
  if (!lib::sys::Exists(path)) {
    cliio::Progressf("No configuration yet; creating %s", path);
    if (Status s = createEnvFromExample(); !s.ok()) {
      return Errorf("failed to create %s: %w", path, s.error());
    }
  }
  const char* env = std::getenv("EDITOR");
  // An unset EDITOR and an empty one both lead to nano.
  std::string editor = env && *env ? env : "nano";
  // The whole value names the program: it is never split or given to a shell.
  lib::sys::Command run(editor, {path});
  // A terminal editor needs the user's own input and output, so all three streams are passed on
  // and not captured.
  run.stdinMode = lib::sys::Stdin::Inherit;
  run.stdoutMode = lib::sys::Output::Inherit;
  run.stderrMode = lib::sys::Output::Inherit;
  auto done = lib::sys::Run(cmd.Ctx(), run);
  if (!done.ok()) return Errorf("failed to open editor: %w", done.error());
  cliio::PrintSuccess("Configuration saved");
  return Ok();
}

std::string setLong() {
  std::string s =
      "Set a configuration value in the .env file.\n\nAvailable keys:\n"
      "  CORVANE_API_KEY         API key (PAT token) for authentication\n"
      "  CORVANE_BASE_URL        Deployment base URL every endpoint derives from\n"
      "  CORVANE_SSL_CERT_FILE   PEM file of CA certificates to trust for the Corvane "
      "connection, in addition to the system roots\n"
      "  CORVANE_SSL_VERIFY      Verify TLS certificates: true, false, or the path of a CA "
      "bundle to trust (default true)\n"
      "  CORVANE_API_URL         Backend URL (plans, agents, models, Maintain)\n"
      "  STRELL_URL              Strell service URL\n"
      "  USER_MGMT_URL           User management service URL\n"
      "  CORVANE_DEBUG           Enable debug mode (true/false)\n"
      "  CORVANE_OUTPUT_FORMAT   Output format (text/json)\n"
      "  CORVANE_TIMEOUT         Request timeout (e.g., 30s, 1m)\n"
      "  CORVANE_RETRY_ATTEMPTS  Number of retry attempts\n"
      "  CORVANE_RETRY_DELAY     Delay between retries (e.g., 1s, 500ms)\n"
      "  CORVANE_MODEL_TYPE      Default model, as a preset code or catalogue UUID from "
      "'corvane model list' (e.g., atlas-mini-2)";
  return s;
}

const char* const kSetExample = R"(  corvane config set CORVANE_API_KEY <your-api-key>
  corvane config set USER_MGMT_URL http://localhost:8001
  corvane config set CORVANE_DEBUG true)";

// Running the group without a subcommand goes to runShow, the same function that serves `show`.
// The caller gets a raw pointer, which configCmd keeps for the rest of the run.
Command* Build() {
  auto* group = new Command("config", "Configuration management");
  group->long_ =
      "Manage CLI configuration settings. Run without subcommand to show current config.";
  group->args = lib::cli::ArbitraryArgs();
  group->run = runShow;

  // Made when a run names the group, not for the listing it shows in.
  group->AddCommandsLater([](Command& g) {
    auto* show = new Command("show", "Show current configuration");
    show->long_ = "Validates and displays the current configuration status.";
    show->args = lib::cli::ArbitraryArgs();
    show->run = runShow;

    auto* set = new Command("set <key> <value>", "Set a configuration value");
    set->long_ = setLong();
    set->example = kSetExample;
    // runSet reads args[0] and args[1] without a check and relies on this count.
    set->args = lib::cli::ExactArgs(2);
    set->run = runSet;

    auto* edit = new Command("edit", "Edit configuration file");
    edit->long_ = "Opens the .env file in your default text editor ($EDITOR or nano).";
    edit->args = lib::cli::ArbitraryArgs();
    edit->run = runEdit;

    g.AddCommands(show, set, edit);
  });
  return group;
}

}  // namespace

// The group is built on the first call, and later calls return the same object.
Command& configCmd() {
  static Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

}  // namespace commands
