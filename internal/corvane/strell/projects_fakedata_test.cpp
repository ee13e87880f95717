// The code-project operations against the fake deployment's default data
// set, through the whole stack: what a user trying corvane by hand sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal/corvane/errors.h"
#include "internal/corvane/fakedata_test.h"
#include "internal/corvane/strell/testing_test.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/time.h"
#include "lib/base/zip.h"
#include "tests/fake/data.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;
namespace {

using namespace std::chrono_literals;
namespace d = fake::data;

// Runs the client's project, key, script, changeset, validation and publishing operations against
// a fake server filled with one fixed data set. The fixture fills that server again before each
// test, so a test may delete or rewrite what it likes without harm to the next. Inside a test the
// order of calls matters: later expectations build on what earlier calls wrote, such as the head a
// save returned or the branch a push made. Must and MustOK unwrap answers that have to succeed,
// and StatusOf and APIStatusCode read the HTTP status out of those that have to fail.
class StrellCoreFakeDataTest : public StrellCoreTest {
 protected:
  // The base set-up has to come first, since the data is installed into the server that srv points
  // to.
  void SetUp() override {
    StrellCoreTest::SetUp();
    // The key has to be the one the client sends as its bearer token, or the calls below would not
    // be made as the user who owns this data.
    fake::InstallDefaultData(*srv, "key-123");
  }
  // Declared before scoped_, which takes a reference to it. Members are built in this order and
  // destroyed in reverse, so the clock outlives the scope that uses it.
  lib::base::FakeClock clock_;
  lib::base::ScopedClock scoped_{clock_};
};

using fakedata::Must;
using fakedata::MustOK;
using fakedata::StatusOf;

// The files of a zip archive by name; none when it does not open.
std::map<std::string, std::string> ZipFiles(std::string bytes) {
  std::map<std::string, std::string> out;
  auto zip = lib::base::ZipArchive::Open(std::move(bytes));
  // An ASSERT macro cannot stand here, because it returns void and this function returns a map.
  // The failure is recorded with EXPECT and the empty map is returned by hand.
  EXPECT_TRUE(zip.ok()) << zip.error().Text();
  if (!zip.ok()) return out;
  for (size_t i = 0; i < zip->Entries().size(); ++i) {
    // Keyed by entry name, so two entries of the same name would leave one file in the map. The
    // size of the map therefore counts distinct names.
    out[zip->Entries()[i].name] = Must(zip->Read(i));
  }
  return out;
}

// Reads the three default projects, resolves references to them by name, then checks how the
// fields of one record come through.
TEST_F(StrellCoreFakeDataTest, ProjectsAndTheirResolution) {
  PaginatedProjects page = Must(client->ListProjects(ctx, {}));
  ASSERT_EQ(page.Docs.size(), 3u);
  EXPECT_EQ(page.TotalDocs, 3);
  EXPECT_EQ(page.Docs[0].Name, "fastjson");

  // The first two references equal a name when case is ignored, "resize" is just a part of
  // imgresize, and "s" is part of all three names and so picks none.
  struct Case {
    std::string ref;
    std::string id;  // empty: refused
    bool progress;
  } cases[] = {
      {"fastjson", d::kProjectFastjson, false},
      {"KVSTORE", d::kProjectKvstore, false},
      {"resize", d::kProjectImgresize, true},
      {"s", "", false},  // in every name
      {"nosuch", "", false},
  };
  for (const Case& c : cases) {
    // The progress notes gather in one stream, so it is emptied before each reference. Otherwise
    // the note for "resize" would still be found in the cases after it.
    err.str("");
    auto got = client->ResolveProjectID(ctx, c.ref);
    // A refusal is turned into an empty string, so one comparison covers both outcomes: the right
    // ID for a hit, and empty for "s" and "nosuch".
    EXPECT_EQ(got.ok() ? *got : std::string(), c.id) << c.ref;
    EXPECT_EQ(err.str().find("Using project") != std::string::npos, c.progress) << err.str();
  }

  EXPECT_EQ(Must(client->ResolveProjectIDForWrite(ctx, "fastjson")), d::kProjectFastjson);
  // "resize" resolved above with a note, but a command that writes has to be given the full name
  // or the ID, so the same partial match is refused here.
  EXPECT_FALSE(client->ResolveProjectIDForWrite(ctx, "resize").ok());
  EXPECT_EQ(Must(client->GetCurrentUserID(ctx)), d::kUserID);
  EXPECT_EQ(Must(client->CurrentUser(ctx)), "Ada Lovelace <ada@example.com>");

  Project p = Must(client->GetProject(ctx, d::kProjectFastjson));
  EXPECT_EQ(p.GitURL, "https://git.example.com/ada/fastjson.git");
  EXPECT_EQ(p.GitBranch, "main");
  EXPECT_EQ(p.GitHash, d::kShaFastjsonBase);
  EXPECT_EQ(p.KeyID, d::kKeyGitHub);
  EXPECT_EQ(p.UserID, d::kUserID);
  EXPECT_EQ(p.TestCommand, "make test");
  EXPECT_EQ(p.CreatedAt, "2024-05-24T09:12:00Z");
  EXPECT_FALSE(p.KeyOwnedByAnother);
  // fastjson uses the user's own key and imgresize one that belongs to somebody else, which gives
  // the flag both of its values.
  EXPECT_TRUE(Must(client->GetProject(ctx, d::kProjectImgresize)).KeyOwnedByAnother);
  EXPECT_EQ(StatusOf(client->GetProject(ctx, "nope")), 404);
}

// Follows one project from import to deletion and reads it back after each change, to show that
// the changes are kept by the server and not just echoed in the answer.
TEST_F(StrellCoreFakeDataTest, ProjectChangesStay) {
  ImportProjectRequest req;
  req.Name = "tinyregex";
  req.GitURL = "https://git.example.com/ada/tinyregex.git";
  req.KeyID = d::kKeyGitHub;
  Project created = Must(client->ImportProject(ctx, req));
  EXPECT_EQ(created.Name, "tinyregex");
  // The answer to the import still says "importing", and the next read of the project says
  // "success". The two states are seen just in this order.
  EXPECT_EQ(created.ImportedStatus, "importing");
  ASSERT_FALSE(created.ID.empty());
  EXPECT_EQ(Must(client->GetProject(ctx, created.ID)).ImportedStatus, "success");
  // Three projects come with the default data, and the import makes four.
  EXPECT_EQ(Must(client->ListProjects(ctx, {})).TotalDocs, 4);
  EXPECT_EQ(Must(client->CompareProject(ctx, created.ID)).CommitsBehind, 0);
  EXPECT_EQ(Must(client->ListRemoteBranches(ctx, req.GitURL, "")),
            std::vector<std::string>{"main"});

  // The three strings are the compile, unit test and performance commands. The empty ones are left
  // out of the request, so this call changes the compile command alone.
  MustOK(client->UpdateProjectCommands(ctx, created.ID, {"cmake --build build", "", ""}));
  MustOK(client->SetProjectRunner(ctx, created.ID, "gpu-large"));
  Project changed = Must(client->GetProject(ctx, created.ID));
  EXPECT_EQ(changed.CompileCommand, "cmake --build build");
  EXPECT_EQ(changed.RunnerName, "gpu-large");

  MustOK(client->DeleteProject(ctx, created.ID));
  EXPECT_EQ(StatusOf(client->GetProject(ctx, created.ID)), 404);
  EXPECT_EQ(APIStatusCode(client->DeleteProject(ctx, created.ID).error()), 404);
}

// The comparison is taken before the pull, because it supplies the commit that the pull must
// arrive at. After the pull the same comparison has to count 0 commits behind instead of 2.
TEST_F(StrellCoreFakeDataTest, RemoteComparisonPullAndBranches) {
  ProjectComparison before = Must(client->CompareProject(ctx, d::kProjectFastjson));
  EXPECT_EQ(before.CommitsBehind, 2);
  ASSERT_EQ(before.HeadCommitSha.size(), 40u);
  Project pulled = Must(client->PullProject(ctx, d::kProjectFastjson, false));
  EXPECT_EQ(pulled.GitHash, before.HeadCommitSha);
  EXPECT_EQ(Must(client->CompareProject(ctx, d::kProjectFastjson)).CommitsBehind, 0);

  EXPECT_EQ(Must(client->ListRemoteBranches(ctx, "https://git.example.com/ada/fastjson.git",
                                            d::kKeyGitHub)),
            (std::vector<std::string>{"main", "dev", "simd-experiments"}));
  // A repository the fake does not know is refused with 400 and not 404.
  EXPECT_EQ(StatusOf(client->ListRemoteBranches(ctx, "https://git.example.com/x/y.git", "")), 400);

  Project switched = Must(client->SwitchProjectBranch(ctx, d::kProjectFastjson, "dev", ""));
  EXPECT_EQ(switched.GitBranch, "dev");
  // The pull above had moved the hash on to the remote head. Finding the base commit here shows
  // that the switch set the hash anew and did not keep the pulled one.
  EXPECT_EQ(switched.GitHash, d::kShaFastjsonBase);
  EXPECT_EQ(StatusOf(client->SwitchProjectBranch(ctx, d::kProjectFastjson, "gone", "")), 400);
}

// Lists, adds and deletes keys, with the count going from one to two and back to one.
TEST_F(StrellCoreFakeDataTest, Keys) {
  std::vector<Key> keys = Must(client->ListKeys(ctx));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].ID, d::kKeyGitHub);
  EXPECT_EQ(keys[0].Name, "github-ada");
  EXPECT_EQ(keys[0].Provider, "github_pat");
  EXPECT_EQ(keys[0].UserID, d::kUserID);
  EXPECT_EQ(keys[0].CreatedAt, "2024-05-20T16:41:07Z");

  // The fields go by position: name, provider, token, email, organization. The last two are not
  // needed for this provider.
  Key added = Must(client->CreateKey(ctx, {"gitlab-work", "gitlab", "glpat-secret", "", ""}));
  // The short provider name of the request, "gitlab", comes back as the service's own type name.
  EXPECT_EQ(added.Provider, "gitlab_pat");
  // A listed key names its user, as the first one above does, but the record of a newly created
  // key leaves the user empty.
  EXPECT_TRUE(added.UserID.empty());
  EXPECT_EQ(Must(client->ListKeys(ctx)).size(), 2u);
  MustOK(client->DeleteKey(ctx, added.ID));
  EXPECT_EQ(Must(client->ListKeys(ctx)).size(), 1u);
  EXPECT_EQ(APIStatusCode(client->DeleteKey(ctx, added.ID).error()), 404);
}

