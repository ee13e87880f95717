// Tests of login and logout against the fake deployment.

#include "internal/commands/login.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/cliio/output.h"
#include "internal/config/testenv_test.h"
#include "lib/sys/fs.h"

namespace commands {
namespace {

// Checks how the login helpers read a deployment and its key from a settings file, and what logout
// leaves behind. Each test writes its own file at one path under the fixture's work directory,
// calls the helpers on it and compares the results. Paths that were never written stand for a user
// without settings.
class LoginTest : public config::testing::SettingsTest {
 protected:
  std::string Path() const { return work_ + "/.env.test"; }
};

TEST_F(LoginTest, PreviousDeployment) {
  struct Case {
    std::string file, want;
  } cases[] = {
      {"CORVANE_BASE_URL= https://a.example \nSTRELL_URL=https://b.example/quillmont-strell\n",
       "https://a.example"},
      {"STRELL_URL=https://b.example/quillmont-strell\nREVUZ_URL=https://B.example/x\n",
       "https://B.example/x"},
      {"USER_MGMT_URL=https://a.example/u\nSTRELL_URL=https://b.example/s\n", ""},
      {"USER_MGMT_URL=\nSTRELL_URL=https://b.example/s\n", "https://b.example/s"},
      {"A=1\n", ""},
  };
  // Row one expects the base URL to win with its blanks trimmed. Row two expects the whole
  // REVUZ_URL value, capital and path included, so hosts differing only in case agree. In row four
  // an empty setting does not count as disagreement.
  for (const auto& c : cases) {
    Write(Path(), c.file);
    EXPECT_EQ(previousDeployment(Path()), c.want) << c.file;
  }
  EXPECT_EQ(previousDeployment(work_ + "/missing"), "");
}

TEST_F(LoginTest, KeptOverridesAndStoredKeys) {
  Write(Path(),
        "CORVANE_BASE_URL=https://a.example\nCORVANE_API_KEY=k1\n"
        "STRELL_URL=http://localhost:8002\nUSER_MGMT_URL=https://a.example/quillmont-users-api\n"
        "REVUZ_URL=http://localhost:9\n");
  // USER_MGMT_URL equals its derived URL despite the trailing slash of the base. REVUZ_URL differs
  // but is not reported, so differing alone is not enough.
  auto kept = keptOverrides(Path(), "https://a.example/");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].key, "STRELL_URL");
  EXPECT_EQ(kept[0].value, "http://localhost:8002");
  EXPECT_EQ(kept[0].derived, "https://a.example/quillmont-strell");

  // The match ignores the host's case and the trailing slash.
  EXPECT_EQ(storedKeyFor(Path(), "https://A.example/"), "k1");
  EXPECT_EQ(storedKeyFor(Path(), "https://b.example"), "");  // never sent to another deployment
  EXPECT_EQ(storedKeyFor(work_ + "/missing", "https://a.example"), "");
}

TEST_F(LoginTest, LogoutRemovesOnlyTheKey) {
  std::ostringstream out, err;
  auto old = cliio::SetStreams({&out, &err, 0});
  // The key stands twice because logout must remove both lines.
  Write(Path(), "CORVANE_BASE_URL=https://a.example\nCORVANE_API_KEY=k1\nCORVANE_API_KEY=k2\n");
  cliio::jsonOutput = true;
  ASSERT_TRUE(logoutFrom(Path(), true).ok());
  EXPECT_EQ(*lib::sys::ReadFile(Path()), "CORVANE_BASE_URL=https://a.example\n");
  EXPECT_EQ(out.str(), "{\n  \"config\": \"" + Path() +
                           "\",\n  \"envKeySet\": true,\n  \"keyRemoved\": true,\n  \"status\": "
                           "\"logged_out\"\n}\n");

  // Emptied so that the next comparison sees only the second logout's output.
  out.str("");
  cliio::jsonOutput = false;
  ASSERT_TRUE(logoutFrom(work_ + "/missing.env", false).ok());
  EXPECT_EQ(out.str(), "No API key was stored in " + work_ + "/missing.env.\n");
  EXPECT_FALSE(lib::sys::Stat(work_ + "/missing.env").ok());  // nothing created
  // The current streams point at this test's locals, so the earlier ones go back before those are
  // destroyed.
  cliio::SetStreams(old);
}

}  // namespace
}  // namespace commands
