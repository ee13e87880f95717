#pragma once

// The service bundle of one command run, and the facade clients in it.
//
//   auto svc = TRY(corvane::ServicesFrom(cmd.Ctx()));
//   std::string user = TRY(svc->Strell->CurrentUser(cmd.Ctx()));
//
// The start-up hook builds the bundle from the loaded settings (NewServices)
// and stores it in the command's context (WithServices). Commands reach the
// platform only through it: the code-project interface `Strell` (and its
// subset `DiscoveryService`), implemented by StrellClient; `Revuz`,
// `AgentManagement` and `MaintainService`, all implemented by the one
// BackendClient, which the bundle also offers directly as `LLM` for the model
// and profile work that is in no interface.
//
// Construction sends nothing and never fails: a wrong URL or key shows at the
// first request. The bundle and its clients are read-only after construction
// and may be used from several threads at once.

#include <cstdint>
#include <memory>
#include <string>

#include "clients/runtime/configuration.h"
#include "internal/cliio/record.h"
#include "internal/config/config.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/net/http.h"


namespace corvane {

using lib::base::Context;
using lib::base::Result;

// ---- the service interfaces; each facade Part adds its methods

// Discovery runs, experiments, versions and metrics of the code-project service.
class DiscoveryService {
 public:
  virtual ~DiscoveryService() = default;

};

// The code-project service and the user-management lookup. A Strell serves
// wherever a DiscoveryService is asked for.
class Strell : public virtual DiscoveryService {
 public:
  // Who the API key belongs to: the user's display text ("Ada Lovelace
  // <ada@example.com>", or the e-mail, username or ID when that is all).
  virtual Result<std::string> CurrentUser(const Context& ctx) = 0;
  // The user's `_id`.
  virtual Result<std::string> GetCurrentUserID(const Context& ctx) = 0;


};

// Plans and tasks of the main backend.
class Revuz {
 public:
  virtual ~Revuz() = default;

};

// Agent runs and chats of the main backend.
class AgentManagement {
 public:
  virtual ~AgentManagement() = default;

};

// Issues, scans, syncs and rules of the main backend.
class MaintainService {
 public:
  virtual ~MaintainService() = default;

};

// ---- clients

struct currentUser;  // currentuser.h

// The settings of one facade client.
struct ClientConfig {
  std::string BaseURL;
  lib::base::Duration Timeout{0};
  int RetryAttempts = 0;
  lib::base::Duration RetryDelay{0};
  bool Debug = false;
  std::string APIKey;
};

// The main backend API: chats, agent runs, maintenance, plans and tasks,
// model presets and model administration.
class BackendClient final : public Revuz, public AgentManagement, public MaintainService {
 public:
  explicit BackendClient(const ClientConfig& c);

  // The generated client's configuration: one server (the main API URL),
  // the debug switch and the HTTP client below.
  const std::shared_ptr<runtime::Configuration>& Configuration() const { return config_; }
  // Every request, generated or hand-made, goes through this client: the
  // time-out, the retry layer and the bearer layer over the shared transport.
  const std::shared_ptr<lib::net::Client>& HTTP() const { return http_; }
  const std::string& BaseURL() const { return baseURL_; }
  bool Debug() const { return debug_; }

 private:
  std::shared_ptr<runtime::Configuration> config_;
  std::string baseURL_;
  std::string apiKey_;
  std::shared_ptr<lib::net::Client> http_;
  bool debug_ = false;

};

// The code-project service, and the user-management service for the
// current user.
class StrellClient final : public Strell {
 public:
  explicit StrellClient(const ClientConfig& c);

  Result<std::string> CurrentUser(const Context& ctx) override;
  Result<std::string> GetCurrentUserID(const Context& ctx) override;



  const std::shared_ptr<runtime::Configuration>& Configuration() const { return config_; }
  const std::shared_ptr<lib::net::Client>& HTTP() const { return http_; }
  const std::string& BaseURL() const { return baseURL_; }
  const std::string& UserMgmtURL() const { return userMgmtURL_; }
  void SetUserMgmtURL(std::string url) { userMgmtURL_ = std::move(url); }

 private:
  Result<currentUser> fetchCurrentUser(const Context& ctx);

  std::shared_ptr<runtime::Configuration> config_;
  std::string baseURL_;
  std::string userMgmtURL_;
  std::shared_ptr<lib::net::Client> http_;
};

std::shared_ptr<BackendClient> NewBackendClient(const ClientConfig& c);
// A client without a user-management URL: the factory sets it.
std::shared_ptr<StrellClient> NewStrellClient(const ClientConfig& c);

// Builds the clients of one settings record; each call a new client.
class ClientFactory {
 public:
  explicit ClientFactory(std::shared_ptr<config::Config> cfg) : cfg_(std::move(cfg)) {}
  std::shared_ptr<BackendClient> Backend() const;
  std::shared_ptr<StrellClient> Strell() const;

 private:
  ClientConfig clientConfig(const std::string& baseURL) const;
  std::shared_ptr<config::Config> cfg_;
};
ClientFactory NewClientFactory(std::shared_ptr<config::Config> cfg);

// ---- the bundle

struct Services {
  std::shared_ptr<::corvane::Strell> Strell;       // the StrellClient
  std::shared_ptr<::corvane::Revuz> Revuz;         // the BackendClient
  std::shared_ptr<AgentManagement> Agents;         // the same BackendClient
  std::shared_ptr<MaintainService> Maintain;       // the same BackendClient
  std::shared_ptr<BackendClient> LLM;              // the same BackendClient
  std::shared_ptr<config::Config> Config;          // the settings it was built from
};

std::shared_ptr<Services> NewServices(std::shared_ptr<config::Config> cfg);
Context WithServices(const Context& ctx, std::shared_ptr<Services> services);
// The bundle of the context, or "not logged in - run 'corvane login' to
// connect to an Corvane deployment" when it carries none.
Result<std::shared_ptr<Services>> ServicesFrom(const Context& ctx);

// ---- the page description shared by several paginated lists

struct PaginationInfo {
  int64_t TotalDocs = 0;
  int64_t Limit = 0;
  int64_t TotalPages = 0;
  int64_t Page = 0;
  bool HasPrevPage = false;
  bool HasNextPage = false;

  template <class F>
  void JSONFields(F& field) const {
    field("totalDocs", TotalDocs);
    field("limit", Limit);
    field("totalPages", TotalPages);
    field("page", Page);
    field("hasPrevPage", HasPrevPage);
    field("hasNextPage", HasNextPage);
  }
};

}  // namespace corvane
