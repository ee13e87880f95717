// Tests of `logs` and `logs services`, and of --follow.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/commands/logs/logs.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/strconv.h"
#include "lib/base/time.h"

namespace commands::logs {
namespace {

using nlohmann::json;
using testing::StrellPath;

const std::string kLogs = StrellPath("/api/logs");
const std::string kServices = StrellPath("/api/logs/services");

class LogsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    followInterval = std::chrono::milliseconds(1);
  }
  void TearDown() override {
    followInterval = std::chrono::seconds(2);
    CommandTest::TearDown();
  }
  void EnqueuePage(const json& entries, const std::string& cursor = "") {
    json page = {{"entries", entries},
                 {"count", entries.size()},
                 {"nextCursor", cursor.empty() ? json(nullptr) : json(cursor)}};
    Fake().Enqueue("GET", kLogs, fake::Answer::JSON(200, page.dump()));
  }
  // An empty level is sent as null.
  static json Line(const std::string& at, const std::string& level, const std::string& text) {
    return {{"timestamp", at},
            {"level", level.empty() ? json(nullptr) : json(level)},
            {"line", text},
            {"labels", {{"service", "strell"}}}};
  }
};

// Instants of two RFC 3339 texts are the same.
bool SameInstant(const std::string& a, const std::string& b) {
  auto x = lib::base::ParseRFC3339(a), y = lib::base::ParseRFC3339(b);
  return x.ok() && y.ok() && x->Equal(*y);
}

TEST_F(LogsTest, Table) {
  struct Row {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> queries;  // the requests to /api/logs, in order
    std::vector<std::string> out;      // lines standard output holds, in this order
    std::string err;                   // a text standard error holds
  } rows[] = {
      {{"logs", "strell"},
       0,
       {"direction=backward&limit=100&service=strell"},
       {"2024-08-05T09:00:00.125Z  INFO     discovery run 6651d1000000000000000001 created\n",
        "2024-08-05T10:05:31.9Z  ERROR    version 3 failed to compile: 'load64' undeclared\n",
        "2024-08-05T11:40:00.001Z  INFO     discovery run 6651d1000000000000000001 completed\n"},
       "Fetching strell logs..."},
      {{"logs", "strell", "--limit", "3", "--level", "info", "--search", "measured"},
       0,
       {"direction=backward&level=info&limit=3&search=measured&service=strell"},
       {"2024-08-05T09:50:09Z  INFO     version 2 measured\n",
        "2024-08-05T10:35:00Z  INFO     version 5 measured\n",
        "\nMore lines available: --cursor 3 (or --all)\n"},
       ""},
      {{"logs", "strell", "--cursor", "3", "--limit", "3", "--level", "info", "--search",
        "measured"},
       0,
       {"cursor=3&direction=backward&level=info&limit=3&search=measured&service=strell"},
       {"2024-08-05T09:35:11.042Z  INFO     version 1 measured\n"},
       ""},
      {{"logs", "strell", "--start", "2024-08-05T11:00:00Z", "--end", "2024-08-05T12:00:00+01:00"},
       0,
       {"direction=backward&end=2024-08-05T12%3A00%3A00%2B01%3A00&limit=100&service=strell&start="
        "2024-08-05T11%3A00%3A00Z"},
       {"No log lines in this window.\n"},
       ""},
      {{"logs", "strell", "--start", "2026-08-07 09:00"},
       1,
       {},
       {},
       "invalid --start \"2026-08-07 09:00\": expected RFC 3339, e.g. 2026-08-07T09:00:00Z"},
      {{"logs", "strell", "--end", "yesterday"},
       1,
       {},
       {},
       "invalid --end \"yesterday\": expected RFC 3339, e.g. 2026-08-07T09:00:00Z"},
      {{"logs", "strell", "--level", "loud"}, 1, {}, {}, "invalid level \"loud\""},
      {{"logs", "strell", "--since", "1h", "--start", "2024-08-05T11:00:00Z"},
       1,
       {},
       {},
       "none of the others can be"},
      {{"logs", "strell", "--follow", "--all"}, 1, {}, {}, "none of the others can be"},
      {{"logs", "strell", "-f", "--cursor", "3"}, 1, {}, {}, "none of the others can be"},
      {{"logs", "strell", "--follow", "--end", "2024-08-05T11:00:00Z"},
       1,
       {},
       {},
       "none of the others can be"},
      {{"--output-format", "json", "logs", "strell", "--follow"},
       1,
       {},
       {},
       "--follow requires text output; in JSON mode paginate with --cursor instead"},
      {{"logs"}, 1, {}, {}, "accepts 1 arg(s), received 0"},
      {{"logs", "services", "extra"}, 1, {}, {}, "unknown command \"extra\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Fake().ClearRequests();
    auto r = Run(row.args);
    EXPECT_EQ(r.code, row.code) << r;
    auto reqs = RequestsTo("GET", kLogs);
    ASSERT_EQ(reqs.size(), row.queries.size()) << r;
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].query, row.queries[i]);
    size_t at = 0;
    for (const std::string& want : row.out) {
      size_t found = r.out.find(want, at);
      EXPECT_NE(found, std::string::npos) << "wanted: " << want << "\n" << r;
      if (found != std::string::npos) at = found + want.size();
    }
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r;
  }
}

