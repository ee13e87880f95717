// Commands where the process itself matters: a signal, a pipe on standard
// input, the debug dump on the process's standard error.
#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

using nlohmann::json;

const std::string kKey = "e2e-key-0123456789";

class CommandsTest : public CLITest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    srv = StartFake(kKey);
    ASSERT_NE(srv, nullptr);
    SetEnv("CORVANE_BASE_URL", srv->BaseURL());
    SetEnv("CORVANE_API_KEY", kKey);
  }
  void TearDown() override {
    if (srv) srv->Stop();
    CLITest::TearDown();
  }
  std::vector<fake::LoggedRequest> RequestsTo(const std::string& method,
                                              const std::string& path) const {
    std::vector<fake::LoggedRequest> out;
    for (auto& r : srv->Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<fake::Server> srv;
};

json LogPage(const std::vector<std::pair<std::string, std::string>>& lines) {
  json entries = json::array();
  for (const auto& [at, text] : lines) {
    entries.push_back({{"timestamp", at},
                       {"level", "info"},
                       {"line", text},
                       {"labels", {{"service", "strell"}}}});
  }
  return {{"entries", entries}, {"count", entries.size()}, {"nextCursor", nullptr}};
}

// Ctrl-C ends the follow at once and without an error, keeping what was
// printed: while it waits between polls, and while a poll is unanswered.
TEST_F(CommandsTest, LogsFollowEndsOnInterrupt) {
  const std::string logs = std::string(fake::kStrellPath) + "/api/logs";
  struct Case {
    const char* name;
    std::chrono::milliseconds pollDelay;  // how long every poll goes unanswered
    std::string out;                      // all that standard output holds
  } cases[] = {
      {"waiting", std::chrono::milliseconds(0),
       "2024-08-05T10:00:00Z  INFO     first line\n2024-08-05T10:00:01Z  INFO     second line\n"},
      {"polling", std::chrono::hours(24), "2024-08-05T10:00:00Z  INFO     first line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv->Stop();
    srv = StartFake(kKey);
    ASSERT_NE(srv, nullptr);
    SetEnv("CORVANE_BASE_URL", srv->BaseURL());
    srv->Enqueue("GET", logs,
                 fake::Answer::JSON(200, LogPage({{"2024-08-05T10:00:00Z", "first line"}}).dump()));
    if (c.pollDelay.count() == 0) {
      srv->Enqueue(
          "GET", logs,
          fake::Answer::JSON(200, LogPage({{"2024-08-05T10:00:01Z", "second line"}}).dump()));
    }
    srv->Handle("GET", logs, [delay = c.pollDelay](const fake::LoggedRequest&) {
      return fake::Answer::JSON(200, LogPage({}).dump()).WithDelay(delay);
    });
    Result r = RunInterrupted({"logs", "strell", "--follow"}, {}, [&](const Result& now) {
      if (!Contains(now.err, "Following strell logs (Ctrl-C to stop)...")) return false;
      // Waiting: the first poll's line is printed; polling: the poll is sent.
      return c.pollDelay.count() == 0 ? Contains(now.out, "second line")
                                      : srv->Count("GET", logs) >= 2;
    });
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_FALSE(Contains(r.err, "Error")) << r;
    EXPECT_FALSE(Contains(r.err, "context canceled")) << r;
  }
}

TEST_F(CommandsTest, SkillBodyPipedOnStandardInput) {
  Input in;
  in.kind = StdinKind::Text;
  in.text = "# Piped\nbody from a pipe\n";
  Result r = Run({"skills", "add", "--name", "piped"}, in);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.out, "Skill stored")) << r;
  auto reqs = RequestsTo("POST", std::string(fake::kStrellPath) + "/api/context/skills");
  ASSERT_EQ(reqs.size(), 1u);
  json body = json::parse(reqs[0].body);
  EXPECT_EQ(body["name"], "piped");
  EXPECT_EQ(body["body"], in.text);
}

// The debug dump shows the request, never the secret given as a flag.
TEST_F(CommandsTest, DebugDumpMasksProfileSecrets) {
  const std::string secret = "sk-SECRET-e2e-0001";
  Result r = Run({"--debug", "profile", "create", "--name", "edge", "--provider", "gateway",
                  "--api-key", secret, "--base-url", "https://edge.example.com/v1"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Contains(r.err, "POST")) << r;  // the dump is there
  EXPECT_FALSE(Contains(r.err, secret)) << r;
  EXPECT_FALSE(Contains(r.out, secret)) << r;
  EXPECT_FALSE(Contains(r.err, kKey)) << r;

  r = Run(
      {"--debug", "profile", "update", fake::data::kProfileGatewayID, "--credentials",
       R"({"type":"aws_iam","access_key":"AKIA-SECRET-1","secret_key":"SECRET-2","region":"eu"})"});
  // The gateway refuses such credentials (exit 1): the request and the
  // refusal are dumped, the secrets in neither.
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Contains(r.err, "PATCH ")) << r;
  EXPECT_TRUE(Contains(r.err, "422")) << r;
  EXPECT_FALSE(Contains(r.err, "SECRET")) << r;
  EXPECT_FALSE(Contains(r.out, "SECRET")) << r;
}

}  // namespace
}  // namespace e2e
