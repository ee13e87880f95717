// Tests of the exit codes and the error report.

#include "internal/commands/exit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "clients/runtime/client.h"
#include "internal/cliio/confirm.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/config/testenv_test.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/fmt.h"

namespace commands {
namespace {

using lib::base::Error;
using lib::base::Errorf;

// A generated operation's error as the runtime makes it.
Error OpErr(std::string statusLine, std::string body = "") {
  // The status line is stored in the payload as well as in the message; the tests below expect
  // "404 Not Found" to come back as status 404.
  runtime::GenericOpenAPIError payload{body, statusLine, {}};
  return Error::WithPayload(statusLine, payload);
}

// The sentinel rows come bare or wrapped with %w, to show that wrapping does not change the code.
// The OpErr rows carry no sentinel, so their code comes from the HTTP status alone, and 402 shows
// that a client error outside 401, 403 and 404 stays at 1.
TEST(ExitCodeTest, LadderOfSentinelsAndStatuses) {
  struct Case {
    const char* name;
    Error err;
    int code;
  } cases[] = {
      {"plain", Error::New("boom"), 1},
      {"wait timeout", Errorf("waiting: %w", corvane::ErrWaitTimeout), 6},
      {"timeout beats not found",
       Errorf("%w and %w", corvane::ErrNotFound, corvane::ErrWaitTimeout), 6},
      {"empty answer", Errorf("x: %w", corvane::ErrEmptyResponse), 5},
      {"rejected key", corvane::ErrUnauthorized, 3},
      {"not confirmed", Errorf("%w: deleting", cliio::ErrNotConfirmed), 7},
      {"not found", Errorf("failed: %w", corvane::ErrNotFound), 4},
      {"waiting for user", Errorf("chat: %w", corvane::ErrWaitingForUser), 8},
      {"stale write", corvane::NewStaleWriteError({"cs1", "a", "b"}), 9},
      {"missing path", Errorf("save: %w", corvane::NewMissingPathError({"cs1", {"a.txt"}})), 9},
      {"401 status", Errorf("failed: %w", OpErr("401 Unauthorized")), 3},
      {"403 status", OpErr("403 Forbidden"), 3},
      {"404 status without the sentinel", OpErr("404 Not Found"), 4},
      {"402 status", OpErr("402 Payment Required"), 1},
      {"500 status", OpErr("500 Internal Server Error"), 5},
      {"503 status", OpErr("503 Service Unavailable"), 5},
      {"own request status", corvane::newStatusError("failed to fetch current user", 502, "x"), 5},
      {"cancelled", lib::base::ErrCanceled, 1},
  };
  // An EXPECT with the row's name lets the remaining rows run after one has failed.
  for (const auto& c : cases) EXPECT_EQ(exitCode(c.err), c.code) << c.name;
}

TEST(ExitCodeTest, JSONErrorObject) {
  struct Case {
    const char* name;
    Error err;
    // Handed to writeJSONError as it stands, which keeps these rows about the layout and not about
    // how exitCode classifies the error.
    int code;
    std::string want;
  } cases[] = {
      {"no status", Error::New("boom"), 1,
       R"({"error":{"code":"error","exitCode":1,"message":"boom"}})"},
      {"status kept", OpErr("402 Payment Required"), 1,
       R"({"error":{"code":"error","exitCode":1,"status":402,"message":"402 Payment Required"}})"},
      {"auth", corvane::ErrUnauthorized, 3,
       R"({"error":{"code":"auth","exitCode":3,"message":"the stored API key was rejected"}})"},
      {"html-safe", Error::New("pass --url <url> & go"), 1,
       R"({"error":{"code":"error","exitCode":1,"message":"pass --url \u003curl\u003e \u0026 go"}})"},
      {"not confirmed", cliio::ErrNotConfirmed, 7,
       R"({"error":{"code":"not_confirmed","exitCode":7,"message":"not confirmed"}})"},
      // The waited-for target is in the message; the object keeps its members.
      {"wait target", Error::WithPayload("scan s-1: timed out", corvane::WaitTarget{"scan", "s-1"}),
       1, R"({"error":{"code":"error","exitCode":1,"message":"scan s-1: timed out"}})"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    writeJSONError(out, c.err, c.code);
    EXPECT_EQ(out.str(), c.want + "\n") << c.name;
  }
  EXPECT_EQ(exitCodeName(9), "write_refused");
  EXPECT_EQ(exitCodeName(8), "waiting_for_answer");
  // A code that exitCode never returns has no name.
  EXPECT_EQ(exitCodeName(2), "");
}

// A stop on a card carries the card, as the card's page shows it, and its
// chat, whatever wraps the stop.
TEST(ExitCodeTest, JSONErrorObjectHoldsTheCard) {
  // Two questions, the second without choices: the expected JSON leaves "choices" out for it
  // instead of writing an empty list.
  corvane::PendingInterrupt bundle;
  bundle.ID = "int-1";
  bundle.Type = "optionsBundle";
  bundle.Questions = {{"Which store?", {"Redis", "Memory"}}, {"Why?", {}}};
  // This card has subjects and no questions, so its JSON holds "subjects" in place of "questions".
  corvane::PendingInterrupt fix;
  fix.ID = "int-2";
  fix.Type = "startFix";
  fix.Subjects = {"ISS-3 Unbounded read"};
  // The exit code and the card are independent. The StopError row gives 8, while the plain error
  // that WithCard wraps gives 1 and still reports its card and chat through the outer "plan p1"
  // wrapping.
  struct Case {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"questions", interrupts::StopError(bundle, "c1", "", "answer with x"),
       R"({"error":{"code":"waiting_for_answer","exitCode":8,"message":"the agent is waiting on )"
       R"(the answers above; answer with x","chatId":"c1","card":{"id":"int-1",)"
       R"("type":"optionsBundle","questions":[{"question":"Which store?","choices":["Redis",)"
       R"("Memory"]},{"question":"Why?"}]}}})"},
      {"subjects, wrapped",
       lib::base::Errorf("plan p1: %w", interrupts::WithCard(Error::New("stopped"), fix, "c2")),
       R"({"error":{"code":"error","exitCode":1,"message":"plan p1: stopped","chatId":"c2",)"
       R"("card":{"id":"int-2","type":"startFix","subjects":["ISS-3 Unbounded read"]}}})"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // Here the code is computed from the error, so classification and report are checked together.
    writeJSONError(out, c.err, exitCode(c.err));
    EXPECT_EQ(out.str(), c.want + "\n") << c.name;
  }
}

// An empty value and no value are different results: "--output-format=" gives "", a missing flag
// gives nullopt. The row with "--output-formatx" shows that a longer flag with the same beginning
// does not match, because the '=' belongs to the prefix searched for.
TEST(FlagValueTest, ScansRawArguments) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::optional<std::string> want;
  } cases[] = {
      {{"status", "--output-format", "json"}, "json"},
      {{"--output-format=json"}, "json"},
      {{"--output-format="}, ""},
      {{"--output-format=text", "--output-format", "json"}, "text"},  // the first wins
      {{"status", "--output-format"}, std::nullopt},                  // given last: passed over
      {{"--output-format", "--output-format=json"}, "--output-format=json"},
      {{"--", "--output-format", "json"}, std::nullopt},
      {{"x", "--", "--output-format=json"}, std::nullopt},
      {{"--output-formatx=json"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the arguments themselves label a failure.
    EXPECT_EQ(flagValue(c.args, "--output-format"), c.want) << ::testing::PrintToString(c.args);
  }
}

// Adds nothing to the settings fixture, whose environment and file helpers the test needs; it only
// gives the test a suite name of its own.
class JSONRequestedTest : public config::testing::SettingsTest {};

TEST_F(JSONRequestedTest, CommandLineThenEnvironmentThenStoredSetting) {
  using V = std::vector<std::string>;
  // The baseline: no flag, variable or file asks for JSON yet.
  EXPECT_FALSE(jsonRequested(V{"status"}));
  EXPECT_TRUE(jsonRequested(V{"status", "--output-format", "json"}));
  // The value is compared exactly, so upper case does not count.
  EXPECT_FALSE(jsonRequested(V{"--output-format", "JSON"}));

  // From here the sources are stacked one on another, and each step relies on what the earlier
  // ones left set.
  Set("CORVANE_OUTPUT_FORMAT", "json");
  EXPECT_TRUE(jsonRequested(V{"status"}));
  EXPECT_FALSE(jsonRequested(V{"--output-format=text"}));  // the flag wins
  Set("CORVANE_OUTPUT_FORMAT", "");                        // defined, even empty: decides
  // Written while the variable is still defined but empty, so the next check shows that the
  // variable stops the search before this file.
  Write(DefaultFile(), "CORVANE_OUTPUT_FORMAT=json\n");
  EXPECT_FALSE(jsonRequested(V{"status"}));
  unsetenv("CORVANE_OUTPUT_FORMAT");
  EXPECT_TRUE(jsonRequested(V{"status"}));  // the user file
  // The flag stands last and has no value, so the search goes on to the file, which says json.
  EXPECT_TRUE(jsonRequested(V{"status", "--output-format"}));
  // The leading blank is not trimmed, and the user file's json is not used as a second chance.
  Set("CORVANE_OUTPUT_FORMAT", " json");
  EXPECT_FALSE(jsonRequested(V{"status"}));
  // Cleared again so that the last two checks are decided by files.
  unsetenv("CORVANE_OUTPUT_FORMAT");

  Write(work_ + "/other.env", "CORVANE_OUTPUT_FORMAT=text\n");
  // The user file still says json, so a false result shows that the file named by --config was
  // read in its place.
  EXPECT_FALSE(jsonRequested(V{"--config", work_ + "/other.env"}));
  Write(work_ + "/.corvane.env", "CORVANE_OUTPUT_FORMAT=text\n");
  EXPECT_FALSE(jsonRequested(V{"status"}));  // the project file before the user file
}

}  // namespace
}  // namespace commands
