// The code-project service's discovery runs with their set-up, experiments,
// versions and metrics; skills and instructions; logs, processes, runners.
//
// What changes is kept in one store per data set: runs created or changed
// by a request are what later requests read. Runs that are under way move
// one step at each read of the run (baseline, then one version after the
// other, then completed), and processes one step at each read of their
// status, so that commands that poll see them finish.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "tests/fake/data.h"

namespace fake::data {

using nlohmann::json;

namespace {

using lib::base::Sprintf;

// Pages hold at most this many items whatever perPage asks, so that the
// readers of every page meet several pages even in this small data set.
constexpr int kMaxPageSize = 4;
// A stretch of work of a run makes at most this many versions.
constexpr int kVersionsPerStretch = 3;
// Used only by the system-prompt size route, which reports it as tokenLimit and divides by it for
// proportionUsed. No handler here refuses a skill or instructions because they pass it.
constexpr int kTokenLimit = 8000;

// ---- identities and small helpers

// A 24-digit identity: the prefix of its kind followed by the number.
std::string Id(const char* prefix, int n) {
  // Id("6652e1", 1) is the six characters of the prefix, 17 zeros and the digit 1, 24 characters
  // in all.
  std::string digits = std::to_string(n);
  std::string out = prefix;
  // The fill length is an unsigned subtraction, so prefix and digits together must not exceed 24
  // characters.
  out.append(24 - out.size() - digits.size(), '0');
  return out + digits;
}

// A UUID of the kind `group` (two hex digits), numbered `n`.
std::string UUID(const char* group, int n) {
  // Only the last group carries the number, padded to 12 digits, and the fourth ends in `group`:
  // UUID("6f", 11) is 0e5f2a7c-1d3b-4c8e-9a6f-000000000011. Different groups therefore never
  // clash, whatever their numbers, as long as the number has at most 12 digits.
  std::string digits = std::to_string(n);
  return Sprintf("0e5f2a7c-1d3b-4c8e-9a%s-%s%s", group, std::string(12 - digits.size(), '0'),
                 digits);
}

// Keeps computed values short in answers: 0.123456 becomes 0.1235. Halves are rounded away from
// zero, as std::round does.
double Round4(double x) {
  return std::round(x * 1e4) / 1e4;
}

// One token per four bytes, rounded up: empty text counts 0, one to four bytes count 1, five bytes
// count 2. Text outside ASCII counts by its bytes, not its characters.
int Tokens(const std::string& s) {
  return static_cast<int>((s.size() + 3) / 4);
}

// A 422 answer for one member, as the service's request validation writes it.
Answer Invalid(json loc, const std::string& msg, const char* type, const json& input) {
  // `detail` is a list that holds one object here, since each check stops at the first thing it
  // refuses. `loc` is the path to the refused member and `input` the value that was sent there.
  return JSONAnswer(
      422,
      {{"detail",
        json::array({{{"loc", std::move(loc)}, {"msg", msg}, {"type", type}, {"input", input}}})}});
}

// The 422 answer of a body or query without a required member, as the
// service's request validation writes it.
Answer Missing(const char* where, const std::string& name) {
  // The path is ["body", "title"] for a missing member and just ["body"] when the name is empty,
  // which is how callers report a body that is no object. There is no value to show, so `input` is
  // null.
  json loc = json::array({where});
  if (!name.empty()) loc.push_back(name);
  return Invalid(std::move(loc), "Field required", "missing", nullptr);
}

// The body as a JSON object, or the 422 answer when a required member is
// missing (or the body is no object at all).
std::optional<Answer> RequireBody(const json& body, std::initializer_list<const char*> required) {
  // The type is checked before the members are looked up, and the handlers rely on this check
  // before they read the body as an object.
  if (!body.is_object()) return Missing("body", "");
  for (const char* name : required) {
    // Only presence counts: a member sent as null or with another type passes and is left to the
    // handler. The first missing name in the order of the list is the one reported.
    if (!body.contains(name)) return Missing("body", name);
  }
  return std::nullopt;
}

// Every value of a query parameter that may repeat, decoded, in order.
std::vector<std::string> ParamValues(const LoggedRequest& r, std::string_view name) {
  // An empty result means that the parameter is absent, while a parameter given without a value
  // yields one empty string. Handlers use this to tell a missing parameter from an empty one,
  // which a single Param call does not show them.
  std::vector<std::string> out;
  std::string_view rest = r.query;
  while (!rest.empty()) {
    // On the last pair `end` is npos, so substr takes all that is left and `rest` becomes empty,
    // which ends the loop.
    size_t end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The name is compared as it stands in the query, undecoded. In a pair without '=' the find
    // gives npos and the whole pair is taken as the name.
    if (pair.substr(0, pair.find('=')) != name) continue;
    // A request that holds only this pair lets Param do the decoding, so repeated values are
    // decoded by the same rules as single ones. For "changesetId=a&page=2&changesetId=b" the
    // result is a, then b.
    LoggedRequest one;
    one.query = std::string(pair);
    out.push_back(one.Param(name));
  }
  return out;
}

// A page of `all` for the request, at most kMaxPageSize items long.
json Paged(const json& all, const LoggedRequest& r) {
  // Lists are filtered before they come here, so page numbers count the items that matched. The
  // list of a run's versions calls Page itself, because it must not be held to kMaxPageSize.
  return Page(all, r, "page", "perPage", 10, kMaxPageSize);
}

// ---- the seed

json Descriptor(const std::string& metricID, const char* source, const char* importance,
                const char* description, const char* hint, bool higherIsBetter) {
  // An entry of a run's metricsSchema. It names its metric by ID only; name, unit and aggregator
  // stay in the project's definition. The source decides who supplies the values: AddReadings and
  // BaselineReadings pass over "agent" entries, so no readings are made for those.
  return {{"metricId", metricID},
          {"source", source},
          {"importance", importance},
          {"description", description},
          {"extractionHint", hint ? json(hint) : json(nullptr)},
          {"higherIsBetter", higherIsBetter}};
}

// A project's metric definition. `aggregator` selects the branch StatsOf takes for a cell's value,
// higherIsBetter gives the direction of improvements, and AddReadings looks the starting value up
// by `name`, so a changed name changes the readings that runs produce. A null unit becomes JSON
// null.
json Metric(const std::string& id, const char* project, const char* name, const char* display,
            const char* type, const char* unit, bool higherIsBetter, const char* aggregator,
            int decimals, const char* description) {
  return {{"id", id},
          {"projectId", project},
          {"name", name},
          {"metricType", type},
          {"displayName", display},
          {"description", description},
          {"unit", unit ? json(unit) : json(nullptr)},
          {"higherIsBetter", higherIsBetter},
          {"aggregator", aggregator},
          {"decimalPlaces", decimals},
          {"numberAbbreviation", "none"},
          {"showThousandsSeparator", true},
          {"createdAt", "2024-05-24T09:30:00Z"},
          {"updatedAt", "2024-05-24T09:30:00Z"}};
}

// These numbers are fixed by hand. Metrics proposed later take the same prefix with a number from
// Next(), which starts at 101, so they cannot clash with the seeded ones.
const std::string kMetricParse = Id("6652e1", 1);
const std::string kMetricThroughput = Id("6652e1", 2);
const std::string kMetricClarity = Id("6652e1", 3);
const std::string kMetricRSS = Id("6652e1", 4);
const std::string kMetricResize = Id("6652e1", 5);

// Definitions keyed by project. The order within a list matters: it is the order of the pivot's
// columns, and DefaultSchema gives the first worker metric the importance "high".
json Metrics() {
  return {{kProjectFastjson,
           json::array({Metric(kMetricParse, kProjectFastjson, "parse_time", "Parse time", "worker",
                               "ns/op", false, "median", 0,
                               "Time to parse one document of the benchmark corpus"),
                        Metric(kMetricThroughput, kProjectFastjson, "throughput", "Throughput",
                               "worker", "MB/s", true, "mean", 1, "Bytes parsed per second"),
                        Metric(kMetricClarity, kProjectFastjson, "code_clarity", "Code clarity",
                               "agent", nullptr, true, "mean", 1,
                               "How readable the changed code is, judged from 0 to 10"),
                        Metric(kMetricRSS, kProjectFastjson, "peak_rss", "Peak memory", "worker",
                               "KiB", false, "max", 0, "Peak resident memory of the benchmark")})},
          {kProjectImgresize, json::array({Metric(kMetricResize, kProjectImgresize, "resize_time",
                                                  "Resize time", "worker", "ms", false, "median", 1,
                                                  "Time to downscale one 24-megapixel image")})},
          {kProjectKvstore, json::array()}};
}

// Stamps of the fastjson run's morning.
std::string At(int minutes) {
  // Minutes count from 09:00: At(95) is 10:35 and At(160) is 11:40. The hour is not wrapped, so
  // the argument must stay below 900, where the hour would become 24.
  return Sprintf("2024-08-05T%02d:%02d:00Z", 9 + minutes / 60, minutes % 60);
}

// Prefix of the IDs of observation groups. Seeded groups use the numbers 0 to 5 and groups made
// later draw theirs from Next(), so both can share the prefix.
const std::string kGroupPrefix = "6652a1";

// An experiment as it starts: a draft or the given status, no findings yet.
json NewExperimentDoc(const std::string& id, const std::string& run, int n,
                      const std::string& title, const std::string& hypothesis,
                      const std::string& status, const std::string& createdBy,
                      const std::string& at) {
  // Shared by the seed and by Discovery::NewExperiment, so that both kinds have the same members.
  // `number` also gives the displayId, E3 for 3, which the list of experiments can be filtered by.
  // The stored versionCount is only a start: ExperimentView puts the real count in each answer.
  return {{"id", id},
          {"discoveryRunId", run},
          {"number", n},
          {"displayId", Sprintf("E%d", n)},
          {"title", title},
          {"hypothesis", hypothesis},
          {"status", status},
          {"conclusion", nullptr},
          {"results", nullptr},
          {"parentExperimentIds", json::array()},
          {"metricFocus", json::array()},
          {"confidence", nullptr},
          {"reviewNotes", json::array()},
          {"createdBy", createdBy},
          {"versionCount", 0},
          {"bestVersionId", nullptr},
          {"archivedAt", nullptr},
          {"createdAt", at},
          {"updatedAt", at}};
}

// A seeded experiment that already has findings. Its ID comes from the same number `n` that
// SeedVersion::experiment refers to, so the two must agree for versions to be found under their
// experiment.
json Experiment(int n, const std::string& run, const char* title, const char* hypothesis,
                const char* status, const char* conclusion, json parents, json focus,
                double confidence, const char* critique, int versions, json best, int minute) {
  // Starts from the document of a new experiment and overwrites what the findings change. The
  // update is put 40 minutes after the creation: an experiment of minute 20 is created at 09:20
  // and updated at 10:00.
  json e =
      NewExperimentDoc(Id("6651e1", n), run, n, title, hypothesis, status, "agent", At(minute));
  e["conclusion"] = conclusion;
  e["parentExperimentIds"] = std::move(parents);
  e["metricFocus"] = std::move(focus);
  e["confidence"] = confidence;
  e["reviewNotes"] =
      json::array({{{"model", "reviewer-small"}, {"confidence", 0.8}, {"critique", critique}}});
  e["versionCount"] = versions;
  e["bestVersionId"] = std::move(best);
  e["updatedAt"] = At(minute + 40);
  return e;
}

// The parts in which the seeded versions differ; Version() derives the rest. `failure` is the
// switch: when it is set, the version never built and has no code, process, readings or counts.
// `fitness` and `clarity` are left unset for versions without a score, and a null scoreState
// leaves that member out of the document.
struct SeedVersion {
  int number;
  int experiment;
  const char* lifecycle;
  const char* execution;
  const char* display;
  std::optional<double> fitness;
  const char* scoreState;
  const char* rationale;
  const char* failure;
  std::optional<double> clarity;
  int additions, deletions;
};

json Version(const SeedVersion& s) {
  // A version with a failure reason has no process, changeset, commit, group, validation or line
  // counts. These members are then null rather than absent, so readers can index them in either
  // case.
  bool built = s.failure == nullptr;
  auto orNull = [](const char* t) { return t ? json(t) : json(nullptr); };
  auto count = [built](int n) { return built ? json(n) : json(nullptr); };
  // The IDs tie the seed together: process 10 + number, group and validation by the plain number,
  // as Seed() makes them for the readings and logs. The commit is the number in eight digits
  // followed by 32 fixed hex digits, 40 characters in all, so version 2 starts with 00000002.
  json v = {
      {"id", Id("6651f1", s.number)},
      {"discoveryRunId", kDiscoveryRunFastjson},
      {"versionNumber", s.number},
      {"lifecycle", s.lifecycle},
      {"executionStatus", s.execution},
      {"displayStatus", s.display},
      {"fitnessScore", s.fitness ? json(*s.fitness) : json(nullptr)},
      {"processId", built ? json(UUID("6f", 10 + s.number)) : json(nullptr)},
      {"llmRationale", s.rationale},
      {"failureReason", orNull(s.failure)},
      {"createdBy", "agent"},
      {"changesetId", built ? json(kDiscoveryChangesetFastjson) : json(nullptr)},
      {"versionSha",
       built ? json(Sprintf("%08d9c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4", s.number)) : json(nullptr)},
      {"observationGroupId", built ? json(Id(kGroupPrefix.c_str(), s.number)) : json(nullptr)},
      {"validationId", built ? json(Id("6652d1", s.number)) : json(nullptr)},
      {"sourceVersionId", nullptr},
      {"experimentId", Id("6651e1", s.experiment)},
      {"metricValues", s.clarity ? json{{kMetricClarity, *s.clarity}} : json::object()},
      {"createdAt", At(20 + 15 * s.number)},
      {"totalAdditions", count(s.additions)},
      {"totalDeletions", count(s.deletions)},
      {"filesAdded", count(0)},
      {"filesModified", count(1)},
      {"filesDeleted", count(0)}};
  // Absent, not null, for versions that are not being scored. Judge() writes a null once it has
  // scored a version, so readers of stored versions must accept both forms.
  if (s.scoreState) v["scoreState"] = s.scoreState;
  return v;
}

// Two readings of parse time and throughput per observation group.
struct SeedReadings {
  // Same as the version number, because Version() derives observationGroupId and validationId from
  // that number.
  int group;  // 0: the baseline
  double parse[2];
  double throughput[2];
};
// There is no entry for group 3, as version 3 did not compile and has no observation group. The
// two values per metric differ on purpose of the arithmetic: with two readings StatsOf can give a
// standard error, without which Cell reports a comparison as pending.
constexpr SeedReadings kReadings[] = {
    {0, {1520, 1480}, {412.5, 421.0}}, {1, {1440, 1410}, {436.2, 441.8}},
    {2, {1370, 1390}, {455.0, 449.6}}, {4, {1610, 1655}, {390.1, 382.7}},
    {5, {1450, 1500}, {430.4, 419.9}},
};

// Raises the caller's counter before using it, so one counter passed through a loop numbers all
// its readings: the seed starts from 0 and gets 1, 2, 3. The group and validation IDs are repeated
// inside `observation`, where the search and the pivot look for them.
json Reading(int& serial, const std::string& group, const std::string& validation,
             const std::string& observation, const std::string& metric, double value,
             const std::string& created) {
  return {{"id", Id("6652c1", ++serial)},
          {"metricId", metric},
          {"observationId", observation},
          {"observation",
           {{"id", observation},
            {"groupId", group},
            {"validationId", validation},
            {"fileName", nullptr},
            {"startLine", nullptr},
            {"endLine", nullptr}}},
          {"value", value},
          {"createdAt", created}};
}

// The offers of the finished seeded run. `selected` stays null until the next-steps/select route
// stores an index into `options`, so the order of the options is part of what callers see.
json NextSteps() {
  return {{"options",
           json::array({
               {{"action", "continue_run"},
                {"prompt", "Try the lookup table for doubles with long mantissas as well"},
                {"additionalVersions", 3}},
               {{"action", "evaluate_version"},
                {"versionId", kDiscoveryVersionBest},
                {"scriptId", kScriptFastjsonBench},
                {"evaluationMode", "until_stable"},
                {"stabilityTargetPct", 2.0},
                {"maxRepetitions", 10}},
               {{"action", "suggest_experiment"},
                {"title", "Skip whitespace with a lookup table"},
                {"hypothesis",
                 "A 256-entry table classifies whitespace in one load instead of four compares."},
                {"metricFocus", json::array({kMetricThroughput})},
                {"parentExperimentIds", json::array({Id("6651e1", 1)})}},
               {{"action", "new_run"},
                {"taskDescription", "Speed up string unescaping in the tokenizer"},
                {"numVersions", 5}},
               {{"action", "suggest_direction"},
                {"count", 2},
                {"diversity", "exploratory"},
                {"description", "Branch-free digit accumulation"},
                {"additionalVersions", nullptr}},
           })},
          {"selected", nullptr}};
}

// Writes every member a run can have, with null for what is not known yet, so that later code can
// index members without checking for them. Callers then overwrite what they know. runnerUserId is
// set only along with a runner. Inside Discovery the member function Run hides this one; MakeRun
// is a free function and so reaches it.
json Run(const char* id, const char* project, const char* status, const char* display,
         const char* step, const char* task, json targets, int numVersions, const char* script,
         const char* runner, const char* mode, const char* created) {
  return {{"id", id},
          {"projectId", project},
          {"userId", kUserID},
          {"status", status},
          {"displayStatus", display},
          {"setupStep", step},
          {"taskDescription", task},
          {"targetFiles", std::move(targets)},
          {"numVersions", numVersions},
          {"compileCommand", "make"},
          {"unitTestCommand", "make test"},
          {"benchmarkCommand", "make bench"},
          {"executionMode", "benchmark"},
          {"useLlmMetrics", true},
          {"scriptId", script ? json(script) : json(nullptr)},
          {"evaluationMode", "fixed"},
          {"evaluationRepetitions", 2},
          {"stabilityTargetPct", nullptr},
          {"maxRepetitions", nullptr},
          {"runnerName", runner ? json(runner) : json(nullptr)},
          {"runnerUserId", runner ? json(kUserID) : json(nullptr)},
          {"modelId", "coder-large"},
          {"reviewModels", json::array({"reviewer-small"})},
          {"runningContext", nullptr},
          {"agentRunId", nullptr},
          {"chatId", nullptr},
          {"processId", nullptr},
          {"mode", mode},
          {"bestVersionId", nullptr},
          {"createdAt", created},
          {"updatedAt", created},
          {"baselineGroupId", nullptr},
          {"baselineChangesetId", nullptr},
          {"baselineVersionSha", nullptr},
          {"sourceBranch", "main"},
          {"sourceChangesetId", nullptr},
          {"sourceChangesetSha", nullptr},
          {"baselineValidationId", nullptr},
          {"baselineCoverage", nullptr},
          {"baselineReusedFrom", nullptr},
          {"metricsSchema", json::array()},
          {"nextSteps", nullptr},
          {"resumeRequested", false},
          {"failureReason", nullptr}};
}

// Pending readings lower what is missing but do not count as covered: (0, 2, 2) has nothing
// missing and is not covered, (2, 0, 2) is covered, and (0, 0, 2) misses two. The max keeps the
// missing count at zero when there are more readings than the target.
json Coverage(int readings, int pending, int target) {
  int missing = std::max(0, target - readings - pending);
  return {{"readings", readings},
          {"pendingReadings", pending},
          {"targetReadings", target},
          {"missingReadings", missing},
          {"covered", readings >= target}};
}

// The file name and both token counts are derived here just as RecountSkill derives them after a
// change; the two must stay alike, or a seeded skill would change its counts at its first edit.
json Skill(const char* id, const char* name, const char* description, const char* body,
           bool enabled, const char* source, const char* agentRun, const char* at) {
  return {{"id", id},
          {"name", name},
          {"file", Sprintf("skills/%s.md", name)},
          {"description", description},
          {"body", body},
          {"enabled", enabled},
          {"source", source},
          {"agentRunId", agentRun ? json(agentRun) : json(nullptr)},
          {"descriptorTokens", Tokens(std::string(name) + ": " + description)},
          {"bodyTokens", Tokens(body)},
          {"createdAt", at},
          {"updatedAt", at}};
}

// The service sits under `labels`, where PlatformLogs filters on it. The timestamp must be valid
// RFC 3339, since PlatformLogs uses the parsed value without checking it.
json LogLine(const char* at, const char* level, const char* service, const char* line) {
  return {{"timestamp", at}, {"level", level}, {"line", line}, {"labels", {{"service", service}}}};
}

// Builds the whole starting state as one JSON document with a member per data set. Discovery keeps
// it as its store, so whatever is put in here is both what the first requests read and what later
// ones change.
json Seed() {
  json docs = json::object();
  docs["metrics"] = Metrics();

  // The finished fastjson run.
  json r1 = Run(kDiscoveryRunFastjson, kProjectFastjson, "completed", "Completed", "confirm",
                "Make number parsing in the tokenizer faster without changing its results",
                json::array({"src/number.c", "src/tokenizer.c"}), 5, kScriptFastjsonBench,
                kRunnerOnline, "automatic", At(0).c_str());
  r1["updatedAt"] = At(160);
  r1["runningContext"] = "Keep the public API unchanged; integers and doubles are parsed apart.";
  r1["agentRunId"] = kDiscoveryAgentRunFastjson;
  r1["chatId"] = kDiscoveryChatFastjson;
  r1["bestVersionId"] = kDiscoveryVersionBest;
  r1["baselineGroupId"] = Id(kGroupPrefix.c_str(), 0);
  r1["baselineVersionSha"] = kShaFastjsonBase;
  r1["baselineValidationId"] = Id("6652d1", 0);
  r1["baselineCoverage"] = Coverage(2, 0, 2);
  r1["metricsSchema"] = json::array(
      {Descriptor(kMetricParse, "worker", "high", "Median time to parse the benchmark corpus",
                  "bench_parse, ns/op column", false),
       Descriptor(kMetricThroughput, "worker", "medium", "Bytes parsed per second",
                  "bench_parse, MB/s column", true),
       Descriptor(kMetricClarity, "agent", "low",
                  "How readable the changed code is, judged from 0 to 10", nullptr, true)});
  r1["nextSteps"] = NextSteps();

  // The imgresize run, stopped at the runner step of its set-up.
  json r2 = Run(kDiscoveryRunImgresize, kProjectImgresize, "setup", "Choosing a runner", "runner",
                "Cut the time of the bilinear downscale of large images",
                json::array({"src/resize_bilinear.c"}), 4, kScriptImgresizeBench, nullptr, "manual",
                "2024-08-20T14:10:00Z");
  // It starts from the AVX2 kernel's changeset, where its baseline is measured.
  r2["baselineChangesetId"] = kChangesetImgresizeAVX;
  r2["metricsSchema"] =
      json::array({Descriptor(kMetricResize, "worker", "high", "Median time to downscale one image",
                              "bench_resize, ms column", false)});
  // Kept oldest first: new runs are appended, and the list route walks the array from its end to
  // show the newest first.
  docs["runs"] = json::array({r1, r2});

  json e1 = Id("6651e1", 1);
  // The version counts written here, 2, 2 and 1, match the experiment numbers of the versions
  // below. ExperimentView counts again for its answers, so a mismatch would show only in the
  // stored documents.
  docs["experiments"] = json::array({
      Experiment(1, kDiscoveryRunFastjson, "Branch-free digit accumulation",
                 "Replacing the per-digit switch with arithmetic on the digit value removes "
                 "mispredictions in the hot loop.",
                 "validated", "Parse time fell by about 9% with the same results.", json::array(),
                 json::array({kMetricParse}), 0.82,
                 "The gain holds in both readings; the loop stays readable.", 2,
                 kDiscoveryVersionBest, 20),
      Experiment(
          2, kDiscoveryRunFastjson, "Eight digits at a time",
          "Parsing eight digits with one 64-bit load halves the work for long numbers.", "refuted",
          "The corpus holds mostly short numbers; the wide load costs more than it saves.",
          json::array({e1}), json::array({kMetricParse, kMetricThroughput}), 0.7,
          "The first attempt did not compile; the second is clearly slower.", 2, nullptr, 50),
      Experiment(3, kDiscoveryRunFastjson, "Table of powers of ten",
                 "Looking powers of ten up instead of computing them speeds up doubles with "
                 "exponents.",
                 "inconclusive", "The version is still being scored.", json::array({e1}),
                 json::array({kMetricParse}), 0.4, "Too early to say.", 1, nullptr, 80),
  });

  // Three outcomes side by side: scored, failed to build (version 3) and still being scored
  // (version 5). Version 5 stays in "scoring" until Tick, in a timed world, finds its judge due,
  // or until a request changes it.
  docs["versions"] = json::array({
      Version({1, 1, "completed", "success", "Scored", 0.62, nullptr,
               "Accumulate digits with value arithmetic instead of a switch.", nullptr, 7.5, 18,
               11}),
      Version({2, 1, "completed", "success", "Scored", 0.71, nullptr,
               "Also hoist the overflow check out of the loop.", nullptr, 8.0, 24, 15}),
      Version({3, 2, "generation_failed", "skipped", "Generation failed", std::nullopt, nullptr,
               "Load eight digits at once and reduce them with multiplies.",
               "The generated patch did not compile: src/number.c:88: 'load64' undeclared",
               std::nullopt, 0, 0}),
      Version({4, 2, "completed", "success", "Scored", 0.31, nullptr,
               "Load eight digits at once, with a bounds check per load.", nullptr, 5.5, 41, 9}),
      Version({5, 3, "scoring", "success", "Scoring", std::nullopt, "awaiting_judgement",
               "Look powers of ten up in a table of 23 doubles.", nullptr, std::nullopt, 30, 6}),
  });

  // Readings: per group two observations, each with both worker metrics.
  json values = json::array();
  // One counter runs through all groups, which gives the 20 seeded readings the numbers 1 to 20.
  // Readings added later start above 1000, because AddReadings multiplies a number over 100 by
  // ten.
  int serial = 0;
  for (const SeedReadings& s : kReadings) {
    std::string group = Id(kGroupPrefix.c_str(), s.group);
    std::string validation = Id("6652d1", s.group);
    for (int k = 0; k < 2; ++k) {
      // Group 2 gets the observations 21 and 22, and the last group ends at 52, below the numbers
      // Next() gives out. Both metrics of one repetition share an observation, which is what lets
      // the baseline route count repetitions rather than values.
      std::string observation = Id("6652b1", s.group * 10 + k + 1);
      std::string at = At(25 + 15 * s.group + k);
      values.push_back(
          Reading(serial, group, validation, observation, kMetricParse, s.parse[k], at));
      values.push_back(
          Reading(serial, group, validation, observation, kMetricThroughput, s.throughput[k], at));
    }
  }
  // Readings are kept per project; ValuesOf adds an empty list for a project that is not named
  // here.
  docs["values"] = {{kProjectFastjson, values},
                    {kProjectImgresize, json::array()},
                    {kProjectKvstore, json::array()}};

  // Processes: the finished measurements of the fastjson run, and a
  // re-measurement of its best version that is under way.
  json processes = json::array();
  json processLogs = json::object();
  // Adds a process that has already ended, with the log it would have left. It writes to the two
  // local collections, which are copied into the document further down, so calls must come before
  // that copy. No step is recorded for it, so reading such a process does not move it.
  auto finished = [&](const std::string& id, const char* type, const std::string& group,
                      int minute) {
    processes.push_back(ProcessRecord(id, type, "success", 100,
                                      {{"step", "done"}, {"repetition", 2}, {"repetitions", 2}}));
    std::string log = "log-" + id;
    processLogs[id] = json::array(
        {ProcessLogLine(log, 1, At(minute), "info", "Queued on runner default"),
         ProcessLogLine(log, 2, At(minute + 1), "info", "Benchmark repetition 1 of 2 finished"),
         ProcessLogLine(log, 3, At(minute + 2), "info", "Benchmark repetition 2 of 2 finished"),
         ProcessLogLine(log, 4, At(minute + 2), "info", "Readings stored in group " + group)});
  };
  // UUID("6f", 1) is also the process that InstallStrellDiscovery names when it stores the seeded
  // baseline's validation, so both must change together.
  finished(UUID("6f", 1), "discovery_baseline", Id(kGroupPrefix.c_str(), 0), 10);
  for (const SeedReadings& s : kReadings) {
    // Group 0 is the baseline, whose process was added above. The other processes get the number
    // 10 + group, the same one Version() writes into processId; group 1 gives UUID("6f", 11).
    if (s.group > 0) {
      finished(UUID("6f", 10 + s.group), "discovery_version_execution",
               Id(kGroupPrefix.c_str(), s.group), 20 + 15 * s.group);
    }
  }
  // It resumes from step 1 of 4 repetitions. The next read makes it step 2 with a progress of 100
  // * 2 / 5 = 40, then 60 and 80 follow, and the fourth read finishes it. It has no entry in
  // processDone, so its end adds no readings and changes no run.
  processes.push_back(
      ProcessRecord(kProcessRunning, "discovery_version_evaluation", "running", 35,
                    {{"step", "benchmark"}, {"repetition", 1}, {"repetitions", 4}}));
  std::string runningLog = std::string("log-") + kProcessRunning;
  processLogs[kProcessRunning] =
      json::array({ProcessLogLine(runningLog, 1, "2024-08-05T13:00:00+02:00", "info",
                                  "Queued on runner default"),
                   ProcessLogLine(runningLog, 2, "2024-08-05T13:01:00+02:00", "info",
                                  "Benchmark repetition 1 of 4 finished")});
  docs["processes"] = processes;
  docs["processLogs"] = processLogs;
  // What is still under way: process ID -> its step (1: running), and run
  // ID -> the version count its current stretch of work ends at.
  docs["processSteps"] = {{kProcessRunning, 1}};
  docs["processDone"] = json::object();  // process ID -> what finishing it does
  // Empty, because neither seeded run is under way. Advance leaves a run without an entry as it
  // is, so the finished run and the one in set-up do not move when they are read.
  docs["progress"] = json::object();

  // Two of the three skills are enabled, so the system-prompt size counts two at the start, while
  // the list without a filter shows all three.
  docs["skills"] = json::array({
      Skill(kSkillBenchmarkHygiene, "benchmark-hygiene",
            "How to run benchmarks so that readings can be compared",
            "# Benchmark hygiene\n\n- Build with the release flags before measuring.\n- Run each "
            "benchmark at least twice and compare medians.\n- Keep other work off the runner "
            "while measuring.\n",
            true, "user", nullptr, "2024-06-01T08:00:00Z"),
      Skill("3f6c2a9e-5b1d-4e8a-9c7f-1a2b3c4d5e02", "profiling-with-perf",
            "Finding the hot loop with perf record and perf report",
            "# Profiling with perf\n\n1. `perf record -g ./bench`\n2. `perf report --no-children`\n"
            "3. Look at the first three symbols only.\n",
            true, "agent", Id("6653a1", 1).c_str(), "2024-08-05T10:05:00Z"),
      Skill("3f6c2a9e-5b1d-4e8a-9c7f-1a2b3c4d5e03", "json-number-edge-cases",
            "Numbers a JSON parser must get right",
            "# Number edge cases\n\n- `-0`, `1e400`, `0.1e-400`\n- 19 and 20 digit integers\n- "
            "leading zeros are refused\n",
            false, "user", nullptr, "2024-06-03T16:20:00Z"),
  });
  docs["instructions"] = {
      {"body",
       "# Conventions\n\nC11, four-space indent, no allocation in the parse loop. Run `make "
       "test` before proposing a version.\n"},
      {"enabled", true},
      {"createdAt", "2024-06-01T08:00:00Z"},
      {"updatedAt", "2024-07-12T17:45:00Z"}};

  // The IDs are the values the log route accepts for `service`; any other name is answered 404.
  // They must match the service names on the log lines below.
  docs["logServices"] = json::array(
      {{{"id", "strell"},
        {"name", "Code-project service"},
        {"description", "Projects, changesets and discovery runs"}},
       {{"id", "corvane-api"}, {"name", "Main API"}, {"description", "Chats, agent runs, plans"}},
       {{"id", "runner-gateway"}, {"name", "Runner gateway"}, {"description", nullptr}}});
  // Oldest first; a backward page reads them from the end.
  docs["logs"] = json::array({
      LogLine("2024-08-05T09:00:00.125Z", "info", "strell",
              "discovery run 6651d1000000000000000001 created"),
      LogLine("2024-08-05T09:10:02.5Z", "debug", "strell",
              "dispatching baseline to runner default"),
      LogLine("2024-08-05T09:12:40Z", "info", "strell", "baseline readings stored: 4 values"),
      LogLine("2024-08-05T09:35:11.042Z", "info", "strell", "version 1 measured"),
      LogLine("2024-08-05T09:50:09Z", "info", "strell", "version 2 measured"),
      LogLine("2024-08-05T10:05:31.9Z", "error", "strell",
              "version 3 failed to compile: 'load64' undeclared"),
      LogLine("2024-08-05T10:20:00Z", "info", "strell", "version 4 measured"),
      LogLine("2024-08-05T10:21:15.75Z", "warn", "strell",
              "version 4 is slower than the baseline on every metric"),
      LogLine("2024-08-05T10:35:00Z", "info", "strell", "version 5 measured"),
      LogLine("2024-08-05T11:40:00.001Z", "info", "strell",
              "discovery run 6651d1000000000000000001 completed"),
      LogLine("2024-08-05T09:00:00.2Z", "info", "corvane-api",
              "agent run 6653a1000000000000000001 started"),
      LogLine("2024-08-05T11:39:58Z", "info", "corvane-api",
              "agent run 6653a1000000000000000001 finished"),
      LogLine("2024-08-05T10:00:00Z", "warn", "runner-gateway",
              "runner gpu-box missed two heartbeats"),
  });

  // Fixed data that no request changes. numRegistered and numOnline are written out, not counted,
  // so they have to be kept in line with the instances listed under them.
  docs["runners"] =
      json::array({{{"name", kRunnerOnline},
                    {"userId", kUserID},
                    {"status", "online"},
                    {"numRegistered", 1},
                    {"numOnline", 1},
                    {"instances", json::array({{{"workerId", "w-default-1"},
                                                {"hostname", "bench-01"},
                                                {"status", "idle"},
                                                {"createdAt", "2024-05-20T07:00:00Z"}}})}},
                   {{"name", kRunnerOffline},
                    {"userId", kUserID},
                    {"status", "offline"},
                    {"numRegistered", 2},
                    {"numOnline", 0},
                    {"instances", json::array({{{"workerId", "w-gpu-1"},
                                                {"hostname", "gpu-01"},
                                                {"status", "offline"},
                                                {"createdAt", "2024-07-01T07:00:00Z"}},
                                               {{"workerId", "w-gpu-2"},
                                                {"hostname", "gpu-02"},
                                                {"status", "offline"},
                                                {"createdAt", "2024-07-01T07:00:00Z"}}})}}});
  // Next() adds one before it returns, so the first number given out is 101. The numbers below are
  // left to the identities written by hand in this seed.
  docs["serial"] = 100;
  return docs;
}

// ---- the state behind the routes

class Discovery {
 public:
  // `clock` and `reviewed` begin empty and are filled while requests run. The two members
  // ownValidations and userValidations are not set up here; they come into being at their first
  // use.
  Discovery() {
    store_.docs = Seed();
    store_.docs["clock"] = json::object();
    store_.docs["reviewed"] = json::object();  // runs made in manual mode
  }

