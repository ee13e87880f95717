// Tests of `changeset compare`: text, CSV and JSON, the notes and the
// refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/commands/changeset/changeset.h"
#include "internal/commands/changeset/changeset_testing_test.h"
#include "internal/commands/testing/run_test.h"
#include "lib/cli/command.h"
#include "tests/fake/data.h"

namespace commands::changeset {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using namespace fixture;  // NOLINT

// Runs the compare command against a fake service and checks its exit code, its two output streams
// and the requests it sends. Runs without scripted answers use the fake's stock data, whose
// figures the golden texts below hold; cases that need a missing baseline, a refusal or an odd
// verdict first queue an answer for the pivot request with Fake().Enqueue and then call Run.
// Results are expected on stdout, progress and notes on stderr. One test also passes the command
// printed in a note through a real shell and back into Run.
const std::string kDiscoveryCS = data::kDiscoveryChangesetFastjson;
// Built from kProject, so a run given `-p fastjson` reaches this path only once the name has been
// resolved to that value.
const std::string kPivot = StrellPath("/api/code/projects/" + kProject + "/metric/pivot");

// The comparison of the discovery changeset against its starting commit,
// counting the readings of the benchmark script only.
const char* const kGoldenCSV =
    R"(changeset_id,is_baseline,version_number,version_sha,metric_id,metric_name,unit,higher_is_better,aggregator,value,mean,std,ste,min,max,readings,improvement_pct,improvement_low_pct,improvement_high_pct,verdict,spread_pct
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,true,,3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10,6652e1000000000000000001,parse_time,ns/op,false,median,1500,1500,28.2843,20,1480,1520,2,,,,,2.6667
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,true,,3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10,6652e1000000000000000002,throughput,MB/s,true,mean,416.75,416.75,6.0104,4.25,412.5,421,2,,,,,2.0396
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,1,000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000001,parse_time,ns/op,false,median,1425,1425,21.2132,15,1410,1440,2,5,1.7333,8.2667,better,2.1053
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,1,000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000002,throughput,MB/s,true,mean,439,439,3.9598,2.8,436.2,441.8,2,5.3389,2.9453,7.7325,better,1.2756
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,2,000000029c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000001,parse_time,ns/op,false,median,1380,1380,14.1421,10,1370,1390,2,8,5.0782,10.9218,better,1.4493
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,2,000000029c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000002,throughput,MB/s,true,mean,452.3,452.3,3.8184,2.7,449.6,455,2,8.5303,6.1622,10.8983,better,1.1939
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,4,000000049c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000001,parse_time,ns/op,false,median,1632.5,1632.5,31.8198,22.5,1610,1655,2,-8.8333,-12.7669,-4.8997,worse,2.7565
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,4,000000049c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000002,throughput,MB/s,true,mean,386.4,386.4,5.2326,3.7,382.7,390.1,2,-7.2825,-9.9327,-4.6324,worse,1.9151
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,5,000000059c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000001,parse_time,ns/op,false,median,1475,1475,35.3553,25,1450,1500,2,1.6667,-2.5167,5.85,noise,3.3898
5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401,false,5,000000059c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4,6652e1000000000000000002,throughput,MB/s,true,mean,425.15,425.15,7.4246,5.25,419.9,430.4,2,2.0156,-1.1611,5.1923,noise,2.4697
)";

