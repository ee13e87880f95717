// Tests of the bundle and the clients' construction.

#include "internal/corvane/backend/client.h"
#include "internal/corvane/clients.h"
#include "internal/corvane/strell/client.h"

#include <gtest/gtest.h>

#include "internal/cliio/json.h"
#include "internal/corvane/errors.h"
#include "tests/fake/fake.h"

namespace corvane {

using lib::base::Context;
namespace {

// Points all three service URLs at the one fake server. Each call builds a fresh config, so a test
// may change its own before handing it to NewServices. The 1 ms retry delay keeps tests with
// several attempts quick.
std::shared_ptr<config::Config> Settings(const fake::Server& srv, int attempts) {
  auto cfg = std::make_shared<config::Config>();
  cfg->UserMgmtURL = srv.UserMgmtURL();
  cfg->CorvaneAPIURL = srv.CorvaneAPIURL();
  cfg->StrellURL = srv.StrellURL();
  cfg->APIKey = "key-123";
  cfg->Timeout = std::chrono::seconds(10);
  cfg->RetryAttempts = attempts;
  cfg->RetryDelay = std::chrono::milliseconds(1);
  return cfg;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own server and loses
// it at the end.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = fake::Server::Start({});
    // A fatal failure in SetUp keeps the test body from running, so the tests can use srv without
    // checking it.
    ASSERT_TRUE(s.ok()) << s.error().Text();
    srv = std::move(*s);
    me = std::string(fake::kUserMgmtPath) + "/api/users/me";
  }
  std::unique_ptr<fake::Server> srv;
  std::string me;
};

TEST_F(ServicesTest, BundleInTheContext) {
  auto none = ServicesFrom(Context::Background());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(),
            "not logged in - run 'corvane login' to connect to a Corvane deployment");

  auto cfg = Settings(*srv, 3);
  auto svc = NewServices(cfg);
  EXPECT_EQ(srv->Requests().size(), 0u);  // building sends nothing
  Context ctx = WithServices(Context::Background(), svc);
  auto got = ServicesFrom(ctx);
  ASSERT_TRUE(got.ok());
  // Compares addresses: the context must hand back the very bundle put in, and the bundle must
  // keep the caller's config object.
  EXPECT_EQ(got->get(), svc.get());
  EXPECT_EQ((*got)->Config.get(), cfg.get());

  // The backend views are one client; LLM is that client itself.
  auto* llm = dynamic_cast<BackendClient*>(svc->LLM.get());
  ASSERT_NE(llm, nullptr);
  // Each view is cast back to BackendClient before comparing, because pointers to different bases
  // of one object need not hold the same address.
  EXPECT_EQ(dynamic_cast<BackendClient*>(svc->Revuz.get()), llm);
  EXPECT_EQ(dynamic_cast<BackendClient*>(svc->Agents.get()), llm);
  EXPECT_EQ(dynamic_cast<BackendClient*>(svc->Maintain.get()), llm);
  EXPECT_EQ(llm->BaseURL(), srv->CorvaneAPIURL());
  ASSERT_EQ(llm->Configuration()->Servers.size(), 1u);
  EXPECT_EQ(llm->Configuration()->Servers[0].URL, srv->CorvaneAPIURL());
  EXPECT_EQ(llm->Configuration()->Servers[0].Description, "Corvane Backend API");
  EXPECT_TRUE(llm->Configuration()->DefaultHeader.empty());  // the key is not a header here
  EXPECT_EQ(llm->Configuration()->HTTPClient, llm->HTTP());

  auto* strell = dynamic_cast<StrellClient*>(svc->Strell.get());
  ASSERT_NE(strell, nullptr);
  EXPECT_EQ(strell->UserMgmtURL(), srv->UserMgmtURL());
  EXPECT_EQ(strell->Configuration()->Servers[0].Description, "Strell API");
  // Built directly with just the Strell URL, the client reports an empty user management URL.
  EXPECT_EQ(
      NewStrellClient(ClientConfig{srv->StrellURL(), {}, 0, {}, false, "", ""})->UserMgmtURL(), "");
}

// RetryAttempts counts sends in total, the first included: 3 gives three requests, 1 gives one,
// and 0 still gives one. The last 503 is what the caller sees.
TEST_F(ServicesTest, RetryAttemptsOfTheSettings) {
  for (int attempts : {0, 1, 3}) {
    // Without this the count would include requests of earlier rounds.
    srv->ClearRequests();
    srv->Handle("GET", me, [](const fake::LoggedRequest&) {
      return fake::Answer::JSON(503, R"({"detail":"busy"})");
    });
    auto svc = NewServices(Settings(*srv, attempts));
    auto user = svc->Strell->CurrentUser(Context::Background());
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(APIStatusCode(user.error()), 503);
    EXPECT_EQ(srv->Count("GET", me), static_cast<size_t>(attempts < 1 ? 1 : attempts))
        << attempts << " attempts";
  }
}