  // The other areas and the pace of the data set.
  std::shared_ptr<World> world = std::make_shared<World>();

  // Moves on, by the time that has passed, everything under way: runs,
  // processes and judges. Every request runs it first.
  void Tick() {
    // Comes first so that the metrics of users' scripts are in the project's list before a
    // requested run is made below, since its schema is looked up in that list.
    KnowScriptMetrics();
    // Runs are made before the pace is looked at, so a requested run also exists in a world that
    // is not timed. There it moves only when it is read.
    for (World::RunRequest& r : world->TakeRunRequests()) StartRequested(r);
    const Pace& pace = world->pace;
    if (!pace.timed) return;
    json& clock = docs()["clock"];  // run or process ID -> {"mark", "steps"}
    // Something is first seen with no steps taken and the present moment as its mark. It is due as
    // long as it has taken fewer steps than the pace allows for the time since that mark, so one
    // request can catch up on several steps after a long pause.
    auto due = [&](const std::string& id) {
      if (!clock.contains(id)) clock[id] = {{"mark", Pace::Mark()}, {"steps", 0}};
      return clock[id]["steps"].get<int>() < pace.Steps(clock[id]["mark"].get<int64_t>());
    };
    // Must follow each step taken in the loops below; without it an ID would stay due and the loop
    // would run on until the run or process ended.
    auto stepped = [&](const std::string& id) {
      clock[id]["steps"] = clock[id]["steps"].get<int>() + 1;
    };
    // Advance appends to experiments, versions and processes but not to the runs, so the reference
    // held by this loop stays valid while the run moves.
    for (json& run : runs()) {
      const std::string id = run["id"];
      auto underWay = [&] { return run["status"] == "created" || run["status"] == "running"; };
      // A run that waits for approval keeps its progress entry. The status check stops the loop
      // for it, so that steps on which Advance does nothing are not counted as taken.
      while (docs()["progress"].contains(id) && underWay() && due(id)) {
        Advance(run);
        stepped(id);
      }
    }
    for (json& p : docs()["processes"]) {
      const std::string id = p["id"];
      // AdvanceProcess erases the step entry when the process ends, and that is what ends this
      // loop for a finished process.
      while (docs()["processSteps"].contains(id) && due(id)) {
        AdvanceProcess(p);
        stepped(id);
      }
    }
    // Scoring takes a single step, so no count is kept: Judge moves the version out of "scoring"
    // and the next request passes over it. The clock key has a prefix of its own because it stands
    // for the judge of the version.
    for (json& v : versions()) {
      if (v["lifecycle"] != "scoring") continue;
      const std::string id = "judge-" + v["id"].get<std::string>();
      if (due(id)) Judge(v);
    }
  }

