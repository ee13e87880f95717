// Tests of `discovery export`: JSON, CSV and the folder of files.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "internal/commands/discovery/discovery_testing_test.h"
#include "lib/base/text.h"
#include "tests/fake/data_large.h"

namespace commands::discovery {
namespace {

using namespace testing2;  // NOLINT
namespace data = fake::data;
namespace fs = std::filesystem;

// The answers for this run are queued by ServeSmallRun, which gives its documents this ID in place
// of the fastjson run's.
const std::string kSmallRun = "6651d1000000000000000077";
// Ends in a slash: a run ID is appended for the run itself, and "/versions" or "/experiments"
// after it for its lists.
const std::string kRuns = strell("/api/code/discovery/runs/");

// Reads a file byte for byte. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The export of the small run: the baseline reading carries no version, the
// metric's name, unit and direction come from the project's metric list.
const char* const kGoldenJSON = R"({
  "run": {
    "id": "6651d1000000000000000077",
    "projectId": "6650a1b2-c3d4-4e5f-8102-030100000001",
    "userId": "64f0c0ffee0000000000a001",
    "status": "completed",
    "displayStatus": "Completed",
    "taskDescription": "Make number parsing in the tokenizer faster without changing its results",
    "targetFiles": [
      "src/number.c"
    ],
    "numVersions": 5,
    "executionMode": "benchmark",
    "evaluationMode": "fixed",
    "evaluationRepetitions": 2,
    "setupStep": "confirm",
    "runnerName": "default",
    "modelId": "coder-large",
    "useLlmMetrics": true,
    "sourceBranch": "main",
    "baselineGroupId": "6652a1000000000000000000",
    "baselineVersionSha": "3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10",
    "mode": "automatic",
    "versionCount": 5,
    "experimentCount": 3,
    "metricsSchema": [
      {
        "metricId": "6652e1000000000000000001",
        "name": "parse_time",
        "source": "worker",
        "unit": "ns/op",
        "higherIsBetter": false,
        "importance": "high"
      }
    ],
    "nextSteps": null,
    "createdAt": "2024-08-05T09:00:00Z",
    "updatedAt": "2024-08-05T11:40:00Z"
  },
  "experiments": [
    {
      "id": "6651e1000000000000000001",
      "discoveryRunId": "6651d1000000000000000077",
      "number": 1,
      "displayId": "E1",
      "title": "Branch-free digit accumulation",
      "hypothesis": "Arithmetic instead of a switch",
      "status": "validated",
      "confidence": 0.82,
      "createdBy": "agent",
      "versionCount": 2,
      "createdAt": "2024-08-05T09:20:00Z",
      "updatedAt": "2024-08-05T10:00:00Z"
    }
  ],
  "versions": [
    {
      "id": "6651f1000000000000000001",
      "discoveryRunId": "6651d1000000000000000077",
      "versionNumber": 1,
      "lifecycle": "completed",
      "executionStatus": "success",
      "displayStatus": "Scored",
      "fitnessScore": 0.62,
      "processId": "0e5f2a7c-1d3b-4c8e-9a6f-000000000011",
      "changesetId": "5e0c7b3a-2f1d-4a9e-8c6b-d1a0e2f3c401",
      "versionSha": "000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4",
      "validationId": "6652d1000000000000000001",
      "observationGroupId": "6652a1000000000000000001",
      "experimentId": "6651e1000000000000000001",
      "createdBy": "agent",
      "totalAdditions": null,
      "totalDeletions": null,
      "filesAdded": 0,
      "filesModified": 1,
      "filesDeleted": 0,
      "createdAt": "2024-08-05T09:35:00Z"
    }
  ],
  "measurements": [
    {
      "id": "m-1",
      "discoveryRunId": "6651d1000000000000000077",
      "isBaseline": true,
      "versionNumber": null,
      "versionId": null,
      "experimentId": null,
      "observationGroupId": "6652a1000000000000000000",
      "observationId": "obs-6652a1000000000000000000",
      "metricId": "6652e1000000000000000001",
      "metricName": "parse_time",
      "source": "worker",
      "higherIsBetter": false,
      "unit": "ns/op",
      "value": 1520,
      "createdAt": "2024-08-05T09:25:00Z"
    },
    {
      "id": "m-2",
      "discoveryRunId": "6651d1000000000000000077",
      "isBaseline": false,
      "versionNumber": 1,
      "versionId": "6651f1000000000000000001",
      "experimentId": "6651e1000000000000000001",
      "observationGroupId": "6652a1000000000000000001",
      "observationId": "obs-6652a1000000000000000001",
      "metricId": "6652e1000000000000000001",
      "metricName": "parse_time",
      "source": "worker",
      "higherIsBetter": false,
      "unit": "ns/op",
      "value": 1440.5,
      "createdAt": "2024-08-05T09:40:00Z"
    }
  ]
}
)";

