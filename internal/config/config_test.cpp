// Tests of the settings' loading and validation.

#include "internal/config/config.h"

#include <gtest/gtest.h>

#include "internal/config/testenv_test.h"
#include "lib/base/duration.h"
#include "lib/sys/fs.h"

namespace config {
namespace {

using lib::base::Duration;
using lib::base::Error;
using std::chrono::seconds;

const std::string kA = "https://a.example";
const std::string kB = "https://b.example";

class LoadTest : public testing::SettingsTest {
 protected:
  std::string ErrorOf(std::string_view configPath = "") {
    auto cfg = LoadFrom(configPath);
    return cfg.ok() ? "" : cfg.error().Text();
  }
};

TEST_F(LoadTest, NothingConfiguredIsIncomplete) {
  auto cfg = LoadFrom("");
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().Text(),
            "configuration errors (4):\n"
            "  - USER_MGMT_URL: required but not set\n"
            "  - CORVANE_API_URL: required but not set\n"
            "  - STRELL_URL: required but not set\n"
            "  - CORVANE_API_KEY: required but not set\n");
  EXPECT_TRUE(Incomplete(cfg.error()));
  const ValidationErrors* v = lib::base::As<ValidationErrors>(cfg.error());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->size(), 4u);
}

TEST_F(LoadTest, DefaultsAndDerivedAddresses) {
  Set("CORVANE_BASE_URL", kA + "/");
  Set("CORVANE_API_KEY", "k1");
  auto cfg = LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->BaseURL, kA);
  EXPECT_EQ(cfg->UserMgmtURL, kA + "/quillmont-users-api");
  EXPECT_EQ(cfg->CorvaneAPIURL, kA + "/quillmont-corvane-api");
  EXPECT_EQ(cfg->StrellURL, kA + "/quillmont-strell");
  EXPECT_EQ(cfg->APIKey, "k1");
  EXPECT_TRUE(cfg->SourceFiles.empty());
  EXPECT_EQ(cfg->OutputFormat, "text");
  EXPECT_EQ(cfg->Timeout, seconds(120));
  EXPECT_EQ(cfg->RetryAttempts, 3);
  EXPECT_EQ(cfg->RetryDelay, seconds(1));
  EXPECT_FALSE(cfg->Debug);
  EXPECT_FALSE(cfg->AllowInsecureHTTP);
  EXPECT_EQ(cfg->ModelType, "");
}

