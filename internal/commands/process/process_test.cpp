// Tests of `process status` and `process logs`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"

namespace commands::process {
namespace {

using nlohmann::json;
using testing::StrellPath;

// Runs the process commands against a fake service and checks exit codes, standard output and
// standard error. The tests queue an answer for a path, run the command line and compare; where
// nothing is queued, the fake's own answer is used, which is a 404 for an unknown process. The
// status table looks for fragments of the output, while the logs table compares all of it.
const std::string kID = "0e5f2a7c-1d3b-4c8e-9a6f-00000000aa01";
const std::string kStatus = StrellPath("/api/utils/process/" + kID);
const std::string kLogs = kStatus + "/logs";

class ProcessTest : public testing::CommandTest {
 protected:
  // Queues an answer for the status path of kID, so it has to be called before the Run that
  // consumes it.
  void EnqueueStatus(const json& body) {
    Fake().Enqueue("GET", kStatus, fake::Answer::JSON(200, body.dump()));
  }
};

TEST_F(ProcessTest, StatusTable) {
  const std::string trace = "Full trace: corvane process logs " + kID + "\n";
  // The rows cover a full answer, empty progress details, which must print no heading, and the
  // states with different closing lines. An unknown state gets no verdict, only the trace line. In
  // the first row "items" comes out before "step" although the answer lists them the other way
  // round, because nlohmann::json keeps object keys sorted.
  struct Row {
    json answer;
    std::string want;  // standard output from the status block on
  } rows[] = {
      {{{"id", kID},
        {"status", "success"},
        {"type", "changeset_validation"},
        {"executor", "temporal"},
        {"progress", 100},
        {"logId", "log-1"},
        {"progressDetails", {{"step", "done"}, {"items", {{{"ok", true}}}}}}},
       "  Type:              changeset_validation\n"
       "    Status:            success\n"
       "    Executor:          temporal\n"
       "    Progress:          100\n"
       "    Log ID:            log-1\n"
       "\nProgress Details\n"
       "  {\n"
       "    \"items\": [\n"
       "      {\n"
       "        \"ok\": true\n"
       "      }\n"
       "    ],\n"
       "    \"step\": \"done\"\n"
       "  }\n"
       "\nProcess completed.\n"
       "\"success\" means the process ran to completion, not that it produced a result; check "
       "the progress details above, or 'process logs', for the real per-item outcome.\n" +
           trace},
      {{{"id", kID}, {"status", "success"}, {"progressDetails", json::object()}},
       "    Status:            success\n\nProcess completed.\n"},
      {{{"id", kID}, {"status", "requeued"}},
       "    Status:            requeued\n\nProcess is still in progress.\nRun: corvane process "
       "status " +
           kID + "\n" + trace},
      {{{"id", kID}, {"status", "cancelled"}},
       "    Status:            cancelled\n\nProcess was cancelled\n" + trace},
      {{{"id", kID}, {"status", "unknown"}}, "    Status:            unknown\n\n" + trace},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer.dump());
    EnqueueStatus(row.answer);
    auto r = Run({"process", "status", kID});
    ASSERT_EQ(r.code, 0) << r;
    // The heading and the process ID are the same for each row, so they are checked here and left
    // out of the table.
    EXPECT_TRUE(r.out.starts_with("\nProcess Status\n\n    Process ID:        " + kID + "\n")) << r;
    // A search, not a comparison, so a row may begin in the middle of a line: the first one starts
    // with two of the four spaces before "Type:".
    EXPECT_NE(r.out.find(row.want), std::string::npos) << r;
    EXPECT_NE(r.err.find("Checking process status..."), std::string::npos);
  }

