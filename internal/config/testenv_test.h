/*
 * Tests derive from the fixture here and touch the real process environment and working folder,
 * both shared by everything in the process. SetUp saves that state and points it at a fresh
 * temporary tree, the static helpers let a test change variables and files, and TearDown puts the
 * state back. The path helpers build on the home folder that SetUp chose, so they are of use only
 * after it has run.
 */
#pragma once

// A throwaway HOME, configuration folder and working folder per test, with
// every variable the settings read saved, cleared and restored.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/sys/fs.h"

namespace config::testing {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the first assertion, so saved_ is complete even when a later step fails; gtest
    // still calls TearDown then.
    for (const char* name : kManaged) {
      const char* v = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer getenv gave. A
      // variable set to an empty string stays distinct from one not set.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    auto root = lib::sys::MkdirTemp("", "corvane-config-test-*");
    ASSERT_TRUE(root.ok()) << root.error().Text();
    root_ = *root;
    home_ = root_ + "/home";
    work_ = root_ + "/work";
    ASSERT_TRUE(lib::sys::MkdirAll(home_ + "/.config", 0755).ok());
    ASSERT_TRUE(lib::sys::MkdirAll(work_, 0755).ok());
    char buf[4096];
    // Taken before the chdir below, while the old folder is still the current one.
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    oldCwd_ = buf;
    ASSERT_EQ(chdir(work_.c_str()), 0);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  }

  void TearDown() override {
    // Empty when SetUp stopped before it read the working folder. Leaving work_ comes first, since
    // it lies inside the tree removed below.
    if (!oldCwd_.empty()) {
      EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    }
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (!root_.empty()) {
      EXPECT_TRUE(lib::sys::RemoveAll(root_).ok());
    }
  }

  // Only names in kManaged are restored; another name set here would leak into later tests.
  static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
  static std::string Get(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
  }

  // Writes a file, making its folder.
  static void Write(const std::string& path, const std::string& content) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos) {
      ASSERT_TRUE(lib::sys::MkdirAll(path.substr(0, slash), 0755).ok());
    }
    ASSERT_TRUE(lib::sys::WriteFileAtomic(path, content, 0600).ok());
  }

  static int ModeOf(const std::string& path) {
    auto st = lib::sys::Stat(path);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100600 gives
    // 0600. The -1 for a failed Stat equals no real mode.
    return st.ok() ? static_cast<int>(st->mode & 07777) : -1;
  }

  // Not created by SetUp, which makes only its parent, so a test starts without it.
  std::string ConfigRoot() const { return home_ + "/.config/corvane"; }
  std::string DefaultFile() const { return ConfigRoot() + "/.env"; }
  std::string EnvFileOf(const std::string& name) const {
    return ConfigRoot() + "/envs/" + name + ".env";
  }

  std::string root_, home_, work_, oldCwd_;

 private:
  static constexpr const char* kManaged[] = {"HOME",
                                             "XDG_CONFIG_HOME",
                                             "CORVANE_ENV",
                                             "CORVANE_BASE_URL",
                                             "CORVANE_API_KEY",
                                             "CORVANE_API_URL",
                                             "STRELL_URL",
                                             "USER_MGMT_URL",
                                             "REVUZ_URL",
                                             "AGENT_MGMT_URL",
                                             "LLM_API_BASE_URL",
                                             "CODE_TOLVAR_URL",
                                             "CORVANE_DEBUG",
                                             "CORVANE_OUTPUT_FORMAT",
                                             "CORVANE_TIMEOUT",
                                             "CORVANE_RETRY_ATTEMPTS",
                                             "CORVANE_RETRY_DELAY",
                                             "CORVANE_MODEL_TYPE",
                                             "CORVANE_ALLOW_INSECURE_HTTP",
                                             "CORVANE_SSL_VERIFY",
                                             "CORVANE_SSL_CERT_FILE",
                                             "CORVANE_IGNORED_ENV_ACK",
                                             "HTTPS_PROXY",
                                             "https_proxy",
                                             "EXTRA_SETTING"};
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace config::testing