// The display name is trimmed, so " Ada " and "Lovelace" join with single spaces, and the unknown
// member "extra" does no harm.
TEST_F(ServicesTest, CurrentUser) {
  srv->Enqueue(
      "GET", me,
      fake::Answer::JSON(200, R"({"_id":"u1","email":"ada@example.com",)"
                              R"("firstName":" Ada ","lastName":"Lovelace","extra":[1]})"));
  auto svc = NewServices(Settings(*srv, 1));
  auto user = svc->Strell->CurrentUser(Context::Background());
  ASSERT_TRUE(user.ok()) << user.error().Text();
  EXPECT_EQ(*user, "Ada Lovelace <ada@example.com>");
  auto reqs = srv->Requests();
  // Must stop the test here when it fails, as reqs[0] is read next.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer key-123");
  EXPECT_EQ(reqs[0].query, "");

  // The ID alone is enough for GetCurrentUserID; name and email may be missing.
  srv->Enqueue("GET", me, fake::Answer::JSON(200, R"({"_id":"u1"})"));
  auto id = svc->Strell->GetCurrentUserID(Context::Background());
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "u1");
}

// Each case pairs one answer with the exact error text and the status APIStatusCode finds. A 200
// without an ID yields 0, since the exchange itself succeeded, while 201 is a failure although it
// is a 2xx.
TEST_F(ServicesTest, CurrentUserFailures) {
  struct Case {
    fake::Answer answer;
    std::string text;
    int status;
  } cases[] = {
      {fake::Answer::JSON(200, R"({"email":"a@b.c"})"), "user ID not found in response", 0},
      {fake::Answer::Text(500, "oops <b>"),
       "failed to fetch current user: status 500, body: oops <b>", 500},
      {fake::Answer::JSON(401, R"({"detail":"bad key"})"),
       R"(failed to fetch current user: status 401, body: {"detail":"bad key"})", 401},
      {fake::Answer::JSON(201, R"({"_id":"u1"})"),
       R"(failed to fetch current user: status 201, body: {"_id":"u1"})", 201},
  };
  // One attempt, so that each queued answer meets exactly one request.
  auto svc = NewServices(Settings(*srv, 1));
  for (auto& c : cases) {
    srv->Enqueue("GET", me, c.answer);
    auto user = svc->Strell->CurrentUser(Context::Background());
    ASSERT_FALSE(user.ok()) << c.text;
    EXPECT_EQ(user.error().Text(), c.text);
    EXPECT_EQ(APIStatusCode(user.error()), c.status) << c.text;
  }

  srv->Enqueue("GET", me, fake::Answer::JSON(200, R"(["x"])"));
  auto list = svc->Strell->CurrentUser(Context::Background());
  ASSERT_FALSE(list.ok());
  // rfind with position 0 matches only at the start, which checks the prefix and leaves the
  // decoder's own wording open.
  EXPECT_EQ(list.error().Text().rfind("failed to decode user response: ", 0), 0u);

  srv->Enqueue("GET", me, fake::Answer::Empty(200));
  auto empty = svc->Strell->CurrentUser(Context::Background());
  ASSERT_FALSE(empty.ok());
  // The cause must still be found beneath the added prefix.
  EXPECT_TRUE(lib::base::Is(empty.error(), ErrEmptyResponse)) << empty.error().Text();
  EXPECT_EQ(empty.error().Text().rfind("failed to fetch current user: ", 0), 0u);

  srv->ClearRequests();
  auto cfg = Settings(*srv, 1);
  // Has to happen before NewServices builds the clients; the call then fails without a request,
  // which the cleared log proves.
  cfg->UserMgmtURL.clear();
  auto unset = NewServices(cfg)->Strell->CurrentUser(Context::Background());
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().Text(), "user management URL not configured");
  EXPECT_EQ(srv->Requests().size(), 0u);
}

// The values fit together: 12 documents at 5 a page make 3 pages, and page 2 has a neighbour on
// both sides. The text is compared whole, so member order, the two-space indent and the final
// newline all count.
TEST(PaginationInfoTest, JSONMembersInOrder) {
  auto text = cliio::EncodeJSON(PaginationInfo{12, 5, 3, 2, true, true});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n  \"totalDocs\": 12,\n  \"limit\": 5,\n  \"totalPages\": 3,\n  \"page\": 2,\n"
            "  \"hasPrevPage\": true,\n  \"hasNextPage\": true\n}\n");
}

}  // namespace
}  // namespace corvane