  // The run's judge has scored the version.
  void Judge(json& v) {
    // Clears the state of the scoring along with the lifecycle, so that the three members tell the
    // same story.
    v["lifecycle"] = "completed";
    v["scoreState"] = nullptr;
    v["displayStatus"] = "Scored";
    // A version that already had a score keeps it when it is judged again. One without gets a
    // score from its number: version 5 gets 0.5 + 0.05 = 0.55.
    if (v["fitnessScore"].is_null()) {
      v["fitnessScore"] = Round4(0.5 + 0.01 * v["versionNumber"].get<int>());
    }
  }

  // Whether the projects area holds the project, however it was made.
  bool KnownProject(const std::string& id) {
    // When the projects area has supplied its lookup, an empty name means an unknown project, and
    // projects made by requests are known too. Without the lookup only the three seeded projects
    // exist.
    if (world->projectName) return !world->projectName(id).empty();
    return id == kProjectFastjson || id == kProjectImgresize || id == kProjectKvstore;
  }

  // The project's script `script`, else its default one; null when none.
  json ScriptOf(const std::string& project, const std::string& script) {
    // The lookup of the projects area decides when there is one. The fallback knows only the two
    // seeded default scripts: a script asked for by ID gives null there, as does a project without
    // a default.
    if (world->scriptOf) return world->scriptOf(project, script);
    if (!script.empty()) return json();
    if (project == kProjectFastjson) return {{"id", kScriptFastjsonBench}};
    if (project == kProjectImgresize) return {{"id", kScriptImgresizeBench}};
    return json();
  }

  // The metrics users' scripts measure are the project's metrics too.
  void KnowScriptMetrics() {
    // Runs at every request and adds a metric only when its ID is not in the project's list yet,
    // so repeated calls change nothing. A metric already there is not updated.
    if (!world->allScripts) return;
    for (const json& script : world->allScripts()) {
      for (const json& m : ScriptMetrics(script)) {
        json& known = MetricsOf(Text(m, "projectId"));
        if (!FindByID(known, Text(m, "id"))) known.push_back(m);
      }
    }
  }

  // The worker metrics a run's script measures: a seeded script's are its
  // project's seeded metrics, a user's script's are what it declares.
  json WorkerMetrics(const std::string& project, const std::string& script) {
    // A run without a script measures nothing, so its schema starts with no worker metrics.
    json out = json::array();
    if (script.empty()) return out;
    if (!SeededScript(script)) {
      // Returns the project's stored definitions, not what the script declares, and drops any
      // metric not found there. It therefore counts on KnowScriptMetrics having run, which Tick
      // does before each handler.
      for (const json& m : ScriptMetrics(ScriptOf(project, script))) {
        if (const json* known = FindByID(MetricsOf(project), Text(m, "id"))) out.push_back(*known);
      }
      return out;
    }
    for (const json& m : MetricsOf(project)) {
      // Not the metrics users' scripts brought.
      if (m["metricType"] == "worker" && Text(m, "id").rfind(kScriptMetricPrefix, 0) != 0) {
        out.push_back(m);
      }
    }
    return out;
  }

  // The readings a run's baseline takes: two observations when its schema
  // holds a metric the runner measures, none otherwise.
  int BaselineReadings(const json& run) {
    // Applies the same two conditions as AddReadings, source not "agent" and metric known to the
    // project, so that the coverage shown for a baseline agrees with the readings that get stored.
    // An entry without a source counts as one for the runner.
    for (const json& d : run.value("metricsSchema", json::array())) {
      if (d.value("source", "") != "agent" &&
          FindByID(MetricsOf(Text(run, "projectId")), Text(d, "metricId"))) {
        return 2;
      }
    }
    return 0;
  }

  // Tells the main API that the run ended (a fix in discovery follows it).
  void Ended(const json& run) {
    // Reads the status from the run, so callers set the final status first. Anything but
    // "completed" is reported as not successful.
    if (!world->discoveryRunEnded) return;
    world->discoveryRunEnded(run["id"], run["status"] == "completed",
                             Text(run, "baselineChangesetId"));
  }

  // A run the main API asked for; it is made by CreateRun's rules.
  void StartRequested(const World::RunRequest& r);

  // Locked() takes this mutex around each handler, and the methods of this class count on it being
  // held. It is not recursive, so a method that took it again within a request would block for
  // good.
  std::mutex& mu() { return store_.mu; }
  json& docs() { return store_.docs; }
  json& runs() { return store_.docs["runs"]; }
  json& experiments() { return store_.docs["experiments"]; }
  json& versions() { return store_.docs["versions"]; }

  // One counter serves every kind of identity, so the numbers are unique across kinds but leave
  // gaps within one. The new value is written back before it is used, which makes two calls in a
  // row differ.
  int Next() {
    int n = store_.docs["serial"].get<int>() + 1;
    store_.docs["serial"] = n;
    return n;
  }

  // The pointer leads into the stored array. It stays good while the run is changed, but adding or
  // deleting a run can move the elements, so it must not be kept across either.
  json* Run(const std::string& id) { return FindByID(runs(), id); }

  // The project's metric definitions (an empty list for a project without).
  json& MetricsOf(const std::string& project) {
    // Returns the stored list itself: appending to the result defines a metric for the project. An
    // unknown project gets its entry here, so handlers check KnownProject first when such a
    // project has to be answered 404.
    json& m = store_.docs["metrics"];
    if (!m.contains(project)) m[project] = json::array();
    return m[project];
  }
  json& ValuesOf(const std::string& project) {
    // Like MetricsOf, this is the live list and makes the entry on first use; AddReadings and
    // UserValidations append to it.
    json& v = store_.docs["values"];
    if (!v.contains(project)) v[project] = json::array();
    return v[project];
  }

  // The result is a copy. It is fit for counting and paging and stays stable while versions are
  // added, but changes to it do not reach the store; code that changes a version walks versions()
  // instead.
  json VersionsOf(const std::string& run) {
    json out = json::array();
    for (const json& v : versions()) {
      if (v["discoveryRunId"] == run) out.push_back(v);
    }
    return out;
  }
  // A copy in the order of creation, with the same limits as VersionsOf. NewExperiment takes its
  // length to number the next experiment.
  json ExperimentsOf(const std::string& run) {
    json out = json::array();
    for (const json& e : experiments()) {
      if (e["discoveryRunId"] == run) out.push_back(e);
    }
    return out;
  }

  // The run as the service writes it, with its live counts.
  json View(const json& run) {
    // Counts are added to a copy at each answer and not kept in the stored run, so adding or
    // deleting versions and experiments needs no update of the run. Handlers therefore answer with
    // View(run), not with the run itself.
    json out = run;
    const std::string id = run["id"];
    out["versionCount"] = VersionsOf(id).size();
    out["experimentCount"] = ExperimentsOf(id).size();
    return out;
  }

  // The readings of a group: two observations of the given metrics, whose
  // values move from the metric's base by `gain` (a fraction) in the
  // metric's better direction.
  void AddReadings(const std::string& project, const std::string& group,
                   const std::string& validation, const json& schema, double gain) {
    // For a starting value of 1000 and a gain of 0.06, a metric where lower is better gets 949.4
    // and 930.6, and one where higher is better gets 1070.6 and 1049.4. The one percent up and
    // down gives the pivot a spread from which to compute its interval.
    json& values = ValuesOf(project);
    // Reserves a block of reading numbers. Two more numbers are drawn for the observations, so the
    // next block starts at least 30 higher, which is room for 15 metrics in two observations.
    int serial = Next() * 10;
    for (int k = 0; k < 2; ++k) {
      std::string observation = Id("6652b1", Next());
      for (const json& d : schema) {
        // Agent metrics are judged, not measured, and entries whose metric the project does not
        // define are passed over. A schema with nothing else leaves the group without readings.
        if (d.value("source", "") == "agent") continue;
        const json* metric = FindByID(MetricsOf(project), Text(d, "metricId"));
        if (!metric) continue;
        bool higher = metric->value("higherIsBetter", false);
        double base = StartingReading(Text(*metric, "name"));
        double v = base * (higher ? 1 + gain : 1 - gain) * (k == 0 ? 1.01 : 0.99);
        values.push_back(
            Reading(serial, group, validation, observation, (*metric)["id"], Round4(v), Now()));
      }
    }
  }

  // Stores the validation that measures `sha` for the run with the
  // projects area, which serves validations; `process` is this area's.
  void StoreValidation(const json& run, const std::string& id, const std::string& process,
                       const std::string& sha, bool finished) {
    // Recorded even when the projects area offers no hook. UserValidations passes over the IDs
    // noted here; without the note a validation that the discovery started would come back as a
    // user's and its readings would be stored a second time.
    docs()["ownValidations"][id] = true;
    if (!world->startValidation) return;
    std::string changeset = Text(run, "baselineChangesetId");
    // The seeded fastjson run carries no baselineChangesetId, so its changeset is named here. For
    // other runs an empty value is passed on as it is.
    if (changeset.empty() && run["id"] == kDiscoveryRunFastjson) {
      changeset = kDiscoveryChangesetFastjson;
    }
    // Without a commit the validation is taken to measure the project's starting commit, which is
    // the case for a baseline measured before its commit is recorded.
    world->startValidation(run["projectId"], changeset,
                           sha.empty() ? BaseShaOf(run["projectId"]) : sha, id, process, finished);
  }

  // The validations a user started in the projects area that have passed,
  // by ID, each with its commit, changeset, script and the observation
  // group its readings are recorded in (once, here, where readings live).
  const json& UserValidations(const std::string& project) {
    // The result is the store's own record for the project and grows with each validation that is
    // new to it. Reading a missing member of a JSON object creates it as null, hence the turn into
    // an empty object below.
    json& known = docs()["userValidations"][project];
    if (!known.is_object()) known = json::object();
    // Without the hook what is known so far is returned, which is an empty object unless something
    // was recorded before.
    if (!world->passedValidations) return known;
    // May still be null when no validation of the discovery has been stored, which is why the test
    // below asks for an object before it looks an ID up.
    const json& own = docs()["ownValidations"];
    for (const json& v : world->passedValidations(project)) {
      const std::string id = v["id"];
      // Each validation is taken in once. The record made at the end of the loop body keeps the
      // group ID, so later calls find the same group instead of drawing a new one.
      if (known.contains(id) || (own.is_object() && own.contains(id))) continue;
      std::string group = Id(kGroupPrefix.c_str(), Next());
      json& values = ValuesOf(project);
      int serial = Next() * 10;
      for (int k = 0; k < 2; ++k) {
        std::string observation = Id("6652b1", Next());
        // The validation has one value per metric, and two observations are made of it by moving
        // it one percent up and down: 200 becomes 202 and 198. This gives a user's validation the
        // same shape as the discovery's own groups.
        for (const json& m : v["readings"]) {
          double value = m["value"].get<double>() * (k == 0 ? 1.01 : 0.99);
          values.push_back(
              Reading(serial, group, id, observation, m["metricId"], Round4(value), Now()));
        }
      }
      known[id] = {{"versionSha", v["versionSha"]},
                   {"changesetId", v["changesetId"]},
                   {"scriptId", v["scriptId"]},
                   {"createdAt", v["createdAt"]},
                   {"groupId", group}};
    }
    return known;
  }

  // The changeset a new run measures its baseline in.
  void AttachChangeset(json& run) {
    // A run that already names a baseline changeset keeps it. Without the hook the member stays
    // null, and Advance later makes up commits of its own for the versions.
    if (!world->createChangeset || !run["baselineChangesetId"].is_null()) return;
    auto made =
        world->createChangeset(run["projectId"], "Discovery: " + Text(run, "taskDescription"), {});
    run["baselineChangesetId"] = made.first;
  }