// Creates a script next to the two default ones, renames it, makes it the default and then tries
// the rules on deletion. The steps depend on each other: the refused deletion needs the new script
// to be the default by then.
TEST_F(StrellCoreFakeDataTest, ValidationScripts) {
  std::vector<ValidationScript> scripts =
      Must(client->ListValidationScripts(ctx, d::kProjectFastjson));
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].ID, d::kScriptFastjsonBench);
  EXPECT_TRUE(scripts[0].IsDefault);
  EXPECT_TRUE(scripts[0].ProducesMetrics);
  ASSERT_EQ(scripts[0].Commands.size(), 3u);
  EXPECT_EQ(scripts[0].Commands[1].Category, "benchmark");
  EXPECT_EQ(scripts[0].Commands[1].MeasureRuntime, true);

  ValidationScript made =
      Must(client->CreateValidationScript(ctx, d::kProjectFastjson,
                                          {"memcheck",
                                           "Run the tests under a leak checker",
                                           "",
                                           {{"", 0, "make test", "", {}, {}, {true}}}}));
  EXPECT_FALSE(made.IsDefault);
  EXPECT_EQ(made.Kind, "template");
  ASSERT_EQ(made.Commands.size(), 1u);
  // The command was given with order 0 and no category. Order 0 counts as not given, so the first
  // command gets its position, 1, and the empty category becomes "setup".
  EXPECT_EQ(made.Commands[0].Order, 1);
  EXPECT_EQ(made.Commands[0].Category, "setup");
  EXPECT_EQ(made.Commands[0].MeasureMemory, true);

  UpdateValidationScriptParams up;
  up.Name = "leaks";
  // The script was created with a description, so finding it empty afterwards shows that the flag
  // really removed it.
  up.ClearDescription = true;
  ValidationScript renamed =
      Must(client->UpdateValidationScript(ctx, d::kProjectFastjson, made.ID, up));
  EXPECT_EQ(renamed.Name, "leaks");
  EXPECT_EQ(renamed.Description, "");
  EXPECT_EQ(Must(client->GetValidationScript(ctx, d::kProjectFastjson, made.ID)).Name, "leaks");

  EXPECT_TRUE(
      Must(client->SetDefaultValidationScript(ctx, d::kProjectFastjson, made.ID)).IsDefault);
  // Making another script the default takes the flag away from the one that had it, so the project
  // does not end up with two.
  EXPECT_FALSE(Must(client->GetValidationScript(ctx, d::kProjectFastjson, d::kScriptFastjsonBench))
                   .IsDefault);
  // The default cannot go; another can.
  EXPECT_EQ(
      APIStatusCode(client->DeleteValidationScript(ctx, d::kProjectFastjson, made.ID).error()),
      400);
  MustOK(client->DeleteValidationScript(ctx, d::kProjectFastjson, d::kScriptFastjsonQuick));
  // Two scripts at the start, one created and one deleted, which leaves two.
  EXPECT_EQ(Must(client->ListValidationScripts(ctx, d::kProjectFastjson)).size(), 2u);
  // The script exists, but under fastjson. Asking for it through another project has to fail as if
  // it did not.
  EXPECT_EQ(StatusOf(client->GetValidationScript(ctx, d::kProjectKvstore, made.ID)), 404);
}

