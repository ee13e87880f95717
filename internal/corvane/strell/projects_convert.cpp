// Conversions of project, script, changeset, validation and key records.

#include "internal/corvane/strell/projects_convert.h"

#include "internal/corvane/errors.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/sha256.h"
#include "lib/base/text.h"

namespace corvane {

std::shared_ptr<StrellClient::generatedAPI> StrellClient::newGeneratedAPI() {
  // Makes only the holder; its client is created by the first call of api().
  return std::make_shared<generatedAPI>();
}

StrellClient::generatedAPI& StrellClient::api() const {
  // The client is built on first use, and call_once makes concurrent first callers wait for that
  // one construction. If it throws, the flag stays unset and the next call tries again. The method
  // can be const because it changes what generated_ points to, not the pointer itself.
  std::call_once(generated_->once, [this] { generated_->client = strell::NewAPIClient(config_); });
  return *generated_;
}

std::shared_ptr<strell::APIClient> strellAPI(const StrellClient& client) {
  // Hands out a shared pointer by value, so a caller that keeps it in a local variable holds the
  // client alive for the whole request.
  return client.api().client;
}

// ---- projects

// Takes the project's texts out of the record it is given: the projects of
// a list are converted without copying each.
Project convertProject(strell::ProjectInfoResponse&& p) {
  Project out;
  out.ID = std::move(p.Id);
  out.Name = std::move(p.Name);
  out.GitURL = textOf(std::move(p.GitUrl));
  out.GitBranch = textOf(std::move(p.GitBranch));
  // Without git information the provider stays empty.
  if (const strell::GitInfo* g = p.GitInfo.Get()) out.GitProvider = g->Provider.String();
  out.GitHash = textOf(std::move(p.GitHash));
  out.KeyID = textOf(std::move(p.KeyId));
  out.CreatedAt = utcText(p.CreatedAt);
  out.UpdatedAt = utcText(p.UpdatedAt);
  out.UserID = std::move(p.UserId);
  out.RunnerName = textOf(std::move(p.RunnerName));
  out.CompileCommand = textOf(std::move(p.CompileCommand));
  out.TestCommand = textOf(std::move(p.UnitTestCommand));
  out.BenchmarkCommand = textOf(std::move(p.PerfCommand));
  out.ImportedStatus = textOf(p.ImportedStatus);
  // The key details count only if they describe the key this project uses. The comparison needs
  // out.KeyID, set above, because p.KeyId has already been moved from. With KeyID "k1", details
  // for "k1" that are not the user's own give true, and details for "k2" give false.
  if (const strell::KeyInfo* k = p.KeyInfo.Get()) {
    out.KeyOwnedByAnother = k->Id == out.KeyID && !k->IsOwner;
  }
  return out;
}

PaginatedProjects convertProjectList(strell::PaginatedProjectInfoResponse l) {
  // The page is moved so that its records can be handed to convertProject, which takes an rvalue
  // and empties it.
  return convertPage<PaginatedProjects>(std::move(l), convertProject);
}

// ---- validation scripts

ValidationScript convertValidationScript(const strell::ValidationScriptResponse& s) {
  ValidationScript out;
  out.ID = s.Id;
  out.ProjectID = s.ProjectId;
  out.Kind = s.Kind.String();
  out.Name = s.Name;
  out.Description = textOf(s.Description);
  out.IsDefault = s.IsDefault;
  out.SourceScriptID = textOf(s.SourceScriptId);
  out.ProducesMetrics = s.ProducesMetrics;
  out.CreatedBy = textOf(s.CreatedBy);
  out.CreatedAt = serviceSeconds(s.CreatedAt);
  out.UpdatedAt = serviceSeconds(s.UpdatedAt);
  // A script without a command list converts to one with no commands.
  if (s.Commands) {
    for (const auto& c : *s.Commands) {
      ValidationScriptCommand cmd;
      cmd.ID = c.Id;
      cmd.Order = c.Order;
      cmd.Command = c.Command;
      cmd.Category = textOf(c.Category);
      cmd.MeasureRuntime = c.MeasureRuntime;
      cmd.MeasureCPU = c.MeasureCpu;
      cmd.MeasureMemory = c.MeasureMemory;
      out.Commands.push_back(std::move(cmd));
    }
  }
  return out;
}

std::vector<strell::ValidationScriptCommandRequest> validationCommandRequests(
    const std::vector<ValidationScriptCommand>& cmds) {
  std::vector<strell::ValidationScriptCommandRequest> out;
  out.reserve(cmds.size());
  for (size_t i = 0; i < cmds.size(); ++i) {
    const ValidationScriptCommand& c = cmds[i];
    strell::ValidationScriptCommandRequest r;
    // Order 0 counts as not given and is replaced by the position counted from 1: three commands
    // with order 0 are sent as 1, 2 and 3. A nonzero order is sent unchanged.
    r.Order = c.Order != 0 ? c.Order : static_cast<int32_t>(i + 1);
    r.Command = c.Command;
    // A command without a category is sent as a setup command.
    r.Category = strell::ValidationCommandCategory(c.Category.empty() ? "setup" : c.Category);
    // The measuring flags are optional in the command but plain values in the request, so an unset
    // flag is sent as false.
    r.MeasureRuntime = c.MeasureRuntime.value_or(false);
    r.MeasureCpu = c.MeasureCPU.value_or(false);
    r.MeasureMemory = c.MeasureMemory.value_or(false);
    out.push_back(std::move(r));
  }
  return out;
}

// ---- changesets

std::string ownHead(const runtime::NullableString& head, std::string_view base) {
  // A head equal to the base means the changeset has no version of its own yet, which is reported
  // as an empty text. With base "a1", head "a1" gives "" and head "b2" gives "b2"; a missing head
  // gives "" too.
  std::string h = textOf(head);
  return h == base ? std::string() : h;
}

Changeset convertChangeset(const strell::ChangesetResponse& c) {
  Changeset out;
  out.ID = c.Id;
  out.Name = c.Name;
  out.Description = textOf(c.Description);
  out.ProjectID = c.ProjectId;
  out.Status = c.Status.String();
  // The type may be missing, in which case out.Type keeps its default.
  if (c.Type) out.Type = c.Type->String();
  out.PublishedToBranchName = textOf(c.PublishedToBranchName);
  out.PublishedBranchExists = c.PublishedBranchExists.value_or(false);
  out.PublishedVersionSha = textOf(c.PublishedVersionSha);
  out.BaseVersionSha = textOf(c.BaseVersionSha);
  // out.BaseVersionSha has to be filled before this line, since ownHead compares the head with it.
  out.LatestVersionSha = ownHead(c.HeadCommitSha, out.BaseVersionSha);
  out.PRUrl = textOf(c.PrUrl);
  out.DiscoveryRunID = textOf(c.DiscoveryRunId);
  out.DiscoveryVersionID = textOf(c.DiscoveryVersionId);
  out.PRStatus = textOf(c.PrStatus);
  out.PRBaseBranchName = textOf(c.PrBaseBranchName);
  out.CreatedAt = utcText(c.CreatedAt);
  out.UpdatedAt = utcText(c.UpdatedAt);
  out.CreatedBy = c.CreatedBy;
  out.NumberOfCommitsAhead = c.NumberOfCommitsAhead.value_or(0);
  out.NumberOfCommitsBehind = c.NumberOfCommitsBehind.value_or(0);
  return out;
}

PaginatedChangesets convertChangesetList(const strell::PaginatedChangesetResponse& l) {
  return convertPage<PaginatedChangesets>(l, convertChangeset);
}

ChangesetVersionsResponse convertChangesetVersions(const strell::ChangesetVersionsResponse& v) {
  ChangesetVersionsResponse out;
  // A missing list is treated like an empty one.
  if (!v.Versions) return out;
  for (const auto& s : *v.Versions) {
    ChangesetVersion cv;
    cv.Sha = s.Sha;
    cv.Message = s.Message;
    cv.Author = s.Author;
    cv.UpdatedAt = utcText(s.UpdatedAt);
    // An absent marker reads as false, so the result does not tell "not so" from "not reported".
    cv.IsOriginal = s.IsOriginal.value_or(false);
    cv.IsLastPublished = s.IsLastPublished.value_or(false);
    cv.IsLastMerged = s.IsLastMerged.value_or(false);
    out.Versions.push_back(std::move(cv));
  }
  return out;
}

ChangesetResponse convertCreatedChangeset(const strell::ChangesetResponse& c) {
  ChangesetResponse out;
  out.ID = c.Id;
  out.Name = c.Name;
  out.Description = textOf(c.Description);
  out.ProjectID = c.ProjectId;
  out.BaseVersionSha = textOf(c.BaseVersionSha);
  // Uses the same rule as convertChangeset, so a freshly created changeset whose head is still its
  // base shows no latest version.
  out.LatestVersionSha = ownHead(c.HeadCommitSha, out.BaseVersionSha);
  out.PRBaseBranchName = textOf(c.PrBaseBranchName);
  out.PRUrl = textOf(c.PrUrl);
  out.Status = c.Status.String();
  out.CreatedAt = serviceSeconds(c.CreatedAt);
  out.UpdatedAt = serviceSeconds(c.UpdatedAt);
  out.DiscoveryRunID = textOf(c.DiscoveryRunId);
  out.DiscoveryVersionID = textOf(c.DiscoveryVersionId);
  return out;
}

CommandIteration convertCommandIteration(const strell::CommandIterationResponse& it) {
  CommandIteration out;
  out.Index = it.Index;
  out.ExitCode = valueOf<int64_t>(it.ExitCode);
  out.StartedAt = utcNanoText(it.StartedAt);
  out.FinishedAt = utcNanoText(it.FinishedAt);
  const lib::base::Time* start = it.StartedAt.Get();
  const lib::base::Time* finish = it.FinishedAt.Get();
  // The runtime is computed only when both ends are known; an iteration that has not finished
  // keeps the default.
  if (start && finish) {
    lib::base::Duration d = finish->Sub(*start);
    // Whole seconds and the remainder are converted separately and then added: 2.5 s splits into 2
    // and 500000000 ns, giving 2 + 0.5. The cast truncates toward zero, so both parts have the
    // same sign and a negative span also adds up correctly.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    out.Runtime = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  }
  out.LogID = textOf(it.LogId);
  out.ObservationID = textOf(it.ObservationId);
  return out;
}

// ---- guarded writes

strell::FileOperation fileOperationFor(const FileOperation& op) {
  strell::FileOperation out;
  out.Path = op.Path;
  out.Operation = strell::ChangesetFileOperationEnum(op.Operation);
  // Content that is valid UTF-8 goes out as plain text with the encoding left unset. Other bytes,
  // such as a lone 0xFF, cannot stand in a text field and are sent as base64, with the encoding
  // set to say so. A delete skips the check and passes its content along as it is.
  if (op.Operation == "delete" || lib::base::ValidUTF8(op.Content)) {
    out.Content = op.Content;
  } else {
    out.Content = lib::base::Base64Encode(op.Content);
    out.Encoding = strell::FileContentEncodingEnum("base64");
  }
  return out;
}

lib::base::Error writeRefusal(const lib::base::Error& err, const std::string& changesetID,
                              const std::string& expectedHead) {
  // Turns a failed write into a specific error when the service's answer explains it. An empty
  // Error means err was not recognised as one of the two refusals below, not that the write
  // succeeded.
  int status = APIStatusCode(err);
  // Only these two statuses are examined further; for others the body is not parsed at all.
  if (status != 400 && status != 409) return {};
  std::optional<openAPIError> oe = findOpenAPIError(err);
  if (!oe) return {};
  lib::base::Result<strellErrorBody> body = parseStrellErrorBody(oe->body);
  if (!body) return {};
  const strellErrorBody::Sideloads& side = body->content.stderr_.sideloads;
  // The expected head named by the service takes precedence, and the caller's value fills in when
  // it is absent. With expectedHead "a1", no expected head in the answer and a current head "b2",
  // the error carries "a1" and "b2".
  if (body->error_code == "head-moved") {
    return NewStaleWriteError(StaleWriteError{
        changesetID, side.expected_head_sha.empty() ? expectedHead : side.expected_head_sha,
        side.head_sha});
  }
  // Without paths there would be nothing to name in the error, so such an answer falls through to
  // the empty result.
  if (body->error_code == "path-missing" && !side.paths.empty()) {
    return NewMissingPathError(MissingPathError{changesetID, side.paths});
  }
  return {};
}

// ---- publishing

std::string providerOrGitHub(const std::string& provider) {
  // Only an empty provider is replaced; any other text passes through unchecked.
  return provider.empty() ? std::string("github") : provider;
}

GitProviderPushResult convertPushResult(const strell::GitProviderPushResponse& r) {
  GitProviderPushResult out;
  out.Status = r.Status.String();
  out.Branch = r.Branch;
  out.MergeConflict = r.MergeConflict.value_or(false);
  // Without a file list the result keeps an empty one, even if MergeConflict is true.
  if (r.MergeConflictFiles) out.MergeConflictFiles = *r.MergeConflictFiles;
  out.ConflictResolutionPrUrl = textOf(r.ConflictResolutionPrUrl);
  out.Message = textOf(r.Message);
  return out;
}

// ---- validations

ChangesetValidationResult convertChangesetValidation(const strell::ChangesetValidationResponse* v) {
  ChangesetValidationResult out;
  // A null validation yields a default result, so callers have to look at the fields, such as the
  // ID, to see whether there was one.
  if (!v) return out;
  out.ID = v->Id;
  out.ProcessID = textOf(v->ProcessId);
  out.ChangesetID = v->ChangesetId;
  out.VersionSha = v->VersionSha;
  out.Status = textOf(v->Status);
  out.CustomWorkerName = textOf(v->CustomWorkerName);
  out.CreatedAt = serviceSeconds(v->CreatedAt);
  out.UpdatedAt = serviceSeconds(v->UpdatedAt);
  out.EvaluationMode = textOf(v->EvaluationMode);
  out.EvaluationRepetitions = valueOf<int64_t>(v->EvaluationRepetitions);
  out.MaxRepetitions = valueOf<int64_t>(v->MaxRepetitions);
  out.StabilityTargetPct = valueOf<double>(v->StabilityTargetPct);
  if (v->Commands) {
    for (const auto& c : *v->Commands) {
      ChangesetValidationCommandResult cmd;
      cmd.ID = c.Id;
      cmd.Order = c.Order;
      cmd.Command = c.Command;
      cmd.LogID = textOf(c.LogId);
      cmd.ExitCode = valueOf<int64_t>(c.ExitCode);
      // The runtime of the command is taken from the service as reported, whereas
      // convertCommandIteration works out that of each iteration from its start and finish times.
      cmd.Runtime = valueOf<double>(c.Runtime);
      cmd.CPU = valueOf<double>(c.Cpu);
      cmd.Memory = valueOf<double>(c.Memory);
      cmd.Status = textOf(c.Status);
      cmd.CompletedAt = serviceSeconds(c.CompletedAt);
      cmd.Category = textOf(c.Category);
      cmd.IterationsTaken = valueOf<int64_t>(c.IterationsTaken);
      cmd.Converged = valueOf<bool>(c.Converged);
      // A command without iterations is still added to the result, with an empty iteration list.
      if (c.Iterations) {
        for (const auto& it : *c.Iterations) cmd.Iterations.push_back(convertCommandIteration(it));
      }
      out.Commands.push_back(std::move(cmd));
    }
  }
  return out;
}

// ---- keys

strell::AddGitAuthKey keyRequestFor(const CreateKeyRequest& req) {
  // Type and the parameter member that is filled must belong together, so each branch sets both
  // and leaves the other members alone. A new provider needs its own branch, or it is sent as a
  // GitHub token.
  strell::AddGitAuthKey out;
  out.Name = req.Name;
  out.Default = false;
  // The provider is compared exactly, case included. Organization is read only in this branch and
  // Email only in the Bitbucket one; for other providers they are ignored.
  if (req.Provider == "azure") {
    strell::AzureDevOpsPATAuthParams p;
    p.Organization = req.Organization;
    p.Token = req.Token;
    out.Type = strell::GitAuthTypeEnum(strell::GITAUTHTYPEENUM_AZURE_DEVOPS_PAT);
    out.Params.AzureDevOpsPATAuthParams = std::move(p);
  } else if (req.Provider == "gitlab") {
    strell::GitLabPATAuthParams p;
    p.Token = req.Token;
    out.Type = strell::GitAuthTypeEnum(strell::GITAUTHTYPEENUM_GITLAB_PAT);
    out.Params.GitLabPATAuthParams = std::move(p);
  } else if (req.Provider == "bitbucket") {
    strell::BitbucketApiTokenAuthParams p;
    p.Email = req.Email;
    p.Token = req.Token;
    out.Type = strell::GitAuthTypeEnum(strell::GITAUTHTYPEENUM_BITBUCKET_API_TOKEN);
    out.Params.BitbucketApiTokenAuthParams = std::move(p);
  } else {
    // "github" and every other text.
    strell::GitHubPATAuthParams p;
    p.Token = req.Token;
    out.Type = strell::GitAuthTypeEnum(strell::GITAUTHTYPEENUM_GITHUB_PAT);
    out.Params.GitHubPATAuthParams = std::move(p);
  }
  return out;
}

namespace {

// A template, so that a single key and the entries of a key list can both be converted here
// whatever their record types, as long as K has an optional Id, a Name, a Type and a CreatedAt. A
// missing ID becomes an empty text.
template <class K>
Key keyFrom(const K& k) {
  Key out;
  out.ID = k.Id.value_or("");
  out.Name = k.Name;
  out.Provider = k.Type.String();
  out.CreatedAt = utcText(k.CreatedAt);
  return out;
}

}  // namespace

Key convertKey(const strell::GitAuthKeysModel& k) {
  // UserID is not filled here; only convertKeyList sets it.
  return keyFrom(k);
}

std::vector<Key> convertKeyList(const strell::PaginatedGitKeysResponse& l) {
  std::vector<Key> out;
  if (!l.Docs) return out;
  for (const auto& k : *l.Docs) {
    Key key = keyFrom(k);
    // Added separately because keyFrom covers only the fields it needs from both kinds of record.
    key.UserID = k.UserId;
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace corvane
