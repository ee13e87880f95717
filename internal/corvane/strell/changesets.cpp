// Changesets, their versions, files and diffs, the guarded version write
// and publishing, on StrellClient.

#include "clients/strell/api_changesets.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/strell/projects_convert.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/net/http.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

// ---- reading

Result<PaginatedChangesets> StrellClient::ListProjectChangesets(const Context& ctx,
                                                                const std::string& projectID,
                                                                const ListChangesetsParams& p) {
  auto api = strellAPI(*this);
  strell::ApiGetChangesetsRequest req = api->ChangesetsAPI->GetChangesets(ctx, projectID);
  // Zero or negative paging values are left off the request, so Page 2 with PerPage 0 sends only
  // the page and leaves the size to the service.
  if (p.Page > 0) req.page = p.Page;
  if (p.PerPage > 0) req.perPage = p.PerPage;
  auto out = req.Execute();
  if (out.err) return out.err;
  // A call can succeed and still carry no decoded answer; convertOrEmpty deals with that case here
  // and in the other reads that use it.
  return convertOrEmpty<PaginatedChangesets>(out.answer, convertChangesetList);
}

// Errors pass through without added text. GetChangesetDiff, CreatePullRequest and
// AwaitChangesetPublished all read through this method, so a change to its result or errors
// reaches them too.
Result<Changeset> StrellClient::GetChangeset(const Context& ctx, const std::string& projectID,
                                             const std::string& changesetID) {
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->GetChangeset(ctx, projectID, changesetID).Execute();
  if (out.err) return out.err;
  return convertOrEmpty<Changeset>(out.answer, convertChangeset);
}

// The order of the versions matters: GetChangesetDiff takes the first entry as the newest, so the
// conversion must not reorder them.
Result<ChangesetVersionsResponse> StrellClient::GetChangesetVersions(
    const Context& ctx, const std::string& projectID, const std::string& changesetID) {
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->GetChangesetVersions(ctx, projectID, changesetID).Execute();
  if (out.err) return out.err;
  return convertOrEmpty<ChangesetVersionsResponse>(out.answer, convertChangesetVersions);
}

// Collects the streamed archive in memory, so the whole of it has to fit there;
// DownloadChangesetVersionTo is the choice for large ones.
Result<std::string> StrellClient::DownloadChangesetVersion(const Context& ctx,
                                                           const std::string& projectID,
                                                           const std::string& changesetID,
                                                           const std::string& versionSha) {
  std::string bytes;
  // TRY returns early on failure, which drops the pieces gathered so far: the caller gets a
  // complete archive or an error, not a part. The byte count is not needed, as the string knows
  // its size.
  TRY(DownloadChangesetVersionTo(ctx, projectID, changesetID, versionSha,
                                 [&](std::string_view piece) {
                                   bytes.append(piece);
                                   return lib::base::Ok();
                                 }));
  return bytes;
}

// Streams the archive into `write` and returns the number of bytes written. Pieces may already
// have been handed over when an error comes back, so a caller writing to a file must treat its
// content as incomplete then.
Result<uint64_t> StrellClient::DownloadChangesetVersionTo(
    const Context& ctx, const std::string& projectID, const std::string& changesetID,
    const std::string& versionSha, const std::function<Status(std::string_view)>& write) {
  strell::DownloadChangesetVersionRequest body;
  // An empty versionSha leaves the member out of the request rather than sending an empty text,
  // and the service decides which version that means.
  if (!versionSha.empty()) body.SetVersionSha(versionSha);
  auto api = strellAPI(*this);
  // The archive goes to `write` as it arrives; an error answer is read as
  // any other.
  auto sink = std::make_shared<lib::net::BodySink>();
  // The sink is shared with the request's context and read again after the call, when its
  // `written` count decides the result.
  sink->write = write;
  // A download changes nothing, so the transport may send it again.
  auto out = api->ChangesetsAPI
                 ->DownloadChangesetVersion(lib::net::WithBodySink(safeToRepeat(ctx), sink),
                                            projectID, changesetID)
                 .DownloadChangesetVersionRequest(std::move(body))
                 .Execute();
  // The status tells the two failures apart: a 200 whose body breaks off gives "failed to read the
  // downloaded archive", while a 404, or no response at all, gives "failed to download version".
  // Both wrap the cause with %w.
  if (out.err) {
    // An answer that arrived with a good status failed while its body was read.
    if (out.response && out.response->statusCode < 300) {
      return Errorf("failed to read the downloaded archive: %w", out.err);
    }
    return Errorf("failed to download version %s: %w", versionSha, out.err);
  }
  // The content has gone through the sink by now, so the response body is only closed, not read.
  if (out.response && out.response->body) out.response->body->Close();
  // A successful answer without a single byte is no archive, so it is reported as an error instead
  // of a count of 0.
  if (sink->written == 0) return ErrEmptyResponse;
  return sink->written;
}

