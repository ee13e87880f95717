// Tests of `runner list`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/runner/commands.h"
#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::runner {
namespace {

using nlohmann::json;
using testing::StrellPath;

// Runs the `runner` group against the fake service and checks exit code, stdout and stderr. A test
// queues an answer for this path with Enqueue and then calls Run, so answers have to be queued
// before the run that reads them. Where nothing is queued, the run gets the fake's own fleet of
// two runners. The label test needs no service and calls statusLabel directly.
const std::string kRunners = StrellPath("/api/utils/runners");

class RunnerTest : public testing::CommandTest {};

TEST(StatusLabel, Words) {
  // Tests run without a colour terminal, so the styles add nothing.
  EXPECT_EQ(statusLabel(""), "-");
  EXPECT_EQ(statusLabel("online"), "● online");
  EXPECT_EQ(statusLabel("offline"), "○ offline");
  // The match is case-sensitive, so a capital letter makes it a status passed through as text.
  EXPECT_EQ(statusLabel("Online"), "Online");
  EXPECT_EQ(statusLabel("busy"), "busy");
}

TEST_F(RunnerTest, ListTable) {
  // The third runner covers two edge cases: it has no status, which must show as "-", and its name
  // holds an escape character, which must be gone from the table while the printable "[2J" after
  // it stays.
  json runners = json::array(
      {{{"name", "default"}, {"status", "online"}, {"numOnline", 1}, {"numRegistered", 1}},
       {{"name", "gpu-box"}, {"status", "offline"}, {"numOnline", 0}, {"numRegistered", 12}},
       {{"name", "bad\x1b[2Jname"}, {"numOnline", 0}, {"numRegistered", 0}}});
  Fake().Enqueue("GET", kRunners, fake::Answer::JSON(200, json({{"runners", runners}}).dump()));
  auto r = Run({"runners", "list"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "┌──────────┬─────────┬──────┐\n"
            "│NAME      │STATUS   │ONLINE│\n"
            "├──────────┼─────────┼──────┤\n"
            "│default   │● online │1/1   │\n"
            "│gpu-box   │○ offline│0/12  │\n"
            "│bad[2Jname│-        │0/0   │\n"
            "└──────────┴─────────┴──────┘\n"
            "\n"
            "Total: 3 runners\n");
  EXPECT_EQ(r.err, "");
}

// A status the service added later is shown and passed on as it came.
TEST_F(RunnerTest, AStatusOutsideTheListIsKeptAsItCame) {
  json runners =
      json::array({{{"name", "default"},
                    {"status", "busy"},
                    {"numOnline", 1},
                    {"numRegistered", 1},
                    {"instances", json::array({{{"workerId", "w-1"},
                                                {"hostname", "bench-01"},
                                                {"status", "draining"},
                                                {"createdAt", "2024-05-20T07:00:00"}}})}}});
  // One answer for each of the two runs below, text and JSON.
  for (int i = 0; i < 2; ++i) {
    Fake().Enqueue("GET", kRunners, fake::Answer::JSON(200, json({{"runners", runners}}).dump()));
  }
  auto r = Run({"runner", "list"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(testing::Has(r.out, "│default│busy  │1/1   │")) << r.out;
  auto j = Run({"--output-format", "json", "runner", "list"});
  ASSERT_EQ(j.code, 0) << j;
  json doc = json::parse(j.out);
  // The JSON form carries the bare status, without the label or dot of the table.
  EXPECT_EQ(doc[0]["status"], "busy") << j.out;
}

TEST_F(RunnerTest, ListJSONEmptyAndRefusals) {
  auto r = Run({"--output-format", "json", "runner", "list"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 2u);
  // The whole object is compared, so an extra key in the output, such as an empty "instances",
  // fails here too.
  EXPECT_EQ(doc[0], json({{"name", "default"},
                          {"userId", fake::data::kUserID},
                          {"status", "online"},
                          {"numOnline", 1},
                          {"numRegistered", 1}}));

  Fake().Enqueue("GET", kRunners, fake::Answer::JSON(200, R"({"runners":[]})"));
  r = Run({"--output-format", "json", "workers", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // An empty fleet must still be a JSON array; the "No runners found." text belongs to the text
  // form alone.
  EXPECT_EQ(r.out, "[]\n");
  Fake().Enqueue("GET", kRunners, fake::Answer::JSON(200, R"({"runners":[]})"));
  r = Run({"worker", "list"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "No runners found.\n");

  // `list` takes no arguments, and a stray word is reported as an unknown command with exit code
  // 1.
  r = Run({"runner", "list", "extra"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("unknown command \"extra\" for \"corvane runner list\""), std::string::npos)
      << r.err;

  for (int i = 0; i < 4; ++i) {
    Fake().Enqueue("GET", kRunners, fake::Answer::JSON(404, R"({"detail":"no fleet"})"));
  }
  r = Run({"runner", "list"});
  // A 404 from the service ends in exit code 4, unlike the 1 of the usage error above.
  EXPECT_EQ(r.code, 4) << r;
  // The outer prefix comes from runList, the inner one from the service call it wraps.
  EXPECT_NE(r.err.find("failed to list runners: failed to fetch runners: "), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace commands::runner
