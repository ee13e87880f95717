// Project resolution, the project operations and the stored git keys of
// StrellClient.

#include "clients/strell/api_code_projects.h"
#include "clients/strell/api_utilities.h"
#include "clients/strell/api_utils.h"
#include "internal/cliio/output.h"
#include "internal/corvane/strell/projects_convert.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/base/uuid.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

namespace {

// Together with the page size, this limits a name search to 20 * 100 = 2000 projects, the product
// that the error at the end of searchProjects prints.
constexpr int kSearchPages = 20;
constexpr int kSearchPageSize = 100;

}  // namespace

// ---- resolution

Result<projectMatches> searchProjects(const Context& ctx, Strell& s, std::string_view ref,
                                      const std::string& userID) {
  // Exact and partial matches are collected apart so that resolveProject can prefer the exact
  // ones. The listing is read to its end even after an exact hit, since a later page may hold a
  // second project of the same name.
  projectMatches found;
  const std::string lowerRef = lib::base::ToLower(ref);
  for (int page = 1; page <= kSearchPages; ++page) {
    ListProjectsParams p;
    p.Page = page;
    p.PerPage = kSearchPageSize;
    p.Search = std::string(ref);
    // Limits the search to projects of the given user, so a project of somebody else can only be
    // reached by its ID.
    p.UserIDs = {userID};
    Result<PaginatedProjects> got = s.ListProjects(ctx, p);
    if (!got) return Errorf("resolving project %q: %w", ref, got.error());
    for (Project& project : got->Docs) {
      // The service's hits are sorted again here, ignoring case: for "api", a project "API" is
      // exact and "api-server" is partial. A hit whose name does not contain the reference is
      // dropped.
      if (lib::base::EqualFold(project.Name, ref)) {
        found.exact.push_back(std::move(project));
      } else if (lib::base::Contains(lib::base::ToLower(project.Name), lowerRef)) {
        found.partial.push_back(std::move(project));
      }
    }
    // An empty page ends the search even when the answer claims a next one. This is the only
    // successful way out: if page 20 still has a successor, the loop runs out and the search
    // fails, because an incomplete result could hide a duplicate or a better match.
    if (!got->HasNextPage || got->Docs.empty()) return found;
  }
  return Errorf("%q matches more than %d projects - narrow the name, or pass the project ID", ref,
                kSearchPages * kSearchPageSize);
}

Result<resolvedProject> resolveProject(const Context& ctx, Strell& s, std::string_view rawRef) {
  // Trimming comes first, so a reference of blanks alone is refused as empty and does not become a
  // search without a filter.
  const std::string ref = lib::base::TrimSpace(rawRef);
  if (ref.empty()) return Errorf("no project given");
  // Anything that parses as a UUID is taken as an ID without a request. Whether the project exists
  // is not checked here, and r.project.Name stays empty.
  if (Result<lib::base::UUID> id = lib::base::UUID::Parse(ref)) {
    resolvedProject r;
    r.project.ID = id->String();
    // An ID counts as an exact match. This lets ResolveProjectIDForWrite accept it and keeps
    // ResolveProjectID from announcing a project whose name was not looked up.
    r.exact = true;
    return r;
  }
  Result<std::string> user = s.GetCurrentUserID(ctx);
  if (!user) {
    return Errorf(
        "cannot tell whose projects to search, so %q cannot be resolved by name: %w (pass the "
        "project ID instead)",
        ref, user.error());
  }
  projectMatches found = TRY(searchProjects(ctx, s, ref, *user));
  // Any exact match shuts out the partial ones. With "API" and "api-server" found for "api", only
  // "API" is a candidate; with "api-server" and "api-docs" both are, and the reference is
  // ambiguous.
  const bool exact = !found.exact.empty();
  std::vector<Project>& candidates = exact ? found.exact : found.partial;
  if (candidates.empty()) {
    return Errorf(
        "no project of yours matching %q - see `corvane project list`, or pass the ID for a "
        "project you do not own",
        ref);
  }
  // Two projects may share one name, so this also applies to exact matches. The IDs are listed
  // beside the names because they may be all that tells the candidates apart.
  if (candidates.size() > 1) {
    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const Project& p : candidates)
      names.push_back(lib::base::Sprintf("%s (%s)", p.Name, p.ID));
    return Errorf("project name %q is ambiguous, candidates: %s", ref,
                  lib::base::Join(names, ", "));
  }
  return resolvedProject{std::move(candidates.front()), exact};
}

// Accepts a single partial match, but prints which project was chosen so that the user can notice
// a wrong guess. If only "api-server" contains "serv", then "serv" resolves to it here, while
// ResolveProjectIDForWrite refuses it.
Result<std::string> StrellClient::ResolveProjectID(const Context& ctx, std::string_view ref) {
  resolvedProject r = TRY(resolveProject(ctx, *this, ref));
  if (!r.exact) cliio::Progressf("Using project %q (%s) for %q", r.project.Name, r.project.ID, ref);
  return r.project.ID;
}

