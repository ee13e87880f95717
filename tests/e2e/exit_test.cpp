// Exit codes and the error report, and the start-up hook's relaxations.
#include "tests/e2e/harness_test.h"

namespace e2e {
namespace {

// Checks how commands fail: the exit code (1 in general, 3 for a rejected key, 7 when not
// confirmed), whether the report on standard error is text or a JSON object, and which broken
// settings a command puts up with. The JSON form can be asked for by flag, environment variable or
// stored setting, and holds even when the settings themselves are what failed.
// HookRelaxationMatrix crosses kinds of broken settings with commands, starting each pair from a
// clean environment and configuration directory. The last test does the same for TLS settings,
// where the source of a setting matters too.
class ExitTest : public CLITest {};

TEST_F(ExitTest, JSONErrorObjectEvenBeforeTheHook) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Written as the default config file; empty means that no file is written.
    std::string userFile;
    std::string want;  // the one line on standard error
  } cases[] = {
      {"--output-format json and an unknown environment",
       {"status", "--output-format", "json"},
       {{"CORVANE_ENV", "staging"}},
       "",
       R"({"error":{"code":"error","exitCode":1,"message":"unknown environment \"staging\" from )"
       R"(CORVANE_ENV: no environments are configured; create one with 'corvane env add staging )"
       R"(--url \u003curl\u003e'"}})"},
      {"CORVANE_OUTPUT_FORMAT=json and an unreadable --config",
       {"status", "--config", "/nonexistent/corvane.env"},
       {{"CORVANE_OUTPUT_FORMAT", "json"}},
       "",
       R"({"error":{"code":"error","exitCode":1,"message":"cannot read config file )"
       R"(\"/nonexistent/corvane.env\": open /nonexistent/corvane.env: no such file or directory"}})"},
      {"the stored setting",
       {"project"},
       {},
       "CORVANE_OUTPUT_FORMAT=json\nCORVANE_TIMEOUT=soon\n",
       R"({"error":{"code":"error","exitCode":1,"message":"invalid CORVANE_TIMEOUT \"soon\": )"
       R"(expected a duration like 30s or 2m"}})"},
      {"a parser error",
       {"projet", "--output-format=json"},
       {},
       "",
       R"({"error":{"code":"error","exitCode":1,"message":"unknown command \"projet\" for )"
       R"(\"corvane\"\n\nDid you mean this?\n\tproject"}})"},
      {"not confirmed", {"env", "remove", "staging", "--output-format", "json"}, {}, "", ""},
  };
  for (const auto& c : cases) {
    // Starts from a bare environment, so that variables set for one case do not reach the next.
    env_ = {{"HOME", home_}, {"PATH", "/usr/bin:/bin"}};
    for (const auto& [k, v] : c.env) SetEnv(k, v);
    if (!c.userFile.empty()) WriteFile(DefaultFile(), c.userFile);
    // This case needs an environment to remove, and is checked on its own because its exit code is
    // 7 and only the start of its message is compared.
    if (std::string(c.name) == "not confirmed") {
      WriteFile(EnvFile("staging"), "CORVANE_BASE_URL=https://staging.example\n");
    }
    Result r = Run(c.args);
    if (std::string(c.name) == "not confirmed") {
      EXPECT_EQ(r.code, 7) << r;
      EXPECT_TRUE(Contains(r.err, R"({"error":{"code":"not_confirmed","exitCode":7,"message":"not )"
                                  R"(confirmed: removing environment \"staging\" deletes its )"
                                  R"(stored API key - nobody was asked, since JSON mode has )"
                                  R"(nobody to confirm with.)"))
          << r;
      // Nobody could be asked in JSON mode, so the answer counts as no and the file stays.
      EXPECT_TRUE(Exists(EnvFile("staging")));
      continue;
    }
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r;
    // The report goes to standard error alone, so a reader of standard output gets no half-made
    // result.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.want + "\n") << c.name;
    // Otherwise the stored json setting and bad timeout would still apply in the next case.
    RemoveAll(ConfigDir());
  }
}

