// The discovery, metric, context and platform operations through the real
// stack against the fake deployment's default data set: what each returns
// from that data, and that runs and processes under way move on as they are
// polled.

#include <gmock/gmock.h>

#include <set>

#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/strell/testing_test.h"
#include "tests/fake/data.h"

namespace corvane {
namespace {

using nlohmann::json;
namespace d = fake::data;

// The identities of the data set that the tests name.
const std::string kRun = d::kDiscoveryRunFastjson;
// This run is still in its setup phase in the data set, so the tests that need a run they can move
// forward or whose schema they may edit use it. kRun is already completed and serves the tests
// that read results.
const std::string kSetupRun = d::kDiscoveryRunImgresize;
const std::string kFastjson = d::kProjectFastjson;
// The observation group that holds the baseline readings of kRun. In the export below its four
// readings carry isBaseline true and no version number.
const std::string kBaselineGroup = "6652a1000000000000000000";
// The observation group of version 2, the version with the highest fitness score of kRun (0.71).
// It holds parse_time 1370 and 1390 and throughput 455 and 449.6, which several tests below rely
// on.
const std::string kGroupOfBest = "6652a1000000000000000002";

// Fixture that fills the fake server with the default data set and adds helpers for counting
// requests, polling a run and comparing values as JSON. gtest runs SetUp before each test, so a
// test may change runs, skills or processes after the data has been installed afresh.
class StrellDiscoveryFakeDataTest : public StrellCoreTest {
 protected:
  void SetUp() override {
    // The base SetUp goes first because the next line dereferences srv and needs the server to be
    // there.
    StrellCoreTest::SetUp();
    fake::InstallDefaultData(*srv);
  }

  // How many requests of the code-project service went to `path` (under it).
  size_t Sent(const std::string& method, const std::string& path) {
    return srv->Count(method, S(path));
  }

  // Reads the run until it completes (at most `polls` reads); the statuses
  // seen, in order, without repeats.
  std::vector<std::string> PollToEnd(const std::string& runID, int polls = 20) {
    // A status is recorded when it differs from the last one recorded, so one that comes back
    // later is listed again. The limit on reads keeps a run that never completes from hanging the
    // test: the list then lacks "completed" at its end and the caller's comparison fails.
    std::vector<std::string> seen;
    for (int i = 0; i < polls; ++i) {
      // Reading is also what moves a run on in the fake deployment, so each pass can return a
      // later status than the one before. A test that reads a run between two polls may use up a
      // step.
      auto run = client->GetDiscoveryRun(ctx, runID);
      EXPECT_TRUE(run) << run.error().Text();
      // EXPECT_TRUE records a failure but does not leave the function, and ASSERT macros cannot be
      // used in a function that returns a value. The explicit break keeps a failed result or a
      // null run from being dereferenced below.
      if (!run || !*run) break;
      // The empty check must come first, since back() on an empty vector is undefined behaviour.
      if (seen.empty() || seen.back() != (*run)->Status) seen.push_back((*run)->Status);
      if ((*run)->Status == "completed") break;
    }
    return seen;
  }

  // Encodes a value with the program's own JSON encoder and parses the text again, so that two
  // values are compared as JSON. Key order and white space then do not matter, while the order of
  // array elements does, and an integer equals a float of the same value. A failed encoding is
  // reported and gives a JSON null.
  template <class T>
  static json JSONOf(const T& v) {
    auto text = cliio::EncodeJSON(v);
    EXPECT_TRUE(text) << text.error().Text();
    return text ? json::parse(*text) : json();
  }
};

// ---- runs

TEST_F(StrellDiscoveryFakeDataTest, ListsTheRunsOfEachProject) {
  // Each project of the data set has a different case: one finished run, one run in setup, and no
  // runs. The last shows that an empty project gives a successful, empty page with a total of 0
  // and not an error.
  struct Case {
    std::string project;
    std::vector<std::string> ids;
    std::vector<std::string> statuses;
  };
  for (const Case& c : std::vector<Case>{{kFastjson, {kRun}, {"completed"}},
                                         {d::kProjectImgresize, {kSetupRun}, {"setup"}},
                                         {d::kProjectKvstore, {}, {}}}) {
    // Adds the project to each failure message of this pass, since the assertions are the same for
    // all three cases.
    SCOPED_TRACE(c.project);
    auto page = client->ListDiscoveryRuns(ctx, c.project, {});
    // ASSERT leaves the whole test on failure, which keeps page from being dereferenced when the
    // call failed.
    ASSERT_TRUE(page) << page.error().Text();
    std::vector<std::string> ids, statuses;
    for (const DiscoveryRun& r : page->Docs) {
      ids.push_back(r.ID);
      statuses.push_back(r.Status);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(page->TotalDocs, static_cast<int64_t>(c.ids.size()));
    EXPECT_FALSE(page->HasNextPage);
  }
  // The first field filters by status. The one run of this project is completed, so a filter for
  // running runs matches nothing and gives an empty page, again without an error.
  auto running = client->ListDiscoveryRuns(ctx, kFastjson, {"running", "", 0, 0});
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->Docs.empty());
}

// The full read of a completed run: its counts, its baseline, its metrics schema and the proposed
// next steps, and then what an unknown id gives.
TEST_F(StrellDiscoveryFakeDataTest, ReadsTheFinishedRunWithItsNextSteps) {
  auto got = client->GetDiscoveryRun(ctx, kRun);
  ASSERT_TRUE(got) << got.error().Text();
  // The result has two layers: got tells whether the call succeeded, and *got may still be null.
  // Both are checked before the double dereference, and run is a reference into got, which must
  // therefore outlive it.
  ASSERT_TRUE(*got);
  const DiscoveryRun& run = **got;
  EXPECT_EQ(run.ProjectID, kFastjson);
  EXPECT_EQ(run.UserID, d::kUserID);
  EXPECT_EQ(run.Status, "completed");
  // The count includes version 3, whose generation failed, so it is one more than the number of
  // versions that have readings.
  EXPECT_EQ(run.VersionCount, 5);
  EXPECT_EQ(run.ExperimentCount, 3);
  EXPECT_EQ(run.BaselineGroupID, kBaselineGroup);
  EXPECT_EQ(run.BaselineVersionSha, d::kShaFastjsonBase);
  EXPECT_EQ(run.ScriptID, d::kScriptFastjsonBench);
  EXPECT_EQ(run.RunnerName, d::kRunnerOnline);
  ASSERT_TRUE(run.BaselineCoverage);
  EXPECT_TRUE(run.BaselineCoverage->Covered);
  // A fatal check, because the next line indexes the third element.
  ASSERT_EQ(run.MetricsSchema.size(), 3u);
  EXPECT_EQ(run.MetricsSchema[2].Source, "agent");
  // The options keep their places, each of its own kind.
  ASSERT_TRUE(run.NextSteps);
  ASSERT_EQ(run.NextSteps->Options.size(), 5u);
  std::vector<std::string> actions;
  // Each option stays as raw JSON text because the kinds have different fields. Empty text is
  // shown as "null" without parsing, as json::parse throws on empty input, and an object without
  // an action would show as "?". Either would make the list comparison below fail with a readable
  // value.
  for (const cliio::RawJSON& o : run.NextSteps->Options) {
    actions.push_back(o.text.empty() ? "null" : json::parse(o.text).value("action", "?"));
  }
  EXPECT_EQ(actions,
            (std::vector<std::string>{"continue_run", "evaluate_version", "suggest_experiment",
                                      "new_run", "suggest_direction"}));
  // Index 1 is the evaluate_version option, as the comparison above has just established, and its
  // versionId points at the best version.
  EXPECT_EQ(json::parse(run.NextSteps->Options[1].text)["versionId"], d::kDiscoveryVersionBest);
  EXPECT_FALSE(run.NextSteps->Selected);

  // An unknown id is a failed result whose text carries the 404, not a success that holds a null
  // run.
  auto missing = client->GetDiscoveryRun(ctx, "6651d1000000000000000999");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), ::testing::HasSubstr("404"));
}

