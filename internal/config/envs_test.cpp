// Tests of the named environments.

#include "internal/config/envs.h"

#include <gtest/gtest.h>

#include "internal/config/testenv_test.h"
#include "lib/base/error.h"
#include "lib/base/fmt.h"

namespace config {
namespace {

using lib::base::Status;
using testing::SettingsTest;

class EnvsTest : public SettingsTest {};

TEST_F(EnvsTest, PlacesUnderTheUserConfigFolder) {
  EXPECT_EQ(configDir(), ConfigRoot());
  EXPECT_EQ(EnvsDir(), ConfigRoot() + "/envs");
  EXPECT_EQ(activeEnvPointer(), ConfigRoot() + "/active-env");
  EXPECT_EQ(EnvFile("default"), DefaultFile());
  EXPECT_EQ(EnvFile("staging"), EnvFileOf("staging"));
  EXPECT_EQ(EnvPath(), DefaultFile());
  EXPECT_TRUE(AssertConfigDir().ok());
}

TEST_F(EnvsTest, WithoutAConfigFolderOnlyWritersRefuse) {
  // Both variables must go, since either can supply the configuration folder. Readers then fall
  // back to relative paths, while writers must fail with the one ConfigDirError.
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(configDir(), "");
  EXPECT_EQ(EnvPath(), ".env");
  EXPECT_EQ(EnvFile("staging"), "envs/staging.env");
  Status s = AssertConfigDir();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(),
            "cannot tell where to keep the configuration: no user config directory is set (try "
            "HOME, or XDG_CONFIG_HOME, or pass --config <file>)");
  auto w = WritableEnvPath();
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(lib::base::Is(w.error(), ConfigDirError()));
  EXPECT_TRUE(lib::base::Is(SetActiveEnv("staging").error(), ConfigDirError()));
}

// The pointer stays in place throughout, so each change of CORVANE_ENV shows which source wins. An
// explicit "default" overrides the pointer, but a blank value does not and lets "staging" through
// again. Both sources are trimmed.
TEST_F(EnvsTest, SelectionComesFromCorvaneEnvThenThePointer) {
  Write(ConfigRoot() + "/active-env", "  staging \n");
  EXPECT_EQ(ActiveEnvName(), "staging");
  EXPECT_EQ(EnvPath(), EnvFileOf("staging"));
  Set("CORVANE_ENV", " prod ");
  EXPECT_EQ(ActiveEnvName(), "prod");
  EXPECT_EQ(EnvPath(), EnvFileOf("prod"));
  Set("CORVANE_ENV", "default");
  EXPECT_EQ(EnvPath(), DefaultFile());
  Set("CORVANE_ENV", "  ");
  EXPECT_EQ(ActiveEnvName(), "staging");
}

TEST_F(EnvsTest, SetActiveEnvWritesAndRemovesThePointer) {
  ASSERT_TRUE(SetActiveEnv("staging").ok());
  auto content = lib::sys::ReadFile(ConfigRoot() + "/active-env");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "staging\n");
  EXPECT_EQ(ModeOf(ConfigRoot() + "/active-env"), 0644);
  EXPECT_EQ(ActiveEnvName(), "staging");

  ASSERT_TRUE(SetActiveEnv("default").ok());
  // ModeOf answers -1 for a file that is not there, so this proves that the pointer was removed
  // and not just emptied.
  EXPECT_EQ(ModeOf(ConfigRoot() + "/active-env"), -1);
  EXPECT_EQ(ActiveEnvName(), "");
  // The second call finds nothing to remove and takes the ErrNotExist branch of SetActiveEnv.
  EXPECT_TRUE(SetActiveEnv("default").ok()) << "an absent pointer is no error";
}