  // Kept out of the table because its verdict goes to standard error. The exit code is still 0:
  // the query worked, even though the process it asked about failed.
  EnqueueStatus({{"id", kID}, {"status", "failed"}});
  auto r = Run({"process", "status", kID});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_NE(r.err.find("Process failed\n"), std::string::npos) << r;
  // The blank line after the status block is followed directly by the trace line, so standard
  // output holds no verdict.
  EXPECT_TRUE(r.out.ends_with("\n" + trace)) << r;
}

TEST_F(ProcessTest, StatusJSONAndFailure) {
  EnqueueStatus({{"id", kID},
                 {"status", "running"},
                 {"progress", 35},
                 {"progressDetails", {{"repetition", 1}}}});
  auto r = Run({"--output-format", "json", "process", "status", kID});
  ASSERT_EQ(r.code, 0) << r;
  // Compared as parsed JSON, so key order and spacing do not matter, but a field added to or
  // missing from the output does.
  EXPECT_EQ(json::parse(r.out), json({{"id", kID},
                                      {"status", "running"},
                                      {"progress", 35},
                                      {"progressDetails", {{"repetition", 1}}}}));

  // No answer is queued for this ID. The expected text has two prefixes, the command's own and the
  // one beneath it.
  r = Run({"process", "status", "0e5f2a7c-1d3b-4c8e-9a6f-00000000ffff"});
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_NE(r.err.find("failed to get process status: failed to fetch process status: 404"),
            std::string::npos)
      << r;

  // Refused by the argument check, with exit code 1 where the missing process above gives 4.
  r = Run({"process", "status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("accepts 1 arg(s), received 0"), std::string::npos) << r;
}

TEST_F(ProcessTest, LogsTable) {
  // The second message holds a raw escape character. The expected output lacks that character but
  // keeps the "[31m" after it, which is then plain text.
  const json two = {{"logs",
                     {{{"timestamp", "2024-08-05T13:00:00+02:00"},
                       {"level", "info"},
                       {"message", "Queued on runner default"}},
                      {{"timestamp", "2024-08-05T13:01:00+02:00"},
                       {"level", "error"},
                       {"message", "Benchmark \x1b[31mfailed"}}}}};
  // One entry whose time does not read is shown as it came; the rest as ever.
  const json odd = {
      {"logs",
       {{{"timestamp", "yesterday at noon"}, {"level", "warn"}, {"message", "odd"}},
        {{"timestamp", "2024-08-05T13:02:00.250+02:00"}, {"level", "info"}, {"message", "done"}}}}};
  const json none = {{"logs", json::array()}};
  const std::string unknown = "0e5f2a7c-1d3b-4c8e-9a6f-00000000ffff";
  // The expected output also pins the form of the times: 13:02:00.250 loses its fraction and is
  // printed as 13:02:00, in text and in JSON, while a time that cannot be read stays as it is.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    json answer;  // null: the fake's own answer
    int code;
    std::string out;  // all of standard output
    std::string err;  // a text standard error holds; empty: no error
  } rows[] = {
      {"Text",
       {"process", "logs", kID},
       two,
       0,
       "2024-08-05T13:00:00+02:00  info   Queued on runner default\n"
       "2024-08-05T13:01:00+02:00  error  Benchmark [31mfailed\n",
       ""},
      {"NoEntries", {"process", "logs", kID}, none, 0, "No logs found for this process.\n", ""},
      {"NoEntriesJSON", {"--output-format", "json", "process", "logs", kID}, none, 0, "[]\n", ""},
      {"OddTime",
       {"process", "logs", kID},
       odd,
       0,
       "yesterday at noon  warn   odd\n"
       "2024-08-05T13:02:00+02:00  info   done\n",
       ""},
      {"OddTimeJSON",
       {"--output-format", "json", "process", "logs", kID},
       odd,
       0,
       "[\n"
       "  {\n"
       "    \"timestamp\": \"yesterday at noon\",\n"
       "    \"level\": \"warn\",\n"
       "    \"message\": \"odd\"\n"
       "  },\n"
       "  {\n"
       "    \"timestamp\": \"2024-08-05T13:02:00+02:00\",\n"
       "    \"level\": \"info\",\n"
       "    \"message\": \"done\"\n"
       "  }\n"
       "]\n",
       ""},
      {"UnknownProcess",
       {"process", "logs", unknown},
       nullptr,
       4,
       "",
       "failed to fetch process logs: 404"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only a null answer skips the queue. The "none" answer is an object with an empty list, so it
    // is queued like the others.
    if (!row.answer.is_null())
      Fake().Enqueue("GET", kLogs, fake::Answer::JSON(200, row.answer.dump()));
    auto r = Run(row.args);
    EXPECT_EQ(r.code, row.code) << r;
    EXPECT_EQ(r.out, row.out) << r;
    if (row.err.empty()) {
      // Standard error need not be empty on success, since progress lines may go there; it must
      // only be free of an error.
      EXPECT_EQ(r.err.find("Error"), std::string::npos) << r;
    } else {
      EXPECT_NE(r.err.find(row.err), std::string::npos) << r;
    }
    // The facade's words alone, without a further prefix.
    EXPECT_EQ(r.err.find("failed to get"), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace commands::process
