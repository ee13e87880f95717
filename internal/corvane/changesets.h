#pragma once

// The code-project facade's own records for changesets: a changeset, its
// versions, files and diffs, the changes of a guarded write and publishing
// to git or as a pull request.
//
//   corvane::PaginatedChangesets page = TRY(svc->Strell->ListProjectChangesets(ctx, id, {}));
//
// Records carry their JSON form (cliio/record.h); times are RFC 3339 text in
// the form each record states. Generated wire types never appear here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/pages.h"
#include "lib/base/error.h"

namespace corvane {

// "creating", "unpublished", "published", "published_with_conflicts",
// "pull_request", "pull_request_with_conflicts".
using ChangesetStatus = std::string;
// "open", "conflicts", "closed", "merged", "draft".
using PRStatus = std::string;
// "standalone", "revuz", "solution".
using ChangesetRunType = std::string;

// One changeset. Times are UTC with whole seconds.
struct Changeset {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string ProjectID;
  ChangesetStatus Status;
  std::string Type;  // "standalone", "revuz", "solution"; empty when not given
  std::string PublishedToBranchName;
  bool PublishedBranchExists = false;
  std::string PublishedVersionSha;
  std::string BaseVersionSha;
  std::string LatestVersionSha;  // the head, empty when it is the base
  std::string PRUrl;
  std::string DiscoveryRunID;
  std::string DiscoveryVersionID;
  ::corvane::PRStatus PRStatus;
  std::string PRBaseBranchName;
  std::string PullRequestURL;  // declared, never filled
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string CreatedBy;
  int64_t NumberOfCommitsAhead = 0;
  int64_t NumberOfCommitsBehind = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("projectId", ProjectID);
    field("status", Status);
    field("type", Type, cliio::OmitEmpty);
    field("publishedToBranchName", PublishedToBranchName, cliio::OmitEmpty);
    field("publishedBranchExists", PublishedBranchExists, cliio::OmitEmpty);
    field("publishedVersionSha", PublishedVersionSha, cliio::OmitEmpty);
    field("baseVersionSha", BaseVersionSha, cliio::OmitEmpty);
    field("latestVersionSha", LatestVersionSha, cliio::OmitEmpty);
    field("prUrl", PRUrl, cliio::OmitEmpty);
    field("discoveryRunId", DiscoveryRunID, cliio::OmitEmpty);
    field("discoveryVersionId", DiscoveryVersionID, cliio::OmitEmpty);
    field("prStatus", PRStatus, cliio::OmitEmpty);
    field("prBaseBranchName", PRBaseBranchName, cliio::OmitEmpty);
    field("pullRequestUrl", PullRequestURL, cliio::OmitEmpty);
    field("createdAt", CreatedAt);
    field("updatedAt", UpdatedAt);
    field("createdBy", CreatedBy);
    field("numberOfCommitsAhead", NumberOfCommitsAhead);
    field("numberOfCommitsBehind", NumberOfCommitsBehind);
  }
};

using PaginatedChangesets = PaginatedList<Changeset>;

// One version (commit) of a changeset; UpdatedAt is UTC with whole seconds.
struct ChangesetVersion {
  std::string Sha;
  std::string Message;
  std::string Author;
  std::string UpdatedAt;
  bool IsOriginal = false;
  bool IsLastPublished = false;
  bool IsLastMerged = false;

  template <class F>
  void JSONFields(F& field) const {
    field("sha", Sha);
    field("message", Message, cliio::OmitEmpty);
    field("author", Author, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("isOriginal", IsOriginal);
    field("isLastPublished", IsLastPublished);
    field("isLastMerged", IsLastMerged);
  }
};

// The versions in the service's order (newest first).
struct ChangesetVersionsResponse {
  std::vector<ChangesetVersion> Versions;