// Only Type and AsyncMode are filled in when the caller gives none: "standalone" and false. The
// other members are set only when they hold text, so an empty Name is left out of the request
// instead of being sent as "".
Result<ChangesetResponse> StrellClient::CreateChangeset(const Context& ctx,
                                                        const std::string& projectID,
                                                        const CreateChangesetRequest& r) {
  strell::ChangesetCreateRequest body;
  body.Type = strell::ChangesetRunType(r.Type.empty() ? std::string("standalone") : r.Type);
  body.AsyncMode = r.AsyncMode.value_or(false);
  if (!r.Name.empty()) body.SetName(r.Name);
  if (!r.Description.empty()) body.SetDescription(r.Description);
  if (!r.SourceRef.empty()) body.SetSourceRef(r.SourceRef);
  if (!r.DiscoveryRunID.empty()) body.SetDiscoveryRunId(r.DiscoveryRunID);
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->CreateChangeset(ctx, projectID)
                 .ChangesetCreateRequest(std::move(body))
                 .Execute();
  if (out.err) return Errorf("failed to create changeset: %w", out.err);
  return convertOrEmpty<ChangesetResponse>(out.answer, convertCreatedChangeset);
}

// Settles both ends first, then asks for the comparison. Ends the caller gives are used as they
// are, and the changeset is read only when one is missing. For example, with base "a", no head,
// "a" published and versions "c", "a", the head becomes "c" and the diff runs from "a" to "c".
Result<ChangesetDiff> StrellClient::GetChangesetDiff(const Context& ctx,
                                                     const std::string& projectID,
                                                     const std::string& changesetID,
                                                     const std::string& baseSha,
                                                     const std::string& headSha) {
  std::string base = baseSha;
  std::string head = headSha;
  if (base.empty() || head.empty()) {
    Changeset c = TRY(GetChangeset(ctx, projectID, changesetID));
    // The base must be settled before the head, because the published version is compared with it
    // just below.
    if (base.empty()) base = c.BaseVersionSha;
    if (head.empty()) {
      head = c.PublishedVersionSha;
      // A published version that is the diff's own base compares with
      // nothing: the newest version is the head then.
      if (head.empty() || head == base) {
        ChangesetVersionsResponse versions = TRY(GetChangesetVersions(ctx, projectID, changesetID));
        // With no versions listed, head keeps its value: empty leads to the error below, equal to
        // base leads to an empty diff.
        if (!versions.Versions.empty()) head = versions.Versions.front().Sha;
      }
    }
  }
  if (base.empty() || head.empty()) {
    return Errorf("changeset has no comparable versions (base %q, head %q)", base, head);
  }
  ChangesetDiff diff;
  diff.BaseVersion = base;
  diff.HeadVersion = head;
  // Equal ends need no request: the result names both versions and has zero counts and no files.
  if (base == head) return diff;
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->CompareChangesetVersions(ctx, projectID, changesetID, base, head)
                 .Execute();
  if (out.err) return Errorf("failed to get changeset diff: %w", out.err);
  // Success without an answer yields the same empty diff, still naming the versions that were
  // asked for.
  if (!out.answer) return diff;
  const strell::ChangesetVersionCompareResponse& a = *out.answer;
  // The service's own names for the two versions replace the requested ones from here on.
  diff.BaseVersion = a.BaseVersion;
  diff.HeadVersion = a.HeadVersion;
  diff.FilesChanged = a.FilesChanged;
  diff.Additions = a.Additions;
  diff.Deletions = a.Deletions;
  // The file list is optional; without it the totals above stand alone and Files stays empty.
  if (a.Diffs) {
    for (const auto& d : *a.Diffs) {
      diff.Files.push_back(
          ChangesetFileDiff{d.Path, d.Status.String(), d.Additions, d.Deletions, d.Diff});
    }
  }
  return diff;
}

Status StrellClient::DeleteChangeset(const Context& ctx, const std::string& projectID,
                                     const std::string& changesetID) {
  auto api = strellAPI(*this);
  // Only success or failure matters here, so the outcome goes through failureIgnoringAnswer and
  // any answer body is left aside. The error is wrapped with the changeset's ID.
  if (lib::base::Error err =
          failureIgnoringAnswer(
              api->ChangesetsAPI->DeleteChangeset(ctx, projectID, changesetID).Execute())
              .error()) {
    return Errorf("failed to delete changeset %s: %w", changesetID, err);
  }
  return lib::base::Ok();
}