TEST_F(LoadTest, ParsersAndChecks) {
  struct Case {
    const char* var;
    const char* value;
    std::string err;  // empty: loads
  };
  const Case cases[] = {
      {"CORVANE_TIMEOUT", "0s", "invalid CORVANE_TIMEOUT \"0s\": must be longer than zero"},
      {"CORVANE_TIMEOUT", "-5s", "invalid CORVANE_TIMEOUT \"-5s\": must be longer than zero"},
      {"CORVANE_TIMEOUT", "10",
       "invalid CORVANE_TIMEOUT \"10\": expected a duration like 30s or 2m"},
      {"CORVANE_TIMEOUT", "1h30m", ""},
      {"CORVANE_RETRY_DELAY", "0s", ""},
      {"CORVANE_RETRY_DELAY", "-1s", "invalid CORVANE_RETRY_DELAY \"-1s\": cannot be negative"},
      {"CORVANE_RETRY_DELAY", " 1s",
       "invalid CORVANE_RETRY_DELAY \" 1s\": expected a duration like 30s or 2m"},
      {"CORVANE_RETRY_ATTEMPTS", "0", ""},
      {"CORVANE_RETRY_ATTEMPTS", "+2", ""},
      {"CORVANE_RETRY_ATTEMPTS", "-1",
       "configuration error: CORVANE_RETRY_ATTEMPTS: must be a positive number"},
      {"CORVANE_RETRY_ATTEMPTS", "two",
       "invalid CORVANE_RETRY_ATTEMPTS \"two\": expected an integer"},
      {"CORVANE_DEBUG", "yes", "invalid CORVANE_DEBUG \"yes\": expected a boolean"},
      {"CORVANE_DEBUG", "True", ""},
      {"CORVANE_ALLOW_INSECURE_HTTP", "true ",
       "invalid CORVANE_ALLOW_INSECURE_HTTP \"true \": expected a boolean"},
      {"CORVANE_OUTPUT_FORMAT", "json", ""},
      {"CORVANE_OUTPUT_FORMAT", "csv",
       "configuration error: CORVANE_OUTPUT_FORMAT: invalid format \"csv\", must be one of: "
       "text, json"},
      {"CORVANE_OUTPUT_FORMAT", "JSON",
       "configuration error: CORVANE_OUTPUT_FORMAT: invalid format \"JSON\", must be one of: "
       "text, json"},
      {"CORVANE_API_URL", "ftp://a.example",
       "configuration error: CORVANE_API_URL: URL scheme must be http or https, got \"ftp\""},
      {"CORVANE_API_URL", "a.example/x",
       "configuration error: CORVANE_API_URL: URL must include scheme (http:// or https://)"},
      {"CORVANE_API_URL", "https:///x",
       "configuration error: CORVANE_API_URL: URL must include host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    Set("CORVANE_BASE_URL", kA);
    Set("CORVANE_API_KEY", "k1");
    Set(c.var, c.value);
    EXPECT_EQ(ErrorOf(), c.err);
    unsetenv(c.var);
  }
}

TEST_F(LoadTest, ParsedValuesReachTheRecord) {
  Set("CORVANE_BASE_URL", kA);
  Set("CORVANE_API_KEY", "k1");
  Set("CORVANE_TIMEOUT", "1m30s");
  Set("CORVANE_RETRY_ATTEMPTS", "0");
  Set("CORVANE_RETRY_DELAY", "250ms");
  Set("CORVANE_DEBUG", "1");
  Set("CORVANE_ALLOW_INSECURE_HTTP", "t");
  Set("CORVANE_IGNORED_ENV_ACK", "  https://old.example ");
  Set("CORVANE_MODEL_TYPE", "preset-x");
  auto cfg = LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->Timeout, seconds(90));
  EXPECT_EQ(cfg->RetryAttempts, 0);
  EXPECT_EQ(cfg->RetryDelay, std::chrono::milliseconds(250));
  EXPECT_TRUE(cfg->Debug);
  EXPECT_TRUE(cfg->AllowInsecureHTTP);
  EXPECT_EQ(cfg->IgnoredEnvAck, "https://old.example");
  EXPECT_EQ(cfg->ModelType, "preset-x");
}

TEST_F(LoadTest, ShellOverProjectFileOverUserFile) {
  Write(DefaultFile(),
        "CORVANE_BASE_URL=" + kA +
            "\nCORVANE_API_KEY=user-key\nCORVANE_MODEL_TYPE=user\n"
            "CORVANE_TIMEOUT=7s\nCORVANE_RETRY_DELAY=3s\nHTTPS_PROXY=http://proxy.user:3128\n");
  Write(work_ + "/.corvane.env",
        "CORVANE_MODEL_TYPE=project\nCORVANE_TIMEOUT=5s\nEXTRA_SETTING=ignored\n");
  Set("CORVANE_MODEL_TYPE", "shell");
  auto cfg = LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->ModelType, "shell");
  EXPECT_EQ(cfg->Timeout, seconds(5));
  EXPECT_EQ(cfg->RetryDelay, seconds(3));
  EXPECT_EQ(cfg->APIKey, "user-key");
  EXPECT_EQ(cfg->SourceFiles, (std::vector<std::string>{".corvane.env", DefaultFile()}));
  // Later readers of the environment see the merged values.
  EXPECT_EQ(Get("CORVANE_TIMEOUT"), "5s");
  EXPECT_EQ(Get("CORVANE_RETRY_DELAY"), "3s");
  EXPECT_EQ(Get("HTTPS_PROXY"), "http://proxy.user:3128");
  EXPECT_EQ(Get("EXTRA_SETTING"), "<unset>") << "a project file sets only its fixed keys";
}

