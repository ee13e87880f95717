// Tests of `discovery experiments`.

#include <gtest/gtest.h>

#include "internal/commands/discovery/discovery_testing_test.h"

namespace commands::discovery {
namespace {

using namespace testing2;  // NOLINT
namespace data = fake::data;

const std::string kE1 = "6651e1000000000000000001";  // validated, two versions
const std::string kE3 = "6651e1000000000000000003";  // its one version is v5, on page 2
const std::string kExperiment = strell("/api/code/discovery/experiments/");
// Create posts to this path and list gets it, so the requests of both commands are counted with
// one constant.
const std::string kRunExperiments =
    strell("/api/code/discovery/runs/") + data::kDiscoveryRunFastjson + "/experiments";
const std::string kFastjsonRun = strell("/api/code/discovery/runs/") + data::kDiscoveryRunFastjson;
const std::string kFastjsonVersions = kFastjsonRun + "/versions";

// Adds nothing to Fixture but a suite name of its own.
class ExperimentsTest : public Fixture {};

// Runs `experiments update` once per row against an experiment in a chosen state. A refused row
// must give its exact message and send no PATCH; an accepted row must send exactly one. The read
// counts also pin which rows look at the run. The --force rows show its reach: it lets "running"
// be written by hand, yet a validated experiment still refuses a new verdict or title.
TEST_F(ExperimentsTest, UpdateMovesAndGuards) {
  // Rows that put this ID in discoveryRunId move the experiment into a run that has not started.
  // There a verdict is refused after one read of the run, while a conclusion is accepted without
  // reading the run at all.
  const std::string setupRun = data::kDiscoveryRunImgresize;  // status "setup"
  // One update and what it must lead to. The rows are filled by position, so a member added or
  // moved here changes the meaning of every row below.
  struct Row {
    std::string id;
    json current;  // members replacing the stored experiment's, null: not read
    std::vector<std::string> flags;
    int code;
    std::string err;   // the refusal, empty: the update is sent
    json sent;         // members the PATCH body must hold
    size_t runReads;   // GETs of the experiment's run
    size_t pageReads;  // GETs of the run's version pages
  } rows[] = {
      {kE1,
       nullptr,
       {"--archive", "--unarchive", "--force"},
       1,
       "--archive and --unarchive are opposites; pass one",
       {},
       0,
       0},
      {kE1,
       nullptr,
       {"--status", "dismissed", "--force"},
       1,
       "there is no \"dismissed\" status: putting a proposal aside is dismissing it, with "
       "--archive",
       {},
       0,
       0},
      {kE1,
       nullptr,
       {"--status", "Queued"},
       1,
       "invalid --status \"Queued\" - must be one of: draft, waiting_for_approval, queued, "
       "running, validated, refuted, inconclusive",
       {},
       0,
       0},
      {kE1,
       nullptr,
       {"--status", "running"},
       1,
       "status \"running\" is set by the agent as it works, not by hand - writing it starts "
       "nothing. To approve an experiment use --status queued (then 'corvane discovery resume "
       "<run-id>' if the run is paused); pass --force to repair an experiment left in the wrong "
       "state",
       {},
       0,
       0},
      {kE1,
       {{"status", "draft"}},
       {"--status", "running", "--force"},
       0,
       "",
       {{"status", "running"}},
       0,
       0},
      {kE1, {{"status", "draft"}}, {"--status", "queued"}, 0, "", {{"status", "queued"}}, 0, 0},
      {kE1,
       {{"status", "waiting_for_approval"}},
       {"--status", "draft"},
       1,
       "an experiment that is waiting_for_approval cannot be moved to draft; draft is reached "
       "from: queued, dismissed",
       {},
       0,
       0},
      {kE1,
       {{"status", "queued"}, {"discoveryRunId", setupRun}},
       {"--status", "validated"},
       1,
       "the run is still setup, and the agent records verdicts as it works. Wait for the run to "
       "finish before marking it validated; --conclusion can be written now",
       {},
       1,
       0},
      {kE1,
       {{"status", "queued"}, {"discoveryRunId", setupRun}},
       {"--conclusion", "Faster"},
       0,
       "",
       {{"conclusion", "Faster"}},
       0,
       0},
      {kE1,
       {{"status", "queued"}, {"versionCount", 0}},
       {"--status", "refuted"},
       1,
       "experiment has no versions, so nothing was measured to call it refuted. Dismiss it with "
       "--archive if it is not worth running",
       {},
       1,
       0},
      {kE3,
       {{"status", "queued"}, {"versionCount", nullptr}},
       {"--status", "inconclusive"},
       0,
       "",
       {{"status", "inconclusive"}},
       1,
       1},  // one page of 100 holds the run's five versions
      {kE1,
       {{"status", "validated"}},
       {"--status", "validated"},
       0,
       "",
       {{"status", "validated"}},
       0,
       0},
      {kE1,
       {{"status", "validated"}},
       {"--status", "refuted", "--force"},
       1,
       "experiment is validated, so its status is settled - the run is over and the verdict is "
       "the record of it. Re-run the experiment to produce a new one",
       {},
       0,
       0},
      {kE1,
       {{"status", "validated"}},
       {"--title", "Renamed", "--force"},
       1,
       "experiment is validated, so it is concluded and can no longer be edited - its title, "
       "hypothesis and conclusion are the record of what was measured. Create a new experiment "
       "to explore it further",
       {},
       0,
       0},
      {kE1, {{"status", "validated"}}, {"--archive"}, 0, "", {{"archived", true}}, 0, 0},
      {kE1,
       {{"status", "running"}},
       {"--hypothesis", "New"},
       1,
       "experiment is running - the agent is generating its version from it right now. Wait for "
       "it to finish; pass --force to repair an experiment a stopped agent left running",
       {},
       0,
       0},
      {kE1,
       {{"status", "running"}},
       {"--status", "queued"},
       1,
       "experiment is running - the agent is generating its version right now, and a status "
       "written by hand would contradict it. Wait for it to finish; pass --force to repair an "
       "experiment a stopped agent left running",
       {},
       0,
       0},
  };
  for (const Row& row : rows) {
    // Most rows use the same experiment, so the label adds the replaced members and the flags to
    // tell which row failed.
    std::string label =
        row.id + " " + row.current.dump() + " " + ::testing::PrintToString(row.flags);
    // With a null state nothing is queued: such a row is refused on its flags alone, and the check
    // further down expects no request of any kind.
    if (!row.current.is_null()) {
      json doc = Doc({"discovery", "experiments", "get", row.id}, row.current);
      Enqueue("GET", kExperiment + row.id, doc);
    }
    // Emptied after the document is built and queued, so that the counts below cover the update
    // command alone.
    Fake().ClearRequests();
    std::vector<std::string> args = {"discovery", "experiments", "update", row.id};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, row.code) << label << "\n" << r;
    auto patches = Bodies("PATCH", kExperiment + row.id);
    if (row.err.empty()) {
      // An assertion rather than an expectation, because patches[0] is read next. A failure here
      // ends the whole test, and the later rows do not run.
      ASSERT_EQ(patches.size(), 1u) << label;
      // Only the members named by the row are compared, so the body may hold others. A member
      // missing from the body reads as null and fails the comparison.
      for (const auto& [k, v] : row.sent.items()) {
        EXPECT_EQ(patches[0][k], v) << label << " " << k;
      }
      EXPECT_TRUE(Has(r.out, "Experiment updated!\n")) << label << "\n" << r.out;
    } else {
      // The whole of standard error is compared, so an extra note or warning beside the refusal
      // fails the row as well.
      EXPECT_EQ(r.err, row.err + "\n") << label;
      EXPECT_TRUE(patches.empty()) << label;
      // These refusals come from the flags, before the experiment is fetched. The rows with a
      // stored state must read it first, so for them only the PATCH is ruled out.
      if (row.current.is_null()) {
        EXPECT_TRUE(Fake().Requests().empty()) << label;
      }
    }
    // The run to count is the one the experiment belongs to in this row: the setup run where the
    // row replaces discoveryRunId, otherwise the fastjson run. A null state contains no members,
    // so it takes the second choice.
    std::string runPath =
        strell("/api/code/discovery/runs/") +
        (row.current.contains("discoveryRunId") ? setupRun : data::kDiscoveryRunFastjson);
    // The path must match in full. In the kE3 row the run and its versions are each read once, and
    // the versions path begins with the run's path, yet the expected count here is 1.
    EXPECT_EQ(RequestsTo("GET", runPath).size(), row.runReads) << label;
    // Version pages are read when a verdict is asked for and the experiment carries no
    // versionCount, as in the kE3 row. With versionCount 0 the refusal needs no page, and that row
    // expects none.
    auto pages = RequestsTo("GET", kFastjsonVersions);
    EXPECT_EQ(pages.size(), row.pageReads) << label;
    for (const auto& p : pages) {
      // The full page size matters: the version of kE3 is the last of five, and a smaller page
      // could leave it on a later one.
      EXPECT_EQ(p.Param("perPage"), "100") << label;
    }
  }
}

// Covers the text and JSON forms of `experiments list`, the joining of pages under --all, the
// refused flags and a run with no experiments.
TEST_F(ExperimentsTest, ListPagesAndNotes) {
  auto r = Run({"discovery", "experiments", "list", data::kDiscoveryRunFastjson});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Experiments (3 total)\n\n✓ " + kE1 +
                             "  Branch-free digit accumulation\n"
                             "  status=validated by=agent confidence=0.82 versions=2\n\n"))
      << r.out;

  // Without this the request of the first list would be counted with the pages fetched below.
  Fake().ClearRequests();
  // Three experiments at two per page make two requests, of 2 and 1. The --page 0 given along with
  // --all does no harm here, while the same value without --all is refused further down.
  r = Run({"--output-format", "json", "discovery", "experiments", "list",
           data::kDiscoveryRunFastjson, "--all", "--per-page", "2", "--page", "0"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"].size(), 3u);
  // The joined result describes itself as one complete page although two were fetched, so a reader
  // of the JSON does not go looking for more.
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["hasNextPage"], false);
  // Progress goes to standard error, which keeps standard output parseable as JSON.
  EXPECT_TRUE(Has(r.err, "Fetching page 2...")) << r.err;
  EXPECT_EQ(RequestsTo("GET", kRunExperiments).size(), 2u);

  r = Run({"discovery", "experiments", "list", data::kDiscoveryRunFastjson, "--page", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "--page must be 1 or more, got 0\n");
  r = Run({"discovery", "experiments", "list", data::kDiscoveryRunFastjson, "--status", "done"});
  EXPECT_EQ(r.code, 1);
  // Only the start of the list of statuses is checked here; the update test holds the full list.
  EXPECT_TRUE(Has(r.err, "invalid --status \"done\" - must be one of: draft,")) << r.err;

  r = Run({"discovery", "experiments", "list", data::kDiscoveryRunImgresize});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "No experiments found.\n");
  // In JSON an empty result is still a document with an empty docs array, not the sentence printed
  // in text mode.
  r = Run({"--output-format", "json", "discovery", "experiments", "list",
           data::kDiscoveryRunImgresize});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["docs"], json::array());
}

