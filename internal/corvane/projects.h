#pragma once

// The code-project facade's own records for projects: a project, its listing
// and import, its validation commands and its comparison with its remote.
//
//   auto svc = TRY(corvane::ServicesFrom(ctx));
//   std::string id = TRY(svc->Strell->ResolveProjectID(ctx, "fastjson"));
//   corvane::Project project = TRY(svc->Strell->GetProject(ctx, id));
//
// Records carry their JSON form (cliio/record.h); times are RFC 3339 text in
// the form each record states. Generated wire types never appear here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/record.h"
#include "internal/corvane/pages.h"

namespace corvane {

// "importing", "success" or "failed", as the service says.
using ImportedStatus = std::string;

// One code project. Times are UTC with whole seconds ("...Z").
struct Project {
  std::string ID;
  std::string Name;
  std::string GitURL;
  std::string GitBranch;
  std::string GitProvider;
  std::string GitHash;
  std::string KeyID;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string UserID;  // the owner
  std::string RunnerName;
  std::string CompileCommand;
  std::string TestCommand;
  std::string BenchmarkCommand;
  ::corvane::ImportedStatus ImportedStatus;
  // The project's git key belongs to another user; never in JSON.
  bool KeyOwnedByAnother = false;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("gitUrl", GitURL, cliio::OmitEmpty);
    field("gitBranch", GitBranch, cliio::OmitEmpty);
    field("gitProvider", GitProvider, cliio::OmitEmpty);
    field("gitHash", GitHash, cliio::OmitEmpty);
    field("keyId", KeyID, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
    field("userId", UserID, cliio::OmitEmpty);
    field("runnerName", RunnerName, cliio::OmitEmpty);
    field("compileCommand", CompileCommand, cliio::OmitEmpty);
    field("unitTestCommand", TestCommand, cliio::OmitEmpty);
    field("perfCommand", BenchmarkCommand, cliio::OmitEmpty);
    field("importedStatus", ImportedStatus, cliio::OmitEmpty);
  }
};

using PaginatedProjects = PaginatedList<Project>;

// Zero values are not sent. IDs and GitURLExists are accepted and not sent.
struct ListProjectsParams {
  int Page = 0;
  int PerPage = 0;
  std::string Search;
  std::vector<std::string> IDs;
  std::vector<std::string> UserIDs;
  std::optional<bool> GitURLExists;
};

struct ImportProjectRequest {
  std::string Name;
  std::string GitURL;
  std::string GitBranch;
  std::string KeyID;
  std::optional<std::string> Description;
  bool IsAutoSyncEnabled = false;
  bool AgentValidateCompilation = false;
  bool AgentValidateUnitTest = false;
  bool AgentValidateBenchmark = false;
  bool AutoPublish = false;

  template <class F>
  void JSONFields(F& field) const {
    field("name", Name);
    field("gitUrl", GitURL);
    field("gitBranch", GitBranch);
    field("keyId", KeyID);
    field("description", Description);
    field("isAutoSyncEnabled", IsAutoSyncEnabled);
    field("agentValidateCompilation", AgentValidateCompilation);
    field("agentValidateUnitTest", AgentValidateUnitTest);
    field("agentValidateBenchmark", AgentValidateBenchmark);
    field("autoPublish", AutoPublish);
  }
};

// An empty command is left unchanged.
struct ValidationCommands {
  std::string CompileCommand;
  std::string TestCommand;
  std::string BenchmarkCommand;

  template <class F>
  void JSONFields(F& field) const {
    field("compileCommand", CompileCommand, cliio::OmitEmpty);
    field("unitTestCommand", TestCommand, cliio::OmitEmpty);
    field("perfCommand", BenchmarkCommand, cliio::OmitEmpty);
  }
};

struct ProjectComparison {
  int64_t CommitsBehind = 0;
  std::string HeadCommitSha;

  template <class F>
  void JSONFields(F& field) const {
    field("commitsBehind", CommitsBehind);
    field("headCommitSha", HeadCommitSha, cliio::OmitEmpty);
  }
};

}  // namespace corvane