// Reads the four changesets of fastjson and then goes deeper into the arena one: its versions, the
// files at a commit, its diff and its archive. The content read for one file is kept and compared
// with the same file in the archive.
TEST_F(StrellCoreFakeDataTest, ChangesetsVersionsFilesAndDiffs) {
  PaginatedChangesets page = Must(client->ListProjectChangesets(ctx, d::kProjectFastjson, {}));
  // What is expected of each changeset, in the order the list returns them. An empty latest goes
  // with 0 commits ahead: such a changeset still stands on its base version.
  struct Row {
    std::string id, status, latest;
    int64_t ahead;
    bool branch;
  } want[] = {
      {d::kDiscoveryChangesetFastjson, "unpublished", "000000059c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4", 4,
       false},
      {d::kChangesetFastjsonDocs, "unpublished", "", 0, false},
      {d::kChangesetFastjsonArena, "unpublished", d::kShaFastjsonArena2, 2, false},
      {d::kChangesetFastjsonSIMD, "pull_request", d::kShaFastjsonSIMD, 1, true},
  };
  // Has to be an ASSERT, as the loop below indexes four entries without another check.
  ASSERT_EQ(page.Docs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Changeset& c = page.Docs[i];
    EXPECT_EQ(c.ID, want[i].id);
    EXPECT_EQ(c.Status, want[i].status) << c.ID;
    EXPECT_EQ(c.LatestVersionSha, want[i].latest) << c.ID;
    EXPECT_EQ(c.NumberOfCommitsAhead, want[i].ahead) << c.ID;
    EXPECT_EQ(c.PublishedBranchExists, want[i].branch) << c.ID;
    EXPECT_EQ(c.BaseVersionSha, d::kShaFastjsonBase);
  }
  Changeset simd = Must(client->GetChangeset(ctx, d::kProjectFastjson, d::kChangesetFastjsonSIMD));
  EXPECT_EQ(simd.PRUrl, "https://git.example.com/ada/fastjson/pulls/42");
  EXPECT_EQ(simd.PRStatus, "open");
  EXPECT_EQ(simd.PublishedToBranchName, "corvane/simd-whitespace");
  EXPECT_EQ(page.Docs[0].DiscoveryRunID, d::kDiscoveryRunFastjson);
  EXPECT_EQ(page.Docs[0].DiscoveryVersionID, d::kDiscoveryVersionBest);
  EXPECT_EQ(StatusOf(client->GetChangeset(ctx, d::kProjectImgresize, d::kChangesetFastjsonSIMD)),
            404);

  ChangesetVersionsResponse versions =
      Must(client->GetChangesetVersions(ctx, d::kProjectFastjson, d::kChangesetFastjsonArena));
  // Two commits of its own, matching the 2 ahead in the list, plus the base. They come newest
  // first, so the base is last and is the one marked original.
  ASSERT_EQ(versions.Versions.size(), 3u);
  EXPECT_EQ(versions.Versions[0].Sha, d::kShaFastjsonArena2);
  EXPECT_EQ(versions.Versions[0].Message, "Allocate parse trees from the arena");
  EXPECT_EQ(versions.Versions[2].Sha, d::kShaFastjsonBase);
  EXPECT_TRUE(versions.Versions[2].IsOriginal);
  EXPECT_FALSE(versions.Versions[0].IsOriginal);

  std::vector<std::string> files =
      Must(client->ListChangesetFiles(ctx, d::kProjectFastjson, d::kShaFastjsonArena2));
  EXPECT_NE(std::find(files.begin(), files.end(), "src/arena.c"), files.end());
  std::string content = Must(client->GetChangesetFileContent(ctx, d::kProjectFastjson,
                                                             d::kShaFastjsonArena2, "src/arena.h"));
  EXPECT_NE(content.find("fj_arena_alloc"), std::string::npos);
  // The arena header was added by the changeset, so the same path read at the base commit is not
  // there.
  EXPECT_EQ(StatusOf(client->GetChangesetFileContent(ctx, d::kProjectFastjson, d::kShaFastjsonBase,
                                                     "src/arena.h")),
            404);

  // Both versions are left empty, and the diff then runs from the base version to the latest one,
  // as the next two checks show.
  ChangesetDiff diff =
      Must(client->GetChangesetDiff(ctx, d::kProjectFastjson, d::kChangesetFastjsonArena, "", ""));
  EXPECT_EQ(diff.BaseVersion, d::kShaFastjsonBase);
  EXPECT_EQ(diff.HeadVersion, d::kShaFastjsonArena2);
  EXPECT_EQ(diff.FilesChanged, 3);
  ASSERT_EQ(diff.Files.size(), 3u);
  // Joins path and status of each file into one string, so a single comparison checks paths,
  // statuses and order, and a failure prints the whole list.
  std::string statuses;
  for (const auto& f : diff.Files) statuses += f.Path + ":" + f.Status + " ";
  EXPECT_EQ(statuses, "src/arena.c:added src/arena.h:added src/parser.c:modified ");
  EXPECT_NE(diff.Files[2].Diff.find("+  fj_arena *arena"), std::string::npos) << diff.Files[2].Diff;
  EXPECT_EQ(diff.Additions,
            diff.Files[0].Additions + diff.Files[1].Additions + diff.Files[2].Additions);
  // A changeset without versions of its own has nothing to compare.
  ChangesetDiff none =
      Must(client->GetChangesetDiff(ctx, d::kProjectFastjson, d::kChangesetFastjsonDocs, "", ""));
  EXPECT_EQ(none.HeadVersion, d::kShaFastjsonBase);
  EXPECT_TRUE(none.Files.empty());

  // An empty version asks for the latest one, so the archive must hold what was read at that
  // commit.
  std::string zip = Must(
      client->DownloadChangesetVersion(ctx, d::kProjectFastjson, d::kChangesetFastjsonArena, ""));
  EXPECT_EQ(ZipFiles(zip)["src/arena.h"], content);
  // The archive holds as many files as the listing of the same commit, so none is missing and
  // nothing extra is packed.
  EXPECT_EQ(ZipFiles(zip).size(), files.size());
  EXPECT_EQ(StatusOf(client->DownloadChangesetVersion(ctx, d::kProjectFastjson,
                                                      d::kChangesetFastjsonArena, "feedface")),
            404);
}