  template <class F>
  void JSONFields(F& field) const {
    field("versions", Versions);
  }
};

// A created changeset. Times keep the service's offset, whole seconds;
// empty for the zero time.
struct ChangesetResponse {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string ProjectID;
  std::string BaseVersionSha;
  std::string LatestVersionSha;
  std::string PRBaseBranchName;
  std::string PRBranchName;  // declared, never filled
  std::string PRUrl;
  ChangesetStatus Status;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string DiscoveryRunID;
  std::string DiscoveryVersionID;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
    field("projectId", ProjectID);
    field("baseVersionSha", BaseVersionSha, cliio::OmitEmpty);
    field("latestVersionSha", LatestVersionSha, cliio::OmitEmpty);
    field("prBaseBranchName", PRBaseBranchName, cliio::OmitEmpty);
    field("prBranchName", PRBranchName, cliio::OmitEmpty);
    field("prUrl", PRUrl, cliio::OmitEmpty);
    field("status", Status, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("discoveryRunId", DiscoveryRunID, cliio::OmitEmpty);
    field("discoveryVersionId", DiscoveryVersionID, cliio::OmitEmpty);
  }
};

struct ChangesetFileDiff {
  std::string Path;
  std::string Status;  // "added", "modified", "removed", "renamed"
  int64_t Additions = 0;
  int64_t Deletions = 0;
  std::string Diff;

  template <class F>
  void JSONFields(F& field) const {
    field("path", Path);
    field("status", Status);
    field("additions", Additions);
    field("deletions", Deletions);
    field("diff", Diff);
  }
};

struct ChangesetDiff {
  std::string BaseVersion;
  std::string HeadVersion;
  int64_t FilesChanged = 0;
  int64_t Additions = 0;
  int64_t Deletions = 0;
  std::vector<ChangesetFileDiff> Files;

  template <class F>
  void JSONFields(F& field) const {
    field("baseVersion", BaseVersion);
    field("headVersion", HeadVersion);
    field("filesChanged", FilesChanged);
    field("additions", Additions);
    field("deletions", Deletions);
    field("files", Files, cliio::OmitEmpty);
  }
};

// Zero values are not sent. SortBy is accepted and not sent.
struct ListChangesetsParams {
  int Page = 0;
  int PerPage = 0;
  std::string SortBy;
};

// Empty texts are not sent; the type defaults to "standalone" and the
// async mode to false.
struct CreateChangesetRequest {
  std::string Name;
  ChangesetRunType Type;
  std::string Description;
  std::string SourceRef;
  std::string DiscoveryRunID;
  std::optional<bool> AsyncMode;
};

// ---- guarded writes

// One change of a save. Content holds the file's bytes, UTF-8 or not.
struct FileOperation {
  std::string Path;
  std::string Content;
  std::string Operation;  // "create", "update" or "delete"
};

// ---- publishing

struct PushToGitProviderRequest {
  std::string Provider;  // empty: "github"
  std::string BranchName;
  std::string VersionSha;
  std::string CommitMessage;
};

struct GitProviderPushResult {
  std::string Status;  // "ready", "pending", "running", "cancelled", "failed", "success", "created"
  std::string Branch;
  bool MergeConflict = false;
  std::vector<std::string> MergeConflictFiles;
  std::string ConflictResolutionPrUrl;
  std::string Message;

  template <class F>
  void JSONFields(F& field) const {
    field("status", Status);
    field("branch", Branch, cliio::OmitEmpty);
    field("mergeConflict", MergeConflict, cliio::OmitEmpty);
    field("mergeConflictFiles", MergeConflictFiles, cliio::OmitEmpty);
    field("conflictResolutionPrUrl", ConflictResolutionPrUrl);
    field("message", Message, cliio::OmitEmpty);
  }
};

struct PushToGitRequest {
  std::string BranchName;
  std::string VersionSha;
  std::string CommitMessage;
  std::string Provider;
};

struct PushToGitResponse {
  std::string Status;
  std::string Message;

  template <class F>
  void JSONFields(F& field) const {
    field("status", Status);
    field("message", Message, cliio::OmitEmpty);
  }
};

// Draft is accepted and not sent.
struct CreatePullRequestRequest {
  std::string Title;
  std::string Body;
  std::string Head;
  std::string Base;
  std::string Provider;
  bool Draft = false;
};

struct CreatePRRequest {
  std::string Title;
  std::string Body;
  std::string Base;
  std::string Head;
  std::string Provider;
};

struct CreatePRResponse {
  std::string PRUrl;
  std::string Status;

  template <class F>
  void JSONFields(F& field) const {
    field("prUrl", PRUrl, cliio::OmitEmpty);
    field("status", Status, cliio::OmitEmpty);
  }
};

// What AwaitChangesetPublished ends with: the last changeset read (none when
// no read succeeded) and the wait's error (none when the branch exists).
struct ChangesetPublishedWait {
  std::optional<Changeset> Last;
  lib::base::Error Err;
};

}  // namespace corvane