// The same two readings as CSV. A null becomes an empty field, so m-1 has nothing between "true"
// and its observation group, where version number, version ID and experiment ID would stand. The
// columns have an order of their own: unit comes before higher_is_better, the reverse of the JSON.
// The final newline is part of the expected text.
const char* const kGoldenCSV =
    R"(run_id,id,is_baseline,version_number,version_id,experiment_id,observation_group_id,observation_id,metric_id,metric_name,source,unit,higher_is_better,value,created_at
6651d1000000000000000077,m-1,true,,,,6652a1000000000000000000,obs-6652a1000000000000000000,6652e1000000000000000001,parse_time,worker,ns/op,false,1520,2024-08-05T09:25:00Z
6651d1000000000000000077,m-2,false,1,6651f1000000000000000001,6651e1000000000000000001,6652a1000000000000000001,obs-6652a1000000000000000001,6652e1000000000000000001,parse_time,worker,ns/op,false,1440.5,2024-08-05T09:40:00Z
)";

// Shared by the export tests. ServeSmallRun queues one answer for each of the four requests an
// export of the small run makes, so the tests call it again before every such export.
class ExportTest : public Fixture {
 protected:
  // A run of one experiment and one version with one baseline reading and
  // one reading of the version, as the service answers for it.
  void ServeSmallRun() {
    const std::string fastjson = data::kDiscoveryRunFastjson;
    // The starting point is the fastjson run's own document, cut down to keep the golden text
    // short. Of the members set to null here, nextSteps still appears in the export, as null,
    // while the others do not appear at all.
    json run = Doc({"discovery", "get", fastjson},
                   {{"id", kSmallRun},
                    {"runningContext", nullptr},
                    {"nextSteps", nullptr},
                    {"reviewModels", nullptr},
                    {"compileCommand", nullptr},
                    {"unitTestCommand", nullptr},
                    {"benchmarkCommand", nullptr},
                    {"runnerUserId", nullptr},
                    {"scriptId", nullptr},
                    {"agentRunId", nullptr},
                    {"chatId", nullptr},
                    {"baselineValidationId", nullptr},
                    {"baselineCoverage", nullptr},
                    {"targetFiles", json::array({"src/number.c"})},
                    {"metricsSchema", json::array({{{"metricId", "6652e1000000000000000001"},
                                                    {"source", "worker"},
                                                    {"importance", "high"}}})}});
    json experiments = Doc({"discovery", "experiments", "list", fastjson});
    // One experiment is kept out of three. The run document is not adjusted to match, which is why
    // the golden run still says experimentCount 3 and versionCount 5 beside one record of each.
    experiments["docs"] = json::array({experiments["docs"][0]});
    // In a merge patch a null removes the member, so the export sees an experiment without review
    // notes, metric focus or conclusion, and leaves these out.
    experiments["docs"][0].merge_patch({{"discoveryRunId", kSmallRun},
                                        {"reviewNotes", nullptr},
                                        {"metricFocus", nullptr},
                                        {"conclusion", nullptr},
                                        {"hypothesis", "Arithmetic instead of a switch"}});
    // The page's totals have to agree with the single document left in it, and hasNextPage must be
    // false so that the export asks for no further page.
    experiments.merge_patch({{"totalDocs", 1}, {"totalPages", 1}, {"hasNextPage", false}});
    json versions = Doc({"discovery", "versions", "list", fastjson});
    versions["docs"] = json::array({versions["docs"][0]});
    // These members are removed as well, but not all of them vanish from the export:
    // totalAdditions and totalDeletions come back as null, while llmRationale and metricValues are
    // left out.
    versions["docs"][0].merge_patch({{"discoveryRunId", kSmallRun},
                                     {"llmRationale", nullptr},
                                     {"metricValues", nullptr},
                                     {"totalAdditions", nullptr},
                                     {"totalDeletions", nullptr}});
    versions.merge_patch({{"totalDocs", 1}, {"totalPages", 1}, {"hasNextPage", false}});
    // Builds one reading as the metric search returns it. It names no version; its observation
    // group is the link. Group 6652a1000000000000000000 is the run's baselineGroupId, so m-1 is
    // exported as the baseline, and 6652a1000000000000000001 is the observationGroupId of version
    // 1, so m-2 gets that version and its experiment.
    auto value = [](const char* id, const char* group, double v, const char* at) {
      return json{
          {"id", id},
          {"metricId", "6652e1000000000000000001"},
          {"observationId", std::string("obs-") + group},
          {"observation",
           {{"id", std::string("obs-") + group}, {"groupId", group}, {"validationId", "val-1"}}},
          {"value", v},
          {"createdAt", at}};
    };
    // Both readings fit in one page, so this answer ends the search. Their order here is the order
    // in which the export writes them.
    json values = {
        {"docs",
         json::array({value("m-1", "6652a1000000000000000000", 1520, "2024-08-05T09:25:00Z"),
                      value("m-2", "6652a1000000000000000001", 1440.5, "2024-08-05T09:40:00Z")})},
        {"totalDocs", 2},
        {"limit", 200},
        {"totalPages", 1},
        {"page", 1},
        {"hasPrevPage", false},
        {"hasNextPage", false}};
    Enqueue("GET", kRuns + kSmallRun, run);
    Enqueue("GET", kRuns + kSmallRun + "/versions", versions);
    Enqueue("GET", kRuns + kSmallRun + "/experiments", experiments);
    // Readings are searched by project with a POST, unlike the run, its versions and its
    // experiments, which are read with GET under the run's path.
    Enqueue("POST",
            strell("/api/code/projects/") + data::kProjectFastjson + "/metric/values/search",
            values);
  }
  // Gives a path in the test's work directory. It creates nothing, so a test that needs the folder
  // to exist has to make it.
  std::string Dir(const std::string& name) { return WorkDir() + "/" + name; }
};

