// Tests of `changeset publish` and `changeset pr`: the branch, the push and
// its wait, conflicts and refusals.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "internal/commands/changeset/changeset.h"
#include "internal/commands/changeset/changeset_testing_test.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/time.h"
#include "tests/fake/data.h"

namespace commands::changeset {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using namespace fixture;  // NOLINT

// Runs the publish and pr commands against the fake service and checks which requests they send
// and what they print. A first publish reads the changeset, checks the new branch name against the
// provider's list, pushes, and polls the changeset until the service reports the branch; pr goes
// on from there to create the pull request. Tests steer this by queueing single answers with
// Enqueue or by installing a handler that counts reads. Waits run on a fake clock held by the
// fixture, so timeouts cost no real time.
const std::string kSIMD = data::kChangesetFastjsonSIMD;
const std::string kBranches = StrellPath("/api/code/git/branches");
// What the arena changeset's name, `Arena allocation for parse trees`, becomes as a branch: lower
// case, with hyphens for spaces.
const std::string kArenaBranch = "arena-allocation-for-parse-trees";

std::string PushPath(const std::string& cs) {
  return kChangesets + "/" + cs + "/push-to-git-provider";
}
std::string PRPath(const std::string& cs) {
  return kChangesets + "/" + cs + "/create-git-provider-pr";
}

// The arena changeset as the service writes it, with some members replaced.
json ArenaDoc(const json& patch = json::object()) {
  json cs = {{"id", kArena},
             {"name", "Arena allocation for parse trees"},
             {"projectId", kProject},
             {"status", "unpublished"},
             {"baseVersionSha", data::kShaFastjsonBase},
             {"publishedToBranchName", nullptr},
             {"publishedBranchExists", false},
             {"createdAt", "2024-06-20T08:00:00Z"},
             {"updatedAt", "2024-06-20T09:05:00Z"},
             {"createdBy", data::kUserID}};
  // A JSON merge patch replaces the members it names and leaves the rest alone, so the default
  // empty object changes nothing. A null in the patch removes the member instead of setting it to
  // null.
  cs.merge_patch(patch);
  return cs;
}

json ConflictPush() {
  // The tests send this with HTTP status 200, so the command has to find the conflict in the body
  // and not in the status code.
  return {{"status", "failed"},
          {"branch", "corvane/simd-whitespace"},
          {"mergeConflict", true},
          {"mergeConflictFiles", json::array({"src/lexer.c", "src/simd.h"})},
          {"conflictResolutionPrUrl", "https://git.example.com/ada/fastjson/pulls/43"},
          {"message", "Merge conflict"}};
}

class PublishTest : public testing::CommandTest {
 protected:
  json Body(const fake::LoggedRequest& r) { return json::parse(r.body); }

  // The arena changeset reads unpublished at first, then with the branch
  // recorded but not yet there until read number `existsFrom`.
  void ScriptBranch(size_t existsFrom) {
    // The handler is called after this method has returned, so the count lives in shared memory
    // that the lambda keeps alive. It is atomic so that it holds even if the handler runs on
    // another thread.
    auto reads = std::make_shared<std::atomic<size_t>>(0);
    Fake().Handle("GET", kChangesets + "/" + kArena,
                  [reads, existsFrom](const fake::LoggedRequest&) {
                    size_t n = ++*reads;
                    // Reads are counted from 1. With existsFrom = 5, read 1 is unpublished, reads
                    // 2 to 4 name the branch but say it does not exist, and read 5 onwards says it
                    // does.
                    json doc = n == 1 ? ArenaDoc()
                                      : ArenaDoc({{"publishedToBranchName", kArenaBranch},
                                                  {"publishedBranchExists", n >= existsFrom}});
                    return fake::Answer::JSON(200, doc.dump());
                  });
  }

