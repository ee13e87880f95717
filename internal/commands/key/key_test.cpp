// Tests of the `key` commands.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "lib/base/text.h"
#include "tests/fake/data.h"

namespace commands::key {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;

// Runs whole command lines through Run and checks the exit code, both output streams and the
// requests that reached a fake service. Enqueue prepares an answer for one method and path; where
// a test queues nothing, the fake answers from its own data, which a delete changes. Requests pile
// up over a test, so the checks pick the last one or count from a mark. Many tests also search the
// output for kSecret, which must not turn up.
const std::string kKeys = StrellPath("/api/utils/keys");
// Long and unlike any word in the messages, so finding it in an output can only mean that the
// token leaked. The short-token test covers the opposite case.
const std::string kSecret = "ghp_S3cretTokenValue0123456789";

class KeyTest : public testing::CommandTest {};

TEST_F(KeyTest, ListTable) {
  // The first key has every column; the second has just an ID and a name, to bring out the dashes.
  // The service calls the field `type`, while the table shows it under PROVIDER.
  json keys = json::array({{{"id", data::kKeyGitHub},
                            {"name", "github-ada"},
                            {"type", "github_pat"},
                            {"createdAt", "2024-05-20T16:41:07Z"}},
                           {{"id", "k2"}, {"name", "bare"}}});
  Fake().Enqueue("GET", kKeys, fake::Answer::JSON(200, json({{"docs", keys}}).dump()));
  auto r = Run({"key", "list"});
  ASSERT_EQ(r.code, 0) << r;
  std::vector<std::string> lines = lib::base::Split(r.out, "\n");
  // Six lines of table (top border, header, rule, two rows, bottom border), a blank one, the
  // total, and the empty piece that Split leaves after the last newline.
  ASSERT_EQ(lines.size(), 9u) << r.out;
  // Measured in display columns, because the box characters take several bytes each in UTF-8 and a
  // byte count would not give 120.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lib::base::DisplayWidth(lines[i]), 120) << lines[i];
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(lines[1].rfind("│ID", 0), 0u) << r.out;
  for (const char* h : {"│NAME", "│PROVIDER", "│CREATED AT"}) {
    EXPECT_NE(lines[1].find(h), std::string::npos) << h;
  }
  EXPECT_NE(lines[3].find(std::string("│") + data::kKeyGitHub), std::string::npos) << r.out;
  EXPECT_NE(lines[3].find("│github_pat"), std::string::npos) << r.out;
  EXPECT_NE(lines[3].find("│2024-05-20T16:41:07Z"), std::string::npos);
  // Missing provider and creation time: "-" in both cells.
  size_t dashes = 0;
  // The bar in the pattern ties the dash to the start of a cell, so a hyphen inside a value is not
  // counted.
  for (size_t at = lines[4].find("│- "); at != std::string::npos; at = lines[4].find("│- ", at + 1))
    ++dashes;
  EXPECT_EQ(dashes, 2u) << lines[4];
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Total: 2 keys");
  // The list is asked for as a single large page, starting at page 1.
  EXPECT_EQ(RequestsTo("GET", kKeys).at(0).Param("page"), "1");
  EXPECT_EQ(RequestsTo("GET", kKeys).at(0).Param("perPage"), "999999");
}

TEST_F(KeyTest, ListJSONAndEmpty) {
  auto r = Run({"--output-format", "json", "key", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // The JSON uses the program's own field names: the service's `type` comes out as `provider`.
  EXPECT_EQ(json::parse(r.out), json::array({{{"id", data::kKeyGitHub},
                                              {"name", "github-ada"},
                                              {"provider", "github_pat"},
                                              {"userId", data::kUserID},
                                              {"createdAt", "2024-05-20T16:41:07Z"}}}));
  // Removes the one key the fake holds, so the two listings after it see an empty account.
  ASSERT_EQ(Run({"key", "delete", data::kKeyGitHub, "--force"}).code, 0);
  r = Run({"--output-format", "json", "key", "list"});
  // An empty list is still an array, so a script can loop over it without a special case; the hint
  // lines belong to the text form.
  EXPECT_EQ(r.out, "[]\n");
  r = Run({"key", "list"});
  EXPECT_EQ(r.out, "No keys found.\nRegister a key with: corvane key add\n");

  // One queued answer serves one request, so up to four requests in a row meet the 403.
  for (int i = 0; i < 4; ++i) {
    Fake().Enqueue("GET", kKeys, fake::Answer::JSON(403, R"({"detail":"forbidden"})"));
  }
  r = Run({"key", "list"});
  EXPECT_EQ(r.code, 3) << r;
  // Two layers add their prefix: runList the first, the service call beneath it the second.
  EXPECT_NE(r.err.find("failed to list keys: failed to fetch keys: "), std::string::npos) << r.err;
}

TEST_F(KeyTest, AddSendsTheKeyTypeOfTheProvider) {
  // Each case gives the extra flags, the key type expected in the request, and the exact `params`
  // object. The azure case passes --email as well, and its params show that the address is not
  // sent for that provider.
  struct Case {
    std::vector<std::string> flags;
    std::string type;
    json params;
  } cases[] = {
      {{}, "github_pat", {{"token", kSecret}}},
      {{"--provider", "gitlab"}, "gitlab_pat", {{"token", kSecret}}},
      {{"--provider", "bitbucket", "--email", "ada@example.com"},
       "bitbucket_api_token",
       {{"email", "ada@example.com"}, {"token", kSecret}}},
      {{"--provider", "azure", "--organization", "org", "--email", "x@example.com"},
       "azure_devops_pat",
       {{"organization", "org"}, {"token", kSecret}}},
      // Outside the four, and "Bitbucket" is not "bitbucket": a GitHub token.
      {{"--provider", "Bitbucket"}, "github_pat", {{"token", kSecret}}},
      {{"--provider", "gitea"}, "github_pat", {{"token", kSecret}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"key", "add", "--name", "n", "--token", kSecret};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.code, 0) << r;
    // The loop adds one POST per case, so the last one belongs to this run.
    json body = json::parse(RequestsTo("POST", kKeys).back().body);
    // Compares the whole body, so a stray extra field fails the test just as a missing one does.
    EXPECT_EQ(body,
              json({{"name", "n"}, {"default", false}, {"type", c.type}, {"params", c.params}}));
    EXPECT_NE(r.err.find("Registering key..."), std::string::npos);
    EXPECT_NE(r.out.find("Key registered successfully!\n\n  ID:"), std::string::npos) << r.out;
    // "Provider:" is 9 characters, and 11 spaces fill it up to a label column of 20; one more
    // space comes before the value.
    EXPECT_NE(r.out.find("  Provider:" + std::string(11, ' ') + " " + c.type + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Created At:"), std::string::npos);
    EXPECT_NE(r.out.find("\n\nUse this key ID when importing projects: --key-id 9c1e5a3f-"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(kSecret), std::string::npos);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
  }
  // No --provider here, so the flag's default applies and the result says github_pat. The JSON
  // result is checked for the token too.
  auto r = Run({"--output-format", "json", "key", "add", "--name", "j", "--token", kSecret});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["name"], "j");
  EXPECT_EQ(doc["provider"], "github_pat");
  EXPECT_EQ(r.out.find(kSecret), std::string::npos);
}

TEST_F(KeyTest, AddRefusals) {
  // The first two cases are refused by runAdd itself, the last two by the required-flag check of
  // the command line.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"key", "add", "--name", "n", "--token", kSecret, "--provider", "bitbucket"},
       1,
       "--email is required for Bitbucket tokens"},
      {{"key", "add", "--name", "n", "--token", kSecret, "--provider", "azure"},
       1,
       "--organization is required for Azure DevOps tokens"},
      {{"key", "add", "--token", kSecret}, 1, "required flag(s) \"name\" not set"},
      {{"key", "add", "--name", "n"}, 1, "required flag(s) \"token\" not set"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
  }
  // Counts over all the cases above: each refusal came before anything was sent.
  EXPECT_EQ(RequestsTo("POST", kKeys).size(), 0u);

  // Not logged in: the login error comes before the provider checks.
  UnsetEnv("CORVANE_API_KEY");
  // Two errors could apply here, the missing login and the missing --email; the message shows
  // which check runs first.
  auto r = Run({"key", "add", "--name", "n", "--token", kSecret, "--provider", "bitbucket"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_NE(r.err.find("not logged in"), std::string::npos) << r.err;
}

// A token too short to be told from words is masked only where it stands
// as a whole value, so the rest of the error still reads.
TEST_F(KeyTest, AShortTokenIsMaskedOnlyAsAWholeValue) {
  // The token is the single letter t, which also occurs inside "token" and "rejected".
  Fake().Enqueue("POST", kKeys,
                 fake::Answer::JSON(400, json({{"detail", "token t rejected"}}).dump()));
  auto r = Run({"key", "add", "--name", "n", "--token", "t"});
  EXPECT_EQ(r.code, 1) << r;
  // "register" and "create" hold a t as well, so masking every occurrence of the letter would
  // break this prefix.
  EXPECT_NE(r.err.find("failed to register key: failed to create key: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("token **** rejected"), std::string::npos) << r.err;
}

TEST_F(KeyTest, AddFailureNeverQuotesTheToken) {
  // A service that quotes the token it was sent, in text and in JSON mode.
  std::string echo =
      json({{"detail", "token " + kSecret + " is not valid for this provider"}}).dump();
  for (bool jsonMode : {false, true}) {
    Fake().Enqueue("POST", kKeys, fake::Answer::JSON(400, echo));
    std::vector<std::string> args = {"key", "add", "--name", "n", "--token", kSecret};
    // A global option, so it goes in front of the command's words.
    if (jsonMode) args.insert(args.begin(), {"--output-format", "json"});
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_NE(r.err.find("failed to register key: failed to create key: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("token **** is not valid for this provider"), std::string::npos) << r.err;
    // The check for **** above proves that the message was masked; this one proves that no second
    // copy of the token was left.
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
  }
  // The exit code still follows the status.
  Fake().Enqueue("POST", kKeys, fake::Answer::JSON(401, echo));
  auto r = Run({"key", "add", "--name", "n", "--token", kSecret});
  // 401 maps to exit code 3. When masking rebuilds the error, it is the status kept by
  // withoutSecret that still gives this code.
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
}

TEST_F(KeyTest, AddDebugDumpMasksTheToken) {
  ::testing::internal::CaptureStderr();
  // The debug dump goes to the real stderr of the process, which is why it is captured around the
  // run and not read from r.err.
  auto r = Run({"--debug", "key", "add", "--name", "n", "--token", kSecret});
  // Ends the capture before the first ASSERT, which could leave the test early with stderr still
  // redirected.
  std::string dump = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.code, 0) << r;
  // Guards the checks below: with no dump at all, the search for the token would pass without
  // proving anything.
  EXPECT_NE(dump.find("POST "), std::string::npos) << "the dump was written: " << dump;
  EXPECT_NE(dump.find("\"params\":{\"token\":\"****\"}"), std::string::npos) << dump;
  EXPECT_EQ(dump.find(kSecret), std::string::npos) << dump;
  EXPECT_EQ(r.err.find(kSecret), std::string::npos);
}

TEST_F(KeyTest, Delete) {
  // Exit code 7 stands for a deletion that was not confirmed: the first two cases give neither an
  // answer nor a force flag. The third confirms on stdin, the fourth with -f.
  struct Case {
    std::vector<std::string> args;
    testing::Stdin in;
    int code;
    std::string out;
    bool deleted;
  } cases[] = {
      {{"key", "delete", "k-1"},
       {},
       7,
       "deleting this key stops every project that syncs with it. "
       "This cannot be undone.\n",
       false},
      {{"--output-format", "json", "key", "delete", "k-1"}, {}, 7, "", false},
      {{"key", "delete", data::kKeyGitHub},
       testing::Stdin::Of("yes\n"),
       0,
       "Key deleted successfully!\n",
       true},
      {{"--output-format", "json", "key", "delete", "k-2", "-f"},
       {},
       0,
       "{\n  \"keyId\": \"k-2\",\n  \"status\": \"deleted\"\n}\n",
       true},
  };
  // Lets the deletion of k-2 succeed. k-1 has no such answer, and its forced deletion fails at the
  // end of the test.
  Fake().Enqueue("DELETE", kKeys + "/k-2", fake::Answer::JSON(200, "{}"));
  for (const auto& c : cases) {
    // Marks where this case begins, as the fake keeps the requests of the earlier cases too.
    size_t before = Fake().Requests().size();
    auto r = Run(c.args, c.in);
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    size_t deletes = 0;
    for (size_t i = before; i < Fake().Requests().size(); ++i) {
      // The comparison counts as 1 or 0, so the sum is the number of DELETE requests in this case.
      deletes += Fake().Requests()[i].method == "DELETE";
    }
    EXPECT_EQ(deletes, c.deleted ? 1u : 0u) << r;
  }
  // The ID goes as given; the service's refusal is the facade's wording.
  auto r = Run({"key", "delete", "k-1", "--force"});
  EXPECT_NE(r.err.find("Deleting key k-1..."), std::string::npos);
  // k-1 was also the ID in the two unconfirmed cases, so a count of one shows again that those
  // sent nothing.
  EXPECT_EQ(RequestsTo("DELETE", kKeys + "/k-1").size(), 1u);
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_NE(r.err.find("failed to delete key: "), std::string::npos) << r.err;
  // Without an ID the argument check fails, and runDelete is not entered.
  EXPECT_EQ(Run({"key", "delete"}).code, 1);
}

}  // namespace
}  // namespace commands::key
