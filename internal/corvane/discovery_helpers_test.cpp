// Tests of the discovery helpers.

#include "internal/corvane/discovery_helpers.h"

#include <gtest/gtest.h>

#include "internal/cliio/json.h"
#include "internal/corvane/clients.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;
namespace {

// Checks the helpers without a service, by feeding them hand-made records and small fakes.
// fakeLister stands in for the runner list and pagedService for a paged read; each test sets what
// they answer and compares the result, often down to the exact message text. The runner tests go
// from an exact match through unknown names to an unreadable list, and the paging tests check
// which pages were asked for as well as the items returned. The measurement test carries one set
// of metadata through the join and then back into the run's schema, so its later checks build on
// the earlier steps.
TEST(DiscoveryPredicates, VersionAndExperimentStates) {
  auto version = [](std::string lifecycle, std::string scoreState, std::optional<double> score) {
    DiscoveryVersion v;
    v.Lifecycle = std::move(lifecycle);
    v.ScoreState = std::move(scoreState);
    v.FitnessScore = score;
    return v;
  };
  // The rows vary lifecycle, score state and score. The second row differs from the first only in
  // "awaiting_run", the third only in the absent score, and each of these changes alone makes the
  // version unscored.
  struct Case {
    DiscoveryVersion v;
    bool scored, awaitingRun, beingScored;
  } cases[] = {
      {version("completed", "", 0.8), true, false, false},
      {version("completed", "awaiting_run", 0.8), false, true, false},
      {version("completed", "", std::nullopt), false, false, false},
      {version("scoring", "", std::nullopt), false, false, true},
      {version("generating", "awaiting_run", std::nullopt), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.Lifecycle + "/" + c.v.ScoreState);
    EXPECT_EQ(IsVersionScored(c.v), c.scored);
    EXPECT_EQ(IsVersionAwaitingRun(c.v), c.awaitingRun);
    EXPECT_EQ(IsVersionBeingScored(c.v), c.beingScored);
  }
  EXPECT_EQ(ExperimentStatusLabel("waiting_for_approval"), "Awaiting approval");
  // A status without a label of its own comes back unchanged.
  EXPECT_EQ(ExperimentStatusLabel("queued"), "queued");
  // Pins the names and the order of the setup steps, so adding, renaming or moving one has to be
  // matched here.
  EXPECT_EQ(DiscoverySetupSteps, (std::vector<std::string>{"goal", "preferences", "runner",
                                                           "script", "objective", "confirm"}));
}

// A runner lister whose answer the test sets.
struct fakeLister {
  // Starts as a list that was read successfully but is empty, which is a different case from a
  // list that could not be read.
  Result<std::vector<Runner>> answer = std::vector<Runner>{};
  int calls = 0;
  Result<std::vector<Runner>> ListRunners(const Context&) {
    ++calls;
    return answer;
  }
};

std::vector<Runner> runners(std::initializer_list<const char*> names) {
  std::vector<Runner> out;
  // The last two numbers are the online and registered counts, so each of these runners has one of
  // one online and causes no offline warning.
  for (const char* n : names) out.push_back(Runner{n, "u-1", "online", 1, 1});
  return out;
}

TEST(CheckRunner, MatchesExactlyAndListsTheRegisteredOnes) {
  Context ctx = Context::Background();
  fakeLister lister;
  lister.answer = runners({"Runner-A", "gpu-box"});
  Result<Runner> found = CheckRunner(ctx, lister, "gpu-box");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Name, "gpu-box");

  // Differs from "Runner-A" only in letter case, which is enough to make the name unknown. The
  // message then lists the names as registered, in list order.
  Result<Runner> wrongCase = CheckRunner(ctx, lister, "runner-a");
  ASSERT_FALSE(wrongCase.ok());
  EXPECT_EQ(wrongCase.error().Text(),
            "unknown runner \"runner-a\" - registered runners: Runner-A, gpu-box (see 'corvane "
            "runner list')");
  // An unknown name must not look like an unreadable list, since runnerWarningFor would then turn
  // it into a warning and let the command proceed.
  EXPECT_FALSE(lib::base::Is(wrongCase.error(), ErrRunnerFleetUnavailable));

  // Twelve runners against a limit of ten listed names leave 12 - 10 = 2 for the closing "and 2
  // more".
  lister.answer =
      runners({"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12"});
  EXPECT_EQ(CheckRunner(ctx, lister, "r13").error().Text(),
            "unknown runner \"r13\" - registered runners: r1, r2, r3, r4, r5, r6, r7, r8, r9, "
            "r10, and 2 more (see 'corvane runner list')");

