#pragma once

// Inside the code-project facade: the conversions between the generated
// wire records and the facade's own, the reading of a refused
// write, and project resolution.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "clients/strell/client.h"
#include "clients/strell/model_add_git_auth_key.h"
#include "clients/strell/model_changeset_response.h"
#include "clients/strell/model_changeset_validation_response.h"
#include "clients/strell/model_changeset_versions_response.h"
#include "clients/strell/model_command_iteration_response.h"
#include "clients/strell/model_file_operation.h"
#include "clients/strell/model_git_auth_keys_model.h"
#include "clients/strell/model_git_provider_push_response.h"
#include "clients/strell/model_paginated_changeset_response.h"
#include "clients/strell/model_paginated_git_keys_response.h"
#include "clients/strell/model_paginated_project_info_response.h"
#include "clients/strell/model_project_info_response.h"
#include "clients/strell/model_validation_script_command_request.h"
#include "clients/strell/model_validation_script_response.h"
#include "internal/corvane/changesets.h"
#include "internal/corvane/convert.h"
#include "internal/corvane/keys.h"
#include "internal/corvane/projects.h"
#include "internal/corvane/scripts.h"
#include "internal/corvane/strell/client.h"
#include "internal/corvane/validations.h"

namespace corvane {

// A generated client over the StrellClient's configuration (its servers, its
// HTTP client and debug switch). Cheap: one per call.
struct StrellClient::generatedAPI {
  std::once_flag once;
  std::shared_ptr<strell::APIClient> client;
};

std::shared_ptr<strell::APIClient> strellAPI(const StrellClient& client);

// The failure of an operation whose answer is not used: none once the
// service answered with a success status, even when the answer does not read.
template <class T>
lib::base::Status failureIgnoringAnswer(const runtime::Outcome<T>& out) {
  if (out.err && out.response && out.response->statusCode < 300) return {};
  return out.err;
}

// ---- projects

// Each takes its record apart: pass an answer that is done with (std::move).
Project convertProject(strell::ProjectInfoResponse&& p);
PaginatedProjects convertProjectList(strell::PaginatedProjectInfoResponse l);

struct resolvedProject {
  Project project;
  bool exact = false;  // an ID, or a name equal to the reference ignoring case
};
struct projectMatches {
  std::vector<Project> exact;
  std::vector<Project> partial;
};
// The user's projects whose names match the (trimmed) reference: up to 20
// pages of 100 of the service's search for it.
lib::base::Result<projectMatches> searchProjects(const lib::base::Context& ctx, Strell& s,
                                                 std::string_view ref, const std::string& userID);
// An ID (no request), else the one exact match, else the one partial match.
lib::base::Result<resolvedProject> resolveProject(const lib::base::Context& ctx, Strell& s,
                                                  std::string_view ref);

// ---- validation scripts

ValidationScript convertValidationScript(const strell::ValidationScriptResponse& s);
// The service's command records: order by position from 1 when not given,
// category "setup" when empty, the three measurement flags always.
std::vector<strell::ValidationScriptCommandRequest> validationCommandRequests(
    const std::vector<ValidationScriptCommand>& cmds);

// ---- changesets

// The head of a changeset, empty when it is the base version.
std::string ownHead(const runtime::NullableString& head, std::string_view base);
Changeset convertChangeset(const strell::ChangesetResponse& c);
PaginatedChangesets convertChangesetList(const strell::PaginatedChangesetResponse& l);
ChangesetVersionsResponse convertChangesetVersions(const strell::ChangesetVersionsResponse& v);
// The record of a created changeset (times in the service's offset).
ChangesetResponse convertCreatedChangeset(const strell::ChangesetResponse& c);
CommandIteration convertCommandIteration(const strell::CommandIterationResponse& it);

// One change of a save on the wire: content that is not UTF-8 (unless the
// change is a deletion) goes as base64 with encoding "base64".
strell::FileOperation fileOperationFor(const FileOperation& op);
// The refusal a failed save carries (StaleWriteError or MissingPathError),
// or no error when it is an ordinary failure.
lib::base::Error writeRefusal(const lib::base::Error& err, const std::string& changesetID,
                              const std::string& expectedHead);

// ---- publishing

// The provider sent for an empty one.
std::string providerOrGitHub(const std::string& provider);
GitProviderPushResult convertPushResult(const strell::GitProviderPushResponse& r);

// ---- validations

// An empty record for an absent answer.
ChangesetValidationResult convertChangesetValidation(const strell::ChangesetValidationResponse* v);

// ---- keys

strell::AddGitAuthKey keyRequestFor(const CreateKeyRequest& req);
Key convertKey(const strell::GitAuthKeysModel& k);
std::vector<Key> convertKeyList(const strell::PaginatedGitKeysResponse& l);

}  // namespace corvane
