// corvane status against the fake deployment.
#include "tests/e2e/harness_test.h"

namespace e2e {
namespace {

// Runs "corvane status" against a fake deployment in various states of health and checks the
// report, the exit code and the error text. A test writes the login straight into the settings
// file, replaces the health answers where it needs other ones, and then runs the command. The
// report judges the configuration, the key and the three services separately, so a service may be
// in trouble while the key is accepted. An exit code of 0 goes with a key that was accepted or
// could not be verified by services that did answer, 3 with a rejected key, and 1 with a missing
// login or no service in reach.
class StatusTest : public CLITest {
 protected:
  // Writing the file directly lets a test store a wrong key or an address where nothing answers,
  // without going through the login command.
  void LoginTo(const std::string& base, const std::string& key = "k") {
    WriteFile(DefaultFile(), "CORVANE_BASE_URL=" + base + "\nCORVANE_API_KEY=" + key + "\n");
  }
};

TEST_F(StatusTest, Healthy) {
  // Long enough for the masked form to show four characters at each end, "abcd****wxyz".
  auto srv = StartFake("abcd1234wxyz");
  ASSERT_NE(srv, nullptr);
  LoginTo(srv->BaseURL(), "abcd1234wxyz");
  Result r = Run({"status"});
  ASSERT_EQ(r.code, 0) << r;
  const std::string want[] = {
      "Configuration\n",
      "  Status:              ok\n",
      "  Config file:         " + DefaultFile() + "\n",
      "  Base URL:            " + srv->BaseURL() + "\n",
      "  CA Certificates:     system roots only\n",
      "  User Management:     " + srv->UserMgmtURL() + "\n",
      "\nAuthentication\n  Status:              ok\n  API Key:             abcd****wxyz\n",
      "\nAPI Services\n  User Management:     ok\n  Corvane API:         ok\n"
      "  Strell:              ok\n",
  };
  // The pieces are looked for one by one, so their order is not checked; lines that must follow
  // each other stand together in one piece.
  for (const auto& w : want) EXPECT_TRUE(Contains(r.out, w)) << w << "\n" << r;
  // The masked form alone may appear, never the whole key.
  EXPECT_FALSE(Contains(r.out, "abcd1234wxyz")) << r;
  // Counted before the next run, which would add probes of its own.
  EXPECT_EQ(srv->Count("GET", std::string(fake::kCorvaneAPIPath) + "/api/health/ready"), 1u);

  r = Run({"status", "--output-format", "json"});
  ASSERT_EQ(r.code, 0) << r;
  // Matched from the opening brace, so this also fixes the order of the first fields.
  EXPECT_TRUE(Contains(r.out,
                       "{\n  \"authStatus\": \"ok\",\n  \"authenticated\": true,\n  "
                       "\"baseUrl\": \"" +
                           srv->BaseURL() + "\",\n  \"configOk\": true,\n"))
      << r;
  EXPECT_TRUE(Contains(r.out, "    {\n      \"name\": \"Corvane API\",\n      \"url\": \"" +
                                  srv->CorvaneAPIURL() + "\",\n      \"probeUrl\": \"" +
                                  srv->CorvaneAPIURL() +
                                  "/api/health/ready\",\n      \"reachable\": true,\n      "
                                  "\"httpStatus\": 200,\n      \"healthStatus\": \"ok\",\n      "
                                  "\"answeredJson\": true\n    }"))
      << r;
  EXPECT_TRUE(Contains(r.out, "  \"sslCertFile\": \"\",\n  \"sslVerify\": true\n}\n")) << r;

  // The debug flag adds the probe's address and result under a service even when it is healthy.
  r = Run({"status", "--debug"});
  EXPECT_TRUE(
      Contains(r.out, "    → " + srv->StrellURL() + "/monitoring/health (HTTP 200, status ok)"))
      << r;
}

TEST_F(StatusTest, UnhealthyDegradedAndNoHealthDocument) {
  auto srv = StartFake();
  ASSERT_NE(srv, nullptr);
  LoginTo(srv->BaseURL());
  // A JSON document that reports "down" with a 503 counts as unhealthy, and the reported word is
  // repeated in the output.
  srv->Handle(
      "GET", std::string(fake::kUserMgmtPath) + "/monitoring/health",
      [](const fake::LoggedRequest&) { return fake::Answer::JSON(503, R"({"status":"down"})"); });
  // The status is in capitals and comes with a 200; it counts as degraded, a warning and not an
  // error.
  srv->Handle(
      "GET", std::string(fake::kStrellPath) + "/monitoring/health",
      [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, R"({"status":"WARN"})"); });
  // A 200 is not enough: without a JSON health document the service is listed as having no health
  // endpoint.
  srv->Handle(
      "GET", std::string(fake::kCorvaneAPIPath) + "/api/health/ready",
      [](const fake::LoggedRequest&) { return fake::Answer::Text(200, "<html>hi</html>"); });
  Result r = Run({"status"});
  EXPECT_EQ(r.code, 0) << r;  // a degraded service still took the key
  EXPECT_TRUE(
      Contains(r.out, "  User Management:     error unhealthy\n    → reported status down\n"))
      << r;
  EXPECT_TRUE(
      Contains(r.out, "  Strell:              warning degraded\n    → reported status WARN\n"))
      << r;
  EXPECT_TRUE(Contains(r.out, "  Corvane API:         error no health endpoint\n    → " +
                                  srv->CorvaneAPIURL() +
                                  "/api/health/ready answered, but not with a health document\n"))
      << r;
}

TEST_F(StatusTest, UnverifiedWhenNoServiceTellsAnything) {
  auto srv = StartFake();
  ASSERT_NE(srv, nullptr);
  LoginTo(srv->BaseURL());
  // All three services answer, but none with a health document, so nothing tells whether the key
  // is good.
  for (std::string path : {std::string(fake::kUserMgmtPath) + "/monitoring/health",
                           std::string(fake::kStrellPath) + "/monitoring/health",
                           std::string(fake::kCorvaneAPIPath) + "/api/health/ready"}) {
    srv->Handle("GET", path,
                [](const fake::LoggedRequest&) { return fake::Answer::Text(200, "<p>"); });
  }
  Result r = Run({"status", "--output-format", "json"});
  // An unverified key is not a failure as long as services answer.
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.out, "\"authStatus\": \"unverified\"")) << r;
}

