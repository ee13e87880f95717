// Tests of the validation-script operations.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/strell/testing_test.h"

namespace corvane {

using lib::base::Error;
namespace {

using nlohmann::json;

// Drives the validation-script methods of the client against canned HTTP answers set up with
// Answer(), and checks both directions of the traffic. One test follows answers through conversion
// to the JSON printed for users, one compares the method, path and body of the requests sent, and
// one checks the text and status of wrapped errors. Answers have to be registered before the
// client call that needs them. The request test also clears the recorded requests before each
// call, since it inspects exactly one at a time.
const std::string kScripts = "/api/code/projects/p1/validation-scripts";

// Mixes the awkward inputs on purpose: null fields, a creation time with a fraction and an offset,
// an update time in year 1, and a second command with a null category and no measureRuntime.
const char* const kScript = R"({
  "id": "s1", "projectId": "p1", "kind": "template", "name": "bench", "description": null,
  "isDefault": true, "sourceScriptId": null, "producesMetrics": true, "createdBy": "u-1",
  "createdAt": "2024-02-03T10:00:00.9+01:00", "updatedAt": "0001-01-01T00:00:00Z",
  "commands": [
    {"id": "k1", "scriptId": "s1", "order": 1, "command": "make", "category": "setup",
     "measureRuntime": false},
    {"id": "k2", "scriptId": "s1", "order": 2, "command": "./bench", "category": null}]
})";

class ScriptsTest : public StrellCoreTest {};

TEST_F(ScriptsTest, ConversionAndJSON) {
  // The second script has no commands, description, creator or times, which shows how absent
  // fields come out.
  Answer("GET", S(kScripts), 200,
         json{{"scripts", json::array({json::parse(kScript),
                                       {{"id", "s2"},
                                        {"projectId", "p1"},
                                        {"kind", "instance"},
                                        {"name", "empty"},
                                        {"isDefault", false},
                                        {"producesMetrics", false}}})}}
             .dump());
  auto scripts = client->ListValidationScripts(ctx, "p1");
  ASSERT_TRUE(scripts.ok()) << scripts.error().Text();
  // The comparison is on exact text, so key order and indentation count. Null and absent fields
  // are left out, and so is the year 1 update time. The creation time loses its .9 but keeps
  // +01:00, and a measureRuntime of false is printed only where the answer had it.
  EXPECT_EQ(*cliio::EncodeJSON(*scripts), R"([
  {
    "id": "s1",
    "projectId": "p1",
    "kind": "template",
    "name": "bench",
    "isDefault": true,
    "producesMetrics": true,
    "createdBy": "u-1",
    "createdAt": "2024-02-03T10:00:00+01:00",
    "commands": [
      {
        "id": "k1",
        "order": 1,
        "command": "make",
        "category": "setup",
        "measureRuntime": false
      },
      {
        "id": "k2",
        "order": 2,
        "command": "./bench"
      }
    ]
  },
  {
    "id": "s2",
    "projectId": "p1",
    "kind": "instance",
    "name": "empty",
    "isDefault": false,
    "producesMetrics": false
  }
]
)");

  // No record at all: an empty list.
  Answer("GET", S(kScripts), 200, "{}");
  // Relies on the later Answer() for the same method and path taking the place of the first one.
  scripts = client->ListValidationScripts(ctx, "p1");
  ASSERT_TRUE(scripts.ok());
  EXPECT_TRUE(scripts->empty());
}