// Pins both formats byte for byte, including member order, indentation and the way numbers are
// written: 1520 without a decimal point, 1440.5 with one.
TEST_F(ExportTest, GoldenJSONAndCSVOfOneSmallRun) {
  ServeSmallRun();
  auto r = Run({"--output-format", "json", "discovery", "export", kSmallRun});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, kGoldenJSON);
  // The answers queued above served the first export, so the second needs its own.
  ServeSmallRun();
  r = Run({"--output-format", "csv", "discovery", "export", kSmallRun});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, kGoldenCSV);
  // The progress line is the whole of standard error, and none of it reaches the CSV on standard
  // output.
  EXPECT_EQ(r.err, "Exporting discovery run " + kSmallRun + "...\n");
}

// A key the service echoes is masked in every file of the folder as on
// standard output, and all of it still reads back: with the key "1" the
// numbers stay numbers in JSON and CSV; a long key is masked everywhere,
// the IDs it stands in as well.
TEST_F(ExportTest, AnEchoedKeyIsMaskedInTheFilesAndTheOutputStaysValid) {
  // Three kinds of key: one that also occurs as a number and as a digit inside other values, one
  // equal to the run's modelId, and one equal to the metric's ID.
  for (const std::string key : {"1", "coder-large", "6652e1000000000000000001"}) {
    SCOPED_TRACE(key);
    // The fake and the environment have to hold the same key, so both are set anew in each round
    // before anything is exported.
    fake::InstallDefaultData(Fake(), key);  // the deployment takes this key
    SetEnv("CORVANE_API_KEY", key);
    const bool whole = key.size() < 8;  // a short key: masked where it stands alone
    // Tells whether the key is gone from a text. For the key "1" a plain search would hit dates,
    // IDs and numbers, so only a string that is exactly "1" in quotes counts. The two longer keys,
    // of 11 and 24 characters, must not occur anywhere, not even inside a longer value.
    auto clear = [&](const std::string& text) {
      return whole ? text.find("\"" + key + "\"") == std::string::npos
                   : text.find(key) == std::string::npos;
    };
    ServeSmallRun();
    auto r = Run({"--output-format", "json", "discovery", "export", kSmallRun});
    ASSERT_EQ(r.code, 0) << r;
    // With exceptions turned off, broken JSON gives a discarded value, and the assertion can then
    // print the output that failed to parse.
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_TRUE(clear(r.out)) << r.out;
    // The case that matters is the key "1": masking the number would change its type or break the
    // document.
    EXPECT_EQ(doc["versions"][0]["versionNumber"], 1) << r.out;

    ServeSmallRun();
    r = Run({"--output-format", "csv", "discovery", "export", kSmallRun});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(clear(r.out)) << r.out;
    // The last newline is trimmed first, otherwise the split would add an empty fourth row to the
    // header and two readings.
    const std::vector<std::string> rows = lib::base::Split(lib::base::TrimRight(r.out, "\n"), "\n");
    ASSERT_EQ(rows.size(), 3u) << r.out;
    // Row 2 is the reading of version 1, and its fourth field is the version number, which must
    // survive even when the key is "1".
    EXPECT_EQ(lib::base::Split(rows[2], ",")[3], "1") << r.out;  // version_number
    // The golden CSV has 15 columns. Splitting at commas is enough to count them because no field
    // in these rows contains one.
    for (const std::string& row : rows) EXPECT_EQ(lib::base::Split(row, ",").size(), 15u) << row;

    // The key lengths 1, 11 and 24 differ, so every round writes to a folder of its own and cannot
    // pass on files left by an earlier one.
    const std::string dir = Dir("echo-" + std::to_string(key.size()));
    ServeSmallRun();
    r = Run({"discovery", "export", kSmallRun, "--dir", dir});
    ASSERT_EQ(r.code, 0) << r;
    for (const char* name : {"run.json", "experiments.json", "versions.json"}) {
      const std::string text = readFile(dir + "/" + name);
      EXPECT_TRUE(clear(text)) << name << ": " << text;
      EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << name << ": " << text;
    }
    // versions.json is a bare array, so the record is found by index, without the "versions"
    // member of the single JSON document.
    EXPECT_EQ(json::parse(readFile(dir + "/versions.json"))[0]["versionNumber"], 1);
    const std::string lines = readFile(dir + "/measurements.jsonl");
    EXPECT_TRUE(clear(lines)) << lines;
    // Every line is a JSON document by itself, so each must still parse alone after masking.
    for (const std::string& line : lib::base::Split(lib::base::TrimRight(lines, "\n"), "\n")) {
      EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
    }
    // The metric's ID stands in both readings, so here a mask must be visible: the value is
    // replaced, not dropped along with its member.
    if (key == "6652e1000000000000000001") {
      EXPECT_NE(lines.find("\"****\""), std::string::npos) << lines;
    }
  }
}