// kvstore starts without changesets, so the total goes to 1 after the creation and back to 0 after
// the deletion. The new changeset has a base commit but no latest version, because nothing has
// been saved to it yet.
TEST_F(StrellCoreFakeDataTest, CreateAndDeleteChangeset) {
  CreateChangesetRequest req;
  req.Name = "Faster number parsing";
  ChangesetResponse made = Must(client->CreateChangeset(ctx, d::kProjectKvstore, req));
  EXPECT_EQ(made.Name, "Faster number parsing");
  EXPECT_EQ(made.ProjectID, d::kProjectKvstore);
  EXPECT_EQ(made.Status, "unpublished");
  EXPECT_EQ(made.BaseVersionSha.size(), 40u);
  EXPECT_EQ(made.LatestVersionSha, "");
  EXPECT_EQ(Must(client->ListProjectChangesets(ctx, d::kProjectKvstore, {})).TotalDocs, 1);
  MustOK(client->DeleteChangeset(ctx, d::kProjectKvstore, made.ID));
  EXPECT_EQ(Must(client->ListProjectChangesets(ctx, d::kProjectKvstore, {})).TotalDocs, 0);
  EXPECT_EQ(APIStatusCode(client->DeleteChangeset(ctx, d::kProjectKvstore, made.ID).error()), 404);
}

