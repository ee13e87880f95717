// Commands against a service that tries to keep them busy or make them
// hold too much: each row is a hostile answer of the fake deployment
// (tests/fake/hostile.h) and what the user sees instead of a hang or a crash.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "lib/net/hostile_test.h"
#include "tests/fake/data.h"
#include "tests/fake/hostile.h"

namespace commands {
namespace {

using testing::Has;
using testing::StrellPath;

const std::string kProjects = StrellPath("/api/code/projects");
const std::string kLogs = StrellPath("/api/logs");

class BoundedTest : public testing::CommandTest {
 protected:
  void Hostile(const std::string& knob) {
    ASSERT_TRUE(fake::InstallHostile(Fake(), knob).ok()) << knob;
  }
};

TEST_F(BoundedTest, WalksThatCannotEndStopWithAnError) {
  struct Case {
    std::string knob;
    std::vector<std::string> args;
    std::string path;
    std::string wantErr;
    size_t wantRequests;
  } cases[] = {
      {"repeated-pages",
       {"project", "list", "--all"},
       kProjects,
       "stopped reading pages: the service sent page 1 again",
       2},
      {"endless-pages",
       {"project", "list", "--all", "--per-page", "10"},
       kProjects,
       "stopped reading pages: more than 100000 entries, the most one listing reads",
       10001},
      {"repeated-cursor",
       {"logs", "strell", "--all"},
       kLogs,
       "stopped reading pages: the service sent the same cursor again",
       2},
  };
  for (const Case& c : cases) {
    Hostile(c.knob);
    Fake().ClearRequests();
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.knob << ": " << r;
    EXPECT_TRUE(Has(r.err, c.wantErr)) << c.knob << ": " << r.err;
    EXPECT_EQ(RequestsTo("GET", c.path).size(), c.wantRequests) << c.knob;
  }
}

TEST_F(BoundedTest, AnswersTooLargeToHoldAreRefusedNamingTheLimit) {
  lib::net::testing::LowerBodyCeiling ceiling(size_t{4} << 20);
  struct Case {
    std::string knob, wantErr;
  } cases[] = {
      // Its text is read; the records it stands for are not made.
      {"empty-objects=300000",
       "300000 entries of strell.ProjectInfoResponse would take 249 MiB, more than 20 times "
       "their 879 KiB of text"},
      {"gzip-bomb=12000000", "answer body larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    Hostile(c.knob);
    auto r = Run({"project", "list"});
    EXPECT_EQ(r.code, 1) << c.knob << ": " << r;
    EXPECT_TRUE(Has(r.err, c.wantErr)) << c.knob << ": " << r.err;
  }
}

// `--all` over a list with nothing in it reports one page where the list's
// help says so, and none for projects and changesets.
TEST_F(BoundedTest, AnEmptyWalkCountsItsPages) {
  const std::string api(fake::kCorvaneAPIPath);
  const std::string empty =
      R"({"docs":[],"page":1,"totalPages":0,"totalDocs":0,"hasNextPage":false,"hasPrevPage":false})";
  struct Case {
    std::vector<std::string> args;
    std::string path;
    int wantPages;
  } cases[] = {
      {{"model", "registry", "--all"}, api + "/api/v1/models", 1},
      {{"profile", "list", "--all"}, api + "/api/v1/profiles", 1},
      {{"skills", "list", "--all"}, StrellPath("/api/context/skills"), 1},
  };
  for (const Case& c : cases) {
    Fake().Enqueue("GET", c.path, fake::Answer::JSON(200, empty));
    std::vector<std::string> args = {"--output-format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.out;
    EXPECT_EQ(doc["totalPages"], c.wantPages) << r.out;
    EXPECT_EQ(doc["page"], 1) << r.out;
  }
}

// Ctrl-C while a message or a patch is read from standard input ends the
// command at once as a cancelled one, though the input has not ended.
TEST_F(BoundedTest, AnInterruptEndsAReadOfStandardInput) {
  const std::vector<std::vector<std::string>> commands = {
      {"chat", "create", "-p", "fastjson", "-m", "-"},
      {"chat", "send", fake::data::kChatCompletingID, "-m", "-"},
      {"maintain", "chat", "-p", "fastjson"},
      {"changeset", "apply", fake::data::kChangesetFastjsonArena, "-p", "fastjson", "--patch", "-",
       "-m", "Title"},
  };
  for (const auto& args : commands) {
    auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context());
    std::thread interrupt([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel();
    });
    auto r = RunIn(ctx, args, testing::Stdin::Unfinished("half a mess"));
    interrupt.join();
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, "context canceled")) << r;
  }
}

// Whole numbers pass through JSON output with every digit, also past the
// 53 bits of a double and past 64 bits.
TEST_F(BoundedTest, WholeNumbersKeepTheirDigits) {
  const std::string id = "0e5f2a7c-1d3b-4c8e-9a6f-0000000000ff";
  const std::string numbers =
      R"({"above53":9007199254740993,"max64":18446744073709551615,"min64":-9223372036854775808,)"
      R"("above64":123456789012345678901234567890,"negative":-98765432109876543210987})";
  Fake().Enqueue("GET", StrellPath("/api/utils/process/" + id),
                 fake::Answer::JSON(200, R"({"id":")" + id +
                                             R"(","status":"success","taskType":"t","progress":)"
                                             R"(100,"progressDetails":)" +
                                             numbers + "}"));
  auto r = Run({"--output-format", "json", "process", "status", id});
  ASSERT_EQ(r.code, 0) << r;
  for (const char* digits : {"9007199254740993", "18446744073709551615", "-9223372036854775808",
                             "123456789012345678901234567890", "-98765432109876543210987"}) {
    EXPECT_TRUE(Has(r.out, std::string(": ") + digits)) << digits << "\n" << r.out;
  }
}