Result<std::string> StrellClient::ResolveProjectIDForWrite(const Context& ctx,
                                                           std::string_view ref) {
  resolvedProject r = TRY(resolveProject(ctx, *this, ref));
  // A partial match is refused even when it is the only one, since the caller is about to change
  // the project.
  if (!r.exact) {
    return Errorf(
        "%q is part of the name of project %q (%s), and this command changes the project it is "
        "given; pass the full name or the ID",
        ref, r.project.Name, r.project.ID);
  }
  return r.project.ID;
}

// ---- project operations

Result<PaginatedProjects> StrellClient::ListProjects(const Context& ctx,
                                                     const ListProjectsParams& p) {
  auto api = strellAPI(*this);
  strell::ApiGetProjectsRequest req = api->CodeProjectsAPI->GetProjects(ctx);
  // Unset filters are left out of the request: a page or page size of zero or less and an empty
  // search or user list are not sent.
  if (p.Page > 0) req.page = p.Page;
  if (p.PerPage > 0) req.perPage = p.PerPage;
  if (!p.Search.empty()) req.search = p.Search;
  if (!p.UserIDs.empty()) req.userIds = p.UserIDs;
  auto out = req.Execute();
  if (out.err) return out.err;
  return convertOrEmpty<PaginatedProjects>(std::move(out.answer), convertProjectList);
}

Result<Project> StrellClient::GetProject(const Context& ctx, const std::string& projectID) {
  auto api = strellAPI(*this);
  auto out = api->CodeProjectsAPI->GetProject(ctx, projectID).PopulateKey(true).Execute();
  if (out.err) return out.err;
  return convertOrEmpty<Project>(std::move(out.answer), convertProject);
}

Status StrellClient::DeleteProject(const Context& ctx, const std::string& projectID) {
  auto api = strellAPI(*this);
  return failureIgnoringAnswer(api->CodeProjectsAPI->DeleteProject(ctx, projectID).Execute());
}

Result<Project> StrellClient::ImportProject(const Context& ctx, const ImportProjectRequest& r) {
  strell::ProjectInfoRequest body = strell::NewProjectInfoRequest(r.Name);
  // Empty texts are left out of the body, while the flags below are sent in any case, false
  // included.
  if (!r.GitURL.empty()) body.SetGitUrl(r.GitURL);
  if (!r.GitBranch.empty()) body.SetGitBranch(r.GitBranch);
  if (!r.KeyID.empty()) body.SetKeyId(r.KeyID);
  if (r.Description && !r.Description->empty()) body.SetDescription(*r.Description);
  body.SetIsAutoSyncEnabled(r.IsAutoSyncEnabled);
  body.SetAgentValidateCompilation(r.AgentValidateCompilation);
  body.SetAgentValidateUnitTest(r.AgentValidateUnitTest);
  body.SetAgentValidateBenchmark(r.AgentValidateBenchmark);
  body.SetAutoPublish(r.AutoPublish);
  auto api = strellAPI(*this);
  auto out = api->CodeProjectsAPI->CreateProject(ctx).ProjectInfoRequest(std::move(body)).Execute();
  if (out.err) return out.err;
  return convertOrEmpty<Project>(std::move(out.answer), convertProject);
}

namespace {

// The body must carry only the fields that are to change. The error comes back without added
// context, so that each caller can wrap it with its own message.
Status patchProject(const StrellClient& c, const Context& ctx, const std::string& projectID,
                    strell::ProjectPatchRequest body) {
  auto api = strellAPI(c);
  return failureIgnoringAnswer(api->CodeProjectsAPI->UpdateProject(ctx, projectID)
                                   .ProjectPatchRequest(std::move(body))
                                   .Execute());
}

}  // namespace

Status StrellClient::UpdateProjectCommands(const Context& ctx, const std::string& projectID,
                                           const ValidationCommands& cmds) {
  // An empty command means "leave as it is", so with all three empty there is nothing to send and
  // the call succeeds without a request. It follows that this method cannot clear a command.
  if (cmds.CompileCommand.empty() && cmds.TestCommand.empty() && cmds.BenchmarkCommand.empty()) {
    return lib::base::Ok();
  }
  strell::ProjectPatchRequest body;
  if (!cmds.CompileCommand.empty()) body.SetCompileCommand(cmds.CompileCommand);
  if (!cmds.TestCommand.empty()) body.SetUnitTestCommand(cmds.TestCommand);
  if (!cmds.BenchmarkCommand.empty()) body.SetPerfCommand(cmds.BenchmarkCommand);
  if (lib::base::Error err = patchProject(*this, ctx, projectID, std::move(body)).error()) {
    return Errorf("failed to update project commands: %w", err);
  }
  return lib::base::Ok();
}