TEST_F(LogsTest, TextIsChronologicalAndJSONIsTheRawPage) {
  EnqueuePage({Line("2024-08-05T10:00:02Z", "warn", "b\x1b]0;title\x07 second\n"),
               Line("2024-08-05T10:00:01.5Z", "", "a first"),
               Line("2024-08-05T10:00:02Z", "error", "c third, same time as b")});
  auto r = Run({"logs", "strell"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "2024-08-05T10:00:01.5Z  -        a first\n"
            "2024-08-05T10:00:02Z  WARN     b]0;title second\n"
            "2024-08-05T10:00:02Z  ERROR    c third, same time as b\n");

  EnqueuePage(json::array({Line("2024-08-05T10:00:02Z", "warn", "b\x1b[2J")}), "next");
  r = Run({"--output-format", "json", "logs", "strell"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["entries"][0]["line"], "b\x1b[2J");
  EXPECT_EQ(doc["entries"][0]["level"], "warn");
  EXPECT_EQ(doc["count"], 1);
  EXPECT_EQ(doc["nextCursor"], "next");
}

// A level that echoes the key is masked before it is put in capitals (which
// would hide a key of small letters from the mask) and after (they make a
// key of capitals out of its echo in small letters), and padded as the
// mask. Capitals leave a key without letters as it is.
TEST_F(LogsTest, AnEchoedKeyInTheLevelIsMaskedBeforeCapitals) {
  const struct {
    std::string key, echoed;
  } rows[] = {
      {testing::kAPIKey, testing::kAPIKey},
      {"SK-LIVE-Q7VXZ9WPL3", "sk-live-q7vxz9wpl3"},
      {"0123-4567-8901-23", "0123-4567-8901-23"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    fake::InstallDefaultData(Fake(), row.key);
    SetEnv("CORVANE_API_KEY", row.key);
    EnqueuePage({Line("2024-08-05T10:00:01Z", row.echoed, "said " + row.key),
                 Line("2024-08-05T10:00:02Z", "at:" + row.echoed, "b")});
    auto r = Run({"logs", "strell"});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.out,
              "2024-08-05T10:00:01Z  ****     said ****\n"
              "2024-08-05T10:00:02Z  AT:****  b\n");
  }
}

// What a byte or character put inside an echoed key leaves of the mask.
// Text mode drops the control bytes but tab and line feed before it masks
// (and before the capitals of the level), so those are masked; tab, line
// feed (blanks on one line) and the format characters stay and hide the key
// from the mask, which matches the key's bytes as they stand; JSON keeps the
// text as sent, so no byte inside the key is masked there.
TEST_F(LogsTest, WhatAByteInsideTheKeyLeavesOfTheMask) {
  const std::string key = testing::kAPIKey;
  struct Case {
    std::string inside;
    bool masked;        // in text mode
    std::string level;  // what stands inside the key in the level, when not masked
  } cases[] = {
      {std::string(1, '\0'), true, ""},
      {"\a", true, ""},
      {"\r", true, ""},
      {"\x1b", true, ""},
      {"\x7f", true, ""},
      {"\t", false, " "},
      {"\n", false, " "},
      {"\u00ad", false, "\u00ad"},
      {"\u200b", false, "\u200b"},
      {"\u202e", false, "\u202e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(lib::base::Quote(c.inside));
    const std::string split = key.substr(0, 8) + c.inside + key.substr(8);
    const json page = json::array({Line("2024-08-05T10:00:01Z", split, "said " + split)});
    EnqueuePage(page);
    auto text = Run({"logs", "strell"});
    ASSERT_EQ(text.code, 0) << text;
    if (c.masked) {
      EXPECT_EQ(text.out, "2024-08-05T10:00:01Z  ****     said ****\n");
    } else {
      EXPECT_EQ(text.out,
                "2024-08-05T10:00:01Z  TEST-KEY" + c.level + "-0123456789 said " + split + "\n");
    }

    EnqueuePage(page);
    auto doc = Run({"--output-format", "json", "logs", "strell"});
    ASSERT_EQ(doc.code, 0) << doc;
    EXPECT_EQ(json::parse(doc.out)["entries"][0]["line"], "said " + split) << doc.out;
  }
}

// One entry whose time does not read, or whose level is not in the list,
// is shown as it came; the rest of the page stands.
TEST_F(LogsTest, AnOddEntryIsShownAsItCame) {
  json page = json::array({Line("2024-08-05T10:00:02Z", "info", "good"),
                           Line("yesterday", "info", "no time"),
                           Line("2024-08-05T10:00:03", "notice", "new level, no zone")});
  EnqueuePage(page);
  auto r = Run({"logs", "strell"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "yesterday  INFO     no time\n"
            "2024-08-05T10:00:02Z  INFO     good\n"
            "2024-08-05T10:00:03Z  NOTICE   new level, no zone\n");

  EnqueuePage(page);
  r = Run({"--output-format", "json", "logs", "strell"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc["entries"].size(), 3u);
  EXPECT_EQ(doc["entries"][1]["timestamp"], "yesterday");
  EXPECT_EQ(doc["entries"][2]["level"], "notice");
  EXPECT_EQ(doc["entries"][2]["timestamp"], "2024-08-05T10:00:03Z");

  // --follow goes on past such a page, and never repeats the entry.
  EnqueuePage(page);
  EnqueuePage(json::array(
      {Line("yesterday", "info", "no time"), Line("2024-08-05T10:00:04Z", "warn", "later")}));
  Fake().Enqueue("GET", kLogs, fake::Answer::JSON(400, R"({"detail":"Invalid cursor"})"));
  r = Run({"logs", "strell", "--follow"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.out,
            "yesterday  INFO     no time\n"
            "2024-08-05T10:00:02Z  INFO     good\n"
            "2024-08-05T10:00:03Z  NOTICE   new level, no zone\n"
            "2024-08-05T10:00:04Z  WARN     later\n");
}

TEST_F(LogsTest, AllMergesEveryPageAndSumsTheCounts) {
  auto r = Run({"--output-format", "json", "logs", "strell", "--all", "--limit", "4"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["count"], 10);
  ASSERT_EQ(doc["entries"].size(), 10u);
  EXPECT_EQ(doc["entries"][0]["line"], "discovery run 6651d1000000000000000001 completed");
  EXPECT_FALSE(doc.contains("nextCursor"));
  auto reqs = RequestsTo("GET", kLogs);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query, "direction=backward&limit=4&service=strell");
  EXPECT_EQ(reqs[1].query, "cursor=4&direction=backward&limit=4&service=strell");
  EXPECT_EQ(reqs[2].query, "cursor=8&direction=backward&limit=4&service=strell");
}

// A service that keeps reporting a next cursor on pages that bring nothing
// cannot keep --all going: the walk stops at the first such page.
TEST_F(LogsTest, AllStopsAtAPageThatBringsNothing) {
  // An empty first page asks no further, and text mode offers no cursor.
  EnqueuePage(json::array(), "c1");
  auto r = Run({"logs", "strell", "--all"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "No log lines in this window.\n");
  EXPECT_EQ(RequestsTo("GET", kLogs).size(), 1u);

  Fake().ClearRequests();
  EnqueuePage(json::array({Line("2024-08-05T10:00:02Z", "info", "two")}), "c1");
  EnqueuePage(json::array(), "c2");
  EnqueuePage(json::array({Line("2024-08-05T10:00:01Z", "info", "one")}));  // never asked for
  r = Run({"--output-format", "json", "logs", "strell", "--all"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc["entries"].size(), 1u) << r;
  EXPECT_EQ(doc["entries"][0]["line"], "two");
  EXPECT_EQ(doc["count"], 1);
  EXPECT_FALSE(doc.contains("nextCursor")) << r;
  auto reqs = RequestsTo("GET", kLogs);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Param("cursor"), "c1");
}

TEST_F(LogsTest, ForbiddenIsTheAdminOnlyError) {
  const std::string forbidden = R"({"detail":"Admin access required"})";
  Fake().Enqueue("GET", kLogs, fake::Answer::JSON(403, forbidden));
  Fake().Enqueue("GET", kServices, fake::Answer::JSON(403, forbidden));
  for (auto args :
       {std::vector<std::string>{"logs", "strell"}, std::vector<std::string>{"logs", "services"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.code, 3) << r;
    EXPECT_NE(r.err.find("platform logs are restricted to admin users: "), std::string::npos) << r;
    EXPECT_NE(r.err.find("Admin access required"), std::string::npos) << r;
  }
}

TEST_F(LogsTest, ServicesSortedByID) {
  auto r = Run({"logs", "services"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "Platform log services\n\n"
            "  corvane-api              Main API · Chats, agent runs, plans\n"
            "  runner-gateway           Runner gateway\n"
            "  strell                   Code-project service · Projects, changesets and "
            "discovery runs\n\n"
            "View logs with: corvane logs <service-id>\n");
  r = Run({"--output-format", "json", "logs", "services"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[0], json({{"id", "corvane-api"},
                          {"name", "Main API"},
                          {"description", "Chats, agent runs, plans"}}));
  EXPECT_EQ(doc[1], json({{"id", "runner-gateway"}, {"name", "Runner gateway"}}));
}

// New lines arrive between polls; a line at the last time seen and lines
// already printed are never printed again; a failed poll ends the command.
TEST_F(LogsTest, FollowPrintsOnlyNewerLines) {
  EnqueuePage(
      {Line("2024-08-05T10:00:02Z", "info", "two"), Line("2024-08-05T10:00:01Z", "info", "one")});
  // Polls read forward.
  EnqueuePage(
      {Line("2024-08-05T10:00:01Z", "info", "one"), Line("2024-08-05T10:00:02Z", "info", "two")});
  EnqueuePage({Line("2024-08-05T10:00:02Z", "info", "two"),
               Line("2024-08-05T10:00:03.25Z", "info", "three")},
              "c1");
  EnqueuePage({Line("2024-08-05T10:00:03.25Z", "info", "three"),
               Line("2024-08-05T10:00:04Z", "warn", "four")});
  Fake().Enqueue("GET", kLogs, fake::Answer::JSON(400, R"({"detail":"Invalid cursor"})"));
  auto r = Run({"logs", "strell", "--follow", "--level", "info"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.out,
            "2024-08-05T10:00:01Z  INFO     one\n"
            "2024-08-05T10:00:02Z  INFO     two\n"
            "2024-08-05T10:00:03.25Z  INFO     three\n"
            "2024-08-05T10:00:04Z  WARN     four\n");
  EXPECT_NE(r.err.find("Following strell logs (Ctrl-C to stop)..."), std::string::npos) << r;
  EXPECT_NE(r.err.find("failed to get platform logs: 400 Bad Request: Invalid cursor"),
            std::string::npos)
      << r;
  auto reqs = RequestsTo("GET", kLogs);
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].Param("direction"), "backward");
  const char* starts[] = {"2024-08-05T10:00:02Z", "2024-08-05T10:00:02Z", "2024-08-05T10:00:02Z",
                          "2024-08-05T10:00:04Z"};
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].Param("direction"), "forward");
    EXPECT_EQ(reqs[i].Param("level"), "info");
    EXPECT_EQ(reqs[i].Param("limit"), "100");
    EXPECT_EQ(reqs[i].Param("end"), "");
    EXPECT_TRUE(SameInstant(reqs[i].Param("start"), starts[i - 1])) << reqs[i].query;
  }
  EXPECT_EQ(reqs[2].Param("cursor"), "");
  EXPECT_EQ(reqs[3].Param("cursor"), "c1");
  EXPECT_EQ(reqs[4].Param("cursor"), "");
}

// Every request of the follow waits its interval, the next page of a poll
// too; a cursor that comes again ends the follow with an error.
TEST_F(LogsTest, FollowWaitsBeforeEveryRequestAndStopsAtARepeatedCursor) {
  lib::base::FakeClock clock;
  lib::base::ScopedClock scoped(clock);
  followInterval = std::chrono::seconds(2);
  EnqueuePage(json::array({Line("2024-08-05T10:00:01Z", "info", "one")}));
  EnqueuePage(json::array({Line("2024-08-05T10:00:02Z", "info", "two")}), "c1");
  EnqueuePage(json::array({Line("2024-08-05T10:00:03Z", "info", "three")}), "c2");
  EnqueuePage(json::array({Line("2024-08-05T10:00:04Z", "info", "four")}), "c1");
  auto r = Run({"logs", "strell", "--follow"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("stopped reading pages: the service sent the same cursor again"),
            std::string::npos)
      << r;
  EXPECT_EQ(RequestsTo("GET", kLogs).size(), 4u);
  using namespace std::chrono_literals;
  EXPECT_EQ(clock.Sleeps(), (std::vector<lib::base::Duration>{2s, 2s, 2s}));
}

// A poll page that brings nothing goes back to waiting even when it
// reports a next cursor: the next poll starts afresh from the last line.
TEST_F(LogsTest, FollowWaitsAgainAfterAnEmptyPage) {
  EnqueuePage(json::array({Line("2024-08-05T10:00:01Z", "info", "one")}));
  EnqueuePage(json::array(), "c1");
  EnqueuePage(json::array({Line("2024-08-05T10:00:02Z", "info", "two")}));
  Fake().Enqueue("GET", kLogs, fake::Answer::JSON(400, R"({"detail":"stop"})"));
  auto r = Run({"logs", "strell", "--follow"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.out,
            "2024-08-05T10:00:01Z  INFO     one\n"
            "2024-08-05T10:00:02Z  INFO     two\n");
  auto reqs = RequestsTo("GET", kLogs);
  ASSERT_EQ(reqs.size(), 4u);
  for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].Param("cursor"), "") << i;
  EXPECT_TRUE(SameInstant(reqs[2].Param("start"), "2024-08-05T10:00:01Z")) << reqs[2].query;
  EXPECT_TRUE(SameInstant(reqs[3].Param("start"), "2024-08-05T10:00:02Z")) << reqs[3].query;
}

// With nothing printed the follow starts from the window's start.
TEST_F(LogsTest, FollowOnAQuietServiceStartsAtTheWindowStart) {
  EnqueuePage(json::array());
  Fake().Enqueue("GET", kLogs, fake::Answer::JSON(400, R"({"detail":"stop"})"));
  auto r = Run({"logs", "strell", "-f", "--start", "2024-08-05T09:00:00+02:00"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.out, "");
  auto reqs = RequestsTo("GET", kLogs);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(SameInstant(reqs[1].Param("start"), "2024-08-05T07:00:00Z")) << reqs[1].query;
}

}  // namespace
}  // namespace commands::logs