// Takes the run through its whole life: a setup step, completion of the setup, then polling to the
// end. The statuses go from setup to created, running and completed, and each stage depends on the
// one before.
TEST_F(StrellDiscoveryFakeDataTest, SetUpRunCompletesItsSetUpAndRunsToTheEnd) {
  UpdateDiscoveryRunParams step;
  step.SetupStep = "script";
  step.RunnerName = d::kRunnerOnline;
  auto updated = client->UpdateDiscoveryRun(ctx, kSetupRun, step);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ((*updated)->SetupStep, "script");
  // Saving a step records its name but leaves the run in setup. Only CompleteDiscoverySetup below
  // moves it to created.
  EXPECT_EQ((*updated)->Status, "setup");

  auto done = client->CompleteDiscoverySetup(ctx, kSetupRun);
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ((*done)->Status, "created");
  EXPECT_EQ((*done)->SetupStep, "confirm");
  // A second completion is refused.
  auto again = client->CompleteDiscoverySetup(ctx, kSetupRun);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().Text(), ::testing::HasSubstr("409"));

  // The created status does not show up here: the first read already finds the run running.
  EXPECT_EQ(PollToEnd(kSetupRun), (std::vector<std::string>{"running", "completed"}));
  // The result is dereferenced unchecked because PollToEnd has just read the same run
  // successfully.
  auto run = *client->GetDiscoveryRun(ctx, kSetupRun);
  EXPECT_EQ(run->VersionCount, 3);
  EXPECT_EQ(run->ExperimentCount, 1);
  // The run got its baseline group while it ran; the test checks that there is one but not its id,
  // which the data set does not fix.
  EXPECT_FALSE(run->BaselineGroupID.empty());
  EXPECT_EQ(run->BaselineVersionSha, d::kShaImgresizeBase);
  auto versions = client->ListDiscoveryVersions(ctx, kSetupRun, {});
  ASSERT_TRUE(versions);
  for (const DiscoveryVersion& v : versions->Docs) {
    SCOPED_TRACE(v.VersionNumber);
    // A completed run leaves no version half done here: each one is scored and has an observation
    // group, which is what the search for readings below builds on.
    EXPECT_TRUE(IsVersionScored(v));
    EXPECT_FALSE(v.ObservationGroupID.empty());
  }
  // Every measured group has readings of the run's metric.
  auto values = client->SearchAllDiscoveryMetricValues(ctx, kSetupRun);
  ASSERT_TRUE(values) << values.error().Text();
  // With one metric in the run's schema the sum is (1 baseline + 3 versions) x 2 readings x 1
  // metric = 8. A second metric in the setup run's data would change this number.
  EXPECT_EQ(values->size(), 8u);  // baseline and three versions, two readings each
}

// One run goes through the allowed and the refused changes in turn, and the order matters.
// Continuing is refused while it runs, cancelling stops it, resuming lets it finish, and
// continuing is accepted once it is completed.
TEST_F(StrellDiscoveryFakeDataTest, CreatedRunProgressesAndIsCancelledResumedAndContinued) {
  CreateDiscoveryRunParams p;
  p.ProjectID = d::kProjectKvstore;
  p.TaskDescription = "Make range scans faster";
  p.NumVersions = 2;
  auto created = client->CreateDiscoveryRun(ctx, p);
  ASSERT_TRUE(created) << created.error().Text();
  // The id is copied out because it is used for the rest of the test, independently of the created
  // result.
  const std::string id = (*created)->ID;
  EXPECT_EQ((*created)->Status, "created");
  EXPECT_EQ((*created)->NumVersions, 2);
  // The parameters name no runner, so the run is given the online one.
  EXPECT_EQ((*created)->RunnerName, d::kRunnerOnline);

  auto listed = client->ListDiscoveryRuns(ctx, d::kProjectKvstore, {});
  ASSERT_TRUE(listed);
  // This project has no runs in the data set, so the created run must be the sole entry.
  ASSERT_EQ(listed->Docs.size(), 1u);
  EXPECT_EQ(listed->Docs[0].ID, id);

  // The first read takes the run from created to running. The refusal below depends on this state.
  EXPECT_EQ((*client->GetDiscoveryRun(ctx, id))->Status, "running");
  auto cont = client->ContinueDiscoveryRun(ctx, id, 2);
  ASSERT_FALSE(cont);
  // A run that is already running cannot be continued: the call is a conflict (409), unlike the
  // invalid count below, which gives 422.
  EXPECT_THAT(cont.error().Text(), ::testing::HasSubstr("409"));

  // Cancelling is an ordinary update that sets the status, and the same call can leave a note in
  // RunningContext.
  UpdateDiscoveryRunParams cancel;
  cancel.Status = "cancelled";
  cancel.RunningContext = "Stop; the index layout changes first";
  auto cancelled = client->UpdateDiscoveryRun(ctx, id, cancel);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)->Status, "cancelled");
  EXPECT_EQ((*cancelled)->RunningContext, "Stop; the index layout changes first");
  // Reading moves a running run on, but a cancelled run stays cancelled when it is read again.
  EXPECT_EQ((*client->GetDiscoveryRun(ctx, id))->Status, "cancelled");

  // Setting the status back to running resumes the cancelled run, which then completes by polling
  // like any other.
  UpdateDiscoveryRunParams resume;
  resume.Status = "running";
  ASSERT_TRUE(client->UpdateDiscoveryRun(ctx, id, resume));
  EXPECT_EQ(PollToEnd(id), (std::vector<std::string>{"running", "completed"}));
  // The run ends with exactly the two versions asked for at creation; the cancellation in between
  // neither lost nor added one.
  EXPECT_EQ((*client->GetDiscoveryRun(ctx, id))->VersionCount, 2);

  // The run is completed by now, so its state allows continuing and the refusal comes from the
  // negative count alone.
  auto bad = client->ContinueDiscoveryRun(ctx, id, -1);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("422"));
  // None more lets what is in flight finish, and the run completes again.
  auto none = client->ContinueDiscoveryRun(ctx, id, 0);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ((*none)->Status, "running");
  // The reply to the call above said running, but the next read already finds the run completed.
  // There is no version to add, so running is not seen in the polls and the count stays 2.
  EXPECT_EQ(PollToEnd(id), (std::vector<std::string>{"completed"}));
  EXPECT_EQ((*client->GetDiscoveryRun(ctx, id))->VersionCount, 2);
  auto continued = client->ContinueDiscoveryRun(ctx, id, 1);
  ASSERT_TRUE(continued) << continued.error().Text();
  EXPECT_EQ((*continued)->Status, "running");
  // The number given is how many more, not a new total: 2 versions planned before plus 1 gives 3.
  // The polls then pass through running again, as there is a version to produce.
  EXPECT_EQ((*continued)->NumVersions, 3);
  EXPECT_EQ(PollToEnd(id), (std::vector<std::string>{"running", "completed"}));
  EXPECT_EQ((*client->GetDiscoveryRun(ctx, id))->VersionCount, 3);

  ASSERT_TRUE(client->DeleteDiscoveryRun(ctx, id).ok());
  // A deleted run can no longer be read; the call fails in the same way as for an id that never
  // existed.
  EXPECT_FALSE(client->GetDiscoveryRun(ctx, id));
  // A run needs an existing project, so creation fails for an unknown project id.
  CreateDiscoveryRunParams unknown;
  unknown.ProjectID = "nope";
  EXPECT_FALSE(client->CreateDiscoveryRun(ctx, unknown));
}

