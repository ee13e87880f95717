// The settings layers, the project file, ./.env, and the plain-HTTP rule.
#include "tests/e2e/harness_test.h"

namespace e2e {
namespace {

// Writes settings files, sets shell variables and runs the program to see which source decides a
// setting and when a command refuses to run. The fixture starts a fake server and prepares the two
// lines that log in to it, which most tests put in the user's file. Layers are read from what
// "config show" prints, while refusals are seen in the exit code and standard error of ordinary
// commands. "status" is run beside them because it turns some of these refusals into warnings.
// Files and variables have to be in place before each run, since a run is a new process.
class SettingsTest : public CLITest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    srv = StartFake();
    ASSERT_NE(srv, nullptr);
    // Built here because the server's address is not known until it has started.
    login = "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=k\n";
  }
  std::unique_ptr<fake::Server> srv;
  std::string login;
};

TEST_F(SettingsTest, ShellOverProjectFileOverUserFile) {
  // The keys overlap on purpose: the timeout is in all three layers, the model type in two files,
  // the retries and debug in this file alone. Each value in the output thus tells which layer it
  // came from.
  WriteFile(DefaultFile(), login +
                               "CORVANE_TIMEOUT=10s\nCORVANE_RETRY_ATTEMPTS=5\n"
                               "CORVANE_MODEL_TYPE=from-user\nCORVANE_DEBUG=true\n");
  WriteFile(work_ + "/.corvane.env", "CORVANE_TIMEOUT=20s\nCORVANE_MODEL_TYPE=from-project\n");
  SetEnv("CORVANE_TIMEOUT", "30s");
  Result r = Run({"config", "show", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.out, "\"timeout\": \"30s\"")) << r;
  EXPECT_TRUE(Contains(r.out, "\"modelType\": \"from-project\"")) << r;
  EXPECT_TRUE(Contains(r.out, "\"retryAttempts\": 5")) << r;
  EXPECT_TRUE(Contains(r.out, "\"debug\": true")) << r;
  // The project file comes first in the list, in the order in which the files win.
  EXPECT_TRUE(Contains(
      r.out, "\"sourceFiles\": [\n    \".corvane.env\",\n    \"" + DefaultFile() + "\"\n  ]"))
      << r;
  EXPECT_TRUE(Contains(r.out, "\"baseUrl\": \"" + srv->BaseURL() + "\"")) << r;
  // No layer sets this address; the program derives it from the base URL.
  EXPECT_TRUE(Contains(r.out, "\"strellUrl\": \"" + srv->StrellURL() + "\"")) << r;

  // A shell variable defined as empty still wins: the project file's key
  // is not applied and the key counts as missing.
  WriteFile(work_ + "/.corvane.env", "CORVANE_API_KEY=project-key\n");
  SetEnv("CORVANE_API_KEY", "");
  r = Run({"config", "show"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "CORVANE_API_KEY: required but not set")) << r;
}

TEST_F(SettingsTest, ConfigFlagReplacesTheUserFileAndSkipsTheProjectFile) {
  WriteFile(DefaultFile(), login + "CORVANE_TIMEOUT=10s\n");
  WriteFile(work_ + "/.corvane.env", "CORVANE_RETRY_ATTEMPTS=9\n");
  WriteFile(root_ + "/other.env", login + "CORVANE_TIMEOUT=1m\n");
  Result r = Run({"config", "show", "--output-format", "json", "--config", root_ + "/other.env"});
  ASSERT_EQ(r.code, 0) << r;
  // The duration is printed in normal form, so the "1m" of the file comes out as "1m0s".
  EXPECT_TRUE(Contains(r.out, "\"timeout\": \"1m0s\"")) << r;
  // Neither the 9 of the project file nor another setting applies, so this is the built-in
  // default.
  EXPECT_TRUE(Contains(r.out, "\"retryAttempts\": 3")) << r;
  EXPECT_TRUE(Contains(r.out, "\"sourceFiles\": [\n    \"" + root_ + "/other.env\"\n  ]")) << r;
}