  lister.answer = std::vector<Runner>{};
  // Ten characters over the limit of 60, so the message shows 60 of them and three dots. The empty
  // list also selects the text that names no registered runners.
  const std::string longName(70, 'x');
  EXPECT_EQ(CheckRunner(ctx, lister, longName).error().Text(),
            "unknown runner \"" + std::string(60, 'x') +
                "...\" - no runners are registered for your account (see 'corvane runner list')");
  // Characters, not bytes: 61 two-byte letters are cut after 60 of them.
  std::string umlauts;
  // Each letter takes two bytes, so the whole name has 122 bytes and the expected cut, substr(0,
  // 120), ends exactly after the 60th letter.
  for (int i = 0; i < 61; ++i) umlauts += "\xc3\xa4";
  EXPECT_EQ(CheckRunner(ctx, lister, umlauts).error().Text(),
            "unknown runner \"" + umlauts.substr(0, 120) +
                "...\" - no runners are registered for your account (see 'corvane runner list')");
}

TEST(CheckRunner, AnUnreadableListIsOnlyAWarningAtStart) {
  Context ctx = Context::Background();
  fakeLister lister;
  lib::base::Error listErr = lib::base::Errorf("failed to fetch runners: %w",
                                               lib::base::Error::New("503 Service Unavailable"));
  lister.answer = listErr;
  // The plain check fails on an unreadable list; only the start form below softens it.
  Result<Runner> checked = CheckRunner(ctx, lister, "gpu-box");
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().Text(),
            "could not list runners: failed to fetch runners: 503 Service Unavailable");
  EXPECT_TRUE(lib::base::Is(checked.error(), ErrRunnerFleetUnavailable));
  // The list's own error must stay reachable through the wrapping, next to the sentinel checked
  // above.
  EXPECT_TRUE(lib::base::Is(checked.error(), listErr));

  Result<std::string> warning = CheckRunnerForStart(ctx, lister, "gpu-box", "start it first");
  ASSERT_TRUE(warning.ok());
  EXPECT_EQ(*warning,
            "Could not verify runner name (could not list runners: failed to fetch runners: 503 "
            "Service Unavailable); proceeding.");

  // None of two online, which gives the "0/2 online" of the warning. The second runner is online
  // and serves the silent case below.
  lister.answer = std::vector<Runner>{Runner{"gpu-box", "", "offline", 0, 2},
                                      Runner{"cpu-box", "", "online", 1, 1}};
  warning = CheckRunnerForStart(ctx, lister, "gpu-box", "start it with 'corvane runner start'");
  ASSERT_TRUE(warning.ok());
  EXPECT_EQ(*warning,
            "Warning: runner \"gpu-box\" is registered but offline (0/2 online); start it with "
            "'corvane runner start'");
  warning = CheckRunnerForStart(ctx, lister, "cpu-box", "advice");
  ASSERT_TRUE(warning.ok());
  // An empty text means there is nothing to print, and the result is still a success.
  EXPECT_EQ(*warning, "");
  // The list could be read here, so the missing name is certain and the start form returns the
  // error instead of a warning.
  warning = CheckRunnerForStart(ctx, lister, "nope", "advice");
  ASSERT_FALSE(warning.ok());
  EXPECT_EQ(warning.error().Text(),
            "unknown runner \"nope\" - registered runners: gpu-box, cpu-box (see 'corvane runner "
            "list')");
}

// Pages of numbers: `sizes` items on each page, "next page" as `more` says.
struct pagedService {
  // Entry 0 is the size of page 1, because pages are counted from 1.
  std::vector<int> sizes;
  // Set apart from sizes, so a case can claim a next page that does not exist.
  std::function<bool(int32_t)> more;
  // The page that answers with an error. Pages start at 1, so 0 means that none fails.
  int32_t failOn = 0;
  std::vector<int32_t> asked;

  Result<pageRead<int>> operator()(int32_t page, int32_t perPage) {
    EXPECT_EQ(perPage, 200);
    // Recorded before the failure check, so a failing page counts as asked too.
    asked.push_back(page);
    if (page == failOn) return lib::base::Error::New("503 Service Unavailable");
    // The page number is left at 0, so forEachPage goes by the number it asked for.
    pageRead<int> got;
    // A page past the end is a successful answer without items, which is what ends a walk whose
    // service keeps promising more.
    int n = page <= static_cast<int32_t>(sizes.size()) ? sizes[page - 1] : 0;
    // Gives each item its own number: page 1 holds 1000, 1001 and so on, page 2 starts at 2000.
    // With at most 200 items a page the ranges do not meet.
    for (int i = 0; i < n; ++i) got.docs.push_back(page * 1000 + i);
    got.hasNextPage = more(page);
    got.totalPages = static_cast<int64_t>(sizes.size());
    return got;
  }
};