// Saves files to a changeset, naming the head the save is based on as the last argument. One save
// goes through, one is refused because its head is out of date, and one because its paths do not
// exist. The end checks that the refusals left no trace.
TEST_F(StrellCoreFakeDataTest, GuardedWrite) {
  const std::string p = d::kProjectFastjson, cs = d::kChangesetFastjsonArena;
  // The length is given because the last of the 10 bytes is a zero. Built from the literal alone,
  // the string would stop there and hold 9. The first byte, 0x89, cannot begin a UTF-8 character,
  // so this content has to travel as base64.
  const std::string binary("\x89PNG\r\n\x1a\n\xff\x00", 10);
  std::string sha = Must(client->CreateChangesetVersion(
      ctx, p, cs, "Document the arena",
      {{"src/arena.h", "#pragma once\n// Bump allocation.\n", "update"},
       {"docs/arena.png", binary, "create"},
       {"bench/bench_parse.c", "", "delete"}},
      d::kShaFastjsonArena2));
  ASSERT_EQ(sha.size(), 40u);
  // The returned commit is now the head, and a following save has to name it as its expected head.
  EXPECT_EQ(Must(client->GetChangeset(ctx, p, cs)).LatestVersionSha, sha);
  std::vector<std::string> files = Must(client->ListChangesetFiles(ctx, p, sha));
  EXPECT_EQ(std::count(files.begin(), files.end(), "bench/bench_parse.c"), 0);
  EXPECT_EQ(Must(client->GetChangesetFileContent(ctx, p, sha, "src/arena.h")),
            "#pragma once\n// Bump allocation.\n");
  // The binary file arrived as its bytes.
  EXPECT_EQ(ZipFiles(Must(client->DownloadChangesetVersion(ctx, p, cs, sha)))["docs/arena.png"],
            binary);

  // Based on an older head: refused, nothing written.
  auto stale = client->CreateChangesetVersion(ctx, p, cs, "late", {{"README.md", "x", "update"}},
                                              d::kShaFastjsonArena2);
  ASSERT_FALSE(stale.ok());
  const auto* moved = lib::base::As<StaleWriteError>(stale.error());
  // The typed error is found inside the returned one, or the pointer is null. It has to be checked
  // before the fields are read.
  ASSERT_NE(moved, nullptr) << stale.error().Text();
  // Expected repeats what the caller passed, and Head tells where the changeset stands now, which
  // is what a retry would have to build on.
  EXPECT_EQ(moved->Expected, d::kShaFastjsonArena2);
  EXPECT_EQ(moved->Head, sha);
  EXPECT_EQ(stale.error().Text(), "changeset " + cs + " moved on from b28e4fad to " +
                                      sha.substr(0, 8) + ", so nothing was written");

  // This save names the current head, so the paths are the sole ground for refusal. Updating and
  // deleting both need an existing file, and both paths are reported, in the order given.
  auto missing = client->CreateChangesetVersion(
      ctx, p, cs, "fix", {{"src/nope.c", "x", "update"}, {"src/gone.h", "", "delete"}}, sha);
  ASSERT_FALSE(missing.ok());
  const auto* paths = lib::base::As<MissingPathError>(missing.error());
  ASSERT_NE(paths, nullptr) << missing.error().Text();
  EXPECT_EQ(paths->Paths, (std::vector<std::string>{"src/nope.c", "src/gone.h"}));
  EXPECT_EQ(Must(client->GetChangeset(ctx, p, cs)).LatestVersionSha, sha);
  // Three versions came with the data and the one successful save adds the fourth. A refused save
  // that still wrote something would show here or in the head above.
  EXPECT_EQ(Must(client->GetChangesetVersions(ctx, p, cs)).Versions.size(), 4u);
}