// Covers the three ways to change a run's metrics schema, which are adding one metric,
// regenerating it and replacing it whole, and then moving a finished run to another baseline.
TEST_F(StrellDiscoveryFakeDataTest, ChangesTheMetricsSchemaAndTheBaseline) {
  auto proposed = client->ProposeDiscoveryMetric(ctx, kSetupRun, "Memory the resize allocates");
  ASSERT_TRUE(proposed) << proposed.error().Text();
  // The setup run starts with one metric, so the proposed one is appended at index 1. The text
  // that was passed in becomes its description, and its source is the agent.
  ASSERT_EQ((*proposed)->MetricsSchema.size(), 2u);
  // A copy, because the metric's id is needed further down, after the schema has been regenerated
  // without it.
  const MetricDescriptor added = (*proposed)->MetricsSchema[1];
  EXPECT_EQ(added.Source, "agent");
  EXPECT_EQ(added.Description, "Memory the resize allocates");
  // The proposed metric is one of the project's metrics from now on.
  auto labels = client->ListProjectMetricLabels(ctx, d::kProjectImgresize);
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->count(added.MetricID), 1u);

  // Regenerating starts over instead of adding: the schema is back to one metric, measured by the
  // worker, and the proposed agent metric has left it.
  auto regenerated = client->RegenerateDiscoveryMetricsSchema(ctx, kSetupRun, {"worker", ""});
  ASSERT_TRUE(regenerated);
  ASSERT_EQ((*regenerated)->MetricsSchema.size(), 1u);
  EXPECT_EQ((*regenerated)->MetricsSchema[0].Source, "worker");

  // The metric is named by its id alone. It is no longer in the run's schema, but it still belongs
  // to the project, so the id can be used again.
  MetricDescriptor only;
  only.MetricID = added.MetricID;
  only.Source = "agent";
  only.Importance = "high";
  auto replaced = client->UpdateDiscoveryMetricsSchema(ctx, kSetupRun, {only});
  ASSERT_TRUE(replaced);
  // The list sent replaces the schema. Had it been merged with the worker metric there would be
  // two entries here.
  ASSERT_EQ((*replaced)->MetricsSchema.size(), 1u);
  EXPECT_EQ((*replaced)->MetricsSchema[0].Importance, "high");

  // The group and the sha belong together: both are those of version 2 of this run, so its
  // readings become the reference.
  BaselineUpdateParams baseline;
  baseline.ObservationGroupID = kGroupOfBest;
  baseline.VersionSha = "000000029c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4";
  auto moved = client->UpdateDiscoveryRunBaseline(ctx, kRun, baseline);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ((*moved)->BaselineGroupID, kGroupOfBest);
  EXPECT_EQ((*moved)->MetricsSchema.size(), 3u);  // an empty schema leaves it
  ASSERT_TRUE((*moved)->BaselineCoverage);
  // The group holds four values, two for each of its two metrics. Readings is 2, so it does not
  // count single values.
  EXPECT_EQ((*moved)->BaselineCoverage->Readings, 2);
}

// Running the baseline again is a request that may find nothing to do. The test first asks without
// options, then forces a new measurement and follows its process to the end.
TEST_F(StrellDiscoveryFakeDataTest, BaselineExecutionDispatchesOnlyWhenAskedAndItsProcessFinishes) {
  // Without options the existing readings are enough: no process is started, the process id is
  // empty and the group returned is the one the run already has. Callers must look at Dispatched
  // before they poll a process.
  auto covered = client->ExecuteDiscoveryBaseline(ctx, kRun, {});
  ASSERT_TRUE(covered) << covered.error().Text();
  EXPECT_EQ(covered->Dispatched, false);
  EXPECT_EQ(covered->ProcessID, "");
  EXPECT_EQ(covered->ObservationGroupID, kBaselineGroup);

  // Fresh asks for a new measurement although the baseline is covered. The readings go to a new
  // group, so the old ones are not mixed with them, and two readings are pending until the process
  // ends.
  ExecuteDiscoveryBaselineParams again;
  again.Fresh = true;
  auto fresh = client->ExecuteDiscoveryBaseline(ctx, kRun, again);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->Dispatched, true);
  // Fatal, since the loop below polls by this id.
  ASSERT_FALSE(fresh->ProcessID.empty());
  EXPECT_NE(fresh->ObservationGroupID, kBaselineGroup);
  ASSERT_TRUE(fresh->BaselineCoverage);
  EXPECT_EQ(fresh->BaselineCoverage->PendingReadings, 2);

  std::vector<std::string> statuses;
  // Each read of the process moves it one step, here 33, 66 and 100 percent. The bound of 10 ends
  // the loop if success never comes.
  for (int i = 0; i < 10; ++i) {
    auto p = client->GetDirectProcessStatus(ctx, fresh->ProcessID);
    ASSERT_TRUE(p) << p.error().Text();
    // Status and progress are joined so that one comparison checks both in order. A missing
    // progress shows as -1, which no expected entry has.
    statuses.push_back(p->Status + "/" + std::to_string(p->Progress.value_or(-1)));
    if (p->Status == "success") break;
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"running/33", "running/66", "success/100"}));
  auto values = client->SearchVersionMetricValues(ctx, kFastjson, fresh->ObservationGroupID);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), 4u);  // two readings of the two worker metrics
  // The run counts as covered again after the process has succeeded and the new group has its
  // readings.
  EXPECT_TRUE((*client->GetDiscoveryRun(ctx, kRun))->BaselineCoverage->Covered);
}

// ---- versions and experiments

TEST_F(StrellDiscoveryFakeDataTest, VersionsOfTheFinishedRun) {
  // Asks for page 1 with four versions a page. Five versions then make two pages: four on the
  // first and one on the second.
  auto first = client->ListDiscoveryVersions(ctx, kRun, {"", "", 1, 4});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Docs.size(), 4u);  // the page size asked
  EXPECT_EQ(first->TotalDocs, 5);
  EXPECT_EQ(first->TotalPages, 2);
  EXPECT_TRUE(first->HasNextPage);

  // The expected state of one version. An empty fitness means that no score exists, which is
  // different from a score of 0.
  struct Row {
    int64_t number;
    std::string lifecycle, execution;
    bool scored, beingScored;
    std::optional<double> fitness;
  };
  // The five versions show three situations. Versions 1, 2 and 4 are finished and have a score.
  // Version 3 was never generated, so its execution was skipped. Version 5 ran successfully but is
  // still being scored, so a successful execution alone does not make a version scored.
  const std::vector<Row> want = {
      {1, "completed", "success", true, false, 0.62},
      {2, "completed", "success", true, false, 0.71},
      {3, "generation_failed", "skipped", false, false, std::nullopt},
      {4, "completed", "success", true, false, 0.31},
      {5, "scoring", "success", false, true, std::nullopt},
  };
  auto second = client->ListDiscoveryVersions(ctx, kRun, {"", "", 2, 4});
  ASSERT_TRUE(second);
  // Both pages are joined in the order they were read. The comparison by index below therefore
  // also checks that the versions come in number order and that no version is repeated or lost
  // between the pages.
  std::vector<DiscoveryVersion> all = first->Docs;
  all.insert(all.end(), second->Docs.begin(), second->Docs.end());
  // Fatal, because the loop indexes both vectors by the same i.
  ASSERT_EQ(all.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].number);
    EXPECT_EQ(all[i].VersionNumber, want[i].number);
    EXPECT_EQ(all[i].Lifecycle, want[i].lifecycle);
    EXPECT_EQ(all[i].ExecutionStatus, want[i].execution);
    EXPECT_EQ(IsVersionScored(all[i]), want[i].scored);
    EXPECT_EQ(IsVersionBeingScored(all[i]), want[i].beingScored);
    // Compares optional values: an empty one equals only another empty one, so versions 3 and 5
    // must come back without a score.
    EXPECT_EQ(all[i].FitnessScore, want[i].fitness);
  }
  auto best = client->GetDiscoveryVersion(ctx, d::kDiscoveryVersionBest);
  ASSERT_TRUE(best);
  EXPECT_EQ((*best)->ChangesetID, d::kDiscoveryChangesetFastjson);
  EXPECT_EQ((*best)->ObservationGroupID, kGroupOfBest);
  // The map holds a single metric, the one whose id ends in 003. The worker metrics, ids ending in
  // 001 and 002, are not in it; their values are the readings of the observation group.
  EXPECT_EQ((*best)->MetricValues,
            (std::map<std::string, double>{{"6652e1000000000000000003", 8}}));
}