// Checks the text view of one experiment, the wording of a waiting status, and the exit code for
// an unknown ID.
TEST_F(ExperimentsTest, GetShowsDetailsAndItsPage) {
  auto r = Run({"discovery", "experiments", "get", kE1});
  ASSERT_EQ(r.code, 0) << r;
  // The entries may stand anywhere in the output, but rows joined with + within an entry must
  // follow each other directly and in that order.
  for (const std::string& line : {
           std::string("Discovery Experiment\n\n") + row("Experiment ID", kE1),
           row("Status", "validated") + row("Created By", "agent") + row("Confidence", "0.82"),
           row("Metric Focus", "[6652e1000000000000000001]") + row("Versions", "2") +
               row("Review Panel", "1 reviewer(s)") +
               "  reviewer-small: 0.80 · The gain holds in both readings; the loop stays "
               "readable.\n",
           row("Web UI", Fake().BaseURL() + "/projects/" + data::kProjectFastjson + "/discover/" +
                             data::kDiscoveryRunFastjson + "/experiments"),
       }) {
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  }
  // The queued document stands in for the stored experiment, which is validated, so that the next
  // get shows another status.
  Enqueue("GET", kExperiment + kE1,
          Doc({"discovery", "experiments", "get", kE1}, {{"status", "waiting_for_approval"}}));
  r = Run({"discovery", "experiments", "get", kE1});
  // This status is shown in words of its own, whereas "validated" above is printed as stored.
  EXPECT_TRUE(Has(r.out, row("Status", "Awaiting approval"))) << r.out;

  r = Run({"discovery", "experiments", "get", "6651e1000000000000000099"});
  // A failed fetch of an unknown ID exits with 4, so scripts can tell it from the 1 given for bad
  // flags.
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_TRUE(Has(r.err, "failed to fetch experiment: ")) << r.err;
}