  // The run's agent, in a chat of the main API, starts working on it.
  void StartAgent(json& run) {
    // Without the hook, or when no chat comes back, chatId and agentRunId stay as they were.
    // Advance asks for a chatId before it ends the chat, so a run without a chat completes as
    // well.
    if (!world->startChat) return;
    auto [chat, agentRun] = world->startChat(run["projectId"], "discovery",
                                             "Discovery: " + Text(run, "taskDescription"));
    if (chat.empty()) return;
    run["chatId"] = chat;
    run["agentRunId"] = agentRun;
  }

  // One step of a run that is under way: its baseline, then each version
  // of the stretch made and then measured, then the run completes.
  void Advance(json& run) {
    // Each call makes one step and returns, and the stored documents alone tell which is next. An
    // automatic run of two versions takes seven: running, baseline, version 1 made, version 1
    // measured, version 2 made, version 2 measured, completed. Callers are the read of a run and,
    // in a timed world, Tick.
    const std::string id = run["id"];
    json& progress = docs()["progress"];
    // Start() makes the entry and the end of the stretch removes it, so a run that was never
    // started, or is over, is left untouched, its updatedAt included.
    if (!progress.contains(id)) return;
    const std::string status = run["status"];
    if (status != "created" && status != "running") return;
    run["updatedAt"] = Now();
    if (status == "created") {
      run["status"] = "running";
      run["displayStatus"] = "Measuring the baseline";
      // A baseline the set-up's trial run measured stays as it was measured.
      if (run["baselineGroupId"].is_null()) {
        // Two readings are shown as pending when the schema holds something the runner measures.
        // With agent metrics only none are pending, and both readings show as missing.
        run["baselineCoverage"] = Coverage(0, BaselineReadings(run), 2);
      }
      return;
    }
    const std::string project = run["projectId"];
    if (run["baselineGroupId"].is_null()) {
      std::string group = Id(kGroupPrefix.c_str(), Next());
      std::string validation = Id("6652d1", Next());
      // The baseline is stored with a gain of 0, so its readings lie one percent around each
      // metric's starting value, and the versions' gains are measured from there.
      AddReadings(project, group, validation, run["metricsSchema"], 0);
      StoreValidation(run, validation, "", BaseShaOf(project), true);
      run["baselineGroupId"] = group;
      run["baselineValidationId"] = validation;
      run["baselineVersionSha"] = BaseShaOf(project);
      run["baselineCoverage"] = Coverage(BaselineReadings(run), 0, 2);
      return;
    }
    // The agent of a run made in manual mode proposes experiments and waits
    // for the user to queue some (discovery resume) before it makes any
    // version.
    if (run.value("mode", "") == "manual" && docs()["reviewed"].contains(id)) {
      // Looks at this run's experiments for two things: whether there are any, and whether one is
      // queued or running. A validated experiment does not count as approved, so a later stretch
      // of the run waits again until another one is queued.
      bool proposed = false, approved = false;
      for (const json& e : experiments()) {
        if (e["discoveryRunId"] != id) continue;
        proposed = true;
        approved = approved || e["status"] == "queued" || e["status"] == "running";
      }
      // Proposals are made once, when the run has no experiment at all. None of them is queued, so
      // the same step goes on to put the run on hold.
      if (!proposed) {
        experiments().push_back(NewExperiment(id, "Fewer branches in the hot loop",
                                              "Branch mispredictions dominate the profile.",
                                              "waiting_for_approval", "agent"));
        experiments().push_back(NewExperiment(id, "A lookup table for character classes",
                                              "One load replaces a chain of compares.",
                                              "waiting_for_approval", "agent"));
      }
      if (!approved) {
        // The progress entry stays, so the run goes on from this point once its status is set back
        // to "running"; in the meantime the status check at the top makes reads of it do nothing.
        run["status"] = "awaiting_approval";
        run["displayStatus"] = "Waiting for experiment review";
        return;
      }
    }
    // Taken before anything is added in this step; its size is the number of versions made so far,
    // by the agent or by requests.
    json runVersions = VersionsOf(id);
    // A version that is being made is measured before the next one is begun, and the return at the
    // end of the body limits this to one version per step. Only the lifecycle "generating" is
    // picked up: versions added by a request as "proposed" or "generated" are left alone.
    for (json& v : versions()) {
      if (v["discoveryRunId"] != id || v["lifecycle"] != "generating") continue;
      int n = v["versionNumber"];
      std::string group = Id(kGroupPrefix.c_str(), Next());
      std::string validation = Id("6652d1", Next());
      // Later versions do better: version 3 gets a gain of 0.06, hence readings 6% better than the
      // starting values, a fitness of 0.56 and 13 added lines.
      double gain = 0.02 * n;
      AddReadings(project, group, validation, run["metricsSchema"], gain);
      // The platform keeps a run's versions in its changeset, one above
      // the other.
      std::string changeset = Text(run, "baselineChangesetId");
      std::string sha;
      if (!changeset.empty() && world->addVersion) {
        sha = world->addVersion(project, changeset,
                                Sprintf("Version %d: %s", n, Text(v, "llmRationale")));
      }
      // When the projects area did not take the version, a commit is made up from the version
      // number in eight digits and the base commit from its ninth character on, which keeps its
      // length. The changeset is cleared so that the version does not claim to be in one.
      if (sha.empty()) {
        changeset.clear();
        sha = Sprintf("%08d%s", n, BaseShaOf(project).substr(8));
      }
      StoreValidation(run, validation, "", sha, true);
      // The version ran on the runner: its execution has a log.
      std::string process = UUID("7b", Next());
      // Stored as finished and without a step entry, since the measurement is over by the time
      // anyone can read it. Its log is written in one go for the same reason.
      docs()["processes"].push_back(
          ProcessRecord(process, "discovery_version_execution", "success", 100,
                        {{"step", "done"}, {"repetition", 2}, {"repetitions", 2}}));
      std::string log = "log-" + process;
      docs()["processLogs"][process] = json::array(
          {ProcessLogLine(
               log, 1, Now(), "info",
               "Queued on runner " + (Text(run, "runnerName").empty() ? std::string(kRunnerOnline)
                                                                      : Text(run, "runnerName"))),
           ProcessLogLine(log, 2, Now(), "info", "Benchmark repetition 1 of 2 finished"),
           ProcessLogLine(log, 3, Now(), "info", "Benchmark repetition 2 of 2 finished"),
           ProcessLogLine(log, 4, Now(), "info", "Readings stored in group " + group)});
      v["processId"] = process;
      v["lifecycle"] = "completed";
      v["executionStatus"] = "success";
      v["displayStatus"] = "Scored";
      v["fitnessScore"] = Round4(0.5 + gain);
      v["observationGroupId"] = group;
      v["validationId"] = validation;
      v["versionSha"] = sha;
      // Stays null for a version that no changeset holds, so the pivot does not find it under a
      // changeset.
      if (!changeset.empty()) v["changesetId"] = changeset;
      v["totalAdditions"] = 10 + n;
      v["totalDeletions"] = 4;
      v["filesAdded"] = 0;
      v["filesModified"] = 1;
      v["filesDeleted"] = 0;
      run["displayStatus"] = Sprintf("Version %d measured", n);
      return;
    }
    // The entry is the total number of versions at which the stretch ends, not the number still to
    // make. Versions added by requests count as well and so shorten what the agent makes.
    if (static_cast<int>(runVersions.size()) < progress[id].get<int>()) {
      // May change experiments, either by moving a queued one to running or by adding one, so it
      // is called only when a version is really going to be made.
      std::string experiment = RunningExperiment(run);
      int n = static_cast<int>(runVersions.size()) + 1;
      versions().push_back(NewVersion(id, experiment, n, "generating", "pending", "agent",
                                      "A further step along the running experiment."));
      run["displayStatus"] = Sprintf("Generating version %d", n);
      return;
    }
    // The stretch is over. Experiments that were being worked on are closed; those still queued or
    // waiting for approval keep their status and can be taken up by a later stretch.
    for (json& e : experiments()) {
      if (e["discoveryRunId"] == id && e["status"] == "running") {
        e["status"] = "validated";
        e["conclusion"] = "The versions beat the baseline.";
        e["updatedAt"] = Now();
      }
    }
    run["status"] = "completed";
    run["displayStatus"] = "Completed";
    if (world->endChat && !Text(run, "chatId").empty()) world->endChat(run["chatId"]);
    // Has to come after the status is set, because Ended reports success by comparing the run's
    // status with "completed".
    Ended(run);
    run["nextSteps"] = {{"options", json::array({{{"action", "continue_run"},
                                                  {"prompt", "Keep going along the best idea"},
                                                  {"additionalVersions", 2}}})},
                        {"selected", nullptr}};
    // Takes the run out of the work under way. A further stretch needs Start(), which the continue
    // route calls.
    progress.erase(id);
  }

  // Starts a stretch of work of up to `more` versions.
  void Start(json& run, int more) {
    // Forgets the run's mark and steps. Otherwise the time that passed while it stood still would
    // count, and in a timed world the next request could carry it through many steps at once.
    docs()["clock"].erase(run["id"].get<std::string>());
    int have = static_cast<int>(VersionsOf(run["id"]).size());
    // With 2 versions made and 5 more asked for, the stretch ends at 2 + 3 = 5, and the rest takes
    // another call. With 0 more it ends at the present count, so the run only measures what is
    // being made and then completes.
    docs()["progress"][run["id"].get<std::string>()] = have + std::min(more, kVersionsPerStretch);
  }

  json NewVersion(const std::string& run, const std::string& experiment, int n,
                  const char* lifecycle, const char* execution, const std::string& createdBy,
                  const std::string& rationale) {
    // The same members as a seeded version, with null for what the measurement fills in. The
    // document is returned, not stored: callers pass the number, usually the count of the run's
    // versions plus one, and append the result themselves.
    return {{"id", Id("6651f1", Next())},   {"discoveryRunId", run},
            {"versionNumber", n},           {"lifecycle", lifecycle},
            {"executionStatus", execution}, {"displayStatus", nullptr},
            {"fitnessScore", nullptr},      {"processId", nullptr},
            {"llmRationale", rationale},    {"failureReason", nullptr},
            {"createdBy", createdBy},       {"changesetId", nullptr},
            {"versionSha", nullptr},        {"observationGroupId", nullptr},
            {"validationId", nullptr},      {"sourceVersionId", nullptr},
            {"experimentId", experiment},   {"metricValues", json::object()},
            {"createdAt", Now()},           {"totalAdditions", nullptr},
            {"totalDeletions", nullptr},    {"filesAdded", nullptr},
            {"filesModified", nullptr},     {"filesDeleted", nullptr}};
  }

  json NewExperiment(const std::string& run, const std::string& title,
                     const std::string& hypothesis, const std::string& status,
                     const std::string& createdBy) {
    // Numbers run per run, so the first experiment of each is E1, while the ID comes from the
    // shared counter. The document is only returned; the caller appends it once it has made its
    // own changes.
    int n = static_cast<int>(ExperimentsOf(run).size()) + 1;
    return NewExperimentDoc(Id("6651e1", Next()), run, n, title, hypothesis, status, createdBy,
                            Now());
  }

  // A new process, pending until its first poll; `done` says what its end does.
  std::string NewProcess(const char* type, json done) {
    // The ID goes into four places: the record, the log, the step count and the task for its end.
    // With two repetitions it needs three reads: 33 percent, 66 percent, then success.
    std::string id = UUID("7a", Next());
    docs()["processes"].push_back(ProcessRecord(
        id, type, "pending", 0, {{"step", "queued"}, {"repetition", 0}, {"repetitions", 2}}));
    docs()["processLogs"][id] =
        json::array({ProcessLogLine("log-" + id, 1, Now(), "info", "Queued on runner default")});
    docs()["processSteps"][id] = 0;
    // Read by Finish(): `kind` and the run, group and validation IDs, plus the version's for a
    // version. The cancel route removes the entry, so a cancelled process has no effect on
    // readings.
    docs()["processDone"][id] = std::move(done);
    return id;
  }

  // One step of a process under way: running, halfway, finished.
  void AdvanceProcess(json& p) {
    const std::string id = p["id"];
    json& steps = docs()["processSteps"];
    // Only processes under way have a step entry, so reading a finished or cancelled one changes
    // nothing, neither its status nor its log.
    if (!steps.contains(id)) return;
    int step = steps[id].get<int>() + 1;
    json& logs = docs()["processLogs"][id];
    std::string log = "log-" + id;
    int reps = p["progressDetails"].value("repetitions", 2);
    // One step per repetition and one more for the end. The progress divides by repetitions plus
    // one, so that 100 is reached only with the status "success"; the division is in whole
    // numbers.
    if (step < reps + 1) {
      p["status"] = "running";
      p["progress"] = 100 * step / (reps + 1);
      p["progressDetails"]["step"] = "benchmark";
      p["progressDetails"]["repetition"] = step;
      // Lines are numbered from the length of the log, so that numbering goes on correctly after
      // lines written by the seed or by NewProcess.
      logs.push_back(ProcessLogLine(log, static_cast<int>(logs.size()) + 1, Now(), "info",
                                    Sprintf("Benchmark repetition %d of %d finished", step, reps)));
      steps[id] = step;
      return;
    }
    p["status"] = "success";
    p["progress"] = 100;
    p["progressDetails"]["step"] = "done";
    p["progressDetails"]["repetition"] = reps;
    logs.push_back(
        ProcessLogLine(log, static_cast<int>(logs.size()) + 1, Now(), "info", "Readings stored"));
    // From here on the process counts as over for Tick and for further reads. Finish() then
    // applies the effect of the end, and nothing calls it a second time for this ID.
    steps.erase(id);
    Finish(id);
  }

 private:
  std::string BaseShaOf(const std::string& project) { return StartingCommit(*world, project); }

  // The running experiment of the run, made when there is none.
  std::string RunningExperiment(const json& run) {
    // Three choices in turn: the experiment already running, the first one queued, a new one. A
    // run in manual mode gets this far only with an experiment queued or running, so the made-up
    // one serves runs without any approved by the user.
    const std::string id = run["id"];
    for (const json& e : experiments()) {
      if (e["discoveryRunId"] == id && e["status"] == "running") return e["id"];
    }
    // The first experiment the user queued is the one worked next.
    for (json& e : experiments()) {
      if (e["discoveryRunId"] == id && e["status"] == "queued") {
        e["status"] = "running";
        e["updatedAt"] = Now();
        return e["id"];
      }
    }
    json e = NewExperiment(id, "Less work in the hot loop",
                           "The profile shows most time in the innermost loop of the target "
                           "files; removing work there speeds the benchmark up.",
                           "running", "agent");
    // Stored here, as NewExperiment leaves that to its caller. Without it the version's
    // experimentId would point to nothing and the next version would start yet another experiment.
    experiments().push_back(e);
    return e["id"];
  }

  // What the end of a process does to the run or version it measured.
  void Finish(const std::string& processID) {
    json& all = docs()["processDone"];
    if (!all.contains(processID)) return;
    // A copy, because the entry is erased on the next line. Taking it out before the work is done
    // means that the effect happens at most once.
    json done = all[processID];
    all.erase(processID);
    json* run = Run(Text(done, "runId"));
    // The run may have been deleted while its process went on; the process then ends without
    // storing anything.
    if (!run) return;
    const std::string project = (*run)["projectId"];
    // A baseline is stored with no gain, like the one Advance makes. Its group and validation IDs
    // were written into the run when the process was started, so only the coverage is left to
    // settle.
    if (done["kind"] == "baseline") {
      AddReadings(project, done["groupId"], done["validationId"], (*run)["metricsSchema"], 0);
      (*run)["baselineCoverage"] = Coverage(BaselineReadings(*run), 0, 2);
      return;
    }
    json* v = FindByID(versions(), Text(done, "versionId"));
    // The version may be gone as well. Its group and validation were written when the execution
    // was started; only the status and the readings wait for the end.
    if (!v) return;
    (*v)["executionStatus"] = "success";
    // A version executed by request gets a fixed gain of 3%, whatever its number. When it had a
    // group already, these readings are added to the earlier ones there.
    AddReadings(project, done["groupId"], done["validationId"], (*run)["metricsSchema"], 0.03);
  }