// Follows a new experiment and a new version through their states: create, execute, score, judge,
// archive. The order matters, because scoring is refused before execution and an experiment that
// has a version cannot be deleted.
TEST_F(StrellDiscoveryFakeDataTest, ExperimentsAndVersionsAreCreatedExecutedAndScored) {
  auto experiments = client->ListDiscoveryExperiments(ctx, kRun, {});
  ASSERT_TRUE(experiments);
  std::vector<std::string> labels;
  for (const DiscoveryExperiment& e : experiments->Docs) {
    // The counts 2 + 2 + 1 add up to the five versions of the run. E2 includes version 3, which
    // has no readings because its generation failed.
    labels.push_back(e.DisplayID + " " + e.Status + " " + std::to_string(*e.VersionCount));
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"E1 validated 2", "E2 refuted 2", "E3 inconclusive 1"}));
  auto refuted = client->ListDiscoveryExperiments(ctx, kRun, {"refuted", "", 0, 0});
  ASSERT_TRUE(refuted);
  ASSERT_EQ(refuted->Docs.size(), 1u);
  EXPECT_EQ(refuted->Docs[0].Title, "Eight digits at a time");

  CreateDiscoveryExperimentParams ep;
  ep.Title = "Skip whitespace with a table";
  ep.Hypothesis = "One load classifies a byte";
  auto e4 = client->CreateDiscoveryExperiment(ctx, kRun, ep);
  ASSERT_TRUE(e4) << e4.error().Text();
  // Numbers go on from the last experiment of the run, E3, and DisplayID is the number with an E
  // before it.
  EXPECT_EQ((*e4)->Number, 4);
  EXPECT_EQ((*e4)->DisplayID, "E4");
  EXPECT_EQ((*e4)->Status, "draft");

  // The version is given a changeset and a sha, so there is nothing left to generate and it starts
  // as generated.
  CreateDiscoveryVersionParams vp;
  vp.ExperimentID = (*e4)->ID;
  vp.ChangesetID = d::kDiscoveryChangesetFastjson;
  vp.VersionSha = "000000069c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4";
  vp.CreatedBy = "user";
  auto v6 = client->CreateDiscoveryVersion(ctx, kRun, vp);
  ASSERT_TRUE(v6) << v6.error().Text();
  // Versions are numbered across the whole run, not within their experiment: this is the first
  // version of E4 but the sixth of the run.
  EXPECT_EQ((*v6)->VersionNumber, 6);
  EXPECT_EQ((*v6)->Lifecycle, "generated");
  EXPECT_EQ((*v6)->CreatedBy, "user");
  const std::string v6id = (*v6)->ID;

  // The version has not been executed, so there is nothing to score and the call is refused as a
  // conflict.
  auto early = client->ScoreDiscoveryVersion(ctx, kRun, v6id, false);
  ASSERT_FALSE(early);
  EXPECT_THAT(early.error().Text(), ::testing::HasSubstr("409"));

  auto dispatch = client->ExecuteDiscoveryVersion(ctx, kRun, v6id);
  ASSERT_TRUE(dispatch) << dispatch.error().Text();
  EXPECT_EQ(dispatch->RunID, kRun);
  EXPECT_EQ(dispatch->VersionID, v6id);
  // The task name ends in the version number (6), not in the version's id.
  EXPECT_EQ(dispatch->TaskName, "discovery-version-6");
  EXPECT_EQ((*client->GetDiscoveryVersion(ctx, v6id))->ExecutionStatus, "running");
  // Reading the process is what finishes it: after three reads it has ended, and the version's own
  // execution status turns from running to success.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->GetDirectProcessStatus(ctx, dispatch->ProcessID));
  EXPECT_EQ((*client->GetDiscoveryVersion(ctx, v6id))->ExecutionStatus, "success");

  auto scored = client->ScoreDiscoveryVersion(ctx, kRun, v6id, false);
  ASSERT_TRUE(scored) << scored.error().Text();
  EXPECT_EQ(scored->VersionID, v6id);
  EXPECT_FALSE(scored->AgentRunID.empty());
  // Scoring starts an agent run and returns at once. The version is then being scored, and no
  // score is set by this call.
  EXPECT_TRUE(IsVersionBeingScored(**client->GetDiscoveryVersion(ctx, v6id)));

  // The judgement arrives as a plain update: it sets the lifecycle and the score together, so a
  // completed version has its fitness.
  UpdateDiscoveryVersionParams judged;
  judged.Lifecycle = "completed";
  judged.FitnessScore = 0.66;
  auto after = client->UpdateDiscoveryVersion(ctx, v6id, judged);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->FitnessScore, 0.66);

  UpdateDiscoveryExperimentParams archive;
  archive.Archived = true;
  archive.Conclusion = "Not worth it";
  auto archived = client->UpdateDiscoveryExperiment(ctx, (*e4)->ID, archive);
  ASSERT_TRUE(archived);
  EXPECT_EQ((*archived)->Conclusion, "Not worth it");
  // An experiment with versions stays; one without goes.
  EXPECT_FALSE(client->DeleteDiscoveryExperiment(ctx, (*e4)->ID).ok());
  // The same parameters are used a second time, so a title may occur twice in a run. This
  // experiment has no versions, which is why its deletion succeeds where that of E4 did not.
  auto e5 = client->CreateDiscoveryExperiment(ctx, kRun, ep);
  ASSERT_TRUE(e5);
  EXPECT_TRUE(client->DeleteDiscoveryExperiment(ctx, (*e5)->ID).ok());
  EXPECT_FALSE(client->GetDiscoveryExperiment(ctx, (*e5)->ID));
  // The refused deletion left E4 as it was, archived and still with its one version.
  EXPECT_EQ((*client->GetDiscoveryExperiment(ctx, (*e4)->ID))->VersionCount, 1);
}

// ---- metrics, export, comparison