 private:
  // Waits run on a clock that moves only when they sleep.
  lib::base::FakeClock clock_;
  // Must stay below clock_: members are built in order and destroyed in reverse, so the clock
  // exists for as long as this object refers to it.
  lib::base::ScopedClock scoped_{clock_};
};

TEST(DerivedBranchName, MakesTheNameLegalForGit) {
  // The second case shows the rules together: capitals are lowered, the colon and spaces give a
  // single hyphen, the double dot shrinks to one, and the hyphens beside the slash and the final
  // .lock go. Removing .lock repeats, so a.lock.lock gives a. Letters outside ASCII act as
  // separators, hence rger-ber-l. A name with nothing left becomes `corvane-` and the first eight
  // characters of the ID.
  struct Case {
    std::string name, branch;
  } cases[] = {
      {"Speed up JSON parsing", "speed-up-json-parsing"},
      {"  Fix: Parser..Cache / part.lock  ", "fix-parser.cache/part"},
      {"a.lock.lock", "a"},
      {"Ärger über Öl", "rger-ber-l"},
      {"--//..", "corvane-3b1f6c2e"},
      {std::string(300, 'a'), std::string(241, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(derivedBranchName(c.name, kArena), c.branch) << c.name;
  // An ID shorter than eight characters is used whole.
  EXPECT_EQ(derivedBranchName("!!!", "abc"), "corvane-abc");
}

// ---- publish

TEST_F(PublishTest, FirstPublishDerivesTheBranchAndWaitsForIt) {
  auto r = Run({"changeset", "publish", kArena, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  auto listed = RequestsTo("POST", kBranches);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(Body(listed[0])["gitUrl"], "https://git.example.com/ada/fastjson.git");
  auto pushes = RequestsTo("POST", PushPath(kArena));
  ASSERT_EQ(pushes.size(), 1u);
  // The body is compared as a whole, so an extra or a missing member fails the test. Without
  // --version it is the newest version that is pushed.
  EXPECT_EQ(Body(pushes[0]), json({{"branchName", kArenaBranch},
                                   {"provider", "github"},
                                   {"versionSha", data::kShaFastjsonArena2}}));
  EXPECT_TRUE(Has(r.err, "Publishing changeset to branch " + kArenaBranch +
                             "...\nWaiting for the branch to appear on the git provider...\n"))
      << r.err;
  // The fetch, then polls until the service reports the branch.
  EXPECT_EQ(RequestsTo("GET", kChangesets + "/" + kArena).size(), 3u);
  EXPECT_EQ(RequestsTo("PATCH", kChangesets + "/" + kArena + "/sync").size(), 0u);
  EXPECT_TRUE(Has(r.out, "Changeset published\n")) << r.out;
  EXPECT_TRUE(Has(r.out, " " + kArenaBranch + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, std::string(" ") + data::kShaFastjsonArena2 + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Push:")) << r.out;
  EXPECT_TRUE(Has(
      r.out, "\n\nRaise a PR: corvane changeset pr " + kArena + " --project " + kProject + "\n"))
      << r.out;
}

TEST_F(PublishTest, JSONIsTheChangesetThenTheVersionAndThePush) {
  const std::string project = data::kProjectImgresize;
  auto r = Run({"--output-format", "json", "changeset", "publish", data::kChangesetImgresizeAVX,
                "-p", project});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["publishedToBranchName"], "avx2-bilinear-kernel");
  EXPECT_EQ(doc["publishedBranchExists"], true);
  EXPECT_EQ(doc["publishedVersion"], data::kShaImgresizeAVX);
  EXPECT_EQ(doc["push"]["status"], "success");
  // Positions in the raw text stand for member order, since a parsed object sorts its keys.
  // numberOfCommitsBehind serves as the changeset's last member; if the changeset gains a later
  // one, this anchor has to move.
  size_t last = r.out.find("\"numberOfCommitsBehind\"");
  size_t version = r.out.find("\"publishedVersion\"");
  size_t push = r.out.find("\"push\"");
  EXPECT_LT(r.out.find("\"id\""), last);
  EXPECT_LT(last, version);
  EXPECT_LT(version, push);
}

TEST_F(PublishTest, RepublishKeepsTheRecordedBranch) {
  // Naming the branch already recorded is allowed. A different name is refused, as a case in the
  // next test shows.
  auto r =
      Run({"changeset", "publish", kSIMD, "-p", kProject, "--branch", "corvane/simd-whitespace"});
  ASSERT_EQ(r.code, 0) << r;
  auto pushes = RequestsTo("POST", PushPath(kSIMD));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(Body(pushes[0])["branchName"], "corvane/simd-whitespace");
  // Read again, no wait and no branch check.
  EXPECT_EQ(RequestsTo("GET", kChangesets + "/" + kSIMD).size(), 2u);
  EXPECT_EQ(RequestsTo("POST", kBranches).size(), 0u);
  EXPECT_FALSE(Has(r.err, "Waiting for the branch")) << r.err;
  EXPECT_TRUE(Has(r.out, " corvane/simd-whitespace\n")) << r.out;
}

// Local refusals come before any push or pull request.
TEST_F(PublishTest, RefusalsBeforeAnyPush) {
  // The accented letter takes two bytes in UTF-8, so this is 101 characters in 102 bytes. The
  // expected error says 101, which shows that the limit counts characters.
  const std::string title101 = std::string("é") + std::string(100, 'x');  // 102 bytes
  // The last case depends on order: the arena changeset is unpublished, so pr would push it first.
  // The title has to be checked before that, or a refused title would leave a pushed branch with
  // no pull request.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"publish", kArena, "--branch", "simd-experiments"},
       "a branch named \"simd-experiments\" already exists on the git provider; pass --branch with "
       "a new name"},
      {{"publish", kSIMD, "--branch", "elsewhere"},
       "this changeset is already published to \"corvane/simd-whitespace\", and a republish cannot "
       "change the branch; drop --branch, or raise a PR from the branch it has"},
      {{"publish", data::kChangesetFastjsonDocs},
       "changeset has no changes to publish (head == base)"},
      {{"pr", data::kChangesetFastjsonDocs}, "changeset has no changes to publish (head == base)"},
      {{"pr", kSIMD},
       "changeset already has a pull request: https://git.example.com/ada/fastjson/pulls/42"},
      {{"pr", kArena, "-t", title101},
       "--title is 101 characters; a pull request title takes at most 100"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"changeset"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-p", kProject});
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, c.error)) << c.error << "\n" << r;
  }
  // Checked once for all the cases, since the fake logs the requests of each run.
  for (const auto& q : Fake().Requests()) {
    EXPECT_EQ(q.path.find("push-to-git-provider"), std::string::npos) << q.path;
    EXPECT_EQ(q.path.find("create-git-provider-pr"), std::string::npos) << q.path;
  }
}

TEST_F(PublishTest, UnreadableBranchListDegradesToANote) {
  // One failing answer for each of the two publishes below, as each asks for the list once.
  for (int i = 0; i < 2; ++i) {
    Fake().Enqueue("POST", kBranches, fake::Answer::JSON(500, R"({"detail":"provider down"})"));
  }
  // With no list to check against, the derived name gets the first eight characters of the
  // changeset's ID as a suffix to keep it distinct. A name given with --branch, as in the second
  // run, is used unchanged.
  auto derived = Run({"changeset", "publish", kArena, "-p", kProject});
  ASSERT_EQ(derived.code, 0) << derived;
  EXPECT_TRUE(Has(derived.err, "Note: could not read the git provider's branches (")) << derived;
  EXPECT_TRUE(Has(derived.err,
                  "); publishing to " + kArenaBranch + "-3b1f6c2e, which is unlikely to clash\n"))
      << derived;

  auto given = Run({"changeset", "publish", data::kChangesetImgresizeAVX, "-p",
                    data::kProjectImgresize, "--branch", "avx-work"});
  ASSERT_EQ(given.code, 0) << given;
  EXPECT_TRUE(
      Has(given.err, "Note: could not check whether avx-work already exists on the git provider: "))
      << given;
  // The two pushes go to different changesets, so they are picked out of the whole log by path.
  // Comparing the list then fixes their order as well.
  std::vector<std::string> branches;
  for (const auto& q : Fake().Requests()) {
    if (Has(q.path, "push-to-git-provider")) branches.push_back(Body(q)["branchName"]);
  }
  EXPECT_EQ(branches, (std::vector<std::string>{kArenaBranch + "-3b1f6c2e", "avx-work"}));
}

TEST_F(PublishTest, AGivenVersionIsPushedAsItIs) {
  // Only the starting commit: no head == base check for a named version,
  // so the service's own refusal answers.
  auto r = Run({"changeset", "publish", data::kChangesetFastjsonDocs, "-p", kProject, "--version",
                "original"});
  EXPECT_EQ(r.code, 1) << r;
  auto pushes = RequestsTo("POST", PushPath(data::kChangesetFastjsonDocs));
  // The push does go out here, whereas the same changeset without --version is refused locally.
  // `original` has been resolved to the starting commit's SHA.
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(Body(pushes[0])["versionSha"], data::kShaFastjsonBase);
  EXPECT_TRUE(Has(r.err, "no versions to publish")) << r;
}

TEST_F(PublishTest, AnOlderVersionsHintMakesItTheNewestBeforeThePR) {
  // A pull request carries the newest version, so the hint after publishing
  // an older one gives the step that makes it the newest first.
  const std::string on = kArena + " --project " + kProject;
  auto older =
      Run({"changeset", "publish", kArena, "-p", kProject, "--version", data::kShaFastjsonArena1});
  ASSERT_EQ(older.code, 0) << older;
  // The suggested pipeline takes the difference from the newest version to the older one and
  // applies it to the changeset, which makes a newest version with the older content. The usual pr
  // command follows as the second step.
  EXPECT_TRUE(Has(
      older.out, std::string("A PR carries the newest version (") + data::kShaFastjsonArena2 +
                     "); to raise this one, make it the newest first:\n"
                     "  corvane changeset diff " +
                     on + " --base latest --head " + data::kShaFastjsonArena1 +
                     " | corvane changeset apply " + on + " --patch - -m 'Version " +
                     data::kShaFastjsonArena1 + "'\nRaise a PR: corvane changeset pr " + on + "\n"))
      << older.out;

  // Naming the newest version gives the plain hint, so the longer one depends on which version was
  // pushed and not on the use of --version.
  auto newest =
      Run({"changeset", "publish", kArena, "-p", kProject, "--version", data::kShaFastjsonArena2});
  ASSERT_EQ(newest.code, 0) << newest;
  EXPECT_FALSE(Has(newest.out, "A PR carries")) << newest.out;
  EXPECT_TRUE(Has(newest.out, "\n\nRaise a PR: corvane changeset pr " + on + "\n")) << newest.out;
}

TEST_F(PublishTest, AConflictShowsThePushThenFails) {
  const std::string error =
      "the branch could not be updated cleanly (conflicts in src/lexer.c, src/simd.h); resolve it "
      "at https://git.example.com/ada/fastjson/pulls/43";
  // A queued answer serves one push, which is why the conflict is queued again before each later
  // run.
  Fake().Enqueue("POST", PushPath(kSIMD), fake::Answer::JSON(200, ConflictPush().dump()));
  auto text = Run({"changeset", "publish", kSIMD, "-p", kProject});
  // The command fails but still shows the push: the details go to stdout and the error to stderr.
  EXPECT_EQ(text.code, 1) << text;
  EXPECT_TRUE(Has(text.err, error)) << text;
  EXPECT_FALSE(Has(text.out, "Changeset published")) << text.out;
  EXPECT_TRUE(Has(text.out, "    Merge conflict\n")) << text.out;
  EXPECT_TRUE(Has(text.out, "The push could not be merged cleanly.\n")) << text.out;
  EXPECT_TRUE(Has(text.out, "    conflict: src/lexer.c\n    conflict: src/simd.h\n")) << text.out;
  EXPECT_TRUE(Has(text.out, "https://git.example.com/ada/fastjson/pulls/43\n")) << text.out;

  Fake().Enqueue("POST", PushPath(kSIMD), fake::Answer::JSON(200, ConflictPush().dump()));
  auto j = Run({"--output-format", "json", "changeset", "publish", kSIMD, "-p", kProject});
  EXPECT_EQ(j.code, 1) << j;
  // JSON output is a complete document even though the command fails, so a script can still read
  // which files conflict.
  json doc = json::parse(j.out);
  EXPECT_EQ(doc["id"], kSIMD);
  EXPECT_EQ(doc["push"]["mergeConflict"], true);
  EXPECT_EQ(doc["push"]["mergeConflictFiles"].size(), 2u);
  EXPECT_TRUE(Has(j.err, error)) << j;

  // pr stops before it raises the pull request.
  Fake().Enqueue("POST", PushPath(kArena), fake::Answer::JSON(200, ConflictPush().dump()));
  // The arena changeset is unpublished, so pr begins with a push, and that push meets the queued
  // conflict.
  auto pr = Run({"changeset", "pr", kArena, "-p", kProject});
  EXPECT_EQ(pr.code, 1) << pr;
  EXPECT_TRUE(Has(pr.err, error)) << pr;
  EXPECT_EQ(RequestsTo("POST", PRPath(kArena)).size(), 0u);
}

// A first publish whose push reports a conflict shows it at once: its
// branch may never appear, so there is nothing to wait for.
TEST_F(PublishTest, AConflictOnAFirstPublishIsReportedWithoutWaiting) {
  const std::string error =
      "the branch could not be updated cleanly (conflicts in src/lexer.c, src/simd.h); resolve it "
      "at https://git.example.com/ada/fastjson/pulls/43";
  Fake().Enqueue("POST", PushPath(kArena), fake::Answer::JSON(200, ConflictPush().dump()));
  // The timeout leaves room for a wait, so the missing message shows that the conflict itself
  // ended the command.
  auto text = Run({"changeset", "publish", kArena, "-p", kProject, "--timeout", "30s"});
  EXPECT_EQ(text.code, 1) << text;
  EXPECT_TRUE(Has(text.err, error)) << text;
  EXPECT_FALSE(Has(text.err, "Waiting for the branch")) << text;
  EXPECT_TRUE(Has(text.out, "    conflict: src/lexer.c\n    conflict: src/simd.h\n")) << text.out;
  EXPECT_TRUE(Has(text.out, "    Merge conflict\n")) << text.out;

  json push = ConflictPush();
  // With no link to offer, the error loses its `; resolve it at` ending, and the JSON holds an
  // empty string where the service sent null.
  push["conflictResolutionPrUrl"] = nullptr;
  Fake().Enqueue("POST", PushPath(kArena), fake::Answer::JSON(200, push.dump()));
  auto j = Run({"--output-format", "json", "changeset", "publish", kArena, "-p", kProject});
  EXPECT_EQ(j.code, 1) << j;
  json doc = json::parse(j.out);
  EXPECT_EQ(doc["id"], kArena);
  EXPECT_EQ(doc["push"]["mergeConflictFiles"], json::array({"src/lexer.c", "src/simd.h"}));
  // Not one of the push members left out when empty.
  EXPECT_EQ(doc["push"]["conflictResolutionPrUrl"], "") << j.out;
  // Stderr can hold progress lines before the error object, so parsing starts at the last place
  // where that object opens.
  EXPECT_EQ(json::parse(j.err.substr(j.err.rfind("{\"error\""))).at("error").at("message"),
            "the branch could not be updated cleanly (conflicts in src/lexer.c, src/simd.h)")
      << j;
}

TEST_F(PublishTest, TheBranchWaitReSyncsOnce) {
  // Unpublished at the third poll (the fourth read): one re-sync, then the
  // branch shows.
  ScriptBranch(5);
  auto r = Run({"changeset", "publish", kArena, "-p", kProject});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(RequestsTo("GET", kChangesets + "/" + kArena).size(), 5u);
  EXPECT_EQ(RequestsTo("PATCH", kChangesets + "/" + kArena + "/sync").size(), 1u);

  // A branch that never shows: exit code 6 after the one re-sync.
  Fake().ClearRequests();
  // Read 1000 lies beyond what a ten-second wait reaches, so the branch stays missing. The new
  // handler starts a count of its own.
  ScriptBranch(1000);
  auto late = Run({"changeset", "publish", kArena, "-p", kProject, "--timeout", "10s"});
  // A timeout has its own exit code, so a caller can tell it from the refusals and conflicts,
  // which give 1. Unlike a conflict, it prints nothing on stdout.
  EXPECT_EQ(late.code, 6) << late;
  EXPECT_TRUE(Has(late.err,
                  "changeset was not published: timed out waiting for operation to "
                  "complete"))
      << late;
  EXPECT_EQ(RequestsTo("PATCH", kChangesets + "/" + kArena + "/sync").size(), 1u);
  EXPECT_EQ(late.out, "");
}

// ---- pr

TEST_F(PublishTest, PROnAnUnpublishedChangesetPublishesFirst) {
  auto r = Run({"changeset", "pr", kArena, "-p", kProject, "-d", "Fewer allocations"});
  ASSERT_EQ(r.code, 0) << r;
  auto pushes = RequestsTo("POST", PushPath(kArena));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(Body(pushes[0])["branchName"], kArenaBranch);
  // The pull request needs an existing branch as its head, so it is created after the wait.
  // Matching both messages as one string fixes that order.
  EXPECT_TRUE(Has(r.err,
                  "Waiting for the branch to appear on the git provider...\nCreating pull "
                  "request...\n"))
      << r.err;
  auto prs = RequestsTo("POST", PRPath(kArena));
  ASSERT_EQ(prs.size(), 1u);
  // Without -t the title is the changeset's name, and -d becomes the body. The target is main
  // here; the next test has a recorded target take its place.
  EXPECT_EQ(Body(prs[0]), json({{"title", "Arena allocation for parse trees"},
                                {"body", "Fewer allocations"},
                                {"head", kArenaBranch},
                                {"base", "main"},
                                {"provider", "github"}}));
  EXPECT_TRUE(Has(r.out, "Pull request created\n")) << r.out;
  EXPECT_TRUE(Has(r.out, " Arena allocation for parse trees\n")) << r.out;
  EXPECT_TRUE(Has(r.out, " " + kArenaBranch + " -> main\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "URL:")) << r.out;
  EXPECT_TRUE(Has(r.out, " https://git.example.com/ada/fastjson/pulls/")) << r.out;
}

TEST_F(PublishTest, PROnAPublishedChangesetPushesToItsBranch) {
  // Published to arena-work before, its last pull request (since closed)
  // went to develop, and its name is longer than a title may be.
  const std::string longName = std::string(60, 'n') + " " + std::string(89, 'm');
  // Queued for the command's first read, so that it starts from a published changeset.
  Fake().Enqueue("GET", kChangesets + "/" + kArena,
                 fake::Answer::JSON(200, ArenaDoc({{"name", longName},
                                                   {"status", "published"},
                                                   {"publishedToBranchName", "arena-work"},
                                                   {"publishedBranchExists", true},
                                                   {"prBaseBranchName", "develop"}})
                                             .dump()));
  // pr goes on when --branch differs from the recorded branch and says that it ignores it, whereas
  // publish refuses.
  auto r = Run(
      {"--output-format", "json", "changeset", "pr", kArena, "-p", kProject, "--branch", "other"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.err,
                  "Note: --branch other is ignored; the changeset is already published to "
                  "arena-work\nPushing b28e4fad to arena-work...\n"))
      << r.err;
  EXPECT_FALSE(Has(r.err, "Waiting for the branch")) << r.err;
  EXPECT_EQ(RequestsTo("POST", kBranches).size(), 0u);
  auto prs = RequestsTo("POST", PRPath(kArena));
  ASSERT_EQ(prs.size(), 1u);
  json body = Body(prs[0]);
  EXPECT_EQ(body["head"], "arena-work");
  EXPECT_EQ(body["base"], "develop");
  // A name that serves as the default title is cut to the limit, while a title given with -t is
  // refused when it is too long.
  EXPECT_EQ(body["title"], longName.substr(0, 100));
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["publishedVersion"], data::kShaFastjsonArena2);
  EXPECT_EQ(doc["prStatus"], "open");
  EXPECT_TRUE(Has(doc["prUrl"].get<std::string>(), "/pulls/")) << r.out;
  // The push is reported beside the pull request's own members, so one document covers both steps.
  EXPECT_EQ(doc["push"]["branch"], "arena-work");
}

}  // namespace
}  // namespace commands::changeset
