// The default data set of the fake deployment: one user and a few projects
// of that user, enough for the first commands of the README.

#include <nlohmann/json.hpp>

#include "tests/fake/fake.h"

namespace fake {

namespace {

using nlohmann::json;

const char* const kUserID = "64f0c0ffee0000000000a001";

json User() {
  return {{"_id", kUserID},
          {"email", "ada@example.com"},
          {"firstName", "Ada"},
          {"lastName", "Lovelace"},
          {"username", "ada"}};
}

json Project(const char* id, const char* name, const char* description, const char* repo,
             const char* created) {
  return {{"id", id},
          {"userId", kUserID},
          {"name", name},
          {"description", description},
          {"gitUrl", std::string("https://git.example.com/ada/") + repo + ".git"},
          {"gitBranch", "main"},
          {"gitHash", "3f2a9c1d7be04e6a8c5d1f0b2e9a7c6d4b3a2f10"},
          {"runnerName", "default"},
          {"setupCommand", nullptr},
          {"compileCommand", "make"},
          {"unitTestCommand", "make test"},
          {"perfCommand", "make bench"},
          {"isAutoSyncEnabled", false},
          {"importedStatus", "success"},
          {"createdAt", created},
          {"updatedAt", created}};
}

json Projects() {
  return json::array({
      Project("6650a1b2c3d4e5f601020301", "fastjson", "A JSON parser tuned for throughput",
              "fastjson", "2024-05-24T09:12:00Z"),
      Project("6650a1b2c3d4e5f601020302", "imgresize", "Image scaling with SIMD kernels",
              "imgresize", "2024-06-02T14:30:00Z"),
      Project("6650a1b2c3d4e5f601020303", "kvstore", "An embedded key-value store", "kvstore",
              "2024-07-11T08:05:00Z"),
  });
}

Answer JSONAnswer(int status, const json& body) {
  return Answer::JSON(status, body.dump());
}

int IntParam(const LoggedRequest& r, std::string_view name, int fallback) {
  std::string v = r.Param(name);
  if (v.empty()) return fallback;
  try {
    int n = std::stoi(v);
    return n > 0 ? n : fallback;
  } catch (...) {
    return fallback;
  }
}

bool Contains(const std::string& hay, const std::string& needle) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(hay).find(lower(needle)) != std::string::npos;
}

Answer ListProjects(const LoggedRequest& r) {
  std::string search = r.Param("search");
  json all = json::array();
  for (const json& p : Projects()) {
    if (search.empty() || Contains(p["name"].get<std::string>(), search)) all.push_back(p);
  }
  int page = IntParam(r, "page", 1);
  int perPage = IntParam(r, "perPage", 10);
  int total = static_cast<int>(all.size());
  int pages = total == 0 ? 1 : (total + perPage - 1) / perPage;
  json docs = json::array();
  for (int i = (page - 1) * perPage; i < total && i < page * perPage; ++i) docs.push_back(all[i]);
  return JSONAnswer(200, {{"docs", docs},
                          {"totalDocs", total},
                          {"limit", perPage},
                          {"totalPages", pages},
                          {"page", page},
                          {"pagingCounter", (page - 1) * perPage + 1},
                          {"hasPrevPage", page > 1},
                          {"hasNextPage", page < pages},
                          {"prevPage", page > 1 ? json(page - 1) : json(nullptr)},
                          {"nextPage", page < pages ? json(page + 1) : json(nullptr)}});
}

Answer GetProject(const LoggedRequest& r, const std::string& prefix) {
  std::string id = r.path.substr(prefix.size());
  for (const json& p : Projects()) {
    if (p["id"] == id) return JSONAnswer(200, p);
  }
  return JSONAnswer(404, {{"detail", "Project not found"}});
}

}  // namespace

void InstallDefaultData(Server& server, std::string apiKey) {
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
    return [status, body](const LoggedRequest&) { return JSONAnswer(status, body); };
  };
  auto probe = [checked, fixed](json body) { return checked(fixed(200, std::move(body)), true); };

  server.Handle("GET", users + "/monitoring/health", probe({{"status", "ok"}}));
  server.Handle("GET", strell + "/monitoring/health", probe({{"status", "ok"}}));
  server.Handle("GET", api + "/api/health/ready",
                probe({{"status", "ok"}, {"checks", {{"database", {{"status", "ok"}}}}}}));
  server.Handle("GET", strell, probe({{"service", "strell"}, {"status", "ok"}}));
  server.Handle("GET", strell + "/", probe({{"service", "strell"}, {"status", "ok"}}));

  server.Handle("GET", users + "/api/users/me", keyed(fixed(200, User())));
  server.Handle("GET", strell + "/api/code/projects", keyed(ListProjects));
  const std::string one = strell + "/api/code/projects/";
  server.HandlePrefix("GET", one,
                      keyed([one](const LoggedRequest& r) { return GetProject(r, one); }));
}

}  // namespace fake