// The first measured version of the discovery changeset, as JSON.
const char* const kGoldenMetrics = R"([
  {"id": "6652e1000000000000000001", "name": "parse_time", "unit": "ns/op",
   "aggregator": "median", "higherIsBetter": false},
  {"id": "6652e1000000000000000002", "name": "throughput", "unit": "MB/s",
   "aggregator": "mean", "higherIsBetter": true}
])";
// The figures can be recomputed from the CSV above, so changing one reading means changing several
// members. For parse_time lower is better: (1500 - 1425) / 1500 gives 5%. The standard errors 20
// and 15 combine to 25, and 1.96 * 25 / 1500 is 3.2667%, hence the interval from 1.7333 to 8.2667.
// The overall bounds are the means of the two metrics' bounds: (1.7333 + 2.9453) / 2 = 2.3393.
const char* const kGoldenVersion = R"({
  "sha": "000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4",
  "isBaseline": false,
  "runnerNames": ["default"],
  "groupIds": ["6652a1000000000000000001"],
  "metrics": [
    {"metricId": "6652e1000000000000000001", "name": "parse_time", "value": 1425,
     "readings": 2, "aggregator": "median", "mean": 1425, "min": 1410, "max": 1440,
     "observationCount": 2, "std": 21.2132, "ste": 15, "groupIds": ["6652a1000000000000000001"],
     "improvementPct": 5, "improvementLowPct": 1.7333, "improvementHighPct": 8.2667,
     "verdict": "better", "recommendedReadings": null, "recommendedReadingsReason": "settled",
     "spreadPct": 2.1053, "referenceReadings": 2},
    {"metricId": "6652e1000000000000000002", "name": "throughput", "value": 439,
     "readings": 2, "aggregator": "mean", "mean": 439, "min": 436.2, "max": 441.8,
     "observationCount": 2, "std": 3.9598, "ste": 2.8, "groupIds": ["6652a1000000000000000001"],
     "improvementPct": 5.3389, "improvementLowPct": 2.9453, "improvementHighPct": 7.7325,
     "verdict": "better", "recommendedReadings": null, "recommendedReadingsReason": "settled",
     "spreadPct": 1.2756, "referenceReadings": 2}
  ],
  "versionNumber": 1,
  "fitnessScore": 0.62,
  "overallVerdict": {"verdict": "better", "improvementLowPct": 2.3393,
                     "improvementHighPct": 7.9996, "provisional": false}
})";

class CompareTest : public testing::CommandTest {};

