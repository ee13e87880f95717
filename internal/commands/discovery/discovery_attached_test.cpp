// Tests of the checks on code attached to a run's version by hand.

#include <gtest/gtest.h>

#include "internal/commands/discovery/discovery_testing_test.h"

namespace commands::discovery {
namespace {

using namespace testing2;  // NOLINT
namespace data = fake::data;

// Runs 'discovery versions create' and 'update' against a fake service and checks when a changeset
// or commit sent with a version is accepted, refused or let through with a note. One test walks a
// table: each row queues its special answers, runs the command and compares the exit code,
// standard error, the writes sent and the number of reads. The constants tie in with the fake's
// stored data, so changing one can alter which row finds its commit where.
const std::string kRun = data::kDiscoveryRunFastjson;
const std::string kProject = data::kProjectFastjson;
const std::string kE1 = "6651e1000000000000000001";
const std::string kV1 = "6651f1000000000000000001";  // on the discovery changeset at kStored
// These three commits differ only in their eighth character (1, 2 and 5), so an abbreviation needs
// at least 8 characters to tell them apart; the one in the capitals row has 15.
const std::string kStored = "000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4";
const std::string kListedOnly = "000000029c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4";
const std::string kLatest = "000000059c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4";
const std::string kDiscoveryCS = data::kDiscoveryChangesetFastjson;
const std::string kArenaCS = data::kChangesetFastjsonArena;
const std::string kForeignCS = data::kChangesetImgresizeAVX;  // of imgresize

// Reads of a changeset and of its commit list are counted apart: the list has this path with
// "/versions" added.
std::string changesetPath(const std::string& id) {
  return strell("/api/code/projects/") + kProject + "/changesets/" + id;
}

// A changeset answer with the given project and commits (empty: none).
json changeset(const std::string& id, const std::string& project, const std::string& base,
               const std::string& head) {
  // An empty commit becomes JSON null rather than an empty string, which is how the row with no
  // commit known gets a changeset without base or head.
  auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
  return {{"id", id},
          {"name", "Hand-made"},
          {"description", nullptr},
          {"projectId", project},
          {"status", "unpublished"},
          {"type", "standalone"},
          {"sourceBranch", "main"},
          {"baseVersionSha", orNull(base)},
          {"headCommitSha", orNull(head)},
          {"publishedVersionSha", nullptr},
          {"publishedBranchExists", false},
          {"createdAt", "2024-08-05T09:05:00Z"},
          {"updatedAt", "2024-08-05T09:05:00Z"},
          {"createdBy", data::kUserID}};
}

class AttachedCodeTest : public Fixture {};

// Refusals must stop the write, while a check that cannot be made because the service answers 500
// only leaves a note and the write still goes out.
TEST_F(AttachedCodeTest, VersionCodeMustBeTheRunsOwn) {
  // A canned answer queued before the row's command runs; the rows that make a read fail set the
  // status to 500.
  struct Answer {
    std::string method, path;
    json doc;
    int status = 200;
  };
  const std::string runPath = strell("/api/code/discovery/runs/") + kRun;
  // The three counts fix the cost as well as the outcome. A commit found in the changeset itself
  // needs no listing (1, 1, 0), one found only in the version list does (1, 1, 1), and a create
  // without code reads nothing (0, 0, 0).
  struct Row {
    std::string what;
    std::vector<std::string> args;  // after "discovery versions"
    std::vector<Answer> answers;
    int code;
    std::string err;   // the refusal (after ""), empty: the write is sent
    std::string note;  // a progress note on standard error
    size_t runReads;
    size_t changesetReads;  // GETs of the changeset the row names last
    size_t listings;        // GETs of its versions
  } rows[] = {
      {"no code", {"create", kRun, "--experiment", kE1}, {}, 0, "", "", 0, 0, 0},
      {"a changeset the project does not hold",
       {"create", kRun, "--experiment", kE1, "--changeset", kForeignCS},
       {},
       4,
       "not found: changeset " + kForeignCS + " is not in project " + kProject +
           ", the project of run " + kRun +
           "; a version can only use a changeset of its run's project",
       "",
       1,
       1,
       0},
      {"a changeset of another project",
       {"create", kRun, "--experiment", kE1, "--changeset", kArenaCS},
       {{"GET", changesetPath(kArenaCS),
         changeset(kArenaCS, data::kProjectImgresize, data::kShaFastjsonBase, "")}},
       1,
       "changeset " + kArenaCS + " belongs to project " + data::kProjectImgresize +
           ", not project " + kProject + " of run " + kRun +
           "; a version can only use a changeset of its run's project",
       "",
       1,
       1,
       0},
      {"a commit without a changeset",
       {"create", kRun, "--experiment", kE1, "--sha", "abcdef12"},
       {},
       1,
       "--sha abcdef12 was sent without a changeset: a version's code is a changeset and a commit "
       "together, so pass --changeset as well",
       "",
       1,
       0,
       0},
      {"a commit too short",
       {"create", kRun, "--experiment", kE1, "--changeset", kDiscoveryCS, "--sha", "000000"},
       {},
       1,
       "--sha 000000 is too short to name a commit: pass at least 7 characters of it",
       "",
       1,
       1,
       0},
      {"the latest commit, abbreviated in capitals",
       {"create", kRun, "--experiment", kE1, "--changeset", kDiscoveryCS, "--sha",
        "000000059C1E5A3"},
       {},
       0,
       "",
       "",
       1,
       1,
       0},
      {"a commit only the version list holds",
       {"create", kRun, "--experiment", kE1, "--changeset", kDiscoveryCS, "--sha", kListedOnly},
       {},
       0,
       "",
       "",
       1,
       1,
       1},
      {"a changeset with no commit known",
       {"create", kRun, "--experiment", kE1, "--changeset", kArenaCS, "--sha", "1234567"},
       {{"GET", changesetPath(kArenaCS), changeset(kArenaCS, kProject, "", "")},
        {"GET", changesetPath(kArenaCS) + "/versions", {{"versions", json::array()}}}},
       0,
       "",
       "",
       1,
       1,
       1},
      {"a commit of another branch",
       {"create", kRun, "--experiment", kE1, "--changeset", kDiscoveryCS, "--sha", "deadbeef1"},
       {},
       1,
       "commit deadbeef1 is not on changeset " + kDiscoveryCS + " of project " + kProject +
           ": a version's code is that changeset read at that commit, so a commit of another "
           "branch loads nothing",
       "",
       1,
       1,
       1},
      {"the commit list cannot be read",
       {"create", kRun, "--experiment", kE1, "--changeset", kDiscoveryCS, "--sha", "deadbeef1"},
       {{"GET", changesetPath(kDiscoveryCS) + "/versions", {{"detail", "boom"}}, 500}},
       0,
       "",
       "Could not list the commits of changeset " + kDiscoveryCS +
           " to check --sha deadbeef1 against them: ",
       1,
       1,
       1},
      {"a run without a project",
       {"create", kRun, "--experiment", kE1, "--changeset", kDiscoveryCS},
       {{"GET", runPath, json::object()}},
       1,
       "run " + kRun + " names no project, so the code sent with it cannot be checked",
       "",
       1,
       0,
       0},
      {"a commit of the stored changeset",
       {"update", kV1, "--sha", kStored},
       {},
       0,
       "",
       "",
       1,
       1,
       1},
      {"a new changeset the stored commit is not on",
       {"update", kV1, "--changeset", kArenaCS},
       {},
       1,
       "commit " + kStored + " is not on changeset " + kArenaCS + " of project " + kProject +
           ": a version's code is that changeset read at that commit, so a commit of another "
           "branch loads nothing; " +
           kStored +
           " is the commit already stored here, so send --sha as well, naming a commit of "
           "changeset " +
           kArenaCS,
       "",
       1,
       1,
       1},
      {"the stored changeset cannot be read",
       {"update", kV1, "--sha", "deadbeef1"},
       {{"GET", changesetPath(kDiscoveryCS), {{"detail", "boom"}}, 500}},
       0,
       "",
       "Could not read changeset " + kDiscoveryCS + " to check --sha deadbeef1 against it: ",
       1,
       1,
       0},
  };
  for (const Row& row : rows) {
    // This row's own answer for runPath is only a marker, which the loop below skips. The answer
    // really queued is the full run with its projectId blanked, and it is fetched before that copy
    // is queued.
    if (row.what == "a run without a project") {
      // The run as the service holds it, without its project.
      json run = Doc({"discovery", "get", kRun}, {{"projectId", ""}});
      Enqueue("GET", runPath, run);
    }
    for (const Answer& a : row.answers) {
      if (a.path != runPath) Enqueue(a.method, a.path, a.doc, a.status);
    }
    // Fetching the run above may leave requests behind; clearing them here keeps the counts to the
    // one command under test.
    Fake().ClearRequests();
    std::vector<std::string> args = {"discovery", "versions"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = Run(args);
    // EXPECT rather than ASSERT, so a failing row is reported by name and the rows after it still
    // run.
    EXPECT_EQ(r.code, row.code) << row.what << "\n" << r;
    bool create = row.args[0] == "create";
    // A create posts to the run's versions and an update patches one version; the path is fixed to
    // kV1, so an update row has to name kV1.
    size_t writes = create
                        ? RequestsTo("POST", runPath + "/versions").size()
                        : RequestsTo("PATCH", strell("/api/code/discovery/versions/") + kV1).size();
    if (row.err.empty()) {
      EXPECT_EQ(writes, 1u) << row.what << "\n" << r;
    } else {
      // A refusal must be the whole of standard error, so an extra note fails the row, and nothing
      // may have been written.
      EXPECT_EQ(r.err, row.err + "\n") << row.what;
      EXPECT_EQ(writes, 0u) << row.what;
    }
    // Only the start of the note is given in the table, since the message goes on after its last
    // colon.
    if (!row.note.empty()) {
      EXPECT_TRUE(Has(r.err, row.note)) << row.what << "\n" << r.err;
    }
    EXPECT_EQ(RequestsTo("GET", runPath).size(), row.runReads) << row.what;
    // Rows without --changeset are counted against the discovery changeset, the one kV1 is stored
    // on. If a row gave the option twice, the last value would win.
    std::string named = kDiscoveryCS;
    for (size_t i = 0; i + 1 < row.args.size(); ++i) {
      if (row.args[i] == "--changeset") named = row.args[i + 1];
    }
    EXPECT_EQ(RequestsTo("GET", changesetPath(named)).size(), row.changesetReads) << row.what;
    EXPECT_EQ(RequestsTo("GET", changesetPath(named) + "/versions").size(), row.listings)
        << row.what;
  }
}

}  // namespace
}  // namespace commands::discovery
