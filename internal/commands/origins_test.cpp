// A deployment whose three services live on three origins: the API key must
// reach each of them, and no other origin.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/commands/testing/run_test.h"
#include "tests/fake/fake.h"

namespace commands {
namespace {

using commands::testing::kAPIKey;

const std::string kBearer = std::string("Bearer ") + kAPIKey;
const std::string kMe = std::string(fake::kUserMgmtPath) + "/api/users/me";

class ServiceOriginsTest : public commands::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    users = start(kAPIKey);
    backend = start(kAPIKey);
    strell = start(kAPIKey);
    SetEnv("USER_MGMT_URL", users->UserMgmtURL());
    SetEnv("CORVANE_API_URL", backend->CorvaneAPIURL());
    SetEnv("STRELL_URL", strell->StrellURL());
  }
  void TearDown() override {
    for (auto* s : {users.get(), backend.get(), strell.get()}) s->Stop();
    CommandTest::TearDown();
  }

  static std::unique_ptr<fake::Server> start(const std::string& key) {
    auto s = fake::MustStart(fake::HTTPS());
    fake::InstallDefaultData(*s, key);
    return s;
  }

  // Every request the server had carried the key, and there was at least one.
  static void ExpectKeyOnEvery(const fake::Server& s, const char* which) {
    auto reqs = s.Requests();
    EXPECT_FALSE(reqs.empty()) << which << " had no request";
    for (const auto& r : reqs) {
      EXPECT_EQ(r.Header("Authorization"), kBearer) << which << ": " << r.method << " " << r.path;
    }
  }

  std::unique_ptr<fake::Server> users, backend, strell;
};

TEST_F(ServiceOriginsTest, TheKeyReachesEachService) {
  auto r = Run({"project", "list"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(users->Count("GET", kMe), 1u);  // the list's user filter
  EXPECT_GE(strell->Requests().size(), 1u);

  r = Run({"model", "list"});
  EXPECT_EQ(r.code, 0) << r;

  r = Run({"status"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_NE(r.out.find("Authentication\n  Status:              ok"), std::string::npos) << r;

  ExpectKeyOnEvery(*users, "user management");
  ExpectKeyOnEvery(*backend, "main API");
  ExpectKeyOnEvery(*strell, "code-project service");
}

TEST_F(ServiceOriginsTest, LoginChecksTheKeyOnTheDeployment) {
  UnsetEnv("CORVANE_API_KEY");
  auto r = Run({"login", "--url", users->BaseURL(), "--api-key", kAPIKey});
  EXPECT_EQ(r.code, 0) << r;
  // The reachability probe goes without a key; the key check carries it.
  int checks = 0;
  for (const auto& req : users->Requests()) {
    if (req.path != kMe) continue;
    ++checks;
    EXPECT_EQ(req.Header("Authorization"), kBearer);
  }
  EXPECT_EQ(checks, 1);
}

TEST_F(ServiceOriginsTest, ARedirectElsewhereGoesWithoutTheKey) {
  auto elsewhere = start("");
  users->Enqueue("GET", kMe, fake::Answer::Redirect(307, elsewhere->URL(kMe)));
  auto r = Run({"project", "list"});
  (void)r;  // what the list makes of the stranger's answer is not the point here
  auto reqs = elsewhere->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  ExpectKeyOnEvery(*users, "user management");
  elsewhere->Stop();
}

}  // namespace
}  // namespace commands
