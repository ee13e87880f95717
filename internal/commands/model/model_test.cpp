// Tests of the `model` commands.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::model {
namespace {

using nlohmann::json;
using testing::BackendPath;
namespace data = fake::data;

// Runs whole model commands against a fake backend and checks the exit code, both output streams
// and the requests that arrived. Run takes the argument list and returns the code and the texts.
// An answer queued with Fake().Enqueue takes the place of the fake's standing data for a matching
// request, so it must be queued before the Run that is to meet it. Recorded requests add up over
// the runs of a test until ClearRequests, which matters wherever RequestsTo is counted.
const std::string kModels = BackendPath("/api/v1/models");
const std::string kPresets = BackendPath("/api/v1/models/presets");

class ModelTest : public testing::CommandTest {};

TEST_F(ModelTest, ListPutsLocalModelsFirstWithTheirNotes) {
  auto r = Run({"model", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // The whole text is compared, spaces included. The code column is 13 wide because of
  // quill-coder-1, and a 24-character ID is followed by 14 spaces: 12 to fill its column of 36 and
  // 2 between columns. After the local model the rows go by model ID, so the efforts come out as
  // medium, low, high.
  EXPECT_EQ(r.out,
            "Available models (5):\n\n"
            "  Tarn 8B        66a0f8e5a6b7c8d9e0f10005              Tarn 8B       (local model)\n"
            "  atlas-mini-2   " +
                std::string(data::kModelMediumID) +
                "              Atlas Mini 2  (medium effort default)\n"
                "  atlas-nano-2   " +
                data::kModelLowID +
                "              Atlas Nano 2  (low effort default)\n"
                "  atlas-pro-2    " +
                data::kModelHighID +
                "              Atlas Pro 2   (high effort default)\n"
                "  quill-coder-1  66a0f8e5a6b7c8d9e0f10004              Quill Coder 1\n"
                "\n--model takes either column: corvane plan create --model <model> ...\n");
  // Progress goes to standard error, which leaves standard output to the listing alone; the JSON
  // parse below depends on that.
  EXPECT_NE(r.err.find("Fetching available models..."), std::string::npos);

  r = Run({"--output-format", "json", "model", "list"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc.size(), 5u);
  EXPECT_EQ(doc[0]["local"], true);
  // The object must match in full, so this also checks that a model which is not local carries no
  // "local" member.
  EXPECT_EQ(doc[1], json({{"id", data::kModelMediumID},
                          {"modelId", "atlas-mini-2"},
                          {"displayName", "Atlas Mini 2"},
                          {"provider", "gateway"},
                          {"effort", "medium"}}));
}

TEST_F(ModelTest, ListWithoutNotesAndFailure) {
  // Empty effort groups and a single model under "rest" leave no row with a note, which takes
  // printModels through its shorter row format. The display name holds an escape character to show
  // what SafeLine does with it.
  Fake().Enqueue("GET", kPresets,
                 fake::Answer::JSON(200, json({{"highEffort", json::object()},
                                               {"mediumEffort", json::object()},
                                               {"lowEffort", json::object()},
                                               {"rest",
                                                {{{"id", "66a0f8e5a6b7c8d9e0f10004"},
                                                  {"modelId", "quill-coder-1"},
                                                  {"displayName", "Quill\x1b[2J Coder"},
                                                  {"profile", {{"provider", "gateway"}}}}}},
                                               {"localModels", json::array()}})
                                             .dump()));
  auto r = Run({"model", "list"});
  ASSERT_EQ(r.code, 0) << r;
  // The escape character is gone while the printable "[2J" after it stays, and the row ends right
  // after the name, without padding.
  EXPECT_NE(r.out.find("  quill-coder-1  66a0f8e5a6b7c8d9e0f10004              Quill[2J Coder\n"),
            std::string::npos)
      << r;

  // A server error ends in exit code 5. The message carries two prefixes, the one from runList
  // and, inside it, the one for the presets request.
  Fake().Enqueue("GET", kPresets, fake::Answer::JSON(500, R"({"detail":"down"})"));
  r = Run({"model", "list"});
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_NE(r.err.find("failed to fetch models: failed to fetch model presets: 500"),
            std::string::npos)
      << r;
}

// Both runs return the same four groups; the task given with -t shows up in the heading and
// nowhere else.
TEST_F(ModelTest, GroupsIgnoreTheTaskButNameIt) {
  auto plain = Run({"model", "groups"});
  auto coding = Run({"model", "groups", "-t", "coding"});
  ASSERT_EQ(plain.code, 0) << plain;
  ASSERT_EQ(coding.code, 0) << coding;
  EXPECT_TRUE(plain.out.starts_with("Model groups (4):\n\nHigh Effort\n")) << plain;
  EXPECT_TRUE(coding.out.starts_with("Model groups for task 'coding' (4):\n\nHigh Effort\n"))
      << coding;
  // The headings differ, so the comparison starts at the first group title. If the title were
  // missing, find would return npos and substr would throw; the two expectations above would have
  // reported that first.
  EXPECT_EQ(plain.out.substr(plain.out.find("High Effort")),
            coding.out.substr(coding.out.find("High Effort")));
  EXPECT_NE(plain.out.find("  Models:            atlas-pro-2\n"), std::string::npos) << plain;
  EXPECT_NE(plain.out.find("Rest\n    Task:              rest\n    Max Entries:       1\n"
                           "    Models:            quill-coder-1\n"),
            std::string::npos)
      << plain;
  auto r = Run({"--output-format", "json", "model", "groups"});
  ASSERT_EQ(r.code, 0) << r;
  // In the fake's data the task of an effort group repeats its name, which is why both members
  // read "High Effort".
  EXPECT_EQ(json::parse(r.out)[0], json({{"name", "High Effort"},
                                         {"maxEntries", 1},
                                         {"modelRefs", {"atlas-pro-2"}},
                                         {"task", "High Effort"}}));
}

TEST_F(ModelTest, RegistryPagesAndFilters) {
  // One run per row: the arguments, the query string of each expected request in order, and a
  // piece of the output. The number of queries matters as well, since it says how many pages are
  // fetched. Five entries at two a page take three requests under --all, while the four gateway
  // entries make page 2 the last of 2.
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> queries;
    std::string out;  // a text standard output holds
  } rows[] = {
      {{"model", "registry"},
       {"page=1&perPage=20"},
       "Configured model entries\n\n  atlas-pro-2  Atlas Pro 2 · gateway\n"},
      {{"model", "registry", "--per-page", "2", "--page", "2", "--provider", "gateway"},
       {"page=2&perPage=2&provider=gateway"},
       "\nPage 2 of 2 (4 total)\n"},
      {{"model", "registry", "--profile", data::kProfileLocalID},
       {std::string("page=1&perPage=20&profileId=") + data::kProfileLocalID},
       "  tarn-8b  Tarn 8B · local\n      Entry ID:        66a0f8e5a6b7c8d9e0f10005\n"},
      {{"model", "registry", "--all", "--per-page", "2"},
       {"page=1&perPage=2", "page=2&perPage=2", "page=3&perPage=2"},
       "  Tarn 8B"},
      {{"model", "registry", "--provider", "nobody"},
       {"page=1&perPage=20&provider=nobody"},
       "No model entries found.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // Without this, requests from earlier rows would be counted in this one.
    Fake().ClearRequests();
    auto r = Run(row.args);
    ASSERT_EQ(r.code, 0) << r;
    auto reqs = RequestsTo("GET", kModels);
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(reqs.size(), row.queries.size());
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].query, row.queries[i]);
    EXPECT_NE(r.out.find(row.out), std::string::npos) << r;
  }
  // A listing merged by --all has no page line. In JSON it describes itself as a single page: page
  // 1 of 1, five documents and no next page, although three pages were fetched.
  auto r = Run({"model", "registry", "--all", "--per-page", "2"});
  EXPECT_EQ(r.out.find("Page "), std::string::npos) << r;
  r = Run({"--output-format", "json", "model", "registry", "--all", "--per-page", "2"});
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"].size(), 5u);
  EXPECT_EQ(doc["page"], 1);
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["totalDocs"], 5);
  EXPECT_EQ(doc["hasNextPage"], false);

  // A refusal by the backend gets its own exit code, 3, and the message keeps the status.
  Fake().Enqueue("GET", kModels, fake::Answer::JSON(403, R"({"detail":"Admin only"})"));
  r = Run({"model", "registry"});
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_NE(r.err.find("failed to list models: 403"), std::string::npos) << r;
}

TEST_F(ModelTest, AddUpdateAndTheirRequests) {
  // One run per row, with the request it should cause. Bodies are compared whole, so a member the
  // row does not list must be absent: --max-input-tokens 0 has to arrive as 0, while the output
  // limit nobody gave must not appear. The update without flags expects an empty object, even
  // after rows that passed names and costs.
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string method, path;
    json body;         // null: no request to the path
    std::string text;  // a text of standard output (code 0) or standard error
  } rows[] = {
      {{"model", "add", "--profile", data::kProfileGatewayID, "--from-catalog",
        "atlas-pro-2,quill-coder-1"},
       0,
       "POST",
       BackendPath(std::string("/api/v1/profiles/") + data::kProfileGatewayID +
                   "/models/from-catalog"),
       {{"modelIds", {"atlas-pro-2", "quill-coder-1"}}},
       "2 model(s) registered\n\n  Entry ID:"},
      {{"model", "add", "--profile", data::kProfileGatewayID, "--model-id", "my-atlas",
        "--base-model", "atlas-pro-2", "--name", "My Atlas", "--max-input-tokens", "0",
        "--input-cost", "0.000003", "--reasoning-effort", "high"},
       0,
       "POST",
       kModels,
       {{"profileId", data::kProfileGatewayID},
        {"modelId", "my-atlas"},
        {"baseModelId", "atlas-pro-2"},
        {"displayName", "My Atlas"},
        {"maxInputTokens", 0},
        {"inputCostPerToken", "0.000003"},
        {"defaultReasoningEffort", "high"}},
       "Model registered\n  Entry ID:"},
      {{"model", "add", "--profile", data::kProfileGatewayID},
       1,
       "POST",
       kModels,
       nullptr,
       "pass --from-catalog, or all of --model-id, --base-model, and --name for manual "
       "registration"},
      {{"model", "add", "--profile", data::kProfileGatewayID, "--model-id", "x", "--name", "X"},
       1,
       "POST",
       kModels,
       nullptr,
       "pass --from-catalog"},
      {{"model", "add", "--from-catalog", "atlas-pro-2"},
       1,
       "POST",
       kModels,
       nullptr,
       "required flag(s) \"profile\" not set"},
      {{"model", "add", "--profile", "p", "--from-catalog", "a", "--model-id", "b"},
       1,
       "POST",
       kModels,
       nullptr,
       "none of the others can be"},
      {{"model", "update", data::kModelHighID, "--max-output-tokens", "0", "--name", "Atlas"},
       0,
       "PATCH",
       BackendPath(std::string("/api/v1/models/") + data::kModelHighID),
       {{"displayName", "Atlas"}, {"maxOutputTokens", 0}},
       "Model entry updated\n"},
      {{"model", "update", data::kModelHighID},
       0,
       "PATCH",
       BackendPath(std::string("/api/v1/models/") + data::kModelHighID),
       json::object(),
       "  Base model:          atlas-pro\n"},
      {{"model", "update"}, 1, "PATCH", kModels, nullptr, "accepts 1 arg(s), received 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Fake().ClearRequests();
    auto r = Run(row.args);
    EXPECT_EQ(r.code, row.code) << r;
    auto reqs = RequestsTo(row.method, row.path);
    // For a command refused because of its arguments, it is not enough that it fails: nothing may
    // have reached the path either.
    if (row.body.is_null()) {
      EXPECT_TRUE(reqs.empty());
    } else {
      // This must stop the test when it fails, because the next line reads the first request.
      ASSERT_EQ(reqs.size(), 1u) << r;
      EXPECT_EQ(json::parse(reqs[0].body), row.body);
    }
    // Success is reported on standard output and a refusal on standard error, so the exit code
    // picks the stream to search.
    EXPECT_NE((row.code == 0 ? r.out : r.err).find(row.text), std::string::npos) << r;
  }
  // A manual registration ends with a hint naming the command that validates the new entry.
  auto r = Run({"model", "add", "--profile", data::kProfileGatewayID, "--model-id", "m2",
                "--base-model", "atlas-pro-2", "--name", "M2"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("\nValidate it: corvane model validate "), std::string::npos) << r;
}

TEST_F(ModelTest, DeleteConfirmsWithTheEntrysName) {
  const std::string one = BackendPath(std::string("/api/v1/models/") + data::kModelLowID);
  auto r = Run({"model", "delete", data::kModelLowID});
  // With no input given there is no confirmation, hence exit code 7. The entry has been read once
  // to word the question, and no DELETE was sent.
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_NE(r.out.find("deleting model entry \"Atlas Nano 2\" (atlas-nano-2). This cannot be "
                       "undone."),
            std::string::npos)
      << r;
  EXPECT_EQ(RequestsTo("GET", one).size(), 1u);
  EXPECT_TRUE(RequestsTo("DELETE", one).empty());

  r = Run({"--output-format", "json", "model", "delete", data::kModelLowID});
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_NE(r.err.find("not confirmed: deleting this model entry - nobody was asked"),
            std::string::npos)
      << r;
  // The count covers both runs so far, so still 1 means the second added no read.
  EXPECT_EQ(RequestsTo("GET", one).size(), 1u);  // not read in JSON mode

  // The answer is accepted in upper case and with its line end.
  r = Run({"model", "delete", data::kModelLowID}, testing::Stdin::Of("YES\n"));
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Model entry deleted\n"), std::string::npos) << r;

  // This uses another entry, whose path has seen no request yet, so an empty list of GETs shows
  // that -f skips the lookup. The ID given on the command line comes back under "modelId".
  r = Run({"--output-format", "json", "model", "delete", data::kModelMediumID, "-f"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out), json({{"modelId", data::kModelMediumID}, {"status", "deleted"}}));
  EXPECT_TRUE(RequestsTo("GET", BackendPath(std::string("/api/v1/models/") + data::kModelMediumID))
                  .empty());
}

TEST_F(ModelTest, ValidateFailsWhenAnyEntryFails) {
  // The queued answer mixes one pass and one failure. The command still prints both rows to
  // standard output, then fails with exit code 1 and the tally 1 of 2.
  Fake().Enqueue(
      "POST", BackendPath("/api/v1/models/validate"),
      fake::Answer::JSON(
          200, json::array({{{"modelId", "a"}, {"result", "VALID"}},
                            {{"modelId", "b"}, {"result", "error"}, {"errorReason", "bad key"}}})
                   .dump()));
  auto r = Run({"model", "validate", "a", "b"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.out, "  a  VALID\n  b  error  bad key\n");
  EXPECT_NE(r.err.find("Validating 2 model entries..."), std::string::npos);
  EXPECT_NE(r.err.find("1 of 2 model(s) failed validation"), std::string::npos);
  auto reqs = RequestsTo("POST", BackendPath("/api/v1/models/validate"));
  ASSERT_EQ(reqs.size(), 1u);
  // Both IDs travel in one request, in the order they were typed.
  EXPECT_EQ(json::parse(reqs[0].body), json({{"modelIds", {"a", "b"}}}));

  // In JSON mode a failed entry does not change the exit code: the reason is in the document, and
  // the caller has to read it there.
  r = Run({"--output-format", "json", "model", "validate", "nope"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out)[0]["errorReason"], "Model not found");
  // The progress line follows the number: "1 model entry" here, "2 model entries" above.
  EXPECT_NE(r.err.find("Validating 1 model entry..."), std::string::npos);

  r = Run({"model", "validate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("requires at least 1 arg(s), only received 0"), std::string::npos);
}

}  // namespace
}  // namespace commands::model