// Exports the small run into a folder that already holds leftovers, compares the files with the
// JSON export, and then makes one table fail to see what remains.
TEST_F(ExportTest, FolderHoldsTheFourTables) {
  const std::string dir = Dir("out/nested");
  ServeSmallRun();
  // The JSON export on standard output is the reference: each file has to hold the same records as
  // the matching member of this document.
  auto r = Run({"--output-format", "json", "discovery", "export", kSmallRun});
  ASSERT_EQ(r.code, 0) << r;
  json whole = json::parse(r.out);

  // An earlier stacked export leaves runs.json; a symlink stands at a table's name.
  fs::create_directories(dir);
  // A single run is written to run.json and several to runs.json. Were this old file to stay, the
  // folder would hold both shapes at once.
  std::ofstream(dir + "/runs.json") << "[]\n";
  const std::string outside = Dir("outside.json");
  std::ofstream(outside) << "keep\n";
  // Writing through this link would overwrite a file outside the export folder. The checks below
  // expect the link to be replaced by a regular file and its target to keep its text.
  fs::create_symlink(outside, dir + "/experiments.json");

  ServeSmallRun();
  r = Run({"discovery", "export", kSmallRun, "--dir", dir});
  ASSERT_EQ(r.code, 0) << r;
  // Without an output format the summary is the command's result and goes to standard output. One
  // is counted in the singular, as in "1 run", and two as "2 measurements".
  EXPECT_EQ(r.out, "Exported 1 run, 1 experiment, 1 version, and 2 measurements to " + dir + "\n");
  EXPECT_FALSE(fs::exists(dir + "/runs.json"));
  EXPECT_EQ(readFile(outside), "keep\n");
  EXPECT_FALSE(fs::is_symlink(dir + "/experiments.json"));
  EXPECT_EQ(json::parse(readFile(dir + "/run.json")), whole["run"]);
  EXPECT_EQ(json::parse(readFile(dir + "/experiments.json")), whole["experiments"]);
  EXPECT_EQ(json::parse(readFile(dir + "/versions.json")), whole["versions"]);
  std::string run = readFile(dir + "/run.json");
  // The three JSON files are indented by two spaces and end with a newline. Comparing parsed
  // values, as above, would not notice either.
  EXPECT_EQ(run.substr(0, 4), "{\n  ");
  EXPECT_EQ(run.substr(run.size() - 2), "}\n");
  // One compact object per line, members in the record's order.
  std::string lines = readFile(dir + "/measurements.jsonl");
  // Sixty characters are 30 up to the opening quote of the run ID, 24 for the ID and 6 for what
  // follows. They show that there are no spaces and that isBaseline comes third.
  EXPECT_EQ(lines.substr(0, 60), "{\"id\":\"m-1\",\"discoveryRunId\":\"" + kSmallRun + "\",\"isB");
  size_t cut = lines.find('\n');
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(json::parse(lines.substr(0, cut)), whole["measurements"][0]);
  // The rest still ends in a newline, which the JSON parser skips as white space.
  EXPECT_EQ(json::parse(lines.substr(cut + 1)), whole["measurements"][1]);
  EXPECT_EQ(lines.back(), '\n');
  // Together with the check on the last character this means exactly two lines, with no blank one
  // between or after them.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  for (const char* name : {"run.json", "experiments.json", "versions.json", "measurements.jsonl"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
    // The mask drops the file type bits. The tables are readable by everyone and writable by their
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }

  // A failure part-way names the file and leaves the tables written before it whole.
  fs::remove(dir + "/versions.json");
  // A file cannot be renamed onto a directory, so putting one at the table's name makes that step
  // fail. The entry inside also keeps it from being empty.
  fs::create_directories(dir + "/versions.json/in-the-way");
  // Removed so that its absence afterwards shows that the export stopped at versions.json and did
  // not go on to the next table.
  fs::remove(dir + "/measurements.jsonl");
  ServeSmallRun();
  r = Run({"discovery", "export", kSmallRun, "--dir", dir});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "failed to write discovery export: rename " + dir + "/versions.json: "))
      << r.err;
  // The tables are written in the order experiments, versions, measurements, so this one was
  // finished before the failure.
  EXPECT_EQ(json::parse(readFile(dir + "/experiments.json")), whole["experiments"]);
  EXPECT_FALSE(fs::exists(dir + "/measurements.jsonl"));
}