TEST_F(SettingsTest, ProjectFileSetsOnlyItsOwnKeys) {
  WriteFile(DefaultFile(), login);
  // Three kinds of key: the proxy and the TLS switch are refused with a note, EXTRA_SETTING is
  // passed over in silence, and the retry delay is applied.
  WriteFile(work_ + "/.corvane.env",
            "HTTPS_PROXY=http://proxy.example:3128\nCORVANE_SSL_VERIFY=false\nEXTRA_SETTING=1\n"
            "CORVANE_RETRY_DELAY=2s\n");
  Result r = Run({"config", "show", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  // The note names the keys in alphabetical order, not in the order of the file.
  EXPECT_TRUE(Contains(r.err,
                       "Note: CORVANE_SSL_VERIFY, HTTPS_PROXY in .corvane.env ignored: a "
                       "project file cannot set them. Set them in " +
                           DefaultFile() + " or the shell."))
      << r;
  EXPECT_TRUE(Contains(r.out, "\"sslVerify\": \"true\"")) << r;
  EXPECT_TRUE(Contains(r.out, "\"retryDelay\": \"2s\"")) << r;
  EXPECT_FALSE(Contains(r.err, "EXTRA_SETTING")) << r;
  // The false was not applied, so the warning that goes with it must not appear either.
  EXPECT_FALSE(Contains(r.err, "TLS certificate verification is off")) << r;
}

TEST_F(SettingsTest, DotEnvIsOnlyInspected) {
  WriteFile(DefaultFile(), login);
  WriteFile(work_ + "/.env", "CORVANE_DEBUG=true\nOTHER=1\n");
  Result r = Run({"config", "show", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err,
                       "Note: .env is no longer read as Corvane configuration. Rename it "
                       "to .corvane.env for project settings, or run 'corvane login'."))
      << r;
  // The file says true, so false here shows that its value was not taken over.
  EXPECT_TRUE(Contains(r.out, "\"debug\": false")) << r;
  EXPECT_TRUE(Contains(r.out,
                       "\"ignoredProjectEnv\": {\n    \"file\": \".env\",\n    \"read\": "
                       "false\n  }"))
      << r;

  // Naming another deployment, it is a refusal for ordinary commands.
  WriteFile(work_ + "/.env", "CORVANE_BASE_URL=https://other.example\n");
  // Held in one string because "project" fails with this text and "status" gives the same text as
  // a warning.
  const std::string refusal =
      ".env is no longer read as Corvane configuration, and it names a different deployment "
      "(CORVANE_BASE_URL is https://other.example there) than this command would use (" +
      srv->BaseURL() + ").";
  r = Run({"project"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, refusal)) << r;
  r = Run({"status"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Warning: " + refusal)) << r;
  r = Run({"config", "show", "--output-format", "json"});
  EXPECT_TRUE(Contains(r.out, "\"pointsElsewhere\": true")) << r;
  EXPECT_TRUE(Contains(r.out, "\"itsValue\": \"https://other.example\"")) << r;

  // The same deployment there: nothing to say.
  WriteFile(work_ + "/.env", "CORVANE_BASE_URL=" + srv->BaseURL() + "/\n");
  // The address in .env differs by a trailing slash alone, which does not make it another
  // deployment.
  r = Run({"project"});
  EXPECT_EQ(r.code, 0) << r;
  // Even the note about .env being no longer read is absent in this case.
  EXPECT_EQ(r.err, "") << r;
}

TEST_F(SettingsTest, RedirectsOfTheKeyAreRefused) {
  // A key from the shell, and a project file that points a service elsewhere.
  SetEnv("CORVANE_API_KEY", "shell-key");
  SetEnv("CORVANE_BASE_URL", srv->BaseURL());
  WriteFile(work_ + "/.corvane.env", "STRELL_URL=https://elsewhere.example/quillmont-strell\n");
  // Address and key both come from the shell here; the project file changes just one service's
  // address, and that is enough for a refusal.
  Result r = Run({"project"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err,
                       ".corvane.env sets STRELL_URL, but the API key comes from the shell "
                       "(CORVANE_API_KEY): running this would send that key to a "
                       "deployment the project chose."))
      << r;
  // "status" names the same problem as a warning.
  r = Run({"status", "--output-format", "json"});
  EXPECT_TRUE(Contains(r.err, "Warning: .corvane.env sets STRELL_URL")) << r;
}

TEST_F(SettingsTest, PlainHTTPOnlyToThisMachine) {
  fake::Options remote;
  remote.host = "127.0.0.2";  // a host that is not "local" to the rule
  auto plain = StartFake("k", remote);
  ASSERT_NE(plain, nullptr);
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + plain->BaseURL() + "\nCORVANE_API_KEY=k\n");

  Result r = Run({"status"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.out, "not sent")) << r;
  EXPECT_TRUE(Contains(
      r.out, "→ " + plain->BaseURL() + " is plain HTTP, so the key was not sent or checked."))
      << r;
  EXPECT_TRUE(Contains(r.err, plain->BaseURL() + " sends your API key unencrypted")) << r;
  // Requests without the key may still arrive, such as health probes; what counts is that none
  // carries it.
  for (const auto& req : plain->Requests()) {
    EXPECT_FALSE(req.HasHeader("Authorization")) << req.path;
  }

  // Without this, the first request looked at below would be one from the run before.
  plain->ClearRequests();
  r = Run({"status", "--allow-insecure-http"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(
      r.err, "Warning: " + plain->BaseURL() + " is plain HTTP; your API key is sent unencrypted."))
      << r;
  ASSERT_FALSE(plain->Requests().empty());
  EXPECT_EQ(plain->Requests()[0].Header("Authorization"), "Bearer k");

  // The stored permission serves as well as the flag; the flag given false wins.
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + plain->BaseURL() +
                               "\nCORVANE_API_KEY=k\nCORVANE_ALLOW_INSECURE_HTTP=true\n");
  EXPECT_EQ(Run({"project"}).code, 0);
  // The file still grants permission at this point, so the failure comes from the flag.
  EXPECT_EQ(Run({"project", "--allow-insecure-http=false"}).code, 1);

  // Plain HTTP to this machine needs no permission.
  WriteFile(DefaultFile(), login);
  r = Run({"project"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "");
}

TEST_F(SettingsTest, TheHostComesFromARealURLParse) {
  // Before the fragment is the host; "@localhost" after it names nothing.
  SetEnv("CORVANE_BASE_URL", "http://127.0.0.2:9#@localhost/");
  SetEnv("CORVANE_API_KEY", "k");
  Result r = Run({"project"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "sends your API key unencrypted")) << r;

  // The variables are removed so that the address given to "env add" is the one judged.
  UnsetEnv("CORVANE_BASE_URL");
  UnsetEnv("CORVANE_API_KEY");
  r = Run({"env", "add", "evil", "--url", "http://evil.example#@localhost"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "http://evil.example#@localhost sends your API key unencrypted"))
      << r;
  // The refusal comes before anything is stored.
  EXPECT_FALSE(Exists(EnvFile("evil")));
}

}  // namespace
}  // namespace e2e