  // Holds the JSON documents together with the mutex that guards them; all that requests change in
  // this area lives in it.
  Store store_;
};

using State = std::shared_ptr<Discovery>;

// ---- the metric pivot

struct CellStats {
  // `value` is the aggregated figure that comparisons use; the others describe the spread. The
  // standard deviation and error stay unset below two readings, which is how Cell knows that it
  // cannot give an interval.
  double value = 0, mean = 0, min = 0, max = 0;
  std::optional<double> sd, se;
  int count = 0;
};

// The baseline readings 1520 and 1480 give a mean of 1500, a standard deviation of 28.28, a
// standard error of 20 and a median of 1500. Without readings everything stays zero and unset.
CellStats StatsOf(std::vector<double> xs, const std::string& aggregator) {
  CellStats s;
  s.count = static_cast<int>(xs.size());
  if (xs.empty()) return s;
  // Sorting a copy of the caller's values; the minimum, maximum, median and percentile below all
  // read by position and depend on it.
  std::sort(xs.begin(), xs.end());
  double sum = 0;
  for (double x : xs) sum += x;
  s.mean = sum / s.count;
  s.min = xs.front();
  s.max = xs.back();
  if (s.count > 1) {
    double sq = 0;
    for (double x : xs) sq += (x - s.mean) * (x - s.mean);
    // Divides by one less than the count, the estimate for a sample, and so needs the check for
    // more than one reading.
    s.sd = std::sqrt(sq / (s.count - 1));
    s.se = *s.sd / std::sqrt(static_cast<double>(s.count));
  }
  size_t n = xs.size();
  if (aggregator == "median") {
    s.value = n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
  } else if (aggregator == "min") {
    s.value = s.min;
  } else if (aggregator == "max") {
    s.value = s.max;
  } else if (aggregator == "p95") {
    // The value at the rank 0.95 * n, rounded up and counted from one: the largest of two
    // readings, the tenth of ten. The list is not empty here, so the rank is at least 1.
    s.value = xs[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
  } else {
    // Covers "mean" and every name not listed above.
    s.value = s.mean;
  }
  return s;
}

json OrNull(const std::optional<double>& v) {
  return v ? json(Round4(*v)) : json(nullptr);
}

// One row of a pivot: the cells of the group's readings per metric, set
// against the baseline's when there is one.
struct PivotRow {
  json row;
  // One entry per cell that was compared with the baseline, unrounded. The lower and upper bounds
  // are averaged into the row's overall verdict.
  std::vector<double> improvements, los, his;
  // Set as soon as one cell is pending or within the noise, and reported with the overall verdict.
  bool provisional = false;
};

json Cell(const json& metric, const std::vector<double>& xs, const std::vector<double>* base,
          const std::vector<std::string>& groups, PivotRow& row) {
  const std::string aggregator = metric.value("aggregator", "mean");
  // The metric's own aggregator decides the value that is compared, while the interval below is
  // always built from the standard errors of the mean.
  CellStats s = StatsOf(xs, aggregator);
  json cell = {
      {"metricId", metric["id"]},
      {"groupIds", groups},
      {"aggregator", aggregator},
      {"value", Round4(s.value)},
      {"mean", Round4(s.mean)},
      {"std", OrNull(s.sd)},
      {"ste", OrNull(s.se)},
      {"min", Round4(s.min)},
      {"max", Round4(s.max)},
      {"count", s.count},
      {"observationCount", s.count},
      {"runnerNames", json::array({kRunnerOnline})},
      {"scriptIds", json::array()},
      {"spreadPct", s.mean != 0 ? json(Round4((s.max - s.min) / s.mean * 100)) : json(nullptr)},
      {"improvementPct", nullptr},
      {"improvementCiLo", nullptr},
      {"improvementCiHi", nullptr},
      {"verdict", nullptr},
      {"recommendedReadings", nullptr},
      {"recommendedReadingsReason", nullptr},
      {"referenceReadings", nullptr}};
  // A null `base` means that there is nothing to compare with, as for the baseline's own row; its
  // verdict members stay null. That differs from an empty list of readings, which ends as
  // "pending" below.
  if (!base) return cell;
  CellStats b = StatsOf(*base, aggregator);
  cell["referenceReadings"] = b.count;
  // No percentage can be taken of a zero baseline, and without a standard error on both sides
  // there is no interval. Such a cell adds nothing to the row's bounds but makes the row
  // provisional.
  if (b.value == 0 || !s.se || !b.se) {
    cell["verdict"] = "pending";
    cell["recommendedReadingsReason"] = "no_data";
    row.provisional = true;
    return cell;
  }
  bool higher = metric.value("higherIsBetter", false);
  // Positive always means better. For seeded version 2 the median 1380 against 1500 gives 8%.
  // Standard errors of 10 and 20 combine to 22.36, or 1.49% of the baseline, and 1.96 times that
  // puts the interval at about 5.08 to 10.92, so the verdict is "better".
  double pct = (higher ? s.value - b.value : b.value - s.value) / b.value * 100;
  double se = std::sqrt(*s.se * *s.se + *b.se * *b.se) / b.value * 100;
  double lo = pct - 1.96 * se, hi = pct + 1.96 * se;
  cell["improvementPct"] = Round4(pct);
  cell["improvementCiLo"] = Round4(lo);
  cell["improvementCiHi"] = Round4(hi);
  // Settled only when the whole interval lies on one side of zero; an interval that touches zero
  // counts as noise.
  if (lo > 0 || hi < 0) {
    cell["verdict"] = lo > 0 ? "better" : "worse";
    cell["recommendedReadingsReason"] = "settled";
  } else {
    // Readings per side that would bring the interval clear of zero.
    double need =
        2 * std::pow(1.96 * se * std::sqrt(s.count / 2.0) / std::max(std::abs(pct), 0.5), 2);
    // Seeded version 5 has a median of 1475, so 1.67% better, within an interval of about -2.52 to
    // 5.85. The formula gives 12.6, so 13 readings are recommended. Treating gains below 0.5% as
    // 0.5% keeps the division bounded, and the max asks for at least one reading more than there
    // is.
    cell["verdict"] = "noise";
    cell["recommendedReadings"] = std::max(s.count + 1, static_cast<int>(std::ceil(need)));
    row.provisional = true;
  }
  row.improvements.push_back(pct);
  row.los.push_back(lo);
  row.his.push_back(hi);
  return cell;
}

double MeanOf(const std::vector<double>& xs) {
  double sum = 0;
  for (double x : xs) sum += x;
  // Guards against dividing by zero; an empty list gives 0.
  return xs.empty() ? 0 : sum / static_cast<double>(xs.size());
}

// Answers GET .../metric/pivot for a discovery run or the versions of changesets.
Answer Pivot(Discovery& st, const LoggedRequest& r, const std::string& project) {
  const json& defs = st.MetricsOf(project);
  // A reference to the project's list. UserValidations below may append to that same list, and the
  // loops over the readings come after it, so they see what was added.
  const json& values = st.ValuesOf(project);
  std::vector<std::string> metricIDs = ParamValues(r, "metricId");
  std::vector<std::string> changesetIDs = ParamValues(r, "changesetId");
  std::set<std::string> wantedMetrics(metricIDs.begin(), metricIDs.end());
  std::set<std::string> changesets(changesetIDs.begin(), changesetIDs.end());

  // The rows' groups: (sha, groups, version or null).
  struct Source {
    std::string sha;
    std::vector<std::string> groups;
    std::string changeset;
    // Points into the stored versions, or is null for the baseline and for commits that only users
    // measured. It stays valid because nothing in this function adds or removes versions.
    const json* version = nullptr;
    bool baseline = false;
    std::string createdAt;
  };
  // A discovery version's own readings.
  auto ofVersion = [](const json& v) {
    return Source{Text(v, "versionSha"),
                  {Text(v, "observationGroupId")},
                  Text(v, "changesetId"),
                  &v,
                  false,
                  ""};
  };
  std::vector<Source> sources;
  std::string baselineSha;
  std::vector<std::string> baselineGroups;
  const std::string runID = r.Param("discoveryRunId");
  if (!runID.empty()) {
    json* run = st.Run(runID);
    // A run of another project is answered like an unknown one.
    if (!run || (*run)["projectId"] != project) return NotFound("Discovery run not found");
    std::string baselineGroup = Text(*run, "baselineGroupId");
    baselineSha = Text(*run, "baselineVersionSha");
    // Without a measured baseline there is no baseline row, and the versions' cells are shown
    // without improvements or verdicts.
    if (!baselineGroup.empty()) {
      baselineGroups = {baselineGroup};
      sources.push_back({baselineSha, baselineGroups, "", nullptr, true, ""});
    }
    for (const json& v : st.versions()) {
      // Versions not measured yet have no group and get no row.
      if (v["discoveryRunId"] == runID && !Text(v, "observationGroupId").empty()) {
        sources.push_back(ofVersion(v));
      }
    }
  } else {
    baselineSha = r.Param("baselineVersionSha");
    const std::string script = r.Param("scriptId");
    for (const json& run : st.runs()) {
      // The baseline of a discovery run can serve a changeset's comparison when it measured the
      // same commit. The first such run is enough; its group joins those of users' validations
      // below.
      if (run["projectId"] == project && !baselineSha.empty() &&
          Text(run, "baselineVersionSha") == baselineSha && !Text(run, "baselineGroupId").empty()) {
        baselineGroups.push_back(Text(run, "baselineGroupId"));
        break;
      }
    }
    // What users measured with validations: the baseline's commit wherever
    // it was measured, the changesets' versions in theirs.
    std::vector<Source> measured;
    for (const auto& [id, v] : st.UserValidations(project).items()) {
      // The script filter applies to users' validations only; the readings of discovery runs are
      // taken whatever script they used.
      if (!script.empty() && Text(v, "scriptId") != script) continue;
      const std::string sha = Text(v, "versionSha"), group = Text(v, "groupId");
      // This test comes before the one for the changeset, so measurements of the baseline commit
      // count wherever they were made. They feed the baseline and never become a row of their own.
      if (!baselineSha.empty() && sha == baselineSha) {
        baselineGroups.push_back(group);
        continue;
      }
      if (!changesets.count(Text(v, "changesetId"))) continue;
      // One row per commit: several validations of it are pooled, which gives its cells more
      // readings and narrower intervals.
      auto row = std::find_if(measured.begin(), measured.end(),
                              [&](const Source& m) { return m.sha == sha; });
      if (row == measured.end()) {
        measured.push_back({sha, {}, Text(v, "changesetId"), nullptr, false, Text(v, "createdAt")});
        row = measured.end() - 1;
      }
      row->groups.push_back(group);
      // The row counts as measured when its first validation was made. The stamps are compared as
      // text, which orders them in time as long as they are written in the same form.
      row->createdAt = std::min(row->createdAt, Text(v, "createdAt"));
    }
    if (!baselineGroups.empty())
      sources.push_back({baselineSha, baselineGroups, "", nullptr, true, ""});
    for (const json& v : st.versions()) {
      if (changesets.count(Text(v, "changesetId")) && !Text(v, "observationGroupId").empty()) {
        sources.push_back(ofVersion(v));
      }
    }
    // In the order they were measured in, after the discovery's versions
    // (whose own rows take the readings of their commits).
    std::stable_sort(measured.begin(), measured.end(),
                     [](const Source& a, const Source& b) { return a.createdAt < b.createdAt; });
    for (Source& m : measured) {
      // A commit that is also a discovery version adds its groups to that version's row, which
      // keeps its version number and score. The baseline row is left out of the search so that no
      // other readings are mixed into it.
      auto row = std::find_if(sources.begin(), sources.end(),
                              [&](const Source& s) { return !s.baseline && s.sha == m.sha; });
      if (row == sources.end()) {
        sources.push_back(std::move(m));
      } else {
        row->groups.insert(row->groups.end(), m.groups.begin(), m.groups.end());
      }
    }
  }

  // Columns: the metrics with readings in any row.
  std::set<std::string> groups;
  // All groups that any row uses, the baseline's included, so a metric measured only in the
  // baseline still gets a column.
  for (const Source& s : sources) groups.insert(s.groups.begin(), s.groups.end());
  json columns = json::array();
  std::vector<const json*> metrics;
  for (const json& m : defs) {
    const std::string id = m["id"];
    // No metricId in the query means every metric.
    if (!wantedMetrics.empty() && !wantedMetrics.count(id)) continue;
    bool measured = false;
    for (const json& v : values) {
      if (v["metricId"] == id && groups.count(v["observation"]["groupId"])) measured = true;
    }
    // Metrics without a reading in these groups would give a column of empty cells. Agent metrics
    // usually drop out here, as AddReadings stores none for them.
    if (!measured) continue;
    // Filled in step with `columns`, so the cells of each row come in the order of the columns.
    // The pointers lead into the project's definitions, which do not change during the call.
    metrics.push_back(&m);
    columns.push_back({{"metricId", id},
                       {"name", m["name"]},
                       {"metricType", m["metricType"]},
                       {"displayName", m["displayName"]},
                       {"unit", m["unit"]},
                       {"aggregator", m["aggregator"]},
                       {"higherIsBetter", m["higherIsBetter"]},
                       {"decimalPlaces", m["decimalPlaces"]}});
  }
  // Pools the values of one metric over several groups, in the order they were stored; StatsOf
  // sorts them where order matters.
  auto readings = [&](const std::vector<std::string>& of, const std::string& metric) {
    std::vector<double> xs;
    for (const json& v : values) {
      if (v["metricId"] == metric &&
          std::find(of.begin(), of.end(), v["observation"]["groupId"]) != of.end()) {
        xs.push_back(v["value"].get<double>());
      }
    }
    return xs;
  };

  json rows = json::array();
  for (const Source& s : sources) {
    PivotRow row;
    json cells = json::array();
    for (const json* m : metrics) {
      std::vector<double> base;
      if (!baselineGroups.empty()) base = readings(baselineGroups, (*m)["id"]);
      // The baseline is not set against itself. With no baseline groups at all the cells get a
      // null base, so they show their figures without a verdict.
      const bool against = !s.baseline && !baselineGroups.empty();
      cells.push_back(
          Cell(*m, readings(s.groups, (*m)["id"]), against ? &base : nullptr, s.groups, row));
    }
    json out = {{"changesetId", s.changeset.empty() ? json(nullptr) : json(s.changeset)},
                {"versionSha", s.sha.empty() ? json(nullptr) : json(s.sha)},
                {"versionNumber", s.version ? (*s.version)["versionNumber"] : json(nullptr)},
                {"fitnessScore", s.version ? (*s.version)["fitnessScore"] : json(nullptr)},
                {"runnerNames", json::array({kRunnerOnline})},
                {"groupIds", s.groups},
                {"createdAt", s.version              ? (*s.version)["createdAt"]
                              : !s.createdAt.empty() ? json(s.createdAt)
                                                     : json("2024-08-05T09:12:00Z")},
                {"isBaseline", s.baseline},
                {"cells", cells},
                {"overallVerdict", nullptr}};
    // Averages the cells' bounds with equal weight per metric. For seeded version 2, parse time
    // gives 5.08 to 10.92 and throughput 6.16 to 10.90, so the row shows about 5.62 to 10.91 and
    // "better". Rows without a compared cell keep a null verdict.
    if (!row.improvements.empty()) {
      double lo = MeanOf(row.los), hi = MeanOf(row.his);
      const char* verdict = lo > 0 ? "better" : hi < 0 ? "worse" : "noise";
      out["overallVerdict"] = {{"ciLo", Round4(lo)},
                               {"ciHi", Round4(hi)},
                               {"verdict", verdict},
                               {"provisional", row.provisional}};
    }
    rows.push_back(out);
  }
  json baseline = nullptr;
  // A baseline that was named but never measured is still reported, with its commit and an empty
  // list of groups.
  if (!baselineSha.empty() || !baselineGroups.empty()) {
    baseline = {{"changesetId", nullptr},
                {"versionSha", baselineSha.empty() ? json(nullptr) : json(baselineSha)},
                {"groupIds", baselineGroups}};
  }
  return JSONAnswer(
      200,
      {{"metrics", columns}, {"rowsBy", "versionSha"}, {"rows", rows}, {"baseline", baseline}});
}

// ---- routes

using Handler = std::function<Answer(Discovery&, const LoggedRequest&, const Params&)>;

// A route that runs under the store's lock.
Route Locked(const State& st, Handler h) {
  return [st, h = std::move(h)](const LoggedRequest& r, const Params& p) {
    // The lock covers Tick and the whole handler, so the pointers and references handlers take
    // into the store stay good until the answer is built. The hooks of the world run under it too,
    // so they must not call these routes on the same thread.
    std::lock_guard<std::mutex> lock(st->mu());
    // Before the handler, so that it sees runs, processes and scores as far as the time that has
    // passed has brought them.
    st->Tick();
    return h(*st, r, p);
  };
}

// The 422 answer when `value` (at `loc`) is none of `allowed`; nothing when it is.
std::optional<Answer> CheckEnum(const json& loc, const json& value,
                                const std::vector<std::string>& allowed) {
  // A value that is no string is refused like an unknown one, and the answer repeats it as
  // `input`.
  if (value.is_string() &&
      std::find(allowed.begin(), allowed.end(), value.get<std::string>()) != allowed.end()) {
    return std::nullopt;
  }
  std::vector<std::string> quoted;
  for (const std::string& a : allowed) quoted.push_back("'" + a + "'");
  std::string list;
  for (size_t i = 0; i < quoted.size(); ++i) {
    // Joins the values with commas and an "or" before the last: 'agent', 'worker' or 'both'.
    if (i > 0) list += i + 1 == quoted.size() ? " or " : ", ";
    list += quoted[i];
  }
  return Invalid(loc, "Input should be " + list, "enum", value);
}

// The order of these lists is the order in which the refusal names the values.
const std::vector<std::string> kRunStatuses = {
    "setup", "created", "running", "awaiting_approval", "completed", "failed", "cancelled"};
const std::vector<std::string> kSetupSteps = {"goal",   "preferences", "runner",
                                              "script", "objective",   "confirm"};
const std::vector<std::string> kLogLevels = {"trace", "debug", "info",     "warn",
                                             "error", "fatal", "critical", "unknown"};

// The task of a create request: plain text, or the text parts of a list.
std::string TaskText(const json& task) {
  // Parts are joined without a separator, and entries that are no objects are passed over. Null or
  // any other type gives an empty task, which the route that completes a set-up refuses.
  if (task.is_string()) return task.get<std::string>();
  std::string out;
  if (task.is_array()) {
    for (const json& part : task) {
      if (part.is_object()) out += Text(part, "text");
    }
  }
  return out;
}

// The schema a run starts from: the worker metrics its script measures,
// and the project's agent metrics when the run uses them.
json DefaultSchema(Discovery& st, const std::string& project, const std::string& script,
                   bool agentMetrics) {
  json schema = json::array();
  // A copy, so the agent metrics can be appended without touching the project's definitions.
  // Worker metrics stay in front, which the choice of importance below depends on.
  json metrics = st.WorkerMetrics(project, script);
  if (agentMetrics) {
    for (const json& m : st.MetricsOf(project)) {
      if (m["metricType"] == "agent") metrics.push_back(m);
    }
  }
  for (const json& m : metrics) {
    const bool agent = m["metricType"] == "agent";
    // The first worker metric is "high", as the schema is still empty then, further ones "medium"
    // and agent metrics "low". With the seeded fastjson script and no added metrics that is
    // parse_time high, throughput and peak_rss medium, code_clarity low.
    const char* importance = agent ? "low" : schema.empty() ? "high" : "medium";
    schema.push_back(Descriptor(m["id"], agent ? "agent" : "worker", importance,
                                Text(m, "description").c_str(), nullptr, m["higherIsBetter"]));
  }
  return schema;
}

void Copy(json& to, const json& from, std::initializer_list<const char*> keys) {
  // Members that are absent leave the target as it is, while a member sent as null overwrites it
  // with null. Members not in `keys` are ignored without an answer, so the list is what a request
  // may change. The values are not checked here.
  for (const char* k : keys) {
    if (from.contains(k)) to[k] = from[k];
  }
}

// A new run `id` on the project as a create request's body asks for it.
json& MakeRun(Discovery& st, const std::string& id, const std::string& project, const json& body) {
  // A run in set-up is stored but neither given an agent nor started; the route that completes the
  // set-up does both later.
  const bool setup = body.value("setup", false);
  const std::string now = Now();
  json script = st.ScriptOf(project, "");
  // The text passed through c_str() belongs to temporaries that live until the end of this
  // statement, long enough because Run copies it into the document.
  json run =
      Run(id.c_str(), project.c_str(), setup ? "setup" : "created", setup ? "Setting up" : "Queued",
          setup ? "goal" : "confirm", TaskText(body.value("taskDescription", json(""))).c_str(),
          json::array(), body.value("numVersions", 10),
          script.is_object() ? Text(script, "id").c_str() : nullptr, kRunnerOnline,
          Text(body, "mode").empty() ? "automatic" : Text(body, "mode").c_str(), now.c_str());
  // After the defaults, so the request wins. The schema below depends on the scriptId and
  // useLlmMetrics copied here and must be computed afterwards.
  Copy(run, body,
       {"targetFiles", "executionMode", "modelId", "runnerName", "scriptId", "evaluationMode",
        "evaluationRepetitions", "stabilityTargetPct", "maxRepetitions", "reviewModels",
        "useLlmMetrics", "sourceChangesetId", "sourceChangesetSha", "setupStep"});
  if (run["runnerName"].is_string()) run["runnerUserId"] = kUserID;
  run["metricsSchema"] =
      DefaultSchema(st, project, Text(run, "scriptId"), run.value("useLlmMetrics", true));
  st.AttachChangeset(run);
  // Writes the chat and agent run into `run`, so it has to happen before the run is copied into
  // the store below.
  if (!setup) st.StartAgent(run);
  // This entry, not the mode alone, makes Advance wait for approval. Runs whose mode is changed to
  // manual by a later request are not in it and go on without waiting.
  if (run.value("mode", "") == "manual") st.docs()["reviewed"][id] = true;
  st.runs().push_back(run);
  // The stored run is a copy, so from here on only this reference may be changed. It is valid
  // until the next run is added or deleted.
  json& stored = st.runs().back();
  if (!setup) st.Start(stored, stored["numVersions"]);
  return stored;
}

void Discovery::StartRequested(const World::RunRequest& r) {
  // A request whose ID already has a run is ignored, as is one for a project that is not known.
  // The ID is chosen by the asker, unlike in CreateRun.
  if (Run(r.id) || !KnownProject(r.project)) return;
  // With no mode in the body the run is automatic, so it needs no approval, and its two versions
  // fit into one stretch.
  MakeRun(*this, r.id, r.project, {{"taskDescription", r.task}, {"numVersions", 2}});
}

Answer CreateRun(Discovery& st, const LoggedRequest& r) {
  json body = BodyJSON(r);
  // All checks come before MakeRun, which creates a changeset and starts an agent in other areas;
  // a refused request leaves no trace there.
  if (auto bad = RequireBody(body, {"projectId"})) return *bad;
  const std::string project = Text(body, "projectId");
  if (!st.KnownProject(project)) return NotFound("Project not found");
  if (body.contains("setupStep") && !body["setupStep"].is_null()) {
    if (auto bad = CheckEnum({"body", "setupStep"}, body["setupStep"], kSetupSteps)) return *bad;
  }
  json& stored = MakeRun(st, Id("6651d1", st.Next()), project, body);
  return JSONAnswer(200, st.View(stored));
}

Answer UpdateRun(Discovery& st, json& run, const json& body) {
  if (!body.is_object()) return Missing("body", "");
  // Both values are checked before anything is copied, so a refused request changes nothing in the
  // run.
  if (body.contains("status")) {
    if (auto bad = CheckEnum({"body", "status"}, body["status"], kRunStatuses)) return *bad;
  }
  if (body.contains("setupStep") && !body["setupStep"].is_null()) {
    if (auto bad = CheckEnum({"body", "setupStep"}, body["setupStep"], kSetupSteps)) return *bad;
  }
  // Remembered before the copy overwrites it: the effects below belong to the change of status,
  // and a request that repeats the present status has none of them.
  const std::string before = run["status"];
  Copy(run, body,
       {"status",
        "agentRunId",
        "chatId",
        "runnerName",
        "runnerUserId",
        "compileCommand",
        "unitTestCommand",
        "benchmarkCommand",
        "scriptId",
        "evaluationMode",
        "evaluationRepetitions",
        "stabilityTargetPct",
        "maxRepetitions",
        "runningContext",
        "taskDescription",
        "setupStep",
        "modelId",
        "numVersions",
        "mode",
        "reviewModels",
        "useLlmMetrics",
        "executionMode",
        "baselineValidationId",
        "nextSteps",
        "failureReason"});
  const std::string after = run["status"];
  if (after != before) {
    const std::string id = run["id"];
    // Ends the work in progress. Versions still being made stay as they are, and the main API is
    // told about the end just as when a run completes by itself.
    if (after == "cancelled" || after == "failed" || after == "completed") {
      st.docs()["progress"].erase(id);
      run["displayStatus"] = after == "cancelled" ? "Cancelled"
                             : after == "failed"  ? "Failed"
                                                  : "Completed";
      st.Ended(run);
    } else if (after == "running" && (before == "cancelled" || before == "failed")) {
      // A resume picks the work up where it stopped.
      run["resumeRequested"] = true;
      run["displayStatus"] = "Resuming";
      // With 10 versions planned and 4 made, 6 are left, and Start() limits the stretch to 3, so
      // it ends at 7. At least one version is asked for, even when the plan was already fulfilled.
      int left = run["numVersions"].get<int>() - static_cast<int>(st.VersionsOf(id).size());
      st.Start(run, std::max(left, 1));
    }
  }
  run["updatedAt"] = Now();
  return JSONAnswer(200, st.View(run));
}

using RunHandler = std::function<Answer(Discovery&, json*, const LoggedRequest&, const Params&)>;

// A route on one run ("{run_id}"); unknown runs are answered 404.
void OnRun(Router& strell, const State& st, const char* method, const std::string& pattern,
           RunHandler h) {
  strell.On(method, pattern,
            Locked(st, [h = std::move(h)](Discovery& d, const LoggedRequest& r, const Params& p) {
              // The handler gets a pointer into the store that is never null, so it need not check
              // it. It must not use it after adding or deleting a run.
              json* run = d.Run(p["run_id"]);
              if (!run) return NotFound("Discovery run not found");
              return h(d, run, r, p);
            }));
}

// The answer of a change to a run.
Answer Changed(Discovery& d, json& run) {
  run["updatedAt"] = Now();
  return JSONAnswer(200, d.View(run));
}

void InstallRuns(Router& strell, const State& st) {
  const std::string runs = "/api/code/discovery/runs";
  strell.On("POST", runs, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params&) {
              return CreateRun(d, r);
            }));
  strell.On("GET", runs, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params&) {
              // Asks whether the parameter is there at all; one given with an empty value passes
              // and simply matches no project by that name.
              if (ParamValues(r, "projectId").empty()) return Missing("query", "projectId");
              const std::string project = r.Param("projectId"), status = r.Param("status"),
                                search = r.Param("search");
              json all = json::array();
              // Newest first.
              for (auto it = d.runs().rbegin(); it != d.runs().rend(); ++it) {
                if ((*it)["projectId"] != project) continue;
                if (!status.empty() && (*it)["status"] != status) continue;
                // The search looks only in the task's text and ignores case. All filters apply
                // together.
                if (!search.empty() && !ContainsFold(Text(*it, "taskDescription"), search))
                  continue;
                all.push_back(d.View(*it));
              }
              return JSONAnswer(200, Paged(all, r));
            }));
  const std::string one = runs + "/{run_id}";
  // Each read of a run under way moves it one step on.
  OnRun(strell, st, "GET", one, [](Discovery& d, json* run, const LoggedRequest&, const Params&) {
    // The step is made before the view is taken, so the first read of a queued run already shows
    // it running. This is on top of the steps Tick makes in a timed world.
    d.Advance(*run);
    return JSONAnswer(200, d.View(*run));
  });
  OnRun(strell, st, "PATCH", one,
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          return UpdateRun(d, *run, BodyJSON(r));
        });
  strell.On("DELETE", one, Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              const std::string id = p["run_id"];
              if (!d.Run(id)) return NotFound("Discovery run not found");
              // One test serves all three lists: runs match by their own ID, experiments and
              // versions by discoveryRunId. What does not match is moved to a new array. Readings,
              // processes and validations of the run stay in the store.
              auto drop = [&](json& list) {
                json kept = json::array();
                for (json& doc : list) {
                  if (doc.value("discoveryRunId", "") != id && doc.value("id", "") != id) {
                    kept.push_back(std::move(doc));
                  }
                }
                list = std::move(kept);
              };
              drop(d.runs());
              drop(d.experiments());
              drop(d.versions());
              // Without this the entry would remain for an ID that no longer exists.
              d.docs()["progress"].erase(id);
              return JSONAnswer(200, {{"message", "Discovery run deleted"}});
            }));
  OnRun(strell, st, "POST", one + "/continue",
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = RequireBody(body, {"additionalVersions"})) return *bad;
          const std::string status = (*run)["status"];
          // Only runs that have ended can be continued. One in set-up has its own route to start
          // it, and one under way or waiting has a stretch in progress that a new start would
          // replace.
          if (status == "setup") return Detail(409, "Discovery run has not finished its set-up");
          if (status == "created" || status == "running" || status == "awaiting_approval") {
            return Detail(409, "Discovery run is still running");
          }
          int more = body["additionalVersions"].get<int>();
          // None more lets the versions in flight finish; a run without
          // versions needs at least one.
          if (more < 0 || (more == 0 && d.VersionsOf((*run)["id"]).empty())) {
            return Invalid({"body", "additionalVersions"},
                           more < 0 ? "Input should be greater than or equal to 0"
                                    : "A run without versions needs at least one more",
                           "greater_than_equal", body["additionalVersions"]);
          }
          (*run)["numVersions"] = (*run)["numVersions"].get<int>() + more;
          (*run)["status"] = "running";
          (*run)["displayStatus"] = "Continuing";
          (*run)["nextSteps"] = nullptr;
          (*run)["updatedAt"] = Now();
          // numVersions grows by all that was asked for, but one stretch makes at most three
          // versions; for more the run has to be continued again after it completes.
          d.Start(*run, more);
          return JSONAnswer(200, d.View(*run));
        });
  OnRun(strell, st, "POST", one + "/setup/complete",
        [](Discovery& d, json* run, const LoggedRequest&, const Params&) {
          if ((*run)["status"] != "setup") return Detail(409, "Discovery run is not in set-up");
          // The task may be left out when the run is created, so it is required here at the
          // latest, before an agent is given it.
          if (Text(*run, "taskDescription").empty()) {
            return Detail(400, "Describe the task before completing the set-up");
          }
          (*run)["status"] = "created";
          (*run)["setupStep"] = "confirm";
          (*run)["displayStatus"] = "Queued";
          // A runner chosen in the set-up is kept; otherwise the online one is taken, together
          // with its user.
          if ((*run)["runnerName"].is_null()) {
            (*run)["runnerName"] = kRunnerOnline;
            (*run)["runnerUserId"] = kUserID;
          }
          (*run)["updatedAt"] = Now();
          // These two calls are what MakeRun left out for a run in set-up. From now on the run
          // moves like one created without it.
          d.StartAgent(*run);
          d.Start(*run, (*run)["numVersions"]);
          return JSONAnswer(200, d.View(*run));
        });
  OnRun(strell, st, "POST", one + "/metrics-schema/propose",
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = RequireBody(body, {"prompt"})) return *bad;
          const std::string prompt = Text(body, "prompt");
          const std::string project = (*run)["projectId"];
          json& defs = d.MetricsOf(project);
          std::string id = Id("6652e1", d.Next());
          // Named after its place in the project's list: with four metrics defined the new one is
          // proposed_metric_5. The size is taken before the metric is appended.
          std::string name = Sprintf("proposed_metric_%d", static_cast<int>(defs.size()) + 1);
          json metric = Metric(id, project.c_str(), name.c_str(), name.c_str(), "agent", nullptr,
                               true, "mean", 1, prompt.c_str());
          // The display name is the beginning of the prompt, at most 40 bytes; the whole prompt is
          // kept as the description.
          metric["displayName"] = prompt.substr(0, 40);
          // The metric becomes part of the project and not only of this run's schema, so later
          // runs that use agent metrics start with it too.
          defs.push_back(metric);
          (*run)["metricsSchema"].push_back(
              Descriptor(id, "agent", "medium", prompt.c_str(), nullptr, true));
          return Changed(d, *run);
        });
  OnRun(strell, st, "POST", one + "/metrics-schema/regenerate",
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (!body.is_object()) return Missing("body", "");
          // Without a source the agent writes the schema. The result replaces the present schema
          // as a whole, proposed metrics in it included, although those of the project come back
          // with the agent metrics.
          json source = body.value("source", json("agent"));
          if (auto bad = CheckEnum({"body", "source"}, source, {"agent", "worker", "both"})) {
            return *bad;
          }
          // The agent's schema holds the agent metrics too; the worker's only its own.
          (*run)["metricsSchema"] =
              DefaultSchema(d, (*run)["projectId"], Text(*run, "scriptId"), source != "worker");
          return Changed(d, *run);
        });
  OnRun(strell, st, "PATCH", one + "/metrics-schema",
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = RequireBody(body, {"metricsSchema"})) return *bad;
          if (!body["metricsSchema"].is_array()) {
            return Invalid({"body", "metricsSchema"}, "Input should be a valid list", "list_type",
                           body["metricsSchema"]);
          }
          // Every entry is checked before the schema is replaced. The path in the answer holds the
          // index, such as ["body", "metricsSchema", 1, "source"]. These two members are the ones
          // AddReadings and BaselineReadings go by.
          for (size_t i = 0; i < body["metricsSchema"].size(); ++i) {
            for (const char* key : {"metricId", "source"}) {
              if (!body["metricsSchema"][i].contains(key)) {
                return Invalid({"body", "metricsSchema", i, key}, "Field required", "missing",
                               body["metricsSchema"][i]);
              }
            }
          }
          (*run)["metricsSchema"] = body["metricsSchema"];
          return Changed(d, *run);
        });
  OnRun(strell, st, "POST", one + "/next-steps/select",
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = RequireBody(body, {"selected"})) return *bad;
          json& steps = (*run)["nextSteps"];
          // Null before the run has completed and again after it was continued, when the earlier
          // offers no longer apply.
          if (steps.is_null()) return Detail(409, "Discovery run offers no next steps");
          // Anything but a whole number becomes -1 and is refused by the range check below, along
          // with indexes past the end.
          int selected = body["selected"].is_number_integer() ? body["selected"].get<int>() : -1;
          if (selected < 0 || selected >= static_cast<int>(steps["options"].size())) {
            return Detail(400, "No such next step");
          }
          // Only records the choice; carrying it out is left to further requests.
          steps["selected"] = selected;
          return Changed(d, *run);
        });
  OnRun(strell, st, "POST", one + "/baseline",
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = RequireBody(body, {"metricsSchema"})) return *bad;
          // The member is required, but an empty list or another type leaves the run's schema as
          // it is.
          if (body["metricsSchema"].is_array() && !body["metricsSchema"].empty()) {
            (*run)["metricsSchema"] = body["metricsSchema"];
          }
          const std::string group = Text(body, "observationGroupId");
          if (!group.empty()) {
            // A set, because one observation has a reading for each metric: the seeded baseline
            // group holds four values but two observations, and the coverage counts the two.
            std::set<std::string> observations;
            for (const json& v : d.ValuesOf((*run)["projectId"])) {
              if (v["observation"]["groupId"] == group) observations.insert(v["observationId"]);
            }
            (*run)["baselineGroupId"] = group;
            (*run)["baselineCoverage"] = Coverage(static_cast<int>(observations.size()), 0,
                                                  (*run).value("evaluationRepetitions", 2));
          }
          // Taken as sent, so a null clears the member, and the baseline's commit and changeset
          // need not belong together as far as this route is concerned.
          if (body.contains("changesetId")) (*run)["baselineChangesetId"] = body["changesetId"];
          if (body.contains("versionSha")) (*run)["baselineVersionSha"] = body["versionSha"];
          return Changed(d, *run);
        });
  OnRun(strell, st, "POST", one + "/baseline/execute",
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (!body.is_object()) return Missing("body", "");
          const bool fresh = body.value("fresh", false), topUp = body.value("topUp", false);
          // Before the answer is prepared, so the new settings are kept even when nothing has to
          // be measured.
          Copy(*run, body, {"evaluationMode", "evaluationRepetitions", "maxRepetitions"});
          const json& coverage = (*run)["baselineCoverage"];
          const bool covered = coverage.is_object() && coverage.value("covered", false);
          // Holds the state before any change and is complete as the answer for a baseline that
          // need not be measured; the members that change are replaced at the end.
          json answer = {{"runId", (*run)["id"]},
                         {"dispatched", false},
                         {"processId", nullptr},
                         {"validationId", (*run)["baselineValidationId"]},
                         {"observationGroupId", (*run)["baselineGroupId"]},
                         {"baselineCoverage", coverage}};
          // A covered baseline is measured again only when asked to.
          if (covered && !fresh && !topUp) return JSONAnswer(200, answer);
          std::string group = Text(*run, "baselineGroupId");
          // A fresh measurement gets a group of its own so that old readings do not mix with the
          // new ones. Otherwise the present group is kept and the new readings are added to it.
          if (group.empty() || fresh) group = Id(kGroupPrefix.c_str(), d.Next());
          std::string validation = Id("6652d1", d.Next());
          std::string process = d.NewProcess("discovery_baseline", {{"kind", "baseline"},
                                                                    {"runId", (*run)["id"]},
                                                                    {"groupId", group},
                                                                    {"validationId", validation}});
          // Stored as unfinished, with the process that measures it. The readings themselves are
          // added by Finish() when that process ends.
          d.StoreValidation(*run, validation, process, Text(*run, "baselineVersionSha"), false);
          // Read before the coverage is replaced below, as `coverage` refers to that same member.
          // Topping up two readings shows two present and two pending; any other case starts from
          // zero.
          int readings = covered && topUp ? coverage.value("readings", 0) : 0;
          (*run)["baselineGroupId"] = group;
          (*run)["baselineValidationId"] = validation;
          (*run)["baselineCoverage"] =
              Coverage(readings, 2, std::max((*run).value("evaluationRepetitions", 2), 2));
          (*run)["updatedAt"] = Now();
          answer["dispatched"] = true;
          answer["processId"] = process;
          answer["validationId"] = validation;
          answer["observationGroupId"] = group;
          answer["baselineCoverage"] = (*run)["baselineCoverage"];
          return JSONAnswer(200, answer);
        });
}

