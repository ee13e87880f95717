// Tests of `config show`, `config set` and the settings-file editing.

#include "internal/commands/configcmd.h"

#include <gtest/gtest.h>

#include "internal/commands/kit/kit.h"
#include "internal/config/testenv_test.h"
#include "lib/sys/fs.h"

namespace commands {
namespace {

// Pins the checks on setting keys and values, the edits setConfigValue makes to the settings file,
// the template text and the masking of secrets. The editing tests put the file in a known state,
// call setConfigValue and compare the whole file byte for byte, so blank lines and a missing final
// newline count. The override path in kit::globals() is state shared by the whole process, which
// is why the fixture clears it around each test. The masking test needs no files and runs without
// the fixture.
class ConfigCmdTest : public config::testing::SettingsTest {
 protected:
  // The base set-up runs first and the override is cleared after it, so a test that sets no
  // override works on DefaultFile().
  void SetUp() override {
    SettingsTest::SetUp();
    kit::globals().configFile.clear();
  }
  // TemplateAndConfigFlag points configFile below work_; left in place, that path would carry over
  // into later tests of the same process.
  void TearDown() override {
    kit::globals().configFile.clear();
    SettingsTest::TearDown();
  }
  // A failed read becomes the text "<missing>", so a test can expect that a file is absent, and an
  // unexpected failure shows up in the comparison instead of dereferencing an error result.
  std::string Read(const std::string& path) const {
    auto c = lib::sys::ReadFile(path);
    return c.ok() ? *c : "<missing>";
  }
};

TEST_F(ConfigCmdTest, KeysAreCheckedExactly) {
  EXPECT_TRUE(validateConfigKey("CORVANE_ALLOW_INSECURE_HTTP").ok());
  // The key differs from a known one only in case and is still refused. The message lists every
  // known key in alphabetical order, so adding or renaming a setting changes this text too.
  auto s = validateConfigKey("corvane_debug");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(),
            "corvane_debug is not a setting the CLI reads; known settings:\n"
            "  CORVANE_ALLOW_INSECURE_HTTP\n  CORVANE_API_KEY\n  CORVANE_API_URL\n"
            "  CORVANE_BASE_URL\n  CORVANE_DEBUG\n  CORVANE_MODEL_TYPE\n  CORVANE_OUTPUT_FORMAT\n"
            "  CORVANE_RETRY_ATTEMPTS\n  CORVANE_RETRY_DELAY\n  CORVANE_SSL_CERT_FILE\n"
            "  CORVANE_SSL_VERIFY\n  CORVANE_TIMEOUT\n  STRELL_URL\n  USER_MGMT_URL");
}

TEST_F(ConfigCmdTest, ValuesAreCheckedByKey) {
  // The file has to exist before the table runs: the rows naming ca.pem are accepted, or told its
  // full path, only because it is found in work_.
  Write(work_ + "/ca.pem", "x");
  // Neighbouring rows show where similar settings part ways: 0s is refused as a timeout but
  // accepted as a retry delay, and a bare ca.pem will do for CORVANE_SSL_VERIFY but not for
  // CORVANE_SSL_CERT_FILE.
  struct Case {
    std::string key, value, err;  // err empty: accepted
  } cases[] = {
      {"CORVANE_BASE_URL", "https://corvane.example", ""},
      {"USER_MGMT_URL", "http://localhost:8001", ""},
      {"STRELL_URL", "localhost:8001",
       "invalid STRELL_URL \"localhost:8001\": expected a URL such as "},
      {"CORVANE_API_URL", "not a url",
       "invalid CORVANE_API_URL \"not a url\": expected a URL such as "},
      {"CORVANE_DEBUG", "True", ""},
      {"CORVANE_DEBUG", "yes", "invalid CORVANE_DEBUG \"yes\": true or false"},
      {"CORVANE_ALLOW_INSECURE_HTTP", "on",
       "invalid CORVANE_ALLOW_INSECURE_HTTP \"on\": allow a plain-HTTP deployment (true/false)"},
      {"CORVANE_TIMEOUT", "30s", ""},
      {"CORVANE_TIMEOUT", "0s", "invalid CORVANE_TIMEOUT \"0s\": must be longer than zero"},
      {"CORVANE_TIMEOUT", "10", "invalid CORVANE_TIMEOUT \"10\": a duration, such as 30s"},
      {"CORVANE_RETRY_DELAY", "0s", ""},
      {"CORVANE_RETRY_DELAY", "-1s", "invalid CORVANE_RETRY_DELAY \"-1s\": cannot be negative"},
      {"CORVANE_RETRY_ATTEMPTS", "0", ""},
      {"CORVANE_RETRY_ATTEMPTS", "-1", "invalid CORVANE_RETRY_ATTEMPTS \"-1\": a whole number"},
      {"CORVANE_RETRY_ATTEMPTS", "2.5", "invalid CORVANE_RETRY_ATTEMPTS \"2.5\": a whole number"},
      {"CORVANE_OUTPUT_FORMAT", "json", ""},
      {"CORVANE_OUTPUT_FORMAT", "csv", "invalid CORVANE_OUTPUT_FORMAT \"csv\": text or json"},
      {"CORVANE_SSL_VERIFY", "false", ""},
      {"CORVANE_SSL_VERIFY", "ca.pem", ""},
      {"CORVANE_SSL_VERIFY", "./ca.pem", ""},
      {"CORVANE_SSL_VERIFY", "yes",
       "invalid CORVANE_SSL_VERIFY \"yes\": true, false, or the path of a CA bundle"},
      {"CORVANE_SSL_CERT_FILE", work_ + "/ca.pem", ""},
      {"CORVANE_SSL_CERT_FILE", "ca.pem",
       "invalid CORVANE_SSL_CERT_FILE \"ca.pem\": give the full path (" + work_ +
           "/ca.pem), since it is read from wherever the CLI is run"},
      {"CORVANE_SSL_CERT_FILE", "missing.pem",
       "invalid CORVANE_SSL_CERT_FILE \"missing.pem\": no such file"},
      {"CORVANE_API_KEY", "", ""},
      {"CORVANE_MODEL_TYPE", "anything at all", ""},
  };
  for (const auto& c : cases) {
    auto s = validateConfigValue(c.key, c.value);
    if (c.err.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on an accepted value.
      EXPECT_TRUE(s.ok()) << c.key << "=" << c.value << ": " << s.error().Text();
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error; a value wrongly accepted
      // ends the test and the rows after it do not run.
      ASSERT_FALSE(s.ok()) << c.key << "=" << c.value;
      // Only the first err.size() characters are compared, which lets the URL rows stop at "such
      // as " and leave out the sample URL. A message shorter than err still fails.
      EXPECT_EQ(s.error().Text().substr(0, c.err.size()), c.err) << c.key << "=" << c.value;
    }
  }
}

TEST_F(ConfigCmdTest, SetWritesTheTemplateThenEditsLines) {
  const std::string path = DefaultFile();
  ASSERT_TRUE(setConfigValue("CORVANE_API_KEY", "k123").ok());
  std::string tmpl = envTemplate();
  std::string want = tmpl;
  // 17 is the length of "CORVANE_API_KEY=\n": 15 for the name, one for the equals sign, one for
  // the newline. If the template lost that line, find would return npos and replace would throw.
  want.replace(want.find("CORVANE_API_KEY=\n"), 17, "CORVANE_API_KEY=k123\n");
  EXPECT_EQ(Read(path), want);  // the empty key line filled in place
  // Readable and writable by the owner alone, since the file now holds an API key.
  EXPECT_EQ(ModeOf(path), 0600);

  // Without the removal the next call would edit the file holding k123 instead of starting from
  // the template again.
  ASSERT_TRUE(lib::sys::Remove(path).ok());
  ASSERT_TRUE(setConfigValue("CORVANE_DEBUG", "true").ok());
  // The template ends in a newline, so the added line comes after one blank line and has no
  // newline of its own.
  EXPECT_EQ(Read(path), tmpl + "\nCORVANE_DEBUG=true");  // the comment line is left alone
  // The second call finds the line the first one added and replaces it, so the key does not pile
  // up.
  ASSERT_TRUE(setConfigValue("CORVANE_DEBUG", "false").ok());
  EXPECT_EQ(Read(path), tmpl + "\nCORVANE_DEBUG=false");

  Write(path, "CORVANE_BASE_URL=https://a.example\nA=1\n");
  ASSERT_TRUE(setConfigValue("CORVANE_BASE_URL", "https://b.example").ok());
  EXPECT_EQ(Read(path), "CORVANE_BASE_URL=https://b.example\nA=1\n");
  // With no final newline in the file there is no blank line either: "A=1" becomes "A=1\nB=2". B
  // is not a known setting, so setConfigValue leaves the key check to its caller.
  Write(path, "A=1");
  ASSERT_TRUE(setConfigValue("B", "2").ok());
  EXPECT_EQ(Read(path), "A=1\nB=2");
}

// An "export" line is not the key's line for config set: it stays, and the
// key gets a line of its own, which reads later and so wins.
TEST_F(ConfigCmdTest, SetLeavesExportLinesAndAppends) {
  const std::string path = DefaultFile();
  // Each row is the file before and after. The first ends in a newline and so gains a blank line,
  // the second does not; in the third the plain line is edited in place below the export line.
  const std::pair<const char*, const char*> rows[] = {
      {"export CORVANE_DEBUG=false\n", "export CORVANE_DEBUG=false\n\nCORVANE_DEBUG=true"},
      {"  export\tCORVANE_DEBUG=false", "  export\tCORVANE_DEBUG=false\nCORVANE_DEBUG=true"},
      {"export CORVANE_DEBUG=false\nCORVANE_DEBUG=false\n",
       "export CORVANE_DEBUG=false\nCORVANE_DEBUG=true\n"},
      // "export" alone is a key of its own name, not a prefix.
      {"export=1\nCORVANE_DEBUG=0", "export=1\nCORVANE_DEBUG=true"},
  };
  for (const auto& [before, after] : rows) {
    Write(path, before);
    ASSERT_TRUE(setConfigValue("CORVANE_DEBUG", "true").ok()) << before;
    EXPECT_EQ(Read(path), after) << before;
  }
}

TEST_F(ConfigCmdTest, SetRefusesWhatCouldAddLines) {
  const std::string path = DefaultFile();
  // The quoted value runs over two lines. Replacing just the line with the key would leave two"
  // behind as a line of its own.
  const std::string before = "A=1\nCORVANE_API_KEY=\"one\ntwo\"\n";
  Write(path, before);
  auto multi = setConfigValue("CORVANE_API_KEY", "k");
  ASSERT_FALSE(multi.ok());
  EXPECT_EQ(multi.error().Text(), "can't safely edit " + path +
                                      ": CORVANE_API_KEY spans several lines; remove it by hand");
  // Written as it is, this value would end its line early and add a second setting,
  // CORVANE_BASE_URL.
  auto injected = setConfigValue("CORVANE_MODEL_TYPE", "x\nCORVANE_BASE_URL=https://evil.example");
  ASSERT_FALSE(injected.ok());
  // Both refusals come before any write, so the file keeps its exact bytes.
  EXPECT_EQ(Read(path), before);
}

TEST_F(ConfigCmdTest, TemplateAndConfigFlag) {
  // The full text is pinned because other tests build their expected files from envTemplate() and
  // rely on its empty CORVANE_API_KEY line and its final newline.
  EXPECT_EQ(
      envTemplate(),
      "# Corvane CLI configuration. Written by 'corvane login' and 'corvane config set'.\n"
      "\n"
      "# The deployment and the key that goes with it. 'corvane login' sets both.\n"
      "CORVANE_BASE_URL=\nCORVANE_API_KEY=\n\n"
      "# Optional, shown with the value the CLI uses when they are unset.\n"
      "# CORVANE_DEBUG=false\n# CORVANE_OUTPUT_FORMAT=text\n# CORVANE_TIMEOUT=2m0s\n"
      "# CORVANE_RETRY_ATTEMPTS=3\n# CORVANE_RETRY_DELAY=1s\n# CORVANE_SSL_CERT_FILE=\n"
      "# CORVANE_MODEL_TYPE=   # a preset code or catalogue UUID from 'corvane model list'\n");
  kit::globals().configFile = work_ + "/sub/my.env";
  EXPECT_EQ(getEnvPath(), work_ + "/sub/my.env");
  ASSERT_TRUE(setConfigValue("CORVANE_DEBUG", "1").ok());
  EXPECT_EQ(Read(work_ + "/sub/my.env"), envTemplate() + "\nCORVANE_DEBUG=1");
  // The override replaces the default path for the write; the default file is not created
  // alongside it.
  EXPECT_EQ(Read(DefaultFile()), "<missing>");
}

TEST(MaskTokenTest, ShowsOnlyTheEnds) {
  EXPECT_EQ(maskToken("abcdefghijkl"), "abcd****ijkl");
  // Nine characters is the shortest token whose ends are shown: four and four leave one hidden.
  // With eight, the two ends would be the whole token, so it is masked entirely. The four stars do
  // not tell the length.
  EXPECT_EQ(maskToken("abcdefghi"), "abcd****fghi");
  EXPECT_EQ(maskToken("abcdefgh"), "****");
  EXPECT_EQ(maskToken(""), "****");
  EXPECT_EQ(displayConfigValue("CORVANE_API_KEY", "abcdefghijkl"), "abcd****ijkl");
  EXPECT_EQ(displayConfigValue("CORVANE_DEBUG", "true"), "true");
}

}  // namespace
}  // namespace commands