TEST_F(CompareTest, TextAgainstTheStartingCommit) {
  auto r = Run({"changeset", "compare", kDiscoveryCS, "-p", "fastjson"});
  ASSERT_EQ(r.code, 0) << r;
  auto reqs = RequestsTo("GET", kPivot);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Param("changesetId"), kDiscoveryCS);
  EXPECT_EQ(reqs[0].Param("rowsBy"), "versionSha");
  // Without --baseline the changeset's starting commit is sent, as a full SHA, while the messages
  // shorten it to eight characters.
  EXPECT_EQ(reqs[0].Param("baselineVersionSha"), data::kShaFastjsonBase);
  // Without --script the parameter is left out altogether rather than sent empty.
  EXPECT_FALSE(Has(reqs[0].query, "scriptId")) << reqs[0].query;
  EXPECT_TRUE(Has(r.err, "Comparing versions against 3f2a9c1d...\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "no verdicts")) << r.err;
  EXPECT_TRUE(Has(r.out, "Changeset Comparison\n")) << r.out;
  EXPECT_TRUE(Has(r.out, " 3f2a9c1d\n\n  3f2a9c1d (baseline)\n")) << r.out;
  // Text output rounds for reading: the value 1425 appears as 1,430, and the bounds 1.7333 and
  // 8.2667 as +1.7% and +8.3%. The exact figures are checked in the CSV and JSON test.
  EXPECT_TRUE(Has(r.out,
                  "\n  00000001\n      parse_time (6652e1000000000000000001): +5.0% 1,430 ns/op, "
                  "2 readings  [+1.7%, +8.3%] BETTER\n"))
      << r.out;
}

TEST_F(CompareTest, GoldenCSVAndJSON) {
  auto csv = Run({"--output-format", "csv", "changeset", "compare", kDiscoveryCS, "-p", kProject,
                  "--script", data::kScriptFastjsonBench});
  ASSERT_EQ(csv.code, 0) << csv;
  EXPECT_EQ(RequestsTo("GET", kPivot)[0].Param("scriptId"), data::kScriptFastjsonBench);
  // The whole text is compared, which fixes the column order, the rounding to four decimals and
  // the empty verdict columns of the baseline rows. An interval that spans zero reads as noise:
  // version 5's parse_time runs from -2.5167 to 5.85. Version 4's lies wholly below zero and reads
  // as worse.
  EXPECT_EQ(csv.out, kGoldenCSV) << csv.out;

  auto j = Run({"--output-format", "json", "changeset", "compare", kDiscoveryCS, "-p", kProject});
  ASSERT_EQ(j.code, 0) << j;
  json doc = json::parse(j.out);
  // The record's own member order, and one document per comparison.
  EXPECT_LT(j.out.find("\"baselineSha\""), j.out.find("\"metrics\""));
  EXPECT_LT(j.out.find("\"metrics\""), j.out.find("\"versions\""));
  EXPECT_FALSE(doc.contains("webUrl"));
  EXPECT_EQ(doc["baselineSha"], data::kShaFastjsonBase);
  EXPECT_EQ(doc["metrics"], json::parse(kGoldenMetrics));
  // Matches the CSV: the baseline first, then versions 1, 2, 4 and 5. The size is asserted because
  // the lines below index into the array.
  ASSERT_EQ(doc["versions"].size(), 5u);
  EXPECT_EQ(doc["versions"][0]["isBaseline"], true);
  // Objects compare without regard to member order and numbers by value, so 5 equals 5.0, but a
  // decimal such as 21.2132 must have been rounded in the same way.
  EXPECT_EQ(doc["versions"][1], json::parse(kGoldenVersion));
}

TEST_F(CompareTest, NotesForAnEmptyOrUnjudgedComparison) {
  // Nothing measured: the note, and an empty result in every format.
  const std::string avx = data::kChangesetImgresizeAVX;
  const std::string project = data::kProjectImgresize;
  const std::string note = "No metric values yet: changeset " + avx + " has no measured versions.";
  auto csv = Run({"--output-format", "csv", "changeset", "compare", avx, "-p", project});
  ASSERT_EQ(csv.code, 0) << csv;
  EXPECT_TRUE(Has(csv.err, note)) << csv.err;
  // The first line break is the last character, so there is a header and no rows. Empty output
  // would pass this too, since npos equals 0 - 1 in size_t; the next check rules that out.
  EXPECT_EQ(csv.out.find('\n'), csv.out.size() - 1) << csv.out;
  EXPECT_TRUE(Has(csv.out, "changeset_id,")) << csv.out;
  auto j = Run({"--output-format", "json", "changeset", "compare", avx, "-p", project});
  ASSERT_EQ(j.code, 0) << j;
  json doc = json::parse(j.out);
  // An empty array rather than null, so a reader of the JSON can loop over it without a special
  // case.
  EXPECT_EQ(doc["metrics"], json::array());
  EXPECT_EQ(doc["versions"], json::array());
  auto t = Run({"changeset", "compare", avx, "-p", project});
  ASSERT_EQ(t.code, 0) << t;
  EXPECT_TRUE(Has(t.out, "Baseline:") && t.out.size() > 2 &&
              t.out.substr(t.out.size() - 2) == "\n\n")
      << t.out;

  // The newest version as the baseline: it has no readings of its own as a
  // baseline, so nothing is judged.
  auto latest = Run({"changeset", "compare", kDiscoveryCS, "-p", kProject, "--baseline", "latest"});
  ASSERT_EQ(latest.code, 0) << latest;
  auto versions =
      Run({"--output-format", "json", "changeset", "versions", kDiscoveryCS, "-p", kProject});
  // The newest version is listed first, so this is the SHA that `latest` stands for. The note
  // shows its first eight characters but puts the full SHA in the command to run.
  const std::string sha = json::parse(versions.out)["versions"][0]["sha"];
  EXPECT_TRUE(Has(latest.err, "Note: no verdicts, because strell found no readings for baseline " +
                                  sha.substr(0, 8) +
                                  ". Measure it on runner \"default\" (the one that measured the "
                                  "versions) with:\n  corvane changeset validate " +
                                  kDiscoveryCS + " --project " + kProject + " --version " + sha +
                                  " --runner default\n"))
      << latest.err;
  EXPECT_FALSE(Has(latest.out, "(baseline)")) << latest.out;
}

// A comparison in which nothing is judged: a version measured, no baseline
// row. `runners` are the version's runner names.
std::string UnjudgedPivot(const json& runners) {
  // The cell has a value and two readings but no improvement or verdict members. A test that needs
  // them adds them afterwards, as the one for the echoed key does.
  json cell = {{"metricId", "m-1"}, {"aggregator", "median"},
               {"value", 10},       {"mean", 10},
               {"min", 10},         {"max", 10},
               {"count", 2},        {"observationCount", 2}};
  json row = {{"versionSha", "000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4"},
              {"versionNumber", 1},
              {"isBaseline", false},
              {"cells", json::array({cell})}};
  // Null leaves the member out, while an empty array is sent as it is, so callers can try both
  // ways of having no runner name.
  if (!runners.is_null()) row["runnerNames"] = runners;
  // The lists are built with json::array because a plain brace list is read as an array or an
  // object depending on its contents.
  return json({{"rowsBy", "versionSha"},
               {"baseline", nullptr},
               {"metrics", json::array({{{"metricId", "m-1"},
                                         {"name", "parse_time"},
                                         {"aggregator", "median"},
                                         {"higherIsBetter", false}}})},
               {"rows", json::array({row})}})
      .dump();
}

// The words sh reads from `line`, after the assignments in `env`.
std::vector<std::string> ShellWords(const std::string& dir, const std::string& env,
                                    const std::string& line) {
  // `set --` makes sh split and unquote the line as it would a typed command, without starting the
  // command it names. The loop then prints each word followed by a NUL. A shell argument cannot
  // contain a NUL, so words with spaces, quotes or line breaks come back whole.
  const std::string script = dir + "/words.sh";
  {
    // The inner scope closes the stream, and so writes the script out, before sh reads it.
    std::ofstream f(script);
    f << env << "\nset -- " << line << "\nfor w do printf '%s\\0' \"$w\"; done\n";
  }
  std::string out;
  FILE* p = popen(("sh " + script).c_str(), "r");
  if (p == nullptr) return {};
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  std::vector<std::string> words;
  // Each word ends at its NUL: `a`, NUL, `b c`, NUL gives the two words `a` and `b c`. An empty
  // word is kept, and text after the last NUL is dropped.
  for (size_t at = 0, nul; (nul = out.find('\0', at)) != std::string::npos; at = nul + 1) {
    words.push_back(out.substr(at, nul - at));
  }
  return words;
}

// The "no verdicts" note names a validation that runs when pasted into sh:
// the project, the script compared, and the runner that measured the
// versions, else the project's default runner, else one the user sets.
TEST_F(CompareTest, TheNoVerdictsNoteRunsWhenPasted) {
  const std::string sha = data::kShaFastjsonBase;
  const std::string project = StrellPath("/api/code/projects/" + kProject);
  const std::string validate =
      "corvane changeset validate " + kDiscoveryCS + " --project " + kProject + " --version ";
  // The cases walk down the choices of runner. The first lists an empty name before the real one,
  // and the empty one must be passed over. The second leaves the names out and falls back on the
  // project's runner. The third has neither, so the command holds a shell variable that `env`
  // sets.
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    json runners;        // the version's runner names; null: none
    bool projectRunner;  // whether the project has a default runner
    std::string env;     // what the user sets before pasting
    std::string note, line;
  } cases[] = {
      {"the versions' runner",
       {"--script", data::kScriptFastjsonBench},
       json::array({"", data::kRunnerOnline}),
       true,
       "",
       "Measure it on runner \"default\" (the one that measured the versions) with:",
       validate + sha + " --script " + data::kScriptFastjsonBench + " --runner default"},
      {"the project's runner",
       {},
       nullptr,
       true,
       "",
       "Measure it on runner \"default\" (the project's default) with:",
       validate + sha + " --runner default"},
      {"no runner known",
       {},
       json::array(),
       false,
       "RUNNER=default",
       "Measure it: set RUNNER to the runner that measured the versions ('corvane runner list' "
       "lists them), then run:",
       validate + sha + " --runner \"$RUNNER\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().Enqueue("GET", kPivot, fake::Answer::JSON(200, UnjudgedPivot(c.runners)));
    if (!c.projectRunner) {
      // The project document comes from the command's own JSON output and is sent back with
      // runnerName set to null. This read has to come before the Enqueue, or it would use up the
      // altered answer meant for compare.
      auto got = Run({"--output-format", "json", "project", "get", kProject});
      ASSERT_EQ(got.code, 0) << got;
      json p = json::parse(got.out);
      p["runnerName"] = nullptr;
      Fake().Enqueue("GET", project, fake::Answer::JSON(200, p.dump()));
    }
    std::vector<std::string> args = {"changeset", "compare", kDiscoveryCS, "-p", "fastjson"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    const std::string note = "Note: no verdicts, because strell found no readings for baseline " +
                             sha.substr(0, 8) + ". ";
    EXPECT_TRUE(Has(r.err, note + c.note + "\n  " + c.line + "\n")) << r.err;
    // Pasted into sh, the line runs.
    std::vector<std::string> words = ShellWords(WorkDir(), c.env, c.line);
    ASSERT_GT(words.size(), 1u);
    EXPECT_EQ(words[0], "corvane");
    // Run takes the arguments that follow the program name.
    words.erase(words.begin());
    if (c.env.empty()) {
      // Quoting the split words again must give the same text, less the eight characters of
      // `corvane `. The case with a variable is left out because sh has by then replaced $RUNNER
      // with its value.
      EXPECT_EQ(lib::cli::ShellLine(words), c.line.substr(8));
    }
    auto pasted = Run(words);
    EXPECT_EQ(pasted.code, 0) << pasted;
    EXPECT_TRUE(Has(pasted.err, "Runner: default\n")) << pasted;
  }

  // A prefix no version starts with: only a full SHA can name the commit,
  // and no validation measures a prefix.
  Fake().Enqueue("GET", kPivot, fake::Answer::JSON(200, UnjudgedPivot(json::array({"default"}))));
  // The prefix is accepted and the run still succeeds, but the note asks for a full SHA instead of
  // offering a command.
  auto r = Run({"changeset", "compare", kDiscoveryCS, "-p", kProject, "--baseline", "abcdef12"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err,
                  "Note: no verdicts, because strell found no readings for baseline abcdef12. Pass "
                  "its full SHA with --baseline: no version of changeset " +
                      kDiscoveryCS + " starts with it.\n"))
      << r.err;
  EXPECT_FALSE(Has(r.err, "validate")) << r.err;
}

// A verdict that echoes the key is masked before it is put in capitals,
// which would hide it from the mask.
TEST_F(CompareTest, AnEchoedKeyInAVerdictIsMaskedBeforeCapitals) {
  json pivot = json::parse(UnjudgedPivot(json::array({"default"})));
  // A reference, so that the edits below change `pivot` itself before it is dumped.
  json& cell = pivot["rows"][0]["cells"][0];
  cell["improvementPct"] = 5;
  cell["improvementCiLo"] = 1;
  cell["improvementCiHi"] = 9;
  cell["verdict"] = testing::kAPIKey;
  cell["recommendedReadings"] = 4;
  Fake().Enqueue("GET", kPivot, fake::Answer::JSON(200, pivot.dump()));
  auto r = Run({"changeset", "compare", kDiscoveryCS, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "2 readings  [+1%, +9%] **** (settles at 4 readings per side)\n"))
      << r.out;
  // The search is for capitals because verdicts are printed that way, like BETTER in the first
  // test.
  EXPECT_FALSE(Has(r.out, "TEST-KEY")) << r.out;
}

TEST_F(CompareTest, RefusalsWithTheirHints) {
  struct Case {
    std::string code;
    std::string hint;
  } cases[] = {
      {"script-not-found",
       "The project's scripts: corvane project scripts list --project " + kProject},
      {"baseline-not-in-history", "The branch's versions: corvane changeset versions " +
                                      kDiscoveryCS + " --project " + kProject},
      {"", ""},
  };
  for (const Case& c : cases) {
    json body = {{"detail", "refused"}};
    // The last case sends no error_code and checks that such a refusal gets no hint.
    if (!c.code.empty()) body["error_code"] = c.code;
    Fake().Enqueue("GET", kPivot, fake::Answer::JSON(400, body.dump()));
    auto r = Run({"changeset", "compare", kDiscoveryCS, "-p", "fastjson", "--script", "nope"});
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, "failed to compare changeset " + kDiscoveryCS + " against " +
                               data::kShaFastjsonBase + ": 400"))
        << r;
    if (c.hint.empty()) {
      EXPECT_FALSE(Has(r.err, "corvane ")) << r;
    } else {
      // After a blank line.
      size_t cause = r.err.find("refused"), hint = r.err.find(c.hint);
      ASSERT_NE(hint, std::string::npos) << r;
      std::string between = r.err.substr(cause, hint - cause);
      // Two line breaks: one ends the line with the cause, the other makes the blank line.
      EXPECT_EQ(std::count(between.begin(), between.end(), '\n'), 2) << r;
    }
    EXPECT_EQ(r.out, "");
  }
  // Unlike abcdef12 in the test above, which passes as a commit prefix, v2 is turned down as
  // unknown.
  auto unknown = Run({"changeset", "compare", kDiscoveryCS, "-p", kProject, "--baseline", "v2"});
  EXPECT_EQ(unknown.code, 1) << unknown;
  EXPECT_TRUE(Has(unknown.err, "unknown version \"v2\"")) << unknown;
  auto args = Run({"changeset", "compare", "-p", kProject});
  EXPECT_TRUE(Has(args.err, "accepts 1 arg(s), received 0")) << args;
  // Only compare takes CSV.
  auto csv = Run({"--output-format", "csv", "changeset", "validation", "get", "x", "-p", kProject});
  EXPECT_EQ(csv.code, 1) << csv;
  EXPECT_TRUE(Has(csv.err, "csv output is supported by ")) << csv;
}

}  // namespace
}  // namespace commands::changeset