TEST_F(StrellDiscoveryFakeDataTest, MetricReaders) {
  auto labels = client->ListProjectMetricLabels(ctx, kFastjson);
  ASSERT_TRUE(labels) << labels.error().Text();
  std::vector<std::string> shown;
  // Each label is joined as name, display name and unit. A metric without a unit, such as
  // code_clarity, ends in a bare bar.
  for (const auto& [id, l] : *labels) shown.push_back(l.Name + "|" + l.DisplayName + "|" + l.Unit);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"parse_time|Parse time|ns/op", "throughput|Throughput|MB/s",
                                      "code_clarity|Code clarity|", "peak_rss|Peak memory|KiB"}));
  auto names = client->ListProjectMetricNames(ctx, d::kProjectImgresize);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names,
            (std::map<std::string, std::string>{{"6652e1000000000000000005", "resize_time"}}));

  auto group = client->SearchVersionMetricValues(ctx, kFastjson, kGroupOfBest);
  ASSERT_TRUE(group);
  std::vector<double> values;
  for (const DiscoveryMetricValue& v : *group) values.push_back(v.Value);
  // The readings come observation by observation, parse_time before throughput in each: 1370 and
  // 455 are the first run, 1390 and 449.6 the second.
  EXPECT_EQ(values, (std::vector<double>{1370, 455.0, 1390, 449.6}));
  auto validations = client->ListObservationGroupValidationIDs(ctx, kFastjson, kGroupOfBest);
  ASSERT_TRUE(validations);
  EXPECT_EQ(*validations, (std::vector<std::string>{"6652d1000000000000000002"}));

  auto page = client->SearchDiscoveryMetricValues(ctx, kRun, 2, 4);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->Docs.size(), 4u);
  // The total of 20 is five measured groups (the baseline and versions 1, 2, 4 and 5) x 2
  // observations x 2 metrics. At four a page that makes five pages.
  EXPECT_EQ(page->TotalDocs, 20);
  EXPECT_EQ(page->TotalPages, 5);
  // Forgets the requests made so far, so the count below covers just the next call.
  srv->ClearRequests();
  auto all = client->SearchAllDiscoveryMetricValues(ctx, kRun);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 20u);
  // Pins the cost of reading everything: 20 readings take five search requests. A change in how
  // the client fetches them shows up here.
  EXPECT_EQ(Sent("POST", "/api/code/projects/" + kFastjson + "/metric/values/search"), 5u);
}

