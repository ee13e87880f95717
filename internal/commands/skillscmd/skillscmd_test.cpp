// Tests of the `skills` commands.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::skillscmd {
namespace {

using nlohmann::json;
using testing::StrellPath;

// Runs the `skills` commands against a fake service and checks exit code, output and the requests
// that arrived. Table covers one command per row, mostly flag and body rules; the other tests run
// several commands in a row and rely on what the earlier ones stored. The two paths here are the
// ones RequestsTo filters by.
const std::string kSkills = StrellPath("/api/context/skills");
const std::string kAgentsMD = StrellPath("/api/context/agents-md");

class SkillsTest : public testing::CommandTest {};

TEST_F(SkillsTest, Table) {
  std::string empty = WorkDir() + "/empty.md";
  // Opening and closing leaves a file of zero bytes. `add` accepts it as a body, while `update`
  // takes it for nothing to change.
  std::ofstream(empty).close();
  struct Row {
    std::vector<std::string> args;
    std::string in;  // piped standard input ("" : /dev/null)
    int code;
    std::string method, path;
    json body;  // null: nothing sent
    std::string text;
  } rows[] = {
      {{"skills", "add", "--name", "piped"},
       "# Piped\nbody\n",
       0,
       "POST",
       kSkills,
       {{"name", "piped"}, {"body", "# Piped\nbody\n"}, {"enabled", true}, {"source", "user"}},
       "Skill stored\n"},
      {{"skills", "add", "--name", "empty", "--body-file", empty},
       "",
       0,
       "POST",
       kSkills,
       {{"name", "empty"}, {"body", ""}, {"enabled", true}, {"source", "user"}},
       "No description: agents see only the name"},
      {{"skills", "add", "--name", "blank"},
       " \n\t\n",
       1,
       "POST",
       kSkills,
       nullptr,
       "a body is required: use --body, --body-file, or pipe it on stdin"},
      {{"skills", "add", "--name", "x", "--body-file", WorkDir() + "/none.md"},
       "",
       1,
       "POST",
       kSkills,
       nullptr,
       "failed to read body file: open " + WorkDir() + "/none.md: no such file or directory"},
      {{"skills", "add", "--name", "x", "--body", "b", "--always-on"},
       "",
       1,
       "POST",
       kSkills,
       nullptr,
       "--always-on is gone: instructions that apply to every agent are now AGENTS.md"},
      {{"skills", "list", "--availability", "on_demand"},
       "",
       1,
       "GET",
       kSkills,
       nullptr,
       "so use --enabled (list) or --enable (update)"},
      {{"skills", "list", "--enabled", "--disabled"},
       "",
       1,
       "GET",
       kSkills,
       nullptr,
       "--enabled and --disabled are mutually exclusive"},
      {{"skills", "update", "benchmark-hygiene", "--body-file", empty},
       "",
       1,
       "PATCH",
       kSkills + "/" + fake::data::kSkillBenchmarkHygiene,
       nullptr,
       "nothing to update"},
      {{"skills", "update", "benchmark-hygiene", "--disable"},
       "",
       0,
       "PATCH",
       kSkills + "/" + fake::data::kSkillBenchmarkHygiene,
       {{"enabled", false}},
       "Skill updated\n"},
      {{"skills", "instructions", "set", "--disable"},
       "",
       0,
       "PUT",
       kAgentsMD,
       {{"body",
         "# Conventions\n\nC11, four-space indent, no allocation in the parse loop. Run "
         "`make test` before proposing a version.\n"},
        {"enabled", false}},
       "AGENTS.md saved\n"},
      {{"skills", "instructions", "set"},
       "new text\n",
       0,
       "PUT",
       kAgentsMD,
       {{"body", "new text\n"}, {"enabled", true}},
       "AGENTS.md saved\n"},
  };
  // The rows share one fake service, so their order counts: `instructions set --disable` expects
  // the original text and must stay ahead of the row that replaces it with "new text\n".
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // Clears the recorded requests but not the stored data, so the counts below belong to this row
    // alone.
    Fake().ClearRequests();
    // With an empty `in`, standard input is /dev/null, a character device, which isTerminal in
    // body.cpp counts as a terminal. A row that wants standard input read must therefore pipe at
    // least one byte, as the blank row does with spaces, a tab and newlines.
    auto r = row.in.empty() ? Run(row.args) : Run(row.args, testing::Stdin::Of(row.in));
    EXPECT_EQ(r.code, row.code) << r;
    auto reqs = RequestsTo(row.method, row.path);
    // Only the row's own method and path are looked at, so a lookup by GET does not disturb an
    // `update` row that expects no PATCH.
    if (row.body.is_null()) {
      EXPECT_TRUE(reqs.empty()) << r;
    } else {
      // ASSERT rather than EXPECT, because reqs[0] is read next; a failure here ends the whole
      // test, and later rows do not run.
      ASSERT_EQ(reqs.size(), 1u) << r;
      EXPECT_EQ(json::parse(reqs[0].body), row.body);
    }
    // Success texts are looked for on standard output, errors on standard error.
    EXPECT_NE((row.code == 0 ? r.out : r.err).find(row.text), std::string::npos) << r;
  }
}