Status StrellClient::SetProjectRunner(const Context& ctx, const std::string& projectID,
                                      const std::string& runnerName) {
  strell::ProjectPatchRequest body;
  // Set even when the name is empty, unlike the commands in UpdateProjectCommands, where an empty
  // text is skipped.
  body.SetRunnerName(runnerName);
  if (lib::base::Error err = patchProject(*this, ctx, projectID, std::move(body)).error()) {
    return Errorf("failed to set project runner: %w", err);
  }
  return lib::base::Ok();
}

Result<Project> StrellClient::SwitchProjectBranch(const Context& ctx, const std::string& projectID,
                                                  const std::string& branch,
                                                  const std::string& baseSha) {
  strell::ResetProjectInfoRequest body;
  body.BranchName = branch;
  body.ResetCorvaneGitBase = true;
  // Without a base SHA the field stays unset, while the reset flag above goes out with each
  // switch.
  if (!baseSha.empty()) body.SetBaseSha(baseSha);
  auto api = strellAPI(*this);
  auto out = api->CodeProjectsAPI->ChangeProjectBranch(ctx, projectID)
                 .ResetProjectInfoRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to switch project branch: %w", out.err);
  return convertOrEmpty<Project>(std::move(out.answer), convertProject);
}

Result<Project> StrellClient::PullProject(const Context& ctx, const std::string& projectID,
                                          bool force) {
  // The sync request has to name a branch, and the caller does not supply one, so it is read from
  // the stored project first. If that read fails or the branch is empty, no sync is requested.
  Project before = TRY(GetProject(ctx, projectID));
  if (before.GitBranch.empty()) {
    return Errorf("project has no tracked branch to pull; set one with 'project branch'");
  }
  strell::ProjectUpdateRequest body;
  body.SetBranch(before.GitBranch);
  body.Force = force;
  auto api = strellAPI(*this);
  auto out = api->CodeProjectsAPI->SyncProject(ctx, projectID)
                 .ProjectUpdateRequest(std::move(body))
                 .Execute();
  if (lib::base::Error err = failureIgnoringAnswer(out).error()) {
    return Errorf("failed to pull project: %w", err);
  }
  // Reads the project again, because the record fetched above predates the sync. If this second
  // read fails, the caller gets an error although the sync request itself succeeded.
  return GetProject(ctx, projectID);
}

Result<ProjectComparison> StrellClient::CompareProject(const Context& ctx,
                                                       const std::string& projectID) {
  auto api = strellAPI(*this);
  auto out = api->CodeProjectsAPI->CompareProjectCommits(ctx, projectID).Execute();
  if (out.err) return Errorf("failed to compare project: %w", out.err);
  // An answer without a body is not an error: the comparison then keeps its default values.
  ProjectComparison c;
  if (out.answer) {
    c.CommitsBehind = out.answer->CommitsBehind;
    c.HeadCommitSha = out.answer->GetHeadCommitSha();
  }
  return c;
}

Result<std::vector<std::string>> StrellClient::ListRemoteBranches(const Context& ctx,
                                                                  const std::string& gitURL,
                                                                  const std::string& keyID) {
  strell::GitInfoRequest body;
  body.GitUrl = gitURL;
  if (!keyID.empty()) body.SetKeyId(keyID);
  auto api = strellAPI(*this);
  auto out = api->UtilitiesAPI->GetGitBranches(ctx).GitInfoRequest(std::move(body)).Execute();
  if (out.err) return out.err;
  std::vector<std::string> names;
  // A missing branch list gives the same result as an empty one, a successful empty vector.
  if (out.answer && out.answer->Branches) {
    for (const auto& b : *out.answer->Branches) names.push_back(b.Name);
  }
  return names;
}

// ---- git keys

Result<std::vector<Key>> StrellClient::ListKeys(const Context& ctx) {
  auto api = strellAPI(*this);
  // Asks for everything as one very large page; no loop follows further pages, unlike in
  // searchProjects.
  auto out = api->UtilsAPI->GetKeys(ctx).Page(1).PerPage(999999).Execute();
  if (out.err) return Errorf("failed to fetch keys: %w", out.err);
  return convertOrEmpty<std::vector<Key>>(out.answer, convertKeyList);
}

Result<Key> StrellClient::CreateKey(const Context& ctx, const CreateKeyRequest& req) {
  auto api = strellAPI(*this);
  // keyRequestFor picks the credential type and its parameters from the provider text.
  auto out = api->UtilsAPI->CreateKey(ctx).AddGitAuthKey(keyRequestFor(req)).Execute();
  if (out.err) return Errorf("failed to create key: %w", out.err);
  return convertOrEmpty<Key>(out.answer, convertKey);
}

Status StrellClient::DeleteKey(const Context& ctx, const std::string& keyID) {
  auto api = strellAPI(*this);
  if (lib::base::Error err =
          failureIgnoringAnswer(api->UtilsAPI->DeleteKey(ctx, keyID).Execute()).error()) {
    return Errorf("failed to delete key: %w", err);
  }
  return lib::base::Ok();
}

}  // namespace corvane
