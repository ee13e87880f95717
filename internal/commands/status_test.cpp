// Tests of the status command against the fake deployment.

#include "internal/commands/status.h"

#include <gtest/gtest.h>

#include "internal/cliio/style.h"
#include "internal/commands/testing/run_test.h"
#include "lib/term/color.h"
#include "tests/fake/fake.h"

namespace commands {
namespace {

// Checks the status command at three levels: the verdict and key logic on hand-built probe
// results, single probes against a fake HTTP server, and the whole command run in-process with
// colours on. The first group needs no network, as its results are built here with sameOrigin left
// at its default of true. The probe tests queue an answer for a path, call checkServiceHealth, and
// look at the result and in part at the requests the server logged. The command test relies on its
// base fixture for the deployment and the environment.
serviceStatus Probe(bool reachable, int status, bool json, std::string health = "") {
  serviceStatus s;
  s.Name = "svc";
  s.Reachable = reachable;
  s.HTTPStatus = status;
  s.AnsweredJSON = json;
  s.HealthStatus = std::move(health);
  return s;
}

// The rows pin the order of the checks as well as the words. The 503 with "ok" shows the HTTP code
// outranking the body, the 403 without JSON shows a refusal outranking the lack of a health
// document, and "WARN" and "UP" show that case is ignored.
TEST(StatusTest, Verdicts) {
  struct Case {
    serviceStatus probe;
    std::string verdict;
  } cases[] = {
      {Probe(false, 0, false), "unreachable"},
      {Probe(true, 401, true), "unauthorized"},
      {Probe(true, 403, false), "unauthorized"},
      {Probe(true, 503, true, "ok"), "unhealthy"},
      {Probe(true, 302, false), "unhealthy"},
      {Probe(true, 200, false), "no health endpoint"},
      {Probe(true, 200, true, "WARN"), "degraded"},
      {Probe(true, 200, true, "Degraded"), "degraded"},
      {Probe(true, 200, true, "down"), "unhealthy"},
      {Probe(true, 200, true, "UP"), "ok"},
      {Probe(true, 204, true, "pass"), "ok"},
      {Probe(true, 200, true, ""), "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.probe.verdict(), c.verdict) << c.probe.HTTPStatus << " " << c.probe.HealthStatus;
  }
}

TEST(StatusTest, AuthVerdictAndRejectedBy) {
  config::Config cfg;
  cfg.APIKey = "k";
  serviceStatus users = Probe(true, 401, true);
  users.Name = "User Management";
  serviceStatus api = Probe(true, 200, true, "ok");
  api.Name = "Corvane API";
  serviceStatus html = Probe(true, 200, false);
  serviceStatus down = Probe(false, 0, false);

  EXPECT_EQ(authVerdict(nullptr, {api}), "missing");
  // The service that took the key does not make up for the one that refused it.
  EXPECT_EQ(authVerdict(&cfg, {users, api}), "rejected");
  EXPECT_EQ(authVerdict(&cfg, {api, html}), "ok");
  // A degraded service has still let the key in, so it counts as acceptance.
  EXPECT_EQ(authVerdict(&cfg, {Probe(true, 200, true, "warn")}), "ok");
  // A web page answered with 200 and a dead service both leave the key unproven, which is neither
  // acceptance nor refusal.
  EXPECT_EQ(authVerdict(&cfg, {html, down}), "unverified");
  EXPECT_EQ(authVerdict(&cfg, {}), "unverified");
  config::Config noKey;
  // An empty key is "missing" even though a service reports ok.
  EXPECT_EQ(authVerdict(&noKey, {api}), "missing");

  EXPECT_EQ(rejectedBy({users, api}), "User Management");
  EXPECT_EQ(rejectedBy({api}), "No service");
  EXPECT_TRUE(notConfigured(lib::base::Error::New("STRELL_URL: required but not set")));
  EXPECT_FALSE(notConfigured(lib::base::Error::New("invalid CORVANE_TIMEOUT")));
}

class HealthProbeTest : public ::testing::Test {
 protected:
  // Each test starts its own server, so answers queued or requests logged by one test do not reach
  // another. The assertion leaves SetUp before a failed start is moved from.
  void SetUp() override {
    auto s = fake::Server::Start({});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    srv = std::move(*s);
  }
  std::unique_ptr<fake::Server> srv;
};

TEST_F(HealthProbeTest, ReadsTheHealthDocument) {
  srv->Enqueue("GET", "/svc/monitoring/health", fake::Answer::JSON(200, R"({"status":"WARN"})"));
  // The base ends in a slash and the path begins with one; the expected ProbeURL shows that they
  // join with a single slash.
  serviceStatus s = checkServiceHealth("Svc", srv->URL("/svc/"), "/monitoring/health", "key-1");
  EXPECT_EQ(s.ProbeURL, srv->URL("/svc/monitoring/health"));
  EXPECT_TRUE(s.Reachable);
  EXPECT_EQ(s.HTTPStatus, 200);
  EXPECT_TRUE(s.AnsweredJSON);
  EXPECT_EQ(s.HealthStatus, "WARN");
  EXPECT_EQ(s.verdict(), "degraded");
  auto reqs = srv->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer key-1");

  // No key: no header.
  srv->Enqueue("GET", "/svc/monitoring/health", fake::Answer::JSON(200, "null"));
  // The null body is a health document without a status, hence AnsweredJSON is true and the
  // verdict ok.
  s = checkServiceHealth("Svc", srv->URL("/svc"), "/monitoring/health", "");
  EXPECT_TRUE(s.AnsweredJSON);
  EXPECT_EQ(s.verdict(), "ok");
  // The log still holds the first request, which did carry a key, so the newest one is picked.
  EXPECT_FALSE(srv->Requests().back().HasHeader("Authorization"));
}

TEST_F(HealthProbeTest, WhatIsNotAHealthDocument) {
  // The status stands ahead of 2 MiB of padding, so the part that is read contains "ok" but no
  // closing brace. The case shows that a cut-off document is not accepted on the strength of its
  // opening.
  const std::string big = R"({"status":"ok","pad":")" + std::string(2 << 20, 'x') + R"("})";
  struct Case {
    fake::Answer answer;
    bool json;
    std::string verdict;
  } cases[] = {
      {fake::Answer::Text(200, "<html>hello</html>"), false, "no health endpoint"},
      {fake::Answer::JSON(200, R"(["ok"])"), false, "no health endpoint"},
      {fake::Answer::JSON(200, R"({"status":5})"), false, "no health endpoint"},
      {fake::Answer::JSON(200, big), false, "no health endpoint"},  // only the first MiB is read
      {fake::Answer::JSON(401, R"({"detail":"bad key"})"), true, "unauthorized"},
      {fake::Answer::JSON(500, R"({"status":"down"})"), true, "unhealthy"},
  };
  for (auto& c : cases) {
    srv->Enqueue("GET", "/h", c.answer);
    serviceStatus s = checkServiceHealth("Svc", srv->BaseURL(), "/h", "");
    // The body is shortened in the failure message because one of them is over 2 MiB long.
    EXPECT_EQ(s.AnsweredJSON, c.json) << c.answer.body.substr(0, 40);
    EXPECT_EQ(s.verdict(), c.verdict) << c.answer.body.substr(0, 40);
  }
}

TEST_F(HealthProbeTest, Unreachable) {
  // Nothing listens on port 1 of the loopback address.
  serviceStatus s = checkServiceHealth("Svc", "http://127.0.0.1:1", "/h", "");
  EXPECT_FALSE(s.Reachable);
  EXPECT_EQ(s.verdict(), "unreachable");
  EXPECT_FALSE(s.Error.empty());
  // The error object is needed beside its text, since runStatus wraps it as a cause when no
  // service can be reached.
  EXPECT_TRUE(static_cast<bool>(s.err));
}

class StatusCommandTest : public commands::testing::CommandTest {
 protected:
  void TearDown() override {
    // The colour profile outlasts the test object, so it is put back for the tests that follow in
    // this process.
    lib::term::SetColorProfile(lib::term::ColorProfile::None);
    CommandTest::TearDown();
  }
};

// On a colour terminal the badges keep their escape sequences: the status
// words show in colour, not as bracketed codes.
TEST_F(StatusCommandTest, BadgesKeepTheirColours) {
  lib::term::SetColorProfile(lib::term::ColorProfile::ANSI256);
  auto r = Run({"status"});
  ASSERT_EQ(r.code, 0) << r;
  // Rebuilds a whole row, with the value style around both the badge and the word after it. A
  // badge stripped of its escape sequences would not match.
  auto row = [](const std::string& label, const std::string& word, const std::string& rest) {
    return "  " + cliio::LabelStyle.Render(label + ":") + " " +
           cliio::ValueStyle.Render(cliio::StatusBadge(word) + rest) + "\n";
  };
  // Without colour the badge would equal the plain word, and the searches below would no longer
  // prove that the escape sequences survive.
  ASSERT_NE(cliio::StatusBadge("ok"), "ok");  // colour is on
  EXPECT_NE(r.out.find(row("Status", "ok", "")), std::string::npos) << r;
  EXPECT_NE(r.out.find(row("Strell", "ok", "")), std::string::npos) << r;

  // A rejected key: the badge and the word after it.
  Fake().Enqueue("GET", std::string(fake::kUserMgmtPath) + "/monitoring/health",
                 fake::Answer::JSON(401, R"({"detail":"bad key"})"));
  r = Run({"status"});
  // One refusal is enough: only the User Management answer was replaced, yet the key is reported
  // as rejected and the run ends with code 3.
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_NE(r.out.find(row("Status", "error", " rejected")), std::string::npos) << r;
  EXPECT_NE(r.out.find(row("User Management", "warning", " unauthorized")), std::string::npos) << r;
}

}  // namespace
}  // namespace commands