TEST_F(LoadTest, SelectedEnvironmentFileIsTheUserFile) {
  Write(DefaultFile(), "CORVANE_BASE_URL=" + kA + "\nCORVANE_API_KEY=default-key\n");
  Write(EnvFileOf("staging"), "CORVANE_BASE_URL=" + kB + "\nCORVANE_API_KEY=staging-key\n");
  Set("CORVANE_ENV", "staging");
  auto cfg = LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->BaseURL, kB);
  EXPECT_EQ(cfg->APIKey, "staging-key");
  EXPECT_EQ(cfg->SourceFiles, (std::vector<std::string>{EnvFileOf("staging")}));
}

TEST_F(LoadTest, ConfigFlagReplacesUserFileAndSkipsProjectFile) {
  Write(DefaultFile(), "CORVANE_MODEL_TYPE=user\n");
  Write(work_ + "/.corvane.env", "CORVANE_MODEL_TYPE=project\n");
  const std::string path = root_ + "/explicit.env";
  Write(path, "CORVANE_BASE_URL=" + kA + "\nCORVANE_API_KEY=k\nCORVANE_MODEL_TYPE=explicit\n");
  auto cfg = LoadFrom(path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->ModelType, "explicit");
  EXPECT_EQ(cfg->SourceFiles, (std::vector<std::string>{path}));
}

TEST_F(LoadTest, UnreadableConfigFlagFileIsAConfigFileError) {
  const std::string path = root_ + "/missing.env";
  auto cfg = LoadFrom(path);
  ASSERT_FALSE(cfg.ok());
  const ConfigFileError* e = lib::base::As<ConfigFileError>(cfg.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Path, path);
  EXPECT_TRUE(lib::base::Is(cfg.error(), lib::sys::ErrNotExist));
  EXPECT_EQ(cfg.error().Text(), "cannot read config file \"" + path + "\": " + e->Err.Text());
  EXPECT_FALSE(Incomplete(cfg.error()));
}

TEST_F(LoadTest, MissingDefaultFileIsSkipped) {
  Set("CORVANE_BASE_URL", kA);
  Set("CORVANE_API_KEY", "k");
  EXPECT_EQ(ErrorOf(), "");
}

TEST_F(LoadTest, ProjectKeyDoesNotFillAnEmptyShellKey) {
  Set("CORVANE_BASE_URL", kA);
  Set("CORVANE_API_KEY", "");
  Write(work_ + "/.corvane.env", "CORVANE_API_KEY=project-key\n");
  EXPECT_EQ(ErrorOf(), "configuration error: CORVANE_API_KEY: required but not set");
  EXPECT_EQ(Get("CORVANE_API_KEY"), "");
}