// The measurement join of the export: every reading of the run's baseline
// and versions, placed in its version and named from the project's metrics.
const char* kExportMeasurements = R"([
  {"id":"6652c1000000000000000001","discoveryRunId":"6651d1000000000000000001","isBaseline":true,"versionNumber":null,"versionId":null,"experimentId":null,"observationGroupId":"6652a1000000000000000000","observationId":"6652b1000000000000000001","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1520,"createdAt":"2024-08-05T09:25:00Z"},
  {"id":"6652c1000000000000000002","discoveryRunId":"6651d1000000000000000001","isBaseline":true,"versionNumber":null,"versionId":null,"experimentId":null,"observationGroupId":"6652a1000000000000000000","observationId":"6652b1000000000000000001","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":412.5,"createdAt":"2024-08-05T09:25:00Z"},
  {"id":"6652c1000000000000000003","discoveryRunId":"6651d1000000000000000001","isBaseline":true,"versionNumber":null,"versionId":null,"experimentId":null,"observationGroupId":"6652a1000000000000000000","observationId":"6652b1000000000000000002","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1480,"createdAt":"2024-08-05T09:26:00Z"},
  {"id":"6652c1000000000000000004","discoveryRunId":"6651d1000000000000000001","isBaseline":true,"versionNumber":null,"versionId":null,"experimentId":null,"observationGroupId":"6652a1000000000000000000","observationId":"6652b1000000000000000002","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":421,"createdAt":"2024-08-05T09:26:00Z"},
  {"id":"6652c1000000000000000005","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":1,"versionId":"6651f1000000000000000001","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000001","observationId":"6652b1000000000000000011","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1440,"createdAt":"2024-08-05T09:40:00Z"},
  {"id":"6652c1000000000000000006","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":1,"versionId":"6651f1000000000000000001","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000001","observationId":"6652b1000000000000000011","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":436.2,"createdAt":"2024-08-05T09:40:00Z"},
  {"id":"6652c1000000000000000007","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":1,"versionId":"6651f1000000000000000001","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000001","observationId":"6652b1000000000000000012","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1410,"createdAt":"2024-08-05T09:41:00Z"},
  {"id":"6652c1000000000000000008","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":1,"versionId":"6651f1000000000000000001","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000001","observationId":"6652b1000000000000000012","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":441.8,"createdAt":"2024-08-05T09:41:00Z"},
  {"id":"6652c1000000000000000009","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":2,"versionId":"6651f1000000000000000002","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000002","observationId":"6652b1000000000000000021","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1370,"createdAt":"2024-08-05T09:55:00Z"},
  {"id":"6652c1000000000000000010","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":2,"versionId":"6651f1000000000000000002","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000002","observationId":"6652b1000000000000000021","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":455,"createdAt":"2024-08-05T09:55:00Z"},
  {"id":"6652c1000000000000000011","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":2,"versionId":"6651f1000000000000000002","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000002","observationId":"6652b1000000000000000022","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1390,"createdAt":"2024-08-05T09:56:00Z"},
  {"id":"6652c1000000000000000012","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":2,"versionId":"6651f1000000000000000002","experimentId":"6651e1000000000000000001","observationGroupId":"6652a1000000000000000002","observationId":"6652b1000000000000000022","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":449.6,"createdAt":"2024-08-05T09:56:00Z"},
  {"id":"6652c1000000000000000013","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":4,"versionId":"6651f1000000000000000004","experimentId":"6651e1000000000000000002","observationGroupId":"6652a1000000000000000004","observationId":"6652b1000000000000000041","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1610,"createdAt":"2024-08-05T10:25:00Z"},
  {"id":"6652c1000000000000000014","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":4,"versionId":"6651f1000000000000000004","experimentId":"6651e1000000000000000002","observationGroupId":"6652a1000000000000000004","observationId":"6652b1000000000000000041","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":390.1,"createdAt":"2024-08-05T10:25:00Z"},
  {"id":"6652c1000000000000000015","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":4,"versionId":"6651f1000000000000000004","experimentId":"6651e1000000000000000002","observationGroupId":"6652a1000000000000000004","observationId":"6652b1000000000000000042","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1655,"createdAt":"2024-08-05T10:26:00Z"},
  {"id":"6652c1000000000000000016","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":4,"versionId":"6651f1000000000000000004","experimentId":"6651e1000000000000000002","observationGroupId":"6652a1000000000000000004","observationId":"6652b1000000000000000042","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":382.7,"createdAt":"2024-08-05T10:26:00Z"},
  {"id":"6652c1000000000000000017","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":5,"versionId":"6651f1000000000000000005","experimentId":"6651e1000000000000000003","observationGroupId":"6652a1000000000000000005","observationId":"6652b1000000000000000051","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1450,"createdAt":"2024-08-05T10:40:00Z"},
  {"id":"6652c1000000000000000018","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":5,"versionId":"6651f1000000000000000005","experimentId":"6651e1000000000000000003","observationGroupId":"6652a1000000000000000005","observationId":"6652b1000000000000000051","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":430.4,"createdAt":"2024-08-05T10:40:00Z"},
  {"id":"6652c1000000000000000019","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":5,"versionId":"6651f1000000000000000005","experimentId":"6651e1000000000000000003","observationGroupId":"6652a1000000000000000005","observationId":"6652b1000000000000000052","metricId":"6652e1000000000000000001","metricName":"parse_time","source":"worker","higherIsBetter":false,"unit":"ns/op","value":1500,"createdAt":"2024-08-05T10:41:00Z"},
  {"id":"6652c1000000000000000020","discoveryRunId":"6651d1000000000000000001","isBaseline":false,"versionNumber":5,"versionId":"6651f1000000000000000005","experimentId":"6651e1000000000000000003","observationGroupId":"6652a1000000000000000005","observationId":"6652b1000000000000000052","metricId":"6652e1000000000000000002","metricName":"throughput","source":"worker","higherIsBetter":true,"unit":"MB/s","value":419.9,"createdAt":"2024-08-05T10:41:00Z"}
])";

// Compares the whole export of the finished run. All five versions are listed, but version 3 has
// no measurement, so the 20 measurements belong to the baseline and the four other versions.
TEST_F(StrellDiscoveryFakeDataTest, ExportJoinsEveryMeasurementToItsVersion) {
  auto exported = client->ExportDiscovery(ctx, kRun);
  ASSERT_TRUE(exported) << exported.error().Text();
  EXPECT_EQ(exported->Run.ID, kRun);
  EXPECT_EQ(exported->Experiments.size(), 3u);
  EXPECT_EQ(exported->Versions.size(), 5u);
  ASSERT_EQ(exported->Run.MetricsSchema.size(), 3u);
  EXPECT_EQ(exported->Run.MetricsSchema[0].Name, "parse_time");
  EXPECT_EQ(exported->Run.MetricsSchema[0].Unit, "ns/op");
  // The measurements are compared as one array, so their order counts as well: the baseline first,
  // then by version number. On a mismatch the actual JSON is printed on one line.
  EXPECT_EQ(JSONOf(exported->Measurements), json::parse(kExportMeasurements))
      << JSONOf(exported->Measurements).dump();
}

// The versions of the fastjson run against its baseline: medians of parse
// time, means of throughput, improvements with 95% bounds and verdicts.
const char* kComparison = R"({
  "baselineSha": "3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10",
  "metrics": [
    {"id":"6652e1000000000000000001","name":"parse_time","unit":"ns/op","aggregator":"median","higherIsBetter":false},
    {"id":"6652e1000000000000000002","name":"throughput","unit":"MB/s","aggregator":"mean","higherIsBetter":true}
  ],
  "versions": [
    {"sha":"3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10","isBaseline":true,"runnerNames":["default"],"groupIds":["6652a1000000000000000000"],"metrics":[
      {"metricId":"6652e1000000000000000001","name":"parse_time","value":1500,"readings":2,"aggregator":"median","mean":1500,"min":1480,"max":1520,"observationCount":2,"std":28.2843,"ste":20,"groupIds":["6652a1000000000000000000"],"improvementPct":null,"improvementLowPct":null,"improvementHighPct":null,"verdict":null,"recommendedReadings":null,"recommendedReadingsReason":null,"spreadPct":2.6667,"referenceReadings":null},
      {"metricId":"6652e1000000000000000002","name":"throughput","value":416.75,"readings":2,"aggregator":"mean","mean":416.75,"min":412.5,"max":421,"observationCount":2,"std":6.0104,"ste":4.25,"groupIds":["6652a1000000000000000000"],"improvementPct":null,"improvementLowPct":null,"improvementHighPct":null,"verdict":null,"recommendedReadings":null,"recommendedReadingsReason":null,"spreadPct":2.0396,"referenceReadings":null}
    ]},
    {"sha":"000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4","isBaseline":false,"runnerNames":["default"],"groupIds":["6652a1000000000000000001"],"versionNumber":1,"fitnessScore":0.62,"overallVerdict":{"improvementHighPct":7.9996,"improvementLowPct":2.3393,"provisional":false,"verdict":"better"},"metrics":[
      {"metricId":"6652e1000000000000000001","name":"parse_time","value":1425,"readings":2,"aggregator":"median","mean":1425,"min":1410,"max":1440,"observationCount":2,"std":21.2132,"ste":15,"groupIds":["6652a1000000000000000001"],"improvementPct":5,"improvementLowPct":1.7333,"improvementHighPct":8.2667,"verdict":"better","recommendedReadings":null,"recommendedReadingsReason":"settled","spreadPct":2.1053,"referenceReadings":2},
      {"metricId":"6652e1000000000000000002","name":"throughput","value":439,"readings":2,"aggregator":"mean","mean":439,"min":436.2,"max":441.8,"observationCount":2,"std":3.9598,"ste":2.8,"groupIds":["6652a1000000000000000001"],"improvementPct":5.3389,"improvementLowPct":2.9453,"improvementHighPct":7.7325,"verdict":"better","recommendedReadings":null,"recommendedReadingsReason":"settled","spreadPct":1.2756,"referenceReadings":2}
    ]},
    {"sha":"000000029c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4","isBaseline":false,"runnerNames":["default"],"groupIds":["6652a1000000000000000002"],"versionNumber":2,"fitnessScore":0.71,"overallVerdict":{"improvementHighPct":10.9101,"improvementLowPct":5.6202,"provisional":false,"verdict":"better"},"metrics":[
      {"metricId":"6652e1000000000000000001","name":"parse_time","value":1380,"readings":2,"aggregator":"median","mean":1380,"min":1370,"max":1390,"observationCount":2,"std":14.1421,"ste":10,"groupIds":["6652a1000000000000000002"],"improvementPct":8,"improvementLowPct":5.0782,"improvementHighPct":10.9218,"verdict":"better","recommendedReadings":null,"recommendedReadingsReason":"settled","spreadPct":1.4493,"referenceReadings":2},
      {"metricId":"6652e1000000000000000002","name":"throughput","value":452.3,"readings":2,"aggregator":"mean","mean":452.3,"min":449.6,"max":455,"observationCount":2,"std":3.8184,"ste":2.7,"groupIds":["6652a1000000000000000002"],"improvementPct":8.5303,"improvementLowPct":6.1622,"improvementHighPct":10.8983,"verdict":"better","recommendedReadings":null,"recommendedReadingsReason":"settled","spreadPct":1.1939,"referenceReadings":2}
    ]},
    {"sha":"000000049c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4","isBaseline":false,"runnerNames":["default"],"groupIds":["6652a1000000000000000004"],"versionNumber":4,"fitnessScore":0.31,"overallVerdict":{"improvementHighPct":-4.7661,"improvementLowPct":-11.3498,"provisional":false,"verdict":"worse"},"metrics":[
      {"metricId":"6652e1000000000000000001","name":"parse_time","value":1632.5,"readings":2,"aggregator":"median","mean":1632.5,"min":1610,"max":1655,"observationCount":2,"std":31.8198,"ste":22.5,"groupIds":["6652a1000000000000000004"],"improvementPct":-8.8333,"improvementLowPct":-12.7669,"improvementHighPct":-4.8997,"verdict":"worse","recommendedReadings":null,"recommendedReadingsReason":"settled","spreadPct":2.7565,"referenceReadings":2},
      {"metricId":"6652e1000000000000000002","name":"throughput","value":386.4,"readings":2,"aggregator":"mean","mean":386.4,"min":382.7,"max":390.1,"observationCount":2,"std":5.2326,"ste":3.7,"groupIds":["6652a1000000000000000004"],"improvementPct":-7.2825,"improvementLowPct":-9.9327,"improvementHighPct":-4.6324,"verdict":"worse","recommendedReadings":null,"recommendedReadingsReason":"settled","spreadPct":1.9151,"referenceReadings":2}
    ]},
    {"sha":"000000059c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4","isBaseline":false,"runnerNames":["default"],"groupIds":["6652a1000000000000000005"],"versionNumber":5,"overallVerdict":{"improvementHighPct":5.5212,"improvementLowPct":-1.8389,"provisional":true,"verdict":"noise"},"metrics":[
      {"metricId":"6652e1000000000000000001","name":"parse_time","value":1475,"readings":2,"aggregator":"median","mean":1475,"min":1450,"max":1500,"observationCount":2,"std":35.3553,"ste":25,"groupIds":["6652a1000000000000000005"],"improvementPct":1.6667,"improvementLowPct":-2.5167,"improvementHighPct":5.85,"verdict":"noise","recommendedReadings":13,"recommendedReadingsReason":null,"spreadPct":3.3898,"referenceReadings":2},
      {"metricId":"6652e1000000000000000002","name":"throughput","value":425.15,"readings":2,"aggregator":"mean","mean":425.15,"min":419.9,"max":430.4,"observationCount":2,"std":7.4246,"ste":5.25,"groupIds":["6652a1000000000000000005"],"improvementPct":2.0156,"improvementLowPct":-1.1611,"improvementHighPct":5.1923,"verdict":"noise","recommendedReadings":5,"recommendedReadingsReason":null,"spreadPct":2.4697,"referenceReadings":2}
    ]}
  ]
})";

// Version 1 shows the figures. Its parse time median is 1425 against 1500, an improvement of 5%,
// positive because lower is better. The standard errors 20 and 15 combine to 25, or 1.6667% of
// 1500, and 1.96 times that gives the bounds 1.7333 and 8.2667. The overall bounds are the means
// of the metrics' bounds: (1.7333 + 2.9453) / 2 = 2.3393.
TEST_F(StrellDiscoveryFakeDataTest, ComparesTheRunsVersionsWithTheBaseline) {
  auto run = client->CompareDiscoveryVersions(ctx, kFastjson, kRun);
  ASSERT_TRUE(run) << run.error().Text();
  // Both bounds above zero read better, both below read worse, and version 5 spans zero, so it is
  // noise and gets a recommended number of readings. For parse time the joint standard deviation
  // is 3.0185% of the baseline: (1.96 x 3.0185 / 1.6667) squared is 12.6, rounded up to 13.
  // Version 3 has no readings and is left out. The figures are compared exactly, so they must be
  // rounded to four decimals.
  EXPECT_EQ(JSONOf(*run), json::parse(kComparison)) << JSONOf(*run).dump();
  // The same versions compared as versions of their changeset.
  auto changeset = client->CompareChangesetVersions(ctx, kFastjson, d::kDiscoveryChangesetFastjson,
                                                    d::kShaFastjsonBase, "");
  ASSERT_TRUE(changeset) << changeset.error().Text();
  // The whole documents must be equal, version numbers and fitness scores included, although this
  // call names a changeset and a baseline sha and not the run.
  EXPECT_EQ(JSONOf(*changeset), JSONOf(*run));

  // The error has to start with the operation and the run id before the status code, so a user can
  // tell which comparison failed.
  auto unknown = client->CompareDiscoveryVersions(ctx, kFastjson, "6651d1000000000000000999");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Text(),
              ::testing::StartsWith("failed to compare the versions of discovery run "
                                    "6651d1000000000000000999: 404"));
}

// ---- skills, instructions, context usage

TEST_F(StrellDiscoveryFakeDataTest, SkillsInstructionsAndContextUsage) {
  // Without a filter the list includes disabled skills, marked (off) below.
  auto all = client->ListSkills(ctx, {});
  ASSERT_TRUE(all) << all.error().Text();
  std::vector<std::string> names;
  for (const AgentSkill& s : all->Docs) names.push_back(s.Name + (s.Enabled ? "" : " (off)"));
  EXPECT_EQ(names, (std::vector<std::string>{"benchmark-hygiene", "profiling-with-perf",
                                             "json-number-edge-cases (off)"}));
  // The first field filters on the enabled flag. False is not the same as leaving it unset: it
  // returns just the one disabled skill.
  auto off = client->ListSkills(ctx, {false, 0, 0});
  ASSERT_TRUE(off);
  ASSERT_EQ(off->Docs.size(), 1u);

  auto byID = client->GetSkill(ctx, d::kSkillBenchmarkHygiene);
  ASSERT_TRUE(byID) << byID.error().Text();
  EXPECT_EQ(byID->Name, "benchmark-hygiene");
  EXPECT_EQ(byID->File, "skills/benchmark-hygiene.md");
  // The same call accepts a skill's name in place of its id.
  auto byName = client->GetSkill(ctx, "profiling-with-perf");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->Source, "agent");

  auto usage = client->ContextUsage(ctx);
  ASSERT_TRUE(usage) << usage.error().Text();
  auto doc = client->GetAgentInstructions(ctx);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->Enabled);
  // Two of the three skills are counted, as the disabled one takes no part. The estimate is the
  // instructions plus the descriptors of these two, read above by id and by name.
  EXPECT_EQ(usage->SkillCount, 2);
  EXPECT_EQ(usage->TokenLimit, 8000);
  EXPECT_EQ(usage->EstimatedTokens,
            doc->EstimatedTokens + byID->DescriptorTokens + byName->DescriptorTokens);

  CreateSkillParams p;
  p.Name = "benchmark-hygiene";
  p.Body = "# again";
  auto twice = client->CreateSkill(ctx, p);
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().Text(), ::testing::HasSubstr("409"));
  // The same parameters are sent again with another name, so the name is what is refused: as
  // invalid (422), where the taken name above was a conflict (409).
  p.Name = "Deploy_Runbook";
  auto badName = client->CreateSkill(ctx, p);
  ASSERT_FALSE(badName);
  EXPECT_THAT(badName.error().Text(), ::testing::HasSubstr("422"));
  p.Name = "release-checklist";
  p.Description = "Steps before a release";
  auto made = client->CreateSkill(ctx, p);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->File, "skills/release-checklist.md");
  EXPECT_TRUE(made->Enabled);
  auto grown = client->ContextUsage(ctx);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->SkillCount, 3);
  // A new skill is enabled from the start and adds exactly its descriptor tokens to the estimate.
  // The size of its body is not part of the sum.
  EXPECT_EQ(grown->EstimatedTokens, usage->EstimatedTokens + made->DescriptorTokens);

  // One update replaces the body and turns the skill off.
  auto changed = client->UpdateSkill(ctx, made->ID, {"", "", "# Release\n\n1. Tag.\n", false});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Body, "# Release\n\n1. Tag.\n");
  EXPECT_FALSE(changed->Enabled);
  // With this skill gone the two skills from the data set are again the enabled ones, which the
  // last sum of the test depends on.
  EXPECT_TRUE(client->DeleteSkill(ctx, made->ID).ok());
  auto gone = client->GetSkill(ctx, made->ID);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().Text(), ::testing::StartsWith("failed to get skill: 404"));

  auto set = client->SetAgentInstructions(ctx, "# Rules\n", false);
  ASSERT_TRUE(set) << set.error().Text();
  // The 8 characters include the line break at the end. The estimate of 2 tokens fits four
  // characters to a token.
  EXPECT_EQ(set->CharCount, 8);
  EXPECT_EQ(set->EstimatedTokens, 2);
  EXPECT_EQ(client->GetAgentInstructions(ctx)->Body, "# Rules\n");
  // Disabled instructions cost nothing up front.
  EXPECT_EQ(client->ContextUsage(ctx)->EstimatedTokens,
            byID->DescriptorTokens + byName->DescriptorTokens);
}

