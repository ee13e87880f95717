// Tests of the `profile` commands, and that credentials stay secret.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::profile {
namespace {

using nlohmann::json;
using testing::BackendPath;
namespace data = fake::data;

// Runs the profile commands against a fake service and checks three things: the exit code, the
// text printed, and the requests that reached the service. The fixture only adds a file writer,
// while Run, RequestsTo and Fake come from the shared command test base. Requests pile up across
// runs within a test, so a test that counts them clears the log first or allows for the earlier
// ones. The word SECRET is planted in credential values, and finding it in either output stream is
// a failure.
const std::string kProfiles = BackendPath("/api/v1/profiles");
const std::string kGateway = kProfiles + "/" + data::kProfileGatewayID;
// The inner quote forces escaping when the key is put into JSON, so a key pasted in unescaped
// would break the request body. Since the quote comes after the word SECRET, a search for that
// word finds the key in escaped form as well.
const std::string kSecret = "sk-SECRET\"quoted-0042";

class ProfileTest : public testing::CommandTest {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of the statement and a
  // command run next reads the complete file. A second call with the same name replaces the
  // content.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = WorkDir() + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
};

// Walks the reading commands in turn and pins their layout, including blank lines and column
// padding, so a change of spacing in printProfiles or printProfile shows up here.
TEST_F(ProfileTest, ListGetProvidersCatalog) {
  auto r = Run({"profile", "list"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(
      r.out.find("LLM provider connections\n\n  Team gateway  gateway\n      ID:              "),
      std::string::npos)
      << r;
  EXPECT_NE(
      r.out.find("      Models:          4\n      Base URL:        https://llm.example.com/v1\n"),
      std::string::npos)
      << r;
  EXPECT_NE(r.out.find("Page 1 of 1 (2 total)\n"), std::string::npos) << r;
  // Without page flags the command asks for page 1 with 20 entries.
  EXPECT_EQ(RequestsTo("GET", kProfiles).at(0).query, "page=1&perPage=20");

  // Drops the request of the first listing, so that the count below covers the --all run alone.
  Fake().ClearRequests();
  r = Run({"--output-format", "json", "profile", "list", "--all", "--per-page", "1"});
  ASSERT_EQ(r.code, 0) << r;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["docs"].size(), 2u);
  // The merged listing describes itself as one complete page, although two requests were needed to
  // collect it.
  EXPECT_EQ(doc["totalPages"], 1);
  EXPECT_EQ(doc["hasNextPage"], false);
  auto reqs = RequestsTo("GET", kProfiles);
  ASSERT_EQ(reqs.size(), 2u);
  // The second request proves that --per-page still sets the size of each fetch under --all.
  EXPECT_EQ(reqs[1].query, "page=2&perPage=1");
  r = Run({"profile", "list", "--all"});
  EXPECT_EQ(r.out.find("Page "), std::string::npos) << r;

  r = Run({"profile", "get", data::kProfileGatewayID});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Team gateway\n  ID:"), std::string::npos) << r;
  // The Cache TTL line is printed only when the profile has one, so this also relies on the fake
  // profile carrying 5m.
  EXPECT_NE(r.out.find("  SSL verify:          true\n  Cache TTL:           5m\n  Models:  "),
            std::string::npos)
      << r;

  r = Run({"profile", "providers"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Supported providers\n\n  gateway  Model gateway\n      Credentials:     "
                       "api_key, none\n      Base URL:        required\n\n  azure"),
            std::string::npos)
      << r;

  r = Run({"profile", "catalog", data::kProfileGatewayID});
  ASSERT_EQ(r.code, 0) << r;
  // 11 characters of id plus 29 spaces fill the 40 columns; the space before the name is the
  // separator in the format.
  EXPECT_NE(r.out.find("Provider model catalog\n\n  atlas-pro-2" + std::string(29, ' ') +
                       " Atlas Pro 2\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.out.find(std::string("Register: corvane model add --profile ") +
                       data::kProfileGatewayID + " --from-catalog <model-id>\n"),
            std::string::npos);

  // No id at all: the argument check refuses the call before the handler could read args[0].
  r = Run({"profile", "get"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("accepts 1 arg(s), received 0"), std::string::npos);
}

// Drives create and update through a table of command lines. Successful rows pin the exact request
// body, and refused rows pin the message and show that nothing was sent.
TEST_F(ProfileTest, CreateAndUpdateRequests) {
  std::string creds = WriteFile("creds.json", R"({"type":"none"})");
  // Valid JSON with a type outside the member table: checkMembers lets it pass, and the refusal
  // comes later, yet still before a request goes out.
  std::string unknown = WriteFile("unknown.json", R"({"type":"magic"})");
  std::string notJSON = WriteFile("bad.json", "type=none");
  // The content need not be a real certificate, because the command forwards the file's text
  // without parsing it. The trailing newline has to survive into the body.
  std::string pem =
      WriteFile("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  // One command line with its expected outcome. For a refused row, method and path name the
  // request that must not appear, so they have to match the command or the row would prove
  // nothing.
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string method, path;
    json body;         // null: nothing sent
    std::string text;  // standard output (code 0) or standard error
  } rows[] = {
      {{"profile", "create", "--name", "edge", "--provider", "gateway", "--api-key", kSecret,
        "--base-url", "https://edge.example.com/v1"},
       0,
       "POST",
       kProfiles,
       {{"name", "edge"},
        {"provider", "gateway"},
        {"credentials", {{"api_key", kSecret}, {"type", "api_key"}}},
        {"sslVerify", true},
        {"baseUrl", "https://edge.example.com/v1"}},
       "Profile created\nedge\n"},
      {{"profile", "create", "--name", "lab", "--provider", "local", "--no-auth", "--base-url",
        "http://127.0.0.1:8080/v1", "--ssl-verify=false", "--ssl-cert-file", pem, "--cache-ttl",
        "1h"},
       0,
       "POST",
       kProfiles,
       {{"name", "lab"},
        {"provider", "local"},
        {"credentials", {{"type", "none"}}},
        {"sslVerify", false},
        {"baseUrl", "http://127.0.0.1:8080/v1"},
        {"sslCert", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
        {"cacheTtl", "1h"}},
       "Browse its catalog: corvane profile catalog "},
      {{"profile", "create", "--name", "x", "--provider", "gateway"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "credentials required: pass --api-key, --no-auth, --credentials, or --credentials-file"},
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--credentials",
        "{" + kSecret},
       1,
       "POST",
       kProfiles,
       nullptr,
       "--credentials is not valid JSON"},
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--credentials-file", unknown},
       1,
       "POST",
       kProfiles,
       nullptr,
       "unknown credentials type \"magic\": expected api_key, aws_api_key, aws_iam, "
       "azure_api_key, gcp, or none"},
      {{"profile", "create", "--name", "vertex", "--provider", "gcp", "--credentials",
        R"({"type":"gcp","project_id":"p1","location":"europe-west4",)"
        R"("service_account_json":"{\"k\":\"SECRET\"}"})"},
       0,
       "POST",
       kProfiles,
       {{"name", "vertex"},
        {"provider", "gcp"},
        {"credentials",
         {{"type", "gcp"},
          {"project_id", "p1"},
          {"location", "europe-west4"},
          {"service_account_json", R"({"k":"SECRET"})"}}},
        {"sslVerify", true}},
       "Profile created\nvertex\n"},
      // A member the type does not have is refused by name, not dropped.
      {{"profile", "create", "--name", "x", "--provider", "gcp", "--credentials",
        R"({"type":"gcp","project_id":"p1","location":"l","service_account_key":"SECRET"})"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "credentials of type \"gcp\" have no member \"service_account_key\": expected type, "
       "project_id, location, service_account_json"},
      {{"profile", "create", "--name", "x", "--provider", "gcp", "--credentials",
        R"({"type":"gcp","project_id":"p1","location":"l","service_account_json":""})"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "credentials of type \"gcp\" need a non-empty \"service_account_json\""},
      {{"profile", "create", "--name", "x", "--provider", "bedrock", "--credentials",
        R"({"type":"aws_iam","access_key":"a","secret_key":"SECRET","region":null})"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "credentials of type \"aws_iam\" need a non-empty \"region\""},
      {{"profile", "update", data::kProfileGatewayID, "--credentials",
        R"({"type":"api_key","apikey":"SECRET"})"},
       1,
       "PATCH",
       kGateway,
       nullptr,
       "credentials of type \"api_key\" have no member \"apikey\": expected type, api_key"},
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--credentials-file", notJSON},
       1,
       "POST",
       kProfiles,
       nullptr,
       notJSON + " is not valid JSON"},
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--credentials-file",
        WorkDir() + "/missing.json"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "failed to read credentials file: open " + WorkDir() +
           "/missing.json: no such file or directory"},
      // Only regular files are read: a folder, FIFO or device is refused.
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--credentials-file",
        WorkDir()},
       1,
       "POST",
       kProfiles,
       nullptr,
       "failed to read credentials file: read " + WorkDir() + ": not a regular file"},
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--no-auth", "--ssl-cert-file",
        "/dev/zero"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "failed to read certificate file: read /dev/zero: not a regular file"},
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--no-auth", "--ssl-cert-file",
        WorkDir() + "/none.pem"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "failed to read certificate file: open " + WorkDir() +
           "/none.pem: no such file or directory"},
      {{"profile", "create", "--name", "x", "--provider", "gateway", "--no-auth", "--api-key",
        kSecret},
       1,
       "POST",
       kProfiles,
       nullptr,
       "none of the others can be"},
      {{"profile", "create", "--provider", "gateway", "--no-auth"},
       1,
       "POST",
       kProfiles,
       nullptr,
       "required flag(s) \"name\" not set"},
      {{"profile", "update", data::kProfileGatewayID, "--credentials-file", creds},
       0,
       "PATCH",
       kGateway,
       {{"credentials", {{"type", "none"}}}},
       "Profile updated\nTeam gateway\n"},
      {{"profile", "update", data::kProfileGatewayID, "--name", "Renamed"},
       0,
       "PATCH",
       kGateway,
       {{"name", "Renamed"}},
       "Renamed"},
      {{"profile", "update", data::kProfileGatewayID, "--ssl-verify=false"},
       0,
       "PATCH",
       kGateway,
       {{"sslVerify", false}},
       "  SSL verify:          false\n"},
  };
  // The rows run in order against the same fake service and the log alone is cleared between them,
  // so a profile renamed or created by one row may be visible to the next.
  for (const Row& row : rows) {
    // Puts the arguments into the failure message, which otherwise would not tell which row
    // failed.
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Fake().ClearRequests();
    auto r = Run(row.args);
    EXPECT_EQ(r.code, row.code) << r;
    auto reqs = RequestsTo(row.method, row.path);
    // A null body stands for a refusal on the client's side, which must leave no trace at the
    // service.
    if (row.body.is_null()) {
      EXPECT_TRUE(reqs.empty()) << r;
    } else {
      // A failed ASSERT leaves the whole test, not just this row. It is needed because reqs[0]
      // below would be out of range on an empty list.
      ASSERT_EQ(reqs.size(), 1u) << r;
      // Compared as parsed JSON, so member order does not matter but an extra member does: an
      // update with only --name must send the name and nothing else, not the default of
      // --ssl-verify.
      EXPECT_EQ(json::parse(reqs[0].body), row.body);
    }
    // Success text is looked for on standard output, error text on standard error, so a message
    // sent to the wrong stream fails too.
    EXPECT_NE((row.code == 0 ? r.out : r.err).find(row.text), std::string::npos) << r;
    // Checked for successful and refused rows alike, since an error that quotes the offending JSON
    // would leak as easily as a printed result.
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r;
  }
}