Result<std::vector<std::string>> StrellClient::ListChangesetFiles(const Context& ctx,
                                                                  const std::string& projectID,
                                                                  const std::string& versionSha) {
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->GetChangesetFiles(ctx, projectID, versionSha).Execute();
  if (out.err) return Errorf("failed to list files of version %s: %w", versionSha, out.err);
  // A missing answer and a missing file list both count as no files, so callers get an empty
  // vector and not an error.
  if (!out.answer || !out.answer->Files) return std::vector<std::string>{};
  return *out.answer->Files;
}

Result<std::string> StrellClient::GetChangesetFileContent(const Context& ctx,
                                                          const std::string& projectID,
                                                          const std::string& versionSha,
                                                          const std::string& path) {
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->GetChangesetFileContent(ctx, projectID, versionSha)
                 .FilePath(path)
                 .Execute();
  if (out.err) return Errorf("failed to fetch %s at version %s: %w", path, versionSha, out.err);
  // A missing answer gives an empty text, which a caller cannot tell from a file that is empty.
  return out.answer ? out.answer->FileContent : std::string();
}

// ---- the guarded write

Result<std::string> StrellClient::CreateChangesetVersion(const Context& ctx,
                                                         const std::string& projectID,
                                                         const std::string& changesetID,
                                                         const std::string& message,
                                                         const std::vector<FileOperation>& ops,
                                                         const std::string& expectedHead) {
  // Builds one version from all the operations, in the caller's order, and returns its sha.
  // expectedHead is the guard: it names the head the caller worked from, and an empty one sends no
  // expectation at all.
  strell::VersionCreateRequest body;
  body.Message = message;
  // The list is an optional member, so it has to be created before it is filled; with no
  // operations the request then carries an empty list, not a missing one.
  body.FileOperations.emplace();
  body.FileOperations->reserve(ops.size());
  for (const FileOperation& op : ops) body.FileOperations->push_back(fileOperationFor(op));
  if (!expectedHead.empty()) body.SetExpectedHeadSha(expectedHead);
  auto api = strellAPI(*this);
  auto out = api->ChangesetsAPI->CreateChangesetVersion(ctx, projectID, changesetID)
                 .VersionCreateRequest(std::move(body))
                 .Execute();
  if (out.err) {
    // Asked first, so that a refused write comes back as its own error; a null result means an
    // ordinary failure, which gets the general text.
    if (lib::base::Error refusal = writeRefusal(out.err, changesetID, expectedHead)) return refusal;
    return Errorf("failed to add a version to changeset %s: %w", changesetID, out.err);
  }
  // The version may have been created even when no answer came with the success; the sha is empty
  // then, so callers should check it before using it as the next expectedHead.
  return out.answer ? out.answer->Sha : std::string();
}

// ---- publishing

namespace {

// One push: the provider "github" when empty, the version and the commit
// message when given, the branch when given or `alwaysBranch`.
runtime::Outcome<strell::GitProviderPushResponse> pushChangeset(
    const StrellClient& c, const Context& ctx, const std::string& projectID,
    const std::string& changesetID, const std::string& provider, const std::string& branch,
    bool alwaysBranch, const std::string& versionSha, const std::string& commitMessage) {
  // Returns the raw outcome, because the two callers differ in how they word errors and treat a
  // missing answer.
  strell::PushChangesetToGitProviderRequest body;
  body.Provider = strell::GitProviderEnum(providerOrGitHub(provider));
  // With an empty branch, alwaysBranch decides between sending the member as an empty text and
  // leaving it out: PushChangesetToGitProvider does the first, PushChangesetToGitRaw the second.
  if (alwaysBranch || !branch.empty()) body.SetBranchName(branch);
  if (!versionSha.empty()) body.SetVersionSha(versionSha);
  if (!commitMessage.empty()) body.SetCommitMessage(commitMessage);
  auto api = strellAPI(c);
  return api->ChangesetsAPI->PushChangeset(ctx, projectID, changesetID)
      .PushChangesetToGitProviderRequest(std::move(body))
      .Execute();
}

}  // namespace

// The result has three forms: an error, passed on without added text; an empty optional when the
// push succeeded without an answer; and the converted answer.
Result<std::optional<GitProviderPushResult>> StrellClient::PushChangesetToGitProvider(
    const Context& ctx, const std::string& projectID, const std::string& changesetID,
    const PushToGitProviderRequest& r) {
  auto out = pushChangeset(*this, ctx, projectID, changesetID, r.Provider, r.BranchName, true,
                           r.VersionSha, r.CommitMessage);
  if (out.err) return out.err;
  if (!out.answer) return std::optional<GitProviderPushResult>();
  return std::optional<GitProviderPushResult>(convertPushResult(*out.answer));
}