TEST_F(StatusTest, Unreachable) {
  // Port 1 on loopback normally has no listener, so the connection is refused at once and the test
  // needs no timeout.
  LoginTo("http://127.0.0.1:1");
  Result r = Run({"status"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.out, "  Strell:              error unreachable\n    → ")) << r;
  // No service could judge the key, so it is reported as unverified and not as rejected.
  EXPECT_TRUE(Contains(r.out, "warning unverified")) << r;
  EXPECT_TRUE(Contains(r.err, "no Corvane service could be reached at http://127.0.0.1:1")) << r;
}

TEST_F(StatusTest, RejectedKey) {
  auto srv = StartFake("right");
  ASSERT_NE(srv, nullptr);
  LoginTo(srv->BaseURL(), "wrong");
  Result r = Run({"status"});
  // A rejected key has an exit code of its own, apart from the 1 of the other failures here.
  EXPECT_EQ(r.code, 3) << r;
  // The key "wrong" has five characters, too short to show its ends, so it is masked completely.
  EXPECT_TRUE(Contains(r.out,
                       "  Status:              error rejected\n  API Key:             ****\n"
                       "    → User Management, Corvane API, Strell rejected this key. It "
                       "may belong to another deployment:\n      run: corvane login --url " +
                           srv->BaseURL() + "\n"))
      << r;
  // The service is reachable and just refuses the key, so its line is a warning.
  EXPECT_TRUE(Contains(r.out, "  Strell:              warning unauthorized\n")) << r;
  EXPECT_TRUE(Contains(r.err, "the stored API key was rejected")) << r;
}

TEST_F(StatusTest, NotLoggedIn) {
  // An empty name selects no environment, and no settings file has been written.
  SetEnv("CORVANE_ENV", "");
  Result r = Run({"status", "--output-format", "json"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.out, "\"authStatus\": \"missing\"")) << r;
  EXPECT_TRUE(Contains(r.out, "\"configOk\": false")) << r;
  // Without a base URL there is nothing to probe, so the list is null and not empty.
  EXPECT_TRUE(Contains(r.out, "\"services\": null")) << r;
  // With JSON output the error on standard error is JSON too. The two errors counted are the
  // missing base URL and the missing key.
  EXPECT_TRUE(Contains(r.err,
                       "{\"error\":{\"code\":\"error\",\"exitCode\":1,\"message\":"
                       "\"configuration invalid: configuration errors (2):"))
      << r;

  // The environment exists but holds neither address nor key, so it is the login that is missing
  // and not the environment.
  WriteFile(EnvFile("staging"), "CORVANE_TIMEOUT=5s\n");
  SetEnv("CORVANE_ENV", "staging");
  r = Run({"status"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.out,
                       "  Environment:         staging\n  Status:              error\n"
                       "Not logged in. Connect with: corvane login --url <url>\n"))
      << r;
  EXPECT_TRUE(Contains(r.out,
                       "Run 'corvane login' to store a key, or set CORVANE_API_KEY in the "
                       "environment.\n"))
      << r;
  // The one setting that gives the three service URLs is the one named.
  EXPECT_TRUE(Contains(r.err,
                       "configuration invalid: configuration errors (2):\n"
                       "  - CORVANE_BASE_URL: required but not set (it gives USER_MGMT_URL, "
                       "CORVANE_API_URL and STRELL_URL; 'corvane login --url <url>' stores it)\n"
                       "  - CORVANE_API_KEY: required but not set\n"))
      << r;
}

}  // namespace
}  // namespace e2e