// Follows an experiment from refused creations through a full one to deletion in both output
// forms, and ends with a deletion the service turns down.
TEST_F(ExperimentsTest, CreateAndDelete) {
  // A new experiment can only be a draft. "queued" is a valid status for update, so this shows
  // that create keeps a narrower list.
  auto r = Run({"discovery", "experiments", "create", data::kDiscoveryRunFastjson, "--title", "T",
                "--hypothesis", "H", "--status", "queued"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "invalid --status \"queued\" - must be one of: draft. An experiment gets a "
            "verdict only after its versions have run and the run has finished - then 'corvane "
            "discovery experiments update <experiment-id> --status "
            "<validated|refuted|inconclusive>'\n");
  r = Run({"discovery", "experiments", "create", data::kDiscoveryRunFastjson, "--title", "T"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "hypothesis")) << r.err;
  // The log has not been cleared since the start, so this one check covers both refused creations.
  EXPECT_TRUE(RequestsTo("POST", kRunExperiments).empty());

  // --parent is repeated to name several parents, and a comma does not split its value: "a,b" has
  // to arrive as one entry, which makes two parents in all.
  r = Run({"--output-format", "json", "discovery", "experiments", "create",
           data::kDiscoveryRunFastjson, "--title", "Caching", "--hypothesis", "Fewer parses",
           "--parent", kE1, "--parent", "a,b", "--metric-focus", "parse_time"});
  ASSERT_EQ(r.code, 0) << r;
  auto bodies = Bodies("POST", kRunExperiments);
  // The refusals above posted nothing, so the one body found belongs to this creation and can be
  // read at index 0.
  ASSERT_EQ(bodies.size(), 1u);
  // Neither of these two was given on the command line; create fills in "draft" and "user" itself.
  EXPECT_EQ(bodies[0]["status"], "draft");
  EXPECT_EQ(bodies[0]["createdBy"], "user");
  EXPECT_EQ(bodies[0]["parentExperimentIds"], json::array({kE1, "a,b"}));
  EXPECT_EQ(bodies[0]["metricFocus"], json::array({"parse_time"}));
  // The ID is taken from the JSON output, because the deletion below needs the one assigned at
  // creation.
  std::string id = json::parse(r.out)["id"];

  r = Run({"discovery", "experiments", "delete", id});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Experiment deleted.\n");
  // The first experiment is gone, so a second one is made to check the JSON form of delete.
  r = Run({"--output-format", "json", "discovery", "experiments", "create",
           data::kDiscoveryRunFastjson, "--title", "Again", "--hypothesis", "H"});
  id = json::parse(r.out)["id"];
  r = Run({"--output-format", "json", "discovery", "experiments", "delete", id});
  ASSERT_EQ(r.code, 0) << r;
  // Compared as text rather than parsed, which also pins the order of the members, the indent of
  // two spaces and the final newline.
  EXPECT_EQ(r.out, "{\n  \"experimentId\": \"" + id + "\",\n  \"status\": \"deleted\"\n}\n");

  // The service refuses an experiment with versions.
  r = Run({"discovery", "experiments", "delete", kE1});
  EXPECT_EQ(r.code, 1) << r;
  // The HTTP status stays in the message, while the exit code is the general 1.
  EXPECT_TRUE(Has(r.err, "failed to delete experiment: 409")) << r.err;
}

}  // namespace
}  // namespace commands::discovery
