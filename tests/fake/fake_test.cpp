#include "tests/fake/fake.h"

#include <gtest/gtest.h>

#include "lib/net/http.h"

namespace fake {
namespace {

lib::net::Response Get(const std::string& url, const lib::net::Header& h = {}) {
  auto req = lib::net::NewRequest(lib::base::Context(), "GET", url);
  EXPECT_TRUE(req.ok());
  req->header = h;
  auto resp = lib::net::Client{}.Do(*req);
  EXPECT_TRUE(resp.ok()) << resp.error().Text();
  return std::move(*resp);
}

TEST(FakeTest, QueueThenHandlerThenFallback) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok()) << srv.error().Text();
  Server& s = **srv;
  s.Enqueue("GET", "/a", Answer::JSON(503, "first"));
  s.Enqueue("*", "/a", Answer::JSON(201, "any method"));
  s.Handle("GET", "/a",
           [](const LoggedRequest& r) { return Answer::JSON(200, "standing " + r.query); });
  struct Case {
    int status;
    std::string body;
  } want[] = {{503, "first"}, {201, "any method"}, {200, "standing x=1"}, {200, "standing x=1"}};
  for (const Case& c : want) {
    auto resp = Get(s.URL("/a?x=1"));
    EXPECT_EQ(resp.statusCode, c.status);
    EXPECT_EQ(*resp.body->ReadAll(), c.body);
  }
  auto missing = Get(s.URL("/nothing/here"));
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(*missing.body->ReadAll(), R"({"detail":"Not Found"})");
  EXPECT_EQ(s.Count("GET", "/a"), 4u);
  auto log = s.Requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].query, "x=1");
  EXPECT_EQ(log[0].Param("x"), "1");
}

TEST(FakeTest, LogKeepsTheRawPath) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  Get((*srv)->URL("/p/a%2Fb/%2E%2E"));
  auto log = (*srv)->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/p/a%2Fb/%2E%2E");
}

TEST(FakeTest, DefaultDataAnswersForTheThreeServices) {
  auto srv = Server::Start({});
  ASSERT_TRUE(srv.ok());
  InstallDefaultData(**srv, "k1");
  lib::net::Header auth;
  auth.Set("Authorization", "Bearer k1");
  struct Case {
    std::string url;
    bool key;
    int status;
    std::string contains;
  } cases[] = {
      {(*srv)->UserMgmtURL() + "/monitoring/health", false, 200, "ok"},
      {(*srv)->CorvaneAPIURL() + "/api/health/ready", false, 200, "\"checks\""},
      {(*srv)->StrellURL() + "/monitoring/health", false, 200, "ok"},
      {(*srv)->StrellURL(), false, 200, "strell"},
      {(*srv)->UserMgmtURL() + "/api/users/me", true, 200, "\"username\":\"ada\""},
      {(*srv)->UserMgmtURL() + "/api/users/me", false, 401, "Invalid API key"},
      {(*srv)->StrellURL() + "/monitoring/health", true, 200, "ok"},
      {(*srv)->StrellURL() + "/api/code/projects?perPage=2", true, 200, "\"totalDocs\":3"},
      {(*srv)->StrellURL() + "/api/code/projects?search=KV", true, 200, "kvstore"},
      {(*srv)->StrellURL() + "/api/code/projects/6650a1b2c3d4e5f601020302", true, 200, "imgresize"},
      {(*srv)->StrellURL() + "/api/code/projects/nope", true, 404, "Project not found"},
  };
  for (const Case& c : cases) {
    auto resp = Get(c.url, c.key ? auth : lib::net::Header{});
    EXPECT_EQ(resp.statusCode, c.status) << c.url;
    EXPECT_NE(resp.body->ReadAll()->find(c.contains), std::string::npos) << c.url;
  }
}

}  // namespace
}  // namespace fake