json ExperimentView(Discovery& d, const json& e) {
  // The count is made for each answer and put into a copy. It replaces the stored versionCount,
  // which is not updated when versions come, go or move to another experiment.
  json out = e;
  int n = 0;
  for (const json& v : d.versions()) {
    if (v["experimentId"] == e["id"]) ++n;
  }
  out["versionCount"] = n;
  return out;
}

void InstallExperiments(Router& strell, const State& st) {
  const std::string list = "/api/code/discovery/runs/{run_id}/experiments";
  OnRun(strell, st, "POST", list,
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = RequireBody(body, {"title", "hypothesis"})) return *bad;
          // Without a status the experiment is a draft. One sent as "queued" counts as approved
          // for a run in manual mode and can be taken up at its next step.
          json e = d.NewExperiment((*run)["id"], Text(body, "title"), Text(body, "hypothesis"),
                                   body.value("status", "draft"), body.value("createdBy", "agent"));
          // Before the experiment is appended, since the store gets a copy. The answer is made
          // from the same document.
          Copy(e, body, {"parentExperimentIds", "metricFocus"});
          d.experiments().push_back(e);
          return JSONAnswer(200, ExperimentView(d, e));
        });
  strell.On("GET", list, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              if (!d.Run(p["run_id"])) return NotFound("Discovery run not found");
              const std::string status = r.Param("status"), archived = r.Param("archived"),
                                displayID = r.Param("displayId");
              json all = json::array();
              for (const json& e : d.ExperimentsOf(p["run_id"])) {
                if (!status.empty() && e["status"] != status) continue;
                if (!displayID.empty() && e["displayId"] != displayID) continue;
                // With "true" only archived experiments remain, with any other value only those
                // not archived, and without the parameter both.
                if (!archived.empty() && e["archivedAt"].is_null() == (archived == "true"))
                  continue;
                all.push_back(ExperimentView(d, e));
              }
              return JSONAnswer(200, Paged(all, r));
            }));
  const std::string one = "/api/code/discovery/experiments/{experiment_id}";
  strell.On("GET", one, Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              json* e = FindByID(d.experiments(), p["experiment_id"]);
              if (!e) return NotFound("Experiment not found");
              return JSONAnswer(200, ExperimentView(d, *e));
            }));
  strell.On("PATCH", one, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              json* e = FindByID(d.experiments(), p["experiment_id"]);
              if (!e) return NotFound("Experiment not found");
              json body = BodyJSON(r);
              if (!body.is_object()) return Missing("body", "");
              // Setting the status to "queued" here is the approval that Advance waits for in a
              // run made in manual mode. The values are stored as sent.
              Copy(*e, body,
                   {"status", "title", "hypothesis", "conclusion", "results", "metricFocus",
                    "confidence", "reviewNotes", "reviewSummary"});
              // The request says yes or no, while the store keeps the time of archiving or null.
              // Archiving again moves the time forward; a value that is no boolean is ignored.
              if (body.contains("archived") && body["archived"].is_boolean()) {
                (*e)["archivedAt"] = body["archived"].get<bool>() ? json(Now()) : json(nullptr);
              }
              (*e)["updatedAt"] = Now();
              return JSONAnswer(200, ExperimentView(d, *e));
            }));
  strell.On("DELETE", one, Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              const std::string id = p["experiment_id"];
              if (!FindByID(d.experiments(), id)) return NotFound("Experiment not found");
              // Versions refer to their experiment by ID, so it may go only when none does. Moving
              // a version means changing its experimentId with a PATCH.
              for (const json& v : d.versions()) {
                if (v["experimentId"] == id) {
                  return Detail(409, "Experiment has versions; delete or move them first");
                }
              }
              json& all = d.experiments();
              all.erase(std::remove_if(all.begin(), all.end(),
                                       [&](const json& e) { return e["id"] == id; }),
                        all.end());
              return JSONAnswer(200, {{"message", "Experiment deleted"}});
            }));
}