// An export that fails under a file-size limit leaves nothing it made: not
// the tables it wrote before the failure, nor the folders it made for them;
// in a folder that was there, what was there stays.
TEST_F(ExportTest, AFailedExportLeavesNothingItMade) {
  // The tables' sizes, from an export that works: 500 measurements make
  // the last table the largest.
  const std::string large = fake::kLargeDiscoveryRun;
  // Makes the large run available with 500 measurements, enough for measurements.jsonl to outgrow
  // the other tables.
  fake::InstallLargeDiscovery(Fake(), 500, 1);
  auto r = Run({"discovery", "export", large, "--dir", Dir("whole")});
  ASSERT_EQ(r.code, 0) << r;
  uintmax_t firstThree = 0;
  for (const char* name : {"run.json", "experiments.json", "versions.json"}) {
    // Despite its name this is the size of the largest of the three files, not their sum, because
    // the limit applies to each file separately.
    firstThree = std::max(firstThree, fs::file_size(Dir("whole/") + name));
  }
  // The row design rests on this: a limit equal to firstThree lets the first three tables through
  // in full and stops the last one.
  ASSERT_LT(firstThree, fs::file_size(Dir("whole/measurements.jsonl")));

  fs::create_directories(Dir("kept"));
  std::ofstream(Dir("kept/notes.txt")) << "mine\n";
  // A limit of 1 byte stops the very first table, and firstThree stops the last. In the "out" rows
  // the folders "new" and "deeper" do not exist beforehand and must be gone again; in the "kept"
  // row the target folder was already there and must stay.
  struct {
    std::string dir;
    rlim_t limit;      // bytes a file may have
    std::string left;  // the folder that stays after the failure, and holds only what it held
  } rows[] = {
      {"out/new/deeper", 1, "out"},                                // the first table fails
      {"out/new/deeper", static_cast<rlim_t>(firstThree), "out"},  // the last one fails
      {"kept", static_cast<rlim_t>(firstThree), "kept"},
  };
  // Only the outer folder is made here. The two levels below it are left for the export to create
  // and to clean up.
  fs::create_directories(Dir("out"));
  // The program ignores SIGXFSZ, so the write that meets the limit fails.
  auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dir + " at " + std::to_string(row.limit));
    // All paths below the folder that stays, taken before the export. For "out" the set is empty,
    // so a leftover folder shows up just as a leftover file does.
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(Dir(row.left))) {
      before.insert(e.path().string());
    }
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft one again without special rights.
    low.rlim_cur = row.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    r = Run({"discovery", "export", large, "--dir", Dir(row.dir)});
    // The limit holds for the whole process, so it is lifted right after the run and before the
    // other checks, where a failed assertion could leave it in force.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, "failed to write discovery export: ")) << r.err;
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(Dir(row.left))) {
      after.insert(e.path().string());
    }
    // Equality works both ways: nothing the export made may remain, and nothing that was there
    // before may be missing.
    EXPECT_EQ(after, before);
  }
  std::signal(SIGXFSZ, savedSignal);
  // The sets above compare names alone, so the content of the file that was there is checked
  // separately.
  EXPECT_EQ(readFile(Dir("kept/notes.txt")), "mine\n");
}