TEST(ReadAllPages, StopsAtTheLastOrAnEmptyPage) {
  // In "says more for ever" two full pages are followed by an empty third, which stops the loop
  // after 400 items. In "past the total pages" the rule is on: page 1 is below the total of 2 and
  // the walk goes on, page 2 is not, so page 3 is never asked for.
  struct Case {
    const char* name;
    std::vector<int> sizes;
    std::function<bool(int32_t)> more;
    bool totalPagesRule;
    std::vector<int32_t> asked;
    size_t items;
  } cases[] = {
      {"three pages", {200, 200, 1}, [](int32_t p) { return p < 3; }, false, {1, 2, 3}, 401},
      {"one page", {5}, [](int32_t) { return false; }, false, {1}, 5},
      {"says more for ever", {200, 200}, [](int32_t) { return true; }, false, {1, 2, 3}, 400},
      {"empty page says more", {0}, [](int32_t) { return true; }, false, {1}, 0},
      {"past the total pages", {3, 3}, [](int32_t) { return true; }, true, {1, 2}, 6},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pagedService svc{c.sizes, c.more, 0, {}};
    Result<std::vector<int>> all = readAllPages<int>(std::ref(svc), c.totalPagesRule);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(svc.asked, c.asked);
    EXPECT_EQ(all->size(), c.items);
  }
}

TEST(ReadAllPages, AFailingPageDropsWhatWasRead) {
  // Pages 1 and 2 deliver 400 items before page 3 fails, yet the caller gets only the error.
  pagedService svc{{200, 200, 1}, [](int32_t p) { return p < 3; }, 3, {}};
  Result<std::vector<int>> all = readAllPages<int>(std::ref(svc));
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().Text(), "503 Service Unavailable");

  // The visitor form keeps what it was handed before the failure.
  pagedService again{{200, 200, 1}, [](int32_t p) { return p < 3; }, 2, {}};
  size_t seen = 0;
  lib::base::Error err =
      forEachPage(std::ref(again), [&](std::vector<int> items) { seen += items.size(); }).error();
  EXPECT_TRUE(err);
  // Page 1 was handed on before page 2 failed, so its 200 items have been counted.
  EXPECT_EQ(seen, 200u);
}

DiscoveryMetricValue value(std::string id, std::string metric, std::string group, double v,
                           std::string validation = "") {
  DiscoveryMetricValue out;
  out.ID = std::move(id);
  out.MetricID = std::move(metric);
  // Built from out.ID, because id has already been moved from. The value "a" thus gets the
  // observation "o-a".
  out.ObservationID = "o-" + out.ID;
  out.ObservationGroupID = std::move(group);
  out.ValidationID = std::move(validation);
  out.Value = v;
  out.CreatedAt = "2026-11-02T14:03:09Z";
  return out;
}