// A secret given as a flag is never printed back, in the output or in an
// error (the --debug dump, which goes to the process's own standard error,
// is checked through the built binary).
// Every credentials object the help shows is one the command takes.
TEST_F(ProfileTest, TheHelpsCredentialExamplesAreAccepted) {
  // The examples are taken from the real help text, so editing the help in newCreateCmd is enough
  // to put a new example under test.
  auto help = Run({"profile", "create", "--help"});
  ASSERT_EQ(help.code, 0) << help;
  std::string text = help.out;
  // The help wraps its examples over several lines. Turning line breaks into spaces makes each one
  // a single line for the messages and the command argument, and changes no value as long as the
  // breaks fall between members.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::vector<std::string> examples;
  // Each search starts one character after the last hit, so the same example is not found twice.
  // Only objects that begin with the type member are seen.
  for (size_t at = text.find("{\"type\""); at != std::string::npos;
       at = text.find("{\"type\"", at + 1)) {
    // The first closing brace ends the example, which holds for flat objects only. A nested object
    // in the help would be cut short and then fail to parse below.
    size_t end = text.find('}', at);
    ASSERT_NE(end, std::string::npos) << text;
    examples.push_back(text.substr(at, end + 1 - at));
  }
  // Guards against a loop over nothing: if the help changed its wording and no example matched,
  // the test would otherwise pass without checking any.
  ASSERT_GE(examples.size(), 2u) << help.out;
  // Pairs each credentials type with a provider to create it under. A help example of another type
  // stops the test at the count check until it is added here.
  const std::map<std::string, std::string> provider = {{"aws_iam", "bedrock"}, {"gcp", "gcp"}};
  int n = 0;
  for (const std::string& example : examples) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so the
    // next line reports the example instead of the test throwing.
    json doc = json::parse(example, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << example;
    std::string type = doc["type"];
    ASSERT_TRUE(provider.count(type)) << example;
    Fake().ClearRequests();
    // The counter gives every profile its own name, example-1, example-2 and so on, because the
    // fake service refuses a name already taken. The "..." values in the help pass as they are,
    // since the member check only asks for non-empty strings.
    auto r = Run({"profile", "create", "--name", "example-" + std::to_string(++n), "--provider",
                  provider.at(type), "--credentials", example});
    EXPECT_EQ(r.code, 0) << example << "\n" << r;
    auto sent = RequestsTo("POST", kProfiles);
    ASSERT_EQ(sent.size(), 1u) << example;
    // The object has to arrive whole, so a member shown in the help but dropped on the way to the
    // request is caught.
    EXPECT_EQ(json::parse(sent[0].body)["credentials"], doc) << example;
  }
}

