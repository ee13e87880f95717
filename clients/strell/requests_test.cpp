// Requests of the code-project client as they leave it, one row per
// operation the facade calls (and the upload and text-answer forms), and the
// answers as a caller receives them.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/strell/api_changesets.h"
#include "clients/strell/api_code_projects.h"
#include "clients/strell/api_context.h"
#include "clients/strell/api_discovery.h"
#include "clients/strell/api_git_authentication.h"
#include "clients/strell/api_logs.h"
#include "clients/strell/api_metrics.h"
#include "clients/strell/api_utilities.h"
#include "clients/strell/api_utils.h"
#include "clients/strell/api_validation_scripts.h"
#include "clients/strell/client.h"
#include "clients/strell/model_http_validation_error.h"
#include "clients/testing/recorder.h"
#include "lib/base/context.h"
#include "lib/base/time.h"
#include "lib/net/http.h"
#include "lib/net/multipart.h"

namespace strell {
namespace {

using clients_testing::Recorder;
using lib::base::Context;

// The base has a path of its own, /svc, so the expected addresses also prove that the path of an
// operation is added after it and does not replace it.
constexpr const char* kBase = "http://strell.test/svc";

// Bundles a client with the recorder that stands in for the network. The tests below reach the
// recorder as rec, the client as client and the configuration as cfg. Most tests make a new one
// for every row, so that recorded requests and changed settings do not carry over from one row to
// the next.
struct Fixture : clients_testing::RecordedClient<APIClient, Configuration> {
  Fixture() : RecordedClient(NewConfiguration(), kBase, &NewAPIClient) {}
};

// The argument is taken as finished text and is not escaped here. Rows therefore spell out the
// escapes they expect, such as %20 or +, and the comparison shows whether the client produced
// them.
std::string U(const std::string& pathAndQuery) {
  return kBase + pathAndQuery;
}

// A key whose params union holds a GitHub token. Default is set to false explicitly, since it is
// optional: without that call the expected body of the CreateKey row would have no
// "default":false.
AddGitAuthKey GitHubKey() {
  GitHubPATAuthParams g;
  g.SetToken("ghp-1");
  Params p;
  p.GitHubPATAuthParams = g;
  AddGitAuthKey k;
  k.SetName("k");
  k.SetType(GitAuthTypeEnum("github_pat"));
  k.SetParams(p);
  k.SetDefault(false);
  return k;
}

VersionCreateRequest OneFileVersion() {
  FileOperation op;
  op.SetPath("src/a.txt");
  op.SetContent("x<y");
  op.SetOperation(ChangesetFileOperationEnum("create"));
  VersionCreateRequest v;
  v.SetMessage("m");
  v.SetFileOperations({op});
  return v;
}

// A script with one command, kept to the required members so that the expected body stays short.
// Command order and name are what the CreateValidationScript row compares.
ValidationScriptCreateRequest BuildScript() {
  ValidationScriptCommandRequest cmd;
  cmd.SetOrder(1);
  cmd.SetCommand("make");
  ValidationScriptCreateRequest s;
  s.SetName("build");
  s.SetKind(ValidationScriptKind("template"));
  s.SetCommands({cmd});
  return s;
}

// One operation and the request it should cause. The last two fields have defaults, so a row may
// stop after the body; a row that needs another accept value must also write the nullptr for
// userOverride in front of it, as the download row does.
struct RequestCase {
  const char* name;
  std::function<lib::base::Error(APIClient&)> call;
  const char* method;
  // A std::string and not a pointer, because U builds the address at run time; a pointer into its
  // result would be dead once the row is made.
  std::string url;
  const char* contentType;             // nullptr: no Content-Type header
  // No body is different from a body that says null: the second is written as "null\n", which one
  // of the discovery rows expects.
  const char* body;                    // nullptr: no body
  const char* userOverride = nullptr;  // the x-user-override header; nullptr: absent
  const char* accept = "application/json";
};

// The lambdas capture by reference, so the caller's ctx has to live for as long as the rows are
// called; passing a temporary would leave them with a dead reference. They must not use the local
// json pointer either, as it ends with this function. Using it as a field value is fine, since the
// pointer is copied and the literal lives on.
std::vector<RequestCase> Cases(const Context& ctx) {
  const char* json = "application/json";
  return {
      // CodeProjectsAPI
      {"GetProjects defaults",
       [&](APIClient& c) { return c.CodeProjectsAPI->GetProjects(ctx).Execute().err; }, "GET",
       U("/api/code/projects?includeCounters=false&includeGitInfo=false&page=1&perPage=10"
         "&populateKey=false"),
       nullptr, nullptr},
      {"GetProjects paging, search and repeated user ids",
       [&](APIClient& c) {
         // Values given by the caller replace the defaults for page and perPage, while the three
         // flags that were not touched are still sent as false. Keys are sorted, a space in a
         // query becomes +, and a list turns into the same key repeated once per value.
         return c.CodeProjectsAPI->GetProjects(ctx)
             .Page(2)
             .PerPage(50)
             .Search("my app")
             .UserIds({"u1", "u2"})
             .Execute()
             .err;
       },
       "GET",
       U("/api/code/projects?includeCounters=false&includeGitInfo=false&page=2&perPage=50"
         "&populateKey=false&search=my+app&userIds=u1&userIds=u2"),
       nullptr, nullptr},
      {"GetProjects select list keeps its order, empty ids send nothing",
       [&](APIClient& c) {
         // Keys are sorted but the values of one key are not: name stays ahead of gitUrl, as
         // given. The empty id list adds no ids key, so it asks the same as not calling Ids.
         // GitUrlExists has no default and appears only because it is set.
         return c.CodeProjectsAPI->GetProjects(ctx)
             .Select_({"name", "gitUrl"})
             .Ids({})
             .GitUrlExists(true)
             .Execute()
             .err;
       },
       "GET",
       U("/api/code/projects?gitUrlExists=true&includeCounters=false&includeGitInfo=false"
         "&page=1&perPage=10&populateKey=false&select=name&select=gitUrl"),
       nullptr, nullptr},
      {"GetProject escapes its id as one segment",
       [&](APIClient& c) {
         // The slash must become %2F, or the id would turn into two path segments and reach
         // another address. A space in a path is %20, unlike the + used in queries.
         return c.CodeProjectsAPI->GetProject(ctx, "a/b c").PopulateKey(true).Execute().err;
       },
       "GET",
       U("/api/code/projects/a%2Fb%20c?includeCounters=false&includeGitInfo=false"
         "&populateKey=true"),
       nullptr, nullptr},
      {"CreateProject",
       [&](APIClient& c) {
         // The body is the record's JSON followed by a newline. The records' own MarshalJSON adds
         // none, so the newline belongs to how the client encodes a body, and expected texts in
         // this table need it.
         ProjectInfoRequest p = NewProjectInfoRequest("n");
         p.SetGitUrl("https://git.test/a.git");
         p.SetDescriptionNil();
         return c.CodeProjectsAPI->CreateProject(ctx).ProjectInfoRequest(p).Execute().err;
       },
       "POST", U("/api/code/projects"), json,
       "{\"description\":null,\"gitUrl\":\"https://git.test/a.git\",\"name\":\"n\"}\n"},
      {"UpdateProject patch as made carries the empty name",
       [&](APIClient& c) {
         // The New function marks the name as present with an empty text. Passing its result
         // straight on therefore sends "name":"", which is why a patch meant for another member
         // has to clear the name first, as the next row does.
         return c.CodeProjectsAPI->UpdateProject(ctx, "p")
             .ProjectPatchRequest(NewProjectPatchRequest())
             .Execute()
             .err;
       },
       "PATCH", U("/api/code/projects/p"), json, "{\"name\":\"\"}\n"},
      {"UpdateProject runner patch without name",
       [&](APIClient& c) {
         ProjectPatchRequest p = NewProjectPatchRequest();
         // Removes the name that the New function put there. Without this line the body would
         // carry "name":"" next to the runner. The empty runner name is set on purpose and is
         // sent.
         p.Name.reset();
         p.SetRunnerName("");
         return c.CodeProjectsAPI->UpdateProject(ctx, "p").ProjectPatchRequest(p).Execute().err;
       },
       "PATCH", U("/api/code/projects/p"), json, "{\"runnerName\":\"\"}\n"},
      {"DeleteProject",
       [&](APIClient& c) { return c.CodeProjectsAPI->DeleteProject(ctx, "p 1").Execute().err; },
       "DELETE", U("/api/code/projects/p%201"), nullptr, nullptr},
      {"SyncProject",
       [&](APIClient& c) {
         // The New function supplies force as false, and that is sent along with the branch. A
         // default-constructed record would send the branch alone.
         ProjectUpdateRequest r = NewProjectUpdateRequest();
         r.SetBranch("main");
         return c.CodeProjectsAPI->SyncProject(ctx, "p").ProjectUpdateRequest(r).Execute().err;
       },
       "POST", U("/api/code/projects/p/update"), json, "{\"branch\":\"main\",\"force\":false}\n"},
      {"ChangeProjectBranch with an empty id leaves an empty segment",
       [&](APIClient& c) {
         // An empty id is not refused before sending. The address keeps a double slash where the
         // id would be, so a caller that must not send such a request has to check the id itself.
         return c.CodeProjectsAPI->ChangeProjectBranch(ctx, "")
             .ResetProjectInfoRequest(NewResetProjectInfoRequest("dev"))
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects//reset-base-branch"), json,
       "{\"branchName\":\"dev\",\"resetCorvaneGitBase\":true}\n"},
      {"CompareProjectCommits",
       [&](APIClient& c) {
         // No default belongs to this operation, so the address ends with the path and has no
         // question mark.
         return c.CodeProjectsAPI->CompareProjectCommits(ctx, "p").Execute().err;
       },
       "GET", U("/api/code/projects/p/compare"), nullptr, nullptr},
      {"GetProjectFile sends its name in the query",
       [&](APIClient& c) {
         // The file name travels as a query value, where the slash is escaped as well. Name has to
         // be called: without it the request fails before it is sent.
         return c.CodeProjectsAPI->GetProjectFile(ctx, "p").Name("src/app.py").Execute().err;
       },
       "GET", U("/api/code/projects/p/file?name=src%2Fapp.py"), nullptr, nullptr},
      {"UploadProjectZipToInternalProvider: one file part, base name only",
       [&](APIClient& c) {
         // The directories of the given name are dropped, so out/build/app.zip is announced as
         // app.zip. The expected body holds the word BOUNDARY, which is true only while the tests
         // fix the multipart boundary; header lines end in carriage return and newline, and the
         // bytes of the file stand between a blank line and the closing boundary.
         return c.CodeProjectsAPI->UploadProjectZipToInternalProvider(ctx)
             .ZipFile(File::FromBytes("out/build/app.zip", "PK\x03\x04"))
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/upload-zip-to-internal-provider"),
       "multipart/form-data; boundary=BOUNDARY",
       "--BOUNDARY\r\nContent-Disposition: form-data; name=\"zip_file\"; filename=\"app.zip\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nPK\x03\x04\r\n--BOUNDARY--\r\n"},

      // UtilsAPI and UtilitiesAPI
      {"GetKeys defaults", [&](APIClient& c) { return c.UtilsAPI->GetKeys(ctx).Execute().err; },
       "GET", U("/api/utils/keys?include_ssh=true&page=1&perPage=10"), nullptr, nullptr},
      {"GetKeys as the facade lists them, with a provider",
       [&](APIClient& c) {
         // The large page size goes out unchanged; nothing limits it on this side. IncludeSsh has
         // a default of true, so it must be set to false explicitly, and the underscore in its key
         // is the spelling sent.
         return c.UtilsAPI->GetKeys(ctx)
             .Page(1)
             .PerPage(999999)
             .Provider(GitProviderEnum("gitlab"))
             .IncludeSsh(false)
             .Execute()
             .err;
       },
       "GET", U("/api/utils/keys?include_ssh=false&page=1&perPage=999999&provider=gitlab"), nullptr,
       nullptr},
      {"CreateKey writes the union member alone",
       [&](APIClient& c) {
         // The union adds no level of its own: params is the token record itself. The false for
         // default is in the body because the helper sets it.
         return c.UtilsAPI->CreateKey(ctx).AddGitAuthKey(GitHubKey()).Execute().err;
       },
       "POST", U("/api/utils/keys"), json,
       "{\"default\":false,\"name\":\"k\",\"params\":{\"token\":\"ghp-1\"},"
       "\"type\":\"github_pat\"}\n"},
      {"DeleteKey", [&](APIClient& c) { return c.UtilsAPI->DeleteKey(ctx, "a/b").Execute().err; },
       "DELETE", U("/api/utils/keys/a%2Fb"), nullptr, nullptr},
      {"GetProcessStatus",
       [&](APIClient& c) { return c.UtilsAPI->GetProcessStatus(ctx, "pr-1").Execute().err; }, "GET",
       U("/api/utils/process/pr-1"), nullptr, nullptr},
      {"CancelProcess",
       [&](APIClient& c) { return c.UtilsAPI->CancelProcess(ctx, "pr-1").Execute().err; }, "DELETE",
       U("/api/utils/process/pr-1/cancel"), nullptr, nullptr},
      {"GetProcessLogs",
       [&](APIClient& c) { return c.UtilsAPI->GetProcessLogs(ctx, "pr-1").Execute().err; }, "GET",
       U("/api/utils/process/pr-1/logs"), nullptr, nullptr},
      {"GetRunners", [&](APIClient& c) { return c.UtilsAPI->GetRunners(ctx).Execute().err; }, "GET",
       U("/api/utils/runners"), nullptr, nullptr},
      {"GetGitBranches escapes the ampersand and writes a null key",
       [&](APIClient& c) {
         GitInfoRequest r;
         r.SetGitUrl("https://git.test/a?x=1&y=2");
         r.SetKeyIdNil();
         return c.UtilitiesAPI->GetGitBranches(ctx).GitInfoRequest(r).Execute().err;
       },
       "POST", U("/api/code/git/branches"), json,
       "{\"gitUrl\":\"https://git.test/a?x=1\\u0026y=2\",\"keyId\":null}\n"},

      // ChangesetsAPI
      {"GetChangesets defaults",
       [&](APIClient& c) { return c.ChangesetsAPI->GetChangesets(ctx, "p").Execute().err; }, "GET",
       U("/api/code/projects/p/changesets?page=1&perPage=10&refreshPrStatusInBackground=false"),
       nullptr, nullptr},
      {"GetChangesets filters",
       [&](APIClient& c) {
         // The setters are called in a different order from the keys in the address, which come
         // out sorted: discoveryRunId first although it was set last. The type text is sent as
         // given, and the three defaults stay.
         return c.ChangesetsAPI->GetChangesets(ctx, "p")
             .Ids({"a", "b"})
             .Type_(ChangesetRunType("revuz"))
             .Search("a b")
             .DiscoveryRunId("d")
             .Execute()
             .err;
       },
       "GET",
       U("/api/code/projects/p/changesets?discoveryRunId=d&ids=a&ids=b&page=1&perPage=10"
         "&refreshPrStatusInBackground=false&search=a+b&type=revuz"),
       nullptr, nullptr},
      {"CreateChangeset from its constructor",
       [&](APIClient& c) {
         // The New function provides asyncMode and type, and the name set here is sorted between
         // them. Together they show that defaults are sent as ordinary members and are not left
         // for the server to fill in.
         ChangesetCreateRequest r = NewChangesetCreateRequest();
         r.SetName("fix");
         return c.ChangesetsAPI->CreateChangeset(ctx, "p").ChangesetCreateRequest(r).Execute().err;
       },
       "POST", U("/api/code/projects/p/changesets"), json,
       "{\"asyncMode\":false,\"name\":\"fix\",\"type\":\"standalone\"}\n"},
      {"GetChangeset",
       [&](APIClient& c) { return c.ChangesetsAPI->GetChangeset(ctx, "p", "c").Execute().err; },
       "GET", U("/api/code/projects/p/changesets/c?refreshPrStatusInBackground=false"), nullptr,
       nullptr},
      {"DeleteChangeset",
       [&](APIClient& c) { return c.ChangesetsAPI->DeleteChangeset(ctx, "p", "c").Execute().err; },
       "DELETE", U("/api/code/projects/p/changesets/c"), nullptr, nullptr},
      {"SyncChangesetCommitStatus sends no body",
       [&](APIClient& c) {
         // A PATCH without a body must have no Content-Type header either; the nullptr for the
         // content type makes the test check that the header is absent.
         return c.ChangesetsAPI->SyncChangesetCommitStatus(ctx, "p", "c").Execute().err;
       },
       "PATCH", U("/api/code/projects/p/changesets/c/sync"), nullptr, nullptr},
      {"GetChangesetVersions",
       [&](APIClient& c) {
         // Unlike the listing of changesets, this one has no paging defaults, so the address
         // carries no query.
         return c.ChangesetsAPI->GetChangesetVersions(ctx, "p", "c").Execute().err;
       },
       "GET", U("/api/code/projects/p/changesets/c/versions"), nullptr, nullptr},
      {"CreateChangesetVersion",
       [&](APIClient& c) {
         // The body nests a record in a list. Its keys are sorted inside the element too, which
         // puts content before operation and path, the reverse of how the path came first in the
         // helper.
         return c.ChangesetsAPI->CreateChangesetVersion(ctx, "p", "c")
             .VersionCreateRequest(OneFileVersion())
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/changesets/c/versions"), json,
       "{\"fileOperations\":[{\"content\":\"x\\u003cy\",\"operation\":\"create\","
       "\"path\":\"src/a.txt\"}],\"message\":\"m\"}\n"},
      {"CompareChangesetVersions keeps a slashed version in one segment",
       [&](APIClient& c) {
         // The two versions sit on either side of the diff segment, in the order they are passed,
         // so swapping them asks for another comparison. Each is escaped on its own: release/1
         // gives release%2F1 and the semicolon gives %3B.
         return c.ChangesetsAPI->CompareChangesetVersions(ctx, "p", "c", "release/1", "h;2")
             .Execute()
             .err;
       },
       "GET", U("/api/code/projects/p/changesets/c/release%2F1/diff/h%3B2"), nullptr, nullptr},
      {"GetChangesetFiles",
       [&](APIClient& c) {
         // The third argument fills the segment after changesets, where other operations put a
         // changeset id; files follows it directly, with no versions segment between.
         return c.ChangesetsAPI->GetChangesetFiles(ctx, "p", "abc").Execute().err;
       },
       "GET", U("/api/code/projects/p/changesets/abc/files"), nullptr, nullptr},
      {"GetChangesetFileContent sends the file path in the query",
       [&](APIClient& c) {
         return c.ChangesetsAPI->GetChangesetFileContent(ctx, "p", "abc")
             .FilePath("src/a b.py")
             .Execute()
             .err;
       },
       "GET", U("/api/code/projects/p/changesets/abc/content?file_path=src%2Fa+b.py"), nullptr,
       nullptr},
      {"DownloadChangesetVersion with a null version",
       [&](APIClient& c) {
         // The null is set explicitly, so the body says "versionSha":null. An untouched record
         // would send {} instead.
         DownloadChangesetVersionRequest r;
         r.SetVersionShaNil();
         return c.ChangesetsAPI->DownloadChangesetVersion(ctx, "p", "c")
             .DownloadChangesetVersionRequest(r)
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/changesets/c/versions/download"), json,
       "{\"versionSha\":null}\n", nullptr,
       // The archive is asked for by its own type: JSON would be refused.
       "application/zip"},
      {"CreateChangesetValidation from its constructor",
       [&](APIClient& c) {
         // The body combines the default mode from the New function, a plain value and an explicit
         // null, all sorted. The last argument, abc, is the version and goes into the path, not
         // the body.
         ChangesetValidationRequestBody b = NewChangesetValidationRequestBody();
         b.SetScriptId("s1");
         b.SetUserIdNil();
         return c.ChangesetsAPI->CreateChangesetValidation(ctx, "p", "c", "abc")
             .ChangesetValidationRequestBody(b)
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/changesets/c/versions/abc/validate"), json,
       "{\"evaluationMode\":\"fixed\",\"scriptId\":\"s1\",\"userId\":null}\n"},
      {"GetChangesetValidation",
       [&](APIClient& c) {
         // A validation is addressed by the project and its own id, with the fixed word
         // validations where a changeset id would stand. Its space becomes %20, as in other path
         // segments.
         return c.ChangesetsAPI->GetChangesetValidation(ctx, "p", "v 1").Execute().err;
       },
       "GET", U("/api/code/projects/p/changesets/validations/v%201"), nullptr, nullptr},
      {"PushChangeset with nothing set",
       [&](APIClient& c) {
         // The record has to be passed even though it is empty; what is sent is {} and a newline,
         // with the JSON content type.
         return c.ChangesetsAPI->PushChangeset(ctx, "p", "c")
             .PushChangesetToGitProviderRequest(PushChangesetToGitProviderRequest())
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/changesets/c/push-to-git-provider"), json, "{}\n"},
      {"CreateChangesetPullRequest",
       [&](APIClient& c) {
         // Base and provider are not set, so they do not appear. The body text of the pull request
         // is the member called body and sorts first.
         CreateGitProviderPRRequest r;
         r.SetTitle("t");
         r.SetBody("b");
         r.SetHead("h");
         return c.ChangesetsAPI->CreateChangesetPullRequest(ctx, "p", "c")
             .CreateGitProviderPRRequest(r)
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/changesets/c/create-git-provider-pr"), json,
       "{\"body\":\"b\",\"head\":\"h\",\"title\":\"t\"}\n"},

      // ValidationScriptsAPI
      {"ListValidationScripts",
       [&](APIClient& c) {
         // The listing takes nothing but the project and sends no paging keys, in contrast with
         // the skills and metrics listings further down.
         return c.ValidationScriptsAPI->ListValidationScripts(ctx, "p").Execute().err;
       },
       "GET", U("/api/code/projects/p/validation-scripts"), nullptr, nullptr},
      {"CreateValidationScript",
       [&](APIClient& c) {
         // The whole script goes out in one request, with its commands nested inside. There is no
         // separate request per command.
         return c.ValidationScriptsAPI->CreateValidationScript(ctx, "p")
             .ValidationScriptCreateRequest(BuildScript())
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/validation-scripts"), json,
       "{\"commands\":[{\"command\":\"make\",\"order\":1}],\"kind\":\"template\","
       "\"name\":\"build\"}\n"},
      {"GetValidationScript",
       [&](APIClient& c) {
         // Both ids are escaped segment by segment, so the slash in the second cannot create a
         // further segment after validation-scripts.
         return c.ValidationScriptsAPI->GetValidationScript(ctx, "p", "s/1").Execute().err;
       },
       "GET", U("/api/code/projects/p/validation-scripts/s%2F1"), nullptr, nullptr},
      {"UpdateValidationScript with an empty description and the user override",
       [&](APIClient& c) {
         // The override is sent as a request header and leaves the address and the body alone.
         // This is the one row that expects it; for the others the test checks that the header is
         // absent, so it cannot leak in as a default.
         ValidationScriptUpdateRequest r;
         r.SetDescription("");
         return c.ValidationScriptsAPI->UpdateValidationScript(ctx, "p", "s")
             .ValidationScriptUpdateRequest(r)
             .XUserOverride("u-9")
             .Execute()
             .err;
       },
       "PATCH", U("/api/code/projects/p/validation-scripts/s"), json, "{\"description\":\"\"}\n",
       "u-9"},
      {"DeleteValidationScript",
       [&](APIClient& c) {
         // The address is the same as for the update; the method alone tells the two apart, which
         // is why the test compares it separately.
         return c.ValidationScriptsAPI->DeleteValidationScript(ctx, "p", "s").Execute().err;
       },
       "DELETE", U("/api/code/projects/p/validation-scripts/s"), nullptr, nullptr},
      {"SetDefaultValidationScript with an empty id",
       [&](APIClient& c) {
         // As with the project branch, an empty id leaves an empty segment and the request is
         // still sent. The request has no body even though it is a POST.
         return c.ValidationScriptsAPI->SetDefaultValidationScript(ctx, "p", "").Execute().err;
       },
       "POST", U("/api/code/projects/p/validation-scripts//default"), nullptr, nullptr},

      // ContextAPI
      {"CreateSkill",
       [&](APIClient& c) {
         // Letter case and underscore in the name are sent unchanged. The optional members that
         // were not set leave no keys behind.
         SkillCreate s;
         s.SetName("Deploy_Runbook");
         s.SetBody("b");
         return c.ContextAPI->CreateSkill(ctx).SkillCreate(s).Execute().err;
       },
       "POST", U("/api/context/skills"), json, "{\"body\":\"b\",\"name\":\"Deploy_Runbook\"}\n"},
      {"ListSkills defaults",
       [&](APIClient& c) { return c.ContextAPI->ListSkills(ctx).Execute().err; }, "GET",
       U("/api/context/skills?page=1&perPage=10"), nullptr, nullptr},
      {"ListSkills enabled false and page 0",
       [&](APIClient& c) {
         // False and 0 are values, not signs of something unset. Enabled has no default and
         // appears because of the call, page 0 replaces the default of 1, and perPage keeps its
         // default of 10.
         return c.ContextAPI->ListSkills(ctx).Enabled(false).Page(0).Execute().err;
       },
       "GET", U("/api/context/skills?enabled=false&page=0&perPage=10"), nullptr, nullptr},
      {"GetSkill", [&](APIClient& c) { return c.ContextAPI->GetSkill(ctx, "sk").Execute().err; },
       "GET", U("/api/context/skills/sk"), nullptr, nullptr},
      {"GetSkillByName",
       [&](APIClient& c) {
         // The name sits in the path, so its space is %20 and its slash %2F. Left unescaped, the
         // slash would make beta a segment of its own.
         return c.ContextAPI->GetSkillByName(ctx, "my skill/beta").Execute().err;
       },
       "GET", U("/api/context/skills/by-name/my%20skill%2Fbeta"), nullptr, nullptr},
      {"UpdateSkill that only disables",
       [&](APIClient& c) {
         // Only the changed member is sent. The false has to survive, because an update written as
         // {} would not disable anything.
         SkillUpdate s;
         s.SetEnabled(false);
         return c.ContextAPI->UpdateSkill(ctx, "sk").SkillUpdate(s).Execute().err;
       },
       "PATCH", U("/api/context/skills/sk"), json, "{\"enabled\":false}\n"},
      {"DeleteSkill",
       [&](APIClient& c) { return c.ContextAPI->DeleteSkill(ctx, "sk").Execute().err; }, "DELETE",
       U("/api/context/skills/sk"), nullptr, nullptr},
      {"GetAgentInstructions",
       [&](APIClient& c) { return c.ContextAPI->GetAgentInstructions(ctx).Execute().err; }, "GET",
       U("/api/context/agents-md"), nullptr, nullptr},
      {"PutAgentInstructions writes its required members when empty",
       [&](APIClient& c) {
         // Body and enabled are required members, so a default-constructed record already sends
         // both with their zero values. Passing it untouched is therefore not the same as sending
         // {}.
         return c.ContextAPI->PutAgentInstructions(ctx)
             .AgentInstructionsUpsert(AgentInstructionsUpsert())
             .Execute()
             .err;
       },
       "PUT", U("/api/context/agents-md"), json, "{\"body\":\"\",\"enabled\":false}\n"},
      {"GetContextSystemSize",
       [&](APIClient& c) { return c.ContextAPI->GetContextSystemSize(ctx).Execute().err; }, "GET",
       U("/api/context/system-prompt/size"), nullptr, nullptr},

      // LogsAPI
      {"GetLogServices", [&](APIClient& c) { return c.LogsAPI->GetLogServices(ctx).Execute().err; },
       "GET", U("/api/logs/services"), nullptr, nullptr},
      {"GetPlatformLogs with an empty service sends the defaults",
       [&](APIClient& c) { return c.LogsAPI->GetPlatformLogs(ctx).Service("").Execute().err; },
       "GET", U("/api/logs?direction=backward&limit=100&service="), nullptr, nullptr},
      {"GetPlatformLogs times in their own zone",
       [&](APIClient& c) {
         // The last argument of Date is the offset in seconds, so 7200 gives +02:00 and 0 gives Z;
         // the one before it is nanoseconds, so 500000000 gives .5. The end time stays at 12:00
         // with its offset and is not changed to UTC. In the query a colon is %3A and the plus
         // sign is %2B, since a bare + would be read as a space.
         return c.LogsAPI->GetPlatformLogs(ctx)
             .Service("api")
             .Start(lib::base::Time::Date(2024, 5, 1, 10, 0, 0, 500000000, 0))
             .End(lib::base::Time::Date(2024, 5, 1, 12, 0, 0, 0, 7200))
             .Level(LogLevelEnum("WARN"))
             .Execute()
             .err;
       },
       "GET",
       U("/api/logs?direction=backward&end=2024-05-01T12%3A00%3A00%2B02%3A00&level=WARN"
         "&limit=100&service=api&start=2024-05-01T10%3A00%3A00.5Z"),
       nullptr, nullptr},

      // MetricsAPI
      {"ListMetrics as the facade pages",
       [&](APIClient& c) { return c.MetricsAPI->ListMetrics(ctx, "p").PerPage(200).Execute().err; },
       "GET", U("/api/code/projects/p/metrics?page=1&perPage=200"), nullptr, nullptr},
      {"GetMetricPivot repeated ids and the rowsBy default",
       [&](APIClient& c) {
         // The two changeset ids repeat the key in the given order, and > is escaped as %3E.
         // RowsBy is not called and is sent with its default, changeset.
         return c.MetricsAPI->GetMetricPivot(ctx, "p")
             .ChangesetId({"a1", "b2"})
             .Having({"n>1"})
             .ScriptId("s")
             .Execute()
             .err;
       },
       "GET",
       U("/api/code/projects/p/metric/pivot?changesetId=a1&changesetId=b2&having=n%3E1"
         "&rowsBy=changeset&scriptId=s"),
       nullptr, nullptr},
      {"SearchMetricValues with an empty filter",
       [&](APIClient& c) {
         // Paging goes into the query even though this is a POST, and the filter alone forms the
         // body. The filter must be passed even when empty, because a search without one fails
         // before sending.
         return c.MetricsAPI->SearchMetricValues(ctx, "p")
             .MetricValueFilter(MetricValueFilter())
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/metric/values/search?page=1&perPage=10"), json, "{}\n"},
      {"SearchMetricValueStats",
       [&](APIClient& c) {
         // The list and the null end up in the body, the page numbers in the address. The null for
         // versionSha has to be sent, since a filter that leaves it out is a different request.
         MetricValueFilter f;
         f.SetGroupIds({"g"});
         f.SetVersionShaNil();
         return c.MetricsAPI->SearchMetricValueStats(ctx, "p")
             .MetricValueFilter(f)
             .Page(3)
             .PerPage(200)
             .Execute()
             .err;
       },
       "POST", U("/api/code/projects/p/metric/values/stats?page=3&perPage=200"), json,
       "{\"groupIds\":[\"g\"],\"versionSha\":null}\n"},

      // DiscoveryAPI
      {"CreateDiscoveryRun from its constructor",
       [&](APIClient& c) {
         // The New function takes the project and fills the other four members, so the body always
         // states them, with 10 versions and setup false among them. Changing a default there
         // changes this text.
         return c.DiscoveryAPI->CreateDiscoveryRun(ctx)
             .DiscoveryRunCreate(NewDiscoveryRunCreate("p"))
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs"), json,
       "{\"executionMode\":\"benchmark\",\"mode\":\"automatic\",\"numVersions\":10,"
       "\"projectId\":\"p\",\"setup\":false}\n"},
      {"GetDiscoveryRuns",
       [&](APIClient& c) {
         // Here the project is a query value and not part of the path, and it is required. The
         // status is optional and is added after the paging defaults by sorting.
         return c.DiscoveryAPI->GetDiscoveryRuns(ctx)
             .ProjectId("p")
             .Status(DiscoveryStatusEnum("running"))
             .Execute()
             .err;
       },
       "GET", U("/api/code/discovery/runs?page=1&perPage=10&projectId=p&status=running"), nullptr,
       nullptr},
      {"GetDiscoveryRun",
       [&](APIClient& c) { return c.DiscoveryAPI->GetDiscoveryRun(ctx, "r 1/2").Execute().err; },
       "GET", U("/api/code/discovery/runs/r%201%2F2"), nullptr, nullptr},
      {"UpdateDiscoveryRun",
       [&](APIClient& c) {
         // The update names just the member it changes, and the list is written as a JSON array
         // with its single text.
         DiscoveryRunUpdate u;
         u.SetReviewModels({"m1"});
         return c.DiscoveryAPI->UpdateDiscoveryRun(ctx, "r").DiscoveryRunUpdate(u).Execute().err;
       },
       "PATCH", U("/api/code/discovery/runs/r"), json, "{\"reviewModels\":[\"m1\"]}\n"},
      {"DeleteDiscoveryRun",
       [&](APIClient& c) { return c.DiscoveryAPI->DeleteDiscoveryRun(ctx, "r").Execute().err; },
       "DELETE", U("/api/code/discovery/runs/r"), nullptr, nullptr},
      {"ContinueDiscoveryRun with zero versions",
       [&](APIClient& c) {
         // The count is an argument of the New function and is sent as it is: 0 is not refused and
         // not dropped.
         return c.DiscoveryAPI->ContinueDiscoveryRun(ctx, "r")
             .DiscoveryRunContinue(NewDiscoveryRunContinue(0))
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/continue"), json, "{\"additionalVersions\":0}\n"},
      {"CompleteDiscoverySetup without its optional body sends null",
       [&](APIClient& c) { return c.DiscoveryAPI->CompleteDiscoverySetup(ctx, "r").Execute().err; },
       "POST", U("/api/code/discovery/runs/r/setup/complete"), json, "null\n"},
      {"CompleteDiscoverySetup with an empty body",
       [&](APIClient& c) {
         // Passing an empty record sends {}, whereas the row above, which passes none, sends the
         // text null with the JSON content type. Leaving out this optional body is thus not the
         // same as sending no body.
         return c.DiscoveryAPI->CompleteDiscoverySetup(ctx, "r")
             .DiscoverySetupComplete(DiscoverySetupComplete())
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/setup/complete"), json, "{}\n"},
      {"ProposeDiscoveryMetric",
       [&](APIClient& c) {
         return c.DiscoveryAPI->ProposeDiscoveryMetric(ctx, "r")
             .DiscoveryMetricPropose(NewDiscoveryMetricPropose("p95 & p99"))
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/metrics-schema/propose"), json,
       "{\"prompt\":\"p95 \\u0026 p99\"}\n"},
      {"RegenerateDiscoveryMetricsSchema from its constructor",
       [&](APIClient& c) {
         // The source comes from the New function. The path ends in regenerate below
         // metrics-schema, a sibling of propose, and both are POST requests.
         return c.DiscoveryAPI->RegenerateDiscoveryMetricsSchema(ctx, "r")
             .DiscoveryMetricsRegenerate(NewDiscoveryMetricsRegenerate())
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/metrics-schema/regenerate"), json,
       "{\"source\":\"agent\"}\n"},
      {"UpdateDiscoveryMetricsSchema with an empty list",
       [&](APIClient& c) {
         DiscoveryMetricsSchemaUpdate u;
         // The empty list has to be set explicitly to send []. The member is required, so a record
         // without this call would send null for it.
         u.SetMetricsSchema({});
         return c.DiscoveryAPI->UpdateDiscoveryMetricsSchema(ctx, "r")
             .DiscoveryMetricsSchemaUpdate(u)
             .Execute()
             .err;
       },
       "PATCH", U("/api/code/discovery/runs/r/metrics-schema"), json, "{\"metricsSchema\":[]}\n"},
      {"UpdateDiscoveryRunBaseline",
       [&](APIClient& c) {
         // The first argument of NewMetricDescriptor becomes metricId and the second becomes
         // source. The two have no key names at the call, so the row also fixes their order.
         return c.DiscoveryAPI->UpdateDiscoveryRunBaseline(ctx, "r")
             .DiscoveryRunBaselineUpdate(
                 NewDiscoveryRunBaselineUpdate({NewMetricDescriptor("latency", "worker")}))
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/baseline"), json,
       "{\"metricsSchema\":[{\"metricId\":\"latency\",\"source\":\"worker\"}]}\n"},
      {"ExecuteDiscoveryBaseline fresh only",
       [&](APIClient& c) {
         // Built without defaults, so the body is the single flag and says nothing about an
         // evaluation mode.
         DiscoveryBaselineExecute b;
         b.SetFresh(true);
         return c.DiscoveryAPI->ExecuteDiscoveryBaseline(ctx, "r")
             .DiscoveryBaselineExecute(b)
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/baseline/execute"), json, "{\"fresh\":true}\n"},
      {"CreateDiscoveryExperiment from its constructor",
       [&](APIClient& c) {
         // Title and hypothesis are passed in that order, and the New function adds createdBy as
         // agent and status as draft. Both additions are part of what is sent.
         return c.DiscoveryAPI->CreateDiscoveryExperiment(ctx, "r")
             .DiscoveryExperimentCreate(NewDiscoveryExperimentCreate("t", "h"))
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/experiments"), json,
       "{\"createdBy\":\"agent\",\"hypothesis\":\"h\",\"status\":\"draft\",\"title\":\"t\"}\n"},
      {"GetDiscoveryExperiments",
       [&](APIClient& c) {
         // This filter takes plain text, while the status of a run listing takes an enum wrapper.
         // The value is sent in the same way by both, next to the paging defaults.
         return c.DiscoveryAPI->GetDiscoveryExperiments(ctx, "r").Status("running").Execute().err;
       },
       "GET", U("/api/code/discovery/runs/r/experiments?page=1&perPage=10&status=running"), nullptr,
       nullptr},
      {"GetDiscoveryExperiment",
       [&](APIClient& c) {
         // An experiment is read by its own id, without the run: the path starts anew at
         // discovery/experiments. Creating and listing go through the run.
         return c.DiscoveryAPI->GetDiscoveryExperiment(ctx, "e/1").Execute().err;
       },
       "GET", U("/api/code/discovery/experiments/e%2F1"), nullptr, nullptr},
      {"UpdateDiscoveryExperiment with a null title",
       [&](APIClient& c) {
         DiscoveryExperimentUpdate u;
         // The update asks for the title to be null. An update that never mentions the title would
         // send no such key.
         u.SetTitleNil();
         return c.DiscoveryAPI->UpdateDiscoveryExperiment(ctx, "e")
             .DiscoveryExperimentUpdate(u)
             .Execute()
             .err;
       },
       "PATCH", U("/api/code/discovery/experiments/e"), json, "{\"title\":null}\n"},
      {"DeleteDiscoveryExperiment",
       [&](APIClient& c) {
         // As for reading and updating, the experiment's id is enough and no run is named.
         return c.DiscoveryAPI->DeleteDiscoveryExperiment(ctx, "e").Execute().err;
       },
       "DELETE", U("/api/code/discovery/experiments/e"), nullptr, nullptr},
      {"CreateDiscoveryVersion from its constructor",
       [&](APIClient& c) {
         // The run goes into the path and the experiment into the body, together with the
         // createdBy default from the New function.
         return c.DiscoveryAPI->CreateDiscoveryVersion(ctx, "r")
             .DiscoveryVersionCreate(NewDiscoveryVersionCreate("e"))
             .Execute()
             .err;
       },
       "POST", U("/api/code/discovery/runs/r/versions"), json,
       "{\"createdBy\":\"agent\",\"experimentId\":\"e\"}\n"},
      {"GetDiscoveryVersions",
       [&](APIClient& c) { return c.DiscoveryAPI->GetDiscoveryVersions(ctx, "r").Execute().err; },
       "GET", U("/api/code/discovery/runs/r/versions?page=1&perPage=10"), nullptr, nullptr},
      {"GetDiscoveryVersion",
       [&](APIClient& c) { return c.DiscoveryAPI->GetDiscoveryVersion(ctx, "v").Execute().err; },
       "GET", U("/api/code/discovery/versions/v"), nullptr, nullptr},
      {"UpdateDiscoveryVersion with a zero score",
       [&](APIClient& c) {
         DiscoveryVersionUpdate u;
         // A score of zero is a real score and has to be sent. Treating it as unset would turn
         // this update into an empty {}.
         u.SetFitnessScore(0);
         return c.DiscoveryAPI->UpdateDiscoveryVersion(ctx, "v")
             .DiscoveryVersionUpdate(u)
             .Execute()
             .err;
       },
       "PATCH", U("/api/code/discovery/versions/v"), json, "{\"fitnessScore\":0}\n"},
      {"ExecuteDiscoveryVersion sends no body",
       [&](APIClient& c) {
         // The run comes before the version in the arguments as in the path. The test also checks
         // that no Content-Type is sent with this bodyless POST.
         return c.DiscoveryAPI->ExecuteDiscoveryVersion(ctx, "r", "v").Execute().err;
       },
       "POST", U("/api/code/discovery/runs/r/versions/v/execute"), nullptr, nullptr},
      {"ScoreDiscoveryVersion sends force false by default",
       [&](APIClient& c) {
         // The flag has a default, so it is sent as force=false even though the caller never
         // mentions it. It travels in the query, and the POST has no body.
         return c.DiscoveryAPI->ScoreDiscoveryVersion(ctx, "r", "v").Execute().err;
       },
       "POST", U("/api/code/discovery/runs/r/versions/v/score?force=false"), nullptr, nullptr},
  };
}

// Makes each call of the table against a new recorder and compares the one request it caused:
// method, address, headers and body. The name of the row is added to each check, since the failing
// line is the same for all rows.
TEST(StrellRequests, Table) {
  // The rows refer to this object, so it is declared before the loop and outlives them.
  const Context ctx;
  // The upload row expects the literal word BOUNDARY in both header and body. It must be fixed
  // before the calls, as the multipart text is made while a call runs.
  lib::net::SetMultipartBoundaryForTest("BOUNDARY");
  for (const auto& c : Cases(ctx)) {
    Fixture f;
    lib::base::Error err = c.call(*f.client);
    // The call must succeed with the recorder's standard answer. A failed call ends the test here,
    // as there may be no request to look at.
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    // Exactly one request, so a repeated or additional one is a failure too. The check also has to
    // stop the test, because back() on an empty list is undefined.
    ASSERT_EQ(f.rec->requests.size(), 1u) << c.name;
    const lib::net::Request& r = f.rec->requests.back();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.url.String(), c.url) << c.name;
    // JSON wherever an answer is JSON, the 422 one at least.
    EXPECT_EQ(r.header.Get("Accept"), c.accept) << c.name;
    if (c.contentType) {
      EXPECT_EQ(r.header.Get("Content-Type"), c.contentType) << c.name;
    } else {
      // The header must be absent, not merely empty, which is why its presence is tested and not
      // its text.
      EXPECT_FALSE(r.header.Has("Content-Type")) << c.name;
    }
    // Presence is compared in both directions: a header that a row did not ask for fails just like
    // one that did not arrive.
    EXPECT_EQ(r.header.Has("x-user-override"), c.userOverride != nullptr) << c.name;
    if (c.userOverride) {
      EXPECT_EQ(r.header.Get("x-user-override"), c.userOverride) << c.name;
    }
    if (c.body) {
      // The body pointer is checked first because the next line reads through it.
      ASSERT_TRUE(r.body) << c.name;
      EXPECT_EQ(*r.body, c.body) << c.name;
    } else {
      // Either form of nothing is accepted here, no body object or an empty one. A body of
      // "null\n" is not empty and would fail.
      EXPECT_TRUE(!r.body || r.body->empty()) << c.name;
    }
  }
  // The boundary setting is shared and not tied to a fixture, so it is replaced again once the
  // rows are done.
  lib::net::SetMultipartBoundaryForTest("");
}

// Every operation the facade calls is sent by at least one row above: a row
// counts for an operation when a server given to that operation alone
// receives its request.
TEST(StrellRequests, TableCoversTheFacadeOperations) {
  // The entries are the keys by which the configuration finds a server for a single operation, a
  // service name and a method name joined by a dot. A misspelt key redirects nothing and ends up
  // reported as having no row. The table has rows that are not listed here, such as the upload and
  // the file text, and that is allowed.
  const char* facade[] = {
      "CodeProjectsAPIService.GetProjects",
      "CodeProjectsAPIService.GetProject",
      "CodeProjectsAPIService.CreateProject",
      "CodeProjectsAPIService.UpdateProject",
      "CodeProjectsAPIService.DeleteProject",
      "CodeProjectsAPIService.ChangeProjectBranch",
      "CodeProjectsAPIService.SyncProject",
      "CodeProjectsAPIService.CompareProjectCommits",
      "UtilsAPIService.GetKeys",
      "UtilsAPIService.CreateKey",
      "UtilsAPIService.DeleteKey",
      "UtilitiesAPIService.GetGitBranches",
      "UtilsAPIService.GetProcessStatus",
      "UtilsAPIService.CancelProcess",
      "UtilsAPIService.GetProcessLogs",
      "UtilsAPIService.GetRunners",
      "ChangesetsAPIService.CompareChangesetVersions",
      "ChangesetsAPIService.CreateChangeset",
      "ChangesetsAPIService.CreateChangesetPullRequest",
      "ChangesetsAPIService.CreateChangesetValidation",
      "ChangesetsAPIService.CreateChangesetVersion",
      "ChangesetsAPIService.DeleteChangeset",
      "ChangesetsAPIService.DownloadChangesetVersion",
      "ChangesetsAPIService.GetChangeset",
      "ChangesetsAPIService.GetChangesetFileContent",
      "ChangesetsAPIService.GetChangesetFiles",
      "ChangesetsAPIService.GetChangesets",
      "ChangesetsAPIService.GetChangesetValidation",
      "ChangesetsAPIService.GetChangesetVersions",
      "ChangesetsAPIService.PushChangeset",
      "ChangesetsAPIService.SyncChangesetCommitStatus",
      "ValidationScriptsAPIService.CreateValidationScript",
      "ValidationScriptsAPIService.DeleteValidationScript",
      "ValidationScriptsAPIService.GetValidationScript",
      "ValidationScriptsAPIService.ListValidationScripts",
      "ValidationScriptsAPIService.SetDefaultValidationScript",
      "ValidationScriptsAPIService.UpdateValidationScript",
      "ContextAPIService.CreateSkill",
      "ContextAPIService.DeleteSkill",
      "ContextAPIService.GetAgentInstructions",
      "ContextAPIService.GetContextSystemSize",
      "ContextAPIService.GetSkill",
      "ContextAPIService.GetSkillByName",
      "ContextAPIService.ListSkills",
      "ContextAPIService.PutAgentInstructions",
      "ContextAPIService.UpdateSkill",
      "LogsAPIService.GetLogServices",
      "LogsAPIService.GetPlatformLogs",
      "MetricsAPIService.GetMetricPivot",
      "MetricsAPIService.ListMetrics",
      "MetricsAPIService.SearchMetricValues",
      "MetricsAPIService.SearchMetricValueStats",
      "DiscoveryAPIService.CompleteDiscoverySetup",
      "DiscoveryAPIService.ContinueDiscoveryRun",
      "DiscoveryAPIService.CreateDiscoveryExperiment",
      "DiscoveryAPIService.CreateDiscoveryRun",
      "DiscoveryAPIService.CreateDiscoveryVersion",
      "DiscoveryAPIService.DeleteDiscoveryExperiment",
      "DiscoveryAPIService.DeleteDiscoveryRun",
      "DiscoveryAPIService.ExecuteDiscoveryBaseline",
      "DiscoveryAPIService.ExecuteDiscoveryVersion",
      "DiscoveryAPIService.GetDiscoveryExperiment",
      "DiscoveryAPIService.GetDiscoveryExperiments",
      "DiscoveryAPIService.GetDiscoveryRun",
      "DiscoveryAPIService.GetDiscoveryRuns",
      "DiscoveryAPIService.GetDiscoveryVersion",
      "DiscoveryAPIService.GetDiscoveryVersions",
      "DiscoveryAPIService.ProposeDiscoveryMetric",
      "DiscoveryAPIService.RegenerateDiscoveryMetricsSchema",
      "DiscoveryAPIService.ScoreDiscoveryVersion",
      "DiscoveryAPIService.UpdateDiscoveryExperiment",
      "DiscoveryAPIService.UpdateDiscoveryMetricsSchema",
      "DiscoveryAPIService.UpdateDiscoveryRun",
      "DiscoveryAPIService.UpdateDiscoveryRunBaseline",
      "DiscoveryAPIService.UpdateDiscoveryVersion",
  };
  // The count is written out so that adding or removing an entry is a deliberate change in two
  // places.
  EXPECT_EQ(std::size(facade), 75u);
  const Context ctx;
  // The rows are built once and called again for each key. They hold a reference to ctx, which is
  // why ctx is declared first and thus destroyed last.
  const auto cases = Cases(ctx);
  lib::net::SetMultipartBoundaryForTest("BOUNDARY");
  for (const char* key : facade) {
    bool covered = false;
    for (const auto& c : cases) {
      // A new fixture for each attempt keeps the redirect of one key from staying active for the
      // next and makes requests[0] the request of this very call.
      Fixture f;
      f.cfg->OperationServers[key] = {{"http://marked.test", "", {}}};
      (void)c.call(*f.client);
      // The result of the call is ignored, so the list may be empty and is checked before it is
      // indexed. Searching backwards from position 0 finds the text only at the very start, which
      // makes this a prefix test; the slash at the end makes sure the host name ends there.
      if (!f.rec->requests.empty() &&
          f.rec->requests[0].url.String().rfind("http://marked.test/", 0) == 0) {
        covered = true;
        // One matching row is enough, so the remaining rows are not called for this key.
        break;
      }
    }
    // The check does not stop the loop, so one run names all the operations without a row.
    EXPECT_TRUE(covered) << key << " has no row";
  }
  lib::net::SetMultipartBoundaryForTest("");
}

// Checks that a forgotten required value is caught on the client's side. The table above shows the
// limit of this check: Service("") is accepted and sent, so what counts is whether the setter was
// called, not what it was given.
TEST(StrellRequests, RequiredMembersSendNothing) {
  const Context ctx;
  struct Case {
    std::function<lib::base::Error(APIClient&)> call;
    // The exact message, which also serves as the label of the row in failures.
    const char* want;
  };
  // The messages use the parameter's own name and not the key sent to the server: zipFile and
  // filePath here, against zip_file and file_path in the requests. Path arguments are given in
  // every row, so the missing setter is the sole cause of the error.
  const Case cases[] = {
      {[&](APIClient& c) { return c.CodeProjectsAPI->CreateProject(ctx).Execute().err; },
       "projectInfoRequest is required and must be specified"},
      {[&](APIClient& c) { return c.CodeProjectsAPI->ChangeProjectBranch(ctx, "p").Execute().err; },
       "resetProjectInfoRequest is required and must be specified"},
      {[&](APIClient& c) { return c.CodeProjectsAPI->GetProjectFile(ctx, "p").Execute().err; },
       "name is required and must be specified"},
      {[&](APIClient& c) {
         return c.CodeProjectsAPI->UploadProjectZipToInternalProvider(ctx).Execute().err;
       },
       "zipFile is required and must be specified"},
      {[&](APIClient& c) { return c.UtilsAPI->CreateKey(ctx).Execute().err; },
       "addGitAuthKey is required and must be specified"},
      {[&](APIClient& c) { return c.ChangesetsAPI->CreateChangeset(ctx, "p").Execute().err; },
       "changesetCreateRequest is required and must be specified"},
      {[&](APIClient& c) {
         return c.ChangesetsAPI->CreateChangesetValidation(ctx, "p", "c", "v").Execute().err;
       },
       "changesetValidationRequestBody is required and must be specified"},
      {[&](APIClient& c) {
         return c.ChangesetsAPI->GetChangesetFileContent(ctx, "p", "v").Execute().err;
       },
       "filePath is required and must be specified"},
      {[&](APIClient& c) { return c.LogsAPI->GetPlatformLogs(ctx).Execute().err; },
       "service is required and must be specified"},
      {[&](APIClient& c) { return c.MetricsAPI->SearchMetricValues(ctx, "p").Execute().err; },
       "metricValueFilter is required and must be specified"},
      {[&](APIClient& c) { return c.DiscoveryAPI->GetDiscoveryRuns(ctx).Execute().err; },
       "projectId is required and must be specified"},
      {[&](APIClient& c) { return c.DiscoveryAPI->CreateDiscoveryRun(ctx).Execute().err; },
       "discoveryRunCreate is required and must be specified"},
      {[&](APIClient& c) { return c.ContextAPI->UpdateSkill(ctx, "s").Execute().err; },
       "skillUpdate is required and must be specified"},
  };
  for (const auto& c : cases) {
    Fixture f;
    lib::base::Error err = c.call(*f.client);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Text(), c.want);
    // GenericOpenAPIError is the error that carries an answer's body. Nothing was answered here,
    // so code that looks for that type must be ready to get a null pointer.
    EXPECT_EQ(lib::base::As<GenericOpenAPIError>(err), nullptr) << c.want;
    // The failure has to come before sending; an error returned after the request went out would
    // not be enough.
    EXPECT_TRUE(f.rec->requests.empty()) << c.want;
  }
}

// The file operation returns text, and the answer must be the received bytes whatever the content
// type says. The JSON row shows this best: {"a":1} comes back as those characters and is not
// parsed.
TEST(StrellAnswers, TextAnswerIsTheBodyWhateverItsType) {
  // The binary row gives its length, 8, because its first byte is zero and a plain literal would
  // end there. The eight are the two control bytes, the space and the five letters.
  const Recorder::Answer cases[] = {
      {200, "text/plain", "hello\n"},
      {200, "application/octet-stream", std::string("\x00\x01 bytes", 8)},
      {200, "application/json", "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The recorder hands out this answer for the next request, so it has to be set before the
    // call.
    f.rec->answer = c;
    auto o = f.client->CodeProjectsAPI->GetProjectFile(Context(), "p").Name("a.py").Execute();
    ASSERT_FALSE(o.err) << c.contentType << ": " << o.err.Text();
    // Checked before the value is read through the optional; an answer without a value would
    // otherwise be undefined behaviour on the next line.
    ASSERT_TRUE(o.answer.has_value()) << c.contentType;
    EXPECT_EQ(*o.answer, c.body) << c.contentType;
  }
  // An empty body decodes to nothing: no answer and no error.
  Fixture f;
  // The status is still a success, so callers that test the error alone would take this for a
  // result. They have to check that an answer is there before using it.
  f.rec->answer = {200, "", ""};
  auto o = f.client->CodeProjectsAPI->GetProjectFile(Context(), "p").Name("a.py").Execute();
  EXPECT_FALSE(o.err);
  EXPECT_FALSE(o.answer.has_value());
}

// Covers how a bad answer reaches the caller: a text for people, the raw body, and a decoded model
// where there is one. The service listing is used because it needs no arguments, so the answer
// alone decides the outcome.
TEST(StrellAnswers, ErrorModels) {
  struct Case {
    const char* name;
    Recorder::Answer answer;
    // The expected message, or nullptr where the row leaves the wording open, as it does for a
    // success status with an unreadable body.
    const char* text;
    bool model;
  };
  // In the first row the message is the status line followed by the decoded details. Each detail
  // is printed in braces as place, message and type, so ["query","service"] becomes [query
  // service]. A 422 that cannot be decoded gets a different message and no model, and the 404 has
  // no model although its body is JSON.
  const Case cases[] = {
      {"422 decoded into the validation error",
       {422, "application/json",
        R"({"detail":[{"loc":["query","service"],"msg":"Field required","type":"missing"},)"
        R"({"loc":["body",0],"msg":"bad","type":"value_error"}]})"},
       "422 Unprocessable Entity  ([{[query service] Field required missing} {[body 0] bad "
       "value_error}])",
       true},
      {"422 that is not JSON", {422, "text/html", "<html>"}, "undefined response type", false},
      {"404 keeps the status line",
       {404, "application/json", R"({"detail":"Not Found"})"},
       "404 Not Found",
       false},
      {"200 that does not decode",
       {200, "application/json", R"({"services":"api"})"},
       nullptr,
       false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.rec->answer = c.answer;
    auto o = f.client->LogsAPI->GetLogServices(Context()).Execute();
    ASSERT_TRUE(o.err) << c.name;
    // The response is handed over together with the error, so a caller can still look at the
    // status and headers.
    ASSERT_NE(o.response, nullptr) << c.name;
    // For an error status there must be no answer value. The row with status 200 is left out of
    // this check, so whether a half-read answer is present there is not fixed by the test.
    if (c.answer.status >= 300) {
      EXPECT_FALSE(o.answer.has_value()) << c.name;
    }
    if (c.text) {
      EXPECT_EQ(o.err.Text(), c.text) << c.name;
    }
    // In contrast to a forgotten argument, each of these errors is of this type, even the 200 that
    // could not be decoded. That is what lets a caller get at the body.
    const auto* g = lib::base::As<GenericOpenAPIError>(o.err);
    ASSERT_NE(g, nullptr) << c.name;
    // The body is kept exactly as received, also when decoding failed, so nothing of the server's
    // explanation is lost.
    EXPECT_EQ(g->Body(), c.answer.body) << c.name;
    // The pointer form of any_cast gives null when the value is empty or of another type, where
    // the reference form would throw. One line thus serves rows with and without a model.
    const auto* model = std::any_cast<HTTPValidationError>(&g->Model());
    EXPECT_EQ(model != nullptr, c.model) << c.name;
    if (model) {
      // Both details are indexed below, so a wrong count has to stop the test first.
      ASSERT_EQ(model->GetDetail().size(), 2u);
      EXPECT_EQ(model->GetDetail()[0].GetMsg(), "Field required");
      const auto& loc = model->GetDetail()[1].GetLoc();
      ASSERT_EQ(loc.size(), 2u);
      // A place in the body can be a text or a number, held in a union with one optional per type.
      // The 0 must land in Int32 and be present: presence is tested apart from the value, since
      // zero could otherwise pass for nothing.
      ASSERT_TRUE(loc[1].Int32.has_value());
      EXPECT_EQ(*loc[1].Int32, 0);
      ASSERT_TRUE(loc[0].String.has_value());
      EXPECT_EQ(*loc[0].String, "body");
    }
  }
}

// One fixture serves several calls here, and the recorded answer is replaced before each of them.
// The calls differ in what they read: a record, a map and a download.
TEST(StrellAnswers, EmptyAndMapAnswers) {
  Fixture f;
  // The content type promises JSON but the body is empty. This counts as no answer and not as a
  // decoding error, the same as for the text operation.
  f.rec->answer = {200, "application/json", ""};
  auto none = f.client->CodeProjectsAPI->GetProject(Context(), "p").Execute();
  EXPECT_FALSE(none.err);
  EXPECT_FALSE(none.answer.has_value());

  // The answer is read as a map and not as a fixed record, so the caller looks the message up by
  // its key.
  f.rec->answer = {200, "application/json", R"({"message":"deleted"})"};
  auto deleted = f.client->CodeProjectsAPI->DeleteProject(Context(), "p").Execute();
  ASSERT_FALSE(deleted.err) << deleted.err.Text();
  ASSERT_TRUE(deleted.answer.has_value());
  EXPECT_EQ(deleted.answer->at("message"), "deleted");

  // The value is a number, which this operation cannot read into its answer. The call fails
  // despite the status 200, and the body stays available through the error.
  f.rec->answer = {200, "application/json", R"({"count":3})"};
  auto wrong = f.client->ChangesetsAPI->DeleteChangeset(Context(), "p", "c").Execute();
  EXPECT_TRUE(wrong.err);
  ASSERT_NE(lib::base::As<GenericOpenAPIError>(wrong.err), nullptr);
  EXPECT_EQ(lib::base::As<GenericOpenAPIError>(wrong.err)->Body(), R"({"count":3})");

  // A download has no answer value: any success status is success.
  f.rec->answer = {200, "application/zip", "PK\x03\x04"};
  // The call is made with an empty request record, because the setter itself is needed. The result
  // is checked through the response, not through an answer value.
  auto dl = f.client->ChangesetsAPI->DownloadChangesetVersion(Context(), "p", "c")
                .DownloadChangesetVersionRequest(DownloadChangesetVersionRequest())
                .Execute();
  ASSERT_FALSE(dl.err) << dl.err.Text();
  // The archive is read from the response after the call has returned, so the client must leave
  // the body readable. A caller that wants the bytes has to fetch them this way.
  EXPECT_EQ(*dl.response->body->ReadAll(), "PK\x03\x04");
}

}  // namespace
}  // namespace strell