// A service that echoes the Authorization header: the key shows nowhere.
TEST_F(BoundedTest, AnEchoedKeyIsNeverPrinted) {
  Hostile("echo-key");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"project", "list"},
           {"--output-format", "json", "project", "list"},
           {"--debug", "project", "list"},
           {"project", "get", "6650a1b2-c3d4-4e5f-8102-0301000000ec"},
           {"--output-format", "json", "project", "get", "6650a1b2-c3d4-4e5f-8102-0301000000ec"},
       }) {
    auto r = Run(args);
    EXPECT_FALSE(Has(r.out + r.err, testing::kAPIKey)) << r;
    EXPECT_TRUE(Has(r.out + r.err, "Bearer ****")) << r;
  }
}

// A wait against a poll that never answers, or answers "come back in a
// day", or one byte a second, ends at its deadline with exit code 6 and
// names what it waited for, in text and in the JSON error object.
class BoundedWaitTest : public BoundedTest,
                        public ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(BoundedWaitTest, WaitsEndAtTheirDeadline) {
  const auto& [knob, json] = GetParam();
  Hostile(knob);
  std::vector<std::string> args = {"changeset",
                                   "validate",
                                   fake::data::kChangesetFastjsonArena,
                                   "-p",
                                   fake::data::kProjectFastjson,
                                   "--runner",
                                   "default",
                                   "--wait",
                                   "--timeout",
                                   "1s"};
  if (json) args.insert(args.begin(), {"--output-format", "json"});
  auto r = Run(args);
  EXPECT_EQ(r.code, 6) << r;
  EXPECT_TRUE(Has(r.err, "timed out waiting for operation to complete")) << r.err;
  EXPECT_TRUE(Has(r.err, "validation ")) << r.err;
  if (json) {
    auto doc = nlohmann::json::parse(r.err.substr(r.err.rfind("{\"error\"")), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.err;
    EXPECT_TRUE(Has(doc["error"]["message"].get<std::string>(), "validation ")) << r.err;
    for (const auto& [key, value] : doc["error"].items()) {
      EXPECT_TRUE(key == "code" || key == "exitCode" || key == "message") << key << ": " << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Knobs, BoundedWaitTest,
                         ::testing::Combine(::testing::Values("stalled-poll", "retry-after",
                                                              "drip"),
                                            ::testing::Bool()));

}  // namespace
}  // namespace commands