TEST_F(ExitTest, TextReportAndFlagValueRules) {
  // With no format asked for anywhere, the report is plain text.
  Result r = Run({"project", "lisst"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "unknown command \"lisst\" for \"corvane project\"")) << r;
  EXPECT_FALSE(Contains(r.err, "{\"error\""));

  // Given last, --output-format takes no value from the line: the parser
  // fails, and the environment decides the form of the report.
  r = Run({"version", "--output-format"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(Contains(r.err, "{\"error\"")) << r;
  SetEnv("CORVANE_OUTPUT_FORMAT", "json");
  r = Run({"version", "--output-format"});
  EXPECT_EQ(r.code, 1);
  // The same command line as before, but now the variable asks for JSON, so the parser error comes
  // as an object.
  EXPECT_TRUE(Contains(r.err, "{\"error\":{\"code\":\"error\",\"exitCode\":1,")) << r;

  // Capitals are not JSON.
  UnsetEnv("CORVANE_OUTPUT_FORMAT");
  r = Run({"version", "--output-format", "JSON"});
  EXPECT_EQ(r.code, 1);
  // Not even a brace may appear: a value that is not exactly "json" must not turn the report into
  // an object, although the error is about that very value.
  EXPECT_EQ(r.err.find("{"), std::string::npos) << r;
  EXPECT_TRUE(Contains(r.err, "unsupported output format \"JSON\" (supported: text, json, csv)"));

  // Arguments after "--" are not scanned.
  r = Run({"projet", "--", "--output-format=json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(Contains(r.err, "{\"error\"")) << r;
}

TEST_F(ExitTest, VersionAndDashboard) {
  Result r = Run({"version", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  // The build time and commit differ from build to build, so only the keys and their order are
  // checked.
  EXPECT_TRUE(Contains(r.out, "{\n  \"buildTime\": \"")) << r;
  EXPECT_TRUE(Contains(r.out, "\",\n  \"gitCommit\": \"")) << r;
  r = Run({"--version"});
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.out.rfind("Corvane CLI ", 0), 0u) << r;

  r = Run({"tui"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.err, "not logged in - run 'corvane login' to connect to a Corvane deployment\n");
  // With an address and a key set, the dashboard gets past the login check and stops at the next
  // one, since the test gives it no terminal as input.
  SetEnv("CORVANE_BASE_URL", "https://corvane.example");
  SetEnv("CORVANE_API_KEY", "k");
  r = Run({"tui"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "error running TUI: the input is not a terminal")) << r;
}

TEST_F(ExitTest, RejectedKeyIsAuth) {
  auto srv = StartFake("good-key");
  ASSERT_NE(srv, nullptr);
  // The address is right and only the key is wrong, so the failure can come only from the server's
  // refusal.
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=bad-key\n");
  Result r = Run({"status", "--output-format", "json"});
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_TRUE(Contains(r.err, R"({"error":{"code":"auth","exitCode":3,"message":)")) << r;
  // The status report is still printed in full on standard output; the error object goes to
  // standard error beside it.
  EXPECT_TRUE(Contains(r.out, "\"authStatus\": \"rejected\"")) << r;
}

// What the hook does with each kind of broken setting, by command class.
TEST_F(ExitTest, HookRelaxationMatrix) {
  auto srv = StartFake();
  ASSERT_NE(srv, nullptr);
  fake::Options remote;
  remote.host = "127.0.0.2";  // not this machine as far as the plain-HTTP rule goes
  auto plain = StartFake("", remote);
  ASSERT_NE(plain, nullptr);
  // Pass means the command does its work without a warning, Warn that it warns and still does its
  // work, Fail that it exits with 1.
  enum Outcome { Pass, Warn, Fail };
  struct Row {
    const char* name;
    // Run after the reset for every pair, so it must set up everything the row needs.
    std::function<void()> setup;
    std::vector<std::string> extra;  // arguments added to each command
    std::string text;                // in the warning or the failure
    // The outcomes are given in this order at the end of each row; cols below ties each one to its
    // command.
    Outcome version, envList, logout, status, project;
  };
  // A complete, working configuration. Rows that break one other setting write it first, so that
  // nothing else can be the cause of the result.
  const std::string good = "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=k\n";
  // Rows differ in how far they are relaxed. An unreadable --config fails every command, while a
  // timeout that does not parse fails only status and project. In the first row text is empty, as
  // a missing setting gives no warning.
  std::vector<Row> rows = {
      {"only required settings missing", [] {}, {}, "", Pass, Pass, Pass, Fail, Pass},
      {"unknown environment",
       [&] { SetEnv("CORVANE_ENV", "nope"); },
       {},
       "unknown environment \"nope\" from CORVANE_ENV",
       Warn,
       Warn,
       Fail,
       Fail,
       Fail},
      {"plain HTTP to another host",
       [&] {
         WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + plain->BaseURL() + "\nCORVANE_API_KEY=k\n");
       },
       {},
       plain->BaseURL() + " sends your API key unencrypted; pass --allow-insecure-http (or set "
                          "CORVANE_ALLOW_INSECURE_HTTP=true) if that is what you want",
       Warn,
       Warn,
       Warn,
       Fail,
       Fail},
      {"unreadable --config",
       [] {},
       {"--config", "/nonexistent/x.env"},
       "cannot read config file \"/nonexistent/x.env\"",
       Fail,
       Fail,
       Fail,
       Fail,
       Fail},
      {"a setting that does not parse",
       [&] {
         WriteFile(DefaultFile(), good);
         SetEnv("CORVANE_TIMEOUT", "soon");
       },
       {},
       "invalid CORVANE_TIMEOUT \"soon\": expected a duration like 30s or 2m",
       Warn,
       Warn,
       Warn,
       Fail,
       Fail},
      {"a key for another deployment",
       [&] {
         WriteFile(DefaultFile(), good);
         // The address now comes from the environment and the key from the file, so the key might
         // be sent to a deployment it was not made for.
         SetEnv("CORVANE_BASE_URL", "https://elsewhere.example");
       },
       {},
       "CORVANE_BASE_URL is set in the environment while the API key comes from",
       Warn,
       Warn,
       Warn,
       Fail,
       Fail},
      {"a CA bundle that cannot be read",
       [&] {
         WriteFile(DefaultFile(), good);
         SetEnv("CORVANE_SSL_CERT_FILE", "/nonexistent/ca.pem");
       },
       {},
       "cannot read CA certificate \"/nonexistent/ca.pem\"",
       Fail,
       Fail,
       Fail,
       Fail,
       Fail},
  };
  struct Col {
    std::vector<std::string> args;
    std::string output;  // what the action prints when it runs
    // Points to the member of Row that holds this command's outcome, so that row.*col.outcome
    // picks the right cell of the table.
    Outcome Row::*outcome;
  };
  const Col cols[] = {
      {{"version"}, "Corvane CLI ", &Row::version},
      {{"env", "list"}, "Environments", &Row::envList},
      {{"logout"}, "API key", &Row::logout},
      {{"status"}, "Configuration", &Row::status},
      {{"project"}, "Import and manage code repositories", &Row::project},
  };
  for (const Row& row : rows) {
    for (const Col& col : cols) {
      // Both the variables and the files are reset for each pair, since a command such as logout
      // may change the configuration that the next one reads.
      env_ = {{"HOME", home_}, {"PATH", "/usr/bin:/bin"}};
      RemoveAll(ConfigDir());
      row.setup();
      std::vector<std::string> args = col.args;
      args.insert(args.end(), row.extra.begin(), row.extra.end());
      Result r = Run(args);
      std::string where = std::string(row.name) + " / " + col.args[0] + "\n";
      switch (row.*col.outcome) {
        case Pass:
          if (col.args[0] != "status") {
            EXPECT_EQ(r.code, 0) << where << r;
          }
          EXPECT_FALSE(Contains(r.err, "Warning")) << where << r;
          EXPECT_TRUE(Contains(r.out, col.output)) << where << r;
          break;
        case Warn:
          // The warning must name the cause and the action must still run, so both streams are
          // checked.
          EXPECT_TRUE(Contains(r.err, "Warning: " + row.text)) << where << r;
          EXPECT_TRUE(Contains(r.out, col.output)) << where << r;
          if (col.args[0] != "status") {
            EXPECT_EQ(r.code, 0) << where << r;
          }
          break;
        case Fail:
          EXPECT_EQ(r.code, 1) << where << r;
          // For status the exit code is enough here. The others must give the reason and must not
          // have printed anything of their own action. An empty text would be found in any output,
          // so that row is left out too.
          if (!row.text.empty() && col.args[0] != "status") {
            EXPECT_TRUE(Contains(r.err, row.text)) << where << r;
            EXPECT_FALSE(Contains(r.out, col.output)) << where << r;
          }
          break;
      }
    }
  }
}

TEST_F(ExitTest, ConfigurationCreatingCommandsRunDespiteTLSSettings) {
  auto srv = StartFake();
  ASSERT_NE(srv, nullptr);
  // Everything but the CA bundle is in order, so the warning below can only be about the bundle.
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=k\n");
  SetEnv("CORVANE_SSL_CERT_FILE", "/nonexistent/ca.pem");
  Result r = Run({"config", "show"});
  // Unlike the commands in the matrix, which all fail on an unreadable bundle, config show goes
  // on, and says that it verifies against the system roots instead.
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Warning: cannot read CA certificate \"/nonexistent/ca.pem\"")) << r;
  EXPECT_TRUE(Contains(r.err, "; continuing with verification on and the system roots")) << r;
  EXPECT_TRUE(Contains(r.out, "Configuration: OK")) << r;

  // From a flag it is never relaxed.
  UnsetEnv("CORVANE_SSL_CERT_FILE");
  // The same path, given by flag this time, is an error even for config show.
  r = Run({"config", "show", "--ssl-cert-file", "/nonexistent/ca.pem"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_FALSE(Contains(r.err, "Warning")) << r;

  // A bundle named by CORVANE_SSL_VERIFY is reported as such.
  SetEnv("CORVANE_SSL_VERIFY", "/nonexistent/bundle.pem");
  // The variable takes either a switch or a path. A path is read as a CA bundle, and a missing one
  // stops even version; "false" below turns verification off and gives only a warning.
  r = Run({"version"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err,
                       "CORVANE_SSL_VERIFY=\"/nonexistent/bundle.pem\": cannot read CA "
                       "certificate"))
      << r;

  SetEnv("CORVANE_SSL_VERIFY", "false");
  r = Run({"version"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err,
                       "Warning: TLS certificate verification is off "
                       "(CORVANE_SSL_VERIFY=false); anyone on the path"))
      << r;
  // Removed so that the next warning can come only from the flag, which it must name.
  UnsetEnv("CORVANE_SSL_VERIFY");
  r = Run({"version", "--ssl-verify=false"});
  EXPECT_TRUE(Contains(r.err, "verification is off (--ssl-verify=false)")) << r;

  // The completion command loads nothing and says nothing.
  SetEnv("CORVANE_ENV", "nope");
  // The unknown environment would make version print a warning, so an empty standard error shows
  // that the setting was not looked at.
  r = Run({"completion", "bash"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.out.empty());

  // --help never reaches the hook; the root alone does.
  SetEnv("CORVANE_TIMEOUT", "later");
  // Leaves the bad timeout as the only broken setting for the two runs below: --help succeeds in
  // spite of it, and the bare command fails on it.
  UnsetEnv("CORVANE_ENV");
  r = Run({"--help"});
  EXPECT_EQ(r.code, 0) << r;
  r = Run({});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "invalid CORVANE_TIMEOUT \"later\"")) << r;
}

}  // namespace
}  // namespace e2e