TEST_F(LoadTest, RedirectRefusals) {
  const std::string kUserKeyA = "CORVANE_BASE_URL=" + kA + "\nCORVANE_API_KEY=user-key\n";
  auto mixed = [&](const std::string& keyPath) {
    return "CORVANE_BASE_URL is set in the environment while the API key comes from " + keyPath +
           ": the stored key would be sent to a deployment it was not issued for. Set "
           "CORVANE_API_KEY in the environment as well, or unset CORVANE_BASE_URL; 'corvane "
           "login' stores a key for a deployment of its own";
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> shell;
    std::string project;  // ./.corvane.env; empty: none
    std::string user;     // the default file; empty: none
    std::string err;
  };
  const Case cases[] = {
      {"user key, shell base elsewhere",
       {{"CORVANE_BASE_URL", kB}},
       "",
       kUserKeyA,
       mixed(DefaultFile())},
      {"user key, same shell base", {{"CORVANE_BASE_URL", kA + "/"}}, "", kUserKeyA, ""},
      {"user key naming no URL, shell base",
       {{"CORVANE_BASE_URL", kA}},
       "",
       "CORVANE_API_KEY=user-key\n",
       mixed(DefaultFile())},
      {"project key, shell base elsewhere",
       {{"CORVANE_BASE_URL", kB}},
       "CORVANE_BASE_URL=" + kA + "\nCORVANE_API_KEY=project-key\n",
       "",
       mixed(".corvane.env")},
      {"shell key, project code-project URL elsewhere",
       {{"CORVANE_BASE_URL", kA}, {"CORVANE_API_KEY", "shell-key"}},
       "STRELL_URL=" + kB + "/quillmont-strell\n",
       "",
       ".corvane.env sets STRELL_URL, but the API key comes from the shell (CORVANE_API_KEY): "
       "running this would send that key to a deployment the project chose. Unset "
       "CORVANE_API_KEY, or remove those settings from .corvane.env: a key from the shell is "
       "not one .corvane.env gets to redirect"},
      {"shell key, project on the same deployment",
       {{"CORVANE_BASE_URL", kA}, {"CORVANE_API_KEY", "shell-key"}},
       "STRELL_URL=" + kA + "/quillmont-strell\n",
       "",
       ""},
      {"user key, project main API URL elsewhere",
       {},
       "CORVANE_API_URL=" + kB + "/quillmont-corvane-api\nCORVANE_TIMEOUT=5s\n",
       kUserKeyA,
       ".corvane.env sets CORVANE_API_URL, but the API key comes from " + DefaultFile() +
           ": running this would send that key to a deployment the project chose. Put the key "
           "in " +
           ".corvane.env too if that is intended, or remove those settings from it"},
      // The project file blanks a URL the user file sets, so the base is used instead.
      {"shell key, project blanks the user's main API URL",
       {{"CORVANE_BASE_URL", kA}, {"CORVANE_API_KEY", "shell-key"}},
       "CORVANE_API_URL=\n",
       "CORVANE_API_URL=" + kB + "/quillmont-corvane-api\n",
       ".corvane.env sets CORVANE_API_URL, but the API key comes from the shell "
       "(CORVANE_API_KEY): running this would send that key to a deployment the project chose. "
       "Unset CORVANE_API_KEY, or remove those settings from .corvane.env: a key from the shell "
       "is not one .corvane.env gets to redirect"},
      {"shell key over a user file for another deployment",
       {{"CORVANE_BASE_URL", kB}, {"CORVANE_API_KEY", "shell-key"}},
       "",
       kUserKeyA,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(lib::sys::RemoveAll(ConfigRoot()).ok());
    ASSERT_TRUE(lib::sys::RemoveAll(work_ + "/.corvane.env").ok());
    for (const char* v : {"CORVANE_BASE_URL", "CORVANE_API_KEY", "CORVANE_API_URL", "STRELL_URL",
                          "USER_MGMT_URL", "CORVANE_TIMEOUT"}) {
      unsetenv(v);
    }
    for (const auto& [k, v] : c.shell) Set(k.c_str(), v);
    if (!c.project.empty()) Write(work_ + "/.corvane.env", c.project);
    if (!c.user.empty()) Write(DefaultFile(), c.user);
    auto cfg = LoadFrom("");
    EXPECT_EQ(cfg.ok() ? "" : cfg.error().Text(), c.err);
    if (!cfg.ok() && !c.err.empty()) {
      bool typed = lib::base::As<MixedSourceError>(cfg.error()) ||
                   lib::base::As<ProjectDestinationError>(cfg.error());
      EXPECT_TRUE(typed);
    }
  }
}

TEST_F(LoadTest, RedirectErrorsCarryTheirFields) {
  Set("CORVANE_BASE_URL", kB);
  Set("CORVANE_API_URL", kB + "/quillmont-corvane-api");
  Write(DefaultFile(), "CORVANE_BASE_URL=" + kA + "\nCORVANE_API_KEY=user-key\n");
  auto cfg = LoadFrom("");
  ASSERT_FALSE(cfg.ok());
  const MixedSourceError* e = lib::base::As<MixedSourceError>(cfg.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->URLVariables, (std::vector<std::string>{"CORVANE_API_URL", "CORVANE_BASE_URL"}));
  EXPECT_EQ(e->KeyPath, DefaultFile());
}

class InspectionsTest : public testing::SettingsTest {};

TEST_F(InspectionsTest, IgnoredProjectSettings) {
  EXPECT_TRUE(IgnoredProjectSettings().empty());
  Write(work_ + "/.corvane.env",
        "HTTPS_PROXY=http://p:1\nCORVANE_SSL_VERIFY=false\nhttps_proxy=http://p:2\n"
        "OTHER=1\nCORVANE_TIMEOUT=5s\nSSL_CERT_DIR=/x\n");
  EXPECT_EQ(IgnoredProjectSettings(), (std::vector<std::string>{"CORVANE_SSL_VERIFY", "HTTPS_PROXY",
                                                                "SSL_CERT_DIR", "https_proxy"}));
  Set("CORVANE_BASE_URL", kA);
  Set("CORVANE_API_KEY", "k");
  ASSERT_TRUE(LoadFrom("").ok());
  EXPECT_EQ(Get("HTTPS_PROXY"), "<unset>");
  EXPECT_EQ(Get("CORVANE_SSL_VERIFY"), "<unset>");
  EXPECT_EQ(Get("CORVANE_TIMEOUT"), "5s");
}

TEST_F(InspectionsTest, IgnoredEnvURLAndAgreement) {
  EXPECT_EQ(IgnoredEnvURL(), "");
  Write(work_ + "/.env", "OTHER=1\nCORVANE_BASE_URL=\nSTRELL_URL=" + kB + "/quillmont-strell\n");
  EXPECT_EQ(IgnoredEnvURL(), kB + "/quillmont-strell");
  Config c;
  EXPECT_FALSE(IgnoredEnvAgrees(nullptr));
  c.CorvaneAPIURL = kA + "/quillmont-corvane-api";
  EXPECT_FALSE(IgnoredEnvAgrees(&c));
  c.UserMgmtURL = kB + "/quillmont-users-api";
  EXPECT_TRUE(IgnoredEnvAgrees(&c));
}

TEST_F(InspectionsTest, RedirectedByIgnoredEnv) {
  Config c;
  c.BaseURL = kA;
  c.CorvaneAPIURL = kA + "/quillmont-corvane-api";
  c.StrellURL = kA + "/quillmont-strell";
  c.UserMgmtURL = kA + "/quillmont-users-api";
  EXPECT_EQ(RedirectedByIgnoredEnv(&c).variable, "") << "no ./.env";

  Write(work_ + "/.env", "CORVANE_BASE_URL=" + kB + "\n");
  EXPECT_EQ(RedirectedByIgnoredEnv(nullptr).variable, "");
  IgnoredEnvRedirect r = RedirectedByIgnoredEnv(&c);
  EXPECT_EQ(r.variable, "CORVANE_BASE_URL");
  EXPECT_EQ(r.wasPointingAt, kB);
  EXPECT_EQ(r.nowPointingAt, kA);

  c.IgnoredEnvAck = kB + "/";  // login recorded the choice
  EXPECT_EQ(RedirectedByIgnoredEnv(&c).variable, "");
  c.IgnoredEnvAck = "";

  Write(work_ + "/.env", "CORVANE_BASE_URL=" + kA + "/\nSTRELL_URL=http://localhost:9/\n");
  r = RedirectedByIgnoredEnv(&c);
  EXPECT_EQ(r.variable, "STRELL_URL");
  EXPECT_EQ(r.wasPointingAt, "http://localhost:9/");
  EXPECT_EQ(r.nowPointingAt, kA + "/quillmont-strell");

  // Without a base in use, a ./.env base that matches the main API is no redirect.
  Config noBase = c;
  noBase.BaseURL = "";
  Write(work_ + "/.env", "CORVANE_BASE_URL=" + kA + "\n");
  EXPECT_EQ(RedirectedByIgnoredEnv(&noBase).variable, "");
  Write(work_ + "/.env", "CORVANE_BASE_URL=" + kB + "\n");
  r = RedirectedByIgnoredEnv(&noBase);
  EXPECT_EQ(r.variable, "CORVANE_BASE_URL");
  EXPECT_EQ(r.nowPointingAt, "");
}

TEST_F(InspectionsTest, StoredValues) {
  const std::string f = root_ + "/s.env";
  EXPECT_EQ(StoredAPIKey(f), "");
  Write(f, "CORVANE_API_KEY=\"  k 1 \"\nCORVANE_BASE_URL= https://a.example \n");
  EXPECT_EQ(StoredAPIKey(f), "k 1");
  EXPECT_EQ(StoredBaseURL(f), "https://a.example");

  EXPECT_EQ(StoredOutputFormat(""), "");
  Write(DefaultFile(), "CORVANE_OUTPUT_FORMAT=json\n");
  EXPECT_EQ(StoredOutputFormat(""), "json");
  Write(work_ + "/.corvane.env", "CORVANE_OUTPUT_FORMAT=\n");
  EXPECT_EQ(StoredOutputFormat(""), "") << "the project file holds the key, even empty";
  Write(f, "CORVANE_OUTPUT_FORMAT=text\n");
  EXPECT_EQ(StoredOutputFormat(f), "text");
}

TEST_F(InspectionsTest, OurSettings) {
  EXPECT_FALSE(ourSettings(work_ + "/.env").has_value());
  Write(work_ + "/.env",
        "CORVANE_X=1\nSTRELL_URL=s\nUSER_MGMT_URL=u\nREVUZ_URL=r\nPATH=/bin\nCORVANE_X=2\n");
  auto ours = ourSettings(work_ + "/.env");
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(*ours, (std::map<std::string, std::string>{
                       {"CORVANE_X", "2"}, {"STRELL_URL", "s"}, {"USER_MGMT_URL", "u"}}));
}

TEST_F(InspectionsTest, StartupValuesIgnoreLoadedFiles) {
  Set("CORVANE_BASE_URL", "  " + kA + " ");
  recordStartupValues();
  EXPECT_EQ(BaseURLFromEnvironment(), kA);
  EXPECT_EQ(startupBaseURL(), "  " + kA + " ");

  Set("CORVANE_BASE_URL", kA);
  recordStartupValues();
  Write(DefaultFile(), "CORVANE_BASE_URL=" + kA + "\nCORVANE_API_KEY=file-key\n");
  auto cfg = LoadFrom("");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(Get("CORVANE_API_KEY"), "file-key");
  EXPECT_EQ(APIKeyFromEnvironment(), "");
  EXPECT_FALSE(APIKeyInEnvironment());

  Set("CORVANE_API_KEY", " shell-key ");
  recordStartupValues();
  EXPECT_EQ(APIKeyFromEnvironment(), "shell-key");
  EXPECT_TRUE(APIKeyInEnvironment());
  unsetenv("CORVANE_API_KEY");
  unsetenv("CORVANE_BASE_URL");
  recordStartupValues();
}

TEST_F(InspectionsTest, SettingsWriting) {
  EXPECT_TRUE(RefuseUnsafeValue("CORVANE_API_KEY", "abc def").ok());
  for (std::string bad :
       {std::string("a\nCORVANE_BASE_URL=x"), std::string("a\rb"), std::string("a\0b", 3)}) {
    auto s = RefuseUnsafeValue("CORVANE_API_KEY", bad);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(),
              "refusing to write CORVANE_API_KEY: its value holds a line break or NUL character");
  }
  const std::string f = root_ + "/w.env";
  ASSERT_TRUE(WriteSettingsFile(f, "A=1\n").ok());
  EXPECT_EQ(ModeOf(f), 0600);
  EXPECT_EQ(lib::sys::ReadFile(f).value_or(""), "A=1\n");
}

TEST_F(InspectionsTest, WithoutAConfigFolderDotEnvIsNotRead) {
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  Write(work_ + "/.env", "CORVANE_BASE_URL=" + kA + "\nCORVANE_API_KEY=k\n");
  auto cfg = LoadFrom("");
  ASSERT_FALSE(cfg.ok());
  EXPECT_TRUE(Incomplete(cfg.error()));
  EXPECT_EQ(Get("CORVANE_API_KEY"), "<unset>");
}

}  // namespace
}  // namespace config