// Starts a validation and polls it to its end, then reads the process behind it, its log and its
// metrics. The reads themselves move the validation on: "pending" in the answer to the start,
// "running" at the first read and "success" at the second.
TEST_F(StrellCoreFakeDataTest, ValidationRunsThenPasses) {
  const std::string p = d::kProjectFastjson;
  ChangesetValidationResult started = Must(client->CreateChangesetValidation(
      ctx, p, d::kChangesetFastjsonArena, d::kShaFastjsonArena2, {}));
  EXPECT_EQ(started.Status, "pending");
  EXPECT_EQ(started.VersionSha, d::kShaFastjsonArena2);
  EXPECT_FALSE(started.ProcessID.empty());
  ASSERT_EQ(started.Commands.size(), 3u);  // the default script's
  EXPECT_FALSE(started.Commands[0].ExitCode.has_value());

  int reads = 0;
  std::string firstStatus;
  // Wraps the client's read to count the calls and to remember the first status, which the settled
  // result no longer shows. It captures by reference, so it may be used just within this test.
  ValidationGetter get = [&](const Context& c) -> Result<std::optional<ChangesetValidationResult>> {
    ChangesetValidationResult v = TRY(client->GetChangesetValidation(c, p, started.ID));
    if (++reads == 1) firstStatus = v.Status;
    return std::optional<ChangesetValidationResult>(std::move(v));
  };
  SettledValidation settled = Must(SettleValidation(ctx, get, "success", 10min, 5s));
  EXPECT_EQ(firstStatus, "running");
  // One read that finds it running and one that finds it done. The answer to the start is not a
  // read and does not count.
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(settled.Failed) << settled.Reason;
  ASSERT_TRUE(settled.Last);
  EXPECT_EQ(settled.Last->Status, "success");
  // An exit code that is absent does not compare equal to 0, so this also shows that each command
  // has finished.
  for (const auto& c : settled.Last->Commands) EXPECT_EQ(c.ExitCode, 0) << c.Command;

  // The validation's run is a process like any other.
  ProcessStatus run = Must(client->GetDirectProcessStatus(ctx, started.ProcessID));
  EXPECT_EQ(run.ID, started.ProcessID);
  EXPECT_EQ(run.Status, "success");
  EXPECT_EQ(run.Progress, 100);
  std::vector<LogEntry> lines = Must(client->GetProcessLogs(ctx, started.ProcessID));
  // Three commands and the start line make four, so lines[1] below belongs to the first command.
  ASSERT_EQ(lines.size(), 4u);  // the start and one line per command
  EXPECT_NE(lines[1].Message.find(": exit code 0"), std::string::npos) << lines[1].Message;
  EXPECT_EQ(StatusOf(client->GetDirectProcessStatus(ctx, "5e8b1d3f-0000-4b6e-9d0f-000000000000")),
            404);

  ChangesetValidationResult old =
      Must(client->GetChangesetValidation(ctx, p, d::kValidationFastjsonSIMD));
  EXPECT_EQ(old.Status, "success");
  EXPECT_EQ(old.ProcessID, d::kProcessValidationFastjsonSIMD);
  EXPECT_EQ(old.Commands.size(), 3u);
  EXPECT_FALSE(ValidationFailed(old, "success").Failed);

  // The readings of the two validations, per metric.
  struct Want {
    std::string id;
    double parse;
  } wants[] = {{started.ID, 1290}, {d::kValidationFastjsonSIMD, 1185}};
  for (const Want& w : wants) {
    std::vector<MetricStats> stats = Must(client->SearchValidationMetricStats(ctx, p, w.id));
    ASSERT_EQ(stats.size(), 3u) << w.id;
    EXPECT_EQ(stats[0].MetricID, "6652e1000000000000000001");
    EXPECT_EQ(stats[0].Aggregator, "median");
    EXPECT_EQ(stats[0].Value, w.parse);
    EXPECT_EQ(stats[0].Count, 2);
  }

  CreateChangesetValidationRequest other;
  other.ScriptID = "no-such-script";
  EXPECT_EQ(StatusOf(client->CreateChangesetValidation(ctx, p, d::kChangesetFastjsonArena,
                                                       d::kShaFastjsonArena2, other)),
            404);
  // The validation belongs to fastjson, and another project's path does not reach it.
  EXPECT_EQ(StatusOf(client->GetChangesetValidation(ctx, d::kProjectKvstore, started.ID)), 404);
}