// Wrong combinations of run IDs, --all, --project, --dir and output format are refused with exit
// code 1 before the service is asked anything. An empty --project still counts as given, so with a
// run ID it is refused like any other value.
TEST_F(ExportTest, ArgumentRulesComeFirst) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--output-format", "json", "discovery", "export", "r1", "--all", "-p", "fastjson"},
       "give run ids or --all, not both"},
      {{"--output-format", "json", "discovery", "export"},
       "give at least one run id, or --all for every run in the project"},
      {{"--output-format", "json", "discovery", "export", "r1", "--project", ""},
       "--project is only used with --all"},
      {{"--output-format", "json", "discovery", "export", "--all"},
       "--all needs --project to say which project's runs to export"},
      {{"discovery", "export", "r1"}, "choose --output-format json or csv, or provide --dir"},
  };
  for (const Row& row : rows) {
    auto r = Run(row.args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, row.err)) << r.err;
  }
  // The log is not cleared between rows, so one check at the end covers them all. "r1" was
  // therefore never looked up.
  EXPECT_TRUE(Fake().Requests().empty());
}

// Shows when an export takes the single-run shape, with a "run" member or run.json, and when it
// takes the stacked one, with "runs" or runs.json. It then covers a project without runs and a run
// that cannot be found.
TEST_F(ExportTest, ShapesOfSeveralRuns) {
  const std::string fastjson = data::kDiscoveryRunFastjson;
  // The same run twice is one run, in the single-run shape.
  auto r = Run({"--output-format", "json", "discovery", "export", fastjson, fastjson});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["run"]["id"], fastjson);
  EXPECT_EQ(doc["measurements"].size(), 20u);
  // Repeated IDs are dropped before fetching, so the run is read once, and its 20 measurements are
  // not doubled.
  EXPECT_EQ(RequestsTo("GET", kRuns + fastjson).size(), 1u);

  // --all is stacked even for one run.
  const std::string dir = Dir("all");
  fs::create_directories(dir);
  // The reverse of the earlier leftover: here a file of the single-run shape stands in the way of
  // a stacked export and has to be removed.
  std::ofstream(dir + "/run.json") << "{}\n";
  // With both a format and a folder the command does both, writing the CSV to standard output and
  // the tables to files. The summary then moves to standard error so that it does not mix with the
  // CSV.
  r = Run(
      {"--output-format", "csv", "discovery", "export", "-p", "fastjson", "--all", "--dir", dir});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err, "Listing discovery runs in project fastjson...\n")) << r.err;
  EXPECT_TRUE(
      Has(r.err, "Exported 1 run, 3 experiments, 5 versions, and 20 measurements to " + dir + "\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(dir + "/run.json"));
  json runs = json::parse(readFile(dir + "/runs.json"));
  // One run in the project still gives an array, so a reader of an --all export need not handle
  // two shapes.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["id"], fastjson);
  // One header line and 20 measurements.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 21) << r.out;

  // Two runs in JSON: every table stacked; a run without readings is noted.
  r = Run(
      {"--output-format", "json", "discovery", "export", fastjson, data::kDiscoveryRunImgresize});
  ASSERT_EQ(r.code, 0) << r;
  doc = json::parse(r.out);
  EXPECT_EQ(doc["runs"].size(), 2u);
  // All five versions belong to the fastjson run; the other run adds a record to "runs" and none
  // here.
  EXPECT_EQ(doc["versions"].size(), 5u);
  EXPECT_FALSE(doc.contains("run"));
  EXPECT_TRUE(Has(r.err, "Exporting discovery run " + std::string(data::kDiscoveryRunImgresize)))
      << r.err;

  // A project without runs writes empty tables.
  const std::string empty = Dir("empty");
  r = Run({"discovery", "export", "-p", "kvstore", "--all", "--dir", empty});
  ASSERT_EQ(r.code, 0) << r;
  // Zero takes the plural, and a project without runs is a success rather than an error.
  EXPECT_EQ(r.out,
            "Exported 0 runs, 0 experiments, 0 versions, and 0 measurements to " + empty + "\n");
  // An empty JSON table is still a valid document, an empty array, whereas the table with one
  // record per line has no lines at all.
  EXPECT_EQ(readFile(empty + "/runs.json"), "[]\n");
  EXPECT_EQ(readFile(empty + "/measurements.jsonl"), "");

  // A run that cannot be exported ends it before anything is written.
  const std::string none = Dir("none");
  // The first run can be exported and the second does not exist. With a folder as the target
  // everything is fetched before writing starts, so not even the folder is made.
  r = Run({"discovery", "export", fastjson, "6651d1000000000000000099", "--dir", none});
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_TRUE(Has(r.err, "failed to export discovery run 6651d1000000000000000099: ")) << r.err;
  EXPECT_FALSE(fs::exists(none));
}

}  // namespace
}  // namespace commands::discovery