// Covers the paths where a secret could slip into a message: a normal create, a refusal by the
// service, an update, and a refusal by the member check in JSON mode, where aws_iam lacks its
// secret_key.
TEST_F(ProfileTest, SecretsStayOutOfOutputAndErrors) {
  const std::vector<std::vector<std::string>> lines = {
      {"profile", "create", "--name", "edge", "--provider", "gateway", "--api-key", kSecret,
       "--base-url", "https://edge.example.com/v1"},
      {"profile", "create", "--name", "Team gateway", "--provider", "gateway", "--api-key", kSecret,
       "--base-url", "https://edge.example.com/v1"},  // the service refuses the name
      {"profile", "update", data::kProfileGatewayID, "--credentials",
       R"({"type":"aws_iam","access_key":"AKIA-SECRET","secret_key":"SECRET-2","region":"eu"})"},
      {"--output-format", "json", "profile", "update", data::kProfileGatewayID, "--credentials",
       R"({"type":"aws_iam","access_key":"AKIA-SECRET"})"},
  };
  // Exit codes are left unchecked, as the lines are meant to end differently; what counts is that
  // neither stream shows the planted word.
  for (const auto& args : lines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Fake().ClearRequests();
    auto r = Run(args);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r;
  }
}

// Takes the three ways through the delete command: a question that cannot be asked, JSON mode
// without --force, and JSON mode with it. The log is not cleared in between, so the counts at the
// end add up over the runs.
TEST_F(ProfileTest, DeleteConfirms) {
  auto r = Run({"profile", "delete", data::kProfileGatewayID});
  EXPECT_EQ(r.code, 7) << r;
  // The name and the 4 come from the GET made for the question, which shows that the specific
  // reason replaced the general one.
  EXPECT_NE(r.out.find("deleting profile \"Team gateway\" removes its 4 model entries. This "
                       "cannot be undone."),
            std::string::npos)
      << r;
  // Code 7 alone would not prove that the profile survived; the missing DELETE does.
  EXPECT_TRUE(RequestsTo("DELETE", kGateway).empty());

  r = Run({"--output-format", "json", "profile", "delete", data::kProfileGatewayID});
  EXPECT_EQ(r.code, 7) << r;
  EXPECT_NE(r.err.find("deleting this profile removes its model entries - nobody was asked"),
            std::string::npos)
      << r;
  // The single GET belongs to the first run. JSON mode added none, because runDelete skips the
  // lookup when nobody will be asked.
  EXPECT_EQ(RequestsTo("GET", kGateway).size(), 1u);

  r = Run({"--output-format", "json", "profile", "delete", data::kProfileGatewayID, "--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(json::parse(r.out),
            json({{"profileId", data::kProfileGatewayID}, {"status", "deleted"}}));
  // One DELETE over all three runs, so it can only come from the forced one.
  EXPECT_EQ(RequestsTo("DELETE", kGateway).size(), 1u);
}

}  // namespace
}  // namespace commands::profile