// Publishes the arena changeset, waits for its branch and opens a pull request, then does the same
// through the raw calls on another project. The order is part of the test: a pull request needs a
// branch that was pushed before.
TEST_F(StrellCoreFakeDataTest, PushWaitAndPullRequest) {
  const std::string p = d::kProjectFastjson, cs = d::kChangesetFastjsonArena;
  auto pushed =
      Must(client->PushChangesetToGitProvider(ctx, p, cs, {"", "", "", "Arena allocation"}));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->Status, "success");
  // The request names no branch, and the answer tells which one was made. Later steps take it from
  // there.
  EXPECT_EQ(pushed->Branch, "corvane/arena-allocation-for-parse-trees");
  EXPECT_FALSE(pushed->MergeConflict);

  // The provider shows the branch a read later.
  Changeset first = Must(client->GetChangeset(ctx, p, cs));
  EXPECT_EQ(first.Status, "published");
  EXPECT_EQ(first.PublishedVersionSha, d::kShaFastjsonArena2);
  // This has to be the first read after the push: the changeset counts as published, but its
  // branch is not visible yet. That gives the wait below something to wait for.
  EXPECT_FALSE(first.PublishedBranchExists);
  ChangesetPublishedWait wait = client->AwaitChangesetPublished(ctx, p, cs, 2min);
  EXPECT_FALSE(wait.Err) << wait.Err.Text();
  ASSERT_TRUE(wait.Last);
  EXPECT_TRUE(wait.Last->PublishedBranchExists);

  Changeset withPR = Must(client->CreatePullRequest(
      ctx, p, cs,
      {"Arena allocation", "One allocation per document", pushed->Branch, "", "", false}));
  EXPECT_EQ(withPR.Status, "pull_request");
  EXPECT_EQ(withPR.PRStatus, "open");
  // No base branch was given, so the pull request goes against the project's own branch, main.
  EXPECT_EQ(withPR.PRBaseBranchName, "main");
  // rfind with position 0 tests for a prefix. The number at the end of the address is left open.
  EXPECT_EQ(withPR.PRUrl.rfind("https://git.example.com/ada/fastjson/pulls/", 0), 0u);
  EXPECT_EQ(
      StatusOf(client->CreatePullRequest(ctx, p, cs, {"again", "", pushed->Branch, "", "", false})),
      400);

  // The raw forms, on imgresize's changeset; a pull request needs a pushed branch.
  const std::string img = d::kProjectImgresize, avx = d::kChangesetImgresizeAVX;
  // Has to run before the push that follows: branch "x" was never pushed, so the request is
  // refused.
  EXPECT_EQ(StatusOf(client->CreatePullRequestRaw(ctx, img, avx, {"AVX2", "", "", "x", ""})), 400);
  PushToGitResponse raw = Must(client->PushChangesetToGitRaw(ctx, img, avx, {"avx2", "", "", ""}));
  EXPECT_EQ(raw.Status, "success");
  EXPECT_EQ(raw.Message, "Pushed c39f5abe to avx2");
  MustOK(client->SyncChangeset(ctx, img, avx));
  // This is the first read since the raw push and it already shows the branch, unlike the first
  // read after the push above. The sync in between makes the difference.
  EXPECT_TRUE(Must(client->GetChangeset(ctx, img, avx)).PublishedBranchExists);
  CreatePRResponse pr =
      Must(client->CreatePullRequestRaw(ctx, img, avx, {"AVX2", "", "", "avx2", ""}));
  EXPECT_EQ(pr.Status, "created");
  EXPECT_EQ(pr.PRUrl.rfind("https://git.example.com/ada/imgresize/pulls/", 0), 0u);

  // Nothing above the base: nothing to push.
  EXPECT_EQ(StatusOf(client->PushChangesetToGitProvider(ctx, p, d::kChangesetFastjsonDocs, {})),
            400);
}

}  // namespace
}  // namespace corvane