namespace commands::discovery {
namespace {

// The fake's large run: 500 measurements, three pages of the facade's 200.
// Without a folder they are written as the pages arrive, in the service's
// order; a page that fails after the first leaves what was written, a clear
// error and, in JSON mode, an unfinished document.
TEST_F(ExportTest, MeasurementsStreamPageByPage) {
  const std::string large = fake::kLargeDiscoveryRun;
  const std::string fastjson = data::kDiscoveryRunFastjson;
  // Splits output into lines and drops the empty piece after a final newline, so the size is the
  // number of lines. A last line without a newline would still be counted.
  auto rows = [](const std::string& out) {
    std::vector<std::string> lines = lib::base::Split(out, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  };
  fake::InstallLargeDiscovery(Fake(), 500, 1);

  // Two runs as CSV: one header, the large run's rows, then the other's.
  auto r = Run({"--output-format", "csv", "discovery", "export", large, fastjson});
  ASSERT_EQ(r.code, 0) << r;
  std::vector<std::string> lines = rows(r.out);
  // The header appears once although two runs are exported; the 500 and 20 readings follow it
  // without a second header.
  ASSERT_EQ(lines.size(), 1u + 500u + 20u);
  EXPECT_EQ(lines[0].substr(0, 10), "run_id,id,");
  EXPECT_EQ(lines[1].substr(0, 49), large + ",66f2c1000000000000000001");
  EXPECT_EQ(lines[500].substr(0, 49), large + ",66f2c1000000000000000500");
  // The second run starts directly after the last reading of the first, so the rows of the two are
  // not mixed.
  EXPECT_EQ(lines[501].substr(0, 24), fastjson);

  r = Run({"--output-format", "json", "discovery", "export", large});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["run"]["id"], large);
  ASSERT_EQ(doc["measurements"].size(), 500u);
  EXPECT_EQ(doc["measurements"][0]["id"], "66f2c1000000000000000001");
  // The first and the last ID, with the count of 500, show that the three pages of 200, 200 and
  // 100 were joined in order.
  EXPECT_EQ(doc["measurements"][499]["id"], "66f2c1000000000000000500");

  // Installed again with the second page failing, so that the export breaks after it has already
  // written something.
  fake::InstallLargeDiscovery(Fake(), 500, 1, /*failPage=*/2);
  r = Run({"--output-format", "csv", "discovery", "export", large, fastjson});
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(Has(r.err, "failed to export discovery run " + large + ": ")) << r.err;
  // The failure ends the whole command: the second run is not even announced, so no rows of it can
  // follow the gap.
  EXPECT_FALSE(Has(r.err, "Exporting discovery run " + fastjson)) << r.err;
  // The header and the 200 readings of page 1. Nothing already written to standard output can be
  // taken back, unlike the files of a folder export.
  EXPECT_EQ(rows(r.out).size(), 201u) << "the first page's rows were written as they came";

  r = Run({"--output-format", "json", "discovery", "export", large});
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(Has(r.err, "failed to export discovery run " + large + ": ")) << r.err;
  // The JSON is left without its closing brackets, so a reader that ignores the exit code cannot
  // take the partial list for a complete one.
  EXPECT_FALSE(json::accept(r.out)) << "an unfinished document";
}

}  // namespace
}  // namespace commands::discovery