Result<PushToGitResponse> StrellClient::PushChangesetToGitRaw(const Context& ctx,
                                                              const std::string& projectID,
                                                              const std::string& changesetID,
                                                              const PushToGitRequest& r) {
  auto out = pushChangeset(*this, ctx, projectID, changesetID, r.Provider, r.BranchName, false,
                           r.VersionSha, r.CommitMessage);
  if (out.err) return Errorf("failed to push to git: %w", out.err);
  // Stays at its defaults when the push succeeded without an answer, so an empty Status is not a
  // failure.
  PushToGitResponse res;
  if (out.answer) {
    res.Status = out.answer->Status.String();
    res.Message = out.answer->GetMessage();
  }
  return res;
}

// Reports only whether the request failed. AwaitChangesetPublished uses it as a nudge and ignores
// even that.
Status StrellClient::SyncChangeset(const Context& ctx, const std::string& projectID,
                                   const std::string& changesetID) {
  auto api = strellAPI(*this);
  return failureIgnoringAnswer(
      api->ChangesetsAPI->SyncChangesetCommitStatus(ctx, projectID, changesetID).Execute());
}

namespace {

// Opens a pull request for the changeset; both request records carry the
// same members.
template <class R>
auto sendPullRequest(strell::APIClient& api, const Context& ctx, const std::string& projectID,
                     const std::string& changesetID, const R& r) {
  // Base is sent only when given, while Title, Body and Head are sent even when empty. The outcome
  // goes back unjudged, since one caller needs only its error and the other reads the answer.
  strell::CreateGitProviderPRRequest body;
  body.Title = r.Title;
  body.Body = r.Body;
  body.Head = r.Head;
  if (!r.Base.empty()) body.SetBase(r.Base);
  body.Provider = strell::GitProviderEnum(providerOrGitHub(r.Provider));
  return api.ChangesetsAPI->CreateChangesetPullRequest(ctx, projectID, changesetID)
      .CreateGitProviderPRRequest(body)
      .Execute();
}

}  // namespace

Result<Changeset> StrellClient::CreatePullRequest(const Context& ctx, const std::string& projectID,
                                                  const std::string& changesetID,
                                                  const CreatePullRequestRequest& r) {
  auto out = sendPullRequest(*strellAPI(*this), ctx, projectID, changesetID, r);
  // The pull request's own answer is not used: the changeset tells.
  if (lib::base::Error err = failureIgnoringAnswer(out).error()) return err;
  // This read comes after the pull request was accepted, so an error from here does not mean that
  // none was opened; repeating the whole call could ask for a second one.
  return GetChangeset(ctx, projectID, changesetID);
}

Result<CreatePRResponse> StrellClient::CreatePullRequestRaw(const Context& ctx,
                                                            const std::string& projectID,
                                                            const std::string& changesetID,
                                                            const CreatePRRequest& r) {
  // Unlike CreatePullRequest, this takes the result from the pull request's own answer and does
  // not read the changeset again. The temporary client lives until the end of this statement, by
  // which time the request has been executed.
  auto out = sendPullRequest(*strellAPI(*this), ctx, projectID, changesetID, r);
  if (out.err) return Errorf("failed to create PR: %w", out.err);
  CreatePRResponse res;
  if (out.answer) {
    res.PRUrl = out.answer->PullRequestUrl;
    res.Status = out.answer->Status.String();
  }
  return res;
}

// Reads the changeset repeatedly through WaitFor until its published branch exists. The outcome
// has two parts: Err tells how the wait ended, and Last keeps the latest changeset read, so a
// caller still has its state after a wait that failed.
ChangesetPublishedWait StrellClient::AwaitChangesetPublished(const Context& ctx,
                                                             const std::string& projectID,
                                                             const std::string& changesetID,
                                                             lib::base::Duration timeout) {
  ChangesetPublishedWait wait;
  int unpublished = 0;
  wait.Err = WaitFor(
                 ctx, timeout, std::chrono::seconds(2),
                 [&](const Context& c) -> Result<bool> {
                   // A failed read returns here, before Last and the counter are touched, so only
                   // successful reads count towards the re-sync.
                   Changeset cs = TRY(GetChangeset(c, projectID, changesetID));
                   // Taken before the move below, after which cs must not be read.
                   const bool published = cs.PublishedBranchExists;
                   wait.Last = std::move(cs);
                   if (published) return true;
                   // The provider may have the branch before the service
                   // noticed: ask once for a re-sync, whatever it answers.
                   if (++unpublished == 3) (void)SyncChangeset(c, projectID, changesetID);
                   return false;
                 },
                 WaitTarget{"changeset", changesetID, false})
                 .error();
  return wait;
}

}  // namespace corvane