void InstallVersions(Router& strell, const State& st) {
  const std::string list = "/api/code/discovery/runs/{run_id}/versions";
  OnRun(strell, st, "POST", list,
        [](Discovery& d, json* run, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = RequireBody(body, {"experimentId"})) return *bad;
          const std::string experiment = Text(body, "experimentId");
          // The member must be sent but may be empty, which makes a version without an experiment.
          // A named one has to belong to this very run.
          if (!experiment.empty()) {
            json* e = FindByID(d.experiments(), experiment);
            if (!e || (*e)["discoveryRunId"] != (*run)["id"]) {
              return NotFound("Experiment not found");
            }
          }
          // A commit makes the version "generated", without one it is only "proposed". Neither is
          // "generating", so Advance does not measure it, though it counts towards the versions of
          // the stretch; it is measured through the execute route.
          const bool hasCode = !Text(body, "versionSha").empty();
          json v = d.NewVersion((*run)["id"], experiment,
                                static_cast<int>(d.VersionsOf((*run)["id"]).size()) + 1,
                                hasCode ? "generated" : "proposed", "pending",
                                body.value("createdBy", "agent"), Text(body, "llmRationale"));
          Copy(v, body, {"changesetId", "versionSha", "observationGroupId", "sourceVersionId"});
          d.versions().push_back(v);
          return JSONAnswer(200, v);
        });
  strell.On("GET", list, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              if (!d.Run(p["run_id"])) return NotFound("Discovery run not found");
              // Versions come in pages of the size asked, however large.
              return JSONAnswer(200, Page(d.VersionsOf(p["run_id"]), r, "page", "perPage", 10, 0));
            }));
  const std::string one = "/api/code/discovery/versions/{version_id}";
  strell.On("GET", one, Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              json* v = FindByID(d.versions(), p["version_id"]);
              if (!v) return NotFound("Discovery version not found");
              return JSONAnswer(200, *v);
            }));
  strell.On("PATCH", one, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              json* v = FindByID(d.versions(), p["version_id"]);
              if (!v) return NotFound("Discovery version not found");
              json body = BodyJSON(r);
              if (!body.is_object()) return Missing("body", "");
              // A way to set the outcome directly: changing the lifecycle or execution status here
              // starts no process and adds no readings.
              Copy(*v, body,
                   {"lifecycle", "fitnessScore", "executionStatus", "processId",
                    "observationGroupId", "changesetId", "versionSha", "llmRationale",
                    "failureReason", "scoreState", "experimentId"});
              return JSONAnswer(200, *v);
            }));
  // The version of the run, or the answer when there is none.
  auto find = [](Discovery& d, const Params& p) -> std::pair<json*, std::optional<Answer>> {
    // Exactly one half of the pair is set: the version, or the answer to give instead. A version
    // of another run is treated as unknown. The handlers below capture this lambda by copy,
    // because they are called after this function has returned.
    json* run = d.Run(p["run_id"]);
    if (!run) return {nullptr, NotFound("Discovery run not found")};
    json* v = FindByID(d.versions(), p["version_id"]);
    if (!v || (*v)["discoveryRunId"] != (*run)["id"]) {
      return {nullptr, NotFound("Discovery version not found")};
    }
    return {v, std::nullopt};
  };
  strell.On(
      "POST", list + "/{version_id}/execute",
      Locked(st, [find](Discovery& d, const LoggedRequest&, const Params& p) {
        auto [v, missing] = find(d, p);
        if (missing) return *missing;
        // Readings belong to a commit, and a version without one has nothing that could be
        // measured.
        if (Text(*v, "versionSha").empty()) {
          return Detail(409, "Version has no code to execute yet");
        }
        if ((*v)["executionStatus"] == "running") {
          return Detail(409, "Version is already being executed");
        }
        std::string group = Text(*v, "observationGroupId");
        // A version that was measured before keeps its group, so repeated executions gather
        // readings in one place and the pivot sees them together.
        if (group.empty()) group = Id(kGroupPrefix.c_str(), d.Next());
        std::string validation = Id("6652d1", d.Next());
        std::string process =
            d.NewProcess("discovery_version_execution", {{"kind", "version"},
                                                         {"runId", p["run_id"]},
                                                         {"versionId", (*v)["id"]},
                                                         {"groupId", group},
                                                         {"validationId", validation}});
        // The lookup above hands back only the version, and the validation needs the run for its
        // project and changeset.
        if (json* run = d.Run(p["run_id"])) {
          d.StoreValidation(*run, validation, process, Text(*v, "versionSha"), false);
        }
        (*v)["processId"] = process;
        (*v)["executionStatus"] = "running";
        (*v)["observationGroupId"] = group;
        (*v)["validationId"] = validation;
        // Answers at once with the process to poll. The version stays "running" until reads of
        // that process, or the time that passes, bring it to its end.
        return JSONAnswer(
            200, {{"processId", process},
                  {"runId", p["run_id"]},
                  {"versionId", (*v)["id"]},
                  {"validationId", validation},
                  {"taskName", Sprintf("discovery-version-%d", (*v)["versionNumber"].get<int>())}});
      }));
  strell.On("POST", list + "/{version_id}/score",
            Locked(st, [find](Discovery& d, const LoggedRequest& r, const Params& p) {
              auto [v, missing] = find(d, p);
              if (missing) return *missing;
              // A version that was not run successfully, including one cancelled or still running,
              // is scored only with force=true.
              if ((*v)["executionStatus"] != "success" && r.Param("force") != "true") {
                return Detail(409,
                              "Version has not been executed; score it with force to judge "
                              "it anyway");
              }
              (*v)["lifecycle"] = "scoring";
              (*v)["scoreState"] = "awaiting_judgement";
              (*v)["displayStatus"] = "Scoring";
              // The agentRunId is made up for this answer and not kept. Nothing is scored here:
              // the version stays in "scoring" until Tick's judge is due in a timed world or a
              // request changes it.
              return JSONAnswer(200, {{"discoveryRunId", p["run_id"]},
                                      {"versionId", (*v)["id"]},
                                      {"agentRunId", Id("6653a1", d.Next())}});
            }));
}

void InstallMetrics(Router& strell, const State& st) {
  const std::string project = "/api/code/projects/{project_id}";
  strell.On("GET", project + "/metrics",
            Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              if (!d.KnownProject(p["project_id"])) return NotFound("Project not found");
              // Includes the metrics that users' scripts brought, as Tick has added them to the
              // project's list by now.
              return JSONAnswer(200, Paged(d.MetricsOf(p["project_id"]), r));
            }));
  strell.On("POST", project + "/metric/values/search",
            Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              if (!d.KnownProject(p["project_id"])) return NotFound("Project not found");
              json filter = BodyJSON(r);
              if (!filter.is_object()) return Missing("body", "");
              // A filter that is absent, or no list, lets everything through, while an empty list
              // lets nothing through. The four filters apply together.
              auto allows = [&](const char* key, const json& value) {
                if (!filter.contains(key) || !filter[key].is_array()) return true;
                const json& wanted = filter[key];
                return std::find(wanted.begin(), wanted.end(), value) != wanted.end();
              };
              // Called for its effect only: it stores the readings of validations that have passed
              // since the last request, so that the loop below finds them.
              d.UserValidations(p["project_id"]);
              json all = json::array();
              for (const json& v : d.ValuesOf(p["project_id"])) {
                if (allows("metricIds", v["metricId"]) &&
                    allows("observationIds", v["observationId"]) &&
                    allows("groupIds", v["observation"]["groupId"]) &&
                    allows("validationIds", v["observation"]["validationId"])) {
                  all.push_back(v);
                }
              }
              return JSONAnswer(200, Paged(all, r));
            }));
  strell.On("GET", project + "/metric/pivot",
            Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              if (!d.KnownProject(p["project_id"])) return NotFound("Project not found");
              // A changeset's comparison names a script and a baseline of its own.
              std::vector<std::string> changesets = ParamValues(r, "changesetId");
              // Asked only for a comparison of exactly one changeset. An empty text means no
              // refusal; otherwise it is the error code, answered 404 for a missing script and 400
              // for the rest.
              if (d.world->comparisonRefusal && changesets.size() == 1) {
                std::string refusal =
                    d.world->comparisonRefusal(p["project_id"], changesets[0],
                                               r.Param("baselineVersionSha"), r.Param("scriptId"));
                if (refusal == "script-not-found") {
                  return JSONAnswer(404, {{"error_code", refusal},
                                          {"content",
                                           {{"msg", "Validation script " + r.Param("scriptId") +
                                                        " not found in this project"}}}});
                }
                if (!refusal.empty()) {
                  return JSONAnswer(400, {{"error_code", refusal},
                                          {"content",
                                           {{"msg", "Baseline " + r.Param("baselineVersionSha") +
                                                        " is not in the changeset's history"}}}});
                }
              }
              return Pivot(d, r, p["project_id"]);
            }));
}