// ---- platform logs, processes, runners

TEST_F(StrellDiscoveryFakeDataTest, PlatformLogs) {
  auto services = client->ListLogServices(ctx);
  ASSERT_TRUE(services) << services.error().Text();
  ASSERT_EQ(services->size(), 3u);
  EXPECT_EQ((*services)[0].ID, "strell");

  // One query with what it must return. The params are filled by position: service, level, text,
  // start, end, limit, direction and cursor.
  struct Case {
    const char* name;
    PlatformLogsParams params;
    std::vector<std::string> lines;  // the first words of each line
    // The cursor for the following page, empty when nothing is left.
    std::string next;
  };
  // Dereferences the parsed time unchecked, so it must be given valid RFC 3339 text.
  auto at = [](const char* t) { return *lib::base::ParseRFC3339(t); };
  // The cursor counts the matching entries already passed: three lines give "3", and going on from
  // "3" with another three gives "6". Without a direction the newest line comes first. A limit of
  // 0 does not mean no lines: those cases return all their matches and no cursor.
  const std::vector<Case> cases = {
      {"newest first",
       {"strell", "", "", {}, {}, 3, "", ""},
       {"discovery run 6651d1000000000000000001 completed", "version 5 measured",
        "version 4 is slower than the baseline on every metric"},
       "3"},
      {"the next page",
       {"strell", "", "", {}, {}, 3, "", "3"},
       {"version 4 measured", "version 3 failed to compile: 'load64' undeclared",
        "version 2 measured"},
       "6"},
      {"oldest first",
       {"strell", "", "", {}, {}, 2, "forward", ""},
       {"discovery run 6651d1000000000000000001 created", "dispatching baseline to runner default"},
       "2"},
      {"one level",
       {"strell", "error", "", {}, {}, 0, "", ""},
       {"version 3 failed to compile: 'load64' undeclared"},
       ""},
      {"a text, letter case ignored",
       {"strell", "", "VERSION 4", {}, {}, 0, "", ""},
       {"version 4 is slower than the baseline on every metric", "version 4 measured"},
       ""},
      {"a time window",
       {"strell", "", "", at("2024-08-05T10:00:00Z"), at("2024-08-05T10:21:15.75Z"), 0, "forward",
        ""},
       {"version 3 failed to compile: 'load64' undeclared", "version 4 measured"},
       ""},
      {"another service",
       {"runner-gateway", "", "", {}, {}, 0, "", ""},
       {"runner gpu-box missed two heartbeats"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = client->GetPlatformLogs(ctx, c.params);
    ASSERT_TRUE(page) << page.error().Text();
    std::vector<std::string> lines;
    for (const PlatformLogEntry& e : page->Entries) lines.push_back(e.Line);
    // Compares the full text of the lines and their order, so a wrong direction fails even when
    // the same lines come back.
    EXPECT_EQ(lines, c.lines);
    // Count is the number of entries on this page, not of all matches: it is 3 in the first case
    // although more pages follow.
    EXPECT_EQ(page->Count, static_cast<int64_t>(c.lines.size()));
    EXPECT_EQ(page->NextCursor, c.next);
  }
  auto first = client->GetPlatformLogs(ctx, {"strell", "info", "", {}, {}, 1, "forward", ""});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Entries.size(), 1u);
  EXPECT_EQ(first->Entries[0].Timestamp, "2024-08-05T09:00:00.125Z");
  EXPECT_EQ(first->Entries[0].Level, "info");

  // The client does not know which services exist, so an unknown one is sent and answered with a
  // 404, unlike the two arguments below.
  auto unknown = client->GetPlatformLogs(ctx, {"mailer", "", "", {}, {}, 0, "", ""});
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Text(), ::testing::StartsWith("failed to get platform logs: 404"));
  // Clears the record so that the last check of this test sees just the two calls below.
  srv->ClearRequests();
  // Levels must be given in lower case, although the text search above ignores letter case.
  auto level = client->GetPlatformLogs(ctx, {"strell", "WARN", "", {}, {}, 0, "", ""});
  ASSERT_FALSE(level);
  EXPECT_EQ(level.error().Text(),
            "invalid level \"WARN\": expected one of [trace debug info warn error fatal critical "
            "unknown]");
  auto direction = client->GetPlatformLogs(ctx, {"strell", "", "", {}, {}, 0, "sideways", ""});
  ASSERT_FALSE(direction);
  EXPECT_EQ(direction.error().Text(),
            "invalid direction \"sideways\": expected backward or forward");
  // Neither call reached the server: level and direction are checked by the client before it sends
  // anything.
  EXPECT_TRUE(StrellRequests().empty());
}