TEST(Measurements, JoinValuesToTheRunAndItsVersions) {
  DiscoveryRun run;
  run.ID = "run-1";
  run.BaselineGroupID = "g0";
  // Both entries start with a direction of true, so the later checks can tell a replaced or
  // cleared direction from one left alone.
  run.MetricsSchema = {MetricDescriptor{"m-time", "", "runner", std::nullopt, true, "", "", ""},
                       MetricDescriptor{"m-gone", "", "agent", std::nullopt, true, "", "", ""}};
  DiscoveryVersion v1, v2, stale;
  stale.ID = "v-old";
  stale.VersionNumber = 9;
  stale.ObservationGroupID = "g1";
  v1.ID = "v-1";
  v1.VersionNumber = 1;
  v1.ObservationGroupID = "g1";  // shares a group with the stale one and wins: it comes later
  v1.ExperimentID = "e-1";
  v2.ID = "v-2";
  v2.VersionNumber = 2;
  v2.ObservationGroupID = "g2";
  // The order decides who owns g1: the builder's index keeps the last version it meets, so v1 must
  // follow the stale one.
  std::vector<DiscoveryVersion> versions = {stale, v1, v2};

  // Brings in only the sources. The lines below play the project's definitions for m-time, while
  // m-gone keeps a blank name, unit and direction.
  metricMetadata meta = metadataFromSchema(run.MetricsSchema);
  meta["m-time"].name = "wall time";
  meta["m-time"].unit = "s";
  meta["m-time"].higherIsBetter = false;

  // One value for each way through the join: the baseline group, which has no version; the group
  // shared by two versions; and a metric that the metadata does not know.
  std::vector<DiscoveryMetricValue> values = {value("a", "m-time", "g0", 1.5),
                                              value("b", "m-time", "g1", 1.25),
                                              value("c", "m-other", "g2", 3)};
  // The vector is copied into the call, so the moves inside leave this one intact.
  auto ms = buildDiscoveryMeasurements(run, versions, values, meta);
  auto doc = cliio::EncodeJSON(ms);
  ASSERT_TRUE(doc.ok());
  // Value "c" shows the fallbacks: its metricName is the ID, it has no source key because an empty
  // source is omitted, and its direction and unit are null. Its experimentId is null too, as v2
  // has no experiment.
  EXPECT_EQ(*doc, R"([
  {
    "id": "a",
    "discoveryRunId": "run-1",
    "isBaseline": true,
    "versionNumber": null,
    "versionId": null,
    "experimentId": null,
    "observationGroupId": "g0",
    "observationId": "o-a",
    "metricId": "m-time",
    "metricName": "wall time",
    "source": "runner",
    "higherIsBetter": false,
    "unit": "s",
    "value": 1.5,
    "createdAt": "2026-11-02T14:03:09Z"
  },
  {
    "id": "b",
    "discoveryRunId": "run-1",
    "isBaseline": false,
    "versionNumber": 1,
    "versionId": "v-1",
    "experimentId": "e-1",
    "observationGroupId": "g1",
    "observationId": "o-b",
    "metricId": "m-time",
    "metricName": "wall time",
    "source": "runner",
    "higherIsBetter": false,
    "unit": "s",
    "value": 1.25,
    "createdAt": "2026-11-02T14:03:09Z"
  },
  {
    "id": "c",
    "discoveryRunId": "run-1",
    "isBaseline": false,
    "versionNumber": 2,
    "versionId": "v-2",
    "experimentId": null,
    "observationGroupId": "g2",
    "observationId": "o-c",
    "metricId": "m-other",
    "metricName": "m-other",
    "higherIsBetter": null,
    "unit": null,
    "value": 3,
    "createdAt": "2026-11-02T14:03:09Z"
  }
]
)");

  // The schema takes the definitions' name, unit and direction; an entry
  // without a definition loses the direction it had.
  applyMetricMetadata(run.MetricsSchema, meta);
  EXPECT_EQ(run.MetricsSchema[0].Name, "wall time");
  EXPECT_EQ(run.MetricsSchema[0].Unit, std::optional<std::string>("s"));
  EXPECT_EQ(run.MetricsSchema[0].HigherIsBetter, std::optional<bool>(false));
  EXPECT_EQ(run.MetricsSchema[1].Name, "");
  EXPECT_EQ(run.MetricsSchema[1].HigherIsBetter, std::nullopt);
  // The source survives, since applyMetricMetadata replaces only name, unit and direction.
  EXPECT_EQ(run.MetricsSchema[1].Source, "agent");

  // g1 appears twice because the stale version and v1 both carry it, and duplicates are kept.
  EXPECT_EQ(observationGroupsOf("g0", versions),
            (std::vector<std::string>{"g0", "g1", "g1", "g2"}));
  // An empty baseline group adds no empty entry.
  EXPECT_EQ(observationGroupsOf("", {}), std::vector<std::string>{});
}

TEST(Measurements, DistinctValidationIDsInFirstSeenOrder) {
  // The second value has no validation ID and is skipped; the fourth repeats "a" and adds nothing.
  std::vector<DiscoveryMetricValue> values = {
      value("1", "m", "g", 1, "a"), value("2", "m", "g", 1, ""), value("3", "m", "g", 1, "b"),
      value("4", "m", "g", 1, "a")};
  EXPECT_EQ(distinctValidationIDs(values), (std::vector<std::string>{"a", "b"}));
}

TEST(PlatformLogs, LevelAndDirectionAreChecked) {
  // An empty err marks parameters that must be accepted, among them an unset level and direction.
  // "WARN" is refused because letter case counts. The last row is wrong in both fields and expects
  // only the level's message, so the level has to be checked first.
  struct Case {
    std::string level, direction, err;
  } cases[] = {
      {"", "", ""},
      {"warn", "forward", ""},
      {"critical", "backward", ""},
      {"WARN", "",
       "invalid level \"WARN\": expected one of [trace debug info warn error fatal critical "
       "unknown]"},
      {"", "sideways", "invalid direction \"sideways\": expected backward or forward"},
      {"loud", "sideways",
       "invalid level \"loud\": expected one of [trace debug info warn error fatal critical "
       "unknown]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level + "/" + c.direction);
    PlatformLogsParams p;
    p.Service = "strell";
    p.Level = c.level;
    p.Direction = c.direction;
    lib::base::Error err = checkPlatformLogsParams(p).error();
    // The text is read only when there is an error; success compares as an empty string.
    EXPECT_EQ(err ? err.Text() : "", c.err);
  }
}

}  // namespace
}  // namespace corvane