// The skill's name refused as the service's validation refuses it, if it is.
std::optional<Answer> CheckSkillName(const json& name) {
  bool ok = name.is_string() && !name.get<std::string>().empty();
  if (ok) {
    const std::string n = name;
    // Starting as if a hyphen came before makes one test refuse both a leading hyphen and two in a
    // row: "-a" and "a--b" fail, "a-b" passes.
    char prev = '-';
    for (char c : n) {
      bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (!word && (c != '-' || prev == '-')) ok = false;
      prev = c;
    }
    // The loop sees a hyphen only against what comes before it, so a name like "a-" has to be
    // caught here.
    if (n.back() == '-') ok = false;
  }
  if (ok) return std::nullopt;
  return Invalid({"body", "name"}, "String should match pattern '^[a-z0-9]+(?:-[a-z0-9]+)*$'",
                 "string_pattern_mismatch", name);
}

void RecountSkill(json& s) {
  // Has to be called after each change of name, description or body, as these three members are
  // stored and not worked out when the skill is read.
  s["file"] = Sprintf("skills/%s.md", Text(s, "name"));
  s["descriptorTokens"] = Tokens(Text(s, "name") + ": " + Text(s, "description"));
  s["bodyTokens"] = Tokens(Text(s, "body"));
}

json Instructions(const json& doc) {
  // The counts are added to a copy for the answer, so the stored text can be replaced without
  // further care. charCount is the number of bytes.
  json out = doc;
  const std::string body = Text(doc, "body");
  out["charCount"] = body.size();
  out["estimatedTokens"] = Tokens(body);
  return out;
}

void InstallContext(Router& strell, const State& st) {
  const std::string skills = "/api/context/skills";
  strell.On("GET", skills, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params&) {
              const std::string enabled = r.Param("enabled");
              json all = json::array();
              for (const json& s : d.docs()["skills"]) {
                // Any value other than "true" asks for the disabled skills; without the parameter
                // both kinds are listed.
                if (!enabled.empty() && s["enabled"].get<bool>() != (enabled == "true")) continue;
                all.push_back(s);
              }
              return JSONAnswer(200, Paged(all, r));
            }));
  strell.On("POST", skills, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params&) {
              json body = BodyJSON(r);
              if (auto bad = RequireBody(body, {"name", "body"})) return *bad;
              if (auto bad = CheckSkillName(body["name"])) return *bad;
              json& all = d.docs()["skills"];
              // Names must be unique, because a skill can also be fetched by its name and a second
              // one of the same name could not be reached that way.
              if (FindByID(all, body["name"], "name")) {
                return Detail(409, Sprintf("A skill named %q already exists", Text(body, "name")));
              }
              std::string now = Now();
              json s = {{"id", UUID("5c", d.Next())},
                        {"name", body["name"]},
                        {"description", body.value("description", json(nullptr))},
                        {"body", body["body"]},
                        {"enabled", body.value("enabled", true)},
                        {"source", body.value("source", "user")},
                        {"agentRunId", body.value("agentRunId", json(nullptr))},
                        {"createdAt", now},
                        {"updatedAt", now}};
              // Adds the file name and token counts that the document above lacks, before the
              // skill is copied into the list.
              RecountSkill(s);
              all.push_back(s);
              return JSONAnswer(200, s);
            }));
  strell.On("GET", skills + "/by-name/{name}",
            Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              json* s = FindByID(d.docs()["skills"], p["name"], "name");
              if (!s) return NotFound("Skill not found");
              return JSONAnswer(200, *s);
            }));
  const std::string one = skills + "/{skill_id}";
  strell.On("GET", one, Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              json* s = FindByID(d.docs()["skills"], p["skill_id"]);
              if (!s) return NotFound("Skill not found");
              return JSONAnswer(200, *s);
            }));
  strell.On("PATCH", one, Locked(st, [](Discovery& d, const LoggedRequest& r, const Params& p) {
              json& all = d.docs()["skills"];
              json* s = FindByID(all, p["skill_id"]);
              if (!s) return NotFound("Skill not found");
              json body = BodyJSON(r);
              if (!body.is_object()) return Missing("body", "");
              if (body.contains("name")) {
                if (auto bad = CheckSkillName(body["name"])) return *bad;
                json* other = FindByID(all, body["name"], "name");
                // Compares the places in the list, so a request that sends the skill's present
                // name again is not refused as a duplicate.
                if (other && other != s) {
                  return Detail(409,
                                Sprintf("A skill named %q already exists", Text(body, "name")));
                }
              }
              Copy(*s, body, {"name", "description", "body", "enabled"});
              // After the copy, so that the file name and the counts follow the new text. Source,
              // agent run and creation time cannot be changed by this route.
              RecountSkill(*s);
              (*s)["updatedAt"] = Now();
              return JSONAnswer(200, *s);
            }));
  strell.On("DELETE", one, Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              json& all = d.docs()["skills"];
              const std::string id = p["skill_id"];
              if (!FindByID(all, id)) return NotFound("Skill not found");
              all.erase(std::remove_if(all.begin(), all.end(),
                                       [&](const json& s) { return s["id"] == id; }),
                        all.end());
              return JSONAnswer(200, {{"message", "Skill deleted"}});
            }));
  strell.On("GET", "/api/context/agents-md",
            Locked(st, [](Discovery& d, const LoggedRequest&, const Params&) {
              return JSONAnswer(200, Instructions(d.docs()["instructions"]));
            }));
  strell.On("PUT", "/api/context/agents-md",
            Locked(st, [](Discovery& d, const LoggedRequest& r, const Params&) {
              json body = BodyJSON(r);
              if (auto bad = RequireBody(body, {"body", "enabled"})) return *bad;
              json& doc = d.docs()["instructions"];
              // Text and switch are replaced together, which is why both are required; the
              // creation time stays.
              doc["body"] = body["body"];
              doc["enabled"] = body["enabled"];
              doc["updatedAt"] = Now();
              return JSONAnswer(200, Instructions(doc));
            }));
  // The up-front context: the instructions in full while enabled, and one
  // descriptor per enabled skill.
  strell.On("GET", "/api/context/system-prompt/size",
            Locked(st, [](Discovery& d, const LoggedRequest&, const Params&) {
              int chars = 0, tokens = 0, count = 0;
              const json& doc = d.docs()["instructions"];
              // Disabled instructions cost nothing and are left out of both counts.
              if (doc.value("enabled", false)) {
                chars += static_cast<int>(Text(doc, "body").size());
                tokens += Tokens(Text(doc, "body"));
              }
              for (const json& s : d.docs()["skills"]) {
                if (!s["enabled"].get<bool>()) continue;
                ++count;
                // Counts the same "name: description" text whose tokens are stored in the skill.
                // The skills' bodies are not part of the up-front context and so are not counted.
                chars += static_cast<int>((Text(s, "name") + ": " + Text(s, "description")).size());
                tokens += s["descriptorTokens"].get<int>();
              }
              return JSONAnswer(200, {{"estimatedTokens", tokens},
                                      {"charCount", chars},
                                      {"skillCount", count},
                                      {"tokenLimit", kTokenLimit},
                                      {"proportionUsed", Round4(double(tokens) / kTokenLimit)}});
            }));
}

Answer PlatformLogs(Discovery& d, const LoggedRequest& r) {
  if (ParamValues(r, "service").empty()) return Missing("query", "service");
  const std::string service = r.Param("service");
  if (!FindByID(d.docs()["logServices"], service)) {
    return NotFound(Sprintf("Unknown log service %q", service));
  }
  const std::string level = r.Param("level"), search = r.Param("search");
  // Tests for presence, not for a value: a level given but empty is refused like an unknown one,
  // while an absent level means all levels.
  if (!ParamValues(r, "level").empty()) {
    if (auto bad = CheckEnum({"query", "level"}, level, kLogLevels)) return *bad;
  }
  std::string direction = r.Param("direction");
  if (direction.empty()) direction = "backward";
  if (auto bad = CheckEnum({"query", "direction"}, direction, {"forward", "backward"})) {
    return *bad;
  }
  // Unset bounds do not limit. The range includes its start and excludes its end, so ranges that
  // follow on from each other show no line twice.
  std::optional<int64_t> bounds[2];
  const char* names[2] = {"start", "end"};
  for (int i = 0; i < 2; ++i) {
    std::string v = r.Param(names[i]);
    if (v.empty()) continue;
    auto t = lib::base::ParseRFC3339(v);
    if (!t) {
      return Invalid({"query", names[i]}, "Input should be a valid datetime", "datetime_parsing",
                     v);
    }
    // Compared as instants in nanoseconds, so stamps with other offsets or more digits after the
    // second are ordered correctly, which comparing the text would not do.
    bounds[i] = t->UnixNano();
  }
  int limit = IntParam(r, "limit", 100);
  int offset = 0;
  if (std::string cursor = r.Param("cursor"); !cursor.empty()) {
    // The cursor is the position of the next line in the filtered and sorted list, so it fits only
    // a request with the same filters and direction. The fallback of -1 leads to the refusal
    // below.
    offset = IntParam(r, "cursor", -1);
    if (offset < 0) return Detail(400, "Invalid cursor");
  }
  std::vector<std::pair<int64_t, json>> lines;
  for (const json& e : d.docs()["logs"]) {
    if (e["labels"]["service"] != service) continue;
    if (!level.empty() && e["level"] != level) continue;
    if (!search.empty() && !ContainsFold(Text(e, "line"), search)) continue;
    int64_t at = lib::base::ParseRFC3339(Text(e, "timestamp"))->UnixNano();
    if ((bounds[0] && at < *bounds[0]) || (bounds[1] && at >= *bounds[1])) continue;
    lines.emplace_back(at, e);
  }
  // Stable, so that lines of the same instant keep the order in which they are stored.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Backward pages start at the newest line.
  if (direction == "backward") std::reverse(lines.begin(), lines.end());
  json entries = json::array();
  for (int i = offset; i < static_cast<int>(lines.size()) && i < offset + limit; ++i) {
    entries.push_back(lines[static_cast<size_t>(i)].second);
  }
  // The seed holds ten lines for "strell": with a limit of 4 the cursors are 4 and then 8, and the
  // third page has two lines and no cursor.
  bool more = offset + limit < static_cast<int>(lines.size());
  return JSONAnswer(200,
                    {{"entries", entries},
                     {"count", entries.size()},
                     {"nextCursor", more ? json(std::to_string(offset + limit)) : json(nullptr)}});
}

// Another area's process (or its log lines, under `wrap`), else 404.
Answer FromSources(const ProcessSources& sources,
                   std::function<std::optional<json>(const std::string&)> ProcessSource::*which,
                   const std::string& id, const char* wrap = nullptr) {
  // `which` selects the question put to each area, for the process or for its log. The first area
  // that knows the ID gives the answer, so the order of the sources decides if two should know it.
  for (const ProcessSource& source : sources) {
    if (std::optional<json> found = (source.*which)(id)) {
      return JSONAnswer(200, wrap ? json{{wrap, std::move(*found)}} : std::move(*found));
    }
  }
  return NotFound("Process not found");
}

void InstallPlatform(Router& strell, const State& st,
                     const std::shared_ptr<const ProcessSources>& sources) {
  strell.On("GET", "/api/logs/services",
            Locked(st, [](Discovery& d, const LoggedRequest&, const Params&) {
              return JSONAnswer(200, {{"services", d.docs()["logServices"]}});
            }));
  strell.On("GET", "/api/logs", Locked(st, [](Discovery& d, const LoggedRequest& r, const Params&) {
              return PlatformLogs(d, r);
            }));
  const std::string process = "/api/utils/process/{id}";
  // Each read of a process under way moves it one step on.
  strell.On("GET", process,
            Locked(st, [sources](Discovery& d, const LoggedRequest&, const Params& p) {
              json* proc = FindByID(d.docs()["processes"], p["id"]);
              // Processes of other areas are only passed on; what moves them on is up to their
              // source.
              if (!proc) return FromSources(*sources, &ProcessSource::process, p["id"]);
              d.AdvanceProcess(*proc);
              return JSONAnswer(200, *proc);
            }));
  strell.On("DELETE", process + "/cancel",
            Locked(st, [](Discovery& d, const LoggedRequest&, const Params& p) {
              json* proc = FindByID(d.docs()["processes"], p["id"]);
              if (!proc) return NotFound("Process not found");
              const std::string status = (*proc)["status"];
              // Only work that has not ended can be cancelled. Processes of other areas are not
              // looked up here and are answered 404.
              if (status != "pending" && status != "running" && status != "created") {
                return Detail(409, "Process has already finished");
              }
              const std::string id = p["id"];
              (*proc)["status"] = "cancelled";
              json& logs = d.docs()["processLogs"][id];
              logs.push_back(ProcessLogLine("log-" + id, static_cast<int>(logs.size()) + 1, Now(),
                                            "warning", "Cancelled by the user"));
              // Without a step entry neither reads nor Tick move the process any more, so it stays
              // cancelled.
              d.docs()["processSteps"].erase(id);
              json& done = d.docs()["processDone"];
              // Present when the process was started by a request. A version under execution is
              // marked as failed; a baseline's entry names no version and is just dropped. Either
              // way no readings will be stored.
              if (done.contains(id)) {
                if (json* v = FindByID(d.versions(), Text(done[id], "versionId"))) {
                  (*v)["executionStatus"] = "failed";
                  (*v)["failureReason"] = "The execution was cancelled";
                }
                done.erase(id);
              }
              return JSONAnswer(200, {{"id", id}, {"status", "cancelled"}});
            }));
  strell.On("GET", process + "/logs",
            Locked(st, [sources](Discovery& d, const LoggedRequest&, const Params& p) {
              // Reading the log does not move the process on; a client that follows the log has to
              // read the status as well, unless the world is timed.
              if (!FindByID(d.docs()["processes"], p["id"])) {
                return FromSources(*sources, &ProcessSource::logs, p["id"], "logs");
              }
              return JSONAnswer(200, {{"logs", d.docs()["processLogs"][p["id"]]}});
            }));
  strell.On("GET", "/api/utils/runners",
            Locked(st, [](Discovery& d, const LoggedRequest&, const Params&) {
              return JSONAnswer(200, {{"runners", d.docs()["runners"]}});
            }));
}

}  // namespace

void InstallStrellDiscovery(Router& strell, std::shared_ptr<const ProcessSources> processes,
                            std::shared_ptr<World> world) {
  State st = std::make_shared<Discovery>();
  // Before the validations are stored below, since StoreValidation hands them over through the
  // hooks of this world. The routes keep the state alive by holding the shared pointer.
  st->world = world;
  // The seeded runs' measurements are validations of the projects area.
  for (json& run : st->runs()) {
    // Only the seeded fastjson run has a measured baseline, and UUID("6f", 1) is the process the
    // seed made for it. No lock is needed, as no route has been installed yet.
    if (!Text(run, "baselineValidationId").empty()) {
      st->StoreValidation(run, run["baselineValidationId"], UUID("6f", 1),
                          Text(run, "baselineVersionSha"), true);
    }
  }
  for (const json& v : st->versions()) {
    // Leaves out the version that did not compile, which has no validation. Storing the others
    // also marks them as the discovery's own, so that UserValidations does not take them in again.
    if (Text(v, "validationId").empty()) continue;
    if (json* run = st->Run(v["discoveryRunId"])) {
      st->StoreValidation(*run, v["validationId"], Text(v, "processId"), Text(v, "versionSha"),
                          true);
    }
  }
  InstallRuns(strell, st);
  InstallExperiments(strell, st);
  InstallVersions(strell, st);
  InstallMetrics(strell, st);
  InstallContext(strell, st);
  InstallPlatform(strell, st, processes);
}

}  // namespace fake::data