TEST_F(EnvsTest, ListEnvNamesTakesOnlyEnvFilesSorted) {
  // This runs before the envs folder exists, so it covers the missing-folder branch.
  auto none = ListEnvNames();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // "b.env.bak" contains ".env" but does not end in it. "Mixed.env" breaks the naming rule yet is
  // listed, because listing does not apply that rule; by byte order its capital sorts ahead of
  // "alpha".
  for (const char* f : {"zeta.env", "alpha.env", "Mixed.env", "notes.txt", "b.env.bak"}) {
    Write(ConfigRoot() + "/envs/" + f, "X=1\n");
  }
  // The suffix fits, so only the directory check keeps this entry out of the list.
  ASSERT_TRUE(lib::sys::MkdirAll(ConfigRoot() + "/envs/folder.env", 0755).ok());
  auto names = ListEnvNames();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"Mixed", "alpha", "zeta"}));
}

TEST_F(EnvsTest, AssertActiveEnvExists) {
  struct Case {
    const char* env;
    std::vector<std::string> files;
    std::string want;  // empty: passes
  };
  const Case cases[] = {
      {"", {}, ""},
      {"default", {}, ""},
      {"staging", {"staging"}, ""},
      {"staging",
       {},
       "unknown environment \"staging\" from CORVANE_ENV: no environments are configured; "
       "create one with 'corvane env add staging --url <url>'"},
      {"staging",
       {"prod", "dev"},
       "unknown environment \"staging\" from CORVANE_ENV: configured environments are dev, prod; "
       "or create it with 'corvane env add staging --url <url>'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    // Each case starts from an empty root; files left by an earlier case would change both the
    // verdict and the names in the message.
    ASSERT_TRUE(lib::sys::RemoveAll(ConfigRoot()).ok());
    for (const auto& f : c.files) Write(EnvFileOf(f), "");
    Set("CORVANE_ENV", c.env);
    Status s = AssertActiveEnvExists();
    // Success is mapped to an empty text, so one comparison covers passing cases and the exact
    // message of failing ones.
    EXPECT_EQ(s.ok() ? "" : s.error().Text(), c.want);
  }
}

TEST_F(EnvsTest, NamesThatLeaveTheFolderAreUnknown) {
  // A file the name would reach if it were joined as it stands.
  Write(ConfigRoot() + "/evil.env", "CORVANE_API_KEY=x\n");
  // Each name must be refused on every route: direct lookup, the writing form, selection and
  // CORVANE_ENV. Readers get an empty path instead of an error, and the check for an existing
  // environment then fails on that empty path.
  for (const char* name : {"../evil", "..", ".", "a/b", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EnvFile(name), "");
    EXPECT_FALSE(WritableEnvFile(name).ok());
    EXPECT_FALSE(SetActiveEnv(name).ok());
    Set("CORVANE_ENV", name);
    EXPECT_EQ(EnvPath(), "");
    EXPECT_FALSE(WritableEnvPath().ok());
    EXPECT_FALSE(AssertActiveEnvExists().ok());
  }
  // CORVANE_ENV has to be cleared or the pointer would not be consulted. ActiveEnvName still
  // returns the raw "../evil"; the refusal happens later, when the name is turned into a path.
  unsetenv("CORVANE_ENV");
  Write(ConfigRoot() + "/active-env", "../evil\n");
  EXPECT_EQ(ActiveEnvName(), "../evil");
  EXPECT_EQ(EnvPath(), "");
  EXPECT_FALSE(WritableEnvPath().ok());
}

TEST_F(EnvsTest, ValidateEnvName) {
  // One letter plus 63 more is exactly the 64-character limit; the case that appends "c" makes 65
  // and must fail.
  const std::string longest = "a" + std::string(63, 'b');
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"default", true},  {"staging", true}, {"0dev", true},
      {"a.b_c-d", true},  {longest, true},   {longest + "c", false},
      {"Staging", false}, {"-a", false},     {".a", false},
      {"", false},        {"a b", false},    {"a/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = ValidateEnvName(c.name);
    EXPECT_EQ(s.ok(), c.ok);
    if (!c.ok) {
      // The expected text quotes the name with the library's own Quote, so the empty name and the
      // one with a blank need no hand-written escapes.
      EXPECT_EQ(s.error().Text(), "invalid environment name " + lib::base::Quote(c.name) +
                                      ": use lowercase letters, digits, '.', '-', '_'");
    }
  }
}

}  // namespace
}  // namespace config