// Follows a process that is already under way to its end, then checks that a finished process
// cannot be cancelled and that a newly started one can.
TEST_F(StrellDiscoveryFakeDataTest, ProcessesRunAndFinish) {
  const std::string id = d::kProcessRunning;
  std::vector<std::string> seen;
  for (int i = 0; i < 10; ++i) {
    auto p = client->GetDirectProcessStatus(ctx, id);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->TaskType, "discovery_version_evaluation");
    EXPECT_EQ(p->Executor, "temporal");
    // Each read returns the current progress and the next one finds it 20 further: 40, 60, 80,
    // 100. The first value is the one in the data set, so no earlier read of this process may
    // happen in the test.
    seen.push_back(p->Status + "/" + std::to_string(p->Progress.value_or(-1)));
    if (p->Status == "success") break;
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"running/40", "running/60", "running/80", "success/100"}));
  // The logs are read after the process has ended, so all six lines are there, down to the last
  // one about the stored readings.
  auto logs = client->GetProcessLogs(ctx, id);
  ASSERT_TRUE(logs) << logs.error().Text();
  ASSERT_EQ(logs->size(), 6u);
  // The time keeps its +02:00 offset; it is not turned into UTC.
  EXPECT_EQ((*logs)[0].Timestamp, "2024-08-05T13:00:00+02:00");
  EXPECT_EQ((*logs)[0].Message, "Queued on runner default");
  EXPECT_EQ(logs->back().Message, "Readings stored");

  // Depends on the loop above having brought the process to success. Cancelling is refused as a
  // conflict once a process has ended.
  auto finished = client->CancelProcess(ctx, id);
  ASSERT_FALSE(finished.ok());
  EXPECT_THAT(finished.error().Text(), ::testing::StartsWith("failed to cancel process: 409"));
  auto missing = client->GetDirectProcessStatus(ctx, "no-such-process");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), ::testing::StartsWith("failed to fetch process status: 404"));

  // A new process is cancelled before it ends.
  ExecuteDiscoveryBaselineParams topUp;
  // TopUp starts a process although the baseline of this run is already covered, which gives the
  // test a process that has not ended yet.
  topUp.TopUp = true;
  auto dispatch = client->ExecuteDiscoveryBaseline(ctx, kRun, topUp);
  ASSERT_TRUE(dispatch);
  // The process is cancelled before its first read, because reads move it towards success and a
  // finished one would be refused.
  ASSERT_TRUE(client->CancelProcess(ctx, dispatch->ProcessID).ok());
  auto cancelled = client->GetDirectProcessStatus(ctx, dispatch->ProcessID);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->Status, "cancelled");
  EXPECT_EQ(client->GetProcessLogs(ctx, dispatch->ProcessID)->back().Message,
            "Cancelled by the user");
}

// Checks the runner list and the two checks built on it. CheckRunner fails for a name that is not
// registered, and CheckRunnerForStart adds a warning for a runner that is registered but offline.
TEST_F(StrellDiscoveryFakeDataTest, RunnersAndTheRunnerChecks) {
  auto runners = client->ListRunners(ctx);
  ASSERT_TRUE(runners) << runners.error().Text();
  ASSERT_EQ(runners->size(), 2u);
  EXPECT_EQ((*runners)[0].Name, d::kRunnerOnline);
  EXPECT_EQ((*runners)[0].NumOnline, 1);
  EXPECT_EQ((*runners)[1].Status, "offline");

  auto online = CheckRunner(ctx, *client, d::kRunnerOnline);
  ASSERT_TRUE(online) << online.error().Text();
  EXPECT_EQ(online->NumRegistered, 1);
  // Runner names are case sensitive: "Default" does not match "default". The error lists the
  // registered names so that the user can correct the call.
  auto wrongCase = CheckRunner(ctx, *client, "Default");
  ASSERT_FALSE(wrongCase);
  EXPECT_EQ(wrongCase.error().Text(),
            "unknown runner \"Default\" - registered runners: default, gpu-box (see 'corvane "
            "runner list')");

  // The expected warning for a runner name; an empty one means that the runner is ready.
  struct Case {
    std::string name, warning;
  };
  for (const Case& c : std::vector<Case>{{d::kRunnerOnline, ""},
                                         {d::kRunnerOffline,
                                          "Warning: runner \"gpu-box\" is registered but offline "
                                          "(0/2 online); start it first"}}) {
    SCOPED_TRACE(c.name);
    // The last argument is the advice that ends the warning after the semicolon. An offline runner
    // is still a successful result, so the caller decides whether to go on.
    auto warning = CheckRunnerForStart(ctx, *client, c.name, "start it first");
    ASSERT_TRUE(warning) << warning.error().Text();
    EXPECT_EQ(*warning, c.warning);
  }
}

}  // namespace
}  // namespace corvane
