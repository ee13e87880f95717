// The default data set of the fake deployment: one user, a few projects of
// that user and what the platform holds about them, consistent across the
// three services, enough to try every command by hand and to test the
// commands end to end. Each area lives in its own file (data_*.cpp).

#include <string>
#include <utility>

#include "tests/fake/data.h"
#include "tests/fake/fake.h"

namespace fake {

namespace {

using nlohmann::json;

json User() {
  return {{"_id", data::kUserID},
          {"email", data::kUserEmail},
          {"firstName", "Ada"},
          {"lastName", "Lovelace"},
          {"username", "ada"}};
}

}  // namespace

void InstallDefaultData(Server& server, std::string apiKey, DataOptions options) {
  const std::string users(kUserMgmtPath), api(kCorvaneAPIPath), strell(kStrellPath);
  // The key check: every route needs the key; a probe answers without one,
  // but refuses a wrong one, as the deployment's services do.
  auto checked = [apiKey](Handler h, bool probe) -> Handler {
    return [apiKey, h, probe](const LoggedRequest& r) {
      std::string auth = r.Header("Authorization");
      bool refused = !apiKey.empty() && auth != "Bearer " + apiKey && !(probe && auth.empty());
      if (refused) return Answer::JSON(401, R"({"detail":"Invalid API key"})");
      return h(r);
    };
  };
  auto keyed = [checked](Handler h) { return checked(std::move(h), false); };
  auto fixed = [](int status, json body) -> Handler {
    return [status, body](const LoggedRequest&) { return data::JSONAnswer(status, body); };
  };
  auto probe = [checked, fixed](json body) { return checked(fixed(200, std::move(body)), true); };

  server.Handle("GET", users + "/monitoring/health", probe({{"status", "ok"}}));
  server.Handle("GET", strell + "/monitoring/health", probe({{"status", "ok"}}));
  // The readiness document of the main API: each component's check with
  // when it ran and how long it took.
  server.Handle(
      "GET", api + "/api/health/ready",
      checked(
          [](const LoggedRequest&) {
            Answer a = data::JSONAnswer(
                200,
                {{"status", "ok"},
                 {"checks",
                  {{"database", {{"status", "ok"}, {"time", data::Now()}, {"latencyMs", 2}}}}}});
            a.contentType = "application/health+json";
            return a;
          },
          true));
  server.Handle("GET", strell, probe({{"service", "strell"}, {"status", "ok"}}));
  server.Handle("GET", strell + "/", probe({{"service", "strell"}, {"status", "ok"}}));

  server.Handle("GET", users + "/api/users/me", keyed(fixed(200, User())));

  // The routers live as long as the server's handlers that hold them.
  auto strellRoutes = std::make_shared<data::Router>();
  auto processes = std::make_shared<data::ProcessSources>();
  auto world = std::make_shared<data::World>();
  if (options.pace) {
    world->pace.timed = true;
    world->pace.step = *options.pace;
  }
  world->extraProjects = options.extraProjects;
  world->branchReads = options.branchReads;
  data::InstallStrellProjects(*strellRoutes, *processes, world);
  auto apiRoutes = std::make_shared<data::Router>();
  data::InstallBackend(*apiRoutes, world);
  data::InstallStrellDiscovery(*strellRoutes, processes, world);

  auto routed = [keyed](std::shared_ptr<data::Router> routes, std::string prefix) {
    return keyed([routes, prefix](const LoggedRequest& r) {
      if (auto a = routes->Dispatch(r, std::string_view(r.path).substr(prefix.size()))) {
        return std::move(*a);
      }
      return data::NotFound();
    });
  };
  server.HandlePrefix("*", strell + "/api/", routed(strellRoutes, strell));
  server.HandlePrefix("*", api + "/api/", routed(apiRoutes, api));
}

}  // namespace fake