// Text that happens to read as a date and time without a zone comes back
// as it was written, and a read-modify-write keeps it.
TEST_F(SkillsTest, ATimeLikeBodyIsKeptAsWritten) {
  const std::string body = "2024-05-01T10:00:00";
  auto r = Run({"skills", "instructions", "set"}, testing::Stdin::Of(body));
  ASSERT_EQ(r.code, 0) << r;
  r = Run({"--output-format", "json", "skills", "instructions"});
  ASSERT_EQ(r.code, 0) << r;
  // Compared as a string, so a body turned into a time and written back in another form, say with
  // a zone added, would fail here.
  EXPECT_EQ(json::parse(r.out)["body"], body) << r.out;
  // Drops the PUT of the first `set`; otherwise two would be counted below.
  Fake().ClearRequests();
  r = Run({"skills", "instructions", "set", "--disable"});
  ASSERT_EQ(r.code, 0) << r;
  auto puts = RequestsTo("PUT", kAgentsMD);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(json::parse(puts[0].body)["body"], body);
}

TEST_F(SkillsTest, ListGetUsageDelete) {
  auto r = Run({"skills", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // Needs benchmark-hygiene to be enabled, although Table disables it, so each test has to start
  // from fresh data.
  EXPECT_NE(r.out.find("Skills\n\n  benchmark-hygiene  on-demand\n"), std::string::npos) << r;
  EXPECT_NE(r.out.find("Page 1 of 1 (3 total)\n"), std::string::npos) << r;

  r = Run({"skills", "get", "benchmark-hygiene"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("\n# Benchmark hygiene\n"), std::string::npos) << r;
  // This count must come before the deletions below, which also look the skill up by name.
  EXPECT_EQ(RequestsTo("GET", kSkills + "/by-name/benchmark-hygiene").size(), 1u);

  r = Run({"skills", "usage"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Upfront context\n  Estimated tokens:    ~"), std::string::npos) << r;

  r = Run({"--output-format", "json", "skills", "delete", "benchmark-hygiene"});
  // No -f and JSON output: the command refuses with code 7. The next run deletes the same skill,
  // which shows that this one left it in place.
  EXPECT_EQ(r.code, 7) << r;
  r = Run({"--output-format", "json", "skills", "delete", "benchmark-hygiene", "-f"});
  ASSERT_EQ(r.code, 0) << r;
  // The whole of standard output is parsed, so a progress or success line mixed into it would
  // break this check.
  EXPECT_EQ(json::parse(r.out),
            json({{"skillId", fake::data::kSkillBenchmarkHygiene}, {"status", "deleted"}}));
}

}  // namespace
}  // namespace commands::skillscmd