TEST_F(ScriptsTest, RequestShapes) {
  // The "*" entries serve whichever method a case uses, so a wrong verb shows up in the comparison
  // of r.method below and not as a failed call.
  Answer("*", S(kScripts), 200, kScript);
  Answer("*", S(kScripts + "/s1"), 200, kScript);
  Answer("POST", S(kScripts + "/s1/default"), 200, kScript);

  // Sets its own order and category, which must be sent unchanged.
  ValidationScriptCommand seven;
  seven.Order = 7;
  seven.Command = "c";
  seven.Category = "teardown";
  seven.MeasureCPU = true;
  // Leaves order and category unset, to bring out the defaults. Its ID must not appear in the
  // request.
  ValidationScriptCommand plain;
  plain.Command = "make";
  plain.ID = "not-sent";
  const std::vector<ValidationScriptCommand> cmds = {plain, plain, seven};
  // A command without an order gets its position counted from 1, so the two plain ones become 1
  // and 2, while the third keeps 7 and not 3. The missing category becomes "setup", and the
  // measure flags are sent even when false.
  const char* cmdsJSON = R"([
      {"order":1,"command":"make","category":"setup","measureRuntime":false,"measureCpu":false,"measureMemory":false},
      {"order":2,"command":"make","category":"setup","measureRuntime":false,"measureCpu":false,"measureMemory":false},
      {"order":7,"command":"c","category":"teardown","measureRuntime":false,"measureCpu":true,"measureMemory":false}])";

  // The call is stored as a function so that it runs inside the loop, after the recorded requests
  // are cleared. An empty body means that the request must carry none.
  struct Case {
    const char* name;
    std::function<lib::base::Error()> call;
    std::string method, path, body;
  };
  const Case cases[] = {
      {"get", [&] { return client->GetValidationScript(ctx, "p1", "s1").error(); }, "GET",
       kScripts + "/s1", ""},
      {"create bare",
       [&] {
         return client->CreateValidationScript(ctx, "p1", {"n", "", "", {}}).error();
       },
       "POST", kScripts, R"({"kind":"template","name":"n"})"},
      {"create full",
       [&] {
         return client->CreateValidationScript(ctx, "p1", {"n", "d", "src", cmds}).error();
       },
       "POST", kScripts,
       std::string(
           R"({"kind":"template","name":"n","description":"d","sourceScriptId":"src","commands":)") +
           cmdsJSON + "}"},
      {"update name only",
       [&] {
         return client->UpdateValidationScript(ctx, "p1", "s1", {"new", "", false, {}}).error();
       },
       "PATCH", kScripts + "/s1", R"({"name":"new"})"},
      {"clear description",
       [&] {
         return client->UpdateValidationScript(ctx, "p1", "s1", {"", "ignored", true, {}}).error();
       },
       "PATCH", kScripts + "/s1", R"({"description":""})"},
      {"update commands",
       [&] {
         return client->UpdateValidationScript(ctx, "p1", "s1", {"", "d", false, cmds}).error();
       },
       "PATCH", kScripts + "/s1",
       std::string(R"({"description":"d","commands":)") + cmdsJSON + "}"},
      {"default", [&] { return client->SetDefaultValidationScript(ctx, "p1", "s1").error(); },
       "POST", kScripts + "/s1/default", ""},
      {"delete", [&] { return client->DeleteValidationScript(ctx, "p1", "s1").error(); }, "DELETE",
       kScripts + "/s1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the requests of earlier cases would still be on record when Only() picks out
    // the one to check.
    srv->ClearRequests();
    lib::base::Error e = c.call();
    EXPECT_FALSE(e) << e.Text();
    auto r = Only();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, S(c.path));
    if (c.body.empty()) {
      EXPECT_TRUE(r.body.empty() || Body(r).is_null()) << r.body;
    } else {
      // Both sides are parsed first, so key order and spacing don't matter here.
      EXPECT_EQ(Body(r), json::parse(c.body)) << r.body;
    }
  }
}

TEST_F(ScriptsTest, WrappedFailures) {
  // Nothing is registered for script s9, and the cases using it expect a 404. The detail texts
  // "boom" and "busy" do not appear in the expected messages.
  Answer("*", S(kScripts), 500, R"({"detail":"boom"})");
  Answer("*", S(kScripts + "/s1/default"), 409, R"({"detail":"busy"})");
  struct Case {
    lib::base::Error err;
    std::string text;
    int status;
  };
  // Here the calls run while the array is being built, and the loop only looks at the errors they
  // left.
  const Case cases[] = {
      {client->ListValidationScripts(ctx, "p1").error(),
       "failed to list scripts: 500 Internal Server Error", 500},
      {client->GetValidationScript(ctx, "p1", "s9").error(), "failed to get script: 404 Not Found",
       404},
      {client->CreateValidationScript(ctx, "p1", {"n", "", "", {}}).error(),
       "failed to create script: 500 Internal Server Error", 500},
      {client->UpdateValidationScript(ctx, "p1", "s9", {"n", "", false, {}}).error(),
       "failed to update script: 404 Not Found", 404},
      {client->SetDefaultValidationScript(ctx, "p1", "s1").error(),
       "failed to set default script: 409 Conflict", 409},
      {client->DeleteValidationScript(ctx, "p1", "s9").error(),
       "failed to delete script: 404 Not Found", 404},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.err);
    EXPECT_EQ(c.err.Text(), c.text);
    // The status must still be found after the error has been wrapped with the "failed to ..."
    // prefix.
    EXPECT_EQ(APIStatusCode(c.err), c.status);
  }
}

}  // namespace
}  // namespace corvane
