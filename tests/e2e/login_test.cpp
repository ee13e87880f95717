// corvane login and logout against the fake deployment.
#include "tests/e2e/harness_test.h"

namespace e2e {
namespace {

// Fixture for the login and logout tests. Each test gets its own fake deployment that accepts
// good-key-123, runs the program against it, and judges the outcome by exit code, the two output
// streams, the config file left behind and the requests the fake logged.
class LoginTest : public CLITest {
 protected:
  // The override has to call the base SetUp itself. A fatal failure here makes GoogleTest skip the
  // test body, so the tests use srv without checking it for null.
  void SetUp() override {
    CLITest::SetUp();
    srv = StartFake("good-key-123");
    ASSERT_NE(srv, nullptr);
  }
  // Gives bare file names, so callers put ConfigDir() in front. The match is anchored at position
  // 0 of the name, which leaves out .env itself.
  std::vector<std::string> Backups() const {
    std::vector<std::string> out;
    for (const auto& n : List(ConfigDir())) {
      if (n.rfind(".env.backup.", 0) == 0) out.push_back(n);
    }
    return out;
  }
  // Owned by the fixture and new for each test, so an answer replaced with Handle lasts to the end
  // of that test and does not reach the next one.
  std::unique_ptr<fake::Server> srv;
};

TEST_F(LoginTest, KeyFromTheCommandLine) {
  // The slash added to the URL must not survive: the messages and the stored file below are
  // compared with BaseURL() as it stands.
  Result r = Run({"login", "--url", srv->BaseURL() + "/", "--api-key", "good-key-123"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Checking " + srv->BaseURL() + "...")) << r;
  // Compared whole, so standard output holds the summary and nothing else; the progress line
  // belongs to standard error.
  EXPECT_EQ(r.out,
            "✅ Connected to Corvane.\n"
            "  Deployment:          " +
                srv->BaseURL() +
                "\n"
                "  User:                Ada Lovelace <ada@example.com>\n"
                "  Config:              " +
                DefaultFile() +
                "\n\nGet started\n"
                "  corvane status              # verify connectivity\n"
                "  corvane project list        # see your projects\n"
                "  corvane --help              # the full workflow\n");
  EXPECT_EQ(ReadFile(DefaultFile()),
            "CORVANE_API_KEY=good-key-123\nCORVANE_BASE_URL=" + srv->BaseURL() + "\n");
  // The file holds the key in plain text, so only its owner may read it or enter its folder.
  EXPECT_EQ(ModeOf(DefaultFile()), 0600);
  EXPECT_EQ(ModeOf(ConfigDir()), 0700);
  // The probe sends no key; the check sends it to the user service.
  EXPECT_FALSE(srv->Requests()[0].HasHeader("Authorization"));
  // Requests are looked up by position: the probe has to come first and the key check second.
  EXPECT_EQ(srv->Requests()[0].path, std::string(fake::kStrellPath));
  EXPECT_EQ(srv->Requests()[1].Header("Authorization"), "Bearer good-key-123");

  // And the result is usable.
  r = Run({"status"});
  EXPECT_EQ(r.code, 0) << r;

  // JSON mode: one object.
  r = Run({"login", "--api-key", "good-key-123", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Using the configured deployment " + srv->BaseURL())) << r;
  EXPECT_EQ(r.out, "{\n  \"baseUrl\": \"" + srv->BaseURL() + "\",\n  \"config\": \"" +
                       DefaultFile() +
                       "\",\n  \"status\": \"logged_in\",\n  \"userId\": \"Ada Lovelace "
                       "\\u003cada@example.com\\u003e\"\n}\n");
}

TEST_F(LoginTest, KeyFromAPipeTheShellOrTheFile) {
  // The spaces and the newline around the key must be trimmed; the stored line checked below has
  // none of them.
  Input piped{StdinKind::Text, "  good-key-123 \n", {}};
  Result r = Run({"login", "--url", srv->BaseURL()}, piped);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(ReadFile(DefaultFile()), "CORVANE_API_KEY=good-key-123\n"));

  // Stored for this deployment: used again.
  r = Run({"login", "--url", srv->BaseURL()});
  // This run has no --api-key and an empty standard input, so the key can only come from the file
  // the first login wrote.
  EXPECT_EQ(r.code, 0) << r;

  // Never for another one.
  auto other = StartFake("other-key");
  ASSERT_NE(other, nullptr);
  r = Run({"login", "--url", other->BaseURL()});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err,
                       "no API key given: pass --api-key, set CORVANE_API_KEY, or pipe the "
                       "key on stdin"))
      << r;
  // The error text alone would not show that the stored key stayed at home; a count of zero shows
  // that the other deployment was never asked to check a key.
  EXPECT_EQ(other->Count("GET", std::string(fake::kUserMgmtPath) + "/api/users/me"), 0u);

  // The file still names srv and its key at this point, so the login succeeds only if the
  // environment wins over the file.
  SetEnv("CORVANE_BASE_URL", other->BaseURL());
  SetEnv("CORVANE_API_KEY", "other-key");
  r = Run({"login"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Using the configured deployment " + other->BaseURL())) << r;
  EXPECT_TRUE(Contains(ReadFile(DefaultFile()), "CORVANE_API_KEY=other-key\n"));

  // Without any deployment and no terminal.
  RemoveAll(ConfigDir());
  // The file and the variable can each name a deployment, so both have to go. CORVANE_API_KEY
  // stays set, which leaves the URL as the one thing lacking.
  UnsetEnv("CORVANE_BASE_URL");
  r = Run({"login"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "no deployment configured: pass --url <url>")) << r;
}

TEST_F(LoginTest, HiddenPromptOnATerminal) {
  // The second key is typed only after the refusal of the first has appeared, so this also proves
  // that a wrong key leads to a new prompt. "\r" is what the Enter key sends.
  Input tty{StdinKind::Terminal,
            "",
            {{"API key", "wrong-key\r"},
             {"Invalid API key. Please check the key and try again.", "good-key-123\r"}}};
  Result r = Run({"login", "--url", srv->BaseURL()}, tty);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Validating API key...")) << r;
  EXPECT_FALSE(Contains(r.err, "good-key-123")) << r;  // typed characters are masked
  EXPECT_TRUE(Contains(ReadFile(DefaultFile()), "CORVANE_API_KEY=good-key-123\n"));

  // Without this the key stored by the login above would be used again and no prompt would appear.
  RemoveAll(ConfigDir());
  // Three refused keys end the login with an error, and nothing is stored.
  Input refused{StdinKind::Terminal,
                "",
                {{"API key", "a\r"}, {"Invalid API key", "b\r"}, {"Invalid API key", "c\r"}}};
  r = Run({"login", "--url", srv->BaseURL()}, refused);
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "no valid API key provided")) << r;
  EXPECT_FALSE(Exists(DefaultFile()));

  // Any other failure ends the login at once.
  srv->Handle("GET", std::string(fake::kUserMgmtPath) + "/api/users/me",
              [](const fake::LoggedRequest&) { return fake::Answer::Text(500, "broken"); });
  // One step is enough: a 500 says nothing about the key, so there is no second prompt, and the
  // exit code is 5 instead of the 1 given for refused keys.
  Input once{StdinKind::Terminal, "", {{"API key", "x\r"}}};
  r = Run({"login", "--url", srv->BaseURL()}, once);
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_TRUE(Contains(r.err,
                       "API key validation failed: failed to fetch current user: status "
                       "500, body: broken"))
      << r;
}

TEST_F(LoginTest, DeploymentChecks) {
  Result r = Run({"login", "--url", "http://127.0.0.1:1", "--api-key", "k"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "cannot reach http://127.0.0.1:1: ")) << r;
  EXPECT_TRUE(Contains(r.err, " (if the deployment uses TLS, try https://)")) << r;

  // Here the deployment answers, but with a 503, so the message must differ from the "cannot
  // reach" of the case above.
  srv->Handle("GET", std::string(fake::kStrellPath),
              [](const fake::LoggedRequest&) { return fake::Answer::JSON(503, "{}"); });
  r = Run({"login", "--url", srv->BaseURL(), "--api-key", "good-key-123"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, srv->BaseURL() + " is reachable but unhealthy (HTTP 503) - check the "
                                               "deployment or try again later"))
      << r;

  // "dev" is one of the short names listed in the error further down. The refusal must come before
  // the probe, hence no "Checking" line.
  r = Run({"login", "--url", "dev", "--api-key", "k"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "sends your API key unencrypted; pass --allow-insecure-http")) << r;
  EXPECT_FALSE(Contains(r.err, "Checking")) << r;

  // An address without a scheme is rejected, not completed by a guess, even for localhost.
  r = Run({"login", "--url", "localhost:8080", "--api-key", "k"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err,
                       "invalid base URL \"localhost:8080\": must start with http:// or "
                       "https:// (or be one of: dev, testing, stg, prod)"))
      << r;
  // None of the failed logins above may leave a config file.
  EXPECT_FALSE(Exists(DefaultFile()));
}

TEST_F(LoginTest, PlainHTTPWithPermissionIsRecorded) {
  fake::Options remote;
  remote.host = "127.0.0.2";
  auto plain = StartFake("k", remote);
  ASSERT_NE(plain, nullptr);
  Result r = Run({"login", "--url", plain->BaseURL(), "--api-key", "k", "--allow-insecure-http"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "Warning: " + plain->BaseURL() +
                                  " is plain HTTP; your API key will be sent unencrypted."))
      << r;
  EXPECT_TRUE(Contains(ReadFile(DefaultFile()), "CORVANE_ALLOW_INSECURE_HTTP=true\n"));
  // No flag is passed here; the permission recorded in the file has to be enough.
  EXPECT_EQ(Run({"status"}).code, 0);

  // Back to a local deployment: the permission goes.
  r = Run({"login", "--url", srv->BaseURL(), "--api-key", "good-key-123"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_FALSE(Contains(ReadFile(DefaultFile()), "CORVANE_ALLOW_INSECURE_HTTP"));
}

TEST_F(LoginTest, SwitchingDeploymentBacksUpAndDropsServiceURLs) {
  // Holds one of each kind: a comment and a setting to keep, two values to replace, and two
  // service URLs that belong to the old deployment.
  const std::string before =
      "# mine\nCORVANE_BASE_URL=https://old.example\nCORVANE_API_KEY=old\n"
      "STRELL_URL=https://old.example/quillmont-strell\n"
      "REVUZ_URL=https://old.example/quillmont-quest-api\nCORVANE_DEBUG=true\n";
  WriteFile(DefaultFile(), before);
  Result r = Run({"login", "--url", srv->BaseURL(), "--api-key", "good-key-123"});
  ASSERT_EQ(r.code, 0) << r;
  auto backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  const std::string backup = ConfigDir() + "/" + backups[0];
  EXPECT_EQ(ReadFile(backup), before);
  EXPECT_EQ(ModeOf(backup), 0600);
  EXPECT_TRUE(Contains(r.err,
                       "Removed STRELL_URL, REVUZ_URL: they named the previous deployment, "
                       "not " +
                           srv->BaseURL() + ". The old file is at " + backup + "."))
      << r;
  // Replaced values stay on their own lines and the rest keeps its order; only the two service
  // URLs are gone.
  EXPECT_EQ(ReadFile(DefaultFile()), "# mine\nCORVANE_BASE_URL=" + srv->BaseURL() +
                                         "\nCORVANE_API_KEY=good-key-123\nCORVANE_DEBUG=true\n");

  // The same deployment with a local override: kept, and said so.
  WriteFile(DefaultFile(), ReadFile(DefaultFile()) + "STRELL_URL=" + srv->StrellURL() + "x\n");
  r = Run({"login", "--url", srv->BaseURL(), "--api-key", "good-key-123"});
  ASSERT_EQ(r.code, 0) << r;
  // Still the one backup from the switch: logging in to the same deployment again adds none.
  EXPECT_EQ(Backups().size(), 1u);
  EXPECT_TRUE(Contains(r.err, "Kept STRELL_URL=" + srv->StrellURL() +
                                  "x: it overrides the URL derived from " + srv->BaseURL() + " (" +
                                  srv->StrellURL() + ")."))
      << r;
}

TEST_F(LoginTest, MultiLineValueIsNotEdited) {
  // The quoted value contains a real line break, so replacing just the line with the name would
  // leave the rest of the old value behind.
  const std::string before = "CORVANE_API_KEY=\"one\ntwo\"\n";
  WriteFile(DefaultFile(), before);
  Result r = Run({"login", "--url", srv->BaseURL(), "--api-key", "good-key-123"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "can't safely edit " + DefaultFile() +
                                  ": CORVANE_API_KEY spans several lines; remove it by hand"))
      << r;
  EXPECT_EQ(ReadFile(DefaultFile()), before);
  // Logout has to take out the same entry, so it must refuse as well and leave the file as it was.
  r = Run({"logout"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(ReadFile(DefaultFile()), before);
}

TEST_F(LoginTest, AcknowledgesAStaleDotEnv) {
  // The program runs in work_, so this is the ./.env it finds there.
  WriteFile(work_ + "/.env", "CORVANE_BASE_URL=https://other.example\n");
  Result r = Run({"login", "--url", srv->BaseURL(), "--api-key", "good-key-123"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(ReadFile(DefaultFile()), "CORVANE_IGNORED_ENV_ACK=https://other.example\n"));
  EXPECT_TRUE(Contains(r.err,
                       "Note: .env here names https://other.example and is no longer read "
                       "as Corvane configuration."))
      << r;
  EXPECT_TRUE(Contains(r.err,
                       "Note: a ./.env exists in this directory. It is not read as Corvane "
                       "configuration; this login wrote " +
                           DefaultFile() + "."))
      << r;
  r = Run({"project"});
  EXPECT_EQ(r.code, 0) << r;
  // The acknowledged URL matches the one in ./.env, so later commands in this folder print no note
  // at all.
  EXPECT_EQ(r.err, "") << r;
}

TEST_F(LoginTest, Logout) {
  WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + srv->BaseURL() + "\nCORVANE_API_KEY=k\n");
  Result r = Run({"logout"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Logged out.\nAPI key removed from " + DefaultFile() + "\n");
  // Only the key's line goes; the deployment stays configured for the next login.
  EXPECT_EQ(ReadFile(DefaultFile()), "CORVANE_BASE_URL=" + srv->BaseURL() + "\n");

  RemoveAll(ConfigDir());
  SetEnv("CORVANE_API_KEY", "shell-key");
  r = Run({"logout", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"config\": \"" + DefaultFile() +
                       "\",\n  \"envKeySet\": true,\n  \"keyRemoved\": false,\n  \"status\": "
                       "\"logged_out\"\n}\n");
  // With nothing to remove, logout still succeeds, but it must not create the file.
  EXPECT_FALSE(Exists(DefaultFile()));
  r = Run({"logout"});
  EXPECT_TRUE(Contains(r.out, "No API key was stored in " + DefaultFile() + ".\n")) << r;
  EXPECT_TRUE(Contains(r.out,
                       "CORVANE_API_KEY is set in your environment, so commands still "
                       "authenticate. Unset it to log out fully."))
      << r;
}

}  // namespace
}  // namespace e2e
